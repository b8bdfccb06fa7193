// Cylinder collision: horizontal pushes between cylinders and the boundary
// planes that keep marked cylinders inside view 0's frustum.
#include "scene/cylinder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "math/matrix.h"
#include "math/vector.h"
#include "platform/engine_internal.h"
#include "scene/camera.h"

namespace {

constexpr uint32_t kA = 1u << 0;
constexpr uint32_t kB = 1u << 1;

class CylinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(&g_engine, 0, sizeof g_engine);
    g_engine.screen_width = 1024;
    g_engine.screen_height = 768;
    cam_defaults();
    const Vector3 eye{0, 0, -10}, target{0, 0, 0}, up{0, 1, 0};
    cam_set_mode(0, CAM_MODE_LOOK_AT);
    cam_set_look_at(0, &eye, &target, &up);
    col_reset();
  }
  void TearDown() override { col_reset(); }
};

struct PairCase {
  const char* what;
  uint32_t own_p, own_q;
  Vector3 q_at;
  bool contact;
  float push_p;  // along x; q gets the opposite when pushable
};

TEST_F(CylinderTest, PairsMoveApartInTheHorizontalPlane) {
  // p (newer) at the origin, radius 1 and half height 1 each.
  const PairCase cases[] = {
      {"overlap 0.5 in x, both pushable",
       kA | COL_PUSHABLE,
       kB | COL_PUSHABLE,
       {1.5f, 0.3f, 0},
       true,
       -0.25f},
      {"ends just touching", kA | COL_PUSHABLE, kB | COL_PUSHABLE, {1.5f, 2.0f, 0}, true, -0.25f},
      {"ends apart", kA | COL_PUSHABLE, kB | COL_PUSHABLE, {1.5f, 2.01f, 0}, false, 0},
      {"sides exactly touching", kA | COL_PUSHABLE, kB | COL_PUSHABLE, {2.0f, 0, 0}, false, 0},
      {"p not pushable", kA, kB | COL_PUSHABLE, {1.5f, 0, 0}, true, 0},
      {"q pushes nobody", kA | COL_PUSHABLE, kB | COL_PUSHABLE | COL_PUSHES_NOBODY, {1.5f, 0, 0}, true, 0},
  };
  for (const PairCase& c : cases) {
    col_reset();
    Matrix4 mq;
    mtx_identity(&mq);
    CylinderBody* q = col_create(&mq, 1, 1, &c.q_at, c.own_q, kA);
    CylinderBody* p = col_create(nullptr, 1, 1, nullptr, c.own_p, kB);
    col_update();
    Vector3 push_p, push_q;
    EXPECT_EQ(col_get_push(p, &push_p), c.contact) << c.what;
    EXPECT_EQ(col_get_push(q, &push_q), c.contact) << c.what;
    EXPECT_NEAR(push_p.x, c.push_p, 1e-6f) << c.what;
    EXPECT_EQ(push_p.y, 0.0f) << c.what;
    EXPECT_EQ(p->position.y, 0.0f) << c.what;
    const bool q_pushed = c.contact && (c.own_q & COL_PUSHABLE) && !(c.own_q & COL_PUSHES_NOBODY);
    EXPECT_NEAR(push_q.x, q_pushed ? 0.25f : 0.0f, 1e-6f) << c.what;
    EXPECT_NEAR(q->position.x, c.q_at.x + push_q.x, 1e-6f) << c.what;
    EXPECT_EQ(p->hit_mask, c.contact ? kB : 0u) << c.what;
  }
  // Masks matching one way only.
  col_reset();
  col_create(nullptr, 1, 1, nullptr, kA | COL_PUSHABLE, kB);
  CylinderBody* lone = col_create(nullptr, 1, 1, nullptr, kB | COL_PUSHABLE, kB);
  col_update();
  EXPECT_EQ(col_get_push(lone, nullptr), 0);
}

