// Fuzz entry of the DDS reader and of texture creation from it: the header
// parse, every level decoded, and the texture built on the software device
// (levels copied as stored, or stretched and re-coded).
#include <cstddef>
#include <cstdint>

#include "compat/d3d9/d3d9_test_hooks.h"
#include "compat/d3dx9/d3dx9.h"
#include "compat/d3dx9/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DxDdsImage dds;
  if (dximg_parse_dds(data, size, &dds) != DxImgStatus::ok) return 0;
  for (uint32_t i = 0; i < dds.levels; ++i) {
    if (dds.level[i].offset + dds.level[i].size > size) __builtin_trap();
    DxImage img;
    if (dximg_dds_level_argb(dds, data, i, &img) == DxImgStatus::ok &&
        img.argb.size() != size_t(dds.level[i].width) * dds.level[i].height)
      __builtin_trap();
  }
  // Keep the texture work small enough for a fuzzing pace.
  if (uint64_t(dds.width) * dds.height > (1u << 20)) return 0;
  static IDirect3DDevice9* device = d3d9_test_create_device(16, 16);
  if (!device) return 0;
  for (UINT mips : {1u, 0u, D3DX_FROM_FILE}) {
    IDirect3DTexture9* tex = nullptr;
    D3DXIMAGE_INFO info;
    if (SUCCEEDED(D3DXCreateTextureFromFileInMemoryEx(device, data, UINT(size), D3DX_DEFAULT, D3DX_DEFAULT, mips, 0,
                                                      D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_LINEAR,
                                                      D3DX_FILTER_LINEAR, 0, &info, nullptr, &tex)))
      tex->Release();
  }
  return 0;
}
