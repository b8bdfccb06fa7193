// Models lit by the engine's shaders, seen through a 256 x 256 render
// target at the screen's top-left corner from (0, 0, -10) looking along +z
// with a 90-degree view: a point (x, y, 0) lands on pixel
// (128 + 12.8 x, 128 - 12.8 y). The light shines along (-0.6, 0, 0.8), and
// from frame kTurnFrame along (0.6, 0, 0.8): N.L = 0.8 on the squares, which
// face -z. Ambient 0x20 and second ambient 0x20 per channel, diffuse 0x80,
// specular white. Every square is a white material
// (ambient and diffuse white, no emissive, no specular) unless said.
//  - Top row (y = 6), squares of side 3: at x = -7.5 in shader mode 1; at
//    -2.5 mode 1 tinted by mobj_set_colour(kTint); at 2.5 mode 1 with the
//    emissive kGlow; at 7.5 fixed function (mode 0).
//  - Middle row (y = 0), squares of side 8: at x = -5 mode 1 with point
//    lights on and the light kLamp 1 unit in front of its centre, radius
//    kLampRadius; at x = 5 the same without point lights.
//  - Bottom row (y = -6): fog from 5 to 15 in kFogColour on a mode-1 square
//    at x = -7.5 and a fixed-function one at -2.5 (side 3); at (5, -7) the
//    normal-layer square "bump" (side 4, shader mode 2 by its NRx name): its
//    left half's normals lean towards -x, its right half's towards +x, its
//    specular layer is white over the top half and black below, material
//    specular kGloss with power 16. At (1, -7) the cube "painted" (side 2,
//    its front face 9 from the eye) in mode 1, its vertices coloured kPaint
//    (so it draws unlit, as a vertex-coloured model does). From frame kEyeFrame the camera stands
//    at (4, 0, -10), still looking along +z: a point (x, y, 0) then lands on
//    pixel (128 + 12.8 (x - 4), 128 - 12.8 y).
#include <cmath>
#include <string>

#include "harness.h"
#include "math/matrix.h"
#include "render/render_target.h"
#include "resources/loader.h"
#include "resources/registry.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/object.h"
#include "scene/point_light.h"
#include "scene/sprite.h"
#include "scene/static_model.h"
#include "support/engine3d_fixture.h"
#include "support/model_fixtures.h"
#include "support/resset_builder.h"

