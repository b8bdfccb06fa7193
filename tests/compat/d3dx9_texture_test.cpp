// Textures from image files through the software device: sizes, formats,
// the stretch, mip chains, DDS files kept as stored, and failures.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "compat/d3d9/d3d9_test_hooks.h"
#include "compat/d3dx9/d3dx9.h"
#include "compat/d3dx9/image.h"
#include "support/d3d9_fixtures.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace {

// The engine's call: default sizes, image format, managed, linear stretch.
HRESULT load_into(IDirect3DDevice9* device, const std::vector<uint8_t>& file, IDirect3DTexture9** tex,
                  D3DXIMAGE_INFO* info = nullptr, bool mips = false, D3DCOLOR key = 0) {
  return D3DXCreateTextureFromFileInMemoryEx(device, file.data(), UINT(file.size()), D3DX_DEFAULT,
                                             D3DX_DEFAULT, mips ? 0 : 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                             D3DX_FILTER_LINEAR, mips ? D3DX_FILTER_LINEAR : D3DX_FILTER_NONE,
                                             key, info, nullptr, tex);
}

// Level 0 of a texture, row after row.
std::vector<uint32_t> level0_texels(IDirect3DTexture9* tex) {
  D3dRef<IDirect3DSurface9> s;
  std::vector<uint32_t> out;
  UINT w = 0, h = 0;
  if (tex->GetSurfaceLevel(0, s.out()) != D3D_OK || !d3d9_test_read_surface(s, &out, &w, &h)) out.clear();
  return out;
}

// What decoding the whole picture first and stretching it after gives.
std::vector<uint32_t> decoded_and_stretched(const std::vector<uint8_t>& file, uint32_t w, uint32_t h) {
  DxImage img;
  std::vector<uint32_t> want;
  if (dximg_decode_any(file.data(), file.size(), &img, nullptr) != DxImgStatus::ok) return want;
  want.resize(size_t(w) * h);
  dximg_stretch(img.argb.data(), img.width, img.height, want.data(), w, h, size_t(w) * 4, DxFilter::linear);
  return want;
}

class D3dxTexture : public ::testing::Test {
 protected:
  void SetUp() override {
    device.reset(d3d9_test_create_device(64, 64));
    ASSERT_NE(device, nullptr);
  }
  HRESULT load(const std::vector<uint8_t>& file, bool mips = false, D3DCOLOR key = 0) {
    tex.reset();
    info = D3DXIMAGE_INFO{};
    return load_into(device, file, tex.out(), &info, mips, key);
  }

  D3DSURFACE_DESC desc(UINT level = 0) {
    D3DSURFACE_DESC d{};
    EXPECT_EQ(tex->GetLevelDesc(level, &d), D3D_OK);
    return d;
  }

  std::vector<uint32_t> texels(UINT level = 0) {
    D3dRef<IDirect3DSurface9> s;
    EXPECT_EQ(tex->GetSurfaceLevel(level, s.out()), D3D_OK);
    std::vector<uint32_t> out;
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9_test_read_surface(s, &out, &w, &h));
    return out;
  }

  D3dRef<IDirect3DDevice9> device;
  D3dRef<IDirect3DTexture9> tex;
  D3DXIMAGE_INFO info{};
};

int channel(uint32_t c, int shift) {
  return int(c >> shift & 0xFF);
}

