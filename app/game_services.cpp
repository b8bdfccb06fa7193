/*
 * Keeps the game-side state of a scene and builds named characters and node lookups from the
 * resource registry. Effect requests are collected during a frame in one fixed queue, and gt_frame
 * then sorts them, reduces them to the nearest per id, empties the queue and advances the frame
 * number. gt_init must run before the random numbers and effects are used, since it sets the seed
 * and clears the queue; gt_hook_scene_init does this after resetting the engine. Character
 * creation looks up a table row by name and hands its model, skeleton, motion and attachments to
 * the animated model functions. The node lookups find a companion model by name and read its
 * bounding sphere.
 */
#include "app/game_services.h"

#include <cstring>

#include "math/matrix.h"
#include "math/projection.h"
#include "math/vector.h"
#include "platform/engine.h"
#include "render/vertex_arrays.h"
#include "resources/stage_builder.h"
#include "scene/animated_model.h"
#include "scene/camera.h"
#include "scene/object.h"
#include "scene/pointer_sort.h"

namespace {

struct GameServices {
  int32_t serial;
  int32_t frame;
  int32_t throttle_counter;
  uint32_t seed;  // unsigned: the generator relies on 32-bit wrap-around
  EffectRequest requests[GT_EFFECT_QUEUE];
  // Pointers into requests, rebuilt by every gt_process_effects, so sorting moves pointers and
  // leaves the requests where they were queued.
  EffectRequest* order[GT_EFFECT_QUEUE];
  uint8_t cooldown[GT_EFFECT_IDS];
  int32_t request_count;
  int32_t counters[GT_COUNTER_KINDS];
};

GameServices g_game_services;

// What the scene hooks clear for the scenes that use these services.
uint8_t g_game_record[72];
int32_t g_game_state_a;
int32_t g_game_state_b;

constexpr CharacterAttachment kTAttachments[] = {
    {"T", "s0", "Bd", 0x00FFFFFF, 30.0f, 0, 1, 0, 1},
};

// The last number in a row must equal the length of its attachment array, because
// gt_create_character loops by it.
constexpr CharacterDef kCharacters[] = {
    {"mo", "mo", "mime", "mbody", "By", 0xFFFFFFFF, 10.0f, nullptr, 0},
    {"T", "T", "Tme", "Tdy", "B1", 0x00808080, 10.0f, kTAttachments, 1},
};
constexpr int kCharacterCount = static_cast<int>(sizeof(kCharacters) / sizeof(kCharacters[0]));

bool valid_counter(int kind) {
  return kind >= 0 && kind < GT_COUNTER_KINDS;
}

bool same_text(const char* a, const char* b) {
  // Null never matches, not even another null, so a motion without a group is never found and a
  // null second group simply adds no matches.
  return a && b && std::strcmp(a, b) == 0;
}

bool motion_in_groups(ResourceId id, const char* group, const char* other_group) {
  const char* g = res_motion_group(id);
  return same_text(g, group) || same_text(g, other_group);
}

// The motion ids whose group is either name, in id order; n-th from 0.
ResourceId nth_motion(const char* group, const char* other_group, int n) {
  const int32_t count = res_motion_count();
  // Ids run from 1 to the count inclusive; 0 is kept for "not found".
  for (ResourceId id = 1; id <= count; ++id) {
    if (!motion_in_groups(id, group, other_group)) continue;
    // n falls only on a match: with n = 1 the first match lowers it to 0 and the second is
    // returned.
    if (n-- == 0) return id;
  }
  return 0;
}

// The companion model named prefix + suffix in the model's group.
const MeshBuffers* companion_bounds(ResourceId model, const char* suffix) {
  const char* name = res_model_name(model);
  const char* group = res_model_group(model);
  if (!name || !group) return nullptr;
  // The suffix replaces everything from the first underscore: "a_b_c" with "_tnd" looks for
  // "a_tnd" in the same group.
  const ResourceId companion = res_find_model(group, (gt_name_prefix(name) + suffix).c_str());
  return companion ? res_model_buffers(companion) : nullptr;
}

}  // namespace

// ---- random numbers, counters and effects -------------------------------------------

