// The picture tool's frame at 1024 x 768 through the software device: the
// photo as a scaled sprite into the screen target, black bars, the frame
// picture and the text picture with alpha, the icon column, then the
// target as a sprite onto the back buffer, and Present. The argument is the
// number of raster threads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "support/d3d9_quads.h"

namespace {

constexpr UINT kW = 1024, kH = 768;

IDirect3DTexture9* texture(IDirect3DDevice9* d, UINT w, UINT h, D3DFORMAT fmt, uint32_t seed,
                           bool alpha_holes) {
  IDirect3DTexture9* t = nullptr;
  d->CreateTexture(w, h, 1, 0, fmt, D3DPOOL_MANAGED, &t, nullptr);
  D3DLOCKED_RECT lr{};
  t->LockRect(0, &lr, nullptr, 0);
  for (UINT y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
    for (UINT x = 0; x < w; ++x) {
      uint32_t v = (x * 7 + y * 13 + seed) * 0x9E3779B1u;
      uint32_t a = 0xFF;
      if (alpha_holes) {
        // A frame: opaque border, transparent middle, soft edge.
        UINT bx = std::min(x, w - 1 - x), by = std::min(y, h - 1 - y), b = std::min(bx, by);
        a = b < 60 ? 0xFF : b < 68 ? (68 - b) * 32 : 0;
      }
      row[x] = (a << 24) | (v & 0xFFFFFF);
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

  explicit Scene(unsigned threads) {
    d = d3d9_test_create_device(kW, kH);
    d3d9_test_set_raster_threads(d, threads);
    d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    d->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr);
    target->GetSurfaceLevel(0, &target_surface);
    photo = texture(d, 2048, 1024, D3DFMT_X8R8G8B8, 1, false);
    frame = texture(d, 1024, 1024, D3DFMT_A8R8G8B8, 2, true);
    text = texture(d, 1024, 1024, D3DFMT_A8R8G8B8, 3, true);
    icons = texture(d, 256, 256, D3DFMT_A8R8G8B8, 4, false);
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
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000u, 1, 0);
    blend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
    // The photo, fitted (scaled) into the screen.
    sprite(photo, 0, 64, 1024, 640, 0xFFFFFFFFu, D3DTEXF_LINEAR);
    // Black masking bars.
    sprite(white, 0, 0, 1024, 64, 0xFF000000u, D3DTEXF_LINEAR);
    sprite(white, 0, 704, 1024, 64, 0xFF000000u, D3DTEXF_LINEAR);
    // Frame and text pictures (power-of-two textures stretched over the screen).
    sprite(frame, 0, 0, 1024, 768, 0xFFFFFFFFu, D3DTEXF_LINEAR);
    sprite(text, 0, 0, 1024, 768, 0xFFFFFFFFu, D3DTEXF_LINEAR);
    // The back buffer: the target as an opaque sprite, then the icons.
    d->SetRenderTarget(0, bb);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
    blend(D3DBLEND_ONE, D3DBLEND_ZERO);
    sprite(target, 0, 0, 1024, 768, 0xFFFFFFFFu, D3DTEXF_POINT);
    blend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
    for (int i = 0; i < 5; ++i)
      sprite(icons, 8, 8 + 40.0f * i, 64, 32, 0xFFFFFFFFu, D3DTEXF_POINT, 0, i * 0.125f, 0.25f,
             i * 0.125f + 0.125f);
    d->EndScene();
    d->Present(nullptr, nullptr, nullptr, nullptr);
  }
};

void BM_PictureToolFrame(benchmark::State& state) {
  Scene scene(static_cast<unsigned>(state.range(0)));
  scene.frame_once();
  for (auto _ : state) scene.frame_once();
  state.SetLabel(std::to_string(state.range(0)) + " raster threads");
}
BENCHMARK(BM_PictureToolFrame)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
