// The front of the draw: the vertex stage's path for the usual mesh against
// the general stage (random vertices, matrices, lights, materials and fog
// settings must give the same clip vertices byte for byte, NaNs aside), the
// index range of a draw, the triangles primitive setup drops before the
// walk, and the row rounding that setup and the walk share.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "compat/d3d9/d3d9_pipeline.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "support/d3d9_fixtures.h"
#include "support/d3d9_quads.h"

namespace {

using d3d9sw::ClipVertex;
using d3d9sw::VertexFog;
using d3d9sw::VertexSetup;

struct Random {
  std::mt19937 gen{20270103};
  float in(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); }
  // Mostly ordinary values, now and then one on an edge of the arithmetic.
  float value(float scale) {
    static const float edges[] = {0.0f,
                                  -0.0f,
                                  1.0f,
                                  -1.0f,
                                  1e-30f,
                                  1e30f,
                                  std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN()};
    return pick(16) == 0 ? edges[pick(8)] : in(-scale, scale);
  }
  void matrix(D3DMATRIX& m) {
    for (auto& row : m.m)
      for (float& f : row) f = value(4.0f);
  }
};

// A setup of the kind the usual mesh gets, drawn at random.
VertexSetup random_setup(Random& r, DWORD fvf) {
  VertexSetup vs;
  vs.layout = d3d9sw::layout_from_fvf(fvf);
  r.matrix(vs.world);
  r.matrix(vs.world_view);
  r.matrix(vs.wvp);
  for (auto& row : vs.nmat)
    for (float& f : row) f = r.value(2.0f);
  vs.lighting = r.pick(4) != 0;
  vs.normalize = r.pick(2) != 0;
  for (float& f : vs.ambient) f = r.in(0.0f, 1.0f);
  float* mat[] = {&vs.material.Diffuse.r, &vs.material.Ambient.r, &vs.material.Specular.r,
                  &vs.material.Emissive.r};
  for (float* c : mat)
    for (int i = 0; i < 4; ++i) c[i] = r.in(-0.5f, 1.5f);
  const int lights = r.pick(4);
  for (int i = 0; i < lights; ++i) {
    VertexSetup::Light li{};
    li.type = D3DLIGHT_DIRECTIONAL;
    for (int c = 0; c < 4; ++c) li.diffuse[c] = r.in(0, 1), li.ambient[c] = r.in(0, 0.5f);
    li.dir = {r.value(1), r.value(1), r.value(1)};
    vs.lights.push_back(li);
  }
  static const DWORD modes[] = {D3DFOG_NONE, D3DFOG_LINEAR, D3DFOG_EXP, D3DFOG_EXP2};
  vs.vertex_fog = r.pick(3) == 0 ? VertexFog::none : VertexFog::from_mode;
  vs.fog_mode = modes[r.pick(4)];
  vs.range_fog = r.pick(2) != 0;
  vs.fog_start = r.in(-2, 10);
  vs.fog_end = r.pick(8) == 0 ? vs.fog_start : r.in(-2, 40);
  vs.fog_density = r.in(0, 2);
  vs.set_count = r.pick(3);
  for (int s = 0; s < vs.set_count; ++s) vs.sets[s] = r.pick(3) - (r.pick(8) == 0 ? 9 : 0);
  vs.point_size = r.in(0, 8);
  return vs;
}

