/*
 * Checks the quaternion routines against independent references: matrix products, values worked
 * out by hand, round trips and central differences. The helpers turn quaternions and single-axis
 * rotations into matrices, so a wrong multiplication order or turning sense shows up as a matrix
 * difference. Since q and -q describe one rotation, some tests align signs before comparing, while
 * others pin which sign comes back. Tests that need random input create their own Rng, so none
 * depends on another having run.
 */
#include "math/quaternion.h"

#include <cmath>

#include "math/matrix.h"
#include "math/projection.h"
#include "support/math_fixtures.h"

namespace {

// Starts from the identity because quat_to_matrix leaves row 3 alone; otherwise the last row would
// be indeterminate.
Matrix4 matrix_of(const Quaternion& q) {
  Matrix4 m = Identity();
  quat_to_matrix(&m, &q);
  return m;
}

Matrix4 rx(float a) {
  Matrix4 m = Identity();
  return *mtx_rotate_x(&m, &m, a);
}
Matrix4 ry(float a) {
  Matrix4 m = Identity();
  return *mtx_rotate_y(&m, &m, a);
}
Matrix4 rz(float a) {
  Matrix4 m = Identity();
  return *mtx_rotate_z(&m, &m, a);
}

// A × B × C for row vectors: A acts first.
Matrix4 product(const Matrix4& a, const Matrix4& b, const Matrix4& c) {
  Matrix4 ab, abc;
  // The operand that acts first goes last in mtx_multiply, hence b before a here and c before ab
  // next.
  mtx_multiply(&ab, &b, &a);
  mtx_multiply(&abc, &c, &ab);
  return abc;
}

}  // namespace

TEST(Quaternion, ProductMatchesMatrixProduct) {
  Rng rng;
  for (int i = 0; i < 200; ++i) {
    const Quaternion a = rng.unit_quat(), b = rng.unit_quat();
    Quaternion ab;
    quat_multiply(&ab, &a, &b);
    const Matrix4 ma = matrix_of(a), mb = matrix_of(b);
    Matrix4 prod;
    mtx_multiply(&prod, &ma, &mb);
    ASSERT_TRUE(NearM(matrix_of(ab), prod, 2e-6f)) << "trial " << i;
  }
}

TEST(Quaternion, AxisAngleHasTheMatrixSense) {
  const Vector3 x{1, 0, 0};
  Quaternion q;
  quat_from_axis_angle(&q, &x, 0.7f);
  Matrix4 m;
  // The fill exposes skipped cells: one left unwritten in rows 0 to 2 would still hold 7 and miss
  // the expected rotation.
  for (auto& row : m.m)
    for (float& v : row) v = 7.0f;
  quat_to_matrix(&m, &q);
  Matrix4 expected = rx(0.7f);
  for (float& v : expected.m[3]) v = 7.0f;  // row 3 is not written
  EXPECT_TRUE(NearM(m, expected, 1e-6f));
}

TEST(Quaternion, FromMatrixBranches) {
  Quaternion q;
  const Matrix4 id = Identity();
  EXPECT_TRUE(NearQ(*quat_from_matrix(&q, &id), Quaternion{0, 0, 0, 1}, 0));
  // The diagonal is about (-1, -1, 1), so 1 + trace is about 0 and w cannot serve as divisor; the
  // result has to be built from z, the largest component.
  const Matrix4 half_turn = rz(3.1415927f);
  quat_from_matrix(&q, &half_turn);
  EXPECT_TRUE(NearQ(q, Quaternion{0, 0, 1, 0}, 1e-6f));
  // All three diagonal elements equal: the tie goes to index 0.
  Matrix4 neg = Identity();
  // With index 0 chosen, x = sqrt(1 + m00 - m11 - m22) / 2 = sqrt(1 - 1 + 1 + 1) / 2 = sqrt(2) /
  // 2, and the zero off-diagonals leave y and z at 0.
  neg.m[0][0] = neg.m[1][1] = neg.m[2][2] = -1.0f;
  quat_from_matrix(&q, &neg);
  EXPECT_FLOAT_EQ(q.x, std::sqrt(2.0f) * 0.5f);
  EXPECT_EQ(q.y, 0.0f);
  EXPECT_EQ(q.z, 0.0f);

  Rng rng;
  for (int i = 0; i < 200; ++i) {
    const Quaternion r = rng.unit_quat();
    const Matrix4 mr = matrix_of(r);
    quat_from_matrix(&q, &mr);
    // Extraction may return -r, the same rotation, so a negative dot product flips q before the
    // components are compared.
    const float sign = (q.x * r.x + q.y * r.y + q.z * r.z + q.w * r.w) < 0 ? -1.0f : 1.0f;
    ASSERT_TRUE(NearQ(Quaternion{q.x * sign, q.y * sign, q.z * sign, q.w * sign}, r, 1e-5f)) << i;
  }
}

