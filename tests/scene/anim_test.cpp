// Skeletal animation: pools, binding and pose evaluation.
#include "scene/anim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "math/matrix.h"
#include "resources/model_pool.h"
#include "resources/names.h"
#include "resources/transform_stack.h"
#include "scene/anim_internal.h"
#include "support/anim_fixtures.h"
#include "support/resources_fixtures.h"

namespace {

using fixture::bone;
using fixture::translation;
using fixture::turn_z;

// The bound is absolute and applies to each component. It still holds at the largest position
// tested, 350, where neighbouring floats lie about 0.00003 apart.
constexpr float kTol = 1e-4f;

#define EXPECT_VEC(v, X, Y, Z) EXPECT_VEC_NEAR(v, X, Y, Z, kTol)
#define EXPECT_AT(m, X, Y, Z) EXPECT_VEC(fixture::position_of(m), X, Y, Z)

// Follows next from whatever state it is given, so it counts the pool's free list and a chain
// taken from it alike. A null chain counts 0.
int free_count(BoneState* b) {
  int n = 0;
  for (; b; b = b->next) ++n;
  return n;
}

// Particles in use are kAnimSwingNodes minus this count, which is how the module test sees what a
// chain holds.
int free_swings() {
  int n = 0;
  for (SwingNode* s = g_anim_pool.free_swings; s; s = s->next) ++n;
  return n;
}

// The elbow's angle at frame f of the arm's 30-frame motion.
float elbow_angle(int f) {
  // Frame 29 gives 1.45 radians, just short of a quarter turn, so sine and cosine both stay
  // positive and no two frames of the motion share a pose.
  return 0.05f * static_cast<float>(f);
}

// Gives each test an open registry, a freshly initialised animation module and one unbound
// instance. The helpers build the three-bone arm and its motion on demand, so a test decides
// itself when resources are registered and bound.
class Anim : public DeviceRegistry {
 protected:
  void SetUp() override {
    DeviceRegistry::SetUp();
    anim_module_init();
    inst_ = anim_alloc();
    // A fatal failure here makes the test framework skip the test body, so the tests use inst_
    // without checking it again.
    ASSERT_NE(inst_, nullptr);
  }
  // shoulder - elbow - wrist, one unit apart along x.
  ResourceId arm() { return fixture::skeleton("rig", {fixture::bone_chain("arm", 3)}); }
  // Only arm1 has a track. The shoulder and the wrist therefore stay at their bind matrices, and
  // the wrist moves only because its parent turns.
  ResourceId elbow_motion() {
    return fixture::motion("rig", "bend", 30, {{"arm1", [](int f) { return turn_z(elbow_angle(f)); }}});
  }
  // Looks the chain up again on each call, because a bind can free or replace it. The result is
  // null for an index outside the chain.
  BoneState* at(int n) { return anim_bone_at(inst_->bones, n); }
  AnimInstance* inst_ = nullptr;
};

}  // namespace

TEST_F(Anim, PoolsAndChains) {
  // Starts at 1 because SetUp already holds one instance; after the loop the pool is empty.
  for (int i = 1; i < kAnimInstances; ++i) ASSERT_NE(anim_alloc(), nullptr);
  EXPECT_EQ(anim_alloc(), nullptr);
  anim_free(inst_);
  anim_free(inst_);  // a second free changes nothing
  // The freed instance is the only one available, so it must come back. The null after it shows
  // that the second free did not enter it in the pool twice.
  EXPECT_EQ(anim_alloc(), inst_);
  EXPECT_EQ(anim_alloc(), nullptr);

  BoneState* tail = nullptr;
  BoneState* chain = anim_alloc_bones(5, &tail);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(free_count(chain), 5);
  EXPECT_EQ(anim_bone_at(chain, 4), tail);
  EXPECT_EQ(anim_bone_at(chain, 5), nullptr);
  EXPECT_EQ(anim_bone_at(chain, -1), nullptr);
  EXPECT_EQ(free_count(g_anim_pool.free_bones), kAnimBoneStates - 5);
  EXPECT_EQ(anim_alloc_bones(kAnimBoneStates, nullptr), nullptr);  // short: nothing taken
  EXPECT_EQ(free_count(g_anim_pool.free_bones), kAnimBoneStates - 5);
  // Marks a state before it is freed, so that the scan of the whole pool below would meet the old
  // name if it survived.
  chain->name = "stale";
  chain->hash = 1;
  anim_free_bones(chain);
  EXPECT_EQ(free_count(g_anim_pool.free_bones), kAnimBoneStates);
  // A state taken again holds no name of the chain it belonged to.
  BoneState* again = anim_alloc_bones(kAnimBoneStates, nullptr);
  ASSERT_NE(again, nullptr);
  for (BoneState* b = again; b; b = b->next) ASSERT_EQ(b->name, nullptr);
  anim_free_bones(again);
  EXPECT_NE(anim_alloc_bones(0, nullptr), nullptr);  // 1 or less takes one state
}

