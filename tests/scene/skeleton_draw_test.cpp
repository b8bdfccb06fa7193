// Skeleton debug lines drawn through the 3D pass of a render target.
#include <gtest/gtest.h>

#include "resources/model_pool.h"
#include "resources/model_skeleton.h"
#include "support/resources_fixtures.h"
#include "scene/anim.h"
#include "support/anim_fixtures.h"
#include "support/engine3d_fixture.h"

namespace {

using fixture::bone;
using fixture::translation;

void room_for_skeletons(RegistryCapacities* caps) {
  *caps = large_capacities();
}

class SkeletonDraw : public engine3d_test::Engine3DTest {
 protected:
  void SetUp() override {
    res_set_boot_hook(room_for_skeletons);
    Engine3DTest::SetUp();
    // root at the base, its child five units along x.
    skeleton_ =
        fixture::skeleton("rig", {bone("root", fixture::identity(), {bone("tip", translation(5, 0, 0))})});
    ASSERT_NE(skeleton_, 0);
  }
  void TearDown() override {
    Engine3DTest::TearDown();
    res_set_boot_hook(nullptr);
  }
  // The target pixel of a point at z = 0: the camera sits 10 units back
  // with a 90-degree view over 64 pixels.
  uint32_t at_point(float x, float y) {
    return pixel(static_cast<int>(32 + 3.2f * x), static_cast<int>(32 - 3.2f * y));
  }
  // Whether anything was drawn within a pixel of the point.
  bool lit_near(float x, float y) {
    const int cx = static_cast<int>(32 + 3.2f * x), cy = static_cast<int>(32 - 3.2f * y);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if (pixel(cx + dx, cy + dy) & 0x00FFFFFF) return true;
    return false;
  }
  ResourceId skeleton_ = 0;
};

}  // namespace

TEST_F(SkeletonDraw, BindPoseUnderTheBaseMatrix) {
  const Matrix4 base = translation(-2, 3, 0);
  mdl_skeleton_debug_draw(kGroup, res_skeleton_record(skeleton_), &base, 0, nullptr);
  frame();
  // The bone runs from (-2, 3) to (3, 3), red into green.
  EXPECT_TRUE(lit_near(0.5f, 3));
  const uint32_t near_root = at_point(-1.5f, 3), near_tip = at_point(2.5f, 3);
  EXPECT_GT((near_root >> 16) & 0xFF, (near_root >> 8) & 0xFF);
  EXPECT_GT((near_tip >> 8) & 0xFF, (near_tip >> 16) & 0xFF);
  EXPECT_FALSE(lit_near(0.5f, -3));
  // One-frame lines: the next frame is empty again.
  frame();
  EXPECT_FALSE(lit_near(0.5f, 3));
  mdl_skeleton_debug_draw(kGroup, nullptr, &base, 0, nullptr);
  frame();
  EXPECT_FALSE(lit_near(0.5f, 3));
}

TEST_F(SkeletonDraw, AnInstanceAtItsWorldMatrices) {
  AnimInstance* inst = anim_alloc();
  ASSERT_NE(inst, nullptr);
  ASSERT_EQ(anim_bind(inst, skeleton_, 0), 1);
  const Matrix4 w = translation(-4, -5, 0);
  anim_evaluate(inst, &w, 0, nullptr, 0, 1);
  mdl_skeleton_debug_draw(kGroup, res_skeleton_record(skeleton_), nullptr, 0, inst);
  frame();
  // From the world origin to the root, then along the bone to (1, -5).
  EXPECT_TRUE(lit_near(-2, -2.5f));
  EXPECT_TRUE(lit_near(-1.5f, -5));
  EXPECT_FALSE(lit_near(-1.5f, 5));
  anim_free(inst);
}
