// A skinned bar bending with its motion in the three shader modes, seen
// through a 256 x 256 render target at the screen's top-left corner from
// (0, 0, -10) along +z with a 90-degree view: a point (x, y, 0) lands on
// pixel (128 + 12.8 x, 128 - 12.8 y), and a bar's front face at z = -0.5 a
// little wider. The light shines along (-0.6, 0, 0.8) (N.L = 0.8 on the
// front faces), ambient 0x20, diffuse 0x80 per channel.
//  - The bar "bar" (its name carries NRx, so it has tangents for shader
//    mode 2): 1.5 wide, 3 high, 1 deep, its bottom corners on bone B1 at its
//    origin, its top corners on bone Bd 3 above; white.
//  - The motion "bend" moves Bd kShift to the right per frame, so the top of
//    the bar slides and its sides lean: at frame f a point at height h of
//    the bar is kShift f h / 3 to the right of where it stood.
//  - Three bars stand at x = -5 (shader mode 0: skinned draws take vertex
//    row 1), 0 (mode 1) and 5 (mode 2), from y = -1.5 to 1.5; each shows its
//    motion's frame number equal to the update count.
#include <string>

#include "harness.h"
#include "math/matrix.h"
#include "render/render_target.h"
#include "resources/loader.h"
#include "resources/model_pool.h"
#include "resources/registry.h"
#include "scene/animated_model.h"
#include "scene/light.h"
#include "scene/object.h"
#include "scene/sprite.h"
#include "support/anim_fixtures.h"
#include "support/engine3d_fixture.h"
#include "support/model_fixtures.h"
#include "support/resset_builder.h"

namespace {

constexpr float kShift = 0.05f;
constexpr int kBars = 3;

struct SkinnedScene {
  int group;
  RenderTarget* target;
  ObjectRec* bars[kBars];
  int32_t updates;
};
SkinnedScene g_scene;

resset::MdlModel bar() {
  resset::MdlModel m = fixture::mdl_cube("bar_NRx", 1.0f, "bar.png");
  for (Vector3& p : m.positions) {
    p.x = p.x < 0 ? -0.75f : 0.75f;
    p.y = p.y < 0 ? 0.0f : 3.0f;
  }
  m.skinned = true;
  m.bones = {{"B1", fixture::identity()}, {"Bd", fixture::translation(0, -3, 0)}};
  m.weights = {{{0, 0, 0, 0}, {1, 0, 0, 0}}, {{1, 0, 0, 0}, {1, 0, 0, 0}}};
  for (uint16_t p : m.position_indices) m.weight_indices.push_back(p & 2 ? 1 : 0);
  resset::mdl_fill_bounds(&m);
  return m;
}

bool feed(bool (*handler)(const char*, uint8_t*, size_t, int32_t), resset::Bytes payload) {
  return handler("skn", payload.data(), payload.size(), 0);
}

void init() {
  SkinnedScene& s = g_scene;
  s = {};
  s.group = obj_group_alloc();
  const Vector3 dir{-0.6f, 0.0f, 0.8f};
  env_set_light_dir(0, &dir);
  env_set_ambient(0, 0xFF202020u);
  env_set_ambient2(0, 0xFF202020u);
  env_set_diffuse(0, 0xFF808080u);
  s.target = engine3d_test::Engine3DTest::front_view(s.group, 256, "skinned");
  if (!s.target) return;

  feed(ldr_chunk_tex,
       resset::Writer::tex_payload("bar.png", fixture::png_solid(2, 2, 0xFFFFFFFFu), fixture::data_key()));
  feed(ldr_chunk_mdl, resset::mdl_payload(bar()));
  mdl_resolve_textures();
  const ResourceId skeleton = fixture::skeleton(
      "skn",
      {fixture::bone("B1", fixture::identity(), {fixture::bone("Bd", fixture::translation(0, 3, 0))})});
  const ResourceId motion = fixture::motion(
      "skn", "bend", 60,
      {{"Bd", [](int f) { return fixture::translation(kShift * static_cast<float>(f), 3, 0); }}});

  for (int i = 0; i < kBars; ++i) {
    const Matrix4 at = fixture::translation(-5.0f + 5.0f * static_cast<float>(i), -1.5f, 0.0f);
    ObjectRec* obj = amdl_create(s.group, &at, res_find_model("skn", "bar"), 52);
    if (!obj) continue;
    amdl_set_material(obj, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0.0f, 1.0f);
    amdl_set_fog(obj, 0);
    amdl_set_motion(obj, skeleton, motion);
    amdl_set_shader(obj, i, nullptr, 0);
    s.bars[i] = obj;
  }
}

int32_t update() {
  SkinnedScene& s = g_scene;
  for (ObjectRec* obj : s.bars)
    if (obj) amdl_update(obj, s.updates);
  if (s.target) spr_set_blend(spr_draw_image(s.group, s.target->image, 0xFFFFFFFFu, 0, 0, 0, 0, 1, 1, 20), 0);
  ++s.updates;
  return 0;
}

void exit() {}

const HarnessSceneRegistrar reg{{"skinned", init, update, exit}};

}  // namespace
