// The process entry, the window procedure and the main loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compat/win32/windows.h"
#include "platform/config.h"
#include "platform/engine.h"
#include "platform/error.h"
#include "platform/input.h"
#include "platform/scene_runner.h"
#include "platform/shell.h"
#include "platform/shell_internal.h"
#include "platform/timer.h"
#include "platform/window.h"

AppRecord g_shell;

namespace {
// The start folder has no length limit here: a longer folder than the
// platform's 260 characters must not leave it empty.
std::string g_start_folder;
int32_t g_region = 0;
constexpr const char* kCaption = "Vandel";
}  // namespace

// ---- shell services -------------------------------------------------------

int shell_client_width() {
  return g_shell.client_width;
}
int shell_client_height() {
  return g_shell.client_height;
}
// Points at the loop's own message buffer, which the next PeekMessageA can overwrite.
MSG* shell_message() {
  return &g_shell.message;
}
// Only sets a flag that the main loop tests at the top of each pass, so a frame in progress is
// still completed.
void shell_request_quit() {
  g_shell.quit = 1;
}

// Clearing the handle makes a second call on the same record do nothing.
void shell_release_mutex(AppRecord* record) {
  if (record && record->mutex) {
    ReleaseMutex(record->mutex);
    record->mutex = nullptr;
  }
}

void shell_save_dir() {
  g_start_folder.clear();
  // With no buffer the call returns the size including the terminator; the second call returns the
  // length without it. For "C:\a" that is 5, then 4.
  DWORD need = GetCurrentDirectoryA(0, nullptr);
  if (need == 0) {
    std::fprintf(stderr, "the current folder cannot be read; the start folder stays empty\n");
    return;
  }
  std::string buf(need, '\0');
  DWORD n = GetCurrentDirectoryA(need, buf.data());
  // A result of need or more means the folder has become longer between the two calls and the
  // buffer was not filled.
  if (n == 0 || n >= need) {
    std::fprintf(stderr, "the current folder cannot be read; the start folder stays empty\n");
    return;
  }
  buf.resize(n);
  g_start_folder = buf;
}

const char* shell_saved_dir() {
  return g_start_folder.c_str();
}
void shell_restore_dir() {
  SetCurrentDirectoryA(g_start_folder.c_str());
}

int shell_messagebox_enabled() {
  return cfg_get_int_or("MESSAGEBOX", 0) != 0 ? 1 : 0;
}

void shell_error_box(const char* message, const char* source_file, int line) {
  const char* m = message ? message : "";
  const char* f = source_file ? source_file : "";
  // The extra 256 bytes cover the brackets, the colon, the line number and the terminator.
  size_t size = std::strlen(m) + std::strlen(f) + 256;
  char* text = static_cast<char*>(std::malloc(size));
  if (!text) return;
  std::snprintf(text, size, "%s[%s:%d]", m, f, line);
  // Without a main window the box is shown with no owner.
  WindowRecord* w = win_get(0);
  MessageBoxA(w ? w->window : nullptr, text, kCaption, MB_OK);
  std::free(text);
}

void shell_set_region(int index) {
  g_region = index;
}
int shell_region() {
  return g_region;
}

void shell_input_start() {
  key_init();
  mouse_init();
}

void shell_input_frame() {
  key_poll();
  mouse_update();
}

void shell_input_stop() {
  mouse_term();
  key_term();
}

// Only the first character counts, and its case matters: "JP" gives 2, "j" gives 0. The result
// indexes the per-region tables in error.cpp.
int shell_region_from_config() {
  const char* v = cfg_get("REGION");
  if (!v) return 0;
  switch (v[0]) {
    case 'A':
      return 3;
    case 'E':
      return 0;
    case 'J':
      return 2;
    case 'U':
      return 1;
    default:
      return 0;
  }
}

