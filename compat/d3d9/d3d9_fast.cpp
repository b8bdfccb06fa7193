// Fast spans for the common 2D draws: sprites, bars, text and the screen
// target. The arithmetic is the general path's (the same rounding of
// texel positions, filter weights, modulation and blending), done on whole
// ARGB words and hoisted out of the pixel loop.
#include "compat/d3d9/d3d9_fast.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#endif

#include "compat/d3d9/d3d9_pixel.h"

namespace d3d9sw {
namespace {

bool plain(DWORD arg) {
  return (arg & ~D3DTA_SELECTMASK) == 0;
}
bool is(DWORD arg, DWORD sel) {
  return plain(arg) && (arg & D3DTA_SELECTMASK) == sel;
}
// At stage 0, CURRENT is the diffuse colour.
bool diffuse0(DWORD arg) {
  return is(arg, D3DTA_DIFFUSE) || is(arg, D3DTA_CURRENT);
}

// The source of one stage-0 channel group, or nothing when the fast spans
// cannot compute it.
std::optional<FastSource> selected_source(DWORD arg) {
  if (is(arg, D3DTA_TEXTURE)) return FastSource::texture;
  if (diffuse0(arg)) return FastSource::diffuse;
  return std::nullopt;
}
std::optional<FastSource> stage0_source(DWORD op, DWORD a1, DWORD a2) {
  switch (op) {
    case D3DTOP_SELECTARG1:
      return selected_source(a1);
    case D3DTOP_SELECTARG2:
      return selected_source(a2);
    case D3DTOP_MODULATE:
      if ((is(a1, D3DTA_TEXTURE) && diffuse0(a2)) || (is(a2, D3DTA_TEXTURE) && diffuse0(a1)))
        return FastSource::texture_times_diffuse;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// A later stage that changes nothing: it multiplies the current value by
// its missing (white) texture, or passes the current value on.
bool identity_stage(const StageSetup& st, bool alpha) {
  DWORD op = alpha ? st.alpha_op : st.colour_op;
  DWORD a1 = alpha ? st.alpha_arg[1] : st.colour_arg[1];
  DWORD a2 = alpha ? st.alpha_arg[2] : st.colour_arg[2];
  if (alpha && op == D3DTOP_DISABLE) return true;
  if (st.sampler.bound) return false;
  if (op == D3DTOP_SELECTARG1) return is(a1, D3DTA_CURRENT);
  if (op == D3DTOP_SELECTARG2) return is(a2, D3DTA_CURRENT);
  if (op == D3DTOP_MODULATE)
    return (is(a1, D3DTA_CURRENT) && is(a2, D3DTA_TEXTURE)) ||
           (is(a2, D3DTA_CURRENT) && is(a1, D3DTA_TEXTURE));
  return false;
}

// Source-alpha blending of two ARGB words (alpha channel included).
#if defined(__SSE2__)
inline uint32_t over_sse(uint32_t s, uint32_t d) {
  const __m128i zero = _mm_setzero_si128();
  uint32_t a = s >> 24;
  __m128i vs = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(s)), zero);
  __m128i vd = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(d)), zero);
  __m128i x = _mm_add_epi16(_mm_mullo_epi16(vs, _mm_set1_epi16(static_cast<short>(a))),
                            _mm_mullo_epi16(vd, _mm_set1_epi16(static_cast<short>(255 - a))));
  __m128i t = _mm_add_epi16(x, _mm_set1_epi16(128));
  __m128i r = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(r, zero)));
}
#define FAST_BILERP bilerp_sse
#define FAST_OVER over_sse
#else
inline uint32_t over(uint32_t s, uint32_t d) {
  uint32_t a = s >> 24, ia = 255 - a;
  uint32_t rb = div255_lanes((s & 0x00FF00FFu) * a + (d & 0x00FF00FFu) * ia);
  uint32_t ag = div255_lanes(((s >> 8) & 0x00FF00FFu) * a + ((d >> 8) & 0x00FF00FFu) * ia);
  return rb | (ag << 8);
}
#define FAST_BILERP bilerp
#define FAST_OVER over
#endif

// Texel positions in 32.32 fixed point: stepping a span adds at most
// 2^-33 texel of error per pixel, far below the 1/256 the filter resolves.
constexpr int kFrac = 32;
// Rounded as llround rounds (halves away from zero), without its library
// call, which a span cut into pieces makes several times a piece: the
// product by a power of two is exact, and so is the fraction below 2^52
// (above it every double is whole). Positions outside the 64-bit range keep
// the library's answer.
inline int64_t to_fixed(double v) {
  const double x = v * 0x1p32;
  static_assert(kFrac == 32);
  if (!(std::fabs(x) < 0x1p62)) return static_cast<int64_t>(std::llround(x));
  const auto whole = static_cast<int64_t>(x);  // toward zero
  const double fraction = x - static_cast<double>(whole);
  return whole + (fraction >= 0.5) - (fraction <= -0.5);
}

}  // namespace

namespace {

// The sources of the stages as the fast spans combine them (stage 0, and a
// stage 1 that changes nothing); false when the stages do not come down to
// that.
bool stage_sources(const DrawSetup& ds, FastSource& colour_src, FastSource& alpha_src) {
  colour_src = alpha_src = FastSource::diffuse;
  if (ds.stage_count > 2 || ds.uses_temp) return false;
  if (ds.stage_count == 0) return true;
  const StageSetup& s0 = ds.stages[0];
  if (!is(s0.result_arg, D3DTA_CURRENT)) return false;
  std::optional<FastSource> colour = stage0_source(s0.colour_op, s0.colour_arg[1], s0.colour_arg[2]);
  std::optional<FastSource> alpha = s0.alpha_op == D3DTOP_DISABLE
                                        ? FastSource::diffuse
                                        : stage0_source(s0.alpha_op, s0.alpha_arg[1], s0.alpha_arg[2]);
  if (!colour || !alpha) return false;
  colour_src = *colour;
  alpha_src = *alpha;
  if (ds.stage_count == 2) {
    const StageSetup& s1 = ds.stages[1];
    if (!identity_stage(s1, false) || !identity_stage(s1, true) || !is(s1.result_arg, D3DTA_CURRENT))
      return false;
  }
  return true;
}

bool wrap_or_clamp_addressing(const SamplerView& sv) {
  auto addr_ok = [](DWORD a) { return a == D3DTADDRESS_WRAP || a == D3DTADDRESS_CLAMP; };
  return addr_ok(sv.address_u) && addr_ok(sv.address_v);
}

}  // namespace

void fast_classify(DrawSetup& ds) {
  FastDraw& f = ds.fast;
  f = FastDraw{};
  if (ds.depth_test || ds.stencil || ds.fog != FogSource::none || ds.specular_add) return;
  if ((ds.write_mask | (ds.target_x8 ? 0xFF000000u : 0u)) != 0xFFFFFFFFu) return;
  if (ds.stage_count < 1 || !stage_sources(ds, f.colour_src, f.alpha_src)) return;
  if (ds.stages[0].sampler.bound && !wrap_or_clamp_addressing(ds.stages[0].sampler)) return;
  if (!ds.blend ||
      (ds.src_blend == D3DBLEND_ONE && ds.dst_blend == D3DBLEND_ZERO && ds.src_blend_a == D3DBLEND_ONE &&
       ds.dst_blend_a == D3DBLEND_ZERO && ds.blend_op == D3DBLENDOP_ADD && ds.blend_op_a == D3DBLENDOP_ADD))
    f.blend = FastBlend::none;
  else if (ds.src_blend == D3DBLEND_SRCALPHA && ds.dst_blend == D3DBLEND_INVSRCALPHA &&
           ds.src_blend_a == D3DBLEND_SRCALPHA && ds.dst_blend_a == D3DBLEND_INVSRCALPHA &&
           ds.blend_op == D3DBLENDOP_ADD && ds.blend_op_a == D3DBLENDOP_ADD)
    f.blend = FastBlend::source_alpha_over;
  else
    f.blend = FastBlend::general;
  f.eligible = true;
}

