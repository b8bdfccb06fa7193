/*
 * Keeps per-view camera state in g_engine and derives from it the matrix slots and frustum planes
 * that drawing and culling read. Most setters only store a value and mark the view dirty. The
 * matrix, frustum, position, angles, placement and extents getters call cam_update first, which
 * rebuilds everything in one pass when the view is both dirty and enabled: placement and view,
 * projections, shadow lights, mirror, then planes. The plain getters return stored fields without
 * updating. The conversion functions at the end build on the updated slots to go between world
 * points, screen coordinates and rays.
 */
#include "scene/camera.h"

#include <cstring>

#include "math/frustum.h"
#include "math/matrix.h"
#include "math/projection.h"
#include "math/scalar.h"
#include "math/vector.h"
#include "platform/engine.h"
#include "platform/engine_internal.h"
#include "scene/light.h"

namespace {

// World-unit margin used when a following light's radius reaches or exceeds its distance. It then
// becomes the near clip, which must stay above zero for a perspective projection.
constexpr float kFollowEpsilon = 0.001f;

bool view_ok(int view) {
  return view >= 0 && view < ENG_VIEW_COUNT;
}
bool light_ok(int i) {
  return i >= 0 && i < ENG_SHADOW_LIGHTS;
}

// The setters mark the view for the next update; nothing is derived here.
CameraState* dirty_state(int view) {
  // An out-of-range view gives null, which is why the setters can test the pointer and silently
  // ignore a bad index.
  CameraState* c = cam_state(view);
  if (c) c->dirty = 1;
  return c;
}

// Raw access with no range check and no update. cam_update and its helpers use this, because an
// updating getter would call back into cam_update while the view is still dirty.
Matrix4* slots(int view) {
  return g_engine.matrices[view];
}

// For a disabled view cam_update returns at once, so the pointer is still valid but shows the
// matrices of the last update made while the view was enabled. The pointer aims into g_engine, so
// its contents change with later updates.
Matrix4* updated_slot(int view, int slot) {
  if (!view_ok(view) || slot < 0 || slot >= CAM_MATRIX_SLOTS) return nullptr;
  cam_update(view);
  return &slots(view)[slot];
}

// The light index is checked separately because base + i could pass the slot range test and still
// land in another matrix's slots.
Matrix4* updated_light_slot(int view, int base, int i) {
  return light_ok(i) ? updated_slot(view, base + i) : nullptr;
}

void set_light_slot(int view, int base, int i, const Matrix4* m) {
  if (light_ok(i)) cam_set_slot(view, base + i, m);
}

// Only the view is checked; set must be a valid plane set, which the callers ensure by passing
// constants or an index that has passed light_ok.
FrustumPlanes* updated_planes(int view, int set) {
  if (!view_ok(view)) return nullptr;
  cam_update(view);
  return &g_engine.frustum_planes[view][set];
}

// The far plane is a separate argument so that one set of extents can serve two projections.
// cam_update relies on this to give the drawing and the culling volume the same side planes but
// different depths.
Matrix4* perspective_of(Matrix4* out, const FrustumExtents* e, float far_clip) {
  return mtx_perspective(out, e->left, e->right, e->bottom, e->top, e->near_z, far_clip);
}

// Shadow light i's placement, view and projection (update step 5).
void update_shadow_light(int view, int i, const Matrix4* camera) {
  // Reads the camera matrix, so it must run after the camera slot has been rebuilt. In follow mode
  // the fov, clip distances and position of the light are outputs and get overwritten here;
  // otherwise they are inputs.
  ShadowLight* s = env_shadow_state(view, i);
  Matrix4* m = slots(view);
  Matrix4& lv = m[CAM_SLOT_LIGHT_VIEW + i];
  Matrix4& lm = m[CAM_SLOT_LIGHT_CAMERA + i];
  Matrix4& lp = m[CAM_SLOT_LIGHT_PROJ + i];
  FrustumExtents ext;
  EulerAngles angles;
  vec_dir_to_angles(&angles, &s->direction);
  if (s->follow) {
    const float r = s->radius;
    const float d = s->distance;
    // The fitted sphere must lie wholly in front of the light: a radius that
    // reaches the eye (r >= d) moves the projection's eye back past it, so
    // near stays positive and the field of view below pi.
    float dp = r >= d ? r + kFollowEpsilon : d;
    // Covers a radius and distance that are both zero or negative, where the line above can still
    // give a dp of zero or less and the division below would fail.
    if (dp <= 0.0f) dp = kFollowEpsilon;
    // A cone from the eye that just touches the sphere has a half angle of asin(r / dp). With r =
    // 25 and d = 50 the fov is 2 * asin(0.5), or 60 degrees, with near 25 and far 75, so the depth
    // range encloses the sphere exactly.
    s->fov = 2.0f * math_asinf(r / dp);
    s->near_clip = dp - r;
    s->far_clip = dp + r;
    cam_calc_extents(&ext, s->fov, 1.0f, 0.5f, 0.5f, s->near_clip, s->far_clip);
    perspective_of(&lp, &ext, ext.far_z);
    // Rows 2 and 3 of the camera matrix are its forward axis and its world position. A camera at
    // the origin facing +z with focus 20 centres the sphere on (0, 0, 20); a light pointing
    // straight down from distance 50 then has its eye at (0, 50, 20).
    const Vector3 forward = {camera->m[2][0], camera->m[2][1], camera->m[2][2]};
    const Vector3 cam_pos = {camera->m[3][0], camera->m[3][1], camera->m[3][2]};
    Vector3 focus;
    vec_add_scaled(&focus, &cam_pos, &forward, s->focus);
    Vector3 eye;
    vec_add_scaled(&eye, &focus, &s->direction, -d);
    // The up vector is turned by the light's own angles. A fixed Y axis would be parallel to a
    // light that points straight down and leave the look-at without a defined roll.
    const Vector3 y_axis = {0.0f, 1.0f, 0.0f};
    Vector3 up;
    vec_turn(&up, &y_axis, angles.x, angles.y, 1.0f);
    // Stored back so that readers of the light state see the derived position, and so that the
    // light stays where it was if follow is later switched off.
    s->position = eye;
    mtx_look_at(&lm, &eye, &focus, &up, 0);
  } else {
    cam_calc_extents(&ext, s->fov, 1.0f, 0.5f, 0.5f, s->near_clip, s->far_clip);
    perspective_of(&lp, &ext, ext.far_z);
    mtx_from_pos_euler(&lm, &s->position, &angles);
  }
  mtx_inverse(&lv, &lm);
  // Both operand orders are kept, as for the camera. The VIEW_PROJ form is the one the light's
  // frustum planes are taken from.
  mtx_multiply(&m[CAM_SLOT_LIGHT_PROJ_VIEW + i], &lv, &lp);
  mtx_multiply(&m[CAM_SLOT_LIGHT_VIEW_PROJ + i], &lp, &lv);
}

}  // namespace

