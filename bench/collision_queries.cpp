// Collision queries against a 10 000-triangle terrain: segment probes
// through the node tree, ground heights through the grid column (through
// the collision world, as the swinging bones ask), and one frame's probe
// pass with a full pool of 128 probes.
#include <benchmark/benchmark.h>

#include <vector>

#include "math/matrix.h"
#include "scene/collision_mesh.h"
#include "scene/collision_world.h"
#include "support/collision_fixtures.h"

namespace {

constexpr float kSize = 100.0f;  // the terrain spans 100 x 50 units

struct Terrain {
  Terrain() {
    res_init_with(fixture::collision_capacities());
    cm_reset();
    id = fixture::register_mesh("terrain", fixture::terrain(100, 50, kSize));
    rec = res_coll_record(id);
    mtx_identity(&identity);
  }
  ~Terrain() { res_shutdown(); }
  ResourceId id;
  CollisionMeshRecord* rec;
  Matrix4 identity;
};

// Deterministic points over the terrain.
std::vector<Vector3> sample_points(int n, float y) {
  std::vector<Vector3> points;
  uint32_t s = 12345;
  auto next = [&] {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / 16777216.0f;
  };
  for (int i = 0; i < n; ++i) points.push_back({next() * kSize, y, next() * kSize * 0.5f});
  return points;
}

void BM_SegmentProbe(benchmark::State& state) {
  Terrain t;
  const std::vector<Vector3> starts = sample_points(1024, 10.0f);
  // Slanted segments 20 units long that come down onto the ground.
  const Vector3 delta{6.0f, -18.0f, 4.0f};
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    float hit_t;
    hits += cm_mesh_segment(t.rec, nullptr, &starts[i++ & 1023], &delta, &hit_t, nullptr, nullptr);
    benchmark::DoNotOptimize(hit_t);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SegmentProbe);

void BM_GroundHeight(benchmark::State& state) {
  Terrain t;
  cm_body_create_mesh(t.id, nullptr, 0, 1, nullptr, 0);
  const std::vector<Vector3> points = sample_points(1024, 20.0f);
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    float height;
    hits += cm_ground_height(&points[i++ & 1023], &height, nullptr, nullptr, 0, -1);
    benchmark::DoNotOptimize(height);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GroundHeight);

void BM_ProbePassOf128(benchmark::State& state) {
  Terrain t;
  cm_body_create_mesh(t.id, &t.identity, 0, 1, nullptr, 0);
  const std::vector<Vector3> starts = sample_points(kCmProbeCount, 10.0f);
  const Vector3 delta{6.0f, -18.0f, 4.0f};
  for (const Vector3& s : starts) cm_probe_create(&s, &delta, 0, 0, 0, -1);
  for (auto _ : state) cm_update();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCmProbeCount);
}
BENCHMARK(BM_ProbePassOf128);

}  // namespace

BENCHMARK_MAIN();
