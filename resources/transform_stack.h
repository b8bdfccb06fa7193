#pragma once
// The registry's 64-deep matrix stack on which skeletons are walked.
// Out-of-range pushes and pops do nothing.
// Prefixes: xfs_.
#include <cstdint>

#include "math/types.h"

constexpr int32_t kTransformStackSlots = 64;

void xfs_reset();
void xfs_push();
void xfs_pop();
// The top becomes a copy of the matrix, or the identity for null.
void xfs_load(const Matrix4* matrix);
// top = M applied first, then the previous top.
void xfs_multiply(const Matrix4* matrix);
Matrix4* xfs_top();
// The slot below the top, null at depth 0.
Matrix4* xfs_parent();
int32_t xfs_depth();
