#pragma once
// Animated model objects: a skinned model driven by its own animation
// instance, with everything a static model has (levels of detail, material,
// shader, render word, texture override), the play controls over the
// instance, collision bodies bound to skeleton nodes through collision
// meshes named "CM_" + node name, and up to 20 attachments: models hung on
// a bone or on a matrix and drawn after the body.
//
// An object without an animation instance (the animation pool was empty
// when it was given the class) stays safe: amdl_create refuses to make one,
// and on one made through obj_set_class every motion, root and bone
// operation does nothing and answers 0, -1 or null, while the draw shows the
// body unposed at its world matrix and the attachments on that matrix.
// Prefixes: amdl_; mdraw_anim_ (its class callbacks, beside the other kinds'
// in model_draw.h).
#include <cstdint>

#include "math/types.h"
#include "resources/registry.h"
#include "scene/model3d.h"
#include "scene/object.h"
#include "scene/static_model.h"

struct AnimInstance;
struct BoneState;
struct CollisionWorldBody;
struct CollisionHitRecord;

constexpr int AMDL_ATTACH_SLOTS = 20;

// The static kind's body comes first, so the operations both kinds share
// work on the same fields; the slots hold attachment pool indices + 1
// (0 = empty) so that the body fits its class slot on 64-bit builds.
struct AnimatedModelBody {
  StaticModelBody model;  // its collision field is the head of the chain
  AnimInstance* anim;
  uint16_t attachments[AMDL_ATTACH_SLOTS];
};
static_assert(sizeof(AnimatedModelBody) <= OBJ_BODY_MAX);

// Creation: null when the object pool or the animation pool is full.
ObjectRec* amdl_create(int group, const Matrix4* world, ResourceId model, int layer);
int amdl_type_id();
int amdl_is_animated(const ObjectRec* obj);
Matrix4* amdl_world_matrix(ObjectRec* obj);

// The static-like surface.
void amdl_set_lods(ObjectRec* obj, const MdrawLodRow* rows);
void amdl_set_model(ObjectRec* obj, ResourceId model);
ResourceId amdl_lod_model(ObjectRec* obj);
void amdl_set_forced_lod(ObjectRec* obj, ResourceId model);
void amdl_set_texture_override(ObjectRec* obj, ResourceId texture);
ResourceId amdl_texture_override(ObjectRec* obj);
void amdl_set_shader_scalar(ObjectRec* obj, float scalar);
void amdl_set_material(ObjectRec* obj, uint32_t ambient, uint32_t diffuse, uint32_t emissive,
                       uint32_t specular, float power, float intensity);
void amdl_set_ambient(ObjectRec* obj, uint32_t argb);
void amdl_set_diffuse(ObjectRec* obj, uint32_t argb);
void amdl_set_colour(ObjectRec* obj, uint32_t argb);
void amdl_set_emissive(ObjectRec* obj, uint32_t argb);
void amdl_set_specular(ObjectRec* obj, uint32_t argb, float power);
void amdl_set_intensity(ObjectRec* obj, float intensity);
uint32_t amdl_diffuse(ObjectRec* obj);
Material* amdl_material(ObjectRec* obj);
void amdl_set_depth_sorted(ObjectRec* obj, int on);
void amdl_set_lighting(ObjectRec* obj, int on);
void amdl_set_point_lights(ObjectRec* obj, int on);
void amdl_set_zwrite(ObjectRec* obj, int on);
void amdl_set_fog(ObjectRec* obj, int on);
void amdl_set_shadow_pass(ObjectRec* obj, int on);
void amdl_set_mirror_pass(ObjectRec* obj, int on);
void amdl_set_blend(ObjectRec* obj, int index);
void amdl_set_cull(ObjectRec* obj, int index);
void amdl_set_frustum_cull(ObjectRec* obj, int on);
void amdl_set_alpha_ref(ObjectRec* obj, int index);
void amdl_set_zfunc(ObjectRec* obj, int index);
void amdl_set_filter(ObjectRec* obj, int index);
void amdl_set_fill(ObjectRec* obj, int index);
// Also hands the shader id and all 40 parameter bytes to every filled slot.
void amdl_set_shader(ObjectRec* obj, int shader, const void* params, int length);
void amdl_reset_shader(ObjectRec* obj);
// 1 when outside, 0 inside (see the static test; the point is the root
// bind origin when the skeleton has one).
int amdl_frustum_test(ObjectRec* obj, int view, const FrustumExtents* extents, int use_model);

