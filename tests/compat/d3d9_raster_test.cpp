// Pixel-exact behaviour of the software device's rasteriser.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "support/d3d9_fixtures.h"
#include "support/d3d9_quads.h"

namespace {

using SV = QuadVertex;
constexpr DWORD kFvf2D = kQuadFvf;

struct Dev {
  D3dRef<IDirect3DDevice9> d;
  D3dRef<IDirect3DSurface9> bb;
  explicit Dev(UINT w, UINT h, bool depth = false) {
    d.reset(d3d9_test_create_device(w, h, depth));
    d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out());
    d->SetFVF(kFvf2D);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->BeginScene();
  }
  // A device drawing through the fast paths or not, on `threads` threads.
  Dev(UINT w, UINT h, bool fast, unsigned threads) : Dev(w, h) {
    d3d9_test_set_fast_paths(d, fast);
    d3d9_test_set_raster_threads(d, threads);
  }
  ~Dev() { d->EndScene(); }
  // A screen quad with corners (x0, y0)-(x1, y1) and UVs (u0, v0)-(u1, v1),
  // drawn as the engine draws quads: indexed, two triangles.
  void quad(float x0, float y0, float x1, float y1, D3DCOLOR c, float u0 = 0, float v0 = 0, float u1 = 1,
            float v1 = 1) {
    ASSERT_EQ(draw_quad(d, x0, y0, x1, y1, c, u0, v0, u1, v1), D3D_OK);
  }
  uint32_t px(UINT x, UINT y) { return d3d9_test_pixel(bb, x, y); }
};

D3dRef<IDirect3DTexture9> make_texture(IDirect3DDevice9* d, UINT w, UINT h, const std::vector<uint32_t>& argb,
                                       D3DFORMAT fmt = D3DFMT_A8R8G8B8) {
  D3dRef<IDirect3DTexture9> t;
  EXPECT_EQ(d->CreateTexture(w, h, 1, 0, fmt, D3DPOOL_MANAGED, t.out(), nullptr), D3D_OK);
  D3DLOCKED_RECT lr{};
  EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (UINT y = 0; y < h; ++y)
    std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &argb[y * w], w * 4);
  t->UnlockRect(0);
  return t;
}

// An A8R8G8B8 render-target texture and its level-0 surface.
D3dRef<IDirect3DTexture9> make_target(IDirect3DDevice9* d, UINT w, UINT h, IDirect3DSurface9** surface) {
  D3dRef<IDirect3DTexture9> t;
  EXPECT_EQ(
      d->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, t.out(), nullptr),
      D3D_OK);
  t->GetSurfaceLevel(0, surface);
  return t;
}

std::vector<uint32_t> pattern(UINT w, UINT h) {
  std::vector<uint32_t> p(w * h);
  for (UINT i = 0; i < w * h; ++i) p[i] = 0xFF000000u | (i * 0x9E3779B1u >> 8);
  return p;
}

TEST(D3d9Raster, SpriteShiftedByHalfCopiesTexture1to1WithEitherFilter) {
  for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
    Dev dev(40, 30);
    dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
    auto pix = pattern(16, 8);
    D3dRef<IDirect3DTexture9> t = make_texture(dev.d, 16, 8, pix);
    dev.d->SetTexture(0, t);
    dev.d->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    dev.d->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    // A 16x8 sprite at (5, 7), shifted by -0.5 as the engine does.
    dev.quad(5 - 0.5f, 7 - 0.5f, 21 - 0.5f, 15 - 0.5f, 0xFFFFFFFFu);
    for (UINT y = 0; y < 30; ++y)
      for (UINT x = 0; x < 40; ++x) {
        bool inside = x >= 5 && x < 21 && y >= 7 && y < 15;
        uint32_t want = inside ? pix[(y - 7) * 16 + (x - 5)] | 0xFF000000u : 0xFF000000u;
        ASSERT_EQ(dev.px(x, y), want) << "filter " << filter << " at " << x << "," << y;
      }
  }
}

TEST(D3d9Raster, SharedEdgesCoverEachPixelOnce) {
  Dev dev(24, 24);
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
  dev.d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev.d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  dev.d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  const D3DCOLOR one = 0x01010101u;
  // A grid of 2x2 cells on integer corners (edges through pixel centres),
  // split along alternating diagonals: each centre in [0, 8)^2 exactly once.
  for (int cy = 0; cy < 4; ++cy)
    for (int cx = 0; cx < 4; ++cx) {
      float x0 = cx * 2.0f, y0 = cy * 2.0f, x1 = x0 + 2, y1 = y0 + 2;
      SV v[6];
      auto at = [&](float x, float y) { return SV{x, y, 0, 1, one, 0, 0, 0, 0}; };
      if ((cx + cy) & 1) {
        v[0] = at(x0, y0), v[1] = at(x1, y0), v[2] = at(x1, y1);
        v[3] = at(x0, y0), v[4] = at(x1, y1), v[5] = at(x0, y1);
      } else {
        v[0] = at(x0, y0), v[1] = at(x1, y0), v[2] = at(x0, y1);
        v[3] = at(x1, y0), v[4] = at(x1, y1), v[5] = at(x0, y1);
      }
      ASSERT_EQ(dev.d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(SV)), D3D_OK);
    }
  // A fan with a centre off the grid and rim points at fractional spots.
  const float cxf = 16.3f, cyf = 15.7f;
  const int n = 7;
  std::vector<SV> fan;
  fan.push_back({cxf, cyf, 0, 1, one, 0, 0, 0, 0});
  for (int i = 0; i <= n; ++i) {
    float a = 6.2831853f * i / n;
    fan.push_back({cxf + 6.5f * std::cos(a), cyf + 6.25f * std::sin(a), 0, 1, one, 0, 0, 0, 0});
  }
  ASSERT_EQ(dev.d->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, n, fan.data(), sizeof(SV)), D3D_OK);

  for (UINT y = 0; y < 24; ++y)
    for (UINT x = 0; x < 24; ++x) {
      uint32_t v = dev.px(x, y) & 0xFF;
      ASSERT_LE(v, 1u) << "drawn twice at " << x << "," << y;
      if (x < 8 && y < 8) {
        ASSERT_EQ(v, 1u) << "missed at " << x << "," << y;
      }
      if ((x == 8 && y <= 8) || (y == 8 && x <= 8)) {
        ASSERT_EQ(v, 0u) << x << "," << y;
      }
    }
  // Every centre strictly inside the fan's polygon is drawn.
  for (UINT y = 10; y < 23; ++y)
    for (UINT x = 10; x < 23; ++x) {
      bool inside = true;
      for (int i = 0; i < n; ++i) {
        const SV &a = fan[1 + i], &b = fan[2 + i];
        float cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        if (cross <= 0.01f) inside = false;
      }
      if (inside) {
        ASSERT_EQ(dev.px(x, y) & 0xFF, 1u) << x << "," << y;
      }
    }
}

// Blend factors of the engine's 13 blend modes.
struct BlendPair {
  D3DBLEND src, dst;
};
constexpr BlendPair kBlendModes[13] = {{D3DBLEND_ONE, D3DBLEND_ZERO},
                                       {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                                       {D3DBLEND_SRCALPHA, D3DBLEND_ONE},
                                       {D3DBLEND_ONE, D3DBLEND_ONE},
                                       {D3DBLEND_INVDESTCOLOR, D3DBLEND_ONE},
                                       {D3DBLEND_SRCCOLOR, D3DBLEND_ONE},
                                       {D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR},
                                       {D3DBLEND_ONE, D3DBLEND_INVSRCALPHA},
                                       {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
                                       {D3DBLEND_DESTCOLOR, D3DBLEND_ONE},
                                       {D3DBLEND_DESTCOLOR, D3DBLEND_SRCALPHA},
                                       {D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO},
                                       {D3DBLEND_INVDESTALPHA, D3DBLEND_DESTALPHA}};

double ref_factor(D3DBLEND f, int ch, const double s[4], const double d[4]) {
  switch (f) {
    case D3DBLEND_ZERO:
      return 0;
    case D3DBLEND_ONE:
      return 1;
    case D3DBLEND_SRCCOLOR:
      return s[ch];
    case D3DBLEND_INVSRCCOLOR:
      return 1 - s[ch];
    case D3DBLEND_SRCALPHA:
      return s[3];
    case D3DBLEND_INVSRCALPHA:
      return 1 - s[3];
    case D3DBLEND_DESTALPHA:
      return d[3];
    case D3DBLEND_INVDESTALPHA:
      return 1 - d[3];
    case D3DBLEND_DESTCOLOR:
      return d[ch];
    case D3DBLEND_INVDESTCOLOR:
      return 1 - d[ch];
    default:
      return -1;
  }
}

uint32_t ref_blend(BlendPair p, uint32_t src, uint32_t dst) {
  double s[4], d[4];
  const int shift[4] = {16, 8, 0, 24};  // r, g, b, a
  for (int c = 0; c < 4; ++c) {
    s[c] = ((src >> shift[c]) & 0xFF) / 255.0;
    d[c] = ((dst >> shift[c]) & 0xFF) / 255.0;
  }
  uint32_t out = 0;
  for (int c = 0; c < 4; ++c) {
    double v = s[c] * ref_factor(p.src, c, s, d) + d[c] * ref_factor(p.dst, c, s, d);
    v = std::min(1.0, std::max(0.0, v));
    out |= static_cast<uint32_t>(std::floor(v * 255.0 + 0.5)) << shift[c];
  }
  return out;
}

// Overlapping triangles of one draw blend in their order, as when each is
// drawn on its own: flat ones (the fast spans) and shaded ones (the general
// path), a draw of a few and a draw of many.
TEST(D3d9Raster, OverlappingTrianglesOfOneDrawBlendInTheirOrder) {
  for (int count : {3, 9})
    for (bool flat : {true, false}) {
      std::vector<SV> v;
      for (int i = 0; i < count; ++i) {
        float x = 4.0f + 3.1f * i, y = 3.0f + 1.7f * (i % 4);
        D3DCOLOR c = 0x80000000u | (0x3F << (8 * (i % 3))) | static_cast<D3DCOLOR>(i * 0x1C);
        D3DCOLOR c2 = flat ? c : (c ^ 0x00604020u);
        v.push_back({x, y, 0, 1, c, 0, 0, 0, 0});
        v.push_back({x + 26.5f, y + 6.25f, 0, 1, c2, 0, 0, 0, 0});
        v.push_back({x + 5.5f, y + 24.0f, 0, 1, c, 0, 0, 0, 0});
      }
      std::vector<uint32_t> out[2];
      for (int separate = 0; separate < 2; ++separate) {
        Dev dev(48, 40);
        dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060u, 1, 0);
        dev.d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        dev.d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        dev.d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        if (separate)
          for (int i = 0; i < count; ++i)
            ASSERT_EQ(dev.d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, &v[3 * i], sizeof(SV)), D3D_OK);
        else
          ASSERT_EQ(dev.d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, count, v.data(), sizeof(SV)), D3D_OK);
        UINT w, h;
        d3d9_test_read_surface(dev.bb, &out[separate], &w, &h);
      }
      EXPECT_TRUE(out[0] == out[1]) << count << (flat ? " flat" : " shaded") << " triangles";
    }
}

