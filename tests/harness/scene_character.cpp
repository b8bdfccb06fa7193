// The sample character on the sample stage, in a 512 x 512 render target
// shown at the screen's top-left corner; the camera sits 10 units in front
// of the origin with a 90-degree view, so a point (x, y, z) lands on pixel
// (256 + 256 x / (z + 10), 256 - 256 y / (z + 10)).
//  - stage_load builds the merged stage "town": the floor slab (top at
//    y = -2), the additive glass_ad cube at x = 3, the lamp1 cube at
//    y = 2.5; rock_nd at x = -3 is not drawn.
//  - gt_create_character builds "T" at the origin; every update its ground
//    query (skipping its own node bodies) puts it on the stage's floor, and
//    it plays the walk motion at the update's number, so its attachment s0
//    slides with the bone Bd from x = -2 by 0.1 a frame at height -1.
//  - A segment from (-4, 1, -5) along +z hits the stage's wall at z = 2; a
//    green 3D line runs to the hit and a magenta cross marks it.
#include <cstdint>

#include "app/game_services.h"
#include "harness.h"
#include "math/matrix.h"
#include "render/render_target.h"
#include "resources/stage_builder.h"
#include "scene/animated_model.h"
#include "scene/collision_world.h"
#include "scene/line3d.h"
#include "scene/sprite.h"
#include "support/character_fixtures.h"
#include "support/engine3d_fixture.h"

namespace {

constexpr int kTargetSize = 512;
constexpr int kSpriteLayer = 20;

struct CharacterScene {
  RenderTarget* target = nullptr;
  ObjectRec* character = nullptr;
  int group = 0;
  int32_t updates = 0;
};
CharacterScene g_scene;

void init() {
  CharacterScene& s = g_scene;
  s = {};
  s.target = engine3d_test::Engine3DTest::front_view(0, kTargetSize, "character");
  if (!fixture::load_stage_set() || !fixture::load_character_set()) return;
  gt_init();
  stage_init();
  stage_load("stg", "town_x", nullptr, 0);
  s.group = obj_group_alloc();
  Matrix4 at;
  mtx_identity(&at);
  s.character = gt_create_character(s.group, &at, "T", 50);
  // Its own node bodies, which its ground query must look past.
  amdl_bind_collision_meshes(s.character, -1, 0);
  amdl_set_ground_query(s.character, 1);
}

void cross(const Vector3& c, float r, uint32_t colour) {
  const Vector3 a{c.x - r, c.y, c.z}, b{c.x + r, c.y, c.z}, d{c.x, c.y - r, c.z}, e{c.x, c.y + r, c.z};
  l3d_line_draw(0, &a, colour, &b, colour);
  l3d_line_draw(0, &d, colour, &e, colour);
}

int32_t update() {
  CharacterScene& s = g_scene;
  if (s.character) {
    Matrix4* world = amdl_world_matrix(s.character);
    const Vector3 probe{world->m[3][0] + 0.2f, world->m[3][1] + 3.0f, world->m[3][2] + 0.1f};
    float ground = 0;
    if (cm_ground_height(&probe, &ground, nullptr, nullptr, amdl_collision_key(s.character), -1))
      world->m[3][1] = ground;
    amdl_update(s.character, s.updates % 40);
  }
  const Vector3 start{-4, 1, -5}, delta{0, 0, 10};
  Vector3 hit{}, normal{};
  int32_t attribute = 0;
  if (stage_wall_segment(&start, &delta, &hit, &normal, &attribute)) {
    l3d_line_draw(0, &start, 0xFF00FF00u, &hit, 0xFF00FF00u);
    cross(hit, 0.3f, 0xFFFF00FFu);
  }
  gt_frame();
  if (s.target) spr_draw_texture(0, s.target->texture, 0xFFFFFFFFu, 0, 0, 0, 0, 1, 1, kSpriteLayer);
  ++s.updates;
  return 0;
}

void exit() {
  CharacterScene& s = g_scene;
  stage_free();
  if (s.group) obj_kill_group(s.group);
  if (s.target) rt_free(s.target);
  s = {};
}

const HarnessSceneRegistrar reg{{"character", init, update, exit}};

}  // namespace
