/*
 * Does 4×4 affine arithmetic for row vectors, with local axes in rows 0 to 2 and translation in
 * row 3. The Euler and axis-angle constructors write the rotation rows first and row 3 afterwards,
 * because the rotation writers leave row 3 alone. Composers build their result in a local matrix
 * before storing it, so calls can be chained in place. Blending splits both inputs into scale,
 * quaternion and translation, interpolates those and assembles a new matrix.
 */
#include "math/matrix.h"

#include <immintrin.h>

#include <cstring>

#include "compat/d3dx9/d3dx9math.h"
#include "math/quaternion.h"
#include "math/scalar.h"
#include "math/vector.h"

namespace {

inline void set_row(Matrix4* m, int r, float x, float y, float z, float w) {
  m->m[r][0] = x;
  m->m[r][1] = y;
  m->m[r][2] = z;
  m->m[r][3] = w;
}

inline void set_row3(Matrix4* m, const Vector3* pos) {
  if (pos)
    set_row(m, 3, pos->x, pos->y, pos->z, 1.0f);
  else
    set_row(m, 3, 0, 0, 0, 1.0f);
}

inline Vector3 row_xyz(const Matrix4* m, int r) {
  return Vector3{m->m[r][0], m->m[r][1], m->m[r][2]};
}

inline float row_len_sq(const Matrix4* m, int r) {
  return m->m[r][0] * m->m[r][0] + m->m[r][1] * m->m[r][1] + m->m[r][2] * m->m[r][2];
}

// Rows i and j (all four columns) replaced by the turn (c, s) of the pair:
// row i ← c·row i + s·row j, row j ← -s·row i + c·row j, from the old rows.
void turn_rows(Matrix4* dst, const Matrix4* src, int i, int j, float angle) {
  const float c = math_cosf(angle);
  const float s = math_sinf(angle);
  // Starting from a full copy lets the other two rows pass through and allows dst to be src.
  Matrix4 out = *src;
  for (int k = 0; k < 4; ++k) {
    out.m[i][k] = c * src->m[i][k] + s * src->m[j][k];
    out.m[j][k] = -s * src->m[i][k] + c * src->m[j][k];
  }
  *dst = out;
}

}  // namespace

Matrix4* mtx_identity(Matrix4* m) {
  *m = Matrix4{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  return m;
}

Matrix4* mtx_reset_rotation(Matrix4* m) {
  set_row(m, 0, 1, 0, 0, 0);
  set_row(m, 1, 0, 1, 0, 0);
  set_row(m, 2, 0, 0, 1, 0);
  m->m[3][3] = 1.0f;
  return m;
}

Matrix4* mtx_copy(Matrix4* dst, const Matrix4* src) {
  std::memmove(dst, src, sizeof(Matrix4));
  return dst;
}

// Copies just the 3×3 block; dst keeps its own translation and w column, so those must already
// hold valid values.
Matrix4* mtx_copy_rotation(Matrix4* dst, const Matrix4* src) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) dst->m[r][c] = src->m[r][c];
  return dst;
}

Matrix4* mtx_translation(Matrix4* m, const Vector3* v) {
  // Saved first because v may point into m, which mtx_identity overwrites.
  const Vector3 t = *v;
  mtx_identity(m);
  set_row3(m, &t);
  return m;
}

// Equals Rz × Rx × Ry, so on a row vector roll (e->z) acts first, then pitch (e->x), then yaw
// (e->y). mtx_to_euler_zxy depends on this layout, with -sin(pitch) alone at [2][1]. A yaw of π/2
// with the other angles 0 makes row 2 (1, 0, 0): local Z points along +X.
Matrix4* mtx_rotation_euler(Matrix4* m, const EulerAngles* e) {
  const float sp = math_sinf(e->x), cp = math_cosf(e->x);
  const float sy = math_sinf(e->y), cy = math_cosf(e->y);
  const float sr = math_sinf(e->z), cr = math_cosf(e->z);
  set_row(m, 0, sy * sp * sr + cy * cr, sr * cp, sr * sp * cy - sy * cr, 0.0f);
  set_row(m, 1, sy * sp * cr - sr * cy, cr * cp, cr * sp * cy + sy * sr, 0.0f);
  set_row(m, 2, sy * cp, -sp, cy * cp, 0.0f);
  return m;
}

