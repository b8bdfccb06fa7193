/*
 * Plays skeletal clips: binding pairs each node of a skeleton's bone program with a state and a
 * motion track, and evaluation turns the instance's time into a pose, world matrix and skin matrix
 * per state. Times, lengths and speeds are 16.16 fixed point, so 0x10000 is one frame. Evaluation
 * advances the time, walks the program on the registry's shared matrix stack, then derives worlds,
 * swing, root movement and skin palette from the poses. Instances, bone states and swing nodes
 * come from fixed pools in g_anim_pool, so anim_module_init has to run before anything is
 * allocated.
 */
#include "scene/anim.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "math/matrix.h"
#include "math/projection.h"
#include "math/quaternion.h"
#include "math/scalar.h"
#include "math/srt.h"
#include "math/vec3.h"
#include "math/vector.h"
#include "render/vertex_arrays.h"
#include "resources/model_pool.h"
#include "resources/model_skeleton.h"
#include "resources/names.h"
#include "resources/transform_stack.h"
#include "scene/anim_internal.h"
#include "scene/collision_world.h"
#include "scene/pool_list.h"

AnimPool g_anim_pool;

namespace {

// The bind builds mirrored track names in a buffer of this size.
constexpr size_t kMirrorNameBytes = 132;

// The lower bound is tested first, so lo wins should lo ever exceed hi.
uint32_t iclamp(uint32_t v, uint32_t lo, uint32_t hi) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// The module's wrap over signed 32-bit values: lo when lo = hi, else v moved
// into [lo, hi] in steps of hi - lo + 1.
int32_t wrap(int32_t v, int32_t lo, int32_t hi) {
  // An example with lo 3 and hi 10: the step is 8, so 12 becomes 4 and 1 becomes 9. The sums run
  // in 64 bits because hi - lo + 1 can exceed a signed 32-bit value.
  if (lo == hi) return lo;
  const int64_t step = static_cast<int64_t>(hi) - lo + 1;
  int64_t x = v;
  if (x < lo) x += ((lo - x + step - 1) / step) * step;
  if (x > hi) x -= ((x - hi + step - 1) / step) * step;
  return static_cast<int32_t>(x);
}

uint32_t root_index_of(const AnimInstance* inst) {
  return inst->flags >> ANIM_ROOT_INDEX_SHIFT;
}

// The root index occupies 8 bits of the flags, so an index above 255 would be cut.
void set_root_index(AnimInstance* inst, uint32_t index) {
  inst->flags = (inst->flags & ~ANIM_ROOT_INDEX_MASK) | (index & 0xFF) << ANIM_ROOT_INDEX_SHIFT;
}

uint32_t bone_mode(const BoneState* b) {
  return (b->flags & BONE_MODE_MASK) >> BONE_MODE_SHIFT;
}

// A motion counts only when its id is at least 1 and its record holds data. Callers treat null as
// having no motion.
const MotionRecord* motion_of(int32_t id) {
  const MotionRecord* rec = id >= 1 ? res_motion_record(id) : nullptr;
  return rec && rec->data ? rec : nullptr;
}

// Keys lie 64 bytes apart, one matrix each. The copy makes no demand on the alignment of the key
// bytes.
void read_key(Matrix4* out, const MotionTrackView& view, int32_t index) {
  std::memcpy(out, view.keys + 64 * static_cast<size_t>(index), sizeof *out);
}

// frame0, frame1, fraction and t of a time: frame1 runs one frame past the
// speed's whole frames, capped at the last frame.
struct SamplePoint {
  int32_t frame0, frame1;
  uint32_t fraction;
  float t;
};

// With time 0x48000, speed 0x10000 and 10 frames, frame0 is 4, frame1 is 4 + 1 + 1 = 6, the
// fraction is 0x8000 and t is 0.5. A length of 0 gives a cap of -1, which anim_sample_track clamps
// or rejects before any key is read.
SamplePoint sample_point(const AnimInstance* inst, uint32_t time) {
  SamplePoint s;
  s.frame0 = static_cast<int32_t>(time >> 16);
  int64_t frame1 = static_cast<int64_t>(time >> 16) + (inst->speed >> 16) + 1;
  const int64_t cap = static_cast<int64_t>(inst->length >> 16) - 1;
  if (frame1 > cap) frame1 = cap;
  s.frame1 = static_cast<int32_t>(frame1);
  s.fraction = time & 0xFFFF;
  s.t = static_cast<float>(s.fraction) / 65536.0f;
  return s;
}

// Works on the sampled matrix before it is multiplied onto the stack, so the node's own bind
// matrix keeps its translation and rotation.
void apply_root_lock(Matrix4* s, uint32_t lock) {
  switch (lock) {
    case ROOT_LOCK_XZ:
      s->m[3][0] = s->m[3][2] = 0.0f;
      break;
    case ROOT_LOCK_XYZ:
      s->m[3][0] = s->m[3][1] = s->m[3][2] = 0.0f;
      break;
    case ROOT_LOCK_ROTATION:
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) s->m[r][c] = r == c ? 1.0f : 0.0f;
      break;
    default:
      break;
  }
}

