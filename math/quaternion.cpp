/*
 * Converts rotations between quaternions, matrices, Euler angles and axis-angle form, and
 * combines, blends and differentiates them. Euler input is turned into three single-axis 3×3
 * matrices, multiplied in order of action and passed to from_rot3, which also serves the matrix
 * conversion. Signs match the row-vector matrices of matrix.cpp, so both forms turn a vector the
 * same way. Most formulas assume unit quaternions and do not enforce it.
 */
#include "math/quaternion.h"

#include "math/scalar.h"
#include "math/vector.h"

namespace {

// The 3×3 rotation elements, row-major.
struct Rot3 {
  float m[3][3];
};

// For a unit quaternion the trace is 4w² - 1, so s is 2w, and each off-diagonal difference is 4w
// times one component. The identity has trace 3, giving s = 2, k = 0.25 and w = 1.
Quaternion from_rot3(const Rot3& r) {
  const auto& m = r.m;
  const float trace = m[0][0] + m[1][1] + m[2][2];
  if (trace > 0.0f) {
    const float s = math_sqrtf(trace + 1.0f);
    const float k = 0.5f / s;
    return Quaternion{(m[1][2] - m[2][1]) * k, (m[2][0] - m[0][2]) * k, (m[0][1] - m[1][0]) * k, s * 0.5f};
  }
  // With w small, dividing by it would lose precision, so the largest diagonal element picks the
  // largest of x, y and z as divisor. A half turn about Y has diagonal (-1, 1, -1): index is 1, s
  // is 2 and y is 1.
  int index = 0;
  if (m[0][0] < m[1][1]) index = 1;
  const float larger = m[0][0] < m[1][1] ? m[1][1] : m[0][0];
  if (m[2][2] > larger) index = 2;
  if (index == 0) {
    const float s = math_sqrtf(m[0][0] - (m[1][1] + m[2][2]) + 1.0f);
    const float k = 0.5f / s;
    return Quaternion{s * 0.5f, (m[0][1] + m[1][0]) * k, (m[2][0] + m[0][2]) * k, (m[1][2] - m[2][1]) * k};
  }
  if (index == 1) {
    const float s = math_sqrtf(m[1][1] - (m[0][0] + m[2][2]) + 1.0f);
    const float k = 0.5f / s;
    return Quaternion{(m[0][1] + m[1][0]) * k, s * 0.5f, (m[1][2] + m[2][1]) * k, (m[2][0] - m[0][2]) * k};
  }
  const float s = math_sqrtf(m[2][2] - (m[0][0] + m[1][1]) + 1.0f);
  const float k = 0.5f / s;
  return Quaternion{(m[2][0] + m[0][2]) * k, (m[1][2] + m[2][1]) * k, s * 0.5f, (m[0][1] - m[1][0]) * k};
}

// On a row vector a acts first, then b, which is why from_euler multiplies left to right.
Rot3 mul(const Rot3& a, const Rot3& b) {
  Rot3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  return r;
}

Rot3 rot_x(float a) {
  const float c = math_cosf(a), s = math_sinf(a);
  return Rot3{{{1, 0, 0}, {0, c, s}, {0, -s, c}}};
}

Rot3 rot_y(float a) {
  const float c = math_cosf(a), s = math_sinf(a);
  return Rot3{{{c, 0, -s}, {0, 1, 0}, {s, 0, c}}};
}

Rot3 rot_z(float a) {
  const float c = math_cosf(a), s = math_sinf(a);
  return Rot3{{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}};
}

// Three single-axis rotations in the order they act on a row vector.
Quaternion from_euler(const Rot3& first, const Rot3& second, const Rot3& third) {
  return from_rot3(mul(mul(first, second), third));
}

}  // namespace

Quaternion* quat_identity(Quaternion* q) {
  *q = Quaternion{0, 0, 0, 1};
  return q;
}

// Writes rows 0 to 2 only, so the caller must supply row 3. A quarter turn about Z, with z = w ≈
// 0.7071, makes row 0 (0, 1, 0): X turns onto Y.
Matrix4* quat_to_matrix(Matrix4* m, const Quaternion* q) {
  const float x = q->x, y = q->y, z = q->z, w = q->w;
  const float xx = x * (2 * x), yy = y * (2 * y), zz = z * (2 * z);
  const float xy = x * (2 * y), xz = x * (2 * z), yz = y * (2 * z);
  const float wx = w * (2 * x), wy = w * (2 * y), wz = w * (2 * z);
  const float rows[3][4] = {{1 - (yy + zz), xy + wz, xz - wy, 0},
                            {xy - wz, 1 - (xx + zz), yz + wx, 0},
                            {xz + wy, yz - wx, 1 - (xx + yy), 0}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) m->m[r][c] = rows[r][c];
  return m;
}

// The 3×3 part must be free of scale, as from_rot3 derives the components straight from its
// elements.
Quaternion* quat_from_matrix(Quaternion* q, const Matrix4* m) {
  Rot3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = m->m[i][j];
  *q = from_rot3(r);
  return q;
}