TEST_F(CylinderTest, PoolAndDestroyingTwice) {
  CylinderBody* first = nullptr;
  for (int i = 0; i < kColBodyCount; ++i) {
    CylinderBody* b = col_create(nullptr, 1, 1, nullptr, 0, 0);
    ASSERT_NE(b, nullptr);
    if (!first) first = b;
  }
  EXPECT_EQ(col_create(nullptr, 1, 1, nullptr, 0, 0), nullptr);
  col_destroy(first);
  col_destroy(first);
  col_destroy(nullptr);
  EXPECT_EQ(col_count(), kColBodyCount - 1);
  EXPECT_NE(col_create(nullptr, 1, 1, nullptr, 0, 0), nullptr);
  EXPECT_EQ(col_create(nullptr, 1, 1, nullptr, 0, 0), nullptr);
}

// A point 0.2 inside view 0's left culling plane, halfway into the view.
Vector3 inside_left_plane(float depth_inside) {
  const Plane& left = cam_cull_frustum(0)->plane[FRUSTUM_LEFT];
  Vector3 p{0, 0, 0}, foot;
  // The foot of the origin on the plane, then inward.
  plane_project_point(nullptr, &foot, &p, &left);
  const Vector3 n{left.a, left.b, left.c};
  vec_add_scaled(&p, &foot, &n, depth_inside);
  return p;
}

TEST_F(CylinderTest, KeptInsideTheViewPlanes) {
  const Vector3 start = inside_left_plane(0.2f);
  CylinderBody* b = col_create(nullptr, 0.5f, 1, &start, 0, 0);
  b->flags |= COL_KEEP_INSIDE;
  const Plane left = cam_cull_frustum(0)->plane[FRUSTUM_LEFT];
  col_update();
  Vector3 push;
  col_get_push(b, &push);
  EXPECT_NEAR(push.x, left.a * 0.3f, 1e-4f);
  EXPECT_NEAR(push.z, left.c * 0.3f, 1e-4f);
  EXPECT_EQ(push.y, 0.0f);
  EXPECT_EQ(b->position.y, start.y);

  // Outside the plane it stays outside.
  col_reset();
  const Vector3 outside = inside_left_plane(-0.2f);
  b = col_create(nullptr, 0.5f, 1, &outside, 0, 0);
  b->flags |= COL_KEEP_INSIDE;
  col_update();
  col_get_push(b, &push);
  EXPECT_EQ(push.x, 0.0f);
  EXPECT_EQ(push.z, 0.0f);

  // Moving the camera moves the planes for the next step.
  col_reset();
  const Vector3 well_inside{0, 0, 0};
  b = col_create(nullptr, 0.5f, 1, &well_inside, 0, 0);
  b->flags |= COL_KEEP_INSIDE;
  col_update();
  col_get_push(b, &push);
  EXPECT_EQ(push.x, 0.0f);
  const Vector3 start_then = inside_left_plane(0.2f);
  const Vector3 eye{-start_then.x, 0, -10 - start_then.z}, target{-start_then.x, 0, -start_then.z},
      up{0, 1, 0};
  cam_set_look_at(0, &eye, &target, &up);
  col_update();
  col_get_push(b, &push);
  EXPECT_GT(vec_len(&push), 0.25f);
}

TEST_F(CylinderTest, BoundaryExtentsFollowTheCamera) {
  // A narrow boundary: x within ±1 at the near depth 1, so ±10 at the
  // origin, 10 units in front of the camera.
  const FrustumExtents narrow{-1, 1, -1, 1, 1, 100};
  col_set_boundary(&narrow);
  const Vector3 near_edge{9.8f, 0, 0};
  CylinderBody* b = col_create(nullptr, 0.5f, 1, &near_edge, 0, 0);
  b->flags |= COL_KEEP_INSIDE;
  col_update();
  Vector3 push;
  col_get_push(b, &push);
  EXPECT_LT(push.x, -0.2f);
  // Clearing the boundary goes back to the culling frustum, which is wider.
  col_set_boundary(nullptr);
  col_update();
  col_get_push(b, &push);
  EXPECT_EQ(push.x, 0.0f);
}

}  // namespace
