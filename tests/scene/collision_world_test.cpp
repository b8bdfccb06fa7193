// Collision world: bodies over meshes and spheres, the queries over all of
// them, and the probe pass with its ageing and callbacks.
#include "scene/collision_world.h"

#include <gtest/gtest.h>

#include <vector>

#include "math/matrix.h"
#include "support/collision_fixtures.h"

namespace {

using resset::CollTriangle;

class CollisionWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    res_init_with(fixture::collision_capacities());
    cm_reset();
    std::vector<CollTriangle> tris;
    fixture::add_floor_quad(&tris, -5, -5, 5, 5, 0, 4);
    floor_ = fixture::register_mesh("floor", tris);
    ASSERT_NE(floor_, 0);
    mtx_identity(&identity_);
  }
  void TearDown() override {
    cm_reset();
    res_shutdown();
  }
  ResourceId floor_ = 0;
  Matrix4 identity_;
};

TEST_F(CollisionWorldTest, PoolsAndGroupKeys) {
  for (int i = 0; i < kCmBodyCount; ++i)
    ASSERT_NE(cm_body_create_sphere(nullptr, 1, &identity_, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(cm_body_count(), kCmBodyCount);
  EXPECT_EQ(cm_body_create_sphere(nullptr, 1, &identity_, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(cm_body_create_mesh(floor_, &identity_, 0, 0, 0, 0), nullptr);
  for (int i = 0; i < kCmProbeCount; ++i) ASSERT_NE(cm_probe_create(nullptr, nullptr, 0, 0, 0, -1), nullptr);
  EXPECT_EQ(cm_probe_create(nullptr, nullptr, 0, 0, 0, -1), nullptr);
  EXPECT_EQ(cm_probe_count(), kCmProbeCount);
  // An id that names no mesh makes no body.
  cm_reset();
  EXPECT_EQ(cm_body_create_mesh(0, &identity_, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(cm_body_create_mesh(99, &identity_, 0, 0, 0, 0), nullptr);

  for (int k = 1; k <= 65535; ++k) ASSERT_EQ(cm_new_group_key(), k);
  EXPECT_EQ(cm_new_group_key(), 1);
  cm_reset();
  EXPECT_EQ(cm_new_group_key(), 1);

  EXPECT_EQ(cm_wrap_range(12, 0, 9), 2);
  EXPECT_EQ(cm_wrap_range(-1, 0, 9), 9);
  EXPECT_EQ(cm_wrap_range(5, 3, 3), 3);
  const int32_t wrapped = cm_wrap_range(INT32_MIN, 1, 65535);
  EXPECT_TRUE(wrapped >= 1 && wrapped <= 65535);
  EXPECT_EQ((static_cast<int64_t>(wrapped) - INT32_MIN) % 65535, 0);
}

TEST_F(CollisionWorldTest, GroundHeightKeysCategoriesAndBodyKinds) {
  Matrix4 raised = identity_;
  raised.m[3][1] = 2;
  CollisionWorldBody* low = cm_body_create_mesh(floor_, &identity_, 1, 5, nullptr, 11);
  CollisionWorldBody* high = cm_body_create_mesh(floor_, &raised, 2, 6, nullptr, 12);
  ASSERT_TRUE(low && high);
  EXPECT_STREQ(static_cast<const char*>(low->user_ptr), "floor");
  const Vector3 p{1, 10, 2};
  float height = 0;
  Vector3 n;
  int32_t attribute = 0;
  ASSERT_EQ(cm_ground_height(&p, &height, &n, &attribute, 0, -1), 1);
  EXPECT_NEAR(height, 2.0f, 1e-3f);
  EXPECT_EQ(attribute, 4);
  // The own key skips the body; a category filter keeps only its category.
  ASSERT_EQ(cm_ground_height(&p, &height, nullptr, nullptr, 6, -1), 1);
  EXPECT_NEAR(height, 0.0f, 1e-3f);
  ASSERT_EQ(cm_ground_height(&p, &height, nullptr, nullptr, 0, 1), 1);
  EXPECT_NEAR(height, 0.0f, 1e-3f);
  EXPECT_EQ(cm_ground_height(&p, &height, nullptr, nullptr, 0, 3), 0);
  // Without the ground bit a body is left out of the ground height only.
  high->flags &= ~CM_BODY_GROUND;
  ASSERT_EQ(cm_ground_height(&p, &height, nullptr, nullptr, 0, -1), 1);
  EXPECT_NEAR(height, 0.0f, 1e-3f);

  // A sphere body above the floor: invisible to the ground height and to
  // the mesh casts, visible to cm_segment_cast_all.
  const Vector3 centre{1, 5, 2};
  ASSERT_NE(cm_body_create_sphere(&centre, 1, &identity_, 0, 9, nullptr, 0), nullptr);
  const Vector3 down{0, -20, 0};
  Vector3 point;
  ASSERT_EQ(cm_segment_cast(&p, &down, &point, &n, &attribute, 0, -1), 1);
  EXPECT_NEAR(point.y, 2.0f, 1e-3f);
  Vector3 corners[3], box[2];
  ASSERT_EQ(cm_segment_cast_tri(&p, &down, &point, &n, &attribute, corners, box, 0, -1), 1);
  EXPECT_NEAR(point.y, 2.0f, 1e-3f);
  EXPECT_NEAR(corners[0].y, 2.0f, 1e-3f);
  float t;
  ASSERT_EQ(cm_segment_cast_all(&p, &down, &t, &n, &attribute, 0, -1), 1);
  EXPECT_NEAR(10 - 20 * t, 6.0f, 1e-4f);
  EXPECT_EQ(attribute, 0);
  // No body at all: nothing.
  cm_reset();
  EXPECT_EQ(cm_ground_height(&p, &height, nullptr, nullptr, 0, -1), 0);
}

TEST_F(CollisionWorldTest, SingleMeshQueries) {
  CollisionMeshRecord* rec = res_coll_record(floor_);
  const Vector3 start{1, 1, 1}, delta{2, -2, 0};
  Vector3 point, slide, n;
  int32_t attribute;
  float t;
  ASSERT_EQ(cm_model_segment(rec, nullptr, &start, &delta, &point, &n, &attribute), 1);
  EXPECT_NEAR(point.x, 2, 1e-5f);
  ASSERT_EQ(cm_model_segment_t(rec, nullptr, &start, &delta, &t, &n, &attribute), 1);
  EXPECT_FLOAT_EQ(t, 0.5f);
  ASSERT_EQ(cm_model_segment_slide(rec, nullptr, &start, &delta, &point, &slide, &n, &attribute), 1);
  // The end (3, -1, 1) dropped onto the floor.
  EXPECT_NEAR(slide.x, 3, 1e-5f);
  EXPECT_NEAR(slide.y, 0, 1e-5f);
  const Vector3 ball{0, 0.5f, 0};
  float depth;
  ASSERT_EQ(cm_model_sphere(rec, nullptr, &ball, 1, &point, &depth, &n, &attribute), 1);
  EXPECT_NEAR(point.y, 0, 1e-5f);
  EXPECT_EQ(cm_model_segment(nullptr, nullptr, &start, &delta, &point, &n, &attribute), 0);
}

TEST_F(CollisionWorldTest, DestroyingChainsAndDestroyingTwice) {
  CollisionWorldBody* head = cm_body_create_sphere(nullptr, 1, &identity_, 0, 0, 0, 0);
  CollisionWorldBody* mid = cm_body_create_sphere(nullptr, 1, &identity_, 0, 0, 0, 0);
  CollisionWorldBody* tail = cm_body_create_sphere(nullptr, 1, &identity_, 0, 0, 0, 0);
  CollisionWorldBody* other = cm_body_create_sphere(nullptr, 1, &identity_, 0, 0, 0, 0);
  head->child = mid;
  mid->child = tail;
  ASSERT_EQ(cm_body_count(), 4);
  cm_body_destroy(head);
  EXPECT_EQ(cm_body_count(), 1);
  cm_body_destroy(head);
  cm_body_destroy(mid);
  EXPECT_EQ(cm_body_count(), 1);
  // A chain whose member went on its own, its slot then handed out again,
  // does not take the newcomer with it.
  CollisionWorldBody* a = cm_body_create_sphere(nullptr, 1, &identity_, 0, 0, 0, 0);
  CollisionWorldBody* b = cm_body_create_sphere(nullptr, 1, &identity_, 0, 0, 0, 0);
  a->child = b;
  cm_body_destroy(b);
  CollisionWorldBody* reused = cm_body_create_sphere(nullptr, 1, &identity_, 0, 0, 0, 0);
  ASSERT_EQ(reused, b);
  cm_body_destroy(a);
  EXPECT_EQ(cm_body_count(), 2);
  EXPECT_TRUE(reused->flags & CM_BODY_LIVE);
  EXPECT_TRUE(other->flags & CM_BODY_LIVE);
  cm_body_destroy(nullptr);
  // Probes likewise.
  CollisionProbe* p = cm_probe_create(nullptr, nullptr, 0, 0, 0, -1);
  cm_probe_destroy(p);
  cm_probe_destroy(p);
  EXPECT_EQ(cm_probe_count(), 0);
  ASSERT_NE(cm_probe_create(nullptr, nullptr, 0, 0, 0, -1), nullptr);
  EXPECT_EQ(cm_probe_count(), 1);
}

TEST_F(CollisionWorldTest, ProbePassFindsTheNearestBody) {
  CollisionWorldBody* ground = cm_body_create_mesh(floor_, &identity_, 1, 0, nullptr, 21);
  Matrix4 ball_at = identity_;
  ball_at.m[3][0] = 3;
  int marker = 0;
  CollisionWorldBody* ball = cm_body_create_sphere(nullptr, 1, &ball_at, 2, 0, &marker, 22);
  const Vector3 over_ball{3, 5, 0}, over_floor{-3, 5, 0}, in_ball{3, 0.5f, 0}, down{0, -10, 0};
  CollisionProbe* p_ball = cm_probe_create(&over_ball, &down, 0, 1, 2, -1);
  CollisionProbe* p_floor = cm_probe_create(&over_floor, &down, 0, 0, 0, -1);
  CollisionProbe* p_inside = cm_probe_create(&in_ball, &down, 0, 0, 0, -1);
  CollisionProbe* p_filtered = cm_probe_create(&over_ball, &down, 0, 0, 0, 1);
  cm_update();
  ASSERT_TRUE(cm_probe_is_hit(p_ball));
  EXPECT_EQ(p_ball->hit_body, ball);
  EXPECT_NEAR(p_ball->hit.hit_point.y, 1.0f, 1e-4f);
  EXPECT_EQ(p_ball->hit.hit_user_ptr, &marker);
  EXPECT_EQ(p_ball->hit.hit_user_value, 22);
  EXPECT_EQ(p_ball->hit.hit_category, 2);
  EXPECT_EQ(p_ball->hit.user_value1, 1);
  EXPECT_EQ(p_floor->hit_body, ground);
  EXPECT_EQ(p_floor->hit.hit_attribute, 4);
  // From inside the sphere: a negative t, nearer than the floor below.
  EXPECT_EQ(p_inside->hit_body, ball);
  EXPECT_LT(p_inside->hit_t, 0.0f);
  // The category filter sees the floor only.
  EXPECT_EQ(p_filtered->hit_body, ground);
  EXPECT_EQ(ball->probe_hits, 2);
  EXPECT_EQ(ground->probe_hits, 2);
  EXPECT_TRUE(ball->flags & CM_BODY_PROBE_HIT);
  // Newest first: the probe from inside, then the one from above.
  EXPECT_EQ(cm_probe_by_hit_body(ball, 0), p_inside);
  EXPECT_EQ(cm_probe_by_hit_body(ball, 1), p_ball);
  EXPECT_EQ(cm_probe_by_hit_body(ball, 2), nullptr);

  // A probe whose line passes farther from a mesh body's placement than the
  // body's radius is not tested, even where the mesh lies off its origin.
  std::vector<CollTriangle> far_tris;
  fixture::add_floor_quad(&far_tris, 100, 100, 102, 102, 0, 8);
  ResourceId far_mesh = fixture::register_mesh("far", far_tris);
  cm_reset();
  CollisionWorldBody* off = cm_body_create_mesh(far_mesh, &identity_, 0, 0, nullptr, 0);
  ASSERT_NE(off, nullptr);
  const Vector3 over_far{101, 5, 101};
  CollisionProbe* missed = cm_probe_create(&over_far, &down, 0, 0, 0, -1);
  cm_update();
  EXPECT_FALSE(cm_probe_is_hit(missed));
  EXPECT_EQ(cm_model_segment(res_coll_record(far_mesh), nullptr, &over_far, &down, nullptr, nullptr, nullptr),
            1);
}

struct CallbackLog {
  int calls = 0;
  CollisionProbe* victim = nullptr;
};
CallbackLog g_log;

int count_call(CollisionHitRecord*, CollisionWorldBody*) {
  ++g_log.calls;
  return 0;
}

int destroy_victim(CollisionHitRecord*, CollisionWorldBody*) {
  ++g_log.calls;
  cm_probe_destroy(g_log.victim);
  return 0;
}

TEST_F(CollisionWorldTest, CallbackProbesLiveTwoFrames) {
  cm_body_create_mesh(floor_, &identity_, 0, 0, nullptr, 0);
  const Vector3 start{0, 5, 0}, down{0, -10, 0};
  g_log = {};
  CollisionProbe* p = cm_probe_create_cb(&start, &down, 0, 0, 0, count_call, -1);
  ASSERT_NE(p, nullptr);
  cm_update();
  EXPECT_EQ(g_log.calls, 1);
  EXPECT_EQ(cm_probe_count(), 1);
  cm_update();
  EXPECT_EQ(g_log.calls, 1);
  EXPECT_EQ(cm_probe_count(), 0);
  cm_probe_destroy(p);  // already gone: harmless
  EXPECT_EQ(cm_probe_count(), 0);
}

TEST_F(CollisionWorldTest, CallbackDestroyingTheNextProbeKeepsTheWalk) {
  cm_body_create_mesh(floor_, &identity_, 0, 0, nullptr, 0);
  const Vector3 start{0, 5, 0}, down{0, -10, 0};
  g_log = {};
  // The active list is newest first: the last created is called first.
  CollisionProbe* third = cm_probe_create_cb(&start, &down, 0, 0, 0, count_call, -1);
  CollisionProbe* victim = cm_probe_create_cb(&start, &down, 0, 0, 0, count_call, -1);
  CollisionProbe* first = cm_probe_create_cb(&start, &down, 0, 0, 0, destroy_victim, -1);
  ASSERT_TRUE(third && victim && first);
  ASSERT_EQ(first->next, victim);
  g_log.victim = victim;
  cm_update();
  // The first and the third ran; the destroyed one did not.
  EXPECT_EQ(g_log.calls, 2);
  EXPECT_EQ(cm_probe_count(), 2);
}

}  // namespace
