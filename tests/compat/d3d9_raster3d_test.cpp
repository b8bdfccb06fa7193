// The 3D spans (lit, depth-tested, textured, fogged, alpha-tested and
// blended draws) against the general path: the same pixels and depths,
// byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "support/d3d9_fixtures.h"

namespace {

// Field order has to follow kModelFvf: position, diffuse colour, then one pair of texture
// coordinates, 24 bytes in all, since the draws pass sizeof as the stride.
struct ModelVertex {
  float x, y, z;
  D3DCOLOR colour;
  float u, v;
};
constexpr DWORD kModelFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Laid out as kScreenFvf reads it, 28 bytes. The position is already in pixels, so the matrices
// set in draw() do not touch it.
struct ScreenVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
  float u, v;
};
constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// One draw state of the cases below.
struct Case {
  const char* name;
  DWORD colour_op, alpha_op;  // stage 0, over TEXTURE and DIFFUSE
  int texture;                // index into the textures, -1 for none
  DWORD filter, address;
  bool fog;
  // Zero can stand for "off" here and in alpha_func and src_blend because the D3DCMP and D3DBLEND
  // values start at 1.
  DWORD zfunc;  // 0: no depth test
  bool zwrite;
  bool screen;           // pretransformed: equal 1/w (no perspective)
  bool target_texture;   // an A8R8G8B8 target rather than the X8R8G8B8 back buffer
  // Bit 0 is red, then green, blue and alpha: 0x5 writes red and blue, 0xB all but blue.
  DWORD write_mask = 0xF;
  DWORD alpha_func = 0;  // 0: no alpha test (else against 0x60)
  DWORD src_blend = 0, dst_blend = 0;  // 0: no blending
};

// Both vectors hold kW * kH entries row by row, so entry y * kW + x is the same pixel in each and
// in the result of another run.
struct Result {
  std::vector<uint32_t> colour;
  std::vector<float> depth;
};

constexpr UINT kW = 97, kH = 83;

