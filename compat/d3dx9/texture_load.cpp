// Textures from image files: decode, choose the texture's size, format and
// mip count, stretch the picture over level 0 and fill the mip chain.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "compat/d3dx9/d3dx9.h"
#include "compat/d3dx9/image.h"
#include "compat/win32/crt.h"

static_assert(D3DFMT_A8R8G8B8 == dxfmt::a8r8g8b8 && D3DFMT_X8R8G8B8 == dxfmt::x8r8g8b8 &&
              D3DFMT_R8G8B8 == dxfmt::r8g8b8 && D3DFMT_R5G6B5 == dxfmt::r5g6b5 &&
              D3DFMT_X1R5G5B5 == dxfmt::x1r5g5b5 && D3DFMT_A1R5G5B5 == dxfmt::a1r5g5b5 &&
              D3DFMT_A4R4G4B4 == dxfmt::a4r4g4b4 && D3DFMT_X4R4G4B4 == dxfmt::x4r4g4b4 &&
              D3DFMT_A8 == dxfmt::a8 && D3DFMT_L8 == dxfmt::l8 && D3DFMT_A8L8 == dxfmt::a8l8 &&
              D3DFMT_DXT1 == dxfmt::dxt1 && D3DFMT_DXT5 == dxfmt::dxt5);
static_assert(D3DXIFF_BMP == DWORD(DxImgFile::bmp) && D3DXIFF_DDS == DWORD(DxImgFile::dds));

namespace {

// Image files larger than this are refused before they are read.
constexpr long kMaxFileBytes = 512l << 20;
// Used when the device does not report its maximum texture size.
constexpr uint32_t kFallbackMaxSide = 4096;

HRESULT status_result(DxImgStatus st) {
  switch (st) {
    case DxImgStatus::ok:
      return S_OK;
    case DxImgStatus::no_memory:
      return E_OUTOFMEMORY;
    default:
      return D3DXERR_INVALIDDATA;
  }
}

DxFilter filter_of(DWORD filter) {
  if (filter == D3DX_DEFAULT) return DxFilter::linear;
  switch (filter & 0xFF) {
    case D3DX_FILTER_NONE:
      return DxFilter::none;
    case D3DX_FILTER_POINT:
      return DxFilter::point;
    default:
      return DxFilter::linear;
  }
}

uint32_t pow2_at_least(uint32_t v) {
  uint32_t p = 1;
  while (p < v && p < (1u << 31)) p <<= 1;
  return p;
}

uint32_t pow2_at_most(uint32_t v) {
  uint32_t p = 1;
  while (p * 2 <= v && p < (1u << 31)) p <<= 1;
  return p;
}

uint32_t side_of(UINT asked, uint32_t image, uint32_t max) {
  if (asked == 0 || asked == D3DX_DEFAULT) return std::min(pow2_at_least(image), pow2_at_most(max));
  if (asked == D3DX_DEFAULT_NONPOW2 || asked == D3DX_FROM_FILE) return std::min(image, max);
  return std::min<uint32_t>(asked, max);
}

uint32_t full_chain(uint32_t w, uint32_t h) {
  uint32_t n = 1;
  for (uint32_t s = std::max(w, h); s > 1; s >>= 1) ++n;
  return n;
}

bool writable(uint32_t format) {
  return dxfmt_bytes_per_pixel(format) || dxfmt_block_bytes(format);
}

// Writes an ARGB picture into one locked level in the texture's format.
void write_level(uint32_t format, const uint32_t* argb, uint32_t w, uint32_t h, const D3DLOCKED_RECT& lr) {
  auto* base = static_cast<uint8_t*>(lr.pBits);
  if (!dxfmt_block_bytes(format)) {
    for (uint32_t y = 0; y < h; ++y)
      dxfmt_pack_row(format, argb + size_t(y) * w, w, base + size_t(lr.Pitch) * y);
    return;
  }
  const uint32_t block_bytes = dxfmt_block_bytes(format);
  uint32_t tile[16];
  for (uint32_t by = 0; by < (h + 3) / 4; ++by) {
    uint8_t* row = base + size_t(lr.Pitch) * by;
    for (uint32_t bx = 0; bx < (w + 3) / 4; ++bx) {
      // Texels past the edge repeat the last row and column.
      for (uint32_t j = 0; j < 4; ++j)
        for (uint32_t i = 0; i < 4; ++i) {
          uint32_t x = std::min(bx * 4 + i, w - 1), y = std::min(by * 4 + j, h - 1);
          tile[j * 4 + i] = argb[size_t(y) * w + x];
        }
      dxfmt_encode_block(format, tile, row + size_t(bx) * block_bytes);
    }
  }
}

struct Request {
  UINT width, height, mip_levels;
  DWORD usage;
  D3DFORMAT format;
  D3DPOOL pool;
  DWORD filter, mip_filter;
  D3DCOLOR color_key;
};

// What was read from the file: a DDS layout (kept as stored where it fits)
// and/or an ARGB picture.
struct Source {
  DxImgFile kind = DxImgFile::unknown;
  DxDdsImage dds;
  DxImage image;
  bool have_image = false;
};

HRESULT read_source(const uint8_t* data, size_t size, Source* src, D3DXIMAGE_INFO* info) {
  src->kind = dximg_sniff(data, size);
  DxImgStatus st;
  if (src->kind == DxImgFile::dds) {
    st = dximg_parse_dds(data, size, &src->dds);
  } else {
    st = dximg_decode_any(data, size, &src->image, &src->kind);
    src->have_image = st == DxImgStatus::ok;
  }
  if (st != DxImgStatus::ok) return status_result(st);
  *info = D3DXIMAGE_INFO{};
  info->Depth = 1;
  info->ResourceType = D3DRTYPE_TEXTURE;
  info->ImageFileFormat = D3DXIMAGE_FILEFORMAT(DWORD(src->kind));
  if (src->kind == DxImgFile::dds) {
    info->Width = src->dds.width;
    info->Height = src->dds.height;
    info->MipLevels = src->dds.levels;
    info->Format = D3DFORMAT(src->dds.format);
  } else {
    info->Width = src->image.width;
    info->Height = src->image.height;
    info->MipLevels = 1;
    info->Format = src->image.alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
  }
  return S_OK;
}

// How long a thread that waits for another spins before it sleeps: about as
// long as the decoder takes for a batch of rows of a photograph, so that
// neither side pays for a sleep and a wake on every batch.
constexpr std::chrono::microseconds kSpinTime{200};

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until ready() or kSpinTime has passed; answers ready().
template <typename Ready>
bool spin_until(Ready ready) {
  std::chrono::steady_clock::time_point until{};
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    cpu_relax();
    if (i % 32 == 0) {
      const auto now = std::chrono::steady_clock::now();
      if (until == std::chrono::steady_clock::time_point{})
        until = now + kSpinTime;
      else if (now >= until)
        return ready();
    }
  }
}

