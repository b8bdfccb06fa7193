// Compiling the engine's 13 shader sources (data/bin/qxs: vertex rows v01
// to v09 for vs_1_1, pixel rows p01 to p04 for ps_2_0), as the shader
// manager does at start-up, on one thread. Goal: at most 5 ms for all 13.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "compat/d3dx9/d3dx9.h"

namespace {

std::string read_all(const std::string& path) {
  std::string text;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    std::fclose(f);
  }
  return text;
}

struct Source {
  std::string text;
  const char* entry;
  const char* profile;
};

std::vector<Source> load_sources() {
  std::vector<Source> out;
  for (int i = 1; i <= 9; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "v%02d", i);
    out.push_back({read_all(std::string(DATA_DIR) + "/bin/qxs/" + name), "VM", "vs_1_1"});
  }
  for (int i = 1; i <= 4; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%02d", i);
    out.push_back({read_all(std::string(DATA_DIR) + "/bin/qxs/" + name), "PM", "ps_2_0"});
  }
  return out;
}

void BM_CompileEngineShaders(benchmark::State& state) {
  const std::vector<Source> sources = load_sources();
  for (auto _ : state) {
    for (const Source& s : sources) {
      LPD3DXBUFFER code = nullptr;
      LPD3DXCONSTANTTABLE table = nullptr;
      HRESULT hr = D3DXCompileShader(s.text.data(), UINT(s.text.size()), nullptr, nullptr, s.entry, s.profile, 0,
                                     &code, nullptr, &table);
      if (FAILED(hr)) {
        state.SkipWithError("a source did not compile");
        return;
      }
      code->Release();
      table->Release();
    }
  }
  state.counters["sources"] = double(sources.size());
}
BENCHMARK(BM_CompileEngineShaders)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
