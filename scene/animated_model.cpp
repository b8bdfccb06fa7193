// Animated model objects: creation, the static-like surface (through the
// static kind's operations on the shared body), the play controls over the
// animation instance, the skeleton walk, per-node collision bodies, the
// attachment slots, and the class's attach, detach and batch draw.
#include "scene/animated_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "math/matrix.h"
#include "math/projection.h"
#include "render/display.h"
#include "resources/model_pool.h"
#include "resources/model_skeleton.h"
#include "scene/anim.h"
#include "scene/collision_world.h"
#include "scene/model3d_internal.h"
#include "scene/model_draw.h"
#include "scene/point_light.h"

namespace {

// The object is not tested, so the caller must hold one whose body has this class's layout.
AnimatedModelBody* body(ObjectRec* obj) {
  return obj_body<AnimatedModelBody>(obj);
}

// Null for a null object and for a body without an instance. The play controls below rest on this:
// one test of the result covers both cases.
AnimInstance* inst(ObjectRec* obj) {
  return obj ? body(obj)->anim : nullptr;
}

bool valid_slot(int slot) {
  return slot >= 0 && slot < AMDL_ATTACH_SLOTS;
}

// Slots store the pool index plus one, so 0 can stand for an empty slot: a stored 5 means
// nodes[4]. A null object, a slot out of range and an empty slot all give null, and the setters
// below turn that into no action.
Attachment* slot_node(ObjectRec* obj, int slot) {
  if (!obj || !valid_slot(slot)) return nullptr;
  const uint16_t index = body(obj)->attachments[slot];
  return index ? &g_r3d_attachments.nodes[index - 1] : nullptr;
}

// The inverse of the lookup in slot_node: nodes[4] gives 5, and the first node gives 1, never the
// 0 of an empty slot. The node has to lie in the pool's own array, since the result is a pointer
// difference.
uint16_t node_index(const Attachment* node) {
  return static_cast<uint16_t>(node - g_r3d_attachments.nodes + 1);
}

// Matrices here keep their translation in row 3, as row vectors need it.
Vector3 origin_of(const Matrix4* m) {
  return {m->m[3][0], m->m[3][1], m->m[3][2]};
}

// The skin model the evaluation poses: the first row's buffers while no
// forced model is set and the object is visible.
const MeshBuffers* skin_model(ObjectRec* obj) {
  const StaticModelBody& m = body(obj)->model;
  if (m.forced_lod != 0 || !(obj->flags & OBJ_VISIBLE)) return nullptr;
  // This is row 0 whatever row the last draw picked into current_model.
  const ModelRecord* rec = res_model_record(m.lods[0].model);
  return rec ? &rec->buffers : nullptr;
}

// Runs one edit on the slot's material and then works out material_is_default again, so the flag
// follows the values. Code that writes the material by another way has to refresh the flag itself.
template <class Change>
void change_attachment_material(ObjectRec* obj, int slot, Change change) {
  Attachment* a = slot_node(obj, slot);
  if (!a) return;
  change(&a->material);
  a->material_is_default = static_cast<int16_t>(material_is_default(&a->material));
}

void set_attachment_bit(ObjectRec* obj, int slot, uint32_t bit, int on) {
  if (Attachment* a = slot_node(obj, slot)) a->render_flags = r3d_with_bit(a->render_flags, bit, on);
}

// The value becomes unsigned before it is placed in the field that shift and bits describe; an
// empty slot is left alone.
void set_attachment_field(ObjectRec* obj, int slot, int shift, int bits, int value) {
  if (Attachment* a = slot_node(obj, slot))
    a->render_flags = r3d_with_field(a->render_flags, shift, bits, static_cast<uint32_t>(value));
}

// The id is always set, but null params or a length of 0 or less keep the parameter bytes already
// there. A longer block is cut to R3D_SHADER_PARAM_BYTES, and a shorter one replaces the front and
// leaves the rest.
void set_attachment_shader(Attachment* a, int shader, const void* params, int length) {
  a->shader_id = static_cast<int16_t>(shader);
  if (params && length > 0)
    std::memcpy(a->shader_params, params, static_cast<size_t>(std::min(length, R3D_SHADER_PARAM_BYTES)));
}

// The matrix an attachment on a bone follows: the bone's world matrix, null
// (the owner's world matrix) when the bone is absent.
const Matrix4* bone_matrix(ObjectRec* obj, const char* bone) {
  BoneState* b = amdl_bone_world_by_name(obj, bone, 0);
  return b ? &b->world : nullptr;
}

// After the instance's chain was rebuilt the old bone states are gone;
// attachments on bones look theirs up again by name. A long name moves to
// the new skeleton's copy, or is forgotten with the bone, so that it never
// points into a skeleton the object no longer holds.
void reresolve_attachments(ObjectRec* obj) {
  for (int slot = 0; slot < AMDL_ATTACH_SLOTS; ++slot) {
    Attachment* a = slot_node(obj, slot);
    // A skinned attachment is posed by the instance itself and follows no single bone, so there is
    // nothing to look up.
    if (!a || (a->flags & R3D_ATTACH_SKINNED)) continue;
    // The short name is the node's own copy and stays even when the new skeleton lacks the bone:
    // the matrix is then null, and the next rebuild tries the name again. A node with neither
    // name, such as one attached to a plain matrix, keeps its matrix.
    if (a->bone[0]) {
      a->matrix = bone_matrix(obj, a->bone);
    } else if (a->bone_long) {
      BoneState* b = amdl_bone_world_by_name(obj, a->bone_long, 0);
      a->matrix = b ? &b->world : nullptr;
      a->bone_long = b ? b->name : nullptr;
    }
  }
}

// Fills a slot with a model and the matrix it follows (bone name or null).
void attach(ObjectRec* obj, int slot, ResourceId model, const char* bone, const Matrix4* matrix) {
  if (!obj || !valid_slot(slot)) return;
  // A filled slot reuses its node, so its material and render flags carry over to the new model.
  // With the pool used up the slot stays 0 and the next test ends the call.
  if (!body(obj)->attachments[slot]) {
    if (Attachment* fresh = amdl_attach_node(obj)) body(obj)->attachments[slot] = node_index(fresh);
  }
  Attachment* a = slot_node(obj, slot);
  // A model without a record changes nothing more. A node taken just above then stays in the slot
  // with model 0, which draw_attachments passes over.
  if (!a || !res_model_record(model)) return;
  a->model = model;
  const MeshBuffers* mesh = res_model_buffers(model);
  // A mesh with bones of its own is skinned by the owner's instance, so both the bone name and the
  // matrix given by the caller are ignored for it.
  const bool skinned = mesh && mesh->bones;
  a->flags = r3d_with_bit(a->flags, R3D_ATTACH_SKINNED, skinned);
  // Both names are cleared first, because a reused node may still carry the bone of its former
  // attachment and reresolve_attachments would act on it.
  a->bone[0] = '\0';
  a->bone_long = nullptr;
  // An empty name is not looked up. It marks the bone route without a bone, which ends with a null
  // matrix.
  BoneState* found = bone && !skinned && bone[0] ? amdl_bone_world_by_name(obj, bone, 0) : nullptr;
  if (bone && !skinned) {
    // The comparison is strict to leave room for the terminator. A name that does not fit is kept
    // as a pointer to the bone's own string and not to the caller's, which may not live as long;
    // if the bone was not found, no name is kept.
    if (std::strlen(bone) < sizeof a->bone)
      std::strcpy(a->bone, bone);
    else if (found)
      a->bone_long = found->name;
  }
  // Skinned, an absent bone and an empty name all give null, and the draw then uses the owner's
  // world matrix. The caller's matrix is kept as a pointer and read at each draw, so it has to
  // outlive the attachment.
  a->matrix = skinned ? nullptr : (bone ? (found ? &found->world : nullptr) : matrix);
  // Null params change the shader id alone; parameter bytes from an earlier use of the node
  // remain.
  set_attachment_shader(a, mobj_default_shader(model), nullptr, 0);
}

}  // namespace