TEST(D3d9FrontEnd, CommonMeshPathGivesTheGeneralStagesBits) {
  Random r;
  const DWORD fvfs[] = {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, D3DFVF_XYZ | D3DFVF_TEX2, D3DFVF_XYZ,
                        D3DFVF_XYZ | D3DFVF_NORMAL};
  for (int round = 0; round < 400; ++round) {
    const VertexSetup vs = random_setup(r, fvfs[r.pick(4)]);
    ASSERT_TRUE(d3d9sw::common_vertex_path(vs));
    // Runs of four and what is left over.
    const size_t kCount = 29 + static_cast<size_t>(r.pick(8));
    const UINT stride = vs.layout.stride;
    std::vector<uint8_t> bytes(kCount * stride);
    for (size_t i = 0; i < bytes.size(); i += 4) {
      const float f = r.value(3.0f);
      std::memcpy(&bytes[i], &f, 4);
    }
    // Both start from the same bytes, so that what neither writes compares
    // equal too.
    std::vector<ClipVertex> general(kCount), common(kCount);
    std::memset(general.data(), 0x5A, kCount * sizeof(ClipVertex));
    std::memset(common.data(), 0x5A, kCount * sizeof(ClipVertex));
    for (size_t i = 0; i < kCount; ++i) d3d9sw::process_vertex(vs, bytes.data() + i * stride, general[i]);
    d3d9sw::process_vertices(vs, bytes.data(), stride, kCount, common.data());
    // Byte for byte, but for NaNs: which NaN an operation gives when both of
    // its operands are NaNs (or it makes one of a NaN operand) is the
    // compiler's choice of operand order, not the arithmetic's.
    for (size_t i = 0; i < kCount; ++i) {
      const auto* g = reinterpret_cast<const uint32_t*>(&general[i]);
      const auto* c = reinterpret_cast<const uint32_t*>(&common[i]);
      for (size_t f = 0; f < sizeof(ClipVertex) / 4; ++f) {
        float gf, cf;
        std::memcpy(&gf, g + f, 4), std::memcpy(&cf, c + f, 4);
        if (std::isnan(gf) && std::isnan(cf)) continue;
        ASSERT_EQ(g[f], c[f]) << "round " << round << " vertex " << i << " word " << f;
      }
    }
  }
}

TEST(D3d9FrontEnd, OtherStatesKeepTheGeneralStage) {
  Random r;
  VertexSetup vs = random_setup(r, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  vs.lighting = true;
  ASSERT_TRUE(d3d9sw::common_vertex_path(vs));
  VertexSetup point = vs;
  point.lights.push_back({});
  point.lights.back().type = D3DLIGHT_POINT;
  VertexSetup specular = vs;
  specular.specular = true;
  VertexSetup planes = vs;
  planes.clip_plane_count = 1;
  VertexSetup coloured = vs;
  coloured.layout = d3d9sw::layout_from_fvf(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  VertexSetup screen = vs;
  screen.pretransformed = true;
  for (const VertexSetup* other : {&point, &specular, &planes, &coloured, &screen})
    EXPECT_FALSE(d3d9sw::common_vertex_path(*other));
}

// Triangles of one colour each, small and near pixel centres and the clip
// rectangle's edges, shared-vertex (smooth shading) against each with its
// own vertices (flat shading, whose triangles primitive setup drops only
// when they have no row): a triangle dropped for lying beside the clip
// columns must not have covered a pixel.
TEST(D3d9FrontEnd, TrianglesDroppedAtSetupCoverNoPixel) {
  D3dRef<IDirect3DDevice9> d(d3d9_test_create_device(40, 32));
  D3dRef<IDirect3DSurface9> bb;
  d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out());
  d->SetFVF(kQuadFvf);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  const RECT scissor{5, 4, 33, 27};
  d->SetScissorRect(&scissor);
  d->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  // Whole and half pixels, and a hair either side of the clip edges.
  const float edges[] = {5.0f, 33.0f, 4.0f, 27.0f, 32.0f, 26.0f};
  Random r;
  std::vector<QuadVertex> v;
  for (int t = 0; t < 3000; ++t) {
    const D3DCOLOR c = 0xFF000000u | static_cast<D3DCOLOR>(t * 2654435761u >> 8);
    const float size = r.in(0.0f, 2.5f);
    float x = r.pick(3) == 0 ? edges[r.pick(6)] : static_cast<float>(r.pick(80)) * 0.5f;
    float y = r.pick(3) == 0 ? edges[r.pick(6)] : static_cast<float>(r.pick(64)) * 0.5f;
    if (r.pick(2)) x = std::nextafter(x, r.pick(2) ? 0.0f : 64.0f);
    for (int k = 0; k < 3; ++k) {
      const float vx = k == 0 ? x : x + (r.pick(4) ? r.in(-size, size) : 0.0f);
      const float vy = k == 0 ? y : y + (r.pick(4) ? r.in(-size, size) : 0.0f);
      v.push_back({vx, vy, 0.5f, 1.0f, c, 0, 0, 0, 0});
    }
  }
  std::vector<uint32_t> pixels[2];
  for (int flat = 0; flat < 2; ++flat) {
    d->SetRenderState(D3DRS_SHADEMODE, flat ? D3DSHADE_FLAT : D3DSHADE_GOURAUD);
    d->BeginScene();
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
    for (size_t t = 0; t < 3000; t += 300)
      ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 300, &v[3 * t], sizeof(QuadVertex)), D3D_OK);
    d->EndScene();
    UINT w, h;
    ASSERT_TRUE(d3d9_test_read_surface(bb, &pixels[flat], &w, &h));
  }
  size_t drawn = 0;
  for (uint32_t p : pixels[0]) drawn += p != 0xFF000000u;
  EXPECT_GT(drawn, 200u);
  EXPECT_EQ(pixels[0], pixels[1]);
}

