// Pixel formats of the software device: what each one is, and how its raw
// layout reads as ARGB for sampling and read-back.
#include <cmath>
#include <cstring>

#include "compat/d3d9/d3d9_internal.h"

namespace d3d9sw {
namespace {

using K = FormatKind;

// Each row gives the format, its kind, its bytes, then whether it can be sampled, drawn into and
// carries alpha. The byte count is the step format_to_argb takes between pixels or blocks, so it
// has to match what the decoders read. A new colour row also needs a case in texel_argb, or its
// texels all read as 0.
constexpr FormatInfo kFormats[] = {
    {D3DFMT_A8R8G8B8, K::colour, 4, true, true, true},
    {D3DFMT_X8R8G8B8, K::colour, 4, true, true, false},
    {D3DFMT_R8G8B8, K::colour, 3, true, false, false},
    {D3DFMT_R5G6B5, K::colour, 2, true, false, false},
    {D3DFMT_X1R5G5B5, K::colour, 2, true, false, false},
    {D3DFMT_A1R5G5B5, K::colour, 2, true, false, true},
    {D3DFMT_A4R4G4B4, K::colour, 2, true, false, true},
    {D3DFMT_X4R4G4B4, K::colour, 2, true, false, false},
    {D3DFMT_A8, K::colour, 1, true, false, true},
    {D3DFMT_L8, K::colour, 1, true, false, false},
    {D3DFMT_A8L8, K::colour, 2, true, false, true},
    {D3DFMT_L16, K::colour, 2, true, false, false},
    {D3DFMT_A8B8G8R8, K::colour, 4, true, false, true},
    {D3DFMT_X8B8G8R8, K::colour, 4, true, false, false},
    {D3DFMT_G16R16, K::colour, 4, true, false, false},
    {D3DFMT_A2R10G10B10, K::colour, 4, true, false, true},
    {D3DFMT_A2B10G10R10, K::colour, 4, true, false, true},
    {D3DFMT_A16B16G16R16, K::colour, 8, true, false, true},
    {D3DFMT_R16F, K::colour, 2, true, false, false},
    {D3DFMT_G16R16F, K::colour, 4, true, false, false},
    {D3DFMT_A16B16G16R16F, K::colour, 8, true, false, true},
    {D3DFMT_R32F, K::colour, 4, true, false, false},
    {D3DFMT_G32R32F, K::colour, 8, true, false, false},
    {D3DFMT_A32B32G32R32F, K::colour, 16, true, false, true},
    {D3DFMT_DXT1, K::block, 8, true, false, true},
    {D3DFMT_DXT2, K::block, 16, true, false, true},
    {D3DFMT_DXT3, K::block, 16, true, false, true},
    {D3DFMT_DXT4, K::block, 16, true, false, true},
    {D3DFMT_DXT5, K::block, 16, true, false, true},
    {D3DFMT_D16, K::depth, 2, false, false, false},
    {D3DFMT_D16_LOCKABLE, K::depth, 2, false, false, false},
    {D3DFMT_D24S8, K::depth, 4, false, false, false},
    {D3DFMT_D24X8, K::depth, 4, false, false, false},
    {D3DFMT_D24X4S4, K::depth, 4, false, false, false},
    {D3DFMT_D15S1, K::depth, 2, false, false, false},
    {D3DFMT_D24FS8, K::depth, 4, false, false, false},
    {D3DFMT_D32, K::depth, 4, false, false, false},
    {D3DFMT_INDEX16, K::index, 2, false, false, false},
    {D3DFMT_INDEX32, K::index, 4, false, false, false},
};

// Repeats the top bits in the freed low ones, so the range ends stay exact: 31 gives 248 | 7 = 255
// and 0 stays 0. Inputs above 31 would spill into the next channel in pack.
inline uint32_t expand5(uint32_t v) {
  return (v << 3) | (v >> 2);
}
inline uint32_t expand6(uint32_t v) {
  return (v << 2) | (v >> 4);
}
// Drops the two low bits without rounding: 1023 gives 255, and 3 gives 0.
inline uint32_t expand10(uint32_t v) {
  return v >> 2;
}
inline uint32_t pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}

// Red needs no mask because callers pass a 16-bit word, which leaves five bits after the shift.
uint32_t from_565(uint32_t v) {
  return pack(255, expand5(v >> 11), expand6((v >> 5) & 63), expand5(v & 31));
}

// Clamps before the cast, since converting an out-of-range float to an integer is undefined.
// Values between round to nearest: 0.5 gives 127.5 + 0.5 = 128.
inline uint32_t unit_to_byte(float f) {
  if (!(f > 0.0f)) return 0;  // also NaN
  if (f >= 1.0f) return 255;
  return static_cast<uint32_t>(f * 255.0f + 0.5f);
}

// Exponent 0 covers zero and the subnormals, which have no hidden bit and count in steps of 2^-24.
// Normal values add the hidden bit 0x400: 0x3C00 has exponent 15 and mantissa 0, so 1024 * 2^-10 =
// 1.0. Exponent 31 is infinity, or NaN when the mantissa is not zero.
float half_to_float(uint16_t h) {
  uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
  float v;
  if (exp == 0)
    v = std::ldexp(static_cast<float>(mant), -24);
  else if (exp == 31)
    v = mant ? NAN : INFINITY;
  else
    v = std::ldexp(static_cast<float>(mant | 0x400), static_cast<int>(exp) - 25);
  return sign ? -v : v;
}

// Built from single bytes, so the pointer needs no alignment and the little-endian layout holds on
// any host.
uint16_t rd16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
float rdf(const uint8_t* p) {
  uint32_t u = rd32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Decodes one texel of a colour format; block formats go through dxt_decode_block instead. Formats
// without alpha come out opaque, and any format not listed gives 0, transparent black.
uint32_t texel_argb(D3DFORMAT format, const uint8_t* p) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
      return rd32(p);
    case D3DFMT_X8R8G8B8:
      // The top byte of the raw word is unused and may hold anything, so alpha is forced to 255.
      return rd32(p) | 0xFF000000u;
    case D3DFMT_R8G8B8:
      return pack(255, p[2], p[1], p[0]);
    case D3DFMT_R5G6B5:
      return from_565(rd16(p));
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      uint32_t v = rd16(p);
      uint32_t a = format == D3DFMT_X1R5G5B5 ? 255 : ((v >> 15) ? 255 : 0);
      return pack(a, expand5((v >> 10) & 31), expand5((v >> 5) & 31), expand5(v & 31));
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
      uint32_t v = rd16(p);
      // Multiplying by 17 copies the four bits into both halves of the byte: 8 becomes 136 and 15
      // becomes 255.
      uint32_t a = format == D3DFMT_X4R4G4B4 ? 255 : (v >> 12) * 17;
      return pack(a, ((v >> 8) & 15) * 17, ((v >> 4) & 15) * 17, (v & 15) * 17);
    }
    case D3DFMT_A8:
      return pack(p[0], 0, 0, 0);
    case D3DFMT_L8:
      return pack(255, p[0], p[0], p[0]);
    case D3DFMT_A8L8:
      return pack(p[1], p[0], p[0], p[0]);
    case D3DFMT_L16: {
      uint32_t l = rd16(p) >> 8;
      return pack(255, l, l, l);
    }
    case D3DFMT_A8B8G8R8:
      return pack(p[3], p[0], p[1], p[2]);
    case D3DFMT_X8B8G8R8:
      return pack(255, p[0], p[1], p[2]);
    case D3DFMT_G16R16:
      // Red is the low word and comes first in memory. The channel the format lacks reads as 255,
      // as in the one- and two-channel float formats below.
      return pack(255, rd16(p) >> 8, rd16(p + 2) >> 8, 255);
    case D3DFMT_A2R10G10B10: {
      uint32_t v = rd32(p);
      // Two alpha bits times 85 spread over the full range: 0, 85, 170, 255.
      return pack((v >> 30) * 85, expand10((v >> 20) & 1023), expand10((v >> 10) & 1023), expand10(v & 1023));
    }
    case D3DFMT_A2B10G10R10: {
      uint32_t v = rd32(p);
      return pack((v >> 30) * 85, expand10(v & 1023), expand10((v >> 10) & 1023), expand10((v >> 20) & 1023));
    }
    case D3DFMT_A16B16G16R16:
      return pack(rd16(p + 6) >> 8, rd16(p) >> 8, rd16(p + 2) >> 8, rd16(p + 4) >> 8);
    case D3DFMT_R16F:
      return pack(255, unit_to_byte(half_to_float(rd16(p))), 255, 255);
    case D3DFMT_G16R16F:
      return pack(255, unit_to_byte(half_to_float(rd16(p))), unit_to_byte(half_to_float(rd16(p + 2))), 255);
    case D3DFMT_A16B16G16R16F:
      return pack(unit_to_byte(half_to_float(rd16(p + 6))), unit_to_byte(half_to_float(rd16(p))),
                  unit_to_byte(half_to_float(rd16(p + 2))), unit_to_byte(half_to_float(rd16(p + 4))));
    case D3DFMT_R32F:
      return pack(255, unit_to_byte(rdf(p)), 255, 255);
    case D3DFMT_G32R32F:
      return pack(255, unit_to_byte(rdf(p)), unit_to_byte(rdf(p + 4)), 255);
    case D3DFMT_A32B32G32R32F:
      return pack(unit_to_byte(rdf(p + 12)), unit_to_byte(rdf(p)), unit_to_byte(rdf(p + 4)),
                  unit_to_byte(rdf(p + 8)));
    default:
      return 0;
  }
}

