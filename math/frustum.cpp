/*
 * Converts between several descriptions of a view volume and measures sizes in it. Field-of-view
 * and edge-angle inputs both become near-plane extents, which then feed the projection matrix, the
 * projected-size helpers and the way back to angles. The two scaling calls take that way back,
 * change the angles and build the extents anew. Clip planes are instead read from a finished
 * matrix, and the plane builders at the end work on bare points and normals. Angles are in radians
 * throughout.
 */
#include "math/frustum.h"

#include "math/matrix.h"
#include "math/projection.h"
#include "math/scalar.h"
#include "math/vector.h"

namespace {

// 0.001 to 179.9 degrees.
constexpr float kMinAngle = 1.7453294e-5f;
constexpr float kMaxAngle = 3.139847f;
constexpr float kKeepSourceDepth = 0.00001f;

// Keeps the tangents away from a flat volume at 0 and from the half turn, where an even split
// would put each edge at 90 degrees.
inline float clamp_angle(float a) {
  return math_clamp(a, kMinAngle, kMaxAngle);
}

// Lets a caller pass 0 to leave a depth unchanged. The band around 0 absorbs rounding, so a real
// depth this small cannot be set.
inline float depth_or(float given, float own) {
  return (given >= -kKeepSourceDepth && given <= kKeepSourceDepth) ? own : given;
}

// The view width at a depth.
inline float view_width(const FrustumExtents* rec, float depth) {
  // By similar triangles the width grows in proportion to depth: left -1, right 1, near 1 gives 20
  // at depth 10. The near distance must not be 0.
  return (math_fabsf(rec->left) + math_fabsf(rec->right)) * depth / rec->near_z;
}

// cx is the share of the angle left of the axis and cy the share above it; 0.5 is centred.
struct Description {
  float fov, aspect, cx, cy, near_z, far_z;
};

Description describe(const FrustumExtents& r) {
  Description d;
  d.near_z = r.near_z;
  d.far_z = r.far_z;
  // Half the width and half the height. With near 1, sides at -2 and 2, top 1 and bottom -1, the
  // aspect is 2 and each edge angle below comes out at 45 degrees.
  const float g = (r.right - r.left) * 0.5f;
  const float h = (r.top - r.bottom) * 0.5f;
  d.aspect = g / h;
  // frus_from_fov puts the angle fov·cy above the axis and fov·(1 - cy)
  // below it, so the two edge angles add up to the field of view and their
  // ratio is the split. The horizontal edges are measured in the same terms,
  // with the tangents divided by the aspect.
  const float above = math_atan2f(r.top, r.near_z);
  const float below = math_atan2f(-r.bottom, r.near_z);
  d.fov = above + below;
  // A volume without height has no split to measure, so it counts as centred instead of dividing
  // by zero.
  d.cy = d.fov != 0.0f ? above / d.fov : 0.5f;
  const float an = d.aspect * r.near_z;
  const float on_left = math_atan2f(-r.left, an);
  const float on_right = math_atan2f(r.right, an);
  const float across = on_left + on_right;
  d.cx = across != 0.0f ? on_left / across : 0.5f;
  return d;
}

}  // namespace

FrustumExtents* frus_from_fov(FrustumExtents* rec, float fov, float aspect, float cx, float cy, float near_z,
                              float far_z) {
  if (!rec) return nullptr;
  // Only the whole angle is clamped, not its parts. At 90 degrees, cy 0.5, near 1 and aspect 2,
  // top and bottom become 1 and -1, and the sides, with cx 0.5, -2 and 2.
  const float f = clamp_angle(fov);
  rec->top = near_z * math_tanf(f * cy);
  rec->bottom = -near_z * math_tanf(f * (1.0f - cy));
  rec->left = -near_z * math_tanf(f * cx) * aspect;
  rec->right = aspect * (near_z * math_tanf(f * (1.0f - cx)));
  rec->near_z = near_z;
  rec->far_z = far_z;
  return rec;
}