// Renders one case on a device of its own, so no state carries over between runs. Texels and
// vertices come from fixed seeds; for a given case, two calls differ only in the fast-path and
// thread settings, and any difference in the result comes from those or from the AVX2 switch the
// caller sets.
Result draw(const Case& c, bool fast, unsigned threads) {
  D3dRef<IDirect3DDevice9> d(d3d9_test_create_device(kW, kH, true));
  d3d9_test_set_fast_paths(d, fast);
  d3d9_test_set_raster_threads(d, threads);
  D3dRef<IDirect3DSurface9> bb, target_surface, depth;
  d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out());
  d->GetDepthStencilSurface(depth.out());
  D3dRef<IDirect3DTexture9> target;
  IDirect3DSurface9* surface = bb;
  if (c.target_texture) {
    d->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, target.out(), nullptr);
    target->GetSurfaceLevel(0, target_surface.out());
    surface = target_surface;
    // Bound before the clear and the draws so that they land here. The texture has the size of the
    // device's depth buffer, which stays bound.
    d->SetRenderTarget(0, surface);
  }
  // Textures: power-of-two, not, X8R8G8B8 (alpha read as opaque), and one
  // texel.
  struct Size {
    UINT w, h;
    D3DFORMAT format;
  };
  const Size sizes[] = {{32, 16, D3DFMT_A8R8G8B8}, {12, 20, D3DFMT_A8R8G8B8}, {16, 16, D3DFMT_X8R8G8B8},
                        {1, 1, D3DFMT_A8R8G8B8}};
  D3dRef<IDirect3DTexture9> texture;
  if (c.texture >= 0) {
    const Size& s = sizes[c.texture];
    d->CreateTexture(s.w, s.h, 1, 0, s.format, D3DPOOL_MANAGED, texture.out(), nullptr);
    D3DLOCKED_RECT lr{};
    texture->LockRect(0, &lr, nullptr, 0);
    // Restarted on each call, so each run samples the same texels. The multiplication wraps at 32
    // bits, and the top byte gives the alpha test and the blend varied alphas.
    uint32_t seed = 11;
    for (UINT y = 0; y < s.h; ++y)
      for (UINT x = 0; x < s.w; ++x) {
        seed = seed * 1103515245u + 12345u;
        // Pitch counts bytes and may exceed the width times four, so the row is found in bytes
        // before the cast to texels.
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] = seed;
      }
    texture->UnlockRect(0);
    d->SetTexture(0, texture);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, c.filter);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, c.filter);
    d->SetSamplerState(0, D3DSAMP_ADDRESSU, c.address);
    d->SetSamplerState(0, D3DSAMP_ADDRESSV, c.address);
  }
  // With the texture as argument 1 and the vertex colour as argument 2, SELECTARG1 shows the
  // texture alone, SELECTARG2 the vertex colour alone and MODULATE their product. The case without
  // a texture uses SELECTARG2 for both, so it does not depend on an unbound stage.
  d->SetTextureStageState(0, D3DTSS_COLOROP, c.colour_op);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, c.alpha_op);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  // The vertices carry no normals; with lighting off their diffuse colour is used directly.
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  // Random corners wind either way, and the default mode would drop about half of the triangles.
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->SetRenderState(D3DRS_COLORWRITEENABLE, c.write_mask);
  // Turning the depth test off also stops depth writes, so zwrite matters only where zfunc is set.
  d->SetRenderState(D3DRS_ZENABLE, c.zfunc ? D3DZB_TRUE : D3DZB_FALSE);
  if (c.zfunc) d->SetRenderState(D3DRS_ZFUNC, c.zfunc);
  d->SetRenderState(D3DRS_ZWRITEENABLE, c.zwrite);
  if (c.alpha_func) {
    d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    d->SetRenderState(D3DRS_ALPHAFUNC, c.alpha_func);
    // GREATEREQUAL keeps alphas 96 to 255, LESS keeps 0 to 95.
    d->SetRenderState(D3DRS_ALPHAREF, 0x60);
  }
  if (c.src_blend) {
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, c.src_blend);
    d->SetRenderState(D3DRS_DESTBLEND, c.dst_blend);
  }
  if (c.fog) {
    d->SetRenderState(D3DRS_FOGENABLE, TRUE);
    d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    // Float states travel as their bit patterns in a DWORD. The factor is (15 - z) / 13, clamped:
    // 1 up to depth 2, 0.5 at 8.5 and 0 from 15 on, so the model triangles, centred at depths 1.5
    // to 19.5, cover clear, partial and full fog.
    d->SetRenderState(D3DRS_FOGSTART, float_bits(2.0f));
    d->SetRenderState(D3DRS_FOGEND, float_bits(15.0f));
    d->SetRenderState(D3DRS_FOGCOLOR, 0xFF8099B3u);
  }
  D3DMATRIX id{}, proj{};
  id._11 = id._22 = id._33 = id._44 = 1;
  const float zn = 1, zf = 40;
  // Row-vector perspective with w = z: depth is 40/39 * (1 - 1/z), which gives 0 at z = 1, about
  // 0.51 at z = 2 and 1 at z = 40.
  proj._11 = 1, proj._22 = 1, proj._33 = zf / (zf - zn), proj._34 = 1, proj._43 = -zn * zf / (zf - zn);
  d->SetTransform(D3DTS_WORLD, &id);
  d->SetTransform(D3DTS_VIEW, &id);
  d->SetTransform(D3DTS_PROJECTION, &proj);
  d->BeginScene();
  // GREATEREQUAL needs a buffer cleared to 0; against 1.0 almost nothing would pass. The test
  // later takes colour 0x102030 to mean an untouched pixel.
  d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x80102030u, c.zfunc == D3DCMP_GREATEREQUAL ? 0.0f : 1.0f,
           0);

  // Random triangles, most of a pixel or two (many cover no pixel centre),
  // some across the whole target and past its edges, in one large draw
  // (binned to bands of rows) and a few small ones.
  std::mt19937 rng(1234);
  // Every random value comes from one generator, and braced initialisers evaluate left to right,
  // so an added or removed call changes all the triangles after it.
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  auto colour = [&] { return static_cast<D3DCOLOR>(rng()); };
  const int kTriangles = 3000;
  if (c.screen) {
    std::vector<ScreenVertex> v;
    for (int t = 0; t < kTriangles; ++t) {
      const bool large = t % 50 == 0;
      // Centres lie up to 10 pixels outside the target on each side.
      const float cx = unit(rng) * (kW + 20) - 10, cy = unit(rng) * (kH + 20) - 10;
      const float r = large ? 60.0f : 0.3f + 2.5f * unit(rng);
      const float z = unit(rng);
      // On a grid of quarter pixels, so that edges often pass through
      // pixel centres exactly.
      auto quarter = [](float f) { return std::round(f * 4.0f) / 4.0f; };
      // The shared 1/w of 0.5 makes interpolation linear on screen. Texture coordinates run from
      // -1 to 2, so wrapping and clamping both come into play.
      for (int k = 0; k < 3; ++k)
        v.push_back({quarter(cx + r * (unit(rng) * 2 - 1)), quarter(cy + r * (unit(rng) * 2 - 1)),
                     z + 0.1f * unit(rng), 0.5f, colour(), unit(rng) * 3 - 1, unit(rng) * 3 - 1});
    }
    // Thin slivers from the left edge along long edges between whole
    // pixels, whose rows meet them exactly at pixel centres: the edge
    // crossing must round as the general path rounds it (near x = 0 a
    // rounding error there is not lost in the addition of the start).
    std::uniform_int_distribution<int> px(-10, 80), run(1, 90), rise(2, 80);
    // For example, run 6 and rise 4 from (0, 10) give the edge to (6, 14), which crosses row 12 at
    // exactly x = 3; the third corner (4.5, 12) leaves a sliver 1.5 pixels wide there.
    for (int t = 0; t < 600; ++t) {
      const float x0 = 0.0f, y0 = static_cast<float>(px(rng));
      const float x1 = x0 + static_cast<float>(run(rng)), y1 = y0 + static_cast<float>(rise(rng));
      const float z = unit(rng);
      v.push_back({x0, y0, z, 0.5f, colour(), unit(rng), unit(rng)});
      v.push_back({x1, y1, z, 0.5f, colour(), unit(rng), unit(rng)});
      v.push_back({(x0 + x1) / 2 + 1.5f, (y0 + y1) / 2, z, 0.5f, colour(), unit(rng), unit(rng)});
    }
    // The first draw takes 2000 triangles and the rest go five at a time: 3600 triangles make one
    // large draw and 320 small ones. The step tests first before changing it, so it matches the
    // count just drawn.
    for (size_t first = 0; first < v.size(); first += 3 * (first == 0 ? 2000 : 5)) {
      const UINT count = static_cast<UINT>(std::min<size_t>(first == 0 ? 2000 : 5, (v.size() - first) / 3));
      d->SetFVF(kScreenFvf);
      EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, count, &v[first], sizeof(ScreenVertex)), D3D_OK);
    }
  } else {
    std::vector<ModelVertex> v;
    for (int t = 0; t < kTriangles; ++t) {
      const bool large = t % 50 == 0;
      const float z = 1.5f + 18.0f * unit(rng);
      // Scaling by z cancels the perspective divide, so centres spread evenly to 1.2 times the
      // half-width and half-height of the view at any depth.
      const float cx = (unit(rng) * 2.4f - 1.2f) * z, cy = (unit(rng) * 2.4f - 1.2f) * z;
      // Here too z cancels: 48 is about half the target's width in pixels, so a small triangle
      // reaches 0.3 to 2.8 pixels across whatever its depth.
      const float r = (large ? 0.8f : (0.3f + 2.5f * unit(rng)) / 48.0f) * z;
      for (int k = 0; k < 3; ++k) {
        // Large triangles tilt by up to 4 units, so corners of near ones can fall in front of the
        // near plane or behind the eye and have to be clipped.
        const float tilt = large ? 8.0f * (unit(rng) - 0.5f) : 0.2f * r * (unit(rng) - 0.5f);
        v.push_back({cx + r * (unit(rng) * 2 - 1), cy + r * (unit(rng) * 2 - 1), z + tilt, colour(),
                     unit(rng) * 3 - 1, unit(rng) * 3 - 1});
      }
    }
    for (size_t first = 0; first < v.size(); first += 3 * (first == 0 ? 2000 : 5)) {
      const UINT count = static_cast<UINT>(std::min<size_t>(first == 0 ? 2000 : 5, (v.size() - first) / 3));
      d->SetFVF(kModelFvf);
      EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, count, &v[first], sizeof(ModelVertex)), D3D_OK);
    }
  }
  d->EndScene();
  Result r;
  UINT w = 0, h = 0;
  d3d9_test_read_surface(surface, &r.colour, &w, &h);
  for (UINT y = 0; y < kH; ++y)
    for (UINT x = 0; x < kW; ++x) r.depth.push_back(d3d9_test_depth(depth, x, y));
  d->SetRenderTarget(0, bb);
  return r;
}

