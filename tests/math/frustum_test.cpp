#include "math/frustum.h"

#include <cmath>

#include "math/matrix.h"
#include "math/projection.h"
#include "math/vector.h"
#include "support/math_fixtures.h"

namespace {

::testing::AssertionResult NearExtents(const FrustumExtents& a, const FrustumExtents& b, float tol) {
  const float x[6] = {a.left, a.right, a.bottom, a.top, a.near_z, a.far_z};
  const float y[6] = {b.left, b.right, b.bottom, b.top, b.near_z, b.far_z};
  for (int i = 0; i < 6; ++i)
    if (!(std::fabs(x[i] - y[i]) <= tol))
      return ::testing::AssertionFailure() << "field " << i << ": " << x[i] << " vs " << y[i];
  return ::testing::AssertionSuccess();
}

}  // namespace

TEST(Frustum, FromFieldOfView) {
  FrustumExtents r;
  frus_from_fov(&r, 1.5707964f, 4.0f / 3.0f, 0.5f, 0.5f, 1, 100);
  EXPECT_TRUE(NearExtents(r, FrustumExtents{-4.0f / 3, 4.0f / 3, -1, 1, 1, 100}, 1e-6f));
  // The field of view is clamped to 0.001 .. 179.9 degrees.
  frus_from_fov(&r, 0.0f, 1, 0.5f, 0.5f, 1, 100);
  EXPECT_FLOAT_EQ(r.top, std::tan(1.7453294e-5f * 0.5f));
  frus_from_fov(&r, 4.0f, 1, 0.5f, 0.5f, 1, 100);
  EXPECT_FLOAT_EQ(r.top, static_cast<float>(std::tan(static_cast<double>(3.139847f * 0.5f))));
  // cy is the share above the axis.
  frus_from_fov(&r, 1.0f, 1, 0.5f, 1.0f, 2, 100);
  EXPECT_FLOAT_EQ(r.top, 2 * std::tan(1.0f));
  EXPECT_EQ(r.bottom, 0.0f);
  EXPECT_EQ(frus_from_fov(nullptr, 1, 1, 0.5f, 0.5f, 1, 2), nullptr);

  frus_from_angles(&r, 0.5f, 0.25f, 0.3f, 0.6f, 2.0f, 1, 50);
  EXPECT_FLOAT_EQ(r.top, std::tan(0.5f));
  EXPECT_FLOAT_EQ(r.bottom, -std::tan(0.25f));
  EXPECT_FLOAT_EQ(r.left, -std::tan(0.3f) * 2);
  EXPECT_FLOAT_EQ(r.right, 2 * std::tan(0.6f));
}

TEST(Frustum, PlanesOfTheIdentity) {
  FrustumPlanes p;
  const Matrix4 id = Identity();
  frus_planes_from_matrix(&p, &id);
  // Unit normals; d is scaled with them.
  const Plane expected[6] = {{0, 0, 1, 1}, {0, 0, -1, 1}, {-1, 0, 0, 1},
                             {1, 0, 0, 1}, {0, 1, 0, 1},  {0, -1, 0, 1}};
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(NearPlane(p.plane[i], expected[i], 1e-6f)) << "plane " << i;
}

TEST(Frustum, PlanesComeInOrderAndPointInward) {
  const Vector3 eye{0, 0, -10}, target{0, 0, 0};
  Matrix4 camera, view, proj, vp;
  mtx_look_at(&camera, &eye, &target, nullptr, 0);
  mtx_inverse(&view, &camera);
  FrustumExtents ext;
  frus_from_fov(&ext, 1.0f, 1.5f, 0.5f, 0.5f, 1, 50);
  frus_to_projection(&proj, &ext);
  mtx_multiply(&vp, &proj, &view);
  FrustumPlanes p;
  EXPECT_EQ(frus_planes_from_matrix(&p, &vp), &p);
  for (const Plane& pl : p.plane) {
    const Vector3 n{pl.a, pl.b, pl.c};
    EXPECT_NEAR(vec_len(&n), 1.0f, 1e-5f);
  }
  // A point well inside is on the positive side of all six.
  const Vector3 inside{0, 0, 5};
  for (const Plane& pl : p.plane) EXPECT_GT(plane_distance(&pl, &inside), 0.0f);
  // Just past each face, only that face's plane is negative. The near plane
  // is the conservative one at clip z = -w: view depth n·f/(2f - n), about
  // 0.505 here, between the eye and the real near plane.
  const float depth = 5 + 10;  // view depth of the probes
  const float half_h = std::tan(0.5f) * depth, half_w = half_h * 1.5f;
  const Vector3 outside[6] = {
      {0, 0, -9.7f},           // near: view depth 0.3
      {0, 0, 41},              // far: view depth 51
      {half_w * 1.05f, 0, 5},  // right (+X)
      {-half_w * 1.05f, 0, 5},
      {0, -half_h * 1.05f, 5},  // bottom
      {0, half_h * 1.05f, 5},
  };
  for (int face = 0; face < 6; ++face)
    for (int i = 0; i < 6; ++i) {
      const float d = plane_distance(&p.plane[i], &outside[face]);
      if (i == face)
        EXPECT_LT(d, 0.0f) << "face " << face;
      else
        EXPECT_GT(d, 0.0f) << "face " << face << " plane " << i;
    }
  // The far plane is a signed distance in world units.
  const Vector3 on_far{0, 0, 40};
  EXPECT_NEAR(plane_distance(&p.plane[FRUSTUM_FAR], &on_far), 0.0f, 1e-3f);
}

