#pragma once
// The keyboard and mouse records.
#include "platform/input.h"

struct MouseState {
  int16_t wheel_pending;
  int16_t wheel;
  int16_t wheel_arrived;
  int32_t x, y;
  int32_t previous_x, previous_y;
  uint8_t cursor_shown;
  int32_t cursor_mode;  // 0 hide after idling, 1 always shown, 2 always hidden
  uint32_t idle_frames;
  uint8_t moved;
};

extern KeyboardState g_keyboard;

extern MouseState g_mouse;
