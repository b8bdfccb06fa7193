#pragma once
// Model mesh builder: turns a model chunk's separate streams (positions,
// normals, texture coordinates, blend weights, colours, each with its own
// list of three 16-bit indices per triangle) into a mesh description for the
// GPU mesh builder: one vertex per triangle corner (flat), or welded vertices
// with one 32-bit index list (indexed; the mesh buffers keep it in 16 bits
// when the vertices allow). It can add a smoothed-normal channel as texture
// set 1 and per-vertex tangents.
//
// Every offset, count and index of the payload is checked against its size
// first; a payload that does not hold together or an allocation that fails
// gives null and nothing allocated.
#include <cstddef>
#include <cstdint>

#include "math/types.h"
#include "render/vertex_arrays.h"

constexpr int MESH_MAX_INDEXED_TRIANGLES = 65534;
constexpr uint32_t MESH_PARAM_SMOOTH_NORMALS = 0x1;  // the set parameter's bit 0
constexpr uint32_t MESH_NAME_FLAG_NORMAL_MAP = 0x1;  // "NRx": tangents wanted

// One triangle corner while welding.
struct WeldCorner {
  uint32_t corner;          // 3 x triangle + 0..2
  uint32_t representative;  // the smallest corner of its run
  uint32_t key;
  uint32_t position, normal, colour, uv, weight;  // 0 for a missing stream
};

MeshDesc* mesh_build_flat(MeshDesc* desc, const char* group, const uint8_t* payload, size_t size,
                          uint32_t parameter, uint32_t name_flags);
MeshDesc* mesh_build_indexed(MeshDesc* desc, const char* group, const uint8_t* payload, size_t size,
                             uint32_t parameter, uint32_t name_flags);
void mesh_free_build(MeshDesc* desc);
void mesh_copy_bounds(MeshDesc* desc, const uint8_t* payload);
// Orders corners by weld key (unsigned), for the sort.
bool mesh_corner_compare(const WeldCorner* a, const WeldCorner* b);
Vector3* mesh_normalize(Vector3* out, const Vector3* v);
