// BMP reader: 1, 4, 8, 16, 24 and 32 bits per pixel, bottom-up and top-down
// rows, RLE8 and RLE4, bit-field masks, the old 12-byte header and the
// 40- to 124-byte ones.
#include <bit>

#include "compat/d3dx9/image.h"
#include "compat/d3dx9/image_bytes.h"

namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;

// One channel mask: where its bits sit and the largest value they hold.
struct Channel {
  uint32_t mask = 0, shift = 0, max = 0;
  void set(uint32_t m) {
    mask = m;
    shift = m ? uint32_t(std::countr_zero(m)) : 0;
    max = m >> shift;
  }
  uint32_t get(uint32_t v, uint32_t none) const {
    if (!max) return none;
    uint32_t x = (v & mask) >> shift;
    return uint32_t((uint64_t(x) * 255 + max / 2) / max);
  }
};

struct Header {
  uint32_t width = 0, height = 0, bpp = 0, compression = 0, colours = 0;
  bool top_down = false, core = false, alpha = false;
  size_t header_end = 0;  // first byte after the info header and its masks
  Channel r, g, b, a;
};

DxImgStatus read_header(const DxBytes& in, Header* h) {
  if (!in.has(0, 18) || in.u8(0) != 'B' || in.u8(1) != 'M') return DxImgStatus::invalid_data;
  uint32_t hsize = in.u32(14);
  if (hsize < 12 || !in.has(14, hsize)) return DxImgStatus::invalid_data;
  int64_t w, hgt;
  if (hsize == 12) {
    h->core = true;
    w = in.u16(18);
    hgt = int16_t(in.u16(20));
    h->bpp = in.u16(24);
  } else if (hsize >= 40) {
    w = in.s32(18);
    hgt = in.s32(22);
    h->bpp = in.u16(28);
    h->compression = in.u32(30);
    h->colours = in.u32(46);
  } else {
    return DxImgStatus::invalid_data;
  }
  if (w <= 0 || hgt == 0) return DxImgStatus::invalid_data;
  h->top_down = hgt < 0;
  if (hgt < 0) hgt = -hgt;
  if (!dximg_size_ok(uint64_t(w), uint64_t(hgt))) return DxImgStatus::too_large;
  h->width = uint32_t(w);
  h->height = uint32_t(hgt);
  h->header_end = 14 + hsize;

  switch (h->compression) {
    case kRgb:
      if (h->bpp != 1 && h->bpp != 4 && h->bpp != 8 && h->bpp != 16 && h->bpp != 24 && h->bpp != 32)
        return DxImgStatus::invalid_data;
      break;
    case kRle8:
      if (h->bpp != 8 || h->top_down) return DxImgStatus::invalid_data;
      break;
    case kRle4:
      if (h->bpp != 4 || h->top_down) return DxImgStatus::invalid_data;
      break;
    case kBitfields:
    case kAlphaBitfields:
      if (h->bpp != 16 && h->bpp != 32) return DxImgStatus::invalid_data;
      break;
    default:
      return DxImgStatus::invalid_data;
  }

  if (h->compression == kBitfields || h->compression == kAlphaBitfields) {
    // The masks sit inside the longer headers, or follow the 40-byte one.
    size_t at = 54;
    size_t count = h->compression == kAlphaBitfields || hsize >= 56 ? 4 : 3;
    if (hsize == 40) h->header_end += count * 4;
    if (!in.has(at, count * 4)) return DxImgStatus::invalid_data;
    h->r.set(in.u32(at));
    h->g.set(in.u32(at + 4));
    h->b.set(in.u32(at + 8));
    if (count == 4) h->a.set(in.u32(at + 12));
    h->alpha = h->a.max != 0;
  } else if (h->bpp == 16) {
    h->r.set(0x7C00);
    h->g.set(0x03E0);
    h->b.set(0x001F);
  } else if (h->bpp == 32) {
    h->r.set(0x00FF0000);
    h->g.set(0x0000FF00);
    h->b.set(0x000000FF);
  }
  return DxImgStatus::ok;
}

// The colour table of a palette picture; entries the file lacks are absent
// (indices past the table read as opaque black).
DxImgStatus read_palette(const DxBytes& in, const Header& h, uint32_t pal[256], uint32_t* count) {
  uint32_t max = 1u << h.bpp;
  uint32_t n = h.colours ? h.colours : max;
  if (n > max) n = max;
  uint32_t entry = h.core ? 3 : 4;
  // The table ends where the pixels start; old headers have no count and
  // writers often store fewer entries than the depth allows.
  size_t pixels = in.u32(10);
  if (pixels > h.header_end && (pixels - h.header_end) / entry < n) n = uint32_t((pixels - h.header_end) / entry);
  if (n == 0 || !in.has(h.header_end, uint64_t(n) * entry)) return DxImgStatus::invalid_data;
  for (uint32_t i = 0; i < 256; ++i) pal[i] = 0xFF000000u;
  for (uint32_t i = 0; i < n; ++i) {
    size_t at = h.header_end + size_t(i) * entry;
    pal[i] = 0xFF000000u | in.u8(at + 2) << 16 | in.u8(at + 1) << 8 | in.u8(at);
  }
  *count = n;
  return DxImgStatus::ok;
}

