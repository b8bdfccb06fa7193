/*
 * Supplies vector and plane arithmetic, conversions between directions and angles, and contact
 * tests for lines, segments, spheres, boxes and triangles, with no state kept between calls. Two
 * vertical conventions live side by side: the functions that fill or read EulerAngles use a pitch
 * that is positive downward, while those taking an elevation count upward as positive; heading
 * runs from +Z toward +X in both. The segment, box, sphere-hit and triangle tests treat the
 * direction as the full displacement, so its length sets their reach, whereas the line tests
 * extend without end both ways.
 */
#include "math/vector.h"

#include "math/matrix.h"
#include "math/scalar.h"
#include "math/vec3.h"

namespace {

// Squared, so vec_len and vec_len_sq report zero for vectors shorter than about 0.00001.
constexpr float kZeroLenSq = 1e-10f;
constexpr float kPi = 3.1415927f;

}  // namespace

Vector3* vec_set(Vector3* dst, float x, float y, float z) {
  *dst = vec3(x, y, z);
  return dst;
}

Vector3* vec_copy(Vector3* dst, const Vector3* src) {
  *dst = *src;
  return dst;
}

Vector4* vec4_copy(Vector4* dst, const Vector4* src) {
  *dst = *src;
  return dst;
}

Vector3* vec_add(Vector3* dst, const Vector3* a, const Vector3* b) {
  *dst = vec3(a->x + b->x, a->y + b->y, a->z + b->z);
  return dst;
}

Vector3* vec_sub(Vector3* dst, const Vector3* a, const Vector3* b) {
  *dst = vec3_sub(*a, *b);
  return dst;
}

Vector3* vec_scale(Vector3* dst, const Vector3* v, float s) {
  *dst = vec3_scaled(*v, s);
  return dst;
}

Vector3* vec_negate(Vector3* dst, const Vector3* v) {
  *dst = vec3(-v->x, -v->y, -v->z);
  return dst;
}

Vector3* vec_add_scaled(Vector3* dst, const Vector3* p, const Vector3* d, float t) {
  *dst = vec3(p->x + d->x * t, p->y + d->y * t, p->z + d->z * t);
  return dst;
}

Vector3* vec_lerp(Vector3* dst, const Vector3* a, const Vector3* b, float t) {
  *dst = vec3(math_lerp(a->x, b->x, t), math_lerp(a->y, b->y, t), math_lerp(a->z, b->z, t));
  return dst;
}

float vec_dot(const Vector3* a, const Vector3* b) {
  return vec3_dot(*a, *b);
}

Vector3* vec_cross(Vector3* dst, const Vector3* a, const Vector3* b) {
  *dst = vec3(a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x);
  return dst;
}

float vec_len_sq(const Vector3* v) {
  const float s = vec3_dot(*v, *v);
  return s < kZeroLenSq ? 0.0f : s;
}

float vec_len(const Vector3* v) {
  const float s = vec3_dot(*v, *v);
  return s < kZeroLenSq ? 0.0f : math_sqrtf(s);
}

// Unlike vec_len_sq, tiny results are kept and not flushed to zero.
float vec_dist_sq(const Vector3* a, const Vector3* b) {
  const Vector3 d = vec3_sub(*a, *b);
  return vec3_dot(d, d);
}

Vector3* vec_normalize(Vector3* dst, const Vector3* v) {
  // The squared length is stored as a float on purpose: a vector whose
  // square underflows normalises to zero rather than to a huge factor.
  const float s = vec3_dot(*v, *v);
  if (s == 0.0f) {
    *dst = vec3(0, 0, 0);
    return dst;
  }
  const float k = 1.0f / math_sqrtf(s);
  *dst = vec3_scaled(*v, k);
  return dst;
}

// Points from a toward b. Coinciding points give the zero vector; a null input returns null and
// leaves dst unwritten.
Vector3* vec_dir_between(Vector3* dst, const Vector3* a, const Vector3* b) {
  if (!a || !b) return nullptr;
  const Vector3 d = vec3_sub(*b, *a);
  return vec_normalize(dst, &d);
}

