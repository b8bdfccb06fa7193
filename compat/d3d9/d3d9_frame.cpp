// The frame queue. Draws and clears are recorded with everything their
// pixels depend on and run when something needs the pixels: at Present, at
// a lock or read of a surface, or when a surface goes away. The queue runs
// in passes (a pass ends where a draw samples a surface an earlier draw of
// the pass wrote, unless each band of it reads only that band's rows);
// within a pass the workers take bands of rows, and each band runs every
// draw and clear of the pass in order, so the target is walked once per
// pass instead of once per draw and the threads meet once per pass. Every
// pixel gets the same operations in the same order as when drawn one draw
// at a time, so the pixels are the same.
//
// Each frame also leaves a log of its operations (states, vertices and the
// versions of the textures it samples). A frame whose log equals the
// previous one, and whose result cannot depend on what its targets held
// before (each one fully cleared before it is drawn into), would draw the
// same pixels again: it is dropped, and the targets keep the previous
// frame's pixels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compat/d3d9/d3d9_fast.h"

namespace d3d9sw {

namespace {

constexpr int kBand = 16;  // rows per band
// Rows per band of a pass that samples a level too large for the caches.
// A band's edge rows share texel lines with the band beside it, which
// another worker fetches again; taller bands have fewer edges, and a
// 768-row target still makes 32 of them to share out.
constexpr int kLargeTextureBand = 24;
constexpr size_t kMaxQueuedBytes = size_t{64} << 20;  // vertices held before running early
constexpr size_t kMaxQueuedOps = 4096;

struct ClearArgs {
  Pixels* depth;
  DWORD flags;
  uint32_t colour, depth_value;
  uint8_t stencil;
  LONG x0, y0, x1, y1;
};

struct Op {
  bool is_clear = false;
  Surface* target = nullptr;
  Surface* depth = nullptr;  // clears only
  ClearArgs clear{};
  DrawSetup ds;
  std::vector<ScreenVertex> vertices;
  std::vector<Primitive> primitives;
  std::vector<Texture*> textures;
  bool feedback = false;  // samples its own target
  // The primitives binned to the bands of the pass that runs the draw:
  // band b meets bin_items[bin_first[b] .. bin_first[b + 1]), in the
  // draw's order. Empty for a draw of a few primitives, which every band
  // walks whole.
  std::vector<uint32_t> bin_first, bin_items;
  int binned_band_rows = 0;
  unsigned binned_bands = 0;                       // bands of the draw's target
  std::shared_ptr<const PixelProgramRun> program;  // what ds.pixel_program points to

  // A large draw's vertex stage and primitive setup run on the workers
  // when the queue runs: the draw keeps its constants and a copy of the
  // vertices (src.lo to src.hi, stride apart) and indices it reads.
  bool deferred = false;  // vertices and primitives still to be made
  bool was_deferred = false;
  VertexSetup vs;
  PrimitiveSetup ps;
  DrawSource src{};
  UINT stride = 0;
  std::vector<uint8_t> vertex_bytes, index_bytes;
};

// A draw of more primitives than this is binned to the bands it covers.
constexpr size_t kBinFrom = 16;

}  // namespace

struct FrameQueue {
  std::mutex mutex;
  // ops[0 .. count) are queued; the slots after them are kept with their
  // arrays from frame to frame, so that a frame's draws reuse the storage
  // of the previous frame's instead of allocating it again.
  std::vector<Op> ops;
  size_t count = 0;
  size_t queued_bytes = 0;

  // This frame's log, and what decides whether it may be dropped.
  std::vector<uint8_t> log;
  std::vector<const Pixels*> cleared;  // fully cleared so far this frame
  std::vector<const Pixels*> written;  // drawn into or cleared so far
  bool reusable = true;                // result independent of earlier contents
  bool ran_early = false;              // part of the frame already drawn

  // The previous frame.
  std::vector<uint8_t> previous_log;
  // Its operations, which this frame's are compared with (the log holds
  // everything else): a draw made at once by its vertices and primitives
  // as it comes, a deferred one by what it was made from (see
  // compared_by_inputs); and whether all of them have matched so far.
  std::vector<Op> previous_ops;
  size_t previous_count = 0;
  bool same_geometry = true;
  std::vector<std::pair<const Pixels*, uint64_t>> previous_targets;  // versions after it
  bool previous_valid = false;

  unsigned reused = 0;

