// Sphere collision bodies: the pushes of the per-frame step, the masks that
// decide who meets whom, the pools, and the three queries.
#include "scene/hit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "math/matrix.h"
#include "scene/collision_world.h"
#include "support/collision_fixtures.h"

namespace {

constexpr uint32_t kGroupA = 1u << 0;
constexpr uint32_t kGroupB = 1u << 1;
constexpr uint32_t kBoth = kGroupA | kGroupB;

class HitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    res_init_with(fixture::collision_capacities());
    hit_reset();
  }
  void TearDown() override {
    hit_reset();
    res_shutdown();
  }
  Matrix4* at(float x, float y = 0, float z = 0) {
    Matrix4& m = matrices_[used_++];
    mtx_identity(&m);
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    return &m;
  }
  Matrix4 matrices_[16];
  int used_ = 0;
};

struct PushCase {
  const char* what;
  uint32_t mask_p, target_p, mask_q, target_q;
  bool contact;
  float push_p, push_q;  // along x
};

TEST_F(HitTest, PairsArePushedApartByTheirShares) {
  // q at x = 0 (older), p at x = 1.5 (newer), radius 1 each: overlap 0.5.
  const PushCase cases[] = {
      {"both pushable", kGroupA | HIT_PUSHABLE, kBoth, kGroupB | HIT_PUSHABLE, kBoth, true, 0.25f, -0.25f},
      {"p not pushable", kGroupA, kBoth, kGroupB | HIT_PUSHABLE, kBoth, true, 0, -0.25f},
      {"q pushes nobody", kGroupA | HIT_PUSHABLE, kBoth, kGroupB | HIT_PUSHABLE | HIT_PUSHES_NOBODY, kBoth,
       true, 0, 0},
      {"p targets q, q not p", kGroupA | HIT_PUSHABLE, kGroupB, kGroupB | HIT_PUSHABLE, kGroupB, false, 0, 0},
      {"target bits 30 and 31 mean nothing", kGroupA | HIT_PUSHABLE, kGroupB, kGroupB | HIT_PUSHABLE,
       HIT_PUSHABLE | HIT_PUSHES_NOBODY, false, 0, 0},
  };
  for (const PushCase& c : cases) {
    hit_reset();
    used_ = 0;
    HitBody* q = hit_create_body(nullptr, at(0), c.mask_q, c.target_q, 1.0f);
    HitBody* p = hit_create_body(nullptr, at(1.5f), c.mask_p, c.target_p, 1.0f);
    hit_step();
    Vector3 push_p, push_q;
    uint32_t hits_p = 0, hits_q = 0;
    EXPECT_EQ(hit_get_push(p, &push_p, &hits_p), c.contact) << c.what;
    EXPECT_EQ(hit_get_push(q, &push_q, &hits_q), c.contact) << c.what;
    EXPECT_NEAR(push_p.x, c.push_p, 1e-6f) << c.what;
    EXPECT_NEAR(push_q.x, c.push_q, 1e-6f) << c.what;
    EXPECT_EQ(push_p.y, 0.0f);
    if (c.contact) {
      EXPECT_EQ(hits_p, kGroupB) << c.what;
      EXPECT_EQ(hits_q, kGroupA) << c.what;
      EXPECT_TRUE(hit_any(kGroupA));
    }
  }
}

TEST_F(HitTest, TouchingIsNoContact) {
  const uint32_t m = kGroupA | HIT_PUSHABLE;
  // Exactly R apart on one axis: rejected by the quick test.
  hit_create_body(nullptr, at(0), m, kGroupA, 1.0f);
  HitBody* b = hit_create_body(nullptr, at(2.0f), m, kGroupA, 1.0f);
  hit_step();
  EXPECT_EQ(hit_get_push(b, nullptr, nullptr), 0);
  // Bodies well inside each other's reach whose spheres exactly touch.
  hit_reset();
  // A small far sphere widens each body's reach to 3.1.
  ResourceId set = fixture::register_hits("touch", {{0.5f, {0.5f, 0, 0}}, {0.1f, {0, 3, 0}}});
  ResourceId mirrored = fixture::register_hits("touch2", {{0.5f, {-0.5f, 0, 0}}, {0.1f, {0, 3, 0}}});
  hit_create_body_from_set(set, at(0), m, kGroupA);
  HitBody* c = hit_create_body_from_set(mirrored, at(2.0f), m, kGroupA);
  ASSERT_NE(c, nullptr);
  EXPECT_FLOAT_EQ(c->radius, 3.1f);
  hit_step();
  EXPECT_EQ(hit_get_push(c, nullptr, nullptr), 0);
}

TEST_F(HitTest, SpheresFromASetMoveWithTheirPushes) {
  // Two spheres along x on each body; the bodies overlap at their inner
  // spheres by 0.2.
  ResourceId set = fixture::register_hits("pair", {{0.5f, {-0.5f, 0, 0}}, {0.5f, {0.5f, 0, 0}}});
  ASSERT_NE(set, 0);
  const uint32_t m = kGroupA | HIT_PUSHABLE;
  HitBody* left = hit_create_body_from_set(set, at(0), m, kGroupA);
  HitBody* right = hit_create_body_from_set(set, at(1.8f), m, kGroupA);
  ASSERT_TRUE(left && right);
  EXPECT_EQ(left->sphere_count, 2);
  EXPECT_EQ(hit_sphere_count(), 4);
  hit_step();
  Vector3 push;
  ASSERT_EQ(hit_get_push(right, &push, nullptr), 1);
  EXPECT_NEAR(push.x, 0.1f, 1e-5f);
  ASSERT_EQ(hit_get_push(left, &push, nullptr), 1);
  EXPECT_NEAR(push.x, -0.1f, 1e-5f);
  // The spheres moved with the push; the owners' matrices did not.
  EXPECT_NEAR(right->spheres->world_centre.x + right->spheres->next->world_centre.x, 2 * 1.9f, 1e-5f);
  EXPECT_EQ(right->transform->m[3][0], 1.8f);
  // The next step starts again from the matrices.
  hit_step();
  ASSERT_EQ(hit_get_push(right, &push, nullptr), 1);
  EXPECT_NEAR(push.x, 0.1f, 1e-5f);
}

