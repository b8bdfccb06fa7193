#pragma once
// Skeletal animation: instances that bind a skeleton and a motion, pose
// evaluation on the transform stack with cross-fades, mirrored and reversed
// play and root motion, one-evaluation bone overrides (inverse kinematics,
// aim, local and world matrices) and swinging bones. Time counts in unsigned
// 16.16 frames; "A followed by B" below is the product that applies A first.
#include <cstdint>

#include "math/types.h"

struct MeshBuffers;

// A swing particle in world space (one per swinging bone).
struct SwingNode {
  Vector3 pos;
  Vector3 prev_pos;
  Vector3 velocity;  // per evaluation
  float rest_length;
  SwingNode* prev;
  SwingNode* next;
};

// BoneState::flags.
constexpr uint32_t BONE_CHAIN_LENGTH_MASK = 0xFF;
constexpr int BONE_MODE_SHIFT = 8;
constexpr uint32_t BONE_MODE_MASK = 7u << BONE_MODE_SHIFT;
constexpr uint32_t BONE_WORLD_VALID = 1u << 11;
constexpr uint32_t BONE_AIM_NO_UP = 1u << 12;

enum BoneOverrideMode : uint32_t {
  BONE_OVERRIDE_NONE = 0,
  BONE_OVERRIDE_IK = 1,
  BONE_OVERRIDE_AIM = 2,
  BONE_OVERRIDE_LOCAL_MATRIX = 3,
  BONE_OVERRIDE_WORLD_MATRIX = 4,
};

// One bone of an animation instance's chain.
struct BoneState {
  Matrix4 world;            // pose followed by the object's world matrix
  Matrix4 pose;             // model space
  Matrix4 skin;             // see anim_evaluate
  Matrix4 prev_pose;        // the cross-fade's source
  Matrix4 override_matrix;  // modes 3 and 4; row 1 the aim's up, row 3 the IK or aim target
  float weight;
  uint32_t flags;
  // Motion tracks sampled for this bone, normal and mirrored; negative: none.
  int32_t track;
  int32_t mirror_track;
  uint8_t palette_index;  // slot in the bone table of the instance's skin_mesh; 255 none
  const char* name;
  uint32_t hash;
  SwingNode* swing;
  BoneState* parent;
  BoneState* prev;
  BoneState* next;
};

// AnimInstance::flags.
constexpr uint32_t ANIM_BONE_COUNT_MASK = 0xFF;
constexpr int ANIM_ROOT_LOCK_SHIFT = 8;
constexpr uint32_t ANIM_ROOT_LOCK_MASK = 7u << ANIM_ROOT_LOCK_SHIFT;
constexpr int ANIM_OVERRIDE_SHIFT = 11;
constexpr uint32_t ANIM_OVERRIDE_MASK = 0x1Fu << ANIM_OVERRIDE_SHIFT;
constexpr uint32_t ANIM_LOOP = 1u << 16;
constexpr uint32_t ANIM_BLENDED = 1u << 17;
constexpr uint32_t ANIM_MIRROR = 1u << 18;
constexpr uint32_t ANIM_REVERSE = 1u << 19;
constexpr uint32_t ANIM_SWING = 1u << 20;
constexpr uint32_t ANIM_POSED = 1u << 21;
constexpr int ANIM_ROOT_INDEX_SHIFT = 24;
constexpr uint32_t ANIM_ROOT_INDEX_MASK = 0xFFu << ANIM_ROOT_INDEX_SHIFT;
constexpr uint32_t ANIM_NO_ROOT = 0xFF;

// What the evaluation does to the root bone's sampled matrix; 4 to 7 leave
// the root at its bind pose.
enum RootLockMode : uint32_t {
  ROOT_LOCK_NONE = 0,
  ROOT_LOCK_XZ = 1,
  ROOT_LOCK_XYZ = 2,
  ROOT_LOCK_ROTATION = 3,
};

