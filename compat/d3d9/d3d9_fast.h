#pragma once
// Fast spans for the common 2D case: screen-space triangles with equal
// 1/w and one diffuse colour, at most one texture (point or linear, wrap or
// clamp), no depth, stencil or fog, no blend or source-alpha blending (any
// other blend through the general blend). They give the same pixels as the
// general path.
#include "compat/d3d9/d3d9_pipeline.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace d3d9sw {

// Whether a level of w x h texels outgrows the caches (2^21 texels or more).
constexpr bool fast_outgrows_caches(size_t w, size_t h) {
  return w * h >= (size_t{1} << 21);
}

struct FastTriangle {
  // Texel coordinates of the chosen level: u(x, y) = u_c + u_dx x + u_dy y.
  double u_c, u_dx, u_dy, v_c, v_dx, v_dy;
  const uint32_t* texels;
  int tex_w, tex_h, pitch;
  uint32_t alpha_or;
  bool linear;
  bool wrap_u, wrap_v;      // wrap (else clamp)
  bool constant;            // every pixel gets colour
  uint32_t colour;          // constant colour, or the diffuse to combine with
  const AlphaRuns* runs;    // the level's alpha runs when current, else null
  const PackedRgb* packed;  // the level's packed colours when current, else null
};

// Brings the alpha runs of a level up to date (levels whose texels carry
// alpha); called while nothing draws from it.
void fast_update_alpha_runs(Pixels& px);

// The spans take their AVX2 forms where the processor has them (the
// default) or, when not allowed, their SSE2 forms; the pixels are the same.
void fast_allow_avx2(bool allowed);

// Brings the packed colours of a large level without alpha up to date (see
// PackedRgb), with up to threads threads; called while nothing draws from
// it.
void fast_update_packed_rgb(Pixels& px, unsigned threads);

// Decides once per draw whether its state allows the fast spans.
void fast_classify(DrawSetup& ds);
// Decides once per draw, after fast_classify, whether it takes the 3D
// spans (Fast3D).
void fast3d_classify(DrawSetup& ds);
// Whether the spans take their AVX2 forms (see fast_allow_avx2).
bool fast_use_avx2();

// The texture times the diffuse colour, per channel.
inline uint32_t modulate(uint32_t t, uint32_t d) {
  return (mul255(t >> 24, d >> 24) << 24) | (mul255((t >> 16) & 0xFF, (d >> 16) & 0xFF) << 16) |
         (mul255((t >> 8) & 0xFF, (d >> 8) & 0xFF) << 8) | mul255(t & 0xFF, d & 0xFF);
}

#if defined(__SSE2__)
// lerp_argb on 16-bit words: (lo (256 - w) + hi w + 128) / 256.
inline __m128i lerp_words_sse2(__m128i lo, __m128i hi, __m128i w) {
  __m128i g = _mm_sub_epi16(_mm_set1_epi16(256), w);
  return _mm_srli_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(lo, g), _mm_mullo_epi16(hi, w)), _mm_set1_epi16(128)), 8);
}

// The same arithmetic as lerp_argb, bilerp and over, on the four channels
// of a pixel at once in 16-bit lanes (every intermediate fits 16 bits).
inline uint32_t bilerp_sse(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, uint32_t fx, uint32_t fy) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi16(128);
  // [c00 | c10] and [c01 | c11] as 8 words each; weights [256 - fx | fx].
  __m128i top = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, static_cast<int>(c10), static_cast<int>(c00)), zero);
  __m128i bot = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, static_cast<int>(c11), static_cast<int>(c01)), zero);
  // Words [256 - fx, fx] spread to four of each by two unpacks.
  __m128i wx = _mm_cvtsi32_si128(static_cast<int>((fx << 16) | (256 - fx)));
  wx = _mm_unpacklo_epi16(wx, wx);
  wx = _mm_unpacklo_epi32(wx, wx);
  top = _mm_mullo_epi16(top, wx);
  bot = _mm_mullo_epi16(bot, wx);
  top = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(top, _mm_srli_si128(top, 8)), round), 8);
  bot = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(bot, _mm_srli_si128(bot, 8)), round), 8);
  __m128i v = lerp_words_sse2(top, bot, _mm_set1_epi16(static_cast<short>(fy)));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, zero)));
}
#endif

// Stage 0 as the fast spans run it: texel t, diffuse colour d.
inline uint32_t combine(FastSource colour_src, FastSource alpha_src, uint32_t t, uint32_t d) {
  using S = FastSource;
  uint32_t m =
      (colour_src == S::texture_times_diffuse || alpha_src == S::texture_times_diffuse) ? modulate(t, d) : 0;
  uint32_t rgb = colour_src == S::texture ? t : colour_src == S::texture_times_diffuse ? m : d;
  uint32_t a = alpha_src == S::texture ? t : alpha_src == S::texture_times_diffuse ? m : d;
  return (rgb & 0x00FFFFFFu) | (a & 0xFF000000u);
}
// Per triangle: false when the triangle needs the general path.
bool fast_setup(const DrawSetup& ds, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                FastTriangle& out);
// Pixels [xs, xe) of row y, whose first pixel under the draw's clip is
// origin (<= xs): positions are stepped from there, so a row drawn in
// pieces gets the same pixels as drawn whole.
void fast_span(const DrawSetup& ds, const FastTriangle& t, int y, int xs, int xe, int origin);
// True for a filtered triangle that crosses texel rows along its pixel rows
// (a turned picture) in a level too large for the caches. Its rows meet a
// new texel row at nearly every pixel, so a long row leaves each texel row
// before it reaches that row's next cache line; the memory serves it best
// in narrow columns, where the few rows of one column meet the same texel
// rows again while their lines are still close.
bool fast_walk_in_columns(const FastTriangle& t);

// How a band of rows drawn on one thread walks such a triangle: in pieces
// `width` pixels wide, each one row's part of a column whose left edge
// moves `slant` pixels from row to row, all rows of a column before the
// next; width 0 for whole rows. A slanted column follows the texel rows, so
// that its rows meet the lines the rows above them brought in.
struct FastPieces {
  int width;
  double slant;
};
FastPieces fast_turned_pieces(const FastTriangle& t);
// Whole rows only, when not allowed (the pixels are the same), for every
// device of the process.
void fast_allow_turned_pieces(bool allowed);

}  // namespace d3d9sw