TEST_F(HitTest, PoolsAndDestroyingTwice) {
  std::vector<resset::HitSphereSpec> many(kHitSphereCount - 3, resset::HitSphereSpec{0.1f, {0, 0, 0}});
  ResourceId big = fixture::register_hits("big", many);
  ResourceId four = fixture::register_hits("four", std::vector<resset::HitSphereSpec>(4, {0.1f, {0, 0, 0}}));
  ASSERT_TRUE(big && four);
  HitBody* b = hit_create_body_from_set(big, at(0), kGroupA, kGroupA);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(hit_sphere_count(), kHitSphereCount - 3);
  // Four more than remain: the body has no spheres and stands as one.
  HitBody* short_of_spheres = hit_create_body_from_set(four, at(0), kGroupA, kGroupA);
  ASSERT_NE(short_of_spheres, nullptr);
  EXPECT_EQ(short_of_spheres->spheres, nullptr);
  EXPECT_EQ(hit_sphere_count(), kHitSphereCount - 3);
  hit_destroy_body(short_of_spheres);
  hit_destroy_body(b);
  hit_destroy_body(b);
  hit_destroy_body(nullptr);
  EXPECT_EQ(hit_body_count(), 0);
  EXPECT_EQ(hit_sphere_count(), 0);
  EXPECT_EQ(hit_create_body_from_set(999, at(0), kGroupA, kGroupA), nullptr);

  for (int i = 0; i < kHitBodyCount; ++i) ASSERT_NE(hit_create_body(nullptr, nullptr, 0, 0, 1), nullptr);
  EXPECT_EQ(hit_create_body(nullptr, nullptr, 0, 0, 1), nullptr);
  EXPECT_EQ(hit_body_count(), kHitBodyCount);
  hit_step();  // bodies without a matrix stand at the origin
}

TEST_F(HitTest, QueriesKeepTheLastContact) {
  ResourceId set = fixture::register_hits("one", {{0.5f, {0, 1, 0}}});
  HitBody* first = hit_create_body_from_set(set, at(0), kGroupA, 0);
  HitBody* second = hit_create_body_from_set(set, at(0.4f), kGroupA, 0);
  hit_create_body_from_set(set, at(0.2f), kGroupB, 0);  // not selected
  ASSERT_TRUE(first && second);
  hit_step();
  const Vector3 centre{0.2f, 1, 2};
  Vector3 point{};
  // Body spheres of radius 1.5 (the set's bounding radius) reach the query
  // sphere; per-sphere (radius 0.5 at y = 1) they do not.
  ASSERT_EQ(hit_query_sphere(&centre, 1.0f, &point, kGroupA, 0), 1);
  EXPECT_NEAR(point.x, 1.5f * 0.2f / std::sqrt(5.04f), 1e-5f);  // the oldest body's
  EXPECT_EQ(hit_query_sphere(&centre, 1.0f, &point, kGroupA, 1), 0);
  const Vector3 near_centre{0.2f, 1, 0.9f};
  ASSERT_EQ(hit_query_sphere(&near_centre, 0.5f, &point, kGroupA, 1), 1);
  // The last touched sphere in active-list order is the oldest body's.
  EXPECT_NEAR(point.x, 0.5f * 0.2f / std::sqrt(0.2f * 0.2f + 0.81f), 1e-5f);
  EXPECT_EQ(hit_query_sphere(&near_centre, 0.5f, nullptr, kGroupA, 1), 1);

  // A floor triangle under the spheres, and the same floor as a mesh.
  const Vector3 tri[3] = {{-5, 0.7f, -5}, {-5, 0.7f, 5}, {5, 0.7f, 5}};
  float depth = 0;
  ASSERT_EQ(hit_query_triangle(tri, nullptr, &point, &depth, kGroupA, 1), 1);
  EXPECT_NEAR(point.y, 0.7f, 1e-5f);
  EXPECT_NEAR(point.x, 0.0f, 1e-5f);  // the oldest body's sphere
  std::vector<resset::CollTriangle> floor;
  fixture::add_floor_quad(&floor, -5, -5, 5, 5, 0.7f, 3);
  ResourceId mesh = fixture::register_mesh("floor", floor);
  Vector3 n;
  int32_t attribute = 0;
  ASSERT_EQ(hit_query_model(mesh, nullptr, &point, &depth, &n, &attribute, kGroupA, 1), 1);
  EXPECT_EQ(attribute, 3);
  EXPECT_NEAR(n.y, 1.0f, 1e-6f);
  EXPECT_NEAR(point.x, 0.0f, 1e-5f);
  EXPECT_EQ(hit_query_model(0, nullptr, &point, &depth, &n, &attribute, kGroupA, 1), 0);
  EXPECT_EQ(hit_query_model(mesh, nullptr, &point, &depth, &n, &attribute, kGroupB << 2, 1), 0);
}

}  // namespace
