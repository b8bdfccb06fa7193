// DXT blocks give the same texels whether the device samples them in place
// or the image reader converts the DDS level to ARGB, with the platform's
// rounding of the blends.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "compat/d3dx9/image.h"
#include "support/d3d9_fixtures.h"
#include "support/image_fixtures.h"

namespace {

// The 16 texels of one 4x4 block of the format as the device samples it.
std::vector<uint32_t> device_texels(D3DFORMAT format, const std::vector<uint8_t>& block) {
  std::vector<uint32_t> out;
  D3dRef<IDirect3DDevice9> dev(d3d9_test_create_device(16, 16));
  D3dRef<IDirect3DTexture9> tex;
  if (dev->CreateTexture(4, 4, 1, 0, format, D3DPOOL_MANAGED, tex.out(), nullptr) == D3D_OK) {
    D3DLOCKED_RECT lr{};
    if (tex->LockRect(0, &lr, nullptr, 0) == D3D_OK) {
      std::memcpy(lr.pBits, block.data(), block.size());
      tex->UnlockRect(0);
      D3dRef<IDirect3DSurface9> level;
      tex->GetSurfaceLevel(0, level.out());
      for (UINT i = 0; i < 16; ++i) out.push_back(d3d9_test_pixel(level, i % 4, i / 4));
    }
  }
  return out;
}

// The same block read from a one-level DDS file.
std::vector<uint32_t> reader_texels(D3DFORMAT format, const std::vector<uint8_t>& block) {
  std::vector<uint8_t> file = fixture_dds(4, 4, uint32_t(format), 1, block);
  DxDdsImage dds;
  DxImage image;
  if (dximg_parse_dds(file.data(), file.size(), &dds) != DxImgStatus::ok ||
      dximg_dds_level_argb(dds, file.data(), 0, &image) != DxImgStatus::ok)
    return {};
  return std::vector<uint32_t>(image.argb.begin(), image.argb.end());
}

// Colour part with end points c0 and c1 (R5G6B5) whose first row selects
// indices 0, 1, 2 and 3; the other rows select index 0.
std::vector<uint8_t> colour_part(uint16_t c0, uint16_t c1) {
  return {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8), 0xE4, 0, 0, 0};
}

// Alpha part with end points a0 and a1 whose first eight texels select
// indices 0 to 7.
std::vector<uint8_t> alpha_part(uint8_t a0, uint8_t a1) {
  uint32_t bits = 0;
  for (uint32_t i = 0; i < 8; ++i) bits |= i << (3 * i);
  return {a0, a1, uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), 0, 0, 0};
}

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DxtBlocks, DeviceAndImageReaderDecodeTheSameTexels) {
  const uint16_t red = 0xF800, blue = 0x001F, near_black = 0x0821;  // (1, 1, 1) in 5:6:5
  const std::vector<uint8_t> explicit_alpha = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  const struct {
    const char* name;
    D3DFORMAT format;
    std::vector<uint8_t> block;
    std::vector<uint32_t> first_texels;  // texels 0.. as expected
  } cases[] = {
      // Thirds that are not whole numbers round to nearest: 172.67 gives 173.
      {"dxt1 four colours",
       D3DFMT_DXT1,
       colour_part(red, near_black),
       {0xFFFF0000u, 0xFF080408u, 0xFFAD0103u, 0xFF5A0305u}},
      // c0 <= c1: the half of blue and red (127.5) is truncated to 127;
      // index 3 is transparent black.
      {"dxt1 three colours", D3DFMT_DXT1, colour_part(blue, red), {0xFF0000FFu, 0xFFFF0000u, 0xFF7F007Fu, 0}},
      {"dxt3 explicit alpha",
       D3DFMT_DXT3,
       join(explicit_alpha, colour_part(red, blue)),
       {0x00FF0000u, 0x110000FFu, 0x22AA0055u, 0x335500AAu}},
      // Eight alphas: sevenths of 255 rounded (218.57 gives 219).
      {"dxt5 eight alphas",
       D3DFMT_DXT5,
       join(alpha_part(255, 0), colour_part(red, blue)),
       {0xFFFF0000u, 0x000000FFu, 0xDBAA0055u, 0xB65500AAu, 0x92FF0000u, 0x6DFF0000u, 0x49FF0000u,
        0x24FF0000u}},
      // Six alphas and the two fixed ones: fifths rounded, then 0 and 255.
      {"dxt5 six alphas",
       D3DFMT_DXT5,
       join(alpha_part(0, 255), colour_part(red, blue)),
       {0x00FF0000u, 0xFF0000FFu, 0x33AA0055u, 0x665500AAu, 0x99FF0000u, 0xCCFF0000u, 0x00FF0000u,
        0xFFFF0000u}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> device = device_texels(c.format, c.block);
    std::vector<uint32_t> reader = reader_texels(c.format, c.block);
    ASSERT_EQ(device.size(), 16u);
    EXPECT_EQ(device, reader);
    for (size_t i = 0; i < c.first_texels.size(); ++i)
      EXPECT_EQ(device[i], c.first_texels[i]) << "texel " << i << std::hex << " got " << device[i];
  }
}

}  // namespace
