// Pixel layouts of the texture formats the loader reads and writes: packing
// ARGB into them, unpacking them, and the 4x4 block codings.
#include <algorithm>
#include <cstring>

#include "compat/d3d9/d3d9_formats.h"
#include "compat/d3dx9/image.h"

namespace {

// Widens an n-bit channel value to 8 bits by replicating its top bits.
constexpr uint32_t widen(uint32_t v, int bits) {
  if (bits >= 8) return v & 0xFF;
  uint32_t out = v << (8 - bits);
  // Each pass fills in further low bits from those already there: the 4-bit value 0xA becomes
  // 0xA0, then 0xAA. The 5-bit value 16 becomes 0x80, then 0x84. The step is the bit count, so
  // that must not be 0.
  for (int have = bits; have < 8; have += bits) out |= out >> bits;
  return out & 0xFF;
}

uint32_t rd16(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
void wr16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

uint32_t from565(uint32_t v) {
  return 0xFF000000u | widen(v >> 11 & 31, 5) << 16 | widen(v >> 5 & 63, 6) << 8 | widen(v & 31, 5);
}

// Drops the low bits without rounding: red 0x87 is stored as 16 and comes back from from565 as
// 0x84. Packing that again gives 16, so repeated trips lose nothing more.
uint32_t to565(uint32_t c) {
  return (c >> 19 & 31) << 11 | (c >> 10 & 63) << 5 | (c >> 3 & 31);
}

uint32_t luminance(uint32_t c) {
  // Rec. 601 weights in 8.8 fixed point, rounded.
  uint32_t r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
  // The weights add up to 256, so a grey pixel keeps its value and white stays 255: (255 * 256 +
  // 128) >> 8.
  return (r * 77 + g * 150 + b * 29 + 128) >> 8;
}

// Formats the row converters below handle; their sizes and alpha come from
// the device's format table.
bool converted(uint32_t format) {
  // A format listed here needs a case in both dxfmt_pack_row and dxfmt_unpack_row, and a row in
  // the device's table, as dxfmt_bytes_per_pixel reads that row without a test.
  switch (format) {
    case dxfmt::a8r8g8b8:
    case dxfmt::x8r8g8b8:
    case dxfmt::r8g8b8:
    case dxfmt::r5g6b5:
    case dxfmt::x1r5g5b5:
    case dxfmt::a1r5g5b5:
    case dxfmt::a4r4g4b4:
    case dxfmt::x4r4g4b4:
    case dxfmt::a8l8:
    case dxfmt::a8:
    case dxfmt::l8:
      return true;
    default:
      return false;
  }
}

const d3d9sw::FormatInfo* table_row(uint32_t format) {
  return d3d9sw::format_info(D3DFORMAT(format));
}

}  // namespace

uint32_t dxfmt_bytes_per_pixel(uint32_t format) {
  return converted(format) ? table_row(format)->bytes : 0;
}

uint32_t dxfmt_block_bytes(uint32_t format) {
  const d3d9sw::FormatInfo* info = table_row(format);
  // 0 stands for "not a block format", which the size functions below use as their test.
  return info && info->kind == d3d9sw::FormatKind::block ? info->bytes : 0;
}

bool dxfmt_has_alpha(uint32_t format) {
  return d3d9sw::format_has_alpha(D3DFORMAT(format));
}

uint32_t dxfmt_row_bytes(uint32_t format, uint32_t width) {
  // Part of a block takes a whole one: a width of 5 needs 2 blocks, and even a width of 0 counts
  // as one.
  if (uint32_t block = dxfmt_block_bytes(format)) return std::max(1u, (width + 3) / 4) * block;
  return width * dxfmt_bytes_per_pixel(format);
}

uint32_t dxfmt_row_count(uint32_t format, uint32_t height) {
  // Counts rows of blocks, not of pixels: a height of 10 gives 3.
  if (dxfmt_block_bytes(format)) return std::max(1u, (height + 3) / 4);
  return height;
}

void dxfmt_pack_row(uint32_t format, const uint32_t* argb, uint32_t n, uint8_t* out) {
  switch (format) {
    case dxfmt::a8r8g8b8:
      // The words are copied as they lie in memory, which gives the byte order blue, green, red,
      // alpha on a little-endian host.
      std::memcpy(out, argb, size_t(n) * 4);
      return;
    case dxfmt::x8r8g8b8:
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t c = argb[i] | 0xFF000000u;
        std::memcpy(out + i * 4, &c, 4);
      }
      return;
    case dxfmt::r8g8b8:
      for (uint32_t i = 0; i < n; ++i) {
        out[i * 3] = uint8_t(argb[i]);
        out[i * 3 + 1] = uint8_t(argb[i] >> 8);
        out[i * 3 + 2] = uint8_t(argb[i] >> 16);
      }
      return;
    case dxfmt::r5g6b5:
      for (uint32_t i = 0; i < n; ++i) wr16(out + i * 2, to565(argb[i]));
      return;
    case dxfmt::x1r5g5b5:
    case dxfmt::a1r5g5b5:
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t c = argb[i];
        // One bit of alpha: set from 128 upwards. The format without alpha stores a 1.
        uint32_t a = format == dxfmt::x1r5g5b5 ? 1 : (c >> 31);
        wr16(out + i * 2, a << 15 | (c >> 19 & 31) << 10 | (c >> 11 & 31) << 5 | (c >> 3 & 31));
      }
      return;
    case dxfmt::a4r4g4b4:
    case dxfmt::x4r4g4b4:
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t c = argb[i];
        uint32_t a = format == dxfmt::x4r4g4b4 ? 15 : (c >> 28);
        wr16(out + i * 2, a << 12 | (c >> 20 & 15) << 8 | (c >> 12 & 15) << 4 | (c >> 4 & 15));
      }
      return;
    case dxfmt::a8:
      for (uint32_t i = 0; i < n; ++i) out[i] = uint8_t(argb[i] >> 24);
      return;
    case dxfmt::l8:
      for (uint32_t i = 0; i < n; ++i) out[i] = uint8_t(luminance(argb[i]));
      return;
    case dxfmt::a8l8:
      // Luminance goes into the low byte and alpha into the high one, as dxfmt_unpack_row expects
      // them.
      for (uint32_t i = 0; i < n; ++i) wr16(out + i * 2, (argb[i] >> 24) << 8 | luminance(argb[i]));
      return;
    default:
      return;
  }
}