// The blends of the block formats follow the platform's integer formulas:
// thirds, sevenths and fifths are rounded to nearest ((2 c0 + c1 + 1) / 3),
// the half of the three-colour mode is truncated ((c0 + c1) / 2).
enum class BlendRounding { nearest, down };

// A blend of two 8-bit channels with weights w0 and w1.
inline uint32_t blend_channel(uint32_t c0, uint32_t c1, uint32_t w0, uint32_t w1,
                              BlendRounding rounding = BlendRounding::nearest) {
  // Half the total, cut to an integer, makes the division round to nearest. With weights 2 and 1,
  // channels 10 and 11 give (20 + 11 + 1) / 3 = 10; with 1 and 2 they give (10 + 22 + 1) / 3 = 11.
  uint32_t total = w0 + w1;
  uint32_t bias = rounding == BlendRounding::nearest ? total / 2 : 0;
  return (c0 * w0 + c1 * w1 + bias) / total;
}

uint32_t blend_argb(uint32_t c0, uint32_t c1, uint32_t w0, uint32_t w1, BlendRounding rounding) {
  // Alpha starts at 255 and the loop stops before bit 24, so the end points' own alpha is not
  // blended.
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8)
    out |= blend_channel((c0 >> shift) & 0xFF, (c1 >> shift) & 0xFF, w0, w1, rounding) << shift;
  return out;
}

}  // namespace