TEST(D3d9Raster, EngineBlendModesMatchAFloatReference) {
  Dev dev(8, 8);
  D3dRef<IDirect3DSurface9> ts;
  D3dRef<IDirect3DTexture9> target = make_target(dev.d, 8, 8, ts.out());
  dev.d->SetRenderTarget(0, ts);
  dev.d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev.d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  const uint32_t sources[] = {0x80FF4010u, 0x33C0A0E0u, 0xFF7F0080u, 0x00FFFFFFu};
  const uint32_t dests[] = {0x40206080u, 0xC0F0100Fu, 0xFFFFFFFFu, 0x00000000u};
  for (int mode = 0; mode < 13; ++mode) {
    dev.d->SetRenderState(D3DRS_SRCBLEND, kBlendModes[mode].src);
    dev.d->SetRenderState(D3DRS_DESTBLEND, kBlendModes[mode].dst);
    for (uint32_t s : sources)
      for (uint32_t d : dests) {
        dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, d, 1, 0);
        dev.quad(-0.5f, -0.5f, 7.5f, 7.5f, s);
        ASSERT_EQ(d3d9_test_pixel(ts, 3, 3), ref_blend(kBlendModes[mode], s, d))
            << "mode " << mode << std::hex << " src " << s << " dst " << d;
      }
  }
  dev.d->SetRenderTarget(0, dev.bb);
}

TEST(D3d9Raster, AlphaTestDefaultsToAlwaysAndHonoursGreaterEqual) {
  Dev dev(8, 1);
  std::vector<uint32_t> texels(8);
  for (int i = 0; i < 8; ++i) texels[i] = (static_cast<uint32_t>(i * 32 + 15) << 24) | 0xFF0000u;
  D3dRef<IDirect3DTexture9> t = make_texture(dev.d, 8, 1, texels);
  dev.d->SetTexture(0, t);
  dev.d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  dev.d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  dev.d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  dev.d->SetRenderState(D3DRS_ALPHAREF, 0x80);
  // ALPHAFUNC left at its default: every pixel passes.
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
  dev.quad(-0.5f, -0.5f, 7.5f, 0.5f, 0xFFFFFFFFu);
  for (UINT x = 0; x < 8; ++x) EXPECT_EQ(dev.px(x, 0), 0xFFFF0000u) << x;
  dev.d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
  dev.quad(-0.5f, -0.5f, 7.5f, 0.5f, 0xFFFFFFFFu);
  for (UINT x = 0; x < 8; ++x) EXPECT_EQ(dev.px(x, 0), x * 32 + 15 >= 0x80 ? 0xFFFF0000u : 0xFF000000u) << x;
}

TEST(D3d9Raster, PointAgainstLinearAndWrapAgainstClamp) {
  // A 2x2 texture: black, white / white, black on red only.
  const std::vector<uint32_t> checker = {0xFF000000u, 0xFFFF0000u, 0xFFFF0000u, 0xFF000000u};
  struct Case {
    DWORD filter, address;
    uint32_t row0[8];  // red channel of pixels 0..7 on row 0
  };
  // The quad spans 8 pixels with u from 0 to 2: each texel covers 2 pixels,
  // the texture repeats (wrap) or stops at its last column (clamp).
  // Linear, pixel x samples at t = (x + 0.5) / 2 - 0.5 texels.
  const Case cases[] = {
      {D3DTEXF_POINT, D3DTADDRESS_WRAP, {0, 0, 255, 255, 0, 0, 255, 255}},
      {D3DTEXF_POINT, D3DTADDRESS_CLAMP, {0, 0, 255, 255, 255, 255, 255, 255}},
      // Wrap: x 0 at t -0.25 mixes the last column (white) 1/4 with column 0.
      {D3DTEXF_LINEAR, D3DTADDRESS_WRAP, {64, 64, 191, 191, 64, 64, 191, 191}},
      {D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, {0, 64, 191, 255, 255, 255, 255, 255}},
  };
  for (const Case& c : cases) {
    Dev dev(8, 4);
    D3dRef<IDirect3DTexture9> t = make_texture(dev.d, 2, 2, checker);
    dev.d->SetTexture(0, t);
    dev.d->SetSamplerState(0, D3DSAMP_MAGFILTER, c.filter);
    dev.d->SetSamplerState(0, D3DSAMP_MINFILTER, c.filter);
    dev.d->SetSamplerState(0, D3DSAMP_ADDRESSU, c.address);
    dev.d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    // v from 0 to 0.5 over 4 rows: row 0 reads texel row 0 only.
    dev.quad(-0.5f, -0.5f, 7.5f, 3.5f, 0xFFFFFFFFu, 0, 0, 2, 0.5f);
    for (UINT x = 0; x < 8; ++x)
      EXPECT_NEAR(static_cast<int>((dev.px(x, 0) >> 16) & 0xFF), static_cast<int>(c.row0[x]), 0)
          << "filter " << c.filter << " address " << c.address << " x " << x;
  }
}

// A one-texel texture is read without sampling; it must read exactly as a
// larger texture of that one colour, under every filter and address mode
// that stays on the texture, in either format, and when the texel is drawn
// into earlier in the same frame.
TEST(D3d9Raster, OneTexelTextureReadsAsALargerTextureOfItsColour) {
  const uint32_t texel = 0x80C04020u;
  for (D3DFORMAT fmt : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8})
    for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR})
      for (DWORD address : {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR, D3DTADDRESS_MIRRORONCE})
        for (BOOL general : {FALSE, TRUE}) {  // the specular sum keeps the draw off the fast spans
          std::vector<uint32_t> drawn[2];
          for (UINT size : {1u, 2u}) {
            Dev dev(8, 8);
            dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
            D3dRef<IDirect3DTexture9> t =
                make_texture(dev.d, size, size, std::vector<uint32_t>(4, texel), fmt);
            dev.d->SetTexture(0, t);
            for (D3DSAMPLERSTATETYPE s : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER})
              dev.d->SetSamplerState(0, s, filter);
            dev.d->SetSamplerState(0, D3DSAMP_ADDRESSU, address);
            dev.d->SetSamplerState(0, D3DSAMP_ADDRESSV, address);
            dev.d->SetRenderState(D3DRS_SPECULARENABLE, general);
            // Coordinates well outside [0, 1], minified along v.
            dev.quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFFC08040u, -1.3f, -2.1f, 2.7f, 9.4f);
            for (UINT y = 0; y < 8; ++y)
              for (UINT x = 0; x < 8; ++x) drawn[size - 1].push_back(dev.px(x, y));
          }
          EXPECT_EQ(drawn[0], drawn[1])
              << "format " << fmt << " filter " << filter << " address " << address << " general " << general;
          EXPECT_NE(drawn[0][0], 0xFF000000u);
        }

  // The texel drawn by an earlier draw of the frame is the one read.
  Dev dev(8, 8);
  D3dRef<IDirect3DSurface9> ts;
  D3dRef<IDirect3DTexture9> target = make_target(dev.d, 1, 1, ts.out());
  ASSERT_EQ(dev.d->SetRenderTarget(0, ts), D3D_OK);
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1, 0);
  dev.quad(-0.5f, -0.5f, 0.5f, 0.5f, 0xFF2040C0u);
  ASSERT_EQ(dev.d->SetRenderTarget(0, dev.bb), D3D_OK);
  dev.d->SetTexture(0, target);
  dev.d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  dev.quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFFFFFFFFu);
  dev.d->SetTexture(0, nullptr);
  EXPECT_EQ(dev.px(3, 5), 0xFF2040C0u);
}

TEST(D3d9Raster, ScissorLimitsDrawingWithinTheViewport) {
  Dev dev(16, 16);
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
  D3DVIEWPORT9 vp{2, 2, 10, 10, 0, 1};
  dev.d->SetViewport(&vp);
  RECT sc{6, 0, 16, 8};
  dev.d->SetScissorRect(&sc);
  dev.d->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  dev.quad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFF00FF00u);
  for (UINT y = 0; y < 16; ++y)
    for (UINT x = 0; x < 16; ++x) {
      bool inside = x >= 6 && x < 12 && y >= 2 && y < 8;
      ASSERT_EQ(dev.px(x, y), inside ? 0xFF00FF00u : 0xFF000000u) << x << "," << y;
    }
  // Binding target 0 makes the viewport and the scissor the whole target.
  dev.d->SetRenderTarget(0, dev.bb);
  D3DVIEWPORT9 got{};
  RECT r{};
  dev.d->GetViewport(&got);
  dev.d->GetScissorRect(&r);
  EXPECT_EQ(got.X, 0u);
  EXPECT_EQ(got.Width, 16u);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 16);
  EXPECT_EQ(r.bottom, 16);
}

