/*
 * Exercises texture records from creation to release on the recording test device. Pixel tests
 * write texels and read them back as ARGB, which checks both conversions together, while binding
 * tests look at the recorded sampler and texture calls to see what the cache let through. Other
 * tests take render targets through a device loss and load images from memory and from disk.
 * Textures made by the fixture's helper are released at teardown; tests that declare their own
 * record release it themselves when it holds a texture.
 */
#include "render/texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "render/vertex_arrays_internal.h"  // reaches into g_gres
#include "support/image_fixtures.h"
#include "support/render_fixtures.h"
#include "support/temp_dir.h"

namespace {

using render_test::calls_of;

class TextureTest : public render_test::DeviceTest {
 protected:
  void TearDown() override {
    // Textures go before the base fixture tears down, so none outlives it. Teardown also runs
    // after a failed ASSERT, so a test that stops early still releases what it made.
    for (TextureObject& t : made_) gres_release_texture(&t);
    DeviceTest::TearDown();
  }
  TextureObject* make(D3DFORMAT format, int w, int h) {
    made_.emplace_back();
    TextureObject* t = &made_.back();
    // EXPECT is used because ASSERT needs a function returning void. A failed creation therefore
    // still returns the record, and callers that depend on the texture have to check it.
    EXPECT_TRUE(gres_create_texture(t, format, w, h)) << format;
    return t;
  }
  // A deque keeps earlier elements in place when it grows at the end, so pointers from make stay
  // valid. A vector could move them.
  std::deque<TextureObject> made_;
};

struct PixelCase {
  D3DFORMAT format;
  std::vector<uint8_t> bytes;  // one texel as stored
  uint32_t argb;               // what a read gives back
};

TEST_F(TextureTest, RawWriteAndReadInEveryPixelFormat) {
  // Bytes are stored low byte first, so 0x22, 0xFC is the word 0xFC22. Narrow channels are shifted
  // up without filling the low bits: 5-bit 31 reads as F8, not FF, and 4-bit A as A0. Formats
  // without alpha differ: R8G8B8 and L8 read as opaque, X1R5G5B5 reads 0, and X8R8G8B8 hands back
  // its unused byte.
  const PixelCase cases[] = {
      {D3DFMT_A8R8G8B8, {0x10, 0x20, 0x30, 0x40}, 0x40302010u},
      {D3DFMT_X8R8G8B8, {0x10, 0x20, 0x30, 0x40}, 0x40302010u},
      {D3DFMT_R8G8B8, {0x10, 0x20, 0x30}, 0xFF302010u},
      {D3DFMT_R5G6B5, {0x1F, 0xF8}, 0xFFF800F8u},    // red 31, green 0, blue 31
      {D3DFMT_R5G6B5, {0xE0, 0x07}, 0xFF00FC00u},    // green 63
      {D3DFMT_A1R5G5B5, {0x22, 0xFC}, 0x80F80810u},  // alpha bit, red 31, green 1, blue 2
      {D3DFMT_X1R5G5B5, {0x22, 0x7C}, 0x00F80810u},  // no alpha bit
      {D3DFMT_A4R4G4B4, {0xA2, 0xF1}, 0xF010A020u},
      {D3DFMT_A8, {0x7F}, 0x7FFFFFFFu},
      {D3DFMT_L8, {0x40}, 0xFF404040u},
      {D3DFMT_A8L8, {0x40, 0x80}, 0x80404040u},
  };
  for (const PixelCase& c : cases) {
    TextureObject* t = make(c.format, 4, 2);
    ASSERT_NE(t->texture, nullptr) << c.format;
    EXPECT_EQ(t->format, static_cast<uint8_t>(c.format));
    EXPECT_EQ(t->bits, gfx_format_bits(c.format));
    // The last texel of the 4 by 2 texture is used, so a wrong row pitch or texel size would miss
    // it.
    EXPECT_TRUE(gres_write_pixels(t, 3, 1, 1, 1, c.bytes.data())) << c.format;
    EXPECT_EQ(gres_read_pixel(t, 3, 1), c.argb) << c.format;
  }
}

TEST_F(TextureTest, RgbWriteFromThreeAndFourByteSources) {
  TextureObject* t = make(D3DFMT_A8R8G8B8, 5, 3);
  // Clears all 5 by 3 texels first, so the later checks for 0 show that a neighbour was left
  // untouched.
  const uint32_t fill[15] = {};
  ASSERT_TRUE(gres_write_pixels(t, 0, 0, 5, 3, fill));

  // Two rows of two pixels in blue, green, red order, written at (1, 1).
  const uint8_t bgr[12] = {0x10, 0x20, 0x30, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Source rows are packed without padding: the second row starts at byte 2 * 3 = 6, so texel (1,
  // 2) takes 4, 5, 6 and reads 0xFF060504. A 3-byte source carries no alpha and gets 255.
  EXPECT_TRUE(gres_write_rgb(t, 1, 1, 2, 2, bgr, 3));
  EXPECT_EQ(gres_read_pixel(t, 1, 1), 0xFF302010u);
  EXPECT_EQ(gres_read_pixel(t, 2, 1), 0xFF030201u);
  EXPECT_EQ(gres_read_pixel(t, 1, 2), 0xFF060504u);
  EXPECT_EQ(gres_read_pixel(t, 2, 2), 0xFF090807u);
  EXPECT_EQ(gres_read_pixel(t, 3, 1), 0u);  // nothing beside the rectangle
  EXPECT_EQ(gres_read_pixel(t, 0, 2), 0u);

  // A 4-byte source loses one from its alpha byte: alpha 0 becomes 255.
  const uint32_t words[2] = {0x00ABCDEFu, 0x80010203u};
  EXPECT_TRUE(gres_write_rgb(t, 3, 0, 2, 1, words, 4));
  EXPECT_EQ(gres_read_pixel(t, 3, 0), 0xFFABCDEFu);
  // Only the alpha byte changes, from 0x80 to 0x7F; the subtraction does not reach the colour
  // channels.
  EXPECT_EQ(gres_read_pixel(t, 4, 0), 0x7F010203u);

  // Other source sizes write nothing but still succeed.
  EXPECT_TRUE(gres_write_rgb(t, 0, 0, 1, 1, bgr, 2));
  EXPECT_EQ(gres_read_pixel(t, 0, 0), 0u);
}

TEST_F(TextureTest, WritesRefuseWhatDoesNotFit) {
  TextureObject* t = make(D3DFMT_A8R8G8B8, 4, 4);
  TextureObject* l8 = make(D3DFMT_L8, 4, 4);
  const uint32_t px[8] = {};
  EXPECT_TRUE(gres_write_pixels(t, 2, 0, 2, 1, px));   // x + w == width
  EXPECT_FALSE(gres_write_pixels(t, 3, 0, 2, 1, px));  // one column more
  // Rows are bounded like columns: 3 + 2 is 5, past the height of 4. A refused rectangle is not
  // clipped to fit.
  EXPECT_FALSE(gres_write_pixels(t, 0, 3, 1, 2, px));
  EXPECT_FALSE(gres_write_pixels(t, 0, 0, 1, 1, nullptr));
  EXPECT_FALSE(gres_write_pixels(nullptr, 0, 0, 1, 1, px));
  EXPECT_FALSE(gres_write_rgb(t, 3, 0, 2, 1, px, 4));
  EXPECT_FALSE(gres_write_rgb(l8, 0, 0, 1, 1, px, 4));  // not a 32-bit texture
  EXPECT_FALSE(gres_write_rgb(t, 0, 0, 1, 1, nullptr, 4));
  EXPECT_EQ(gres_read_pixel(nullptr, 0, 0), 0u);
}

TEST_F(TextureTest, ReadClampsToTheNearestEdge) {
  TextureObject* t = make(D3DFMT_A8R8G8B8, 4, 4);
  const uint32_t corner = 0xFF00FF00u;
  ASSERT_TRUE(gres_write_pixels(t, 0, 3, 1, 1, &corner));
  // Unlike writes, reads accept any position: x -5 becomes 0 and y 10000 becomes 3, the texel
  // written above.
  EXPECT_EQ(gres_read_pixel(t, -5, 10000), corner);
}

TEST_F(TextureTest, ZeroSizeTextureIsEmptyAndBindsAsNone) {
  TextureObject t;
  // Filling the record with a nonzero pattern shows that creation itself sets the null pointer and
  // the zeros checked below.
  std::memset(&t, 0x5A, sizeof t);
  EXPECT_TRUE(gres_create_texture(&t, D3DFMT_A8R8G8B8, 0, 16));
  EXPECT_EQ(t.texture, nullptr);
  EXPECT_EQ(t.width, 0);
  EXPECT_EQ(t.flags, 0);

  gres_bind_texture(dev_, 0, &t, 1);
  auto textures = calls_of(dev_, D3D9CallKind::SetTexture);
  ASSERT_EQ(textures.size(), 1u);
  // An empty texture at stage 0 is replaced by the shared white one. The cast gives the base
  // interface pointer that SetTexture takes, so the numeric values can be compared.
  EXPECT_EQ(textures[0].value,
            reinterpret_cast<uint64_t>(static_cast<IDirect3DBaseTexture9*>(g_gres.white.texture)));
  EXPECT_FALSE(gres_create_texture(nullptr, D3DFMT_A8R8G8B8, 1, 1));
}

TEST_F(TextureTest, SamplerCacheSendsOnlyChanges) {
  TextureObject* a = make(D3DFMT_A8R8G8B8, 2, 2);
  TextureObject* b = make(D3DFMT_A8R8G8B8, 2, 2);
  // Differs from a only in its mip flag and V addressing, which is why the switch below costs two
  // sampler calls instead of five.
  b->flags = TEX_FLAG_MIP | (TEX_ADDRESS_CLAMP << TEX_FLAG_ADDRESS_V_SHIFT);

  gres_bind_texture(dev_, 1, a, 0);
  EXPECT_EQ(count(D3D9CallKind::SetSamplerState), 5u);  // U, V, MAG, MIN, MIP
  EXPECT_EQ(count(D3D9CallKind::SetTexture), 1u);

  clear_calls();
  gres_bind_texture(dev_, 1, a, 0);
  EXPECT_TRUE(d3d9_test_calls(dev_).empty());

  // Another record: only its V addressing, its mip filter and the texture.
  gres_bind_texture(dev_, 1, b, 0);
  auto samplers = calls_of(dev_, D3D9CallKind::SetSamplerState);
  ASSERT_EQ(samplers.size(), 2u);
  EXPECT_EQ(samplers[0].type, static_cast<uint32_t>(D3DSAMP_ADDRESSV));
  EXPECT_EQ(samplers[0].value, static_cast<uint64_t>(D3DTADDRESS_CLAMP));
  EXPECT_EQ(samplers[1].type, static_cast<uint32_t>(D3DSAMP_MIPFILTER));
  EXPECT_EQ(samplers[1].value, static_cast<uint64_t>(D3DTEXF_POINT));
  EXPECT_EQ(count(D3D9CallKind::SetTexture), 1u);

  // Unbinding: stage 1 gets no texture, stage 0 keeps the white one; a
  // second unbind is silent.
  clear_calls();
  gres_bind_texture(dev_, 1, nullptr, 1);
  // Stage 0 gets a real texture first, so that the unbind after it is a change and has to send the
  // white one.
  gres_bind_texture(dev_, 0, a, 1);
  gres_bind_texture(dev_, 0, nullptr, 1);
  auto textures = calls_of(dev_, D3D9CallKind::SetTexture);
  ASSERT_EQ(textures.size(), 3u);
  EXPECT_EQ(textures[0].index, 1u);
  EXPECT_EQ(textures[0].value, 0u);
  EXPECT_EQ(textures[2].index, 0u);
  EXPECT_EQ(textures[2].value,
            reinterpret_cast<uint64_t>(static_cast<IDirect3DBaseTexture9*>(g_gres.white.texture)));
  clear_calls();
  gres_bind_texture(dev_, 0, nullptr, 1);
  gres_bind_texture(dev_, 1, nullptr, 1);
  EXPECT_TRUE(d3d9_test_calls(dev_).empty());

  // After the device forgot its bindings, the cache sends everything again.
  gres_bind_texture(dev_, 1, a, 0);
  clear_calls();
  // Without this the next bind would be silent, because a is already recorded for stage 1.
  gres_invalidate_samplers();
  gres_bind_texture(dev_, 1, a, 0);
  EXPECT_EQ(count(D3D9CallKind::SetSamplerState), 5u);
  EXPECT_EQ(count(D3D9CallKind::SetTexture), 1u);
}

TEST_F(TextureTest, RenderTargetKeepsItsDescriptionAcrossALoss) {
  TextureObject t{};
  ASSERT_TRUE(gres_create_target(&t, D3DFMT_A8R8G8B8, 32, 16));
  EXPECT_NE(t.surface, nullptr);
  EXPECT_EQ(t.render_target, 1);
  EXPECT_EQ(t.flags, (TEX_ADDRESS_CLAMP << TEX_FLAG_ADDRESS_U_SHIFT) |
                         (TEX_ADDRESS_CLAMP << TEX_FLAG_ADDRESS_V_SHIFT));
  // A value unlike the width of 32 shows that the reset keeps the record's source size and does
  // not derive it again from the texture.
  t.source_width = 7;
  // Direct3D 9 needs default-pool resources released before a device reset, so the texture and
  // surface go while the size stays behind for gres_target_on_reset to rebuild from.
  gres_target_on_lost(&t);
  EXPECT_EQ(t.texture, nullptr);
  EXPECT_EQ(t.surface, nullptr);
  EXPECT_EQ(t.width, 32);
  gres_target_on_reset(&t);
  EXPECT_NE(t.texture, nullptr);
  EXPECT_NE(t.surface, nullptr);
  EXPECT_EQ(t.width, 32);
  EXPECT_EQ(t.height, 16);
  EXPECT_EQ(t.source_width, 7);
  EXPECT_EQ(t.render_target, 1);
  gres_release_texture(&t);

  // Managed textures are left alone by the loss steps.
  TextureObject* m = make(D3DFMT_A8R8G8B8, 2, 2);
  IDirect3DTexture9* before = m->texture;
  gres_target_on_lost(m);
  EXPECT_EQ(m->texture, before);
}

TEST_F(TextureTest, TargetBindingRecordsTheCurrentTarget) {
  EXPECT_EQ(gres_target_surface(), g_gres.saved_back_buffer.surface);
  EXPECT_EQ(gres_target_width(), 0);  // the back buffer's record carries no size
  EXPECT_EQ(gres_current_depth(), gres_saved_depth());
  // Without a device depth buffer the saved depth record holds none.
  EXPECT_EQ(gres_saved_depth()->surface, nullptr);
  EXPECT_EQ(gres_default_depth(), gres_saved_depth());

  clear_calls();
  gres_set_target(1, 0);  // past the device's single target: nothing
  EXPECT_TRUE(d3d9_test_calls(dev_).empty());
}

TEST(TextureTables, FormatIndexDepthIndexAndBits) {
  EXPECT_EQ(gfx_format_from_index(0), D3DFMT_A8R8G8B8);
  EXPECT_EQ(gfx_format_from_index(13), D3DFMT_DXT1);
  EXPECT_EQ(gfx_format_from_index(23), D3DFMT_A32B32G32R32F);
  // Index 23 is the last one with its own format here; 24 and -1 fall back to L8, not to entry 0.
  EXPECT_EQ(gfx_format_from_index(24), D3DFMT_L8);
  EXPECT_EQ(gfx_format_from_index(-1), D3DFMT_L8);
  EXPECT_EQ(gfx_depth_format(1), D3DFMT_D24S8);
  EXPECT_EQ(gfx_depth_format(2), D3DFMT_D16);
  // DXT1 packs a 4 by 4 block into 8 bytes, so 64 bits over 16 texels make 4 bits each.
  EXPECT_EQ(gfx_format_bits(D3DFMT_DXT1), 4);
  EXPECT_EQ(gfx_format_bits(D3DFMT_R8G8B8), 24);
  EXPECT_EQ(gfx_format_bits(D3DFMT_A32B32G32R32F), 128);
  EXPECT_EQ(gfx_format_bits(D3DFMT_UNKNOWN), 32);
  EXPECT_EQ(gres_clamp(-3, 0, 9), 0);
  EXPECT_EQ(gres_clamp(12, 0, 9), 9);
}

}  // namespace

namespace {

class TextureLoadTest : public render_test::DeviceTest {};

TEST_F(TextureLoadTest, ImagesLoadAtPowerOfTwoSizesAndKeepTheirOwnSize) {
  const std::vector<uint8_t> bmp = fixture_bmp(fixture_solid(3, 5, 0xFF336699u));
  TextureObject t;
  std::memset(&t, 0x77, sizeof t);
  ASSERT_TRUE(gres_load_texture_memory(&t, bmp.data(), bmp.size(), 0));
  EXPECT_NE(t.texture, nullptr);
  EXPECT_EQ(t.surface, nullptr);
  // Each side rounds up to a power of two by itself, 3 to 4 and 5 to 8.
  EXPECT_EQ(t.width, 4);
  EXPECT_EQ(t.height, 8);
  EXPECT_EQ(t.source_width, 3);
  EXPECT_EQ(t.source_height, 5);
  EXPECT_EQ(t.flags, 0);  // no mip chain, wrap, wrap
  EXPECT_EQ(t.render_target, 0);
  // The mask drops alpha, so only the colour has to survive loading.
  EXPECT_EQ(gres_read_pixel(&t, 0, 0) & 0xFFFFFFu, 0x336699u);
  gres_release_texture(&t);
  EXPECT_EQ(t.texture, nullptr);

  TempDir dir;
  const std::string path = dir.file("pic.bmp");
  write_file_bytes(path, std::string(bmp.begin(), bmp.end()));
  ASSERT_TRUE(gres_load_texture_file(&t, path.c_str(), 0x101));
  EXPECT_EQ(t.flags, TEX_FLAG_MIP);
  EXPECT_EQ(t.source_width, 3);
  gres_release_texture(&t);

  const uint8_t junk[16] = {1, 2, 3};
  EXPECT_FALSE(gres_load_texture_memory(&t, junk, sizeof junk, 0));
  // A failed load leaves the texture pointer null, so there is nothing to release afterwards.
  EXPECT_EQ(t.texture, nullptr);
  EXPECT_FALSE(gres_load_texture_file(&t, dir.file("none.png").c_str(), 0));
}

TEST_F(TextureTest, WidePicturesKeepTheirSourceSize) {
  // Wider than a signed 16-bit size can hold: the texture is capped at the device's
  // largest side, the source size stays what the picture has.
  const std::vector<uint8_t> png = fixture_png(fixture_solid(32768, 2, 0xFF102030u));
  TextureObject t{};
  ASSERT_TRUE(gres_load_texture_memory(&t, png.data(), png.size(), 0));
  // One more than 32767, so a signed 16-bit field would give back -32768 here.
  EXPECT_EQ(t.source_width, 32768);
  EXPECT_EQ(t.source_height, 2);
  EXPECT_EQ(t.width, 8192);
  gres_release_texture(&t);
}

}  // namespace
