// Static models of a resource set loaded through the real loader, seen
// through a 256 x 256 render target shown at the screen's top-left corner,
// looking along +z from (0, 0, -10) with a 90-degree field of view (a point
// at eye depth d and (x, y) lands on pixel (128 + 128 x / d, 128 - 128 y / d)):
// - "box": a lit cube of side 3 at (-5, 4, 0) textured with one texel;
// - "glass": a half-transparent red cube of side 0.8, depth-sorted, in
//   front of the box's lower left, its front face centred on the ray
//   through pixel (34, 85);
// - "late": a yellow cube behind the box drawn without z-write and with the
//   z-compare "always", so it shows over the box only when drawn last;
// - an object at (5, 4, 0) with two levels of detail, magenta near and cyan
//   from a squared distance of 180 on; at frame 30 the camera moves back to
//   z = -14 and the far model shows;
// - "gone": a cube beyond the culling distance (30) but inside the far plane;
// - "board": a white square at (5, -4, 0) turned edge-on, made to face the
//   camera by billboard mode 1;
// - "pad": a grey square at (-5, -4, 0) with its collision mesh shown as the
//   collidable overlay, which tints it.
#include <string>
#include <vector>

#include "harness.h"
#include "math/matrix.h"
#include "render/render_target.h"
#include "resources/loader.h"
#include "resources/registry.h"
#include "scene/camera.h"
#include "scene/collision_world.h"
#include "scene/light.h"
#include "scene/object.h"
#include "scene/sprite.h"
#include "scene/static_model.h"
#include "support/model_fixtures.h"
#include "support/resset_builder.h"
#include "support/standard_camera.h"
#include "tools/respack/coll_writer.h"

namespace {

constexpr uint32_t kTexel = 0xFF80C0FFu, kGlass = 0x80FF0000u, kLate = 0xFFFFFF00u, kNear = 0xFFFF00FFu,
                   kFar = 0xFF00FFFFu, kGrey = 0xFF808080u, kBackground = 0xFF000040u;
constexpr float kLodThreshold = 180.0f;
constexpr int kMoveFrame = 30;

struct ModelsScene {
  int group;
  RenderTarget* target;
  ObjectRec* pad;
  int frames;
};

ModelsScene g_scene;

resset::MdlModel coloured(resset::MdlModel m, uint32_t argb) {
  m.colours = {argb};
  m.colour_indices.assign(m.position_indices.size(), 0);
  return m;
}

// The set "models": the texel texture, every model and the pad's collision
// mesh, written where the loader's first data root looks.
void write_set(const std::string& dir) {
  resset::Writer w(fixture::data_key());
  w.chunk(LDR_TAG_TEX, 0x01000000,
          resset::Writer::tex_payload("texel.png", fixture::png_solid(2, 2, kTexel), fixture::data_key()));
  const resset::MdlModel models[] = {
      fixture::mdl_cube("box", 3.0f, "texel.png"),
      coloured(fixture::mdl_cube("glass", 0.8f, ""), kGlass),
      coloured(fixture::mdl_cube("late", 2.0f, ""), kLate),
      coloured(fixture::mdl_cube("near", 2.0f, ""), kNear),
      coloured(fixture::mdl_cube("far", 2.0f, ""), kFar),
      fixture::mdl_cube("gone", 4.0f, ""),
      fixture::mdl_grid("board", 2, 3.0f),
      coloured(fixture::mdl_grid("pad", 2, 3.0f), kGrey),
  };
  for (const resset::MdlModel& m : models)
    w.chunk(resset::kTagMdl, resset::kMdlVersion, resset::mdl_payload(m));
  // The pad's two triangles, in the order that faces the camera on screen.
  const Vector3 tl{-1.5f, 1.5f, 0}, tr{1.5f, 1.5f, 0}, br{1.5f, -1.5f, 0}, bl{-1.5f, -1.5f, 0};
  const std::vector<resset::CollTriangle> tris = {{{tl, tr, br}, 1}, {{tl, br, bl}, 1}};
  w.chunk(LDR_TAG_COLL, 0x01000000, resset::coll_payload("pad", tris, {1, 1, 1}));
  fixture::write_file(dir + "models.bin", w.bytes());
}

ObjectRec* place(const char* model, float side_scale, float x, float y, float z) {
  Matrix4 m;
  mtx_identity(&m);
  m.m[0][0] = m.m[1][1] = m.m[2][2] = side_scale;
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return mobj_create(g_scene.group, &m, res_find_model("models", model), 52);
}

void init() {
  ModelsScene& s = g_scene;
  s = {};
  s.group = obj_group_alloc();
  standard_camera(0);
  cam_set_clip(0, 1.0f, 100.0f, 30.0f);  // the culling distance short of the far plane
  const Vector3 dir{0.6f, 0.0f, 0.8f};   // N.L = 0.8 on faces looking down -z
  env_set_light_dir(0, &dir);
  env_set_diffuse(0, 0xFFC0C0C0u);
  env_set_ambient(0, 0xFF202020u);
  s.target = rt_create(s.group, 256, 256, "models");
  s.target->clear_colour = kBackground;
  s.target->layers[1][0] = 40;
  s.target->layers[1][1] = 60;

  const std::string dir_path = fixture::scratch_dir("models_scene");
  write_set(dir_path);
  harness_load_set(dir_path, "models");

  place("box", 1, -5, 4, 0);
  // Centred 5.9 deep on the ray through the box's front-face point
  // (-6.2, 2.8), 8.5 deep: its front face lies 5.5 deep.
  ObjectRec* glass = place("glass", 1, -6.2f * 5.9f / 8.5f, 2.8f * 5.9f / 8.5f, -4.1f);
  mobj_set_depth_sorted(glass, 1);
  ObjectRec* late = place("late", 1, -5, 4, 4);
  mobj_set_zwrite(late, 0);
  mobj_set_zfunc(late, 7);

  ObjectRec* lod = place("near", 1, 5, 4, 0);
  const MdrawLodRow rows[2] = {{res_find_model("models", "far"), kLodThreshold},
                               {res_find_model("models", "near"), 0.0f}};
  mobj_set_lods(lod, rows);

  ObjectRec* gone = place("gone", 1, 0, -4, 22);
  mobj_set_lighting(gone, 0);

  ObjectRec* board = place("board", 1, 5, -4, 0);
  mtx_rotate_y(mobj_world_matrix(board), mobj_world_matrix(board), 1.5707964f);
  mobj_set_billboard(board, 1);
  mobj_set_lighting(board, 0);

  s.pad = place("pad", 1, -5, -4, 0);
  mobj_set_collision_mesh(s.pad, res_find_coll("models", "pad"), 0);
  mobj_set_collidable(s.pad, 1);
}

int32_t update() {
  ModelsScene& s = g_scene;
  if (++s.frames == kMoveFrame) {
    const Vector3 eye{0, 0, -14}, at{0, 0, 0}, up{0, 1, 0};
    cam_set_look_at(0, &eye, &at, &up);
  }
  mobj_draw_collision(s.pad, 0);
  // Copied as it is: the target's alpha, which blending lowered under the
  // translucent objects, must not blend the picture with the screen.
  spr_set_blend(spr_draw_image(s.group, s.target->image, 0xFFFFFFFFu, 0, 0, 0, 0, 1, 1, 20), 0);
  return 0;
}

void exit() {}

const HarnessSceneRegistrar reg{{"models", init, update, exit}};

}  // namespace