TEST_F(Anim, DefaultsAndPlayControl) {
  // Speed and time are 16.16 fixed point: 0x10000 is one frame per evaluation and 0x18000 is one
  // and a half.
  EXPECT_EQ(inst_->speed, 0x10000u);
  EXPECT_EQ(inst_->loop_limit, -1);
  EXPECT_EQ(inst_->flags, ANIM_LOOP | 0xFF000000u);
  // Values that do not fit are forced into range before the conversion: negative and NaN become 0,
  // and 70000 becomes 65535 whole frames, the largest integer part 16 bits can hold.
  anim_set_speed(inst_, -1.0f);
  EXPECT_EQ(inst_->speed, 0u);
  anim_set_speed(inst_, 70000.0f);
  EXPECT_EQ(inst_->speed, 65535u << 16);
  anim_set_speed(inst_, std::nanf(""));
  EXPECT_EQ(inst_->speed, 0u);
  anim_set_speed(inst_, 1.5f);
  EXPECT_EQ(inst_->speed, 0x18000u);
  // A blend already running must end when the blend length becomes 0, so the 3 frames left are
  // cleared too. Restarting later copies the new length, 4, into blend_left.
  inst_->blend_left = 3;
  anim_set_blend_frames(inst_, -5);
  EXPECT_EQ(inst_->blend_frames, 0u);
  EXPECT_EQ(inst_->blend_left, 0u);
  anim_set_blend_frames(inst_, 4);
  anim_restart_blend(inst_);
  EXPECT_EQ(inst_->blend_left, 4u);
  // The arguments are not plain truth values: 3 and 1 set their flags while 2 clears ANIM_LOOP,
  // which fits the low bit deciding.
  anim_set_mirror(inst_, 3);
  anim_set_reverse(inst_, 1);
  anim_set_loop(inst_, 2);
  EXPECT_EQ(inst_->flags & (ANIM_MIRROR | ANIM_REVERSE | ANIM_LOOP), ANIM_MIRROR | ANIM_REVERSE);
  inst_->flags |= ANIM_POSED;
  // The result tells whether the call had an effect: setting the same time again returns 0.
  EXPECT_EQ(anim_set_time(inst_, 0x20000), 1);
  EXPECT_EQ(anim_set_time(inst_, 0x20000), 0);

  // With 10 frames the last one is frame 9, which covers 0x90000 to 0x9FFFF. The samples sit on
  // both sides of each edge, and 0xA0000, the length itself, is already outside.
  inst_->length = 10 << 16;
  for (uint32_t t : {0x8FFFFu, 0x90000u, 0x9FFFFu, 0xA0000u}) {
    inst_->time = t;
    EXPECT_EQ(anim_at_last_frame(inst_), t >= 0x90000 && t <= 0x9FFFF) << t;
  }
  // The first frame is counted from start_time and not from 0: starting at 2.0 it lasts through
  // 0x2FFFF and ends at 3.0.
  inst_->start_time = 0x20000;
  inst_->time = 0x2FFFF;
  EXPECT_TRUE(anim_at_first_frame(inst_));
  inst_->time = 0x30000;
  EXPECT_FALSE(anim_at_first_frame(inst_));
}