CameraState* cam_state(int view) {
  return view_ok(view) ? &g_engine.cameras[view] : nullptr;
}

// ------------------------------------------------------------------ setters

void cam_enable(int view, int flag) {
  // Does not mark the view dirty. Changes made while a view is disabled leave its dirty flag set,
  // so the first update after enabling applies them.
  if (CameraState* c = cam_state(view)) c->enabled = flag;
}

void cam_set_mode(int view, int mode) {
  if (CameraState* c = dirty_state(view)) c->mode = mode;
}

void cam_set_fov(int view, float radians) {
  if (CameraState* c = dirty_state(view)) c->fov = radians;
}

void cam_set_center(int view, float cx, float cy) {
  if (CameraState* c = dirty_state(view)) {
    c->center_x = cx;
    c->center_y = cy;
  }
}

void cam_set_pos_angles(int view, const Vector3* position, const EulerAngles* angles) {
  if (CameraState* c = dirty_state(view)) {
    // A null pointer keeps the stored value, so position and angles can be set separately.
    if (position) c->position = *position;
    if (angles) c->angles = *angles;
  }
}

void cam_set_look_at(int view, const Vector3* eye, const Vector3* at, const Vector3* up) {
  if (CameraState* c = dirty_state(view)) {
    if (eye) c->position = *eye;
    if (at) c->at = *at;
    // Unlike eye and at, a null up does not keep the old value but resets it to +Y. The mode is
    // not touched here, so the look-at point has no effect until CAM_MODE_LOOK_AT is set.
    c->up = up ? *up : Vector3{0.0f, 1.0f, 0.0f};
  }
}

void cam_set_matrix(int view, const Matrix4* matrix) {
  CameraState* c = dirty_state(view);
  // The meaning depends on the mode: camera to world in CAM_MODE_PLACEMENT, world to camera in
  // CAM_MODE_VIEW. In the position-and-angles and look-at modes the next update overwrites it.
  if (c && matrix) c->placement = *matrix;
}

