#pragma once
// 2D vectors, line and segment tests, separating-axis tests of quads against
// points, circles, segments and other quads, and the small cubic spline.
// Overlap tests are inclusive.
// Prefixes: v2_; math_ (also in frustum.h, scalar.h).
#include "math/types.h"

// Corner indices around the perimeter of a QuadCorners.
inline constexpr int QUAD_PERIMETER_ORDER[4] = {0, 1, 3, 2};

Vector2* v2_set(Vector2* dst, float x, float y);
Vector2* v2_sub(Vector2* dst, const Vector2* a, const Vector2* b);
float v2_dot(const Vector2* a, const Vector2* b);
float v2_cross(const Vector2* a, const Vector2* b);
// 0 below 1e-10 (squared).
float v2_len_sq(const Vector2* v);
float v2_len(const Vector2* v);
float v2_dist_sq(const Vector2* a, const Vector2* b);
float v2_dist(const Vector2* a, const Vector2* b);
Vector2* v2_normalize(Vector2* dst, const Vector2* v);

float v2_point_line_dist(const Vector2* a, const Vector2* b, const Vector2* p);
// 0 when (b-a)×(c-a) > 0, 2 when < 0, 1 when 0.
int v2_orientation(const Vector2* a, const Vector2* b, const Vector2* c);
int v2_sides_differ(const Vector2* a, const Vector2* b, const Vector2* c, const Vector2* d);
int v2_segments_cross(const Vector2* a, const Vector2* b, const Vector2* c, const Vector2* d);
int v2_segments_touch(const Vector2* a, const Vector2* b, const Vector2* c, const Vector2* d);
// Parallel lines: out = p1, answer 0.
int v2_line_intersect(Vector2* out, const Vector2* p1, const Vector2* p2, const Vector2* p3,
                      const Vector2* p4);
int v2_segment_intersect(Vector2* out, const Vector2* a1, const Vector2* a2, const Vector2* b1,
                         const Vector2* b2);
int v2_foot_on_line(Vector2* out, const Vector2* a, const Vector2* b, const Vector2* p);
int v2_segment_circle(const Vector2* c, float r, const Vector2* a, const Vector2* b);

int v2_point_in_quad(const QuadCorners* quad, const Vector2* p);
int v2_circle_vs_quad(const QuadCorners* quad, const Vector2* c, float r);
int v2_segment_vs_quad(const QuadCorners* quad, const Vector2* a, const Vector2* b);
int v2_quad_vs_quad(const QuadCorners* qa, const QuadCorners* qb);
// ext = half extents (ex, ey); axes = two consecutive unit axes u, v.
int v2_box_axis_overlap(const Vector2* ext, const Vector2* axes, const Vector2* axis, const Vector2* d,
                        float margin);
int v2_box_pair_axis_overlap(const Vector2* ext_a, const Vector2* ext_b, const Vector2* axes_a,
                             const Vector2* axes_b, const Vector2* axis, const Vector2* d);

// Value at x of the spline through n samples (2..8, xs strictly increasing);
// 0 for any other n, non-increasing xs, or x outside [xs[0], xs[n-1]].
float math_cubic_spline(const float* xs, const float* ys, int n, float x);
// Widths H[1..m] and second derivatives M[0..m] for samples 0..m. A zero
// width stops it at once and answers 0 (M untouched); 1 otherwise.
int math_cubic_spline_setup(const float* X, const float* Y, int m, float* H, float* M);
