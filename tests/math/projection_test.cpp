#include "math/projection.h"

#include <cmath>

#include "math/matrix.h"
#include "math/vector.h"
#include "support/math_fixtures.h"

namespace {

constexpr float kHalfPi = 1.5707964f;

Vector4 clip_of(const Matrix4& m, const Vector3& p) {
  const Vector4 v{p.x, p.y, p.z, 1};
  Vector4 out;
  return *mtx_transform_vec4(&out, &m, &v);
}

Vector3 ndc_of(const Matrix4& m, const Vector3& p) {
  const Vector4 c = clip_of(m, p);
  return Vector3{c.x / c.w, c.y / c.w, c.z / c.w};
}

Matrix4 single(char axis, float a) {
  Matrix4 m = Identity();
  if (axis == 'x') mtx_rotate_x(&m, &m, a);
  if (axis == 'y') mtx_rotate_y(&m, &m, a);
  if (axis == 'z') mtx_rotate_z(&m, &m, a);
  return m;
}

// The rotation whose axes act in the order of the letters.
Matrix4 ordered(const char* order, const EulerAngles& e) {
  Matrix4 m = Identity();
  for (const char* c = order; *c; ++c) {
    const float a = *c == 'x' ? e.x : (*c == 'y' ? e.y : e.z);
    const Matrix4 r = single(*c, a);
    mtx_multiply(&m, &r, &m);
  }
  return m;
}

Matrix4 rotation3(const Matrix4& m) {
  Matrix4 r = m;
  r.m[3][0] = r.m[3][1] = r.m[3][2] = 0;
  return r;
}

}  // namespace

TEST(Projection, LookAtAndPerspectiveFollowTheLeftHandedZeroToOneConvention) {
  const Vector3 eye{3, 2, -5}, target{3, 2, 0};
  Matrix4 camera, view, proj, vp;
  mtx_look_at(&camera, &eye, &target, nullptr, 0);
  mtx_inverse(&view, &camera);
  mtx_perspective(&proj, -1, 1, -0.75f, 0.75f, 1, 100);
  mtx_multiply(&vp, &proj, &view);  // view first, then projection

  // On the axis at the near and far planes: depth 0 and 1.
  EXPECT_TRUE(Near3(ndc_of(vp, Vector3{3, 2, -4}), Vector3{0, 0, 0}, 1e-6f));
  EXPECT_TRUE(Near3(ndc_of(vp, Vector3{3, 2, 95}), Vector3{0, 0, 1}, 1e-5f));
  // The near rectangle's corners reach the edges of clip space; world +X is
  // screen right and +Y is up, looking along +Z.
  EXPECT_TRUE(Near3(ndc_of(vp, Vector3{4, 2.75f, -4}), Vector3{1, 1, 0}, 1e-6f));
  EXPECT_TRUE(Near3(ndc_of(vp, Vector3{2, 1.25f, -4}), Vector3{-1, -1, 0}, 1e-6f));
  EXPECT_FLOAT_EQ(clip_of(vp, Vector3{3, 2, 15}).w, 20.0f);  // w is the view depth
  // Behind the near plane the depth goes negative.
  EXPECT_LT(ndc_of(vp, Vector3{3, 2, -4.5f}).z, 0.0f);

  Matrix4 ortho;
  mtx_ortho(&ortho, -1, 1, -1, 1, 1, 11);
  EXPECT_FLOAT_EQ(clip_of(ortho, Vector3{0, 0, 1}).z, 0.0f);
  EXPECT_FLOAT_EQ(clip_of(ortho, Vector3{0, 0, 11}).z, 1.0f);
  EXPECT_FLOAT_EQ(clip_of(ortho, Vector3{1, -1, 6}).x, 1.0f);
  EXPECT_FLOAT_EQ(clip_of(ortho, Vector3{1, -1, 6}).y, -1.0f);
}

