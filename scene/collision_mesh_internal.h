#pragma once
// For the collision world, the tests and the benchmark.
//
// The sphere query of the collision mesh as it was first written: every
// cell of the grid tried in index order. cm_mesh_sphere tries only the
// cells the sphere can reach, in the same order, and must answer exactly
// as this does; the tests and the benchmark compare the two.
#include <cstddef>
#include <cstdint>

#include "math/types.h"

struct CollisionMeshRecord;

uint8_t cm_mesh_sphere_every_cell(const CollisionMeshRecord* rec, const Matrix4* matrix,
                                  const Vector3* centre, float radius, Vector3* point_out, float* depth_out,
                                  Vector3* normal_out, int32_t* attribute_out);

// Makes the lookup the segment query keeps for a mesh beside its payload,
// if it was not made yet (else the first segment query makes it).
void cm_mesh_prepare_segments(const CollisionMeshRecord* rec);
// The bytes of that lookup (made now if it was not yet); 0 for a mesh
// without one.
size_t cm_mesh_segment_lookup_bytes(const CollisionMeshRecord* rec);
