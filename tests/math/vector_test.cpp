#include "math/vector.h"

#include <cmath>

#include "support/math_fixtures.h"

TEST(Vector, NormalizeAndLengthThresholds) {
  Vector3 out;
  const Vector3 zero{0, 0, 0}, tiny{1e-30f, 0, 0}, small{1e-6f, 0, 0};
  EXPECT_TRUE(Near3(*vec_normalize(&out, &zero), zero, 0));
  // The float squared length underflows to 0.
  EXPECT_TRUE(Near3(*vec_normalize(&out, &tiny), zero, 0));
  // Below the length threshold but still normalisable.
  EXPECT_EQ(vec_len(&small), 0.0f);
  EXPECT_EQ(vec_len_sq(&small), 0.0f);
  EXPECT_TRUE(Near3(*vec_normalize(&out, &small), Vector3{1, 0, 0}, 1e-6f));
  Vector3 v{3, 0, 4};
  EXPECT_TRUE(Near3(*vec_normalize(&v, &v), Vector3{0.6f, 0, 0.8f}, 1e-6f));  // in place
  EXPECT_EQ(vec_dir_between(&out, nullptr, &v), nullptr);
}

TEST(Vector, AnglesAndDirections) {
  EulerAngles e;
  const Vector3 down{0, -1, 0};
  vec_dir_to_angles(&e, &down);
  EXPECT_FLOAT_EQ(e.x, 1.5707964f);  // pitch is positive downward
  EXPECT_EQ(e.y, 0.0f);
  Vector3 back;
  EXPECT_TRUE(Near3(*vec_from_angles(&back, &e), down, 1e-6f));

  // yaw turns +Z toward +X; the round trip holds for any direction.
  Rng rng;
  for (int i = 0; i < 100; ++i) {
    Vector3 d = rng.vec(-1, 1);
    vec_normalize(&d, &d);
    vec_dir_to_angles(&e, &d);
    EXPECT_TRUE(Near3(*vec_from_angles(&back, &e), d, 1e-5f));
  }

  const Vector3 origin{0, 0, 0}, above{0, 5, 0}, ahead{0, 1, 1};
  vec_angles_to_target(&e, &origin, &above);
  EXPECT_TRUE(Near3(e, Vector3{0, 0, 0}, 0));
  vec_angles_to_target(&e, &origin, &ahead);
  EXPECT_FLOAT_EQ(e.x, -0.7853982f);  // target above: negative pitch

  const Vector3 up_down{0, -1, 0}, fwd{0, 0, 1};
  vec_dir_to_angles_up(&e, &fwd, &up_down);
  EXPECT_FLOAT_EQ(e.x, 3.1415927f);
  EXPECT_FLOAT_EQ(e.y, 3.1415927f);
}

TEST(Vector, PlacementByAngles) {
  const Vector3 start{1, 2, 3}, fwd{0, 0, 2};
  Vector3 out;
  vec_offset_by_angles(&out, &start, 0.0f, 1.5707964f, 2.0f);  // heading +X
  EXPECT_TRUE(Near3(out, Vector3{3, 2, 3}, 1e-6f));
  vec_turn(&out, &fwd, 1.5707964f, 0.0f, 3.0f);  // elevation is positive upward
  EXPECT_TRUE(Near3(out, Vector3{0, 3, 0}, 1e-6f));
  const Vector3 up{0, 1, 0};
  vec_tilt_from_axis(&out, &up, 0.0f, 0.0f, 2.0f);
  EXPECT_TRUE(Near3(out, Vector3{0, 2, 0}, 1e-6f));
  // A circle about a vertical axis starts on +Z and turns toward +X.
  vec_circle_point(&out, &start, &up, 1.5707964f, 2.0f);
  EXPECT_TRUE(Near3(out, Vector3{3, 2, 3}, 1e-6f));
  // Any axis: the point lies at the radius, in the plane through the centre.
  const Vector3 axis{1, 1, 0};
  vec_circle_point(&out, &start, &axis, 0.7f, 2.0f);
  const Vector3 rel{out.x - start.x, out.y - start.y, out.z - start.z};
  EXPECT_NEAR(vec_len(&rel), 2.0f, 1e-5f);
  EXPECT_NEAR(vec_dot(&rel, &axis), 0.0f, 1e-5f);
}