// The length of dir does not matter. (0, -1, 1) gives h = 1 and a pitch of π/4, looking down, with
// yaw 0. A vertical dir has h = 0 and gives a pitch of ±π/2.
EulerAngles* vec_dir_to_angles(EulerAngles* dst, const Vector3* dir) {
  const float h = math_sqrtf(dir->x * dir->x + dir->z * dir->z);
  *dst = vec3(math_atan2f(-dir->y, h), math_atan2f(dir->x, dir->z), 0.0f);
  return dst;
}

// Only the sign of up's y counts. dst is written before up is read, so the two must not be the
// same object.
EulerAngles* vec_dir_to_angles_up(EulerAngles* dst, const Vector3* dir, const Vector3* up) {
  vec_dir_to_angles(dst, dir);
  const Vector3 world_up = vec3(0, 1, 0);
  if (!(vec3_dot(*up, world_up) >= 0.0f)) {
    // Pitch π - x with yaw y + π names the same direction, since both cosines and sines change
    // sign in pairs, but turns the frame's up axis over. The sums are not wrapped: pitch 0.2 and
    // yaw 0.5 become about 2.94 and 3.64.
    dst->x = kPi - dst->x;
    dst->y = dst->y + kPi;
    dst->z = 0.0f;
  }
  return dst;
}

// Undoes vec_dir_to_angles and yields a unit vector; roll is ignored because it does not move the
// forward axis.
Vector3* vec_from_angles(Vector3* dst, const EulerAngles* angles) {
  if (!angles) {
    *dst = vec3(0, 0, 0);
    return dst;
  }
  const float sp = math_sinf(angles->x), cp = math_cosf(angles->x);
  const float sy = math_sinf(angles->y), cy = math_cosf(angles->y);
  *dst = vec3(sy * cp, -sp, cy * cp);
  return dst;
}

EulerAngles* vec_angles_to_target(EulerAngles* dst, const Vector3* from, const Vector3* to) {
  if (!from || !to) return nullptr;
  const float dx = to->x - from->x;
  const float dz = to->z - from->z;
  // A target straight above or below gives zero angles here, not the ±π/2 pitch that
  // vec_dir_to_angles would return.
  if (dx == 0.0f && dz == 0.0f) {
    *dst = vec3(0, 0, 0);
    return dst;
  }
  const float h = math_sqrtf(dx * dx + dz * dz);
  *dst = vec3(-math_atan2f(to->y - from->y, h), math_atan2f(dx, dz), 0.0f);
  return dst;
}

// Adds to the elevation and heading of src and rebuilds the vector with the given length, dropping
// src's own. (0, 0, 2) with d_head = π/2 and length 5 becomes (5, 0, 0). Elevation is not limited:
// past π/2 the cosine turns negative and the result comes down on the opposite heading.
Vector3* vec_turn(Vector3* dst, const Vector3* src, float d_elev, float d_head, float length) {
  if (!src || !dst) return dst;
  const float hsq = src->x * src->x + src->z * src->z;
  const float h = hsq == 0.0f ? 0.0f : math_sqrtf(hsq);
  const float e = math_atan2f(src->y, h) + d_elev;
  const float g = math_atan2f(src->x, src->z) + d_head;
  const float ce = math_cosf(e);
  *dst = vec3(length * (ce * math_sinf(g)), length * math_sinf(e), length * (ce * math_cosf(g)));
  return dst;
}

// elev has the opposite sign to the pitch taken by vec_from_angles: a positive value raises the
// point.
Vector3* vec_offset_by_angles(Vector3* dst, const Vector3* start, float elev, float head, float dist) {
  if (!start || !dst) return dst;
  const float ce = math_cosf(elev);
  const Vector3 d = vec3(ce * math_sinf(head), math_sinf(elev), ce * math_cosf(head));
  *dst = vec3(start->x + dist * d.x, start->y + dist * d.y, start->z + dist * d.z);
  return dst;
}