void fast3d_classify(DrawSetup& ds) {
  Fast3D& f = ds.fast3d;
  f = Fast3D{};
  if (ds.fast.eligible || ds.stencil || ds.specular_add) return;
  if (ds.fog != FogSource::none && ds.fog != FogSource::vertex) return;
  if (!stage_sources(ds, f.colour_src, f.alpha_src)) return;
  if (ds.stage_count > 0 && (f.colour_src != FastSource::diffuse || f.alpha_src != FastSource::diffuse)) {
    const StageSetup& s0 = ds.stages[0];
    const SamplerView& sv = s0.sampler;
    // An unbound stage, or one without coordinates, reads opaque white.
    f.textured = sv.bound && sv.level_count > 0 && s0.coord_set >= 0;
    if (f.textured && !sv.single && (lod_needed(sv) || !wrap_or_clamp_addressing(sv))) return;
  }
  f.eligible = true;
}

bool fast_setup(const DrawSetup& ds, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                FastTriangle& t) {
  const FastDraw& f = ds.fast;
  if (!f.eligible) return false;
  if (a.rhw != b.rhw || a.rhw != c.rhw) return false;
  for (int i = 0; i < 4; ++i)
    if (a.a[kAttrDiffuse + i] != b.a[kAttrDiffuse + i] || a.a[kAttrDiffuse + i] != c.a[kAttrDiffuse + i])
      return false;
  uint32_t diffuse = (static_cast<uint32_t>(to_byte(a.a[kAttrDiffuse + 3])) << 24) |
                     (static_cast<uint32_t>(to_byte(a.a[kAttrDiffuse])) << 16) |
                     (static_cast<uint32_t>(to_byte(a.a[kAttrDiffuse + 1])) << 8) |
                     static_cast<uint32_t>(to_byte(a.a[kAttrDiffuse + 2]));
  t.colour = diffuse;
  const StageSetup& s0 = ds.stages[0];
  if (!s0.sampler.bound || (f.colour_src == FastSource::diffuse && f.alpha_src == FastSource::diffuse)) {
    t.constant = true;
    t.colour = combine(f.colour_src, f.alpha_src, 0xFFFFFFFFu, diffuse);
    return true;
  }
  const SamplerView& sv = s0.sampler;
  int k = kAttrTex + 2 * s0.coord_set;
  // Texture coordinate planes (affine: equal 1/w).
  double x10 = static_cast<double>(b.x) - a.x, y10 = static_cast<double>(b.y) - a.y;
  double x20 = static_cast<double>(c.x) - a.x, y20 = static_cast<double>(c.y) - a.y;
  double area = x10 * y20 - x20 * y10;
  if (area == 0.0) return false;
  auto plane = [&](int i, double& q_c, double& qx, double& qy) {
    double d1 = static_cast<double>(b.a[i]) - a.a[i], d2 = static_cast<double>(c.a[i]) - a.a[i];
    qx = static_cast<float>((d1 * y20 - d2 * y10) / area);
    qy = static_cast<float>((d2 * x10 - d1 * x20) / area);
    q_c = a.a[i] - qx * a.x - qy * a.y;
  };
  double uc, udx, udy, vc, vdx, vdy;
  plane(k, uc, udx, udy);
  plane(k + 1, vc, vdx, vdy);
  // Level and filter from the (constant) footprint.
  const Pixels* top = sv.levels[sv.first_level];
  float lod = -100.0f;
  {
    double w0 = sv.levels[0]->width, h0 = sv.levels[0]->height;
    double ax = udx * w0, bx = vdx * h0, ay = udy * w0, by = vdy * h0;
    double m = std::max(ax * ax + bx * bx, ay * ay + by * by);
    if (m > 0.0) lod = static_cast<float>(std::min(0.5 * std::log2(m), 64.0));
  }
  DWORD filter = lod > 0.0f ? sv.min : sv.mag;
  const Pixels* level = top;
  if (lod > 0.0f && sv.mip != D3DTEXF_NONE && sv.level_count > sv.first_level + 1) {
    if (sv.mip == D3DTEXF_LINEAR && lod - std::floor(lod) > 1.0f / 512) return false;
    int l = sv.first_level +
            static_cast<int>(sv.mip == D3DTEXF_LINEAR ? std::floor(lod) : std::floor(lod + 0.5f));
    if (l > sv.level_count - 1) l = sv.level_count - 1;
    level = sv.levels[l];
  }
  if (filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) return false;
  t.linear = filter == D3DTEXF_LINEAR;
  t.texels = level->texels();
  t.pitch = static_cast<int>(level->texel_pitch());
  t.tex_w = static_cast<int>(level->width);
  t.tex_h = static_cast<int>(level->height);
  t.alpha_or = level->alpha_or();
  t.runs = level->alpha_runs && level->alpha_runs->version == level->version.load(std::memory_order_acquire)
               ? level->alpha_runs.get()
               : nullptr;
  t.packed = level->packed_rgb && level->packed_rgb->version == level->version.load(std::memory_order_acquire)
                 ? level->packed_rgb.get()
                 : nullptr;
  t.wrap_u = sv.address_u == D3DTADDRESS_WRAP;
  t.wrap_v = sv.address_v == D3DTADDRESS_WRAP;
  // Float texel positions as the general sampler forms them.
  t.u_c = uc * t.tex_w, t.u_dx = udx * t.tex_w, t.u_dy = udy * t.tex_w;
  t.v_c = vc * t.tex_h, t.v_dx = vdx * t.tex_h, t.v_dy = vdy * t.tex_h;
  if (!t.packed && t.linear && t.v_dx != 0.0 && t.alpha_or == 0xFF000000u)
    level->packed_wanted.store(true, std::memory_order_relaxed);
  // Texel positions must stay well inside the 32.32 range over the
  // triangle (its corners bound an affine mapping).
  for (const ScreenVertex* p : {&a, &b, &c}) {
    double pu = t.u_c + t.u_dx * p->x + t.u_dy * p->y, pv = t.v_c + t.v_dx * p->x + t.v_dy * p->y;
    if (!(std::fabs(pu) < 1e9 && std::fabs(pv) < 1e9)) return false;
  }
  t.constant = false;
  if (t.tex_w == 1 && t.tex_h == 1) {
    t.constant = true;
    t.colour = combine(f.colour_src, f.alpha_src, t.texels[0] | t.alpha_or, diffuse);
  }
  return true;
}

