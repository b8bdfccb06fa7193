// Pose evaluation: 100 animation instances of a 64-bone skeleton (a root
// with nine limbs of seven bones), each sampling its own phase of a 60-frame
// motion with a track per bone, evaluated once per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "math/matrix.h"
#include "resources/model_pool.h"
#include "resources/registry.h"
#include "scene/anim.h"
#include "tools/respack/anim_writer.h"
#include "tools/respack/bone_writer.h"

namespace {

constexpr int kInstances = 100;
constexpr int kLimbs = 9, kLimbBones = 7;  // 1 + 9 x 7 = 64 bones
constexpr int kFrames = 60;

// Translation sits in the fourth row of the matrix, so offset(1, 0) changes only m[3][0] of the
// identity.
Matrix4 offset(float x, float y) {
  Matrix4 m;
  mtx_identity(&m);
  m.m[3][0] = x;
  m.m[3][1] = y;
  return m;
}

Matrix4 turn(float angle) {
  Matrix4 m = offset(0, 0);
  const EulerAngles roll{0, 0, angle};
  return *mtx_rotation_euler(&m, &roll);
}

// blended: fractional speeds, so that every key is interpolated; else whole
// frames, so that keys are copied.
struct Crowd {
  // Brings up the registry before the animation module, then registers the skeleton and motion,
  // because each instance is bound to both ids as it is allocated.
  explicit Crowd(bool blended) {
    RegistryCapacities caps = kRegistryCapacities;
    caps.skeletons = caps.motions = 2;
    caps.skeleton_data = 64 << 10;
    caps.motion_data = 4 << 20;
    caps.skeleton_names = caps.motion_names = 1024;
    res_init_with(caps);
    anim_module_init();

    resset::BoneNode root{"root", offset(0, 0), {}};
    std::vector<resset::MotionTrackDesc> tracks;
    tracks.push_back({"root", [](int f) { return offset(0.01f * static_cast<float>(f), 0); }});
    for (int l = 0; l < kLimbs; ++l) {
      resset::BoneNode limb;
      // Built from the tip back to the limb's base: a node takes a copy of the chain so far as its
      // child, so that chain must be complete first. After the loop, limb holds bone 0 with the
      // other six nested below it.
      for (int b = kLimbBones - 1; b >= 0; --b) {
        const std::string name = "limb" + std::to_string(l) + "_" + std::to_string(b);
        resset::BoneNode node{name, b == 0 ? offset(0, 0.1f * static_cast<float>(l)) : offset(1, 0), {}};
        if (b < kLimbBones - 1) node.children.push_back(limb);
        limb = node;
        // b is captured by value because the track outlives this loop pass. Bones further out turn
        // faster: at frame 10, bone 2 gets 0.02 x 10 x 3 = 0.6.
        tracks.push_back({name, [b](int f) { return turn(0.02f * static_cast<float>(f * (b + 1))); }});
      }
      root.children.push_back(limb);
    }
    const resset::Bytes bones = resset::bone_payload({root});
    const resset::Bytes motion = resset::anim_payload("wave", kFrames, tracks);
    skeleton = mdl_skeleton_register("crowd", "root", bones.data(), bones.size());
    motion_id = mdl_motion_register("crowd", "wave", motion.data(), motion.size());
    mtx_identity(&world);
    for (int i = 0; i < kInstances; ++i) {
      AnimInstance* inst = anim_alloc();
      anim_bind(inst, skeleton, motion_id);
      anim_set_speed(inst, blended ? 0.5f + 0.01f * static_cast<float>(i) : 1.0f);
      // The frame number goes in the upper 16 bits, leaving the fraction zero: instance 61 starts
      // at frame 1, or 0x10000.
      anim_set_time(inst, static_cast<uint32_t>(i % kFrames) << 16);
      instances.push_back(inst);
    }
  }
  // Tears down in the reverse order of the constructor; the instances are not released one by one.
  ~Crowd() {
    anim_module_term();
    res_shutdown();
  }
  ResourceId skeleton = 0, motion_id = 0;
  Matrix4 world;
  std::vector<AnimInstance*> instances;
};

void BM_PoseEvaluation100x64(benchmark::State& state) {
  Crowd crowd(state.range(0) != 0);
  // A zero id or a bone count other than 64 in the low byte of flags ends the run before timing,
  // as the item count below assumes 64 bones.
  if (!crowd.skeleton || !crowd.motion_id || (crowd.instances[0]->flags & 0xFF) != 64) {
    state.SkipWithError("the crowd did not bind");
    return;
  }
  for (auto _ : state) {
    for (AnimInstance* inst : crowd.instances) anim_evaluate(inst, &crowd.world, -1, nullptr, 0, 0);
    benchmark::DoNotOptimize(crowd.instances[0]->bones->pose);
  }
  // An item is one bone of one instance, 6400 per iteration.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kInstances * 64);
}
BENCHMARK(BM_PoseEvaluation100x64)->ArgName("blended")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