void cam_set_viewport(int view, int x, int y, int width, int height, float aspect) {
  if (CameraState* c = dirty_state(view)) {
    c->viewport_x = x;
    c->viewport_y = y;
    // A size of zero is stored as 1, which keeps later divisions by the viewport size defined. The
    // aspect is taken as given, so it may differ from width / height.
    c->viewport_width = width == 0 ? 1 : width;
    c->viewport_height = height == 0 ? 1 : height;
    c->aspect = aspect;
  }
}

void cam_set_viewport_rect(int view, int x, int y, int width, int height) {
  // The aspect follows the stored size, so a height of 0 (stored as 1) does
  // not divide by zero.
  const int w = width == 0 ? 1 : width;
  const int h = height == 0 ? 1 : height;
  cam_set_viewport(view, x, y, width, height, static_cast<float>(w) / static_cast<float>(h));
}

void cam_set_clip(int view, float near_clip, float far_clip, float far2) {
  if (CameraState* c = dirty_state(view)) {
    c->near_clip = near_clip;
    c->far_clip = far_clip;
    // far2 is the far distance of the culling projection and is held to at most far_clip: far 100
    // with far2 250 stores 100.
    c->far2 = far_clip < far2 ? far_clip : far2;
  }
}

void cam_set_near(int view, float near_clip) {
  if (CameraState* c = dirty_state(view)) c->near_clip = near_clip;
}

void cam_set_far(int view, float far_clip) {
  if (CameraState* c = dirty_state(view)) c->far_clip = far_clip;
}

void cam_set_far2(int view, float far2) {
  // Limited by the far_clip stored at this moment, so set the far distance first when changing
  // both.
  if (CameraState* c = dirty_state(view)) c->far2 = c->far_clip < far2 ? c->far_clip : far2;
}

void cam_shake(int view, int frames, float amplitude_x, float amplitude_y, float decay, int priority) {
  CameraState* c = cam_state(view);
  if (!c) return;
  CameraShake& s = c->shake;
  // A lower number means a higher priority. While a shake of priority 2 is running, a request of
  // priority 3 is dropped, but one of 2 or 1 replaces it. With no frames left, any request is
  // accepted. The view is not marked dirty, since cam_update does not use the shake.
  if (s.frames > 0 && s.priority < priority) return;
  s.frames = frames;
  s.priority = priority;
  s.amplitude_x = amplitude_x;
  s.amplitude_y = amplitude_y;
  s.decay = decay;
}

void cam_set_current(int view) {
  // An invalid index leaves the current view as it was, so the cam_cur_ functions keep working on
  // the last accepted one.
  if (view_ok(view)) g_engine.current_view = view;
}

// ------------------------------------------------------------- matrix slots

void cam_set_slot(int view, int slot, const Matrix4* m) {
  // Writes the slot directly without marking the view dirty or recomputing products and planes
  // that depend on it. If the view is already dirty, the next updating getter rebuilds the derived
  // slots and discards the override, so bring the view up to date before calling this.
  if (!view_ok(view) || slot < 0 || slot >= CAM_MATRIX_SLOTS || !m) return;
  slots(view)[slot] = *m;
}

Matrix4* cam_slot(int view, int slot) {
  return updated_slot(view, slot);
}