namespace {

template <FastBlend Blend>
__attribute__((always_inline)) inline void put(const DrawSetup& ds, uint32_t* p, uint32_t c) {
  if (ds.alpha_test && !compare(ds.alpha_func, c >> 24, ds.alpha_ref)) return;
  if (Blend == FastBlend::none) {
    *p = ds.target_x8 ? (c | 0xFF000000u) : c;
  } else if (Blend == FastBlend::source_alpha_over) {
    // On an X8 target the destination alpha reads as 1 and the colour
    // channels do not depend on it.
    uint32_t v = FAST_OVER(c, *p);
    *p = ds.target_x8 ? (v | 0xFF000000u) : v;
  } else {
    write_colour(ds, p, c);
  }
}

template <FastBlend Blend>
void span_constant(const DrawSetup& ds, uint32_t* dst, int n, uint32_t c) {
  if (Blend == FastBlend::source_alpha_over && (c >> 24) == 255) {
    span_constant<FastBlend::none>(ds, dst, n, c);
    return;
  }
  if (Blend == FastBlend::none && !ds.alpha_test) {
    uint32_t v = ds.target_x8 ? (c | 0xFF000000u) : c;
    for (int i = 0; i < n; ++i) dst[i] = v;
    return;
  }
  for (int i = 0; i < n; ++i) put<Blend>(ds, dst + i, c);
}

inline int wrap_or_clamp(int64_t i, int size, bool wrap) {
  if (static_cast<uint64_t>(i) < static_cast<uint64_t>(size)) return static_cast<int>(i);
  if (wrap) return static_cast<int>(((i % size) + size) % size);
  return i < 0 ? 0 : size - 1;
}

// Texels are fetched through these, so that the filter can look at the
// alphas before doing any arithmetic.
struct Quad {
  uint32_t c00, c10, c01, c11;
};

// dst[i] = lerp_argb(a[i], b[i], f) | force: the bilinear filter where every
// pixel sits on a texel column (its horizontal weight is 0), a texel row
// pair blended down.
void vlerp_plain(uint32_t* dst, const uint32_t* a, const uint32_t* b, int n, uint32_t f, uint32_t force) {
  for (int i = 0; i < n; ++i) dst[i] = lerp_argb(a[i], b[i], f) | force;
}

#if defined(__SSE2__)
void vlerp_sse2(uint32_t* dst, const uint32_t* a, const uint32_t* b, int n, uint32_t f, uint32_t force) {
  const __m128i zero = _mm_setzero_si128(), wf = _mm_set1_epi16(static_cast<short>(f));
  const __m128i or4 = _mm_set1_epi32(static_cast<int>(force));
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    __m128i lo = lerp_words_sse2(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero), wf);
    __m128i hi = lerp_words_sse2(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero), wf);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(_mm_packus_epi16(lo, hi), or4));
  }
  vlerp_plain(dst + i, a + i, b + i, n - i, f, force);
}

// The same, eight pixels (two 128-bit lanes): (lo (256 - w) + hi w + 128) / 256.
#define D3D9_TARGET_AVX2 __attribute__((target("avx2"), always_inline)) inline
D3D9_TARGET_AVX2 __m256i lerp_words_avx2(__m256i lo, __m256i hi, __m256i w) {
  __m256i g = _mm256_sub_epi16(_mm256_set1_epi16(256), w);
  return _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(lo, g), _mm256_mullo_epi16(hi, w)),
                       _mm256_set1_epi16(128)),
      8);
}

__attribute__((target("avx2"))) void vlerp_avx2(uint32_t* dst, const uint32_t* a, const uint32_t* b, int n,
                                                uint32_t f, uint32_t force) {
  const __m256i zero = _mm256_setzero_si256(), wf = _mm256_set1_epi16(static_cast<short>(f));
  const __m256i or8 = _mm256_set1_epi32(static_cast<int>(force));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
    __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    // Unpacking works within each 128-bit half and packing undoes it there,
    // so the pixels come back in order.
    __m256i lo = lerp_words_avx2(_mm256_unpacklo_epi8(va, zero), _mm256_unpacklo_epi8(vb, zero), wf);
    __m256i hi = lerp_words_avx2(_mm256_unpackhi_epi8(va, zero), _mm256_unpackhi_epi8(vb, zero), wf);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i),
                        _mm256_or_si256(_mm256_packus_epi16(lo, hi), or8));
  }
  vlerp_sse2(dst + i, a + i, b + i, n - i, f, force);
}
#endif

std::atomic<bool> avx2_allowed{true};

// Whether the spans take their AVX2 forms: where the processor has it,
// unless a test asked for the SSE2 ones.
bool use_avx2() {
#if defined(__SSE2__)
  static const bool has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has_avx2 && avx2_allowed.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

void vlerp_rows(uint32_t* dst, const uint32_t* a, const uint32_t* b, int n, uint32_t f, uint32_t force) {
#if defined(__SSE2__)
  if (use_avx2())
    vlerp_avx2(dst, a, b, n, f, force);
  else
    vlerp_sse2(dst, a, b, n, f, force);
#else
  vlerp_plain(dst, a, b, n, f, force);
#endif
}

#if defined(__SSE2__)
// Two bilinear filters at once, the arithmetic of bilerp: pixel a from
// texels a00 a10 / a01 a11 with weights (fa, ga), pixel b likewise; the two
// results in the low half.
inline __m128i bilerp_two(uint32_t a00, uint32_t a10, uint32_t a01, uint32_t a11, uint32_t b00, uint32_t b10,
                          uint32_t b01, uint32_t b11, short fa, short fb, short ga, short gb) {
  const __m128i zero = _mm_setzero_si128();
  auto two = [&](uint32_t p, uint32_t q) {
    return _mm_unpacklo_epi8(_mm_set_epi32(0, 0, static_cast<int>(q), static_cast<int>(p)), zero);
  };
  __m128i wx = _mm_set_epi16(fb, fb, fb, fb, fa, fa, fa, fa);
  __m128i wy = _mm_set_epi16(gb, gb, gb, gb, ga, ga, ga, ga);
  __m128i top = lerp_words_sse2(two(a00, b00), two(a10, b10), wx);
  __m128i bot = lerp_words_sse2(two(a01, b01), two(a11, b11), wx);
  return _mm_packus_epi16(lerp_words_sse2(top, bot, wy), zero);
}
#endif

// The bilinear filter over a row segment between texel rows r0 and r1 for
// an opaque copy: n pixels from U in steps of dU, each ORed with force.
// Advances U past them.
void filter_opaque(uint32_t* dst, int n, int64_t& U, int64_t dU, const uint32_t* r0, const uint32_t* r1,
                   uint32_t fy, uint32_t force, const FastTriangle& t) {
  int i = 0;
  // Every pixel on a texel column, all of them inside the texture.
  int64_t first = U >> kFrac;
  if (dU == (int64_t{1} << kFrac) && ((U >> (kFrac - 8)) & 255) == 0 && first >= 0 && first + n <= t.tex_w) {
    vlerp_rows(dst, r0 + first, r1 + first, n, fy, force);
    U += dU * n;
    return;
  }
#if defined(__SSE2__)
  // Two pixels per step.
  const __m128i or2 = _mm_set1_epi32(static_cast<int>(force));
  const auto wy = static_cast<short>(fy);
  for (; i + 2 <= n; i += 2, U += 2 * dU) {
    int64_t ua = U, ub = U + dU;
    int a0 = wrap_or_clamp(ua >> kFrac, t.tex_w, t.wrap_u),
        a1 = wrap_or_clamp((ua >> kFrac) + 1, t.tex_w, t.wrap_u);
    int b0 = wrap_or_clamp(ub >> kFrac, t.tex_w, t.wrap_u),
        b1 = wrap_or_clamp((ub >> kFrac) + 1, t.tex_w, t.wrap_u);
    auto fa = static_cast<short>((ua >> (kFrac - 8)) & 255),
         fb = static_cast<short>((ub >> (kFrac - 8)) & 255);
    __m128i v = bilerp_two(r0[a0], r0[a1], r1[a0], r1[a1], r0[b0], r0[b1], r1[b0], r1[b1], fa, fb, wy, wy);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_or_si128(v, or2));
  }
#endif
  for (; i < n; ++i, U += dU) {
    int64_t ix = U >> kFrac;
    uint32_t fx = static_cast<uint32_t>((U >> (kFrac - 8)) & 255);
    int x0 = wrap_or_clamp(ix, t.tex_w, t.wrap_u), x1 = wrap_or_clamp(ix + 1, t.tex_w, t.wrap_u);
    dst[i] = FAST_BILERP(r0[x0], r0[x1], r1[x0], r1[x1], fx, fy) | force;
  }
}

