// The 3D spans: the triangles of a lit, depth-tested, perhaps textured,
// fogged, alpha-tested or blended draw (DrawSetup::fast3d), which are
// mostly a pixel or two each, so that the walk, the plane setup and the
// rows cost more than the pixels. Each value is the general path's: the
// same operations on the same operands in the same order (edges in double
// with the division kept, planes in double rounded to float, rows and
// pixels as span_general steps them, the sampler's texel positions and
// filter, the stage, fog, alpha test, depth and blend arithmetic), so the
// pixels are the same bit for bit. What is left out is the reading of
// state per pixel and the values the draw never reads; what is gained is
// that the setup of several values, and a pixel's four channels, run as
// one vector operation.
#include "compat/d3d9/d3d9_raster3d.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compat/d3d9/d3d9_fast.h"
#include "compat/d3d9/d3d9_pixel.h"

namespace d3d9sw {
namespace {

#define R3D_INLINE __attribute__((always_inline)) inline

typedef double v4d __attribute__((vector_size(32)));
typedef float v4f __attribute__((vector_size(16)));
typedef int v4i __attribute__((vector_size(16)));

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
  auto mask = [](bool wrap, int64_t size) { return wrap && (size & (size - 1)) == 0 ? size - 1 : -1; };
  t.mask_u = mask(t.wrap_u, t.w), t.mask_v = mask(t.wrap_v, t.h);
}

R3D_INLINE int64_t address(int64_t i, int64_t size, bool wrap, int64_t mask) {
  if (mask >= 0) return i & mask;
  if (static_cast<uint64_t>(i) < static_cast<uint64_t>(size)) return i;
  if (wrap) return ((i % size) + size) % size;
  return i < 0 ? 0 : size - 1;
}

R3D_INLINE uint32_t fetch(const Texel3D& t, int64_t x, int64_t y) {
  return t.texels[static_cast<size_t>(address(y, t.h, t.wrap_v, t.mask_v)) * t.pitch +
                  static_cast<size_t>(address(x, t.w, t.wrap_u, t.mask_u))] |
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
  // Each texel index mapped once: the four texels are its corners.
  const size_t x0 = static_cast<size_t>(address(ix, t.w, t.wrap_u, t.mask_u));
  const size_t y0 = static_cast<size_t>(address(iy, t.h, t.wrap_v, t.mask_v)) * t.pitch;
  uint32_t c00 = t.texels[y0 + x0] | t.alpha_or;
  if (wx == 0 && wy == 0) return c00;
  const size_t x1 = static_cast<size_t>(address(ix + 1, t.w, t.wrap_u, t.mask_u));
  const size_t y1 = static_cast<size_t>(address(iy + 1, t.h, t.wrap_v, t.mask_v)) * t.pitch;
  const uint32_t c10 = t.texels[y0 + x1] | t.alpha_or, c01 = t.texels[y1 + x0] | t.alpha_or,
                 c11 = t.texels[y1 + x1] | t.alpha_or;
#if defined(__SSE2__)
  return bilerp_sse(c00, c10, c01, c11, wx, wy);
#else
  return bilerp(c00, c10, c01, c11, wx, wy);
#endif
}


// to_byte on four lanes.
R3D_INLINE v4i to_bytes(v4f f) {
  v4f s = f * 255.0f;
  s = s + 0.5f;
  // Lanes outside (0, 1), NaN among them, are set before the conversion.
  s = f > 0.0f ? s : 0.0f;
  s = f >= 1.0f ? 255.0f : s;
  return __builtin_convertvector(s, v4i);
}

#if !defined(__SSE2__)
// apply_fog on an ARGB word with factor f (255 = no fog).
R3D_INLINE uint32_t fog_word(uint32_t c, uint32_t f, uint32_t fog) {
  uint32_t g = 255 - f;
  uint32_t rb = div255_lanes((c & 0x00FF00FFu) * f + (fog & 0x00FF00FFu) * g);
  uint32_t gg = div255(((c >> 8) & 0xFFu) * f + ((fog >> 8) & 0xFFu) * g);
  return (c & 0xFF000000u) | rb | (gg << 8);
}
#endif

// The stage (combine on texel t and the diffuse bytes d, r, g, b, a) and
// fog by factor f (apply_fog), on the four channels at once in 16-bit
// lanes: every product of two bytes and every sum of two such products
// fits them, and div255's steps stay within them.
template <bool kFog>
R3D_INLINE uint32_t shade3d(FastSource colour_src, FastSource alpha_src, uint32_t t, v4i d, uint32_t f,
                            uint32_t fog_colour) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto div255_words = [](__m128i x) {
    x = _mm_add_epi16(x, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
  };
  __m128i dw;
  std::memcpy(&dw, &d, sizeof dw);
  dw = _mm_shufflelo_epi16(_mm_packs_epi32(dw, dw), _MM_SHUFFLE(3, 0, 1, 2));  // b, g, r, a
  const __m128i tw = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(t)), zero);
  using S = FastSource;
  __m128i m = zero;
  if (colour_src == S::texture_times_diffuse || alpha_src == S::texture_times_diffuse)
    m = div255_words(_mm_mullo_epi16(tw, dw));
  const __m128i rgb = colour_src == S::texture ? tw : colour_src == S::texture_times_diffuse ? m : dw;
  const __m128i a = alpha_src == S::texture ? tw : alpha_src == S::texture_times_diffuse ? m : dw;
  const __m128i alpha_lane = _mm_set_epi16(0, 0, 0, 0, -1, 0, 0, 0);
  __m128i c = _mm_or_si128(_mm_andnot_si128(alpha_lane, rgb), _mm_and_si128(alpha_lane, a));
  if (kFog) {
    // The alpha keeps its value.
    const __m128i fc = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(fog_colour)), zero);
    const __m128i fw = _mm_set1_epi16(static_cast<short>(f)), gw = _mm_set1_epi16(static_cast<short>(255 - f));
    const __m128i fogged = div255_words(_mm_add_epi16(_mm_mullo_epi16(c, fw), _mm_mullo_epi16(fc, gw)));
    c = _mm_or_si128(_mm_andnot_si128(alpha_lane, fogged), _mm_and_si128(alpha_lane, c));
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(c, zero)));
#else
  const uint32_t diffuse = (static_cast<uint32_t>(d[3]) << 24) | (static_cast<uint32_t>(d[0]) << 16) |
                           (static_cast<uint32_t>(d[1]) << 8) | static_cast<uint32_t>(d[2]);
  const uint32_t colour = combine(colour_src, alpha_src, t, diffuse);
  return kFog ? fog_word(colour, f, fog_colour) : colour;
