// Static models: building a 65535-triangle mesh description from a model
// chunk (flat, as the loader builds a model of more than 65534 triangles,
// and for comparison indexed at 65534), and one engine frame whose 512 x 512
// render target draws 100 lit static models of 2048 triangles each (about
// 200 000 triangles), at one raster thread and at all of them. The frame
// time covers object updates, the draw list, the target's 3D pass (level of
// detail, culling, bucketing and sorting, the per-model draws) and the main
// screen, with the target read back so that the raster work is waited for.
//
// BM_DeviceModels draws the same geometry straight through the device, as
// the reference program gl_models draws it (its first lines say how): 10
// indexed 32 x 32-cell grids, 100 objects in a 10 x 10 wall, a 512 x 512
// target with 16-bit depth, a directional light and ambient per vertex, and
// optionally a 256 x 256 bilinear texture and linear fog from 5 to 30; then
// a 1024 x 768 back buffer cleared. After the benchmarks, the comparison
// interleaves the device's frame with gl_models (from the folder FRAME_PEERS
// names, when it is set) and with the engine's frame, at 1, 4 and all
// threads, and prints the ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/frame_peers.h"
#include "bench/headless.h"
#include "bench/target_coverage.h"
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "math/matrix.h"
#include "render/display.h"
#include "render/render_target.h"
#include "render/texture.h"
#include "resources/mesh_builder.h"
#include "resources/model_pool.h"
#include "resources/registry.h"
#include "scene/light.h"
#include "scene/static_model.h"
#include "support/d3d9_fixtures.h"
#include "support/engine_window.h"
#include "support/model_fixtures.h"
#include "support/standard_camera.h"

namespace {

constexpr int kTargetSize = 512;
constexpr int kObjects = 100;
constexpr int kModels = 10;
constexpr int kTrianglesPerModel = 2048;
constexpr int kGroup = 1;

// A grid of exactly the given number of triangles: whole rows of 2 x cells.
resset::MdlModel strip_grid(int triangles) {
  resset::MdlModel m;
  m.name = "big";
  m.normals = {{0, 0, -1}};
  const int cells = 256;
  const int rows = (triangles + 2 * cells - 1) / (2 * cells);
  for (int y = 0; y <= rows; ++y)
    for (int x = 0; x <= cells; ++x) {
      m.positions.push_back({static_cast<float>(x), static_cast<float>(-y), 0.0f});
      m.uvs.push_back({static_cast<float>(x) / cells, static_cast<float>(y) / static_cast<float>(rows)});
    }
  auto at = [&](int x, int y) { return static_cast<uint16_t>(y * (cells + 1) + x); };
  for (int t = 0; t < triangles; ++t) {
    const int q = t / 2, x = q % cells, y = q / cells;
    const uint16_t c[4] = {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)};
    for (int k : (t % 2 == 0) ? std::vector<int>{0, 1, 2} : std::vector<int>{0, 2, 3}) {
      m.position_indices.push_back(c[k]);
      m.uv_indices.push_back(c[k]);
      m.normal_indices.push_back(0);
    }
  }
  m.triangle_count = static_cast<uint32_t>(triangles);
  m.materials = {{"", 0, 0, m.triangle_count - 1}};
  resset::mdl_fill_bounds(&m);
  return m;
}

void BM_BuildMesh(benchmark::State& state) {
  const bool flat = state.range(0) == 0;
  const resset::Bytes payload = resset::mdl_payload(strip_grid(flat ? 65535 : 65534));
  for (auto _ : state) {
    MeshDesc desc{};
    const MeshDesc* built =
        (flat ? mesh_build_flat : mesh_build_indexed)(&desc, "bench", payload.data(), payload.size(), 0, 0);
    benchmark::DoNotOptimize(built);
    if (!built) state.SkipWithError("the mesh was not built");
    mesh_free_build(&desc);
  }
  state.counters["triangles"] = flat ? 65535 : 65534;
}
BENCHMARK(BM_BuildMesh)->Arg(0)->Arg(1)->ArgName("indexed")->Unit(benchmark::kMillisecond);

void room_for_models(RegistryCapacities* caps) {
  *caps = kRegistryCapacities;
  caps->models = caps->subsets = 64;
  caps->model_names = caps->layer_names = caps->bone_names = 4096;
}