// The pixels i in [0, n) whose 2x2 footprint along one axis lies inside a
// level of size texels, for positions P + i d in 32.32: [*from, *to).
void footprints_inside(int64_t P, int64_t d, int size, int n, int* from, int* to) {
  const int64_t lo = 0, hi = (static_cast<int64_t>(size) - 1) << kFrac;  // lo <= position < hi
  auto floor_div = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  auto ceil_div = [&](int64_t a, int64_t b) { return -floor_div(-a, b); };
  int64_t first = 0, last = n - 1;
  if (d == 0) {
    if (P < lo || P >= hi) last = -1;
  } else if (d > 0) {
    first = std::max(first, ceil_div(lo - P, d));
    last = std::min(last, floor_div(hi - 1 - P, d));
  } else {
    first = std::max(first, ceil_div(P - (hi - 1), -d));
    last = std::min(last, floor_div(P - lo, -d));
  }
  *from = static_cast<int>(std::clamp<int64_t>(first, 0, n));
  *to = static_cast<int>(std::clamp<int64_t>(last + 1, *from, n));
}

// The bilinear filter of an opaque copy along a slanted line through the
// texture (a turned picture): n pixels from (U, V) in steps of (dU, dV),
// every 2x2 footprint inside the texture, each result ORed with force. A
// turned line meets a new texel row at nearly every pixel, so the vector
// forms fetch each footprint as two 64-bit texel pairs (its two rows). The
// lines a pixel needs are mostly new, and what it needs is known long
// before: each step asks early for the footprints of the pixels a few
// rows below (below_dU, below_dV on from each pixel), which the walk
// reaches a row or a column piece later, so that the memory fetches many
// lines at once instead of one pixel's at a time (a pixel a little ahead on
// the same line is too close to hide a fetch from memory). Each vector form
// filters the first n rounded down to its step and returns how many that
// is.
struct SlantedLine {
  uint32_t* dst;
  int n;
  int64_t U, dU, V, dV;
  uint32_t force;
  const uint32_t* texels;
  size_t pitch;
  const uint8_t* packed;  // the packed colours (PackedRgb) when the AVX2 form reads them, else null
  size_t packed_pitch;
  int64_t below_dU, below_dV;  // from a pixel to the one whose footprint is asked for early
  int64_t last_U, last_V;      // the last positions whose footprints lie inside the texture

  // Its pixels [i, i + count).
  SlantedLine part(int i, int count) const {
    SlantedLine p = *this;
    p.dst += i, p.n = count, p.U += dU * i, p.V += dV * i;
    return p;
  }
  const uint32_t* at(int i) const {
    return texels + static_cast<size_t>((V + dV * i) >> kFrac) * pitch +
           static_cast<size_t>((U + dU * i) >> kFrac);
  }
  // The texel pair at byte offset `offset` of the texels or the packed
  // colours, and the pair below it.
  void prefetch_pairs(size_t offset) const {
    // Integer addresses: a hint needs no object behind it.
    const uintptr_t p =
        reinterpret_cast<uintptr_t>(packed ? packed : reinterpret_cast<const uint8_t*>(texels));
    const size_t row = packed ? packed_pitch : pitch * 4;
    __builtin_prefetch(reinterpret_cast<const void*>(p + offset));
    __builtin_prefetch(reinterpret_cast<const void*>(p + offset + row));
  }
  // The footprints below the pixels [from, from + count), held inside the
  // texture.
  void prefetch_below(int from, int count) const {
    for (int k = from; k < std::min(from + count, n); ++k) {
      const int64_t u = std::clamp<int64_t>(U + dU * k + below_dU, 0, last_U),
                    v = std::clamp<int64_t>(V + dV * k + below_dV, 0, last_V);
      const auto x = static_cast<size_t>(u >> kFrac), y = static_cast<size_t>(v >> kFrac);
      prefetch_pairs(packed ? y * packed_pitch + x * 3 : (y * pitch + x) * 4);
    }
  }
};

#if defined(__SSE2__)
// Two pixels a step. In each 128-bit lane the texel pairs of two pixels a, b
// are rearranged to [a00 b00 a10 b10]: widened, the low half is the left
// column of both footprints and the high half the right one, as bilerp_two
// lays them out, and the arithmetic is the same.
int slanted_sse2(const SlantedLine& s) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i force = _mm_set1_epi32(static_cast<int>(s.force)), byte = _mm_set1_epi64x(255);
  const __m128i du = _mm_set1_epi64x(2 * s.dU), dv = _mm_set1_epi64x(2 * s.dV);
  __m128i u = _mm_set_epi64x(s.U + s.dU, s.U), v = _mm_set_epi64x(s.V + s.dV, s.V);
  // Each pixel's weight (bits 24..31 of its position) in its four words.
  auto weights = [&](__m128i q) {
    __m128i w = _mm_and_si128(_mm_srli_epi64(q, kFrac - 8), byte);
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(w, 0), 0);
  };
  auto pair = [](const uint32_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
  int i = 0;
  for (; i + 2 <= s.n; i += 2) {
    s.prefetch_below(i, 2);
    const uint32_t *pa = s.at(i), *pb = s.at(i + 1);
    __m128i top = _mm_shuffle_epi32(_mm_unpacklo_epi64(pair(pa), pair(pb)), _MM_SHUFFLE(3, 1, 2, 0));
    __m128i bot = _mm_shuffle_epi32(_mm_unpacklo_epi64(pair(pa + s.pitch), pair(pb + s.pitch)),
                                    _MM_SHUFFLE(3, 1, 2, 0));
    __m128i wx = weights(u), wy = weights(v);
    __m128i t = lerp_words_sse2(_mm_unpacklo_epi8(top, zero), _mm_unpackhi_epi8(top, zero), wx);
    __m128i b = lerp_words_sse2(_mm_unpacklo_epi8(bot, zero), _mm_unpackhi_epi8(bot, zero), wx);
    __m128i c = _mm_packus_epi16(lerp_words_sse2(t, b, wy), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(s.dst + i), _mm_or_si128(c, force));
    u = _mm_add_epi64(u, du), v = _mm_add_epi64(v, dv);
  }
  return i;
}