TEST_F(Anim, TimeStepping) {
  const ResourceId skel = arm(), motion = elbow_motion();
  const Matrix4 w = fixture::identity();
  // A frame of -1 advances the time by the speed, and a frame of 0 or more jumps to it. The first
  // evaluation after a bind already advances, so five evaluations end at frame 5.
  struct Case {
    const char* what;
    void (*setup)(AnimInstance*);
    int evaluations;
    int32_t frame;
    uint32_t time;
    uint32_t loops;
    bool playing;
  };
  // The motion has 30 frames, so 31 steps end at 31 - 30 = 1 and a jump to 35 ends at 5. With a
  // loop point of 20, the 30th step lands on 20 and five more reach 25. In the last case one step
  // is longer than the half frame between 29.5 and 30, so each wrap comes back to 29.5.
  const Case cases[] = {
      {"forward", [](AnimInstance*) {}, 5, -1, 5 << 16, 0, true},
      {"wraps past the end", [](AnimInstance*) {}, 31, -1, 1 << 16, 1, true},
      {"jump past the end wraps", [](AnimInstance*) {}, 1, 35, 5 << 16, 1, true},
      {"jump past the end holds without loop", [](AnimInstance* i) { anim_set_loop(i, 0); }, 1, 35, 29 << 16,
       0, false},
      {"loop limit 1 plays twice, then holds and still counts as playing",
       [](AnimInstance* i) { anim_set_loop_limit(i, 1); }, 70, -1, 29 << 16, 1, true},
      {"reverse stops at 0 uncounted",
       [](AnimInstance* i) {
         // From frame 2 the steps go 1, 0 and then stay at 0. Looping is still on, yet reaching
         // the start in reverse adds nothing to the loop count.
         anim_set_reverse(i, 1);
         i->time = 2 << 16;
       },
       5, -1, 0, 0, true},
      {"loop point", [](AnimInstance* i) { i->loop_time = 20 << 16; }, 35, -1, 25 << 16, 1, true},
      {"sub-frame loop range holds at its start",
       [](AnimInstance* i) { i->start_time = i->loop_time = (29 << 16) + 0x8000; }, 3, -1,
       (29u << 16) + 0x8000, 2, true},
  };
  for (const Case& c : cases) {
    // The reset must come first, since the cases change looping, direction and start time on the
    // same instance. The setup comes after the bind so that it adjusts an instance that already
    // has its motion.
    anim_reset(inst_);
    anim_bind(inst_, skel, motion);
    c.setup(inst_);
    for (int i = 0; i < c.evaluations; ++i) anim_evaluate(inst_, &w, c.frame, nullptr, 0, 0);
    EXPECT_EQ(inst_->time, c.time) << c.what;
    EXPECT_EQ(inst_->loop_count, c.loops) << c.what;
    EXPECT_EQ(anim_is_playing(inst_) != 0, c.playing) << c.what;
  }
}

TEST_F(Anim, ArmPosesAtFramesUnderTheWorldMatrix) {
  ASSERT_EQ(anim_bind(inst_, arm(), elbow_motion()), 1);
  EXPECT_EQ(inst_->flags & ANIM_BONE_COUNT_MASK, 3u);
  EXPECT_EQ(anim_root_bone_index(inst_), 0);
  EXPECT_EQ(anim_bone_index(inst_, "arm2"), 2);
  EXPECT_EQ(anim_bone_index(inst_, "arm9"), -1);
  EXPECT_STREQ(anim_bone_name(inst_, 1), "arm1");
  EXPECT_EQ(anim_bone_name(inst_, 3), nullptr);
  const Matrix4 w = translation(10, 20, 30);
  // An evaluation works on the shared transform stack, so its depth is compared after each frame
  // to show that pushes and pops balance.
  const int depth = xfs_depth();
  for (int frame : {0, 10, 20, 29}) {
    anim_evaluate(inst_, &w, frame, nullptr, 0, 1);
    // The wrist circles the elbow at (1, 0, 0) with radius 1. At frame 10 the angle is 0.5, so the
    // wrist's pose is about (1.878, 0.479, 0). The pose leaves the world matrix out; the world
    // position adds (10, 20, 30).
    const float a = elbow_angle(frame);
    EXPECT_AT(at(0)->pose, 0, 0, 0);
    EXPECT_AT(at(1)->pose, 1, 0, 0);
    EXPECT_AT(at(2)->pose, 1 + std::cos(a), std::sin(a), 0);
    EXPECT_AT(at(2)->world, 11 + std::cos(a), 20 + std::sin(a), 30);
    // The wrist's x axis turned with the elbow.
    EXPECT_NEAR(at(2)->pose.m[0][1], std::sin(a), kTol);
    EXPECT_EQ(xfs_depth(), depth);
  }
  EXPECT_TRUE(at(2)->flags & BONE_WORLD_VALID);
  EXPECT_EQ(at(1)->parent, at(0));
  EXPECT_EQ(at(2)->parent, at(1));
  EXPECT_EQ(at(0)->parent, nullptr);
}