Matrix4* mtx_from_pos_euler(Matrix4* m, const Vector3* pos, const EulerAngles* e) {
  const Vector3 p = *pos;
  mtx_rotation_euler(m, e);
  set_row3(m, &p);
  return m;
}

Matrix4* mtx_from_pos_euler6(Matrix4* m, float px, float py, float pz, float pitch, float yaw, float roll) {
  const Vector3 pos{px, py, pz};
  const EulerAngles e{pitch, yaw, roll};
  return mtx_from_pos_euler(m, &pos, &e);
}

Matrix4* mtx_frame_from_up(Matrix4* m, const Vector3* pos, const Vector3* up) {
  Vector3 y{0, 1, 0};
  if (up) vec_normalize(&y, up);
  // Cycling the components of y gives a second direction to cross it with. For up = (0, 1, 0), h
  // is (0, 0, 1), x = y × h = (1, 0, 0) and z = x × y = (0, 0, 1), the identity rotation.
  Vector3 h{y.z, y.x, y.y};
  vec_normalize(&h, &h);
  Vector3 x, z;
  vec_cross(&x, &y, &h);
  vec_cross(&z, &x, &y);
  vec_normalize(&x, &x);
  vec_normalize(&z, &z);
  const Vector3 p = pos ? *pos : Vector3{0, 0, 0};
  set_row(m, 0, x.x, x.y, x.z, 0.0f);
  set_row(m, 1, y.x, y.y, y.z, 0.0f);
  set_row(m, 2, z.x, z.y, z.z, 0.0f);
  set_row3(m, &p);
  return m;
}

// Builds a half-angle quaternion from the normalised axis. pos is saved before m is written
// because it may point into m; quat_to_matrix then fills rows 0 to 2 and set_row3 the last.
Matrix4* mtx_from_axis_angle(Matrix4* m, const Vector3* pos, const Vector3* axis, float angle) {
  Vector3 u;
  vec_normalize(&u, axis);
  const float h = angle * 0.5f;
  const float s = math_sinf(h);
  const Quaternion q{s * u.x, s * u.y, s * u.z, math_cosf(h)};
  const Vector3 p = pos ? *pos : Vector3{0, 0, 0};
  quat_to_matrix(m, &q);
  set_row3(m, &p);
  return m;
}

// Computes T(v) × src by moving row 3 along the source's own axes. Scale held in those axes
// stretches the offset too: a row 0 of (2, 0, 0) turns v.x = 3 into 6.
Matrix4* mtx_translate_local(Matrix4* dst, const Matrix4* src, const Vector3* v) {
  const Vector3 t = *v;
  Matrix4 out = *src;
  for (int k = 0; k < 3; ++k)
    out.m[3][k] = src->m[3][k] + (t.x * src->m[0][k] + t.y * src->m[1][k] + t.z * src->m[2][k]);
  *dst = out;
  return dst;
}

Matrix4* mtx_rotate_x(Matrix4* dst, const Matrix4* src, float angle) {
  turn_rows(dst, src, 1, 2, angle);
  return dst;
}

// Pair (0, 2) with a negated angle equals turning the pair (2, 0) by the angle itself, which keeps
// the cyclic sense of the x and z turns.
Matrix4* mtx_rotate_y(Matrix4* dst, const Matrix4* src, float angle) {
  // Ry: row 0 ← c·row 0 - s·row 2, row 2 ← s·row 0 + c·row 2.
  turn_rows(dst, src, 0, 2, -angle);
  return dst;
}

Matrix4* mtx_rotate_z(Matrix4* dst, const Matrix4* src, float angle) {
  turn_rows(dst, src, 0, 1, angle);
  return dst;
}

// Each turn pre-multiplies, so the last call acts first on a vector: the result is Rz × Rx × Ry ×
// src, the order of mtx_rotation_euler. The second and third calls must read dst, or the earlier
// turns would be lost.
Matrix4* mtx_rotate_euler(Matrix4* dst, const Matrix4* src, const EulerAngles* e) {
  const EulerAngles a = *e;
  mtx_rotate_y(dst, src, a.y);
  mtx_rotate_x(dst, dst, a.x);
  mtx_rotate_z(dst, dst, a.z);
  return dst;
}