// The stretch workers every large load shares: started with the first such
// load and kept, parked on a condition variable, for the rest of the process
// (never joined: a process may end, or fork, with them parked). One load at a
// time has them; another at the same time stretches on its own thread. The
// crew also keeps the ring its load decodes into, so that the ring's pages
// are faulted once per process and are still in cache when the next load
// starts.
class StretchCrew {
 public:
  static StretchCrew* take() {
    static StretchCrew* crew = new StretchCrew;  // kept for the process
    // A forked child has none of the workers.
    if (crew->size_ < 2 || crew->pid_ != getpid() || !crew->busy_.try_lock()) return nullptr;
    return crew;
  }
  unsigned size() const { return size_; }
  // Room for `words` ring words, kept for the next load; null when it
  // cannot be had.
  uint32_t* ring(size_t words) {
    if (words > ring_words_) {
      ring_words_ = 0;
      if (!ring_.allocate(words)) return nullptr;
      ring_words_ = words;
    }
    return ring_.data();
  }
  // Runs job(i) for every i in [0, n), n at most size(), each on a worker
  // of its own; returns at once.
  void start(unsigned n, std::function<void(unsigned)> job) {
    std::lock_guard<std::mutex> l(m_);
    job_ = std::move(job);
    jobs_ = n;
    next_ = 0;
    remaining_.store(n);
    ++generation_;
    // Each worker that takes a job wakes the next one, so that this thread
    // pays for one wake only.
    work_.notify_one();
  }
  // Waits until every job has returned, and gives the crew back.
  void finish() {
    if (!spin_until([&] { return remaining_.load() == 0; })) {
      std::unique_lock<std::mutex> l(m_);
      done_.wait(l, [&] { return remaining_.load() == 0; });
    }
    std::lock_guard<std::mutex> l(m_);
    job_ = nullptr;
    busy_.unlock();
  }

