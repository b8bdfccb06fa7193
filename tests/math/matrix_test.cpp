/*
 * Checks the matrix functions against hand-worked results and against one another, under one
 * convention: points are row vectors, translation sits in row 3, and the second factor of a
 * product acts first. The helpers build their inputs with functions that are themselves tested
 * here, so a change to mtx_rotate_z or mtx_transform_point can fail many tests at once. A
 * tolerance of 0 or a memcmp marks results that must match exactly; the other comparisons allow
 * for rounding.
 */
#include "math/matrix.h"

#include <cmath>
#include <cstring>

#include "compat/d3dx9/d3dx9math.h"
#include "math/projection.h"
#include "support/math_fixtures.h"

namespace {

Matrix4 translation(float x, float y, float z) {
  Matrix4 m;
  const Vector3 v{x, y, z};
  return *mtx_translation(&m, &v);
}

Matrix4 rz(float a) {
  Matrix4 m = Identity();
  return *mtx_rotate_z(&m, &m, a);
}

Vector3 apply(const Matrix4& m, Vector3 p) {
  Vector3 out;
  return *mtx_transform_point(&out, &m, &p);
}

// Fills all sixteen elements, column 3 included, so the result is generally not affine.
Matrix4 random_matrix(Rng& rng) {
  Matrix4 m;
  for (auto& row : m.m)
    for (float& v : row) v = rng.uniform(-2, 2);
  return m;
}

}  // namespace

TEST(Matrix, MultiplyAppliesSecondArgumentFirst) {
  const Matrix4 A = translation(1, 0, 0), B = rz(1.5707964f);
  Matrix4 dst;
  mtx_multiply(&dst, &A, &B);
  // B turns (1, 0, 0) to (0, 1, 0), then A shifts it to (1, 1, 0); the opposite order would give
  // (0, 2, 0).
  EXPECT_TRUE(Near3(apply(dst, Vector3{1, 0, 0}), Vector3{1, 1, 0}, 1e-6f));
  // The destination may be either factor, so the product must not overwrite elements it still has
  // to read.
  Matrix4 a = A, b = B;
  mtx_multiply(&a, &a, &B);
  mtx_multiply(&b, &A, &b);
  EXPECT_TRUE(NearM(a, dst, 0));
  EXPECT_TRUE(NearM(b, dst, 0));
  // The same product element by element, summed in the stated order.
  Rng rng;
  const Matrix4 p = random_matrix(rng), q = random_matrix(rng);
  mtx_multiply(&dst, &p, &q);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const float e =
          ((q.m[i][0] * p.m[0][j] + q.m[i][1] * p.m[1][j]) + q.m[i][2] * p.m[2][j]) + q.m[i][3] * p.m[3][j];
      // Exact equality fixes the order of the additions too, since regrouping them can change the
      // last bit.
      EXPECT_EQ(dst.m[i][j], e);
    }
}

TEST(Matrix, RotationSenses) {
  Matrix4 m = Identity();
  const EulerAngles pitch{0.3f, 0, 0}, yaw{0, 0.3f, 0}, roll{0, 0, 0.3f};
  Vector3 out;
  const Vector3 z{0, 0, 1}, x{1, 0, 0};
  mtx_rotation_euler(&m, &pitch);
  // Row 2 is where z lands: a pitch of 0.3 gives y = -sin(0.3), about -0.296.
  mtx_transform_dir(&out, &m, &z);
  EXPECT_LT(out.y, 0.0f);  // positive pitch looks down
  mtx_rotation_euler(&m, &yaw);
  mtx_transform_dir(&out, &m, &z);
  EXPECT_GT(out.x, 0.0f);
  mtx_rotation_euler(&m, &roll);
  mtx_transform_dir(&out, &m, &x);
  EXPECT_GT(out.y, 0.0f);

  // The composers equal the builders: roll first, then pitch, then yaw.
  const EulerAngles e{0.4f, -0.9f, 1.3f};
  Matrix4 built = Identity(), composed = Identity(), id = Identity();
  mtx_rotation_euler(&built, &e);
  mtx_rotate_euler(&composed, &id, &e);
  EXPECT_TRUE(NearM(composed, built, 1e-6f));
  Matrix4 step = Identity();
  // Each call turns inside the frame built so far, so the calls run yaw, pitch, roll while a point
  // meets them in reverse.
  mtx_rotate_y(&step, &step, e.y);
  mtx_rotate_x(&step, &step, e.x);
  mtx_rotate_z(&step, &step, e.z);
  EXPECT_TRUE(NearM(step, built, 1e-6f));
  Matrix4 rxm;
  mtx_rotate_x(&rxm, &id, 0.5f);
  EXPECT_FLOAT_EQ(rxm.m[1][2], std::sin(0.5f));
  EXPECT_FLOAT_EQ(rxm.m[2][1], -std::sin(0.5f));
}