FrustumExtents* frus_from_angles(FrustumExtents* rec, float a_top, float a_bottom, float a_left,
                                 float a_right, float aspect, float near_z, float far_z) {
  if (!rec) return nullptr;
  // Each angle is measured from the axis to one edge and clamped on its own, so the four edges are
  // independent. The aspect widens only the horizontal pair.
  rec->top = near_z * math_tanf(clamp_angle(a_top));
  rec->bottom = -near_z * math_tanf(clamp_angle(a_bottom));
  rec->left = -near_z * math_tanf(clamp_angle(a_left)) * aspect;
  rec->right = aspect * (near_z * math_tanf(clamp_angle(a_right)));
  rec->near_z = near_z;
  rec->far_z = far_z;
  return rec;
}

Matrix4* frus_to_projection(Matrix4* m, const FrustumExtents* rec) {
  // A null record leaves the matrix as it was and still answers m, so the result does not tell
  // whether anything was written.
  if (!m || !rec) return m;
  return mtx_perspective(m, rec->left, rec->right, rec->bottom, rec->top, rec->near_z, rec->far_z);
}

FrustumPlanes* frus_planes_from_matrix(FrustumPlanes* planes, const Matrix4* m) {
  const auto& a = m->m;
  // With row vectors, clip coordinate i of a point is its dot product with column i, so sums of
  // columns give the clip inequalities directly.
  auto column = [&](int i) { return Plane{a[0][i], a[1][i], a[2][i], a[3][i]}; };
  const Plane c0 = column(0), c1 = column(1), c2 = column(2), c3 = column(3);
  auto plus = [](const Plane& p, const Plane& q) {
    return Plane{p.a + q.a, p.b + q.b, p.c + q.c, p.d + q.d};
  };
  auto minus = [](const Plane& p, const Plane& q) {
    return Plane{p.a - q.a, p.b - q.b, p.c - q.c, p.d - q.d};
  };
  FrustumPlanes out;
  // Inside means w + z >= 0 here and w - z >= 0 for the far plane, which takes clip depth to run
  // from -w to w.
  out.plane[FRUSTUM_NEAR] = plus(c3, c2);
  out.plane[FRUSTUM_FAR] = minus(c3, c2);
  out.plane[FRUSTUM_RIGHT] = minus(c3, c0);
  out.plane[FRUSTUM_LEFT] = plus(c3, c0);
  out.plane[FRUSTUM_BOTTOM] = plus(c3, c1);
  out.plane[FRUSTUM_TOP] = minus(c3, c1);
  for (Plane& p : out.plane) {
    const float len_sq = plane_normal_len_sq(&p);
    // A plane without a usable normal (not a real projection) is kept as it
    // is rather than multiplied by infinity.
    if (len_sq == 0.0f) continue;
    // Scaling d along with the normal keeps the plane in place and makes its value at a point a
    // distance.
    const float k = math_inv_sqrtf(len_sq);
    p = Plane{p.a * k, p.b * k, p.c * k, p.d * k};
  }
  *planes = out;
  return planes;
}

void frus_describe(float* fov_out, float* aspect_out, float* cx_out, float* cy_out, float* near_out,
                   float* far_out, const FrustumExtents* rec) {
  const Description d = describe(*rec);
  if (fov_out) *fov_out = d.fov;
  if (aspect_out) *aspect_out = d.aspect;
  if (cx_out) *cx_out = d.cx;
  if (cy_out) *cy_out = d.cy;
  if (near_out) *near_out = d.near_z;
  if (far_out) *far_out = d.far_z;
}

FrustumExtents* frus_scale_fov(FrustumExtents* dst, const FrustumExtents* src, float fov_scale,
                               float aspect_scale, float near_z, float far_z) {
  if (!dst || !src) return nullptr;
  // The source is read in full before anything is written, so dst may be the same record as src.
  const Description d = describe(*src);
  return frus_from_fov(dst, d.fov * fov_scale, d.aspect * aspect_scale, d.cx, d.cy,
                       depth_or(near_z, d.near_z), depth_or(far_z, d.far_z));
}

