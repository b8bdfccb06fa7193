/*
 * Handles transforms kept as separate position, scale and rotation, and converts them to and from
 * row-vector matrices. Simple edits and blends change the parts directly, while composition and
 * local moves build matrices, combine them and split the result with srt_from_matrix. Results are
 * mostly formed in locals before the destination is written, so a source may also be the
 * destination.
 */
#include "math/srt.h"

#include "math/matrix.h"
#include "math/projection.h"
#include "math/quaternion.h"
#include "math/vector.h"

SrtTransform* srt_init(SrtTransform* t) {
  *t = SrtTransform{{0, 0, 0}, {1, 1, 1}, {0, 0, 0, 1}};
  return t;
}

SrtTransform* srt_copy(SrtTransform* dst, const SrtTransform* src) {
  *dst = *src;
  return dst;
}

Matrix4* srt_to_matrix(Matrix4* m, const SrtTransform* t) {
  // The copy keeps the scale readable even if m overlaps t.
  const SrtTransform s = *t;
  mtx_from_quat_pos(m, &s.rotation, &s.position);
  return mtx_scale_rows(m, m, &s.scale);
}

Matrix4* mtx_from_quat_pos(Matrix4* m, const Quaternion* q, const Vector3* pos) {
  // Taken before quat_to_matrix writes m, so pos may point into m. A null pos means no
  // translation.
  const Vector3 p = pos ? *pos : Vector3{0, 0, 0};
  quat_to_matrix(m, q);
  m->m[3][0] = p.x;
  m->m[3][1] = p.y;
  m->m[3][2] = p.z;
  // quat_to_matrix leaves row 3 untouched, so all of that row is filled here.
  m->m[3][3] = 1.0f;
  return m;
}

// Three scales and a rotation cannot hold shear, so a matrix that has it does not survive the
// round trip.
SrtTransform* srt_from_matrix(SrtTransform* t, const Matrix4* m) {
  SrtTransform out;
  out.position = Vector3{m->m[3][0], m->m[3][1], m->m[3][2]};
  mtx_axis_scales(&out.scale, m);
  Matrix4 n;
  // The scale has to be divided out first, because quat_from_matrix expects a pure rotation.
  mtx_normalize_rows(&n, m);
  quat_from_matrix(&out.rotation, &n);
  *t = out;
  return t;
}

Vector3* srt_get_pos_euler(Vector3* pos_out, EulerAngles* e_out, const SrtTransform* t) {
  return srt_get_pos_euler_scale(pos_out, e_out, nullptr, t);
}

Vector3* srt_get_pos_euler_scale(Vector3* pos_out, EulerAngles* e_out, Vector3* scale_out,
                                 const SrtTransform* t) {
  const SrtTransform s = *t;
  if (pos_out) *pos_out = s.position;
  if (e_out) {
    // Zeroed because quat_to_matrix does not write row 3.
    Matrix4 m{};
    quat_to_matrix(&m, &s.rotation);
    mtx_to_euler_zxy(e_out, &m);
  }
  if (scale_out) *scale_out = s.scale;
  return pos_out;
}

SrtTransform* srt_set_rotation(SrtTransform* t, const Quaternion* q) {
  t->rotation = *q;
  return t;
}

SrtTransform* srt_set_euler(SrtTransform* t, const EulerAngles* e) {
  // Uses the same axis order as mtx_to_euler_zxy in srt_get_pos_euler_scale, so angles read there
  // can be set back here.
  quat_from_euler_zxy(&t->rotation, e);
  return t;
}

SrtTransform* srt_set_scale(SrtTransform* t, const Vector3* v) {
  t->scale = *v;
  return t;
}

SrtTransform* srt_set_pos_euler(SrtTransform* t, const Vector3* pos, const EulerAngles* e) {
  // Copied first because srt_set_euler overwrites the rotation, which pos might overlap.
  const Vector3 p = *pos;
  srt_set_euler(t, e);
  t->position = p;
  return t;
}

SrtTransform* srt_scale(SrtTransform* dst, const SrtTransform* src, const Vector3* v) {
  SrtTransform out = *src;
  vec_mul(&out.scale, &src->scale, v);
  *dst = out;
  return dst;
}

SrtTransform* srt_conjugate_rotation(SrtTransform* dst, const SrtTransform* src, const Quaternion* q) {
  SrtTransform out = *src;
  quat_sandwich(&out.rotation, &src->rotation, q);
  *dst = out;
  return dst;
}

// Rotation and scale are extracted again from the matrix, so they can differ from src by rounding.
SrtTransform* srt_translate_local(SrtTransform* dst, const SrtTransform* src, const Vector3* v) {
  Matrix4 m;
  srt_to_matrix(&m, src);
  mtx_translate_local(&m, &m, v);
  return srt_from_matrix(dst, &m);
}

SrtTransform* srt_rotate_euler_local(SrtTransform* dst, const SrtTransform* src, const EulerAngles* e) {
  Matrix4 m;
  srt_to_matrix(&m, src);
  mtx_rotate_euler(&m, &m, e);
  return srt_from_matrix(dst, &m);
}

// With unit scales the rotation equals a ⊗ b, up to sign. Non-uniform scale combined with rotation
// can produce shear, which the split loses.
SrtTransform* srt_multiply(SrtTransform* dst, const SrtTransform* a, const SrtTransform* b) {
  Matrix4 ma, mb;
  srt_to_matrix(&ma, a);
  srt_to_matrix(&mb, b);
  mtx_multiply(&ma, &ma, &mb);
  return srt_from_matrix(dst, &ma);
}

SrtTransform* srt_mul_matrix_srt(SrtTransform* dst, const Matrix4* m, const SrtTransform* b) {
  Matrix4 mb;
  srt_to_matrix(&mb, b);
  mtx_multiply(&mb, m, &mb);
  return srt_from_matrix(dst, &mb);
}

SrtTransform* srt_mul_srt_matrix(SrtTransform* dst, const SrtTransform* a, const Matrix4* m) {
  Matrix4 ma;
  srt_to_matrix(&ma, a);
  mtx_multiply(&ma, &ma, m);
  return srt_from_matrix(dst, &ma);
}

// Each part is blended on its own, not through matrices. The slerp does not normalise, so the
// rotation's length follows its inputs.
SrtTransform* srt_blend(SrtTransform* dst, const SrtTransform* a, const SrtTransform* b, float t) {
  SrtTransform out;
  vec_lerp(&out.position, &a->position, &b->position, t);
  vec_lerp(&out.scale, &a->scale, &b->scale, t);
  quat_slerp(&out.rotation, &a->rotation, &b->rotation, t);
  *dst = out;
  return dst;
}

Matrix4* srt_rotation_derivative(Matrix4* m, const SrtTransform* a, const SrtTransform* b) {
  Quaternion la, lb;
  quat_log(&la, &a->rotation);
  quat_log(&lb, &b->rotation);
  return quat_matrix_derivative(m, &la, &lb);
}

Vector3* vec_mul(Vector3* dst, const Vector3* a, const Vector3* b) {
  *dst = Vector3{a->x * b->x, a->y * b->y, a->z * b->z};
  return dst;
}