 private:
  // A strip worker for every four cores, beside the decoding thread and the
  // worker that faults the texture's pages in: enough to stretch the largest
  // texture as fast as its rows decode, with cores to spare for the rest of
  // the machine. With fewer than four cores the decoding thread stretches.
  static unsigned crew_size() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores < 4 ? 0 : std::min(cores / 4, 7u) + 1;
  }

  StretchCrew() : size_(crew_size()), pid_(getpid()) {
    for (unsigned i = 0; i < size_; ++i) std::thread([this] { run(); }).detach();
  }
  void run() {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      work_.wait(l, [&] { return generation_ != seen && next_ < jobs_; });
      seen = generation_;
      while (next_ < jobs_) {
        const unsigned i = next_++;
        if (next_ < jobs_) work_.notify_one();
        std::function<void(unsigned)> job = job_;
        l.unlock();
        job(i);
        l.lock();
        if (remaining_.fetch_sub(1) == 1) done_.notify_all();
      }
    }
  }

  const unsigned size_;
  const pid_t pid_;
  std::mutex busy_;
  std::mutex m_;
  std::condition_variable work_, done_;
  std::function<void(unsigned)> job_;
  unsigned jobs_ = 0, next_ = 0;
  std::atomic<unsigned> remaining_{0};
  uint64_t generation_ = 0;
  DxBigBuffer ring_;
  size_t ring_words_ = 0;
};

// A photograph (JPEG or PNG) loads while it decodes, without ever being held
// whole: the decoder writes its rows into a small ring, and each output row
// of the texture is stretched from the ring as soon as the two source rows it
// reads have arrived. Memory is the texture plus the ring and two stretched
// rows, whatever the photograph's size. A JPEG larger than the texture (one
// larger than the device's largest texture, or than the size asked for) is
// first reduced by the decoder itself (DCT scaling, by m / 8), as far as that
// leaves each side at least the texture's.
//
// A large texture is stretched by the crew in column strips while this
// thread goes on decoding. The two sides meet through atomic row counters:
// the decoder publishes the rows it has finished, each strip the output rows
// it has written, and a ring slot is decoded into again only once no strip
// still needs the row it held. A decoder that would wait for a slot writes
// the rows holding it up itself, when that strip's worker is not at it (a
// worker may start late or be held up by the rest of the machine), as it
// writes the last rows beside the workers. A decoder that waits for a slot
// spins a little before it sleeps; a strip waiting for rows sleeps at once.
// Either is woken only when it sleeps.
class StreamingLoad final : public DxRowSink {
 public:
  StreamingLoad(IDirect3DDevice9* device, const Request& rq, uint32_t max_w, uint32_t max_h)
      : device_(device), rq_(rq), max_w_(max_w), max_h_(max_h) {}
  ~StreamingLoad() {
    stop_crew(true);
    release();
  }

  uint32_t scale_eighths(uint32_t w, uint32_t h) override {
    size_in_file(w, h);
    // A side no larger than its texture side needs every source texel.
    const uint64_t need_w = std::min(dst_w_, w), need_h = std::min(dst_h_, h);
    for (uint32_t m = 1; m < 8; ++m)
      if ((uint64_t(w) * m + 7) / 8 >= need_w && (uint64_t(h) * m + 7) / 8 >= need_h) return m;
    return 8;
  }

  bool begin(uint32_t w, uint32_t h, bool alpha) override {
    if (!file_w_) size_in_file(w, h);  // not asked for a scale (PNG)
    src_w_ = w;
    src_h_ = h;
    alpha_ = alpha;
    format_ = rq_.format == D3DFMT_A8R8G8B8   ? D3DFMT_A8R8G8B8
              : rq_.format == D3DFMT_X8R8G8B8 ? D3DFMT_X8R8G8B8
              : alpha                         ? D3DFMT_A8R8G8B8
                                              : D3DFMT_X8R8G8B8;
    hr_ = device_->CreateTexture(dst_w_, dst_h_, 1, rq_.usage, format_, rq_.pool, &tex_, nullptr);
    if (FAILED(hr_)) return false;
    D3DLOCKED_RECT lr{};
    hr_ = tex_->LockRect(0, &lr, nullptr, 0);
    if (FAILED(hr_)) return false;
    locked_ = true;
    bits_ = static_cast<uint8_t*>(lr.pBits);
    pitch_ = size_t(lr.Pitch);
    try {
      dximg_stretch_plan(&plan_, w, h, dst_w_, dst_h_);
      stretched_.resize(size_t(dst_w_) * 2);
    } catch (const std::bad_alloc&) {
      hr_ = E_OUTOFMEMORY;
      return false;
    }
    if (uint64_t(dst_w_) * dst_h_ >= (1u << 20) && (crew_ = StretchCrew::take())) return begin_crew();
    // Stretched here as the rows arrive: the decoder hands out up to 8 rows
    // at a time and the next output row may still read the row before them.
    ring_rows_ = std::min(h, kMinRingRows);
    try {
      own_ring_.resize(size_t(ring_rows_) * w);
    } catch (const std::bad_alloc&) {
      hr_ = E_OUTOFMEMORY;
      return false;
    }
    ring_ = own_ring_.data();
    return true;
  }