TEST(Quaternion, EulerOrders) {
  const EulerAngles e{0.3f, -1.1f, 0.7f};
  const Matrix4 X = rx(e.x), Y = ry(e.y), Z = rz(e.z);
  struct Order {
    // The letters in a builder's name give the order in which the turns act, first letter first,
    // which is also the argument order of product.
    Quaternion* (*build)(Quaternion*, const EulerAngles*);
    Matrix4 expected;
  } orders[] = {
      {quat_from_euler_zyx, product(Z, Y, X)}, {quat_from_euler_xzy, product(X, Z, Y)},
      {quat_from_euler_yxz, product(Y, X, Z)}, {quat_from_euler_xyz, product(X, Y, Z)},
      {quat_from_euler_yzx, product(Y, Z, X)}, {quat_from_euler_zxy, product(Z, X, Y)},
  };
  for (const Order& o : orders) {
    Quaternion q;
    o.build(&q, &e);
    EXPECT_TRUE(NearM(matrix_of(q), o.expected, 2e-6f));
  }
  // The standard order is the engine's R(e).
  Quaternion q;
  quat_from_euler_zxy(&q, &e);
  Matrix4 r = Identity();
  mtx_rotation_euler(&r, &e);
  EXPECT_TRUE(NearM(matrix_of(q), r, 2e-6f));
}

TEST(Quaternion, ArcAndSlerp) {
  const Vector3 x{1, 0, 0}, y{0, 1, 0}, neg_x{-1, 0, 0};
  Quaternion q;
  quat_arc(&q, &x, &y);
  // X to Y is a quarter turn about +Z; the half angle is 45 degrees, so z and w are both
  // sqrt(0.5).
  EXPECT_TRUE(NearQ(q, Quaternion{0, 0, std::sqrt(0.5f), std::sqrt(0.5f)}, 1e-6f));
  Vector3 turned;
  const Matrix4 mq = matrix_of(q);
  EXPECT_TRUE(Near3(*mtx_transform_dir(&turned, &mq, &x), y, 1e-6f));
  // Opposite vectors fix no single turning axis; the expected answer is the identity, so a caller
  // gets no half turn here.
  quat_arc(&q, &x, &neg_x);
  EXPECT_TRUE(NearQ(q, Quaternion{0, 0, 0, 1}, 0));

  Rng rng;
  const Quaternion a = rng.unit_quat(), b = rng.unit_quat();
  const Quaternion neg_a{-a.x, -a.y, -a.z, -a.w};
  // The dot product is -1, so the start is flipped onto the end and the arc has no length: each t,
  // even 0 or 2, must give neg_a exactly.
  for (float t : {0.0f, 0.3f, 1.0f, 2.0f}) EXPECT_TRUE(NearQ(*quat_slerp(&q, &a, &neg_a, t), neg_a, 0));
  // Endpoints, and the midpoint lies halfway along the arc.
  const float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // For a negative dot product slerp negates its start to take the shorter arc, so t = 0 returns
  // -a rather than a.
  const Quaternion a_near = d < 0 ? neg_a : a;
  EXPECT_TRUE(NearQ(*quat_slerp(&q, &a, &b, 0.0f), a_near, 1e-6f));
  EXPECT_TRUE(NearQ(*quat_slerp(&q, &a, &b, 1.0f), b, 1e-5f));
  quat_slerp(&q, &a, &b, 0.5f);
  const float da = std::fabs(q.x * a.x + q.y * a.y + q.z * a.z + q.w * a.w);
  const float db = std::fabs(q.x * b.x + q.y * b.y + q.z * b.z + q.w * b.w);
  EXPECT_NEAR(da, db, 1e-5f);
}

TEST(Quaternion, AxisAngleLogAndExp) {
  const Quaternion id{0, 0, 0, 1};
  Vector3 axis{9, 9, 9};
  float angle = 9.0f;
  EXPECT_EQ(quat_to_axis_angle(&axis, &angle, &id), &axis);
  EXPECT_EQ(angle, 0.0f);
  EXPECT_TRUE(Near3(axis, Vector3{0, 0, 0}, 0));
  EXPECT_EQ(quat_to_axis_angle(nullptr, &angle, &id), nullptr);

  Quaternion q;
  EXPECT_TRUE(NearQ(*quat_log(&q, &id), Quaternion{0, 0, 0, 0}, 0));
  const Vector3 zero{0, 0, 0};
  EXPECT_TRUE(NearQ(*quat_exp(&q, &zero), id, 0));

  const Vector3 y{0, 1, 0};
  quat_from_axis_angle(&q, &y, 1.2f);
  quat_to_axis_angle(&axis, &angle, &q);
  EXPECT_FLOAT_EQ(angle, 1.2f);
  EXPECT_TRUE(Near3(axis, y, 1e-6f));

  Rng rng;
  // The log carries everything in its vector part, so w can be dropped before exp. No sign
  // alignment is applied: r itself must come back, even when its w is negative.
  for (int i = 0; i < 50; ++i) {
    const Quaternion r = rng.unit_quat();
    Quaternion l, back;
    quat_log(&l, &r);
    const Vector3 v{l.x, l.y, l.z};
    ASSERT_TRUE(NearQ(*quat_exp(&back, &v), r, 1e-5f));
  }
}