#endif
}

// The planes the draw reads, as setup_planes sets them up: q(x, y) = q0 +
// qx (x - ox) + qy (y - oy); the diffuse colour in lanes 0..3 of the
// first group, the fog factor, u, v and 1/w in lanes 0..3 of the second.
struct Planes3D {
  double ox, oy;
  float z0, zx, zy;
  v4f c, cdx, cdy;  // diffuse r, g, b, a
  v4f s, sdx, sdy;  // fog, u, v, rhw
  // The same in double for the rows, with qx ox, the part of a row's value
  // that is the same in every row.
  v4d c_d, cdy_d, cdx_ox, s_d, sdy_d, sdx_ox;
  bool perspective;
};

// The gradients of four values at once (setup_planes' grad on each lane).
R3D_INLINE void grad4(const double* f0, const double* f1, const double* f2, double x10, double y10, double x20,
                      double y20, double inv, v4f& q0, v4f& qx, v4f& qy) {
  v4d a, d1, d2;
  std::memcpy(&a, f0, sizeof a);
  std::memcpy(&d1, f1, sizeof d1);
  std::memcpy(&d2, f2, sizeof d2);
  d1 = d1 - a, d2 = d2 - a;
  v4d gx = (d1 * y20 - d2 * y10) * inv;
  v4d gy = (d2 * x10 - d1 * x20) * inv;
  q0 = __builtin_convertvector(a, v4f);
  qx = __builtin_convertvector(gx, v4f);
  qy = __builtin_convertvector(gy, v4f);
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
  // The values each vertex gives its planes, times its 1/w under
  // perspective: the colours, then the fog factor, u, v and 1 (which gives
  // 1/w itself).
  double c[3][4], s[3][4];
  for (int j = 0; j < 3; ++j) {
    const ScreenVertex& q = *v[j];
    v4f cf, sf = {kFog ? q.a[kAttrFog] : 0.0f, kTextured ? q.a[k] : 0.0f, kTextured ? q.a[k + 1] : 0.0f,
                  p.perspective ? 1.0f : 0.0f};
    std::memcpy(&cf, &q.a[kAttrDiffuse], sizeof cf);
    v4d cd = __builtin_convertvector(cf, v4d), sd = __builtin_convertvector(sf, v4d);
    if (p.perspective) cd = cd * static_cast<double>(q.rhw), sd = sd * static_cast<double>(q.rhw);
    std::memcpy(c[j], &cd, sizeof cd);
    std::memcpy(s[j], &sd, sizeof sd);
  }
  grad4(c[0], c[1], c[2], x10, y10, x20, y20, inv, p.c, p.cdx, p.cdy);
  if (kFog || kTextured || p.perspective) {
    grad4(s[0], s[1], s[2], x10, y10, x20, y20, inv, p.s, p.sdx, p.sdy);
  } else {
    p.s = p.sdx = p.sdy = v4f{};
  }
  if (!p.perspective) p.s[3] = v0.rhw, p.sdx[3] = p.sdy[3] = 0.0f;
  p.c_d = __builtin_convertvector(p.c, v4d), p.cdy_d = __builtin_convertvector(p.cdy, v4d);
  p.cdx_ox = __builtin_convertvector(p.cdx, v4d) * p.ox;
  p.s_d = __builtin_convertvector(p.s, v4d), p.sdy_d = __builtin_convertvector(p.sdy, v4d);
  p.sdx_ox = __builtin_convertvector(p.sdx, v4d) * p.ox;
}

