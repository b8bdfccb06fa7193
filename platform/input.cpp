// Keyboard and mouse snapshots: one per frame, so everything in a frame
// sees the same input.
#include "platform/input.h"

#include <cstring>

#include "compat/win32/windows.h"
#include "platform/engine.h"
#include "platform/input_internal.h"
#include "platform/window.h"

KeyboardState g_keyboard;
MouseState g_mouse;

// ---- keyboard -------------------------------------------------------------

void key_init() {
  std::memset(&g_keyboard, 0, sizeof g_keyboard);
  // The memset has just nulled both pointers, and key_snapshot copies through them, so they must
  // be set before it is called.
  g_keyboard.current_ptr = g_keyboard.current;
  g_keyboard.previous_ptr = g_keyboard.previous;
  // Gives the first key_poll a real earlier state: a key already down here does not count as newly
  // pressed in the first frame.
  key_snapshot(&g_keyboard);
}

void key_poll() {
  key_snapshot(&g_keyboard);
}

void key_snapshot(KeyboardState* state) {
  // The previous frame's state is kept before the new one is read, so a
  // press shows in exactly one snapshot.
  std::memcpy(state->previous_ptr, state->current_ptr, 256);
  GetKeyboardState(state->current_ptr);
}

namespace {
bool in_range(int vk) {
  return vk >= 0 && vk < 256;
}
}  // namespace

// Bit 0x80 of a key's byte means down. The low bit is the toggle state of keys such as Caps Lock
// and is masked off.
int key_held(int vk) {
  return in_range(vk) && (g_keyboard.current_ptr[vk] & 0x80) ? 1 : 0;
}

// Reports the change from up to down between two snapshots: up then down gives 1, down then down
// gives 0.
int key_pressed(int vk) {
  if (!in_range(vk)) return 0;
  return (g_keyboard.current_ptr[vk] & 0x80) && !(g_keyboard.previous_ptr[vk] & 0x80) ? 1 : 0;
}

// Asks the system at the moment of the call, so two calls within one frame can differ, unlike
// key_held.
int key_async_held(int vk) {
  return (GetAsyncKeyState(vk) & 0x8000) ? 1 : 0;
}

void key_term() {}

// ---- mouse ----------------------------------------------------------------

void mouse_init() {
  std::memset(&g_mouse, 0, sizeof g_mouse);
  // Starting at the limit makes cursor mode 0 begin hidden until the first move or wheel message.
  g_mouse.idle_frames = MOUSE_IDLE_FRAMES;
  g_mouse.cursor_mode = 2;
}

void mouse_set_cursor_mode(int mode) {
  g_mouse.cursor_mode = mode;
}

// Runs once per move message, so the previous position is the one before the last message, not the
// one of the last frame.
void mouse_on_move(intptr_t lparam) {
  g_mouse.previous_x = g_mouse.x;
  g_mouse.previous_y = g_mouse.y;
  g_mouse.x = LOWORD(lparam);
  g_mouse.y = HIWORD(lparam);
  g_mouse.moved = 1;
}

void mouse_on_wheel(uintptr_t wparam, intptr_t) {
  g_mouse.wheel_arrived = 1;
  // Only the last delta counts; deltas are not summed.
  g_mouse.wheel_pending = static_cast<int16_t>(HIWORD(wparam));
  g_mouse.moved = 1;
}

void mouse_update() {
  // A delta is visible for one update: the next call without a new wheel message sets it back to
  // 0.
  g_mouse.wheel = g_mouse.wheel_arrived ? g_mouse.wheel_pending : 0;
  g_mouse.wheel_arrived = 0;
  switch (g_mouse.cursor_mode) {
    case 0:
      // Wheel messages set moved too, so they also keep the cursor visible. After a move the
      // counter restarts at 0, and the 300th update without activity hides the cursor.
      if (g_mouse.moved)
        g_mouse.idle_frames = 0;
      else if (g_mouse.idle_frames < MOUSE_IDLE_FRAMES)
        ++g_mouse.idle_frames;
      g_mouse.cursor_shown = g_mouse.idle_frames < MOUSE_IDLE_FRAMES ? 1 : 0;
      if (!g_mouse.cursor_shown) SetCursor(nullptr);
      break;
    case 1:
      g_mouse.cursor_shown = 1;
      break;
    case 2:
      g_mouse.cursor_shown = 0;
      SetCursor(nullptr);
      break;
    default:
      break;
  }
  g_mouse.moved = 0;
}

void mouse_get_screen_pos(int32_t* out_x, int32_t* out_y) {
  RECT rc{};
  WindowRecord* w = win_get(0);
  GetClientRect(w ? w->window : nullptr, &rc);
  int32_t cw = rc.right - rc.left, ch = rc.bottom - rc.top;
  // Scales from client pixels to the virtual screen, multiplying first so the integer division
  // loses little: x 320 in a client 640 wide with a screen 1280 wide gives 640. A client area of
  // zero size gives 0.
  if (out_x) *out_x = cw ? eng_screen_width() * g_mouse.x / cw : 0;
  if (out_y) *out_y = ch ? eng_screen_height() * g_mouse.y / ch : 0;
}

void mouse_get_prev_pos(int32_t* out_x, int32_t* out_y) {
  if (out_x) *out_x = g_mouse.previous_x;
  if (out_y) *out_y = g_mouse.previous_y;
}

int mouse_get_wheel() {
  return g_mouse.wheel;
}
int mouse_cursor_hidden() {
  return g_mouse.cursor_shown == 0 ? 1 : 0;
}
void mouse_term() {}