void cam_set_view_mtx(int view, const Matrix4* m) {
  cam_set_slot(view, CAM_SLOT_VIEW, m);
}
void cam_set_camera_mtx(int view, const Matrix4* m) {
  cam_set_slot(view, CAM_SLOT_CAMERA, m);
}
void cam_set_proj_mtx(int view, const Matrix4* m) {
  cam_set_slot(view, CAM_SLOT_PROJ, m);
}
void cam_set_proj_view_mtx(int view, const Matrix4* m) {
  cam_set_slot(view, CAM_SLOT_PROJ_VIEW, m);
}
void cam_set_view_proj_mtx(int view, const Matrix4* m) {
  cam_set_slot(view, CAM_SLOT_VIEW_PROJ, m);
}
void cam_set_view_proj2_mtx(int view, const Matrix4* m) {
  cam_set_slot(view, CAM_SLOT_VIEW_PROJ2, m);
}
void cam_set_light_view_mtx(int view, int i, const Matrix4* m) {
  set_light_slot(view, CAM_SLOT_LIGHT_VIEW, i, m);
}
void cam_set_light_camera_mtx(int view, int i, const Matrix4* m) {
  set_light_slot(view, CAM_SLOT_LIGHT_CAMERA, i, m);
}
void cam_set_light_proj_mtx(int view, int i, const Matrix4* m) {
  set_light_slot(view, CAM_SLOT_LIGHT_PROJ, i, m);
}
void cam_set_light_proj_view_mtx(int view, int i, const Matrix4* m) {
  set_light_slot(view, CAM_SLOT_LIGHT_PROJ_VIEW, i, m);
}
void cam_set_light_view_proj_mtx(int view, int i, const Matrix4* m) {
  set_light_slot(view, CAM_SLOT_LIGHT_VIEW_PROJ, i, m);
}
void cam_set_mirror_view_mtx(int view, const Matrix4* m) {
  cam_set_slot(view, CAM_SLOT_MIRROR_VIEW, m);
}
void cam_set_mirror_camera_mtx(int view, const Matrix4* m) {
  cam_set_slot(view, CAM_SLOT_MIRROR_CAMERA, m);
}
void cam_set_mirror_proj_mtx(int view, const Matrix4* m) {
  cam_set_slot(view, CAM_SLOT_MIRROR_PROJ, m);
}
void cam_set_mirror_proj_view_mtx(int view, const Matrix4* m) {
  cam_set_slot(view, CAM_SLOT_MIRROR_PROJ_VIEW, m);
}
void cam_set_mirror_view_proj_mtx(int view, const Matrix4* m) {
  cam_set_slot(view, CAM_SLOT_MIRROR_VIEW_PROJ, m);
}
void cam_set_user_mtx(int view, const Matrix4* m) {
  // cam_update does not write this slot, so a matrix stored here survives updates.
  cam_set_slot(view, CAM_SLOT_USER, m);
}

Matrix4* cam_view_mtx(int view) {
  return updated_slot(view, CAM_SLOT_VIEW);
}
Matrix4* cam_camera_mtx(int view) {
  return updated_slot(view, CAM_SLOT_CAMERA);
}
Matrix4* cam_proj_mtx(int view) {
  return updated_slot(view, CAM_SLOT_PROJ);
}
Matrix4* cam_proj_view_mtx(int view) {
  return updated_slot(view, CAM_SLOT_PROJ_VIEW);
}
Matrix4* cam_view_proj_mtx(int view) {
  return updated_slot(view, CAM_SLOT_VIEW_PROJ);
}
Matrix4* cam_view_proj2_mtx(int view) {
  return updated_slot(view, CAM_SLOT_VIEW_PROJ2);
}
Matrix4* cam_light_view_mtx(int view, int i) {
  return updated_light_slot(view, CAM_SLOT_LIGHT_VIEW, i);
}
Matrix4* cam_light_camera_mtx(int view, int i) {
  return updated_light_slot(view, CAM_SLOT_LIGHT_CAMERA, i);
}
Matrix4* cam_light_proj_mtx(int view, int i) {
  return updated_light_slot(view, CAM_SLOT_LIGHT_PROJ, i);
}
Matrix4* cam_light_proj_view_mtx(int view, int i) {
  return updated_light_slot(view, CAM_SLOT_LIGHT_PROJ_VIEW, i);
}
Matrix4* cam_light_view_proj_mtx(int view, int i) {
  return updated_light_slot(view, CAM_SLOT_LIGHT_VIEW_PROJ, i);
}
Matrix4* cam_mirror_view_mtx(int view) {
  return updated_slot(view, CAM_SLOT_MIRROR_VIEW);
}
Matrix4* cam_mirror_camera_mtx(int view) {
  return updated_slot(view, CAM_SLOT_MIRROR_CAMERA);
}
Matrix4* cam_mirror_proj_mtx(int view) {
  return updated_slot(view, CAM_SLOT_MIRROR_PROJ);
}
Matrix4* cam_mirror_proj_view_mtx(int view) {
  return updated_slot(view, CAM_SLOT_MIRROR_PROJ_VIEW);
}
Matrix4* cam_mirror_view_proj_mtx(int view) {
  return updated_slot(view, CAM_SLOT_MIRROR_VIEW_PROJ);
}
Matrix4* cam_user_mtx(int view) {
  return updated_slot(view, CAM_SLOT_USER);
}

