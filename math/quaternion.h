#pragma once
// Quaternions: conversions to and from matrices, Euler angles and
// axis-angle, product, shortest arc, slerp, log/exp and derivatives.
#include "math/types.h"

Quaternion* quat_identity(Quaternion* q);
// Writes the 3×3 part and m03 = m13 = m23 = 0; row 3 is left untouched.
Matrix4* quat_to_matrix(Matrix4* m, const Quaternion* q);
Quaternion* quat_from_matrix(Quaternion* q, const Matrix4* m);
// Named by the order in which the axis rotations act on a row vector.
Quaternion* quat_from_euler_zyx(Quaternion* q, const EulerAngles* e);
Quaternion* quat_from_euler_xzy(Quaternion* q, const EulerAngles* e);
Quaternion* quat_from_euler_yxz(Quaternion* q, const EulerAngles* e);
Quaternion* quat_from_euler_xyz(Quaternion* q, const EulerAngles* e);
Quaternion* quat_from_euler_yzx(Quaternion* q, const EulerAngles* e);
// The standard EulerAngles order (roll, pitch, yaw).
Quaternion* quat_from_euler_zxy(Quaternion* q, const EulerAngles* e);
Quaternion* quat_conjugate(Quaternion* dst, const Quaternion* q);
// a ⊗ b; quat_to_matrix(a ⊗ b) equals mtx_multiply(·, Ma, Mb).
Quaternion* quat_multiply(Quaternion* dst, const Quaternion* a, const Quaternion* b);
// q ⊗ r ⊗ conj(q)
Quaternion* quat_sandwich(Quaternion* dst, const Quaternion* r, const Quaternion* q);
// The axis is not normalised.
Quaternion* quat_from_axis_angle(Quaternion* q, const Vector3* axis, float angle);
// Either output may be null; returns axis_out.
Vector3* quat_to_axis_angle(Vector3* axis_out, float* angle_out, const Quaternion* q);
Vector3* quat_axis_from_sin(Vector3* axis_out, const Quaternion* q, float s);
void quat_arc(Quaternion* q, const Vector3* a, const Vector3* b);
// Shorter arc; t not clamped, result not normalised.
Quaternion* quat_slerp(Quaternion* q, const Quaternion* a, const Quaternion* b, float t);
Quaternion* quat_log(Quaternion* q, const Quaternion* p);
Quaternion* quat_exp(Quaternion* q, const Vector3* v);
Matrix4* quat_matrix_derivative(Matrix4* m, const Quaternion* q, const Quaternion* dq);
// v must not be zero.
void quat_exp_derivatives(Quaternion* dqx, Quaternion* dqy, Quaternion* dqz, const Vector3* v);
