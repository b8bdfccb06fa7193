// The main window: one top-level window, kept at the virtual screen's
// aspect when the user resizes it.
#include "platform/window.h"

#include <cstdlib>
#include <cstring>

#include "platform/shell.h"

namespace {
constexpr const char* kClassName = "Vandel";
constexpr uint32_t kWindowedStyle = 0x100F0000;  // visible, sizing border, system menu, boxes
constexpr uint32_t kRestoredStyle = 0x10CA0000;  // visible, caption, system menu, minimise box
constexpr uint32_t kFullscreenStyle = 0x90000000;
constexpr int kIconResource = 100;

struct WindowBlock {
  WindowRecord windows[1];
};
WindowBlock g_window;
}  // namespace

int win_create(HINSTANCE instance, WNDPROC proc) {
  WindowRecord& w = g_window.windows[0];
  // This also clears the saved rectangle, so win_save_rect has to run before win_restore_windowed
  // can put the window back where it was.
  std::memset(&w, 0, sizeof w);
  WNDCLASSEXA& wc = w.window_class;
  wc.cbSize = 48;  // the size the registration data has on the 32-bit platform
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = proc;
  wc.cbClsExtra = 0;
  wc.cbWndExtra = 0;
  wc.hInstance = instance;
  wc.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(kIconResource));
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszMenuName = nullptr;
  wc.lpszClassName = kClassName;
  wc.hIconSm = nullptr;
  RegisterClassExA(&wc);

  w.client_width = shell_client_width();
  w.client_height = shell_client_height();
  // CreateWindowExA takes outer sizes, so the border is added on both sides and the caption once.
  // With a 4-pixel border and a 23-pixel caption, a 1024x768 client needs 1032x799.
  int frame = GetSystemMetrics(SM_CXFRAME);
  w.outer_width = w.client_width + 2 * frame;
  w.outer_height = w.client_height + 2 * frame + GetSystemMetrics(SM_CYCAPTION);
  w.windowed = 1;
  w.style = w.windowed ? kWindowedStyle : kFullscreenStyle;
  // Windows calls the window procedure during this call, before the handle is stored, so the
  // record still holds null for those first messages.
  w.window = CreateWindowExA(0, kClassName, kClassName, w.style, CW_USEDEFAULT, CW_USEDEFAULT, w.outer_width,
                             w.outer_height, nullptr, nullptr, instance, nullptr);
  return w.window ? 1 : 0;
}

WindowRecord* win_get(int index) {
  return index == 0 ? &g_window.windows[0] : nullptr;
}

void win_enable(int index) {
  if (WindowRecord* w = win_get(index)) EnableWindow(w->window, TRUE);
}

void win_disable(int index) {
  if (WindowRecord* w = win_get(index)) EnableWindow(w->window, FALSE);
}

void win_forget_hwnd(int index) {
  // The window itself is not destroyed. Afterwards the client size reads as 0, because
  // GetWindowInfo fails on a null handle.
  if (WindowRecord* w = win_get(index)) w->window = nullptr;
}

void win_save_rect(int index) {
  if (WindowRecord* w = win_get(index)) GetWindowRect(w->window, &w->saved);
}

void win_restore_windowed(int index) {
  WindowRecord* w = win_get(index);
  if (!w) return;
  // Only the position comes from the saved rectangle; the size is the one worked out at creation,
  // not one the user dragged to.
  SetWindowPos(w->window, HWND_NOTOPMOST, w->saved.left, w->saved.top, w->outer_width, w->outer_height, 0);
  SetWindowLongA(w->window, GWL_STYLE, static_cast<LONG>(kRestoredStyle));
  ShowWindow(w->window, SW_SHOWNORMAL);
  UpdateWindow(w->window);
}

namespace {
// The current client rectangle in screen coordinates, or an empty one.
RECT current_client(int index) {
  WindowRecord* w = win_get(index);
  WINDOWINFO info{};
  info.cbSize = sizeof info;
  // On failure the empty rectangle makes both width and height 0, so callers must allow for that
  // before dividing.
  if (!w || !GetWindowInfo(w->window, &info)) return RECT{};
  return info.rcClient;
}
}  // namespace

int win_client_width(int index) {
  RECT rc = current_client(index);
  return rc.right - rc.left;
}

int win_client_height(int index) {
  RECT rc = current_client(index);
  return rc.bottom - rc.top;
}

void win_keep_aspect(int index, int screen_width, int screen_height, int maximised) {
  WindowRecord* w = win_get(index);
  if (!w) return;
  RECT rc{};
  GetClientRect(w->window, &rc);
  int cw = rc.right - rc.left, ch = rc.bottom - rc.top;
  // A minimised window has an empty client area and is left alone; the screen height is the
  // divisor below.
  if (cw == 0 || ch == 0 || screen_height == 0) return;
  // The height is kept and the width follows it: for a 1024x768 screen and a 900x600 client, 1024
  // * 600 / 768 gives 800.
  int aspect_width = screen_width * ch / screen_height;
  // Small differences are accepted, so a repeated call after the correction does nothing.
  if (std::abs(cw - aspect_width) < 6) return;
  int frame = GetSystemMetrics(SM_CXFRAME);
  int outer_w = aspect_width + 2 * frame;
  int outer_h = ch + 2 * frame + GetSystemMetrics(SM_CYCAPTION);
  // Only a maximised window is moved, to the top and centred across; otherwise SWP_NOMOVE makes
  // Windows ignore the position passed below.
  UINT flags = SWP_NOOWNERZORDER | (maximised ? 0u : SWP_NOMOVE);
  SetWindowPos(w->window, nullptr, (GetSystemMetrics(SM_CXFULLSCREEN) - outer_w) / 2, 0, outer_w, outer_h,
               flags);
}
