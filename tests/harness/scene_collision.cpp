// Collision in a running frame, seen side on through a 256 x 256 render
// target shown at the screen's top-left corner:
// - a floor collision mesh placed by a matrix (raised to y = 1.5 and turned
//   about y), drawn as a grey slab from y = 0.5 to its surface;
// - a red custom-draw ball of radius 1 dropped from y = 8 and held every
//   frame at the ground height under it plus its radius;
// - a probe straight down at x = -5 whose hit point a green 3D line marks;
// - two pushable sphere bodies (blue and yellow, radius 1) that start 0.5
//   inside each other and are moved by the pushes the sphere step reports.
// Everything faces the camera in the plane z = 0, so one world unit is the
// same number of pixels everywhere in the picture.
#include <utility>
#include <vector>

#include "harness.h"
#include "math/matrix.h"
#include "render/render_target.h"
#include "resources/model_pool.h"
#include "scene/camera.h"
#include "scene/collision_world.h"
#include "scene/custom_draw.h"
#include "scene/hit.h"
#include "scene/line3d.h"
#include "scene/object.h"
#include "scene/sprite.h"
#include "tools/respack/coll_writer.h"

namespace {

constexpr float kGround = 1.5f;
constexpr float kRadius = 1.0f;
constexpr float kFallPerFrame = 0.5f;
constexpr uint32_t kGrey = 0xFF808080u, kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu, kYellow = 0xFFFFFF00u,
                   kGreen = 0xFF00FF00u, kBackground = 0xFF000040u;
constexpr uint32_t kBallGroup = 1u << 0;

struct CollisionScene {
  int group;
  RenderTarget* target;
  Matrix4 floor_placement;
  // The objects' own world matrices; the sphere bodies follow them too.
  Matrix4* ball;
  Matrix4* left;
  Matrix4* right;
  HitBody* left_body;
  HitBody* right_body;
  CollisionProbe* probe;
};

CollisionScene g_scene;

// A camera-facing rectangle [x0, x1] x [y0, y1] in the object's space.
void emit_rect(ObjectRec* obj, float x0, float y0, float x1, float y1, uint32_t colour) {
  cdraw_begin(obj, CDRAW_TRIANGLES, 0);
  cdraw_set_vertex_colour(obj, colour);
  cdraw_set_normal3f(obj, 0, 0, -1);
  const float corners[6][2] = {{x0, y0}, {x0, y1}, {x1, y1}, {x0, y0}, {x1, y1}, {x1, y0}};
  for (const auto& c : corners) cdraw_vertex3f(obj, c[0], c[1], 0);
  cdraw_end(obj);
}

void draw_slab(ObjectRec* obj, int32_t) {
  emit_rect(obj, -6, -1, 6, 0, kGrey);
}
void draw_ball(ObjectRec* obj, int32_t colour) {
  emit_rect(obj, -kRadius, -kRadius, kRadius, kRadius, static_cast<uint32_t>(colour));
}

Matrix4* flat_object(float x, float y, CustomDrawFn draw, uint32_t colour) {
  Matrix4 world;
  mtx_identity(&world);
  world.m[3][0] = x;
  world.m[3][1] = y;
  ObjectRec* obj = cdraw_create(g_scene.group, &world, 52);
  cdraw_set_callback(obj, draw, static_cast<int32_t>(colour));
  cdraw_set_lighting(obj, 0);
  cdraw_set_fog(obj, 0);
  cdraw_set_cull(obj, 2);
  return cdraw_world_matrix(obj);
}

void init() {
  CollisionScene& s = g_scene;
  s = {};
  s.group = obj_group_alloc();
  cam_enable(0, 1);
  cam_set_mode(0, CAM_MODE_LOOK_AT);
  const Vector3 eye{0, 2, -10}, target{0, 2, 0}, up{0, 1, 0};
  cam_set_look_at(0, &eye, &target, &up);
  cam_set_fov(0, 1.5707964f);
  cam_set_clip(0, 1.0f, 100.0f, 100.0f);
  s.target = rt_create(s.group, 256, 256, "collision");
  s.target->clear_colour = kBackground;
  s.target->layers[1][0] = 40;
  s.target->layers[1][1] = 60;

  // The floor: a 20 x 20 square at y = 0 in its own space, placed by a
  // matrix that turns it 30 degrees about y and raises it to kGround.
  std::vector<resset::CollTriangle> tris = {{{{-10, 0, -10}, {-10, 0, 10}, {10, 0, 10}}, 1},
                                            {{{-10, 0, -10}, {10, 0, 10}, {10, 0, -10}}, 1}};
  resset::Bytes payload = resset::coll_payload("floor", tris, {4, 1, 4});
  const ResourceId floor = mdl_coll_register("collision", "floor", payload.data(), payload.size());
  mtx_from_pos_euler6(&s.floor_placement, 0, kGround, 0, 0, 0.5235988f, 0);
  cm_body_create_mesh(floor, &s.floor_placement, 0, 1, nullptr, 0);

  flat_object(0, kGround, draw_slab, kGrey);
  s.ball = flat_object(-2, 8, draw_ball, kRed);
  s.left = flat_object(2, kGround + kRadius, draw_ball, kBlue);
  s.right = flat_object(3.5f, kGround + kRadius, draw_ball, kYellow);
  const uint32_t pushable = kBallGroup | HIT_PUSHABLE;
  s.left_body = hit_create_body(nullptr, s.left, pushable, kBallGroup, kRadius);
  s.right_body = hit_create_body(nullptr, s.right, pushable, kBallGroup, kRadius);
  const Vector3 probe_start{-5, 6, 0}, probe_delta{0, -10, 0};
  s.probe = cm_probe_create(&probe_start, &probe_delta, 0, 0, 0, -1);
}

int32_t update() {
  CollisionScene& s = g_scene;
  // The ball falls and rests on the ground under it.
  const Vector3 below{s.ball->m[3][0], s.ball->m[3][1], s.ball->m[3][2]};
  float ground;
  float y = below.y - kFallPerFrame;
  if (cm_ground_height(&below, &ground, nullptr, nullptr, 0, -1) && y < ground + kRadius)
    y = ground + kRadius;
  s.ball->m[3][1] = y;
  // The sphere bodies move by the pushes of the last step.
  for (auto [body, m] : {std::pair{s.left_body, s.left}, std::pair{s.right_body, s.right}}) {
    Vector3 push;
    if (!hit_get_push(body, &push, nullptr)) continue;
    m->m[3][0] += push.x;
    m->m[3][1] += push.y;
    m->m[3][2] += push.z;
  }
  // The probe's hit point of the last pass, marked upward.
  if (cm_probe_is_hit(s.probe)) {
    const Vector3 p = s.probe->hit.hit_point;
    const Vector3 top{p.x, p.y + 1.5f, p.z};
    l3d_line_draw(s.group, &p, kGreen, &top, kGreen);
  }
  spr_draw_image(s.group, s.target->image, 0xFFFFFFFFu, 0, 0, 0, 0, 1, 1, 20);
  return 0;
}

void exit() {}

const HarnessSceneRegistrar reg{{"collision", init, update, exit}};

}  // namespace
