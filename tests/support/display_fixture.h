#pragma once
// A software device plugged into the display record as the display start-up
// leaves it, for tests and benchmarks that draw without the whole engine.
#include <cstring>

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "render/display.h"
#include "render/display_internal.h"  // reaches into g_display
#include "render/shader.h"
#include "render/states.h"
#include "render/vertex_arrays.h"
#include "resources/registry.h"
#include "scene/object.h"
#include "scene/prim2d.h"
#include "scene/sprite.h"

// Answers the device, or null when it cannot be made.
inline IDirect3DDevice9* display_fixture_open(UINT width, UINT height, bool depth = false) {
  std::memset(&g_display, 0, sizeof g_display);
  IDirect3DDevice9* dev = d3d9_test_create_device(width, height, depth);
  if (!dev) return nullptr;
  g_display.device = dev;
  g_display.max_targets = 1;
  g_display.default_viewport_width = static_cast<int32_t>(width);
  g_display.default_viewport_height = static_cast<int32_t>(height);
  gfx_invalidate_states();
  return dev;
}

inline void display_fixture_close(IDirect3DDevice9* dev) {
  if (dev) dev->Release();
  std::memset(&g_display, 0, sizeof g_display);
}

// The 2D scene's start-up over such a device: the render resources, the
// registry, the object manager and the 2D classes registered in the engine's
// order (lines, triangles, sprites), and the viewport, scissor and open scene
// the frame render leaves for the layer draws. Answers the device, or null.
inline IDirect3DDevice9* scene2d_fixture_open(UINT width, UINT height) {
  IDirect3DDevice9* dev = display_fixture_open(width, height);
  if (!dev) return nullptr;
  g_display.width = static_cast<int32_t>(width);
  g_display.height = static_cast<int32_t>(height);
  res_init();
  gres_init();
  shd_init();
  obj_init();
  p2d_line_register();
  p2d_tri_register();
  spr_register_types();
  gfx_set_viewport(0, 0, width, height);
  dev->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  gfx_set_scissor(0, 0, width, height);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  dev->BeginScene();
  return dev;
}

inline void scene2d_fixture_close(IDirect3DDevice9* dev) {
  if (!dev) return;
  dev->EndScene();
  obj_init();
  shd_release();
  gres_term();
  res_shutdown();
  display_fixture_close(dev);
}