// Motion.
void amdl_set_motion(ObjectRec* obj, int32_t skeleton, int32_t motion);
void amdl_update(ObjectRec* obj, int32_t frame);
int32_t amdl_frame(ObjectRec* obj);
int32_t amdl_end_frame(ObjectRec* obj);
int32_t amdl_loop_count(ObjectRec* obj);
int32_t amdl_total_frames(ObjectRec* obj);
int32_t amdl_start_frame(ObjectRec* obj);
void amdl_set_start_frame(ObjectRec* obj, int32_t frame);
int32_t amdl_loop_frame(ObjectRec* obj);
void amdl_set_loop_frame(ObjectRec* obj, int32_t frame);
// Clamped to [start frame, end frame - 1], never below 0.
void amdl_set_frame(ObjectRec* obj, int32_t frame);
int32_t amdl_is_playing(ObjectRec* obj);
int32_t amdl_is_playing_within(ObjectRec* obj, uint32_t n);
int32_t amdl_at_first_frame(ObjectRec* obj);
int32_t amdl_at_last_frame(ObjectRec* obj);
int32_t amdl_is_blended(ObjectRec* obj);
int32_t amdl_motion_id(ObjectRec* obj);
int32_t amdl_skeleton_id(ObjectRec* obj);
void amdl_set_loop(ObjectRec* obj, int32_t on);
void amdl_set_loop_limit(ObjectRec* obj, int32_t n);
void amdl_set_reverse(ObjectRec* obj, int32_t on);
void amdl_set_speed(ObjectRec* obj, float frames);
void amdl_set_blend_frames(ObjectRec* obj, int32_t n);
void amdl_restart_blend(ObjectRec* obj);
void amdl_set_mirror(ObjectRec* obj, int32_t on, int32_t restart);
void amdl_set_root_lock(ObjectRec* obj, uint32_t mode);
Matrix4* amdl_root_matrix(ObjectRec* obj, Matrix4* out);
void amdl_root_xz(ObjectRec* obj, float* x, float* z);
void amdl_root_position(ObjectRec* obj, float* x, float* y, float* z);
EulerAngles* amdl_root_angles(ObjectRec* obj, EulerAngles* out);
Vector3* amdl_root_delta(ObjectRec* obj, Vector3* out);
Vector3* amdl_root_delta_world(ObjectRec* obj, Vector3* out);
Vector3* amdl_root_delta_flat(ObjectRec* obj, Vector3* out);
Vector3* amdl_root_delta_flat_world(ObjectRec* obj, Vector3* out);
float amdl_root_speed(ObjectRec* obj);
float amdl_root_speed_flat(ObjectRec* obj);
int32_t amdl_bone_count(ObjectRec* obj);
int32_t amdl_root_bone(ObjectRec* obj);
int32_t amdl_bone_index(ObjectRec* obj, const char* name);
const char* amdl_bone_name(ObjectRec* obj, int32_t n);
BoneState* amdl_bone_world(ObjectRec* obj, int32_t index, int32_t force);
BoneState* amdl_bone_world_by_name(ObjectRec* obj, const char* name, int32_t force);
int32_t amdl_set_ik_target(ObjectRec* obj, int32_t bone, const Vector3* target, float weight,
                           int32_t chain_length);
int32_t amdl_set_ik_target_by_name(ObjectRec* obj, const char* bone, const Vector3* target, float weight,
                                   int32_t chain_length);
int32_t amdl_set_aim(ObjectRec* obj, int32_t bone, const Vector3* target, const Vector3* up, float weight);
int32_t amdl_set_aim_by_name(ObjectRec* obj, const char* bone, const Vector3* target, const Vector3* up,
                             float weight);
int32_t amdl_set_bone_matrix(ObjectRec* obj, int32_t bone, const Matrix4* m, float weight, int32_t permute);
int32_t amdl_set_bone_matrix_by_name(ObjectRec* obj, const char* bone, const Matrix4* m, float weight,
                                     int32_t permute);
int32_t amdl_set_bone_world_matrix(ObjectRec* obj, int32_t bone, const Matrix4* m, float weight,
                                   int32_t permute);
int32_t amdl_set_bone_world_matrix_by_name(ObjectRec* obj, const char* bone, const Matrix4* m, float weight,
                                           int32_t permute);
int32_t amdl_enable_swing(ObjectRec* obj, const char* name, int32_t on);
AnimInstance* amdl_anim_instance(ObjectRec* obj);

// Skeleton walk and debug drawing. The callback gets (object, parent bone,
// parent name, child bone, child name, user) at every POP; bones are null
// when the instance has none of that name. The walk stops where the program
// nests deeper than the 128-name stack.
using AmdlSkeletonFn = void (*)(ObjectRec* obj, BoneState* parent, const char* parent_name, BoneState* child,
                                const char* child_name, void* user);