// Step 4 of the evaluation: the time advanced, looped or held.
void advance_time(AnimInstance* inst, int32_t frame) {
  // Without frames the subtraction below would wrap to a huge last time, so this case leaves
  // first.
  if (inst->length == 0) {
    inst->time = 0;
    return;
  }
  // The start of the last frame: 10 frames give a length of 0xA0000 and a last of 0x90000.
  const uint32_t last = inst->length - 0x10000;
  uint32_t time = inst->time;
  if (frame >= 0)
    time = static_cast<uint32_t>(frame) << 16;
  else if (inst->flags & ANIM_REVERSE)
    time = time > inst->speed ? time - inst->speed : 0;
  else
    time += inst->speed;

  // A clip that does not loop stops at the start of its last frame and stays there; played in
  // reverse it stops at start_time.
  if (!(inst->flags & ANIM_LOOP)) {
    inst->time = iclamp(time, inst->start_time, last);
    return;
  }
  // loop_time lets a clip play a lead-in once. With start 0, loop_time at frame 4 and 10 frames,
  // stepping from frame 9 to 0xA0000 wraps to 0x40000, so frames 4 to 9 repeat while 0 to 3 were
  // shown only once.
  uint32_t s = inst->start_time;
  if (inst->loop_time > inst->start_time && time >= inst->loop_time) s = inst->loop_time;
  // A loop_limit of -1 repeats without end. Otherwise, once loop_count has reached the limit, the
  // time is clamped instead of wrapped and the clip holds.
  if (inst->loop_limit == -1 || static_cast<int64_t>(inst->loop_count) < inst->loop_limit) {
    const bool reverse = inst->flags & ANIM_REVERSE;
    if ((!reverse && time > last) || (reverse && time < s)) ++inst->loop_count;
    // A loop start at or beyond the last frame leaves nothing to repeat, so the time is pinned
    // there.
    if (s > inst->length - 0x10001)
      time = s;
    else
      time = static_cast<uint32_t>(
          wrap(static_cast<int32_t>(time), static_cast<int32_t>(s), static_cast<int32_t>(inst->length - 1)));
  } else {
    time = iclamp(time, s, last);
  }
  inst->time = time;
}

// Fills bone's track and mirror track from the motion.
void bind_tracks(BoneState* b, const MotionRecord* motion, const char* name, uint32_t hash) {
  const int32_t track = anim_find_track(motion, name, hash);
  b->track = track;
  b->mirror_track = track;
  char mirrored[kMirrorNameBytes];
  if (name && anim_mirror_track_name(mirrored, sizeof mirrored, name) != 0)
    b->mirror_track = anim_find_track(motion, mirrored, name_hash(mirrored));
}