// ---- creation and the static-like surface ----------------------------------------------

ObjectRec* amdl_create(int group, const Matrix4* world, ResourceId model, int layer) {
  ObjectRec* obj = obj_create(group);
  if (!obj) return nullptr;
  obj_set_class(obj, g_r3d.anim_class);
  // The class id is tested first, so that the body is read only once the object has a class. An
  // object without an animation instance is given back at once, so a caller never gets one that
  // cannot play.
  if (obj->class_id == 0 || !body(obj)->anim) {
    obj_free(obj);
    return nullptr;
  }
  mobj_set_model(obj, model);
  // A null world leaves the matrix as the class attach set it up.
  if (world) body(obj)->model.head.world = *world;
  obj->flags |= OBJ_VISIBLE;
  obj_set_layer(obj, layer);
  return obj;
}

int amdl_type_id() {
  return g_r3d.anim_class;
}
// The test for 0 keeps an object without a class, whose id is also 0, from matching while the
// animated class is not registered.
int amdl_is_animated(const ObjectRec* obj) {
  return obj && g_r3d.anim_class != 0 && obj->class_id == g_r3d.anim_class ? 1 : 0;
}
Matrix4* amdl_world_matrix(ObjectRec* obj) {
  return mobj_world_matrix(obj);
}

void amdl_set_lods(ObjectRec* obj, const MdrawLodRow* rows) {
  mobj_set_lods(obj, rows);
}
void amdl_set_model(ObjectRec* obj, ResourceId model) {
  mobj_set_model(obj, model);
}
ResourceId amdl_lod_model(ObjectRec* obj) {
  return mobj_lod_model(obj);
}
void amdl_set_forced_lod(ObjectRec* obj, ResourceId model) {
  mobj_set_forced_lod(obj, model);
}
void amdl_set_texture_override(ObjectRec* obj, ResourceId texture) {
  mobj_set_texture_override(obj, texture);
}
ResourceId amdl_texture_override(ObjectRec* obj) {
  return mobj_texture_override(obj);
}
void amdl_set_shader_scalar(ObjectRec* obj, float scalar) {
  mobj_set_shader_scalar(obj, scalar);
}
void amdl_set_material(ObjectRec* obj, uint32_t ambient, uint32_t diffuse, uint32_t emissive,
                       uint32_t specular, float power, float intensity) {
  mobj_set_material(obj, ambient, diffuse, emissive, specular, power, intensity);
}
void amdl_set_ambient(ObjectRec* obj, uint32_t argb) {
  mobj_set_ambient(obj, argb);
}
void amdl_set_diffuse(ObjectRec* obj, uint32_t argb) {
  mobj_set_diffuse(obj, argb);
}
void amdl_set_colour(ObjectRec* obj, uint32_t argb) {
  mobj_set_colour(obj, argb);
}
void amdl_set_emissive(ObjectRec* obj, uint32_t argb) {
  mobj_set_emissive(obj, argb);
}
void amdl_set_specular(ObjectRec* obj, uint32_t argb, float power) {
  mobj_set_specular(obj, argb, power);
}
void amdl_set_intensity(ObjectRec* obj, float intensity) {
  mobj_set_intensity(obj, intensity);
}
uint32_t amdl_diffuse(ObjectRec* obj) {
  return mobj_diffuse(obj);
}
Material* amdl_material(ObjectRec* obj) {
  return mobj_material(obj);
}
void amdl_set_depth_sorted(ObjectRec* obj, int on) {
  mobj_set_depth_sorted(obj, on);
}
void amdl_set_lighting(ObjectRec* obj, int on) {
  mobj_set_lighting(obj, on);
}
void amdl_set_point_lights(ObjectRec* obj, int on) {
  mobj_set_point_lights(obj, on);
}
void amdl_set_zwrite(ObjectRec* obj, int on) {
  mobj_set_zwrite(obj, on);
}
void amdl_set_fog(ObjectRec* obj, int on) {
  mobj_set_fog(obj, on);
}
void amdl_set_shadow_pass(ObjectRec* obj, int on) {
  mobj_set_shadow_pass(obj, on);
}
void amdl_set_mirror_pass(ObjectRec* obj, int on) {
  mobj_set_mirror_pass(obj, on);
}
void amdl_set_blend(ObjectRec* obj, int index) {
  mobj_set_blend(obj, index);
}
void amdl_set_cull(ObjectRec* obj, int index) {
  mobj_set_cull(obj, index);
}
void amdl_set_frustum_cull(ObjectRec* obj, int on) {
  mobj_set_frustum_cull(obj, on);
}
void amdl_set_alpha_ref(ObjectRec* obj, int index) {
  mobj_set_alpha_ref(obj, index);
}
void amdl_set_zfunc(ObjectRec* obj, int index) {
  mobj_set_zfunc(obj, index);
}
void amdl_set_filter(ObjectRec* obj, int index) {
  mobj_set_filter(obj, index);
}
void amdl_set_fill(ObjectRec* obj, int index) {
  mobj_set_fill(obj, index);
}