TEST(Quaternion, WBeyondOneGivesFiniteResults) {
  // An un-renormalised blend can leave |w| just above 1.
  const Quaternion over{1e-4f, 0, 0, 1.0000001f}, under{0, 1e-4f, 0, -1.0000001f};
  for (const Quaternion& q : {over, under}) {
    Vector3 axis;
    float angle;
    quat_to_axis_angle(&axis, &angle, &q);
    EXPECT_TRUE(std::isfinite(angle));
    EXPECT_TRUE(Finite3(axis));
    Quaternion l;
    quat_log(&l, &q);
    EXPECT_TRUE(std::isfinite(l.x) && std::isfinite(l.y) && std::isfinite(l.z) && l.w == 0.0f);
  }
}

TEST(Quaternion, SandwichAndConjugate) {
  const Vector3 z{0, 0, 1}, x{1, 0, 0};
  Quaternion r, q, s;
  quat_from_axis_angle(&r, &z, 0.5f);  // a turn about Z ...
  quat_from_axis_angle(&q, &x, 1.5707964f);
  quat_sandwich(&s, &r, &q);  // ... re-expressed through a quarter turn about X
  Vector3 axis;
  float angle;
  quat_to_axis_angle(&axis, &angle, &s);
  EXPECT_NEAR(angle, 0.5f, 1e-5f);
  // The quarter turn about X carries +Z to -Y, so the axis moves there while the angle stays 0.5.
  EXPECT_TRUE(Near3(axis, Vector3{0, -1, 0}, 1e-5f));
  Quaternion c;
  EXPECT_TRUE(NearQ(*quat_conjugate(&c, &r), Quaternion{-r.x, -r.y, -r.z, r.w}, 0));
}

TEST(Quaternion, DerivativesMatchFiniteDifferences) {
  // q has squared length 0.99, so the derivative must match quat_to_matrix as it behaves on a
  // quaternion that is not unit length.
  const Quaternion q{0.1f, -0.3f, 0.5f, 0.8f}, dq{0.2f, 0.1f, -0.4f, 0.3f};
  Matrix4 d;
  quat_matrix_derivative(&d, &q, &dq);
  // Float rounding near 6e-8 divided by 2h = 0.002 gives an error of about 3e-5, well inside the
  // 2e-3 tolerance; a much smaller step would let rounding dominate.
  const float h = 1e-3f;
  const Quaternion qp{q.x + h * dq.x, q.y + h * dq.y, q.z + h * dq.z, q.w + h * dq.w};
  const Quaternion qm{q.x - h * dq.x, q.y - h * dq.y, q.z - h * dq.z, q.w - h * dq.w};
  const Matrix4 mp = matrix_of(qp), mm = matrix_of(qm);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(d.m[r][c], (mp.m[r][c] - mm.m[r][c]) / (2 * h), 2e-3f);
  // d starts uninitialised, so this 1 is written by quat_matrix_derivative itself; it is not the
  // derivative of a constant cell, which would be 0.
  EXPECT_EQ(d.m[3][3], 1.0f);

  const Vector3 v{0.4f, -0.7f, 0.2f};
  Quaternion dx, dy, dz;
  quat_exp_derivatives(&dx, &dy, &dz, &v);
  const Quaternion* got[3] = {&dx, &dy, &dz};
  for (int i = 0; i < 3; ++i) {
    // Only component i is shifted; the indexing from x relies on x, y and z lying next to each
    // other as floats.
    Vector3 vp = v, vm = v;
    (&vp.x)[i] += h;
    (&vm.x)[i] -= h;
    Quaternion ep, em;
    quat_exp(&ep, &vp);
    quat_exp(&em, &vm);
    const Quaternion fd{(ep.x - em.x) / (2 * h), (ep.y - em.y) / (2 * h), (ep.z - em.z) / (2 * h),
                        (ep.w - em.w) / (2 * h)};
    EXPECT_TRUE(NearQ(*got[i], fd, 2e-3f)) << "axis " << i;
  }
}