TEST_F(Anim, FiveBoneChainInterpolatesBySpeed) {
  // Every bone but the first turns by 0.1 per frame: the tip's position is a
  // sum over the accumulated angles.
  std::vector<resset::MotionTrackDesc> tracks;
  // c0 gets no track, so the first link stays on the x axis and the chain curls from c1 onwards.
  for (int i = 1; i < 5; ++i)
    tracks.push_back({"c" + std::to_string(i), [](int f) { return turn_z(0.1f * static_cast<float>(f)); }});
  ASSERT_EQ(anim_bind(inst_, fixture::skeleton("rig", {fixture::bone_chain("c", 5)}),
                      fixture::motion("rig", "curl", 8, tracks)),
            1);
  const Matrix4 w = fixture::identity();
  // Link k of the chain has turned by k times the angle, because each bone adds its own turn to
  // its parent's. The tip's own turn does not move it, so four links are summed; at 0.25 they
  // point along 0, 0.25, 0.5 and 0.75 radians.
  auto expect_tip = [&](float angle) {
    float x = 0, y = 0;
    for (int k = 0; k < 4; ++k) {
      x += std::cos(angle * static_cast<float>(k));
      y += std::sin(angle * static_cast<float>(k));
    }
    EXPECT_AT(at(4)->pose, x, y, 0);
  };
  // Speed 0.5: time 2.5 blends keys 2 and 3 halfway.
  anim_set_speed(inst_, 0.5f);
  for (int i = 0; i < 5; ++i) anim_evaluate(inst_, &w, -1, nullptr, 0, 0);
  EXPECT_EQ(inst_->time, 0x28000u);
  expect_tip(0.25f);
  // Speed 1.5: time 1.5 blends keys 1 and 3 halfway.
  anim_set_speed(inst_, 1.5f);
  // Back to 0, so that a single step of 1.5 gives the time. The keys used hold 0.1 and 0.3, which
  // makes the angle 0.2 and not the 0.15 that the time alone would suggest.
  anim_set_time(inst_, 0);
  anim_evaluate(inst_, &w, -1, nullptr, 0, 0);
  EXPECT_EQ(inst_->time, 0x18000u);
  expect_tip(0.2f);
  // Speed 1: whole frames, keys copied.
  anim_set_speed(inst_, 1.0f);
  anim_evaluate(inst_, &w, 6, nullptr, 0, 0);
  expect_tip(0.6f);
}

TEST_F(Anim, TracklessNodesInBothCountingStyles) {
  // The middle node has no track: it keeps its MATRIX under its parent and
  // the nodes after it keep their own tracks.
  const ResourceId skel = fixture::skeleton(
      "rig", {bone("top", translation(0, 0, 5),
                   {bone("mid", translation(1, 0, 0), {bone("end", translation(1, 0, 0))})})});
  // The tracks are listed in another order than the nodes and one node is left out, so matching by
  // position would give wrong tracks; the names have to decide.
  const ResourceId motion = fixture::motion(
      "rig", "m", 2,
      {{"end", [](int) { return translation(0, 0, 7); }}, {"top", [](int) { return translation(0, 3, 0); }}});
  const Matrix4 w = fixture::identity();
  ASSERT_EQ(anim_bind(inst_, skel, motion), 1);
  EXPECT_EQ(at(0)->track, 1);
  EXPECT_LT(at(1)->track, 0);
  EXPECT_EQ(at(2)->track, 0);
  EXPECT_STREQ(at(1)->name, "mid");
  anim_evaluate(inst_, &w, 0, nullptr, 0, 1);
  EXPECT_AT(at(0)->pose, 0, 3, 5);
  EXPECT_AT(at(1)->pose, 1, 3, 5);
  // A track is applied on top of the node's bind matrix and not in its place: (0, 0, 7) from the
  // track, (1, 0, 0) from the bind matrix and (1, 3, 5) from the parent add up to (2, 3, 12).
  EXPECT_AT(at(2)->pose, 2, 3, 12);
  // Without a motion every node is at its bind matrix, named in order.
  anim_bind(inst_, -1, 0);
  anim_evaluate(inst_, &w, 0, nullptr, 0, 1);
  EXPECT_AT(at(2)->pose, 2, 0, 5);
  EXPECT_EQ(anim_bone_index(inst_, "end"), 2);
  EXPECT_EQ(inst_->length, 0u);
  EXPECT_EQ(inst_->time, 0u);
  // The root matrix is the root's bind matrix.
  Vector3 d;
  EXPECT_VEC(*anim_root_delta(inst_, &d), 0, 0, 0);
  EXPECT_VEC(inst_->root_pos, 0, 0, 5);
}