Vector3* vec_circle_point(Vector3* dst, const Vector3* centre, const Vector3* axis, float angle,
                          float radius) {
  if (!dst || !centre || !axis) return dst;
  const float c = radius * math_cosf(angle);
  const float s = radius * math_sinf(angle);
  // An axis this close to vertical has no dependable heading, so the circle is laid flat, with
  // angle 0 at +Z. The limits are absolute, so a very short axis of any direction also lands here.
  if (math_fabsf(axis->x) < 0.0001f && math_fabsf(axis->z) < 0.0001f) {
    *dst = vec3(centre->x + s, centre->y, centre->z + c);
    return dst;
  }
  const float h = math_sqrtf(axis->x * axis->x + axis->z * axis->z);
  const float e = math_atan2f(axis->y, h);
  const float g = math_atan2f(axis->x, axis->z);
  const float cg = math_cosf(g), sg = math_sinf(g);
  const float cne = math_cosf(-e), sne = math_sinf(-e);
  *dst = vec3(centre->x + (c * cg + s * sg * sne), centre->y + s * cne, centre->z + (-c * sg + s * cg * sne));
  return dst;
}

Vector3* vec_tilt_from_axis(Vector3* dst, const Vector3* axis, float tilt, float azimuth, float length) {
  Matrix4 m;
  mtx_frame_from_up(&m, nullptr, axis);
  mtx_rotate_y(&m, &m, azimuth);
  mtx_rotate_x(&m, &m, tilt);
  // The point sits on the Y axis, where a turn about Y alone cannot move it; the tilt about X
  // takes it off that axis and gives the azimuth its effect.
  const Vector3 up = vec3(0, length, 0);
  return mtx_transform_point(dst, &m, &up);
}

// Turns the direction along the arc and blends the length separately. From (2, 0, 0) to (0, 4, 0)
// at t = 0.5 the direction is (0.71, 0.71, 0) and the length 3, giving about (2.12, 2.12, 0).
Vector3* vec_slerp(Vector3* dst, const Vector3* a, const Vector3* b, float t) {
  const float la = math_sqrtf(vec3_dot(*a, *a));
  const float lb = math_sqrtf(vec3_dot(*b, *b));
  // A zero vector has no direction to turn from, so the other one is just scaled; the next case
  // also covers two zero vectors.
  if (lb == 0.0f && la != 0.0f) {
    *dst = vec3_scaled(*a, 1.0f - t);
    return dst;
  }
  if (la == 0.0f) {
    *dst = vec3_scaled(*b, t);
    return dst;
  }
  const Vector3 p = vec3_scaled(*a, 1.0f / la);
  const Vector3 q = vec3_scaled(*b, 1.0f / lb);
  // Two unit vectors of one direction can dot to slightly above 1 in float;
  // the arc cosine of that would poison the whole result with NaN.
  const float d = math_clamp(vec3_dot(p, q), -1.0f, 1.0f);
  const float theta = math_acosf(d);
  const float st = math_sinf(theta);
  Vector3 r;
  // Near 0 and π the division by st below would blow up. The absolute value is needed because the
  // float result for π lies slightly above it, which makes the sine slightly negative.
  if (math_fabsf(st) < 1e-6f) {
    if (d > 0.0f) {
      // Same direction: the arc has no length, stay on it.
      r = vec3(math_lerp(p.x, q.x, t), math_lerp(p.y, q.y, t), math_lerp(p.z, q.z, t));
    } else {
      // Opposite directions: every great circle joins them; turn about an
      // axis perpendicular to p so the path stays on the unit sphere.
      Vector3 helper = math_fabsf(p.x) <= math_fabsf(p.y) && math_fabsf(p.x) <= math_fabsf(p.z)
                           ? vec3(1, 0, 0)
                       : math_fabsf(p.y) <= math_fabsf(p.z) ? vec3(0, 1, 0)
                                                            : vec3(0, 0, 1);
      Vector3 w;
      vec_cross(&w, &p, &helper);
      Vector3 perp;
      // Crossing twice leaves the part of helper perpendicular to p. Taking the axis where p is
      // smallest keeps helper well away from p, so that part cannot vanish.
      vec_cross(&perp, &w, &p);
      vec_normalize(&perp, &perp);
      const float ang = kPi * t;
      const float ca = math_cosf(ang), sa = math_sinf(ang);
      r = vec3(p.x * ca + perp.x * sa, p.y * ca + perp.y * sa, p.z * ca + perp.z * sa);
    }
  } else {
    const float wa = math_sinf((1.0f - t) * theta);
    const float wb = math_sinf(t * theta);
    r = vec3(p.x * wa + q.x * wb, p.y * wa + q.y * wb, p.z * wa + q.z * wb);
    r = vec3_scaled(r, 1.0f / st);
  }
  vec_normalize(&r, &r);
  *dst = vec3_scaled(r, math_lerp(la, lb, t));
  return dst;
}

