// Loading a 4000 x 3000 JPEG photograph into a texture (decode, stretch to
// 4096 x 4096, write the texture), against libjpeg-turbo's own decode of the
// same file in the same run. The aim: the load takes at most 1.5 times the
// bare decode. The ratios of the best and of the median times are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "compat/d3d9/d3d9_test_hooks.h"
#include "compat/d3dx9/d3dx9.h"
// The fixture writers are shared with the tests; the benchmark programs do
// not link the test support library, so the writer is compiled in here.
#include "support/image_fixtures.cpp"

namespace {

const std::vector<uint8_t>& photo() {
  static const std::vector<uint8_t> file = fixture_jpeg(fixture_photo(4000, 3000), 90);
  return file;
}

std::vector<double> g_decode, g_load;  // seconds per iteration

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// libjpeg-turbo straight into 32-bit rows, its fastest useful output.
void BM_BareDecode(benchmark::State& state) {
  const std::vector<uint8_t>& file = photo();
  std::vector<uint8_t> pixels(size_t(4000) * 3000 * 4);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&cinfo);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = pixels.data() + size_t(cinfo.output_scanline) * cinfo.output_width * 4;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(pixels.data());
    g_decode.push_back(seconds_since(t0));
  }
}

// The engine's call for a photograph: default sizes, the image's format,
// managed pool, linear stretch, one level.
void BM_LoadTexture(benchmark::State& state) {
  const std::vector<uint8_t>& file = photo();
  IDirect3DDevice9* device = d3d9_test_create_device(64, 64);
  if (!device) {
    state.SkipWithError("no device");
    return;
  }
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    IDirect3DTexture9* tex = nullptr;
    D3DXIMAGE_INFO info;
    HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(device, file.data(), UINT(file.size()), D3DX_DEFAULT,
                                                     D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
                                                     D3DX_FILTER_LINEAR, D3DX_FILTER_NONE, 0, &info, nullptr, &tex);
    const double took = seconds_since(t0);
    if (FAILED(hr)) {
      state.SkipWithError("load failed");
      break;
    }
    // Releasing the texture is not part of loading it.
    state.PauseTiming();
    tex->Release();
    state.ResumeTiming();
    g_load.push_back(took);
  }
  device->Release();
}

BENCHMARK(BM_BareDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadTexture)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  photo();  // the file is made once, outside the timings
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_decode.empty() && !g_load.empty()) {
    const double bd = *std::min_element(g_decode.begin(), g_decode.end());
    const double bl = *std::min_element(g_load.begin(), g_load.end());
    const double md = median(g_decode), ml = median(g_load);
    std::printf("bare decode: best %.1f ms, median %.1f ms; texture load: best %.1f ms, median %.1f ms\n", bd * 1e3,
                md * 1e3, bl * 1e3, ml * 1e3);
    std::printf("load / decode ratio: best %.2f, median %.2f (aim: at most 1.50)\n", bl / bd, ml / md);
  }
  return 0;
}
