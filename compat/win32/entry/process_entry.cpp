// The process entry of the runtime: hands control to the program's WinMain
// the way the Windows C runtime does, with the instance handle and the show
// command of a normal start.
#include "compat/win32/windows.h"

int main(int, char**) {
  return WinMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), SW_SHOWDEFAULT);
}
