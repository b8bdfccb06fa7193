#pragma once
// 3D vector, 4-vector and plane operations, angle conversions, placement by
// angles, interpolation and the 3D proximity and intersection tests. Every
// producer writes through the output given first and returns it; inputs are
// read before the output is written, so the output may alias an input.
// Prefixes: vec_ (also in srt.h); vec4_; plane_ (also in frustum.h).
#include "math/types.h"

Vector3* vec_set(Vector3* dst, float x, float y, float z);
Vector3* vec_copy(Vector3* dst, const Vector3* src);
Vector4* vec4_copy(Vector4* dst, const Vector4* src);
Vector3* vec_add(Vector3* dst, const Vector3* a, const Vector3* b);
Vector3* vec_sub(Vector3* dst, const Vector3* a, const Vector3* b);
Vector3* vec_scale(Vector3* dst, const Vector3* v, float s);
Vector3* vec_negate(Vector3* dst, const Vector3* v);
// p + d·t
Vector3* vec_add_scaled(Vector3* dst, const Vector3* p, const Vector3* d, float t);
Vector3* vec_lerp(Vector3* dst, const Vector3* a, const Vector3* b, float t);
float vec_dot(const Vector3* a, const Vector3* b);
Vector3* vec_cross(Vector3* dst, const Vector3* a, const Vector3* b);
// 0 when the squared length is below 1e-10.
float vec_len_sq(const Vector3* v);
float vec_len(const Vector3* v);
float vec_dist_sq(const Vector3* a, const Vector3* b);
// Zero stays zero (only an exactly zero squared length counts).
Vector3* vec_normalize(Vector3* dst, const Vector3* v);
// normalize(b - a); null (nothing written) when a or b is null.
Vector3* vec_dir_between(Vector3* dst, const Vector3* a, const Vector3* b);

EulerAngles* vec_dir_to_angles(EulerAngles* dst, const Vector3* dir);
EulerAngles* vec_dir_to_angles_up(EulerAngles* dst, const Vector3* dir, const Vector3* up);
Vector3* vec_from_angles(Vector3* dst, const EulerAngles* angles);
EulerAngles* vec_angles_to_target(EulerAngles* dst, const Vector3* from, const Vector3* to);
Vector3* vec_turn(Vector3* dst, const Vector3* src, float d_elev, float d_head, float length);
Vector3* vec_offset_by_angles(Vector3* dst, const Vector3* start, float elev, float head, float dist);
Vector3* vec_circle_point(Vector3* dst, const Vector3* centre, const Vector3* axis, float angle,
                          float radius);
Vector3* vec_tilt_from_axis(Vector3* dst, const Vector3* axis, float tilt, float azimuth, float length);

Vector3* vec_slerp(Vector3* dst, const Vector3* a, const Vector3* b, float t);
// Start point, start tangent, end point, end tangent; s clamped to [0, 1].
Vector3* vec_hermite(Vector3* dst, const Vector3* p0, const Vector3* t0, const Vector3* p1, const Vector3* t1,
                     float s);

Plane* plane_normalize(Plane* dst, const Plane* src);
Plane* plane_negate(Plane* dst, const Plane* src);
float plane_distance(const Plane* plane, const Vector3* p);
float plane_dot_dir(const Plane* plane, const Vector3* v);
// Returns foot_out when given, else offset_out.
Vector3* plane_project_point(Vector3* offset_out, Vector3* foot_out, const Vector3* p, const Plane* plane);

// Tests answer 1 for a hit, 0 for a miss.
float vec_point_line_dist_sq(const Vector3* a, const Vector3* b, const Vector3* p);
float vec_point_ray_dist_sq(const Vector3* origin, const Vector3* dir, const Vector3* p);
int vec_line_within_radius(const Vector3* origin, const Vector3* dir, const Vector3* p, float r);
int vec_segment_sphere_touch(const Vector3* start, const Vector3* d, const Vector3* c, float r);
int vec_sphere_overlap(const Vector3* c1, float r1, const Vector3* c2, float r2);
int vec_project_on_segment(Vector3* offset_out, Vector3* foot_out, const Vector3* p, const Vector3* a,
                           const Vector3* b);
// 0 positive, 2 negative, 1 zero (only x and z are read).
int vec_orientation_xz(const Vector3* a, const Vector3* b, const Vector3* c);
int vec_segment_aabb(const Vector3* start, const Vector3* dir, const Vector3* box_min,
                     const Vector3* box_max);
// Every given output is written whenever 1 is answered.
int vec_ray_sphere(const Vector3* origin, const Vector3* dir, const Vector3* c, float r, float* t_out,
                   Vector3* point_out, Vector3* normal_out);
// tri holds three corners in a row; one-sided, a segment test (t in [0, 1]).
int vec_ray_triangle(Vector3* point_out, Vector3* normal_out, const Vector3* tri, const Vector3* origin,
                     const Vector3* dir);