// The walk of step 6 over the program for one instance.
void evaluate_walk(AnimInstance* inst, const SkeletonRecord* rec, const Matrix4* world,
                   const Matrix4* world_inv, bool blending, float w, int32_t snap) {
  const SamplePoint sp = sample_point(inst, inst->time);
  const bool mirror = inst->flags & ANIM_MIRROR;
  const uint32_t root = root_index_of(inst);
  const uint32_t lock = (inst->flags & ANIM_ROOT_LOCK_MASK) >> ANIM_ROOT_LOCK_SHIFT;
  const bool overrides = inst->flags & ANIM_OVERRIDE_MASK;
  BoneState* b = inst->bones;
  uint32_t node_index = 0;
  uint32_t at = 0;
  BoneOp op;
  while (mdl_bone_next(rec, &at, &op)) {
    if (op.cmd == BONE_PUSH) xfs_push();
    if (op.cmd == BONE_POP) xfs_pop();
    if (op.cmd != BONE_MATRIX) continue;
    xfs_multiply(op.matrix);
    if (b) {
      // The pointer stays on the top slot, so the multiplication by the sample further down shows
      // through it. The skin copy is taken before that and therefore holds the unsampled matrix,
      // which stays unless a mesh slot replaces it later.
      Matrix4* top = xfs_top();
      b->skin = *top;
      // 255 marks a bone without a mesh slot. The slot count is 8 bits wide, so real indices end
      // at 254 and cannot collide with it.
      b->palette_index = 255;
      b->flags &= ~BONE_WORLD_VALID;
      Matrix4 s;
      const int32_t track = mirror ? b->mirror_track : b->track;
      // A null result means no usable key, and s may then be unset; it is read only when the
      // sample succeeded.
      bool apply = anim_sample_track(inst, &s, inst->speed, sp.frame0, sp.frame1, sp.fraction, sp.t, track);
      if (apply) {
        if (mirror) anim_mirror_matrix(&s, &s, b->parent == nullptr);
        if (node_index == root) {
          // A lock of 4 or more drops the root's sample altogether, leaving the root at its
          // MATRIX.
          if (lock >= 4) apply = false;
          apply_root_lock(&s, lock);
        }
      }
      if (apply) xfs_multiply(&s);
      if (blending) {
        // While blending, prev_pose is not written: it stays the frozen pose from which the blend
        // started. Only the stored pose is mixed; the stack keeps the unblended matrix, so
        // children are blended on their own and not twice.
        mtx_lerp(&b->pose, &b->prev_pose, top, w);
      } else if (snap) {
        b->pose = *top;
        b->prev_pose = b->pose;
      } else {
        b->prev_pose = b->pose;
        b->pose = *top;
      }
      if (overrides) {
        const Matrix4& o = b->override_matrix;
        Matrix4 r;
        switch (bone_mode(b)) {
          case BONE_OVERRIDE_IK:
            // Loading the solved pose onto the stack makes the children follow it. When the solver
            // reports failure, the stack keeps the sampled matrix.
            if (anim_solve_ik(b, world, world_inv)) xfs_load(&b->pose);
            break;
          case BONE_OVERRIDE_AIM:
            anim_solve_aim(b, world, world_inv);
            xfs_load(&b->pose);
            break;
          case BONE_OVERRIDE_LOCAL_MATRIX:
            // The override is applied first and the pose after it, so it acts in the bone's own
            // space. A weight of 0.25 keeps three quarters of the sampled pose.
            anim_then(&r, &o, &b->pose);
            if (b->weight == 1.0f)
              b->pose = r;
            else
              mtx_lerp(&b->pose, &b->pose, &r, b->weight);
            xfs_load(&b->pose);
            break;
          case BONE_OVERRIDE_WORLD_MATRIX:
            // The children keep following the sampled pose.
            anim_then(&r, &o, world_inv);
            if (b->weight == 1.0f)
              b->pose = r;
            else
              mtx_lerp(&b->pose, &b->pose, &r, b->weight);
            break;
          default:
            break;
        }
        // An override lasts for one evaluation and must be requested again before the next.
        anim_set_bone_mode(b, BONE_OVERRIDE_NONE);
      }
      b = b->next;
    }
    ++node_index;
  }
}

}  // namespace

// ---- small maths in the product order of the animation: a followed by b ----

Matrix4* anim_then(Matrix4* out, const Matrix4* a, const Matrix4* b) {
  // The arguments are swapped for mtx_multiply, which applies its second matrix first.
  return mtx_multiply(out, b, a);
}

Vector3 anim_translation_of(const Matrix4& m) {
  return {m.m[3][0], m.m[3][1], m.m[3][2]};
}

void anim_set_row(Matrix4* m, int row, const Vector3& v, float w) {
  m->m[row][0] = v.x;
  m->m[row][1] = v.y;
  m->m[row][2] = v.z;
  m->m[row][3] = w;
}

// The inverse, or the identity for a singular matrix (never uninitialised).
Matrix4 anim_inverse_of(const Matrix4& m) {
  Matrix4 inv;
  mtx_identity(&inv);
  mtx_inverse(&inv, &m);
  return inv;
}

Vector3 anim_point_times(const Vector3& p, const Matrix4& m) {
  Vector3 out;
  mtx_transform_point(&out, &m, &p);
  return out;
}

// A length that counts as 0 when its square lies below the floor.
float anim_floored_length(const Vector3& v) {
  const float sq = vec3_dot(v, v);
  return sq < kAnimLengthFloor ? 0.0f : math_sqrtf(sq);
}

void anim_set_bone_mode(BoneState* b, uint32_t mode) {
  b->flags = (b->flags & ~BONE_MODE_MASK) | (mode << BONE_MODE_SHIFT & BONE_MODE_MASK);
}

const SkeletonRecord* anim_skeleton_of(int32_t id) {
  const SkeletonRecord* rec = id >= 1 ? res_skeleton_record(id) : nullptr;
  return rec && rec->program ? rec : nullptr;
}

// ---- lifecycle and pools ----

void anim_module_init() {
  AnimPool& p = g_anim_pool;
  // The clearing must precede the chaining, since it would wipe the links that pool_chain writes.
  std::memset(&p, 0, sizeof p);
  p.free_instances = pool_chain(p.instances, kAnimInstances);
  p.free_bones = pool_chain(p.bones, kAnimBoneStates);
  p.free_swings = pool_chain(p.swings, kAnimSwingNodes);
  p.active = nullptr;
  p.active_swings = nullptr;
}

