// The object manager's per-frame work and the sprite batch: sorting a full
// pool into the draw list, and drawing a layer of sprites through the
// software device.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "scene/object.h"
#include "scene/sprite.h"
#include "support/display_fixture.h"

namespace {

uint32_t sort_value(ObjectRec* o) {
  return o->scratch;
}

// A full pool spread over 30 layers with random class values.
void BM_BuildDrawList(benchmark::State& state) {
  obj_init();
  const int cls = obj_register_class(nullptr, nullptr, nullptr, sort_value, 0);
  std::srand(1);
  for (int i = 0; i < OBJ_POOL_SIZE; ++i) {
    ObjectRec* o = obj_create(0);
    obj_set_class(o, cls);
    obj_set_layer(o, 10 + i % 30);
    o->scratch = static_cast<uint32_t>(std::rand());
    o->flags |= OBJ_VISIBLE;
  }
  for (auto _ : state) {
    obj_build_draw_list();
    benchmark::DoNotOptimize(obj_draw_list()->count);
  }
  obj_init();
}
BENCHMARK(BM_BuildDrawList);

// Sprites of 16 x 16 pixels over a 1024 x 768 back buffer, one batch.
void BM_SpriteBatch(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  IDirect3DDevice9* dev = scene2d_fixture_open(1024, 768);
  for (int i = 0; i < count; ++i) {
    spr_create_plain(0, 0x80FFFFFFu, static_cast<float>((i * 37) % 1000), static_cast<float>((i * 53) % 750),
                     16, 16, 0, 0, 1, 1, 20);
  }
  obj_build_draw_list();
  for (auto _ : state) obj_draw_layers(20, 20);
  scene2d_fixture_close(dev);
}
BENCHMARK(BM_SpriteBatch)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
