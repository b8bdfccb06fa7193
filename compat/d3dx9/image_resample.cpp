// Stretching pictures over the texture's size and halving them for mip
// levels. The linear stretch is separable: each source row is stretched
// across once per band of output rows, then pairs of such rows are blended;
// both steps work on two channels at a time in one 32-bit word.
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "compat/d3dx9/image.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// a + (b - a) * f / 256 on all four channels, rounded.
inline uint32_t lerp(uint32_t a, uint32_t b, uint32_t f) {
  const uint32_t g = 256 - f;
  uint32_t rb = ((a & 0xFF00FFu) * g + (b & 0xFF00FFu) * f + 0x800080u) >> 8 & 0xFF00FFu;
  uint32_t ag = ((a >> 8 & 0xFF00FFu) * g + (b >> 8 & 0xFF00FFu) * f + 0x800080u) & 0xFF00FF00u;
  return rb | ag;
}

std::vector<DxTap> taps(uint32_t src, uint32_t dst) {
  std::vector<DxTap> t(dst);
  for (uint32_t i = 0; i < dst; ++i) {
    int64_t pos = ((2 * int64_t(i) + 1) * src << 16) / (2 * int64_t(dst)) - 32768;  // 16.16
    if (pos < 0) pos = 0;
    uint32_t i0 = uint32_t(pos >> 16);
    uint32_t f = uint32_t(pos >> 8 & 0xFF);
    if (i0 >= src - 1) i0 = src - 1, f = 0;
    t[i] = {i0, std::min(i0 + 1, src - 1), f};
  }
  return t;
}

#if defined(__SSE2__)
// lerp on four pixels at once, each with its own weight pair (f for the
// first two pixels in flo, for the last two in fhi, 16-bit lanes); the same
// arithmetic as lerp, so both give the same bytes.
inline __m128i lerp4(__m128i a, __m128i b, __m128i flo, __m128i fhi) {
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(256), half = _mm_set1_epi16(128);
  __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), _mm_sub_epi16(full, flo)),
                             _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), flo));
  __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), _mm_sub_epi16(full, fhi)),
                             _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), fhi));
  lo = _mm_srli_epi16(_mm_add_epi16(lo, half), 8);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, half), 8);
  return _mm_packus_epi16(lo, hi);
}

inline __m128i pair_weights(uint32_t f0, uint32_t f1) {
  return _mm_set_epi16(short(f1), short(f1), short(f1), short(f1), short(f0), short(f0), short(f0),
                       short(f0));
}
#endif

#if defined(__x86_64__)
bool have_avx2() {
  static const bool have = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return have;
}

// Pixels t[0] and t[1] of a row, each with its right neighbour.
__attribute__((target("avx2"))) inline __m128i neighbour_pairs(const uint32_t* src, const DxTap* t) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + t[0].i0)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + t[1].i0)));
}

// One pixel of each lane's neighbour pairs (the bytes `pick` takes, as the
// words a_c, b_c of each channel) weighed by its lane's weight word in w.
__attribute__((target("avx2"))) inline __m256i weigh_pairs(__m256i pairs, __m256i pick, __m256i w,
                                                           __m256i lanes) {
  const __m256i r =
      _mm256_madd_epi16(_mm256_shuffle_epi8(pairs, pick), _mm256_permutevar8x32_epi32(w, lanes));
  return _mm256_srli_epi32(_mm256_add_epi32(r, _mm256_set1_epi32(128)), 8);
}

