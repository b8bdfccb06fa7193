#pragma once
// For benchmarks that open the engine's window: the frames are timed, not
// shown, so without a display they ask for the video driver that shows
// nothing (start-up takes it only when it is asked for). A driver already
// named in the environment is kept.
#include <benchmark/benchmark.h>

#include <cstdlib>

inline void bench_use_headless_video() {
  setenv("SDL_VIDEODRIVER", "dummy", 0);
}

// BENCHMARK_MAIN with the headless video driver asked for first.
#define HEADLESS_BENCHMARK_MAIN()                                     \
  int main(int argc, char** argv) {                                   \
    bench_use_headless_video();                                       \
    benchmark::Initialize(&argc, argv);                               \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1; \
    benchmark::RunSpecifiedBenchmarks();                              \
    benchmark::Shutdown();                                            \
    return 0;                                                         \
  }
