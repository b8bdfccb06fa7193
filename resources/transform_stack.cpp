/*
 * Keeps the current matrix at slots[depth] of the registry's one shared stack; a push copies the
 * top upwards, so work on the copy is undone by the matching pop.
 */
#include "resources/transform_stack.h"

#include "math/matrix.h"
#include "resources/registry_internal.h"

void xfs_reset() {
  TransformStack& s = g_registry.xfs;
  s.depth = 0;
  mtx_identity(&s.slots[0]);
}

void xfs_push() {
  TransformStack& s = g_registry.xfs;
  // Depth stops at 63, the last of the 64 slots, so depth + 1 stays inside the array.
  if (s.depth >= kTransformStackSlots - 1) return;
  s.slots[s.depth + 1] = s.slots[s.depth];
  ++s.depth;
}

void xfs_pop() {
  TransformStack& s = g_registry.xfs;
  if (s.depth > 0) --s.depth;
}

void xfs_load(const Matrix4* matrix) {
  Matrix4* top = xfs_top();
  if (matrix)
    *top = *matrix;
  else
    mtx_identity(top);
}

void xfs_multiply(const Matrix4* matrix) {
  if (!matrix) return;
  Matrix4* top = xfs_top();
  mtx_multiply(top, top, matrix);
}

Matrix4* xfs_top() { return &g_registry.xfs.slots[g_registry.xfs.depth]; }

Matrix4* xfs_parent() {
  TransformStack& s = g_registry.xfs;
  return s.depth > 0 ? &s.slots[s.depth - 1] : nullptr;
}

int32_t xfs_depth() { return g_registry.xfs.depth; }