FrustumExtents* frus_scale_edges(FrustumExtents* dst, const FrustumExtents* src, float s_top, float s_bottom,
                                 float s_left, float s_right, float near_z, float far_z) {
  if (!dst || !src) return nullptr;
  const Description d = describe(*src);
  // Multiplying the field of view by each share recovers the four edge angles, which are then
  // scaled separately. A 90 degree view split evenly with s_top 0.5 gets a top angle of 22.5
  // degrees.
  return frus_from_angles(dst, d.fov * d.cy * s_top, d.fov * (1.0f - d.cy) * s_bottom, d.fov * d.cx * s_left,
                          d.fov * (1.0f - d.cx) * s_right, d.aspect, depth_or(near_z, d.near_z),
                          depth_or(far_z, d.far_z));
}

float frus_world_size(const FrustumExtents* rec, float depth, float screen_px, float size_px) {
  // A view 20 units wide across 640 pixels makes 32 pixels equal 1 unit. The absolute value drops
  // the sign of the depth.
  return math_fabsf(view_width(rec, depth) * (size_px / screen_px));
}

float frus_screen_size(const FrustumExtents* rec, float depth, float screen_px, float world_size) {
  return math_fabsf(screen_px * world_size / view_width(rec, depth));
}

float frus_min_world_size_at_depth(const FrustumExtents* rec, float depth, float world_size, float screen_px,
                                   float min_px) {
  // At depth 0 the projected size is infinite or not a number, the comparison fails and the given
  // size is kept.
  if (min_px > frus_screen_size(rec, depth, screen_px, world_size))
    return frus_world_size(rec, depth, screen_px, min_px);
  return world_size;
}

float frus_min_world_size(const FrustumExtents* rec, const Matrix4* view, const Vector3* p, float world_size,
                          float screen_px, float min_px) {
  Vector3 v;
  mtx_transform_point(&v, view, p);
  return frus_min_world_size_at_depth(rec, v.z, world_size, screen_px, min_px);
}

Plane* plane_from_point_normal(Plane* plane, const Vector3* p, const Vector3* normal) {
  Vector3 n;
  // Normalising first makes d a true distance: normal (0, 0, 2) through (0, 0, 5) gives the plane
  // (0, 0, 1, -5).
  vec_normalize(&n, normal);
  *plane = Plane{n.x, n.y, n.z, -vec_dot(&n, p)};
  return plane;
}

Vector3* plane_triangle_normal(Vector3* dst, const Vector3* p0, const Vector3* p1, const Vector3* p2) {
  Vector3 e0, e1;
  vec_sub(&e0, p1, p0);
  vec_sub(&e1, p2, p1);
  // The order of the points picks the side: swapping two of them reverses the normal. Points on
  // one line give a zero vector.
  return vec_cross(dst, &e0, &e1);
}

Plane* plane_from_points(Plane* plane, const Vector3* p0, const Vector3* p1, const Vector3* p2) {
  Vector3 n;
  plane_triangle_normal(&n, p0, p1, p2);
  vec_normalize(&n, &n);
  return plane_from_point_normal(plane, p0, &n);
}

float plane_normal_len_sq(const Plane* plane) {
  // d plays no part. Snapping tiny values to exactly 0 lets callers test with a plain comparison
  // before they take an inverse root.
  const float s = plane->a * plane->a + plane->b * plane->b + plane->c * plane->c;
  return s < 1e-10f ? 0.0f : s;
}

float math_unlerp(float v, float lo, float hi) {
  // The result is not clamped: 25 between 10 and 20 gives 1.5.
  return hi == lo ? 0.0f : (v - lo) / (hi - lo);
}