// Same curve as spl_hermite, but s is clamped, so it stops at the end points. With zero tangents,
// from 0 to 1 at s = 0.5, it gives 0.125 × -2 + 0.25 × 3 = 0.5.
Vector3* vec_hermite(Vector3* dst, const Vector3* p0, const Vector3* t0, const Vector3* p1, const Vector3* t1,
                     float s) {
  s = math_clamp01(s);
  const float s2 = s * s;
  const float s3 = s2 * s;
  auto comp = [&](float a0, float b0, float a1, float b1) {
    return a0 + s3 * (2.0f * a0 - 2.0f * a1 + b0 + b1) + s2 * (-3.0f * a0 + 3.0f * a1 - 2.0f * b0 - b1) +
           s * b0;
  };
  *dst = vec3(comp(p0->x, t0->x, p1->x, t1->x), comp(p0->y, t0->y, p1->y, t1->y),
              comp(p0->z, t0->z, p1->z, t1->z));
  return dst;
}

// d is scaled with the normal so that the plane stays in place: (0, 3, 0, -6) becomes (0, 1, 0,
// -2), still y = 2. A zero normal clears d as well.
Plane* plane_normalize(Plane* dst, const Plane* src) {
  const float s = src->a * src->a + src->b * src->b + src->c * src->c;
  if (s == 0.0f) {
    *dst = Plane{0, 0, 0, 0};
    return dst;
  }
  const float k = 1.0f / math_sqrtf(s);
  *dst = Plane{src->a * k, src->b * k, src->c * k, src->d * k};
  return dst;
}

// Describes the same set of points with its positive side swapped.
Plane* plane_negate(Plane* dst, const Plane* src) {
  *dst = Plane{-src->a, -src->b, -src->c, -src->d};
  return dst;
}

// A true distance only for a unit normal: plane (0, 2, 0, -4) gives 6 for a point at y = 5, though
// it is 3 away.
float plane_distance(const Plane* plane, const Vector3* p) {
  return plane->a * p->x + plane->b * p->y + plane->c * p->z + plane->d;
}

float plane_dot_dir(const Plane* plane, const Vector3* v) {
  return plane->a * v->x + plane->b * v->y + plane->c * v->z;
}

// The offset leads from the foot to p, and the plane need not be normalised. The foot pointer is
// returned when given, otherwise the offset pointer.
Vector3* plane_project_point(Vector3* offset_out, Vector3* foot_out, const Vector3* p, const Plane* plane) {
  Plane n;
  plane_normalize(&n, plane);
  const float k = n.a * p->x + n.b * p->y + n.c * p->z + n.d;
  const Vector3 offset = vec3(k * n.a, k * n.b, k * n.c);
  const Vector3 foot = vec3_sub(*p, offset);
  if (offset_out) *offset_out = offset;
  if (foot_out) *foot_out = foot;
  return foot_out ? foot_out : offset_out;
}

namespace {

// Squared distance from p to the line through `point` along d.
float line_dist_sq(const Vector3& point, const Vector3& d, const Vector3& p) {
  const float dd = vec3_dot(d, d);
  if (dd == 0.0f) return 0.0f;
  const Vector3 v = vec3_sub(point, p);
  const float dv = vec3_dot(d, v);
  // Removes the part of v along d by Pythagoras. Rounding can push the difference just below zero
  // for a point on the line, hence the clamp.
  const float r = vec3_dot(v, v) - dv * dv / dd;
  return r < 0.0f ? 0.0f : r;
}

}  // namespace

float vec_point_line_dist_sq(const Vector3* a, const Vector3* b, const Vector3* p) {
  return line_dist_sq(*a, vec3_sub(*b, *a), *p);
}

// Measures to the whole line, so a point behind origin is compared with the line's backward
// extension.
float vec_point_ray_dist_sq(const Vector3* origin, const Vector3* dir, const Vector3* p) {
  return line_dist_sq(*origin, *dir, *p);
}