// The attachments copy what the head holds after the static kind has taken the call, not the
// caller's block, so they end up with the same full parameters as the owner. This replaces a
// shader set on one slot, so per-slot shaders have to be set after it.
void amdl_set_shader(ObjectRec* obj, int shader, const void* params, int length) {
  if (!obj) return;
  mobj_set_shader(obj, shader, params, length);
  const ModelBody& h = body(obj)->model.head;
  for (int slot = 0; slot < AMDL_ATTACH_SLOTS; ++slot) {
    if (Attachment* a = slot_node(obj, slot)) {
      a->shader_id = h.shader_id;
      std::memcpy(a->shader_params, h.shader_params, sizeof a->shader_params);
    }
  }
}

// Uses the default of the model in the first row. Filled slots get that same shader too, not the
// default of their own models.
void amdl_reset_shader(ObjectRec* obj) {
  if (obj) amdl_set_shader(obj, mobj_default_shader(body(obj)->model.lods[0].model), nullptr, 0);
}

// Returns 1 for outside, and also for a null object or when no planes can be had, so a caller that
// skips on 1 skips those cases as well.
int amdl_frustum_test(ObjectRec* obj, int view, const FrustumExtents* extents, int use_model) {
  if (!obj) return 1;
  FrustumPlanes own;
  const FrustumPlanes* planes = mdraw_test_planes(&own, view, extents);
  if (!planes) return 1;
  const StaticModelBody& m = body(obj)->model;
  Vector3 point = origin_of(&m.head.world);
  const AnimInstance* a = inst(obj);
  // With a root bind matrix the tested point is the root bone's rest place under the world matrix.
  // The animated pose plays no part here, unlike in draw_position.
  if (a && a->root_bind) {
    Matrix4 bind, root;
    std::memcpy(&bind, a->root_bind, sizeof bind);  // it lies inside the bone program
    mtx_multiply(&root, &m.head.world, &bind);
    point = origin_of(&root);
  }
  float radius = 0.0f;
  // The sphere is that of the model the last batch draw picked. With use_model 0, or a model
  // without a vertex buffer, the radius stays 0 and a bare point is tested.
  const ModelRecord* rec = use_model ? res_model_record(m.current_model) : nullptr;
  if (rec && rec->buffers.vertex_buffer) radius = rec->buffers.sphere_radius;
  return mdraw_outside(planes, &point, radius) ? 1 : 0;
}

// ---- motion ------------------------------------------------------------------------------

void amdl_set_motion(ObjectRec* obj, int32_t skeleton, int32_t motion) {
  AnimInstance* a = inst(obj);
  if (!a) return;
  const MeshBuffers* skin = skin_model(obj);
  // The result of the binding is handed to the evaluation below, while amdl_update passes 0 in its
  // place.
  const int32_t snap = anim_bind(a, skeleton, motion);
  reresolve_attachments(obj);
  if (skeleton != 0)
    anim_evaluate(a, &body(obj)->model.head.world, amdl_frame(obj), skin, amdl_collision_key(obj), snap);
  // Bodies are rebuilt only for an object that already had some, and only for a positive skeleton
  // id; -1 asks for the skeleton now bound to the instance.
  if (skeleton > 0 && body(obj)->model.collision) amdl_bind_collision_meshes(obj, -1, 0);
}

void amdl_update(ObjectRec* obj, int32_t frame) {
  if (AnimInstance* a = inst(obj))
    anim_evaluate(a, &body(obj)->model.head.world, frame, skin_model(obj), amdl_collision_key(obj), 0);
}

// Times are 16.16 fixed point: 0x38000 is frame 3.5 and gives 3. The getters below drop the
// fraction in the same way.
int32_t amdl_frame(ObjectRec* obj) {
  const AnimInstance* a = inst(obj);
  return a ? static_cast<int32_t>(a->time >> 16) : 0;
}
int32_t amdl_end_frame(ObjectRec* obj) {
  const AnimInstance* a = inst(obj);
  return a ? static_cast<int32_t>(a->length >> 16) : 0;
}
int32_t amdl_loop_count(ObjectRec* obj) {
  const AnimInstance* a = inst(obj);
  return a ? static_cast<int32_t>(a->loop_count) : 0;
}
// Frames played over all passes: at frame 10 with a length of 60 and a loop count of 2 this is 10
// + 60 * 2 = 130. Without an instance each part is 0.
int32_t amdl_total_frames(ObjectRec* obj) {
  return amdl_frame(obj) + amdl_end_frame(obj) * amdl_loop_count(obj);
}
int32_t amdl_start_frame(ObjectRec* obj) {
  const AnimInstance* a = inst(obj);
  return a ? static_cast<int32_t>(a->start_time >> 16) : 0;
}
// Stores the bound and leaves the current time where it is; amdl_set_frame is what holds a new
// frame to it.
void amdl_set_start_frame(ObjectRec* obj, int32_t frame) {
  if (AnimInstance* a = inst(obj)) a->start_time = static_cast<uint32_t>(frame) << 16;
}
int32_t amdl_loop_frame(ObjectRec* obj) {
  const AnimInstance* a = inst(obj);
  return a ? static_cast<int32_t>(a->loop_time >> 16) : 0;
}
void amdl_set_loop_frame(ObjectRec* obj, int32_t frame) {
  if (AnimInstance* a = inst(obj)) a->loop_time = static_cast<uint32_t>(frame) << 16;
}

// Holds the frame between the start frame and the last one. With start 2 and a length of 30, frame
// 0 becomes 2 and frame 40 becomes 29. The start is tested first, so it wins when it lies beyond
// the last frame.
void amdl_set_frame(ObjectRec* obj, int32_t frame) {
  AnimInstance* a = inst(obj);
  if (!a) return;
  const int32_t start = amdl_start_frame(obj), last = amdl_end_frame(obj) - 1;
  int32_t f = frame;
  if (frame < start)
    f = start;
  else if (frame > last)
    f = last;
  // Without a motion the last frame is -1: time never goes below frame 0.
  if (f < 0) f = 0;
  anim_set_time(a, static_cast<uint32_t>(f) * 65536u);
}