struct AnimInstance {
  int32_t skeleton;  // ResourceId; 0 none
  int32_t motion;    // ResourceId; 0 none
  uint32_t flags;
  uint32_t speed;       // 16.16 frames per evaluation
  uint32_t start_time;  // 16.16
  uint32_t loop_time;   // 16.16; used while above start_time
  uint32_t time;        // 16.16
  uint32_t loop_count;
  int32_t loop_limit;  // -1 unlimited
  uint32_t length;     // frame count << 16
  uint32_t blend_frames;
  uint32_t blend_left;
  Vector3 root_pos;
  Vector3 root_prev;
  const Matrix4* root_bind;  // the root node's MATRIX inside the bone program
  BoneState* bones;
  BoneState* bones_tail;
  const MeshBuffers* skin_mesh;
  AnimInstance* prev;
  AnimInstance* next;
};

constexpr int32_t kAnimInstances = 256;
constexpr int32_t kAnimBoneStates = 6400;
constexpr int32_t kAnimSwingNodes = 64;

// ---- lifecycle and pools ----
void anim_module_init();
void anim_module_term();
AnimInstance* anim_alloc();
void anim_reset(AnimInstance* inst);
void anim_free(AnimInstance* inst);
void anim_clear(AnimInstance* inst);
BoneState* anim_alloc_bones(int32_t count, BoneState** tail_out);
void anim_free_bones(BoneState* head);
BoneState* anim_bone_at(BoneState* head, int32_t n);

// ---- binding, evaluation and root motion ----
// 1 when the instance had no motion before the call (take the pose without
// cross-fade), else 0. A negative skeleton or motion id keeps the bound one.
int32_t anim_bind(AnimInstance* inst, int32_t skeleton, int32_t motion);
// frame >= 0 jumps to that frame, a negative frame advances by the speed.
void anim_evaluate(AnimInstance* inst, const Matrix4* world, int32_t frame, const MeshBuffers* mesh,
                   uint16_t ground_key, int32_t snap);
Matrix4* anim_root_matrix(AnimInstance* inst, Matrix4* out);
Vector3* anim_root_delta(const AnimInstance* inst, Vector3* out);
void anim_update_world(AnimInstance* inst, const Matrix4* world);
BoneState* anim_bone_world(AnimInstance* inst, int32_t n, const Matrix4* world, int32_t force);
int32_t anim_bone_index(const AnimInstance* inst, const char* name);
const char* anim_bone_name(const AnimInstance* inst, int32_t n);
int32_t anim_root_bone_index(const AnimInstance* inst);
void anim_set_root_lock(AnimInstance* inst, uint32_t mode);

// ---- play control and play state ----
void anim_set_loop(AnimInstance* inst, int32_t on);
void anim_set_loop_limit(AnimInstance* inst, int32_t n);
void anim_set_mirror(AnimInstance* inst, int32_t on);
void anim_set_reverse(AnimInstance* inst, int32_t on);
void anim_set_speed(AnimInstance* inst, float frames);
void anim_set_blend_frames(AnimInstance* inst, int32_t n);
void anim_restart_blend(AnimInstance* inst);
int32_t anim_set_time(AnimInstance* inst, uint32_t time);
int32_t anim_is_playing_within(const AnimInstance* inst, uint32_t n);
int32_t anim_is_playing(const AnimInstance* inst);
int32_t anim_at_first_frame(const AnimInstance* inst);
int32_t anim_at_last_frame(const AnimInstance* inst);

// ---- bone overrides and swing bones (world-space targets) ----
// Each marks its kind in the override mask and acts on bone n of the chain;
// a negative or missing bone gives 0.
int32_t anim_set_ik_target(AnimInstance* inst, int32_t n, const Vector3* target, float weight,
                           int32_t chain_length);
int32_t anim_set_aim(AnimInstance* inst, int32_t n, const Vector3* target, const Vector3* up, float weight);
// A null matrix or a weight of 0 drops the bone's pending override.
int32_t anim_set_bone_matrix(AnimInstance* inst, int32_t n, const Matrix4* m, float weight, int32_t permute);
int32_t anim_set_bone_world_matrix(AnimInstance* inst, int32_t n, const Matrix4* m, float weight,
                                   int32_t permute);
// Swing particles for every bone below the named one (null: the first node).
// 0 without a skeleton or when the walk leaves the subtree before the end of
// the program, 1 when it reaches the end.
int32_t anim_enable_swing(AnimInstance* inst, const char* name, int32_t on);
