// What the image readers share: the size guard, the allocation and telling
// the file kinds apart.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "compat/d3dx9/image.h"
#include "compat/d3dx9/image_bytes.h"
#include "compat/win32/kernel_objects.h"

// Pictures are refused by size before memory is taken for them, and a file goes to its reader by
// its leading bytes. Readers call dximg_alloc once the header has given the dimensions and before
// writing rows. DxBigBuffer stands apart, owning one VirtualAlloc block at a time.
bool dximg_sides_ok(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= kDxImgMaxSide && height <= kDxImgMaxSide;
}

bool dximg_size_ok(uint64_t width, uint64_t height) {
  // The side check runs first, so the product cannot overflow; 8192 x 8192 is exactly the limit
  // and passes.
  return dximg_sides_ok(width, height) && width * height <= kDxImgMaxPixels;
}

DxImgStatus dximg_alloc(DxImage* out, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return DxImgStatus::invalid_data;
  if (!dximg_size_ok(width, height)) return DxImgStatus::too_large;
  try {
    // New words are left uninitialised by the allocator, so the reader must write every pixel.
    out->argb.resize(size_t(width) * height);
  } catch (const std::bad_alloc&) {
    out->argb.clear();
    return DxImgStatus::no_memory;
  }
  out->width = width;
  out->height = height;
  return DxImgStatus::ok;
}

DxImgFile dximg_sniff(const uint8_t* data, size_t size) {
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return DxImgFile::bmp;
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return DxImgFile::png;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return DxImgFile::jpg;
  if (size >= 4 && std::memcmp(data, "DDS ", 4) == 0) return DxImgFile::dds;
  return DxImgFile::tga;
}

DxImgStatus dximg_decode_any(const uint8_t* data, size_t size, DxImage* out, DxImgFile* kind) {
  DxImgFile k = data && size ? dximg_sniff(data, size) : DxImgFile::unknown;
  // Reported before decoding, so the caller learns the kind even when the decode fails.
  if (kind) *kind = k;
  switch (k) {
    case DxImgFile::bmp:
      return dximg_decode_bmp(data, size, out);
    case DxImgFile::png:
      return dximg_decode_png(data, size, out);
    case DxImgFile::jpg:
      return dximg_decode_jpeg(data, size, out);
    case DxImgFile::tga:
      return dximg_decode_tga(data, size, out);
    case DxImgFile::dds: {
      DxDdsImage dds;
      DxImgStatus st = dximg_parse_dds(data, size, &dds);
      if (st != DxImgStatus::ok) return st;
      return dximg_dds_level_argb(dds, data, 0, out);
    }
    default:
      return DxImgStatus::invalid_data;
  }
}

DxBigBuffer::~DxBigBuffer() {
  release();
}

void DxBigBuffer::release() {
  // MEM_RELEASE demands size 0 and frees the whole reservation.
  if (data_) VirtualFree(data_, 0, MEM_RELEASE);
  data_ = nullptr;
}

bool DxBigBuffer::allocate(size_t words) {
  // The old block goes first, so a failed call leaves the buffer empty.
  release();
  if (words > SIZE_MAX / 4) return false;
  // VirtualAlloc rejects a size of 0, so zero words still reserve memory and succeed.
  data_ = static_cast<uint32_t*>(
      VirtualAlloc(nullptr, std::max<size_t>(words * 4, 1), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  return data_ != nullptr;
}
