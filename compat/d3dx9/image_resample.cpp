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

void stretch_row(const uint32_t* src, const DxTap* tx, size_t n, uint32_t* out) {
  size_t x = 0;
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

// out = lerp(a, b, f) along a row.
void blend_rows(const uint32_t* a, const uint32_t* b, uint32_t f, uint32_t* out, uint32_t n) {
  uint32_t x = 0;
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
}

void dximg_stretch_rows(const DxStretchPlan& plan, const uint32_t* src, uint32_t* dst, size_t pitch,
                        uint32_t y0, uint32_t y1) {
  const uint32_t dw = plan.dst_w;
  std::vector<uint32_t> buf(size_t(dw) * 2);
  uint32_t* row[2] = {buf.data(), buf.data() + dw};
  int64_t have[2] = {-1, -1};
  // The stretched copy of source row sy, loaded into the slot that does not
  // hold row `keep` when it is not cached yet.
  auto stretched = [&](uint32_t sy, int64_t keep) -> const uint32_t* {
    for (int k = 0; k < 2; ++k)
      if (have[k] == sy) return row[k];
    int k = have[0] == keep ? 1 : 0;
    stretch_row(src + size_t(sy) * plan.src_w, plan.x.data(), plan.x.size(), row[k]);
    have[k] = sy;
    return row[k];
  };
  for (uint32_t y = y0; y < y1; ++y) {
    const DxTap& t = plan.y[y];
    uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) + pitch * y);
    const uint32_t* a = stretched(t.i0, t.i1);
    if (!t.f) {
      std::memcpy(out, a, size_t(dw) * 4);
      continue;
    }
    const uint32_t* b = stretched(t.i1, t.i0);
    blend_rows(a, b, t.f, out, dw);
  }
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

void dximg_stretch_span(const uint32_t* src_row, const DxTap* taps, uint32_t n, uint32_t* out) {
  stretch_row(src_row, taps, n, out);
}

void dximg_blend_span(const uint32_t* a, const uint32_t* b, uint32_t f, uint32_t* out, uint32_t n) {
  blend_rows(a, b, f, out, n);
}