void dxfmt_unpack_row(uint32_t format, const uint8_t* in, uint32_t n, uint32_t* argb) {
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t c = 0;
    switch (format) {
      case dxfmt::a8r8g8b8:
        std::memcpy(&c, in + i * 4, 4);
        break;
      case dxfmt::x8r8g8b8:
        std::memcpy(&c, in + i * 4, 4);
        c |= 0xFF000000u;
        break;
      case dxfmt::r8g8b8:
        c = 0xFF000000u | uint32_t(in[i * 3 + 2]) << 16 | uint32_t(in[i * 3 + 1]) << 8 | in[i * 3];
        break;
      case dxfmt::r5g6b5:
        c = from565(rd16(in + i * 2));
        break;
      case dxfmt::x1r5g5b5:
      case dxfmt::a1r5g5b5: {
        uint32_t v = rd16(in + i * 2);
        uint32_t a = (format == dxfmt::x1r5g5b5 || (v & 0x8000)) ? 0xFF : 0;
        c = a << 24 | widen(v >> 10 & 31, 5) << 16 | widen(v >> 5 & 31, 5) << 8 | widen(v & 31, 5);
        break;
      }
      case dxfmt::a4r4g4b4:
      case dxfmt::x4r4g4b4: {
        uint32_t v = rd16(in + i * 2);
        // rd16 returns no more than 16 bits, so the shift leaves just the four alpha bits and
        // needs no mask.
        uint32_t a = format == dxfmt::x4r4g4b4 ? 0xFF : widen(v >> 12, 4);
        c = a << 24 | widen(v >> 8 & 15, 4) << 16 | widen(v >> 4 & 15, 4) << 8 | widen(v & 15, 4);
        break;
      }
      case dxfmt::a8:
        c = uint32_t(in[i]) << 24 | 0xFFFFFFu;
        break;
      case dxfmt::l8:
        c = 0xFF000000u | uint32_t(in[i]) * 0x010101u;
        break;
      case dxfmt::a8l8:
        c = uint32_t(in[i * 2 + 1]) << 24 | uint32_t(in[i * 2]) * 0x010101u;
        break;
      // An unknown format yields zero pixels, whereas dxfmt_pack_row leaves its output untouched.
      default:
        break;
    }
    argb[i] = c;
  }
}

namespace {

// Sum of the squared channel differences, alpha left out. The largest is 3 * 255 * 255 = 195075,
// well below the 1 << 30 that the search starts from.
int colour_distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int s = 0; s < 24; s += 8) {
    int x = int(a >> s & 0xFF) - int(b >> s & 0xFF);
    d += x * x;
  }
  return d;
}

