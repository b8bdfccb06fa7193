// One engine frame whose render target (512 x 512) draws 64 lit, fogged,
// textured custom-draw boxes and the 768 3D lines of their edges, at one
// raster thread and at all of them. The time covers the whole frame: object
// updates, the draw list, the target's 3D pass (sorting, the emitter, the
// lines) and the main screen, with the target read back so that the
// device's raster work is waited for.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "bench/headless.h"
#include "bench/target_coverage.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "render/display.h"
#include "render/render_target.h"
#include "render/texture.h"
#include "resources/registry.h"
#include "resources/texture_pool.h"
#include "scene/camera.h"
#include "scene/custom_draw.h"
#include "scene/light.h"
#include "scene/line3d.h"
#include "scene/object.h"
#include "support/engine_window.h"
#include "support/standard_camera.h"

namespace {

constexpr int kTargetSize = 512;
constexpr int kBoxes = 64;
constexpr int kGroup = 1;

// A unit box (-1..1) with one normal per face and texture corners.
void box_cb(ObjectRec* obj, int32_t texture) {
  struct Face {
    Vector3 n, u, v;
  };
  constexpr Face faces[6] = {{{0, 0, -1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {-1, 0, 0}, {0, 1, 0}},
                             {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}},
                             {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}}};
  cdraw_begin(obj, CDRAW_TRIANGLES, texture);
  for (const Face& f : faces) {
    cdraw_set_normal(obj, &f.n);
    const float corner[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    for (int i : {0, 1, 2, 2, 1, 3}) {
      const float a = corner[i][0], b = corner[i][1];
      cdraw_set_uv2f(obj, (a + 1) * 0.5f, (1 - b) * 0.5f);
      cdraw_vertex3f(obj, f.n.x + a * f.u.x + b * f.v.x, f.n.y + a * f.u.y + b * f.v.y,
                     f.n.z + a * f.u.z + b * f.v.z);
    }
  }
  cdraw_end(obj);
}

struct BoxScene {
  explicit BoxScene(unsigned threads) {
    engine_window_open();
    d3d9_test_set_raster_threads(gfx_device(), threads);
    standard_camera(0);
    const Vector3 dir{0.4f, -0.5f, 0.77f};
    env_set_light_dir(0, &dir);
    env_fog_enable(0, 1);
    env_set_fog_start(0, 8.0f);
    env_set_fog_end(0, 40.0f);
    target = rt_create(kGroup, kTargetSize, kTargetSize, "bench");
    target->layers[1][0] = 40;
    target->layers[1][1] = 60;

    std::vector<uint32_t> texels(64 * 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) texels[y * 64 + x] = ((x / 8 + y / 8) % 2) ? 0xFFE0C080u : 0xFF406080u;
    texture = tex_create("bench", "checker", 64, 64, 0);
    tex_write_pixels(texture, 0, 0, 64, 64, texels.data());

    for (int i = 0; i < kBoxes; ++i) {
      Matrix4 m{};
      m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1.0f;
      m.m[3][0] = static_cast<float>(i % 8) * 3.0f - 10.5f;
      m.m[3][1] = static_cast<float>(i / 8) * 3.0f - 10.5f;
      m.m[3][2] = static_cast<float>((i * 7) % 5) * 2.0f;
      ObjectRec* obj = cdraw_create(kGroup, &m, 50);
      cdraw_set_callback(obj, box_cb, texture);
      origins.push_back({m.m[3][0], m.m[3][1], m.m[3][2]});
    }
  }
  ~BoxScene() { eng_term(); }

  void frame() {
    // The edges of every box as one-frame lines.
    for (const Vector3& o : origins) {
      for (int axis = 0; axis < 3; ++axis) {
        for (int k = 0; k < 4; ++k) {
          float a[3] = {o.x, o.y, o.z}, b[3] = {o.x, o.y, o.z};
          const int u = (axis + 1) % 3, v = (axis + 2) % 3;
          a[axis] -= 1.01f;
          b[axis] += 1.01f;
          a[u] += (k & 1) ? 1.01f : -1.01f;
          b[u] = a[u];
          a[v] += (k & 2) ? 1.01f : -1.01f;
          b[v] = a[v];
          const Vector3 pa{a[0], a[1], a[2]}, pb{b[0], b[1], b[2]};
          l3d_line_draw(kGroup, &pa, 0xFFFFFFFFu, &pb, 0xFFFFFFFFu);
        }
      }
    }
    eng_frame(0);
    const TextureObject* t = res_texture_object(target->texture);
    benchmark::DoNotOptimize(d3d9_test_pixel(t->surface, 0, 0));
  }

  RenderTarget* target = nullptr;
  ResourceId texture = 0;
  std::vector<Vector3> origins;
};

void BM_CustomDrawFrame(benchmark::State& state) {
  BoxScene scene(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) scene.frame();
  // How much of the target the frame covers, so that a scene drawn out of
  // sight would show.
  state.counters["covered_pct"] = bench_target_covered_pct(scene.target);
  state.counters["boxes"] = kBoxes;
  state.counters["lines"] = kBoxes * 12;
}
BENCHMARK(BM_CustomDrawFrame)
    ->Arg(1)
    ->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

HEADLESS_BENCHMARK_MAIN()