TEST(D3d9Raster, RenderTargetTextureIsSampledInTheSameFrameAndTheBackBufferReadAfterPresent) {
  Dev dev(16, 16);
  D3dRef<IDirect3DSurface9> ts;
  D3dRef<IDirect3DTexture9> target = make_target(dev.d, 12, 6, ts.out());
  ASSERT_EQ(dev.d->SetRenderTarget(0, ts), D3D_OK);
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000u, 1, 0);
  dev.quad(-0.5f, -0.5f, 5.5f, 5.5f, 0xFF2040C0u);  // left half of the target
  ASSERT_EQ(dev.d->SetRenderTarget(0, dev.bb), D3D_OK);
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080u, 1, 0);
  dev.d->SetTexture(0, target);
  dev.d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  dev.d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  dev.d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev.d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev.d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  dev.quad(2 - 0.5f, 3 - 0.5f, 14 - 0.5f, 9 - 0.5f, 0xFFFFFFFFu);
  dev.d->SetTexture(0, nullptr);
  dev.d->EndScene();
  ASSERT_EQ(dev.d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  // The copy swap keeps the frame; read it through LockRect as the capture does.
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(dev.bb->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  auto at = [&](int x, int y) {
    return reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch)[x] &
           0xFFFFFF;
  };
  EXPECT_EQ(at(2, 3), 0x2040C0u);
  EXPECT_EQ(at(7, 8), 0x2040C0u);
  EXPECT_EQ(at(8, 3), 0x808080u);  // transparent half of the target
  EXPECT_EQ(at(1, 3), 0x808080u);  // outside the sprite
  EXPECT_EQ(at(13, 8), 0x808080u);
  dev.bb->UnlockRect();
  dev.d->BeginScene();
}

// ---------------------------------------------------------------------------
// Transformed geometry.
struct LitVertex {
  float x, y, z;
  float nx, ny, nz;
};
constexpr DWORD kFvfLit = D3DFVF_XYZ | D3DFVF_NORMAL;

D3DMATRIX identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1;
  return m;
}

// Left-handed perspective in the row-vector layout, depth 0..1.
D3DMATRIX perspective(float fov, float aspect, float zn, float zf) {
  D3DMATRIX m{};
  float ys = 1.0f / std::tan(fov / 2), xs = ys / aspect;
  m._11 = xs;
  m._22 = ys;
  m._33 = zf / (zf - zn);
  m._34 = 1;
  m._43 = -zn * zf / (zf - zn);
  return m;
}

TEST(D3d9Raster, LitFoggedDepthTestedTrianglesMatchAReference) {
  Dev dev(32, 32, true);
  dev.d->SetFVF(kFvfLit);
  dev.d->SetRenderState(D3DRS_LIGHTING, TRUE);
  dev.d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  D3DMATRIX proj = perspective(1.5707964f, 1.0f, 1.0f, 100.0f);
  D3DMATRIX world = identity(), view = identity();
  dev.d->SetTransform(D3DTS_WORLD, &world);
  dev.d->SetTransform(D3DTS_VIEW, &view);
  dev.d->SetTransform(D3DTS_PROJECTION, &proj);
  D3DMATERIAL9 mat{};
  mat.Diffuse = {0.8f, 0.6f, 0.4f, 1.0f};
  mat.Ambient = {1.0f, 1.0f, 1.0f, 0.0f};
  dev.d->SetMaterial(&mat);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1.0f, 1.0f, 1.0f, 1.0f};
  light.Direction = {0.0f, 0.0f, 1.0f};  // shining away from the eye, at the faces
  light.Range = 1.0f;
  dev.d->LightEnable(0, TRUE);
  dev.d->SetLight(0, &light);
  dev.d->SetRenderState(D3DRS_AMBIENT, 0xFF202020u);
  dev.d->SetRenderState(D3DRS_FOGENABLE, TRUE);
  dev.d->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
  float fs = 2.0f, fe = 12.5f;  // no fog factor falls near a rounding tie
  DWORD bits;
  std::memcpy(&bits, &fs, 4);
  dev.d->SetRenderState(D3DRS_FOGSTART, bits);
  std::memcpy(&bits, &fe, 4);
  dev.d->SetRenderState(D3DRS_FOGEND, bits);
  dev.d->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FFu);
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);

  // A near triangle at depth 4 (facing the eye, normal (0, 0, -1)) drawn
  // first, then a far one at depth 8 that it hides, then a nearer one at
  // depth 3 over part of it. Clockwise on screen.
  auto tri = [&](float z, float s, float dx) {
    LitVertex v[3] = {{-s + dx, s, z, 0, 0, -1}, {s + dx, s, z, 0, 0, -1}, {dx, -s, z, 0, 0, -1}};
    ASSERT_EQ(dev.d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(LitVertex)), D3D_OK);
  };
  tri(4.0f, 3.0f, 0.0f);
  tri(8.0f, 7.0f, 0.0f);
  tri(3.0f, 0.5f, 1.2f);

  // Reference: ambient 0x20/255 * material ambient + N.L (= 1) * diffuse,
  // clamped, then linear fog on the eye depth.
  auto expect = [&](float depth) {
    double amb = 0x20 / 255.0;
    double lit[3] = {std::min(1.0, amb + 0.8f), std::min(1.0, amb + 0.6f), std::min(1.0, amb + 0.4f)};
    int c[3];
    for (int i = 0; i < 3; ++i) c[i] = static_cast<int>(std::floor(lit[i] * 255.0 + 0.5));
    double f = std::min(1.0, std::max(0.0, static_cast<double>((fe - depth) / (fe - fs))));
    int fb = static_cast<int>(std::floor(f * 255.0 + 0.5));
    const int fog[3] = {0, 0, 255};
    uint32_t out = 0xFF000000u;
    for (int i = 0; i < 3; ++i) {
      int v = static_cast<int>(std::floor((c[i] * fb + fog[i] * (255 - fb)) / 255.0 + 0.5));
      out |= static_cast<uint32_t>(v) << (16 - 8 * i);
    }
    return out;
  };
  // Screen y of a top edge: 16 - s / z * 16 (4 for the near triangle, 2
  // for the far one); the nearest spans rows 13.3 to 18.7 around x 22.4.
  EXPECT_EQ(dev.px(16, 12), expect(4.0f));  // near triangle over the far one
  EXPECT_EQ(dev.px(16, 3), expect(8.0f));   // only the far triangle there
  EXPECT_EQ(dev.px(22, 15), expect(3.0f));  // the nearest triangle wins
  EXPECT_EQ(dev.px(16, 31), 0xFF000000u);   // below everything
  D3dRef<IDirect3DSurface9> ds;
  ASSERT_EQ(dev.d->GetDepthStencilSurface(ds.out()), D3D_OK);
  // Depth of the near triangle: z_ndc = (zf/(zf-zn)) (1 - zn/z).
  EXPECT_NEAR(d3d9_test_depth(ds, 16, 12), 100.0 / 99.0 * (1 - 1 / 4.0), 1e-5);
}

TEST(D3d9Raster, StencilOpsGateLaterDraws) {
  Dev dev(16, 8, true);
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL | D3DCLEAR_ZBUFFER, 0xFF000000u, 1, 1);
  dev.d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev.d->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  // Left half: replace with 5.
  dev.d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  dev.d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  dev.d->SetRenderState(D3DRS_STENCILREF, 5);
  dev.quad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFF0000FFu);
  // Whole target: where stencil equals 5 draw green and increment; elsewhere
  // fail and invert.
  dev.d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  dev.d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
  dev.d->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_INVERT);
  dev.quad(-0.5f, -0.5f, 15.5f, 7.5f, 0xFF00FF00u);
  // A write mask keeps the high bits.
  dev.d->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  dev.d->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_ZERO);
  dev.d->SetRenderState(D3DRS_STENCILWRITEMASK, 0x0F);
  dev.quad(11.5f, -0.5f, 15.5f, 7.5f, 0xFFFF0000u);
  D3dRef<IDirect3DSurface9> ds;
  dev.d->GetDepthStencilSurface(ds.out());
  EXPECT_EQ(d3d9_test_stencil(ds, 3, 3), 6);
  EXPECT_EQ(dev.px(3, 3), 0xFF00FF00u);
  EXPECT_EQ(d3d9_test_stencil(ds, 9, 3), 0xFE);  // ~1
  EXPECT_EQ(dev.px(9, 3), 0xFF000000u);
  EXPECT_EQ(d3d9_test_stencil(ds, 13, 3), 0xF0);  // 0xFE with the low nibble cleared
  EXPECT_EQ(dev.px(13, 3), 0xFFFF0000u);
}

TEST(D3d9Raster, UserClipPlaneAndNearPlaneCutTransformedTriangles) {
  Dev dev(32, 32);
  struct V {
    float x, y, z;
    D3DCOLOR c;
  };
  dev.d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  D3DMATRIX proj = perspective(1.5707964f, 1.0f, 1.0f, 100.0f), id = identity();
  dev.d->SetTransform(D3DTS_WORLD, &id);
  dev.d->SetTransform(D3DTS_VIEW, &id);
  dev.d->SetTransform(D3DTS_PROJECTION, &proj);
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
  // Keep x >= 0.5 (world space).
  const float plane[4] = {1, 0, 0, -0.5f};
  dev.d->SetClipPlane(0, plane);
  dev.d->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  V v[3] = {{-4, 4, 4, 0xFFFFFFFFu}, {4, 4, 4, 0xFFFFFFFFu}, {0, -4, 4, 0xFFFFFFFFu}};
  ASSERT_EQ(dev.d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(V)), D3D_OK);
  // Screen x of world x = 0.5 at depth 4: 16 + 0.5 / 4 * 16 = 18; row 10
  // (world y 1.5) ends at x 27.
  for (UINT x = 0; x < 32; ++x) {
    uint32_t want = (x >= 18 && x < 27) ? 0xFFFFFFFFu : 0xFF000000u;
    ASSERT_EQ(dev.px(x, 10), want) << x;
  }
  // A triangle reaching behind the eye is cut at the near plane, not wrapped.
  dev.d->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
  V w[3] = {{-1, -1, 2, 0xFF00FF00u}, {1, -1, 2, 0xFF00FF00u}, {0, -1, -5, 0xFF00FF00u}};
  ASSERT_EQ(dev.d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, w, sizeof(V)), D3D_OK);
  int green_rows_top = 0;
  for (UINT y = 0; y < 16; ++y)
    for (UINT x = 0; x < 32; ++x) green_rows_top += dev.px(x, y) == 0xFF00FF00u;
  EXPECT_EQ(green_rows_top, 0);  // the floor stays below the horizon
  EXPECT_EQ(dev.px(16, 31), 0xFF00FF00u);
}

