/*
 * Tests the texture pool with a device behind it: creating and loading textures, finding them by
 * group and base name, and cutting atlas images out of them. Ids stay valid while the device
 * texture behind them is resized, dropped or made again, and several tests check the record and
 * the device object side by side. The memory test also uses a registry mark to return the pool to
 * its starting total. Files to load are written to scratch folders first.
 */
#include "resources/texture_pool.h"

#include <gtest/gtest.h>

#include <string>

#include "support/image_fixtures.h"
#include "support/resources_fixtures.h"
#include "support/resset_builder.h"

namespace {

using TexturePool = DeviceRegistry;

// Extracts the three-bit horizontal addressing mode from the flags. The id must be valid, as the
// object is used without a null check.
int address_u(ResourceId id) {
  return (res_texture_object(id)->flags >> TEX_FLAG_ADDRESS_U_SHIFT) & 7;
}
int address_v(ResourceId id) {
  return (res_texture_object(id)->flags >> TEX_FLAG_ADDRESS_V_SHIFT) & 7;
}

}  // namespace

TEST_F(TexturePool, BuiltinsAreTheFirstEntries) {
  EXPECT_STREQ(res_group_record(1)->name, "disp");
  EXPECT_EQ(res_texture_count(), 6);
  EXPECT_EQ(res_find_texture("disp", "nrm"), 6);
  // The six built-in textures take ids 1 to 6, white first and the flat normal last, so textures
  // made by a test start at 7.
  EXPECT_EQ(tex_flat_normal(), 6);
  EXPECT_EQ(tex_white(), 1);
  // Red and green at 0x80 with blue at 0xFF encode a normal pointing straight along z.
  EXPECT_EQ(tex_read_pixel(tex_flat_normal(), 0, 0), 0xFF8080FFu);
  EXPECT_EQ(tex_read_pixel(tex_magenta(), 0, 0), 0xFFFF00FFu);
}

TEST_F(TexturePool, LoadedFilesAreNamedByBaseName) {
  std::string dir = fixture::scratch_dir("texname");
  fixture::write_file(dir + "photo.large.png", fixture::png_solid(4, 2, 0xFF102030));
  ResourceId id = tex_load_file("g", (dir + "photo.large.png").c_str(), 0);
  ASSERT_NE(id, 0);
  EXPECT_STREQ(res_texture_name(id), "photo");
  EXPECT_EQ(res_texture_object(id)->source_width, 4);
  // The same (group, base name) is found without loading anything.
  EXPECT_EQ(tex_load_file("g", "/no/such/folder/photo.png", 0), id);
  EXPECT_EQ(tex_load_file("g", "/no/such/folder/other.png", 0), 0);
  // A path ending in a slash has an empty base name, so there is nothing to register it under.
  EXPECT_EQ(tex_load_file("g", (dir + "dir/").c_str(), 0), 0);
  // A base name too long for the name buffer is refused, not cut short
  // (a cut name could find another file's entry).
  std::string long_base(300, 'p');
  EXPECT_EQ(tex_load_memory("g", (long_base + "1.png").c_str(), "x", 1, 0), 0);
  EXPECT_EQ(tex_image_create("g", long_base.c_str(), 0, 0, 1, 1, nullptr), 0);
}

TEST_F(TexturePool, ClampNamesAndAddressing) {
  ResourceId clp = tex_create("g", "pane_clp", 4, 4, 0);
  // This name stops one letter short of the _clp suffix and so must not clamp.
  ResourceId cl = tex_create("g", "pane_cl", 4, 4, 0);
  EXPECT_EQ(address_u(clp), 1);
  EXPECT_EQ(address_v(clp), 1);
  EXPECT_EQ(address_u(cl), 0);
  EXPECT_TRUE(tex_set_address(cl, 1, 9));
  EXPECT_EQ(address_u(cl), 1);
  EXPECT_EQ(address_v(cl), 1);  // 9 masked to three bits
  EXPECT_FALSE(tex_set_address(99, 1, 1));
  // A resize gives fresh addressing: the setting does not survive it.
  tex_resize(cl, 8, 8, 0);
  EXPECT_EQ(address_u(cl), 0);
  tex_resize(clp, 8, 8, 0);
  // Clamping comes back here because it follows from the name, which a resize does not change.
  EXPECT_EQ(address_u(clp), 1);
}

TEST_F(TexturePool, MemoryTotals) {
  int64_t base = res_texture_bytes();
  PoolMark mark;
  // Marked before anything is created, so that the release at the end takes back every texture of
  // this test and leaves the built-in ones.
  res_mark(&mark);
  ResourceId plain = tex_create("g", "t256", 256, 256, 0);
  // 256 * 256 pixels at 4 bytes each.
  EXPECT_EQ(res_texture_bytes() - base, 262144);
  std::string dir = fixture::scratch_dir("texbytes");
  fixture::write_file(dir + "mip.png", fixture::png_solid(256, 256, 0xFF00FF00));
  ResourceId mip = tex_load_file("g", (dir + "mip.png").c_str(), 1);
  ASSERT_NE(mip, 0);
  // The next total assumes 4 bytes a pixel, so the depth the file was loaded with is checked
  // first.
  ASSERT_EQ(res_texture_object(mip)->bits, 32);
  // A mipmapped texture is counted as 11/8 of its top level: 262144 + 98304 = 360448. This is an
  // estimate; adding up the levels from 256 down to 1 would give 349524.
  EXPECT_EQ(res_texture_bytes() - base, 262144 + 360448);
  ResourceId depth = tex_depth_create("g", "z", 16, 16, 0);  // D16
  ASSERT_NE(depth, 0);
  // 16 * 16 pixels at 2 bytes each: depth surfaces count towards the same total.
  EXPECT_EQ(res_texture_bytes() - base, 262144 + 360448 + 512);
  tex_resize(plain, 0, 0, 0);
  // Resizing to nothing takes the texture's 262144 bytes off the total, while its entry stays.
  EXPECT_EQ(res_texture_bytes() - base, 360448 + 512);
  // The largest texture the device makes: 2^31 bits, past a 32-bit product.
  tex_resize(plain, 8192, 8192, 0);
  EXPECT_EQ(res_texture_bytes() - base, 268435456 + 360448 + 512);
  // So is a photograph of that size.
  fixture::write_file(dir + "photo.jpg", fixture_jpeg(fixture_solid(8192, 8192, 0xFF336699u), 80));
  ResourceId photo = tex_load_file("img", (dir + "photo.jpg").c_str(), 0);
  ASSERT_NE(photo, 0);
  EXPECT_EQ(res_texture_object(photo)->source_width, 8192);
  EXPECT_EQ(res_texture_object(photo)->width, 8192);
  // The photograph is counted at 4 bytes a pixel like the texture before it, hence twice
  // 268435456.
  EXPECT_EQ(res_texture_bytes() - base, 2 * 268435456 + 360448 + 512);
  res_release(&mark);
  EXPECT_EQ(res_texture_bytes(), base);
}

