/*
 * Lets callers set up two cameras and read back the matrices, frustum planes, screen positions and
 * rays derived from them. A caller writes camera values through setters, and the derived data is
 * brought up to date when an updating getter next asks for it, so a run of setter calls is paid
 * for by one recompute. A matrix slot can be reached by number or through a named wrapper, with a
 * further set of wrappers for the current view. The order of calls matters where a slot is
 * overwritten by hand, because a later recompute fills the slots again.
 */
#pragma once
// View cameras and matrix slots. Two views, each with a camera, 22 matrix
// slots and 5 frustum plane sets kept in the engine record. Setters mark a
// view dirty; the updating getters recompute every slot and plane set of a
// dirty view in one pass. View and shadow-light indices outside 0..1 are
// ignored by setters and answer null or 0 from getters.
#include <cstdint>

#include "math/types.h"
#include "scene/view_state.h"

enum CameraViewMode : int32_t {
  CAM_MODE_POS_ANGLES = 0,
  CAM_MODE_LOOK_AT = 1,
  CAM_MODE_PLACEMENT = 2,
  CAM_MODE_VIEW = 3,
};

enum ViewMatrixSlot : int {
  CAM_SLOT_VIEW = 0,
  CAM_SLOT_CAMERA = 1,
  CAM_SLOT_PROJ = 2,
  CAM_SLOT_PROJ_VIEW = 3,
  CAM_SLOT_VIEW_PROJ = 4,
  CAM_SLOT_VIEW_PROJ2 = 5,
  // Light slots come in pairs, and the slot is the base plus the light index: light 1's projection
  // is 10 + 1 = 11. An index of 2 would land in the next group, as 6 + 2 = 8 is light 0's camera
  // slot.
  CAM_SLOT_LIGHT_VIEW = 6,        // + shadow light
  CAM_SLOT_LIGHT_CAMERA = 8,      // + shadow light
  CAM_SLOT_LIGHT_PROJ = 10,       // + shadow light
  CAM_SLOT_LIGHT_PROJ_VIEW = 12,  // + shadow light
  CAM_SLOT_LIGHT_VIEW_PROJ = 14,  // + shadow light
  CAM_SLOT_MIRROR_VIEW = 16,
  CAM_SLOT_MIRROR_CAMERA = 17,
  CAM_SLOT_MIRROR_PROJ = 18,
  CAM_SLOT_MIRROR_PROJ_VIEW = 19,
  CAM_SLOT_MIRROR_VIEW_PROJ = 20,
  // The highest slot number, so slots 0 to 21 fill the 22 places; another slot needs more room in
  // the record.
  CAM_SLOT_USER = 21,
};

enum FrustumSet : int {
  CAM_FRUSTUM_CAMERA = 0,
  CAM_FRUSTUM_CULL = 1,
  // Light 1 takes set 2 + 1 = 3, which is why the mirror set starts at 4.
  CAM_FRUSTUM_LIGHT = 2,  // + shadow light
  CAM_FRUSTUM_MIRROR = 4,
};

// Results of the projections.
constexpr int CAM_ON_SCREEN = 0;
// Success is zero and both failures are negative, so compare with the constants: a plain truth
// test on the result would be true for the points that are not on screen.
constexpr int CAM_BEHIND = -1;
constexpr int CAM_OUTSIDE = -2;

CameraState* cam_state(int view);

// Setters.
void cam_enable(int view, int flag);
void cam_set_mode(int view, int mode);
void cam_set_fov(int view, float radians);
void cam_set_center(int view, float cx, float cy);
void cam_set_pos_angles(int view, const Vector3* position, const EulerAngles* angles);
void cam_set_look_at(int view, const Vector3* eye, const Vector3* at, const Vector3* up);
void cam_set_matrix(int view, const Matrix4* matrix);
void cam_set_viewport(int view, int x, int y, int width, int height, float aspect);
void cam_set_viewport_rect(int view, int x, int y, int width, int height);
void cam_set_clip(int view, float near_clip, float far_clip, float far2);
void cam_set_near(int view, float near_clip);
void cam_set_far(int view, float far_clip);
void cam_set_far2(int view, float far2);
void cam_shake(int view, int frames, float amplitude_x, float amplitude_y, float decay, int priority);
void cam_set_current(int view);

// Matrix slots: setters copy without a dirty mark, getters update first.
void cam_set_slot(int view, int slot, const Matrix4* m);
Matrix4* cam_slot(int view, int slot);