void shell_client_size_from_config(int32_t* width, int32_t* height) {
  // The sizes reach the window, the virtual screen and divisors; a value
  // outside 1..16384 (a typo, a sign) keeps the default.
  auto read = [](const char* key, int32_t fallback) {
    int32_t v = 0;
    // A key that cfg_get_int cannot deliver takes the default silently; an out-of-range number
    // such as 0 or 20000 is also reported.
    if (!cfg_get_int(key, &v)) return fallback;
    if (v < 1 || v > SHELL_MAX_CLIENT_SIZE) {
      std::fprintf(stderr, "%s %d is outside 1..%d; using %d\n", key, v, SHELL_MAX_CLIENT_SIZE, fallback);
      return fallback;
    }
    return v;
  };
  *width = read("CLIENTW", SHELL_DEFAULT_CLIENT_WIDTH);
  *height = read("CLIENTH", SHELL_DEFAULT_CLIENT_HEIGHT);
}

// ---- window procedure -----------------------------------------------------

LRESULT shell_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Every case breaks out to DefWindowProcA, so the system's default handling still follows the
  // work done here.
  switch (message) {
    case WM_DESTROY:
    case WM_ENDSESSION:
      // Posts WM_QUIT, which ends the main loop.
      PostQuitMessage(0);
      break;
    case WM_SIZE:
      win_keep_aspect(0, eng_screen_width(), eng_screen_height(), wparam == SIZE_MAXIMIZED);
      break;
    case WM_MOUSEMOVE:
      mouse_on_move(lparam);
      break;
    case WM_MOUSEWHEEL:
      mouse_on_wheel(wparam, lparam);
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// ---- process entry --------------------------------------------------------

int WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // Must come before the steps below, which store the client size and the instance in this record.
  std::memset(&g_shell, 0, sizeof g_shell);
  err_clear();
  shell_save_dir();
  // The region and the client size are read from the parsed settings, so parsing comes first.
  cfg_parse("QX01.CF");
  shell_set_region(shell_region_from_config());
  shell_client_size_from_config(&g_shell.client_width, &g_shell.client_height);

  g_shell.instance = instance;
  if (!win_create(instance, shell_wnd_proc)) {
    // Without a window there is nothing to draw into; stop here rather than
    // run the engine on an empty rectangle.
    std::fprintf(stderr, "Vandel: the main window cannot be created; stopping.\n");
    return 1;
  }
  tmr_load_init(60);
  tmr_init(60);
  // The configured size serves as both target and screen size, while the client size passed to
  // eng_init is measured from the window actually created.
  EngineInitParams params{g_shell.client_width, g_shell.client_height, g_shell.client_width,
                          g_shell.client_height, 0};
  RECT rc{};
  GetClientRect(win_get(0)->window, &rc);
  eng_init(win_get(0)->window, 0, rc.right - rc.left, rc.bottom - rc.top, 32, &params);
  shell_input_start();
  scn_start();
  // Asks for a timer resolution of one millisecond; the matching timeEndPeriod(1) after the loop
  // must use the same value.
  timeBeginPeriod(1);

  // Each pass handles either one message or one frame. Frames run only when the queue is empty, so
  // waiting messages, mouse input among them, are handled before the next input snapshot.
  for (;;) {
    if (g_shell.quit) break;
    if (PeekMessageA(&g_shell.message, nullptr, 0, 0, PM_REMOVE)) {
      if (g_shell.message.message == WM_QUIT) break;
      TranslateMessage(&g_shell.message);
      DispatchMessageA(&g_shell.message);
    } else if (err_halt_active()) {
      eng_frame(0);
    } else {
      tmr_frame_begin();
      // Taken before scn_frame so that the scene works on this frame's input.
      shell_input_frame();
      // A pause skips the scene and the drawing only: input is still polled and tmr_wait_frame
      // still ends the pass.
      if (!g_shell.paused) {
        scn_frame();
        eng_frame(0);
      }
      tmr_wait_frame();
      crt_rand();  // the runtime's sequence advances once per frame
    }
    win_enable(0);
  }

  timeEndPeriod(1);
  // Shuts down in the reverse of the start order: scene, input, engine, the two timer parts, then
  // the settings.
  scn_finish();
  shell_input_stop();
  eng_term();
  tmr_term();
  tmr_load_term();
  cfg_term();
  err_term();
  shell_release_mutex(&g_shell);
  return 0;
}
