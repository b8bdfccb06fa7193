#pragma once
// The display layer's record, used by the render folder's files only.
#include "render/display.h"

// The display layer's one record. The render-state module keeps its cache
// and the current viewport here as well.
struct DisplayState {
  HWND window;
  IDirect3D9* d3d;
  IDirect3DDevice9* device;
  D3DPRESENT_PARAMETERS present_params;
  D3DCAPS9 caps;
  int (*on_lost)();
  int (*on_reset)();
  int32_t width;
  int32_t height;
  int32_t color_depth;
  int32_t spare;
  int32_t default_viewport_width;
  int32_t default_viewport_height;
  int32_t spare2;
  int32_t vs_supported;
  int32_t ps_supported;
  int32_t initialised;
  int32_t fullscreen;
  int32_t has_stencil;
  int32_t lockable_back_buffer;
  int32_t vp_mode;
  int32_t max_targets;
  int32_t device_lost;
  int32_t mode_change_pending;
  SharedSemaphore* lock;  // the "disp" semaphore
  int32_t threaded;
  int32_t frames_requested;
  int32_t frames_rendered;
  RenderStateCache state_cache;
  D3DVIEWPORT9 viewport;
};

extern DisplayState g_display;
