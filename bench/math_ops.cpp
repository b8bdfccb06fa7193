// Throughput of the math library's hot paths: the matrix product the scene
// engine runs per object, the point projection, the table sine and the
// frustum plane extraction per view.
#include <benchmark/benchmark.h>

#include "math/frustum.h"
#include "math/matrix.h"
#include "math/projection.h"
#include "math/scalar.h"

namespace {

// The returned pointer is dereferenced here, so the caller receives a copy and never a pointer to
// the local m. A seed of 0.4 gives angles 0.4, 0.2, 0.1 and position 0.4, 0.8, 1.2.
Matrix4 sample_matrix(float seed) {
  Matrix4 m;
  const EulerAngles e{seed, seed * 0.5f, seed * 0.25f};
  const Vector3 p{seed, 2 * seed, 3 * seed};
  return *mtx_from_pos_euler(&m, &p, &e);
}

void BM_MatrixMultiply(benchmark::State& state) {
  Matrix4 a = sample_matrix(0.3f), b = sample_matrix(0.7f), out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mtx_multiply(&out, &a, &b));
    // DoNotOptimize receives only the returned pointer; the clobber makes the compiler treat the
    // matrix behind it as read, so its stores stay in the loop.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MatrixMultiply);

void BM_ProjectPoint(benchmark::State& state) {
  Matrix4 proj;
  mtx_perspective(&proj, -1, 1, -0.75f, 0.75f, 1, 100);
  Vector3 v{0.3f, 0.2f, 5}, out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mtx_project_point(&out, &proj, &v));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ProjectPoint);

void BM_Sine(benchmark::State& state, float (*sine)(float)) {
  // Both values carry over between iterations, so each call has a new argument and its result is
  // needed by the DoNotOptimize after the loop.
  float x = 0.0f, sum = 0.0f;
  for (auto _ : state) {
    sum += sine(x);
    x += 0.001f;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK_CAPTURE(BM_Sine, table, math_sin_tab);
BENCHMARK_CAPTURE(BM_Sine, runtime, math_sinf);

void BM_FrustumPlanes(benchmark::State& state) {
  Matrix4 proj, vp;
  mtx_perspective(&proj, -1, 1, -0.75f, 0.75f, 1, 100);
  const Matrix4 view = sample_matrix(0.4f);
  // The combined matrix is built before the loop, so only the plane extraction is timed.
  mtx_multiply(&vp, &proj, &view);
  FrustumPlanes planes;
  for (auto _ : state) {
    benchmark::DoNotOptimize(frus_planes_from_matrix(&planes, &vp));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrustumPlanes);

void BM_Inverse(benchmark::State& state) {
  const Matrix4 m = sample_matrix(0.9f);
  Matrix4 out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mtx_inverse(&out, &m));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Inverse);

}  // namespace

BENCHMARK_MAIN();