void dxt_colour_palette(const uint8_t* colour_part, bool dxt1, uint32_t palette[4]) {
  uint32_t c0 = rd16(colour_part), c1 = rd16(colour_part + 2);
  palette[0] = from_565(c0);
  palette[1] = from_565(c1);
  // The mode depends on the raw 16-bit words, not on the expanded colours, and equal words take
  // the three-colour mode in DXT1.
  if (c0 > c1 || !dxt1) {
    palette[2] = blend_argb(palette[0], palette[1], 2, 1, BlendRounding::nearest);
    palette[3] = blend_argb(palette[0], palette[1], 1, 2, BlendRounding::nearest);
  } else {
    palette[2] = blend_argb(palette[0], palette[1], 1, 1, BlendRounding::down);
    palette[3] = 0;
  }
}

void dxt_alpha_palette(uint32_t a0, uint32_t a1, uint32_t palette[8]) {
  palette[0] = a0;
  palette[1] = a1;
  // The order of the end points picks the mode. For 255 and 0 six steps lie between, the first
  // (255 * 6 + 3) / 7 = 219. Otherwise, equal values included, there are four steps in fifths, and
  // the last two entries are fixed at 0 and 255.
  if (a0 > a1) {
    for (uint32_t i = 1; i < 7; ++i) palette[i + 1] = blend_channel(a0, a1, 7 - i, i);
  } else {
    for (uint32_t i = 1; i < 5; ++i) palette[i + 1] = blend_channel(a0, a1, 5 - i, i);
    palette[6] = 0;
    palette[7] = 255;
  }
}