// Scales along the local axes, before src's rotation acts; the w column is scaled with its row and
// the translation is kept.
Matrix4* mtx_scale_rows(Matrix4* dst, const Matrix4* src, const Vector3* v) {
  const float s[3] = {v->x, v->y, v->z};
  Matrix4 out = *src;
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 4; ++k) out.m[r][k] = src->m[r][k] * s[r];
  *dst = out;
  return dst;
}

// Translating first measures t along m's axes as they were; the turn then leaves row 3 alone.
// Swapping the calls would move m along the turned axes.
Matrix4* mtx_place_local(Matrix4* m, const Matrix4* /*unused*/, const Vector3* t, const EulerAngles* e) {
  mtx_translate_local(m, m, t);
  return mtx_rotate_euler(m, m, e);
}

// Stores r × m, so pos is an offset in m's frame applied after the turn, not a pivot: the local
// origin lands on pos.
Matrix4* mtx_rotate_axis_local(Matrix4* dst, const Matrix4* m, const Vector3* pos, const Vector3* axis,
                               float angle) {
  Matrix4 r;
  mtx_from_axis_angle(&r, pos, axis, angle);
  return mtx_multiply(dst, m, &r);
}

Matrix4* mtx_multiply(Matrix4* dst, const Matrix4* a, const Matrix4* b) {
  // Rows of a are loaded before anything is stored, and each row of b is
  // read whole before the results leave registers, so dst may be a or b.
  const __m128 a0 = _mm_loadu_ps(a->m[0]);
  const __m128 a1 = _mm_loadu_ps(a->m[1]);
  const __m128 a2 = _mm_loadu_ps(a->m[2]);
  const __m128 a3 = _mm_loadu_ps(a->m[3]);
  __m128 out[4];
  for (int i = 0; i < 4; ++i) {
    // Row i of the result is the sum of a's rows weighted by row i of b. A translation row (x, y,
    // z, 1) in b gives x·a0 + y·a1 + z·a2 + a3.
    __m128 r = _mm_mul_ps(_mm_set1_ps(b->m[i][0]), a0);
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(b->m[i][1]), a1));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(b->m[i][2]), a2));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(b->m[i][3]), a3));
    out[i] = r;
  }
  for (int i = 0; i < 4; ++i) _mm_storeu_ps(dst->m[i], out[i]);
  return dst;
}

Matrix4* mtx_transpose(Matrix4* dst, const Matrix4* src) {
  Matrix4 out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.m[r][c] = src->m[c][r];
  *dst = out;
  return dst;
}

Matrix4* mtx_inverse(Matrix4* dst, const Matrix4* src) {
  // The extension library has its own matrix record of the same layout; copy
  // rather than reinterpret so that neither type is accessed through the
  // other.
  D3DXMATRIX in, out;
  static_assert(sizeof(D3DXMATRIX) == sizeof(Matrix4));
  std::memcpy(&in, src, sizeof in);
  // A null return from D3DXMatrixInverse marks a singular input. The caller gets dst back in
  // either case, so the return value does not tell success from failure.
  if (D3DXMatrixInverse(&out, nullptr, &in)) std::memcpy(dst, &out, sizeof out);
  return dst;
}

Matrix4* mtx_normalize_rows(Matrix4* dst, const Matrix4* src) {
  Matrix4 out = *src;
  for (int r = 0; r < 3; ++r) {
    Vector3 v = row_xyz(src, r);
    vec_normalize(&v, &v);
    out.m[r][0] = v.x;
    out.m[r][1] = v.y;
    out.m[r][2] = v.z;
  }
  *dst = out;
  return dst;
}

// Row 3 is ignored, so translation has no effect. The result is not renormalised and carries the
// scale of the axes.
Vector3* mtx_transform_dir(Vector3* dst, const Matrix4* m, const Vector3* v) {
  const Vector3 i = *v;
  float o[3];
  for (int k = 0; k < 3; ++k) o[k] = i.x * m->m[0][k] + i.y * m->m[1][k] + i.z * m->m[2][k];
  *dst = Vector3{o[0], o[1], o[2]};
  return dst;
}