// Four pixels at the 32.32 positions (u, v) of their 64-bit lanes, as 16-bit
// words in the order [a b | c d]: each footprint row gathered as one 64-bit
// texel pair, from the texels or (Packed) from the packed colours, with the
// arithmetic of slanted_sse2 in each 128-bit lane. The packed colours leave
// the alpha words 0, which the force of an opaque copy replaces.
template <bool Packed>
D3D9_TARGET_AVX2 __m256i slanted_four_avx2(__m256i u, __m256i v, const SlantedLine& s) {
  const __m256i zero = _mm256_setzero_si256();
  // Byte 3 of each position (bits 24..31, its weight) into the four words
  // of its pixel.
  const __m256i weight_bytes = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 11, -1, 11, -1, 11, -1, 11, -1, 3,
                                                -1, 3, -1, 3, -1, 3, -1, 11, -1, 11, -1, 11, -1, 11, -1);
  __m256i ix = _mm256_srli_epi64(u, kFrac), iy = _mm256_srli_epi64(v, kFrac);
  __m256i top, bot;
  if (Packed) {
    // Bytes 0-2 and 3-5 of each 64-bit pair are its two texels.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 8, 9, 10, -1, 3, 4, 5, -1, 11, 12, 13, -1, 0, 1, 2,
                                            -1, 8, 9, 10, -1, 3, 4, 5, -1, 11, 12, 13, -1);
    __m256i index =
        _mm256_add_epi64(_mm256_mul_epu32(iy, _mm256_set1_epi64x(static_cast<int64_t>(s.packed_pitch))),
                         _mm256_add_epi64(ix, _mm256_add_epi64(ix, ix)));
    const auto* top_row = reinterpret_cast<const long long*>(s.packed);
    const auto* bottom_row = reinterpret_cast<const long long*>(s.packed + s.packed_pitch);
    top = _mm256_shuffle_epi8(_mm256_i64gather_epi64(top_row, index, 1), spread);
    bot = _mm256_shuffle_epi8(_mm256_i64gather_epi64(bottom_row, index, 1), spread);
  } else {
    __m256i index =
        _mm256_add_epi64(_mm256_mul_epu32(iy, _mm256_set1_epi64x(static_cast<int64_t>(s.pitch))), ix);
    const auto* top_row = reinterpret_cast<const long long*>(s.texels);
    const auto* bottom_row = reinterpret_cast<const long long*>(s.texels + s.pitch);
    top = _mm256_shuffle_epi32(_mm256_i64gather_epi64(top_row, index, 4), _MM_SHUFFLE(3, 1, 2, 0));
    bot = _mm256_shuffle_epi32(_mm256_i64gather_epi64(bottom_row, index, 4), _MM_SHUFFLE(3, 1, 2, 0));
  }
  __m256i wx = _mm256_shuffle_epi8(u, weight_bytes), wy = _mm256_shuffle_epi8(v, weight_bytes);
  __m256i t = lerp_words_avx2(_mm256_unpacklo_epi8(top, zero), _mm256_unpackhi_epi8(top, zero), wx);
  __m256i b = lerp_words_avx2(_mm256_unpacklo_epi8(bot, zero), _mm256_unpackhi_epi8(bot, zero), wx);
  return lerp_words_avx2(t, b, wy);
}

// Eight pixels a step, in two groups of four. A line of eight or more ends
// with the eight pixels that end it, overlapping the step before: an opaque
// copy does not read what it writes, so those pixels come out the same, and
// a line cut into short pieces keeps to the packed colours to its end.
// The positions of pixels i .. i + 3 in u0 and v0, and of i + 4 .. i + 7 in
// u1 and v1.
D3D9_TARGET_AVX2 void slanted_positions(const SlantedLine& s, int i, __m256i* u0, __m256i* v0, __m256i* u1,
                                        __m256i* v1) {
  const int64_t U = s.U + s.dU * i, V = s.V + s.dV * i;
  *u0 = _mm256_setr_epi64x(U, U + s.dU, U + 2 * s.dU, U + 3 * s.dU);
  *v0 = _mm256_setr_epi64x(V, V + s.dV, V + 2 * s.dV, V + 3 * s.dV);
  *u1 = _mm256_add_epi64(*u0, _mm256_set1_epi64x(4 * s.dU));
  *v1 = _mm256_add_epi64(*v0, _mm256_set1_epi64x(4 * s.dV));
}

// prefetch_below for the four pixels at the positions of the 64-bit lanes
// of u and v.
// The positions p held to [0, last].
D3D9_TARGET_AVX2 __m256i positions_inside(__m256i p, int64_t last) {
  const __m256i hi = _mm256_set1_epi64x(last);
  p = _mm256_andnot_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), p), p);
  return _mm256_blendv_epi8(p, hi, _mm256_cmpgt_epi64(p, hi));
}

template <bool Packed>
D3D9_TARGET_AVX2 void prefetch_below_avx2(const SlantedLine& s, __m256i u, __m256i v) {
  auto inside = positions_inside;
  const __m256i ix =
      _mm256_srli_epi64(inside(_mm256_add_epi64(u, _mm256_set1_epi64x(s.below_dU)), s.last_U), kFrac);
  const __m256i iy =
      _mm256_srli_epi64(inside(_mm256_add_epi64(v, _mm256_set1_epi64x(s.below_dV)), s.last_V), kFrac);
  const __m256i offset =
      Packed
          ? _mm256_add_epi64(_mm256_mul_epu32(iy, _mm256_set1_epi64x(static_cast<int64_t>(s.packed_pitch))),
                             _mm256_add_epi64(ix, _mm256_add_epi64(ix, ix)))
          : _mm256_slli_epi64(
                _mm256_add_epi64(_mm256_mul_epu32(iy, _mm256_set1_epi64x(static_cast<int64_t>(s.pitch))), ix),
                2);
  alignas(32) uint64_t at[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at), offset);
  for (uint64_t o : at) s.prefetch_pairs(o);
}

template <bool Packed>
__attribute__((target("avx2"))) int slanted_avx2(const SlantedLine& s) {
  if (s.n < 8) return 0;
  const __m256i force = _mm256_set1_epi32(static_cast<int>(s.force));
  const __m256i du = _mm256_set1_epi64x(8 * s.dU), dv = _mm256_set1_epi64x(8 * s.dV);
  __m256i u0, v0, u1, v1;
  slanted_positions(s, 0, &u0, &v0, &u1, &v1);
  int i = 0;
  for (;;) {
    if (i + 8 > s.n) {
      if (i == s.n) break;
      // The last step: the eight pixels that end the line.
      i = s.n - 8;
      slanted_positions(s, i, &u0, &v0, &u1, &v1);
    }
    prefetch_below_avx2<Packed>(s, u0, v0);
    prefetch_below_avx2<Packed>(s, u1, v1);
    // Packing leaves the pixels as [a b e f | c d g h].
    __m256i c =
        _mm256_packus_epi16(slanted_four_avx2<Packed>(u0, v0, s), slanted_four_avx2<Packed>(u1, v1, s));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(3, 1, 2, 0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.dst + i), _mm256_or_si256(c, force));
    u0 = _mm256_add_epi64(u0, du), v0 = _mm256_add_epi64(v0, dv);
    u1 = _mm256_add_epi64(u1, du), v1 = _mm256_add_epi64(v1, dv);
    i += 8;
  }
  return i;
}
#endif

