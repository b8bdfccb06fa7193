// One whole frame of the renderer at 1024 x 768, shaped like a picture-tool
// frame: a full-screen photograph, two masking bars, a translucent frame
// picture and a row of icons drawn into the screen target, the target shown
// on the back buffer, presented, and the one-frame objects reaped.
#include <benchmark/benchmark.h>

#include <vector>

#include "compat/win32/windows.h"
#include "platform/engine.h"
#include "platform/shell.h"
#include "platform/shell_internal.h"  // reaches into g_shell
#include "platform/window.h"
#include "render/frame.h"
#include "resources/texture_pool.h"
#include "scene/object.h"
#include "scene/sprite.h"

namespace {

constexpr int kW = 1024;
constexpr int kH = 768;

ResourceId filled_texture(const char* name, int w, int h, uint32_t argb) {
  const ResourceId id = tex_create("bench", name, w, h, 0);
  const std::vector<uint32_t> row(static_cast<size_t>(w), argb);
  for (int y = 0; y < h; ++y) tex_write_pixels(id, 0, y, w, 1, row.data());
  return id;
}

void BM_RenderFrame(benchmark::State& state) {
  g_shell.client_width = kW;
  g_shell.client_height = kH;
  win_create(nullptr, DefWindowProcA);
  const HWND window = win_get(0)->window;
  const EngineInitParams params{kW, kH, kW, kH, 0};
  eng_init(window, 0, kW, kH, 32, &params);

  const ResourceId photo = filled_texture("photo", 1024, 1024, 0xFF806040u);
  const ResourceId frame = filled_texture("frame", 1024, 1024, 0x80FFFFFFu);
  const ResourceId icon = filled_texture("icon", 64, 32, 0xFF2080C0u);
  spr_create_texture(1, photo, 0xFFFFFFFFu, kW / 2.0f, kH / 2.0f, 0.5f, 0.5f, 1.0f, 0.75f, 39);
  spr_create_plain(1, 0xFF000000u, 0, 0, kW, 40, 0, 0, 1, 1, 38);
  spr_create_plain(1, 0xFF000000u, 0, kH - 40, kW, 40, 0, 0, 1, 1, 38);
  ObjectRec* over =
      spr_create_texture(1, frame, 0xFFFFFFFFu, kW / 2.0f, kH / 2.0f, 0.5f, 0.5f, 1.0f, 0.75f, 23);
  spr_set_blend(over, 1);
  for (int i = 0; i < 5; ++i) spr_create_texture(1, icon, 0xFFFFFFFFu, 8, 8.0f + 40 * i, 0, 0, 1, 1, 20);

  for (auto _ : state) {
    gfx_render_frame(0, 0);
    obj_reap();
  }
  eng_term();
  DestroyWindow(window);
}
BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
