#pragma once
// Cylinder collision: upright cylinders that follow their owners' matrices.
// Once per frame every cylinder is placed at its owner's matrix, touching
// cylinders are pushed apart in the horizontal (XZ) plane in proportion to
// their masses, and the cylinders marked for it are pushed back inside six
// boundary planes (view 0's culling frustum unless extents were given).
// Owners read the push and apply it to their own placement.
//
// Masks: bits 0-29 the groups, bit 30 a body whose contacts push neither
// body, bit 31 a body that can be pushed.
// Prefixes: col_.
#include <cstdint>

#include "math/types.h"

enum : uint32_t {
  COL_LIVE = 1u << 0,
  COL_KEEP_INSIDE = 1u << 1,  // set by the owner: kept inside the boundary planes
  COL_GROUP_BITS = 0x3FFFFFFFu,
  COL_PUSHES_NOBODY = 1u << 30,
  COL_PUSHABLE = 1u << 31,
};

constexpr int32_t kColBodyCount = 128;
constexpr float kColBodyMass = 50.0f;

struct CylinderBody {
  uint32_t flags;
  uint32_t own_mask;
  uint32_t target_mask;
  uint32_t hit_mask;  // groups touched in the last step
  const Matrix4* transform;
  Vector3 position;  // the axis centre, refreshed every step and moved by pushes
  Vector3 push;      // the pushes of the last step (x and z)
  Vector3 offset;    // the centre in the owner's space
  float radius;
  float half_height;
  float mass;
  CylinderBody* prev;
  CylinderBody* next;
};

void col_init();
void col_term();
void col_reset();
void col_reset2();
void col_update();

// Null clears the boundary extents: the planes follow view 0's culling
// frustum again.
void col_set_boundary(const FrustumExtents* extents);
CylinderBody* col_create(const Matrix4* transform, float radius, float half_height, const Vector3* offset,
                         uint32_t own_mask, uint32_t target_mask);
// A body that is not live (already destroyed, or reset away) is left alone.
void col_destroy(CylinderBody* body);
int col_get_push(const CylinderBody* body, Vector3* push_out);
int32_t col_count();