constexpr int AMDL_WALK_DEPTH = 128;
void amdl_walk_skeleton(ObjectRec* obj, AmdlSkeletonFn callback, void* user);
BoneState* amdl_find_bone(ObjectRec* obj, const char* name, uint32_t hash);
void amdl_draw_skeleton(ObjectRec* obj, int32_t label, int32_t use_pose);
const MeshBuffers* amdl_model_bounds(ResourceId model);

// Per-node collision. A body's user value is the index of the bone it was
// bound to (the node of the same name).
void amdl_bind_collision_meshes(ObjectRec* obj, int32_t skeleton, int32_t category);
void amdl_free_collision(ObjectRec* obj);
int amdl_set_collidable(ObjectRec* obj, int on);
int amdl_set_ground_query(ObjectRec* obj, int on);
int amdl_set_node_collidable(ObjectRec* obj, const char* node, int on);
int amdl_set_node_ground_query(ObjectRec* obj, const char* node, int on);
int32_t amdl_hit_count(ObjectRec* obj);
int amdl_hit(ObjectRec* obj, int32_t n, CollisionHitRecord* out);
uint16_t amdl_collision_key(ObjectRec* obj);
int32_t amdl_collision_body_count(ObjectRec* obj);
CollisionWorldBody* amdl_collision_body_at(ObjectRec* obj, int32_t n);
void amdl_draw_collision(ObjectRec* obj, int32_t label, int32_t as_model);

// Attachments, slots 0 to 19 (any other slot is ignored).
void amdl_attach_to_bone(ObjectRec* obj, int slot, ResourceId model, const char* bone);
void amdl_attach_to_matrix(ObjectRec* obj, int slot, ResourceId model, const Matrix4* matrix);
Attachment* amdl_attach_node(ObjectRec* obj);
void amdl_attach_free(Attachment* node);
void amdl_attach_set_model(ObjectRec* obj, int slot, ResourceId model);
void amdl_attach_show(ObjectRec* obj, int slot, int on);
void amdl_attach_set_every_pass(ObjectRec* obj, int slot, int on);
void amdl_attach_set_shader(ObjectRec* obj, int slot, int shader, const void* params, int length);
void amdl_attach_copy_shader(ObjectRec* obj, int slot);
void amdl_attach_set_colour(ObjectRec* obj, int slot, uint32_t argb);
void amdl_attach_set_ambient(ObjectRec* obj, int slot, uint32_t argb);
void amdl_attach_set_diffuse(ObjectRec* obj, int slot, uint32_t argb);
void amdl_attach_set_emissive(ObjectRec* obj, int slot, uint32_t argb);
void amdl_attach_set_specular(ObjectRec* obj, int slot, uint32_t argb, float power);
void amdl_attach_set_intensity(ObjectRec* obj, int slot, float intensity);
void amdl_attach_set_depth_sorted(ObjectRec* obj, int slot, int on);
void amdl_attach_set_lighting(ObjectRec* obj, int slot, int on);
void amdl_attach_set_point_lights(ObjectRec* obj, int slot, int on);
void amdl_attach_set_zwrite(ObjectRec* obj, int slot, int on);
void amdl_attach_set_fog(ObjectRec* obj, int slot, int on);
void amdl_attach_set_blend(ObjectRec* obj, int slot, int index);
void amdl_attach_set_cull(ObjectRec* obj, int slot, int index);
void amdl_attach_set_alpha_ref(ObjectRec* obj, int slot, int index);
void amdl_attach_set_zfunc(ObjectRec* obj, int slot, int index);
void amdl_attach_set_filter(ObjectRec* obj, int slot, int index);
void amdl_attach_set_fill(ObjectRec* obj, int slot, int index);
void amdl_detach(ObjectRec* obj, int slot);
void amdl_detach_all(ObjectRec* obj);
ResourceId amdl_attach_model(ObjectRec* obj, int slot);
const Matrix4* amdl_attach_matrix(ObjectRec* obj, int slot);
Material* amdl_attach_material(ObjectRec* obj, int slot);
int amdl_attach_shader(ObjectRec* obj, int slot);
const uint8_t* amdl_attach_params(ObjectRec* obj, int slot);
uint32_t amdl_attach_diffuse(ObjectRec* obj, int slot);

// The class callbacks.
void mdraw_anim_attach(ObjectRec* obj);
void mdraw_anim_detach(ObjectRec* obj);
void mdraw_anim_draw(ObjectRec** run, int count);
