#pragma once
// Value records shared by the math library and everything that computes
// through it (cameras, sprites, shader constants, collision). Plain
// aggregates with the exact float layouts the device and the stored files
// use; nothing here may gain alignment or padding.
#include <cstdint>

struct Vector2 {
  float x, y;
};

struct Vector3 {
  float x, y, z;
};

struct Vector4 {
  float x, y, z, w;
};

// a·x + b·y + c·z + d = 0; the positive side is the inside (kept) side.
struct Plane {
  float a, b, c, d;
};

// Unit rotation (x, y, z, w); identity is (0, 0, 0, 1).
struct Quaternion {
  float x, y, z, w;
};

// Radians: x pitch (about X, positive looks down), y yaw (about Y), z roll
// (about Z). Composed roll first, then pitch, then yaw: Rz × Rx × Ry.
using EulerAngles = Vector3;

// Sixteen floats, row-major: m[r][c] is float number 4r + c. Row vectors
// (v' = v × M), rows 0..2 are the local axes, row 3 the translation. This is
// the layout the device takes unchanged.
struct Matrix4 {
  float m[4][4];
};

// Position, per-axis scale and rotation; its matrix is scale, then rotation,
// then translation (S × R × T).
struct SrtTransform {
  Vector3 position;
  Vector3 scale;
  Quaternion rotation;
};

// The near-plane rectangle in view space and the two depths, in the argument
// order of mtx_perspective.
struct FrustumExtents {
  float left, right, bottom, top;
  float near_z, far_z;
};

// Plane indices inside FrustumPlanes.
enum : int {
  FRUSTUM_NEAR = 0,
  FRUSTUM_FAR = 1,
  FRUSTUM_RIGHT = 2,
  FRUSTUM_LEFT = 3,
  FRUSTUM_BOTTOM = 4,
  FRUSTUM_TOP = 5,
};

// Six inward unit planes: near, far, right, left, bottom, top.
struct FrustumPlanes {
  Plane plane[6];
};

// Corner indices inside QuadCorners (strip order).
enum : int {
  QUAD_TOP_LEFT = 0,
  QUAD_TOP_RIGHT = 1,
  QUAD_BOTTOM_LEFT = 2,
  QUAD_BOTTOM_RIGHT = 3,
};

// Four screen corners: top-left, top-right, bottom-left, bottom-right.
// Around the perimeter they run 0, 1, 3, 2 (QUAD_PERIMETER_ORDER).
struct QuadCorners {
  Vector2 corner[4];
};

static_assert(sizeof(Vector2) == 8);
static_assert(sizeof(Vector3) == 12);
static_assert(sizeof(Vector4) == 16);
static_assert(sizeof(Plane) == 16);
static_assert(sizeof(Quaternion) == 16);
static_assert(sizeof(Matrix4) == 64);
static_assert(sizeof(SrtTransform) == 40);
static_assert(sizeof(FrustumExtents) == 24);
static_assert(sizeof(FrustumPlanes) == 96);
static_assert(sizeof(QuadCorners) == 32);
