// The picture tool's reference frame at 1024 x 768 through the software
// device, the same frame the reference programs draw (see frame_peers.h):
// the screen target cleared, a 1024 x 1024 photograph scaled to 1024 x 768
// as an opaque copy, four black bars, two mostly transparent 1024 x 1024
// layers stretched over the screen with source-alpha blending, six 64 x 32
// icons, then the target copied onto the back buffer and presented.
//
// The Google Benchmark runs time the frame at 1, 2, 4, 8 and all cores. The
// comparison after them interleaves the frame with the peers and a memcpy
// of the frame's traffic, and the turned photograph (a 4000 x 3000 image in
// its 4096 x 4096 texture, fitted to the screen and turned by 30 degrees)
// against the unturned one, and prints the ratios; then the turned frame
// over the turns the picture tool's measure spans.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "bench/frame_peers.h"
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "support/d3d9_quads.h"

namespace {

constexpr UINT kW = 1024, kH = 768;

using frame_peers::all_threads;

// The peers' texel pattern: a linear congruential sequence, and in the
// layers an opaque 64-texel border at the left and right, transparent
// elsewhere.
IDirect3DTexture9* texture(IDirect3DDevice9* d, UINT w, UINT h, D3DFORMAT fmt, uint32_t seed, bool layer) {
  IDirect3DTexture9* t = nullptr;
  d->CreateTexture(w, h, 1, 0, fmt, D3DPOOL_MANAGED, &t, nullptr);
  D3DLOCKED_RECT lr{};
  t->LockRect(0, &lr, nullptr, 0);
  for (UINT y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
    for (UINT x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      uint32_t a = layer ? ((x < 64 || x > w - 64) ? 255u : 0u) : 255u;
      row[x] = (a << 24) | (seed >> 8 & 0xFFFFFFu);
    }
  }
  t->UnlockRect(0);
  return t;
}

struct Scene {
  IDirect3DDevice9* d;
  IDirect3DSurface9* bb;
  IDirect3DTexture9* target;
  IDirect3DSurface9* target_surface;
  IDirect3DTexture9 *photo, *frame, *text, *icons, *white;
  float turn = 0;  // radians the photograph is turned by
  unsigned frames = 0;

  Scene(unsigned threads, UINT photo_size) {
    d = d3d9_test_create_device(kW, kH);
    d3d9_test_set_raster_threads(d, threads);
    d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    d->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr);
    target->GetSurfaceLevel(0, &target_surface);
    photo = texture(d, photo_size, photo_size, D3DFMT_X8R8G8B8, 1, false);
    frame = texture(d, 1024, 1024, D3DFMT_A8R8G8B8, 2, true);
    text = texture(d, 1024, 1024, D3DFMT_A8R8G8B8, 3, true);
    icons = texture(d, 64, 256, D3DFMT_A8R8G8B8, 4, false);
    white = texture(d, 1, 1, D3DFMT_A8R8G8B8, 0, false);
  }
  ~Scene() {
    for (IUnknown* u :
         {static_cast<IUnknown*>(photo), static_cast<IUnknown*>(frame), static_cast<IUnknown*>(text),
          static_cast<IUnknown*>(icons), static_cast<IUnknown*>(white),
          static_cast<IUnknown*>(target_surface), static_cast<IUnknown*>(target), static_cast<IUnknown*>(bb)})
      u->Release();
    d->Release();
  }

  void sprite(IDirect3DTexture9* t, float x, float y, float w, float h, D3DCOLOR c, DWORD filter,
              float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
    d->SetTexture(0, t);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    draw_quad(d, x - 0.5f, y - 0.5f, x + w - 0.5f, y + h - 0.5f, c, u0, v0, u1, v1);
  }