Matrix4* cam_cur_view_mtx() {
  return cam_view_mtx(cam_current());
}
Matrix4* cam_cur_camera_mtx() {
  return cam_camera_mtx(cam_current());
}
Matrix4* cam_cur_proj_mtx() {
  return cam_proj_mtx(cam_current());
}
Matrix4* cam_cur_proj_view_mtx() {
  return cam_proj_view_mtx(cam_current());
}
Matrix4* cam_cur_view_proj_mtx() {
  return cam_view_proj_mtx(cam_current());
}
Matrix4* cam_cur_view_proj2_mtx() {
  return cam_view_proj2_mtx(cam_current());
}
Matrix4* cam_cur_light_view_mtx(int i) {
  return cam_light_view_mtx(cam_current(), i);
}
Matrix4* cam_cur_light_camera_mtx(int i) {
  return cam_light_camera_mtx(cam_current(), i);
}
Matrix4* cam_cur_light_proj_mtx(int i) {
  return cam_light_proj_mtx(cam_current(), i);
}
Matrix4* cam_cur_light_proj_view_mtx(int i) {
  return cam_light_proj_view_mtx(cam_current(), i);
}
Matrix4* cam_cur_light_view_proj_mtx(int i) {
  return cam_light_view_proj_mtx(cam_current(), i);
}
Matrix4* cam_cur_mirror_view_mtx() {
  return cam_mirror_view_mtx(cam_current());
}
Matrix4* cam_cur_mirror_camera_mtx() {
  return cam_mirror_camera_mtx(cam_current());
}
Matrix4* cam_cur_mirror_proj_mtx() {
  return cam_mirror_proj_mtx(cam_current());
}
Matrix4* cam_cur_mirror_proj_view_mtx() {
  return cam_mirror_proj_view_mtx(cam_current());
}
Matrix4* cam_cur_mirror_view_proj_mtx() {
  return cam_mirror_view_proj_mtx(cam_current());
}
Matrix4* cam_cur_user_mtx() {
  return cam_user_mtx(cam_current());
}

// --------------------------------------------------------- updating getters

Vector3* cam_position(int view) {
  // The update matters in every mode except position and angles, because there the position and
  // angles are written back from the finished camera matrix. Writing through the returned pointer
  // does not mark the view dirty.
  if (!view_ok(view)) return nullptr;
  cam_update(view);
  return &g_engine.cameras[view].position;
}

EulerAngles* cam_angles(int view) {
  if (!view_ok(view)) return nullptr;
  cam_update(view);
  return &g_engine.cameras[view].angles;
}

Matrix4* cam_placement(int view) {
  if (!view_ok(view)) return nullptr;
  cam_update(view);
  return &g_engine.cameras[view].placement;
}

FrustumPlanes* cam_frustum(int view) {
  return updated_planes(view, CAM_FRUSTUM_CAMERA);
}
FrustumPlanes* cam_cull_frustum(int view) {
  return updated_planes(view, CAM_FRUSTUM_CULL);
}
FrustumPlanes* cam_light_frustum(int view, int i) {
  return light_ok(i) ? updated_planes(view, CAM_FRUSTUM_LIGHT + i) : nullptr;
}
FrustumPlanes* cam_mirror_frustum(int view) {
  return updated_planes(view, CAM_FRUSTUM_MIRROR);
}

FrustumExtents* cam_proj_extents(int view) {
  if (!view_ok(view)) return nullptr;
  cam_update(view);
  return &g_engine.cameras[view].extents;
}

// -------------------------------------------------------------- plain reads

int cam_is_enabled(int view) {
  // These reads never trigger an update. They return what the setters stored, and 0 or null for an
  // invalid view.
  return view_ok(view) ? g_engine.cameras[view].enabled : 0;
}
int cam_mode(int view) {
  return view_ok(view) ? g_engine.cameras[view].mode : 0;
}
float cam_fov(int view) {
  return view_ok(view) ? g_engine.cameras[view].fov : 0.0f;
}
float cam_center_x(int view) {
  return view_ok(view) ? g_engine.cameras[view].center_x : 0.0f;
}
float cam_center_y(int view) {
  return view_ok(view) ? g_engine.cameras[view].center_y : 0.0f;
}
Vector3* cam_at(int view) {
  return view_ok(view) ? &g_engine.cameras[view].at : nullptr;
}
Vector3* cam_up(int view) {
  return view_ok(view) ? &g_engine.cameras[view].up : nullptr;
}
float cam_aspect(int view) {
  return view_ok(view) ? g_engine.cameras[view].aspect : 0.0f;
}
float cam_near(int view) {
  return view_ok(view) ? g_engine.cameras[view].near_clip : 0.0f;
}
float cam_far(int view) {
  return view_ok(view) ? g_engine.cameras[view].far_clip : 0.0f;
}
float cam_far2(int view) {
  return view_ok(view) ? g_engine.cameras[view].far2 : 0.0f;
}
int cam_current() {
  return g_engine.current_view;
}
float cam_shake_x(int view) {
  return view_ok(view) ? g_engine.cameras[view].shake.offset_x : 0.0f;
}
float cam_shake_y(int view) {
  return view_ok(view) ? g_engine.cameras[view].shake.offset_y : 0.0f;
}