TEST_F(Anim, MirroredPlayExchangesAndReflectsTracks) {
  const ResourceId skel = fixture::skeleton(
      "rig", {bone("hip", fixture::identity(),
                   {bone("leg_L_up", translation(1, 0, 0)), bone("leg_R_up", translation(-1, 0, 0))})});
  const ResourceId motion = fixture::motion("rig", "m", 1,
                                            {{"hip", [](int) { return translation(1, 2, 3); }},
                                             {"leg_L_up", [](int) { return translation(0, 4, 0); }},
                                             {"leg_R_up", [](int) { return translation(0, 0, 6); }}});
  ASSERT_EQ(anim_bind(inst_, skel, motion), 1);
  // The _L_ and _R_ in the names pair the two tracks, and each leg stores the other's index at
  // bind time. The mirror flag then only selects which index is sampled.
  EXPECT_EQ(at(1)->mirror_track, 2);
  EXPECT_EQ(at(2)->mirror_track, 1);
  EXPECT_EQ(at(0)->mirror_track, 0);  // no marker: its own track
  EXPECT_EQ(at(1)->parent, at(0));
  EXPECT_EQ(at(2)->parent, at(0));  // the second sibling's parent too
  const Matrix4 w = fixture::identity();
  anim_set_mirror(inst_, 1);
  anim_evaluate(inst_, &w, 0, nullptr, 0, 1);
  // The top node is reflected through z = 0, the others through y = 0.
  EXPECT_AT(at(0)->pose, 1, 2, -3);
  EXPECT_AT(at(1)->pose, 2, 2, 3);    // R's (0, 0, 6) unchanged by y = 0, after (1, 0, 0) under the hip
  EXPECT_AT(at(2)->pose, 0, -2, -3);  // L's (0, 4, 0) reflected to (0, -4, 0), then (-1, 0, 0), then the hip
  anim_set_mirror(inst_, 0);
  anim_evaluate(inst_, &w, 0, nullptr, 0, 1);
  // Without mirroring each leg uses its own track again: (0, 4, 0), then (1, 0, 0), then the hip
  // at (1, 2, 3).
  EXPECT_AT(at(1)->pose, 2, 6, 3);
}

TEST_F(Anim, RootMotionAndRootLocks) {
  const ResourceId skel =
      fixture::skeleton("rig", {bone("hip", translation(0, 1, 0), {bone("leg", translation(0, -1, 0))})});
  const ResourceId motion =
      fixture::motion("rig", "walk", 10,
                      {{"hip", [](int f) { return translation(0.5f * static_cast<float>(f), 0, 0.25f); }}});
  ASSERT_EQ(anim_bind(inst_, skel, motion), 1);
  const Matrix4 w = fixture::identity();
  Vector3 d;
  anim_evaluate(inst_, &w, -1, nullptr, 0, 0);  // time 1: the first evaluation has no delta
  EXPECT_VEC(*anim_root_delta(inst_, &d), 0, 0, 0);
  EXPECT_VEC(inst_->root_pos, 0.5f, 1, 0.25f);
  anim_evaluate(inst_, &w, -1, nullptr, 0, 0);
  anim_evaluate(inst_, &w, -1, nullptr, 0, 0);
  // The delta spans the last evaluation only: frame 2 has x = 1.0 and frame 3 has 1.5. Height and
  // depth do not change between frames, so they contribute 0.
  EXPECT_VEC(*anim_root_delta(inst_, &d), 0.5f, 0, 0);
  Matrix4 root;
  ASSERT_NE(anim_root_matrix(inst_, &root), nullptr);
  EXPECT_AT(root, 1.5f, 1, 0.25f);

  // The locks remove the track's movement but keep the bind matrix, which is why y stays 1 even
  // under ROOT_LOCK_XYZ. ROOT_LOCK_ROTATION leaves the position alone, and the value 5 gives the
  // same position as the position locks. At frame 4 the unlocked x is 4 × 0.5 = 2.
  const struct {
    uint32_t lock;
    float x, y, z;
  } locks[] = {{ROOT_LOCK_NONE, 2, 1, 0.25f},
               {ROOT_LOCK_XZ, 0, 1, 0},
               {ROOT_LOCK_XYZ, 0, 1, 0},
               {ROOT_LOCK_ROTATION, 2, 1, 0.25f},
               {5, 0, 1, 0}};
  for (const auto& l : locks) {
    anim_set_root_lock(inst_, l.lock);
    anim_evaluate(inst_, &w, 4, nullptr, 0, 1);
    EXPECT_AT(at(0)->pose, l.x, l.y, l.z);
    // The root positions follow the motion whatever the lock.
    EXPECT_NEAR(inst_->root_pos.x, 2.0f, kTol) << l.lock;
  }
}

