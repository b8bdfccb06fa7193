#pragma once
// The camera most 3D tests and harness scenes look through: from (0, 0, -10)
// at the origin, up +y, 90 degrees (20 units across at the origin), near 1
// and far 100.
#include "math/types.h"
#include "scene/camera.h"

inline void standard_camera(int view) {
  cam_enable(view, 1);
  cam_set_mode(view, CAM_MODE_LOOK_AT);
  const Vector3 eye{0, 0, -10}, at{0, 0, 0}, up{0, 1, 0};
  cam_set_look_at(view, &eye, &at, &up);
  cam_set_fov(view, 1.5707964f);
  cam_set_clip(view, 1.0f, 100.0f, 100.0f);
}