Quaternion* quat_from_euler_zyx(Quaternion* q, const EulerAngles* e) {
  *q = from_euler(rot_z(e->z), rot_y(e->y), rot_x(e->x));
  return q;
}

Quaternion* quat_from_euler_xzy(Quaternion* q, const EulerAngles* e) {
  *q = from_euler(rot_x(e->x), rot_z(e->z), rot_y(e->y));
  return q;
}

Quaternion* quat_from_euler_yxz(Quaternion* q, const EulerAngles* e) {
  *q = from_euler(rot_y(e->y), rot_x(e->x), rot_z(e->z));
  return q;
}

Quaternion* quat_from_euler_xyz(Quaternion* q, const EulerAngles* e) {
  *q = from_euler(rot_x(e->x), rot_y(e->y), rot_z(e->z));
  return q;
}

Quaternion* quat_from_euler_yzx(Quaternion* q, const EulerAngles* e) {
  *q = from_euler(rot_y(e->y), rot_z(e->z), rot_x(e->x));
  return q;
}

// Same order as mtx_rotation_euler, so the same angles describe the same rotation.
Quaternion* quat_from_euler_zxy(Quaternion* q, const EulerAngles* e) {
  *q = from_euler(rot_z(e->z), rot_x(e->x), rot_y(e->y));
  return q;
}

Quaternion* quat_conjugate(Quaternion* dst, const Quaternion* q) {
  *dst = Quaternion{-q->x, -q->y, -q->z, q->w};
  return dst;
}

// The product a·b turns by b first, then by a. Components are loaded beforehand, so dst may be a
// or b.
Quaternion* quat_multiply(Quaternion* dst, const Quaternion* a, const Quaternion* b) {
  const float ax = a->x, ay = a->y, az = a->z, aw = a->w;
  const float bx = b->x, by = b->y, bz = b->z, bw = b->w;
  *dst = Quaternion{aw * bx + ax * bw + ay * bz - az * by, aw * by + ay * bw + az * bx - ax * bz,
                    aw * bz + az * bw + ax * by - ay * bx, aw * bw - ax * bx - ay * by - az * bz};
  return dst;
}

// Forms q·r·q*, which for a unit q keeps r's angle and turns its axis by q.
Quaternion* quat_sandwich(Quaternion* dst, const Quaternion* r, const Quaternion* q) {
  Quaternion qr, qc;
  quat_multiply(&qr, q, r);
  quat_conjugate(&qc, q);
  return quat_multiply(dst, &qr, &qc);
}

// The axis must already be unit length, unlike in mtx_from_axis_angle, which normalises it.
Quaternion* quat_from_axis_angle(Quaternion* q, const Vector3* axis, float angle) {
  const float s = math_sinf(angle * 0.5f);
  const float c = math_cosf(angle * 0.5f);
  *q = Quaternion{axis->x * s, axis->y * s, axis->z * s, c};
  return q;
}

Vector3* quat_to_axis_angle(Vector3* axis_out, float* angle_out, const Quaternion* q) {
  // A quaternion blended without renormalising can carry |w| slightly above
  // 1; clamp so the angle is 0 or 2π instead of NaN.
  const float angle = 2.0f * math_acosf(math_clamp(q->w, -1.0f, 1.0f));
  if (angle_out) *angle_out = angle;
  if (!axis_out) return nullptr;
  // For a unit quaternion, sin(angle / 2) is the length of (x, y, z), so dividing by it leaves the
  // unit axis.
  return quat_axis_from_sin(axis_out, q, math_sinf(angle * 0.5f));
}

Vector3* quat_axis_from_sin(Vector3* axis_out, const Quaternion* q, float s) {
  // Near-zero sines are widened to ±0.00001 with their sign kept, so the reciprocal stays finite;
  // an identity quaternion yields a zero axis.
  if (-0.00001f < s && s < 0.0f) s = -0.00001f;
  if (0.0f <= s && s < 0.00001f) s = 0.00001f;
  const float k = 1.0f / s;
  *axis_out = Vector3{q->x * k, q->y * k, q->z * k};
  return axis_out;
}

void quat_arc(Quaternion* q, const Vector3* a, const Vector3* b) {
  Vector3 c;
  vec_cross(&c, a, b);
  // A tiny cross product offers no usable axis. It is measured before normalising, so very short
  // inputs end here too.
  if (vec_len(&c) < 0.000001f) {
    quat_identity(q);
    return;
  }
  vec_normalize(&c, &c);
  Vector3 na, nb;
  vec_normalize(&na, a);
  vec_normalize(&nb, b);
  // Rounding can carry the dot product of unit vectors past 1, outside acos's domain. For +X to
  // +Y, d is 0, theta is π/2 and the axis is +Z.
  const float d = math_clamp(vec_dot(&na, &nb), -1.0f, 1.0f);
  const float theta = math_acosf(d);
  if (theta < 0.000001f) {
    quat_identity(q);
    return;
  }
  quat_from_axis_angle(q, &c, theta);
}

