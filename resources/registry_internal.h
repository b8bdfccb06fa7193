#pragma once
// The registry's own record and the pool rules the kinds share. Only the
// registry's modules (registry, texture_pool, model_pool, mesh_list,
// transform_stack) include this.
// Prefixes: res_, arena_, tex_ (the shared pool and arena rules).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "math/types.h"
#include "resources/mesh_list.h"
#include "resources/registry.h"
#include "resources/transform_stack.h"

struct MeshSubset;
struct MeshBone;

// A byte block filled at a cursor and emptied by rollback. Its last byte is
// never used (fits are strict).
struct Arena {
  uint8_t* start;
  uint8_t* cursor;
  int32_t size;
  int32_t peak_use;
};

template <class R>
struct Pool {
  int32_t count;
  R* records;
  int32_t capacity;
  int32_t peak_count;
};

struct MeshEntryBlock {
  MeshEntry nodes[kMeshEntryCount];
  MeshEntry* scratch[kMeshEntryCount];
  MeshEntry* free_head;
  MeshEntry* cursor;
  MeshEntry* last;
  int32_t length;
  int32_t handed_out;
  int32_t capacity;
  int32_t peak_handed_out;
};

struct TransformStack {
  int32_t depth;
  Matrix4 slots[kTransformStackSlots];
};

struct ResourceRegistry {
  Pool<GroupEntry> groups;
  Arena group_names;
  Pool<TextureRecord> textures;
  Arena texture_names;
  Pool<AtlasImage> images;
  Arena image_names;
  Pool<DepthRecord> depths;
  Arena depth_names;
  Pool<ModelRecord> models;
  Arena model_names, layer_names, bone_names;
  Pool<MeshSubset> subsets;
  Pool<MeshBone> bones;
  Pool<SkeletonRecord> skeletons;
  Arena skeleton_data, skeleton_names;
  Pool<MotionRecord> motions;
  Arena motion_data, motion_names;
  Pool<CollisionMeshRecord> colls;
  Arena coll_data, coll_names;
  Pool<HitSphereSet> hits;
  Arena hits_data, hits_names;
  Pool<CameraPathRecord> cameras;
  Arena camera_data, camera_names;
  MeshEntryBlock mesh_entries;
  TransformStack xfs;
  int64_t texture_bytes;  // 64-bit: a few large textures pass 2 GB
  int32_t model_bytes;
  ResourceId builtin_ids[6];
  PoolMark own_mark;
};

extern ResourceRegistry g_registry;

// Arena operations: a text put returns the stored copy or null; a data put
// returns the 4-aligned block or null; a rollback takes the cursor back to a
// pointer from a freed entry (null or outside the arena: nothing).
const char* arena_put_text(Arena* arena, const char* text);
void* arena_put_data(Arena* arena, const void* bytes, size_t size);
void arena_rollback(Arena* arena, const void* p);
// Allocates a zeroed arena of size bytes (size 0 when it fails) and frees it.
void arena_alloc(Arena* arena, int32_t size);
void arena_free(Arena* arena);

// First record from index 0 whose header matches (group, name); 0 when none.
// Records are `stride` bytes apart, each starting with its ResourceHeader.
ResourceId res_find_in(const void* records, size_t stride, int32_t count, const char* group, const char* name);

template <class R>
ResourceId res_find_pool(const Pool<R>& pool, const char* group, const char* name) {
  return res_find_in(pool.records, sizeof(R), pool.count, group, name);
}

// Record for an id, null unless 1 <= id <= the live count.
template <class R>
R* res_pool_record(const Pool<R>& pool, ResourceId id) {
  int32_t i = res_index_of(id, pool.count);
  return (i < 0 || !pool.records) ? nullptr : &pool.records[i];
}

// Fills a header: the interned group, its hash, the name put into the arena
// (null when it does not fit) and the stored name's hash.
void res_fill_header(ResourceHeader* header, const char* group, Arena* names, const char* name);

template <class R>
void res_pool_peak(Pool<R>* pool) {
  if (pool->count > pool->peak_count) pool->peak_count = pool->count;
}

// Allocation of one pool's record array (zeroed); capacity 0 when it fails.
template <class R>
void res_pool_alloc(Pool<R>* pool, int32_t capacity) {
  pool->count = 0;
  pool->peak_count = 0;
  pool->records = capacity > 0 ? static_cast<R*>(std::calloc(static_cast<size_t>(capacity), sizeof(R))) : nullptr;
  pool->capacity = pool->records ? capacity : 0;
}

template <class R>
void res_pool_free(Pool<R>* pool) {
  std::free(pool->records);
  pool->records = nullptr;
  pool->capacity = 0;
  pool->count = 0;
}

// The kinds' record arrays, allocated and freed by their own modules (they
// know the record types).
void tex_pools_alloc(const RegistryCapacities& caps);
void tex_pools_free();
void mdl_pools_alloc(const RegistryCapacities& caps);
void mdl_pools_free();
