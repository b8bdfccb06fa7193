#pragma once
// Frustum extents (from a field of view or edge angles), clip-volume planes,
// projected-size helpers and plane builders.
// Prefixes: frus_; plane_ (also in vector.h); math_ (also in geom2d.h, scalar.h).
#include "math/types.h"

// Each builder does nothing (and answers null) when its record is null.
FrustumExtents* frus_from_fov(FrustumExtents* rec, float fov, float aspect, float cx, float cy, float near_z,
                              float far_z);
FrustumExtents* frus_from_angles(FrustumExtents* rec, float a_top, float a_bottom, float a_left,
                                 float a_right, float aspect, float near_z, float far_z);
Matrix4* frus_to_projection(Matrix4* m, const FrustumExtents* rec);
// Inward unit planes near, far, right, left, bottom, top of m's clip volume.
FrustumPlanes* frus_planes_from_matrix(FrustumPlanes* planes, const Matrix4* m);
// The frus_from_fov arguments that rebuild rec; each output may be null.
void frus_describe(float* fov_out, float* aspect_out, float* cx_out, float* cy_out, float* near_out,
                   float* far_out, const FrustumExtents* rec);
// near_z / far_z within 1e-5 of 0 keep src's values.
FrustumExtents* frus_scale_fov(FrustumExtents* dst, const FrustumExtents* src, float fov_scale,
                               float aspect_scale, float near_z, float far_z);
FrustumExtents* frus_scale_edges(FrustumExtents* dst, const FrustumExtents* src, float s_top, float s_bottom,
                                 float s_left, float s_right, float near_z, float far_z);
float frus_world_size(const FrustumExtents* rec, float depth, float screen_px, float size_px);
float frus_screen_size(const FrustumExtents* rec, float depth, float screen_px, float world_size);
float frus_min_world_size_at_depth(const FrustumExtents* rec, float depth, float world_size, float screen_px,
                                   float min_px);
float frus_min_world_size(const FrustumExtents* rec, const Matrix4* view, const Vector3* p, float world_size,
                          float screen_px, float min_px);

Plane* plane_from_point_normal(Plane* plane, const Vector3* p, const Vector3* normal);
// (p1 - p0) × (p2 - p1), not normalised.
Vector3* plane_triangle_normal(Vector3* dst, const Vector3* p0, const Vector3* p1, const Vector3* p2);
Plane* plane_from_points(Plane* plane, const Vector3* p0, const Vector3* p1, const Vector3* p2);
// 0 below 1e-10.
float plane_normal_len_sq(const Plane* plane);
// (v - lo) / (hi - lo), or 0 when hi equals lo.
float math_unlerp(float v, float lo, float hi);