struct ModelScene {
  explicit ModelScene(unsigned threads) {
    res_set_boot_hook(room_for_models);
    engine_window_open();
    d3d9_test_set_raster_threads(gfx_device(), threads);
    standard_camera(0);
    const Vector3 dir{0.4f, -0.5f, 0.77f};
    env_set_light_dir(0, &dir);
    target = rt_create(kGroup, kTargetSize, kTargetSize, "bench");
    target->layers[1][0] = 40;
    target->layers[1][1] = 60;

    // Ten grids of 32 x 32 cells (2048 triangles), 2 units wide.
    ResourceId models[kModels];
    for (int i = 0; i < kModels; ++i) {
      resset::MdlModel m = fixture::mdl_grid("grid" + std::to_string(i), kTrianglesPerModel, 2.0f);
      const resset::Bytes payload = resset::mdl_payload(m);
      MeshDesc desc{};
      if (mesh_build_indexed(&desc, "bench", payload.data(), payload.size(), 0, 0))
        models[i] = mdl_create("bench", m.name.c_str(), &desc, 0);
      mesh_free_build(&desc);
    }
    // A 10 x 10 wall of them, each turned a little, at varying depths.
    for (int i = 0; i < kObjects; ++i) {
      Matrix4 m;
      mtx_from_pos_euler6(&m, static_cast<float>(i % 10) * 2.0f - 9.0f,
                          static_cast<float>(i / 10) * 2.0f - 9.0f, static_cast<float>((i * 7) % 5), 0.0f,
                          0.1f * static_cast<float>(i % 7 - 3), 0.0f);
      mobj_create(kGroup, &m, models[i % kModels], 50);
    }
  }
  ~ModelScene() {
    eng_term();
    res_set_boot_hook(nullptr);
  }

  void frame() {
    // The target's clear colour alternates in its lowest bit, so that no
    // frame repeats the one before (a repeated frame is not drawn again)
    // while every frame does the same work.
    target->clear_colour = ++frames & 1;
    eng_frame(0);
    const TextureObject* t = res_texture_object(target->texture);
    benchmark::DoNotOptimize(d3d9_test_pixel(t->surface, 0, 0));
  }

  RenderTarget* target = nullptr;
  unsigned frames = 0;
};

void BM_StaticModelFrame(benchmark::State& state) {
  ModelScene scene(static_cast<unsigned>(state.range(0)));
  for (auto _ : state) scene.frame();
  state.counters["covered_pct"] = bench_target_covered_pct(scene.target);
  state.counters["models"] = res_model_count();
  state.counters["triangles"] = kObjects * kTrianglesPerModel;
  // Frames dropped as repeats of the one before: 0, or the times are not
  // those of drawing.
  state.counters["frames_reused"] = d3d9_test_frames_reused(gfx_device());
}
BENCHMARK(BM_StaticModelFrame)
    ->Arg(1)
    ->Arg(static_cast<int>(std::thread::hardware_concurrency()))
    ->ArgName("threads")
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// ---------------------------------------------------------------------------
// The scene drawn straight through the device.

struct ModelVertex {
  float x, y, z, nx, ny, nz, u, v;
};
constexpr DWORD kModelFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