TEST_F(D3dxTexture, PictureBecomesPowerOfTwoTextureAndKeepsItsSize) {
  // Left half red, right half blue.
  FixtureImage img = fixture_solid(1000, 700, 0xFFFF0000);
  for (uint32_t y = 0; y < 700; ++y)
    for (uint32_t x = 500; x < 1000; ++x) img.argb[size_t(y) * 1000 + x] = 0xFF0000FF;
  for (const auto& file : {fixture_bmp(img), fixture_png(img, {PngOptions::rgb})}) {
    ASSERT_EQ(load(file), D3D_OK);
    EXPECT_EQ(info.Width, 1000u);
    EXPECT_EQ(info.Height, 700u);
    EXPECT_EQ(info.Depth, 1u);
    EXPECT_EQ(info.MipLevels, 1u);
    EXPECT_EQ(info.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_TEXTURE);
    D3DSURFACE_DESC d = desc();
    EXPECT_EQ(d.Width, 1024u);
    EXPECT_EQ(d.Height, 1024u);
    EXPECT_EQ(d.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(d.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(tex->GetLevelCount(), 1u);
    std::vector<uint32_t> t = texels();
    EXPECT_EQ(t[0], 0xFFFF0000u);
    EXPECT_EQ(t[1023 * 1024 + 1023], 0xFF0000FFu);
    EXPECT_EQ(t[500 * 1024 + 400], 0xFFFF0000u);
    EXPECT_EQ(t[500 * 1024 + 600], 0xFF0000FFu);
    // Across the edge the stretch blends: red falls while blue rises.
    uint32_t mid = t[300 * 1024 + 512];
    EXPECT_GT(channel(mid, 16), 0);
    EXPECT_GT(channel(mid, 0), 0);
  }
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);
}

TEST_F(D3dxTexture, LargeJpegStreamsIntoTheSameTexelsAsDecodeAndStretch) {
  // Large enough for the threaded load that stretches rows while they
  // decode; it must give exactly what decoding first and stretching after
  // gives.
  std::vector<uint8_t> file = fixture_jpeg(fixture_photo(1500, 1000), 85);
  ASSERT_EQ(load(file), D3D_OK);
  EXPECT_EQ(info.Width, 1500u);
  EXPECT_EQ(info.Height, 1000u);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
  ASSERT_EQ(desc().Width, 2048u);
  ASSERT_EQ(desc().Height, 1024u);
  DxImage img;
  ASSERT_EQ(dximg_decode_jpeg(file.data(), file.size(), &img), DxImgStatus::ok);
  std::vector<uint32_t> want(size_t(2048) * 1024);
  dximg_stretch(img.argb.data(), 1500, 1000, want.data(), 2048, 1024, 2048 * 4, DxFilter::linear);
  EXPECT_TRUE(texels() == want);

  // Cut short, the same load fails and leaves nothing behind.
  std::vector<uint8_t> cut(file.begin(), file.begin() + file.size() * 2 / 3);
  EXPECT_EQ(load(cut), D3DXERR_INVALIDDATA);
  EXPECT_EQ(tex, nullptr);
}

TEST_F(D3dxTexture, LinearStretchSamplesAtTexelCentres) {
  // Three texels over four: centres map to -0.125, 0.625, 1.375 and 2.125.
  FixtureImage img{3, 1, {0xFF000000, 0xFFA0A0A0, 0xFFFFFFFF}};
  ASSERT_EQ(load(fixture_bmp(img)), D3D_OK);
  ASSERT_EQ(desc().Width, 4u);
  ASSERT_EQ(desc().Height, 1u);
  std::vector<uint32_t> t = texels();
  const int want[4] = {0, 100, 196, 255};  // 160 * 0.625; 160 + 95 * 0.375
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(channel(t[i], 8), want[i], 1) << i;
  // A picture already a power of two in size is copied unchanged.
  FixtureImage exact = fixture_cycle(4, 2, {0xFF102030, 0xFF405060, 0xFF708090});
  ASSERT_EQ(load(fixture_bmp(exact)), D3D_OK);
  EXPECT_EQ(texels(), exact.argb);
}

TEST_F(D3dxTexture, AlphaPicturesGetAnAlphaFormat) {
  FixtureImage img = fixture_cycle(4, 4, {0x80FF0000, 0x00000000, 0xFF00FF00});
  ASSERT_EQ(load(fixture_png(img, {PngOptions::rgba})), D3D_OK);
  EXPECT_EQ(info.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(desc().Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(texels(), img.argb);
}

TEST_F(D3dxTexture, FullMipChainAveragesEachLevel) {
  FixtureImage img{2, 2, {0xFF000000, 0xFF404040, 0xFF808080, 0xFFC0C0C0}};
  ASSERT_EQ(load(fixture_tga(img), true), D3D_OK);
  ASSERT_EQ(tex->GetLevelCount(), 2u);
  EXPECT_EQ(texels(0), img.argb);
  EXPECT_EQ(texels(1), std::vector<uint32_t>{0xFF606060u});
  // A wide picture halves to 1 pixel high and keeps halving across.
  ASSERT_EQ(load(fixture_bmp(fixture_solid(8, 2, 0xFF336699)), true), D3D_OK);
  ASSERT_EQ(tex->GetLevelCount(), 4u);
  EXPECT_EQ(desc(3).Width, 1u);
  EXPECT_EQ(texels(3), std::vector<uint32_t>{0xFF336699u});
}

TEST_F(D3dxTexture, DdsKeepsItsFormatAndStoredLevels) {
  // 8x8 DXT1 with two levels: 4 blocks and 1 block, each solid.
  const uint8_t red[8] = {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  const uint8_t blue[8] = {0x1F, 0x00, 0x1F, 0x00, 0, 0, 0, 0};
  std::vector<uint8_t> payload;
  for (int i = 0; i < 4; ++i) payload.insert(payload.end(), red, red + 8);
  payload.insert(payload.end(), blue, blue + 8);
  std::vector<uint8_t> file = fixture_dds(8, 8, D3DFMT_DXT1, 2, payload);

  ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, file.data(), UINT(file.size()), D3DX_DEFAULT,
                                                D3DX_DEFAULT, D3DX_FROM_FILE, 0, D3DFMT_UNKNOWN,
                                                D3DPOOL_MANAGED, D3DX_FILTER_LINEAR, D3DX_FILTER_LINEAR, 0,
                                                &info, nullptr, tex.out()),
            D3D_OK);
  EXPECT_EQ(info.Format, D3DFMT_DXT1);
  EXPECT_EQ(info.MipLevels, 2u);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
  EXPECT_EQ(desc().Format, D3DFMT_DXT1);
  ASSERT_EQ(tex->GetLevelCount(), 2u);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(1, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(std::memcmp(lr.pBits, blue, 8), 0);  // the stored level, not a generated one
  tex->UnlockRect(1);
  EXPECT_EQ(texels(1)[0], 0xFF0000FFu);

  // A full chain asked of a file with two levels generates the rest.
  ASSERT_EQ(load(file, true), D3D_OK);
  ASSERT_EQ(tex->GetLevelCount(), 4u);
  EXPECT_EQ(desc(3).Format, D3DFMT_DXT1);
  EXPECT_EQ(texels(3)[0], 0xFF0000FFu);
}

TEST_F(D3dxTexture, DdsOfOtherSizesIsStretchedInItsOwnFormat) {
  // 6x2 R5G6B5, solid green, becomes 8x2 R5G6B5.
  std::vector<uint8_t> payload;
  for (int i = 0; i < 12; ++i) payload.insert(payload.end(), {0xE0, 0x07});
  ASSERT_EQ(load(fixture_dds(6, 2, D3DFMT_R5G6B5, 1, payload)), D3D_OK);
  EXPECT_EQ(info.Width, 6u);
  EXPECT_EQ(desc().Format, D3DFMT_R5G6B5);
  EXPECT_EQ(desc().Width, 8u);
  for (uint32_t px : texels()) EXPECT_EQ(px, 0xFF00FF00u);

  // 12x4 DXT5, solid half-transparent red, becomes 16x4 DXT5.
  std::vector<uint8_t> block = {0x80, 0x80, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0};
  payload.clear();
  for (int i = 0; i < 3; ++i) payload.insert(payload.end(), block.begin(), block.end());
  ASSERT_EQ(load(fixture_dds(12, 4, D3DFMT_DXT5, 1, payload)), D3D_OK);
  EXPECT_EQ(desc().Format, D3DFMT_DXT5);
  EXPECT_EQ(desc().Width, 16u);
  for (uint32_t px : texels()) EXPECT_EQ(px, 0x80FF0000u);
}

TEST_F(D3dxTexture, SidesAreClampedToTheDeviceMaximum) {
  D3DCAPS9 caps{};
  ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
  const uint32_t wide = caps.MaxTextureWidth + 100;
  ASSERT_EQ(load(fixture_bmp(fixture_solid(wide, 3, 0xFF123456), {24})), D3D_OK);
  EXPECT_EQ(info.Width, wide);
  EXPECT_EQ(desc().Width, caps.MaxTextureWidth);
  EXPECT_EQ(desc().Height, 4u);
  EXPECT_EQ(texels()[caps.MaxTextureWidth - 1], 0xFF123456u);
}

TEST_F(D3dxTexture, ColourKeyTurnsThatColourTransparent) {
  FixtureImage img = fixture_cycle(4, 1, {0xFFFF00FF, 0xFF00FF00});
  ASSERT_EQ(load(fixture_bmp(img), false, 0xFFFF00FF), D3D_OK);
  EXPECT_EQ(desc().Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(texels(), (std::vector<uint32_t>{0, 0xFF00FF00, 0, 0xFF00FF00}));
}

TEST_F(D3dxTexture, ExplicitSizesAndFormats) {
  std::vector<uint8_t> file = fixture_bmp(fixture_solid(5, 3, 0xFF808080));
  struct Case {
    UINT w, h;
    D3DFORMAT format;
    UINT want_w, want_h;
    D3DFORMAT want_format;
    uint32_t first_texel;  // as stored, little-endian
  };
  const Case cases[] = {
      {D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, D3DFMT_UNKNOWN, 5, 3, D3DFMT_X8R8G8B8, 0xFF808080},
      {0, 0, D3DFMT_A4R4G4B4, 8, 4, D3DFMT_A4R4G4B4, 0xF888},
      {16, 2, D3DFMT_L8, 16, 2, D3DFMT_L8, 0x80},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, file.data(), UINT(file.size()), c.w, c.h, 1, 0,
                                                  c.format, D3DPOOL_MANAGED, D3DX_FILTER_POINT,
                                                  D3DX_FILTER_NONE, 0, nullptr, nullptr, tex.out()),
              D3D_OK);
    EXPECT_EQ(desc().Width, c.want_w);
    EXPECT_EQ(desc().Height, c.want_h);
    EXPECT_EQ(desc().Format, c.want_format);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t first = 0;
    std::memcpy(&first, lr.pBits, c.want_format == D3DFMT_L8 ? 1 : c.want_format == D3DFMT_A4R4G4B4 ? 2 : 4);
    tex->UnlockRect(0);
    EXPECT_EQ(first, c.first_texel);
  }
}

TEST_F(D3dxTexture, FilesAreReadThroughTheWindowsPathRules) {
  TempDir dir;
  ASSERT_TRUE(fixture_write(dir.file("Photo.JPG"), fixture_jpeg(fixture_photo(64, 48))));
  std::string path = dir.path().string() + "\\photo.jpg";
  ASSERT_EQ(D3DXCreateTextureFromFileExA(device, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                         D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_LINEAR,
                                         D3DX_FILTER_NONE, 0, &info, nullptr, tex.out()),
            D3D_OK);
  EXPECT_EQ(info.Width, 64u);
  EXPECT_EQ(info.Height, 48u);
  EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
  EXPECT_EQ(desc().Height, 64u);
}

TEST_F(D3dxTexture, UnreadableInputFailsWithoutATexture) {
  TempDir dir;
  std::vector<uint8_t> good = fixture_png(fixture_solid(8, 8, 0xFF00FF00));
  std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() / 2);
  IDirect3DTexture9* out =
      reinterpret_cast<IDirect3DTexture9*>(uintptr_t(1));  // must be overwritten with null
  EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(
                device, cut.data(), UINT(cut.size()), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
                D3DPOOL_MANAGED, D3DX_FILTER_LINEAR, D3DX_FILTER_NONE, 0, &info, nullptr, &out),
            D3DXERR_INVALIDDATA);
  EXPECT_EQ(out, nullptr);
  for (const std::string& missing : {dir.file("none.png"), dir.path().string()}) {
    out = nullptr;
    EXPECT_TRUE(FAILED(D3DXCreateTextureFromFileExA(device, missing.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                                    D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_LINEAR,
                                                    D3DX_FILTER_NONE, 0, &info, nullptr, &out)));
    EXPECT_EQ(out, nullptr);
  }
  ASSERT_TRUE(fixture_write(dir.file("empty.bmp"), {}));
  EXPECT_EQ(D3DXCreateTextureFromFileExA(device, dir.file("empty.bmp").c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1,
                                         0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_LINEAR,
                                         D3DX_FILTER_NONE, 0, &info, nullptr, &out),
            D3DXERR_INVALIDDATA);
  EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(
                nullptr, good.data(), UINT(good.size()), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN,
                D3DPOOL_MANAGED, D3DX_FILTER_LINEAR, D3DX_FILTER_NONE, 0, &info, nullptr, &out),
            D3DERR_INVALIDCALL);
}

