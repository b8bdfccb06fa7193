#pragma once
// The main window: registration, creation, aspect keeping and the restore
// after a device reset.
#include <cstdint>
#include "compat/win32/windows.h"

struct WindowRecord {
  HWND window;
  WNDCLASSEXA window_class;
  uint32_t style;
  int32_t windowed;
  int32_t client_width, client_height;
  int32_t outer_width, outer_height;
  RECT saved;
};

int win_create(HINSTANCE instance, WNDPROC proc);
// The record of window index; only index 0 exists (null otherwise).
WindowRecord* win_get(int index);
void win_enable(int index);
void win_disable(int index);
void win_forget_hwnd(int index);
void win_save_rect(int index);
void win_restore_windowed(int index);
int win_client_width(int index);
int win_client_height(int index);
void win_keep_aspect(int index, int screen_width, int screen_height, int maximised);
