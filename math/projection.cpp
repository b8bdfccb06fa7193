/*
 * Builds projection, camera, mirror and shadow matrices and reads Euler angles back out of
 * rotations. The camera builders reduce their input to a forward direction, derive the remaining
 * axes by cross products and store them through frame_rows. The Euler readers share one routine,
 * extract_euler, driven by a constant table per rotation order. Callers that may meet scaled
 * matrices need mtx_decompose, which normalises the axes before extracting.
 */
#include "math/projection.h"

#include "math/matrix.h"
#include "math/scalar.h"
#include "math/vector.h"

namespace {

constexpr float kHalfPi = 1.5707964f;

inline void set_row(Matrix4* m, int r, const Vector3& v, float w) {
  m->m[r][0] = v.x;
  m->m[r][1] = v.y;
  m->m[r][2] = v.z;
  m->m[r][3] = w;
}

inline bool is_zero(const Vector3& v) {
  return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

Matrix4* frame_rows(Matrix4* m, const Vector3& x, const Vector3& y, const Vector3& z, const Vector3* eye) {
  const Vector3 e = eye ? *eye : Vector3{0, 0, 0};
  set_row(m, 0, x, 0.0f);
  set_row(m, 1, y, 0.0f);
  set_row(m, 2, z, 0.0f);
  set_row(m, 3, e, 1.0f);
  return m;
}

Vector3 direction_between(const Vector3* eye, const Vector3* target) {
  const Vector3 e = eye ? *eye : Vector3{0, 0, 0};
  const Vector3 t = target ? *target : Vector3{0, 0, 0};
  return Vector3{t.x - e.x, t.y - e.y, t.z - e.z};
}

}  // namespace

// Clip w is the view z, so the off-centre terms sit in row 2, where the later divide by w turns
// them into constants. With near 1 and far 101, [2][2] is 1.01 and [3][2] is -1.01: z = 1 gives 0,
// and z = 101 gives 101, which is 1 after the divide.
Matrix4* mtx_perspective(Matrix4* m, float left, float right, float bottom, float top, float near_z,
                         float far_z) {
  *m = Matrix4{};
  m->m[0][0] = 2.0f * near_z / (right - left);
  m->m[1][1] = 2.0f * near_z / (top - bottom);
  m->m[2][0] = (right + left) / (left - right);
  m->m[2][1] = (top + bottom) / (bottom - top);
  m->m[2][2] = far_z / (far_z - near_z);
  m->m[2][3] = 1.0f;
  m->m[3][2] = near_z * far_z / (near_z - far_z);
  return m;
}

// w stays 1, so the centring offsets go in row 3. For left 0 and right 800, x = 800 gives 2 - 1 =
// 1.
Matrix4* mtx_ortho(Matrix4* m, float left, float right, float bottom, float top, float near_z, float far_z) {
  *m = Matrix4{};
  m->m[0][0] = 2.0f / (right - left);
  m->m[1][1] = 2.0f / (top - bottom);
  m->m[2][2] = 1.0f / (far_z - near_z);
  m->m[3][0] = (left + right) / (left - right);
  m->m[3][1] = (top + bottom) / (bottom - top);
  m->m[3][2] = near_z / (near_z - far_z);
  m->m[3][3] = 1.0f;
  return m;
}

Matrix4* mtx_look_at(Matrix4* m, const Vector3* eye, const Vector3* target, const Vector3* up, int flip) {
  const Vector3 d = direction_between(eye, target);
  return mtx_look_along(m, eye, &d, up, flip);
}

// Keeps the forward direction exact and tilts up to fit, the reverse of mtx_look_at_keep_up. flip
// turns Z away from the given direction.
Matrix4* mtx_look_along(Matrix4* m, const Vector3* eye, const Vector3* direction, const Vector3* up,
                        int flip) {
  Vector3 z;
  vec_normalize(&z, direction);
  if (flip) vec_negate(&z, &z);
  Vector3 u{0, 1, 0};
  if (up) vec_normalize(&u, up);
  Vector3 x;
  vec_cross(&x, &u, &z);
  // Parallel up and forward give a zero cross product; the nudge gives x a direction along +X
  // before y is derived from it.
  if (is_zero(x)) x.x += 0.00001f;
  Vector3 y;
  vec_cross(&y, &z, &x);
  vec_normalize(&x, &x);
  vec_normalize(&y, &y);
  return frame_rows(m, x, y, z, eye);
}

// Keeps up exact and levels the forward axis instead: looking from the origin at (0, 5, 5) with
// the default up gives Z = (0, 0, 1).
Matrix4* mtx_look_at_keep_up(Matrix4* m, const Vector3* eye, const Vector3* target, const Vector3* up,
                             int flip) {
  const Vector3 d = direction_between(eye, target);
  Vector3 y{0, 1, 0};
  if (up && !is_zero(*up)) vec_normalize(&y, up);
  Vector3 z;
  vec_normalize(&z, &d);
  if (flip) vec_negate(&z, &z);
  Vector3 x;
  vec_cross(&x, &y, &z);
  if (!is_zero(x)) {
    vec_cross(&z, &x, &y);
    vec_normalize(&x, &x);
    vec_normalize(&z, &z);
  } else {
    // Forward runs along up, so no heading can be derived; world X and Z complete the frame of the
    // default up.
    x = Vector3{1, 0, 0};
    z = Vector3{0, 0, 1};
  }
  return frame_rows(m, x, y, z, eye);
}

// The factor 2·n·n needs a unit normal, hence the normalised copy. For the plane y = 3 (normal (0,
// 1, 0), d = -3), [1][1] is -1 and [3][1] is 6, so y = 5 maps to 1.
Matrix4* mtx_reflection(Matrix4* m, const Plane* plane) {
  Plane p;
  plane_normalize(&p, plane);
  const float n[3] = {p.a, p.b, p.c};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m->m[i][j] = (i == j ? 1.0f : 0.0f) - 2.0f * n[i] * n[j];
    m->m[i][3] = 0.0f;
  }
  for (int j = 0; j < 3; ++j) m->m[3][j] = -2.0f * p.d * n[j];
  m->m[3][3] = 1.0f;
  return m;
}