int vec_line_within_radius(const Vector3* origin, const Vector3* dir, const Vector3* p, float r) {
  // line_dist_sq answers 0 for a zero direction, which would pass for every radius, so that case
  // is refused first.
  if (vec3_dot(*dir, *dir) == 0.0f) return 0;
  return r * r >= line_dist_sq(*origin, *dir, *p) ? 1 : 0;
}

// Finds the point of the segment nearest to c: the start when c lies behind it, the end when c
// lies beyond it, otherwise the perpendicular foot. For d = (10, 0, 0) from the origin, c = (4, 3,
// 0) and r = 3: k = 40, dd = 100, and 25 - 40 × 0.4 = 9, which just touches.
int vec_segment_sphere_touch(const Vector3* start, const Vector3* d, const Vector3* c, float r) {
  const Vector3 p = vec3_sub(*c, *start);
  const float k = vec3_dot(*d, p);
  float dist_sq;
  if (k < 0.0f) {
    dist_sq = vec_len_sq(&p);
  } else {
    const float dd = vec_len_sq(d);
    // Also catches a zero-length d, where both sides are 0, before k / dd could become 0 / 0.
    if (dd <= k) {
      const Vector3 end = vec3(start->x + d->x, start->y + d->y, start->z + d->z);
      dist_sq = vec_dist_sq(&end, c);
    } else {
      dist_sq = vec_len_sq(&p) - k * (k / dd);
    }
  }
  return r * r >= dist_sq ? 1 : 0;
}

int vec_sphere_overlap(const Vector3* c1, float r1, const Vector3* c2, float r2) {
  const float s = r1 + r2;
  return vec_dist_sq(c1, c2) <= s * s ? 1 : 0;
}

// The foot is not clamped to the segment; the return value says whether it lies on it. Projecting
// (6, 3, 0) on (0, 0, 0) to (4, 0, 0) gives t = 24 / 16 = 1.5, foot (6, 0, 0) and result 0.
int vec_project_on_segment(Vector3* offset_out, Vector3* foot_out, const Vector3* p, const Vector3* a,
                           const Vector3* b) {
  const Vector3 ab = vec3_sub(*b, *a);
  const float len_sq = vec3_dot(ab, ab);
  // A zero-length segment projects onto its one point instead of 0/0.
  const float t = len_sq == 0.0f ? 0.0f : vec3_dot(vec3_sub(*p, *a), ab) / len_sq;
  Vector3 foot;
  vec_lerp(&foot, a, b, t);
  const Vector3 offset = vec3_sub(*p, foot);
  if (offset_out) *offset_out = offset;
  if (foot_out) *foot_out = foot;
  return (t >= 0.0f && t <= 1.0f) ? 1 : 0;
}

// Heights are ignored. The result is 1 for points exactly in line, 0 for a turn from +X toward +Z
// and 2 for the reverse.
int vec_orientation_xz(const Vector3* a, const Vector3* b, const Vector3* c) {
  const float k = (b->x - a->x) * (c->z - a->z) - (b->z - a->z) * (c->x - a->x);
  if (k > 0.0f) return 0;
  if (k < 0.0f) return 2;
  return 1;
}

namespace {

inline bool between(float v, float u, float w) {
  return (u <= v && v <= w) || (w <= v && v <= u);
}

inline float axis_of(const Vector3& v, int k) {
  return k == 0 ? v.x : (k == 1 ? v.y : v.z);
}

bool inside_box(const Vector3& p, const Vector3& lo, const Vector3& hi) {
  return between(p.x, lo.x, hi.x) && between(p.y, lo.y, hi.y) && between(p.z, lo.z, hi.z);
}

}  // namespace