// Photographs of any size a camera or a stitching program makes: larger than
// the device's largest texture (8192), or past 32767 a side. Each is reduced
// while it decodes into a texture no larger than the device takes, keeps its
// own size as the source size, and keeps its left (red) and right (green)
// halves where they belong. The last one asks for a small texture, so that
// the decoder's own reduction does most of the work.
TEST_F(D3dxTexture, PhotographsLargerThanTheLargestTextureAreReducedWhileTheyDecode) {
  struct Case {
    const char* name;
    uint32_t w, h;
    bool png;
    UINT ask_w, ask_h;
    UINT tex_w, tex_h;
  } cases[] = {
      {"12000 x 6000 JPEG", 12000, 6000, false, D3DX_DEFAULT, D3DX_DEFAULT, 8192, 8192},
      {"40000 x 16 PNG", 40000, 16, true, D3DX_DEFAULT, D3DX_DEFAULT, 8192, 16},
      {"4000 x 2000 JPEG into 512 x 256", 4000, 2000, false, 512, 256, 512, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file;
    {
      FixtureImage img = fixture_solid(c.w, c.h, 0xFFFF0000);
      for (uint32_t y = 0; y < c.h; ++y)
        std::fill(img.argb.begin() + size_t(y) * c.w + c.w / 2, img.argb.begin() + size_t(y + 1) * c.w,
                  0xFF00FF00);
      file = c.png ? fixture_png(img) : fixture_jpeg(img, 90);
    }
    tex.reset();
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device, file.data(), UINT(file.size()), c.ask_w, c.ask_h, 1,
                                                  0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_FILTER_LINEAR,
                                                  D3DX_FILTER_NONE, 0, &info, nullptr, tex.out()),
              D3D_OK);
    EXPECT_EQ(info.Width, c.w);
    EXPECT_EQ(info.Height, c.h);
    EXPECT_EQ(desc().Width, c.tex_w);
    EXPECT_EQ(desc().Height, c.tex_h);
    const std::vector<uint32_t> t = texels();
    for (UINT y : {0u, c.tex_h / 2, c.tex_h - 1}) {
      const uint32_t* row = t.data() + size_t(y) * c.tex_w;
      EXPECT_GT(channel(row[4], 16), 200) << "left edge, row " << y;
      EXPECT_LT(channel(row[4], 8), 40) << "left edge, row " << y;
      EXPECT_GT(channel(row[c.tex_w - 5], 8), 200) << "right edge, row " << y;
      EXPECT_LT(channel(row[c.tex_w - 5], 16), 40) << "right edge, row " << y;
      UINT edge = 0;
      while (edge < c.tex_w && channel(row[edge], 16) > channel(row[edge], 8)) ++edge;
      EXPECT_NEAR(double(edge), c.tex_w / 2.0, c.tex_w / 100.0 + 2) << "row " << y;
    }
  }
}