// A matrix stored by these setters lasts until the next recompute. If the view is still dirty, the
// next updating getter replaces it, so override a slot after the camera setters have run and the
// view has been brought up to date.
void cam_set_view_mtx(int view, const Matrix4* m);
void cam_set_camera_mtx(int view, const Matrix4* m);
void cam_set_proj_mtx(int view, const Matrix4* m);
void cam_set_proj_view_mtx(int view, const Matrix4* m);
void cam_set_view_proj_mtx(int view, const Matrix4* m);
void cam_set_view_proj2_mtx(int view, const Matrix4* m);
void cam_set_light_view_mtx(int view, int i, const Matrix4* m);
void cam_set_light_camera_mtx(int view, int i, const Matrix4* m);
void cam_set_light_proj_mtx(int view, int i, const Matrix4* m);
void cam_set_light_proj_view_mtx(int view, int i, const Matrix4* m);
void cam_set_light_view_proj_mtx(int view, int i, const Matrix4* m);
void cam_set_mirror_view_mtx(int view, const Matrix4* m);
void cam_set_mirror_camera_mtx(int view, const Matrix4* m);
void cam_set_mirror_proj_mtx(int view, const Matrix4* m);
void cam_set_mirror_proj_view_mtx(int view, const Matrix4* m);
void cam_set_mirror_view_proj_mtx(int view, const Matrix4* m);
void cam_set_user_mtx(int view, const Matrix4* m);

// Test the result before using it: view 2, or shadow light 2, gives null.
Matrix4* cam_view_mtx(int view);
Matrix4* cam_camera_mtx(int view);
Matrix4* cam_proj_mtx(int view);
Matrix4* cam_proj_view_mtx(int view);
Matrix4* cam_view_proj_mtx(int view);
Matrix4* cam_view_proj2_mtx(int view);
Matrix4* cam_light_view_mtx(int view, int i);
Matrix4* cam_light_camera_mtx(int view, int i);
Matrix4* cam_light_proj_mtx(int view, int i);
Matrix4* cam_light_proj_view_mtx(int view, int i);
Matrix4* cam_light_view_proj_mtx(int view, int i);
Matrix4* cam_mirror_view_mtx(int view);
Matrix4* cam_mirror_camera_mtx(int view);
Matrix4* cam_mirror_proj_mtx(int view);
Matrix4* cam_mirror_proj_view_mtx(int view);
Matrix4* cam_mirror_view_proj_mtx(int view);
Matrix4* cam_user_mtx(int view);

// These take no view index, so their answer depends on the view last chosen with cam_set_current.
Matrix4* cam_cur_view_mtx();
Matrix4* cam_cur_camera_mtx();
Matrix4* cam_cur_proj_mtx();
Matrix4* cam_cur_proj_view_mtx();
Matrix4* cam_cur_view_proj_mtx();
Matrix4* cam_cur_view_proj2_mtx();
Matrix4* cam_cur_light_view_mtx(int i);
Matrix4* cam_cur_light_camera_mtx(int i);
Matrix4* cam_cur_light_proj_mtx(int i);
Matrix4* cam_cur_light_proj_view_mtx(int i);
Matrix4* cam_cur_light_view_proj_mtx(int i);
Matrix4* cam_cur_mirror_view_mtx();
Matrix4* cam_cur_mirror_camera_mtx();
Matrix4* cam_cur_mirror_proj_mtx();
Matrix4* cam_cur_mirror_proj_view_mtx();
Matrix4* cam_cur_mirror_view_proj_mtx();
Matrix4* cam_cur_user_mtx();

// Updating getters.
Vector3* cam_position(int view);
EulerAngles* cam_angles(int view);
Matrix4* cam_placement(int view);
FrustumPlanes* cam_frustum(int view);
FrustumPlanes* cam_cull_frustum(int view);
FrustumPlanes* cam_light_frustum(int view, int i);
FrustumPlanes* cam_mirror_frustum(int view);
FrustumExtents* cam_proj_extents(int view);

// Plain reads.
int cam_is_enabled(int view);
int cam_mode(int view);
// A stored 0 and the 0 given for a bad view index look the same to the caller.
float cam_fov(int view);
float cam_center_x(int view);
float cam_center_y(int view);
Vector3* cam_at(int view);
Vector3* cam_up(int view);
float cam_aspect(int view);
float cam_near(int view);
float cam_far(int view);
float cam_far2(int view);
int cam_current();
float cam_shake_x(int view);
float cam_shake_y(int view);
void cam_viewport(int view, int* x, int* y, int* width, int* height);

// Update and projections.
void cam_update(int view);
// Takes lens values directly and no view index, so extents can be worked out for a lens that
// belongs to neither view.
FrustumExtents* cam_calc_extents(FrustumExtents* out, float fov, float aspect, float cx, float cy,
                                 float near_clip, float far_clip);
int cam_world_to_ndc(int view, float* x, float* y, const Vector3* point);
int cam_world_to_screen(int view, float* x, float* y, const Vector3* point);
int cam_pixel_to_ray(int view, Vector3* direction, float px, float py);
int cam_uv_to_ray(int view, const FrustumExtents* extents, Vector3* direction, float u, float v);
int cam_ndc_to_ray(int view, Vector3* direction, float nx, float ny);
// Unlike the ray functions above it, this one returns nothing, so the caller gets no failure code.
void cam_ndc_ray(int view, Vector3* origin, Vector3* direction, float nx, float ny);

// Defaults of both views (lights, fog, shadow lights, mirror and camera).
void cam_defaults();

Vector3* cam_vec3_copy(Vector3* dst, const Vector3* src);
Vector3* cam_vec3_scale(Vector3* dst, const Vector3* v, float s);
Vector3* cam_vec3_add(Vector3* dst, const Vector3* a, const Vector3* b);