TEST(Vector, SlerpInterpolatesDirectionAndLength) {
  const Vector3 a{2, 0, 0}, b{0, 4, 0};
  Vector3 out;
  vec_slerp(&out, &a, &b, 0.5f);
  EXPECT_TRUE(Near3(out, Vector3{3 * std::sqrt(0.5f), 3 * std::sqrt(0.5f), 0}, 1e-5f));
  const Vector3 zero{0, 0, 0};
  EXPECT_TRUE(Near3(*vec_slerp(&out, &a, &zero, 0.25f), Vector3{1.5f, 0, 0}, 0));
  EXPECT_TRUE(Near3(*vec_slerp(&out, &zero, &b, 0.25f), Vector3{0, 1, 0}, 0));
}

TEST(Vector, SlerpOfParallelAndOppositeVectorsStaysValid) {
  // Unit vectors of one direction often dot to just above 1 in float.
  Rng rng;
  for (int i = 0; i < 500; ++i) {
    Vector3 d = rng.vec(-1, 1);
    vec_normalize(&d, &d);
    const float la = rng.uniform(0.5f, 3), lb = rng.uniform(0.5f, 3), t = rng.uniform(0, 1);
    const Vector3 a{d.x * la, d.y * la, d.z * la}, b{d.x * lb, d.y * lb, d.z * lb};
    Vector3 out;
    vec_slerp(&out, &a, &b, t);
    ASSERT_TRUE(Finite3(out));
    const float l = la + (lb - la) * t;
    ASSERT_TRUE(Near3(out, Vector3{d.x * l, d.y * l, d.z * l}, 1e-4f));

    const Vector3 opposite{-b.x, -b.y, -b.z};
    vec_slerp(&out, &a, &opposite, t);
    ASSERT_TRUE(Finite3(out));
    ASSERT_NEAR(vec_len(&out), l, 1e-4f);
  }
  const Vector3 a{1, 0, 0}, b{-1, 0, 0};
  Vector3 out;
  EXPECT_TRUE(Near3(*vec_slerp(&out, &a, &b, 0.0f), a, 1e-6f));
  EXPECT_TRUE(Near3(*vec_slerp(&out, &a, &b, 1.0f), b, 1e-6f));
  vec_slerp(&out, &a, &b, 0.5f);
  EXPECT_NEAR(out.x, 0.0f, 1e-6f);  // halfway round, perpendicular to both
}

TEST(Vector, HermiteClampsItsParameter) {
  const Vector3 p0{0, 0, 0}, t0{1, 0, 0}, p1{1, 1, 0}, t1{0, 1, 0};
  Vector3 out;
  EXPECT_TRUE(Near3(*vec_hermite(&out, &p0, &t0, &p1, &t1, 0.0f), p0, 0));
  EXPECT_TRUE(Near3(*vec_hermite(&out, &p0, &t0, &p1, &t1, 1.0f), p1, 1e-6f));
  EXPECT_TRUE(Near3(*vec_hermite(&out, &p0, &t0, &p1, &t1, 3.0f), p1, 1e-6f));
  vec_hermite(&out, &p0, &t0, &p1, &t1, 0.5f);
  EXPECT_TRUE(Near3(out, Vector3{0.625f, 0.375f, 0}, 1e-6f));
}