TEST(D3d9Raster, UnboundStageReadsOpaqueWhiteAndDisableEndsTheChain) {
  Dev dev(4, 4);
  D3dRef<IDirect3DTexture9> t = make_texture(dev.d, 1, 1, {0x80406080u});
  dev.d->SetTexture(0, t);
  dev.d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev.d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  dev.d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  dev.d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  // Stage 1 multiplies by a texture that is not there.
  for (auto s : {D3DTSS_COLOROP, D3DTSS_ALPHAOP}) dev.d->SetTextureStageState(1, s, D3DTOP_MODULATE);
  dev.d->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
  dev.d->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TEXTURE);
  // Stage 2 is disabled, stage 3 would zero everything if reached.
  dev.d->SetTextureStageState(3, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  dev.d->SetTextureStageState(3, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  dev.d->SetRenderState(D3DRS_TEXTUREFACTOR, 0);
  dev.quad(-0.5f, -0.5f, 3.5f, 3.5f, 0xFF808080u);
  // 0x40 * 0x80 / 255 = 0x20, 0x60 * 0x80 / 255 = 0x30; alpha 0x80 on an X8 target reads 0xFF.
  EXPECT_EQ(dev.px(1, 1), 0xFF203040u);
}

TEST(D3d9Raster, MovieTextureLockedOnAnotherThreadIsNeverSeenHalfWritten) {
  Dev dev(64, 64);
  D3dRef<IDirect3DTexture9> t;
  ASSERT_EQ(dev.d->CreateTexture(64, 64, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr), D3D_OK);
  dev.d->SetTexture(0, t);
  std::atomic<bool> stop{false};
  std::thread decoder([&] {
    uint32_t frame = 0;
    while (!stop) {
      D3DLOCKED_RECT lr{};
      if (FAILED(t->LockRect(0, &lr, nullptr, 0))) continue;
      uint32_t v = (frame++ & 1) ? 0x00FF00u : 0x0000FFu;
      for (int y = 0; y < 64; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
        for (int x = 0; x < 64; ++x) row[x] = v;
        if (y == 32) std::this_thread::yield();
      }
      t->UnlockRect(0);
    }
  });
  for (int frame = 0; frame < 50; ++frame) {
    dev.quad(-0.5f, -0.5f, 63.5f, 63.5f, 0xFFFFFFFFu);
    uint32_t first = dev.px(0, 0);
    for (UINT y = 0; y < 64; y += 7)
      for (UINT x = 0; x < 64; x += 9) ASSERT_EQ(dev.px(x, y), first) << frame;
  }
  stop = true;
  decoder.join();
}

}  // namespace

namespace {

TEST(D3d9Raster, LargeDrawsSplitAcrossThreadsMatchOneThread) {
  std::vector<uint32_t> results[2];
  for (int run = 0; run < 2; ++run) {
    Dev dev(300, 260);
    d3d9_test_set_raster_threads(dev.d, run == 0 ? 1 : 4);
    dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1, 0);
    auto pix = pattern(64, 32);
    for (auto& p : pix) p = (p & 0x00FFFFFFu) | ((p & 0xFF) << 24);
    D3dRef<IDirect3DTexture9> t = make_texture(dev.d, 64, 32, pix);
    dev.d->SetTexture(0, t);
    dev.d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev.d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev.d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev.d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    for (int i = 0; i < 3; ++i)
      dev.quad(3.2f + i * 7, 1.7f + i * 5, 290.4f - i * 9, 251.1f - i, 0xFFC08040u, 0, 0, 1.5f, 2);
    results[run].resize(300 * 260);
    UINT w, h;
    d3d9_test_read_surface(dev.bb, &results[run], &w, &h);
  }
  EXPECT_TRUE(results[0] == results[1]);
}

// A quad turned by angle about its centre (cx, cy), and a frame that
// clears the target, draws it and presents.
struct TurnedQuad {
  float angle, cx, cy, half_w, half_h, u0, v0, u1, v1;
};
void turned_photo_frame(IDirect3DDevice9* d, const TurnedQuad& k, D3DCOLOR colour) {
  const float c = std::cos(k.angle), sn = std::sin(k.angle);
  auto corner = [&](float dx, float dy, float u, float v) {
    return SV{k.cx + dx * c - dy * sn, k.cy + dx * sn + dy * c, 0, 1, colour, u, v, u, v};
  };
  SV v[4] = {corner(-k.half_w, -k.half_h, k.u0, k.v0), corner(k.half_w, -k.half_h, k.u1, k.v0),
             corner(-k.half_w, k.half_h, k.u0, k.v1), corner(k.half_w, k.half_h, k.u1, k.v1)};
  const WORD idx[6] = {0, 1, 2, 3, 2, 1};
  d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060u, 1, 0);
  ASSERT_EQ(d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx, D3DFMT_INDEX16, v, sizeof(SV)),
            D3D_OK);
  d->EndScene();
  d->Present(nullptr, nullptr, nullptr, nullptr);
  d->BeginScene();
}

// The 2048 x 1024 X8R8G8B8 photograph as texture 0, filtered, and the
// scissor rectangle, tested or not.
D3dRef<IDirect3DTexture9> bind_photo(IDirect3DDevice9* d, const std::vector<uint32_t>& photo,
                                     RECT scissor_rect, bool scissor) {
  D3dRef<IDirect3DTexture9> t = make_texture(d, 2048, 1024, photo, D3DFMT_X8R8G8B8);
  d->SetTexture(0, t);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  d->SetScissorRect(&scissor_rect);
  d->SetRenderState(D3DRS_SCISSORTESTENABLE, scissor);
  return t;
}

// A turned photograph too large for the caches is drawn in columns when
// the bands are shared out to workers, and in whole rows on one thread.
// Both give the same pixels, with texture coordinates that are not binary
// fractions and with a scissor that starts the rows inside a column.
TEST(D3d9Raster, TurnedPhotographInColumnsMatchesWholeRows) {
  auto photo = pattern(2048, 1024);
  for (bool scissor : {false, true}) {
    std::vector<uint32_t> out[2];
    for (int run = 0; run < 2; ++run) {
      Dev dev(300, 90);
      d3d9_test_set_raster_threads(dev.d, run == 0 ? 1 : 4);
      D3dRef<IDirect3DTexture9> t = bind_photo(dev.d, photo, RECT{37, 5, 291, 83}, scissor);
      // Three frames: from the third the turned walk reads the packed colours.
      for (int frame = 0; frame < 3; ++frame)
        turned_photo_frame(dev.d, TurnedQuad{0.5f, 150.3f, 45.1f, 140, 60, 0.01f, 0.03f, 0.97f, 0.99f},
                           0xFFFFFFFFu);
      UINT w, h;
      d3d9_test_read_surface(dev.bb, &out[run], &w, &h);
    }
    EXPECT_TRUE(out[0] == out[1]) << (scissor ? "with" : "without") << " a scissor";
  }
}

// On one thread a turned photograph too large for the caches is walked in
// pieces of slanted columns, chosen by how the rows cross the texel rows.
// Whatever the angle, scale and place, clipped by the target and a scissor
// or not, through both target formats and both vector forms, the pixels
// are those of whole rows.
TEST(D3d9Raster, TurnedPhotographInSlantedPiecesMatchesWholeRows) {
  const auto photo = pattern(2048, 1024);
  std::vector<TurnedQuad> cases;
  // Nearly level, across, steep and upright turns both ways round, scaled
  // down some eight times, about one texel a pixel, and up.
  const float angles[] = {0.0005f, 0.01f, 0.05f, 0.12f,   0.2f, 0.26f, 0.45f, 0.7f, 0.785f, 1.0f,  1.3f,
                          1.5708f, 1.9f,  2.9f,  3.1416f, 3.3f, 4.0f,  4.75f, 5.6f, 6.25f,  -0.03f};
  for (size_t i = 0; i < std::size(angles); ++i) {
    const float a = angles[i], off = static_cast<float>(i % 5) * 13.7f;
    cases.push_back({a, 150.3f + off, 100.2f, 140, 95, 0.01f, 0.03f, 0.97f, 0.99f});
    cases.push_back({a, 90.6f + off, 70.4f, 160, 60, 0.3f, 0.2f, 0.45f, 0.29f});
    cases.push_back({a, 210.1f - off, 130.7f, 120, 110, 0.5f, 0.5f, 0.53f, 0.56f});
  }
  constexpr UINT kW = 300, kH = 200;
  for (int form = 0; form < 4; ++form) {
    const bool x8 = form % 2 == 0, avx2 = form < 2;
    d3d9_test_set_avx2(avx2);
    for (bool scissor : {false, true}) {
      std::vector<std::vector<uint32_t>> out[2];
      for (int run = 0; run < 2; ++run) {
        d3d9_test_set_turned_pieces(run == 0);
        Dev dev(kW, kH);
        d3d9_test_set_raster_threads(dev.d, 1);
        D3dRef<IDirect3DSurface9> ts;
        D3dRef<IDirect3DTexture9> target;
        if (!x8) target = make_target(dev.d, kW, kH, ts.out());
        IDirect3DSurface9* surface = x8 ? dev.bb : ts;
        dev.d->SetRenderTarget(0, surface);
        D3dRef<IDirect3DTexture9> t = bind_photo(dev.d, photo, RECT{37, 5, 271, 183}, scissor);
        // The picture tool's photograph onto its target: white with zero
        // alpha, blending off.
        dev.d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        const D3DCOLOR colour = x8 ? 0xFFFFFFFFu : 0x00FFFFFFu;
        // From the third draw the turned walk reads the packed colours;
        // both runs draw the same sequence.
        for (const TurnedQuad& k : cases) {
          turned_photo_frame(dev.d, k, colour);
          UINT w, h;
          out[run].emplace_back();
          d3d9_test_read_surface(surface, &out[run].back(), &w, &h);
        }
      }
      d3d9_test_set_turned_pieces(true);
      for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(out[0][i] == out[1][i])
            << "angle " << cases[i].angle << ", case " << i % 3 << ", " << (x8 ? "X8" : "A8")
            << (avx2 ? ", AVX2" : ", SSE2") << (scissor ? ", scissor" : "");
    }
  }
  d3d9_test_set_avx2(true);
}

}  // namespace