void cam_viewport(int view, int* x, int* y, int* width, int* height) {
  const CameraState* c = cam_state(view);
  // Each output pointer may be null; for an invalid view none is written.
  if (!c) return;
  if (x) *x = c->viewport_x;
  if (y) *y = c->viewport_y;
  if (width) *width = c->viewport_width;
  if (height) *height = c->viewport_height;
}

// ------------------------------------------------------ update, projections

void cam_update(int view) {
  CameraState* c = cam_state(view);
  // A disabled view keeps its dirty flag, so its pending changes wait until it is enabled. Light
  // and mirror state is also read only past this point, so a change there has no effect until the
  // view is dirty.
  if (!c || !c->dirty || !c->enabled) return;
  Matrix4* m = slots(view);
  Matrix4& v = m[CAM_SLOT_VIEW];
  Matrix4& cam = m[CAM_SLOT_CAMERA];

  // Placement M and view V. The inverses write straight into their slots,
  // so a singular matrix leaves the slot as it was.
  switch (c->mode) {
    case CAM_MODE_POS_ANGLES:
      mtx_from_pos_euler(&cam, &c->position, &c->angles);
      mtx_inverse(&v, &cam);
      // Copied back so that cam_placement returns the camera matrix in this mode too.
      c->placement = cam;
      break;
    case CAM_MODE_LOOK_AT:
      mtx_look_at(&cam, &c->position, &c->at, &c->up, 0);
      mtx_inverse(&v, &cam);
      c->placement = cam;
      break;
    case CAM_MODE_PLACEMENT:
      cam = c->placement;
      mtx_inverse(&v, &cam);
      break;
    case CAM_MODE_VIEW:
      // Here the stored matrix is the view itself and the camera matrix is its inverse, so
      // placement must not be read as camera to world in this mode.
      v = c->placement;
      mtx_inverse(&cam, &v);
      break;
    default:
      mtx_identity(&cam);
      mtx_inverse(&v, &cam);
      break;
  }

  cam_calc_extents(&c->extents, c->fov, c->aspect, c->center_x, c->center_y, c->near_clip, c->far_clip);
  Matrix4& p = m[CAM_SLOT_PROJ];
  Matrix4 p2;
  perspective_of(&p, &c->extents, c->far_clip);
  // Same extents, nearer or equal far plane when far2 was set through its setters. It exists only
  // to build VIEW_PROJ2, from which the culling planes come.
  perspective_of(&p2, &c->extents, c->far2);
  // The two products differ only in operand order. VIEW_PROJ is the one that cam_world_to_ndc
  // applies to world points and that the planes are extracted from, so the orders must not be
  // swapped.
  mtx_multiply(&m[CAM_SLOT_PROJ_VIEW], &v, &p);
  mtx_multiply(&m[CAM_SLOT_VIEW_PROJ], &p, &v);
  mtx_multiply(&m[CAM_SLOT_VIEW_PROJ2], &p2, &v);

  // Runs after the camera slot is final, because following lights place their focus along the
  // camera's forward axis.
  for (int i = 0; i < ENG_SHADOW_LIGHTS; ++i) update_shadow_light(view, i, &cam);

  const MirrorPlane* mirror = env_mirror_state(view);
  Matrix4 r;
  mtx_reflection(&r, &mirror->plane);
  Matrix4& mv = m[CAM_SLOT_MIRROR_VIEW];
  Matrix4& op = m[CAM_SLOT_MIRROR_PROJ];
  // In the operand order used for VIEW_PROJ, the right-hand matrix acts first: a world point is
  // reflected in the mirror plane and then taken into view space.
  mtx_multiply(&mv, &v, &r);
  mtx_inverse(&m[CAM_SLOT_MIRROR_CAMERA], &mv);
  // Needs the mirrored view as well as the plane, so it must follow the product above. The mirror
  // gets its own projection here and leaves the camera's untouched.
  mtx_oblique_clip(&op, &p, &mv, &mirror->plane);
  mtx_multiply(&m[CAM_SLOT_MIRROR_PROJ_VIEW], &mv, &op);
  mtx_multiply(&m[CAM_SLOT_MIRROR_VIEW_PROJ], &op, &mv);

  FrustumPlanes* planes = g_engine.frustum_planes[view];
  // Planes come last because each set is read from a finished view-projection slot.
  frus_planes_from_matrix(&planes[CAM_FRUSTUM_CAMERA], &m[CAM_SLOT_VIEW_PROJ]);
  frus_planes_from_matrix(&planes[CAM_FRUSTUM_CULL], &m[CAM_SLOT_VIEW_PROJ2]);
  for (int i = 0; i < ENG_SHADOW_LIGHTS; ++i)
    frus_planes_from_matrix(&planes[CAM_FRUSTUM_LIGHT + i], &m[CAM_SLOT_LIGHT_VIEW_PROJ + i]);
  frus_planes_from_matrix(&planes[CAM_FRUSTUM_MIRROR], &m[CAM_SLOT_MIRROR_VIEW_PROJ]);

  // Keeps position and angles in step with the matrix in the other modes; cam_ndc_ray depends on
  // this for its ray start. It is skipped for position and angles, where they are the input and a
  // round trip could replace the caller's angles with an equivalent set.
  if (c->mode != CAM_MODE_POS_ANGLES) mtx_get_pos_euler(&c->position, &c->angles, &cam);
  // Cleared only at the end, so nothing above may call an updating getter for this view: it would
  // enter cam_update again without end.
  c->dirty = 0;
}

