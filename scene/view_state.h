#pragma once
// Per-view state the engine record holds: camera (with fog and shake),
// directional light, shadow lights and mirror plane. The camera and light
// modules read and write these records; the engine frame advances the shake,
// the light and fog fades and the shadow-light counts once per frame.
#include <cstdint>

#include "math/types.h"

constexpr int ENG_VIEW_COUNT = 2;
constexpr int ENG_SHADOW_LIGHTS = 2;
constexpr int CAM_MATRIX_SLOTS = 22;
constexpr int CAM_FRUSTUM_SETS = 5;

// Linear fog and the second depth range of one view.
struct FogState {
  int32_t enabled;
  float start;
  float end;
  uint32_t colour;
  float colour_rgba[4];
  int32_t fade_counter;
  int32_t fade_total;
  float from_start;
  float from_end;
  uint32_t from_colour;
  float to_start;
  float to_end;
  uint32_t to_colour;
  int32_t depth2_enabled;
  float depth2_start;
  float depth2_end;
};

struct CameraShake {
  int32_t frames;
  int32_t priority;
  float amplitude_x;
  float amplitude_y;
  float decay;
  float offset_x;
  float offset_y;
};

struct CameraState {
  int32_t enabled;
  int32_t dirty;
  int32_t mode;  // CameraViewMode
  Vector3 position;
  EulerAngles angles;
  Vector3 at;
  Vector3 up;
  Matrix4 placement;
  float fov;
  float center_x;
  float center_y;
  float near_clip;
  float far_clip;
  float far2;
  int32_t viewport_x;
  int32_t viewport_y;
  int32_t viewport_width;
  int32_t viewport_height;
  float aspect;
  FogState fog;
  CameraShake shake;
  FrustumExtents extents;
};

// One set of directional-light values: direction and axis (unit length),
// then the ARGB colours ambient, second ambient, diffuse and specular.
struct LightValues {
  Vector3 direction;
  Vector3 axis;
  uint32_t colours[4];
};

struct DirectionalLightState {
  LightValues current;
  LightValues base;
  LightValues target;
  LightValues flash;
  float colours_rgba[4][4];  // the current colours, each channel / 255
  int32_t fade_counter;
  int32_t fade_total;
  int32_t flash_counter;
};

struct ShadowLight {
  int32_t enabled;
  int32_t follow;
  Vector3 position;
  Vector3 direction;
  uint32_t colour;
  float colour_rgba[4];
  float distance;
  float focus;
  float radius;
  float fov;
  float near_clip;
  float far_clip;
  float bias;
};

struct MirrorPlane {
  int32_t enabled;
  Vector3 point;
  Vector3 normal;
  Plane plane;
};