// A draw's vertex range from its indices, every index width and length
// about the eight-index steps, the extreme values included.
TEST(D3d9FrontEnd, DrawSourceRangeIsTheLeastAndGreatestIndex) {
  Random r;
  for (int round = 0; round < 300; ++round) {
    const UINT prims = 1 + static_cast<UINT>(r.pick(14));
    std::vector<uint16_t> i16(prims * 3);
    std::vector<uint32_t> i32(prims * 3);
    for (size_t i = 0; i < i16.size(); ++i) {
      const int pick = r.pick(10);
      i16[i] = pick == 0 ? 0 : pick == 1 ? 0xFFFF : static_cast<uint16_t>(r.pick(0x10000));
      i32[i] = i16[i] * 3u;
    }
    const int base = r.pick(3) - 1;
    for (bool wide : {false, true}) {
      uint32_t least = UINT32_MAX, most = 0;
      for (size_t i = 0; i < i16.size(); ++i) {
        const uint32_t v = wide ? i32[i] : i16[i];
        least = std::min(least, v), most = std::max(most, v);
      }
      d3d9sw::DrawSource src{
          D3DPT_TRIANGLELIST, prims, wide ? static_cast<const void*>(i32.data()) : i16.data(), wide, base, 0};
      const int64_t lo = int64_t{least} + base, hi = int64_t{most} + base;
      const bool valid = lo >= 0;
      EXPECT_EQ(d3d9sw::draw_source_range(src, static_cast<UINT>(hi + 1)), valid);
      if (valid) {
        EXPECT_EQ(src.lo, lo);
        EXPECT_EQ(src.hi, hi);
      }
      d3d9sw::DrawSource short_of = src;
      EXPECT_FALSE(d3d9sw::draw_source_range(short_of, static_cast<UINT>(std::max<int64_t>(hi, 0))));
    }
  }
}

// The rounding as the library's ceil gives it, held within +-1e9.
int reference_ceil(double v) {
  if (std::isnan(v)) return 0;
  const double c = std::ceil(v);
  return c < -1e9 ? -1000000000 : c > 1e9 ? 1000000000 : static_cast<int>(c);
}

TEST(D3d9FrontEnd, RowRoundingIsTheCeilingHeldInRange) {
  std::vector<double> values = {std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                0.0,
                                -0.0,
                                1e-300,
                                -1e-300,
                                0.5,
                                -0.5,
                                1.0,
                                -1.0,
                                2.5,
                                -2.5,
                                1e9,
                                -1e9,
                                1e9 + 0.5,
                                -1e9 - 0.5,
                                1e9 - 0.5,
                                -1e9 + 0.5,
                                3e9,
                                -3e9,
                                std::nextafter(1e9, 0.0),
                                std::nextafter(-1e9, 0.0),
                                std::nextafter(7.0, 8.0),
                                std::nextafter(7.0, 6.0),
                                std::nextafter(-7.0, -8.0),
                                std::nextafter(-7.0, -6.0)};
  Random r;
  for (int i = 0; i < 20000; ++i)
    values.push_back(static_cast<double>(r.in(-1e4f, 1e4f)) * (r.pick(2) ? 1.0 : 1e-3));
  for (double v : values) EXPECT_EQ(d3d9sw::ceil_int(v), reference_ceil(v)) << v;
}

}  // namespace
