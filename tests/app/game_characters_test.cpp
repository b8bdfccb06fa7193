// The sample character factory and the node-name helpers on the whole
// engine with the sample character's set.
#include <gtest/gtest.h>

#include <string>

#include "app/game_services.h"
#include "resources/model_pool.h"
#include "scene/anim.h"
#include "scene/animated_model.h"
#include "support/anim_fixtures.h"
#include "support/character_fixtures.h"
#include "support/engine3d_fixture.h"
#include "support/resources_fixtures.h"

namespace {

// Builds sample characters on a running engine and compares what the factory chose with ids looked
// up by name in the resource pools, so no test depends on fixed id numbers. The fixture installs
// this function as the boot hook, starts the engine, then loads the character set, and each test
// works on those loaded resources. The hook outlives a single test, so TearDown clears it after
// the engine has stopped.
void room_for_characters(RegistryCapacities* caps) {
  *caps = large_capacities();
  // Set after the whole-struct copy above, which would otherwise overwrite these counts.
  caps->models = caps->subsets = caps->bones = 32;
  caps->skeletons = caps->motions = caps->colls = 16;
  caps->skeleton_data = caps->motion_data = caps->coll_data = 1 << 16;
}

class GameCharacterFactory : public engine3d_test::Engine3DTest {
 protected:
  void SetUp() override {
    res_set_boot_hook(room_for_characters);
    Engine3DTest::SetUp();
    // A fatal failure in SetUp skips the test body, so no test runs on a partly loaded set.
    ASSERT_TRUE(fixture::load_character_set());
  }
  void TearDown() override {
    Engine3DTest::TearDown();
    res_set_boot_hook(nullptr);
  }
};

TEST_F(GameCharacterFactory, BuildsTheRowWithItsSkeletonFirstMotionAndAttachment) {
  EXPECT_EQ(gt_create_character(kGroup, nullptr, "nobody", 50), nullptr);
  EXPECT_EQ(gt_create_character(kGroup, nullptr, nullptr, 50), nullptr);
  const Matrix4 at = fixture::translation(1, 0, 0);
  ObjectRec* t = gt_create_character(kGroup, &at, "T", 49);
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(amdl_is_animated(t));
  EXPECT_EQ(t->layer, 49);
  EXPECT_EQ(amdl_lod_model(t), res_find_model("T", "Tdy"));
  EXPECT_EQ(amdl_skeleton_id(t), res_find_skeleton("T", "B1"));
  EXPECT_EQ(amdl_motion_id(t), res_find_motion("Tme", "walk"));
  EXPECT_EQ(amdl_material(t)->specular, 0x00808080u);
  EXPECT_FLOAT_EQ(amdl_material(t)->power, 10.0f);
  EXPECT_NE(obj_body<AnimatedModelBody>(t)->model.render_flags & mrf::kShadowPass, 0u);

  EXPECT_EQ(amdl_attach_model(t, 0), res_find_model("T", "s0"));
  // Compares addresses, not values: the attachment must point at the bone's own world matrix, so
  // it follows the bone without being updated.
  EXPECT_EQ(amdl_attach_matrix(t, 0), &amdl_bone_world_by_name(t, "Bd", 0)->world);
  EXPECT_EQ(amdl_attach_material(t, 0)->specular, 0x00FFFFFFu);
  EXPECT_FLOAT_EQ(amdl_attach_material(t, 0)->power, 30.0f);
  // The x of -0.8 includes the 1 from the placement passed in, which shows that the placement
  // reaches the attached bone.
  EXPECT_VEC_NEAR(fixture::position_of(*amdl_attach_matrix(t, 0)), 1.0f - 2.0f + 0.2f, 1.0f, 0.0f, 1e-4f);

  // Motions of the character's groups, and a switch by name in the group of
  // the current motion.
  EXPECT_EQ(gt_count_motions("T", "Tme"), 3);
  std::string group, name;
  ASSERT_TRUE(gt_find_motion(&group, &name, "T", "Tme", 1));
  EXPECT_EQ(group + "/" + name, "Tme/lift");
  // Three motions give the indices 0 to 2, so 3 is the first one past the end.
  EXPECT_FALSE(gt_find_motion(&group, &name, "T", "Tme", 3));
  EXPECT_FALSE(gt_find_motion(&group, &name, "T", "Tme", -1));
  gt_set_character_motion(t, "lift");
  EXPECT_EQ(amdl_motion_id(t), res_find_motion("Tme", "lift"));
  EXPECT_EQ(amdl_skeleton_id(t), res_find_skeleton("T", "B1"));
  // The name does exist, but in group T, while the current motion belongs to Tme.
  gt_set_character_motion(t, "Tdy_pad");  // another group: nothing changes
  EXPECT_EQ(amdl_motion_id(t), res_find_motion("Tme", "lift"));
}

TEST_F(GameCharacterFactory, CompanionNodeModels) {
  const ResourceId body = res_find_model("T", "Tdy");
  Vector3 p{};
  float r = 0;
  ASSERT_TRUE(gt_node_swnod(body, &p, &r));
  EXPECT_VEC_NEAR(p, 0.0f, 3.0f, 0.0f, 1e-4f);
  EXPECT_GT(r, 0.5f);
  EXPECT_FALSE(gt_node_tnd(body, &p));
  EXPECT_FALSE(gt_node_swnod(0, &p, &r));
  EXPECT_EQ(gt_pad_motion(body), res_find_motion("T", "Tdy_pad"));
  EXPECT_EQ(gt_pad_motion(res_find_model("T", "s0")), 0);

  // Look-at: mode 1 turns about y only, towards the companion at (0, 0, 5).
  const Vector3 from{5, 1, 5};
  Matrix4 m;
  ASSERT_TRUE(gt_look_at_lnd(body, &m, &from, 1));
  EXPECT_VEC_NEAR(fixture::position_of(m), 5.0f, 1.0f, 5.0f, 1e-5f);
  // The companion lies one unit lower than the viewer, so a full look-at would tilt this axis;
  // turning about y alone leaves its y component at 0.
  EXPECT_NEAR(m.m[2][1], 0.0f, 1e-5f);  // no pitch
  // Without the companion: the identity placed at the position.
  EXPECT_FALSE(gt_look_at_lnd(res_find_model("T", "s0"), &m, &from, 0));
  EXPECT_EQ(m.m[0][0], 1.0f);
  EXPECT_EQ(m.m[3][2], 5.0f);
}

}  // namespace
