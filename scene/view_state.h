#pragma once
// Per-view state the engine record holds: camera (with fog and shake),
// directional light, shadow lights and mirror plane. Filled in with the
// view modules.
#include <cstdint>

struct CameraState {};
struct DirectionalLightState {};
struct ShadowLight {};
struct MirrorPlane {};