// A large photograph cut short fails while its rows are being stretched by
// the workers; they stop and the load answers the failure, again and again.
TEST_F(D3dxTexture, ALargePhotographCutShortFailsCleanly) {
  std::vector<uint8_t> file = fixture_jpeg(fixture_photo(4000, 2000), 85);
  file.resize(file.size() / 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(FAILED(load(file)));
    EXPECT_EQ(tex.get(), nullptr);
  }
  ASSERT_EQ(load(fixture_jpeg(fixture_photo(4000, 2000), 85)), D3D_OK) << "the workers are free again";
  EXPECT_EQ(desc().Width, 4096u);
}

// The rows pass through a ring of a few rows: pictures so wide that the ring
// holds its fewest rows, so tall that rows are skipped on the way down, and
// of odd sides, one after another (the ring is kept from load to load), all
// give exactly the texels of decoding first and stretching after.
TEST_F(D3dxTexture, StreamedPhotographsOfAnyShapeMatchDecodeAndStretch) {
  struct Case {
    uint32_t w, h, tex_w, tex_h;
  } cases[] = {{22001, 301, 8192, 512}, {700, 9000, 1024, 8192}, {1203, 1001, 2048, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    const std::vector<uint8_t> file = fixture_jpeg(fixture_photo(c.w, c.h), 85);
    ASSERT_EQ(load(file), D3D_OK);
    ASSERT_EQ(desc().Width, c.tex_w);
    ASSERT_EQ(desc().Height, c.tex_h);
    EXPECT_TRUE(texels() == decoded_and_stretched(file, c.tex_w, c.tex_h));
  }
}

// Loads on several threads at once: one has the stretch workers, the others
// stretch on their own threads; each gets its own picture exactly.
TEST_F(D3dxTexture, PhotographsLoadingAtTheSameTimeEachGetTheirTexels) {
  constexpr int kLoads = 3;
  std::vector<std::vector<uint8_t>> files;
  std::vector<std::vector<uint32_t>> want;
  std::vector<D3dRef<IDirect3DDevice9>> devices;
  for (int i = 0; i < kLoads; ++i) {
    files.push_back(fixture_jpeg(fixture_photo(1900 + 37 * i, 1100 + 11 * i), 85));
    want.push_back(decoded_and_stretched(files.back(), 2048, 2048));
    devices.emplace_back(d3d9_test_create_device(64, 64));
    ASSERT_NE(devices.back(), nullptr);
  }
  std::vector<std::vector<uint32_t>> got(kLoads);
  std::vector<HRESULT> hr(kLoads, E_FAIL);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLoads; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3 && (round == 0 || hr[i] == D3D_OK); ++round) {
        D3dRef<IDirect3DTexture9> t;
        hr[i] = load_into(devices[i], files[i], t.out());
        if (hr[i] == D3D_OK) got[i] = level0_texels(t.get());
        if (got[i] != want[i]) break;
      }
    });
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kLoads; ++i) {
    EXPECT_EQ(hr[i], D3D_OK) << "load " << i;
    EXPECT_TRUE(got[i] == want[i]) << "load " << i;
  }
}

