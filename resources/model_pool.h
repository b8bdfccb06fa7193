#pragma once
// The registry's 3D pools: models (GPU meshes with texture layers) and the
// payload copies of skeletons, motions, collision meshes, hit-sphere sets
// and camera paths. A copied payload keeps its byte offsets as stored (they
// are resolved against the copy's start when read), so the file layout is
// used unchanged on every pointer width; registration checks every offset
// and extent against the payload before the copy is accepted.
// Prefixes: mdl_ (also in model_skeleton.h).
#include <cstddef>
#include <cstdint>

#include "render/vertex_arrays.h"
#include "resources/registry.h"

struct ModelRecord {
  ResourceHeader header;
  const Vector3* bounds;  // &buffers.sphere_center while the model is live
  MeshBuffers buffers;
};

struct SkeletonRecord {
  ResourceHeader header;
  uint32_t* program;  // the BONE payload copy
  int32_t size;
  int32_t named_nodes;
};

struct MotionRecord {
  ResourceHeader header;
  uint8_t* data;  // the ANIM payload copy
  int32_t size;
};

struct CollisionMeshRecord {
  ResourceHeader header;
  uint8_t* mesh;  // the COLL payload copy
  int32_t size;
  // Which registration this is, never 0 for a registered mesh: what the
  // queries derive from a payload stays tied to the one it came from when a
  // record, or the arena bytes of its payload, are used again.
  uint32_t serial;
};

struct HitSphereSet {
  ResourceHeader header;  // its name lies inside the data
  uint8_t* data;          // the SHIT payload copy
  int32_t size;
  float radius;
};

struct CameraPathRecord {
  ResourceHeader header;
  int32_t key_count;
  uint32_t word3;
  float value4;
  float value5;
  uint8_t* keys;  // key_count keys of 16 bytes
};

// BONE program commands.
enum : uint32_t {
  BONE_NODE = 1,
  BONE_MATRIX = 2,
  BONE_PUSH = 3,
  BONE_POP = 4,
  BONE_END = 5,
};

// Models.
ResourceId mdl_create(const char* group, const char* name, const MeshDesc* desc, uint32_t name_flags);
void mdl_free(ResourceId id);
void mdl_resolve_textures();

// A model of n unindexed triangles whose positions, normals and texture
// coordinates are all zero, with one subset over them (one unnamed layer)
// and zero bounds; 0 when it cannot be made.
ResourceId mdl_create_empty(const char* group, const char* name, int32_t triangles);
// A unit cube (36 vertices, per-face normals, one texture set) centred on the
// origin, with one subset of its 12 triangles; the tables are static.
const MeshDesc* mdl_cube_tables();

// One triangle of a collision mesh as the queries hand it out.
struct CollTriangleInfo {
  Vector3 corners[3];
  Vector3 normal;
  Vector3 centroid;
  Vector3 sphere_centre;
  float radius;
};
// The triangles of all cells of a collision mesh (0 for a bad id), and the
// n-th of them counted cell by cell (false past the end, for a bad id or a
// null out).
int32_t mdl_coll_triangle_count(ResourceId id);
bool mdl_coll_triangle(ResourceId id, int32_t n, CollTriangleInfo* out);

// Registrations: the payload is copied into the pool's data arena; 0 when
// the pool is full, the copy does not fit or the payload is malformed.
ResourceId mdl_skeleton_register(const char* group, const char* name, const void* payload, size_t size);
ResourceId mdl_motion_register(const char* group, const char* name, const void* payload, size_t size);
ResourceId mdl_coll_register(const char* group, const char* name, const void* payload, size_t size);
ResourceId mdl_hits_register(const char* group, const char* name, const void* payload, size_t size);
ResourceId mdl_camera_register(const char* group, const char* name, const void* payload, size_t size);

void mdl_skeleton_free(ResourceId id);
void mdl_motion_free(ResourceId id);
void mdl_coll_free(ResourceId id);
void mdl_hits_free(ResourceId id);
void mdl_camera_free(ResourceId id);

// Payload checks shared with the loader. mdl_payload_range: bytes at offset
// lie inside a payload of size bytes. mdl_payload_text: a NUL-terminated
// text starts at offset inside the payload (offset 0 is no text: false).
// mdl_bone_check: the program reaches END inside the payload, every named
// NODE's name is such a text, and no name lies over the program's words or
// over another name (registration strips the names in place).
bool mdl_payload_range(size_t size, uint64_t offset, uint64_t bytes);
bool mdl_payload_text(const void* payload, size_t size, uint64_t offset);
bool mdl_bone_check(const void* payload, size_t size);