TEST(Matrix, LocalComposers) {
  Matrix4 m = Identity();
  mtx_rotate_y(&m, &m, 1.5707964f);
  m.m[3][2] = 5.0f;
  const Vector3 v{0, 0, 1};
  // The quarter yaw points local z along world +X, so one unit along it moves the origin from (0,
  // 0, 5) to (1, 0, 5).
  mtx_translate_local(&m, &m, &v);
  EXPECT_TRUE(Near3(Vector3{m.m[3][0], m.m[3][1], m.m[3][2]}, Vector3{1, 0, 5}, 1e-6f));

  // place_local = R(e) × T(t) × m: translate in m's frame, then turn.
  Matrix4 p = translation(0, 0, 10);
  const Vector3 t{1, 0, 0};
  const EulerAngles e{0, 1.5707964f, 0};
  // The null second argument leaves the result in p, which is also the starting frame. The point
  // (0, 0, 1) turns to (1, 0, 0), shifts to (2, 0, 0) and ends at (2, 0, 10).
  mtx_place_local(&p, nullptr, &t, &e);
  EXPECT_TRUE(Near3(apply(p, Vector3{0, 0, 1}), Vector3{2, 0, 10}, 1e-6f));

  const Vector3 s{2, 3, 4};
  Matrix4 sc;
  const Matrix4 id = Identity();
  mtx_scale_rows(&sc, &id, &s);
  EXPECT_TRUE(Near3(apply(sc, Vector3{1, 1, 1}), s, 0));

  const Vector3 zaxis{0, 0, 2}, pos{1, 0, 0};
  Matrix4 r;
  // The position is an offset added after the turn, not a pivot: (1, 0, 0) turns to (0, 1, 0) and
  // then moves to (1, 1, 0). The axis has length 2, so it need not be a unit vector.
  mtx_rotate_axis_local(&r, &id, &pos, &zaxis, 1.5707964f);
  EXPECT_TRUE(Near3(apply(r, Vector3{1, 0, 0}), Vector3{1, 1, 0}, 1e-6f));
}