TEST(Projection, CameraFrames) {
  const Vector3 eye{0, 0, -5};
  Matrix4 m;
  mtx_look_at(&m, &eye, nullptr, nullptr, 0);
  Matrix4 expected = Identity();
  expected.m[3][2] = -5;
  EXPECT_TRUE(NearM(m, expected, 1e-6f));
  mtx_look_at(&m, &eye, nullptr, nullptr, 1);
  expected.m[0][0] = expected.m[2][2] = -1;
  EXPECT_TRUE(NearM(m, expected, 1e-6f));

  // Eye on the target: X from the nudge, Y and Z zero.
  mtx_look_at(&m, &eye, &eye, nullptr, 0);
  EXPECT_TRUE(Near3(Vector3{m.m[0][0], m.m[0][1], m.m[0][2]}, Vector3{1, 0, 0}, 0));
  EXPECT_TRUE(Near3(Vector3{m.m[1][0], m.m[1][1], m.m[1][2]}, Vector3{0, 0, 0}, 0));

  const Vector3 up{0, 1, 0};
  mtx_look_along(&m, nullptr, &up, &up, 0);
  EXPECT_TRUE(Near3(Vector3{m.m[0][0], m.m[0][1], m.m[0][2]}, Vector3{1, 0, 0}, 0));
  EXPECT_TRUE(Near3(Vector3{m.m[1][0], m.m[1][1], m.m[1][2]}, Vector3{0, 0, -1}, 0));

  const Vector3 above{0, 7, 0}, up2{0, 2, 0};
  mtx_look_at_keep_up(&m, nullptr, &above, &up2, 0);
  EXPECT_TRUE(Near3(Vector3{m.m[0][0], m.m[0][1], m.m[0][2]}, Vector3{1, 0, 0}, 0));
  EXPECT_TRUE(Near3(Vector3{m.m[1][0], m.m[1][1], m.m[1][2]}, Vector3{0, 1, 0}, 0));
  EXPECT_TRUE(Near3(Vector3{m.m[2][0], m.m[2][1], m.m[2][2]}, Vector3{0, 0, 1}, 0));

  // keep_up holds Y exactly; look_at makes Y orthogonal to the direction.
  const Vector3 target{3, 4, 5}, tilted_up{0.1f, 1, 0};
  mtx_look_at_keep_up(&m, &eye, &target, &tilted_up, 0);
  Vector3 n;
  vec_normalize(&n, &tilted_up);
  EXPECT_TRUE(Near3(Vector3{m.m[1][0], m.m[1][1], m.m[1][2]}, n, 0));
  mtx_look_at(&m, &eye, &target, &tilted_up, 0);
  const Vector3 y{m.m[1][0], m.m[1][1], m.m[1][2]}, z{m.m[2][0], m.m[2][1], m.m[2][2]};
  EXPECT_NEAR(vec_dot(&y, &z), 0.0f, 1e-6f);
}

TEST(Projection, EulerExtractionRoundTrips) {
  struct Extractor {
    const char* order;
    EulerAngles* (*extract)(EulerAngles*, const Matrix4*);
  } extractors[] = {{"zyx", mtx_to_euler_zyx},
                    {"xzy", mtx_to_euler_xzy},
                    {"yxz", mtx_to_euler_yxz},
                    {"zxy", mtx_to_euler_zxy},
                    {"xyz", mtx_to_euler_xyz}};
  Rng rng;
  for (const Extractor& x : extractors) {
    // The middle axis is the second letter; it stays within ±π/2.
    for (int i = 0; i < 100; ++i) {
      EulerAngles e{rng.uniform(-3.1f, 3.1f), rng.uniform(-3.1f, 3.1f), rng.uniform(-3.1f, 3.1f)};
      float& middle = x.order[1] == 'x' ? e.x : (x.order[1] == 'y' ? e.y : e.z);
      middle = rng.uniform(-1.5f, 1.5f);
      const Matrix4 m = ordered(x.order, e);
      EulerAngles back;
      x.extract(&back, &m);
      ASSERT_TRUE(Near3(back, e, 2e-4f)) << x.order << " trial " << i;
    }
    // At the poles the first-applied axis takes the whole remaining turn and
    // the rotation is still reproduced.
    for (float pole : {kHalfPi, -kHalfPi}) {
      EulerAngles e{0.4f, 0.4f, 0.4f};
      float& middle = x.order[1] == 'x' ? e.x : (x.order[1] == 'y' ? e.y : e.z);
      middle = pole;
      // sin of the float π/2 rounds to 1, so the tested element is exactly ±1.
      const Matrix4 m = ordered(x.order, e);
      EulerAngles back;
      x.extract(&back, &m);
      const float last_angle = x.order[2] == 'x' ? back.x : (x.order[2] == 'y' ? back.y : back.z);
      EXPECT_EQ(last_angle, 0.0f) << x.order;
      EXPECT_TRUE(NearM(rotation3(ordered(x.order, back)), rotation3(m), 2e-3f)) << x.order << " " << pole;
    }
  }
}

TEST(Projection, StandardExtractorPoleValues) {
  Matrix4 m = Identity();
  const EulerAngles e{kHalfPi, 0.0f, 0.3f};
  mtx_rotation_euler(&m, &e);
  m.m[2][1] = -1.0f;  // exactly on the pole
  EulerAngles back;
  mtx_to_euler_zxy(&back, &m);
  EXPECT_EQ(back.x, 1.5707964f);
  EXPECT_EQ(back.y, 0.0f);
  EXPECT_FLOAT_EQ(back.z, -std::atan2(m.m[1][0], m.m[0][0]));
  m.m[2][1] = 1.0f;
  mtx_to_euler_zxy(&back, &m);
  EXPECT_EQ(back.x, -1.5707964f);
}