namespace {

// The fast 2D spans must give the general path's pixels: scaled, rotated
// and tiled sprites, point and linear, opaque and blended, white and
// tinted, onto both target formats, in the spans' AVX2 forms (where the
// processor has them) and their SSE2 forms.
TEST(D3d9Raster, FastSpansMatchTheGeneralPath) {
  struct Sprite {
    float cx, cy, w, h, angle;
    DWORD filter, address, src, dst;
    D3DCOLOR colour;
    float u1, v1;
    int texture;
    float u0 = 0, v0 = 0;
  };
  const Sprite sprites[] = {
      {60, 50, 100, 70, 0.0f, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
       0xFFFFFFFFu, 1, 1, 0},
      {70, 60, 90, 90, 0.7f, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
       0xC0FF8040u, 2, 3, 1},
      {40, 80, 50, 30, -0.3f, D3DTEXF_POINT, D3DTADDRESS_WRAP, D3DBLEND_ONE, D3DBLEND_ZERO, 0xFFFFFFFFu, 1.5f,
       1, 1},
      {90, 40, 64, 16, 0.0f, D3DTEXF_POINT, D3DTADDRESS_CLAMP, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA,
       0x80FFFFFFu, 1, 1, 0},
      {50, 50, 33.3f, 77.7f, 1.9f, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, D3DBLEND_DESTCOLOR, D3DBLEND_SRCALPHA,
       0xFF80FF80u, 1, 1, 2},
      {80, 70, 40, 40, 0.0f, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
       0xFF000000u, 1, 1, 3},
      {64, 56, 121, 99, 0.0f, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
       0xFFFFFFFFu, 1.3f, 0.9f, 1},
      // A layer with holes and opaque parts: one texel per pixel across,
      // stretched down, then scaled both ways, then turned.
      {64, 40, 64, 70, 0.0f, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
       0xFFFFFFFFu, 1, 1, 4},
      {60, 60, 101, 37, 0.0f, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
       0xFFFFFFFFu, 1, 1, 4},
      {58, 52, 90, 64, 0.4f, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
       0xFFFFFFFFu, 1, 1, 4},
      // An opaque copy one texel per pixel across, stretched down; turned
      // and scaled, with its footprints inside the texture and reaching
      // over its edges.
      {40, 60, 16, 41, 0.0f, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, D3DBLEND_ONE, D3DBLEND_ZERO, 0xFFFFFFFFu, 1,
       1, 1},
      {66, 54, 70, 50, 0.52f, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, D3DBLEND_ONE, D3DBLEND_ZERO, 0xFFFFFFFFu,
       0.85f, 0.9f, 1, 0.1f, 0.05f},
      {62, 58, 80, 60, -0.6f, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, D3DBLEND_ONE, D3DBLEND_ZERO, 0xFFFFFFFFu, 1,
       1, 1},
      // The same turned and scaled down, a few texels a pixel.
      {60, 56, 34, 26, 2.5f, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, D3DBLEND_ONE, D3DBLEND_ZERO, 0xFFFFFFFFu, 1,
       1, 4},
  };
  // A photograph too large for the caches (read turned from its packed
  // colours once it stays unchanged for a frame after its first turned
  // draw: it is drawn in three frames), turned inside an upright quad and
  // scaled down some 16 times, and turned across most of the target, where
  // a band drawn beside other workers walks it in columns, on one thread
  // and on four.
  // Its texture coordinates step by whole 1/256 texels, so both paths find
  // the same texel positions with no rounding. Its X bytes are not 0xFF:
  // they must not show.
  constexpr UINT kW = 300, kH = 112;
  struct Run {
    bool fast;
    unsigned threads;
  };
  const Run runs[] = {{false, 1}, {true, 1}, {true, 4}};
  auto photo = pattern(2048, 1024);
  for (size_t i = 0; i < photo.size(); ++i) photo[i] ^= static_cast<uint32_t>(i * 7 % 256) << 24;
  for (int form = 0; form < 4; ++form) {
    const bool x8 = form % 2 == 0, avx2 = form < 2;
    d3d9_test_set_avx2(avx2);
    std::vector<uint32_t> out[std::size(runs)];
    for (size_t run = 0; run < std::size(runs); ++run) {
      Dev dev(kW, kH, runs[run].fast, runs[run].threads);
      D3dRef<IDirect3DSurface9> ts;
      D3dRef<IDirect3DTexture9> target;
      if (!x8) target = make_target(dev.d, kW, kH, ts.out());
      IDirect3DSurface9* surface = x8 ? dev.bb : ts;
      dev.d->SetRenderTarget(0, surface);
      dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80306090u, 1, 0);
      auto p0 = pattern(32, 16);
      for (size_t i = 0; i < p0.size(); ++i)
        p0[i] = (p0[i] & 0xFFFFFF) | (static_cast<uint32_t>(i * 37 % 256) << 24);
      // A layer: opaque borders with a soft edge around a transparent middle.
      auto p4 = pattern(64, 24);
      for (UINT i = 0; i < p4.size(); ++i) {
        UINT x = i % 64, y = i / 64, b = std::min({x, 63 - x, y, 23 - y});
        p4[i] = (p4[i] & 0xFFFFFF) | (b < 6 ? 0xFF000000u : b < 8 ? 0x70000000u : 0u);
      }
      D3dRef<IDirect3DTexture9> tex[6] = {make_texture(dev.d, 32, 16, p0),
                                          make_texture(dev.d, 16, 16, pattern(16, 16), D3DFMT_X8R8G8B8),
                                          make_texture(dev.d, 12, 20, pattern(12, 20)),
                                          make_texture(dev.d, 1, 1, {0xFFFFFFFFu}),
                                          make_texture(dev.d, 64, 24, p4),
                                          make_texture(dev.d, 2048, 1024, photo, D3DFMT_X8R8G8B8)};
      dev.d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
      dev.d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      dev.d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
      dev.d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      for (const Sprite& s : sprites) {
        dev.d->SetTexture(0, tex[s.texture]);
        dev.d->SetSamplerState(0, D3DSAMP_MAGFILTER, s.filter);
        dev.d->SetSamplerState(0, D3DSAMP_MINFILTER, s.filter);
        dev.d->SetSamplerState(0, D3DSAMP_ADDRESSU, s.address);
        dev.d->SetSamplerState(0, D3DSAMP_ADDRESSV, s.address);
        dev.d->SetRenderState(D3DRS_SRCBLEND, s.src);
        dev.d->SetRenderState(D3DRS_DESTBLEND, s.dst);
        float c = std::cos(s.angle), sn = std::sin(s.angle);
        auto corner = [&](float dx, float dy, float u, float v) {
          return SV{
              s.cx + dx * c - dy * sn - 0.5f, s.cy + dx * sn + dy * c - 0.5f, 0, 1, s.colour, u, v, u, v};
        };
        SV v[4] = {corner(-s.w / 2, -s.h / 2, s.u0, s.v0), corner(s.w / 2, -s.h / 2, s.u1, s.v0),
                   corner(-s.w / 2, s.h / 2, s.u0, s.v1), corner(s.w / 2, s.h / 2, s.u1, s.v1)};
        const WORD idx[6] = {0, 1, 2, 3, 2, 1};
        ASSERT_EQ(
            dev.d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx, D3DFMT_INDEX16, v, sizeof(SV)),
            D3D_OK);
      }
      {
        dev.d->SetTexture(0, tex[5]);
        dev.d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        dev.d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
        const float u0 = 0.25f, v0 = 0.375f;
        const float ux = 4001.0f / 8192, vx = -1503.0f / 4096;   // across the quad's 64 pixels
        const float uy = 3603.0f / 32768, vy = 9003.0f / 16384;  // down its 48 pixels
        SV v[4] = {{31.5f, 31.5f, 0, 1, 0xFFFFFFFFu, u0, v0, u0, v0},
                   {95.5f, 31.5f, 0, 1, 0xFFFFFFFFu, u0 + ux, v0 + vx, u0 + ux, v0 + vx},
                   {31.5f, 79.5f, 0, 1, 0xFFFFFFFFu, u0 + uy, v0 + vy, u0 + uy, v0 + vy},
                   {95.5f, 79.5f, 0, 1, 0xFFFFFFFFu, u0 + ux + uy, v0 + vx + vy, u0 + ux + uy, v0 + vx + vy}};
        // 3.25 and -1.75 texels a pixel across its 256 pixels, 1.5 and 3
        // down its 80, from texel (256, 512).
        const float wu = 0.125f, wv = 0.5f, wux = 832.0f / 2048, wvx = -448.0f / 1024;
        const float wuy = 120.0f / 2048, wvy = 240.0f / 1024;
        SV wide[4] = {{15.5f, 20.5f, 0, 1, 0xFFFFFFFFu, wu, wv, wu, wv},
                      {271.5f, 20.5f, 0, 1, 0xFFFFFFFFu, wu + wux, wv + wvx, wu + wux, wv + wvx},
                      {15.5f, 100.5f, 0, 1, 0xFFFFFFFFu, wu + wuy, wv + wvy, wu + wuy, wv + wvy},
                      {271.5f, 100.5f, 0, 1, 0xFFFFFFFFu, wu + wux + wuy, wv + wvx + wvy, wu + wux + wuy,
                       wv + wvx + wvy}};
        const WORD idx[6] = {0, 1, 2, 3, 2, 1};
        for (int frame = 0; frame < 3; ++frame) {
          if (frame > 0) {
            dev.d->EndScene();
            dev.d->Present(nullptr, nullptr, nullptr, nullptr);
            dev.d->BeginScene();
          }
          for (const SV* quad : {wide, v})
            ASSERT_EQ(dev.d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx, D3DFMT_INDEX16, quad,
                                                    sizeof(SV)),
                      D3D_OK);
        }
      }
      UINT w, h;
      d3d9_test_read_surface(surface, &out[run], &w, &h);
      dev.d->SetRenderTarget(0, dev.bb);
    }
    for (size_t run = 1; run < std::size(runs); ++run) {
      int worst = 0;
      for (size_t i = 0; i < out[0].size(); ++i)
        for (int sh = 0; sh < 32; sh += 8)
          worst = std::max(worst, std::abs(static_cast<int>((out[0][i] >> sh) & 0xFF) -
                                           static_cast<int>((out[run][i] >> sh) & 0xFF)));
      EXPECT_EQ(worst, 0) << (x8 ? "X8R8G8B8" : "A8R8G8B8") << " target, " << (avx2 ? "AVX2" : "SSE2") << ", "
                          << runs[run].threads << " threads";
    }
  }
  d3d9_test_set_avx2(true);
}

}  // namespace

