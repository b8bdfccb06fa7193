#include "compat/win32/windows.h"

int WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