uint32_t* row_of(DxImage* out, const Header& h, uint32_t y_from_file) {
  uint32_t y = h.top_down ? y_from_file : h.height - 1 - y_from_file;
  return out->argb.data() + size_t(y) * h.width;
}

DxImgStatus read_plain(const DxBytes& in, size_t pixels, const Header& h, const uint32_t pal[256], DxImage* out) {
  // The caller checked that every row lies inside the data.
  const size_t stride = (size_t(h.width) * h.bpp + 31) / 32 * 4;
  for (uint32_t y = 0; y < h.height; ++y) {
    const uint8_t* src = in.data + pixels + stride * y;
    uint32_t* dst = row_of(out, h, y);
    switch (h.bpp) {
      case 1:
      case 4:
      case 8: {
        uint32_t per_byte = 8 / h.bpp, mask = (1u << h.bpp) - 1;
        for (uint32_t x = 0; x < h.width; ++x) {
          uint32_t byte = src[x / per_byte];
          uint32_t shift = 8 - h.bpp * (x % per_byte + 1);
          dst[x] = pal[byte >> shift & mask];
        }
        break;
      }
      case 16:
      case 32:
        for (uint32_t x = 0; x < h.width; ++x) {
          uint32_t v = h.bpp == 16 ? uint32_t(src[x * 2]) | uint32_t(src[x * 2 + 1]) << 8
                                   : uint32_t(src[x * 4]) | uint32_t(src[x * 4 + 1]) << 8 |
                                         uint32_t(src[x * 4 + 2]) << 16 | uint32_t(src[x * 4 + 3]) << 24;
          dst[x] = h.a.get(v, 255) << 24 | h.r.get(v, 0) << 16 | h.g.get(v, 0) << 8 | h.b.get(v, 0);
        }
        break;
      case 24:
        for (uint32_t x = 0; x < h.width; ++x)
          dst[x] = 0xFF000000u | uint32_t(src[x * 3 + 2]) << 16 | uint32_t(src[x * 3 + 1]) << 8 | src[x * 3];
        break;
    }
  }
  return DxImgStatus::ok;
}

// Run-length coded rows. Pixels the runs never reach keep colour 0 of the
// table; data that ends before the end-of-picture code, with rows still
// missing, is a broken file.
DxImgStatus read_rle(const DxBytes& in, size_t pos, const Header& h, const uint32_t pal[256], DxImage* out) {
  const bool four = h.compression == kRle4;
  for (auto& px : out->argb) px = pal[0];
  uint32_t x = 0, y = 0;
  auto put = [&](uint32_t index) {
    if (x < h.width && y < h.height) row_of(out, h, y)[x] = pal[index];
    ++x;
  };
  for (;;) {
    if (!in.has(pos, 2)) return y >= h.height ? DxImgStatus::ok : DxImgStatus::invalid_data;
    uint32_t count = in.u8(pos), value = in.u8(pos + 1);
    pos += 2;
    if (count > 0) {
      for (uint32_t i = 0; i < count; ++i) put(four ? (i & 1 ? value & 15 : value >> 4) : value);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      return DxImgStatus::ok;
    } else if (value == 2) {  // move right and up
      if (!in.has(pos, 2)) return DxImgStatus::invalid_data;
      x += in.u8(pos);
      y += in.u8(pos + 1);
      pos += 2;
    } else {  // literal pixels, padded to a 16-bit boundary
      uint32_t bytes = four ? (value + 1) / 2 : value;
      if (!in.has(pos, bytes)) return DxImgStatus::invalid_data;
      for (uint32_t i = 0; i < value; ++i) {
        uint32_t b = in.u8(pos + (four ? i / 2 : i));
        put(four ? (i & 1 ? b & 15 : b >> 4) : b);
      }
      pos += bytes + (bytes & 1);
    }
    if (y > h.height) return DxImgStatus::invalid_data;
  }
}

}  // namespace

DxImgStatus dximg_decode_bmp(const uint8_t* data, size_t size, DxImage* out) {
  if (!data || !out) return DxImgStatus::invalid_data;
  DxBytes in{data, size};
  Header h;
  DxImgStatus st = read_header(in, &h);
  if (st != DxImgStatus::ok) return st;
  uint32_t pal[256];
  uint32_t colours = 0;
  if (h.bpp <= 8 && (st = read_palette(in, h, pal, &colours)) != DxImgStatus::ok) return st;
  size_t pixels = in.u32(10);
  if (pixels >= size) return DxImgStatus::invalid_data;
  const bool rle = h.compression == kRle8 || h.compression == kRle4;
  if (!rle) {
    uint64_t stride = (uint64_t(h.width) * h.bpp + 31) / 32 * 4;
    uint64_t last = (uint64_t(h.width) * h.bpp + 7) / 8;
    if (!in.has(pixels, stride * (h.height - 1) + last)) return DxImgStatus::invalid_data;
  }
  if ((st = dximg_alloc(out, h.width, h.height)) != DxImgStatus::ok) return st;
  out->alpha = h.alpha;
  st = rle ? read_rle(in, pixels, h, pal, out) : read_plain(in, pixels, h, pal, out);
  if (st != DxImgStatus::ok) *out = DxImage{};
  return st;
}