  uint32_t* row(uint32_t y) override {
    if (crew_ && !spin_until([&] { return slot_free(y) || (help(y) && slot_free(y)); })) {
      std::unique_lock<std::mutex> l(m_);
      decoder_waiting_.store(true);
      slots_.wait(l, [&] { return slot_free(y); });
      decoder_waiting_.store(false);
    }
    return ring_ + size_t(y % ring_rows_) * src_w_;
  }

  // Every output row whose source rows have all arrived: stretched here, or
  // left to the strips.
  void rows_done(uint32_t done) override {
    if (crew_) {
      // Sequentially consistent, as wake_at_ is: either a strip going to
      // sleep sees these rows or this thread sees what it waits for.
      rows_in_.store(done);
      if (done >= wake_at_.load()) {
        {
          std::lock_guard<std::mutex> l(m_);
          wake_at_.store(kNobody);
        }
        rows_.notify_all();
      }
      return;
    }
    while (next_out_ < dst_h_ && plan_.y[next_out_].i1 < done)
      emit(stretched_.data(), have_, 0, dst_w_, next_out_++);
  }

  // After the decode: hands the texture over, or releases it.
  HRESULT finish(DxImgStatus st, IDirect3DTexture9** out) {
    const bool threaded = crew_ != nullptr;
    // The last rows, shared with the workers.
    if (threaded && st == DxImgStatus::ok) help(kNobody);
    stop_crew(st != DxImgStatus::ok);
    if (st != DxImgStatus::ok) {
      release();
      return FAILED(hr_) ? hr_ : status_result(st);
    }
    bool complete = next_out_ == dst_h_;
    if (threaded) {
      complete = true;
      for (uint32_t i = 0; i < n_strips_; ++i) complete = complete && strips_[i].next_out.load() == dst_h_;
    }
    if (!complete) {
      release();
      return D3DXERR_INVALIDDATA;
    }
    tex_->UnlockRect(0);
    locked_ = false;
    *out = tex_;
    tex_ = nullptr;
    return S_OK;
  }

  // The picture as the file has it, before any reduction.
  uint32_t width() const { return file_w_; }
  uint32_t height() const { return file_h_; }
  bool alpha() const { return alpha_; }

 private:
  // The crew's ring: small enough to stay in the shared cache between the
  // decoder writing a row and the strips reading it, large enough for the
  // decoder to go on while a worker is held up for a moment. Kept by the
  // crew, it is at most this or kMinRingRows of the widest picture.
  static constexpr uint64_t kRingBytes = 4u << 20;
  // Rows a strip lets arrive before it is woken again once it sleeps.
  static constexpr uint32_t kLag = 32;
  // The decoder hands out up to 8 rows at a time, the next output row may
  // still read the row before them, and a strip may wait for a few rows more.
  static constexpr uint32_t kMinRingRows = 24;
  static constexpr uint32_t kNobody = ~0u;

  void size_in_file(uint32_t w, uint32_t h) {
    file_w_ = w;
    file_h_ = h;
    dst_w_ = side_of(rq_.width, w, max_w_);
    dst_h_ = side_of(rq_.height, h, max_h_);
  }

  // The ring, the strips and a worker that faults the texture's pages in
  // ahead of them; the crew starts on them at once.
  bool begin_crew() {
    ring_rows_ = uint32_t(
        std::min<uint64_t>(std::max<uint64_t>(kRingBytes / (uint64_t(src_w_) * 4), kMinRingRows), src_h_));
    ring_ = crew_->ring(size_t(ring_rows_) * src_w_);
    if (!ring_) {
      hr_ = E_OUTOFMEMORY;
      return false;
    }
    const bool populate = pitch_ * dst_h_ >= (size_t(8) << 20);
    // A texture this large is not read from the caches again soon: its rows
    // go around them, which leaves the caches to the decoder.
    around_caches_ = populate;
    const uint32_t n = std::max(1u, std::min(crew_->size() - (populate ? 1 : 0), dst_w_ / 64));
    try {
      strips_.reset(new Strip[n]);
      n_strips_ = n;
      for (uint32_t i = 0; i < n; ++i) {
        Strip& st = strips_[i];
        // Whole cache lines of a row to each strip.
        st.x0 = uint32_t(uint64_t(dst_w_) * i / n) & ~15u;
        st.x1 = i + 1 == n ? dst_w_ : uint32_t(uint64_t(dst_w_) * (i + 1) / n) & ~15u;
        st.stretched.resize(size_t(st.x1 - st.x0) * 2);
      }
    } catch (const std::bad_alloc&) {
      hr_ = E_OUTOFMEMORY;
      return false;
    }
    if (populate)
      crew_->start(n + 1, [this](unsigned i) { i == 0 ? populate_texture() : run_strip(strips_[i - 1]); });
    else
      crew_->start(n, [this](unsigned i) { run_strip(strips_[i]); });
    return true;
  }