  // What Present last showed.
  const Pixels* shown = nullptr;
  uint64_t shown_version = 0;
};

namespace {

FrameQueue& queue_of(Device& d) {
  return *d.frame;
}

bool contains(const std::vector<const Pixels*>& v, const Pixels* p) {
  return std::find(v.begin(), v.end(), p) != v.end();
}
void add(std::vector<const Pixels*>& v, const Pixels* p) {
  if (p && !contains(v, p)) v.push_back(p);
}

template <class T>
void put(std::vector<uint8_t>& log, const T& value) {
  const auto* b = reinterpret_cast<const uint8_t*>(&value);
  log.insert(log.end(), b, b + sizeof value);
}

// ---------------------------------------------------------------------------
// Running the queue.

// Clears store four words a step: a plain fill loop stays one word a step.
void fill_words(uint32_t* p, size_t n, uint32_t value) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi32(static_cast<int>(value));
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
#endif
  for (; i < n; ++i) p[i] = value;
}

void clear_rows(const Op& op, int y0, int y1) {
  const ClearArgs& c = op.clear;
  LONG b0 = std::max<LONG>(c.y0, y0), b1 = std::min<LONG>(c.y1, y1);
  const size_t width = static_cast<size_t>(std::max<LONG>(c.x1 - c.x0, 0));
  for (LONG y = b0; y < b1; ++y) {
    if (c.flags & D3DCLEAR_TARGET) {
      Pixels& px = op.target->px;
      auto* row = reinterpret_cast<uint32_t*>(px.raw.data() + static_cast<size_t>(y) * px.pitch);
      fill_words(row + c.x0, width, c.colour);
    }
    if (c.depth) {
      Pixels& dp = *c.depth;
      size_t row = static_cast<size_t>(y) * dp.width;
      if (c.flags & D3DCLEAR_ZBUFFER) fill_words(dp.depth.data() + row + c.x0, width, c.depth_value);
      if ((c.flags & D3DCLEAR_STENCIL) && dp.has_stencil)
        std::fill(dp.stencil.begin() + row + c.x0, dp.stencil.begin() + row + c.x1, c.stencil);
    }
  }
}

struct Pass {
  Op* first;
  size_t count;
  int band_rows;
  bool beside_workers;  // the bands are spread over several threads
};

void run_band(void* context, unsigned band) {
  const Pass& pass = *static_cast<const Pass*>(context);
  int y0 = static_cast<int>(band) * pass.band_rows, y1 = y0 + pass.band_rows;
  for (size_t i = 0; i < pass.count; ++i) {
    const Op& op = pass.first[i];
    if (op.is_clear) {
      clear_rows(op, y0, y1);
      continue;
    }
    if (op.ds.clip_y1 <= y0 || op.ds.clip_y0 >= y1) continue;
    DrawSetup ds = op.ds;
    ds.clip_y0 = std::max(ds.clip_y0, y0);
    ds.clip_y1 = std::min(ds.clip_y1, y1);
    ds.beside_workers = pass.beside_workers;
    if (op.binned_band_rows && band >= op.binned_bands) continue;  // below the draw's target
    if (op.binned_band_rows)
      raster_listed(ds, op.vertices, op.primitives, op.bin_items.data() + op.bin_first[band],
                    op.bin_first[band + 1] - op.bin_first[band]);
    else
      raster_primitives(ds, op.vertices, op.primitives, RowSet{});
    if (ds.pixel_program) program_flush();
  }
}

// Surfaces a pass writes.
void pass_targets(const Op* ops, size_t n, std::vector<Surface*>& out) {
  for (size_t i = 0; i < n; ++i) {
    Surface* s[2] = {ops[i].is_clear && !(ops[i].clear.flags & D3DCLEAR_TARGET) ? nullptr : ops[i].target,
                     ops[i].depth};
    for (Surface* t : s)
      if (t && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  }
}

// Sorts the draw's primitives into the bands of the rows they touch
// (found at primitive setup), keeping their order within each band.
void bin_op(Op& op, int band_rows) {
  const unsigned bands = (op.target->px.height + band_rows - 1) / band_rows;
  op.bin_first.assign(bands + 1, 0);
  const Primitive* prims = op.primitives.data();
  const size_t count = op.primitives.size();
  // Each row's band, looked up rather than divided for every primitive.
  thread_local std::vector<uint32_t> band_of;
  band_of.resize(op.target->px.height);
  for (size_t y = 0; y < band_of.size(); ++y) band_of[y] = static_cast<uint32_t>(y / band_rows);
  for (size_t k = 0; k < count; ++k) {
    const unsigned a = band_of[static_cast<size_t>(prims[k].row0)],
                   b = band_of[static_cast<size_t>(prims[k].row1)];
    for (unsigned i = a; i <= b; ++i) ++op.bin_first[i + 1];
  }
  for (unsigned i = 0; i < bands; ++i) op.bin_first[i + 1] += op.bin_first[i];
  op.bin_items.resize(op.bin_first[bands]);
  thread_local std::vector<uint32_t> fill;  // kept, so that binning allocates nothing
  fill.assign(op.bin_first.begin(), op.bin_first.end() - 1);
  uint32_t* items = op.bin_items.data();
  for (size_t k = 0; k < count; ++k) {
    const unsigned a = band_of[static_cast<size_t>(prims[k].row0)],
                   b = band_of[static_cast<size_t>(prims[k].row1)];
    for (unsigned i = a; i <= b; ++i) items[fill[i]++] = static_cast<uint32_t>(k);
  }
  op.binned_band_rows = band_rows;
  op.binned_bands = bands;
}

struct BinJob {
  Op* ops;
  const uint32_t* which;  // the ops to bin
  int band_rows;
};

void run_bin(void* context, unsigned item) {
  const BinJob& job = *static_cast<const BinJob*>(context);
  bin_op(job.ops[job.which[item]], job.band_rows);
}

void run_pass(Device& d, Op* ops, size_t n) {
  // Textures being read and the targets being written stay still while
  // the rows are drawn (a decoder thread may be filling a movie texture).
  // Their locks are taken in address order, the same order whichever pass
  // takes them.
  std::vector<std::recursive_mutex*> mutexes;
  for (size_t i = 0; i < n; ++i)
    for (Texture* tex : ops[i].textures) mutexes.push_back(&tex->mutex);
  std::vector<Surface*> targets;
  pass_targets(ops, n, targets);
  for (Surface* t : targets) mutexes.push_back(t->lock_mutex());
  std::sort(mutexes.begin(), mutexes.end());
  mutexes.erase(std::unique(mutexes.begin(), mutexes.end()), mutexes.end());
  std::vector<std::unique_lock<std::recursive_mutex>> locks;
  for (std::recursive_mutex* m : mutexes) locks.emplace_back(*m);
  unsigned threads = d.raster_threads ? d.raster_threads : default_raster_threads();
  int band_rows = kBand;
  bool outgrows_caches = false;
  for (size_t i = 0; i < n; ++i)
    for (Texture* tex : ops[i].textures) {
      if (tex->mips_dirty) tex->rebuild_mips();
      if (!ops[i].ds.fast.eligible) continue;
      for (Surface* level : tex->levels) {
        if (fast_outgrows_caches(level->px.width, level->px.height)) {
          band_rows = kLargeTextureBand;
          outgrows_caches = true;
        }
        // Layers blended over the target skip their holes by their alpha
        // runs; large levels without alpha are read turned from their
        // packed colours.
        if (ops[i].ds.fast.blend == FastBlend::source_alpha_over) fast_update_alpha_runs(level->px);
        fast_update_packed_rgb(level->px, threads);
      }
    }

  // A pass that reads a level too large for the caches waits on memory:
  // more threads finish it sooner but cost more in all (a turned 4000 x
  // 3000 photograph takes 7 ms of CPU a frame on one thread and 11 ms on
  // eight, and two or four are slower than one), while one thread draws it
  // in well under a 60 Hz frame. The device's own count gives it one
  // thread; a count set by the caller holds.
  if (outgrows_caches && !d.raster_threads) threads = 1;

  if (n == 1 && ops[0].feedback) {
    // A draw that samples its own target reads what it writes; it runs as
    // one draw over its rows, as it always has.
    raster_draw(ops[0].ds, ops[0].vertices, ops[0].primitives, threads);
  } else {
    UINT height = 0;
    for (Surface* t : targets) height = std::max(height, t->px.height);
    const unsigned bands = (height + band_rows - 1) / band_rows;
    // Each large draw's primitives are sorted to the bands they touch, so
    // that a band meets only its own instead of clipping every one of them.
    thread_local std::vector<uint32_t> binned;
    binned.clear();
    // A deferred draw was binned to the usual bands where its primitives
    // were made; only a pass of other bands bins it again.
    for (size_t i = 0; i < n; ++i) {
      if (ops[i].binned_band_rows == band_rows) continue;
      ops[i].binned_band_rows = 0;
      if (!ops[i].is_clear && bands > 1 && ops[i].primitives.size() > kBinFrom)
        binned.push_back(static_cast<uint32_t>(i));
    }
    BinJob bin{ops, binned.data(), band_rows};
    run_items(threads, static_cast<unsigned>(binned.size()), &run_bin, &bin);
    Pass pass{ops, n, band_rows, threads > 1 && bands > 1};
    run_items(threads, bands, &run_band, &pass);
  }
  for (Surface* t : targets) {
    t->px.touch();
    if (t->container && t->container->autogen) t->container->mips_dirty = true;
  }
}

// The vertex stage and primitive setup of a deferred draw, from its own
// copies of the vertices and indices.
void assemble_deferred(const Op& op, std::vector<ScreenVertex>& vertices,
                       std::vector<Primitive>& primitives) {
  thread_local std::vector<ClipVertex> clip;  // kept, so that a draw allocates nothing
  clip.resize(static_cast<size_t>(op.src.hi - op.src.lo + 1));
  process_vertices(op.vs, op.vertex_bytes.data(), op.stride, clip.size(), clip.data());
  DrawSource src = op.src;
  src.indices = src.indices ? op.index_bytes.data() : nullptr;
  assemble_primitives(op.ds, op.vs, op.ps, src, clip.data(), vertices, primitives);
}

void make_geometry(Op& op) {
  assemble_deferred(op, op.vertices, op.primitives);
  op.deferred = false;
  // Binned here, while its vertices are in this worker's cache, to the
  // bands most passes use.
  op.binned_band_rows = 0;
  if (op.primitives.size() > kBinFrom && op.target->px.height > static_cast<UINT>(kBand)) bin_op(op, kBand);
}

struct GeometryJob {
  Op* ops;
  const uint32_t* which;
};

void run_geometry(void* context, unsigned item) {
  const GeometryJob& job = *static_cast<const GeometryJob*>(context);
  make_geometry(job.ops[job.which[item]]);
}

// Makes the vertices and primitives of every deferred draw queued, a draw
// per item across the workers.
void make_queued_geometry(Device& d, FrameQueue& q) {
  thread_local std::vector<uint32_t> which;
  which.clear();
  for (size_t i = 0; i < q.count; ++i)
    if (q.ops[i].deferred) which.push_back(static_cast<uint32_t>(i));
  if (which.empty()) return;
  GeometryJob job{q.ops.data(), which.data()};
  run_items(d.raster_threads ? d.raster_threads : default_raster_threads(),
            static_cast<unsigned>(which.size()), &run_geometry, &job);
}

// Whether a draw samples, through the fast spans, a level too large for
// the caches: its pass takes taller bands (and, at the device's own count,
// one thread).
bool reads_outgrown_level(const Op& op) {
  if (op.is_clear || !op.ds.fast.eligible) return false;
  for (Texture* tex : op.textures)
    for (Surface* level : tex->levels)
      if (fast_outgrows_caches(level->px.width, level->px.height)) return true;
  return false;
}

// Whether each band of band_rows rows of the draw reads, of the texture's
// only level, only texels in the same rows, so that it may follow the
// draws writing that level in the same pass. Shown from the fast spans'
// own texel planes: the texel row must not vary along a pixel row, and
// each band's rows, a 1/64 texel of rounding either side (the filter's
// second row for a linear one), must map into the band and inside the
// level (where wrap and clamp leave a row alone).
bool reads_own_band(const Op& op, const Texture& tex, int band_rows) {
  if (op.is_clear || !op.ds.fast.eligible || op.ds.pixel_program || tex.levels.size() != 1) return false;
  const Pixels& level = tex.levels[0]->px;
  const SamplerView& sv = op.ds.stages[0].sampler;
  // The spans skip a layer's holes by alpha runs and read turned pictures
  // from packed colours, both made for the level before the pass starts:
  // the level must be sampled from its texels as the pass leaves them.
  if (!sv.bound || sv.level_count != 1 || sv.levels[0] != &level || !level.argb.empty() ||
      op.ds.fast.blend == FastBlend::source_alpha_over)
    return false;
  for (size_t i = 0; i < op.textures.size(); ++i)
    if (op.textures[i] != &tex) return false;  // the fast spans read stage 0 alone
  constexpr double kSlack = 1.0 / 64;
  const int rows = static_cast<int>(level.height);
  for (const Primitive& p : op.primitives) {
    if (p.kind != Primitive::triangle) return false;
    const ScreenVertex &a = op.vertices[p.v[0]], &b = op.vertices[p.v[1]], &c = op.vertices[p.v[2]];
    FastTriangle t;
    if (!fast_setup(op.ds, a, b, c, t)) return false;
    // A constant triangle reads no texel, except from a level of one texel,
    // which it reads as it is set up.
    if (t.constant && level.width * level.height == 1) return false;
    if (t.constant) continue;
    if (t.v_dx != 0.0 || t.runs || t.packed) return false;
    const float lo = std::min({a.y, b.y, c.y}), hi = std::max({a.y, b.y, c.y});
    if (!(std::isfinite(lo) && std::isfinite(hi))) return false;
    const int y0 = std::max(op.ds.clip_y0, static_cast<int>(std::max(std::floor(lo), -1.0f))),
              y1 = std::min(op.ds.clip_y1 - 1, static_cast<int>(std::min(std::ceil(hi), 1e9f)));
    for (int band_y = y0 - y0 % band_rows; band_y <= y1; band_y += band_rows) {
      const int r0 = std::max(y0, band_y), r1 = std::min(y1, band_y + band_rows - 1);
      double v0 = t.v_c + t.v_dy * r0, v1 = t.v_c + t.v_dy * r1;
      if (v0 > v1) std::swap(v0, v1);
      if (t.linear) v0 -= 0.5, v1 -= 0.5;
      const double first = std::floor(v0 - kSlack), last = std::floor(v1 + kSlack) + (t.linear ? 1 : 0);
      if (first < std::max(band_y, 0) || last > std::min(band_y + band_rows, rows) - 1) return false;
    }
  }
  return true;
}

// Runs everything queued, pass by pass.
void run_queue(Device& d, FrameQueue& q) {
  make_queued_geometry(d, q);
  Op* ops = q.ops.data();
  const size_t count = q.count;
  size_t start = 0;
  while (start < count) {
    size_t end = start;
    if (ops[start].feedback) {
      end = start + 1;
    } else {
      // A band may read any rows of the textures it samples, so a pass ends
      // before a draw that samples what the pass wrote, unless each of its
      // bands reads only rows of that band (the screen target copied onto
      // the back buffer), and before an operation that writes what the pass
      // sampled.
      std::vector<const Pixels*> written, read;
      // Such a pass keeps the usual bands, which that was shown for.
      bool usual_bands = true, band_local = false;
      for (; end < count; ++end) {
        const Op& op = ops[end];
        if (op.feedback) break;
        const Pixels* writes[3] = {
            (!op.is_clear || (op.clear.flags & D3DCLEAR_TARGET)) ? &op.target->px : nullptr,
            op.depth ? &op.depth->px : nullptr, op.is_clear ? nullptr : op.ds.depth};
        usual_bands &= !reads_outgrown_level(op);
        if (band_local && !usual_bands) break;
        bool conflict = false;
        for (Texture* tex : op.textures)
          for (Surface* level : tex->levels)
            if (contains(written, &level->px)) {
              const bool own = usual_bands && reads_own_band(op, *tex, kBand);
              conflict |= !own;
              band_local |= own;
            }
        for (const Pixels* w : writes) conflict |= w && contains(read, w);
        if (conflict) break;
        for (const Pixels* w : writes) add(written, w);
        for (Texture* tex : op.textures)
          for (Surface* level : tex->levels) add(read, &level->px);
      }
    }
    run_pass(d, ops + start, end - start);
    start = end;
  }
  q.count = 0;
  q.queued_bytes = 0;
}

void sync_locked(Device& d, FrameQueue& q, const Pixels* px) {
  if (q.count == 0) return;
  if (px) {
    bool touches = false;
    for (size_t i = 0; i < q.count; ++i) {
      const Op& op = q.ops[i];
      if (&op.target->px == px || (op.depth && &op.depth->px == px) || (!op.is_clear && op.ds.depth == px))
        touches = true;
      for (Texture* tex : op.textures)
        for (Surface* level : tex->levels) touches |= &level->px == px;
      if (touches) break;
    }
    if (!touches) return;
  }
  q.ran_early = true;
  run_queue(d, q);
}

// The next free slot, emptied but with its arrays' storage kept.
Op& next_op(FrameQueue& q) {
  if (q.count == q.ops.size()) q.ops.emplace_back();
  Op& op = q.ops[q.count];
  op.is_clear = false;
  op.target = op.depth = nullptr;
  op.clear = ClearArgs{};
  op.vertices.clear();
  op.primitives.clear();
  op.textures.clear();
  op.feedback = false;
  op.binned_band_rows = 0;
  op.deferred = op.was_deferred = false;
  return op;
}

// Queues the slot next_op handed out.
void enqueue(Device& d, FrameQueue& q) {
  const Op& op = q.ops[q.count++];
  q.queued_bytes += op.vertices.size() * sizeof(ScreenVertex) + sizeof(Op);
  if (q.queued_bytes > kMaxQueuedBytes || q.count > kMaxQueuedOps) {
    q.ran_early = true;
    run_queue(d, q);
  }
}

// ---------------------------------------------------------------------------
// Comparing a frame with the previous one.

// A deferred fixed-function draw is compared with the previous frame's by
// what it is made from (its setup and its copies of the vertices and
// indices), so that its screen vertices, primitives and bins are dead once
// it is drawn and the same storage serves the next frame while it is still
// in cache. A vertex program's draw keeps them and is compared by them.
bool compared_by_inputs(const Op& op) {
  return op.was_deferred && !op.vs.program;
}

template <class T>
bool same_bytes(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Every member of the vertex stage's constants (floats by their bits, so
// that equal records give equal vertices). A member added to VertexSetup
// must be compared here: the size check stops the build until it is.
bool same_vertex_setup(const VertexSetup& a, const VertexSetup& b) {
  static_assert(sizeof(VertexSetup) == 688, "compare every member of VertexSetup in same_vertex_setup");
  static_assert(sizeof(VertexSetup::Light) == 26 * sizeof(float), "VertexSetup::Light has no padding");
  static_assert(sizeof(D3DMATERIAL9) == 17 * sizeof(float), "D3DMATERIAL9 has no padding");
  const VertexLayout &la = a.layout, &lb = b.layout;
  if (la.valid != lb.valid || la.pretransformed != lb.pretransformed || la.position != lb.position ||
      la.position_type != lb.position_type || la.weights != lb.weights ||
      la.weight_count != lb.weight_count || la.normal != lb.normal || la.diffuse != lb.diffuse ||
      la.specular != lb.specular || la.psize != lb.psize || !same_bytes(la.texcoord, lb.texcoord) ||
      !same_bytes(la.texcoord_size, lb.texcoord_size) || !same_bytes(la.texcoord_type, lb.texcoord_type) ||
      la.stride != lb.stride)
    return false;
  if (a.pretransformed != b.pretransformed || !same_bytes(a.world, b.world) ||
      !same_bytes(a.world_view, b.world_view) || !same_bytes(a.wvp, b.wvp) || !same_bytes(a.nmat, b.nmat) ||
      a.lighting != b.lighting || a.colour_vertex != b.colour_vertex || a.diffuse_src != b.diffuse_src ||
      a.ambient_src != b.ambient_src || a.specular_src != b.specular_src ||
      a.emissive_src != b.emissive_src || a.specular != b.specular || a.local_viewer != b.local_viewer ||
      a.normalize != b.normalize || !same_bytes(a.ambient, b.ambient) || !same_bytes(a.material, b.material))
    return false;
  if (a.lights.size() != b.lights.size() ||
      (!a.lights.empty() &&
       std::memcmp(a.lights.data(), b.lights.data(), a.lights.size() * sizeof(VertexSetup::Light)) != 0))
    return false;
  return a.vertex_fog == b.vertex_fog && a.fog_mode == b.fog_mode && a.range_fog == b.range_fog &&
         same_bytes(a.fog_start, b.fog_start) && same_bytes(a.fog_end, b.fog_end) &&
         same_bytes(a.fog_density, b.fog_density) && a.clip_plane_count == b.clip_plane_count &&
         same_bytes(a.clip_planes, b.clip_planes) && same_bytes(a.sets, b.sets) &&
         a.set_count == b.set_count && same_bytes(a.point_size, b.point_size) && a.program == b.program;
}

// Whether two deferred draws are made from the same records, vertices and
// indices, and so make the same screen vertices and primitives. Their
// DrawSetups are compared by the log.
bool same_inputs(const Op& now, const Op& then) {
  static_assert(sizeof(PrimitiveSetup) == 10 * sizeof(float), "PrimitiveSetup has no padding");
  const DrawSource &a = now.src, &b = then.src;
  return compared_by_inputs(now) && compared_by_inputs(then) && now.target == then.target &&
         now.stride == then.stride && a.type == b.type && a.prims == b.prims &&
         (a.indices != nullptr) == (b.indices != nullptr) && a.index32 == b.index32 &&
         a.base_vertex == b.base_vertex && a.index_count == b.index_count && a.lo == b.lo && a.hi == b.hi &&
         same_bytes(now.ps, then.ps) && now.vertex_bytes == then.vertex_bytes &&
         now.index_bytes == then.index_bytes && same_vertex_setup(now.vs, then.vs);
}

// Whether two draws' vertices and primitives are the same, as far as the
// draw reads them.
bool same_outputs(const DrawSetup& now_ds, const std::vector<ScreenVertex>& now_vertices,
                  const std::vector<Primitive>& now_primitives, const DrawSetup& then_ds,
                  const std::vector<ScreenVertex>& then_vertices,
                  const std::vector<Primitive>& then_primitives) {
  if (then_vertices.size() != now_vertices.size() || then_primitives.size() != now_primitives.size())
    return false;
  bool lines_or_points = false;
  for (size_t i = 0; i < now_primitives.size(); ++i) {
    const Primitive &a = now_primitives[i], &b = then_primitives[i];
    if (a.kind != b.kind || a.ccw != b.ccw || a.v[0] != b.v[0] || a.v[1] != b.v[1] || a.v[2] != b.v[2])
      return false;
    lines_or_points |= a.kind != Primitive::triangle;
  }
  // What primitive setup wrote of each vertex: the attributes up to the
  // draw's live ones, and the eye depth and point size when they are read.
  if (now_ds.attr_count != then_ds.attr_count || now_ds.eye_unread != then_ds.eye_unread) return false;
  const size_t live = offsetof(ScreenVertex, a) + sizeof(float) * static_cast<size_t>(now_ds.attr_count);
  const bool tail = !now_ds.eye_unread || lines_or_points;
  for (size_t i = 0; i < now_vertices.size(); ++i) {
    const ScreenVertex &a = now_vertices[i], &b = then_vertices[i];
    if (std::memcmp(&a, &b, live) != 0) return false;
    if (tail && (std::memcmp(&a.eye_depth, &b.eye_depth, sizeof(float)) != 0 ||
                 std::memcmp(&a.point_size, &b.point_size, sizeof(float)) != 0))
      return false;
  }
  return true;
}

// Whether the draw in slot index has the vertices and primitives of the
// previous frame's operation in the same place (which must have kept
// them).
bool same_geometry_as_previous(const FrameQueue& q, size_t index) {
  if (!q.previous_valid || index >= q.previous_count) return false;
  const Op& now = q.ops[index];
  const Op& then = q.previous_ops[index];
  if (then.is_clear || compared_by_inputs(then)) return false;
  return same_outputs(now.ds, now.vertices, now.primitives, then.ds, then.vertices, then.primitives);
}

struct RepeatJob {
  FrameQueue* q;
  const uint32_t* which;
  uint8_t* same;
};

// Makes a deferred draw whose inputs differ from the previous frame's and
// compares what it made: with what the previous one kept, or else with
// what the previous one's inputs make again (inputs that differ only where
// nothing reads them make the same frame).
void run_repeat_check(void* context, unsigned item) {
  const RepeatJob& job = *static_cast<const RepeatJob*>(context);
  const size_t i = job.which[item];
  Op& now = job.q->ops[i];
  const Op& then = job.q->previous_ops[i];
  make_geometry(now);
  if (!compared_by_inputs(then)) {
    job.same[item] = same_geometry_as_previous(*job.q, i);
    return;
  }
  thread_local std::vector<ScreenVertex> vertices;
  thread_local std::vector<Primitive> primitives;
  assemble_deferred(then, vertices, primitives);
  job.same[item] = same_outputs(now.ds, now.vertices, now.primitives, then.ds, vertices, primitives);
}

// Whether every deferred draw of a frame whose log equals the previous
// one's makes the previous frame's vertices and primitives.
bool deferred_draws_repeat(Device& d, FrameQueue& q) {
  thread_local std::vector<uint32_t> which;
  thread_local std::vector<uint8_t> same;
  which.clear();
  for (size_t i = 0; i < q.count; ++i) {
    const Op& now = q.ops[i];
    if (!now.was_deferred) continue;
    if (i >= q.previous_count || !q.previous_ops[i].was_deferred) return false;
    if (!same_inputs(now, q.previous_ops[i])) which.push_back(static_cast<uint32_t>(i));
  }
  if (which.empty()) return true;
  same.assign(which.size(), 0);
  RepeatJob job{&q, which.data(), same.data()};
  run_items(d.raster_threads ? d.raster_threads : default_raster_threads(),
            static_cast<unsigned>(which.size()), &run_repeat_check, &job);
  return std::all_of(same.begin(), same.end(), [](uint8_t s) { return s != 0; });
}

// What every queued draw adds to the frame: its textures, its part of the
// log (tagged by kind: 1 a draw made at once, 3 a deferred one) and what
// it writes.
void queue_draw(Device& d, FrameQueue& q, Op& op, Surface* target, const DrawSetup& ds,
                Texture* const* textures, int texture_count, uint8_t tag) {
  op.target = target;
  op.ds = ds;
  for (int i = 0; i < texture_count; ++i)
    if (textures[i] && std::find(op.textures.begin(), op.textures.end(), textures[i]) == op.textures.end())
      op.textures.push_back(textures[i]);
  for (Texture* tex : op.textures)
    for (Surface* level : tex->levels) op.feedback |= level == target;

  // The log: the draw's whole pixel-stage setup, its vertex and primitive
  // counts (the vertices and primitives themselves are compared with the
  // previous frame's in place, a deferred draw's inputs at Present), and
  // for each sampled level either its version or, when this frame drew it,
  // only that.
  put(q.log, tag);
  put(q.log, ds);
  if (ds.pixel_program) program_log(*ds.pixel_program, q.log);
  if (!op.deferred) {
    put(q.log, op.vertices.size());
    put(q.log, op.primitives.size());
    if (q.same_geometry) q.same_geometry = same_geometry_as_previous(q, q.count);
  }
  for (Texture* tex : op.textures) {
    put(q.log, static_cast<uint8_t>(tex->mips_dirty));
    for (Surface* level : tex->levels)
      put(q.log, contains(q.written, &level->px) ? uint64_t{0} : level->px.version.load());
  }
  if (!contains(q.cleared, &target->px)) q.reusable = false;
  if ((ds.depth_test || ds.stencil) && ds.depth && !contains(q.cleared, ds.depth)) q.reusable = false;
  add(q.written, &target->px);
  if (ds.depth) add(q.written, ds.depth);
  enqueue(d, q);
}

}  // namespace

void frame_draw(Device& d, Surface* target, const DrawSetup& ds, std::vector<ScreenVertex>& vertices,
                std::vector<Primitive>& primitives, Texture* const* textures, int texture_count,
                std::shared_ptr<const PixelProgramRun> program) {
  FrameQueue& q = queue_of(d);
  std::lock_guard<std::mutex> guard(q.mutex);
  Op& op = next_op(q);
  op.program = std::move(program);
  // The arrays change hands: the caller gets this slot's storage of an
  // earlier frame back to fill next time.
  op.vertices.swap(vertices);
  op.primitives.swap(primitives);
  queue_draw(d, q, op, target, ds, textures, texture_count, 1);
}

void frame_draw_deferred(Device& d, Surface* target, const DrawSetup& ds, const VertexSetup& vs,
                         const PrimitiveSetup& ps, const DrawSource& src, const uint8_t* vertices,
                         UINT stride, Texture* const* textures, int texture_count,
                         std::shared_ptr<const PixelProgramRun> program) {
  FrameQueue& q = queue_of(d);
  std::lock_guard<std::mutex> guard(q.mutex);
  Op& op = next_op(q);
  op.program = std::move(program);
  op.deferred = op.was_deferred = true;
  op.vs = vs;
  op.ps = ps;
  op.src = src;
  op.stride = stride;
  const size_t vertex_count = static_cast<size_t>(src.hi - src.lo + 1);
  op.vertex_bytes.assign(vertices, vertices + vertex_count * stride);
  if (src.indices) {
    const auto* b = static_cast<const uint8_t*>(src.indices);
    op.index_bytes.assign(b, b + static_cast<size_t>(src.index_count) * (src.index32 ? 4 : 2));
  }
  // Held against the queue's limit as the screen vertices they become.
  q.queued_bytes += vertex_count * sizeof(ScreenVertex) + op.index_bytes.size();
  queue_draw(d, q, op, target, ds, textures, texture_count, 3);
}

void frame_clear(Device& d, Surface* target, Surface* depth, DWORD flags, uint32_t colour,
                 uint32_t depth_value, uint8_t stencil, LONG x0, LONG y0, LONG x1, LONG y1) {
  FrameQueue& q = queue_of(d);
  std::lock_guard<std::mutex> guard(q.mutex);
  Op& op = next_op(q);
  op.is_clear = true;
  op.target = target;
  if (!(flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) depth = nullptr;
  op.depth = depth;
  op.clear = ClearArgs{depth ? &depth->px : nullptr, flags, colour, depth_value, stencil, x0, y0, x1, y1};
  put(q.log, uint8_t{2});
  put(q.log, target);
  put(q.log, depth);
  put(q.log, flags);
  put(q.log, colour);
  put(q.log, depth_value);
  put(q.log, stencil);
  for (LONG v : {x0, y0, x1, y1}) put(q.log, v);
  auto whole = [&](const Pixels& px) {
    return x0 == 0 && y0 == 0 && x1 == static_cast<LONG>(px.width) && y1 == static_cast<LONG>(px.height);
  };
  if (flags & D3DCLEAR_TARGET) {
    if (whole(target->px))
      add(q.cleared, &target->px);
    else if (!contains(q.cleared, &target->px))
      q.reusable = false;
    add(q.written, &target->px);
  }
  if (depth && (flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) {
    bool all = (flags & D3DCLEAR_ZBUFFER) && ((flags & D3DCLEAR_STENCIL) || !depth->px.has_stencil);
    if (all && whole(depth->px))
      add(q.cleared, &depth->px);
    else if (!contains(q.cleared, &depth->px))
      q.reusable = false;
    add(q.written, &depth->px);
  }
  enqueue(d, q);
}

void frame_sync(Device* d, const Pixels* px) {
  if (!d || !d->frame) return;
  FrameQueue& q = *d->frame;
  std::lock_guard<std::mutex> guard(q.mutex);
  sync_locked(*d, q, px);
}

void frame_forget(Device& d) {
  if (!d.frame) return;
  FrameQueue& q = *d.frame;
  std::lock_guard<std::mutex> guard(q.mutex);
  sync_locked(d, q, nullptr);
  // The previous frame's surfaces may be gone.
  q.previous_valid = false;
  q.shown = nullptr;
}

bool frame_present(Device& d) {
  FrameQueue& q = queue_of(d);
  std::lock_guard<std::mutex> guard(q.mutex);
  // The log first: when it differs, the deferred draws need no comparing.
  bool same = q.reusable && !q.ran_early && q.previous_valid && q.same_geometry && q.log == q.previous_log;
  if (same) same = deferred_draws_repeat(d, q);
  if (same)
    for (const auto& [px, version] : q.previous_targets) same &= px->version.load() == version;
  if (same) {
    q.count = 0;
    q.queued_bytes = 0;
    ++q.reused;
  } else {
    const size_t count = q.count;
    run_queue(d, q);
    // The slots keep what ran; they become the previous frame's, and the
    // previous frame's slots take this frame's draws.
    q.ops.swap(q.previous_ops);
    // What a draw compared by its inputs made is dead now: its storage,
    // still in cache, goes back to the slot the next frame's draw fills.
    if (q.ops.size() < count) q.ops.resize(count);
    for (size_t i = 0; i < count; ++i) {
      Op &ran = q.previous_ops[i], &next = q.ops[i];
      if (!compared_by_inputs(ran)) continue;
      ran.vertices.swap(next.vertices);
      ran.primitives.swap(next.primitives);
      ran.bin_first.swap(next.bin_first);
      ran.bin_items.swap(next.bin_items);
    }
    q.previous_count = count;
    q.previous_log.swap(q.log);
    q.previous_valid = q.reusable && !q.ran_early;
    q.previous_targets.clear();
    for (const Pixels* px : q.written) q.previous_targets.emplace_back(px, px->version.load());
  }
  q.log.clear();
  q.cleared.clear();
  q.written.clear();
  q.reusable = true;
  q.ran_early = false;
  q.same_geometry = true;
  const Pixels* bb = d.back_buffer ? &d.back_buffer->px : nullptr;
  bool changed = !bb || bb != q.shown || bb->version.load() != q.shown_version;
  q.shown = bb;
  q.shown_version = bb ? bb->version.load() : 0;
  return changed;
}

unsigned frame_reused_count(const Device& d) {
  return d.frame ? d.frame->reused : 0;
}

void frame_create(Device& d) {
  if (!d.frame) d.frame = new FrameQueue();
}

void frame_destroy(Device& d) {
  delete d.frame;
  d.frame = nullptr;
}

}  // namespace d3d9sw