void gt_init() {
  // Clears queue, cooldowns, serial and frame number in one step; the seed must be set after it.
  g_game_services = GameServices{};
  g_game_services.seed = 1;
  gt_counters_clear(0);
}

void gt_term() {}

void gt_frame() {
  // Called here for its side effects, the picks being dropped. A caller who wants them must call
  // gt_process_effects before gt_frame, and that extra call also counts the cooldown down once
  // more.
  gt_process_effects(nullptr);
  ++g_game_services.frame;
}

int gt_frame_number() {
  return g_game_services.frame;
}

int gt_next_serial() {
  return g_game_services.serial++;
}

void gt_seed(int32_t value) {
  g_game_services.seed = static_cast<uint32_t>(value);
}

int gt_rand() {
  GameServices& s = g_game_services;
  // A linear congruential step modulo 2^32; the result is bits 16 to 30, so 0 to 32767. Seed 1
  // becomes 2745024, which gives 41. The same seed repeats the same sequence.
  s.seed = s.seed * 214013u + 2531011u;
  return static_cast<int>((s.seed >> 16) & 0x7FFF);
}

int gt_counter(int kind) {
  return valid_counter(kind) ? g_game_services.counters[kind] : 0;
}
void gt_counter_inc(int kind) {
  if (valid_counter(kind)) ++g_game_services.counters[kind];
}
void gt_counter_dec(int kind) {
  if (valid_counter(kind)) --g_game_services.counters[kind];
}
void gt_counters_clear(int kind) {
  if (valid_counter(kind)) g_game_services.counters[kind] = 0;
}

int gt_queue_effect(int id, const Vector3* position, int kind) {
  GameServices& s = g_game_services;
  if (id < 0 || id >= GT_EFFECT_IDS || kind < 0 || kind >= GT_EFFECT_KINDS) return 0;
  // An id requested in one of the last three frames waits.
  if (s.request_count >= GT_EFFECT_QUEUE) return 0;
  // A request passes at 0 and also at the full value, so several requests of one id can be queued
  // in the same frame and compete by distance. For id 0 the value then reads 3, 2 and 1 in the
  // next three frames, which refuse it, and 0 in the fourth.
  if (s.cooldown[id] != 0 && s.cooldown[id] != GT_EFFECT_COOLDOWN) return 0;
  const Matrix4* camera = cam_camera_mtx(0);
  // The camera position is taken from row 3 of the matrix, where the translation is stored.
  const Vector3 eye{camera->m[3][0], camera->m[3][1], camera->m[3][2]};
  // Filled in place before the range test. The count rises only at the end, so a dropped request
  // leaves its slot to be overwritten by the next one.
  EffectRequest& r = s.requests[s.request_count];
  r.id = id;
  r.kind = kind;
  if (position) {
    r.position = *position;
    const float dx = position->x - eye.x, dy = position->y - eye.y, dz = position->z - eye.z;
    r.dist_sq = dx * dx + dy * dy + dz * dz;
  } else {
    r.position = eye;
    r.dist_sq = 0.0f;
  }
  // Written as a negated test so that a NaN distance is dropped too. Exactly 600 units (360000) is
  // kept, 601 units (361201) is not.
  if (!(r.dist_sq <= GT_EFFECT_RANGE_SQ)) return 0;
  s.cooldown[id] = GT_EFFECT_COOLDOWN;
  ++s.request_count;
  return 1;
}

int gt_queue_effect0(int id, const Vector3* position) {
  return gt_queue_effect(id, position, 0);
}
int gt_queue_effect1(int id, const Vector3* position) {
  return gt_queue_effect(id, position, 1);
}
int gt_queue_effect2(int id, const Vector3* position) {
  return gt_queue_effect(id, position, 2);
}

int gt_effect_count() {
  return g_game_services.request_count;
}

int gt_effect_cooldown(int id) {
  return id >= 0 && id < GT_EFFECT_IDS ? g_game_services.cooldown[id] : 0;
}

void gt_sort_effects(EffectRequest** order, int count) {
  // Partitions of up to 10 requests are left to the insertion sort.
  constexpr int kStack = 64;
  if (!order) return;
  int32_t lo_stack[kStack], hi_stack[kStack];
  // Compares ids only, so the order within one id means nothing; gt_process_effects looks through
  // the whole run for the nearest.
  ptr_quicksort(
      order, count, [](const EffectRequest* a, const EffectRequest* b) { return a->id < b->id; }, lo_stack,
      hi_stack, kStack, 10);
}

