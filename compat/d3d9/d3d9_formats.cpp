// Pixel formats of the software device: what each one is, and how its raw
// layout reads as ARGB for sampling and read-back.
#include <cmath>
#include <cstring>

#include "compat/d3d9/d3d9_internal.h"

namespace d3d9sw {
namespace {

using K = FormatKind;

constexpr FormatInfo kFormats[] = {
    {D3DFMT_A8R8G8B8, K::colour, 4, true, true},
    {D3DFMT_X8R8G8B8, K::colour, 4, true, true},
    {D3DFMT_R8G8B8, K::colour, 3, true, false},
    {D3DFMT_R5G6B5, K::colour, 2, true, false},
    {D3DFMT_X1R5G5B5, K::colour, 2, true, false},
    {D3DFMT_A1R5G5B5, K::colour, 2, true, false},
    {D3DFMT_A4R4G4B4, K::colour, 2, true, false},
    {D3DFMT_X4R4G4B4, K::colour, 2, true, false},
    {D3DFMT_A8, K::colour, 1, true, false},
    {D3DFMT_L8, K::colour, 1, true, false},
    {D3DFMT_A8L8, K::colour, 2, true, false},
    {D3DFMT_L16, K::colour, 2, true, false},
    {D3DFMT_A8B8G8R8, K::colour, 4, true, false},
    {D3DFMT_X8B8G8R8, K::colour, 4, true, false},
    {D3DFMT_G16R16, K::colour, 4, true, false},
    {D3DFMT_A2R10G10B10, K::colour, 4, true, false},
    {D3DFMT_A2B10G10R10, K::colour, 4, true, false},
    {D3DFMT_A16B16G16R16, K::colour, 8, true, false},
    {D3DFMT_R16F, K::colour, 2, true, false},
    {D3DFMT_G16R16F, K::colour, 4, true, false},
    {D3DFMT_A16B16G16R16F, K::colour, 8, true, false},
    {D3DFMT_R32F, K::colour, 4, true, false},
    {D3DFMT_G32R32F, K::colour, 8, true, false},
    {D3DFMT_A32B32G32R32F, K::colour, 16, true, false},
    {D3DFMT_DXT1, K::block, 8, true, false},
    {D3DFMT_DXT2, K::block, 16, true, false},
    {D3DFMT_DXT3, K::block, 16, true, false},
    {D3DFMT_DXT4, K::block, 16, true, false},
    {D3DFMT_DXT5, K::block, 16, true, false},
    {D3DFMT_D16, K::depth, 2, false, false},
    {D3DFMT_D16_LOCKABLE, K::depth, 2, false, false},
    {D3DFMT_D24S8, K::depth, 4, false, false},
    {D3DFMT_D24X8, K::depth, 4, false, false},
    {D3DFMT_D24X4S4, K::depth, 4, false, false},
    {D3DFMT_D15S1, K::depth, 2, false, false},
    {D3DFMT_D24FS8, K::depth, 4, false, false},
    {D3DFMT_D32, K::depth, 4, false, false},
    {D3DFMT_INDEX16, K::index, 2, false, false},
    {D3DFMT_INDEX32, K::index, 4, false, false},
};

inline uint32_t expand5(uint32_t v) {
  return (v << 3) | (v >> 2);
}
inline uint32_t expand6(uint32_t v) {
  return (v << 2) | (v >> 4);
}
inline uint32_t expand10(uint32_t v) {
  return v >> 2;
}
inline uint32_t pack(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}

inline uint32_t unit_to_byte(float f) {
  if (!(f > 0.0f)) return 0;  // also NaN
  if (f >= 1.0f) return 255;
  return static_cast<uint32_t>(f * 255.0f + 0.5f);
}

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

uint32_t texel_argb(D3DFORMAT format, const uint8_t* p) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
      return rd32(p);
    case D3DFMT_X8R8G8B8:
      return rd32(p) | 0xFF000000u;
    case D3DFMT_R8G8B8:
      return pack(255, p[2], p[1], p[0]);
    case D3DFMT_R5G6B5: {
      uint32_t v = rd16(p);
      return pack(255, expand5(v >> 11), expand6((v >> 5) & 63), expand5(v & 31));
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      uint32_t v = rd16(p);
      uint32_t a = format == D3DFMT_X1R5G5B5 ? 255 : ((v >> 15) ? 255 : 0);
      return pack(a, expand5((v >> 10) & 31), expand5((v >> 5) & 31), expand5(v & 31));
    }
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4: {
      uint32_t v = rd16(p);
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
      return pack(255, rd16(p) >> 8, rd16(p + 2) >> 8, 255);
    case D3DFMT_A2R10G10B10: {
      uint32_t v = rd32(p);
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

// One 4x4 block of a DXT format into 16 ARGB words.
void decode_block(D3DFORMAT format, const uint8_t* block, uint32_t out[16]) {
  const uint8_t* colour = format == D3DFMT_DXT1 ? block : block + 8;
  uint32_t c0 = rd16(colour), c1 = rd16(colour + 2);
  uint32_t r[4], g[4], b[4], a[4] = {255, 255, 255, 255};
  r[0] = expand5(c0 >> 11), g[0] = expand6((c0 >> 5) & 63), b[0] = expand5(c0 & 31);
  r[1] = expand5(c1 >> 11), g[1] = expand6((c1 >> 5) & 63), b[1] = expand5(c1 & 31);
  if (format != D3DFMT_DXT1 || c0 > c1) {
    r[2] = (2 * r[0] + r[1]) / 3, g[2] = (2 * g[0] + g[1]) / 3, b[2] = (2 * b[0] + b[1]) / 3;
    r[3] = (r[0] + 2 * r[1]) / 3, g[3] = (g[0] + 2 * g[1]) / 3, b[3] = (b[0] + 2 * b[1]) / 3;
  } else {
    r[2] = (r[0] + r[1]) / 2, g[2] = (g[0] + g[1]) / 2, b[2] = (b[0] + b[1]) / 2;
    r[3] = g[3] = b[3] = 0;
    a[3] = 0;
  }
  uint32_t bits = rd32(colour + 4);
  for (int i = 0; i < 16; ++i) {
    uint32_t k = (bits >> (2 * i)) & 3;
    out[i] = pack(a[k], r[k], g[k], b[k]);
  }
  if (format == D3DFMT_DXT2 || format == D3DFMT_DXT3) {
    for (int i = 0; i < 16; ++i) {
      uint32_t v = (block[i / 2] >> ((i & 1) * 4)) & 15;
      out[i] = (out[i] & 0x00FFFFFFu) | ((v * 17) << 24);
    }
  } else if (format == D3DFMT_DXT4 || format == D3DFMT_DXT5) {
    uint32_t a0 = block[0], a1 = block[1], av[8];
    av[0] = a0, av[1] = a1;
    if (a0 > a1) {
      for (int i = 1; i < 7; ++i) av[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
      for (int i = 1; i < 5; ++i) av[i + 1] = ((5 - i) * a0 + i * a1) / 5;
      av[6] = 0, av[7] = 255;
    }
    uint64_t abits = 0;
    for (int i = 0; i < 6; ++i) abits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) {
      uint32_t k = static_cast<uint32_t>((abits >> (3 * i)) & 7);
      out[i] = (out[i] & 0x00FFFFFFu) | (av[k] << 24);
    }
  }
}

}  // namespace

const FormatInfo* format_info(D3DFORMAT format) {
  for (const FormatInfo& f : kFormats)
    if (f.format == format) return &f;
  return nullptr;
}

UINT format_pitch(const FormatInfo& info, UINT width) {
  if (info.kind == FormatKind::block) return ((width + 3) / 4) * info.bytes;
  return width * info.bytes;
}

UINT format_rows(const FormatInfo& info, UINT height) {
  return info.kind == FormatKind::block ? (height + 3) / 4 : height;
}

bool format_has_alpha(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8:
    case D3DFMT_A8L8:
    case D3DFMT_A8B8G8R8:
    case D3DFMT_A2R10G10B10:
    case D3DFMT_A2B10G10R10:
    case D3DFMT_A16B16G16R16:
    case D3DFMT_A16B16G16R16F:
    case D3DFMT_A32B32G32R32F:
    case D3DFMT_DXT1:
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
      return true;
    default:
      return false;
  }
}

void format_to_argb(const FormatInfo& info, const uint8_t* raw, UINT pitch, UINT x0, UINT y0, UINT x1,
                    UINT y1, uint32_t* argb, UINT argb_pitch_px) {
  if (info.kind == FormatKind::block) {
    // The caller's rectangle is in pixels; whole blocks are decoded and
    // clipped to it.
    uint32_t block[16];
    for (UINT by = y0 / 4; by * 4 < y1; ++by) {
      for (UINT bx = x0 / 4; bx * 4 < x1; ++bx) {
        decode_block(info.format, raw + by * pitch + bx * info.bytes, block);
        for (UINT j = 0; j < 4; ++j) {
          UINT y = by * 4 + j;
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

uint32_t Pixels::alpha_or() const {
  return (argb.empty() && info && info->format == D3DFMT_X8R8G8B8) ? 0xFF000000u : 0u;
}

void Pixels::refresh_argb(UINT x0, UINT y0, UINT x1, UINT y1) {
  if (argb.empty() || !info) return;
  if (x1 > width) x1 = width;
  if (y1 > height) y1 = height;
  if (x0 >= x1 || y0 >= y1) return;
  format_to_argb(*info, raw.data(), pitch, x0, y0, x1, y1, argb.data(), width);
}

}  // namespace d3d9sw