int32_t amdl_is_playing(ObjectRec* obj) {
  const AnimInstance* a = inst(obj);
  return a ? anim_is_playing(a) : 0;
}
int32_t amdl_is_playing_within(ObjectRec* obj, uint32_t n) {
  const AnimInstance* a = inst(obj);
  return a ? anim_is_playing_within(a, n) : 0;
}
int32_t amdl_at_first_frame(ObjectRec* obj) {
  const AnimInstance* a = inst(obj);
  return a ? anim_at_first_frame(a) : 0;
}
int32_t amdl_at_last_frame(ObjectRec* obj) {
  const AnimInstance* a = inst(obj);
  return a ? anim_at_last_frame(a) : 0;
}
int32_t amdl_is_blended(ObjectRec* obj) {
  const AnimInstance* a = inst(obj);
  return a && (a->flags & ANIM_BLENDED) ? 1 : 0;
}
int32_t amdl_motion_id(ObjectRec* obj) {
  const AnimInstance* a = inst(obj);
  return a ? a->motion : 0;
}
int32_t amdl_skeleton_id(ObjectRec* obj) {
  const AnimInstance* a = inst(obj);
  return a ? a->skeleton : 0;
}
void amdl_set_loop(ObjectRec* obj, int32_t on) {
  if (AnimInstance* a = inst(obj)) anim_set_loop(a, on);
}
void amdl_set_loop_limit(ObjectRec* obj, int32_t n) {
  if (AnimInstance* a = inst(obj)) anim_set_loop_limit(a, n);
}
void amdl_set_reverse(ObjectRec* obj, int32_t on) {
  if (AnimInstance* a = inst(obj)) anim_set_reverse(a, on);
}
void amdl_set_speed(ObjectRec* obj, float frames) {
  if (AnimInstance* a = inst(obj)) anim_set_speed(a, frames);
}
void amdl_set_blend_frames(ObjectRec* obj, int32_t n) {
  if (AnimInstance* a = inst(obj)) anim_set_blend_frames(a, n);
}
void amdl_restart_blend(ObjectRec* obj) {
  if (AnimInstance* a = inst(obj)) anim_restart_blend(a);
}
void amdl_set_mirror(ObjectRec* obj, int32_t on, int32_t restart) {
  AnimInstance* a = inst(obj);
  if (!a) return;
  anim_set_mirror(a, on);
  if (restart) anim_restart_blend(a);
}
void amdl_set_root_lock(ObjectRec* obj, uint32_t mode) {
  if (AnimInstance* a = inst(obj)) anim_set_root_lock(a, mode);
}

Matrix4* amdl_root_matrix(ObjectRec* obj, Matrix4* out) {
  AnimInstance* a = inst(obj);
  return a && out ? anim_root_matrix(a, out) : nullptr;
}

// Each output pointer may be null. Without an instance, a root bone or a root matrix nothing is
// written, so the caller should set its variables beforehand.
void amdl_root_position(ObjectRec* obj, float* x, float* y, float* z) {
  AnimInstance* a = inst(obj);
  if (!a || anim_root_bone_index(a) == static_cast<int32_t>(ANIM_NO_ROOT)) return;
  Matrix4 root;
  if (!anim_root_matrix(a, &root)) return;
  if (x) *x = root.m[3][0];
  if (y) *y = root.m[3][1];
  if (z) *z = root.m[3][2];
}
void amdl_root_xz(ObjectRec* obj, float* x, float* z) {
  amdl_root_position(obj, x, nullptr, z);
}

// Returns out whether or not angles were written. Without a root matrix the angles keep their
// former values, so the result does not tell the two cases apart.
EulerAngles* amdl_root_angles(ObjectRec* obj, EulerAngles* out) {
  Matrix4 root;
  if (!out || !amdl_root_matrix(obj, &root)) return out;
  return mtx_to_euler_yxz(out, &root);
}

// No instance counts as no movement: out becomes zero and is returned. Null comes back at once for
// a null out, and otherwise only if anim_root_delta gives it.
Vector3* amdl_root_delta(ObjectRec* obj, Vector3* out) {
  const AnimInstance* a = inst(obj);
  if (!out) return nullptr;
  if (!a) {
    *out = {0, 0, 0};
    return out;
  }
  return anim_root_delta(a, out);
}
// The delta is turned as a direction, so the position in the world matrix does not enter it. For a
// null object out stays untouched, where amdl_root_delta would zero it.
Vector3* amdl_root_delta_world(ObjectRec* obj, Vector3* out) {
  Vector3 d;
  if (!out || !amdl_root_delta(obj, &d)) return out;
  return obj ? mtx_transform_dir(out, &body(obj)->model.head.world, &d) : out;
}
Vector3* amdl_root_delta_flat(ObjectRec* obj, Vector3* out) {
  if (!out || !amdl_root_delta(obj, out)) return out;
  out->y = 0.0f;
  return out;
}
// The height is dropped in model space, before the turn. On a tilted object the result can
// therefore still have a y part in the world.
Vector3* amdl_root_delta_flat_world(ObjectRec* obj, Vector3* out) {
  Vector3 d;
  if (!out || !amdl_root_delta_flat(obj, &d)) return out;
  return obj ? mtx_transform_dir(out, &body(obj)->model.head.world, &d) : out;
}
// The length of the root delta, with tiny movements counted as standing still: a length of
// 0.000005 has the square 2.5e-11, which is below the bound and gives exactly 0.
float amdl_root_speed(ObjectRec* obj) {
  Vector3 d{0, 0, 0};
  amdl_root_delta(obj, &d);
  const float sq = d.x * d.x + d.y * d.y + d.z * d.z;
  return sq < 9.9999994e-11f ? 0.0f : std::sqrt(sq);
}
float amdl_root_speed_flat(ObjectRec* obj) {
  // Zeroed first, so that the sum below reads defined values even when no delta is written.
  Vector3 d{0, 0, 0};
  amdl_root_delta(obj, &d);
  return std::sqrt(d.x * d.x + d.z * d.z);
}

// The count shares the flags word with the mode bits, hence the mask.
int32_t amdl_bone_count(ObjectRec* obj) {
  const AnimInstance* a = inst(obj);
  return a ? static_cast<int32_t>(a->flags & ANIM_BONE_COUNT_MASK) : 0;
}
int32_t amdl_root_bone(ObjectRec* obj) {
  const AnimInstance* a = inst(obj);
  return a ? anim_root_bone_index(a) : static_cast<int32_t>(ANIM_NO_ROOT);
}
int32_t amdl_bone_index(ObjectRec* obj, const char* name) {
  const AnimInstance* a = inst(obj);
  return a ? anim_bone_index(a, name) : -1;
}
const char* amdl_bone_name(ObjectRec* obj, int32_t n) {
  const AnimInstance* a = inst(obj);
  return a ? anim_bone_name(a, n) : nullptr;
}
BoneState* amdl_bone_world(ObjectRec* obj, int32_t index, int32_t force) {
  AnimInstance* a = inst(obj);
  return a ? anim_bone_world(a, index, &body(obj)->model.head.world, force) : nullptr;
}
// The name is searched on every call. A caller that keeps the returned state has to look it up
// again once the bone chain is rebuilt, as reresolve_attachments does.
BoneState* amdl_bone_world_by_name(ObjectRec* obj, const char* name, int32_t force) {
  return amdl_bone_world(obj, amdl_bone_index(obj, name), force);
}

