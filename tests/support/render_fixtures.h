#pragma once
// Shared set-ups of the renderer tests: a bare software device plugged into
// the display record, and the recorded calls filtered by kind.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "render/display.h"
#include "render/states.h"
#include "render/texture.h"
#include "render/vertex_arrays.h"
#include "support/display_fixture.h"

namespace render_test {

inline std::vector<D3D9Call> calls_of(IDirect3DDevice9* dev, D3D9CallKind kind) {
  std::vector<D3D9Call> out;
  for (const D3D9Call& c : d3d9_test_calls(dev))
    if (c.kind == kind) out.push_back(c);
  return out;
}

// The render-state calls recorded so far, as (state, value) pairs.
inline std::vector<std::pair<uint32_t, uint64_t>> render_states(IDirect3DDevice9* dev) {
  std::vector<std::pair<uint32_t, uint64_t>> out;
  for (const D3D9Call& c : calls_of(dev, D3D9CallKind::SetRenderState)) out.emplace_back(c.index, c.value);
  return out;
}

// Whether the software device turns draws into pixels yet: one opaque quad
// on a scratch device.
inline bool device_rasterises() {
  IDirect3DDevice9* dev = d3d9_test_create_device(4, 4);
  if (!dev) return false;
  const ScreenVertex quad[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0, 0, 0},
                                {3.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0, 0, 0},
                                {-0.5f, 3.5f, 0, 1, 0xFFFFFFFFu, 0, 0, 0, 0},
                                {3.5f, 3.5f, 0, 1, 0xFFFFFFFFu, 0, 0, 0, 0}};
  dev->BeginScene();
  dev->SetFVF(SCREEN_VERTEX_FVF);
  dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(ScreenVertex));
  dev->EndScene();
  IDirect3DSurface9* back = nullptr;
  bool drawn = false;
  if (SUCCEEDED(dev->GetRenderTarget(0, &back)) && back) {
    drawn = (d3d9_test_pixel(back, 1, 1) & 0xFFFFFFu) != 0;
    back->Release();
  }
  dev->Release();
  return drawn;
}

// A software device of the given size in the display record, with the
// render resources built on it, as the display start-up leaves them; the
// call log starts empty.
class DeviceTest : public ::testing::Test {
 protected:
  static constexpr UINT kWidth = 64;
  static constexpr UINT kHeight = 48;

  void SetUp() override { open_device(kWidth, kHeight); }
  void TearDown() override { close_device(); }

  void open_device(UINT width, UINT height, bool depth = false) {
    dev_ = display_fixture_open(width, height, depth);
    ASSERT_NE(dev_, nullptr);
    gres_init();
    d3d9_test_record_calls(dev_, true);
    d3d9_test_clear_calls(dev_);
  }

  void close_device() {
    if (!dev_) return;
    gres_term();
    display_fixture_close(dev_);
    dev_ = nullptr;
  }

  size_t count(D3D9CallKind kind) { return d3d9_test_count_calls(dev_, kind); }
  void clear_calls() { d3d9_test_clear_calls(dev_); }

  IDirect3DDevice9* dev_ = nullptr;
};

}  // namespace render_test