// stretch_row eight texels at a time while both taps of each are neighbours
// (all but the last columns): the two neighbours come in one 8-byte load,
// and one multiply-add per channel weighs them, in the same arithmetic as
// lerp. Answers the texels done.
__attribute__((target("avx2"))) size_t stretch_row_avx2(const uint32_t* src, const DxTap* tx,
                                                        const uint32_t* weights, size_t n, uint32_t* out) {
  const __m256i first = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1, 0, -1, 4, -1,
                                         1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m256i second = _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1, 8, -1,
                                          12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  const __m256i w0 = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2),
                w1 = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  const __m256i w2 = _mm256_setr_epi32(4, 4, 4, 4, 6, 6, 6, 6),
                w3 = _mm256_setr_epi32(5, 5, 5, 5, 7, 7, 7, 7);
  size_t x = 0;
  for (; x + 8 <= n && tx[x + 7].i1 == tx[x + 7].i0 + 1; x += 8) {
    const DxTap* t = tx + x;
    // Lane 0 holds pixels 0, 1, 4, 5 and lane 1 pixels 2, 3, 6, 7 until
    // the last step puts them in order.
    const __m256i lo = _mm256_inserti128_si256(_mm256_castsi128_si256(neighbour_pairs(src, t)),
                                               neighbour_pairs(src, t + 2), 1);
    const __m256i hi = _mm256_inserti128_si256(_mm256_castsi128_si256(neighbour_pairs(src, t + 4)),
                                               neighbour_pairs(src, t + 6), 1);
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + x));
    const __m256i a = _mm256_packs_epi32(weigh_pairs(lo, first, w, w0), weigh_pairs(lo, second, w, w1));
    const __m256i b = _mm256_packs_epi32(weigh_pairs(hi, first, w, w2), weigh_pairs(hi, second, w, w3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
  }
  return x;
}

// blend_rows eight texels at a time, in lerp4's arithmetic; Stream writes
// them with streaming stores to a 32-byte aligned out.
template <bool Stream>
__attribute__((target("avx2"))) uint32_t blend_rows_avx2(const uint32_t* a, const uint32_t* b, uint32_t f,
                                                         uint32_t* out, uint32_t n) {
  const __m256i zero = _mm256_setzero_si256(), half = _mm256_set1_epi16(128);
  const __m256i wf = _mm256_set1_epi16(short(f)), wg = _mm256_set1_epi16(short(256 - f));
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(va, zero), wg),
                                  _mm256_mullo_epi16(_mm256_unpacklo_epi8(vb, zero), wf));
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(va, zero), wg),
                                  _mm256_mullo_epi16(_mm256_unpackhi_epi8(vb, zero), wf));
    lo = _mm256_srli_epi16(_mm256_add_epi16(lo, half), 8);
    hi = _mm256_srli_epi16(_mm256_add_epi16(hi, half), 8);
    if (Stream)
      _mm256_stream_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(lo, hi));
    else
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(lo, hi));
  }
  return x;
}

// A copy of n words to a 32-byte aligned out with streaming stores, eight
// at a time; answers how many it copied.
__attribute__((target("avx2"))) uint32_t stream_copy_avx2(const uint32_t* a, uint32_t* out, uint32_t n) {
  uint32_t x = 0;
  for (; x + 8 <= n; x += 8)
    _mm256_stream_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x)));
  return x;
}
#endif

void stretch_row(const uint32_t* src, const DxTap* tx, const uint32_t* weights, size_t n, uint32_t* out) {
  size_t x = 0;
#if defined(__x86_64__)
  if (have_avx2()) x = stretch_row_avx2(src, tx, weights, n, out);
#else
  (void)weights;
#endif
#if defined(__SSE2__)
  for (; x + 4 <= n; x += 4) {
    const DxTap* t = &tx[x];
    __m128i a = _mm_set_epi32(int(src[t[3].i0]), int(src[t[2].i0]), int(src[t[1].i0]), int(src[t[0].i0]));
    __m128i b = _mm_set_epi32(int(src[t[3].i1]), int(src[t[2].i1]), int(src[t[1].i1]), int(src[t[0].i1]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     lerp4(a, b, pair_weights(t[0].f, t[1].f), pair_weights(t[2].f, t[3].f)));
  }
#endif
  for (; x < n; ++x) {
    const DxTap& t = tx[x];
    out[x] = t.f ? lerp(src[t.i0], src[t.i1], t.f) : src[t.i0];
  }
}

// out = lerp(a, b, f) along a row, or with f 0 a copy of a; with `stream`
// the AVX2 form writes from the first 32-byte boundary of out on with
// streaming stores.
void blend_rows(const uint32_t* a, const uint32_t* b, uint32_t f, uint32_t* out, uint32_t n, bool stream) {
  uint32_t x = 0;
#if defined(__x86_64__)
  if (stream && have_avx2()) {
    const auto misalign = uint32_t(reinterpret_cast<uintptr_t>(out) & 31);
    const uint32_t head = std::min<uint32_t>(n, ((32 - misalign) & 31) / 4);
    for (; x < head; ++x) out[x] = f ? lerp(a[x], b[x], f) : a[x];
    x += f ? blend_rows_avx2<true>(a + x, b + x, f, out + x, n - x) : stream_copy_avx2(a + x, out + x, n - x);
  } else if (have_avx2() && f) {
    x = blend_rows_avx2<false>(a, b, f, out, n);
  }
#else
  (void)stream;
#endif
  if (!f) {
    std::memcpy(out + x, a + x, size_t(n - x) * 4);
    return;
  }
#if defined(__SSE2__)
  const __m128i w = _mm_set1_epi16(short(f));
  for (; x + 4 <= n; x += 4) {
    __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
    __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), lerp4(va, vb, w, w));
  }