// Projects along the light onto the plane; results need a divide by w. The signs keep w positive
// for a directional light travelling against the normal, or a point light above the caster. With a
// point light at (0, 10, 0) over y = 0, k is 10 and (1, 5, 0) gives (10, 0, 0) with w = 5, hence
// (2, 0, 0).
Matrix4* mtx_planar_shadow(Matrix4* m, const Vector3* light, const Plane* plane, int directional) {
  Plane p;
  plane_normalize(&p, plane);
  const float P[4] = {p.a, p.b, p.c, p.d};
  float L[4];
  float k;
  float sign;
  if (directional) {
    Vector3 l;
    vec_normalize(&l, light);
    L[0] = l.x, L[1] = l.y, L[2] = l.z, L[3] = 0.0f;
    k = p.a * L[0] + p.b * L[1] + p.c * L[2];
    sign = 1.0f;  // P_i·L_j - δij·k
  } else {
    L[0] = light->x, L[1] = light->y, L[2] = light->z, L[3] = 1.0f;
    k = p.a * L[0] + p.b * L[1] + p.c * L[2] + p.d;
    sign = -1.0f;  // δij·k - P_i·L_j
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m->m[i][j] = sign * (P[i] * L[j] - (i == j ? k : 0.0f));
  return m;
}

Matrix4* mtx_oblique_clip(Matrix4* dst, const Matrix4* projection, const Matrix4* view, const Plane* plane) {
  const Matrix4 P = *projection;
  Plane n;
  plane_normalize(&n, plane);
  Matrix4 vp;
  mtx_multiply(&vp, &P, view);
  mtx_inverse(&vp, &vp);
  // Planes transform by the inverse transpose of the matrix that moves points, here view followed
  // by projection.
  mtx_transpose(&vp, &vp);
  const Vector4 nv{n.a, n.b, n.c, n.d};
  Vector4 c;
  mtx_transform_vec4(&c, &vp, &nv);
  if (c.w == 0.0f) return mtx_copy(dst, &P);
  Plane cp{c.x, c.y, c.z, c.w};
  plane_normalize(&cp, &cp);
  // The plane is about to replace the depth column. With d at or below 0, points on the plane get
  // depth 0; otherwise negating and adding 1 puts them at depth 1. Either way its positive side
  // stays inside the 0..1 range.
  if (cp.d > 0.0f) {
    plane_negate(&cp, &cp);
    cp.d += 1.0f;
  }
  Matrix4 N;
  mtx_identity(&N);
  N.m[0][2] = cp.a;
  N.m[1][2] = cp.b;
  N.m[2][2] = cp.c;
  N.m[3][2] = cp.d;
  return mtx_multiply(dst, &N, &P);
}

namespace {

// One Euler extractor. Angle slots: 0 pitch, 1 yaw, 2 roll. An element is
// named by row and column.
struct Element {
  int r, c;
};

struct EulerLayout {
  Element tested;  // middle = asin(asin_sign·t)
  float asin_sign;
  int middle, first, last;   // slots of the middle, first- and last-applied angles
  Element first_y, first_x;  // first = atan2(first_sign·m[first_y], m[first_x])
  float first_sign;
  Element last_y, last_x;  // last = atan2(last_sign·m[last_y], m[last_x])
  float last_sign;
  Element pole_y, pole_x;  // at a pole: first = pole_sign·atan2(m[pole_y], m[pole_x])
  float pole_sign;
};

// Names give the order in which the turns act on a row vector. In kZxy, [2][1] holds -sin(pitch),
// so asin_sign is -1, and roll comes from atan2([0][1], [1][1]), where cos(pitch) cancels.
constexpr EulerLayout kZyx = {{2, 0}, 1, 1, 2, 0, {1, 0}, {0, 0}, -1, {2, 1}, {2, 2}, -1, {0, 1}, {1, 1}, 1};
constexpr EulerLayout kXzy = {{0, 1}, 1, 2, 0, 1, {2, 1}, {1, 1}, -1, {0, 2}, {0, 0}, -1, {1, 2}, {2, 2}, 1};
constexpr EulerLayout kYxz = {{1, 2}, 1, 0, 1, 2, {0, 2}, {2, 2}, -1, {1, 0}, {1, 1}, -1, {2, 0}, {0, 0}, 1};
constexpr EulerLayout kZxy = {{2, 1}, -1, 0, 2, 1, {0, 1}, {1, 1}, 1, {2, 0}, {2, 2}, 1, {1, 0}, {0, 0}, -1};
constexpr EulerLayout kXyz = {{0, 2}, -1, 1, 0, 2, {1, 2}, {2, 2}, 1, {0, 1}, {0, 0}, 1, {2, 1}, {1, 1}, -1};

// At or beyond ±1 (a pole) the middle angle is ±π/2, the last-applied angle
// 0 and the whole remaining turn goes to the first-applied one. NaN takes
// the general branch.
EulerAngles* extract_euler(EulerAngles* e, const Matrix4* m, const EulerLayout& l) {
  auto at = [m](Element x) { return m->m[x.r][x.c]; };
  const float t = at(l.tested);
  float angles[3];
  // Rounding can push t past ±1, where asin has no value. At a pole the first and last turns share
  // one axis, so the matrix fixes just their combination.
  if (t <= -1.0f || t >= 1.0f) {
    angles[l.middle] = (t <= -1.0f ? -kHalfPi : kHalfPi) * l.asin_sign;
    angles[l.last] = 0.0f;
    angles[l.first] = l.pole_sign * math_atan2f(at(l.pole_y), at(l.pole_x));
  } else {
    angles[l.middle] = math_asinf(l.asin_sign * t);
    angles[l.first] = math_atan2f(l.first_sign * at(l.first_y), at(l.first_x));
    angles[l.last] = math_atan2f(l.last_sign * at(l.last_y), at(l.last_x));
  }
  *e = EulerAngles{angles[0], angles[1], angles[2]};
  return e;
}

}  // namespace

EulerAngles* mtx_to_euler_zyx(EulerAngles* e, const Matrix4* m) {
  return extract_euler(e, m, kZyx);
}
EulerAngles* mtx_to_euler_xzy(EulerAngles* e, const Matrix4* m) {
  return extract_euler(e, m, kXzy);
}
EulerAngles* mtx_to_euler_yxz(EulerAngles* e, const Matrix4* m) {
  return extract_euler(e, m, kYxz);
}
EulerAngles* mtx_to_euler_zxy(EulerAngles* e, const Matrix4* m) {
  return extract_euler(e, m, kZxy);
}
EulerAngles* mtx_to_euler_xyz(EulerAngles* e, const Matrix4* m) {
  return extract_euler(e, m, kXyz);
}

Vector3* mtx_get_pos_euler(Vector3* pos, EulerAngles* e, const Matrix4* m) {
  const Matrix4 src = *m;
  if (pos) *pos = Vector3{src.m[3][0], src.m[3][1], src.m[3][2]};
  if (e) mtx_to_euler_zxy(e, &src);
  return pos;
}

Vector3* mtx_decompose(Vector3* pos, EulerAngles* e, Vector3* scales, const Matrix4* m) {
  const Matrix4 src = *m;
  if (scales) mtx_axis_scales(scales, &src);
  if (e) {
    // Scale would distort the angles: at scale 2, a pitch of 30° stores -1 at [2][1] and would
    // read as the 90° pole.
    Matrix4 n;
    mtx_normalize_rows(&n, &src);
    mtx_to_euler_zxy(e, &n);
  }
  if (pos) *pos = Vector3{src.m[3][0], src.m[3][1], src.m[3][2]};
  return pos;
}

EulerAngles* mtx_compose_euler(EulerAngles* e, const Matrix4* m, const EulerAngles* angles) {
  Matrix4 r;
  // mtx_rotation_euler leaves row 3 unset, and the full product reads it.
  mtx_identity(&r);
  mtx_rotation_euler(&r, angles);
  Matrix4 t;
  mtx_multiply(&t, &r, m);
  return mtx_to_euler_zxy(e, &t);
}