// Colour part of a block: the end points are the extremes of the pixels'
// bounding box, every pixel takes the nearest of the four colours.
void encode_colour(const uint32_t in[16], bool dxt1, uint8_t* out) {
  uint32_t lo = 0xFFFFFF, hi = 0;
  bool transparent = false;
  uint32_t mn[3] = {255, 255, 255}, mx[3] = {0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    // Pixels that will be transparent stay out of the bounding box, so their unseen colour does
    // not pull the end points apart.
    if (dxt1 && (in[i] >> 24) < 128) {
      transparent = true;
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      uint32_t v = in[i] >> (16 - 8 * c) & 0xFF;
      mn[c] = std::min(mn[c], v);
      mx[c] = std::max(mx[c], v);
    }
  }
  lo = mn[0] << 16 | mn[1] << 8 | mn[2];
  hi = mx[0] << 16 | mx[1] << 8 | mx[2];
  // No pixel touched the box, so its minimum is still 255 and its maximum 0.
  if (mn[0] > mx[0]) lo = hi = 0;  // every pixel transparent
  uint32_t c0 = to565(hi), c1 = to565(lo);
  // The order of the end points selects the DXT1 mode: c0 > c1 means four colours, otherwise three
  // and a transparent index 3. A block with transparent pixels therefore needs the smaller value
  // first.
  if (transparent) {
    if (c0 > c1) std::swap(c0, c1);
  } else if (c0 < c1) {
    std::swap(c0, c1);
  } else if (c0 == c1 && dxt1) {
    // Equal end points would select the transparent mode; nudge one apart.
    if (c1 > 0)
      --c1;
    else
      ++c0;
  }
  wr16(out, c0);
  wr16(out + 2, c1);
  uint32_t pal[4];
  // Built from the end points just written to out, so pixels are matched against the reduced 565
  // colours and not the original extremes.
  d3d9sw::dxt_colour_palette(out, dxt1, pal);
  uint32_t bits = 0;
  for (int i = 0; i < 16; ++i) {
    uint32_t pick = 0;
    if (transparent && (in[i] >> 24) < 128) {
      pick = 3;
    } else {
      int best = 1 << 30;
      // In the three-colour mode index 3 is transparent, so an opaque pixel must not pick it.
      int choices = (transparent && dxt1) ? 3 : 4;
      for (int k = 0; k < choices; ++k) {
        int d = colour_distance(in[i], pal[k]);
        if (d < best) best = d, pick = uint32_t(k);
      }
    }
    // Two bits a pixel, the first pixel lowest, so each of the four bytes below holds one row of
    // the block.
    bits |= pick << (2 * i);
  }
  out[4] = uint8_t(bits);
  out[5] = uint8_t(bits >> 8);
  out[6] = uint8_t(bits >> 16);
  out[7] = uint8_t(bits >> 24);
}

}  // namespace

// DXT1 fills 8 bytes. The other formats fill 16: the alpha half first, then the colour half.
void dxfmt_encode_block(uint32_t format, const uint32_t in[16], uint8_t* block) {
  if (format == dxfmt::dxt1) {
    encode_colour(in, true, block);
    return;
  }
  std::memset(block, 0, 8);
  if (format == dxfmt::dxt2 || format == dxfmt::dxt3) {
    for (int i = 0; i < 16; ++i) {
      // Scales to 0..15 with rounding: alpha 128 gives (1920 + 127) / 255 = 8, and 255 gives 15.
      uint32_t a = ((in[i] >> 24) * 15 + 127) / 255;
      // Two pixels share a byte, the even one in the low half. The OR relies on the block having
      // been cleared above.
      block[i / 2] |= uint8_t(a << (4 * (i & 1)));
    }
  } else {
    // Starting from the opposite extremes leaves a0 as the largest alpha and a1 as the smallest.
    // When all are equal, index 0 already matches exactly.
    uint32_t a0 = 0, a1 = 255;
    for (int i = 0; i < 16; ++i) {
      a0 = std::max(a0, in[i] >> 24);
      a1 = std::min(a1, in[i] >> 24);
    }
    block[0] = uint8_t(a0);
    block[1] = uint8_t(a1);
    uint32_t apal[8];
    d3d9sw::dxt_alpha_palette(a0, a1, apal);
    // Sixteen 3-bit indices make 48 bits, too many for 32, and are stored as six bytes from the
    // lowest up.
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) {
      int best = 1 << 30;
      uint64_t pick = 0;
      for (int k = 0; k < 8; ++k) {
        int d = std::abs(int(in[i] >> 24) - int(apal[k]));
        if (d < best) best = d, pick = uint64_t(k);
      }
      bits |= pick << (3 * i);
    }
    for (int i = 0; i < 6; ++i) block[2 + i] = uint8_t(bits >> (8 * i));
  }
  // Without the DXT1 flag no pixel is treated as transparent, so every colour counts towards the
  // end points.
  encode_colour(in, false, block + 8);
}