  // The photograph over the whole screen, turned about its centre.
  void photo_sprite() {
    d->SetTexture(0, photo);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    const float c = std::cos(turn), s = std::sin(turn), cx = kW / 2.0f, cy = kH / 2.0f;
    auto corner = [&](float dx, float dy, float u, float v) {
      return QuadVertex{
          cx + dx * c - dy * s - 0.5f, cy + dx * s + dy * c - 0.5f, 0, 1, 0xFFFFFFFFu, u, v, u, v};
    };
    const float hw = kW / 2.0f, hh = kH / 2.0f;
    QuadVertex v[4] = {corner(-hw, -hh, 0, 0), corner(hw, -hh, 1, 0), corner(-hw, hh, 0, 1),
                       corner(hw, hh, 1, 1)};
    static const WORD idx[6] = {0, 1, 2, 3, 2, 1};
    d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx, D3DFMT_INDEX16, v, sizeof(QuadVertex));
  }

  void blend(D3DBLEND s, D3DBLEND dst) {
    d->SetRenderState(D3DRS_SRCBLEND, s);
    d->SetRenderState(D3DRS_DESTBLEND, dst);
  }

  void frame_once() {
    d->BeginScene();
    d->SetFVF(kQuadFvf);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, FALSE);
    d->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    // The screen target.
    d->SetRenderTarget(0, target_surface);
    // The clear's alpha alternates, so that no frame repeats the one before
    // (a repeated frame would not be drawn at all).
    d->Clear(0, nullptr, D3DCLEAR_TARGET, (++frames & 1) << 24, 1, 0);
    blend(D3DBLEND_ONE, D3DBLEND_ZERO);
    photo_sprite();
    blend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
    // Black masking bars.
    sprite(white, 0, 0, 64, 768, 0xFF000000u, D3DTEXF_LINEAR);
    sprite(white, 960, 0, 64, 768, 0xFF000000u, D3DTEXF_LINEAR);
    sprite(white, 0, 0, 1024, 16, 0xFF000000u, D3DTEXF_LINEAR);
    sprite(white, 0, 752, 1024, 16, 0xFF000000u, D3DTEXF_LINEAR);
    // Frame and text pictures (power-of-two textures stretched over the screen).
    sprite(frame, 0, 0, 1024, 768, 0xFFFFFFFFu, D3DTEXF_LINEAR);
    sprite(text, 0, 0, 1024, 768, 0xFFFFFFFFu, D3DTEXF_LINEAR);
    for (int i = 0; i < 6; ++i)
      sprite(icons, 0, 32.0f * i, 64, 32, 0xFFFFFFFFu, D3DTEXF_POINT, 0, i * 0.125f, 1, i * 0.125f + 0.125f);
    // The back buffer: the target as an opaque copy.
    d->SetRenderTarget(0, bb);
    blend(D3DBLEND_ONE, D3DBLEND_ZERO);
    sprite(target, 0, 0, 1024, 768, 0xFFFFFFFFu, D3DTEXF_POINT);
    d->EndScene();
    d->Present(nullptr, nullptr, nullptr, nullptr);
  }
};

// Bytes the frame must move at least: each texture read once, the target
// written once and read once, the back buffer written once.
constexpr size_t kTraffic = 3 * 1024 * 1024 * 4 + 6 * 64 * 32 * 4 + 3 * kW * kH * 4;

void BM_PictureToolFrame(benchmark::State& state) {
  Scene scene(static_cast<unsigned>(state.range(0)), 1024);
  scene.frame_once();
  for (auto _ : state) scene.frame_once();
  state.SetLabel(state.range(0) ? std::to_string(state.range(0)) + " raster threads"
                                : "default: " + std::to_string(d3d9_test_default_raster_threads()));
}
BENCHMARK(BM_PictureToolFrame)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(static_cast<int64_t>(all_threads()))
    ->Arg(0)  // the device's default count
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// The picture tool holding Z turns its photograph a tenth of a degree a
// frame, and its 10 s measure spans turns of about 3 to 63 degrees: the
// frame at every sixth degree of that on one thread and at the device's
// default count, with the CPU time it takes at 60 frames a second.
void turned_sweep() {
  for (unsigned threads : {1u, 0u}) {
    Scene scene(threads, 4096);
    double ms = 0, cpu = 0;
    int turns = 0;
    for (int degrees = 3; degrees <= 63; degrees += 6, ++turns) {
      scene.turn = static_cast<float>(degrees) * 3.14159265f / 180.0f;
      const std::clock_t c0 = std::clock();
      ms += frame_peers::time_ms(10, [&] { scene.frame_once(); });
      cpu += 1e3 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC / 13;
    }
    std::printf(
        "turned 4000x3000 photo, 3 to 63 deg a step of 6, %s threads: %7.3f ms a frame, CPU %6.2f ms a "
        "frame, %.2f cores at 60 frames/s\n",
        threads ? std::to_string(threads).c_str() : "default", ms / turns, cpu / turns,
        cpu / turns * 60 / 1000);
  }
}

