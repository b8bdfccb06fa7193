// TGA reader: true-colour (15, 16, 24, 32 bits), grey (8 bits, 16 with
// alpha) and colour-mapped pictures, plain or run-length coded, with either
// vertical and horizontal origin.
#include <algorithm>
#include <utility>

#include "compat/d3dx9/image.h"
#include "compat/d3dx9/image_bytes.h"

namespace {

// The header's type byte once 8 has been taken off for run-length files: types 2 and 10 both end
// up as kTrue.
enum Kind { kMapped = 1, kTrue = 2, kGrey = 3 };

// Reads five bits each of red, green and blue from the top down. Without alpha the top bit is
// ignored and the pixel is opaque.
uint32_t from16(uint32_t v, bool alpha) {
  // Copies the top three bits into the low ones so that the range ends at 255: 31 gives 248 | 7 =
  // 255, 16 gives 128 | 4 = 132.
  auto w = [](uint32_t c) { return (c << 3) | (c >> 2); };
  uint32_t a = alpha ? ((v & 0x8000) ? 0xFF : 0) : 0xFF;
  return a << 24 | w(v >> 10 & 31) << 16 | w(v >> 5 & 31) << 8 | w(v & 31);
}

// One stored pixel (or colour-map entry) of `bytes` bytes as ARGB.
uint32_t colour_of(const uint8_t* p, uint32_t bytes, bool alpha) {
  // The default is the four-byte case: the depth checks in the decoder let only 2, 3 and 4 through
  // to here.
  switch (bytes) {
    case 2:
      return from16(uint32_t(p[0]) | uint32_t(p[1]) << 8, alpha);
    case 3:
      return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    default:
      return (alpha ? uint32_t(p[3]) << 24 : 0xFF000000u) | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
}

}  // namespace

DxImgStatus dximg_decode_tga(const uint8_t* data, size_t size, DxImage* out) {
  if (!data || !out) return DxImgStatus::invalid_data;
  DxBytes in{data, size};
  if (!in.has(0, 18)) return DxImgStatus::invalid_data;
  uint32_t id_length = in.u8(0), map_type = in.u8(1), type = in.u8(2);
  uint32_t map_first = in.u16(3), map_length = in.u16(5), map_bits = in.u8(7);
  uint32_t width = in.u16(12), height = in.u16(14), bits = in.u8(16), desc = in.u8(17);
  // Types 4 to 8 are not run-length, so they keep their value as kind and fail the range test
  // below.
  bool rle = type >= 9;
  uint32_t kind = rle ? type - 8 : type;
  if (kind < kMapped || kind > kGrey || type > 11 || map_type > 1) return DxImgStatus::invalid_data;
  if (kind == kMapped && map_type != 1) return DxImgStatus::invalid_data;
  if (width == 0 || height == 0) return DxImgStatus::invalid_data;
  uint32_t alpha_bits = desc & 15;

  bool ok_depth = false;
  switch (kind) {
    case kMapped:
      ok_depth = bits == 8 || bits == 16;
      break;
    case kTrue:
      ok_depth = bits == 15 || bits == 16 || bits == 24 || bits == 32;
      break;
    case kGrey:
      ok_depth = bits == 8 || bits == 16;
      break;
  }
  if (!ok_depth) return DxImgStatus::invalid_data;
  // Rounds up, so 15-bit pixels take two bytes like 16-bit ones.
  const uint32_t bytes = (bits + 7) / 8;

  size_t pos = 18 + id_length;
  std::vector<uint32_t> palette;
  bool alpha = false;
  if (map_type == 1) {
    if (map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32) return DxImgStatus::invalid_data;
    uint32_t entry = (map_bits + 7) / 8;
    if (!in.has(pos, uint64_t(map_length) * entry)) return DxImgStatus::invalid_data;
    // A true-colour or grey picture may carry a map too. It is checked and stepped over but not
    // decoded.
    if (kind == kMapped) {
      bool map_alpha = map_bits == 32 || (map_bits == 16 && alpha_bits > 0);
      palette.resize(map_length);
      for (uint32_t i = 0; i < map_length; ++i) palette[i] = colour_of(data + pos + size_t(i) * entry, entry, map_alpha);
      alpha = map_alpha;
    }
    pos += size_t(map_length) * entry;
  }
  // A 32-bit picture whose descriptor claims no alpha bits is decoded as opaque, whatever its
  // fourth byte holds.
  if (kind == kTrue) alpha = (bits == 32 || bits == 16) && alpha_bits > 0;
  if (kind == kGrey) alpha = bits == 16;

  // Every pixel needs its bytes, or at least a share of a run packet, so a
  // short file cannot claim a huge picture.
  if (!dximg_size_ok(width, height)) return DxImgStatus::too_large;
  // The min keeps the subtraction from wrapping when the id field reaches past the end of the
  // file.
  const uint64_t remaining = size - std::min(size, pos);
  // A packet covers at most 128 pixels, so 100 remaining bytes admit no more than 12800. This is
  // only a loose bound for run-length data; the loop below still checks each packet.
  if (rle ? uint64_t(width) * height > remaining * 128 : !in.has(pos, uint64_t(width) * height * bytes))
    return DxImgStatus::invalid_data;

  DxImgStatus st = dximg_alloc(out, width, height);
  if (st != DxImgStatus::ok) return st;
  out->alpha = alpha;

  auto convert = [&](const uint8_t* p) -> uint32_t {
    switch (kind) {
      case kMapped: {
        uint32_t index = bytes == 1 ? p[0] : uint32_t(p[0]) | uint32_t(p[1]) << 8;
        // With map_first 16, index 20 is entry 4. The first test keeps the subtraction from
        // wrapping; an index outside the map gives opaque black.
        if (index < map_first || index - map_first >= palette.size()) return 0xFF000000u;
        return palette[index - map_first];
      }
      case kGrey:
        return (bytes == 2 ? uint32_t(p[1]) << 24 : 0xFF000000u) | uint32_t(p[0]) * 0x010101u;
      default:
        return colour_of(p, bytes, alpha);
    }
  };

  // Pixels in file order; the origin bits place them afterwards.
  const size_t total = size_t(width) * height;
  uint32_t* px = out->argb.data();
  if (!rle) {
    if (!in.has(pos, uint64_t(total) * bytes)) {
      *out = DxImage{};
      return DxImgStatus::invalid_data;
    }
    for (size_t i = 0; i < total; ++i) px[i] = convert(data + pos + i * bytes);
  } else {
    size_t i = 0;
    // The count runs over the whole picture, so a packet may carry on from one row into the next.
    while (i < total) {
      if (!in.has(pos, 1)) {
        *out = DxImage{};
        return DxImgStatus::invalid_data;
      }
      uint32_t head = in.u8(pos++);
      // The low seven bits hold the count less one: 0x83 repeats one pixel four times, 0x03 is
      // followed by four separate pixels.
      size_t count = (head & 0x7F) + 1;
      if (count > total - i) count = total - i;  // a packet may not run past the picture
      if (head & 0x80) {
        if (!in.has(pos, bytes)) {
          *out = DxImage{};
          return DxImgStatus::invalid_data;
        }
        uint32_t c = convert(data + pos);
        pos += bytes;
        for (size_t k = 0; k < count; ++k) px[i++] = c;
      } else {
        if (!in.has(pos, uint64_t(count) * bytes)) {
          *out = DxImage{};
          return DxImgStatus::invalid_data;
        }
        for (size_t k = 0; k < count; ++k, pos += bytes) px[i++] = convert(data + pos);
      }
    }
  }

  if (!(desc & 0x20)) {  // bottom-up: the first stored row is the lowest
    // Stops at the middle: with 5 rows, 0 swaps with 4 and 1 with 3, and row 2 stays.
    for (uint32_t y = 0; y < height / 2; ++y) {
      uint32_t* a = px + size_t(y) * width;
      uint32_t* b = px + size_t(height - 1 - y) * width;
      for (uint32_t x = 0; x < width; ++x) std::swap(a[x], b[x]);
    }
  }
  if (desc & 0x10) {  // right to left
    for (uint32_t y = 0; y < height; ++y) {
      uint32_t* row = px + size_t(y) * width;
      for (uint32_t x = 0; x < width / 2; ++x) std::swap(row[x], row[width - 1 - x]);
    }
  }
  return DxImgStatus::ok;
}
