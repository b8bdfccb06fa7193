// DDS reader: 2D pictures in A8R8G8B8, X8R8G8B8, R8G8B8, R5G6B5, X1R5G5B5,
// A1R5G5B5, A4R4G4B4, X4R4G4B4, L8, A8, A8L8 and DXT1 to DXT5, with their mip
// chains. Cube maps and volumes are not read.
#include <algorithm>

#include "compat/d3d9/d3d9_formats.h"
#include "compat/d3dx9/image.h"
#include "compat/d3dx9/image_bytes.h"

namespace {

constexpr uint32_t kMipCount = 0x20000;  // header flag: the mip count is valid
constexpr uint32_t kAlphaPixels = 0x1;   // pixel-format flags
constexpr uint32_t kAlphaOnly = 0x2;
constexpr uint32_t kFourCC = 0x4;
constexpr uint32_t kRgb = 0x40;
constexpr uint32_t kLuminance = 0x20000;
constexpr uint32_t kCubeMap = 0x200;  // caps2
constexpr uint32_t kVolume = 0x200000;

struct MaskRow {
  uint32_t bits, r, g, b, a, format;
};

// Masked layouts by bit count and masks; an alpha mask of 0 is the
// opaque variant.
constexpr MaskRow kMasked[] = {
    {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, dxfmt::a8r8g8b8},
    {32, 0xFF0000, 0xFF00, 0xFF, 0, dxfmt::x8r8g8b8},
    {24, 0xFF0000, 0xFF00, 0xFF, 0, dxfmt::r8g8b8},
    {16, 0xF800, 0x7E0, 0x1F, 0, dxfmt::r5g6b5},
    {16, 0x7C00, 0x3E0, 0x1F, 0x8000, dxfmt::a1r5g5b5},
    {16, 0x7C00, 0x3E0, 0x1F, 0, dxfmt::x1r5g5b5},
    {16, 0xF00, 0xF0, 0xF, 0xF000, dxfmt::a4r4g4b4},
    {16, 0xF00, 0xF0, 0xF, 0, dxfmt::x4r4g4b4},
};

// Reads at fixed offsets from the start of the file without checking them, so the caller must have
// made sure of the 128 header bytes. The flags are tried in order: FourCC, RGB, luminance, alpha
// only.
uint32_t format_of(const DxBytes& in) {
  uint32_t flags = in.u32(80), fourcc = in.u32(84), bits = in.u32(88);
  uint32_t r = in.u32(92), g = in.u32(96), b = in.u32(100), a = in.u32(104);
  // A FourCC (or a format code in its place) names any layout the row
  // converters or the block decoder read.
  if (flags & kFourCC)
    return dxfmt_bytes_per_pixel(fourcc) || dxfmt_block_bytes(fourcc) ? fourcc : dxfmt::unknown;
  if (flags & kRgb) {
    // Without the flag the alpha mask does not count: 32 bits with the usual colour masks and a
    // stray 0xFF000000 still match x8r8g8b8, the row whose alpha mask is 0.
    if (!(flags & kAlphaPixels)) a = 0;
    for (const MaskRow& row : kMasked)
      if (row.bits == bits && row.r == r && row.g == g && row.b == b && row.a == a) return row.format;
    return dxfmt::unknown;
  }
  if (flags & kLuminance) {
    if (bits == 8 && r == 0xFF) return dxfmt::l8;
    if (bits == 16 && r == 0xFF && (flags & kAlphaPixels) && a == 0xFF00) return dxfmt::a8l8;
    return dxfmt::unknown;
  }
  if ((flags & kAlphaOnly) && bits == 8 && a == 0xFF) return dxfmt::a8;
  return dxfmt::unknown;
}

}  // namespace

