// Texture sampling: level choice from the footprint, point and linear
// filters, the address modes. Texel centres lie at (i + 0.5) / size.
#include <cmath>

#include "compat/d3d9/d3d9_pipeline.h"

namespace d3d9sw {
namespace {

// Maps a texel index into the level, or -1 for the border colour.
inline int64_t address(int64_t i, int64_t size, DWORD mode) {
  if (i >= 0 && i < size) return i;
  switch (mode) {
    case D3DTADDRESS_CLAMP:
      return i < 0 ? 0 : size - 1;
    case D3DTADDRESS_MIRROR: {
      int64_t period = 2 * size;
      int64_t m = ((i % period) + period) % period;
      return m < size ? m : period - 1 - m;
    }
    case D3DTADDRESS_MIRRORONCE: {
      int64_t m = i < 0 ? -i - 1 : i;
      return m < size ? m : size - 1;
    }
    case D3DTADDRESS_BORDER:
      return -1;
    default:
      return ((i % size) + size) % size;  // wrap
  }
}

inline uint32_t fetch(const SamplerView& s, const Pixels& px, int64_t x, int64_t y) {
  int64_t ax = address(x, px.width, s.address_u);
  int64_t ay = address(y, px.height, s.address_v);
  if (ax < 0 || ay < 0) return s.border;
  return px.texels()[static_cast<size_t>(ay) * px.texel_pitch() + static_cast<size_t>(ax)] | px.alpha_or();
}

// Coordinates to 1/256 of a texel, so that exact texel centres give exact
// weights.
// Positions beyond 2^40 texels are held there (they only pick some texel).
constexpr double kFar = 1099511627776.0;
inline double held(double t) {
  return t < -kFar ? -kFar : t > kFar ? kFar : t;
}
inline int64_t fixed8(double t) {
  return static_cast<int64_t>(std::floor(held(t) * 256.0 + 0.5));
}

uint32_t sample_level(const SamplerView& s, const Pixels& px, double u, double v, DWORD filter) {
  double tu = u * px.width, tv = v * px.height;
  if (filter != D3DTEXF_LINEAR && filter != D3DTEXF_ANISOTROPIC) {
    auto ix = static_cast<int64_t>(std::floor(held(tu))), iy = static_cast<int64_t>(std::floor(held(tv)));
    return fetch(s, px, ix, iy);
  }
  int64_t fx = fixed8(tu - 0.5), fy = fixed8(tv - 0.5);
  int64_t ix = fx >> 8, iy = fy >> 8;
  uint32_t wx = static_cast<uint32_t>(fx & 255), wy = static_cast<uint32_t>(fy & 255);
  uint32_t c00 = fetch(s, px, ix, iy);
  if (wx == 0 && wy == 0) return c00;
  return bilerp(c00, fetch(s, px, ix + 1, iy), fetch(s, px, ix, iy + 1), fetch(s, px, ix + 1, iy + 1), wx,
                wy);
}

}  // namespace

uint32_t sample(const SamplerView& s, double u, double v, float lod) {
  if (!s.bound || s.level_count == 0) return 0xFFFFFFFFu;
  if (lod > 64.0f) lod = 64.0f;  // footprints beyond any level (also infinite ones)
  if (!std::isfinite(u) || !std::isfinite(v)) return s.border;
  int first = s.first_level;
  int last = s.level_count - 1;
  if (!(lod > 0.0f) || s.mip == D3DTEXF_NONE || first >= last) {
    DWORD filter = lod > 0.0f ? s.min : s.mag;
    return sample_level(s, *s.levels[first], u, v, filter);
  }
  if (s.mip == D3DTEXF_POINT) {
    int level = first + static_cast<int>(std::floor(lod + 0.5f));
    if (level > last) level = last;
    return sample_level(s, *s.levels[level], u, v, s.min);
  }
  int l0 = first + static_cast<int>(std::floor(lod));
  if (l0 >= last) return sample_level(s, *s.levels[last], u, v, s.min);
  uint32_t f = static_cast<uint32_t>((lod - std::floor(lod)) * 256.0f + 0.5f);
  uint32_t a = sample_level(s, *s.levels[l0], u, v, s.min);
  if (f == 0) return a;
  uint32_t b = sample_level(s, *s.levels[l0 + 1], u, v, s.min);
  return lerp_argb(a, b, f > 256 ? 256 : f);
}

}  // namespace d3d9sw
