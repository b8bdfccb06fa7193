#pragma once
// The animation module's pools and the helpers its evaluation is built from,
// shared with the tests and benchmarks.
#include <cstddef>
#include <cstdint>

#include "math/types.h"
#include "scene/anim.h"

struct MotionRecord;
struct SkeletonRecord;

struct AnimPool {
  AnimInstance instances[kAnimInstances];
  AnimInstance* active;
  AnimInstance* free_instances;
  BoneState bones[kAnimBoneStates];
  BoneState* free_bones;
  SwingNode swings[kAnimSwingNodes];
  SwingNode* active_swings;
  SwingNode* free_swings;
};

extern AnimPool g_anim_pool;

// Below a squared length of this a length counts as 0.
constexpr float kAnimLengthFloor = 1e-10f;

// Small maths in the animation's product order (a followed by b), shared by
// the evaluation and the overrides.
Matrix4* anim_then(Matrix4* out, const Matrix4* a, const Matrix4* b);
Vector3 anim_translation_of(const Matrix4& m);
void anim_set_row(Matrix4* m, int row, const Vector3& v, float w);
// The inverse, or the identity for a singular matrix (never uninitialised).
Matrix4 anim_inverse_of(const Matrix4& m);
Vector3 anim_point_times(const Vector3& p, const Matrix4& m);
// A length that counts as 0 when its square lies below kAnimLengthFloor.
float anim_floored_length(const Vector3& v);
void anim_set_bone_mode(BoneState* b, uint32_t mode);
// Sets or clears an instance flag by bit 0 of on; a null instance is ignored.
void anim_set_flag(AnimInstance* inst, uint32_t bit, int32_t on);
// The skeleton record of id, null without one or without a bone program.
const SkeletonRecord* anim_skeleton_of(int32_t id);

uint32_t anim_mode_bit(int32_t mode);
int32_t anim_find_track(const MotionRecord* motion, const char* name, uint32_t hash);
// 1 for "_L_" turned into "_R_", 2 for the reverse, 0 for neither (out
// untouched) or a name that does not fit in out_size bytes.
int32_t anim_mirror_track_name(char* out, size_t out_size, const char* name);
// Samples a track at frame0 and frame1 blended by t; null when the sample
// fails (without a motion record out is the identity).
Matrix4* anim_sample_track(const AnimInstance* inst, Matrix4* out, uint32_t step, int32_t frame0,
                           int32_t frame1, uint32_t fraction, float t, int32_t track);
Matrix4* anim_sample_at(const AnimInstance* inst, Matrix4* out, uint32_t time, int32_t track);
Matrix4* anim_mirror_matrix(Matrix4* out, const Matrix4* in, int32_t is_top);

// Solvers of the overrides (model space unless said).
int32_t anim_solve_ik(BoneState* bone, const Matrix4* world, const Matrix4* world_inv);
void anim_solve_aim(BoneState* bone, const Matrix4* world, const Matrix4* world_inv);
void anim_two_bone_chain(Matrix4* const* out, const Matrix4* const* in, const Vector3* target);
int32_t anim_solve_two_bone(Matrix4* a, Matrix4* middle_local, const Vector3* target, float upper,
                            float lower);
void anim_ccd_chain(Matrix4* const* out, const Matrix4* const* in, const Vector3* target, int32_t n,
                    int32_t passes);
void anim_solve_ccd(int32_t passes, const Vector3* target, Matrix4* local, int32_t n);
Matrix4* anim_relative_matrix(Matrix4* out, const Matrix4* parent, const Matrix4* child);
void anim_simulate_swing(AnimInstance* inst, const Matrix4* world, const Matrix4* world_inv,
                         uint16_t ground_key);
void anim_swing_orient(BoneState* out, const BoneState* keep, const Vector3* from, const SwingNode* node,
                       int32_t use_particle);
SwingNode* anim_alloc_swing();
void anim_free_swing(SwingNode* node);
