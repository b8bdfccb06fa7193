// Billboards in a render target's 3D pass, shown on the screen as a sprite:
// a turned sprite with its anchor at a corner, a beam of width 4, a plane
// quad, and the same translucent white sprite drawn normally and with the
// premultiplied override (which a custom draw between the layers switches on).
#include "harness.h"
#include "math/types.h"
#include "render/render_target.h"
#include "scene/billboard.h"
#include "scene/camera.h"
#include "scene/custom_draw.h"
#include "scene/light.h"
#include "scene/model3d.h"
#include "scene/object.h"
#include "scene/sprite.h"

namespace {

constexpr int kGroup = 3;
constexpr int kTargetSize = 128;
constexpr float kScreenX = 100.0f, kScreenY = 100.0f;  // where the target's image lies on the screen
constexpr int kPlainLayer = 50;                        // drawn before the custom draw
constexpr int kOverrideLayer = 48;                     // the custom draw that switches the override on
constexpr int kPremultLayer = 47;                      // drawn after it, in the same pass

void premultiply_from_here(ObjectRec*, int32_t) {
  r3d_set_premultiplied(1);
}

ObjectRec* on_layer(ObjectRec* obj, int layer) {
  obj_set_layer(obj, layer);
  return obj;
}

void init() {
  cam_enable(0, 1);
  cam_set_mode(0, CAM_MODE_LOOK_AT);
  const Vector3 eye{0, 0, -10}, at{0, 0, 0}, up{0, 1, 0};
  cam_set_look_at(0, &eye, &at, &up);
  cam_set_fov(0, 1.5707964f);  // 20 units across at the origin
  cam_set_clip(0, 1.0f, 100.0f, 100.0f);
  env_set_fog_start(0, 1000.0f);  // no visible fog on the billboards of blend 1
  env_set_fog_end(0, 2000.0f);

  RenderTarget* t = rt_create(kGroup, kTargetSize, kTargetSize, "billboards");
  if (!t) return;
  t->clear_colour = 0xFF000000u;
  t->layers[1][0] = 40;
  t->layers[1][1] = 60;
  // Copied opaque, so that the target's alpha does not dim what it shows.
  ObjectRec* shown =
      spr_create_image(kGroup, t->image, 0xFFFFFFFFu, kScreenX, kScreenY, 0.0f, 0.0f, 1.0f, 1.0f, 20);
  spr_set_blend(shown, 0);

  // 4 x 2 anchored at its bottom-left corner (-8, 6) and turned a quarter
  // to the right: it covers x -8..-6, y 2..6.
  const Vector3 sprite_at{-8, 6, 0};
  ObjectRec* s =
      on_layer(bb_create_sprite(kGroup, &sprite_at, 1.5707964f, 1.0f, 0, 0xFFFF0000u, 1), kPlainLayer);
  bb_sprite_set_size(s, 4.0f, 2.0f);
  bb_sprite_set_anchor(s, 0.0f, 0.0f);

  // From (2, 6) to (8, 6), width 4: 1 unit to each side.
  const Vector3 a{2, 6, 0}, b{8, 6, 0};
  ObjectRec* beam =
      on_layer(bb_create_beam(kGroup, &a, &b, 4.0f, 0xFF00FF00u, 0xFF00FF00u, 0, 1), kPlainLayer);
  bb_beam_set_cap(beam, 0.0f);

  // A 4 x 4 plane at (-5, -5) stood up to face the camera.
  ObjectRec* q = on_layer(bb_create_quad_empty(kGroup, 0, 1), kPlainLayer);
  const Vector3 centre{-5, -5, 0};
  const EulerAngles upright{1.5707964f, 0, 0};
  bb_quad_plane(q, &centre, &upright, 4.0f, 4.0f);
  bb_quad_set_colours(q, 0xFF0000FFu);

  // The same half-transparent white twice: blended normally, and premultiplied.
  const Vector3 plain_at{2, -5, 0}, premult_at{6, -5, 0};
  on_layer(bb_create_sprite(kGroup, &plain_at, 0.0f, 2.0f, 0, 0x80FFFFFFu, 1), kPlainLayer);
  ObjectRec* marker = cdraw_create(kGroup, nullptr, kOverrideLayer);
  cdraw_set_callback(marker, premultiply_from_here, 0);
  on_layer(bb_create_sprite(kGroup, &premult_at, 0.0f, 2.0f, 0, 0x80FFFFFFu, 1), kPremultLayer);
}

int32_t update() {
  return 0;
}

void exit() {
  obj_kill_group(kGroup);
}

const HarnessSceneRegistrar reg{{"billboards", init, update, exit}};

}  // namespace