namespace {

// Extreme, degenerate and non-finite positions draw nothing outside the
// clip rectangle and do not crash, in every primitive type and fill mode.
TEST(D3d9Raster, HostileGeometryStaysInsideTheClipRectangle) {
  Dev dev(24, 20);
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
  RECT sc{4, 3, 20, 17};
  dev.d->SetScissorRect(&sc);
  dev.d->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  const float nan = std::nanf(""), inf = INFINITY;
  const float values[] = {-1e7f, -50.5f, -0.5f, 0, 3.25f, 11.5f, 23.75f, 1e7f, 3e38f, nan, inf, -inf};
  const int n = sizeof values / sizeof values[0];
  std::vector<SV> v;
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int i = 0; i < 600; ++i)
    v.push_back(
        {values[next()], values[next()], 0.5f, (i % 7) ? 1.0f : values[next()], 0xFFFFFFFFu, 0, 0, 0, 0});
  for (DWORD fill : {D3DFILL_SOLID, D3DFILL_WIREFRAME, D3DFILL_POINT}) {
    dev.d->SetRenderState(D3DRS_FILLMODE, fill);
    EXPECT_EQ(dev.d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 200, v.data(), sizeof(SV)), D3D_OK);
    EXPECT_EQ(dev.d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 598, v.data(), sizeof(SV)), D3D_OK);
  }
  EXPECT_EQ(dev.d->DrawPrimitiveUP(D3DPT_LINELIST, 300, v.data(), sizeof(SV)), D3D_OK);
  EXPECT_EQ(dev.d->DrawPrimitiveUP(D3DPT_POINTLIST, 600, v.data(), sizeof(SV)), D3D_OK);
  // The same through the transform, clipping and lighting.
  struct TV {
    float x, y, z, nx, ny, nz;
    D3DCOLOR c;
  };
  std::vector<TV> tv;
  for (int i = 0; i < 600; ++i)
    tv.push_back({values[next()], values[next()], values[next()], values[next()], 0, -1, 0xFFFFFFFFu});
  D3DMATRIX proj = perspective(1.5707964f, 1.2f, 0.5f, 50.0f), id = identity();
  dev.d->SetTransform(D3DTS_WORLD, &id);
  dev.d->SetTransform(D3DTS_VIEW, &id);
  dev.d->SetTransform(D3DTS_PROJECTION, &proj);
  dev.d->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
  dev.d->SetRenderState(D3DRS_LIGHTING, TRUE);
  dev.d->LightEnable(0, TRUE);
  const float plane[4] = {1, 1, 0, -2};
  dev.d->SetClipPlane(0, plane);
  dev.d->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  for (DWORD fill : {D3DFILL_SOLID, D3DFILL_WIREFRAME, D3DFILL_POINT}) {
    dev.d->SetRenderState(D3DRS_FILLMODE, fill);
    EXPECT_EQ(dev.d->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 598, tv.data(), sizeof(TV)), D3D_OK);
  }
  EXPECT_EQ(dev.d->DrawPrimitiveUP(D3DPT_LINESTRIP, 599, tv.data(), sizeof(TV)), D3D_OK);
  for (UINT y = 0; y < 20; ++y)
    for (UINT x = 0; x < 24; ++x) {
      bool inside = x >= 4 && x < 20 && y >= 3 && y < 17;
      if (!inside) {
        ASSERT_EQ(dev.px(x, y), 0xFF000000u) << x << "," << y;
      }
    }
}

}  // namespace

namespace {

// One frame as the engine draws it: the target cleared whole, a blended
// sprite of the texture, then Present.
void blended_frame(Dev& dev, IDirect3DTexture9* t, D3DCOLOR clear = 0xFF204060u) {
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1, 0);
  dev.d->SetTexture(0, t);
  dev.d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev.d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev.d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  dev.d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  dev.quad(2.3f, 1.6f, 30.2f, 21.9f, 0xC0FFFFFFu);
  dev.d->EndScene();
  EXPECT_EQ(dev.d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  dev.d->BeginScene();
}

std::vector<uint32_t> read_all(IDirect3DSurface9* s) {
  std::vector<uint32_t> out;
  UINT w, h;
  d3d9_test_read_surface(s, &out, &w, &h);
  return out;
}

// A frame that repeats the previous one is not drawn again and keeps its
// pixels; anything that could change the result draws it again.
// The picture tool draws its photograph white with zero alpha, blending
// off: the texture's colours with alpha 0. The fast spans take it as the
// opaque copy (which FastSpansMatchTheGeneralPath holds to the general
// path) with the alpha cleared: the bytes must be the copy's with alpha 0,
// upright, scaled and turned, from a photograph too large for the caches
// (read from its packed colours from the third frame on) and from small
// textures with and without alpha, into a target with alpha, on one thread
// and on four; and the general path's where both find the same texels (the
// upright point-filtered quad).
TEST(D3d9Raster, OpaqueCopyWithZeroAlphaMatchesTheGeneralPath) {
  constexpr UINT kW = 200, kH = 120;
  auto photo = pattern(2048, 1024);
  for (size_t i = 0; i < photo.size(); ++i) photo[i] ^= static_cast<uint32_t>(i * 7 % 256) << 24;
  auto small = pattern(24, 20);
  for (size_t i = 0; i < small.size(); ++i)
    small[i] = (small[i] & 0xFFFFFF) | static_cast<uint32_t>(i * 29) << 24;
  struct Run {
    bool fast;
    unsigned threads;
    D3DCOLOR colour;
  };
  const Run runs[] = {
      {true, 1, 0xFFFFFFFFu}, {true, 1, 0x00FFFFFFu}, {true, 4, 0x00FFFFFFu}, {false, 1, 0x00FFFFFFu}};
  for (bool avx2 : {true, false}) {
    d3d9_test_set_avx2(avx2);
    std::vector<uint32_t> out[std::size(runs)];
    for (size_t run = 0; run < std::size(runs); ++run) {
      Dev dev(kW, kH, runs[run].fast, runs[run].threads);
      D3dRef<IDirect3DSurface9> ts;
      D3dRef<IDirect3DTexture9> target = make_target(dev.d, kW, kH, ts.out());
      D3dRef<IDirect3DTexture9> tex[3] = {make_texture(dev.d, 2048, 1024, photo, D3DFMT_X8R8G8B8),
                                          make_texture(dev.d, 24, 20, small, D3DFMT_X8R8G8B8),
                                          make_texture(dev.d, 24, 20, small)};
      dev.d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
      dev.d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      dev.d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
      dev.d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
      dev.d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
      for (int frame = 0; frame < 3; ++frame) {
        dev.d->SetRenderTarget(0, ts);
        dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00306090u, 1, 0);
        struct Quad {
          int texture;
          DWORD filter;
          float cx, cy, w, h, angle;
        };
        const Quad quads[] = {{0, D3DTEXF_LINEAR, 100, 60, 2048 / 12.0f, 1024 / 12.0f, 0.0f},
                              {0, D3DTEXF_LINEAR, 100, 60, 2048 / 10.0f, 1024 / 10.0f, 0.5f},
                              {1, D3DTEXF_LINEAR, 40, 40, 61, 43, 0.3f},
                              {1, D3DTEXF_POINT, 150, 30, 24, 20, 0.0f},
                              {2, D3DTEXF_LINEAR, 150, 90, 70, 50, -0.8f},
                              {2, D3DTEXF_LINEAR, 60, 95, 24, 40, 0.0f}};
        for (const Quad& q : quads) {
          dev.d->SetTexture(0, tex[q.texture]);
          dev.d->SetSamplerState(0, D3DSAMP_MAGFILTER, q.filter);
          dev.d->SetSamplerState(0, D3DSAMP_MINFILTER, q.filter);
          const float c = std::cos(q.angle), sn = std::sin(q.angle);
          auto corner = [&](float dx, float dy, float u, float v) {
            return SV{q.cx + dx * c - dy * sn - 0.5f,
                      q.cy + dx * sn + dy * c - 0.5f,
                      0,
                      1,
                      0x00FFFFFFu,
                      u,
                      v,
                      u,
                      v};
          };
          SV v[4] = {corner(-q.w / 2, -q.h / 2, 0, 0), corner(q.w / 2, -q.h / 2, 1, 0),
                     corner(-q.w / 2, q.h / 2, 0, 1), corner(q.w / 2, q.h / 2, 1, 1)};
          const WORD idx[6] = {0, 1, 2, 3, 2, 1};
          ASSERT_EQ(
              dev.d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx, D3DFMT_INDEX16, v, sizeof(SV)),
              D3D_OK);
        }
        dev.d->EndScene();
        dev.d->Present(nullptr, nullptr, nullptr, nullptr);
        dev.d->BeginScene();
      }
      out[run] = read_all(ts);
      dev.d->SetTexture(0, nullptr);
    }
    std::vector<uint32_t> cleared = out[0];
    for (uint32_t& p : cleared) p &= 0x00FFFFFFu;
    EXPECT_EQ(out[1], cleared) << "avx2 " << avx2;
    EXPECT_EQ(out[2], cleared) << "avx2 " << avx2;
    // The point-filtered quad: 24 x 20 pixels at (138, 20).
    for (UINT y = 20; y < 40; ++y)
      for (UINT x = 138; x < 162; ++x) ASSERT_EQ(out[3][y * kW + x], out[1][y * kW + x]) << x << "," << y;
  }
  d3d9_test_set_avx2(true);
}

TEST(D3d9Frame, RepeatedFrameKeepsItsPixelsAndChangesDrawAgain) {
  Dev dev(32, 24);
  auto pix = pattern(8, 8);
  for (size_t i = 0; i < pix.size(); ++i) pix[i] = (pix[i] & 0xFFFFFF) | static_cast<uint32_t>(i * 4) << 24;
  D3dRef<IDirect3DTexture9> t = make_texture(dev.d, 8, 8, pix);
  blended_frame(dev, t);
  const std::vector<uint32_t> first = read_all(dev.bb);
  blended_frame(dev, t);
  blended_frame(dev, t);
  EXPECT_EQ(d3d9_test_frames_reused(dev.d), 2u);
  EXPECT_EQ(read_all(dev.bb), first);

  // New texels: drawn again, with them.
  pix[9] ^= 0x00FFFFFFu;
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
  std::memcpy(lr.pBits, pix.data(), 8 * 8 * 4);
  t->UnlockRect(0);
  blended_frame(dev, t);
  EXPECT_EQ(d3d9_test_frames_reused(dev.d), 2u);
  EXPECT_NE(read_all(dev.bb), first);
  const std::vector<uint32_t> second = read_all(dev.bb);

  // Another clear colour: drawn again.
  blended_frame(dev, t, 0xFF000000u);
  EXPECT_EQ(d3d9_test_frames_reused(dev.d), 2u);

  // The back buffer written by the application between frames: the frame
  // that follows draws over it again.
  blended_frame(dev, t);
  ASSERT_EQ(dev.bb->LockRect(&lr, nullptr, 0), D3D_OK);
  std::memset(lr.pBits, 0, 4);
  dev.bb->UnlockRect();
  blended_frame(dev, t);
  EXPECT_EQ(read_all(dev.bb), second);
  // A read in the middle of a frame draws what came before it.
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060u, 1, 0);
  EXPECT_EQ(dev.px(0, 0), 0xFF204060u);
  dev.quad(2.3f, 1.6f, 30.2f, 21.9f, 0xC0FFFFFFu);
  dev.d->EndScene();
  dev.d->Present(nullptr, nullptr, nullptr, nullptr);
  dev.d->BeginScene();
  EXPECT_EQ(read_all(dev.bb), second);
}