TEST(Projection, DecomposeAndCompose) {
  const EulerAngles e{0.2f, -0.5f, 0.9f};
  const Vector3 p{1, 2, 3}, two{2, 2, 2};
  Matrix4 m = Identity();
  mtx_from_pos_euler(&m, &p, &e);
  mtx_scale_rows(&m, &m, &two);
  Vector3 pos, scales;
  EulerAngles angles;
  mtx_decompose(&pos, &angles, &scales, &m);
  EXPECT_TRUE(Near3(pos, p, 0));
  EXPECT_TRUE(Near3(angles, e, 1e-5f));
  EXPECT_TRUE(Near3(scales, two, 1e-6f));
  mtx_get_pos_euler(&pos, &angles, &m);
  EXPECT_TRUE(Near3(pos, p, 0));

  // m's rotation first, then the given angles.
  const EulerAngles yaw1{0, 0.3f, 0}, yaw2{0, 0.4f, 0};
  Matrix4 r = Identity();
  mtx_rotation_euler(&r, &yaw1);
  mtx_compose_euler(&angles, &r, &yaw2);
  EXPECT_TRUE(Near3(angles, Vector3{0, 0.7f, 0}, 1e-6f));
  const EulerAngles pitch{0.5f, 0, 0};
  mtx_compose_euler(&angles, &r, &pitch);
  Matrix4 expected = Identity(), rp = Identity();
  mtx_rotation_euler(&rp, &pitch);
  mtx_multiply(&expected, &rp, &r);
  Matrix4 got = Identity();
  mtx_rotation_euler(&got, &angles);
  EXPECT_TRUE(NearM(got, expected, 1e-6f));
}

TEST(Projection, ReflectionAndShadow) {
  Matrix4 m;
  const Plane ground{0, 1, 0, 0}, raised{0, 2, 0, -2};
  mtx_reflection(&m, &ground);
  Vector3 out;
  const Vector3 p{1, 2, 3}, origin{0, 0, 0};
  EXPECT_TRUE(Near3(*mtx_transform_point(&out, &m, &p), Vector3{1, -2, 3}, 0));
  mtx_reflection(&m, &raised);
  EXPECT_TRUE(Near3(*mtx_transform_point(&out, &m, &origin), Vector3{0, 2, 0}, 0));

  // A flattened point lies on the plane, along the light from the point.
  const Vector3 dir_light{1, -2, 0.5f}, point_light{0, 10, 0};
  for (int directional : {1, 0}) {
    mtx_planar_shadow(&m, directional ? &dir_light : &point_light, &raised, directional);
    const Vector3 q{2, 4, -1};
    const Vector4 c = clip_of(m, q);
    const Vector3 s{c.x / c.w, c.y / c.w, c.z / c.w};
    EXPECT_NEAR(s.y, 1.0f, 1e-5f) << directional;
    Vector3 along{s.x - q.x, s.y - q.y, s.z - q.z}, light_dir;
    if (directional)
      light_dir = dir_light;
    else
      light_dir = Vector3{q.x - point_light.x, q.y - point_light.y, q.z - point_light.z};
    Vector3 cross;
    vec_cross(&cross, &along, &light_dir);
    EXPECT_NEAR(vec_len(&cross), 0.0f, 1e-4f) << directional;
  }
}

TEST(Projection, ObliqueClipPutsTheNearPlaneOnTheClipPlane) {
  Matrix4 proj, view = Identity();
  mtx_perspective(&proj, -1, 1, -1, 1, 1, 100);
  // Keep what lies beyond z = 5 (the positive side).
  const Plane clip{0, 0, 1, -5};
  Matrix4 m;
  mtx_oblique_clip(&m, &proj, &view, &clip);
  EXPECT_NEAR(ndc_of(m, Vector3{0, 0, 5}).z, 0.0f, 1e-5f);
  EXPECT_NEAR(ndc_of(m, Vector3{0.5f, -1, 5}).z, 0.0f, 1e-5f);
  EXPECT_GT(ndc_of(m, Vector3{0, 0, 20}).z, 0.0f);
  EXPECT_LT(ndc_of(m, Vector3{0, 0, 3}).z, 0.0f);
  // x, y and w are those of the projection.
  const Vector4 a = clip_of(m, Vector3{0.3f, 0.4f, 7}), b = clip_of(proj, Vector3{0.3f, 0.4f, 7});
  EXPECT_FLOAT_EQ(a.x, b.x);
  EXPECT_FLOAT_EQ(a.w, b.w);

  // A plane whose clip-space form has w = 0 leaves the projection as it is.
  const Plane through_eye{1, 0, 0, 0};
  mtx_oblique_clip(&m, &proj, &view, &through_eye);
  EXPECT_TRUE(NearM(m, proj, 0));
}