void dxt_decode_block(D3DFORMAT format, const uint8_t* block, uint32_t out[16]) {
  // DXT1 blocks hold only the colour part; the others put 8 bytes of alpha before it.
  const uint8_t* colour = format == D3DFMT_DXT1 ? block : block + 8;
  uint32_t palette[4];
  dxt_colour_palette(colour, format == D3DFMT_DXT1, palette);
  uint32_t bits = rd32(colour + 4);
  // Two bits per texel, lowest bits first, starting at the top left and going row by row.
  for (int i = 0; i < 16; ++i) out[i] = palette[(bits >> (2 * i)) & 3];
  // DXT2 decodes like DXT3, and DXT4 like DXT5 below; premultiplied colours stay as stored.
  if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
    for (int i = 0; i < 16; ++i) {
      // Even texels use the low half of the byte: texel 5 is the high half of byte 2.
      uint32_t v = (block[i / 2] >> ((i & 1) * 4)) & 15;
      out[i] = (out[i] & 0x00FFFFFFu) | ((v * 17) << 24);
    }
  } else if (format == D3DFMT_DXT4 || format == D3DFMT_DXT5) {
    uint32_t alphas[8];
    dxt_alpha_palette(block[0], block[1], alphas);
    uint64_t abits = 0;
    // The 3-bit indices cross byte boundaries (texel 2 uses bits 6 to 8), so all 48 bits are
    // gathered into one word first.
    for (int i = 0; i < 6; ++i) abits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) {
      uint32_t k = static_cast<uint32_t>((abits >> (3 * i)) & 7);
      out[i] = (out[i] & 0x00FFFFFFu) | (alphas[k] << 24);
    }
  }
}

// The pointer leads into the static table, so it stays valid and must not be freed.
const FormatInfo* format_info(D3DFORMAT format) {
  for (const FormatInfo& f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

UINT format_pitch(const FormatInfo& info, UINT width) {
  // Partial blocks count as whole ones: a DXT1 level 5 pixels wide has 2 blocks, 16 bytes a row.
  if (info.kind == FormatKind::block) return ((width + 3) / 4) * info.bytes;
  return width * info.bytes;
}

UINT format_rows(const FormatInfo& info, UINT height) {
  return info.kind == FormatKind::block ? (height + 3) / 4 : height;
}

bool format_has_alpha(D3DFORMAT format) {
  const FormatInfo* info = format_info(format);
  return info && info->alpha;
}

// The rectangle is half-open, and both raw and argb point at the start of the level, not of the
// rectangle. pitch counts bytes, and for block formats it spans one row of blocks; argb_pitch_px
// counts pixels.
void format_to_argb(const FormatInfo& info, const uint8_t* raw, UINT pitch, UINT x0, UINT y0, UINT x1,
                    UINT y1, uint32_t* argb, UINT argb_pitch_px) {
  if (info.kind == FormatKind::block) {
    // The caller's rectangle is in pixels; whole blocks are decoded and
    // clipped to it.
    uint32_t block[16];
    for (UINT by = y0 / 4; by * 4 < y1; ++by) {
      for (UINT bx = x0 / 4; bx * 4 < x1; ++bx) {
        dxt_decode_block(info.format, raw + by * pitch + bx * info.bytes, block);
        for (UINT j = 0; j < 4; ++j) {
          UINT y = by * 4 + j;
          // Besides the rectangle's edges, this keeps the padding texels of a level smaller than a
          // block from being written past its end.
          if (y < y0 || y >= y1) continue;
          for (UINT i = 0; i < 4; ++i) {
            UINT x = bx * 4 + i;
            if (x < x0 || x >= x1) continue;
            argb[y * argb_pitch_px + x] = block[j * 4 + i];
          }
        }
      }
    }
    return;
  }
  for (UINT y = y0; y < y1; ++y) {
    const uint8_t* row = raw + y * pitch;
    uint32_t* out = argb + y * argb_pitch_px;
    for (UINT x = x0; x < x1; ++x) out[x] = texel_argb(info.format, row + x * info.bytes);
  }
}

// Gives the bits to OR into texels when there is no converted copy: raw X8R8G8B8 words have an
// undefined top byte. A copy in argb already had its alpha set by texel_argb.
uint32_t Pixels::alpha_or() const {
  return (argb.empty() && info && info->format == D3DFMT_X8R8G8B8) ? 0xFF000000u : 0u;
}

void Pixels::refresh_argb(UINT x0, UINT y0, UINT x1, UINT y1) {
  if (argb.empty() || !info) return;
  // Clamping comes before the empty test, so a rectangle wholly outside the level ends up empty
  // and is dropped. At width 64, columns 60 to 80 become 60 to 64.
  if (x1 > width) x1 = width;
  if (y1 > height) y1 = height;
  if (x0 >= x1 || y0 >= y1) return;
  format_to_argb(*info, raw.data(), pitch, x0, y0, x1, y1, argb.data(), width);
}

}  // namespace d3d9sw