#endif
  for (; x < n; ++x) out[x] = lerp(a[x], b[x], f);
}

struct Job {
  const uint32_t* src;
  uint32_t sw, sh, dw, dh;
  uint32_t* dst;
  size_t pitch;
  const DxStretchPlan* plan;
};

void linear_band(const Job& j, uint32_t y0, uint32_t y1) {
  dximg_stretch_rows(*j.plan, j.src, j.dst, j.pitch, y0, y1);
}

void point_band(const Job& j, uint32_t y0, uint32_t y1) {
  std::vector<uint32_t> xs(j.dw);
  for (uint32_t x = 0; x < j.dw; ++x) xs[x] = uint32_t((2 * uint64_t(x) + 1) * j.sw / (2 * uint64_t(j.dw)));
  for (uint32_t y = y0; y < y1; ++y) {
    uint32_t sy = uint32_t((2 * uint64_t(y) + 1) * j.sh / (2 * uint64_t(j.dh)));
    const uint32_t* s = j.src + size_t(sy) * j.sw;
    uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(j.dst) + j.pitch * y);
    for (uint32_t x = 0; x < j.dw; ++x) out[x] = s[xs[x]];
  }
}

// Splits the output rows over threads when the picture is large enough for
// the threads to pay off.
template <typename Band>
void run_bands(const Job& j, Band band) {
  const uint64_t work = uint64_t(j.dw) * j.dh;
  unsigned threads = 1;
  if (work >= (1u << 18)) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  threads = std::min<unsigned>(threads, j.dh);
  if (threads <= 1) {
    band(j, 0, j.dh);
    return;
  }
  std::vector<std::thread> pool;
  uint32_t step = (j.dh + threads - 1) / threads;
  for (unsigned t = 1; t < threads; ++t) {
    uint32_t y0 = t * step, y1 = std::min(j.dh, y0 + step);
    if (y0 >= y1) break;
    pool.emplace_back([&j, band, y0, y1] { band(j, y0, y1); });
  }
  band(j, 0, std::min(j.dh, step));
  for (auto& th : pool) th.join();
}

}  // namespace

void dximg_stretch(const uint32_t* src, uint32_t sw, uint32_t sh, uint32_t* dst, uint32_t dw, uint32_t dh,
                   size_t pitch, DxFilter filter) {
  if (!src || !dst || !sw || !sh || !dw || !dh) return;
  if (filter == DxFilter::none || (sw == dw && sh == dh)) {
    for (uint32_t y = 0; y < dh; ++y) {
      uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + pitch * y);
      uint32_t n = 0;
      if (y < sh) {
        n = std::min(sw, dw);
        std::memcpy(out, src + size_t(y) * sw, size_t(n) * 4);
      }
      std::memset(out + n, 0, size_t(dw - n) * 4);
    }
    return;
  }
  Job j{src, sw, sh, dw, dh, dst, pitch, nullptr};
  if (filter == DxFilter::point) {
    run_bands(j, point_band);
    return;
  }
  DxStretchPlan plan;
  dximg_stretch_plan(&plan, sw, sh, dw, dh);
  j.plan = &plan;
  run_bands(j, linear_band);
}