TEST(Matrix, Builders) {
  Matrix4 m;
  const Vector3 up{0, 1, 0};
  mtx_frame_from_up(&m, nullptr, &up);
  EXPECT_TRUE(NearM(m, Identity(), 1e-6f));
  // Kept as built: an up vector with equal components makes the auxiliary
  // parallel to it and the other two rows zero.
  const Vector3 diag{1, 1, 1};
  mtx_frame_from_up(&m, nullptr, &diag);
  EXPECT_TRUE(Near3(Vector3{m.m[0][0], m.m[0][1], m.m[0][2]}, Vector3{0, 0, 0}, 0));
  EXPECT_TRUE(Near3(Vector3{m.m[2][0], m.m[2][1], m.m[2][2]}, Vector3{0, 0, 0}, 0));
  // Any other up gives an orthonormal frame with row 1 = up.
  const Vector3 tilted{0.3f, 0.8f, -0.2f};
  mtx_frame_from_up(&m, &tilted, &tilted);
  Matrix4 mt, prod;
  mtx_transpose(&mt, &m);
  // Transposing moved the translation into column 3. With it cleared, each element of the upper
  // 3x3 of prod is the dot product of two rows of m, so identity means the rows are orthonormal.
  mt.m[3][0] = mt.m[3][1] = mt.m[3][2] = mt.m[0][3] = mt.m[1][3] = mt.m[2][3] = 0;
  Matrix4 rot = m;
  rot.m[3][0] = rot.m[3][1] = rot.m[3][2] = 0;
  mtx_multiply(&prod, &mt, &rot);
  EXPECT_TRUE(NearM(prod, Identity(), 1e-6f));
  EXPECT_EQ(m.m[3][0], 0.3f);

  const Vector3 zero{0, 0, 0};
  // An axis without a direction gives the exact identity, whatever the angle.
  mtx_from_axis_angle(&m, nullptr, &zero, 1.0f);
  EXPECT_TRUE(NearM(m, Identity(), 0));
  const Vector3 x{3, 0, 0};
  mtx_from_axis_angle(&m, nullptr, &x, 0.5f);
  Matrix4 rx = Identity();
  mtx_rotate_x(&rx, &rx, 0.5f);
  EXPECT_TRUE(NearM(m, rx, 1e-6f));

  // The fill of 7 shows which elements are written: the Euler builder keeps the translation but
  // clears column 3, and the reset keeps the translation as well.
  Matrix4 keep;
  for (auto& row : keep.m)
    for (float& v : row) v = 7.0f;
  const EulerAngles e{0.1f, 0.2f, 0.3f};
  mtx_rotation_euler(&keep, &e);
  EXPECT_EQ(keep.m[3][0], 7.0f);
  EXPECT_EQ(keep.m[0][3], 0.0f);
  mtx_reset_rotation(&keep);
  Matrix4 expected = Identity();
  expected.m[3][0] = expected.m[3][1] = expected.m[3][2] = 7.0f;
  EXPECT_TRUE(NearM(keep, expected, 0));
}

TEST(Matrix, ProjectPointDividesXYByAbsW) {
  Matrix4 m = Identity();
  m.m[3][3] = 0.0f;  // column 3 all zero: w = 0, no division
  const Vector3 v{2, 4, 6};
  Vector3 out;
  EXPECT_TRUE(Near3(*mtx_project_point(&out, &m, &v), v, 0));
  // Now w is -2. Dividing by its absolute value keeps the signs of x and y, and z stays undivided
  // at 6.
  m.m[3][3] = -2.0f;
  EXPECT_TRUE(Near3(*mtx_project_point(&out, &m, &v), Vector3{1, 2, 6}, 0));
  // Any alignment is accepted.
  alignas(16) unsigned char raw[sizeof(Matrix4) + 4];
  std::memcpy(raw + 4, &m, sizeof m);
  EXPECT_TRUE(
      Near3(*mtx_project_point(&out, reinterpret_cast<const Matrix4*>(raw + 4), &v), Vector3{1, 2, 6}, 0));
}

TEST(Matrix, InverseAndSingularInput) {
  Rng rng;
  for (int i = 0; i < 50; ++i) {
    const Matrix4 m = random_matrix(rng);
    Matrix4 inv = m, prod;
    mtx_inverse(&inv, &inv);  // in place
    mtx_multiply(&prod, &inv, &m);
    // The tolerance is wide because a random matrix can be close to singular, which magnifies
    // rounding.
    ASSERT_TRUE(NearM(prod, Identity(), 1e-3f)) << i;
  }
  Matrix4 zero{}, out;
  for (auto& row : out.m)
    for (float& v : row) v = 3.0f;
  const Matrix4 before = out;
  // A singular input still returns the destination and leaves its bytes alone, so the return value
  // does not tell a caller that the inversion failed.
  EXPECT_EQ(mtx_inverse(&out, &zero), &out);
  EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
  // Rows that depend on each other.
  Matrix4 dependent = Identity();
  // Row 2 is exactly twice row 1, and with such small integers the determinant cancels without
  // rounding.
  dependent.m[2][0] = 2, dependent.m[2][1] = 4, dependent.m[2][2] = 6;
  dependent.m[1][0] = 1, dependent.m[1][1] = 2, dependent.m[1][2] = 3;
  mtx_inverse(&out, &dependent);
  EXPECT_EQ(std::memcmp(&out, &before, sizeof out), 0);
}