int gt_process_effects(const EffectRequest** chosen) {
  GameServices& s = g_game_services;
  for (int k = 0; k < s.request_count; ++k) s.order[k] = &s.requests[k];
  gt_sort_effects(s.order, s.request_count);
  int picked = 0;
  for (int k = 0; k < s.request_count;) {
    const EffectRequest* nearest = s.order[k];
    int m = k + 1;
    // Sorting has put equal ids side by side, so each run is one id. Ids 1, 1, 3 with squared
    // distances 50, 20, 70 yield the requests with 20 and 70, and picked is 2. On equal distances
    // the later one in the order wins.
    for (; m < s.request_count && s.order[m]->id == nearest->id; ++m) {
      if (s.order[m]->dist_sq <= nearest->dist_sq) nearest = s.order[m];
    }
    // Nothing in this system plays an effect: the nearest request of each
    // id is what a back end would be handed (one that plays kind 2 only
    // within a squared distance of 342000).
    if (chosen) chosen[picked] = nearest;
    ++picked;
    k = m;
  }
  if (s.cooldown[0] > 0) --s.cooldown[0];
  s.request_count = 0;
  return picked;
}

int gt_should_update() {
  GameServices& s = g_game_services;
  const int n = obj_pass_count();
  // Advances on every call, also when the answer is 1 regardless. At 3500 objects calls with c =
  // 0, 1 and 2 answer 1 and c = 3 answers 0.
  const int c = s.throttle_counter++;
  if (n < 3096) return 1;
  if (n < 3396) return (c & 1) == 0;
  if (n < 3696) return (c & 3) != 3;
  if (n < 3896) return (c & 7) != 7;
  return 0;
}

// ---- characters and node names -------------------------------------------------------

const CharacterDef* gt_character_def(const char* name) {
  for (const CharacterDef& def : kCharacters) {
    if (same_text(def.name, name)) return &def;
  }
  return nullptr;
}

const CharacterDef* gt_character_def_at(int index) {
  return index >= 0 && index < kCharacterCount ? &kCharacters[index] : nullptr;
}

int gt_character_count() {
  return kCharacterCount;
}

int gt_count_motions(const char* group, const char* other_group) {
  const int32_t count = res_motion_count();
  int n = 0;
  for (ResourceId id = 1; id <= count; ++id)
    if (motion_in_groups(id, group, other_group)) ++n;
  return n;
}

bool gt_find_motion(std::string* out_group, std::string* out_name, const char* group, const char* other_group,
                    int n) {
  if (n < 0) return false;
  // The outputs are written only once a motion is found; on failure they keep their old contents.
  const ResourceId id = nth_motion(group, other_group, n);
  if (!id) return false;
  if (out_group) *out_group = res_motion_group(id);
  if (out_name) *out_name = res_motion_name(id);
  return true;
}

ObjectRec* gt_create_character(int object_group, const Matrix4* world, const char* name, int layer) {
  const CharacterDef* def = gt_character_def(name);
  if (!def) return nullptr;
  ObjectRec* obj = amdl_create(object_group, world, res_find_model(def->group, def->model), layer);
  const ResourceId skeleton = res_find_skeleton(def->group, def->skeleton);
  std::string motion_group, motion_name;
  // Takes the lowest motion id in either of the two groups, or 0 when neither has a motion.
  const ResourceId motion = gt_find_motion(&motion_group, &motion_name, def->group, def->motion_group, 0)
                                ? res_find_motion(motion_group.c_str(), motion_name.c_str())
                                : 0;
  if (!obj) return nullptr;
  amdl_set_motion(obj, skeleton, motion);
  amdl_set_specular(obj, def->specular, def->power);
  amdl_set_shadow_pass(obj, 1);
  for (int i = 0; i < def->attachment_count; ++i) {
    const CharacterAttachment& a = def->attachments[i];
    // A skipped row keeps its index, so the attachments after it still use their own table
    // position as slot number.
    if (!a.group || !a.model) continue;
    amdl_attach_to_bone(obj, i, res_find_model(a.group, a.model), a.bone);
    amdl_attach_set_specular(obj, i, a.specular, a.power);
    amdl_attach_set_depth_sorted(obj, i, a.depth_sorted);
    amdl_attach_set_zwrite(obj, i, a.zwrite);
    amdl_attach_set_cull(obj, i, a.cull);
    amdl_attach_set_every_pass(obj, i, a.every_pass);
  }
  return obj;
}