void anim_module_term() {
  AnimPool& p = g_anim_pool;
  p.free_swings = pool_chain(p.swings, kAnimSwingNodes);
  p.active_swings = nullptr;
  // Every swing node is free now, so no bone state may still hold one: a
  // later chain would hand the same node back to the pool a second time.
  for (BoneState& b : p.bones) b.swing = nullptr;
  p.free_bones = pool_chain(p.bones, kAnimBoneStates);
  p.free_instances = pool_chain(p.instances, kAnimInstances);
  p.active = nullptr;
}

AnimInstance* anim_alloc() {
  AnimInstance* inst = pool_take(&g_anim_pool.free_instances, &g_anim_pool.active);
  if (!inst) return nullptr;
  anim_reset(inst);
  return inst;
}

// Sets play values only: the bone chain and the pool links are left as they are. The defaults are
// one frame per evaluation, endless looping and no root bone.
void anim_reset(AnimInstance* inst) {
  if (!inst) return;
  inst->skeleton = inst->motion = 0;
  inst->time = inst->length = inst->loop_count = inst->start_time = inst->loop_time = 0;
  inst->blend_frames = inst->blend_left = 0;
  inst->speed = 0x10000;
  inst->loop_limit = -1;
  inst->flags = ANIM_LOOP | ANIM_NO_ROOT << ANIM_ROOT_INDEX_SHIFT;
  inst->root_bind = nullptr;
}

void anim_free(AnimInstance* inst) {
  if (!inst) return;
  AnimPool& p = g_anim_pool;
  // Only an instance on the active list is returned: freeing one twice would
  // otherwise link it into both lists.
  const AnimInstance* a = p.active;
  while (a && a != inst) a = a->next;
  if (!a) return;
  // Clearing comes before the release so that the bones and their swing nodes go back to their
  // pools while the instance still points at them.
  anim_clear(inst);
  pool_release(&p.active, &p.free_instances, inst);
}

void anim_clear(AnimInstance* inst) {
  if (!inst) return;
  anim_free_bones(inst->bones);
  // The links survive the wipe because the instance is still in a list, and unlinking needs them.
  // Everything else becomes 0, including speed and loop_limit, so the defaults of anim_reset have
  // to be set again before the instance plays; anim_alloc does this.
  AnimInstance* prev = inst->prev;
  AnimInstance* next = inst->next;
  std::memset(inst, 0, sizeof *inst);
  inst->prev = prev;
  inst->next = next;
}

// Cuts a run of count states off the front of the free list in one piece. If the list is too
// short, null is returned and neither the pool nor tail_out has changed. A count of 0 or less
// still yields one state.
BoneState* anim_alloc_bones(int32_t count, BoneState** tail_out) {
  AnimPool& p = g_anim_pool;
  BoneState* head = p.free_bones;
  if (!head) return nullptr;
  BoneState* last = head;
  for (int32_t counted = 1; counted < count; ++counted) {
    last = last->next;
    if (!last) return nullptr;
  }
  p.free_bones = last->next;
  if (p.free_bones) p.free_bones->prev = nullptr;
  last->next = nullptr;
  head->prev = nullptr;
  for (BoneState* b = head; b; b = b->next) {
    mtx_identity(&b->world);
    mtx_identity(&b->pose);
    mtx_identity(&b->skin);
    mtx_identity(&b->prev_pose);
    mtx_identity(&b->override_matrix);
    b->weight = 0.0f;
    b->flags = 0;
    b->track = b->mirror_track = 0;
    // Swing nodes still attached to a recycled state are given back before the pointer is cleared,
    // or the pool would lose them.
    anim_free_swing(b->swing);
    b->swing = nullptr;
    b->parent = nullptr;
    // A name left from an earlier skeleton may point into a released arena.
    b->name = nullptr;
    b->hash = 0;
  }
  if (tail_out) *tail_out = last;
  return head;
}

void anim_free_bones(BoneState* head) {
  AnimPool& p = g_anim_pool;
  for (BoneState* b = head; b;) {
    // The successor is read first because pushing the state onto the free list relinks it.
    BoneState* next = b->next;
    anim_free_swing(b->swing);
    b->swing = nullptr;
    pool_push_head(&p.free_bones, b);
    b = next;
  }
}

BoneState* anim_bone_at(BoneState* head, int32_t n) {
  if (n < 0) return nullptr;
  BoneState* b = head;
  for (int32_t i = 0; b && i < n; ++i) b = b->next;
  return b;
}

// ---- binding ----