class DeviceModels {
 public:
  DeviceModels(unsigned threads, bool textured, bool fogged) {
    d_ = d3d9_test_create_device(1024, 768, false);
    d3d9_test_set_raster_threads(d_, threads);
    d_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb_);
    d_->CreateTexture(kTargetSize, kTargetSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                      &target_, nullptr);
    target_->GetSurfaceLevel(0, &target_surface_);
    d_->CreateDepthStencilSurface(kTargetSize, kTargetSize, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, TRUE, &depth_,
                                  nullptr);
    // The peer's texels: bytes of a linear congruential sequence.
    d_->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture_, nullptr);
    D3DLOCKED_RECT lr{};
    texture_->LockRect(0, &lr, nullptr, 0);
    uint32_t seed = 7;
    for (int y = 0; y < 256; ++y) {
      auto* row = reinterpret_cast<uint8_t*>(lr.pBits) + y * lr.Pitch;
      for (int i = 0; i < 256 * 4; ++i) {
        seed = seed * 1103515245u + 12345u;
        row[i] = static_cast<uint8_t>(seed >> 24);
      }
    }
    texture_->UnlockRect(0);

    // The grid: 33 x 33 vertices over [-1, 1], 32 x 32 cells, two
    // triangles each; ten copies, as the peer keeps ten buffers.
    constexpr int cells = 32;
    std::vector<ModelVertex> vertices;
    for (int y = 0; y <= cells; ++y)
      for (int x = 0; x <= cells; ++x)
        vertices.push_back({-1 + 2.0f * x / cells, 1 - 2.0f * y / cells, 0, 0, 0, 1,
                            static_cast<float>(x) / cells, static_cast<float>(y) / cells});
    std::vector<WORD> indices;
    for (int y = 0; y < cells; ++y)
      for (int x = 0; x < cells; ++x) {
        const int q[4] = {y * (cells + 1) + x, y * (cells + 1) + x + 1, (y + 1) * (cells + 1) + x + 1,
                          (y + 1) * (cells + 1) + x};
        for (int k : {0, 1, 2, 0, 2, 3}) indices.push_back(static_cast<WORD>(q[k]));
      }
    vertex_count_ = static_cast<UINT>(vertices.size());
    triangle_count_ = static_cast<UINT>(indices.size() / 3);
    for (int m = 0; m < kModels; ++m) {
      void* p = nullptr;
      d_->CreateVertexBuffer(static_cast<UINT>(vertices.size() * sizeof(ModelVertex)), 0, kModelFvf,
                             D3DPOOL_MANAGED, &vb_[m], nullptr);
      vb_[m]->Lock(0, 0, &p, 0);
      std::memcpy(p, vertices.data(), vertices.size() * sizeof(ModelVertex));
      vb_[m]->Unlock();
      d_->CreateIndexBuffer(static_cast<UINT>(indices.size() * 2), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                            &ib_[m], nullptr);
      ib_[m]->Lock(0, 0, &p, 0);
      std::memcpy(p, indices.data(), indices.size() * 2);
      ib_[m]->Unlock();
    }
    // The peer's placement in its right-handed view space, turned into the
    // device's left-handed one by a view that flips z: the same picture
    // (mirrored in y, since the peer's rows run upwards), the same work.
    for (int i = 0; i < kObjects; ++i) {
      const float yaw = 0.1f * static_cast<float>(i % 7 - 3), cy = std::cos(yaw), sy = std::sin(yaw);
      const D3DMATRIX m = {
          {{cy, 0, -sy, 0, 0, 1, 0, 0, sy, 0, cy, 0, static_cast<float>(i % 10) * 2.0f - 9,
            static_cast<float>(i / 10) * 2.0f - 9, -(10.0f + static_cast<float>((i * 7) % 5)), 1}}};
      world_[i] = m;
    }
    D3DMATRIX view{};
    view._11 = 1, view._22 = 1, view._33 = -1, view._44 = 1;
    const float zn = 1, zf = 100;
    D3DMATRIX proj{};  // 90 degrees, square
    proj._11 = 1, proj._22 = 1, proj._33 = zf / (zf - zn), proj._34 = 1, proj._43 = -zn * zf / (zf - zn);
    d_->SetTransform(D3DTS_VIEW, &view);
    d_->SetTransform(D3DTS_PROJECTION, &proj);

    // Light: ambient 0.25 plus a white directional light.
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1, 1, 1, 1};
    const float lx = 0.4f, ly = -0.5f, lz = 0.77f, ll = std::sqrt(lx * lx + ly * ly + lz * lz);
    light.Direction = {lx / ll, ly / ll, lz / ll};
    d_->SetLight(0, &light);
    d_->LightEnable(0, TRUE);
    D3DMATERIAL9 material{};
    material.Diffuse = {1, 1, 1, 1};
    material.Ambient = {1, 1, 1, 1};
    d_->SetMaterial(&material);
    d_->SetRenderState(D3DRS_AMBIENT, 0xFF404040u);
    d_->SetRenderState(D3DRS_LIGHTING, TRUE);
    d_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    d_->SetFVF(kModelFvf);
    if (textured) {
      d_->SetTexture(0, texture_);
      d_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
      d_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
      d_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    } else {
      d_->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
    }
    if (fogged) {
      d_->SetRenderState(D3DRS_FOGENABLE, TRUE);
      d_->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
      d_->SetRenderState(D3DRS_FOGSTART, float_bits(5.0f));
      d_->SetRenderState(D3DRS_FOGEND, float_bits(30.0f));
      d_->SetRenderState(D3DRS_FOGCOLOR, 0xFF8099B3u);
    }
  }
  ~DeviceModels() {
    for (int m = 0; m < kModels; ++m) vb_[m]->Release(), ib_[m]->Release();
    texture_->Release();
    depth_->Release();
    target_surface_->Release();
    target_->Release();
    bb_->Release();
    d_->Release();
  }

  void frame() {
    d_->BeginScene();
    d_->SetRenderTarget(0, target_surface_);
    d_->SetDepthStencilSurface(depth_);
    d_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    // The clear's lowest bit alternates, so that no frame repeats the one
    // before (a repeated frame would not be drawn at all).
    d_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000040u | (++frames_ & 1), 1.0f, 0);
    for (int i = 0; i < kObjects; ++i) {
      const int m = i % kModels;
      d_->SetTransform(D3DTS_WORLD, &world_[i]);
      d_->SetStreamSource(0, vb_[m], 0, sizeof(ModelVertex));
      d_->SetIndices(ib_[m]);
      d_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertex_count_, 0, triangle_count_);
    }
    d_->SetRenderTarget(0, bb_);
    d_->SetDepthStencilSurface(nullptr);
    d_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    d_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    d_->EndScene();
    d_->Present(nullptr, nullptr, nullptr, nullptr);
  }

  // Share of the target's pixels a model covers (not the clear colour).
  double covered_pct() {
    std::vector<uint32_t> px;
    UINT w = 0, h = 0;
    if (!d3d9_test_read_surface(target_surface_, &px, &w, &h) || px.empty()) return 0;
    const uint32_t clear = (0x40u | (frames_ & 1)) & 0xFFFFFFu;
    int covered = 0;
    for (uint32_t c : px) covered += (c & 0xFFFFFFu) != clear;
    return 100.0 * covered / static_cast<double>(px.size());
  }
  unsigned reused() { return d3d9_test_frames_reused(d_); }

 private:
  IDirect3DDevice9* d_ = nullptr;
  IDirect3DSurface9* bb_ = nullptr;
  IDirect3DTexture9* target_ = nullptr;
  IDirect3DSurface9* target_surface_ = nullptr;
  IDirect3DSurface9* depth_ = nullptr;
  IDirect3DTexture9* texture_ = nullptr;
  IDirect3DVertexBuffer9* vb_[kModels] = {};
  IDirect3DIndexBuffer9* ib_[kModels] = {};
  D3DMATRIX world_[kObjects];
  UINT vertex_count_ = 0, triangle_count_ = 0;
  unsigned frames_ = 0;
};