FrustumExtents* cam_calc_extents(FrustumExtents* out, float fov, float aspect, float cx, float cy,
                                 float near_clip, float far_clip) {
  // Shared by the camera and the shadow lights, so both get their extents by the same rule. The
  // lights pass an aspect of 1 and a centre of 0.5, 0.5 for a square, centred projection.
  return frus_from_fov(out, fov, aspect, cx, cy, near_clip, far_clip);
}

int cam_world_to_ndc(int view, float* x, float* y, const Vector3* point) {
  const CameraState* c = cam_state(view);
  if (!c || !c->enabled || !point) return CAM_OUTSIDE;
  const Matrix4* vp = cam_view_proj_mtx(view);
  const Vector4 p = {point->x, point->y, point->z, 1.0f};
  Vector4 clip;
  mtx_transform_vec4(&clip, vp, &p);
  float nx = clip.x;
  float ny = clip.y;
  // With w at zero the undivided clip values are used. A clip point of (2, 1) with w = 4 gives
  // (0.5, 0.25).
  if (clip.w != 0.0f) {
    nx /= clip.w;
    ny /= clip.w;
  }
  if (x) *x = nx;
  if (y) *y = ny;
  // The range test comes first, so CAM_BEHIND is returned only for a point behind the camera whose
  // divided coordinates fall inside the screen: (2, 1) with w = -4 gives (-0.5, -0.25) and
  // CAM_BEHIND. Depth is not tested, so a point past the far plane can still count as on screen.
  // The outputs are written in all three cases.
  if (nx < -1.0f || nx > 1.0f || ny < -1.0f || ny > 1.0f) return CAM_OUTSIDE;
  return clip.w < 0.0f ? CAM_BEHIND : CAM_ON_SCREEN;
}

int cam_world_to_screen(int view, float* x, float* y, const Vector3* point) {
  const CameraState* c = cam_state(view);
  if (!c || !c->enabled) return CAM_OUTSIDE;
  float nx = 0.0f;
  float ny = 0.0f;
  const int result = cam_world_to_ndc(view, &nx, &ny, point);
  // Without a point there is nothing to convert, so x and y stay unwritten.
  if (!point) return result;
  // Pixels are counted from the viewport's top left corner, with y turned to run downwards. In a
  // 1920 by 1080 viewport, (0.5, 0.5) becomes (1440, 270).
  if (x) *x = (nx * 0.5f + 0.5f) * static_cast<float>(c->viewport_width);
  if (y) *y = (-ny * 0.5f + 0.5f) * static_cast<float>(c->viewport_height);
  return result;
}

int cam_pixel_to_ray(int view, Vector3* direction, float px, float py) {
  const CameraState* c = cam_state(view);
  if (!c) return CAM_OUTSIDE;
  // Must precede the call below, which receives the extents by pointer and reads them before it
  // fetches the camera matrix.
  cam_update(view);
  if (c->viewport_width == 0 || c->viewport_height == 0) return CAM_OUTSIDE;
  // Window pixels become fractions of the viewport: with x = 100 and width 800, pixel 500 gives u
  // = 0.5.
  const float u = (px - static_cast<float>(c->viewport_x)) / static_cast<float>(c->viewport_width);
  const float v = (py - static_cast<float>(c->viewport_y)) / static_cast<float>(c->viewport_height);
  return cam_uv_to_ray(view, &c->extents, direction, u, v);
}

