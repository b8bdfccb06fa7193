/*
 * Checks the camera, light, fog and shadow state held in the global engine record, without
 * creating a device. A camera setter such as cam_set_look_at only marks its view dirty, and a
 * getter rebuilds the matrices on demand, so the order of the two matters. Fades, flashes and
 * camera shake advance by one frame with each env_frame_step. The tests therefore step and
 * compare, and read the record directly where a getter would trigger a rebuild.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "math/matrix.h"
#include "math/vector.h"
#include "platform/engine.h"
#include "platform/engine_internal.h"  // reaches into g_engine
#include "scene/camera.h"
#include "scene/light.h"

namespace {

class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests share one global record, so clearing it keeps one test's state out of the next.
    // The screen size is set before the defaults, and view 0 is then expected to have its aspect
    // of 1024 / 768.
    std::memset(&g_engine, 0, sizeof g_engine);
    g_engine.screen_width = 1024;
    g_engine.screen_height = 768;
    cam_defaults();
  }

  static void expect_vec(const Vector3* v, float x, float y, float z, float tol = 1e-4f) {
    ASSERT_NE(v, nullptr);
    EXPECT_NEAR(v->x, x, tol);
    EXPECT_NEAR(v->y, y, tol);
    EXPECT_NEAR(v->z, z, tol);
  }
};

TEST_F(ViewTest, DefaultViewProjectsTheOrigin) {
  EXPECT_FLOAT_EQ(cam_aspect(0), 1024.0f / 768.0f);
  const Vector4 origin = {0, 0, 0, 1};
  Vector4 clip;
  mtx_transform_vec4(&clip, cam_view_proj_mtx(0), &origin);
  // After projection w holds the depth along the view direction; the default eye stands 5 units
  // from the origin.
  EXPECT_NEAR(clip.w, 5.0f, 1e-5f);

  struct Case {
    Vector3 point;
    int result;
  };
  const Case cases[] = {
      {{0, 0, 0}, CAM_ON_SCREEN},
      {{0, 0, 10}, CAM_BEHIND},    // behind the eye, inside after the division
      {{100, 0, 0}, CAM_OUTSIDE},  // outside wins over behind
  };
  for (const Case& c : cases) {
    float x = 9, y = 9;
    EXPECT_EQ(cam_world_to_ndc(0, &x, &y, &c.point), c.result) << c.point.x << "," << c.point.z;
    if (c.result == CAM_ON_SCREEN) {
      EXPECT_NEAR(x, 0.0f, 1e-6f);
      EXPECT_NEAR(y, 0.0f, 1e-6f);
    }
  }
  float sx = 0, sy = 0;
  const Vector3 o = {0, 0, 0};
  EXPECT_EQ(cam_world_to_screen(0, &sx, &sy, &o), CAM_ON_SCREEN);
  EXPECT_NEAR(sx, 512.0f, 1e-3f);
  EXPECT_NEAR(sy, 384.0f, 1e-3f);

  // View 1 is off by default.
  float untouched = 7;
  EXPECT_EQ(cam_world_to_ndc(1, &untouched, nullptr, &o), CAM_OUTSIDE);
  EXPECT_EQ(untouched, 7);
}

TEST_F(ViewTest, SetterMarksDirtyAndTheFirstGetterRecomputesEverySlot) {
  // A getter would rebuild a dirty view and overwrite the junk matrix, so the view is made clean
  // first.
  cam_update(0);
  Matrix4 junk;
  std::memset(&junk, 0, sizeof junk);
  junk.m[0][0] = 42.0f;
  // On a clean view a slot setter's matrix stays.
  cam_set_view_mtx(0, &junk);
  EXPECT_EQ(cam_view_mtx(0)->m[0][0], 42.0f);

  // A setter marks the view dirty; the next getter rebuilds slots 0-20 and
  // leaves the caller's slot 21 alone.
  cam_set_user_mtx(0, &junk);
  const Vector3 eye = {3, 0, 0};
  const Vector3 at = {0, 0, 0};
  cam_set_look_at(0, &eye, &at, nullptr);
  EXPECT_EQ(g_engine.cameras[0].dirty, 1);
  EXPECT_EQ(g_engine.matrices[0][CAM_SLOT_VIEW].m[0][0], 42.0f);  // nothing derived yet
  const Matrix4* proj_view = cam_mirror_view_proj_mtx(0);         // any updating getter
  EXPECT_EQ(g_engine.cameras[0].dirty, 0);
  EXPECT_NE(g_engine.matrices[0][CAM_SLOT_VIEW].m[0][0], 42.0f);
  EXPECT_EQ(cam_user_mtx(0)->m[0][0], 42.0f);
  ASSERT_NE(proj_view, nullptr);
  expect_vec(cam_position(0), 3, 0, 0);
  // The eye now looks down -x: the origin is straight ahead at depth 3.
  const Vector4 o4 = {0, 0, 0, 1};
  Vector4 clip;
  mtx_transform_vec4(&clip, &g_engine.matrices[0][CAM_SLOT_VIEW_PROJ], &o4);
  EXPECT_NEAR(clip.w, 3.0f, 1e-5f);
  EXPECT_NEAR(clip.x, 0.0f, 1e-5f);
}

TEST_F(ViewTest, ClipDistances) {
  // The second far distance is limited by the first at the moment it is set: 80 becomes 50 here,
  // and 40 becomes 30 below. Lowering the first one afterwards leaves the second standing.
  cam_set_clip(0, 1, 50, 80);
  EXPECT_EQ(cam_far2(0), 50);
  cam_set_far(0, 30);
  EXPECT_EQ(cam_far2(0), 50);  // not re-clamped
  cam_set_far2(0, 40);
  EXPECT_EQ(cam_far2(0), 30);
}

TEST_F(ViewTest, ViewMatrixModeKeepsTheMatrixAndDerivesThePlacement) {
  Matrix4 v;
  const Vector3 t = {0, 0, 10};
  mtx_translation(&v, &t);
  cam_set_mode(0, CAM_MODE_VIEW);
  cam_set_matrix(0, &v);
  const Matrix4* placement = cam_placement(0);
  EXPECT_EQ(std::memcmp(placement, &v, sizeof v), 0);
  // A view matrix takes world points to camera space, so shifting the world by +10 means the
  // camera stands at -10.
  EXPECT_NEAR(cam_camera_mtx(0)->m[3][2], -10.0f, 1e-5f);
  expect_vec(cam_position(0), 0, 0, -10);
}

TEST_F(ViewTest, RaysTurnTheSameWayInEveryPlacementMode) {
  // Camera at (1, 2, 3) looking along +x.
  const Vector3 eye = {1, 2, 3};
  const Vector3 at = {6, 2, 3};
  cam_set_look_at(0, &eye, &at, nullptr);
  Vector3 look_dir;
  EXPECT_EQ(cam_uv_to_ray(0, cam_proj_extents(0), &look_dir, 0.5f, 0.5f), CAM_ON_SCREEN);
  expect_vec(&look_dir, 1, 0, 0);
  Vector3 look_corner;
  cam_pixel_to_ray(0, &look_corner, 0, 0);  // top-left pixel: up and to the left
  EXPECT_GT(look_corner.y, 0.0f);
  EXPECT_GT(look_corner.z, 0.0f);  // left of +x in a left-handed frame is +z

  // The same camera given as a view matrix.
  const Matrix4 view = *cam_view_mtx(0);
  cam_set_mode(0, CAM_MODE_VIEW);
  cam_set_matrix(0, &view);
  Vector3 dir;
  cam_ndc_to_ray(0, &dir, 0, 0);
  expect_vec(&dir, 1, 0, 0);
  Vector3 corner;
  cam_pixel_to_ray(0, &corner, 0, 0);
  // The same pixel must give the same ray however the camera was placed; a rotation applied the
  // wrong way round in one mode shows here.
  expect_vec(&corner, look_corner.x, look_corner.y, look_corner.z);

  Vector3 outside;
  EXPECT_EQ(cam_uv_to_ray(0, cam_proj_extents(0), &outside, 1.5f, 0.5f), CAM_OUTSIDE);
}

TEST_F(ViewTest, NdcRayBringsADirtyViewUpToDateFirst) {
  cam_set_fov(0, 1.2f);
  const Vector3 eye = {0, 0, -4};
  const Vector3 at = {0, 0, 0};
  cam_set_look_at(0, &eye, &at, nullptr);
  Vector3 origin, dir;
  cam_ndc_ray(0, &origin, &dir, 1.0f, 0.0f);  // the view is dirty here
  Vector3 origin2, dir2;
  cam_ndc_ray(0, &origin2, &dir2, 1.0f, 0.0f);  // and clean here
  expect_vec(&origin, origin2.x, origin2.y, origin2.z, 1e-6f);
  expect_vec(&dir, dir2.x, dir2.y, dir2.z, 1e-6f);
  // The eye at z = -4 looks along +z and the near distance is 0.1, so the ray starts at -3.9. An x
  // of 1 is the right edge of the view, which is towards +x here.
  EXPECT_NEAR(origin.z, -4.0f + 0.1f, 1e-5f);  // on the near plane
  EXPECT_GT(origin.x, 0.0f);
}

TEST_F(ViewTest, FollowingShadowLightFitsItsSphere) {
  struct Case {
    float radius, distance, expect_near, expect_far, expect_dp;
  };
  // Near is the distance minus the radius but at least 0.001, and far is near plus the diameter.
  // Radius 5 at distance 30 gives 25 and 35; at distance 3 the difference would be -2, so near is
  // 0.001 and far 10.001. The last column is the depth midway between them.
  const Case cases[] = {
      {5, 3, 0.001f, 10.001f, 5.001f},  // the sphere reaches past the eye
      {5, 5, 0.001f, 10.001f, 5.001f},  // radius equal to the distance
      {5, 30, 25.0f, 35.0f, 30.0f},
  };
  for (const Case& c : cases) {
    env_set_shadow_fit(0, 1, c.distance, 4.8f, c.radius);
    EXPECT_NEAR(env_shadow_near(0, 1), c.expect_near, 1e-4f) << c.radius << "/" << c.distance;
    EXPECT_NEAR(env_shadow_far(0, 1), c.expect_far, 1e-4f);
    const ShadowLight* s = env_shadow_state(0, 1);
    // The angle just encloses the sphere at the middle depth. In the first row, twice asin(5 /
    // 5.001) is about 3.10, a little under pi; with the stored distance of 3 the arcsine would get
    // a value above 1 and return NaN.
    EXPECT_NEAR(s->fov, 2.0f * std::asin(c.radius / c.expect_dp), 1e-5f);
    EXPECT_LT(s->fov, 3.14159f);
    // The eye stays the stored distance away from the focus point.
    const Vector3 focus = {0, 0, 5 - 4.8f};  // the default eye looks down -z
    EXPECT_NEAR(std::sqrt(vec_dist_sq(&s->position, &focus)), c.distance, 1e-4f);
    const Matrix4* lp = cam_light_proj_mtx(0, 1);
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(lp->m[r][k]));
  }
}

TEST_F(ViewTest, ShakePriorities) {
  cam_shake(0, 10, 1, 1, 1, 3);
  cam_shake(0, 10, 5, 5, 1, 5);  // a larger priority value waits
  EXPECT_EQ(g_engine.cameras[0].shake.priority, 3);
  cam_shake(0, 10, 5, 5, 1, 2);
  EXPECT_EQ(g_engine.cameras[0].shake.priority, 2);

  // Priority 1 beats the running 2. The strength halves with each frame, so the limits for x are
  // 8, 4 and 2, and the fourth step finds the shake over.
  cam_shake(0, 3, 8, 4, 0.5f, 1);
  for (int frame = 0; frame < 3; ++frame) {
    env_frame_step(0);
    EXPECT_LE(std::fabs(cam_shake_x(0)), 8.0f / (1 << frame));
    EXPECT_LE(std::fabs(cam_shake_y(0)), 4.0f / (1 << frame));
  }
  env_frame_step(0);
  EXPECT_EQ(cam_shake_x(0), 0.0f);
  EXPECT_EQ(cam_shake_y(0), 0.0f);
}

TEST_F(ViewTest, IndicesOutsideTheViewsAreIgnored) {
  std::vector<unsigned char> before(sizeof g_engine);
  std::memcpy(before.data(), &g_engine, sizeof g_engine);
  for (int view : {-1, 2, 100}) {
    cam_set_fov(view, 1.0f);
    cam_enable(view, 1);
    env_set_diffuse(view, 0);
    env_set_shadow_fit(0, view, 1, 1, 1);  // shadow-light index
    EXPECT_EQ(cam_view_mtx(view), nullptr);
    EXPECT_EQ(cam_light_view_mtx(0, view), nullptr);
    EXPECT_EQ(env_light_dir(view), nullptr);
    EXPECT_EQ(cam_world_to_ndc(view, nullptr, nullptr, nullptr), CAM_OUTSIDE);
  }
  EXPECT_EQ(std::memcmp(before.data(), &g_engine, sizeof g_engine), 0);
}

TEST_F(ViewTest, ZeroHeightViewportGetsAFiniteAspect) {
  cam_set_viewport_rect(0, 0, 0, 640, 0);
  int h = -1;
  cam_viewport(0, nullptr, nullptr, nullptr, &h);
  EXPECT_EQ(h, 1);
  EXPECT_TRUE(std::isfinite(cam_aspect(0)));
}

// ------------------------------------------------------------ lights, fog

TEST_F(ViewTest, LightDefaults) {
  env_frame_step(0);
  expect_vec(env_light_dir(0), 0.57735f, -0.57735f, 0.57735f);
  EXPECT_EQ(env_ambient(0), 0xFF646478u);
  EXPECT_NEAR(env_ambient_rgba(0)[2], 0x78 / 255.0f, 1e-6f);
  EXPECT_EQ(env_fog_end(0), 100.0f);
  EXPECT_EQ(env_shadow_colour(0, 1), 0x8C323232u);
  const Plane* p = env_mirror_plane(0);
  EXPECT_NEAR(p->b, 1.0f, 1e-6f);
  // With a normal of (0, 1, 0) the plane equation is y + d = 0, so the default mirror lies at
  // height 0.1.
  EXPECT_NEAR(p->d, -0.1f, 1e-6f);
}

TEST_F(ViewTest, LightFadeFrameByFrame) {
  env_set_diffuse(0, 0xFF000000u);
  env_light_base_to_target(0);
  env_fade_diffuse(0, 0xFFFFFFFFu, 10);
  for (int frame = 1; frame <= 9; ++frame) {
    env_frame_step(0);
    // A fade of 10 frames reaches its end colour on the 9th step, where t is 9 / 9. The 10th step
    // moves that colour into the base, which keeps the old one until then; index 2 of the base
    // colours is the diffuse one.
    const float t = static_cast<float>(frame) / 9.0f;
    EXPECT_EQ(env_diffuse(0), eng_argb_lerp(0xFF000000u, 0xFFFFFFFFu, t)) << frame;
    EXPECT_EQ(g_engine.lights[0].base.colours[2], 0xFF000000u);
  }
  env_frame_step(0);
  EXPECT_EQ(env_diffuse(0), 0xFFFFFFFFu);
  EXPECT_EQ(g_engine.lights[0].base.colours[2], 0xFFFFFFFFu);
}

TEST_F(ViewTest, ZeroFrameFadeSetsTheBaseAndStopsTheRunningFade) {
  env_light_base_to_target(0);
  env_fade_diffuse(0, 0xFF000000u, 10);
  env_frame_step(0);
  // One fade state serves the light colours together: this call ends the diffuse fade too, and
  // diffuse falls back to its base, not to the partly faded value.
  env_fade_ambient(0, 0xFF112233u, 0);
  env_frame_step(0);
  EXPECT_EQ(env_ambient(0), 0xFF112233u);
  EXPECT_EQ(env_diffuse(0), 0xFFFFFFFFu);  // back at its base
}

TEST_F(ViewTest, FlashHoldsTheFadeAndShowsTheNewBaseAfterwards) {
  env_light_base_to_target(0);
  env_fade_diffuse(0, 0xFF000000u, 10);
  env_frame_step(0);
  // The counter holds the fade's remaining progress. It stands still for the 3 flash frames and
  // drops by one on the first step after them.
  const int counter = g_engine.lights[0].fade_counter;
  env_light_base_to_flash(0);
  env_flash_diffuse(0, 0xFFFF0000u, 3);
  for (int i = 0; i < 3; ++i) {
    env_frame_step(0);
    EXPECT_EQ(env_diffuse(0), 0xFFFF0000u);
    EXPECT_EQ(g_engine.lights[0].fade_counter, counter);
  }
  env_frame_step(0);
  EXPECT_EQ(g_engine.lights[0].fade_counter, counter - 1);

  // A base change during a flash appears once the flash is over.
  env_set_specular(0, 0xFF00FF00u);  // also cancels the fade
  env_flash_specular(0, 0xFF0000FFu, 2);
  env_frame_step(0);
  env_frame_step(0);
  EXPECT_EQ(env_specular(0), 0xFF0000FFu);
  env_frame_step(0);
  EXPECT_EQ(env_specular(0), 0xFF00FF00u);

  // The axis flash takes no frame count: it ends a running flash.
  env_flash_ambient(0, 0xFF010101u, 5);
  env_flash_light_axis(0, nullptr);
  env_frame_step(0);
  EXPECT_EQ(env_ambient(0), 0xFF646478u);
}

TEST_F(ViewTest, FogFadeFrameByFrame) {
  env_fade_fog_end(0, 50, 4);
  // Over four frames t is 0, 1/3, 2/3 and 1, so the first step still shows 100 and each later one
  // drops by 50 / 3. A light fade differs: its first step already moves the colour.
  const float expect[] = {100.0f, 83.333336f, 66.66667f, 50.0f};
  for (float e : expect) {
    env_frame_step(0);
    EXPECT_NEAR(env_fog_end(0), e, 1e-3f);
    EXPECT_EQ(env_fog_start(0), 0.0f);
  }
  // Unlike a light fade, a fog fade of 0 frames changes nothing.
  env_fade_fog_start(0, 20, 0);
  env_frame_step(0);
  EXPECT_EQ(env_fog_start(0), 0.0f);
  EXPECT_EQ(env_fog_end(0), 50.0f);
}

TEST_F(ViewTest, FogFadesOfDifferentValuesDoNotDisturbEachOther) {
  // After the end's fade is over, a fade of the start leaves the end alone.
  env_fade_fog_end(0, 50, 2);
  env_frame_step(0);
  env_frame_step(0);
  env_fade_fog_start(0, 10, 3);
  for (int i = 0; i < 3; ++i) {
    env_frame_step(0);
    EXPECT_EQ(env_fog_end(0), 50.0f);
  }
  EXPECT_EQ(env_fog_start(0), 10.0f);

  // A second fade while one runs carries on from the current values.
  env_fade_fog_end(0, 0, 5);
  env_frame_step(0);
  env_frame_step(0);
  env_frame_step(0);
  // Three steps of the five-frame fade from 50 to 0 reach t = 2 / 4, so this is 25.
  const float mid = env_fog_end(0);
  // The new fade restarts the ramp for the end distance as well: from 25 it reaches 0 together
  // with the colour, after three more steps where two were left.
  env_fade_fog_colour(0, 0xFF000000u, 3);
  env_frame_step(0);
  EXPECT_NEAR(env_fog_end(0), mid, 1e-4f);  // no jump back
  env_frame_step(0);
  env_frame_step(0);
  EXPECT_EQ(env_fog_end(0), 0.0f);
  EXPECT_EQ(env_fog_colour(0), 0xFF000000u);

  // Two fades started in one frame combine.
  env_fade_fog_start(0, 1, 2);
  env_fade_fog_end(0, 2, 2);
  env_frame_step(0);
  env_frame_step(0);
  EXPECT_EQ(env_fog_start(0), 1.0f);
  EXPECT_EQ(env_fog_end(0), 2.0f);
}

TEST_F(ViewTest, MirrorPlaneAndShadowCount) {
  const Vector3 point = {0, 2, 0};
  const Vector3 normal = {0, 3, 0};
  env_set_mirror_plane(0, &point, &normal);
  expect_vec(env_mirror_normal(0), 0, 1, 0);
  const Plane* p = env_mirror_plane(0);
  EXPECT_FLOAT_EQ(p->b, 1.0f);
  // The value is minus the dot product of the unit normal and the point, -(1 * 2). With the normal
  // left at length 3 it would be -6.
  EXPECT_FLOAT_EQ(p->d, -2.0f);
  EXPECT_EQ(g_engine.cameras[0].dirty, 1);

  env_shadow_enable(0, 1, 1);
  env_frame_step(0);
  EXPECT_EQ(env_shadow_count(0), 1);
}

}  // namespace