int32_t anim_bind(AnimInstance* inst, int32_t skeleton, int32_t motion) {
  if (!inst) return 0;
  if (skeleton == 0 && motion == 0) {
    anim_free_bones(inst->bones);
    inst->bones = inst->bones_tail = nullptr;
    inst->skeleton = inst->motion = 0;
    return 0;
  }
  const SkeletonRecord* rec = anim_skeleton_of(skeleton >= 0 ? skeleton : inst->skeleton);
  if (!rec) return 0;
  if (skeleton >= 0) {
    // Rebinding the same skeleton keeps its states, and with them the poses a blend starts from. A
    // different skeleton gets fresh states at identity.
    if (skeleton != inst->skeleton) {
      anim_free_bones(inst->bones);
      inst->bones_tail = nullptr;
      inst->bones = anim_alloc_bones(rec->named_nodes, &inst->bones_tail);
    }
    inst->skeleton = skeleton;
  }
  // Both values depend on the motion held so far, so they are taken before it is replaced. A first
  // motion does not blend, as there is no earlier pose worth mixing in.
  const int32_t result = inst->motion == 0 ? 1 : 0;
  inst->blend_left = inst->motion == 0 ? 0 : inst->blend_frames;
  if (motion >= 0) inst->motion = motion;
  inst->flags = (inst->flags & ~(ANIM_BONE_COUNT_MASK | ANIM_POSED)) |
                (static_cast<uint32_t>(rec->named_nodes) & ANIM_BONE_COUNT_MASK);
  inst->time = inst->start_time;
  inst->loop_count = 0;
  set_root_index(inst, ANIM_NO_ROOT);
  inst->root_bind = nullptr;
  if (!inst->bones) return result;

  const MotionRecord* mrec = motion_of(inst->motion);
  // Without motion data the length is 0, which makes advance_time hold the time at 0.
  inst->length = mrec ? mdl_motion_frames(mrec) << 16 : 0;

  // Every node of the program gets the next state of the chain, in program
  // order, as the evaluation counts them; a node without a track keeps a
  // negative track and is posed by its MATRIX alone. The walk stops filling
  // at the chain's end and never climbs above the top nodes.
  BoneState* current = inst->bones;
  // Nothing is filled before the first node: a PUSH ahead of it must not
  // make the first state its own parent.
  BoneState* last_filled = nullptr;
  BoneState* parent = nullptr;
  uint32_t root = ANIM_NO_ROOT;
  uint32_t node_index = 0;
  uint32_t at = 0;
  BoneOp op;
  while (mdl_bone_next(rec, &at, &op)) {
    switch (op.cmd) {
      case BONE_NODE:
        // The root is the first node that carries the skeleton record's own name. Its index must
        // stay below ANIM_NO_ROOT, which would otherwise read as no root.
        if (root == ANIM_NO_ROOT && node_index < ANIM_NO_ROOT &&
            mdl_bone_op_is(op, rec->header.name, rec->header.name_hash))
          root = node_index;
        if (current) {
          // Freezes the current pose as the start of the blend.
          current->prev_pose = current->pose;
          if (mrec) {
            bind_tracks(current, mrec, op.name, op.hash);
          } else {
            current->track = current->mirror_track = 0;
          }
          current->name = op.name;
          current->hash = op.name ? op.hash : 0;
          current->parent = parent;
          last_filled = current;
          current = current->next;
        }
        ++node_index;
        break;
      case BONE_MATRIX:
        // Each MATRIX overwrites the last until the root is found, so what remains is the one read
        // most recently before the root's node.
        if (root == ANIM_NO_ROOT) inst->root_bind = op.matrix;
        break;
      case BONE_PUSH:
        // For the order A, PUSH, B, PUSH, C, POP, PUSH, D the parents are A for B, B for C and
        // again B for D, because the POP makes B the last filled state once more.
        parent = last_filled;
        break;
      case BONE_POP:
        // Back to the node whose bracket closes, so that a sibling bracketed
        // after it gets the same parent.
        if (parent) last_filled = parent;
        parent = parent ? parent->parent : nullptr;
        break;
      default:
        break;
    }
  }
  set_root_index(inst, root);
  if (root == ANIM_NO_ROOT) inst->root_bind = nullptr;
  return result;
}

int32_t anim_find_track(const MotionRecord* motion, const char* name, uint32_t hash) {
  if (!motion || !name) return -1;
  MotionTrackView view;
  for (uint32_t t = 0; mdl_motion_track_view(motion, t, &view); ++t) {
    // Track numbers are returned signed and a negative one means no track, so the search ends
    // before the cast could turn negative.
    if (t > static_cast<uint32_t>(INT32_MAX)) break;
    if (view.hash == hash && view.name && std::strcmp(view.name, name) == 0) return static_cast<int32_t>(t);
  }
  return -1;
}

