// Animated model objects on the whole engine and the software device, with
// the sample character's set: attachments on bones through motions and
// rebinds, levels of detail, motion switching and frame clamping, the
// per-node collision bodies and the draw.
#include "scene/animated_model.h"

#include <gtest/gtest.h>

#include <string>

#include "math/matrix.h"
#include "resources/model_pool.h"
#include "scene/anim.h"
#include "scene/anim_internal.h"  // the pool is emptied to make an object without an instance
#include "scene/collision_world.h"
#include "scene/model3d_internal.h"  // the attachment pool's count
#include "support/anim_fixtures.h"
#include "support/character_fixtures.h"
#include "support/engine3d_fixture.h"
#include "support/resources_fixtures.h"

namespace {

void room_for_characters(RegistryCapacities* caps) {
  *caps = large_capacities();
  caps->models = caps->subsets = caps->bones = 32;
  caps->skeletons = caps->motions = caps->colls = 16;
  caps->skeleton_data = caps->motion_data = caps->coll_data = 1 << 16;
}

class AnimatedModels : public engine3d_test::Engine3DTest {
 protected:
  void SetUp() override {
    res_set_boot_hook(room_for_characters);
    Engine3DTest::SetUp();
    ASSERT_TRUE(fixture::load_character_set());
    body_ = res_find_model("T", "Tdy");
    part_ = res_find_model("T", "s0");
    skeleton_ = res_find_skeleton("T", "B1");
    walk_ = res_find_motion("Tme", "walk");
    lift_ = res_find_motion("Tme", "lift");
    ASSERT_NE(body_, 0);
    ASSERT_NE(part_, 0);
    ASSERT_NE(skeleton_, 0);
    ASSERT_NE(walk_, 0);
  }
  void TearDown() override {
    Engine3DTest::TearDown();
    res_set_boot_hook(nullptr);
  }
  ObjectRec* character() {
    ObjectRec* obj = amdl_create(kGroup, nullptr, body_, 50);
    EXPECT_NE(obj, nullptr);
    amdl_set_motion(obj, skeleton_, walk_);
    return obj;
  }
  static Vector3 at(const Matrix4* m) { return m ? fixture::position_of(*m) : Vector3{-99, -99, -99}; }
  ResourceId body_ = 0, part_ = 0, skeleton_ = 0, walk_ = 0, lift_ = 0;
};

TEST_F(AnimatedModels, AttachmentsFollowTheirBoneAndDetachBackToThePool) {
  ObjectRec* obj = character();
  EXPECT_TRUE(amdl_is_animated(obj));
  EXPECT_EQ(amdl_start_frame(obj), 2);
  const int before = g_r3d_attachments.used_count;
  amdl_attach_to_bone(obj, 0, part_, "Bd");
  amdl_attach_to_bone(obj, 1, part_, "nowhere");
  amdl_attach_to_matrix(obj, 2, part_, amdl_world_matrix(obj));
  EXPECT_EQ(g_r3d_attachments.used_count, before + 3);
  EXPECT_EQ(amdl_attach_model(obj, 0), part_);
  EXPECT_EQ(amdl_attach_matrix(obj, 0), &amdl_bone_world_by_name(obj, "Bd", 0)->world);
  EXPECT_EQ(amdl_attach_matrix(obj, 1), nullptr);  // the owner's matrix
  EXPECT_EQ(amdl_attach_matrix(obj, 2), amdl_world_matrix(obj));

  // The bone slides along x with the motion; the attachment goes with it.
  amdl_update(obj, 10);
  EXPECT_VEC_NEAR(at(amdl_attach_matrix(obj, 0)), -1.0f, 1.0f, 0.0f, 1e-4f);
  amdl_update(obj, 30);
  EXPECT_VEC_NEAR(at(amdl_attach_matrix(obj, 0)), 1.0f, 1.0f, 0.0f, 1e-4f);

  // The shader reaches every filled slot.
  const uint8_t params[40] = {9, 8, 7};
  amdl_set_shader(obj, 5, params, 40);
  for (int slot : {0, 1, 2}) {
    EXPECT_EQ(amdl_attach_shader(obj, slot), 5);
    EXPECT_EQ(amdl_attach_params(obj, slot)[1], 8);
  }

  // Slots outside 0..19 are ignored; an empty slot reads as nothing.
  for (int slot : {-1, 20}) {
    amdl_attach_to_bone(obj, slot, part_, "Bd");
    amdl_detach(obj, slot);
    EXPECT_EQ(amdl_attach_model(obj, slot), 0);
  }
  EXPECT_EQ(amdl_attach_diffuse(obj, 7), 0xFFFFFFFFu);
  EXPECT_EQ(g_r3d_attachments.used_count, before + 3);

  amdl_detach(obj, 1);
  EXPECT_EQ(amdl_attach_model(obj, 1), 0);
  EXPECT_EQ(g_r3d_attachments.used_count, before + 2);
  obj_free(obj);
  EXPECT_EQ(g_r3d_attachments.used_count, before);
}

TEST_F(AnimatedModels, ARebindToAnotherSkeletonFindsTheBonesAgain) {
  ObjectRec* obj = character();
  amdl_attach_to_bone(obj, 0, part_, "Bd");
  // Another skeleton with its Bd elsewhere: the old bone states are gone,
  // and the attachment follows the new one.
  const ResourceId tall = fixture::skeleton(
      "T", {fixture::bone("B2", fixture::identity(), {fixture::bone("Bd", fixture::translation(0, 3, 0))})});
  ASSERT_NE(tall, 0);
  amdl_set_motion(obj, tall, 0);
  ASSERT_NE(amdl_attach_matrix(obj, 0), nullptr);
  EXPECT_EQ(amdl_attach_matrix(obj, 0), &amdl_bone_world_by_name(obj, "Bd", 0)->world);
  EXPECT_VEC_NEAR(at(amdl_attach_matrix(obj, 0)), 0.0f, 3.0f, 0.0f, 1e-4f);
  // A skeleton without the bone leaves the attachment on the owner.
  const ResourceId bare = fixture::skeleton("T", {fixture::bone("B3", fixture::identity())});
  amdl_set_motion(obj, bare, 0);
  EXPECT_EQ(amdl_attach_matrix(obj, 0), nullptr);
}

// A bone name of 64 characters or more is found like any other, at the
// attach and again after a rebind.
TEST_F(AnimatedModels, AttachmentsFindBonesOfLongNames) {
  ObjectRec* obj = character();
  for (size_t length : {63u, 64u, 200u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    const ResourceId skeleton =
        fixture::skeleton("T", {fixture::bone("B" + std::to_string(length), fixture::identity(),
                                              {fixture::bone(name, fixture::translation(0, 2, 0))})});
    ASSERT_NE(skeleton, 0);
    amdl_set_motion(obj, skeleton, 0);
    amdl_attach_to_bone(obj, 0, part_, name.c_str());
    ASSERT_NE(amdl_attach_matrix(obj, 0), nullptr);
    EXPECT_EQ(amdl_attach_matrix(obj, 0), &amdl_bone_world_by_name(obj, name.c_str(), 0)->world);
    // The same skeleton bound again rebuilds the bone states.
    amdl_set_motion(obj, skeleton, 0);
    EXPECT_EQ(amdl_attach_matrix(obj, 0), &amdl_bone_world_by_name(obj, name.c_str(), 0)->world);
    EXPECT_VEC_NEAR(at(amdl_attach_matrix(obj, 0)), 0.0f, 2.0f, 0.0f, 1e-4f);
  }
}

TEST_F(AnimatedModels, MotionSwitchingAndFrameClamping) {
  ObjectRec* obj = character();
  EXPECT_EQ(amdl_motion_id(obj), walk_);
  EXPECT_EQ(amdl_end_frame(obj), 40);
  amdl_set_frame(obj, 100);
  EXPECT_EQ(amdl_frame(obj), 39);
  amdl_set_frame(obj, 0);
  EXPECT_EQ(amdl_frame(obj), 2);  // the start frame

  // -1 keeps the skeleton and switches the motion.
  amdl_set_motion(obj, -1, lift_);
  EXPECT_EQ(amdl_skeleton_id(obj), skeleton_);
  EXPECT_EQ(amdl_motion_id(obj), lift_);
  EXPECT_EQ(amdl_end_frame(obj), 20);
  amdl_update(obj, 10);
  EXPECT_VEC_NEAR(at(&amdl_bone_world_by_name(obj, "Bd", 0)->world), 0.0f, 1.5f, 0.0f, 1e-4f);

  // Without a motion the end frame is 0: the time stays at frame 0 rather
  // than shifting a negative frame.
  ObjectRec* still = amdl_create(kGroup, nullptr, body_, 50);
  amdl_set_motion(still, skeleton_, 0);
  amdl_set_start_frame(still, 0);
  amdl_set_frame(still, 5);
  EXPECT_EQ(amdl_frame(still), 0);
}

TEST_F(AnimatedModels, LevelsOfDetailAndRootSpeedThreshold) {
  ObjectRec* obj = character();
  const MdrawLodRow rows[2] = {{part_, 400.0f}, {body_, 0.0f}};
  amdl_set_lods(obj, rows);
  EXPECT_EQ(amdl_lod_model(obj), body_);  // sorted by threshold
  Matrix4 m = fixture::translation(0, 0, 0);
  *amdl_world_matrix(obj) = m;
  frame();
  EXPECT_EQ(obj_body<AnimatedModelBody>(obj)->model.current_model, body_);  // 10 units away
  m = fixture::translation(0, 0, 20);
  *amdl_world_matrix(obj) = m;
  amdl_update(obj, 2);
  frame();
  EXPECT_EQ(obj_body<AnimatedModelBody>(obj)->model.current_model, part_);  // 30 units: past 20

  // The root speed counts nothing below its threshold.
  AnimInstance* a = amdl_anim_instance(obj);
  a->root_prev = {0, 0, 0};
  a->root_pos = {0.000001f, 0, 0};
  EXPECT_EQ(amdl_root_speed(obj), 0.0f);
  a->root_pos = {0.0001f, 0, 0};
  EXPECT_FLOAT_EQ(amdl_root_speed(obj), 0.0001f);
}

TEST_F(AnimatedModels, NodesWithCollisionMeshesGetOneBodyEachSharingAKey) {
  ObjectRec* obj = character();
  amdl_bind_collision_meshes(obj, -1, 3);
  ASSERT_EQ(amdl_collision_body_count(obj), 2);
  CollisionWorldBody* bd = amdl_collision_body_at(obj, 0);
  CollisionWorldBody* bh = amdl_collision_body_at(obj, 1);
  EXPECT_EQ(bd->matrix, &amdl_bone_world_by_name(obj, "Bd", 0)->world);
  EXPECT_EQ(bh->matrix, &amdl_bone_world_by_name(obj, "Bh", 0)->world);
  EXPECT_EQ(bd->group_key, bh->group_key);
  EXPECT_EQ(amdl_collision_key(obj), bd->group_key);
  EXPECT_EQ(bd->category, 3);
  EXPECT_NE(bd->flags & CM_BODY_COLLIDABLE, 0u);
  EXPECT_EQ(bd->flags & CM_BODY_GROUND, 0u);

  EXPECT_EQ(amdl_set_node_collidable(obj, "Bh", 0), 1);
  EXPECT_EQ(amdl_set_node_collidable(obj, "B1", 0), 0);
  EXPECT_EQ(amdl_set_node_ground_query(obj, nullptr, 1), 0);
  EXPECT_EQ(bh->flags & CM_BODY_COLLIDABLE, 0u);
  amdl_set_ground_query(obj, 1);
  amdl_set_collidable(obj, 1);
  EXPECT_NE(bd->flags & CM_BODY_GROUND, 0u);  // collidable leaves ground alone

  // A motion change rebinds with category 0 and keeps the first body's flags.
  const int32_t bodies = cm_body_count();
  amdl_set_motion(obj, skeleton_, lift_);
  ASSERT_EQ(amdl_collision_body_count(obj), 2);
  EXPECT_EQ(cm_body_count(), bodies);
  EXPECT_EQ(amdl_collision_body_at(obj, 0)->category, 0);
  EXPECT_NE(amdl_collision_body_at(obj, 1)->flags & CM_BODY_GROUND, 0u);
  obj_free(obj);
  EXPECT_EQ(cm_body_count(), bodies - 2);
}

TEST_F(AnimatedModels, SkeletonWalkVisitsEveryParentChildPair) {
  ObjectRec* obj = character();
  std::vector<std::string> pairs;
  amdl_walk_skeleton(
      obj,
      [](ObjectRec*, BoneState* parent, const char* pn, BoneState* child, const char* cn, void* user) {
        static_cast<std::vector<std::string>*>(user)->push_back(std::string(pn) + ">" + cn +
                                                                (parent && child ? "" : "?"));
      },
      &pairs);
  EXPECT_EQ(pairs, (std::vector<std::string>{"Bd>Bh", "B1>Bd"}));

  // A program nested deeper than the name stack is walked no deeper.
  const ResourceId deep = fixture::skeleton("T", {fixture::bone_chain("link", 200)});
  ASSERT_NE(deep, 0);
  amdl_set_motion(obj, deep, 0);
  int calls = 0;
  amdl_walk_skeleton(
      obj,
      [](ObjectRec*, BoneState*, const char*, BoneState*, const char*, void* n) { ++*static_cast<int*>(n); },
      &calls);
  EXPECT_EQ(calls, 0);  // it stops before the first POP
}

TEST_F(AnimatedModels, ABodyAndItsAttachmentDrawWhereTheBoneIs) {
  const Vector3 eye{0, 1, -4}, look{0, 1, 0}, up{0, 1, 0};
  cam_set_look_at(0, &eye, &look, &up);
  ObjectRec* obj = character();
  amdl_set_lighting(obj, 0);
  amdl_attach_to_bone(obj, 0, part_, "Bd");
  amdl_attach_set_lighting(obj, 0, 0);
  amdl_update(obj, 10);  // Bd at (-1, 1, 0)
  frame();
  // 8 pixels a unit at the origin's depth; the view's centre is (0, 1).
  EXPECT_EQ(pixel(32 - 8, 32), fixture::kAttachmentColour);
  EXPECT_EQ(pixel(32 + 2, 32 + 4), fixture::kBodyColour);  // the body in its bind pose
  amdl_update(obj, 30);                                    // Bd at (1, 1, 0), in front of the body
  frame();
  EXPECT_EQ(pixel(32 + 8, 32), fixture::kAttachmentColour);
  EXPECT_EQ(pixel(32 - 8, 32), 0xFF000000u);
}

TEST_F(AnimatedModels, WithoutAnAnimationInstanceNothingBreaks) {
  std::vector<AnimInstance*> taken;
  while (AnimInstance* a = anim_alloc()) taken.push_back(a);
  EXPECT_EQ(amdl_create(kGroup, nullptr, body_, 50), nullptr);
  ObjectRec* obj = obj_create(kGroup);
  obj_set_class(obj, amdl_type_id());
  ASSERT_EQ(amdl_anim_instance(obj), nullptr);
  mobj_set_model(obj, body_);
  amdl_set_motion(obj, skeleton_, walk_);
  amdl_update(obj, 3);
  amdl_set_frame(obj, 7);
  amdl_bind_collision_meshes(obj, -1, 0);
  amdl_attach_to_bone(obj, 0, part_, "Bd");
  EXPECT_EQ(amdl_frame(obj), 0);
  EXPECT_EQ(amdl_bone_index(obj, "Bd"), -1);
  EXPECT_EQ(amdl_bone_world(obj, 0, 1), nullptr);
  EXPECT_EQ(amdl_collision_body_count(obj), 0);
  EXPECT_EQ(amdl_attach_matrix(obj, 0), nullptr);
  frame();
  obj_free(obj);
  for (AnimInstance* a : taken) anim_free(a);
}

}  // namespace
