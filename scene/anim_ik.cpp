/*
 * Records a bone's requested override and later bends its pose to meet it, and runs a small
 * particle simulation for swinging bones. The setters store a world-space target or matrix, a
 * weight and a mode in the bone; the solvers carry that target into model space through the
 * inverse world matrix and rewrite poses. A bone has one mode and one override matrix, so a later
 * request replaces an earlier one. Swinging bones need current world matrices when they are
 * enabled, because start positions and rest lengths are measured from them.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "math/matrix.h"
#include "math/projection.h"
#include "math/quaternion.h"
#include "math/scalar.h"
#include "math/vec3.h"
#include "math/vector.h"
#include "resources/model_pool.h"
#include "resources/model_skeleton.h"
#include "resources/names.h"
#include "scene/anim.h"
#include "scene/anim_internal.h"
#include "scene/collision_world.h"
#include "scene/pool_list.h"

// Bone overrides, inverse kinematics and swing bones: what bends the pose
// that anim.cpp samples, applied by its evaluation.

namespace {

constexpr int32_t kShortestChain = 3;
constexpr int32_t kLongestChain = 255;  // the chain length is an 8-bit field
// Counts the passes after the first one, so 3 allows four in total.
constexpr int32_t kCcdFurtherPasses = 3;
// Compared with a squared distance: 0.0004 means the tip is within 0.02 units of the target.
constexpr float kCcdStop = 0.0004f;
// Also a squared length, so an arm shorter than 0.001 units gives no usable direction to turn.
constexpr float kArcFloor = 0.000001f;
constexpr float kTwoBoneMinimum = 0.00001f;
// Keeps an overstretched two-bone chain slightly bent, so its bending plane stays defined.
constexpr float kReachFactor = 0.999f;
constexpr float kSideTest = 1.0f;
constexpr float kGravity = 0.01f;
constexpr int kRelaxationPasses = 10;
// Share of the length error applied to both ends of a link in one relaxation pass.
constexpr float kStiffness = 0.75f;
constexpr float kDamping = 0.97f;
constexpr float kProbeLift = 1.0f;
constexpr float kFloorOffset = 0.2f;
constexpr float kBounce = -0.25f;

}  // namespace

// ---- bone overrides ----

uint32_t anim_mode_bit(int32_t mode) {
  // Mode 0 has no bit; mode 3 gives 1 << 2 = 4.
  return mode <= 0 ? 0 : 1u << (mode - 1);
}

namespace {

// Marks the kind in the mask and finds bone n; null for a missing bone.
BoneState* override_bone(AnimInstance* inst, int32_t n, uint32_t mode) {
  if (!inst) return nullptr;
  // The kind is marked before the bone is looked up, so the mask can name a kind even when the
  // caller then returns 0 for a missing bone or a null target.
  inst->flags |= (anim_mode_bit(static_cast<int32_t>(mode)) << ANIM_OVERRIDE_SHIFT) & ANIM_OVERRIDE_MASK;
  return anim_bone_at(inst->bones, n);
}

int32_t set_matrix_override(AnimInstance* inst, int32_t n, const Matrix4* m, float weight, int32_t permute,
                            uint32_t mode) {
  BoneState* b = override_bone(inst, n, mode);
  if (!b) return 0;
  if (m && weight != 0.0f) {
    if (permute)
      mtx_permute_axes(&b->override_matrix, m);
    else
      b->override_matrix = *m;
    b->weight = weight;
    anim_set_bone_mode(b, mode);
  } else {
    // Dropping the override resets the bone alone; the kind's bit in the instance mask stays set,
    // and the call still returns 1.
    mtx_identity(&b->override_matrix);
    b->weight = 0.0f;
    anim_set_bone_mode(b, BONE_OVERRIDE_NONE);
  }
  return 1;
}

}  // namespace

int32_t anim_set_ik_target(AnimInstance* inst, int32_t n, const Vector3* target, float weight,
                           int32_t chain_length) {
  BoneState* b = override_bone(inst, n, BONE_OVERRIDE_IK);
  if (!b || !target) return 0;
  // Only the translation row is written, keeping its fourth element; the target stays in world
  // space until the solver runs.
  anim_set_row(&b->override_matrix, 3, *target, b->override_matrix.m[3][3]);
  b->weight = weight;
  // Stored in 8 bits: clamped before storing so that a long chain never
  // wraps below the shortest one.
  const uint32_t length = static_cast<uint32_t>(std::clamp(chain_length, kShortestChain, kLongestChain));
  // A request for 300 bones is stored as 255, where a plain 8-bit mask would have left 44.
  b->flags = (b->flags & ~BONE_CHAIN_LENGTH_MASK) | length;
  anim_set_bone_mode(b, BONE_OVERRIDE_IK);
  return 1;
}

int32_t anim_set_aim(AnimInstance* inst, int32_t n, const Vector3* target, const Vector3* up, float weight) {
  BoneState* b = override_bone(inst, n, BONE_OVERRIDE_AIM);
  if (!b || !target) return 0;
  Matrix4& o = b->override_matrix;
  anim_set_row(&o, 3, *target, o.m[3][3]);
  if (up) {
    anim_set_row(&o, 1, *up, o.m[1][3]);
    b->flags &= ~BONE_AIM_NO_UP;
  } else {
    // The flag tells the solver to derive an up vector itself, so this row is a placeholder it
    // does not read.
    anim_set_row(&o, 1, Vector3{1, 0, 0}, o.m[1][3]);
    b->flags |= BONE_AIM_NO_UP;
  }
  b->weight = weight;
  anim_set_bone_mode(b, BONE_OVERRIDE_AIM);
  return 1;
}

int32_t anim_set_bone_matrix(AnimInstance* inst, int32_t n, const Matrix4* m, float weight, int32_t permute) {
  return set_matrix_override(inst, n, m, weight, permute, BONE_OVERRIDE_LOCAL_MATRIX);
}

int32_t anim_set_bone_world_matrix(AnimInstance* inst, int32_t n, const Matrix4* m, float weight,
                                   int32_t permute) {
  return set_matrix_override(inst, n, m, weight, permute, BONE_OVERRIDE_WORLD_MATRIX);
}

// ---- solvers ----

Matrix4* anim_relative_matrix(Matrix4* out, const Matrix4* parent, const Matrix4* child) {
  // The child's matrix followed by the parent's inverse, so the result followed by the parent
  // gives the child back.
  const Matrix4 inv = anim_inverse_of(*parent);
  return anim_then(out, child, &inv);
}

int32_t anim_solve_ik(BoneState* bone, const Matrix4*, const Matrix4* world_inv) {
  // The shortest chain needs two ancestors. Writing the weight test as a negation also rejects a
  // NaN weight.
  if (!bone->parent || !bone->parent->parent || !(bone->weight > 0.0f)) return 1;
  Vector3 target = anim_point_times(anim_translation_of(bone->override_matrix), *world_inv);
  const Vector3 p = anim_translation_of(bone->pose);
  // The weight moves the goal rather than blending the result: at 0.5 the chain reaches for the
  // point halfway between the bone's present position and the target.
  target = vec3_add(p, vec3_scaled(vec3_sub(target, p), bone->weight));
  const int32_t limit =
      std::max<int32_t>(static_cast<int32_t>(bone->flags & BONE_CHAIN_LENGTH_MASK), kShortestChain);
  std::vector<Matrix4*> chain;
  // Runs from the effector upwards, so index 0 is the tip and the last entry the top. It may end
  // at the root before the limit, but the test above guarantees three entries.
  for (BoneState* b = bone; b && static_cast<int32_t>(chain.size()) < limit; b = b->parent)
    chain.push_back(&b->pose);
  const int32_t n = static_cast<int32_t>(chain.size());
  if (n == 3)
    anim_two_bone_chain(chain.data(), chain.data(), &target);
  else
    anim_ccd_chain(chain.data(), chain.data(), &target, n, kCcdFurtherPasses);
  return 1;
}

void anim_two_bone_chain(Matrix4* const* out, const Matrix4* const* in, const Vector3* target) {
  // Copied first because the caller passes the same array as input and output.
  const Matrix4 root = *in[2], middle = *in[1], effector = *in[0];
  const Vector3 t = anim_point_times(*target, anim_inverse_of(root));
  Matrix4 lm, le;
  anim_relative_matrix(&lm, &root, &middle);
  anim_relative_matrix(&le, &middle, &effector);
  const float upper = anim_floored_length(vec3_sub(anim_translation_of(middle), anim_translation_of(root)));
  const float lower =
      anim_floored_length(vec3_sub(anim_translation_of(effector), anim_translation_of(middle)));
  Matrix4 a;
  mtx_identity(&a);
  // The return value can be ignored: on failure the rotation is still the identity and the
  // middle's local matrix is untouched, so the chain is rebuilt as it was.
  anim_solve_two_bone(&a, &lm, &t, upper, lower);
  Matrix4 r2, m2, e2;
  // The rotation is applied before the top's own matrix, which turns the top about its joint
  // without moving it. The lower two are then rebuilt downwards from the new parents.
  anim_then(&r2, &a, &root);
  anim_then(&m2, &lm, &r2);
  anim_then(&e2, &le, &m2);
  *out[2] = r2;
  *out[1] = m2;
  *out[0] = e2;
}

int32_t anim_solve_two_bone(Matrix4* a, Matrix4* middle_local, const Vector3* target, float upper,
                            float lower) {
  Vector3 t = *target;
  float dist = anim_floored_length(t);
  // Too close to the chain's top, or a bone without length: nothing to solve.
  if (dist <= kTwoBoneMinimum || upper * lower == 0.0f) return 0;
  const Vector3 d = vec3_scaled(t, 1.0f / dist);
  if (dist >= upper + lower) {
    dist = (upper + lower) * kReachFactor;
    t = vec3_scaled(d, dist);
  }
  // Law of cosines for the angle by which the lower bone turns away from the upper one's
  // direction. With lengths 3 and 4 and a distance of 5, (25 - 9 - 16) / 24 = 0 gives a right
  // angle; a distance near 7 gives almost 0, a straight chain.
  const float a2 = upper * upper, b2 = lower * lower, d2 = dist * dist;
  // Clamped: a target nearer than |upper - lower| would leave acos's domain.
  float bend = math_acosf(math_clamp((d2 - a2 - b2) / (2.0f * upper * lower), -1.0f, 1.0f));
  if (bend < 0.0f) bend += std::numbers::pi_v<float>;
  const EulerAngles yaw{0.0f, bend, 0.0f};
  mtx_rotation_euler(middle_local, &yaw);

  // The middle joint can lie anywhere on a circle around the target line. For 3, 4 and 5 the
  // cosine is 18 / 30 = 0.6, so the centre p is 1.8 along the line and the radius h is 3 * 0.8 =
  // 2.4.
  const float cos_a = math_clamp((a2 + d2 - b2) / (2.0f * upper * dist), -1.0f, 1.0f);
  const Vector3 p = vec3_scaled(d, upper * cos_a);
  const float h = upper * math_sqrtf(std::max(0.0f, 1.0f - cos_a * cos_a));
  const Vector3 m = anim_translation_of(*middle_local);
  Vector3 w = vec3_sub(m, p);
  // Removes the part along the target line, leaving the direction from the line to the current
  // middle joint. This picks the point on the circle, so the limb keeps bending to its present
  // side.
  w = vec3_sub(w, vec3_scaled(d, vec3_dot(w, d)));
  // The circle's reference direction; a target straight along it would leave
  // no direction across the target line, so another axis stands in.
  Vector3 up{0.0f, 1.0f, 0.0f};
  if (vec3_dot(vec3_sub(up, vec3_scaled(d, d.y)), vec3_sub(up, vec3_scaled(d, d.y))) < kAnimLengthFloor)
    up = {1.0f, 0.0f, 0.0f};
  const Vector3 u = vec3_normalized(vec3_sub(up, vec3_scaled(d, vec3_dot(up, d))));
  const Vector3 v = vec3_cross(d, u);
  // The cross product's length is never negative, so this angle lies in 0 to pi and has lost its
  // side. The distance test below tries the opposite angle when the joint lands too far from its
  // current place.
  float theta = math_atan2f(vec3_length(vec3_cross(w, u)), vec3_dot(w, u));
  auto joint = [&](float angle) {
    return vec3_add(
        p, vec3_scaled(vec3_add(vec3_scaled(u, math_cosf(angle)), vec3_scaled(v, math_sinf(angle))), h));
  };
  Vector3 e = joint(theta);
  if (anim_floored_length(vec3_sub(e, m)) > kSideTest) {
    theta = -theta;
    e = joint(theta);
  }
  // The top's x axis is pointed at the joint, which assumes bones that extend along their local x
  // axis. The z axis lies in the chain's plane, facing away from the target, so y is the plane's
  // normal and the yaw given to the middle bends within that plane.
  const Vector3 x = vec3_normalized(e);
  Vector3 z = vec3_normalized(vec3_sub(vec3_scaled(x, vec3_dot(t, x)), t));
  // A straight chain (the middle joint on the target line) has no plane of
  // its own: take the limit of the bent one, the joint's side of the circle.
  if (vec3_dot(z, z) == 0.0f)
    z = vec3_normalized(vec3_add(vec3_scaled(u, math_cosf(theta)), vec3_scaled(v, math_sinf(theta))));
  const Vector3 y = vec3_cross(z, x);
  anim_set_row(a, 0, x, 0.0f);
  anim_set_row(a, 1, y, 0.0f);
  anim_set_row(a, 2, z, 0.0f);
  return 1;
}

void anim_ccd_chain(Matrix4* const* out, const Matrix4* const* in, const Vector3* target, int32_t n,
                    int32_t passes) {
  if (n < 3) return;
  // Order is reversed here: local[0] is the top's full pose and local[i] is the next bone down
  // relative to its parent. Every input is read before an output is written, so both arrays may be
  // the same.
  std::vector<Matrix4> local(static_cast<size_t>(n));
  local[0] = *in[n - 1];
  for (int32_t i = 1; i < n; ++i) anim_relative_matrix(&local[i], in[n - i], in[n - 1 - i]);
  anim_solve_ccd(passes, target, local.data(), n);
  Matrix4 c = local[0];
  *out[n - 1] = c;
  // Accumulates the locals from the top down to turn them back into model-space poses, the tip
  // last.
  for (int32_t j = 1; j < n; ++j) {
    anim_then(&c, &local[j], &c);
    *out[n - 1 - j] = c;
  }
}

void anim_solve_ccd(int32_t passes, const Vector3* target, Matrix4* local, int32_t n) {
  if (n < 2) return;
  for (int32_t k = passes;; --k) {
    Vector3 effector{};
    for (int32_t step = 0; step < n - 1; ++step) {
      // Longer chains start at the joint just above the tip and work up to the top: for n = 5 the
      // order is 3, 2, 1, 0. A chain of three goes from the top down.
      const int32_t j = n == 3 ? step : n - 2 - step;
      // Rebuilt for every step because the previous step changed one of the locals that these
      // products contain.
      Matrix4 joint = local[0];
      for (int32_t i = 1; i <= j; ++i) anim_then(&joint, &local[i], &joint);
      Matrix4 tip = joint;
      for (int32_t i = j + 1; i < n; ++i) anim_then(&tip, &local[i], &tip);
      effector = anim_translation_of(tip);
      const Matrix4 inv = anim_inverse_of(joint);
      // Target and tip are both seen from the joint, so the arc between the two directions is the
      // turn that points the tip at the target.
      const Vector3 tl = anim_point_times(*target, inv);
      const Vector3 el = anim_point_times(effector, inv);
      Quaternion q;
      if (vec3_dot(el, el) < kArcFloor || vec3_dot(tl, tl) < kArcFloor)
        quat_identity(&q);
      else
        quat_arc(&q, &el, &tl);
      Matrix4 r;
      mtx_identity(&r);  // the rotation fills rows 0 to 2 only
      quat_to_matrix(&r, &q);
      // Applied ahead of the joint's local matrix, the turn leaves the joint in place and swings
      // what hangs below it.
      anim_then(&local[j], &r, &local[j]);
    }
    // The tip was measured before the pass's last turn, so this test can run one pass more than
    // strictly needed.
    const Vector3 miss = vec3_sub(*target, effector);
    if (vec3_dot(miss, miss) < kCcdStop || k - 1 < 0) return;
  }
}

void anim_solve_aim(BoneState* bone, const Matrix4*, const Matrix4* world_inv) {
  const Matrix4& o = bone->override_matrix;
  const Vector3 t = anim_point_times(anim_translation_of(o), *world_inv);
  const Vector3 eye = anim_translation_of(bone->pose);
  Vector3 up;
  if (bone->flags & BONE_AIM_NO_UP) {
    const Vector3 x_axis{bone->pose.m[0][0], bone->pose.m[0][1], bone->pose.m[0][2]};
    // Perpendicular to both the bone's present x axis and the line of sight, so the roll follows
    // the current pose instead of a fixed direction.
    up = vec3_cross(x_axis, vec3_sub(eye, t));
  } else {
    const Vector3 given{o.m[1][0], o.m[1][1], o.m[1][2]};
    mtx_transform_dir(&up, world_inv, &given);
  }
  Matrix4 facing;
  mtx_look_at(&facing, &eye, &t, &up, 0);
  // Blends from the sampled pose towards the facing one; the bones below are not touched here.
  mtx_lerp(&bone->pose, &bone->pose, &facing, bone->weight);
}

// ---- swing bones ----

SwingNode* anim_alloc_swing() {
  return pool_take(&g_anim_pool.free_swings, &g_anim_pool.active_swings);
}

void anim_free_swing(SwingNode* node) {
  if (!node) return;
  AnimPool& p = g_anim_pool;
  pool_release(&p.active_swings, &p.free_swings, node);
}

int32_t anim_enable_swing(AnimInstance* inst, const char* name, int32_t on) {
  if (!inst) return 0;
  // The flag changes even when the skeleton is missing and the call returns 0.
  anim_set_flag(inst, ANIM_SWING, on);
  const SkeletonRecord* rec = anim_skeleton_of(inst->skeleton);
  if (!rec) return 0;
  const uint32_t hash = name ? name_hash(name) : 0;
  BoneState* b = nullptr;
  bool first_node = true, found = false;
  int32_t depth = 0, found_depth = 0;
  uint32_t at = 0;
  BoneOp op;
  while (mdl_bone_next(rec, &at, &op)) {
    if (op.cmd == BONE_PUSH) ++depth;
    if (op.cmd == BONE_POP) --depth;
    if (op.cmd != BONE_NODE) continue;
    // Steps the bone list once per node operation, which keeps bone n paired with node n; skipping
    // this for unmatched nodes would shift the pairing.
    b = first_node ? inst->bones : (b ? b->next : nullptr);
    first_node = false;
    if (!found) {
      if (!name || mdl_bone_op_is(op, name, hash)) {
        found = true;
        found_depth = depth;
      }
      continue;
    }
    // With the named node at depth 2, a node at depth 3 is below it, while another at depth 2 ends
    // the subtree. The named bone itself gets no particle.
    if (depth <= found_depth) return 0;
    if (!b) continue;
    if (on & 1) {
      if (!b->swing) b->swing = anim_alloc_swing();
      SwingNode* s = b->swing;
      if (!s) continue;  // an empty pool leaves the bone rigid
      // Enabling again reuses an existing particle but restarts it at rest from the bone's current
      // world position.
      s->pos = s->prev_pos = anim_translation_of(b->world);
      s->velocity = {};
      s->rest_length =
          b->parent ? vec3_length(vec3_sub(s->pos, anim_translation_of(b->parent->world))) : 0.0f;
    } else {
      anim_free_swing(b->swing);
      b->swing = nullptr;
    }
  }
  return 1;
}

void anim_swing_orient(BoneState* out, const BoneState* keep, const Vector3* from, const SwingNode* node,
                       int32_t use_particle) {
  const Vector3 x = vec3_normalized(vec3_sub(node->pos, *from));
  // A helper direction to span the frame with x; it need not be perpendicular to x, so z is
  // recomputed from the cross product below.
  const Vector3 z0 = vec3_normalized(Vector3{0.0f, x.x, x.y});
  const Vector3 y0 = vec3_cross(x, z0);
  const Vector3 z = vec3_normalized(vec3_cross(y0, x));
  // Negated to make x cross y equal z. For x = (1, 0, 0) this gives z = (0, 1, 0) and y = (0, 0,
  // -1).
  const Vector3 y = vec3_scaled(vec3_normalized(y0), -1.0f);
  // Taken by value before the rows are written, since both bone arguments may be the same bone.
  const Vector3 position = use_particle ? node->pos : anim_translation_of(keep->world);
  anim_set_row(&out->world, 0, x, 0.0f);
  anim_set_row(&out->world, 1, y, 0.0f);
  anim_set_row(&out->world, 2, z, 0.0f);
  anim_set_row(&out->world, 3, position, 1.0f);
}

void anim_simulate_swing(AnimInstance* inst, const Matrix4*, const Matrix4* world_inv, uint16_t ground_key) {
  for (BoneState* b = inst->bones; b; b = b->next) {
    SwingNode* s = b->swing;
    if (!s) continue;
    s->pos.x += s->velocity.x;
    // Gravity enters through the position and reaches the velocity when that is measured
    // afterwards: from rest a free particle drops 0.01, keeps 0.0097 as speed, then drops 0.0197.
    s->pos.y += s->velocity.y - kGravity;
    s->pos.z += s->velocity.z;
  }
  // Repeated because correcting one link disturbs its neighbours in a chain.
  for (int pass = 0; pass < kRelaxationPasses; ++pass) {
    for (BoneState* b = inst->bones; b; b = b->next) {
      SwingNode* s = b->swing;
      if (!s || !b->parent) continue;
      // A swinging parent's particle moves with the constraint; any other
      // parent holds, so only a copy of its position moves.
      Vector3 held = anim_translation_of(b->parent->world);
      Vector3* anchor = b->parent->swing ? &b->parent->swing->pos : &held;
      const Vector3 d = vec3_sub(s->pos, *anchor);
      const Vector3 n = vec3_normalized(d);
      // Positive when the link is too short, pushing the ends apart. A link of rest length 1
      // stretched to 2 gives -0.75: against a held parent it shrinks to 1.25, while between two
      // particles both move and it becomes 0.5.
      const float c = (s->rest_length - vec_len(&d)) * kStiffness;
      *anchor = vec3_sub(*anchor, vec3_scaled(n, c));
      s->pos = vec3_add(s->pos, vec3_scaled(n, c));
    }
  }
  for (BoneState* b = inst->bones; b; b = b->next) {
    SwingNode* s = b->swing;
    if (!s) continue;
    // Measured after relaxation, so the links' pull counts as motion, but before the floor clamp,
    // so being lifted out of the ground does not.
    s->velocity = vec3_scaled(vec3_sub(s->pos, s->prev_pos), kDamping);
    const Vector3 probe{s->pos.x, s->pos.y + kProbeLift, s->pos.z};
    float ground = 0.0f;
    // Without ground under the probe, height 0 serves as the floor.
    if (!cm_ground_height(&probe, &ground, nullptr, nullptr, ground_key, -1)) ground = 0.0f;
    const float floor = ground + kFloorOffset * s->rest_length;
    if (s->pos.y < floor) {
      // A fall of 0.4 per evaluation turns into a rise of 0.1.
      s->velocity.y *= kBounce;
      s->pos.y = floor;
    }
    // Stored after the clamp, so the next evaluation measures motion from the corrected position.
    s->prev_pos = s->pos;
    if (!b->parent) continue;
    BoneState* parent = b->parent;
    const Vector3 from = anim_translation_of(parent->world);
    // The parent keeps its position and turns towards the particle; with several swinging
    // children, the last in the list decides its direction.
    anim_swing_orient(parent, parent, &from, s, 0);
    anim_then(&parent->pose, &parent->world, world_inv);
    // The bone takes the particle's position and, for now, the same direction as its parent; a
    // swinging child later in the list turns it again.
    anim_swing_orient(b, b, &from, s, 1);
    anim_then(&b->pose, &b->world, world_inv);
  }
}