Vector3* mtx_transform_point(Vector3* dst, const Matrix4* m, const Vector3* v) {
  const Vector3 i = *v;
  float o[3];
  for (int k = 0; k < 3; ++k) o[k] = i.x * m->m[0][k] + i.y * m->m[1][k] + i.z * m->m[2][k] + m->m[3][k];
  *dst = Vector3{o[0], o[1], o[2]};
  return dst;
}

Vector4* mtx_transform_vec4(Vector4* dst, const Matrix4* m, const Vector4* v) {
  const Vector4 i = *v;
  float o[4];
  for (int k = 0; k < 4; ++k)
    o[k] = i.x * m->m[0][k] + i.y * m->m[1][k] + i.z * m->m[2][k] + i.w * m->m[3][k];
  *dst = Vector4{o[0], o[1], o[2], o[3]};
  return dst;
}

// Works one vector at a time: out0 is already written when in1 is read, hence the limit on shared
// storage.
void mtx_transform_dirs4(Vector3* out0, Vector3* out1, Vector3* out2, Vector3* out3, const Matrix4* m,
                         const Vector3* in0, const Vector3* in1, const Vector3* in2, const Vector3* in3) {
  mtx_transform_dir(out0, m, in0);
  mtx_transform_dir(out1, m, in1);
  mtx_transform_dir(out2, m, in2);
  mtx_transform_dir(out3, m, in3);
}

void mtx_transform_points4(Vector3* out0, Vector3* out1, Vector3* out2, Vector3* out3, const Matrix4* m,
                           const Vector3* in0, const Vector3* in1, const Vector3* in2, const Vector3* in3) {
  mtx_transform_point(out0, m, in0);
  mtx_transform_point(out1, m, in1);
  mtx_transform_point(out2, m, in2);
  mtx_transform_point(out3, m, in3);
}

void mtx_transform_dirs4_xy(Vector3* out0, Vector3* out1, Vector3* out2, Vector3* out3, const Matrix4* m,
                            const Vector2* p0, const Vector2* p1, const Vector2* p2, const Vector2* p3) {
  Vector3* outs[4] = {out0, out1, out2, out3};
  const Vector2* ins[4] = {p0, p1, p2, p3};
  for (int i = 0; i < 4; ++i) {
    const Vector3 v{ins[i]->x, ins[i]->y, 0.0f};
    const float x = v.x * m->m[0][0] + v.y * m->m[1][0];
    const float y = v.x * m->m[0][1] + v.y * m->m[1][1];
    const float z = v.x * m->m[0][2] + v.y * m->m[1][2];
    *outs[i] = Vector3{x, y, z};
  }
}

Vector3* mtx_project_point(Vector3* dst, const Matrix4* m, const Vector3* v) {
  __m128 r = _mm_mul_ps(_mm_set1_ps(v->x), _mm_loadu_ps(m->m[0]));
  r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(v->y), _mm_loadu_ps(m->m[1])));
  r = _mm_add_ps(r, _mm_mul_ps(_mm_set1_ps(v->z), _mm_loadu_ps(m->m[2])));
  r = _mm_add_ps(r, _mm_loadu_ps(m->m[3]));
  float o[4];
  _mm_storeu_ps(o, r);
  // A zero w cannot be divided by. Otherwise |w| keeps the signs of x and y for points with
  // negative w: x = 4, w = -2 gives 2, where a plain divide would give -2.
  if (o[3] == 0.0f) {
    *dst = Vector3{o[0], o[1], o[2]};
  } else {
    const float w = math_fabsf(o[3]);
    *dst = Vector3{o[0] / w, o[1] / w, o[2]};
  }
  return dst;
}

// Row lengths are never negative, so a mirrored axis reads like an unmirrored one.
Vector3* mtx_axis_scales(Vector3* dst, const Matrix4* m) {
  *dst = Vector3{math_sqrtf(row_len_sq(m, 0)), math_sqrtf(row_len_sq(m, 1)), math_sqrtf(row_len_sq(m, 2))};
  return dst;
}