namespace {

constexpr uint32_t kTint = 0xFFFF8000u, kGlow = 0xFF004000u, kLamp = 0xFF600000u, kFogColour = 0xFF0000FFu;
constexpr float kLampRadius = 3.0f;
constexpr uint32_t kGloss = 0xFF606060u, kPaint = 0xFF3366CCu;
constexpr int kTurnFrame = 30, kEyeFrame = 50;

struct ShadersScene {
  int group;
  RenderTarget* target;
  int frames;
};
ShadersScene g_scene;

// Tangent-space normals leaning along x: towards -x on the left half,
// +x on the right, stored as 0.5 + n / 2.
uint32_t relief(int x, int) {
  return x < 2 ? 0xFF3380E6u : 0xFFCC80E6u;
}
uint32_t top_gloss(int, int y) {
  return y < 2 ? 0xFFFFFFFFu : 0xFF000000u;
}

void write_sets(const std::string& dir) {
  resset::Writer w(fixture::data_key());
  w.chunk(
      LDR_TAG_TEX, 0x01000000,
      resset::Writer::tex_payload("bump.png", fixture::png_solid(2, 2, 0xFFFFFFFFu), fixture::data_key()));
  resset::MdlModel bump = fixture::mdl_grid("bump_NRx_SPx", 2, 4.0f);
  bump.materials[0].texture = "bump.png";
  resset::MdlModel painted = fixture::mdl_cube("painted", 2.0f, "");
  painted.colours = {kPaint};
  painted.colour_indices.assign(painted.position_indices.size(), 0);
  for (const resset::MdlModel& m :
       {fixture::mdl_grid("square", 2, 3.0f), fixture::mdl_grid("wide", 2, 8.0f), bump, painted})
    w.chunk(resset::kTagMdl, resset::kMdlVersion, resset::mdl_payload(m));
  fixture::write_file(dir + "shd.bin", w.bytes());

  resset::Writer layers(fixture::data_key());
  layers.chunk(
      LDR_TAG_TEX, 0x01000000,
      resset::Writer::tex_payload("bump_normal.png", fixture::png_image(4, 4, relief), fixture::data_key()));
  layers.chunk(LDR_TAG_TEX, 0x01000000,
               resset::Writer::tex_payload("bump_specular.png", fixture::png_image(4, 4, top_gloss),
                                           fixture::data_key()));
  fixture::write_file(dir + "shd_thg.bin", layers.bytes());
}

ObjectRec* place(const char* model, float x, float y, int shader) {
  Matrix4 m;
  mtx_identity(&m);
  m.m[3][0] = x;
  m.m[3][1] = y;
  ObjectRec* obj = mobj_create(g_scene.group, &m, res_find_model("shd", model), 52);
  mobj_set_material(obj, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0.0f, 1.0f);
  mobj_set_fog(obj, 0);
  if (shader >= 0) mobj_set_shader(obj, shader, nullptr, 0);
  return obj;
}

void light_along(float x) {
  const Vector3 dir{x, 0.0f, 0.8f};
  env_set_light_dir(0, &dir);
}

void init() {
  ShadersScene& s = g_scene;
  s = {};
  s.group = obj_group_alloc();
  light_along(-0.6f);
  env_set_ambient(0, 0xFF202020u);
  env_set_ambient2(0, 0xFF202020u);
  env_set_diffuse(0, 0xFF808080u);
  env_set_specular(0, 0xFFFFFFFFu);
  env_fog_enable(0, 1);
  env_set_fog_start(0, 5.0f);
  env_set_fog_end(0, 15.0f);
  env_set_fog_colour(0, kFogColour);
  s.target = engine3d_test::Engine3DTest::front_view(s.group, 256, "shaders");
  if (!s.target) return;

  const std::string dir = fixture::scratch_dir("shaders_scene");
  write_sets(dir);
  ldr_set_root(dir.c_str(), 0);
  ldr_set_root(dir.c_str(), 1);
  // The layers' set first: the models' layers are looked up after each
  // loading run.
  for (const char* set : {"shd_thg", "shd"}) {
    ldr_queue(set, 0);
    while (ldr_step()) {
    }
  }

  place("square", -7.5f, 6, 1);
  mobj_set_colour(place("square", -2.5f, 6, 1), kTint);
  mobj_set_emissive(place("square", 2.5f, 6, 1), kGlow);
  place("square", 7.5f, 6, 0);

  mobj_set_point_lights(place("wide", -5, 0, 1), 1);
  place("wide", 5, 0, 1);
  const Vector3 lamp{-5, 0, -1};
  plight_create(s.group, &lamp, kLampRadius, kLamp);

  mobj_set_fog(place("square", -7.5f, -6, 1), 1);
  mobj_set_fog(place("square", -2.5f, -6, 0), 1);
  place("painted", 1, -7, 1);
  ObjectRec* bump = place("bump", 5, -7, -1);
  mobj_set_specular(bump, kGloss, 16.0f);
}

int32_t update() {
  ShadersScene& s = g_scene;
  // The normal-layer square sees the light from its left, then from its
  // right.
  if (++s.frames == kTurnFrame) light_along(0.6f);
  if (s.frames == kEyeFrame) {
    const Vector3 eye{4, 0, -10}, at{4, 0, 0}, up{0, 1, 0};
    cam_set_look_at(0, &eye, &at, &up);
  }
  if (s.target) spr_set_blend(spr_draw_image(s.group, s.target->image, 0xFFFFFFFFu, 0, 0, 0, 0, 1, 1, 20), 0);
  return 0;
}

void exit() {}

const HarnessSceneRegistrar reg{{"shaders", init, update, exit}};

}  // namespace
