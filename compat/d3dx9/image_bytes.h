#pragma once
// Bounds-checked little-endian access to a file held in memory, shared by the
// image readers.
#include <cstddef>
#include <cstdint>

#include "compat/d3dx9/image.h"

struct DxBytes {
  const uint8_t* data;
  size_t size;

  // True when [offset, offset + length) lies inside the data.
  bool has(uint64_t offset, uint64_t length) const { return offset <= size && length <= size - offset; }
  uint32_t u8(size_t at) const { return data[at]; }
  uint32_t u16(size_t at) const { return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8; }
  uint32_t u32(size_t at) const { return u16(at) | u16(at + 2) << 16; }
  int32_t s32(size_t at) const { return int32_t(u32(at)); }
};

// Sizes the picture's pixel array, answering the reason when it cannot.
DxImgStatus dximg_alloc(DxImage* out, uint32_t width, uint32_t height);