// Pixels [xs, xe) of row y, as span_general and shade run them.
template <bool kDepth, bool kFog, bool kTextured>
R3D_INLINE void span3d(const Draw3D& k, const Planes3D& p, int y, int xs, int xe) {
  const Texel3D& tex = k.tex;
  const double dy = y - p.oy;
  // The rows' values as span_general finds them, q0 + qy dy - qx ox in
  // double, four at a time: the colours, and the fog factor, u, v and 1/w
  // (u and v stay in double).
  v4d crd = p.c_d + p.cdy_d * dy;
  crd = crd - p.cdx_ox;
  v4d srd = p.s_d + p.sdy_d * dy;
  srd = srd - p.sdx_ox;
  const v4f cr = __builtin_convertvector(crd, v4f), cx = p.cdx;
  const float zr = static_cast<float>(p.z0 + p.zy * dy - p.zx * p.ox);
  const float fogr = static_cast<float>(srd[0]), rr = static_cast<float>(srd[3]);
  const double ur = srd[1], vr = srd[2];
  const float fog_dx = p.sdx[0], rhw_dx = p.sdx[3];
  const double u_dx = p.sdx[1], v_dx = p.sdx[2];
  const FastSource colour_src = k.colour_src, alpha_src = k.alpha_src;
  const uint32_t fog_colour = k.fog_colour;
  const uint32_t set_alpha = k.set_alpha, mask = k.write_mask;
  uint32_t* dz = nullptr;
  const double depth_max = k.depth_max;
  if (kDepth) dz = k.depth + static_cast<size_t>(y) * k.depth_pitch;
  auto* out = reinterpret_cast<uint32_t*>(k.colour + static_cast<size_t>(y) * k.colour_pitch);
  // Without an alpha test the depth outcome does not depend on the
  // colour, so pixels failing it are not shaded; with one, the test comes
  // first and depth after it, as finish_pixel has them.
  const bool alpha_test = k.alpha_test, blend = k.blend, keeps_opaque = k.blend_keeps_opaque;
  auto depth_passes = [&](int x, float fx) {
    float z = zr + p.zx * fx;
    float zc = z < 0.0f ? 0.0f : z > 1.0f ? 1.0f : z;
    uint32_t zq = static_cast<uint32_t>(static_cast<double>(zc) * depth_max + 0.5);
    const uint32_t d = dz[x];
    // The usual functions without the switch of compare().
    const DWORD func = k.depth_func;
    if (!(func == D3DCMP_LESSEQUAL ? zq <= d : func == D3DCMP_LESS ? zq < d : compare(func, zq, d))) return false;
    if (k.depth_write) dz[x] = zq;
    return true;
  };
  for (int x = xs; x < xe; ++x) {
    const float fx = static_cast<float>(x);
    if (kDepth && !alpha_test && !depth_passes(x, fx)) continue;
    float w = 1.0f;
    if (p.perspective) w = 1.0f / (rr + rhw_dx * fx);
    const v4i d = to_bytes((cr + cx * fx) * w);
    uint32_t t = 0xFFFFFFFFu;
    if (kTextured) {
      double u = ur + u_dx * x, v = vr + v_dx * x;
      if (p.perspective) u = u * w, v = v * w;
      t = sample3d(tex, u, v);
    }
    const uint32_t f = kFog ? static_cast<uint32_t>(to_byte((fogr + fog_dx * fx) * w)) : 255u;
    const uint32_t colour = shade3d<kFog>(colour_src, alpha_src, t, d, f, fog_colour);
    if (alpha_test) {
      if (!compare(k.alpha_func, colour >> 24, k.alpha_ref)) continue;
      if (kDepth && !depth_passes(x, fx)) continue;
    }
    // write_colour: the blend, unless it keeps an opaque source as it is.
    const uint32_t dst = out[x];
    const uint32_t v = blend && !(keeps_opaque && colour >= 0xFF000000u) ? blend_pixel(*k.ds, colour, dst) : colour;
    out[x] = ((v | set_alpha) & mask) | (dst & ~mask);
  }
}

