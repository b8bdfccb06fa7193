// Fuzz entry of the BMP reader: any input either decodes to a whole
// picture or fails, without touching memory outside the input.
#include <cstddef>
#include <cstdint>

#include "compat/d3dx9/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DxImage img;
  DxImgStatus st = dximg_decode_bmp(data, size, &img);
  const size_t want = st == DxImgStatus::ok ? size_t(img.width) * img.height : 0;
  if (img.argb.size() != want) __builtin_trap();
  return 0;
}
