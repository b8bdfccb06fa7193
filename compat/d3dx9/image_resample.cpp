// Stretching pictures over the texture's size and halving them for mip
// levels. The linear stretch is separable: each source row is stretched
// across once per band of output rows, then pairs of such rows are blended;
// both steps work on two channels at a time in one 32-bit word.
#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "compat/d3dx9/image.h"

namespace {

// a + (b - a) * f / 256 on all four channels, rounded.
inline uint32_t lerp(uint32_t a, uint32_t b, uint32_t f) {
  const uint32_t g = 256 - f;
  uint32_t rb = ((a & 0xFF00FFu) * g + (b & 0xFF00FFu) * f + 0x800080u) >> 8 & 0xFF00FFu;
  uint32_t ag = ((a >> 8 & 0xFF00FFu) * g + (b >> 8 & 0xFF00FFu) * f + 0x800080u) & 0xFF00FF00u;
  return rb | ag;
}

// Where output texel i samples the source: texel centres line up, so
// position = (i + 0.5) * src / dst - 0.5, clamped to the edge texels.
struct Tap {
  uint32_t i0, i1, f;
};

std::vector<Tap> taps(uint32_t src, uint32_t dst) {
  std::vector<Tap> t(dst);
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

void stretch_row(const uint32_t* src, const std::vector<Tap>& tx, uint32_t* out) {
  const size_t n = tx.size();
  for (size_t x = 0; x < n; ++x) {
    const Tap& t = tx[x];
    out[x] = t.f ? lerp(src[t.i0], src[t.i1], t.f) : src[t.i0];
  }
}

struct Job {
  const uint32_t* src;
  uint32_t sw, sh, dw, dh;
  uint32_t* dst;
  size_t pitch;
  const std::vector<Tap>* tx;
  const std::vector<Tap>* ty;
};

// Output rows [y0, y1) of a linear stretch.
void linear_band(const Job& j, uint32_t y0, uint32_t y1) {
  std::vector<uint32_t> buf(size_t(j.dw) * 2);
  uint32_t* row[2] = {buf.data(), buf.data() + j.dw};
  int64_t have[2] = {-1, -1};
  // The stretched copy of source row sy, loaded into the slot that does not
  // hold row `keep` when it is not cached yet.
  auto stretched = [&](uint32_t sy, int64_t keep) -> const uint32_t* {
    for (int k = 0; k < 2; ++k)
      if (have[k] == sy) return row[k];
    int k = have[0] == keep ? 1 : 0;
    stretch_row(j.src + size_t(sy) * j.sw, *j.tx, row[k]);
    have[k] = sy;
    return row[k];
  };
  for (uint32_t y = y0; y < y1; ++y) {
    const Tap& t = (*j.ty)[y];
    uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(j.dst) + j.pitch * y);
    const uint32_t* a = stretched(t.i0, t.i1);
    if (!t.f) {
      std::memcpy(out, a, size_t(j.dw) * 4);
      continue;
    }
    const uint32_t* b = stretched(t.i1, t.i0);
    for (uint32_t x = 0; x < j.dw; ++x) out[x] = lerp(a[x], b[x], t.f);
  }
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
  Job j{src, sw, sh, dw, dh, dst, pitch, nullptr, nullptr};
  if (filter == DxFilter::point) {
    run_bands(j, point_band);
    return;
  }
  std::vector<Tap> tx = taps(sw, dw), ty = taps(sh, dh);
  j.tx = &tx;
  j.ty = &ty;
  run_bands(j, linear_band);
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
