#pragma once
// Starts the whole engine headless on one main window per program, as the
// shell makes it, at a small 128 x 128 client: for tests and benchmarks that
// draw through render targets. The caller ends it with eng_term.
#include "compat/win32/windows.h"
#include "platform/engine.h"
#include "platform/engine_internal.h"  // the engine record is reset before the window opens
#include "platform/shell.h"
#include "platform/shell_internal.h"  // the window takes its size from the shell record
#include "platform/window.h"

// False when the window cannot be made.
inline bool engine_window_open() {
  if (!(win_get(0) && win_get(0)->window)) {
    g_shell.client_width = 128;
    g_shell.client_height = 128;
    g_engine = EngineRecord{};
    if (!win_create(GetModuleHandleA(nullptr), shell_wnd_proc)) return false;
  }
  EngineInitParams p{128, 128, 128, 128, 0};
  eng_init(win_get(0)->window, 0, 128, 128, 32, &p);
  return true;
}