// False when a footprint of the line might not lie inside the texture.
bool filter_opaque_slanted(uint32_t* dst, int n, int64_t U, int64_t dU, int64_t V, int64_t dV, uint32_t force,
                           const FastTriangle& t) {
  int64_t u_last = U + dU * (n - 1), v_last = V + dV * (n - 1);
  auto inside = [](int64_t a, int64_t b, int size) {
    return (a >> kFrac) >= 0 && (b >> kFrac) >= 0 && (a >> kFrac) + 1 < size && (b >> kFrac) + 1 < size;
  };
  if (!inside(U, u_last, t.tex_w) || !inside(V, v_last, t.tex_h)) return false;
  // Two rows below: a row (or a column piece) ahead is too close to hide the
  // fetches when the walk goes in column pieces.
  constexpr double kRowsAhead = 2.0;
  SlantedLine line{dst,
                   n,
                   U,
                   dU,
                   V,
                   dV,
                   force,
                   t.texels,
                   static_cast<size_t>(t.pitch),
                   nullptr,
                   0,
                   to_fixed(t.u_dy * kRowsAhead),
                   to_fixed(t.v_dy * kRowsAhead),
                   (static_cast<int64_t>(t.tex_w) - 2) << kFrac,
                   (static_cast<int64_t>(t.tex_h) - 2) << kFrac};
  int i = 0;
#if defined(__SSE2__)
  // The widest form takes the line but, on a line shorter than its step,
  // the last few pixels, which the narrower ones finish from the texels.
  if (use_avx2()) {
    // The packed colours serve a copy whose alpha is forced opaque.
    if (t.packed && (force >> 24) == 0xFF) {
      SlantedLine packed = line;
      packed.packed = t.packed->bytes.data();
      packed.packed_pitch = t.packed->pitch;
      i = slanted_avx2<true>(packed);
    } else {
      i = slanted_avx2<false>(line);
    }
  }
  i += slanted_sse2(line.part(i, n - i));
#endif
  for (; i < n; ++i) {
    const uint32_t* p = line.at(i);
    uint32_t fx = static_cast<uint32_t>(((U + dU * i) >> (kFrac - 8)) & 255),
             fy = static_cast<uint32_t>(((V + dV * i) >> (kFrac - 8)) & 255);
    dst[i] = FAST_BILERP(p[0], p[1], p[line.pitch], p[line.pitch + 1], fx, fy) | force;
  }
  return true;
}

// Walks the alpha runs of one texel row from left to right.
struct RunCursor {
  const uint32_t* at;
  const uint32_t* end;
  // The run holding texel x (which only grows from call to call): its end
  // and whether it is opaque; end 0 when x is in no run.
  uint32_t find(uint32_t x, bool* opaque) {
    while (at != end && (at[1] & 0x7FFFFFFFu) <= x) at += 2;
    if (at == end || at[0] > x) return 0;
    *opaque = (at[1] >> 31) != 0;
    return at[1] & 0x7FFFFFFFu;
  }
};

RunCursor row_runs(const AlphaRuns& r, size_t row) {
  return RunCursor{r.runs.data() + 2 * size_t{r.row_start[row]},
                   r.runs.data() + 2 * size_t{r.row_start[row + 1]}};
}

template <FastBlend Blend, bool Identity>
void span_textured(const DrawSetup& ds, const FastTriangle& t, uint32_t* dst, int y, int xs, int n,
                   int origin) {
  const FastDraw& f = ds.fast;
  // Positions are formed at the row's origin and stepped from there, so a
  // row drawn in pieces gets the pixels it gets drawn whole.
  const int64_t skip = xs - origin;
  double u = t.u_c + t.u_dx * origin + t.u_dy * y, v = t.v_c + t.v_dx * origin + t.v_dy * y;
  const uint32_t aor = t.alpha_or;
  const uint32_t d = t.colour;
  auto finish = [&](uint32_t texel) __attribute__((always_inline)) {
    return Identity ? (texel | aor) : combine(f.colour_src, f.alpha_src, texel | aor, d);
  };
  if (!t.linear) {
    int64_t dU = to_fixed(t.u_dx), dV = to_fixed(t.v_dx);
    int64_t U = to_fixed(u) + dU * skip, V = to_fixed(v) + dV * skip;
    if (dV == 0) {
      const uint32_t* row =
          t.texels + static_cast<size_t>(wrap_or_clamp(V >> kFrac, t.tex_h, t.wrap_v)) * t.pitch;
      // A 1:1 copy of a row inside the texture (the screen target onto the
      // back buffer).
      int64_t first = U >> kFrac;
      if (Blend == FastBlend::none && Identity && dU == (int64_t{1} << kFrac) && !ds.alpha_test &&
          first >= 0 && first + n <= t.tex_w) {
        const uint32_t* src = row + first;
        uint32_t force = aor | (ds.target_x8 ? 0xFF000000u : 0u);
        if (force == 0) {
          std::memcpy(dst, src, static_cast<size_t>(n) * 4);
          return;
        }
        int i = 0;
#if defined(__SSE2__)
        const __m128i f4 = _mm_set1_epi32(static_cast<int>(force));
        for (; i + 4 <= n; i += 4)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i),
                           _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), f4));