// Unlike mtx_inverse, this one reports a singular matrix by returning null. The determinant is 2 x
// 4 x 0.5 x 1 = 4, and the inverse translation is -3 / 2 = -1.5.
TEST(Matrix, PlatformInverseReportsDeterminant) {
  D3DXMATRIX m{}, out{};
  m._11 = 2, m._22 = 4, m._33 = 0.5f, m._44 = 1, m._41 = 3;
  float det = 0;
  ASSERT_EQ(D3DXMatrixInverse(&out, &det, &m), &out);
  EXPECT_FLOAT_EQ(det, 4.0f);
  EXPECT_FLOAT_EQ(out._11, 0.5f);
  EXPECT_FLOAT_EQ(out._41, -1.5f);
  EXPECT_FLOAT_EQ(out.m[2][2], 2.0f);
  // A determinant too small for its reciprocal to be a float is singular.
  D3DXMATRIX tiny{};
  // The determinant would be 1e-48, whose reciprocal lies far beyond the largest float, about
  // 3.4e38.
  tiny._11 = tiny._22 = tiny._33 = tiny._44 = 1e-12f;
  out._11 = 9;
  EXPECT_EQ(D3DXMatrixInverse(&out, nullptr, &tiny), nullptr);
  EXPECT_EQ(out._11, 9.0f);
  D3DXMATRIX zero{};
  // The determinant is written even when the inversion is refused.
  EXPECT_EQ(D3DXMatrixInverse(&out, &det, &zero), nullptr);
  EXPECT_EQ(det, 0.0f);
}

