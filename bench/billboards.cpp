// One render-target pass of 4096 billboards (sprites, beams and quads in
// equal thirds) into a 512 x 512 target, at one raster thread and at all of
// them: once with one state for all (4096 quads a draw), once with a quarter
// of them in a second blend mode (a draw wherever the sorted order switches). The time includes the
// cull, the far-to-near sort, the vertex writing and the device's raster
// work (the target is read back, which waits for it).
#include <benchmark/benchmark.h>

#include <thread>

#include "bench/headless.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "platform/engine.h"
#include "platform/engine_internal.h"
#include "platform/shell.h"
#include "platform/shell_internal.h"
#include "platform/window.h"
#include "render/display.h"
#include "render/render_target.h"
#include "render/texture.h"
#include "resources/registry.h"
#include "scene/billboard.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/object.h"

namespace {

constexpr int kBillboards = 4096;
constexpr int kTargetSize = 512;

struct BillboardScene {
  BillboardScene(unsigned threads, bool mixed) {
    if (!(win_get(0) && win_get(0)->window)) {
      g_shell.client_width = 128;
      g_shell.client_height = 128;
      g_engine = EngineRecord{};
      win_create(GetModuleHandleA(nullptr), shell_wnd_proc);
    }
    EngineInitParams p{128, 128, 128, 128, 0};
    eng_init(win_get(0)->window, 0, 128, 128, 32, &p);
    d3d9_test_set_raster_threads(gfx_device(), threads);
    cam_enable(0, 1);
    cam_set_mode(0, CAM_MODE_LOOK_AT);
    const Vector3 eye{0, 0, -30}, at{0, 0, 0}, up{0, 1, 0};
    cam_set_look_at(0, &eye, &at, &up);
    cam_set_fov(0, 1.5707964f);
    cam_set_clip(0, 1.0f, 200.0f, 200.0f);
    target = rt_create(1, kTargetSize, kTargetSize, "bench");
    target->layers[1][0] = 40;
    target->layers[1][1] = 60;
    uint32_t s = 7;
    auto next = [&] {
      s = s * 1664525u + 1013904223u;
      return static_cast<float>(s >> 8) / 16777216.0f;
    };
    for (int i = 0; i < kBillboards; ++i) {
      const Vector3 p{next() * 50.0f - 25.0f, next() * 50.0f - 25.0f, next() * 40.0f - 10.0f};
      const Vector3 q{p.x + 2.0f, p.y + 1.0f, p.z};
      const uint32_t colour = 0x80000000u | (s & 0xFFFFFFu);
      ObjectRec* obj = nullptr;
      switch (i % 3) {
        case 0:
          obj = bb_create_sprite(1, &p, next(), 2.0f, 0, colour, 1);
          break;
        case 1:
          obj = bb_create_beam(1, &p, &q, 1.0f, colour, colour, 0, 1);
          break;
        default:
          obj = bb_create_quad_empty(1, 0, 1);
          bb_quad_plane(obj, &p, nullptr, 2.0f, 2.0f);
          bb_quad_set_colours(obj, colour);
          break;
      }
      if (!obj) break;
      if (mixed && i % 4 == 0) bb_set_blend(obj, 3);
      ++created;
    }
    obj_build_draw_list();
  }
  ~BillboardScene() { eng_term(); }

  void pass() {
    bb_reset_counters();
    rt_render(target);
    const TextureObject* t = res_texture_object(target->texture);
    benchmark::DoNotOptimize(d3d9_test_pixel(t->surface, 0, 0));
  }

  RenderTarget* target = nullptr;
  int created = 0;
};

void BM_BillboardPass(benchmark::State& state) {
  BillboardScene scene(static_cast<unsigned>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) scene.pass();
  state.counters["billboards"] = scene.created;
  state.counters["drawn"] = bb_objects_drawn();
  state.counters["draw_calls"] = bb_draw_calls();
}
BENCHMARK(BM_BillboardPass)
    ->ArgsProduct({{1, static_cast<int>(std::thread::hardware_concurrency())}, {0, 1}})
    ->ArgNames({"threads", "mixed"})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

HEADLESS_BENCHMARK_MAIN()