int32_t amdl_set_ik_target(ObjectRec* obj, int32_t bone, const Vector3* target, float weight,
                           int32_t chain_length) {
  AnimInstance* a = inst(obj);
  return a ? anim_set_ik_target(a, bone, target, weight, chain_length) : 0;
}
int32_t amdl_set_ik_target_by_name(ObjectRec* obj, const char* bone, const Vector3* target, float weight,
                                   int32_t chain_length) {
  return amdl_set_ik_target(obj, amdl_bone_index(obj, bone), target, weight, chain_length);
}
int32_t amdl_set_aim(ObjectRec* obj, int32_t bone, const Vector3* target, const Vector3* up, float weight) {
  AnimInstance* a = inst(obj);
  return a ? anim_set_aim(a, bone, target, up, weight) : 0;
}
int32_t amdl_set_aim_by_name(ObjectRec* obj, const char* bone, const Vector3* target, const Vector3* up,
                             float weight) {
  return amdl_set_aim(obj, amdl_bone_index(obj, bone), target, up, weight);
}
int32_t amdl_set_bone_matrix(ObjectRec* obj, int32_t bone, const Matrix4* m, float weight, int32_t permute) {
  AnimInstance* a = inst(obj);
  return a ? anim_set_bone_matrix(a, bone, m, weight, permute) : 0;
}
int32_t amdl_set_bone_matrix_by_name(ObjectRec* obj, const char* bone, const Matrix4* m, float weight,
                                     int32_t permute) {
  return amdl_set_bone_matrix(obj, amdl_bone_index(obj, bone), m, weight, permute);
}
int32_t amdl_set_bone_world_matrix(ObjectRec* obj, int32_t bone, const Matrix4* m, float weight,
                                   int32_t permute) {
  AnimInstance* a = inst(obj);
  return a ? anim_set_bone_world_matrix(a, bone, m, weight, permute) : 0;
}
int32_t amdl_set_bone_world_matrix_by_name(ObjectRec* obj, const char* bone, const Matrix4* m, float weight,
                                           int32_t permute) {
  return amdl_set_bone_world_matrix(obj, amdl_bone_index(obj, bone), m, weight, permute);
}
int32_t amdl_enable_swing(ObjectRec* obj, const char* name, int32_t on) {
  AnimInstance* a = inst(obj);
  return a ? anim_enable_swing(a, name, on) : 0;
}
AnimInstance* amdl_anim_instance(ObjectRec* obj) {
  return inst(obj);
}

// ---- skeleton walk and debug drawing ------------------------------------------------------

BoneState* amdl_find_bone(ObjectRec* obj, const char* name, uint32_t hash) {
  const AnimInstance* a = inst(obj);
  if (!a || !name) return nullptr;
  for (BoneState* b = a->bones; b; b = b->next) {
    // The hash rejects most bones cheaply and the string comparison settles equal hashes. The
    // caller's hash must be the one stored for that name, or a bone with the right name is not
    // found.
    if (b->hash == hash && b->name && std::strcmp(b->name, name) == 0) return b;
  }
  return nullptr;
}

// Reports parent and child pairs as the bone program closes its levels. For node A, push, node B,
// push, node C, pop, pop the callback gets (B, C) and then (A, B), so deeper pairs come first.
void amdl_walk_skeleton(ObjectRec* obj, AmdlSkeletonFn callback, void* user) {
  if (!callback) return;
  const AnimInstance* a = inst(obj);
  const SkeletonRecord* rec = a ? res_skeleton_record(a->skeleton) : nullptr;
  if (!rec) return;
  struct Name {
    const char* text;
    uint32_t hash;
  } names[AMDL_WALK_DEPTH] = {};
  int depth = 0;
  uint32_t at = 0;
  BoneOp op;
  while (mdl_bone_next(rec, &at, &op)) {
    if (op.cmd == BONE_NODE) {
      // The latest node of a level is kept one above depth, so that a push makes it the parent. In
      // the example A goes to names[1], B to names[2] and C to names[3], and B is still in place
      // when its own level closes.
      names[depth + 1] = {op.name, op.hash};
    } else if (op.cmd == BONE_PUSH) {
      // A program nested deeper than the name stack is not walked further.
      if (depth + 2 >= AMDL_WALK_DEPTH) return;
      // From here a node is written to names[depth + 1], an index the test above has kept below
      // AMDL_WALK_DEPTH.
      ++depth;
    } else if (op.cmd == BONE_POP) {
      // A pop without a push ends the walk; going on would take depth below 0 and read before the
      // array.
      if (depth == 0) return;
      const Name& parent = names[depth];
      const Name& child = names[depth + 1];
      // The callback has to accept null bones: the skeleton may name a node that the instance's
      // chain does not hold. A level in which no node came before the pop can also give a null
      // name.
      callback(obj, amdl_find_bone(obj, parent.text, parent.hash), parent.text,
               amdl_find_bone(obj, child.text, child.hash), child.text, user);
      --depth;
    }
  }
}

void amdl_draw_skeleton(ObjectRec* obj, int32_t label, int32_t use_pose) {
  const AnimInstance* a = inst(obj);
  const SkeletonRecord* rec = a ? res_skeleton_record(a->skeleton) : nullptr;
  if (!rec) return;
  // The object needs no test of its own, since a skeleton record is looked up only with an
  // instance, and inst gives none for a null object.
  mdl_skeleton_debug_draw(obj->group, rec, &body(obj)->model.head.world, label, use_pose ? a : nullptr);
}

const MeshBuffers* amdl_model_bounds(ResourceId model) {
  const ModelRecord* rec = res_model_record(model);
  return rec ? &rec->buffers : nullptr;
}

// ---- per-node collision -----------------------------------------------------------------------

