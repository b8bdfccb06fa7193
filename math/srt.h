#pragma once
// Position-scale-rotation transforms; the matrix form is S × R × T.
// Prefixes: srt_; mtx_ (also in matrix.h, projection.h); vec_ (also in vector.h).
#include "math/types.h"

SrtTransform* srt_init(SrtTransform* t);
SrtTransform* srt_copy(SrtTransform* dst, const SrtTransform* src);
Matrix4* srt_to_matrix(Matrix4* m, const SrtTransform* t);
// pos may be null.
Matrix4* mtx_from_quat_pos(Matrix4* m, const Quaternion* q, const Vector3* pos);
SrtTransform* srt_from_matrix(SrtTransform* t, const Matrix4* m);
// Null outputs are skipped; returns pos_out.
Vector3* srt_get_pos_euler(Vector3* pos_out, EulerAngles* e_out, const SrtTransform* t);
Vector3* srt_get_pos_euler_scale(Vector3* pos_out, EulerAngles* e_out, Vector3* scale_out,
                                 const SrtTransform* t);

SrtTransform* srt_set_rotation(SrtTransform* t, const Quaternion* q);
SrtTransform* srt_set_euler(SrtTransform* t, const EulerAngles* e);
SrtTransform* srt_set_scale(SrtTransform* t, const Vector3* v);
SrtTransform* srt_set_pos_euler(SrtTransform* t, const Vector3* pos, const EulerAngles* e);

SrtTransform* srt_scale(SrtTransform* dst, const SrtTransform* src, const Vector3* v);
SrtTransform* srt_conjugate_rotation(SrtTransform* dst, const SrtTransform* src, const Quaternion* q);
SrtTransform* srt_translate_local(SrtTransform* dst, const SrtTransform* src, const Vector3* v);
SrtTransform* srt_rotate_euler_local(SrtTransform* dst, const SrtTransform* src, const EulerAngles* e);
// Mb × Ma: b applies first.
SrtTransform* srt_multiply(SrtTransform* dst, const SrtTransform* a, const SrtTransform* b);
// Mb × m: b first, then m.
SrtTransform* srt_mul_matrix_srt(SrtTransform* dst, const Matrix4* m, const SrtTransform* b);
// m × Ma: m first, then a.
SrtTransform* srt_mul_srt_matrix(SrtTransform* dst, const SrtTransform* a, const Matrix4* m);
// t not clamped; rotation not renormalised.
SrtTransform* srt_blend(SrtTransform* dst, const SrtTransform* a, const SrtTransform* b, float t);
Matrix4* srt_rotation_derivative(Matrix4* m, const SrtTransform* a, const SrtTransform* b);

// Component-wise product.
Vector3* vec_mul(Vector3* dst, const Vector3* a, const Vector3* b);