TEST(Matrix, Transforms) {
  Matrix4 m = rz(1.5707964f);
  m.m[3][0] = 10;
  m.m[0][3] = 5;  // column 3 is ignored by the point transform
  const Vector3 x{1, 0, 0};
  Vector3 out;
  EXPECT_TRUE(Near3(*mtx_transform_dir(&out, &m, &x), Vector3{0, 1, 0}, 1e-6f));
  EXPECT_TRUE(Near3(*mtx_transform_point(&out, &m, &x), Vector3{10, 1, 0}, 1e-6f));
  const Vector4 v{1, 0, 0, 1};
  Vector4 o4;
  // Unlike the point transform, this one uses column 3: w = 1 x 5 + 1 x 1 = 6.
  mtx_transform_vec4(&o4, &m, &v);
  EXPECT_FLOAT_EQ(o4.w, 6.0f);

  Vector3 outs[4];
  const Vector3 ins[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
  mtx_transform_points4(&outs[0], &outs[1], &outs[2], &outs[3], &m, &ins[0], &ins[1], &ins[2], &ins[3]);
  // The turn takes (1, 1, 1) to (-1, 1, 1), and the translation of 10 then gives x = 9.
  EXPECT_TRUE(Near3(outs[3], Vector3{9, 1, 1}, 1e-6f));
  mtx_transform_dirs4(&outs[0], &outs[1], &outs[2], &outs[3], &m, &ins[0], &ins[1], &ins[2], &ins[3]);
  EXPECT_TRUE(Near3(outs[1], Vector3{-1, 0, 0}, 1e-6f));
  const Vector2 p[4] = {{1, 0}, {0, 1}, {2, 2}, {0, 0}};
  mtx_transform_dirs4_xy(&outs[0], &outs[1], &outs[2], &outs[3], &m, &p[0], &p[1], &p[2], &p[3]);
  EXPECT_TRUE(Near3(outs[2], Vector3{-2, 2, 0}, 1e-6f));
}

TEST(Matrix, Queries) {
  const Vector3 s{2, 3, 4};
  Matrix4 m = rz(0.7f);
  mtx_scale_rows(&m, &m, &s);
  Vector3 scales;
  EXPECT_TRUE(Near3(*mtx_axis_scales(&scales, &m), s, 1e-6f));
  // The allowance is 3/4096 of the scale, about 0.003, so this query may be far coarser than
  // mtx_axis_scales.
  EXPECT_NEAR(mtx_max_axis_scale(&m), 4.0f, 4.0f * 3.0f / 4096.0f);

  Matrix4 id = Identity();
  EXPECT_EQ(mtx_differs_from_identity(&id, 0.0f), 0);
  id.m[2][1] = 0.5f;
  EXPECT_EQ(mtx_differs_from_identity(&id, 0.5f), 0);  // strict: exactly tol is not a difference
  EXPECT_EQ(mtx_differs_from_identity(&id, 0.49f), 1);
  const Matrix4 other = Identity();
  EXPECT_EQ(mtx_differs(&id, &other, 0.5f), 0);
  EXPECT_EQ(mtx_differs(&id, &other, 0.25f), 1);

  Matrix4 n;
  mtx_normalize_rows(&n, &m);
  EXPECT_TRUE(Near3(*mtx_axis_scales(&scales, &n), Vector3{1, 1, 1}, 1e-6f));
}

TEST(Matrix, Lerp) {
  Rng rng;
  // Exact copies at the ends, even for matrices that are not affine.
  const Matrix4 a = random_matrix(rng), b = random_matrix(rng);
  Matrix4 out;
  // Splitting such matrices into angle, scale and translation could not restore them, so the ends
  // must be copied outright.
  EXPECT_EQ(std::memcmp(mtx_lerp(&out, &a, &b, 0.0f), &a, sizeof a), 0);
  EXPECT_EQ(std::memcmp(mtx_lerp(&out, &a, &b, 1.0f), &b, sizeof b), 0);

  const Vector3 two{2, 2, 2};
  Matrix4 s = rz(0.4f);
  mtx_scale_rows(&s, &s, &two);
  s.m[3][0] = 1;
  mtx_lerp(&out, &s, &s, 0.5f);
  EXPECT_TRUE(NearM(out, s, 1e-5f));

  // Halfway: the angle halves, scale and translation are averaged.
  Matrix4 from = Identity(), to = rz(1.5707964f);
  const Vector3 three{3, 3, 3};
  mtx_scale_rows(&to, &to, &three);
  to.m[3][1] = 4;
  // Averaging element by element would give m[0][0] = (1 + 0) / 2 = 0.5; the expected value is 2
  // cos(45°), about 1.414.
  mtx_lerp(&out, &from, &to, 0.5f);
  Matrix4 expected = rz(0.7853982f);
  mtx_scale_rows(&expected, &expected, &two);
  expected.m[3][1] = 2;
  EXPECT_TRUE(NearM(out, expected, 1e-5f));
}

TEST(Matrix, PermuteRoundTrip) {
  Rng rng;
  const Matrix4 m = random_matrix(rng);
  Matrix4 p, back;
  mtx_permute_axes(&p, &m);
  EXPECT_EQ(p.m[0][1], m.m[2][1]);
  EXPECT_EQ(p.m[1][3], -m.m[0][3]);
  mtx_unpermute_axes(&back, &p);
  // The round trip is exact because the permutation only moves elements and flips signs.
  EXPECT_TRUE(NearM(back, m, 0));
  Matrix4 c;
  mtx_copy(&c, &m);
  EXPECT_EQ(std::memcmp(&c, &m, sizeof m), 0);
  Matrix4 r = Identity();
  mtx_copy_rotation(&r, &m);
  EXPECT_EQ(r.m[2][2], m.m[2][2]);
  // Only the rotation is taken over: the corner element keeps the value r had before.
  EXPECT_EQ(r.m[3][3], 1.0f);
}