// A frame whose result depends on what the target held before (it blends
// onto pixels it did not clear, or clears only part of them) is drawn every
// time.
TEST(D3d9Frame, FramesOntoEarlierPixelsAreDrawnEveryTime) {
  Dev dev(16, 12);
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
  dev.d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev.d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  dev.d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  RECT half{0, 0, 16, 6};
  for (int frame = 1; frame <= 3; ++frame) {
    if (frame == 3) {
      dev.d->SetScissorRect(&half);
      dev.d->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
      dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
      dev.d->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    }
    dev.quad(-0.5f, -0.5f, 15.5f, 11.5f, 0x00101010u);
    dev.d->EndScene();
    dev.d->Present(nullptr, nullptr, nullptr, nullptr);
    dev.d->BeginScene();
    EXPECT_EQ(dev.px(3, 9), 0xFF000000u | 0x101010u * static_cast<uint32_t>(frame)) << frame;
  }
  EXPECT_EQ(dev.px(3, 2), 0xFF101010u);
  EXPECT_EQ(d3d9_test_frames_reused(dev.d), 0u);
}

// Queued draws run before a texture they sample goes away, and a render
// target drawn, then sampled, then drawn again gives what drawing one draw
// at a time gives, on one thread and on several.
TEST(D3d9Frame, QueuedDrawsMatchDrawingOneAtATime) {
  std::vector<uint32_t> out[3];
  for (int run = 0; run < 3; ++run) {
    Dev dev(96, 80);
    d3d9_test_set_raster_threads(dev.d, run == 2 ? 7 : 1);
    D3dRef<IDirect3DSurface9> ts;
    D3dRef<IDirect3DTexture9> target = make_target(dev.d, 64, 48, ts.out());
    auto pix = pattern(16, 16);
    for (size_t i = 0; i < pix.size(); ++i)
      pix[i] = (pix[i] & 0xFFFFFF) | static_cast<uint32_t>(i % 3 * 127) << 24;
    D3dRef<IDirect3DTexture9> t = make_texture(dev.d, 16, 16, pix);
    dev.d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev.d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev.d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev.d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev.d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    auto step = [&] {
      if (run == 0) dev.px(0, 0);  // reading the back buffer runs what is queued
    };
    for (int pass = 0; pass < 2; ++pass) {
      dev.d->SetRenderTarget(0, ts);
      dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0x40102030u + pass, 1, 0);
      dev.d->SetTexture(0, t);
      dev.quad(1.5f, 2.25f, 60.5f + pass, 45.75f, 0xFFFFFFFFu, 0, 0, 2, 2);
      dev.d->SetRenderTarget(0, dev.bb);
      if (pass == 0) dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080u, 1, 0);
      step();
      dev.d->SetTexture(0, target);
      dev.quad(3.0f + pass * 20, 5.5f, 90.0f, 77.0f - pass * 9, 0xE0FFFFFFu);
      step();
      dev.d->SetTexture(0, t);
      dev.quad(10.0f, 60.0f, 50.0f, 20.0f + pass, 0x80FFFFFFu);
      step();
    }
    t.reset();  // still sampled by the last queued draw
    dev.d->EndScene();
    dev.d->Present(nullptr, nullptr, nullptr, nullptr);
    dev.d->BeginScene();
    out[run] = read_all(dev.bb);
    dev.d->SetTexture(0, nullptr);
  }
  EXPECT_EQ(out[1], out[0]);
  EXPECT_EQ(out[2], out[0]);
}

// A draw of many primitives is sorted to the bands of rows it touches; each
// pixel must still meet the primitives it is covered by in the draw's order,
// the same as when the primitives come a few at a time (drawn whole by every
// band). Blending makes the order show; the shapes straddle band edges,
// reach outside the target and include lines and large points.
TEST(D3d9Frame, BinnedDrawMatchesItsPrimitivesInSmallDraws) {
  uint32_t seed = 12345;
  auto next = [&](float lo, float hi) {
    seed = seed * 1103515245u + 12345u;
    return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
  };
  std::vector<SV> tris, lines, points;
  for (int i = 0; i < 3 * 70; ++i)
    tris.push_back({next(-20, 116), next(-20, 100), 0, 1, 0x80000000u | (seed >> 8), 0, 0, 0, 0});
  for (int i = 0; i < 2 * 40; ++i)
    lines.push_back({next(-5, 100), next(-5, 85), 0, 1, 0xA0000000u | (seed >> 8), 0, 0, 0, 0});
  for (int i = 0; i < 40; ++i)
    points.push_back({next(-2, 98), next(-2, 82), 0, 1, 0x90000000u | (seed >> 8), 0, 0, 0, 0});
  std::vector<uint32_t> out[4];
  for (int run = 0; run < 4; ++run) {
    const bool whole = run % 2 == 0;
    Dev dev(96, 80);
    d3d9_test_set_raster_threads(dev.d, run < 2 ? 1 : 5);
    dev.d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev.d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev.d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev.d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    dev.d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060u, 1, 0);
    auto draw = [&](D3DPRIMITIVETYPE type, const std::vector<SV>& v, UINT per) {
      const UINT prims = static_cast<UINT>(v.size() / per);
      const UINT step = whole ? prims : 5;
      for (UINT first = 0; first < prims; first += step)
        ASSERT_EQ(dev.d->DrawPrimitiveUP(type, std::min(step, prims - first), &v[first * per], sizeof(SV)),
                  D3D_OK);
    };
    draw(D3DPT_TRIANGLELIST, tris, 3);
    draw(D3DPT_LINELIST, lines, 2);
    const float size = 3.5f;
    DWORD size_bits;
    std::memcpy(&size_bits, &size, 4);
    dev.d->SetRenderState(D3DRS_POINTSIZE, size_bits);
    draw(D3DPT_POINTLIST, points, 1);
    out[run] = read_all(dev.bb);
  }
  EXPECT_EQ(out[0], out[1]);
  EXPECT_EQ(out[2], out[1]);
  EXPECT_EQ(out[3], out[1]);
}

// A copy of a target whose bands each read only their own rows of it joins
// the pass that draws the target, band by band; a copy that reads rows of
// other bands waits for the whole target. Each case draws two frames with
// different pictures, so that rows read before they were drawn would show
// the first frame's pixels (on one thread, bands run top to bottom: a copy
// reading rows further down would meet them unwritten).
TEST(D3d9Frame, CopiesOfATargetReadItsRowsAfterTheyAreDrawn) {
  constexpr UINT kSide = 64;
  struct Case {
    DWORD filter;
    int shift;  // rows the copy reads below the pixel it writes
  } cases[] = {
      {D3DTEXF_POINT, 0}, {D3DTEXF_LINEAR, 0}, {D3DTEXF_POINT, 3}, {D3DTEXF_POINT, -5}, {D3DTEXF_LINEAR, 16}};
  for (const Case& c : cases)
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(testing::Message()
                   << "filter " << c.filter << ", shift " << c.shift << ", threads " << threads);
      Dev dev(kSide, kSide);
      d3d9_test_set_raster_threads(dev.d, threads);
      D3dRef<IDirect3DSurface9> ts;
      D3dRef<IDirect3DTexture9> target = make_target(dev.d, kSide, kSide, ts.out());
      std::vector<uint32_t> pictures[2] = {pattern(kSide, kSide), pattern(kSide, kSide)};
      for (uint32_t& p : pictures[1]) p ^= 0x00FFFFFFu;
      for (const std::vector<uint32_t>& picture : pictures) {
        D3dRef<IDirect3DTexture9> t = make_texture(dev.d, kSide, kSide, picture);
        dev.d->SetRenderTarget(0, ts);
        dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
        dev.d->SetTexture(0, t);
        dev.quad(-0.5f, -0.5f, kSide - 0.5f, kSide - 0.5f, 0xFFFFFFFFu);
        dev.d->SetRenderTarget(0, dev.bb);
        dev.d->SetTexture(0, target);
        dev.d->SetSamplerState(0, D3DSAMP_MAGFILTER, c.filter);
        dev.d->SetSamplerState(0, D3DSAMP_MINFILTER, c.filter);
        dev.d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        const float v0 = static_cast<float>(c.shift) / kSide;
        dev.quad(-0.5f, -0.5f, kSide - 0.5f, kSide - 0.5f, 0xFFFFFFFFu, 0, v0, 1, v0 + 1);
        dev.d->SetTexture(0, nullptr);
        dev.d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        dev.d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        dev.d->EndScene();
        ASSERT_EQ(dev.d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        dev.d->BeginScene();
        const std::vector<uint32_t> out = read_all(dev.bb);
        bool same = true;
        for (UINT y = 0; y < kSide && same; ++y)
          for (UINT x = 0; x < kSide && same; ++x) {
            const int from = std::clamp(static_cast<int>(y) + c.shift, 0, static_cast<int>(kSide) - 1);
            same = out[y * kSide + x] == picture[static_cast<UINT>(from) * kSide + x];
            EXPECT_TRUE(same) << "pixel " << x << ", " << y;
          }
      }
    }
}

