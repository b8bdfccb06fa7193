#pragma once
// Resource registry: twelve typed pools of named resources addressed by
// 1-based ids, owned by resource groups and released in stack order back to
// marks. The kinds' own create and free operations live with each kind
// (texture_pool.h, model_pool.h).
// Prefixes: res_.
#include <cstdint>

using ResourceId = int32_t;

struct TextureObject;
struct DepthSurface;
struct MeshBuffers;

// Head of every pool record but the group entry.
struct ResourceHeader {
  const char* group;  // interned group text, null without a group
  uint32_t group_hash;
  const char* name;  // null when the name did not fit its arena
  uint32_t name_hash;
};

struct GroupEntry {
  const char* name;
  uint32_t hash;
};

// Pool order: the order of PoolMark's counts and of the release.
enum ResourcePoolIndex : int32_t {
  RES_POOL_GROUPS = 0,
  RES_POOL_TEXTURES,
  RES_POOL_IMAGES,
  RES_POOL_DEPTHS,
  RES_POOL_MODELS,
  RES_POOL_SUBSETS,
  RES_POOL_BONES,
  RES_POOL_SKELETONS,
  RES_POOL_MOTIONS,
  RES_POOL_COLLS,
  RES_POOL_HITS,
  RES_POOL_CAMERAS,
  RES_POOL_COUNT
};

// A valid flag, then the live counts of the twelve pools in pool order.
struct PoolMark {
  int32_t valid;
  int32_t counts[RES_POOL_COUNT];
};

// Record capacities and arena sizes (bytes) fixed at start-up.
struct RegistryCapacities {
  int32_t groups, group_names;
  int32_t textures, texture_names;
  int32_t images, image_names;
  int32_t depths, depth_names;
  int32_t models, model_names, layer_names, bone_names;
  int32_t subsets;
  int32_t bones;
  int32_t skeletons, skeleton_data, skeleton_names;
  int32_t motions, motion_data, motion_names;
  int32_t colls, coll_data, coll_names;
  int32_t hits, hits_data, hits_names;
  int32_t cameras, camera_data, camera_names;
};

// The capacities the program runs with: one entry and one-byte arenas for
// every 3D pool.
constexpr RegistryCapacities kRegistryCapacities = {
    16, 128, 1024, 1024, 100, 1024, 16, 384, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

// Life cycle. res_init uses kRegistryCapacities; res_init_with lets tests
// bring the registry up with other sizes.
void res_init();
void res_init_with(const RegistryCapacities& caps);

// Boot hook: when set, res_init hands it a copy of kRegistryCapacities to
// change before the registry comes up. The shipped program never sets it;
// the scene harness does, to give the 3D pools room. Null removes it.
using RegistryBootHook = void (*)(RegistryCapacities* caps);
void res_set_boot_hook(RegistryBootHook hook);
void res_shutdown();

ResourceId res_id_of(int32_t index);
int32_t res_index_of(ResourceId id, int32_t count);

int res_mark(PoolMark* mark);
void res_release(PoolMark* mark);

// Groups.
const char* res_intern_group(const char* text);
ResourceId res_find_group(const char* text);
void res_free_group(ResourceId id);
const GroupEntry* res_group_record(ResourceId id);
int32_t res_group_count();
const char* res_group_intern_text(const char* text);
void res_group_text_rollback(const char* text);

// Finds: (group text or null, name) -> id or 0.
ResourceId res_find_texture(const char* group, const char* name);
ResourceId res_find_image(const char* group, const char* name);
ResourceId res_find_depth(const char* group, const char* name);
ResourceId res_find_model(const char* group, const char* name);
ResourceId res_find_skeleton(const char* group, const char* name);
ResourceId res_find_motion(const char* group, const char* name);
ResourceId res_find_coll(const char* group, const char* name);
ResourceId res_find_hits(const char* group, const char* name);
ResourceId res_find_camera(const char* group, const char* name);

// Getters: null or 0 for an id outside 1..count. The record types are the
// kinds' own (texture_pool.h, model_pool.h).
struct TextureRecord;
struct AtlasImage;
struct DepthRecord;
struct ModelRecord;
struct SkeletonRecord;
struct MotionRecord;
struct CollisionMeshRecord;
struct HitSphereSet;
struct CameraPathRecord;

int32_t res_texture_count();
TextureRecord* res_texture_record(ResourceId id);
const char* res_texture_name(ResourceId id);
const char* res_texture_group(ResourceId id);
TextureObject* res_texture_object(ResourceId id);

int32_t res_image_count();
AtlasImage* res_image_record(ResourceId id);
const char* res_image_name(ResourceId id);
const char* res_image_group(ResourceId id);

int32_t res_depth_count();
DepthRecord* res_depth_record(ResourceId id);
const char* res_depth_name(ResourceId id);
const char* res_depth_group(ResourceId id);
DepthSurface* res_depth_object(ResourceId id);

int32_t res_model_count();
ModelRecord* res_model_record(ResourceId id);
const char* res_model_name(ResourceId id);
const char* res_model_group(ResourceId id);
MeshBuffers* res_model_buffers(ResourceId id);
uint32_t res_model_flags(ResourceId id);

int32_t res_skeleton_count();
SkeletonRecord* res_skeleton_record(ResourceId id);
const char* res_skeleton_name(ResourceId id);
const char* res_skeleton_group(ResourceId id);

int32_t res_motion_count();
MotionRecord* res_motion_record(ResourceId id);
const char* res_motion_name(ResourceId id);
const char* res_motion_group(ResourceId id);

int32_t res_coll_count();
CollisionMeshRecord* res_coll_record(ResourceId id);
const char* res_coll_name(ResourceId id);
const char* res_coll_group(ResourceId id);

int32_t res_hits_count();
HitSphereSet* res_hits_record(ResourceId id);
const char* res_hits_name(ResourceId id);
const char* res_hits_group(ResourceId id);

int32_t res_camera_count();
CameraPathRecord* res_camera_record(ResourceId id);
const char* res_camera_name(ResourceId id);
const char* res_camera_group(ResourceId id);

// Statistics and debugging walks.
int64_t res_texture_bytes();
int32_t res_model_bytes();
int32_t res_walk_models();
int32_t res_walk_textures();
int32_t res_walk_images();
int32_t res_walk_skeletons();
int32_t res_walk_motions();
int32_t res_walk_colls();
int32_t res_walk_hits();
int32_t res_walk_cameras();
void res_debug_hook();
