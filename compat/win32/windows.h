#pragma once
// Win32 stand-in: the subset of the windowing, message and kernel interface
// the program uses.
#include <cstdint>
#include "compat/win32/kernel_objects.h"

using BOOL = int;
using DWORD = uint32_t;
using UINT = unsigned int;
using LPSTR = char*;
using LPCSTR = const char*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
struct HWND__;
using HWND = HWND__*;

constexpr int SW_SHOWDEFAULT = 10;

HINSTANCE GetModuleHandleA(LPCSTR name);
LPSTR GetCommandLineA();

// The program's own entry point, called by the runtime.
int WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show);
