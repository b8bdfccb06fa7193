#include "compat/win32/windows.h"

HINSTANCE GetModuleHandleA(LPCSTR) { return reinterpret_cast<HINSTANCE>(1); }
LPSTR GetCommandLineA() {
  static char empty[] = "";
  return empty;
}