TEST_F(Anim, ShortMotionsAndShortTracks) {
  const ResourceId skel = arm();
  // The motion has 5 frames and its track 10 keys; the other track holds 3 keys of 10 frames.
  const ResourceId short_motion = fixture::motion(
      "rig", "short", 5, {{"arm0", [](int f) { return translation(0, static_cast<float>(f), 0); }, 10}});
  const ResourceId short_track = fixture::motion(
      "rig", "long", 10, {{"arm0", [](int f) { return translation(0, static_cast<float>(f), 0); }, 3}});
  const Matrix4 w = fixture::identity();
  // The motion's frame count limits the time even though the track has more keys: a jump to 8
  // without looping is held at frame 4, and keys 5 to 9 are not reached.
  anim_bind(inst_, skel, short_motion);
  anim_set_loop(inst_, 0);
  anim_evaluate(inst_, &w, 8, nullptr, 0, 1);
  EXPECT_EQ(inst_->time, 4u << 16);
  EXPECT_AT(at(0)->pose, 0, 4, 0);
  anim_bind(inst_, skel, short_track);
  anim_evaluate(inst_, &w, 8, nullptr, 0, 1);
  EXPECT_AT(at(0)->pose, 0, 2, 0);  // held at the track's last key
  anim_set_speed(inst_, 0.5f);
  // The half-frame step goes from 8.5 to 9.0. The track ends at key 2, so sampling at a fractional
  // speed has to hold that key as well.
  anim_set_time(inst_, (8 << 16) + 0x8000);
  anim_evaluate(inst_, &w, -1, nullptr, 0, 1);
  EXPECT_AT(at(0)->pose, 0, 2, 0);
  // A start beyond the motion's end still samples inside it.
  inst_->start_time = 40 << 16;
  // Passing -1 for both keeps skeleton and motion, so start_time, at 40, now lies past the 10
  // frames of the bound motion.
  anim_bind(inst_, -1, -1);
  anim_evaluate(inst_, &w, -1, nullptr, 0, 1);
  EXPECT_AT(at(0)->pose, 0, 2, 0);
}

TEST_F(Anim, CrossFadeBetweenTwoMotions) {
  const ResourceId skel = arm();
  const ResourceId a = fixture::motion("rig", "a", 4, {{"arm0", [](int) { return translation(0, 0, 0); }}});
  const ResourceId b = fixture::motion("rig", "b", 4, {{"arm0", [](int) { return translation(0, 8, 0); }}});
  const Matrix4 w = fixture::identity();
  ASSERT_EQ(anim_bind(inst_, skel, a), 1);
  anim_evaluate(inst_, &w, -1, nullptr, 0, 1);
  anim_set_blend_frames(inst_, 4);
  BoneState* chain = inst_->bones;
  // The result is 0 although the bind takes effect: 1 is returned when a new chain is built, and
  // here only the motion changes. That change also starts the cross-fade.
  ASSERT_EQ(anim_bind(inst_, skel, b), 0);
  EXPECT_EQ(inst_->bones, chain);  // the same skeleton keeps its chain
  EXPECT_EQ(inst_->blend_left, 4u);
  for (int n = 0; n < 5; ++n) {
    anim_evaluate(inst_, &w, -1, nullptr, 0, 0);
    // The weight follows half a cosine wave. With y going from 0 to 8 over four frames, the values
    // are 0, 1.17, 4, 6.83 and then 8. The first evaluation still shows the old pose, and the
    // blended flag drops once the new one is reached.
    const float t = n < 4 ? static_cast<float>(n) / 4.0f : 1.0f;
    EXPECT_NEAR(at(0)->pose.m[3][1], 8.0f * (1.0f - std::cos(3.14159265f * t)) / 2.0f, kTol) << n;
    EXPECT_EQ((inst_->flags & ANIM_BLENDED) != 0, n < 4) << n;
  }
  // A snap takes the new pose at once.
  anim_bind(inst_, skel, a);
  anim_evaluate(inst_, &w, -1, nullptr, 0, 1);
  EXPECT_NEAR(at(0)->pose.m[3][1], 0.0f, kTol);
  // The bind restarted the blend at 4 and the snap still used up one frame of it, although the
  // pose did not wait.
  EXPECT_EQ(inst_->blend_left, 3u);
}