Quaternion* quat_slerp(Quaternion* q, const Quaternion* a, const Quaternion* b, float t) {
  Quaternion qa = *a;
  const Quaternion qb = *b;
  float d = qa.x * qb.x + qa.y * qb.y + qa.z * qb.z + qa.w * qb.w;
  // q and -q are the same rotation; negating one end takes the shorter arc. At t = 0 the result
  // can therefore be -a.
  if (d < 0.0f) {
    qa = Quaternion{-qa.x, -qa.y, -qa.z, -qa.w};
    d = qa.x * qb.x + qa.y * qb.y + qa.z * qb.z + qa.w * qb.w;
  }
  float theta = 0.0f;
  float s = 0.0f;
  if (d < 1.0f) {
    theta = math_acosf(d);
    s = math_sinf(theta);
  }
  // Nearly equal ends would divide by almost zero, so the first end is returned whatever t is.
  if (-1e-9f < s && s < 1e-9f) {
    *q = qa;
    return q;
  }
  const float k = 1.0f / s;
  const float wa = math_sinf(theta - theta * t) * k;
  const float wb = math_sinf(theta * t) * k;
  *q = Quaternion{qa.x * wa + qb.x * wb, qa.y * wa + qb.y * wb, qa.z * wa + qb.z * wb, qa.w * wa + qb.w * wb};
  return q;
}

// Gives the axis times half the rotation angle, with w = 0. A quarter turn about Z has w ≈ 0.7071,
// so theta is π/4 and z becomes about 0.7854.
Quaternion* quat_log(Quaternion* q, const Quaternion* p) {
  // Clamped for the same reason as in quat_to_axis_angle.
  const float theta = math_acosf(math_clamp(p->w, -1.0f, 1.0f));
  if (theta != 0.0f) {
    const float k = theta / math_sinf(theta);
    *q = Quaternion{p->x * k, p->y * k, p->z * k, 0.0f};
  } else {
    *q = Quaternion{0, 0, 0, 0};
  }
  return q;
}

// Inverts quat_log: v is the axis times half the angle. The factor sin(theta) / theta tends to 1
// at 0, so a zero v gives the identity.
Quaternion* quat_exp(Quaternion* q, const Vector3* v) {
  const float theta = math_sqrtf(v->x * v->x + v->y * v->y + v->z * v->z);
  const float f = theta == 0.0f ? 1.0f : math_sinf(theta) / theta;
  *q = Quaternion{v->x * f, v->y * f, v->z * f, math_cosf(theta)};
  return q;
}

// Applies the product rule to each element of quat_to_matrix, dq being the rate of change of q: 1
// - 2(y² + z²) becomes -4(y·dy + z·dz). Unlike that function it also writes row 3, as (0, 0, 0,
// 1).
Matrix4* quat_matrix_derivative(Matrix4* m, const Quaternion* q, const Quaternion* dq) {
  const float x = q->x, y = q->y, z = q->z, w = q->w;
  const float dx = dq->x, dy = dq->y, dz = dq->z, dw = dq->w;
  const float rows[4][4] = {{-4 * (y * dy + z * dz), 2 * (x * dy + y * dx + w * dz + z * dw),
                             2 * (x * dz + z * dx - w * dy - y * dw), 0},
                            {2 * (x * dy + y * dx - w * dz - z * dw), -4 * (x * dx + z * dz),
                             2 * (y * dz + z * dy + w * dx + x * dw), 0},
                            {2 * (x * dz + z * dx + w * dy + y * dw), 2 * (y * dz + z * dy - w * dx - x * dw),
                             -4 * (x * dx + y * dy), 0},
                            {0, 0, 0, 1}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m->m[r][c] = rows[r][c];
  return m;
}

// Partial derivatives of quat_exp by v's x, y and z, each usable as dq in quat_matrix_derivative
// with q = quat_exp(v). v must be non-zero, since theta is a divisor.
void quat_exp_derivatives(Quaternion* dqx, Quaternion* dqy, Quaternion* dqz, const Vector3* v) {
  const float vx = v->x, vy = v->y, vz = v->z;
  const float theta = math_sqrtf(vx * vx + vy * vy + vz * vz);
  const float s = math_sinf(theta);
  const float c = math_cosf(theta);
  const float h = 1.0f / theta;
  // This is the derivative of sin(theta) / theta, divided once more by theta; the extra s·h on the
  // diagonal comes from differentiating the component itself.
  const float f = c / (theta * theta) - s / (theta * theta * theta);
  const float comps[3] = {vx, vy, vz};
  Quaternion* outs[3] = {dqx, dqy, dqz};
  for (int i = 0; i < 3; ++i) {
    const float vi = comps[i];
    float d[3];
    for (int j = 0; j < 3; ++j) d[j] = vi * comps[j] * f + (i == j ? s * h : 0.0f);
    *outs[i] = Quaternion{d[0], d[1], d[2], -vi * s * h};
  }
}
