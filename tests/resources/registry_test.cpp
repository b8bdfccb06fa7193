#include "resources/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resources/loader.h"
#include "resources/model_pool.h"
#include "resources/names.h"
#include "resources/texture_pool.h"
#include "support/resources_fixtures.h"
#include "tools/respack/resset_writer.h"

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override { res_init_with(large_capacities()); }
  void TearDown() override { res_shutdown(); }
};

ResourceId image(const char* group, const char* name, float u = 0) {
  return tex_image_create(group, name, u, 0, 1, 1, nullptr);
}

// A camera-path payload with no keys: the smallest entry a payload pool takes.
resset::Bytes camera_payload(const char* name) {
  resset::Bytes p(24, 0);
  resset::set_u32(p, 0, resset::put_text(p, name));
  return p;
}

}  // namespace

TEST_F(Registry, SameGroupAndNameGiveTheSameId) {
  ResourceId a = image("g", "dir/a.png", 0.5f);
  ASSERT_NE(a, 0);
  EXPECT_EQ(image("g", "a", 0.25f), a);
  EXPECT_FLOAT_EQ(res_image_record(a)->u, 0.5f);  // the second call's values are ignored
  ResourceId b = image("h", "a");
  EXPECT_NE(b, a);
  EXPECT_EQ(res_find_image("h", "a"), b);
  EXPECT_EQ(res_find_image(nullptr, "a"), a);  // any group: the oldest
  EXPECT_EQ(res_find_image("g", "missing"), 0);
  EXPECT_EQ(res_find_image("g", nullptr), 0);
  EXPECT_STREQ(res_image_group(b), "h");
}

TEST_F(Registry, GroupsWithCollidingHashesAreToldApartByText) {
  ASSERT_EQ(name_hash("a"), name_hash("!"));
  ResourceId one = image("a", "x");
  ResourceId two = image("!", "x");
  EXPECT_NE(one, two);
  EXPECT_EQ(res_find_image("!", "x"), two);
  EXPECT_EQ(res_find_image("a", "x"), one);
  EXPECT_NE(res_find_group("a"), res_find_group("!"));
}

TEST_F(Registry, ReleaseFreesNewestFirstAndRestoresCounts) {
  for (const char* n : {"i1", "i2", "i3"}) image("set", n);
  ASSERT_NE(mdl_camera_register("set", "cam1", camera_payload("cam1").data(), 24), 0);
  PoolMark mark;
  res_mark(&mark);
  EXPECT_EQ(mark.valid, 1);
  int32_t groups = res_group_count();
  image("set", "i4");
  const char* fourth_name = res_image_name(4);
  image("late", "i5");
  ASSERT_NE(mdl_camera_register("late", "cam2", camera_payload("cam2").data(), 24), 0);
  EXPECT_EQ(res_image_count(), 5);

  res_release(&mark);
  EXPECT_EQ(mark.valid, 0);
  EXPECT_EQ(res_image_count(), 3);
  EXPECT_EQ(res_camera_count(), 1);
  EXPECT_EQ(res_group_count(), groups);
  EXPECT_EQ(res_find_group("late"), 0);
  EXPECT_EQ(res_image_record(4), nullptr);  // ids past the count are invalid
  EXPECT_EQ(res_find_image("set", "i4"), 0);
  EXPECT_NE(res_find_camera("set", "cam1"), 0);
  // Freed newest first, so each arena is back where it stood at the mark:
  // the next name goes exactly where the fourth one went.
  ResourceId again = image("set", "j4");
  EXPECT_EQ(res_image_name(again), fourth_name);
}

TEST_F(Registry, NestedMarksAndMarksAboveTheCounts) {
  PoolMark outer, inner;
  res_mark(&outer);
  image("g", "a");
  res_mark(&inner);
  image("g", "b");
  res_release(&outer);
  EXPECT_EQ(res_image_count(), 0);
  res_release(&inner);  // counts above the live ones: nothing changes
  EXPECT_EQ(res_image_count(), 0);

  // A release also cancels the loader's queue.
  ASSERT_EQ(ldr_queue("pending", 0), 1);
  res_release(&inner);
  EXPECT_EQ(ldr_step(), 0);
}

TEST_F(Registry, GroupPoolLimits) {
  // res_init interned "disp"; fifteen more fit.
  EXPECT_STREQ(res_group_record(1)->name, "disp");
  for (int i = 2; i <= 16; ++i) EXPECT_NE(res_intern_group(("g" + std::to_string(i)).c_str()), nullptr);
  EXPECT_EQ(res_intern_group("g17"), nullptr);
  EXPECT_EQ(res_group_count(), 16);
  EXPECT_NE(res_intern_group("g5"), nullptr);  // an interned text is still found
  EXPECT_EQ(image("g17", "x"), image("g17", "x"));
  EXPECT_EQ(res_image_group(image("g17", "x")), nullptr);
}

TEST(RegistryArena, GroupTextFitIsStrict) {
  res_init_with(large_capacities());
  PoolMark empty = {};
  res_release(&empty);  // even "disp" goes: the group arena is empty again
  ASSERT_EQ(res_group_count(), 0);
  EXPECT_EQ(res_intern_group(std::string(127, 'x').c_str()), nullptr);
  EXPECT_EQ(res_group_count(), 0);
  const char* fits = res_intern_group(std::string(126, 'y').c_str());
  ASSERT_NE(fits, nullptr);
  EXPECT_EQ(std::strlen(fits), 126u);
  EXPECT_EQ(res_intern_group("z"), nullptr);  // the last byte is never used
  res_shutdown();
}

TEST(RegistryLifecycle, NothingIsCreatedBeforeInit) {
  res_shutdown();
  EXPECT_EQ(res_intern_group("g"), nullptr);
  EXPECT_EQ(image("g", "a"), 0);
  EXPECT_EQ(res_find_image(nullptr, "a"), 0);
  EXPECT_EQ(mdl_camera_register("g", "c", camera_payload("c").data(), 24), 0);
  EXPECT_EQ(res_texture_record(1), nullptr);
  EXPECT_EQ(res_index_of(0, 5), -1);
  EXPECT_EQ(res_index_of(5, 5), 4);
  EXPECT_EQ(res_index_of(6, 5), -1);
  EXPECT_EQ(res_id_of(0), 1);
}

// The shipped capacities: one entry and a one-byte arena for every 3D pool.
TEST(RegistryShipped, ThreeDPoolsHoldOneEmptyEntry) {
  res_init();
  // A keyless camera path copies nothing: it fits, but its name does not.
  resset::Bytes cam = camera_payload("cam");
  ResourceId id = mdl_camera_register("set", "cam", cam.data(), cam.size());
  EXPECT_EQ(id, 1);
  EXPECT_EQ(res_camera_name(id), nullptr);
  EXPECT_EQ(res_find_camera("set", "cam"), 0);
  EXPECT_EQ(mdl_camera_register("set", "cam", cam.data(), cam.size()), 0);  // pool full
  // Any payload bytes overflow a one-byte data arena.
  resset::Bytes bone(12, 0);
  resset::set_u32(bone, 0, BONE_END);
  EXPECT_EQ(mdl_skeleton_register("set", "s", bone.data(), bone.size()), 0);
  res_shutdown();
}