float mtx_max_axis_scale(const Matrix4* m) {
  float s = row_len_sq(m, 0);
  const float s1 = row_len_sq(m, 1);
  const float s2 = row_len_sq(m, 2);
  if (s1 > s) s = s1;
  if (s2 > s) s = s2;
  return math_fast_sqrt(s);
}

// A difference equal to tol still matches, and a NaN element compares false, so it is not
// reported.
int mtx_differs(const Matrix4* a, const Matrix4* b, float tol) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (math_fabsf(a->m[r][c] - b->m[r][c]) > tol) return 1;
  return 0;
}

int mtx_differs_from_identity(const Matrix4* m, float tol) {
  Matrix4 id;
  mtx_identity(&id);
  return mtx_differs(m, &id, tol);
}

namespace {

// Rows are normalised first because quat_from_matrix takes the trace as that of a pure rotation;
// an identity scaled by 2 would give 6 instead of 3. The quaternion is normalised again in case
// the rows are not perpendicular, unless it is zero.
Quaternion unit_rotation_of(const Matrix4* m) {
  Matrix4 n;
  mtx_normalize_rows(&n, m);
  Quaternion q;
  quat_from_matrix(&q, &n);
  const float s = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  if (s != 0.0f) {
    const float k = 1.0f / math_sqrtf(s);
    q = Quaternion{q.x * k, q.y * k, q.z * k, q.w * k};
  }
  return q;
}

}  // namespace

// t is not clamped, so values outside 0..1 extrapolate. Between the exact ends, shear in the
// inputs is dropped and the w column becomes (0, 0, 0, 1).
Matrix4* mtx_lerp(Matrix4* dst, const Matrix4* a, const Matrix4* b, float t) {
  if (t == 0.0f) return mtx_copy(dst, a);
  if (t == 1.0f) return mtx_copy(dst, b);
  Vector3 sa, sb, s;
  mtx_axis_scales(&sa, a);
  mtx_axis_scales(&sb, b);
  vec_set(&s, sa.x + (sb.x - sa.x) * t, sa.y + (sb.y - sa.y) * t, sa.z + (sb.z - sa.z) * t);
  const Quaternion qa = unit_rotation_of(a);
  const Quaternion qb = unit_rotation_of(b);
  Quaternion q;
  quat_slerp(&q, &qa, &qb, t);
  const float qs = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
  if (qs != 0.0f) {
    const float k = 1.0f / math_sqrtf(qs);
    q = Quaternion{q.x * k, q.y * k, q.z * k, q.w * k};
  }
  float pos[3];
  for (int k = 0; k < 3; ++k) pos[k] = a->m[3][k] + (b->m[3][k] - a->m[3][k]) * t;
  // Zero-filled because quat_to_matrix leaves row 3 unset and mtx_scale_rows copies it; the
  // translation goes in after scaling.
  Matrix4 out{};
  quat_to_matrix(&out, &q);
  mtx_scale_rows(&out, &out, &s);
  set_row(&out, 3, pos[0], pos[1], pos[2], 1.0f);
  *dst = out;
  return dst;
}

// Pre-multiplies by a fixed axis change: a cyclic swap of the axis rows with two sign flips. Its
// determinant is +1, so handedness is kept, and row 3 stays as it is.
Matrix4* mtx_permute_axes(Matrix4* dst, const Matrix4* src) {
  Matrix4 out = *src;
  for (int k = 0; k < 4; ++k) {
    out.m[0][k] = src->m[2][k];
    out.m[1][k] = -src->m[0][k];
    out.m[2][k] = -src->m[1][k];
  }
  *dst = out;
  return dst;
}

// Undoes mtx_permute_axes exactly: rows 1 and 2 there hold the negated old rows 0 and 1, and row 0
// the old row 2.
Matrix4* mtx_unpermute_axes(Matrix4* dst, const Matrix4* src) {
  Matrix4 out = *src;
  for (int k = 0; k < 4; ++k) {
    out.m[0][k] = -src->m[1][k];
    out.m[1][k] = -src->m[2][k];
    out.m[2][k] = src->m[0][k];
  }
  *dst = out;
  return dst;
}