// Swaps the first side mark, so "arm_L_up" becomes "arm_R_up". Returns 1 for a left name, 2 for a
// right one and 0 for neither, in which case out is not written. "_L_" is looked for first and
// wins when a name holds both.
int32_t anim_mirror_track_name(char* out, size_t out_size, const char* name) {
  if (!name) return 0;
  const size_t length = std::strlen(name);
  // A name that does not fit is played with its own track.
  if (length + 1 > out_size) return 0;
  int32_t result = 0;
  const char* at = std::strstr(name, "_L_");
  if (at) {
    result = 1;
  } else if ((at = std::strstr(name, "_R_"))) {
    result = 2;
  } else {
    return 0;
  }
  std::memcpy(out, name, length + 1);
  // The match begins at the underscore, so the letter is one character further on.
  out[at - name + 1] = result == 1 ? 'R' : 'L';
  return result;
}

// ---- sampling ----

Matrix4* anim_sample_track(const AnimInstance* inst, Matrix4* out, uint32_t, int32_t frame0, int32_t frame1,
                           uint32_t fraction, float t, int32_t track) {
  const MotionRecord* rec = inst ? motion_of(inst->motion) : nullptr;
  if (!rec) {
    mtx_identity(out);
    return nullptr;
  }
  MotionTrackView view;
  if (track < 0 || !mdl_motion_track_view(rec, static_cast<uint32_t>(track), &view)) return nullptr;
  // Keys are read only inside the motion's frames and the track's own keys:
  // a short track holds its last key.
  const int64_t frames = mdl_motion_frames(rec);
  // In a motion of 30 frames a track with a single key gives last = 0, and every frame reads key
  // 0.
  const int64_t last = std::min<int64_t>(frames, view.key_count) - 1;
  if (last < 0) return nullptr;
  const auto key_index = [&](int32_t f) { return static_cast<int32_t>(std::clamp<int64_t>(f, 0, last)); };
  if (fraction != 0) {
    Matrix4 k0, k1;
    read_key(&k0, view, key_index(frame0));
    read_key(&k1, view, key_index(frame1));
    mtx_lerp(out, &k0, &k1, t);
  } else {
    read_key(out, view, key_index(frame0));
  }
  return out;
}

// Samples at any time without moving the instance's own time.
Matrix4* anim_sample_at(const AnimInstance* inst, Matrix4* out, uint32_t time, int32_t track) {
  const SamplePoint sp = sample_point(inst, time);
  return anim_sample_track(inst, out, inst->speed, sp.frame0, sp.frame1, sp.fraction, sp.t, track);
}

// The input is fully taken apart before out is written, so both may be the same matrix, as the
// callers here pass it. is_top is set for bones without a parent.
Matrix4* anim_mirror_matrix(Matrix4* out, const Matrix4* in, int32_t is_top) {
  SrtTransform s;
  srt_from_matrix(&s, in);
  if (is_top) {
    // A reflection through the plane z = 0.
    s.position.z = -s.position.z;
    s.rotation.x = -s.rotation.x;
    s.rotation.y = -s.rotation.y;
  } else {
    // A reflection through y = 0 in the parent's frame.
    s.position.y = -s.position.y;
    s.rotation.x = -s.rotation.x;
    s.rotation.z = -s.rotation.z;
  }
  return srt_to_matrix(out, &s);
}

// ---- evaluation ----