TEST_F(Anim, BindRules) {
  const ResourceId skel = arm(), motion = elbow_motion();
  // With -1 there is no earlier skeleton to keep, 0 names none and 99 is not registered. All three
  // leave the instance without a chain or a motion.
  EXPECT_EQ(anim_bind(inst_, -1, motion), 0);  // no skeleton bound yet
  EXPECT_EQ(anim_bind(inst_, 0, motion), 0);
  EXPECT_EQ(anim_bind(inst_, 99, motion), 0);
  EXPECT_EQ(inst_->bones, nullptr);
  EXPECT_EQ(inst_->motion, 0);
  ASSERT_EQ(anim_bind(inst_, skel, motion), 1);
  EXPECT_EQ(free_count(g_anim_pool.free_bones), kAnimBoneStates - 3);
  // Binding 0 releases the chain, and the free count shows that all three states went back to the
  // pool.
  EXPECT_EQ(anim_bind(inst_, 0, 0), 0);
  EXPECT_EQ(inst_->bones, nullptr);
  EXPECT_EQ(free_count(g_anim_pool.free_bones), kAnimBoneStates);

  // A skeleton mesh with a bone table: its bones get palette slots and skin matrices.
  ASSERT_EQ(anim_bind(inst_, skel, motion), 1);
  // Slots are matched to bones by name: arm2 gets slot 0, and the second slot matches no bone of
  // the arm. A bone without a slot has the palette index 255.
  MeshBone slots[2] = {{"arm2", name_hash("arm2"), translation(0, 0, 1)}, {"nope", name_hash("nope"), {}}};
  MeshBuffers mesh{};
  mesh.bones = slots;
  mesh.mesh_bits = 2u << MESH_BITS_BONES_SHIFT;
  const Matrix4 w = fixture::identity();
  anim_evaluate(inst_, &w, 0, &mesh, 0, 1);
  // The instance keeps the pointer to the mesh, so the mesh and its bone table must outlive the
  // evaluations that use them.
  EXPECT_EQ(inst_->skin_mesh, &mesh);
  EXPECT_EQ(at(2)->palette_index, 0);
  EXPECT_EQ(at(1)->palette_index, 255);
  // The slot's matrix is applied before the bone's own: (0, 0, 1) is carried to the wrist at (2,
  // 0, 0).
  EXPECT_AT(at(2)->skin, 2, 0, 1);
  EXPECT_AT(at(1)->skin, 1, 0, 0);  // the walk's bind matrix under the parent
}