// Spans found by the walk and held back to be shaded together, with the
// planes of their triangles: the walk's unpredictable rows and the
// textured pixels' long chains of arithmetic then each run in a loop of
// their own. The spans
// are shaded in the order they were found, so each pixel still meets the
// triangles in their order.
template <bool kDepth, bool kFog, bool kTextured>
struct Pending3D {
  static constexpr int kPlanes = 32, kSpans = 128;
  struct Span {
    int plane, y, xa, xb;
  };
  Planes3D planes[kPlanes];
  Span spans[kSpans];
  int np = 0, ns = 0;

  // Shades the spans held back; the planes at keep (when >= 0) stay, as
  // the first, and their new place is returned.
  R3D_INLINE int flush(const Draw3D& k, int keep) {
    for (int i = 0; i < ns; ++i) {
      const Span& sp = spans[i];
      span3d<kDepth, kFog, kTextured>(k, planes[sp.plane], sp.y, sp.xa, sp.xb);
    }
    ns = 0;
    if (keep < 0) {
      np = 0;
      return -1;
    }
    if (keep != 0) planes[0] = planes[keep];
    np = 1;
    return 0;
  }
};

// raster_triangle's walk: the vertices sorted by y, then x, rows y with
// ceil(top) <= y < ceil(bottom), pixels ceil(left) <= x < ceil(right) of
// each row from the edges' exact crossing of it.
template <bool kDepth, bool kFog, bool kTextured>
R3D_INLINE void triangle3d(const DrawSetup& ds, const Draw3D& k, Pending3D<kDepth, kFog, kTextured>& pend,
                           const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                           const RowSet& rows) {
  const ScreenVertex* v[3] = {&a, &b, &c};
  sort_corners(v);
  const ScreenVertex &top = *v[0], &mid = *v[1], &bot = *v[2];
  const int y0 = std::max(ceil_int(top.y), ds.clip_y0), y1 = std::min(ceil_int(bot.y), ds.clip_y1);
  if (y0 >= y1) return;
  // Each edge's x at row y: p.x + (y - p.y) * (q.x - p.x) / (q.y - p.y),
  // the long edge from the top to the bottom and the short one from the
  // top to the middle above it, from the middle to the bottom below.
  const double tx = top.x, ty = top.y, mx = mid.x, my = mid.y;
  const double long_dx = static_cast<double>(bot.x) - tx, long_dy = static_cast<double>(bot.y) - ty;
  const double up_dx = mx - tx, up_dy = my - ty;
  const double low_dx = static_cast<double>(bot.x) - mx, low_dy = static_cast<double>(bot.y) - my;
  int plane = -1;
  for (int y = y0; y < y1; ++y) {
    const double fy = y;
    double xl = tx + (fy - ty) * long_dx / long_dy;
    double xs = fy < my ? tx + (fy - ty) * up_dx / up_dy : mx + (fy - my) * low_dx / low_dy;
    if (xs < xl) std::swap(xs, xl);
    const int xa = std::max(ceil_int(xl), ds.clip_x0), xb = std::min(ceil_int(xs), ds.clip_x1);
    if (xa >= xb || !rows.owns(y)) continue;
    if (plane < 0) {
      if constexpr (kTextured) {
        if (pend.np == pend.kPlanes) pend.flush(k, -1);
        plane = pend.np++;
      } else {
        plane = 0;
      }
      planes3d<kFog, kTextured>(ds, a, b, c, pend.planes[plane]);
    }
    if constexpr (kTextured) {
      if (pend.ns == pend.kSpans) plane = pend.flush(k, plane);
      pend.spans[pend.ns++] = {plane, y, xa, xb};
    } else {
      // Untextured pixels are short work: holding them back costs more
      // than it saves.
      span3d<kDepth, kFog, kTextured>(k, pend.planes[plane], y, xa, xb);
    }
  }
}