using frame_peers::all_threads;

void BM_DeviceModels(benchmark::State& state) {
  const bool styled = state.range(1) != 0;
  DeviceModels scene(static_cast<unsigned>(state.range(0)), styled, styled);
  scene.frame();
  for (auto _ : state) scene.frame();
  state.counters["covered_pct"] = scene.covered_pct();
  state.counters["frames_reused"] = scene.reused();
  state.SetLabel(styled ? "textured, fogged" : "plain");
}
BENCHMARK(BM_DeviceModels)
    ->ArgsProduct({{1, 4, static_cast<int64_t>(all_threads())}, {1, 0}})
    ->ArgNames({"threads", "styled"})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// gl_models' median frame at the thread count (0 when FRAME_PEERS is unset
// or the program is missing).
double gl_models_ms(unsigned threads, bool styled) {
  const std::string flag = styled ? "1" : "0";
  return frame_peers::run_peer("gl_models", {threads == 1 ? "20" : "40", flag, flag},
                               frame_peers::gl_threads_env(threads));
}

// Rounds of the device's frame, gl_models' and the engine's, interleaved;
// medians of the times and of each round's ratios.
void compare_with_peers() {
  std::printf("\n%u cores, load average %.2f; gl_models from %s\n", all_threads(),
              frame_peers::load_average(),
              frame_peers::folder().empty() ? "(FRAME_PEERS not set)" : frame_peers::folder().c_str());
  constexpr int kRounds = 3;
  for (unsigned threads : {1u, 4u, all_threads()}) {
    std::vector<double> engine, plain_dev, r_engine;
    for (bool styled : {true, false}) {
      std::vector<double> dev, gl, r_gl;
      for (int r = 0; r < kRounds; ++r) {
        double device;
        {
          DeviceModels scene(threads, styled, styled);
          device = frame_peers::time_ms(threads == 1 ? 10 : 20, [&] { scene.frame(); });
        }
        const double peer = gl_models_ms(threads, styled);
        dev.push_back(device);
        if (peer > 0) gl.push_back(peer), r_gl.push_back(peer / device);
        if (!styled) {
          ModelScene scene(threads);
          const double e = frame_peers::time_ms(threads == 1 ? 10 : 20, [&] { scene.frame(); });
          engine.push_back(e), plain_dev.push_back(device), r_engine.push_back(e / device);
        }
      }
      std::printf("models %-16s %2u threads: device %7.2f ms", styled ? "textured+fogged" : "plain", threads,
                  frame_peers::median(dev));
      if (!gl.empty())
        std::printf(" | gl_models %7.2f ms, device %.2fx faster (goal %s)", frame_peers::median(gl),
                    frame_peers::median(r_gl), threads == 1 ? "2" : "1");
      std::printf("\n");
    }
    std::printf(
        "engine frame (BM_StaticModelFrame) %2u threads: %7.2f ms, %.2fx the plain device draw (goal 1.3)\n",
        threads, frame_peers::median(engine), frame_peers::median(r_engine));
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench_use_headless_video();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // STATIC_MODELS_COMPARE=0 leaves the comparison out.
  const char* compare = std::getenv("STATIC_MODELS_COMPARE");
  if (!compare || std::strcmp(compare, "0") != 0) compare_with_peers();
  return 0;
}