void dximg_stretch_plan(DxStretchPlan* plan, uint32_t sw, uint32_t sh, uint32_t dw, uint32_t dh) {
  plan->src_w = sw;
  plan->src_h = sh;
  plan->dst_w = dw;
  plan->dst_h = dh;
  plan->x = taps(sw, dw);
  plan->y = taps(sh, dh);
  plan->x_weights.resize(dw);
  for (uint32_t i = 0; i < dw; ++i) plan->x_weights[i] = (256 - plan->x[i].f) | plan->x[i].f << 16;
}

namespace {

// The stretched copy of source row sy across output columns [x0, x1),
// loaded into the cache slot that does not hold row `keep` when it is not
// cached yet.
const uint32_t* stretched_source_row(const DxStretchPlan& plan, const uint32_t* src, uint32_t src_rows,
                                     uint32_t* cache, int64_t* have, uint32_t x0, uint32_t x1, uint32_t sy,
                                     int64_t keep) {
  const size_t n = x1 - x0;
  for (int k = 0; k < 2; ++k)
    if (have[k] == sy) return cache + size_t(k) * n;
  const int k = have[0] == keep ? 1 : 0;
  uint32_t* slot = cache + size_t(k) * n;
  stretch_row(src + size_t(sy % src_rows) * plan.src_w, plan.x.data() + x0, plan.x_weights.data() + x0, n,
              slot);
  have[k] = sy;
  return slot;
}

}  // namespace

void dximg_stretch_out_row(const DxStretchPlan& plan, const uint32_t* src, uint32_t src_rows, uint32_t* cache,
                           int64_t* have, uint32_t x0, uint32_t x1, uint32_t y, uint32_t* out,
                           bool around_caches) {
  const DxTap& t = plan.y[y];
  const uint32_t* a = stretched_source_row(plan, src, src_rows, cache, have, x0, x1, t.i0, t.i1);
  const uint32_t* b = t.f ? stretched_source_row(plan, src, src_rows, cache, have, x0, x1, t.i1, t.i0) : a;
  blend_rows(a, b, t.f, out, x1 - x0, around_caches);
#if defined(__SSE2__)
  // Streaming stores are ordered only by a fence: the row is complete
  // before the caller says so.
  if (around_caches) _mm_sfence();
#endif
}

void dximg_stretch_rows(const DxStretchPlan& plan, const uint32_t* src, uint32_t* dst, size_t pitch,
                        uint32_t y0, uint32_t y1) {
  const uint32_t dw = plan.dst_w;
  std::vector<uint32_t> cache(size_t(dw) * 2);
  int64_t have[2] = {-1, -1};
  for (uint32_t y = y0; y < y1; ++y)
    dximg_stretch_out_row(plan, src, plan.src_h, cache.data(), have, 0, dw, y,
                          reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + pitch * y), false);
}

void dximg_half(const uint32_t* src, uint32_t sw, uint32_t sh, uint32_t* dst, DxFilter filter) {
  const uint32_t dw = std::max(1u, sw / 2), dh = std::max(1u, sh / 2);
  const uint32_t sx = sw > 1 ? 2 : 1, sy = sh > 1 ? 2 : 1;
  for (uint32_t y = 0; y < dh; ++y) {
    const uint32_t* r0 = src + size_t(y) * sy * sw;
    const uint32_t* r1 = r0 + (sy - 1) * size_t(sw);
    uint32_t* out = dst + size_t(y) * dw;
    for (uint32_t x = 0; x < dw; ++x) {
      const uint32_t i = x * sx;
      if (filter != DxFilter::linear) {
        out[x] = r0[i];
        continue;
      }
      uint32_t p[4] = {r0[i], r0[i + sx - 1], r1[i], r1[i + sx - 1]};
      uint32_t c = 0;
      for (int s = 0; s < 32; s += 8) {
        uint32_t sum = (p[0] >> s & 0xFF) + (p[1] >> s & 0xFF) + (p[2] >> s & 0xFF) + (p[3] >> s & 0xFF);
        c |= ((sum + 2) / 4) << s;
      }
      out[x] = c;
    }
  }
}