#endif
        for (; i < n; ++i) dst[i] = src[i] | force;
        return;
      }
      for (int i = 0; i < n; ++i, U += dU)
        put<Blend>(ds, dst + i, finish(row[wrap_or_clamp(U >> kFrac, t.tex_w, t.wrap_u)]));
      return;
    }
    for (int i = 0; i < n; ++i, U += dU, V += dV) {
      const uint32_t* row =
          t.texels + static_cast<size_t>(wrap_or_clamp(V >> kFrac, t.tex_h, t.wrap_v)) * t.pitch;
      put<Blend>(ds, dst + i, finish(row[wrap_or_clamp(U >> kFrac, t.tex_w, t.wrap_u)]));
    }
    return;
  }
  // Linear: positions to 1/256 texel (rounded), as the general sampler.
  int64_t dU = to_fixed(t.u_dx), dV = to_fixed(t.v_dx);
  int64_t U = to_fixed(u - 0.5) + (int64_t{1} << (kFrac - 9)) + dU * skip,
          V = to_fixed(v - 0.5) + (int64_t{1} << (kFrac - 9)) + dV * skip;
  // Where the result's alpha is the texels' own, four transparent texels
  // leave the target as it is and four opaque ones need no blend (both
  // exactly what the blend would give).
  const bool alpha_shortcuts = Blend == FastBlend::source_alpha_over && Identity && aor == 0;
  auto pixel = [&](uint32_t * p, const Quad& q, uint32_t fx, uint32_t fy) __attribute__((always_inline)) {
    if (alpha_shortcuts) {
      uint32_t any = (q.c00 | q.c10 | q.c01 | q.c11) >> 24;
      if (any == 0 && !ds.alpha_test) return;
      if ((q.c00 & q.c10 & q.c01 & q.c11) >> 24 == 255) {
        put<FastBlend::none>(ds, p, FAST_BILERP(q.c00, q.c10, q.c01, q.c11, fx, fy));
        return;
      }
    }
    put<Blend>(ds, p, finish(FAST_BILERP(q.c00, q.c10, q.c01, q.c11, fx, fy)));
  };
  if (dV == 0) {
    int64_t iy = V >> kFrac;
    uint32_t fy = static_cast<uint32_t>((V >> (kFrac - 8)) & 255);
    const uint32_t* r0 = t.texels + static_cast<size_t>(wrap_or_clamp(iy, t.tex_h, t.wrap_v)) * t.pitch;
    const uint32_t* r1 = t.texels + static_cast<size_t>(wrap_or_clamp(iy + 1, t.tex_h, t.wrap_v)) * t.pitch;
    int i = 0;
    // Opaque copies (the photograph).
    if (Blend == FastBlend::none && Identity && !ds.alpha_test) {
      filter_opaque(dst, n, U, dU, r0, r1, fy, aor | (ds.target_x8 ? 0xFF000000u : 0u), t);
      return;
    }
    auto wrapped = [&](int end) __attribute__((always_inline)) {
      for (; i < end; ++i, U += dU) {
        int64_t ix = U >> kFrac;
        uint32_t fx = static_cast<uint32_t>((U >> (kFrac - 8)) & 255);
        int x0 = wrap_or_clamp(ix, t.tex_w, t.wrap_u), x1 = wrap_or_clamp(ix + 1, t.tex_w, t.wrap_u);
        pixel(dst + i, Quad{r0[x0], r0[x1], r1[x0], r1[x1]}, fx, fy);
      }
    };
    // A layer with transparent holes and opaque parts, walked forwards: in
    // the stretch of pixels whose footprints lie inside the texture the
    // holes are skipped and the opaque parts filtered as copies, a run at a
    // time; the rest pixel by pixel.
    if (alpha_shortcuts && !ds.alpha_test && t.runs && dU > 0) {
      // Pixels before U reaches texel 0, and from where texel x + 1 leaves
      // the texture.
      int64_t last = (static_cast<int64_t>(t.tex_w) - 1) << kFrac;
      int inside_from = U >= 0 ? 0 : static_cast<int>(std::min<int64_t>((-U + dU - 1) / dU, n));
      int inside_to = U >= last ? 0 : static_cast<int>(std::min<int64_t>((last - U + dU - 1) / dU, n));
      inside_to = std::max(inside_to, inside_from);
      wrapped(inside_from);
      const int64_t row0 = wrap_or_clamp(iy, t.tex_h, t.wrap_v),
                    row1 = wrap_or_clamp(iy + 1, t.tex_h, t.wrap_v);
      RunCursor c0 = row_runs(*t.runs, static_cast<size_t>(row0)),
                c1 = row_runs(*t.runs, static_cast<size_t>(row1));
      const uint32_t force = ds.target_x8 ? 0xFF000000u : 0u;
      while (i < inside_to) {
        auto ix = static_cast<uint32_t>(U >> kFrac);
        bool o0 = false, o1 = false;
        uint32_t e0 = c0.find(ix, &o0), e1 = c1.find(ix, &o1);
        uint32_t e = std::min(e0, e1);
        if (o0 == o1 && e > ix + 1) {
          // Pixels whose two texel columns both lie before e.
          int64_t limit = (static_cast<int64_t>(e) - 1) << kFrac;
          int k = static_cast<int>(std::min<int64_t>((limit - U + dU - 1) / dU, inside_to - i));
          if (o0)
            filter_opaque(dst + i, k, U, dU, r0, r1, fy, force, t);
          else
            U += dU * k;
          i += k;
          continue;
        }
        uint32_t fx = static_cast<uint32_t>((U >> (kFrac - 8)) & 255);
        pixel(dst + i, Quad{r0[ix], r0[ix + 1], r1[ix], r1[ix + 1]}, fx, fy);
        ++i, U += dU;
      }
    }
    wrapped(n);
    return;
  }
  auto wrapped = [&](int from, int to) __attribute__((always_inline)) {
    int64_t Ui = U + dU * from, Vi = V + dV * from;
    for (int i = from; i < to; ++i, Ui += dU, Vi += dV) {
      int64_t ix = Ui >> kFrac, iy = Vi >> kFrac;
      uint32_t fx = static_cast<uint32_t>((Ui >> (kFrac - 8)) & 255),
               fy = static_cast<uint32_t>((Vi >> (kFrac - 8)) & 255);
      const uint32_t* r0 = t.texels + static_cast<size_t>(wrap_or_clamp(iy, t.tex_h, t.wrap_v)) * t.pitch;
      const uint32_t* r1 = t.texels + static_cast<size_t>(wrap_or_clamp(iy + 1, t.tex_h, t.wrap_v)) * t.pitch;
      int x0 = wrap_or_clamp(ix, t.tex_w, t.wrap_u), x1 = wrap_or_clamp(ix + 1, t.tex_w, t.wrap_u);
      pixel(dst + i, Quad{r0[x0], r0[x1], r1[x0], r1[x1]}, fx, fy);
    }
  };
  if (Blend == FastBlend::none && Identity && !ds.alpha_test) {
    // The stretch of pixels whose footprints lie inside the texture (a
    // turned picture's spans begin and end at its edges).
    int a0, b0, a1, b1;
    footprints_inside(U, dU, t.tex_w, n, &a0, &b0);
    footprints_inside(V, dV, t.tex_h, n, &a1, &b1);
    int a = std::max(a0, a1), b = std::min(b0, b1);
    if (b > a && filter_opaque_slanted(dst + a, b - a, U + dU * a, dU, V + dV * a, dV,
                                       aor | (ds.target_x8 ? 0xFF000000u : 0u), t)) {
      wrapped(0, a);
      wrapped(b, n);
      return;
    }
  }
  wrapped(0, n);
}

void clear_alpha(uint32_t* dst, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i keep = _mm_set1_epi32(0x00FFFFFF);
  for (; i + 4 <= n; i += 4) {
    auto* p = reinterpret_cast<__m128i*>(dst + i);
    _mm_storeu_si128(p, _mm_and_si128(_mm_loadu_si128(p), keep));
  }
#endif
  for (; i < n; ++i) dst[i] &= 0x00FFFFFFu;
}

template <FastBlend Blend>
void span_dispatch(const DrawSetup& ds, const FastTriangle& t, uint32_t* dst, int y, int xs, int n,
                   int origin) {
  if (t.constant) {
    span_constant<Blend>(ds, dst, n, t.colour);
    return;
  }
  const FastDraw& f = ds.fast;
  using S = FastSource;
  bool identity =
      (f.colour_src == S::texture ||
       (f.colour_src == S::texture_times_diffuse && (t.colour & 0x00FFFFFFu) == 0x00FFFFFFu)) &&
      (f.alpha_src == S::texture || (f.alpha_src == S::texture_times_diffuse && (t.colour >> 24) == 255));
  // A texture without alpha under an opaque colour blends as a copy.
  bool opaque = t.alpha_or != 0 && (f.alpha_src == S::texture ||
                                    (f.alpha_src == S::texture_times_diffuse && (t.colour >> 24) == 255));
  if (Blend == FastBlend::source_alpha_over && opaque) {
    if (identity)
      span_textured<FastBlend::none, true>(ds, t, dst, y, xs, n, origin);
    else
      span_textured<FastBlend::none, false>(ds, t, dst, y, xs, n, origin);
    return;
  }
  // An opaque copy whose colour is the texture's and whose alpha comes out
  // 0 (the picture tool's photograph: white with zero alpha, blending off)
  // is the copy with the alpha cleared afterwards: the same bytes as the
  // per-pixel combine, through the copy's filtered runs.
  const bool colour_identity = f.colour_src == S::texture || (f.colour_src == S::texture_times_diffuse &&
                                                              (t.colour & 0x00FFFFFFu) == 0x00FFFFFFu);
  const bool alpha_zero =
      (f.alpha_src == S::texture_times_diffuse || f.alpha_src == S::diffuse) && (t.colour >> 24) == 0;
  if (Blend == FastBlend::none && colour_identity && alpha_zero && !ds.alpha_test) {
    span_textured<FastBlend::none, true>(ds, t, dst, y, xs, n, origin);
    if (!ds.target_x8) clear_alpha(dst, n);
    return;
  }
  if (identity)
    span_textured<Blend, true>(ds, t, dst, y, xs, n, origin);
  else
    span_textured<Blend, false>(ds, t, dst, y, xs, n, origin);
}

}  // namespace