void anim_evaluate(AnimInstance* inst, const Matrix4* world, int32_t frame, const MeshBuffers* mesh,
                   uint16_t ground_key, int32_t snap) {
  if (!inst) return;
  Matrix4 w_identity;
  mtx_identity(&w_identity);
  const Matrix4* w = world ? world : &w_identity;
  Matrix4 world_inv;
  mtx_identity(&world_inv);
  constexpr uint32_t kNeedsInverse = (1u << 0 | 1u << 1 | 1u << 3)
                                     << ANIM_OVERRIDE_SHIFT;  // IK, aim and world matrix
  // The inverse is computed only when an override or the swing will use it; otherwise world_inv
  // stays the identity.
  if ((inst->flags & kNeedsInverse) || (inst->flags & ANIM_SWING)) world_inv = anim_inverse_of(*w);

  const SkeletonRecord* rec = anim_skeleton_of(inst->skeleton);
  // Leaving here happens before the time advances, so an instance without a skeleton or bones
  // stands still.
  if (!rec || !inst->bones) return;

  const bool blending = snap == 0 && inst->blend_left > 0;
  float weight = 0.0f;
  if (blending && inst->blend_frames > 0) {
    const float t = math_clamp01(static_cast<float>(inst->blend_frames - inst->blend_left) /
                                 static_cast<float>(inst->blend_frames));
    // A cosine ease: with 10 blend frames the weight is 0 on the first evaluation, 0.5 when 5 are
    // left and about 0.98 when 1 is left. The next evaluation no longer blends.
    weight = (1.0f - math_cosf(std::numbers::pi_v<float> * t)) / 2.0f;
  }
  // The time moves before sampling, so the pose belongs to the new time.
  advance_time(inst, frame);

  const int32_t entry_depth = xfs_depth();
  xfs_push();
  // The walk must start from the identity and not from whatever the caller had on the shared
  // stack.
  xfs_load(nullptr);
  xfs_push();
  evaluate_walk(inst, rec, w, &world_inv, blending, weight, snap);
  // Back to the caller's depth, however the program's pushes and pops paired.
  while (xfs_depth() > entry_depth) xfs_pop();

  // Counted down only after the walk, which used the old value for its weight.
  if (inst->blend_left > 0) --inst->blend_left;
  inst->flags = (inst->flags & ~(ANIM_BLENDED | ANIM_OVERRIDE_MASK)) | (blending ? ANIM_BLENDED : 0);
  // The walk marked each state it posed as having no valid world, so those are rebuilt here.
  anim_update_world(inst, w);
  if (inst->flags & ANIM_SWING) anim_simulate_swing(inst, w, &world_inv, ground_key);

  // Root motion; without a root bone the positions hold and the delta is 0.
  const bool continuous =
      (inst->flags & ANIM_POSED) &&
      static_cast<uint64_t>(inst->time) > static_cast<uint64_t>(inst->start_time) + inst->speed;
  Matrix4 root;
  if (anim_root_matrix(inst, &root)) {
    const Vector3 p = anim_translation_of(root);
    inst->root_prev = continuous ? inst->root_pos : p;
    inst->root_pos = p;
  } else {
    inst->root_prev = inst->root_pos;
  }

  inst->skin_mesh = mesh;
  if (mesh && mesh->bones) {
    const int32_t slots = static_cast<int32_t>((mesh->mesh_bits >> MESH_BITS_BONES_SHIFT) & 0xFF);
    // Bones are matched by hash first and by name to settle collisions. The skin matrix applies
    // the slot's matrix and then the pose; if two slots name the same bone, the later one stays.
    for (int32_t i = 0; i < slots; ++i) {
      const MeshBone& slot = mesh->bones[i];
      for (BoneState* b = inst->bones; b; b = b->next) {
        if (b->hash == slot.name_hash && b->name && slot.name && std::strcmp(b->name, slot.name) == 0) {
          b->palette_index = static_cast<uint8_t>(i);
          anim_then(&b->skin, &slot.matrix, &b->pose);
          break;
        }
      }
    }
  }
  inst->flags |= ANIM_POSED;
}

// Rebuilds the root's matrix from its sample followed by root_bind. Root lock, blending and
// overrides are not applied, so anim_root_delta still reports movement that a locked pose does not
// show.
Matrix4* anim_root_matrix(AnimInstance* inst, Matrix4* out) {
  if (!inst || !out) return nullptr;
  const uint32_t root = root_index_of(inst);
  BoneState* b = root == ANIM_NO_ROOT ? nullptr : anim_bone_at(inst->bones, static_cast<int32_t>(root));
  if (!b) return nullptr;
  const bool mirror = inst->flags & ANIM_MIRROR;
  // A sample that fails leaves the root at its bind matrix.
  Matrix4 s;
  mtx_identity(&s);
  anim_sample_at(inst, &s, inst->time, mirror ? b->mirror_track : b->track);
  if (mirror) anim_mirror_matrix(&s, &s, b->parent == nullptr);
  if (inst->root_bind) {
    Matrix4 bind;
    std::memcpy(&bind, inst->root_bind, sizeof bind);
    anim_then(out, &s, &bind);
  } else {
    *out = s;
  }
  return out;
}

Vector3* anim_root_delta(const AnimInstance* inst, Vector3* out) {
  if (!inst || !out) return out;
  *out = vec3_sub(inst->root_pos, inst->root_prev);
  return out;
}

void anim_update_world(AnimInstance* inst, const Matrix4* world) {
  if (!inst || !world) return;
  for (BoneState* b = inst->bones; b; b = b->next) {
    // A valid world is not recomputed even if a different world matrix is passed. To follow a
    // moved object between evaluations, use anim_bone_world with force.
    if (b->flags & BONE_WORLD_VALID) continue;
    anim_then(&b->world, &b->pose, world);
    b->flags |= BONE_WORLD_VALID;
  }
}

// With a null world the state is returned with whatever world matrix it holds.
BoneState* anim_bone_world(AnimInstance* inst, int32_t n, const Matrix4* world, int32_t force) {
  BoneState* b = inst ? anim_bone_at(inst->bones, n) : nullptr;
  if (!b) return nullptr;
  if (world && (force || !(b->flags & BONE_WORLD_VALID))) {
    anim_then(&b->world, &b->pose, world);
    b->flags |= BONE_WORLD_VALID;
  }
  return b;
}

