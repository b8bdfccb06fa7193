// A 128 x 128 render target with a 3D pass: a lit, fogged custom-draw quad
// on the left, two half-transparent triangles on the right (the near one made
// first, the far one drawn first) and a line behind everything drawn over
// it, the target's image shown as an opaque sprite at (100, 100). After 30
// updates the target's object group is killed, taking target and sprite.
#include "harness.h"
#include "math/types.h"
#include "render/render_target.h"
#include "scene/camera.h"
#include "scene/custom_draw.h"
#include "scene/light.h"
#include "scene/line3d.h"
#include "scene/object.h"
#include "scene/sprite.h"
#include "support/engine3d_fixture.h"

namespace {

constexpr int kTargetSize = 128;
constexpr float kScreenX = 100.0f, kScreenY = 100.0f;
constexpr int kKillAfterUpdates = 30;

int g_group = 0;
int g_updates = 0;

void quad(ObjectRec* obj, int32_t) {
  cdraw_begin(obj, CDRAW_TRIANGLES, 0);
  cdraw_set_normal3f(obj, 0, 0, -1);
  const Vector3 c[4] = {{-8, -3, 0}, {-2, -3, 0}, {-8, 3, 0}, {-2, 3, 0}};
  for (int i : {0, 1, 2, 2, 1, 3}) cdraw_vertex(obj, &c[i]);
  cdraw_end(obj);
}

void init() {
  const Vector3 dir{0.6f, 0.0f, 0.8f};
  env_set_light_dir(0, &dir);
  env_set_diffuse(0, 0xFFC08040u);
  env_set_ambient(0, 0xFF201008u);
  env_fog_enable(0, 1);
  env_set_fog_start(0, 4.0f);
  env_set_fog_end(0, 16.5f);
  env_set_fog_colour(0, 0xFF0000FFu);

  g_group = obj_group_alloc();
  g_updates = 0;
  RenderTarget* t = engine3d_test::Engine3DTest::front_view(g_group, kTargetSize, "scene3d");
  if (!t) return;
  ObjectRec* shown =
      spr_create_image(g_group, t->image, 0xFFFFFFFFu, kScreenX, kScreenY, 0.0f, 0.0f, 1.0f, 1.0f, 20);
  spr_set_blend(shown, 0);
}

int32_t update() {
  if (++g_updates == kKillAfterUpdates) obj_kill_group(g_group);
  if (g_updates >= kKillAfterUpdates) return 0;
  ObjectRec* q = cdraw_draw(g_group, nullptr, 52);
  cdraw_set_cull(q, 2);
  cdraw_set_callback(q, quad, 0);
  const Vector3 n0{2, -3, 0}, n1{8, -3, 0}, n2{5, 3, 0};
  const Vector3 f0{1, -8, 5}, f1{13, -8, 5}, f2{7, 8, 5};
  l3d_tri_draw(g_group, &n0, 0x80FF0000u, &n1, 0x80FF0000u, &n2, 0x80FF0000u);
  l3d_tri_draw(g_group, &f0, 0x8000FF00u, &f1, 0x8000FF00u, &f2, 0x8000FF00u);
  const Vector3 a{-20, 6.5f, 10}, b{20, 6.5f, 10};
  l3d_line_draw(g_group, &a, 0xFFFFFFFFu, &b, 0xFFFFFFFFu);
  return 0;
}

void exit() {}

const HarnessSceneRegistrar reg{{"render_target_3d", init, update, exit}};

}  // namespace
