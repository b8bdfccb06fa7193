// Skeletal animation seen through its debug lines, in a 512 x 512 render
// target shown at the screen's top-left corner; the camera sits 10 units in
// front of the origin with a 90-degree view, so a point (x, y, 0) lands on
// pixel (256 + 25.6 x, 256 - 25.6 y).
//  - An arm of three bones 1.5 long from (-4, 1, 0) along x; its elbow turns
//    0.1 radians per frame about z over a 30-frame motion, the frame being
//    the number of updates before this one.
//  - A second arm from (0, -3, 0) whose wrist is pulled by inverse
//    kinematics to the point (2, -1.5, 0), marked by a magenta cross.
//  - A chain of four bones 1 long from (1.5, 4, 0) along x whose last three
//    swing from the first from the first update on.
#include <cstdint>

#include "harness.h"
#include "math/matrix.h"
#include "render/render_target.h"
#include "resources/model_pool.h"
#include "resources/model_skeleton.h"
#include "scene/anim.h"
#include "scene/line3d.h"
#include "scene/sprite.h"
#include "support/anim_fixtures.h"
#include "support/engine3d_fixture.h"

namespace {

using fixture::bone;
using fixture::translation;

constexpr int kTargetSize = 512;
constexpr int kSpriteLayer = 20;  // drawn into the screen target

struct SkeletonScene {
  RenderTarget* target = nullptr;
  ResourceId arm = 0, ik_arm = 0, chain = 0, bend = 0;
  AnimInstance* bending = nullptr;
  AnimInstance* reaching = nullptr;
  AnimInstance* swinging = nullptr;
  Matrix4 bending_at, reaching_at, swinging_at;
  int32_t updates = 0;
};
SkeletonScene g_scene;

resset::BoneNode arm_of(float length) {
  return bone("shoulder", fixture::identity(),
              {bone("elbow", translation(length, 0, 0), {bone("wrist", translation(length, 0, 0))})});
}

void init() {
  SkeletonScene& s = g_scene;
  s = {};
  s.target = engine3d_test::Engine3DTest::front_view(0, kTargetSize, "skeleton");
  s.arm = fixture::skeleton("arm", {arm_of(1.5f)});
  s.ik_arm = fixture::skeleton("ik", {arm_of(1.5f)});
  s.chain = fixture::skeleton("chain", {fixture::bone_chain("link", 4)});
  s.bend = fixture::motion("arm", "bend", 30,
                           {{"elbow", [](int f) { return fixture::turn_z(0.1f * static_cast<float>(f)); }}});
  s.bending = anim_alloc();
  s.reaching = anim_alloc();
  s.swinging = anim_alloc();
  anim_bind(s.bending, s.arm, s.bend);
  anim_bind(s.reaching, s.ik_arm, 0);
  anim_bind(s.swinging, s.chain, 0);
  s.bending_at = translation(-4, 1, 0);
  s.reaching_at = translation(0, -3, 0);
  s.swinging_at = translation(1.5f, 4, 0);
}

void cross(const Vector3& c, float r, uint32_t colour) {
  const Vector3 a{c.x - r, c.y, c.z}, b{c.x + r, c.y, c.z}, d{c.x, c.y - r, c.z}, e{c.x, c.y + r, c.z};
  l3d_line_draw(0, &a, colour, &b, colour);
  l3d_line_draw(0, &d, colour, &e, colour);
}

int32_t update() {
  SkeletonScene& s = g_scene;
  anim_evaluate(s.bending, &s.bending_at, s.updates, nullptr, 0, 1);

  const Vector3 target{2.0f, -1.5f, 0.0f};
  anim_set_ik_target(s.reaching, anim_bone_index(s.reaching, "wrist"), &target, 1.0f, 3);
  anim_evaluate(s.reaching, &s.reaching_at, 0, nullptr, 0, 1);
  cross(target, 0.3f, 0xFFFF00FFu);

  anim_evaluate(s.swinging, &s.swinging_at, 0, nullptr, 0, 0);
  if (s.updates == 0) anim_enable_swing(s.swinging, "link0", 1);

  for (AnimInstance* inst : {s.bending, s.reaching, s.swinging})
    mdl_skeleton_debug_draw(0, res_skeleton_record(inst->skeleton), nullptr, 0, inst);
  if (s.target) spr_draw_texture(0, s.target->texture, 0xFFFFFFFFu, 0, 0, 0, 0, 1, 1, kSpriteLayer);
  ++s.updates;
  return 0;
}

void exit() {
  SkeletonScene& s = g_scene;
  anim_free(s.bending);
  anim_free(s.reaching);
  anim_free(s.swinging);
  if (s.target) rt_free(s.target);
  s = {};
}

const HarnessSceneRegistrar reg{{"skeleton", init, update, exit}};

}  // namespace
