// One whole frame of the renderer at 1024 x 768 on SDL's dummy video
// driver, shaped like the reference frame the peers draw (see
// frame_peers.h): a 1024 x 1024 photograph fitted to the screen as an opaque
// copy, four black bars, two mostly transparent 1024 x 1024 layers, six
// icons, all drawn into the screen target, the target shown on the back
// buffer, presented, and the one-frame objects reaped. Timed at 1 raster
// thread and at all cores, then interleaved with the peers and a memcpy of
// the frame's traffic.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/frame_peers.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "compat/win32/windows.h"
#include "platform/engine.h"
#include "platform/shell.h"
#include "platform/shell_internal.h"
#include "platform/window.h"
#include "render/display.h"
#include "render/frame.h"
#include "resources/texture_pool.h"
#include "scene/object.h"
#include "scene/sprite.h"

namespace {

constexpr int kW = 1024;
constexpr int kH = 768;

unsigned all_cores() {
  return std::max(1u, std::thread::hardware_concurrency());
}

// The peers' texel pattern; layers are opaque in their outer 64 columns and
// transparent elsewhere.
ResourceId pattern_texture(const char* name, int w, int h, uint32_t seed, bool layer) {
  const ResourceId id = tex_create("bench", name, w, h, 0);
  std::vector<uint32_t> row(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      uint32_t a = layer ? ((x < 64 || x > w - 64) ? 255u : 0u) : 255u;
      row[static_cast<size_t>(x)] = (a << 24) | (seed >> 8 & 0xFFFFFFu);
    }
    tex_write_pixels(id, 0, y, w, 1, row.data());
  }
  return id;
}

ObjectRec* g_moving_icon = nullptr;
unsigned g_frames = 0;

void build_scene() {
  const ResourceId photo = pattern_texture("photo", 1024, 1024, 1, false);
  const ResourceId frame = pattern_texture("frame", 1024, 1024, 2, true);
  const ResourceId text = pattern_texture("text", 1024, 1024, 3, true);
  const ResourceId icon = pattern_texture("icon", 64, 32, 4, false);
  ObjectRec* p = spr_create_texture(1, photo, 0xFFFFFFFFu, kW / 2.0f, kH / 2.0f, 0.5f, 0.5f, 1.0f, 0.75f, 39);
  spr_set_blend(p, 0);
  spr_create_plain(1, 0xFF000000u, 0, 0, 64, kH, 0, 0, 1, 1, 38);
  spr_create_plain(1, 0xFF000000u, kW - 64, 0, 64, kH, 0, 0, 1, 1, 38);
  spr_create_plain(1, 0xFF000000u, 0, 0, kW, 16, 0, 0, 1, 1, 38);
  spr_create_plain(1, 0xFF000000u, 0, kH - 16, kW, 16, 0, 0, 1, 1, 38);
  for (ResourceId layer : {frame, text}) {
    ObjectRec* over =
        spr_create_texture(1, layer, 0xFFFFFFFFu, kW / 2.0f, kH / 2.0f, 0.5f, 0.5f, 1.0f, 0.75f, 23);
    spr_set_blend(over, 1);
  }
  for (int i = 0; i < 6; ++i) {
    ObjectRec* o = spr_create_texture(1, icon, 0xFFFFFFFFu, 0, 32.0f * i, 0, 0, 1, 1, 20);
    if (i == 5) g_moving_icon = o;
  }
}

void frame_once() {
  // The last icon moves by a pixel every other frame, so that no frame
  // repeats the one before (a repeated frame would not be drawn at all).
  spr_set_pos(g_moving_icon, 0, 160.0f + static_cast<float>(++g_frames & 1));
  gfx_render_frame(0, 0);
  obj_reap();
}

void BM_RenderFrame(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  d3d9_test_set_raster_threads(gfx_device(), threads);
  frame_once();
  for (auto _ : state) frame_once();
  state.SetLabel(std::to_string(threads) + " raster threads");
}
BENCHMARK(BM_RenderFrame)
    ->Arg(1)
    ->Arg(static_cast<int64_t>(all_cores()))
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

constexpr size_t kTraffic = 3 * 1024 * 1024 * 4 + 6 * 64 * 32 * 4 + 3 * kW * kH * 4;

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  g_shell.client_width = kW;
  g_shell.client_height = kH;
  win_create(nullptr, DefWindowProcA);
  const HWND window = win_get(0)->window;
  const EngineInitParams params{kW, kH, kW, kH, 0};
  eng_init(window, 0, kW, kH, 32, &params);
  build_scene();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!std::getenv("FRAME_NO_COMPARE")) {
    std::printf("\n%u cores, load average %.2f; peers from %s\n", all_cores(), frame_peers::load_average(),
                frame_peers::folder().empty() ? "(FRAME_PEERS not set)" : frame_peers::folder().c_str());
    for (unsigned threads : {1u, all_cores()}) {
      d3d9_test_set_raster_threads(gfx_device(), threads);
      frame_peers::compare("engine frame", threads, all_cores(), kTraffic,
                           [] { return frame_peers::time_ms(60, [] { frame_once(); }); });
    }
    std::printf("load average after: %.2f\n", frame_peers::load_average());
  }
  eng_term();
  DestroyWindow(window);
  return 0;
}