// The batch's primitives one after the other. The triangles of a band lie
// apart in the draw's arrays, so the cache line of each corner of the
// triangle twelve on (its position, colours, fog and coordinates) is
// fetched ahead.
template <bool kDepth, bool kFog, bool kTextured>
R3D_INLINE void batch3d(const DrawSetup& ds, const Draw3D& k, const Batch3D& b) {
  constexpr size_t kAhead = 12;
  Pending3D<kDepth, kFog, kTextured> pend;
  for (size_t i = 0; i < b.count; ++i) {
    if (b.which && i + kAhead < b.count) {
      const Primitive& next = b.prims[b.which[i + kAhead]];
      for (uint32_t k : next.v) __builtin_prefetch(&b.v[k]);
    }
    const Primitive& prim = b.prims[b.which ? b.which[i] : i];
    if (prim.kind != Primitive::triangle) {
      pend.flush(k, -1);
      b.other(ds, b.v, prim, b.rows);
      continue;
    }
    triangle3d<kDepth, kFog, kTextured>(ds, k, pend, b.v[prim.v[0]], b.v[prim.v[1]], b.v[prim.v[2]], b.rows);
  }
  pend.flush(k, -1);
}

template <bool kDepth, bool kFog, bool kTextured>
void batch_sse2(const DrawSetup& ds, const Draw3D& k, const Batch3D& b) {
  batch3d<kDepth, kFog, kTextured>(ds, k, b);
}

#if defined(__x86_64__)
template <bool kDepth, bool kFog, bool kTextured>
__attribute__((target("avx2"))) void batch_avx2(const DrawSetup& ds, const Draw3D& k, const Batch3D& b) {
  batch3d<kDepth, kFog, kTextured>(ds, k, b);
}
#endif

using BatchFn = Raster3D::Fn;

template <bool kDepth, bool kFog, bool kTextured>
BatchFn pick(bool avx2) {
#if defined(__x86_64__)
  if (avx2) return &batch_avx2<kDepth, kFog, kTextured>;
#endif
  (void)avx2;
  return &batch_sse2<kDepth, kFog, kTextured>;
}

BatchFn pick(const DrawSetup& ds) {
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

Raster3D::Raster3D(const DrawSetup& ds) : ds_(ds), fn_(pick(ds)) {
  if (ds.fast3d.textured) texel_setup(ds.stages[0].sampler, k_.tex);
  k_.ds = &ds;
  k_.colour = ds.target->raw.data();
  k_.colour_pitch = ds.target->pitch;
  if (ds.depth_test) {
    k_.depth = ds.depth->depth.data();
    k_.depth_pitch = ds.target->width;  // as the general path indexes it
    k_.depth_max = ds.depth->depth_max;
  }
  k_.depth_func = ds.depth_func, k_.depth_write = ds.depth_write;
  k_.alpha_test = ds.alpha_test, k_.alpha_func = ds.alpha_func, k_.alpha_ref = ds.alpha_ref;
  k_.blend = ds.blend, k_.blend_keeps_opaque = ds.blend_keeps_opaque;
  k_.fog_colour = ds.fog_colour;
  k_.set_alpha = ds.target_x8 ? 0xFF000000u : 0u, k_.write_mask = ds.write_mask;
  k_.colour_src = ds.fast3d.colour_src, k_.alpha_src = ds.fast3d.alpha_src;
}

}  // namespace d3d9sw