// A streamed file that fails part way (a PNG cut short, a JPEG cut just
// before its end) stops the workers and answers the failure; the workers
// then serve the next load.
TEST_F(D3dxTexture, StreamedFilesFailingPartWayLeaveTheWorkersFree) {
  const std::vector<uint8_t> jpeg = fixture_jpeg(fixture_photo(2000, 1500), 85);
  const std::vector<uint8_t> png = fixture_png(fixture_photo(2000, 1100), {PngOptions::rgb});
  const std::vector<uint8_t> cuts[] = {{png.begin(), png.begin() + png.size() / 3},
                                       {jpeg.begin(), jpeg.end() - jpeg.size() / 50}};
  for (const std::vector<uint8_t>& cut : cuts) {
    EXPECT_TRUE(FAILED(load(cut)));
    EXPECT_EQ(tex.get(), nullptr);
  }
  ASSERT_EQ(load(jpeg), D3D_OK);
  EXPECT_TRUE(texels() == decoded_and_stretched(jpeg, 2048, 2048));
}

// The stretch workers belong to the process that started them: a child
// forked after they started loads on its own, with the same texels.
TEST_F(D3dxTexture, AForkedChildLoadsPhotographsToo) {
  const std::vector<uint8_t> file = fixture_jpeg(fixture_photo(2000, 1500), 85);
  ASSERT_EQ(load(file), D3D_OK);  // the parent's workers are running
  const std::vector<uint32_t> want = decoded_and_stretched(file, 2048, 2048);
  tex.reset();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(120);  // a child that hangs fails instead of blocking the run
    int failed = 0;
    for (int i = 0; i < 2 && !failed; ++i) {
      IDirect3DDevice9* own = d3d9_test_create_device(64, 64);
      IDirect3DTexture9* t = nullptr;
      failed = !own || load_into(own, file, &t) != D3D_OK || level0_texels(t) != want;
      if (t) t->Release();
      if (own) own->Release();
    }
    _exit(failed);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  ASSERT_EQ(load(file), D3D_OK) << "the parent's workers still serve it";
  EXPECT_TRUE(texels() == want);
}

}  // namespace