TEST_F(Anim, HostileSkeletonsAndMotions) {
  const Matrix4 w = fixture::identity();
  // Track indices past a signed byte are bound in full.
  std::vector<resset::MotionTrackDesc> many;
  for (int i = 0; i < 300; ++i)
    many.push_back({"t" + std::to_string(i), [i](int) { return translation(static_cast<float>(i), 0, 0); }});
  RegistryCapacities caps = large_capacities();
  caps.motion_data = 1 << 20;
  caps.skeleton_data = 1 << 16;
  // The registry is reopened with room for 300 tracks while inst_ lives on. Nothing has been bound
  // to it yet, so it holds no data from the registry that is closed.
  close();
  open(caps);
  const ResourceId wide = fixture::motion("rig", "wide", 1, many);
  ASSERT_NE(wide, 0);
  const ResourceId skel =
      fixture::skeleton("rig", {bone("t200", fixture::identity(), {bone("t150", fixture::identity())})});
  anim_bind(inst_, skel, wide);
  // Kept in a signed byte, 200 would turn into -56 and look like a missing track. The child adds
  // its own 150, which gives 350.
  EXPECT_EQ(at(0)->track, 200);
  anim_evaluate(inst_, &w, 0, nullptr, 0, 1);
  EXPECT_AT(at(0)->pose, 200, 0, 0);
  EXPECT_AT(at(1)->pose, 350, 0, 0);

  // A name too long to mirror keeps its own track; more POPs than PUSHes
  // and more nodes than states change nothing outside the chain.
  const std::string long_name = std::string(200, 'x') + "_L_arm";
  const ResourceId long_skel =
      fixture::skeleton("rig", {bone(long_name, fixture::identity(), {bone("b", translation(1, 0, 0))})});
  const ResourceId long_motion =
      fixture::motion("rig", "lm", 1, {{long_name, [](int) { return translation(0, 1, 0); }}});
  anim_bind(inst_, long_skel, long_motion);
  EXPECT_EQ(at(0)->mirror_track, at(0)->track);
  anim_set_mirror(inst_, 1);
  anim_evaluate(inst_, &w, 0, nullptr, 0, 1);
  // A top node is reflected through z = 0, so (0, 1, 0) comes out unchanged with mirroring on.
  EXPECT_AT(at(0)->pose, 0, 1, 0);
  anim_set_mirror(inst_, 0);

  // PUSH ahead of the first node, POPs past the top: parents stay null and
  // the transform stack comes back to where it was.
  resset::Bytes odd;
  // Appends 32-bit words to the hand-built skeleton stream, in which operations and their operands
  // share one sequence.
  auto put = [&](std::initializer_list<uint32_t> ws) {
    for (uint32_t x : ws) resset::put_u32(odd, x);
  };
  // Writes a matrix operation and its 16 floats row by row, 68 bytes in all. The name positions
  // patched below depend on this size.
  auto matrix = [&](float x) {
    put({BONE_MATRIX});
    const Matrix4 m = translation(x, 0, 0);
    for (int i = 0; i < 16; ++i) resset::put_f32(odd, m.m[i / 4][i % 4]);
  };
  put({BONE_PUSH});
  matrix(1);
  put({BONE_NODE, 0, 0, BONE_POP, BONE_POP, BONE_POP, 77});
  matrix(2);
  put({BONE_NODE, 0, 0, BONE_END});
  const uint32_t a = resset::put_text(odd, "a"), b = resset::put_text(odd, "b");
  // The names follow the operations, so their offsets are known only now. Each goes into the first
  // word after its BONE_NODE: 4 bytes of push, 68 of matrix and 4 of node put the first at 76, and
  // the second lands at 172.
  resset::set_u32(odd, 76, a);
  resset::set_u32(odd, 172, b);
  const ResourceId odd_skel = mdl_skeleton_register("rig", "a", odd.data(), odd.size());
  ASSERT_NE(odd_skel, 0);
  anim_bind(inst_, odd_skel, 0);
  EXPECT_EQ(at(0)->parent, nullptr);
  EXPECT_EQ(at(1)->parent, nullptr);
  const int depth = xfs_depth();
  anim_evaluate(inst_, &w, 0, nullptr, 0, 1);
  EXPECT_EQ(xfs_depth(), depth);
  // An x of 2 and not 3 shows that the second node does not hang under the first.
  EXPECT_AT(at(1)->pose, 2, 0, 0);

  // A chain deeper than the transform stack: the evaluation stays inside it.
  anim_bind(inst_, fixture::skeleton("deep", {fixture::bone_chain("d", 80)}), 0);
  EXPECT_EQ(inst_->flags & ANIM_BONE_COUNT_MASK, 80u);
  anim_evaluate(inst_, &w, 0, nullptr, 0, 1);
  EXPECT_EQ(xfs_depth(), depth);
  EXPECT_AT(at(40)->pose, 40, 0, 0);
  EXPECT_EQ(at(79)->parent, at(78));

  // A mirrored root whose mirror track is missing: the root positions come
  // from its bind matrix, not from an unwritten one.
  anim_bind(inst_, fixture::skeleton("m", {bone("hip_L_x", translation(0, 0, 2))}),
            fixture::motion("m", "m", 2, {{"hip_L_x", [](int) { return translation(9, 9, 9); }}}));
  // The motion has no track for the _R_ counterpart, which leaves the mirror index negative.
  EXPECT_LT(at(0)->mirror_track, 0);
  anim_set_mirror(inst_, 1);
  anim_evaluate(inst_, &w, 0, nullptr, 0, 1);
  EXPECT_VEC(inst_->root_pos, 0, 0, 2);
  anim_set_mirror(inst_, 0);
  anim_evaluate(inst_, &w, 0, nullptr, 0, 1);
  // With mirroring off the bone's own track counts again, on top of the bind matrix: 9 + 2 = 11 in
  // z.
  EXPECT_VEC(inst_->root_pos, 9, 9, 11);
}

TEST_F(Anim, ModuleTermLeavesNoSwingNodeHeldTwice) {
  ASSERT_EQ(anim_bind(inst_, arm(), elbow_motion()), 1);
  const Matrix4 w = fixture::identity();
  anim_evaluate(inst_, &w, 0, nullptr, 0, 1);
  EXPECT_EQ(anim_enable_swing(inst_, nullptr, 1), 1);
  // A null name starts at the first node, and the two bones below it get one particle each.
  EXPECT_EQ(free_swings(), kAnimSwingNodes - 2);
  // The instance still holds its two particles here. Each must return to the free list exactly
  // once, since a node entered twice could be handed to two bones.
  anim_module_term();
  EXPECT_EQ(free_swings(), kAnimSwingNodes);
  // Chains taken after the reset find no stale particle to hand back.
  AnimInstance* again = anim_alloc();
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(anim_bind(again, arm(), elbow_motion()), 1);
  EXPECT_EQ(free_swings(), kAnimSwingNodes);
  std::vector<SwingNode*> taken;
  for (int i = 0; i < kAnimSwingNodes; ++i) taken.push_back(anim_alloc_swing());
  // Sorting puts equal pointers side by side, so unique finds any node given out twice, and a null
  // would come first, where the next check looks.
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(std::unique(taken.begin(), taken.end()), taken.end());
  EXPECT_EQ(taken.front() != nullptr, true);
  EXPECT_EQ(anim_alloc_swing(), nullptr);
}
