// Static models: building a 65535-triangle mesh description from a model
// chunk (flat, as the loader builds a model of more than 65534 triangles,
// and for comparison indexed at 65534), and one engine frame whose 512 x 512
// render target draws 100 lit static models of 2048 triangles each (about
// 200 000 triangles), at one raster thread and at all of them. The frame
// time covers object updates, the draw list, the target's 3D pass (level of
// detail, culling, bucketing and sorting, the per-model draws) and the main
// screen, with the target read back so that the raster work is waited for.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "bench/target_coverage.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "math/matrix.h"
#include "render/display.h"
#include "render/render_target.h"
#include "render/texture.h"
#include "resources/mesh_builder.h"
#include "resources/model_pool.h"
#include "resources/registry.h"
#include "scene/light.h"
#include "scene/static_model.h"
#include "support/engine_window.h"
#include "support/model_fixtures.h"
#include "support/standard_camera.h"

namespace {

constexpr int kTargetSize = 512;
constexpr int kObjects = 100;
constexpr int kModels = 10;
constexpr int kTrianglesPerModel = 2048;
constexpr int kGroup = 1;

// A grid of exactly the given number of triangles: whole rows of 2 x cells.
resset::MdlModel strip_grid(int triangles) {
  resset::MdlModel m;
  m.name = "big";
  m.normals = {{0, 0, -1}};
  const int cells = 256;
  const int rows = (triangles + 2 * cells - 1) / (2 * cells);
  for (int y = 0; y <= rows; ++y)
    for (int x = 0; x <= cells; ++x) {
      m.positions.push_back({static_cast<float>(x), static_cast<float>(-y), 0.0f});
      m.uvs.push_back({static_cast<float>(x) / cells, static_cast<float>(y) / static_cast<float>(rows)});
    }
  auto at = [&](int x, int y) { return static_cast<uint16_t>(y * (cells + 1) + x); };
  for (int t = 0; t < triangles; ++t) {
    const int q = t / 2, x = q % cells, y = q / cells;
    const uint16_t c[4] = {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)};
    for (int k : (t % 2 == 0) ? std::vector<int>{0, 1, 2} : std::vector<int>{0, 2, 3}) {
      m.position_indices.push_back(c[k]);
      m.uv_indices.push_back(c[k]);
      m.normal_indices.push_back(0);
    }
  }
  m.triangle_count = static_cast<uint32_t>(triangles);
  m.materials = {{"", 0, 0, m.triangle_count - 1}};
  resset::mdl_fill_bounds(&m);
  return m;
}

void BM_BuildMesh(benchmark::State& state) {
  const bool flat = state.range(0) == 0;
  const resset::Bytes payload = resset::mdl_payload(strip_grid(flat ? 65535 : 65534));
  for (auto _ : state) {
    MeshDesc desc{};
    const MeshDesc* built =
        (flat ? mesh_build_flat : mesh_build_indexed)(&desc, "bench", payload.data(), payload.size(), 0, 0);
    benchmark::DoNotOptimize(built);
    if (!built) state.SkipWithError("the mesh was not built");
    mesh_free_build(&desc);
  }
  state.counters["triangles"] = flat ? 65535 : 65534;
}
BENCHMARK(BM_BuildMesh)->Arg(0)->Arg(1)->ArgName("indexed")->Unit(benchmark::kMillisecond);

void room_for_models(RegistryCapacities* caps) {
  *caps = kRegistryCapacities;
  caps->models = caps->subsets = 64;
  caps->model_names = caps->layer_names = caps->bone_names = 4096;
}

struct ModelScene {
  explicit ModelScene(unsigned threads) {
    res_set_boot_hook(room_for_models);
    engine_window_open();
    d3d9_test_set_raster_threads(gfx_device(), threads);
    standard_camera(0);
    const Vector3 dir{0.4f, -0.5f, 0.77f};
    env_set_light_dir(0, &dir);
    target = rt_create(kGroup, kTargetSize, kTargetSize, "bench");
    target->layers[1][0] = 40;
    target->layers[1][1] = 60;

    // Ten grids of 32 x 32 cells (2048 triangles), 2 units wide.
    ResourceId models[kModels];
    for (int i = 0; i < kModels; ++i) {
      resset::MdlModel m = fixture::mdl_grid("grid" + std::to_string(i), kTrianglesPerModel, 2.0f);
      const resset::Bytes payload = resset::mdl_payload(m);
      MeshDesc desc{};
      if (mesh_build_indexed(&desc, "bench", payload.data(), payload.size(), 0, 0))
        models[i] = mdl_create("bench", m.name.c_str(), &desc, 0);
      mesh_free_build(&desc);
    }
    // A 10 x 10 wall of them, each turned a little, at varying depths.
    for (int i = 0; i < kObjects; ++i) {
      Matrix4 m;
      mtx_from_pos_euler6(&m, static_cast<float>(i % 10) * 2.0f - 9.0f,
                          static_cast<float>(i / 10) * 2.0f - 9.0f, static_cast<float>((i * 7) % 5), 0.0f,
                          0.1f * static_cast<float>(i % 7 - 3), 0.0f);
      mobj_create(kGroup, &m, models[i % kModels], 50);
    }
  }
  ~ModelScene() {
    eng_term();
    res_set_boot_hook(nullptr);
  }

  void frame() {
    // The target's clear colour alternates in its lowest bit, so that no
    // frame repeats the one before (a repeated frame is not drawn again)
    // while every frame does the same work.
    target->clear_colour = ++frames & 1;
    eng_frame(0);
    const TextureObject* t = res_texture_object(target->texture);
    benchmark::DoNotOptimize(d3d9_test_pixel(t->surface, 0, 0));
  }

  RenderTarget* target = nullptr;
  unsigned frames = 0;
};

void BM_StaticModelFrame(benchmark::State& state) {
  ModelScene scene(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) scene.frame();
  state.counters["covered_pct"] = bench_target_covered_pct(scene.target);
  state.counters["models"] = res_model_count();
  state.counters["triangles"] = kObjects * kTrianglesPerModel;
  // Frames dropped as repeats of the one before: 0, or the times are not
  // those of drawing.
  state.counters["frames_reused"] = d3d9_test_frames_reused(gfx_device());
}
BENCHMARK(BM_StaticModelFrame)
    ->Arg(1)
    ->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