int cam_uv_to_ray(int view, const FrustumExtents* extents, Vector3* direction, float u, float v) {
  if (!view_ok(view) || !extents) return CAM_OUTSIDE;
  // Picks a point on the near plane in camera space, with v = 0 at the top edge and v = 1 at the
  // bottom. The caller must pass extents that are already up to date. Coordinates outside 0..1
  // still produce a ray and only change the return value.
  const Vector3 p = {extents->left + (extents->right - extents->left) * u,
                     extents->top + (extents->bottom - extents->top) * v, extents->near_z};
  Vector3 n;
  vec_normalize(&n, &p);
  // Camera to world is slot 1 in every mode; the stored placement holds the
  // view matrix in view-matrix mode and would turn the ray backwards.
  if (direction) mtx_transform_dir(direction, cam_camera_mtx(view), &n);
  return (u >= 0.0f && u <= 1.0f && v >= 0.0f && v <= 1.0f) ? CAM_ON_SCREEN : CAM_OUTSIDE;
}

int cam_ndc_to_ray(int view, Vector3* direction, float nx, float ny) {
  const CameraState* c = cam_state(view);
  if (!c) return CAM_OUTSIDE;
  cam_update(view);
  // Turns -1..1 with y up into 0..1 with v down, so (-1, 1) maps to (0, 0) and (1, -1) to (1, 1).
  return cam_uv_to_ray(view, &c->extents, direction, nx * 0.5f + 0.5f, 0.5f - ny * 0.5f);
}

void cam_ndc_ray(int view, Vector3* origin, Vector3* direction, float nx, float ny) {
  const CameraState* c = cam_state(view);
  if (!c) return;
  // Up to date before the extents are read, so old and new data never mix.
  cam_update(view);
  const FrustumExtents& e = c->extents;
  // The ray starts on the near plane rather than at the eye, and its direction runs from the eye
  // through that start point.
  const Vector3 local = {(e.right - e.left) * 0.5f * nx, (e.top - e.bottom) * 0.5f * ny, c->near_clip};
  Vector3 p;
  mtx_transform_point(&p, cam_camera_mtx(view), &local);
  if (origin) *origin = p;
  if (direction) {
    Vector3 d;
    // Computed from the local p, not from origin, because origin may be null.
    vec_dir_between(&d, cam_position(view), &p);
    vec_normalize(direction, &d);
  }
}

// ----------------------------------------------------------------- defaults

void cam_defaults() {
  for (int view = 0; view < ENG_VIEW_COUNT; ++view) {
    env_defaults(view);
    // Only view 0 starts enabled. The others receive the same settings and stay dirty until they
    // are enabled.
    cam_enable(view, view == 0 ? 1 : 0);
    cam_set_mode(view, CAM_MODE_LOOK_AT);
    // A quarter of pi, or 45 degrees.
    cam_set_fov(view, 0.7853982f);
    cam_set_center(view, 0.5f, 0.5f);
    const Vector3 eye = {0.0f, 0.0f, 5.0f};
    const Vector3 at = {0.0f, 0.0f, 0.0f};
    cam_set_look_at(view, &eye, &at, nullptr);
    // Reads the screen size at the time of the call, so the engine must already know it; a size of
    // zero is stored as 1.
    cam_set_viewport_rect(view, 0, 0, eng_screen_width(), eng_screen_height());
    cam_set_clip(view, 0.1f, 100.0f, 100.0f);
    cam_shake(view, 0, 0.0f, 0.0f, 1.0f, 5);
  }
}

Vector3* cam_vec3_copy(Vector3* dst, const Vector3* src) {
  *dst = *src;
  return dst;
}

// The right-hand side is built in full before it is assigned, so dst may be the same vector as v.
// The same holds for the operands of cam_vec3_add.
Vector3* cam_vec3_scale(Vector3* dst, const Vector3* v, float s) {
  *dst = {v->x * s, v->y * s, v->z * s};
  return dst;
}

Vector3* cam_vec3_add(Vector3* dst, const Vector3* a, const Vector3* b) {
  *dst = {a->x + b->x, a->y + b->y, a->z + b->z};
  return dst;
}