  // A column strip of the texture: its rows are written in order by whoever
  // holds `m`, its worker or, when the strip holds the decoder up, the
  // decoder itself.
  struct Strip {
    uint32_t x0 = 0, x1 = 0;
    std::mutex m;
    std::vector<uint32_t> stretched;  // two stretched source rows, under m
    int64_t have[2] = {-1, -1};
    std::atomic<uint32_t> next_out{0};  // output rows done, written under m
  };

  // Output row y, columns [x0, x1).
  void emit(uint32_t* cache, int64_t* have, uint32_t x0, uint32_t x1, uint32_t y) {
    dximg_stretch_out_row(plan_, ring_, ring_rows_, cache, have, x0, x1, y,
                          reinterpret_cast<uint32_t*>(bits_ + pitch_ * y) + x0, around_caches_);
  }

  // Waits until source rows [0, want) are in, sleeping (when it must) until
  // `rather` rows are, so that a sleeping strip is woken once for several
  // batches. Answers the rows in, 0 when the load was stopped.
  uint32_t wait_rows(uint32_t want, uint32_t rather) {
    uint32_t in = 0;
    auto ready = [&] {
      in = rows_in_.load();
      return in >= want || abort_.load();
    };
    // A strip waits for the decoder through most of a load: it sleeps at
    // once instead of spinning (which cost a core a worker through the
    // whole decode, at start-up too), and is woken for several batches.
    if (!ready()) {
      std::unique_lock<std::mutex> l(m_);
      for (;;) {
        wake_at_.store(std::min(wake_at_.load(), rather));
        if (ready()) break;
        rows_.wait(l);
      }
    }
    return abort_.load() ? 0 : in;
  }

  // Writes the strip's next rows while their source rows are among the
  // first `in` and until(row) does not hold; answers the next row. The
  // caller holds strip.m.
  template <typename Until>
  uint32_t advance(Strip& strip, uint32_t in, Until until) {
    uint32_t y = strip.next_out.load(std::memory_order_relaxed);
    for (; y < dst_h_ && plan_.y[y].i1 < in && !until(y); ++y) {
      emit(strip.stretched.data(), strip.have, strip.x0, strip.x1, y);
      // Sequentially consistent, as decoder_waiting_ is: either the decoder
      // sees this row done or this thread sees the decoder waiting.
      strip.next_out.store(y + 1);
      if (decoder_waiting_.load()) {
        std::lock_guard<std::mutex> l(m_);
        slots_.notify_one();
      }
    }
    return y;
  }

  // A crew worker: its strip's rows, top to bottom, each once its source rows
  // are in (unless the decoder has written them).
  void run_strip(Strip& strip) {
    uint32_t in = 0;
    for (;;) {
      std::unique_lock<std::mutex> l(strip.m, std::defer_lock);
      if (!spin_until([&] { return l.try_lock(); })) l.lock();
      const uint32_t y = advance(strip, in, [](uint32_t) { return false; });
      l.unlock();
      if (y == dst_h_) return;
      // Never more than the decoder can deliver (in batches of up to 8
      // rows) before it needs this strip's ring slots back.
      const DxTap& t = plan_.y[y];
      const uint32_t want = t.i1 + 1;
      const uint32_t reach = ring_rows_ == src_h_ ? src_h_ : t.i0 + ring_rows_ - 8;
      in = wait_rows(want, std::min(src_h_, std::max(want, std::min(want + kLag, reach))));
      if (in < want) return;
    }
  }