void amdl_bind_collision_meshes(ObjectRec* obj, int32_t skeleton, int32_t category) {
  if (!obj) return;
  StaticModelBody& m = body(obj)->model;
  const CollisionWorldBody* old = m.collision;
  // Read before the old chain is freed. The first body's two flags are given to every new body, so
  // settings made for single nodes do not carry over. With no old chain the bodies are collidable
  // and not ground.
  const bool collidable = old ? (old->flags & CM_BODY_COLLIDABLE) != 0 : true;
  const bool ground = old ? (old->flags & CM_BODY_GROUND) != 0 : false;
  amdl_free_collision(obj);

  const AnimInstance* a = inst(obj);
  if (!a) return;
  // -1 stands for the skeleton bound to the instance. A different id may be given too, as bones
  // and nodes are matched by name. An id of 0 just removes the collision.
  if (skeleton == -1) skeleton = a->skeleton;
  if (skeleton == 0) return;
  const char* group = res_skeleton_group(skeleton);
  const SkeletonRecord* rec = res_skeleton_record(skeleton);
  if (!a->bones || !rec || !group) return;
  // One key for the whole chain marks its bodies as one group.
  const uint16_t key = cm_new_group_key();

  CollisionWorldBody* tail = nullptr;
  int32_t index = 0;
  // The index goes up for unnamed bones as well, so it stays the bone's place in the chain;
  // node_body later turns it back into a name.
  for (BoneState* b = a->bones; b; b = b->next, ++index) {
    if (!b->name) continue;
    // Bone "Head" looks for the collision mesh "CM_Head".
    const std::string target = "CM_" + std::string(b->name);
    uint32_t at = 0;
    BoneOp op;
    while (mdl_bone_next(rec, &at, &op)) {
      // Both names carry the same prefix, so the nodes are compared by
      // their own names, without building a prefixed copy per node.
      if (op.cmd != BONE_NODE || !op.name || std::strcmp(op.name, b->name) != 0) continue;
      const ResourceId coll = res_find_coll(group, target.c_str());
      // A bone without a mesh is normal and simply gets no body.
      if (!coll) continue;
      CollisionMeshRecord* mesh = res_coll_record(coll);
      CollisionWorldBody* c = cm_body_create_mesh(
          coll, &b->world, category, key, const_cast<char*>(mesh ? mesh->header.name : nullptr), index);
      if (!c) continue;
      c->flags = r3d_with_bit(c->flags, CM_BODY_COLLIDABLE, collidable);
      c->flags = r3d_with_bit(c->flags, CM_BODY_GROUND, ground);
      // Appending at the tail keeps the bodies in bone order, which amdl_collision_body_at exposes
      // through its index.
      if (tail)
        tail->child = c;
      else
        m.collision = c;
      tail = c;
    }
  }
}

void amdl_free_collision(ObjectRec* obj) {
  mobj_free_collision(obj);
}

namespace {

// Reports 1 even for a null object or an empty chain, unlike set_node_flag, which gives 0 when the
// node has no body.
int set_chain_flag(ObjectRec* obj, uint32_t bit, int on) {
  for (CollisionWorldBody* c = obj ? body(obj)->model.collision : nullptr; c; c = c->child)
    c->flags = r3d_with_bit(c->flags, bit, on);
  return 1;
}

// A body carries its bone's index in user_value, so the names compared are those of the instance's
// present chain. The first match wins.
CollisionWorldBody* node_body(ObjectRec* obj, const char* node) {
  if (!obj || !node) return nullptr;
  for (CollisionWorldBody* c = body(obj)->model.collision; c; c = c->child) {
    const char* bone = amdl_bone_name(obj, c->user_value);
    if (bone && std::strcmp(bone, node) == 0) return c;
  }
  return nullptr;
}

int set_node_flag(ObjectRec* obj, const char* node, uint32_t bit, int on) {
  CollisionWorldBody* c = node_body(obj, node);
  if (!c) return 0;
  c->flags = r3d_with_bit(c->flags, bit, on);
  return 1;
}

}  // namespace

int amdl_set_collidable(ObjectRec* obj, int on) {
  return set_chain_flag(obj, CM_BODY_COLLIDABLE, on);
}
int amdl_set_ground_query(ObjectRec* obj, int on) {
  return set_chain_flag(obj, CM_BODY_GROUND, on);
}
int amdl_set_node_collidable(ObjectRec* obj, const char* node, int on) {
  return set_node_flag(obj, node, CM_BODY_COLLIDABLE, on);
}
int amdl_set_node_ground_query(ObjectRec* obj, const char* node, int on) {
  return set_node_flag(obj, node, CM_BODY_GROUND, on);
}
int32_t amdl_hit_count(ObjectRec* obj) {
  return mobj_hit_count(obj);
}
int amdl_hit(ObjectRec* obj, int32_t n, CollisionHitRecord* out) {
  return mobj_hit(obj, n, out);
}
uint16_t amdl_collision_key(ObjectRec* obj) {
  return mobj_collision_key(obj);
}
int32_t amdl_collision_body_count(ObjectRec* obj) {
  int32_t n = 0;
  for (CollisionWorldBody* c = obj ? body(obj)->model.collision : nullptr; c; c = c->child) ++n;
  return n;
}
// With three bodies, 2 gives the last one and 3 steps off the end to null. A negative n never
// enters the loop and fails the last test, so it gives null too.
CollisionWorldBody* amdl_collision_body_at(ObjectRec* obj, int32_t n) {
  CollisionWorldBody* c = obj ? body(obj)->model.collision : nullptr;
  for (; c && n > 0; --n) c = c->child;
  return n == 0 ? c : nullptr;
}
void amdl_draw_collision(ObjectRec* obj, int32_t, int32_t as_model) {
  mobj_draw_collision(obj, as_model);
}

// ---- attachments --------------------------------------------------------------------------------

Attachment* amdl_attach_node(ObjectRec* obj) {
  AttachmentPool& pool = g_r3d_attachments;
  Attachment* a = pool.free;
  if (!a) return nullptr;
  // The link has to be read before the node is cleared below. The clearing also zeroes prev, which
  // is right for a new head of the used list.
  pool.free = a->next;
  if (pool.free) pool.free->prev = nullptr;
  std::memset(a, 0, sizeof *a);
  a->next = pool.used;
  if (pool.used) pool.used->prev = a;
  pool.used = a;
  ++pool.used_count;
  // The flag and the material are set as a pair, since later edits through
  // change_attachment_material keep them in agreement.
  a->material_is_default = 1;
  a->material = kDefaultMaterial;
  a->shader_scalar = 1.0f;
  a->render_flags = mrf::kDefault;
  a->flags = R3D_ATTACH_SHOWN | R3D_ATTACH_EVERY_PASS;
  a->owner = obj;
  a->in_use = 1;
  return a;
}

// The node must be on the used list. The slot that refers to it is not touched here; amdl_detach
// clears that.
void amdl_attach_free(Attachment* a) {
  if (!a) return;
  AttachmentPool& pool = g_r3d_attachments;
  a->in_use = 0;
  // Both neighbours and the list head are put right while next still links the used list; only
  // after that is next reused for the free list.
  if (a->prev) a->prev->next = a->next;
  if (a->next) a->next->prev = a->prev;
  if (pool.used == a) pool.used = a->next;
  a->prev = nullptr;
  a->next = pool.free;
  if (pool.free) pool.free->prev = a;
  pool.free = a;
  --pool.used_count;
}