void gt_set_character_motion(ObjectRec* obj, const char* motion_name) {
  const char* group = res_motion_group(amdl_motion_id(obj));
  if (!group || !motion_name) return;
  // An unknown name leaves the current motion running.
  if (const ResourceId motion = res_find_motion(group, motion_name)) gt_set_motion(obj, motion);
}

void gt_set_motion(ObjectRec* obj, ResourceId motion) {
  // The -1 in place of a skeleton id keeps the present skeleton.
  amdl_set_motion(obj, -1, motion);
}

std::string gt_name_prefix(const char* name) {
  if (!name) return {};
  // First underscore here, last one in gt_strip_suffix: "a_b_c" gives "a" here and "a_b" there.
  const char* cut = std::strchr(name, '_');
  return cut ? std::string(name, cut) : std::string(name);
}

std::string gt_strip_suffix(const char* name) {
  if (!name) return {};
  const char* cut = std::strrchr(name, '_');
  return cut ? std::string(name, cut) : std::string(name);
}

bool gt_node_swnod(ResourceId model, Vector3* out_position, float* out_radius) {
  const MeshBuffers* b = companion_bounds(model, "_swnod");
  if (!b) return false;
  // Both outputs are optional and stay untouched when there is no companion model.
  if (out_position) *out_position = b->sphere_center;
  if (out_radius) *out_radius = b->sphere_radius;
  return true;
}

bool gt_node_tnd(ResourceId model, Vector3* out_position) {
  const MeshBuffers* b = companion_bounds(model, "_tnd");
  if (!b) return false;
  if (out_position) *out_position = b->sphere_center;
  return true;
}

bool gt_look_at_lnd(ResourceId model, Matrix4* out, const Vector3* position, int mode) {
  if (!out || !position) return false;
  const MeshBuffers* b = companion_bounds(model, "_lnd");
  if (!b) {
    // Without a companion the matrix is still usable: no rotation, placed at position. The false
    // result tells this apart from a real look-at, but null arguments also give false and write
    // nothing.
    mtx_identity(out);
    out->m[3][0] = position->x;
    out->m[3][1] = position->y;
    out->m[3][2] = position->z;
    return false;
  }
  if (mode == 0) {
    mtx_look_at(out, position, &b->sphere_center, nullptr, 0);
  } else {
    EulerAngles angles;
    vec_angles_to_target(&angles, position, &b->sphere_center);
    // Clearing the x angle before the matrix is built drops that part of the turn towards the
    // target; mode 0 keeps the full direction.
    angles.x = 0.0f;
    mtx_from_pos_euler(out, position, &angles);
  }
  return true;
}

ResourceId gt_pad_motion(ResourceId model) {
  const char* name = res_model_name(model);
  const char* group = res_model_group(model);
  if (!name || !group) return 0;
  return res_find_motion(group, (gt_name_prefix(name) + "_pad").c_str());
}

int gt_stage_group() {
  return stage_object_group();
}

// ---- scene hooks ----------------------------------------------------------------------

void gt_hook_scene_init() {
  std::memset(g_game_record, 0, sizeof g_game_record);
  eng_reset();
  gt_init();
  // Set after eng_reset, so the reset cannot undo it.
  cam_set_center(0, 0.5f, 0.5f);
}

void gt_hook_frame() {
  gt_frame();
}

void gt_hook_reset_all() {
  gt_term();
  eng_reset_all();
}

void gt_hook_reset_views() {
  eng_reset_views();
}

void gt_clear_state_a() {
  g_game_state_a = 0;
}
void gt_clear_state_b() {
  g_game_state_b = 0;
}
void gt_hook_noop_a() {}
void gt_hook_noop_b() {}
void gt_hook_noop_c() {}
void gt_hook_noop_d() {}
void gt_hook_noop_e() {}
