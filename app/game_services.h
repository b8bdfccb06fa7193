#pragma once
// Game-side services for scenes built on the engine: a private random
// generator, a per-frame queue of positional effect requests, a frame
// throttle driven by the object count, the sample character table and its
// factory, companion node-model lookups and the scene hooks.
// Prefixes: gt_ (also in requests.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "math/types.h"
#include "resources/registry.h"

struct ObjectRec;

constexpr int GT_EFFECT_QUEUE = 64;
constexpr int GT_EFFECT_IDS = 4;
constexpr int GT_EFFECT_KINDS = 3;
constexpr int GT_COUNTER_KINDS = 1;
// Cooldown an effect id gets when a request of it is kept.
constexpr uint8_t GT_EFFECT_COOLDOWN = 4;
// Requests farther than 600 units from the camera are dropped.
constexpr float GT_EFFECT_RANGE_SQ = 360000.0f;

struct EffectRequest {
  int32_t id;
  int32_t kind;
  float dist_sq;
  Vector3 position;
};

struct CharacterAttachment {
  const char* group;
  const char* model;
  const char* bone;
  uint32_t specular;
  float power;
  int32_t depth_sorted;
  int32_t zwrite;
  int32_t cull;
  int32_t every_pass;
};

struct CharacterDef {
  const char* name;
  const char* group;
  const char* motion_group;
  const char* model;
  const char* skeleton;
  uint32_t specular;
  float power;
  const CharacterAttachment* attachments;
  int32_t attachment_count;
};

// Random numbers, counters and effects.
void gt_init();
void gt_term();
void gt_frame();
int gt_frame_number();
int gt_next_serial();
void gt_seed(int32_t value);
int gt_rand();
// Counters exist for kind 0 only: other kinds read 0 and change nothing.
int gt_counter(int kind);
void gt_counter_inc(int kind);
void gt_counter_dec(int kind);
void gt_counters_clear(int kind);
// Queues one request (position null: at the camera). Returns 1 when the
// request was kept; 0 when it was dropped or its id (0 to 3) or kind (0 to
// 2) is out of range.
int gt_queue_effect(int id, const Vector3* position, int kind);
int gt_queue_effect0(int id, const Vector3* position);
int gt_queue_effect1(int id, const Vector3* position);
int gt_queue_effect2(int id, const Vector3* position);
int gt_effect_count();
int gt_effect_cooldown(int id);
// Sorts request pointers by id (quicksort with an explicit stack, small
// partitions left to a final insertion sort).
void gt_sort_effects(EffectRequest** order, int count);
// Sorts this frame's requests, picks the nearest of every id into chosen
// (up to GT_EFFECT_QUEUE pointers, may be null) and answers how many were
// picked; then counts id 0's cooldown down and empties the queue.
int gt_process_effects(const EffectRequest** chosen);
int gt_should_update();

// Characters and node names.
const CharacterDef* gt_character_def(const char* name);
const CharacterDef* gt_character_def_at(int index);
int gt_character_count();
int gt_count_motions(const char* group, const char* other_group);
bool gt_find_motion(std::string* out_group, std::string* out_name, const char* group, const char* other_group,
                    int n);
// Builds the named character as an animated model with its skeleton, its
// first motion and its attachments; null for an unknown name or when the
// object cannot be created.
ObjectRec* gt_create_character(int object_group, const Matrix4* world, const char* name, int layer);
// Switches to the motion of that name in the group of the current motion.
void gt_set_character_motion(ObjectRec* obj, const char* motion_name);
// The motion, keeping the skeleton.
void gt_set_motion(ObjectRec* obj, ResourceId motion);
// The name up to its first '_' / up to its last '_' (the whole name when it
// has none; empty for null).
std::string gt_name_prefix(const char* name);
std::string gt_strip_suffix(const char* name);
bool gt_node_swnod(ResourceId model, Vector3* out_position, float* out_radius);
bool gt_node_tnd(ResourceId model, Vector3* out_position);
bool gt_look_at_lnd(ResourceId model, Matrix4* out, const Vector3* position, int mode);
ResourceId gt_pad_motion(ResourceId model);
int gt_stage_group();

// Scene hooks.
void gt_hook_scene_init();
void gt_hook_frame();
void gt_hook_reset_all();
void gt_hook_reset_views();
void gt_clear_state_a();
void gt_clear_state_b();
void gt_hook_noop_a();
void gt_hook_noop_b();
void gt_hook_noop_c();
void gt_hook_noop_d();
void gt_hook_noop_e();