// Once both ends are known to be outside, a hit has to pass through a face, so each face plane is
// cut with the segment and the cut checked on the other two axes. box_min must not exceed box_max
// on any axis.
int vec_segment_aabb(const Vector3* start, const Vector3* dir, const Vector3* box_min,
                     const Vector3* box_max) {
  const Vector3& s = *start;
  const Vector3 e = vec3(s.x + dir->x, s.y + dir->y, s.z + dir->z);
  if (inside_box(s, *box_min, *box_max)) return 1;
  if (inside_box(e, *box_min, *box_max)) return 1;
  struct Face {
    int axis;
    bool use_max;
  };
  static constexpr Face kFaces[6] = {{1, true}, {1, false}, {0, true}, {0, false}, {2, true}, {2, false}};
  for (const Face& face : kFaces) {
    const int k = face.axis;
    const float f = axis_of(face.use_max ? *box_max : *box_min, k);
    const float sk = axis_of(s, k);
    const float ek = axis_of(e, k);
    if (!between(f, sk, ek)) continue;
    bool hit = true;
    for (int j = 0; j < 3; ++j) {
      if (j == k) continue;
      const float sj = axis_of(s, j);
      const float ej = axis_of(e, j);
      const float cj = sj + (f - sk) * (sj - ej) / (sk - ek);
      // A segment lying in the face plane makes cj 0 / 0; the negated test rejects that NaN, and
      // contact is then found on a face the segment crosses.
      if (!(axis_of(*box_min, j) <= cj && cj <= axis_of(*box_max, j))) {
        hit = false;
        break;
      }
    }
    if (hit) return 1;
  }
  return 0;
}

// Reports the near crossing. For dir (10, 0, 0) from the origin, c = (6, 0, 0) and r = 2: a = -6,
// disc = 4, e = 4, so t is 0.4, the point (4, 0, 0) and the normal (-1, 0, 0). From inside the
// sphere the near crossing lies behind origin and t is negative.
int vec_ray_sphere(const Vector3* origin, const Vector3* dir, const Vector3* c, float r, float* t_out,
                   Vector3* point_out, Vector3* normal_out) {
  if (!vec_segment_sphere_touch(origin, dir, c, r)) return 0;
  const Vector3 p = vec3_sub(*origin, *c);
  Vector3 q;
  vec_normalize(&q, dir);
  const float a = vec3_dot(q, p);
  float disc = a * a - vec_len_sq(&p) + r * r;
  // The pre-test already found contact; a slightly negative value is a
  // grazing touch lost to rounding, so take it as tangent and still report
  // where it is.
  if (disc < 0.0f) disc = 0.0f;
  const float e = -a - math_sqrtf(disc);
  const Vector3 hit = vec3(origin->x + q.x * e, origin->y + q.y * e, origin->z + q.z * e);
  float len = vec_len(dir);
  if (len == 0.0f) len = 1.0f;
  // e is a distance along the unit direction; dividing by the length turns it into a fraction of
  // dir.
  if (t_out) *t_out = e / len;
  if (point_out) *point_out = hit;
  if (normal_out) {
    const Vector3 n = vec3_sub(hit, *c);
    vec_normalize(normal_out, &n);
  }
  return 1;
}

// One-sided: the winding A, B, C sets the normal, and a dir that moves along it is refused.
// Contact must fall within dir's own length.
int vec_ray_triangle(Vector3* point_out, Vector3* normal_out, const Vector3* tri, const Vector3* origin,
                     const Vector3* dir) {
  const Vector3 &A = tri[0], &B = tri[1], &C = tri[2];
  const Vector3 ab = vec3_sub(B, A);
  const Vector3 bc = vec3_sub(C, B);
  Vector3 n;
  vec_cross(&n, &ab, &bc);
  vec_normalize(&n, &n);
  float a = vec3_dot(*dir, n);
  if (a > 0.0f) return 0;
  // Keeps the divisor away from zero. A parallel dir starting 1 unit in front of the plane then
  // gets t = 100000 and fails the range test.
  if (a > -0.00001f) a = -0.00001f;
  const float t = vec3_dot(vec3_sub(A, *origin), n) / a;
  if (t < 0.0f || t > 1.0f) return 0;
  const Vector3 s = vec3(origin->x + dir->x * t, origin->y + dir->y * t, origin->z + dir->z * t);
  const Vector3* edges[3][2] = {{&A, &B}, {&B, &C}, {&C, &A}};
  for (const auto& edge : edges) {
    const Vector3 ev = vec3_sub(*edge[1], *edge[0]);
    const Vector3 q = vec3_sub(s, *edge[0]);
    Vector3 x;
    vec_cross(&x, &ev, &q);
    // The hit must lie on the inner side of all three edges; a zero product means it is on an
    // edge, which counts as inside.
    if (vec3_dot(x, n) < 0.0f) return 0;
  }
  if (point_out) vec_add_scaled(point_out, origin, dir, t);
  if (normal_out) *normal_out = n;
  return 1;
}
