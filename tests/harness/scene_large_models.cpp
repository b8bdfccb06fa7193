// Models past what 16-bit mesh buffers hold, loaded through the real loader
// and seen through a 256 x 256 render target at the screen's top-left
// corner, looking along +z from (0, 0, -10) with a 90-degree field of view
// (a point (x, y) of the plane z = 0 lands on pixel (128 + 12.8 x,
// 128 - 12.8 y)):
// - "flat": 100 000 triangles (250 x 200 cells of 0.036), built flat into
//   300 000 vertices, centred at (-4.8, 0), red and white in blocks of 25
//   cells;
// - "indexed": 65 534 triangles (217 x 151 cells of 0.04), welded into more
//   vertices than 16-bit indices reach, centred at (4.8, 0), blue and
//   yellow in blocks of 31 cells.
// Between them the set holds two damaged model chunks (a name outside the
// payload; positions past its end), which are skipped with a line each in
// the log named by LARGE_MODELS_LOG. Standard error gets one line per model
// with its vertex, index and triangle counts and index size.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.h"
#include "math/matrix.h"
#include "platform/log.h"
#include "render/render_target.h"
#include "render/vertex_arrays.h"
#include "resources/model_pool.h"
#include "resources/registry.h"
#include "scene/object.h"
#include "scene/sprite.h"
#include "scene/static_model.h"
#include "support/engine3d_fixture.h"
#include "support/model_fixtures.h"
#include "support/resset_builder.h"

namespace {

constexpr uint32_t kBackground = 0xFF000040u;

struct LargeModelsScene {
  int group;
  RenderTarget* target;
};

LargeModelsScene g_scene;

void write_set(const std::string& dir) {
  resset::Writer w(fixture::data_key());
  w.chunk(resset::kTagMdl, resset::kMdlVersion,
          resset::mdl_payload(fixture::mdl_checker("flat", 250, 200, 0.036f, 25, 0xFFFF0000u, 0xFFFFFFFFu)));
  resset::Bytes damaged = resset::mdl_payload(fixture::mdl_cube("lost", 1.0f, ""));
  resset::set_u32(damaged, 4, 0x7FFFFFF0u);  // the name's offset
  w.chunk(resset::kTagMdl, resset::kMdlVersion, damaged);
  damaged = resset::mdl_payload(fixture::mdl_cube("broken", 1.0f, ""));
  resset::set_u32(damaged, 8, static_cast<uint32_t>(damaged.size() - 4));  // the positions' offset
  w.chunk(resset::kTagMdl, resset::kMdlVersion, damaged);
  w.chunk(
      resset::kTagMdl, resset::kMdlVersion,
      resset::mdl_payload(fixture::mdl_checker("indexed", 217, 151, 0.04f, 31, 0xFF0000FFu, 0xFFFFFF00u)));
  fixture::write_file(dir + "large.bin", w.bytes());
}

void place(const char* name, float x) {
  const ResourceId id = res_find_model("large", name);
  if (const MeshBuffers* buffers = id ? res_model_buffers(id) : nullptr) {
    const MeshBuffers& b = *buffers;
    std::fprintf(stderr, "%s: %d vertices, %d indices of %d bytes, %d triangles\n", name, b.vertex_count,
                 b.index_count, b.index_buffer ? gres_mesh_index_size(&b) : 0, b.primitive_count);
  } else {
    std::fprintf(stderr, "%s: not registered\n", name);
  }
  Matrix4 m;
  mtx_identity(&m);
  m.m[3][0] = x;
  ObjectRec* obj = mobj_create(g_scene.group, &m, id, 52);
  if (obj) mobj_set_lighting(obj, 0);
}

void init() {
  LargeModelsScene& s = g_scene;
  s = {};
  if (const char* log = std::getenv("LARGE_MODELS_LOG")) log_set_path(log);
  s.group = obj_group_alloc();
  s.target = engine3d_test::Engine3DTest::front_view(s.group, 256, "large");
  if (!s.target) return;
  s.target->clear_colour = kBackground;

  const std::string dir = fixture::scratch_dir("large_models_scene");
  write_set(dir);
  harness_load_set(dir, "large");
  place("flat", -4.8f);
  place("indexed", 4.8f);
}

int32_t update() {
  if (!g_scene.target) return 0;
  spr_set_blend(spr_draw_image(g_scene.group, g_scene.target->image, 0xFFFFFFFFu, 0, 0, 0, 0, 1, 1, 20), 0);
  return 0;
}

void exit() {
  log_free_path();
}

const HarnessSceneRegistrar reg{{"large_models", init, update, exit}};

}  // namespace