void amdl_attach_to_bone(ObjectRec* obj, int slot, ResourceId model, const char* bone) {
  // A null name becomes an empty one, because attach takes a null bone as the sign of a plain
  // matrix. The model then follows the owner's world matrix.
  attach(obj, slot, model, bone ? bone : "", nullptr);
}
// A null matrix also makes the model follow its owner.
void amdl_attach_to_matrix(ObjectRec* obj, int slot, ResourceId model, const Matrix4* matrix) {
  attach(obj, slot, model, nullptr, matrix);
}

// Swaps the model in a filled slot and works out the skinned bit again. Bone name, matrix and
// shader stay as they are, where a new attach would set them afresh.
void amdl_attach_set_model(ObjectRec* obj, int slot, ResourceId model) {
  Attachment* a = slot_node(obj, slot);
  if (!a || !res_model_record(model)) return;
  a->model = model;
  const MeshBuffers* mesh = res_model_buffers(model);
  a->flags = r3d_with_bit(a->flags, R3D_ATTACH_SKINNED, mesh && mesh->bones);
}
void amdl_attach_show(ObjectRec* obj, int slot, int on) {
  if (Attachment* a = slot_node(obj, slot)) a->flags = r3d_with_bit(a->flags, R3D_ATTACH_SHOWN, on);
}
void amdl_attach_set_every_pass(ObjectRec* obj, int slot, int on) {
  if (Attachment* a = slot_node(obj, slot)) a->flags = r3d_with_bit(a->flags, R3D_ATTACH_EVERY_PASS, on);
}
void amdl_attach_set_shader(ObjectRec* obj, int slot, int shader, const void* params, int length) {
  if (Attachment* a = slot_node(obj, slot)) set_attachment_shader(a, shader, params, length);
}
// Takes the owner's shader and its full parameter block as they are now; shader_scalar stays the
// slot's own.
void amdl_attach_copy_shader(ObjectRec* obj, int slot) {
  Attachment* a = slot_node(obj, slot);
  if (!a) return;
  const ModelBody& h = body(obj)->model.head;
  a->shader_id = h.shader_id;
  std::memcpy(a->shader_params, h.shader_params, sizeof a->shader_params);
}
void amdl_attach_set_colour(ObjectRec* obj, int slot, uint32_t argb) {
  amdl_attach_set_diffuse(obj, slot, argb);
}
void amdl_attach_set_ambient(ObjectRec* obj, int slot, uint32_t argb) {
  change_attachment_material(obj, slot, [&](Material* m) { m->ambient = argb; });
}
void amdl_attach_set_diffuse(ObjectRec* obj, int slot, uint32_t argb) {
  change_attachment_material(obj, slot, [&](Material* m) { m->diffuse = argb; });
}
void amdl_attach_set_emissive(ObjectRec* obj, int slot, uint32_t argb) {
  change_attachment_material(obj, slot, [&](Material* m) { m->emissive = argb; });
}
void amdl_attach_set_specular(ObjectRec* obj, int slot, uint32_t argb, float power) {
  // Colour and power change in one step, so the default test runs once, on the final pair.
  change_attachment_material(obj, slot, [&](Material* m) {
    m->specular = argb;
    m->power = power;
  });
}
void amdl_attach_set_intensity(ObjectRec* obj, int slot, float intensity) {
  change_attachment_material(obj, slot, [&](Material* m) { m->intensity = intensity; });
}
void amdl_attach_set_depth_sorted(ObjectRec* obj, int slot, int on) {
  set_attachment_bit(obj, slot, mrf::kDepthSorted, on);
}
void amdl_attach_set_lighting(ObjectRec* obj, int slot, int on) {
  set_attachment_bit(obj, slot, mrf::kLighting, on);
}
void amdl_attach_set_point_lights(ObjectRec* obj, int slot, int on) {
  set_attachment_bit(obj, slot, mrf::kPointLights, on);
}
void amdl_attach_set_zwrite(ObjectRec* obj, int slot, int on) {
  set_attachment_bit(obj, slot, mrf::kZWrite, on);
}
void amdl_attach_set_fog(ObjectRec* obj, int slot, int on) {
  set_attachment_bit(obj, slot, mrf::kFog, on);
}
void amdl_attach_set_blend(ObjectRec* obj, int slot, int index) {
  set_attachment_field(obj, slot, mrf::kBlendShift, mrf::kBlendBits, index);
}
void amdl_attach_set_cull(ObjectRec* obj, int slot, int index) {
  set_attachment_field(obj, slot, mrf::kCullShift, mrf::kCullBits, index);
}
void amdl_attach_set_alpha_ref(ObjectRec* obj, int slot, int index) {
  set_attachment_field(obj, slot, mrf::kAlphaRefShift, mrf::kAlphaRefBits, index);
}
void amdl_attach_set_zfunc(ObjectRec* obj, int slot, int index) {
  set_attachment_field(obj, slot, mrf::kZFuncShift, mrf::kZFuncBits, index);
}
void amdl_attach_set_filter(ObjectRec* obj, int slot, int index) {
  set_attachment_field(obj, slot, mrf::kFilterShift, mrf::kFilterBits, index);
}
void amdl_attach_set_fill(ObjectRec* obj, int slot, int index) {
  set_attachment_field(obj, slot, mrf::kFillShift, mrf::kFillBits, index);
}

void amdl_detach(ObjectRec* obj, int slot) {
  Attachment* a = slot_node(obj, slot);
  if (!a) return;
  // The node goes back first and the index is cleared after it. A stale index would reach a node
  // that another object may have taken by then.
  amdl_attach_free(a);
  body(obj)->attachments[slot] = 0;
}
void amdl_detach_all(ObjectRec* obj) {
  for (int slot = 0; slot < AMDL_ATTACH_SLOTS; ++slot) amdl_detach(obj, slot);
}

ResourceId amdl_attach_model(ObjectRec* obj, int slot) {
  const Attachment* a = slot_node(obj, slot);
  return a ? a->model : 0;
}
const Matrix4* amdl_attach_matrix(ObjectRec* obj, int slot) {
  const Attachment* a = slot_node(obj, slot);
  return a ? a->matrix : nullptr;
}
// Points into the pool node, so it must not be used after the slot is detached.
Material* amdl_attach_material(ObjectRec* obj, int slot) {
  Attachment* a = slot_node(obj, slot);
  return a ? &a->material : nullptr;
}
int amdl_attach_shader(ObjectRec* obj, int slot) {
  const Attachment* a = slot_node(obj, slot);
  return a ? a->shader_id : 0;
}
const uint8_t* amdl_attach_params(ObjectRec* obj, int slot) {
  const Attachment* a = slot_node(obj, slot);
  return a ? a->shader_params : nullptr;
}
// An empty slot reads as opaque white.
uint32_t amdl_attach_diffuse(ObjectRec* obj, int slot) {
  const Attachment* a = slot_node(obj, slot);
  return a ? a->material.diffuse : 0xFFFFFFFFu;
}