DxImgStatus dximg_parse_dds(const uint8_t* data, size_t size, DxDdsImage* out) {
  if (!data || !out) return DxImgStatus::invalid_data;
  DxBytes in{data, size};
  // The 4-byte magic and the 124-byte header make 128 bytes. The length test stands first so that
  // the field reads after it stay inside the data.
  if (!in.has(0, 128) || in.u32(0) != dxfmt::fourcc('D', 'D', 'S', ' ') || in.u32(4) != 124 ||
      in.u32(76) != 32)
    return DxImgStatus::invalid_data;
  uint32_t flags = in.u32(8), height = in.u32(12), width = in.u32(16), mips = in.u32(28);
  uint32_t caps2 = in.u32(112);
  if (caps2 & (kCubeMap | kVolume)) return DxImgStatus::invalid_data;
  if (width == 0 || height == 0) return DxImgStatus::invalid_data;
  // Checking the top level is enough, since no later level is larger.
  if (!dximg_size_ok(width, height)) return DxImgStatus::too_large;
  uint32_t format = format_of(in);
  if (format == dxfmt::unknown) return DxImgStatus::invalid_data;

  uint32_t chain = 1;
  // Counts the levels down to 1x1 by halving the longer side: 256x64 gives 9. A file claiming more
  // is refused before the loop below indexes level[] by that count.
  for (uint32_t s = std::max(width, height); s > 1; s >>= 1) ++chain;
  // The count field matters only when its flag is set; a flagged count of 0 still means the one
  // top level.
  uint32_t levels = (flags & kMipCount) && mips > 0 ? mips : 1;
  if (levels > chain) return DxImgStatus::invalid_data;

  *out = DxDdsImage{};
  out->width = width;
  out->height = height;
  out->format = format;
  out->levels = levels;
  // Pixel data starts right after the header, and the levels follow one another without gaps,
  // largest first.
  size_t pos = 128;
  for (uint32_t i = 0; i < levels; ++i) {
    DxDdsLevel& l = out->level[i];
    // The shorter side reaches 1 first and stays there: 8x2 goes on as 4x1, 2x1 and 1x1.
    l.width = std::max(1u, width >> i);
    l.height = std::max(1u, height >> i);
    l.pitch = dxfmt_row_bytes(format, l.width);
    // Multiplied in 64 bits so that the product cannot wrap and slip past the bounds check. For
    // block formats the row count is in rows of blocks, so a height of 10 counts 3.
    uint64_t bytes = uint64_t(l.pitch) * dxfmt_row_count(format, l.height);
    // By now out has been overwritten and may hold some levels, so it is of use only when the
    // status is ok.
    if (!in.has(pos, bytes)) return DxImgStatus::invalid_data;
    l.offset = pos;
    l.size = size_t(bytes);
    pos += l.size;
  }
  return DxImgStatus::ok;
}

// Expects the same data that dximg_parse_dds measured: the level's offset and size were checked
// there and are not checked again here.
DxImgStatus dximg_dds_level_argb(const DxDdsImage& dds, const uint8_t* data, uint32_t level, DxImage* out) {
  if (!data || !out || level >= dds.levels) return DxImgStatus::invalid_data;
  const DxDdsLevel& l = dds.level[level];
  DxImgStatus st = dximg_alloc(out, l.width, l.height);
  if (st != DxImgStatus::ok) return st;
  // Tells whether the format has an alpha channel, not whether any pixel is transparent.
  out->alpha = dxfmt_has_alpha(dds.format);
  const uint8_t* src = data + l.offset;
  if (dxfmt_block_bytes(dds.format)) {
    uint32_t block_bytes = dxfmt_block_bytes(dds.format);
    uint32_t block[16];
    for (uint32_t by = 0; by < dxfmt_row_count(dds.format, l.height); ++by) {
      // Rounds up so that a partly covered block counts: a width of 10 takes 3 blocks.
      for (uint32_t bx = 0; bx < (l.width + 3) / 4; ++bx) {
        d3d9sw::dxt_decode_block(D3DFORMAT(dds.format), src + size_t(by) * l.pitch + size_t(bx) * block_bytes,
                                 block);
        // Blocks decode to 4x4 pixels even where the level is smaller, so the surplus is dropped.
        // At width 10 the third block covers x 8 to 11, and columns 10 and 11 are skipped;
        // unchecked they would land in the next row or past the end.
        for (uint32_t j = 0; j < 4; ++j) {
          uint32_t y = by * 4 + j;
          if (y >= l.height) break;
          for (uint32_t i = 0; i < 4; ++i) {
            uint32_t x = bx * 4 + i;
            if (x < l.width) out->argb[size_t(y) * l.width + x] = block[j * 4 + i];
          }
        }
      }
    }
  } else {
    // Source rows advance by the pitch in bytes, output rows by the width in pixels.
    for (uint32_t y = 0; y < l.height; ++y)
      dxfmt_unpack_row(dds.format, src + size_t(y) * l.pitch, l.width,
                       out->argb.data() + size_t(y) * l.width);
  }
  return DxImgStatus::ok;
}
