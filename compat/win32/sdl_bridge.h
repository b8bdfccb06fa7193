#pragma once
// The SDL side of a Win32 window, for the parts of the stand-ins that draw
// into it (the display device presents its back buffer here, scaled to the
// client area).
#include <SDL.h>
#include "compat/win32/windows.h"

// The SDL window behind hwnd, or nullptr when hwnd is not a live window.
SDL_Window* win32_sdl_window(HWND hwnd);