// ---- class callbacks ------------------------------------------------------------------------------

void mdraw_anim_attach(ObjectRec* obj) {
  mdraw_static_attach(obj);
  AnimatedModelBody* b = body(obj);
  b->anim = anim_alloc();
  // Has to come after the instance is stored, because the setter reaches it through the body.
  amdl_set_start_frame(obj, 2);
  // Slots must be 0 before the first lookup, as any other value is taken for an index into the
  // pool.
  for (uint16_t& slot : b->attachments) slot = 0;
}

// Attachments and collision bodies go while the bones they were tied to still exist; the instance
// follows. Clearing the pointer turns later play controls into calls that do nothing.
void mdraw_anim_detach(ObjectRec* obj) {
  AnimatedModelBody* b = body(obj);
  amdl_detach_all(obj);
  amdl_free_collision(obj);
  anim_free(b->anim);
  b->anim = nullptr;
}

namespace {

// Where the draw measures the object from: the first bone's world position
// when the instance has bones, else the world matrix origin.
Vector3 draw_position(ObjectRec* obj) {
  const AnimatedModelBody* b = body(obj);
  if (b->anim && b->anim->bones) return origin_of(&b->anim->bones->world);
  return origin_of(&b->model.head.world);
}

// Draws one owner's attachments in two rounds, first those without the depth-sorted flag and then
// those with it, so that the sorted ones are laid over the others.
void draw_attachments(IDirect3DDevice9* dev, const MdrawPass& p, ObjectRec* obj, PointLight* const* lights,
                      int light_count, ResourceId* bound) {
  AnimatedModelBody* b = body(obj);
  for (int round = 0; round < 2; ++round) {
    for (int slot = 0; slot < AMDL_ATTACH_SLOTS; ++slot) {
      Attachment* a = slot_node(obj, slot);
      // The masked flag is compared as a number with round, which works only while
      // mrf::kDepthSorted is the lowest bit. An attachment is drawn in one of the rounds at most.
      if (!a || static_cast<int>(a->render_flags & mrf::kDepthSorted) != round) continue;
      if (!(a->flags & R3D_ATTACH_SHOWN) || a->model == 0) continue;
      // Without R3D_ATTACH_EVERY_PASS the model appears in pass 0 alone.
      if (!(a->flags & R3D_ATTACH_EVERY_PASS) && p.pass != 0) continue;
      // The per-model draw may turn the matrix like a billboard, so it works
      // on a copy of what the attachment follows.
      Matrix4 world = a->matrix ? *a->matrix : b->model.head.world;
      // The owner's instance is passed as the skin, so a skinned attachment moves with the owner's
      // own bones.
      const AnimInstance* skin = (a->flags & R3D_ATTACH_SKINNED) ? b->anim : nullptr;
      // The lights are those chosen for the owner, and bound is the same running value the owner's
      // draw used.
      mdraw_model(dev, a->model, 0, &world, skin, &a->material, &a->render_flags, p.shadow_pass,
                  p.mirror_pass, p.fog_override_on, p.cull_override_on, p.alpha_test_pass, p.first_stage_only,
                  a->shader_id, a->shader_params, bound, a->shader_scalar, lights, light_count);
    }
  }
}

}  // namespace

// Works in two steps: the first loop picks models, culls and sorts objects into buckets, and the
// second draws the survivors in the order the buckets give.
void mdraw_anim_draw(ObjectRec** run, int count) {
  IDirect3DDevice9* dev = gfx_device();
  if (!dev || count <= 0) return;
  MdrawPass p;
  mdraw_pass_setup(&p);

  MdrawBuckets buckets{};
  for (int k = 0; k < count; ++k) {
    ObjectRec* obj = run[k];
    StaticModelBody& m = body(obj)->model;
    const Vector3 position = draw_position(obj);
    const float d2 = mdraw_dist_sq(&p.eye, &position);
    mdraw_set_scratch_dist(obj, d2);
    // The choice is kept in the body, because the second loop reads it again and amdl_frustum_test
    // uses it between draws.
    m.current_model = mdraw_pick_lod(&p, m.forced_lod, m.lods, d2);
    const ModelRecord* rec = res_model_record(m.current_model);
    // Without a drawable model the object is not culled: its attachments
    // still draw.
    if (rec && rec->buffers.vertex_buffer && (m.render_flags & mrf::kFrustumCull)) {
      // The distance test comes first, as it needs only numbers already at hand. An object dropped
      // here or by the planes loses its attachments for this pass too, since they are drawn along
      // with their owner.
      if (d2 - rec->buffers.origin_radius_sq > p.far_sq) continue;
      if (mdraw_outside(p.planes, &position, rec->buffers.origin_radius)) continue;
    }
    mdraw_bucket_add(&buckets, obj, m.render_flags);
  }
  const int n = mdraw_bucket_finish(&buckets, false);

  mdraw_model_states(dev, &p, true, 1);
  ObjectRec** order = mdraw_cull_list();
  // One value runs through the whole batch, across owners and attachments, and starts afresh with
  // every call.
  ResourceId bound = -1;
  for (int k = 0; k < n; ++k) {
    ObjectRec* obj = order[k];
    AnimatedModelBody* b = body(obj);
    StaticModelBody& m = b->model;
    const ModelRecord* rec = res_model_record(m.current_model);
    PointLight* lights[3];
    // The array is left unset until lights are found, so the count has to stay 0 for objects
    // without point lights or without a drawable model. Their attachments then get no point lights
    // either.
    int light_count = 0;
    if (rec && rec->buffers.vertex_buffer && (m.render_flags & mrf::kPointLights)) {
      // Worked out again, because the first loop kept the distance and not the position.
      const Vector3 position = draw_position(obj);
      light_count = plight_nearest(lights, 3, p.view, &position, rec->buffers.origin_radius);
    }
    mdraw_model(dev, m.current_model, m.texture_override, &m.head.world, b->anim, &m.head.material,
                &m.render_flags, p.shadow_pass, p.mirror_pass, p.fog_override_on, p.cull_override_on,
                p.alpha_test_pass, p.first_stage_only, m.head.shader_id, m.head.shader_params, &bound,
                m.head.shader_scalar, lights, light_count);
    draw_attachments(dev, p, obj, lights, light_count, &bound);
  }
  // Closes what mdraw_pass_setup and the model states opened. The early return lies before the
  // setup, and both loops fall through to here.
  mdraw_close(dev, &p);
}