TEST(Frustum, DescribeAndRescale) {
  FrustumExtents src, dst;
  frus_from_fov(&src, 1.2f, 1.6f, 0.5f, 0.5f, 2, 300);
  float fov, aspect, cx, cy, n, f;
  frus_describe(&fov, &aspect, &cx, &cy, &n, &f, &src);
  EXPECT_FLOAT_EQ(fov, 1.2f);
  EXPECT_FLOAT_EQ(aspect, 1.6f);
  EXPECT_FLOAT_EQ(cx, 0.5f);
  EXPECT_FLOAT_EQ(cy, 0.5f);
  EXPECT_EQ(n, 2.0f);
  EXPECT_EQ(f, 300.0f);
  frus_describe(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &src);

  // Unit scales and near/far of 0 reproduce the source.
  frus_scale_fov(&dst, &src, 1, 1, 0, 0);
  EXPECT_TRUE(NearExtents(dst, src, 1e-5f));
  frus_scale_edges(&dst, &src, 1, 1, 1, 1, 0.000005f, -0.000005f);
  EXPECT_TRUE(NearExtents(dst, src, 1e-5f));
  // A vertically off-centre volume keeps its vertical edges; the
  // horizontal ones keep their split.
  FrustumExtents off;
  frus_from_fov(&off, 0.9f, 1.0f, 0.5f, 0.7f, 1, 10);
  frus_scale_fov(&dst, &off, 1, 1, 0, 0);
  EXPECT_NEAR(dst.top, off.top, 1e-5f);
  EXPECT_NEAR(dst.bottom, off.bottom, 1e-5f);
  EXPECT_NEAR(dst.left, -dst.right, 1e-5f);

  frus_scale_fov(&dst, &src, 0.5f, 2.0f, 5, 60);
  FrustumExtents expected;
  frus_from_fov(&expected, 0.6f, 3.2f, 0.5f, 0.5f, 5, 60);
  EXPECT_TRUE(NearExtents(dst, expected, 1e-5f));
  frus_scale_edges(&dst, &src, 2, 1, 1, 1, 0, 0);
  EXPECT_FLOAT_EQ(dst.top, 2 * std::tan(1.2f));
  EXPECT_FLOAT_EQ(dst.bottom, src.bottom);
  // In place.
  FrustumExtents same = src;
  frus_scale_fov(&same, &same, 1, 1, 0, 0);
  EXPECT_TRUE(NearExtents(same, src, 1e-5f));
  EXPECT_EQ(frus_scale_fov(nullptr, &src, 1, 1, 0, 0), nullptr);
}

TEST(Frustum, ProjectedSizes) {
  // View 100 units wide at depth 50: l = -1, r = 1, near 1.
  const FrustumExtents r{-1, 1, -1, 1, 1, 100};
  EXPECT_FLOAT_EQ(frus_screen_size(&r, 50, 1000, 1), 10.0f);
  EXPECT_FLOAT_EQ(frus_world_size(&r, 50, 1000, 10), 1.0f);
  EXPECT_FLOAT_EQ(frus_min_world_size_at_depth(&r, 50, 1, 1000, 20), 2.0f);
  EXPECT_FLOAT_EQ(frus_min_world_size_at_depth(&r, 50, 1, 1000, 5), 1.0f);
  Matrix4 view = Identity();
  view.m[3][2] = 40;  // depth = z + 40
  const Vector3 p{3, 3, 10};
  EXPECT_FLOAT_EQ(frus_min_world_size(&r, &view, &p, 1, 1000, 20), 2.0f);
}

TEST(Frustum, PlaneBuilders) {
  const Vector3 p0{0, 0, 0}, p1{0, 1, 0}, p2{1, 0, 0};
  Plane pl;
  EXPECT_TRUE(NearPlane(*plane_from_points(&pl, &p0, &p1, &p2), Plane{0, 0, -1, 0}, 0));
  Vector3 n;
  EXPECT_TRUE(Near3(*plane_triangle_normal(&n, &p0, &p1, &p2), Vector3{0, 0, -1}, 0));
  const Vector3 at{0, 3, 0}, up{0, 5, 0};
  EXPECT_TRUE(NearPlane(*plane_from_point_normal(&pl, &at, &up), Plane{0, 1, 0, -3}, 0));
  const Plane small{1e-6f, 0, 0, 1};
  EXPECT_EQ(plane_normal_len_sq(&small), 0.0f);
  EXPECT_FLOAT_EQ(math_unlerp(5, 0, 10), 0.5f);
  EXPECT_EQ(math_unlerp(5, 3, 3), 0.0f);
}
