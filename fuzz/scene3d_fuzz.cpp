// Fuzz target of the 3D assets at run time: the input is a resource set,
// loaded with room in every 3D pool, and then everything it registered is
// used as the engine uses it. Every skeleton is bound with every motion (and
// none) and evaluated forward, at jumped frames, mirrored, reversed, with
// root locks, inverse kinematics, aim, matrix overrides and swinging bones,
// skinned against a model; every collision mesh answers ground rays,
// segments and spheres, alone and as a body of the collision world; every
// hit-sphere set becomes bodies that are stepped and queried; every model's
// buffers are read through. A fatal ending of the load is an expected
// outcome; reading or writing out of bounds is not.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "math/matrix.h"
#include "resources/loader.h"
#include "resources/model_pool.h"
#include "resources/model_skeleton.h"
#include "resources/registry.h"
#include "scene/anim.h"
#include "scene/collision_mesh.h"
#include "scene/collision_world.h"
#include "scene/hit.h"

namespace {

// Query parameters drawn from the input, so that they vary with it.
struct Dice {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  // A value in [lo, hi].
  float in(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(next() & 0xFFFF) / 65535.0f; }
};

Matrix4 placement(float turn, float x, float y, float z) {
  Matrix4 m;
  mtx_identity(&m);
  m.m[0][0] = m.m[2][2] = std::cos(turn);
  m.m[0][2] = std::sin(turn);
  m.m[2][0] = -std::sin(turn);
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// Keeps the optimiser from dropping reads whose values nothing uses.
volatile uint32_t g_sink;

void touch(const void* p, size_t n) {
  uint32_t sum = 0;
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) sum += b[i];
  g_sink = g_sink + sum;
}

void touch_text(const char* s) {
  if (s) touch(s, std::strlen(s) + 1);
}

void use_models() {
  for (ResourceId id = 1; id <= res_model_count(); ++id) {
    const MeshBuffers* b = res_model_buffers(id);
    if (!b) continue;
    void* data = nullptr;
    D3DVERTEXBUFFER_DESC vd{};
    if (b->vertex_buffer && b->vertex_buffer->GetDesc(&vd) == D3D_OK &&
        b->vertex_buffer->Lock(0, 0, &data, 0) == D3D_OK) {
      touch(data, vd.Size);
      b->vertex_buffer->Unlock();
    }
    D3DINDEXBUFFER_DESC id_desc{};
    if (b->index_buffer && b->index_buffer->GetDesc(&id_desc) == D3D_OK &&
        b->index_buffer->Lock(0, 0, &data, 0) == D3D_OK) {
      touch(data, id_desc.Size);
      b->index_buffer->Unlock();
    }
    const uint32_t subsets = b->mesh_bits & MESH_BITS_SUBSETS_MASK;
    for (uint32_t s = 0; s < subsets && b->subsets; ++s) {
      touch(&b->subsets[s], sizeof b->subsets[s]);
      for (int32_t l = 0; l < static_cast<int32_t>(b->subsets[s].layer_count) && l < 4; ++l)
        touch_text(b->subsets[s].layer_names[l]);
    }
    const uint32_t bones = (b->mesh_bits >> MESH_BITS_BONES_SHIFT) & 0xFF;
    for (uint32_t k = 0; k < bones && b->bones; ++k) touch_text(b->bones[k].name);
  }
}

void use_skeleton_queries(ResourceId skeleton) {
  const SkeletonRecord* rec = res_skeleton_record(skeleton);
  if (!rec) return;
  uint32_t at = 0;
  BoneOp op;
  int nodes = 0;
  while (mdl_bone_next(rec, &at, &op) && nodes < 64) {
    if (op.cmd != BONE_NODE || !op.name) continue;
    ++nodes;
    touch_text(op.name);
    Matrix4 m;
    g_sink = g_sink + static_cast<uint32_t>(mdl_skeleton_count_below(skeleton, op.name, 0) +
                                            mdl_skeleton_count_below(skeleton, op.name, 1));
    touch_text(mdl_skeleton_nth_below(skeleton, op.name, 0, 0));
    touch_text(mdl_skeleton_nth_below(skeleton, op.name, 2, 1));
    mdl_skeleton_node_matrix(skeleton, op.name, &m);
    mdl_skeleton_node_local(skeleton, op.name, &m);
  }
}

void use_motion_queries(ResourceId motion) {
  const int32_t tracks = mdl_motion_track_count(motion);
  g_sink = g_sink + static_cast<uint32_t>(mdl_motion_length(motion));
  for (int32_t t = 0; t < tracks && t < 64; ++t) {
    const char* name = mdl_motion_track_name(motion, t);
    touch_text(name);
    const int32_t keys = mdl_motion_track_keys(motion, name);
    const Matrix4* data = mdl_motion_track_data(motion, name);
    if (data && keys > 0) touch(data, sizeof *data * static_cast<size_t>(keys < 64 ? keys : 64));
  }
}

// One instance through the play modes and the overrides.
void play(ResourceId skeleton, ResourceId motion, const MeshBuffers* mesh, uint16_t ground_key, Dice* dice) {
  AnimInstance* inst = anim_alloc();
  if (!inst) return;
  Matrix4 world = placement(dice->in(-3, 3), dice->in(-5, 5), dice->in(-1, 1), dice->in(-5, 5));
  anim_bind(inst, skeleton, motion);
  anim_set_speed(inst, dice->in(0, 3));
  anim_set_blend_frames(inst, static_cast<int32_t>(dice->next() % 4));
  const int32_t bones = static_cast<int32_t>(inst->flags & ANIM_BONE_COUNT_MASK);
  const int32_t length = mdl_motion_length(motion);
  for (int pass = 0; pass < 4; ++pass) {
    anim_set_mirror(inst, pass & 1);
    anim_set_reverse(inst, pass >> 1);
    anim_set_loop(inst, pass != 3);
    anim_set_root_lock(inst, dice->next() % 8);
    if (pass == 2) anim_enable_swing(inst, nullptr, 1);
    for (int step = 0; step < 6; ++step) anim_evaluate(inst, &world, -1, mesh, ground_key, step == 5);
    // Jumps: the first and last frames, past the end, and anywhere.
    const int32_t jumps[4] = {0, length - 1, length + 3, static_cast<int32_t>(dice->next() % 1024)};
    for (int32_t frame : jumps) anim_evaluate(inst, &world, frame < 0 ? 0 : frame, mesh, ground_key, 0);
    anim_set_time(inst, dice->next());
    g_sink = g_sink + static_cast<uint32_t>(anim_is_playing(inst) + anim_at_first_frame(inst) +
                                            anim_at_last_frame(inst) + anim_is_playing_within(inst, 3));
    for (int32_t n = 0; n < bones; ++n) {
      const Vector3 target{dice->in(-4, 4), dice->in(-4, 4), dice->in(-4, 4)};
      const Vector3 up{0, 1, 0};
      switch (dice->next() % 5) {
        case 0:
          anim_set_ik_target(inst, n, &target, dice->in(0, 1), static_cast<int32_t>(dice->next() % 4));
          break;
        case 1:
          anim_set_aim(inst, n, &target, (dice->next() & 1) ? &up : nullptr, dice->in(0, 1));
          break;
        case 2:
          anim_set_bone_matrix(inst, n, &world, dice->in(0, 1), static_cast<int32_t>(dice->next() % 3));
          break;
        case 3:
          anim_set_bone_world_matrix(inst, n, &world, dice->in(0, 1), static_cast<int32_t>(dice->next() % 3));
          break;
        default:
          break;
      }
    }
    anim_evaluate(inst, &world, -1, mesh, ground_key, 0);
    Matrix4 root;
    Vector3 delta;
    anim_root_matrix(inst, &root);
    anim_root_delta(inst, &delta);
    anim_update_world(inst, &world);
    for (int32_t n = 0; n < bones; ++n) {
      anim_bone_world(inst, n, &world, n & 1);
      const char* name = anim_bone_name(inst, n);
      touch_text(name);
      if (name) g_sink = g_sink + static_cast<uint32_t>(anim_bone_index(inst, name));
    }
    g_sink = g_sink + static_cast<uint32_t>(anim_root_bone_index(inst));
  }
  anim_bind(inst, -1, 0);  // the skeleton kept, the motion dropped
  anim_evaluate(inst, &world, 0, mesh, ground_key, 0);
  anim_free(inst);
}

void use_collision(const CollisionMeshRecord* rec, ResourceId id, Dice* dice) {
  const CollisionMesh* h = cm_mesh_header(rec);
  if (!h) return;
  const Vector3 lo = h->box_min, hi = h->box_max;
  const Matrix4 turned = placement(dice->in(-3, 3), dice->in(-2, 2), dice->in(-2, 2), dice->in(-2, 2));
  const Matrix4* placements[2] = {nullptr, &turned};
  float t, depth;
  int32_t attribute;
  Vector3 normal, point, corners[3], box_centre, box_half;
  for (const Matrix4* m : placements) {
    // Ground rays over a grid across the box and a little past it.
    for (int i = 0; i <= 6; ++i)
      for (int k = 0; k <= 6; ++k) {
        const Vector3 p{lo.x + (hi.x - lo.x) * (static_cast<float>(i) - 0.5f) / 5.0f, hi.y + 1.0f,
                        lo.z + (hi.z - lo.z) * (static_cast<float>(k) - 0.5f) / 5.0f};
        cm_mesh_ray_down(rec, m, &p, &t, &normal, &attribute);
      }
    // Segments: the box's diagonals, then segments anywhere around it.
    for (int s = 0; s < 12; ++s) {
      Vector3 a, d;
      if (s < 4) {
        a = {(s & 1) ? hi.x : lo.x, lo.y, (s & 2) ? hi.z : lo.z};
        d = {((s & 1) ? lo.x : hi.x) - a.x, hi.y - lo.y, ((s & 2) ? lo.z : hi.z) - a.z};
      } else {
        a = {dice->in(lo.x, hi.x), dice->in(lo.y - 1, hi.y + 1), dice->in(lo.z, hi.z)};
        d = {dice->in(lo.x - hi.x, hi.x - lo.x), dice->in(-4, 4), dice->in(lo.z - hi.z, hi.z - lo.z)};
      }
      cm_mesh_segment(rec, m, &a, &d, &t, &normal, &attribute);
      cm_mesh_segment_tri(rec, m, &a, &d, &t, &normal, &attribute, corners, &box_centre, &box_half);
      Vector3 slide;
      cm_model_segment_slide(rec, m, &a, &d, &point, &slide, &normal, &attribute);
    }
    for (int s = 0; s < 8; ++s) {
      const Vector3 c{dice->in(lo.x, hi.x), dice->in(lo.y, hi.y), dice->in(lo.z, hi.z)};
      cm_mesh_sphere(rec, m, &c, dice->in(0, 2 + h->sphere_radius * 0.5f), &point, &depth, &normal,
                     &attribute);
    }
  }
  const int32_t triangles = mdl_coll_triangle_count(id);
  CollTriangleInfo info;
  for (int32_t n = 0; n < triangles && n < 256; ++n) mdl_coll_triangle(id, n, &info);
  mdl_coll_triangle(id, triangles, &info);
}

void use_hits(Dice* dice) {
  static Matrix4 places[8];
  const int32_t sets = res_hits_count();
  for (int i = 0; i < 8; ++i) places[i] = placement(dice->in(-3, 3), dice->in(-1, 1), 0, dice->in(-1, 1));
  for (int i = 0; i < 8 && sets > 0; ++i)
    hit_create_body_from_set(1 + i % sets, &places[i], HIT_PUSHABLE | (1u << (i % 3)), 7);
  for (int step = 0; step < 3; ++step) hit_step();
  Vector3 point, normal;
  float depth;
  int32_t attribute;
  for (ResourceId c = 1; c <= res_coll_count(); ++c)
    hit_query_model(c, &places[0], &point, &depth, &normal, &attribute, 7, c & 1);
  const Vector3 corners[3] = {{-1, 0, -1}, {-1, 0, 1}, {1, 0, -1}};
  hit_query_triangle(corners, nullptr, &point, &depth, 7, 1);
  const Vector3 centre{dice->in(-1, 1), 0, dice->in(-1, 1)};
  hit_query_sphere(&centre, dice->in(0, 2), &point, 7, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzSetHarness harness("scene3d_fuzz");
  // A set that ends the load fatally leaves what it registered before that
  // in the pools, and that is used all the same.
  harness.load(data, size, 0);
  anim_module_init();
  cm_reset();
  hit_reset();
  Dice dice{0x9E3779B97F4A7C15ull ^ size};
  for (size_t i = 0; i < size && i < 64; ++i) dice.state = dice.state * 31 + data[i];

  use_models();
  // The collision meshes as bodies of the world too: the swinging bones and
  // the foot snaps of the instances ask it for the ground.
  const uint16_t ground_key = cm_new_group_key();
  static Matrix4 identity;
  mtx_identity(&identity);
  for (ResourceId c = 1; c <= res_coll_count(); ++c) {
    cm_body_create_mesh(c, &identity, 0, ground_key, nullptr, 0);
    use_collision(res_coll_record(c), c, &dice);
  }
  const Vector3 high{0, 100, 0}, down{0, -200, 0};
  float height;
  cm_ground_height(&high, &height, nullptr, nullptr, ground_key, -1);
  Vector3 point, normal;
  int32_t attribute;
  cm_segment_cast(&high, &down, &point, &normal, &attribute, 0, -1);

  const MeshBuffers* mesh = res_model_count() > 0 ? res_model_buffers(1) : nullptr;
  for (ResourceId m = 1; m <= res_motion_count(); ++m) use_motion_queries(m);
  for (ResourceId s = 1; s <= res_skeleton_count(); ++s) {
    use_skeleton_queries(s);
    for (ResourceId m = 0; m <= res_motion_count(); ++m)
      play(s, m, (m & 1) ? mesh : nullptr, ground_key, &dice);
  }
  use_hits(&dice);

  anim_module_term();
  hit_reset();
  cm_reset();
  ldr_shutdown();
  res_shutdown();
  return 0;
}
