#pragma once
// A software device plugged into the display record as the display start-up
// leaves it, for tests and benchmarks that draw without the whole engine.
#include <cstring>

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "render/display.h"
#include "render/display_internal.h"  // reaches into g_display
#include "render/states.h"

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
