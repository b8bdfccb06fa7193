#pragma once
// Matrix4 construction, composition, products, inverse, vector transforms,
// queries and interpolation. Row vectors: v' = v × M. mtx_multiply(dst, a, b)
// stores b × a, so b applies first. Composers pre-multiply: the new transform
// acts in the source's own local frame. Every operation takes its output
// first and returns it; inputs are read before the output is written (the
// four-vector batch forms: each output may share storage only with its own
// input).
// Prefixes: mtx_ (also in projection.h, srt.h).
#include "math/types.h"

Matrix4* mtx_identity(Matrix4* m);
Matrix4* mtx_reset_rotation(Matrix4* m);
Matrix4* mtx_copy(Matrix4* dst, const Matrix4* src);
Matrix4* mtx_copy_rotation(Matrix4* dst, const Matrix4* src);
Matrix4* mtx_translation(Matrix4* m, const Vector3* v);
// 3×3 part = R(e), m03 = m13 = m23 = 0, row 3 untouched.
Matrix4* mtx_rotation_euler(Matrix4* m, const EulerAngles* e);
Matrix4* mtx_from_pos_euler(Matrix4* m, const Vector3* pos, const EulerAngles* e);
Matrix4* mtx_from_pos_euler6(Matrix4* m, float px, float py, float pz, float pitch, float yaw, float roll);
// Row 1 = unit up; pos and up may be null.
Matrix4* mtx_frame_from_up(Matrix4* m, const Vector3* pos, const Vector3* up);
// pos may be null.
Matrix4* mtx_from_axis_angle(Matrix4* m, const Vector3* pos, const Vector3* axis, float angle);

Matrix4* mtx_translate_local(Matrix4* dst, const Matrix4* src, const Vector3* v);
Matrix4* mtx_rotate_x(Matrix4* dst, const Matrix4* src, float angle);
Matrix4* mtx_rotate_y(Matrix4* dst, const Matrix4* src, float angle);
Matrix4* mtx_rotate_z(Matrix4* dst, const Matrix4* src, float angle);
Matrix4* mtx_rotate_euler(Matrix4* dst, const Matrix4* src, const EulerAngles* e);
Matrix4* mtx_scale_rows(Matrix4* dst, const Matrix4* src, const Vector3* v);
// In place: m = R(e) × T(t) × m. The second argument is not read.
Matrix4* mtx_place_local(Matrix4* m, const Matrix4* unused, const Vector3* t, const EulerAngles* e);
Matrix4* mtx_rotate_axis_local(Matrix4* dst, const Matrix4* m, const Vector3* pos, const Vector3* axis,
                               float angle);

// dst = b × a (b first, then a); dst may be a or b.
Matrix4* mtx_multiply(Matrix4* dst, const Matrix4* a, const Matrix4* b);
Matrix4* mtx_transpose(Matrix4* dst, const Matrix4* src);
// A singular src leaves dst exactly as it was; works in place.
Matrix4* mtx_inverse(Matrix4* dst, const Matrix4* src);
Matrix4* mtx_normalize_rows(Matrix4* dst, const Matrix4* src);

Vector3* mtx_transform_dir(Vector3* dst, const Matrix4* m, const Vector3* v);
Vector3* mtx_transform_point(Vector3* dst, const Matrix4* m, const Vector3* v);
Vector4* mtx_transform_vec4(Vector4* dst, const Matrix4* m, const Vector4* v);
void mtx_transform_dirs4(Vector3* out0, Vector3* out1, Vector3* out2, Vector3* out3, const Matrix4* m,
                         const Vector3* in0, const Vector3* in1, const Vector3* in2, const Vector3* in3);
void mtx_transform_points4(Vector3* out0, Vector3* out1, Vector3* out2, Vector3* out3, const Matrix4* m,
                           const Vector3* in0, const Vector3* in1, const Vector3* in2, const Vector3* in3);
void mtx_transform_dirs4_xy(Vector3* out0, Vector3* out1, Vector3* out2, Vector3* out3, const Matrix4* m,
                            const Vector2* p0, const Vector2* p1, const Vector2* p2, const Vector2* p3);
// x and y divided by |w| (none when w is exactly 0); z never divided. Any
// alignment is accepted.
Vector3* mtx_project_point(Vector3* dst, const Matrix4* m, const Vector3* v);

Vector3* mtx_axis_scales(Vector3* dst, const Matrix4* m);
// Approximate (about 12 bits) largest row length.
float mtx_max_axis_scale(const Matrix4* m);
int mtx_differs(const Matrix4* a, const Matrix4* b, float tol);
int mtx_differs_from_identity(const Matrix4* m, float tol);

// Affine blend: scales and translation linear, rotation spherical; exact
// copies at t = 0 and t = 1.
Matrix4* mtx_lerp(Matrix4* dst, const Matrix4* a, const Matrix4* b, float t);
Matrix4* mtx_permute_axes(Matrix4* dst, const Matrix4* src);
Matrix4* mtx_unpermute_axes(Matrix4* dst, const Matrix4* src);