void fast_span(const DrawSetup& ds, const FastTriangle& t, int y, int xs, int xe, int origin) {
  auto* dst =
      reinterpret_cast<uint32_t*>(ds.target->raw.data() + static_cast<size_t>(y) * ds.target->pitch) + xs;
  int n = xe - xs;
  switch (ds.fast.blend) {
    case FastBlend::none:
      span_dispatch<FastBlend::none>(ds, t, dst, y, xs, n, origin);
      break;
    case FastBlend::source_alpha_over:
      span_dispatch<FastBlend::source_alpha_over>(ds, t, dst, y, xs, n, origin);
      break;
    case FastBlend::general:
      span_dispatch<FastBlend::general>(ds, t, dst, y, xs, n, origin);
      break;
  }
}

bool fast_walk_in_columns(const FastTriangle& t) {
  return !t.constant && t.linear && t.v_dx != 0.0 && fast_outgrows_caches(t.tex_w, t.tex_h);
}

namespace {
std::atomic<bool> turned_pieces_allowed{true};
}  // namespace

// Measured on a 4096 x 4096 photograph fitted to 1024 x 768 (four texels a
// pixel across, five and a third down) and turned by 3 to 63 degrees, its
// lines fetched from memory in every frame, each pixel asking early for the
// footprints two rows below it (and likewise the photograph's 4000 x 3000
// texels fitted alone). Rows up to 30 degrees from the texel rows are
// fastest whole: the rows below follow them closely enough. Rows more
// steeply across them meet a new texel row at every pixel, and a whole row
// leaves a texel line long before the rows below come back to it; slanted
// columns 256 pixels wide come back to it while it is still close, and take
// some half the time of whole rows from 40 degrees on.
FastPieces fast_turned_pieces(const FastTriangle& t) {
  if (!turned_pieces_allowed.load(std::memory_order_relaxed) || t.v_dx == 0.0) return FastPieces{0, 0.0};
  constexpr int kWidth = 256;
  // The sine of the angle between a pixel row and the texel rows.
  const double tilt = std::fabs(t.v_dx) / std::hypot(t.u_dx, t.v_dx);
  if (!std::isfinite(tilt) || !std::isfinite(t.v_dy) || tilt < 0.5) return FastPieces{0, 0.0};
  // Along a texel row (v constant) x moves by -v_dy / v_dx a row. A slant
  // beyond a piece's width changes little in what the column reads, and
  // bounds the columns a band walks.
  const double slant = std::clamp(-t.v_dy / t.v_dx, -double{kWidth}, double{kWidth});
  return FastPieces{kWidth, slant};
}

void fast_allow_turned_pieces(bool allowed) {
  turned_pieces_allowed.store(allowed, std::memory_order_relaxed);
}

void fast_allow_avx2(bool allowed) {
  avx2_allowed.store(allowed, std::memory_order_relaxed);
}

bool fast_use_avx2() {
  return use_avx2();
}

namespace {

struct PackRows {
  const Pixels* px;
  PackedRgb* out;
};
constexpr UINT kPackRows = 64;  // rows a worker packs at a time

void pack_rows(void* context, unsigned item) {
  const PackRows& job = *static_cast<const PackRows*>(context);
  const Pixels& px = *job.px;
  const uint32_t* texels = px.texels();
  const size_t pitch = px.texel_pitch();
  UINT y0 = item * kPackRows, y1 = std::min(px.height, y0 + kPackRows);
  for (UINT y = y0; y < y1; ++y) {
    const uint32_t* row = texels + y * pitch;
    uint8_t* out = job.out->bytes.data() + y * job.out->pitch;
    for (UINT x = 0; x < px.width; ++x) {
      out[3 * x] = static_cast<uint8_t>(row[x]);
      out[3 * x + 1] = static_cast<uint8_t>(row[x] >> 8);
      out[3 * x + 2] = static_cast<uint8_t>(row[x] >> 16);
    }
  }
}

}  // namespace

void fast_update_packed_rgb(Pixels& px, unsigned threads) {
  // Levels that fit the caches gain nothing from them.
  if (!px.packed_wanted.load(std::memory_order_relaxed) || px.alpha_or() != 0xFF000000u || !px.info ||
      px.info->kind == FormatKind::depth || !fast_outgrows_caches(px.width, px.height))
    return;
  uint64_t version = px.version.load(std::memory_order_acquire);
  if (px.packed_rgb && px.packed_rgb->version == version) return;
  if (!px.packed_rgb) px.packed_rgb = std::make_unique<PackedRgb>();
  PackedRgb& p = *px.packed_rgb;
  p.version = 0;
  if (p.seen != version) {
    // New or changed since the last pass: a level rewritten every frame is
    // never packed.
    p.seen = version;
    p.bytes.assign_zero(0);
    return;
  }
  p.pitch = static_cast<size_t>(px.width) * 3;
  // The padding lets a 64-bit read of the last texel pair stay inside.
  const size_t bytes = p.pitch * px.height + 8;
  if (p.bytes.size() != bytes) p.bytes.assign_zero(bytes);
  if (p.bytes.empty()) return;  // out of memory: the texels serve
  PackRows job{&px, &p};
  run_items(threads, (px.height + kPackRows - 1) / kPackRows, &pack_rows, &job);
  p.version = version;
}

void fast_update_alpha_runs(Pixels& px) {
  if (px.alpha_or() != 0 || !px.info || px.info->kind == FormatKind::depth || px.width == 0) return;
  uint64_t version = px.version.load(std::memory_order_acquire);
  if (px.alpha_runs && px.alpha_runs->version == version) return;
  if (!px.alpha_runs) px.alpha_runs = std::make_unique<AlphaRuns>();
  AlphaRuns& r = *px.alpha_runs;
  constexpr uint32_t kMinRun = 4;
  r.row_start.assign(px.height + 1, 0);
  r.runs.clear();
  const uint32_t* texels = px.texels();
  const UINT pitch = px.texel_pitch();
  for (UINT y = 0; y < px.height; ++y) {
    r.row_start[y] = static_cast<uint32_t>(r.runs.size() / 2);
    const uint32_t* row = texels + static_cast<size_t>(y) * pitch;
    UINT x = 0;
    while (x < px.width) {
      uint32_t a = row[x] >> 24;
      UINT end = x + 1;
      if (a == 0 || a == 255)
        while (end < px.width && (row[end] >> 24) == a) ++end;
      if ((a == 0 || a == 255) && end - x >= kMinRun) {
        r.runs.push_back(x);
        r.runs.push_back(end | (a == 255 ? 0x80000000u : 0u));
      }
      x = end;
    }
  }
  r.row_start[px.height] = static_cast<uint32_t>(r.runs.size() / 2);
  r.version = version;
}

}  // namespace d3d9sw