TEST(Vector, Planes) {
  const Plane pl{0, 2, 0, -2};
  const Vector3 p{0, 5, 0};
  Vector3 offset, foot;
  EXPECT_EQ(plane_project_point(&offset, &foot, &p, &pl), &foot);
  EXPECT_TRUE(Near3(offset, Vector3{0, 4, 0}, 1e-6f));
  EXPECT_TRUE(Near3(foot, Vector3{0, 1, 0}, 1e-6f));
  EXPECT_EQ(plane_project_point(&offset, nullptr, &p, &pl), &offset);
  EXPECT_EQ(plane_project_point(nullptr, nullptr, &p, &pl), nullptr);
  Plane n;
  EXPECT_TRUE(NearPlane(*plane_normalize(&n, &pl), Plane{0, 1, 0, -1}, 0));
  const Plane zero{0, 0, 0, 5};
  EXPECT_TRUE(NearPlane(*plane_normalize(&n, &zero), Plane{0, 0, 0, 0}, 0));
  EXPECT_EQ(plane_distance(&n, &p), 0.0f);
}

TEST(Vector, ProximityTests) {
  const Vector3 a{0, 0, 0}, b{2, 0, 0}, p{1, 3, 0}, zero{0, 0, 0};
  EXPECT_FLOAT_EQ(vec_point_line_dist_sq(&a, &b, &p), 9.0f);
  EXPECT_EQ(vec_point_line_dist_sq(&a, &a, &p), 0.0f);
  EXPECT_EQ(vec_point_ray_dist_sq(&a, &zero, &p), 0.0f);
  EXPECT_EQ(vec_line_within_radius(&a, &b, &p, 3.0f), 1);
  EXPECT_EQ(vec_line_within_radius(&a, &b, &p, 2.9f), 0);
  EXPECT_EQ(vec_line_within_radius(&a, &zero, &p, 100.0f), 0);

  // Segment against a sphere: beyond the end, before the start, and a zero
  // direction that reduces to a point test.
  const Vector3 far_end{4, 0, 0}, behind{-1, 0, 0};
  EXPECT_EQ(vec_segment_sphere_touch(&a, &b, &far_end, 2.0f), 1);
  EXPECT_EQ(vec_segment_sphere_touch(&a, &b, &far_end, 1.9f), 0);
  EXPECT_EQ(vec_segment_sphere_touch(&a, &b, &behind, 0.9f), 0);
  EXPECT_EQ(vec_segment_sphere_touch(&a, &zero, &behind, 1.0f), 1);
  EXPECT_EQ(vec_sphere_overlap(&a, 1.0f, &b, 1.0f), 1);
  EXPECT_EQ(vec_sphere_overlap(&a, 1.0f, &b, 0.99f), 0);

  Vector3 offset, foot;
  EXPECT_EQ(vec_project_on_segment(&offset, &foot, &p, &a, &b), 1);
  EXPECT_TRUE(Near3(foot, Vector3{1, 0, 0}, 0));
  EXPECT_TRUE(Near3(offset, Vector3{0, 3, 0}, 0));
  const Vector3 past{5, 1, 0};
  EXPECT_EQ(vec_project_on_segment(nullptr, &foot, &past, &a, &b), 0);
  EXPECT_TRUE(Near3(foot, Vector3{5, 0, 0}, 0));
  // A zero-length segment projects onto its point, not to NaN.
  EXPECT_EQ(vec_project_on_segment(&offset, &foot, &p, &a, &a), 1);
  EXPECT_TRUE(Near3(foot, a, 0));

  const Vector3 c_pos{0, 5, 1}, c_neg{0, 5, -1}, c_zero{3, 5, 0};
  EXPECT_EQ(vec_orientation_xz(&a, &b, &c_pos), 0);
  EXPECT_EQ(vec_orientation_xz(&a, &b, &c_neg), 2);
  EXPECT_EQ(vec_orientation_xz(&a, &b, &c_zero), 1);
}