  // On the decoding thread: writes rows of the strips whose workers are not
  // at them, those that hold row y's ring slot (all of them, once every row
  // is in). True when it wrote any.
  bool help(uint32_t y) {
    const uint32_t in = rows_in_.load(std::memory_order_relaxed);
    bool wrote = false;
    for (uint32_t i = 0; i < n_strips_; ++i) {
      Strip& strip = strips_[i];
      const uint32_t next = strip.next_out.load();
      if (next == dst_h_ || y < plan_.y[next].i0 + ring_rows_ || !strip.m.try_lock()) continue;
      wrote = advance(strip, in, [&](uint32_t r) { return y < plan_.y[r].i0 + ring_rows_; }) != next || wrote;
      strip.m.unlock();
    }
    return wrote;
  }

  // The texture's pages, whole pages only and 2 MB at a time from the top,
  // faulted in (cleared by the kernel) here rather than under the strips'
  // first writes. Advice only: content is never changed.
  void populate_texture() {
    constexpr uintptr_t kPage = 4096, kStep = uintptr_t(2) << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(bits_) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(bits_) + pitch_ * dst_h_) & ~(kPage - 1);
    for (uintptr_t p = begin; p < end && !abort_.load(std::memory_order_relaxed); p += kStep)
      if (madvise(reinterpret_cast<void*>(p), std::min(kStep, end - p), MADV_POPULATE_WRITE) != 0) break;
  }

  // Row y may be decoded into its ring slot once no strip still needs the
  // row that slot held.
  bool slot_free(uint32_t y) const {
    if (y < ring_rows_) return true;
    for (uint32_t i = 0; i < n_strips_; ++i) {
      const uint32_t next = strips_[i].next_out.load();
      if (next < dst_h_ && y >= plan_.y[next].i0 + ring_rows_) return false;
    }
    return true;
  }

  // Waits for the strips (told to stop when the decode failed).
  void stop_crew(bool abort) {
    if (!crew_) return;
    if (abort) {
      std::lock_guard<std::mutex> l(m_);
      abort_.store(true);
    }
    rows_.notify_all();
    crew_->finish();
    crew_ = nullptr;
  }

  void release() {
    if (!tex_) return;
    if (locked_) tex_->UnlockRect(0);
    locked_ = false;
    tex_->Release();
    tex_ = nullptr;
  }

  IDirect3DDevice9* device_;
  Request rq_;
  uint32_t max_w_, max_h_;
  uint32_t file_w_ = 0, file_h_ = 0, src_w_ = 0, src_h_ = 0, dst_w_ = 0, dst_h_ = 0;
  bool alpha_ = false;
  D3DFORMAT format_ = D3DFMT_X8R8G8B8;
  DxStretchPlan plan_;
  uint32_t* ring_ = nullptr;  // the crew's, or own_ring_
  DxPixels own_ring_;
  uint32_t ring_rows_ = 0;
  std::vector<uint32_t> stretched_;
  int64_t have_[2] = {-1, -1};
  uint32_t next_out_ = 0;

  StretchCrew* crew_ = nullptr;
  std::unique_ptr<Strip[]> strips_;
  uint32_t n_strips_ = 0;
  std::atomic<uint32_t> rows_in_{0};        // source rows complete
  std::atomic<uint32_t> wake_at_{kNobody};  // rows a sleeping strip waits for, set under m_
  std::atomic<bool> abort_{false};
  std::atomic<bool> decoder_waiting_{false};
  std::mutex m_;
  std::condition_variable rows_, slots_;

  HRESULT hr_ = S_OK;
  IDirect3DTexture9* tex_ = nullptr;
  bool locked_ = false;
  uint8_t* bits_ = nullptr;
  size_t pitch_ = 0;
  bool around_caches_ = false;  // the texture's rows are written with streaming stores
};

// The engine's photograph load: a JPEG or PNG into one level of a 32-bit
// texture, stretched linearly, without a colour key.
bool streams(const uint8_t* data, size_t size, const Request& rq) {
  const bool plain_format = rq.format == D3DFMT_UNKNOWN || rq.format == D3DFMT_FROM_FILE ||
                            rq.format == D3DFMT_X8R8G8B8 || rq.format == D3DFMT_A8R8G8B8;
  const DxImgFile kind = dximg_sniff(data, size);
  return (kind == DxImgFile::jpg || kind == DxImgFile::png) && rq.mip_levels == 1 && rq.color_key == 0 &&
         plain_format && filter_of(rq.filter) == DxFilter::linear;
}

