// Skeletal animation: bone overrides, inverse kinematics and swing bones.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "math/matrix.h"
#include "resources/model_pool.h"
#include "support/resources_fixtures.h"
#include "scene/anim.h"
#include "scene/anim_internal.h"
#include "scene/collision_world.h"
#include "support/anim_fixtures.h"
#include "support/collision_fixtures.h"

namespace {

using fixture::bone;
using fixture::position_of;
using fixture::translation;

float distance(const Vector3& a, const Vector3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

bool finite(const Matrix4& m) {
  for (const auto& row : m.m)
    for (float f : row)
      if (!std::isfinite(f)) return false;
  return true;
}

float det3(const Matrix4& m) {
  const auto& a = m.m;
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
         a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

class AnimOverride : public DeviceRegistry {
 protected:
  void SetUp() override {
    DeviceRegistry::SetUp();
    anim_module_init();
    cm_reset();
    inst_ = anim_alloc();
  }
  void TearDown() override {
    cm_reset();
    DeviceRegistry::TearDown();
  }
  // A chain of n bones one unit apart along x, bound without a motion.
  void chain(int n, const char* prefix = "c") {
    ASSERT_EQ(anim_bind(inst_, fixture::skeleton("rig", {fixture::bone_chain(prefix, n)}), 0), 1);
  }
  void evaluate(const Matrix4& w) { anim_evaluate(inst_, &w, 0, nullptr, 7, 0); }
  BoneState* at(int n) { return anim_bone_at(inst_->bones, n); }
  AnimInstance* inst_ = nullptr;
};

}  // namespace

TEST_F(AnimOverride, TwoBoneIkReachesAndStretches) {
  chain(3);
  const Matrix4 w = translation(10, 0, 0);  // targets are in world space
  struct Case {
    Vector3 target;  // model space
    bool reachable;
  };
  const Case cases[] = {
      {{1, 1, 0}, true},   {{0.5f, 0, 1.2f}, true},
      {{0, 5, 0}, false},  {{5, 0, 0}, false},  // on the arm's own line
      {{0, 0, -3}, false},
  };
  for (const Case& c : cases) {
    const Vector3 world_target{c.target.x + 10, c.target.y, c.target.z};
    ASSERT_EQ(anim_set_ik_target(inst_, 2, &world_target, 1.0f, 1), 1);
    EXPECT_EQ(at(2)->flags & BONE_CHAIN_LENGTH_MASK, 3u);
    evaluate(w);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(finite(at(i)->pose));
    const Vector3 s = position_of(at(0)->pose), e = position_of(at(1)->pose);
    const Vector3 h = position_of(at(2)->pose);
    EXPECT_NEAR(distance(s, e), 1.0f, 1e-3f);
    EXPECT_NEAR(distance(e, h), 1.0f, 1e-3f);
    if (c.reachable) {
      EXPECT_VEC_NEAR(h, c.target.x, c.target.y, c.target.z, 1e-3f);
      EXPECT_VEC_NEAR(position_of(at(2)->world), world_target.x, world_target.y, world_target.z, 1e-3f);
    } else {
      const float len = distance(c.target, Vector3{0, 0, 0});
      const float reach = 2.0f * 0.999f;
      EXPECT_VEC_NEAR(h, c.target.x / len * reach, c.target.y / len * reach, c.target.z / len * reach, 2e-3f);
    }
  }
  // The override held for one evaluation only.
  evaluate(w);
  EXPECT_VEC_NEAR(position_of(at(2)->pose), 2, 0, 0, 1e-5f);
}

TEST_F(AnimOverride, TwoBoneIkStaysFiniteWhereTheTriangleFails) {
  // Upper 2, lower 1: a target nearer than 1 has no triangle; a target at
  // the root has no direction; a bone of length 0 has no bend.
  ASSERT_EQ(
      anim_bind(inst_,
                fixture::skeleton(
                    "rig", {bone("s", fixture::identity(),
                                 {bone("e", translation(2, 0, 0), {bone("w", translation(1, 0, 0))})})}),
                0),
      1);
  const Matrix4 w = fixture::identity();
  for (Vector3 t : {Vector3{0.5f, 0, 0}, Vector3{0, 0.3f, 0}, Vector3{0, 0, 0}, Vector3{0, 1, 0}}) {
    anim_set_ik_target(inst_, 2, &t, 1.0f, 3);
    evaluate(w);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(finite(at(i)->pose)) << t.x << " " << t.y;
    // Folded as far as it goes, the bones keep their lengths.
    EXPECT_NEAR(distance(position_of(at(0)->pose), position_of(at(1)->pose)), 2.0f, 1e-3f);
    EXPECT_NEAR(distance(position_of(at(1)->pose), position_of(at(2)->pose)), 1.0f, 1e-3f);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(det3(at(i)->pose), 1.0f, 1e-3f) << i;  // frames, not collapsed rows
  }
  Matrix4 a = fixture::identity(), lm = translation(1, 0, 0);
  const Vector3 t{0.5f, 0.5f, 0};
  EXPECT_EQ(anim_solve_two_bone(&a, &lm, &t, 0.0f, 1.0f), 0);
  EXPECT_EQ(anim_solve_two_bone(&a, &lm, &t, 1.0f, 1.0f), 1);
  const Vector3 near{0.000001f, 0, 0};
  EXPECT_EQ(anim_solve_two_bone(&a, &lm, &near, 1.0f, 1.0f), 0);
}

TEST_F(AnimOverride, ChainLengthsAndCcd) {
  chain(5);
  const Vector3 t{2.0f, 2.0f, 0.5f};
  anim_set_ik_target(inst_, 4, &t, 1.0f, 256);
  EXPECT_EQ(at(4)->flags & BONE_CHAIN_LENGTH_MASK, 255u);  // never wrapped below 3
  anim_set_ik_target(inst_, 4, &t, 1.0f, 5);
  const Matrix4 w = fixture::identity();
  evaluate(w);
  EXPECT_LT(distance(position_of(at(4)->pose), t), 0.05f);
  for (int i = 1; i < 5; ++i)
    EXPECT_NEAR(distance(position_of(at(i)->pose), position_of(at(i - 1)->pose)), 1.0f, 1e-3f);
  // Chain length 5 on bone 2, which has two ancestors only: the two-bone solver.
  const Vector3 t2{1.2f, 0.9f, 0};
  anim_set_ik_target(inst_, 2, &t2, 1.0f, 5);
  evaluate(w);
  EXPECT_VEC_NEAR(position_of(at(2)->pose), t2.x, t2.y, t2.z, 1e-3f);
  // No ancestors enough, a weight of 0, a missing bone: the pose stays.
  anim_set_ik_target(inst_, 1, &t2, 1.0f, 3);
  anim_set_ik_target(inst_, 4, &t2, 0.0f, 5);
  EXPECT_EQ(anim_set_ik_target(inst_, 9, &t2, 1.0f, 3), 0);
  EXPECT_EQ(anim_set_ik_target(inst_, -1, &t2, 1.0f, 3), 0);
  evaluate(w);
  EXPECT_VEC_NEAR(position_of(at(4)->pose), 4, 0, 0, 1e-5f);
  // Half the weight aims half way from the effector.
  anim_set_ik_target(inst_, 2, &t2, 0.5f, 3);
  evaluate(w);
  EXPECT_VEC_NEAR(position_of(at(2)->pose), (2 + t2.x) / 2, t2.y / 2, 0, 1e-3f);
}

TEST_F(AnimOverride, AimTurnsTheBoneTowardsItsTarget) {
  chain(3);
  const Matrix4 w = translation(0, 0, 4);
  const Vector3 target{2, 5, 4};  // straight above the wrist in world space
  const Vector3 up{1, 0, 0};
  for (const Vector3* u : {&up, static_cast<const Vector3*>(nullptr)}) {
    ASSERT_EQ(anim_set_aim(inst_, 2, &target, u, 1.0f), 1);
    EXPECT_EQ((at(2)->flags & BONE_AIM_NO_UP) != 0, u == nullptr);
    evaluate(w);
    // Its forward (z) axis points up at the target; its place stays.
    EXPECT_VEC_NEAR((Vector3{at(2)->pose.m[2][0], at(2)->pose.m[2][1], at(2)->pose.m[2][2]}), 0, 1, 0, 1e-4f);
    EXPECT_VEC_NEAR(position_of(at(2)->pose), 2, 0, 0, 1e-5f);
  }
}

TEST_F(AnimOverride, LocalAndWorldMatrices) {
  chain(3);
  const Matrix4 w = fixture::identity();
  const Matrix4 quarter = fixture::turn_z(1.5707964f);
  // A local matrix turns the elbow and carries the wrist with it.
  ASSERT_EQ(anim_set_bone_matrix(inst_, 1, &quarter, 1.0f, 0), 1);
  evaluate(w);
  EXPECT_VEC_NEAR(position_of(at(2)->pose), 1, 1, 0, 1e-5f);
  // A world matrix moves the elbow alone.
  const Matrix4 away = translation(5, 5, 5);
  ASSERT_EQ(anim_set_bone_world_matrix(inst_, 1, &away, 1.0f, 0), 1);
  evaluate(w);
  EXPECT_VEC_NEAR(position_of(at(1)->pose), 5, 5, 5, 1e-5f);
  EXPECT_VEC_NEAR(position_of(at(2)->pose), 2, 0, 0, 1e-5f);
  // Half the weight lands half way.
  anim_set_bone_world_matrix(inst_, 1, &away, 0.5f, 0);
  evaluate(w);
  EXPECT_VEC_NEAR(position_of(at(1)->pose), 3, 2.5f, 2.5f, 1e-5f);
  // A null matrix or a weight of 0 drops the override set before it.
  for (float weight : {0.0f, 1.0f}) {
    anim_set_bone_matrix(inst_, 1, &quarter, 1.0f, 0);
    EXPECT_EQ(anim_set_bone_matrix(inst_, 1, weight == 0.0f ? &quarter : nullptr, weight, 0), 1);
    EXPECT_EQ(at(1)->weight, 0.0f);
    evaluate(w);
    EXPECT_VEC_NEAR(position_of(at(2)->pose), 2, 0, 0, 1e-5f);
  }
  // The permuted form stores the matrix with its axes permuted.
  anim_set_bone_matrix(inst_, 1, &quarter, 1.0f, 1);
  Matrix4 permuted;
  mtx_permute_axes(&permuted, &quarter);
  EXPECT_EQ(std::memcmp(&at(1)->override_matrix, &permuted, sizeof permuted), 0);
  EXPECT_EQ(anim_set_bone_world_matrix(inst_, 3, &away, 1.0f, 0), 0);
  EXPECT_EQ(anim_mode_bit(0), 0u);
  EXPECT_EQ(anim_mode_bit(4), 8u);
}

TEST_F(AnimOverride, SwingParticlesStopAndBounceOnTheGround) {
  // A floor of the collision world one unit below the anchor; a chain of
  // two links would hang two units down.
  std::vector<resset::CollTriangle> tris;
  fixture::add_floor_quad(&tris, -20, -20, 20, 20, 9.0f);
  const ResourceId floor = fixture::register_mesh("floor", tris);
  ASSERT_NE(floor, 0);
  const Matrix4 placed = fixture::identity();
  ASSERT_NE(cm_body_create_mesh(floor, &placed, 0, 5, nullptr, 0), nullptr);
  chain(3, "s");
  const Matrix4 w = translation(0, 10, 0);
  evaluate(w);
  ASSERT_EQ(anim_enable_swing(inst_, "s0", 1), 1);
  bool bounced = false;
  for (int f = 0; f < 300; ++f) {
    evaluate(w);
    for (int i = 1; i < 3; ++i) {
      const SwingNode* s = at(i)->swing;
      EXPECT_GE(s->pos.y, 9.0f + 0.2f * s->rest_length - 1e-5f);
      if (s->velocity.y > 0.0f) bounced = true;
    }
  }
  EXPECT_TRUE(bounced);
  EXPECT_NEAR(at(2)->swing->pos.y, 9.2f, 0.05f);  // lying on the floor
  // The floor's own group key skips it: the chain hangs through.
  for (int f = 0; f < 400; ++f) anim_evaluate(inst_, &w, 0, nullptr, 5, 0);
  EXPECT_NEAR(at(2)->swing->pos.y, 8.0f, 0.05f);
}

TEST_F(AnimOverride, EnableSwingResults) {
  // root with two arms a0-a1-a2 and b0-b1.
  ASSERT_EQ(
      anim_bind(inst_,
                fixture::skeleton("rig", {bone("root", fixture::identity(),
                                               {fixture::bone_chain("a", 3), fixture::bone_chain("b", 2)})}),
                0),
      1);
  const Matrix4 w = fixture::identity();
  evaluate(w);
  auto swinging = [&] {
    int n = 0;
    for (BoneState* b = inst_->bones; b; b = b->next) n += b->swing != nullptr;
    return n;
  };
  EXPECT_EQ(anim_enable_swing(inst_, "a0", 1), 0);  // left the subtree before the end
  EXPECT_EQ(swinging(), 2);
  EXPECT_EQ(anim_enable_swing(inst_, "b1", 1), 1);  // childless: no particles
  EXPECT_EQ(swinging(), 2);
  EXPECT_EQ(anim_enable_swing(inst_, "b0", 1), 1);
  EXPECT_EQ(swinging(), 3);
  EXPECT_EQ(anim_enable_swing(inst_, "a0", 0), 0);
  EXPECT_EQ(swinging(), 1);
  EXPECT_EQ(inst_->flags & ANIM_SWING, 0u);  // off for the whole instance
  EXPECT_EQ(anim_enable_swing(inst_, nullptr, 1), 1);
  EXPECT_EQ(swinging(), 5);  // everything below the first node
  EXPECT_EQ(anim_enable_swing(inst_, "nope", 1), 1);
  anim_bind(inst_, 0, 0);
  EXPECT_EQ(anim_enable_swing(inst_, nullptr, 1), 0);
}

TEST_F(AnimOverride, SwingOrientAlongZ) {
  BoneState b{};
  SwingNode n{};
  n.pos = {0, 0, 3};
  const Vector3 from{0, 0, 0};
  anim_swing_orient(&b, &b, &from, &n, 1);
  EXPECT_VEC_NEAR((Vector3{b.world.m[0][0], b.world.m[0][1], b.world.m[0][2]}), 0, 0, 1, 1e-6f);
  EXPECT_VEC_NEAR(position_of(b.world), 0, 0, 3, 0);
  EXPECT_TRUE(finite(b.world));
}