int32_t anim_bone_index(const AnimInstance* inst, const char* name) {
  if (!inst || !name) return -1;
  const uint32_t hash = name_hash(name);
  int32_t i = 0;
  for (const BoneState* b = inst->bones; b; b = b->next, ++i)
    if (b->hash == hash && b->name && std::strcmp(b->name, name) == 0) return i;
  return -1;
}

const char* anim_bone_name(const AnimInstance* inst, int32_t n) {
  const BoneState* b = inst ? anim_bone_at(inst->bones, n) : nullptr;
  return b ? b->name : nullptr;
}

int32_t anim_root_bone_index(const AnimInstance* inst) {
  return inst ? static_cast<int32_t>(root_index_of(inst)) : 0xFF;
}

void anim_set_root_lock(AnimInstance* inst, uint32_t mode) {
  if (inst) inst->flags = (inst->flags & ~ANIM_ROOT_LOCK_MASK) | (mode & 7) << ANIM_ROOT_LOCK_SHIFT;
}

// ---- play control and play state ----

void anim_set_flag(AnimInstance* inst, uint32_t bit, int32_t on) {
  if (!inst) return;
  // Only the lowest bit of on counts, so 2 clears the flag.
  inst->flags = (on & 1) ? inst->flags | bit : inst->flags & ~bit;
}

void anim_set_loop(AnimInstance* inst, int32_t on) {
  anim_set_flag(inst, ANIM_LOOP, on);
}
void anim_set_mirror(AnimInstance* inst, int32_t on) {
  anim_set_flag(inst, ANIM_MIRROR, on);
}
void anim_set_reverse(AnimInstance* inst, int32_t on) {
  anim_set_flag(inst, ANIM_REVERSE, on);
}

void anim_set_loop_limit(AnimInstance* inst, int32_t n) {
  if (inst) inst->loop_limit = n;
}

void anim_set_speed(AnimInstance* inst, float frames) {
  if (!inst) return;
  // A NaN counts as 0: it would survive the clamp and cannot be converted.
  if (!(frames > 0.0f)) frames = 0.0f;
  // 1.5 frames become 0x18000. The cap of 65535 gives 0xFFFF0000, whereas 65536 would not fit into
  // 32 bits.
  inst->speed = static_cast<uint32_t>(math_clamp(frames, 0.0f, 65535.0f) * 65536.0f);
}

void anim_set_blend_frames(AnimInstance* inst, int32_t n) {
  if (!inst) return;
  if (n < 0) n = 0;
  inst->blend_frames = static_cast<uint32_t>(n);
  // 0 also ends a running blend. Other values wait for the next bind over an existing motion or
  // for anim_restart_blend.
  if (n == 0) inst->blend_left = 0;
}

void anim_restart_blend(AnimInstance* inst) {
  // The blend starts from the prev_pose the states hold at this moment; nothing is captured here.
  if (inst) inst->blend_left = inst->blend_frames;
}

int32_t anim_set_time(AnimInstance* inst, uint32_t time) {
  if (!inst) return 0;
  const int32_t was_posed = (inst->flags & ANIM_POSED) ? 1 : 0;
  inst->time = time;
  // Clearing the flag keeps the jump out of the root delta. With a negative frame argument the
  // next evaluation still adds the speed first, so a time set to frame 5 is shown as frame 6 at
  // normal forward speed.
  inst->flags &= ~ANIM_POSED;
  return was_posed;
}

int32_t anim_is_playing_within(const AnimInstance* inst, uint32_t n) {
  if (!inst) return 0;
  // Without a motion the length is 0 and the unsigned bound wraps: such an
  // instance counts as playing, which the animated models rely on.
  if (inst->flags & ANIM_LOOP) return inst->loop_count <= n;
  return inst->time < inst->length - 0x10000;
}

int32_t anim_is_playing(const AnimInstance* inst) {
  // A loop_limit of -1 turns into the largest unsigned value, so an endless loop counts as playing
  // at any loop_count.
  return inst ? anim_is_playing_within(inst, static_cast<uint32_t>(inst->loop_limit)) : 0;
}

int32_t anim_at_first_frame(const AnimInstance* inst) {
  if (!inst) return 0;
  // The window is one frame wide, and its upper bound is 64-bit so that a late start_time cannot
  // wrap it.
  return inst->start_time <= inst->time && static_cast<uint64_t>(inst->time) < inst->start_time + 0x10000ull;
}

int32_t anim_at_last_frame(const AnimInstance* inst) {
  if (!inst) return 0;
  // For 10 frames this covers 0x90000 to 0x9FFFF. With length 0 the lower bound wraps to
  // 0xFFFF0000, so a time of 0 answers no.
  return inst->length - 0x10000 <= inst->time && inst->time <= inst->length - 1;
}