void compare_with_peers() {
  std::printf("\n%u cores, load average %.2f; peers from %s\n", all_threads(), frame_peers::load_average(),
              frame_peers::folder().empty() ? "(FRAME_PEERS not set)" : frame_peers::folder().c_str());
  const char* only = std::getenv("FRAME_COMPARE");  // "peers" or "turned": that part only
  // Every count, then the device's default (Scene with 0 threads), whose
  // time is held against the best of the counts.
  double best = 0;
  unsigned best_threads = 0;
  for (unsigned threads : {1u, 2u, 4u, 8u, all_threads(), 0u}) {
    if (only && std::strcmp(only, "peers") != 0) break;
    Scene scene(threads, 1024);
    const double ms = frame_peers::compare(
        "picture-tool frame", threads, all_threads(), kTraffic,
        [&] { return frame_peers::time_ms(60, [&] { scene.frame_once(); }); }, 3,
        d3d9_test_default_raster_threads());
    if (threads && (best == 0 || ms < best)) best = ms, best_threads = threads;
    if (!threads) {
      // The two taken apart are minutes apart on a shared machine: the
      // ratio is taken again from the default count and the best count
      // drawn in turns, as the peers are.
      Scene best_scene(best_threads, 1024);
      std::vector<double> at_default, at_best, ratio;
      for (int r = 0; r < 7; ++r) {
        const double a = frame_peers::time_ms(60, [&] { scene.frame_once(); });
        const double b = frame_peers::time_ms(60, [&] { best_scene.frame_once(); });
        at_default.push_back(a), at_best.push_back(b), ratio.push_back(a / b);
      }
      std::printf(
          "default count %u: %.3f ms against the best count measured (%u threads) %.3f ms, in turns: %.2f "
          "(goal <= 1)\n",
          d3d9_test_default_raster_threads(), frame_peers::median(at_default), best_threads,
          frame_peers::median(at_best), frame_peers::median(ratio));
    }
  }
  // The turned photograph against the unturned one, interleaved, at each
  // count and the device's default (which draws a pass reading a level too
  // large for the caches on one thread), with the CPU time a turned frame
  // takes on all threads.
  for (unsigned threads : {1u, 2u, 4u, 8u, all_threads(), 0u}) {
    if (only && std::strcmp(only, "turned") != 0) break;
    Scene scene(threads, 4096);
    std::vector<double> flat, turned, ratio, cpu;
    for (int r = 0; r < 5; ++r) {
      scene.turn = 0;
      double a = frame_peers::time_ms(20, [&] { scene.frame_once(); });
      scene.turn = 30.0f * 3.14159265f / 180.0f;
      const std::clock_t c0 = std::clock();
      double b = frame_peers::time_ms(20, [&] { scene.frame_once(); });
      cpu.push_back(1e3 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC / 23);
      flat.push_back(a), turned.push_back(b), ratio.push_back(b / a);
    }
    // CPU time of a turned frame, all threads, and what it costs at the
    // tool's 60 frames a second.
    const double c = frame_peers::median(cpu);
    std::printf(
        "turned 4000x3000 photo %s threads: unturned %7.3f ms, turned 30 deg %7.3f ms, turned/unturned "
        "%.2f (goal 1.5); turned CPU %6.2f ms a frame, %.2f cores at 60 frames/s\n",
        threads ? std::to_string(threads).c_str() : "default", frame_peers::median(flat),
        frame_peers::median(turned), frame_peers::median(ratio), c, c * 60 / 1000);
  }
  if (!only || std::strcmp(only, "turned") == 0) turned_sweep();
  std::printf("load average after: %.2f\n", frame_peers::load_average());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!std::getenv("FRAME_NO_COMPARE")) compare_with_peers();
  return 0;
}
