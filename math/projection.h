#pragma once
// Left-handed projections (clip depth 0 at near, 1 at far), camera frames,
// reflection, planar-shadow and oblique clip-plane matrices, and the Euler
// angle extractors.
// Prefixes: mtx_ (also in matrix.h, srt.h).
#include "math/types.h"

Matrix4* mtx_perspective(Matrix4* m, float left, float right, float bottom, float top, float near_z,
                         float far_z);
Matrix4* mtx_ortho(Matrix4* m, float left, float right, float bottom, float top, float near_z, float far_z);

// Camera-to-world frames: rows X (right), Y (up), Z (forward), row 3 the eye.
// Null eye or target counts as the origin; null up as (0, 1, 0).
Matrix4* mtx_look_at(Matrix4* m, const Vector3* eye, const Vector3* target, const Vector3* up, int flip);
Matrix4* mtx_look_along(Matrix4* m, const Vector3* eye, const Vector3* direction, const Vector3* up,
                        int flip);
Matrix4* mtx_look_at_keep_up(Matrix4* m, const Vector3* eye, const Vector3* target, const Vector3* up,
                             int flip);

Matrix4* mtx_reflection(Matrix4* m, const Plane* plane);
Matrix4* mtx_planar_shadow(Matrix4* m, const Vector3* light, const Plane* plane, int directional);
Matrix4* mtx_oblique_clip(Matrix4* dst, const Matrix4* projection, const Matrix4* view, const Plane* plane);

// Only the 3×3 part is read.
EulerAngles* mtx_to_euler_zyx(EulerAngles* e, const Matrix4* m);
EulerAngles* mtx_to_euler_xzy(EulerAngles* e, const Matrix4* m);
EulerAngles* mtx_to_euler_yxz(EulerAngles* e, const Matrix4* m);
// Inverse of mtx_rotation_euler.
EulerAngles* mtx_to_euler_zxy(EulerAngles* e, const Matrix4* m);
EulerAngles* mtx_to_euler_xyz(EulerAngles* e, const Matrix4* m);
// Null outputs are skipped; each returns its first output.
Vector3* mtx_get_pos_euler(Vector3* pos, EulerAngles* e, const Matrix4* m);
Vector3* mtx_decompose(Vector3* pos, EulerAngles* e, Vector3* scales, const Matrix4* m);
// Angles of m × R(angles): m's rotation first, then the given angles.
EulerAngles* mtx_compose_euler(EulerAngles* e, const Matrix4* m, const EulerAngles* angles);