TEST(D3d9Raster3D, SpansMatchTheGeneralPath) {
  const Case cases[] = {
      {"textured, fogged, LESS", D3DTOP_MODULATE, D3DTOP_SELECTARG1, 0, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, true,
       D3DCMP_LESS, true, false, false},
      {"plain, LESSEQUAL", D3DTOP_SELECTARG2, D3DTOP_SELECTARG2, -1, D3DTEXF_POINT, D3DTADDRESS_WRAP, false,
       D3DCMP_LESSEQUAL, true, false, true},
      {"point, clamp, odd size, no depth writes", D3DTOP_MODULATE, D3DTOP_MODULATE, 1, D3DTEXF_POINT,
       D3DTADDRESS_CLAMP, true, D3DCMP_LESSEQUAL, false, false, true},
      {"linear, clamp, X8 texture, GREATEREQUAL", D3DTOP_SELECTARG1, D3DTOP_MODULATE, 2, D3DTEXF_LINEAR,
       D3DTADDRESS_CLAMP, false, D3DCMP_GREATEREQUAL, true, false, false},
      {"one texel, no depth", D3DTOP_MODULATE, D3DTOP_SELECTARG1, 3, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, true, 0,
       false, false, true},
      {"screen space, textured, depth", D3DTOP_MODULATE, D3DTOP_SELECTARG1, 1, D3DTEXF_LINEAR,
       D3DTADDRESS_WRAP, false, D3DCMP_LESS, true, true, false},
      {"screen space, odd size, write mask", D3DTOP_MODULATE, D3DTOP_MODULATE, 1, D3DTEXF_POINT,
       D3DTADDRESS_WRAP, false, D3DCMP_LESSEQUAL, true, true, true, 0x5},
      {"fogged, write mask", D3DTOP_MODULATE, D3DTOP_SELECTARG1, 0, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, true,
       D3DCMP_LESS, true, false, true, 0xB},
      {"alpha test, source-alpha blend, fogged", D3DTOP_MODULATE, D3DTOP_MODULATE, 0, D3DTEXF_LINEAR,
       D3DTADDRESS_WRAP, true, D3DCMP_LESSEQUAL, true, false, true, 0xF, D3DCMP_GREATEREQUAL, D3DBLEND_SRCALPHA,
       D3DBLEND_INVSRCALPHA},
      {"added, no depth writes", D3DTOP_MODULATE, D3DTOP_SELECTARG1, 1, D3DTEXF_POINT, D3DTADDRESS_CLAMP, false,
       D3DCMP_LESS, false, false, false, 0xF, 0, D3DBLEND_ONE, D3DBLEND_ONE},
      {"alpha test, screen space", D3DTOP_SELECTARG2, D3DTOP_SELECTARG1, 0, D3DTEXF_LINEAR, D3DTADDRESS_WRAP,
       false, D3DCMP_LESSEQUAL, true, true, true, 0xF, D3DCMP_LESS},
  };
  for (const Case& c : cases) {
    // The reference is drawn once per case, by the general path on one thread.
    const Result general = draw(c, false, 1);
    // One and four threads, and one without the AVX2 forms.
    for (unsigned run = 0; run < 3; ++run) {
      const unsigned threads = run == 1 ? 4 : 1;
      // The switch takes no device, so it is set before draw() creates one and put back straight
      // after, leaving the next case's reference and later tests with the default.
      d3d9_test_set_avx2(run != 2);
      const Result fast = draw(c, true, threads);
      d3d9_test_set_avx2(true);
      size_t colour_diff = 0, depth_diff = 0, covered = 0;
      for (size_t i = 0; i < general.colour.size(); ++i) {
        colour_diff += general.colour[i] != fast.colour[i];
        // Comparing bytes tells -0.0 from 0.0 and lets identical NaNs match, which == would not.
        depth_diff += std::memcmp(&general.depth[i], &fast.depth[i], sizeof(float)) != 0;
        // Alpha is left out, and a drawn pixel that happens to equal the clear colour goes
        // uncounted, so this can only fall short. Of 8051 pixels, more than 2012 must count.
        covered += (general.colour[i] & 0xFFFFFF) != 0x102030u;
      }
      const char* form = run == 2 ? ", SSE2" : "";
      EXPECT_EQ(colour_diff, 0u) << c.name << ", " << threads << " threads" << form;
      // In the case without a depth test this checks that neither path disturbs the cleared
      // depths.
      EXPECT_EQ(depth_diff, 0u) << c.name << ", " << threads << " threads" << form;
      // The triangles reach much of the target, so the comparison sees them.
      EXPECT_GT(covered, general.colour.size() / 4) << c.name;
    }
  }
}

}  // namespace