TEST(Vector, SegmentAgainstBox) {
  const Vector3 lo{0, 0, 0}, hi{1, 1, 1};
  struct Case {
    Vector3 start, dir;
    int hit;
  } cases[] = {
      {{0.5f, 0.5f, 0.5f}, {5, 0, 0}, 1},   // starts inside
      {{5, 0.5f, 0.5f}, {-4.5f, 0, 0}, 1},  // ends inside
      {{-1, 0.5f, 0.5f}, {3, 0, 0}, 1},     // passes through, ends outside
      {{0.5f, -1, 0.5f}, {0, 3, 0}, 1},    {{0.5f, 0.5f, 2}, {0, 0, -3}, 1},
      {{-1, 2, 0.5f}, {3, 0, 0}, 0},        // passes above
      {{-1, 0.5f, 0.5f}, {0.5f, 0, 0}, 0},  // stops short
  };
  for (const Case& c : cases) EXPECT_EQ(vec_segment_aabb(&c.start, &c.dir, &lo, &hi), c.hit);
  // Containment accepts either corner order.
  const Vector3 inside{0.5f, 0.5f, 0.5f}, d{0, 0, 0};
  EXPECT_EQ(vec_segment_aabb(&inside, &d, &hi, &lo), 1);
}

TEST(Vector, RaySphere) {
  const Vector3 c{0, 0, 0}, origin{0, 0, -10}, dir{0, 0, 20}, short_dir{0, 0, 5};
  float t = 0;
  Vector3 point, normal;
  ASSERT_EQ(vec_ray_sphere(&origin, &dir, &c, 1.0f, &t, &point, &normal), 1);
  EXPECT_FLOAT_EQ(t, 0.45f);
  EXPECT_TRUE(Near3(point, Vector3{0, 0, -1}, 1e-6f));
  EXPECT_TRUE(Near3(normal, Vector3{0, 0, -1}, 1e-6f));
  EXPECT_EQ(vec_ray_sphere(&origin, &short_dir, &c, 1.0f, &t, nullptr, nullptr), 0);
  // Inside the sphere the entry behind the origin is reported.
  EXPECT_EQ(vec_ray_sphere(&c, &dir, &c, 1.0f, &t, &point, nullptr), 1);
  EXPECT_TRUE(Near3(point, Vector3{0, 0, -1}, 1e-6f));
}

TEST(Vector, RaySphereGrazingHitWritesItsOutputs) {
  // A near-tangent segment that the pre-test accepts while the exact
  // discriminant rounds to a small negative value.
  const Vector3 c{0, 0, 0};
  const Vector3 origin{-0x1.73a8bep-11f, 0x1.000008p+0f, -0x1.5b05acp+3f};
  const Vector3 dir{-0x1.c09ebap-8f, 0x1.ef3a58p-23f, 0x1.4p+4f};
  float t = -100.0f;
  Vector3 point{-100, -100, -100}, normal{-100, -100, -100};
  ASSERT_EQ(vec_ray_sphere(&origin, &dir, &c, 1.0f, &t, &point, &normal), 1);
  EXPECT_NEAR(t, -origin.z / dir.z, 1e-3f);  // the tangent point, near z = 0
  EXPECT_NEAR(vec_len(&point), 1.0f, 1e-4f);
  EXPECT_NEAR(normal.y, 1.0f, 1e-3f);
}

TEST(Vector, RayTriangleIsOneSided) {
  const Vector3 tri[3] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
  const Vector3 front{0.2f, 0.2f, -1}, down{0, 0, 2}, back{0.2f, 0.2f, 1}, up{0, 0, -2};
  Vector3 point, normal;
  ASSERT_EQ(vec_ray_triangle(&point, &normal, tri, &front, &down), 1);
  EXPECT_TRUE(Near3(point, Vector3{0.2f, 0.2f, 0}, 1e-6f));
  EXPECT_TRUE(Near3(normal, Vector3{0, 0, -1}, 0));
  EXPECT_EQ(vec_ray_triangle(&point, &normal, tri, &back, &up), 0);
  // A segment test: too short to reach the plane, or past the edge.
  const Vector3 short_dir{0, 0, 0.9f}, outside{0.8f, 0.8f, -1};
  EXPECT_EQ(vec_ray_triangle(nullptr, nullptr, tri, &front, &short_dir), 0);
  EXPECT_EQ(vec_ray_triangle(nullptr, nullptr, tri, &outside, &down), 0);
  // Edge points count as inside.
  const Vector3 on_edge{0.5f, 0.5f, -1};
  EXPECT_EQ(vec_ray_triangle(nullptr, nullptr, tri, &on_edge, &down), 1);
}
