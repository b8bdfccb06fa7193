// Collision queries against terrains: segment probes through the node
// tree, sphere pushes (the nearest contact of a sphere resting on the
// ground), ground heights through the grid column (through the collision
// world, as the swinging bones ask), and one frame's probe pass with a full
// pool of 128 probes.
//
// The probes and pushes run on terrains of 2 500 to 160 000 triangles: the
// segment probes over one area (100 x 50 units, the triangles ever smaller),
// the sphere pushes at one density (a unit quad per two triangles, the area
// ever larger). After the benchmarks a scaling table times each terrain in
// interleaved rounds and prints each query's time on the largest terrain
// against the smallest; the goal is at most 1.5 for both. The sphere query
// over every cell of the grid is timed beside it, and so are the segment
// probes sent along a path (each near the one before, where the figure's
// probes fall anywhere in the area, so that on a large terrain almost every
// one starts from memory), with the bytes the segment query keeps per mesh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "math/matrix.h"
#include "scene/collision_mesh.h"
#include "scene/collision_mesh_internal.h"
#include "scene/collision_world.h"
#include "support/collision_fixtures.h"

namespace {

// Quads along x of the terrains; each is half as deep along z.
constexpr int kQuadsX[] = {50, 100, 200, 400};
constexpr float kSameAreaWidth = 100.0f;
constexpr int kPoints = 1024;

// The registry with every terrain, brought up once for the whole run.
struct Terrains {
  Terrains() {
    res_init_with(fixture::collision_capacities(160 << 20));
    cm_reset();
    for (int nx : kQuadsX) {
      same_area.push_back(res_coll_record(
          fixture::register_mesh("area" + std::to_string(nx), fixture::terrain(nx, nx / 2, kSameAreaWidth))));
      same_density.push_back(res_coll_record(fixture::register_mesh(
          "density" + std::to_string(nx), fixture::terrain(nx, nx / 2, static_cast<float>(nx)))));
    }
  }
  ~Terrains() { res_shutdown(); }
  std::vector<CollisionMeshRecord*> same_area, same_density;
};

Terrains& terrains() {
  static Terrains t;
  return t;
}

int triangles_of(int nx) {
  return nx * (nx / 2) * 2;
}

// Deterministic points over a terrain width x width / 2.
std::vector<Vector3> sample_points(int n, float width, float y) {
  std::vector<Vector3> points;
  uint32_t s = 12345;
  auto next = [&] {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(s >> 8) / 16777216.0f;
  };
  for (int i = 0; i < n; ++i) points.push_back({next() * width, y, next() * width * 0.5f});
  return points;
}

// Slanted segments 20 units long that come down onto the ground.
const Vector3 kProbeDelta{6.0f, -18.0f, 4.0f};
constexpr float kPushRadius = 1.0f;

// Points along a closed path over the same area, each a few tenths of a
// unit from the one before: probes the way a moving character sends them.
std::vector<Vector3> walk_points(int n, float width, float y) {
  std::vector<Vector3> points;
  for (int i = 0; i < n; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
    points.push_back(
        {width * (0.5f + 0.45f * std::sin(3 * a)), y, width * (0.25f + 0.22f * std::sin(2 * a + 1))});
  }
  return points;
}

struct SegmentProbes {
  explicit SegmentProbes(CollisionMeshRecord* r)
      : rec(r), starts(sample_points(kPoints, kSameAreaWidth, 10.0f)) {}
  SegmentProbes(CollisionMeshRecord* r, std::vector<Vector3> points) : rec(r), starts(std::move(points)) {}
  // One probe; 1 on a hit.
  int run(size_t i) const {
    float t;
    const int hit = cm_mesh_segment(rec, nullptr, &starts[i % kPoints], &kProbeDelta, &t, nullptr, nullptr);
    benchmark::DoNotOptimize(t);
    return hit;
  }
  CollisionMeshRecord* rec;
  std::vector<Vector3> starts;
};

// Spheres of radius 1 sunk half their radius into the ground; with
// every_cell, the query that tries every cell of the grid, for comparison.
struct SpherePushes {
  SpherePushes(CollisionMeshRecord* r, float width, bool all = false) : rec(r), every_cell(all) {
    for (Vector3 p : sample_points(kPoints, width, 50.0f)) {
      float t = 0;
      cm_mesh_ray_down(rec, nullptr, &p, &t, nullptr, nullptr);
      centres.push_back({p.x, p.y - 10000.0f * t + 0.5f * kPushRadius, p.z});
    }
  }
  int run(size_t i) const {
    Vector3 point;
    const int hit = (every_cell ? cm_mesh_sphere_every_cell : cm_mesh_sphere)(
        rec, nullptr, &centres[i % kPoints], kPushRadius, &point, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(point);
    return hit;
  }
  CollisionMeshRecord* rec;
  bool every_cell;
  std::vector<Vector3> centres;
};

template <class Q>
void run_queries(benchmark::State& state, const Q& q) {
  size_t i = 0, hits = 0;
  for (auto _ : state) hits += static_cast<size_t>(q.run(i++));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
}

void BM_SegmentProbe(benchmark::State& state) {
  const SegmentProbes q(terrains().same_area[static_cast<size_t>(state.range(0))]);
  state.SetLabel(std::to_string(triangles_of(kQuadsX[state.range(0)])) + " triangles over 100 x 50");
  run_queries(state, q);
}
BENCHMARK(BM_SegmentProbe)->DenseRange(0, 3);

void BM_SpherePush(benchmark::State& state) {
  const int nx = kQuadsX[state.range(0)];
  const SpherePushes q(terrains().same_density[static_cast<size_t>(state.range(0))], static_cast<float>(nx));
  state.SetLabel(std::to_string(triangles_of(nx)) + " triangles, one quad per unit");
  run_queries(state, q);
}
BENCHMARK(BM_SpherePush)->DenseRange(0, 3);

void BM_GroundHeight(benchmark::State& state) {
  terrains();
  cm_reset();
  cm_body_create_mesh(res_find_coll("coll", "area100"), nullptr, 0, 1, nullptr, 0);
  const std::vector<Vector3> points = sample_points(kPoints, kSameAreaWidth, 20.0f);
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    float height;
    hits += cm_ground_height(&points[i++ % kPoints], &height, nullptr, nullptr, 0, -1);
    benchmark::DoNotOptimize(height);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["hit_ratio"] = static_cast<double>(hits) / static_cast<double>(state.iterations());
  cm_reset();
}
BENCHMARK(BM_GroundHeight);

void BM_ProbePassOf128(benchmark::State& state) {
  terrains();
  cm_reset();
  Matrix4 identity;
  mtx_identity(&identity);
  cm_body_create_mesh(res_find_coll("coll", "area100"), &identity, 0, 1, nullptr, 0);
  const std::vector<Vector3> starts = sample_points(kCmProbeCount, kSameAreaWidth, 10.0f);
  for (const Vector3& s : starts) cm_probe_create(&s, &kProbeDelta, 0, 0, 0, -1);
  for (auto _ : state) cm_update();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCmProbeCount);
  cm_reset();
}
BENCHMARK(BM_ProbePassOf128);

// ---- the scaling table ----

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Microseconds per query over a pass of every point, several passes.
template <class Q>
double pass_us(const Q& q) {
  constexpr int kPasses = 8;
  auto t0 = std::chrono::steady_clock::now();
  for (int p = 0; p < kPasses; ++p)
    for (size_t i = 0; i < kPoints; ++i) benchmark::DoNotOptimize(q.run(i));
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
         (kPasses * kPoints);
}

void scaling_table() {
  Terrains& t = terrains();
  std::vector<std::unique_ptr<SegmentProbes>> probes, walks;
  std::vector<std::unique_ptr<SpherePushes>> pushes, scans;
  for (size_t k = 0; k < std::size(kQuadsX); ++k) {
    probes.push_back(std::make_unique<SegmentProbes>(t.same_area[k]));
    walks.push_back(
        std::make_unique<SegmentProbes>(t.same_area[k], walk_points(kPoints, kSameAreaWidth, 10.0f)));
    pushes.push_back(std::make_unique<SpherePushes>(t.same_density[k], static_cast<float>(kQuadsX[k])));
    scans.push_back(std::make_unique<SpherePushes>(t.same_density[k], static_cast<float>(kQuadsX[k]), true));
  }
  // Rounds interleave the terrains, so that a drift in the machine's speed
  // reaches all of them alike.
  constexpr int kRounds = 15;
  std::vector<std::vector<double>> seg(std::size(kQuadsX)), sph(std::size(kQuadsX)), scan(std::size(kQuadsX)),
      walk(std::size(kQuadsX));
  for (int r = 0; r < kRounds; ++r)
    for (size_t k = 0; k < std::size(kQuadsX); ++k) {
      seg[k].push_back(pass_us(*probes[k]));
      walk[k].push_back(pass_us(*walks[k]));
      sph[k].push_back(pass_us(*pushes[k]));
      scan[k].push_back(pass_us(*scans[k]));
    }
  std::printf("\nScaling (median of %d interleaved rounds, %u cores)\n", kRounds,
              std::thread::hardware_concurrency());
  std::printf("%10s %8s %7s %7s %12s %8s %7s %7s %12s %14s\n", "triangles", "cells", "layers", "large",
              "segment us", "cells", "layers", "large", "sphere us", "every cell us");
  for (size_t k = 0; k < std::size(kQuadsX); ++k) {
    const CollisionMesh* a = cm_mesh_header(t.same_area[k]);
    const CollisionMesh* d = cm_mesh_header(t.same_density[k]);
    std::printf("%10d %8d %7d %7d %12.3f %8d %7d %7d %12.3f %14.3f\n", triangles_of(kQuadsX[k]),
                a->cell_count, a->cells_y, a->large_triangle_count, median(seg[k]), d->cell_count, d->cells_y,
                d->large_triangle_count, median(sph[k]), median(scan[k]));
  }
  // Beside the figure: the same probes sent along a path, each near the one
  // before, as a moving character sends them.
  std::printf("segment probe along a path, us:");
  for (size_t k = 0; k < std::size(kQuadsX); ++k)
    std::printf(" %d: %.3f", triangles_of(kQuadsX[k]), median(walk[k]));
  std::printf(" (largest / smallest %.2f)\n", median(walk[std::size(kQuadsX) - 1]) / median(walk[0]));
  // What the segment query keeps beside each payload, per triangle.
  std::printf("segment lookup bytes per triangle:");
  for (size_t k = 0; k < std::size(kQuadsX); ++k)
    std::printf(" %d: %.1f", triangles_of(kQuadsX[k]),
                static_cast<double>(cm_mesh_segment_lookup_bytes(t.same_area[k])) / triangles_of(kQuadsX[k]));
  std::printf("\n");
  const size_t last = std::size(kQuadsX) - 1;
  std::printf(
      "largest / smallest: segment probe over one area %.2f, sphere push at one density %.2f (goal 1.5)\n",
      median(seg[last]) / median(seg[0]), median(sph[last]) / median(sph[0]));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  scaling_table();
  return 0;
}