HRESULT load_streaming(IDirect3DDevice9* device, const uint8_t* data, size_t size, const Request& rq,
                       uint32_t max_w, uint32_t max_h, D3DXIMAGE_INFO* info_out,
                       IDirect3DTexture9** texture) {
  StreamingLoad load(device, rq, max_w, max_h);
  const DxImgFile kind = dximg_sniff(data, size);
  DxImgStatus st = kind == DxImgFile::jpg ? dximg_decode_jpeg_rows(data, size, &load)
                                          : dximg_decode_png_rows(data, size, &load);
  HRESULT hr = load.finish(st, texture);
  if (FAILED(hr)) return hr;
  if (info_out) {
    *info_out = D3DXIMAGE_INFO{load.width(),
                               load.height(),
                               1,
                               1,
                               load.alpha() ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8,
                               D3DRTYPE_TEXTURE,
                               D3DXIMAGE_FILEFORMAT(DWORD(kind))};
  }
  return S_OK;
}

HRESULT create_from_memory(IDirect3DDevice9* device, const uint8_t* data, size_t size, const Request& rq,
                           D3DXIMAGE_INFO* info_out, IDirect3DTexture9** texture) {
  if (!device || !data || !size || !texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  D3DCAPS9 caps{};
  uint32_t max_w = kFallbackMaxSide, max_h = kFallbackMaxSide;
  if (SUCCEEDED(device->GetDeviceCaps(&caps))) {
    if (caps.MaxTextureWidth) max_w = caps.MaxTextureWidth;
    if (caps.MaxTextureHeight) max_h = caps.MaxTextureHeight;
  }
  if (streams(data, size, rq)) return load_streaming(device, data, size, rq, max_w, max_h, info_out, texture);

  Source src;
  D3DXIMAGE_INFO info;
  HRESULT hr = read_source(data, size, &src, &info);
  if (FAILED(hr)) return hr;
  const uint32_t w = side_of(rq.width, info.Width, max_w), h = side_of(rq.height, info.Height, max_h);
  const uint32_t chain = full_chain(w, h);
  uint32_t levels = rq.mip_levels == 0 || rq.mip_levels == D3DX_DEFAULT ? chain
                    : rq.mip_levels == D3DX_FROM_FILE                   ? info.MipLevels
                                                                        : rq.mip_levels;
  levels = std::clamp(levels, 1u, chain);

  const bool keyed = rq.color_key != 0;
  const bool image_alpha = dxfmt_has_alpha(info.Format) || keyed;
  uint32_t format = rq.format == D3DFMT_UNKNOWN || rq.format == D3DFMT_FROM_FILE ? uint32_t(info.Format)
                                                                                 : uint32_t(rq.format);
  if (keyed && format == dxfmt::x8r8g8b8) format = dxfmt::a8r8g8b8;
  if (!writable(format)) format = image_alpha ? dxfmt::a8r8g8b8 : dxfmt::x8r8g8b8;

  IDirect3DTexture9* tex = nullptr;
  hr = device->CreateTexture(w, h, levels, rq.usage, D3DFORMAT(format), rq.pool, &tex, nullptr);
  if (FAILED(hr) && format != dxfmt::a8r8g8b8 && format != dxfmt::x8r8g8b8) {
    // A device without this format still gets the picture.
    format = image_alpha ? dxfmt::a8r8g8b8 : dxfmt::x8r8g8b8;
    hr = device->CreateTexture(w, h, levels, rq.usage, D3DFORMAT(format), rq.pool, &tex, nullptr);
  }
  if (FAILED(hr)) return hr;

  // A DDS file whose levels already have the texture's size and format is
  // copied as stored.
  uint32_t copied = 0;
  if (src.kind == DxImgFile::dds && src.dds.format == format && src.dds.width == w && src.dds.height == h &&
      !keyed) {
    copied = std::min(levels, src.dds.levels);
    for (uint32_t i = 0; i < copied; ++i) {
      const DxDdsLevel& l = src.dds.level[i];
      D3DLOCKED_RECT lr;
      if (FAILED(hr = tex->LockRect(i, &lr, nullptr, 0))) break;
      for (uint32_t r = 0; r < dxfmt_row_count(format, l.height); ++r)
        std::memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(lr.Pitch) * r,
                    data + l.offset + size_t(l.pitch) * r, l.pitch);
      tex->UnlockRect(i);
    }
    if (FAILED(hr)) {
      tex->Release();
      return hr;
    }
  }

  if (copied < levels) {
    // The picture the remaining levels come from: the last copied level, or
    // the image stretched over level 0.
    DxPixels cur;
    uint32_t cw = w, ch = h;
    uint32_t first = copied;
    DxImgStatus st = DxImgStatus::ok;
    try {
      if (copied > 0) {
        DxImage last;
        st = dximg_dds_level_argb(src.dds, data, copied - 1, &last);
        cur = std::move(last.argb);
        cw = last.width;
        ch = last.height;
      } else {
        if (!src.have_image) {
          st = dximg_dds_level_argb(src.dds, data, 0, &src.image);
          src.have_image = st == DxImgStatus::ok;
        }
        if (src.have_image && keyed)
          for (uint32_t& px : src.image.argb)
            if (px == rq.color_key) px = 0;
      }
    } catch (const std::bad_alloc&) {
      st = DxImgStatus::no_memory;
    }
    if (st != DxImgStatus::ok) {
      tex->Release();
      return status_result(st);
    }
    const DxFilter filter = filter_of(rq.filter), mip_filter = filter_of(rq.mip_filter);
    for (uint32_t i = first; i < levels; ++i) {
      D3DLOCKED_RECT lr;
      if (FAILED(hr = tex->LockRect(i, &lr, nullptr, 0))) break;
      try {
        if (i == 0) {
          const bool direct = (format == dxfmt::a8r8g8b8 || format == dxfmt::x8r8g8b8) && levels == 1;
          if (direct) {
            // The usual case: the stretch writes the texture's rows itself.
            dximg_stretch(src.image.argb.data(), src.image.width, src.image.height,
                          static_cast<uint32_t*>(lr.pBits), w, h, size_t(lr.Pitch), filter);
            if (format == dxfmt::x8r8g8b8 && filter == DxFilter::none)
              for (uint32_t y = 0; y < h; ++y) {
                auto* row =
                    reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + size_t(lr.Pitch) * y);
                for (uint32_t x = 0; x < w; ++x) row[x] |= 0xFF000000u;
              }
          } else {
            cur.resize(size_t(w) * h);
            dximg_stretch(src.image.argb.data(), src.image.width, src.image.height, cur.data(), w, h,
                          size_t(w) * 4, filter);
            write_level(format, cur.data(), w, h, lr);
          }
          src.image.argb = {};
        } else {
          uint32_t nw = std::max(1u, cw / 2), nh = std::max(1u, ch / 2);
          DxPixels next(size_t(nw) * nh);
          dximg_half(cur.data(), cw, ch, next.data(), mip_filter);
          cur.swap(next);
          cw = nw;
          ch = nh;
          write_level(format, cur.data(), cw, ch, lr);
        }
      } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
      }
      tex->UnlockRect(i);
      if (FAILED(hr)) break;
    }
    if (FAILED(hr)) {
      tex->Release();
      return hr;
    }
  }
  if (info_out) *info_out = info;
  *texture = tex;
  return S_OK;
}

}  // namespace

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* source_data,
                                            UINT source_data_size, UINT width, UINT height, UINT mip_levels,
                                            DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                            DWORD mip_filter, D3DCOLOR color_key, D3DXIMAGE_INFO* source_info,
                                            PALETTEENTRY* /*palette: no palette formats are made*/,
                                            IDirect3DTexture9** texture) {
  Request rq{width, height, mip_levels, usage, format, pool, filter, mip_filter, color_key};
  return create_from_memory(device, static_cast<const uint8_t*>(source_data), source_data_size, rq,
                            source_info, texture);
}

HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* device, const char* source_file, UINT width,
                                     UINT height, UINT mip_levels, DWORD usage, D3DFORMAT format,
                                     D3DPOOL pool, DWORD filter, DWORD mip_filter, D3DCOLOR color_key,
                                     D3DXIMAGE_INFO* source_info, PALETTEENTRY* palette,
                                     IDirect3DTexture9** texture) {
  if (!device || !source_file || !texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  std::FILE* f = win_fopen(source_file, "rb");
  if (!f) return D3DXERR_INVALIDDATA;
  std::vector<uint8_t> bytes;
  HRESULT hr = S_OK;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  if (size <= 0 || size > kMaxFileBytes || std::fseek(f, 0, SEEK_SET) != 0) {
    hr = D3DXERR_INVALIDDATA;
  } else {
    try {
      bytes.resize(size_t(size));
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr) && std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
      hr = D3DXERR_INVALIDDATA;
  }
  std::fclose(f);
  if (FAILED(hr)) return hr;
  return D3DXCreateTextureFromFileInMemoryEx(device, bytes.data(), UINT(bytes.size()), width, height,
                                             mip_levels, usage, format, pool, filter, mip_filter, color_key,
                                             source_info, palette, texture);
}
