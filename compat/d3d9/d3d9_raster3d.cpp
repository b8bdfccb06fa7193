// The 3D spans: the triangles of a lit, depth-tested, perhaps textured and
// fogged draw (DrawSetup::fast3d), which are mostly a pixel or two each, so
// that the walk, the plane setup and the rows cost more than the pixels.
// Each value is the general path's: the same operations on the same
// operands in the same order (edges in double with the division kept,
// planes in double rounded to float, rows and pixels as span_general steps
// them, the sampler's texel positions and filter, the stage, fog and
// depth arithmetic), so the pixels are the same bit for bit. What is left
// out is the reading of state per pixel and the values the draw never
// reads; what is gained is that the setup of several values runs as one
// vector operation.
#include "compat/d3d9/d3d9_raster3d.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "compat/d3d9/d3d9_fast.h"
#include "compat/d3d9/d3d9_pixel.h"

namespace d3d9sw {
namespace {

#define R3D_INLINE __attribute__((always_inline)) inline

typedef double v4d __attribute__((vector_size(32)));
typedef float v4f __attribute__((vector_size(16)));
typedef int v4i __attribute__((vector_size(16)));

// The texture of stage 0 at the level the draw reads.
struct Texel3D {
  const uint32_t* texels;
  double fw, fh;  // the level's size, as the sampler multiplies by it
  int64_t w, h;
  size_t pitch;
  uint32_t alpha_or, border;
  bool linear;
  bool wrap_u, wrap_v;
  bool single;  // one texel at every finite coordinate (SamplerView::single)
};

void texel_setup(const SamplerView& s, Texel3D& t) {
  const Pixels& px = *s.levels[s.first_level];
  t.texels = px.texels();
  t.w = px.width, t.h = px.height;
  t.fw = static_cast<double>(px.width), t.fh = static_cast<double>(px.height);
  t.pitch = px.texel_pitch();
  t.alpha_or = s.single ? s.single_or : px.alpha_or();
  t.border = s.border;
  t.linear = s.mag == D3DTEXF_LINEAR || s.mag == D3DTEXF_ANISOTROPIC;
  t.wrap_u = s.address_u == D3DTADDRESS_WRAP, t.wrap_v = s.address_v == D3DTADDRESS_WRAP;
  t.single = s.single;
}

R3D_INLINE int64_t address(int64_t i, int64_t size, bool wrap) {
  if (static_cast<uint64_t>(i) < static_cast<uint64_t>(size)) return i;
  if (wrap) return ((i % size) + size) % size;
  return i < 0 ? 0 : size - 1;
}

R3D_INLINE uint32_t fetch(const Texel3D& t, int64_t x, int64_t y) {
  return t.texels[static_cast<size_t>(address(y, t.h, t.wrap_v)) * t.pitch +
                  static_cast<size_t>(address(x, t.w, t.wrap_u))] |
         t.alpha_or;
}

constexpr double kFar = 1099511627776.0;  // as the sampler holds far positions
R3D_INLINE double held(double v) {
  return v < -kFar ? -kFar : v > kFar ? kFar : v;
}
R3D_INLINE int64_t fixed8(double v) {
  return static_cast<int64_t>(std::floor(held(v) * 256.0 + 0.5));
}

// sample() at level of detail 0 for this texture.
R3D_INLINE uint32_t sample3d(const Texel3D& t, double u, double v) {
  if (!std::isfinite(u) || !std::isfinite(v)) return t.border;
  if (t.single) return t.texels[0] | t.alpha_or;
  double tu = u * t.fw, tv = v * t.fh;
  if (!t.linear) {
    return fetch(t, static_cast<int64_t>(std::floor(held(tu))), static_cast<int64_t>(std::floor(held(tv))));
  }
  int64_t fx = fixed8(tu - 0.5), fy = fixed8(tv - 0.5);
  int64_t ix = fx >> 8, iy = fy >> 8;
  uint32_t wx = static_cast<uint32_t>(fx & 255), wy = static_cast<uint32_t>(fy & 255);
  uint32_t c00 = fetch(t, ix, iy);
  if (wx == 0 && wy == 0) return c00;
  return bilerp(c00, fetch(t, ix + 1, iy), fetch(t, ix, iy + 1), fetch(t, ix + 1, iy + 1), wx, wy);
}

// to_byte on four lanes.
R3D_INLINE v4i to_bytes(v4f f) {
  v4f s = f * 255.0f;
  s = s + 0.5f;
  v4i t = __builtin_convertvector(s, v4i);
  t = f > 0.0f ? t : 0;
  t = f >= 1.0f ? 255 : t;
  return t;
}

// apply_fog on an ARGB word with factor f (255 = no fog).
R3D_INLINE uint32_t fog_word(uint32_t c, uint32_t f, uint32_t fog) {
  uint32_t g = 255 - f;
  uint32_t rb = div255_lanes((c & 0x00FF00FFu) * f + (fog & 0x00FF00FFu) * g);
  uint32_t gg = div255(((c >> 8) & 0xFFu) * f + ((fog >> 8) & 0xFFu) * g);
  return (c & 0xFF000000u) | rb | (gg << 8);
}

// The planes the draw reads, as setup_planes sets them up: q(x, y) = q0 +
// qx (x - ox) + qy (y - oy); the diffuse colour in lanes 0..3 of the
// first group, the fog factor, u, v and 1/w in lanes 0..3 of the second.
struct Planes3D {
  double ox, oy;
  float z0, zx, zy;
  float c0[4], cx[4], cy[4];  // diffuse r, g, b, a
  float s0[4], sx[4], sy[4];  // fog, u, v, rhw
  bool perspective;
};

// The gradients of four values at once (setup_planes' grad on each lane).
R3D_INLINE void grad4(const double* f0, const double* f1, const double* f2, double x10, double y10, double x20,
                      double y20, double inv, float* q0, float* qx, float* qy) {
  v4d a, d1, d2;
  std::memcpy(&a, f0, sizeof a);
  std::memcpy(&d1, f1, sizeof d1);
  std::memcpy(&d2, f2, sizeof d2);
  d1 = d1 - a, d2 = d2 - a;
  v4d gx = (d1 * y20 - d2 * y10) * inv;
  v4d gy = (d2 * x10 - d1 * x20) * inv;
  v4f r0 = __builtin_convertvector(a, v4f), rx = __builtin_convertvector(gx, v4f),
      ry = __builtin_convertvector(gy, v4f);
  std::memcpy(q0, &r0, sizeof r0);
  std::memcpy(qx, &rx, sizeof rx);
  std::memcpy(qy, &ry, sizeof ry);
}

template <bool kFog, bool kTextured>
R3D_INLINE void planes3d(const DrawSetup& ds, const ScreenVertex& v0, const ScreenVertex& v1,
                         const ScreenVertex& v2, Planes3D& p) {
  double x10 = static_cast<double>(v1.x) - v0.x, y10 = static_cast<double>(v1.y) - v0.y;
  double x20 = static_cast<double>(v2.x) - v0.x, y20 = static_cast<double>(v2.y) - v0.y;
  double area = x10 * y20 - x20 * y10;
  double inv = 1.0 / area;
  p.ox = v0.x, p.oy = v0.y;
  p.perspective = !(v0.rhw == v1.rhw && v0.rhw == v2.rhw);
  {
    double z0 = v0.z, d1 = static_cast<double>(v1.z) - z0, d2 = static_cast<double>(v2.z) - z0;
    p.z0 = static_cast<float>(z0);
    p.zx = static_cast<float>((d1 * y20 - d2 * y10) * inv);
    p.zy = static_cast<float>((d2 * x10 - d1 * x20) * inv);
  }
  const int k = kAttrTex + 2 * ds.stages[0].coord_set;
  const ScreenVertex* v[3] = {&v0, &v1, &v2};
  double c[3][4], s[3][4] = {};
  for (int j = 0; j < 3; ++j) {
    const ScreenVertex& q = *v[j];
    if (p.perspective) {
      for (int i = 0; i < 4; ++i) c[j][i] = static_cast<double>(q.a[kAttrDiffuse + i]) * q.rhw;
      if (kFog) s[j][0] = static_cast<double>(q.a[kAttrFog]) * q.rhw;
      if (kTextured) {
        s[j][1] = static_cast<double>(q.a[k]) * q.rhw;
        s[j][2] = static_cast<double>(q.a[k + 1]) * q.rhw;
      }
      s[j][3] = q.rhw;
    } else {
      for (int i = 0; i < 4; ++i) c[j][i] = q.a[kAttrDiffuse + i];
      if (kFog) s[j][0] = q.a[kAttrFog];
      if (kTextured) s[j][1] = q.a[k], s[j][2] = q.a[k + 1];
    }
  }
  grad4(c[0], c[1], c[2], x10, y10, x20, y20, inv, p.c0, p.cx, p.cy);
  if (kFog || kTextured || p.perspective) grad4(s[0], s[1], s[2], x10, y10, x20, y20, inv, p.s0, p.sx, p.sy);
  if (!p.perspective) p.s0[3] = v0.rhw, p.sx[3] = p.sy[3] = 0.0f;
}

// Pixels [xs, xe) of row y, as span_general and shade run them.
template <bool kDepth, bool kFog, bool kTextured>
R3D_INLINE void span3d(const DrawSetup& ds, const Planes3D& p, const Texel3D& tex, int y, int xs, int xe) {
  const double dy = y - p.oy;
  auto row = [&](float q0, float qx, float qy) { return static_cast<float>(q0 + qy * dy - qx * p.ox); };
  const float zr = row(p.z0, p.zx, p.zy), rr = row(p.s0[3], p.sx[3], p.sy[3]);
  v4f cr, cx;
  for (int i = 0; i < 4; ++i) cr[i] = row(p.c0[i], p.cx[i], p.cy[i]), cx[i] = p.cx[i];
  const float fogr = kFog ? row(p.s0[0], p.sx[0], p.sy[0]) : 0.0f;
  double ur = 0, vr = 0;
  if (kTextured) {
    ur = static_cast<double>(p.s0[1]) + p.sy[1] * dy - p.sx[1] * p.ox;
    vr = static_cast<double>(p.s0[2]) + p.sy[2] * dy - p.sx[2] * p.ox;
  }
  const FastSource colour_src = ds.fast3d.colour_src, alpha_src = ds.fast3d.alpha_src;
  const uint32_t fog_colour = ds.fog_colour;
  const uint32_t set_alpha = ds.target_x8 ? 0xFF000000u : 0u, mask = ds.write_mask;
  uint32_t* dz = nullptr;
  double depth_max = 0;
  if (kDepth) {
    dz = ds.depth->depth.data() + static_cast<size_t>(y) * ds.target->width;
    depth_max = ds.depth->depth_max;
  }
  auto* out = reinterpret_cast<uint32_t*>(ds.target->raw.data() + static_cast<size_t>(y) * ds.target->pitch);
  for (int x = xs; x < xe; ++x) {
    const float fx = static_cast<float>(x);
    if (kDepth) {
      float z = zr + p.zx * fx;
      float zc = z < 0.0f ? 0.0f : z > 1.0f ? 1.0f : z;
      uint32_t zq = static_cast<uint32_t>(static_cast<double>(zc) * depth_max + 0.5);
      if (!compare(ds.depth_func, zq, dz[x])) continue;
      if (ds.depth_write) dz[x] = zq;
    }
    float w = 1.0f;
    if (p.perspective) w = 1.0f / (rr + p.sx[3] * fx);
    v4i d = to_bytes((cr + cx * fx) * w);
    uint32_t diffuse = (static_cast<uint32_t>(d[3]) << 24) | (static_cast<uint32_t>(d[0]) << 16) |
                       (static_cast<uint32_t>(d[1]) << 8) | static_cast<uint32_t>(d[2]);
    uint32_t t = 0xFFFFFFFFu;
    if (kTextured) {
      double u = ur + static_cast<double>(p.sx[1]) * x, v = vr + static_cast<double>(p.sx[2]) * x;
      if (p.perspective) u = u * w, v = v * w;
      t = sample3d(tex, u, v);
    }
    uint32_t colour = combine(colour_src, alpha_src, t, diffuse);
    if (kFog) colour = fog_word(colour, static_cast<uint32_t>(to_byte((fogr + p.sx[0] * fx) * w)), fog_colour);
    uint32_t dst = out[x];
    out[x] = ((colour | set_alpha) & mask) | (dst & ~mask);
  }
}

// raster_triangle's walk: the vertices sorted by y, then x, rows y with
// ceil(top) <= y < ceil(bottom), pixels ceil(left) <= x < ceil(right) of
// each row from the edges' exact crossing of it.
template <bool kDepth, bool kFog, bool kTextured>
R3D_INLINE void triangle3d(const DrawSetup& ds, const ScreenVertex& a, const ScreenVertex& b,
                           const ScreenVertex& c, const RowSet& rows) {
  const ScreenVertex* v[3] = {&a, &b, &c};
  sort_corners(v);
  const ScreenVertex &top = *v[0], &mid = *v[1], &bot = *v[2];
  const int y0 = std::max(ceil_int(top.y), ds.clip_y0), y1 = std::min(ceil_int(bot.y), ds.clip_y1);
  if (y0 >= y1) return;
  // Each edge's x at row y: p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y).
  const double long_dx = static_cast<double>(bot.x) - top.x, long_dy = static_cast<double>(bot.y) - top.y;
  const double up_dx = static_cast<double>(mid.x) - top.x, up_dy = static_cast<double>(mid.y) - top.y;
  const double low_dx = static_cast<double>(bot.x) - mid.x, low_dy = static_cast<double>(bot.y) - mid.y;
  bool ready = false;
  Planes3D p;
  Texel3D tex;
  for (int y = y0; y < y1; ++y) {
    if (!rows.owns(y)) continue;
    const double fy = y;
    double xl = top.x + (fy - top.y) * long_dx / long_dy;
    double xs = fy < mid.y ? top.x + (fy - top.y) * up_dx / up_dy : mid.x + (fy - mid.y) * low_dx / low_dy;
    if (xs < xl) std::swap(xs, xl);
    const int xa = std::max(ceil_int(xl), ds.clip_x0), xb = std::min(ceil_int(xs), ds.clip_x1);
    if (xa >= xb) continue;
    if (!ready) {
      planes3d<kFog, kTextured>(ds, a, b, c, p);
      if (kTextured) texel_setup(ds.stages[0].sampler, tex);
      ready = true;
    }
    span3d<kDepth, kFog, kTextured>(ds, p, tex, y, xa, xb);
  }
}

template <bool kDepth, bool kFog, bool kTextured>
void triangle_sse2(const DrawSetup& ds, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                   const RowSet& rows) {
  triangle3d<kDepth, kFog, kTextured>(ds, a, b, c, rows);
}

#if defined(__x86_64__)
template <bool kDepth, bool kFog, bool kTextured>
__attribute__((target("avx2"))) void triangle_avx2(const DrawSetup& ds, const ScreenVertex& a,
                                                   const ScreenVertex& b, const ScreenVertex& c,
                                                   const RowSet& rows) {
  triangle3d<kDepth, kFog, kTextured>(ds, a, b, c, rows);
}
#endif

using TriangleFn = void (*)(const DrawSetup&, const ScreenVertex&, const ScreenVertex&, const ScreenVertex&,
                            const RowSet&);

template <bool kDepth, bool kFog, bool kTextured>
TriangleFn pick(bool avx2) {
#if defined(__x86_64__)
  if (avx2) return &triangle_avx2<kDepth, kFog, kTextured>;
#endif
  (void)avx2;
  return &triangle_sse2<kDepth, kFog, kTextured>;
}

TriangleFn pick(const DrawSetup& ds) {
  const bool avx2 = fast_use_avx2();
  const bool depth = ds.depth_test, fog = ds.fog == FogSource::vertex, tex = ds.fast3d.textured;
  const int form = (depth ? 4 : 0) | (fog ? 2 : 0) | (tex ? 1 : 0);
  switch (form) {
    case 0:
      return pick<false, false, false>(avx2);
    case 1:
      return pick<false, false, true>(avx2);
    case 2:
      return pick<false, true, false>(avx2);
    case 3:
      return pick<false, true, true>(avx2);
    case 4:
      return pick<true, false, false>(avx2);
    case 5:
      return pick<true, false, true>(avx2);
    case 6:
      return pick<true, true, false>(avx2);
    default:
      return pick<true, true, true>(avx2);
  }
}

}  // namespace

void raster3d_triangle(const DrawSetup& ds, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                       const RowSet& rows) {
  pick(ds)(ds, a, b, c, rows);
}

}  // namespace d3d9sw