// A large draw's vertex stage runs when the frame does, from copies of the
// vertices and indices taken at the call: changing them after the call
// changes nothing, a repeated frame is still dropped, and a changed vertex
// draws the frame again. The pixels are those of the same triangles drawn a
// few at a time (processed at the call).
TEST(D3d9Frame, LargeDrawsUseTheirVerticesAsTheyWereAtTheCall) {
  constexpr int kCols = 12, kRows = 9;
  std::vector<SV> grid;
  for (int y = 0; y <= kRows; ++y)
    for (int x = 0; x <= kCols; ++x)
      grid.push_back({x * 5.3f + 0.7f + (y % 2) * 0.4f, y * 5.1f + 0.9f, 0, 1,
                      0x90000000u | static_cast<uint32_t>(x * 0x150B00 + y * 0x1D), 0, 0, 0, 0});
  std::vector<WORD> idx;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x) {
      const WORD a = static_cast<WORD>(y * (kCols + 1) + x), b = static_cast<WORD>(a + 1),
                 c = static_cast<WORD>(a + kCols + 1), e = static_cast<WORD>(c + 1);
      for (WORD i : {a, b, c, b, e, c, a, e, b}) idx.push_back(i);  // overlapping, so the order shows
    }
  const UINT prims = static_cast<UINT>(idx.size() / 3);
  auto frame = [&](Dev& dev, std::vector<SV>& v, UINT per_draw, bool scribble) {
    dev.d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev.d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev.d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev.d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    dev.d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1, 0);
    for (UINT first = 0; first < prims; first += per_draw)
      ASSERT_EQ(dev.d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(v.size()),
                                              std::min(per_draw, prims - first), &idx[first * 3],
                                              D3DFMT_INDEX16, v.data(), sizeof(SV)),
                D3D_OK);
    std::vector<SV> kept = v;
    if (scribble)
      for (SV& s : v) s.x += 3.0f, s.colour ^= 0x00FFFFFFu;
    dev.d->EndScene();
    dev.d->Present(nullptr, nullptr, nullptr, nullptr);
    dev.d->BeginScene();
    v = kept;
  };
  std::vector<uint32_t> reference[2];
  {
    Dev dev(72, 56);
    std::vector<SV> v = grid;
    frame(dev, v, 2, false);
    reference[0] = read_all(dev.bb);
    v[20].y += 2.5f;
    frame(dev, v, 2, false);
    reference[1] = read_all(dev.bb);
  }
  ASSERT_NE(reference[0], reference[1]);
  for (unsigned threads : {1u, 6u}) {
    Dev dev(72, 56);
    d3d9_test_set_raster_threads(dev.d, threads);
    std::vector<SV> v = grid;
    frame(dev, v, prims, true);
    EXPECT_EQ(read_all(dev.bb), reference[0]);
    frame(dev, v, prims, true);
    EXPECT_EQ(d3d9_test_frames_reused(dev.d), 1u);
    EXPECT_EQ(read_all(dev.bb), reference[0]);
    v[20].y += 2.5f;
    frame(dev, v, prims, true);
    EXPECT_EQ(d3d9_test_frames_reused(dev.d), 1u);
    EXPECT_EQ(read_all(dev.bb), reference[1]);
  }
}

// A large draw is compared with the previous frame's by what it is made
// from, and where that differs by the triangles it makes: a change to its
// vertex stage's state, its cull mode or the vertices in its place in the
// frame draws the frame again where the triangles change, and a change they
// do not show (a negative zero in the world matrix, a cull mode that culls
// none of them) still repeats it. A vertex in the draw's range that no
// index names is projected with the rest, so it counts too.
TEST(D3d9Frame, LargeDrawsRepeatOnlyWhenTheyMakeTheSameTriangles) {
  struct XyzVertex {
    float x, y, z;
    D3DCOLOR colour;
  };
  constexpr int kCols = 8, kRows = 4;
  // Two grids (left and right), each with a vertex of its own past the
  // grid's that no index names but the draw's vertex range takes in.
  std::vector<XyzVertex> grids[2];
  std::vector<WORD> idx;
  for (int g = 0; g < 2; ++g) {
    for (int y = 0; y <= kRows; ++y)
      for (int x = 0; x <= kCols; ++x)
        grids[g].push_back({-0.95f + g * 0.97f + x * 0.11f + (y % 2) * 0.013f, -0.9f + y * 0.41f, 0.5f,
                            0xFF000000u | static_cast<uint32_t>((x * 0x1F0700 + y * 0x2B + g * 0x700000))});
    grids[g].insert(grids[g].begin() + kCols + 1, {0.3f, 0.3f, 0.5f, 0xFFFFFFFFu});  // unnamed
  }
  auto at = [&](int x, int y) { return static_cast<WORD>(y * (kCols + 1) + x + (y > 0 ? 1 : 0)); };
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x)
      for (WORD i : {at(x, y), at(x + 1, y), at(x, y + 1), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)})
        idx.push_back(i);
  ASSERT_GE(idx.size(), 96u);  // drawn on the workers
  const D3DMATRIX id = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
  struct Frame {
    D3DMATRIX world;
    DWORD cull = D3DCULL_NONE;
    bool swapped = false;
    std::vector<XyzVertex> v[2];
  };
  auto draw = [&](Dev& dev, const Frame& f) {
    dev.d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    dev.d->SetTransform(D3DTS_WORLD, &f.world);
    dev.d->SetTransform(D3DTS_VIEW, &id);
    dev.d->SetTransform(D3DTS_PROJECTION, &id);
    dev.d->SetRenderState(D3DRS_CULLMODE, f.cull);
    dev.d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1, 0);
    for (int g : {0, 1}) {
      const std::vector<XyzVertex>& v = f.v[f.swapped ? 1 - g : g];
      ASSERT_EQ(dev.d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(v.size()),
                                              static_cast<UINT>(idx.size() / 3), idx.data(), D3DFMT_INDEX16,
                                              v.data(), sizeof(XyzVertex)),
                D3D_OK);
    }
    dev.d->EndScene();
    dev.d->Present(nullptr, nullptr, nullptr, nullptr);
    dev.d->BeginScene();
  };
  Frame base;
  base.world = id;
  base.v[0] = grids[0];
  base.v[1] = grids[1];
  struct Case {
    const char* what;
    void (*change)(Frame&);
    bool repeats;
  };
  const Case cases[] = {
      {"world moved", [](Frame& f) { f.world.m[3][1] = 0.25f; }, false},
      {"world changed by nothing the vertices show", [](Frame& f) { f.world.m[0][1] = -0.0f; }, true},
      {"culled the way no triangle faces", [](Frame& f) { f.cull = D3DCULL_CW; }, true},
      {"culled the way they face", [](Frame& f) { f.cull = D3DCULL_CCW; }, false},
      {"draws swapped", [](Frame& f) { f.swapped = true; }, false},
      {"a named vertex moved", [](Frame& f) { f.v[1][3].y += 0.05f; }, false},
      {"a named vertex's colour", [](Frame& f) { f.v[0][2].colour ^= 0x00FF0000u; }, false},
      {"the vertex no index names", [](Frame& f) { f.v[0][kCols + 1].x = -0.7f; }, false},
  };
  for (unsigned threads : {1u, 4u})
    for (const Case& c : cases) {
      Frame changed = base;
      c.change(changed);
      std::vector<uint32_t> reference[2];
      {
        Dev dev(64, 48);
        draw(dev, base);
        reference[0] = read_all(dev.bb);
      }
      {
        Dev dev(64, 48);
        draw(dev, changed);
        reference[1] = read_all(dev.bb);
      }
      Dev dev(64, 48);
      d3d9_test_set_raster_threads(dev.d, threads);
      draw(dev, base);
      draw(dev, base);
      EXPECT_EQ(d3d9_test_frames_reused(dev.d), 1u) << c.what;
      EXPECT_EQ(read_all(dev.bb), reference[0]) << c.what;
      draw(dev, changed);
      EXPECT_EQ(d3d9_test_frames_reused(dev.d), c.repeats ? 2u : 1u)
          << c.what << ", " << threads << " threads";
      EXPECT_EQ(read_all(dev.bb), reference[1]) << c.what;
      // The frame after it is compared with the last one drawn.
      draw(dev, base);
      EXPECT_EQ(d3d9_test_frames_reused(dev.d), c.repeats ? 3u : 1u) << c.what;
      EXPECT_EQ(read_all(dev.bb), reference[0]) << c.what;
    }
}

}  // namespace

// Blend-weight formats: XYZBn carries n betas after the position; with
// LASTBETA_UBYTE4 the last of them holds the four bone indices. The device
// takes the exact platform stride (one byte less is refused) and reads the
// colour behind the betas, so a skinned mesh draws (in its bind pose, since
// nothing turns vertex blending on).
TEST(D3d9Raster, BlendWeightFormatsHaveThePlatformStrideAndOffsets) {
  struct Case {
    DWORD position;
    int betas;
  };
  constexpr Case kCases[] = {
      {D3DFVF_XYZB1, 1}, {D3DFVF_XYZB2, 2}, {D3DFVF_XYZB3, 3}, {D3DFVF_XYZB4, 4}, {D3DFVF_XYZB5, 5}};
  for (const Case& c : kCases) {
    for (DWORD last : {0u, D3DFVF_LASTBETA_UBYTE4}) {
      SCOPED_TRACE(testing::Message() << "fvf position " << c.position << " last beta " << last);
      Dev dev(8, 8);
      D3DMATRIX m = identity();
      dev.d->SetTransform(D3DTS_WORLD, &m);
      dev.d->SetTransform(D3DTS_VIEW, &m);
      dev.d->SetTransform(D3DTS_PROJECTION, &m);
      const DWORD fvf = c.position | last | D3DFVF_DIFFUSE | D3DFVF_TEX1;
      const UINT stride = 12 + 4 * c.betas + 4 + 8;
      ASSERT_EQ(dev.d->SetFVF(fvf), D3D_OK);
      // One triangle over the whole viewport; the betas hold a pattern that
      // no colour read from the wrong place would match.
      std::vector<uint8_t> bytes(3 * stride, 0x5A);
      const float xy[3][2] = {{-1, -1}, {-1, 3}, {3, -1}};
      for (int v = 0; v < 3; ++v) {
        uint8_t* p = bytes.data() + v * stride;
        const float pos[3] = {xy[v][0], xy[v][1], 0.5f};
        std::memcpy(p, pos, 12);
        const uint32_t colour = 0xFF10C020u;
        std::memcpy(p + 12 + 4 * c.betas, &colour, 4);
      }
      dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
      EXPECT_EQ(dev.d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, bytes.data(), stride - 1), D3DERR_INVALIDCALL);
      ASSERT_EQ(dev.d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, bytes.data(), stride), D3D_OK);
      EXPECT_EQ(dev.px(3, 3), 0xFF10C020u);
    }
  }
}
