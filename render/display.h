#pragma once
// Display device.
#include <cstdint>
#include "compat/win32/windows.h"

struct DisplayInitParams {
  HWND window;
  int32_t width;
  int32_t height;
  int32_t color_depth;
  int32_t spare;
  int32_t orientation;
  int (*on_lost)();
  int (*on_reset)();
};

int gfx_init(const DisplayInitParams* params);
void gfx_term();
void gfx_frame_handoff(int a, int b);
void gfx_idle_frame(int a, int b);
void gfx_request_mode(int width, int height, int fullscreen);
int gfx_is_fullscreen();
