// Loading a JPEG photograph into a texture (decode, stretch to the texture's
// power-of-two size, write the texture) against libjpeg-turbo's own decode of
// the same file in the same run, at 2000 x 1500, 4000 x 3000, 8000 x 6000 and
// 12000 x 6000 (larger than the device's largest texture: reduced to
// 8192 x 8192). The aims: the load takes at most 1.3 times the bare decode at
// every size and 1.15 times at 4000 x 3000. Decode and load alternate, so
// that both meet the same conditions; besides the ratios of the best and
// the median times, the median of each iteration's own load / decode ratio
// is printed, which a drift in the machine's speed between iterations does
// not move. The peak memory each adds to the process is measured once per
// size. The figures are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// clang-format off
#include <jpeglib.h>  // needs the declarations of <cstdio> first
// clang-format on

#include "compat/d3d9/d3d9_test_hooks.h"
#include "compat/d3dx9/d3dx9.h"
// The fixture writers are shared with the tests; the benchmark programs do
// not link the test support library, so the writer is compiled in here.
#include "support/image_fixtures.cpp"

namespace {

using Size = std::pair<uint32_t, uint32_t>;
constexpr Size kSizes[] = {{2000, 1500}, {4000, 3000}, {8000, 6000}, {12000, 6000}};

const std::vector<uint8_t>& photo(Size s) {
  static std::map<Size, std::vector<uint8_t>> files;
  auto it = files.find(s);
  if (it == files.end()) it = files.emplace(s, fixture_jpeg(fixture_photo(s.first, s.second), 90)).first;
  return it->second;
}

struct Figures {
  std::vector<double> decode, load;  // seconds per iteration
  double decode_peak_mb = 0, load_peak_mb = 0;
};
std::map<Size, Figures> g_figures;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Resident-set figures of this process in kB: the current one, and the peak
// since the last reset.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return 0;
}
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
// The memory `work` adds at its peak, in MB.
template <typename Work>
double peak_mb(Work work) {
  reset_peak();
  const long before = status_kb("VmRSS:");
  work();
  return double(status_kb("VmHWM:") - before) / 1024.0;
}

// libjpeg-turbo straight into 32-bit rows, its fastest useful output.
void bare_decode(const std::vector<uint8_t>& file, uint8_t* pixels) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + size_t(cinfo.output_scanline) * cinfo.output_width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
}

// The engine's call for a photograph: default sizes, the image's format,
// managed pool, linear stretch, one level.
HRESULT load(IDirect3DDevice9* device, const std::vector<uint8_t>& file, IDirect3DTexture9** tex) {
  D3DXIMAGE_INFO info;
  return D3DXCreateTextureFromFileInMemoryEx(device, file.data(), UINT(file.size()), D3DX_DEFAULT,
                                             D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                             D3DX_FILTER_LINEAR, D3DX_FILTER_NONE, 0, &info, nullptr, tex);
}

// Each iteration decodes the file bare, then loads it, so that the two
// meet the same conditions on a machine whose speed drifts.
void BM_DecodeThenLoad(benchmark::State& state) {
  const Size s{uint32_t(state.range(0)), uint32_t(state.range(1))};
  const std::vector<uint8_t>& file = photo(s);
  Figures& f = g_figures[s];
  IDirect3DDevice9* device = d3d9_test_create_device(64, 64);
  if (!device) {
    state.SkipWithError("no device");
    return;
  }
  if (f.decode_peak_mb == 0) {
    f.decode_peak_mb = peak_mb([&] {
      std::vector<uint8_t> pixels(size_t(s.first) * s.second * 4);
      bare_decode(file, pixels.data());
    });
    f.load_peak_mb = peak_mb([&] {
      IDirect3DTexture9* tex = nullptr;
      if (SUCCEEDED(load(device, file, &tex))) tex->Release();
    });
  }
  std::vector<uint8_t> pixels(size_t(s.first) * s.second * 4);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    bare_decode(file, pixels.data());
    benchmark::DoNotOptimize(pixels.data());
    f.decode.push_back(seconds_since(t0));
    t0 = std::chrono::steady_clock::now();
    IDirect3DTexture9* tex = nullptr;
    HRESULT hr = load(device, file, &tex);
    const double took = seconds_since(t0);
    if (FAILED(hr)) {
      state.SkipWithError("load failed");
      break;
    }
    // Releasing the texture is not part of loading it.
    state.PauseTiming();
    tex->Release();
    state.ResumeTiming();
    f.load.push_back(took);
  }
  device->Release();
}

void sizes(benchmark::internal::Benchmark* b) {
  for (const Size& s : kSizes) b->Args({s.first, s.second});
}

BENCHMARK(BM_DecodeThenLoad)->Apply(sizes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const Size& s : kSizes) photo(s);  // the files are made once, outside the timings
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  std::printf("%-13s %21s %21s %13s %7s %6s %19s\n", "size", "decode best/median", "load best/median",
              "ratio b/m", "paired", "aim", "peak MB dec/load");
  for (const Size& s : kSizes) {
    const Figures& f = g_figures[s];
    if (f.decode.empty() || f.load.empty()) continue;
    const double bd = *std::min_element(f.decode.begin(), f.decode.end());
    const double bl = *std::min_element(f.load.begin(), f.load.end());
    const double md = median(f.decode), ml = median(f.load);
    // Iteration i timed decode i and then load i, one after the other.
    std::vector<double> paired;
    for (size_t i = 0; i < std::min(f.decode.size(), f.load.size()); ++i)
      paired.push_back(f.load[i] / f.decode[i]);
    const double aim = s == Size{4000, 3000} ? 1.15 : 1.30;
    std::printf("%5u x %-5u %8.1f / %6.1f ms %8.1f / %6.1f ms %5.2f / %5.2f %7.2f %6.2f %8.0f / %8.0f\n",
                s.first, s.second, bd * 1e3, md * 1e3, bl * 1e3, ml * 1e3, bl / bd, ml / md, median(paired),
                aim, f.decode_peak_mb, f.load_peak_mb);
  }
  return 0;
}