TEST_F(TexturePool, ResizeKeepsTheId) {
  ResourceId id = tex_create("g", "rt", 32, 32, 0);
  tex_resize(id, 0, 0, 0);
  // Compares pointers, not texts: the record still refers to the same stored name after the device
  // texture has gone.
  EXPECT_EQ(res_texture_record(id)->header.name, res_texture_name(id));
  EXPECT_EQ(res_texture_object(id)->texture, nullptr);
  EXPECT_EQ(res_find_texture("g", "rt"), id);
  tex_resize(id, 64, 64, 0);
  EXPECT_NE(res_texture_object(id)->texture, nullptr);
  EXPECT_EQ(res_texture_object(id)->width, 64);
}

TEST_F(TexturePool, AtlasImagesInPixels) {
  ResourceId tex = tex_create("g", "sheet", 256, 128, 0);
  ResourceId img = tex_image_create_px("g", "a/frame.png", 64, 32, 32, 16, tex);
  ASSERT_NE(img, 0);
  const AtlasImage* a = res_image_record(img);
  EXPECT_STREQ(res_image_name(img), "frame");
  EXPECT_EQ(a->texture, tex);
  // Pixels are divided by the sheet's size: 64 / 256 and 32 / 128 give the corner, 32 / 256 and 16
  // / 128 the extent.
  EXPECT_FLOAT_EQ(a->u, 0.25f);
  EXPECT_FLOAT_EQ(a->v, 0.25f);
  EXPECT_FLOAT_EQ(a->du, 0.125f);
  EXPECT_FLOAT_EQ(a->dv, 0.125f);
  // Flipped rectangles pass through.
  tex_image_set_rect(img, 0, 128, 256, -128, tex);
  // 128 / 128 puts the start at the bottom edge, and the height of -128 becomes -1, which reads
  // the sheet upwards.
  EXPECT_FLOAT_EQ(res_image_record(img)->v, 1.0f);
  EXPECT_FLOAT_EQ(res_image_record(img)->dv, -1.0f);
  // Without a texture there is no size to divide by, so the rectangle becomes zero instead of
  // keeping its old values.
  tex_image_set_rect(img, 1, 1, 1, 1, 0);
  EXPECT_EQ(res_image_record(img)->texture, 0);
  EXPECT_FLOAT_EQ(res_image_record(img)->du, 0.0f);

  // A texture without a size cannot measure a rectangle: refused.
  ResourceId empty = tex_create("g", "empty", 0, 0, 0);
  // The entry itself is valid, so the refusal that follows comes from its zero size; 999 then
  // tests an id with no entry.
  ASSERT_NE(empty, 0);
  EXPECT_EQ(tex_image_create_px("g", "bad", 0, 0, 1, 1, empty), 0);
  EXPECT_EQ(tex_image_create_px("g", "bad", 0, 0, 1, 1, 999), 0);
  // By name: found once, by base name, in the image's own group.
  ResourceId named = tex_image_create("g", "n", 0.5f, 0, 0.5f, 1, "x/sheet.png");
  EXPECT_EQ(res_image_record(named)->texture, tex);
  // The sheet belongs to group g, so an image in h does not find it; the image is still created,
  // with texture 0.
  EXPECT_EQ(res_image_record(tex_image_create("h", "n", 0, 0, 1, 1, "sheet"))->texture, 0);
}

TEST_F(TexturePool, DeviceLossKeepsTargetsAndDepthSurfaces) {
  ResourceId rt = tex_create_target("g", "target", 32, 16, 0);
  ResourceId z = tex_depth_create("g", "z", 32, 16, 1);
  ASSERT_NE(rt, 0);
  ASSERT_NE(z, 0);
  EXPECT_EQ(address_u(rt), 1);  // render targets clamp
  // Drops the device objects of the target and the depth surface but keeps their entries, so the
  // reset below can make both again under the same ids and at the same size.
  tex_on_device_lost();
  EXPECT_EQ(res_texture_object(rt)->texture, nullptr);
  EXPECT_EQ(res_depth_object(z)->surface, nullptr);
  EXPECT_NE(res_texture_object(tex_white())->texture, nullptr);  // managed textures stay
  tex_on_device_reset();
  EXPECT_NE(res_texture_object(rt)->texture, nullptr);
  EXPECT_EQ(res_texture_object(rt)->width, 32);
  EXPECT_NE(res_depth_object(z)->surface, nullptr);
  EXPECT_EQ(res_depth_object(z)->width, 32);
}
