#include "app/debug_menu.h"

// Entry points kept empty until the module is built.
void dbg_menu_init() {}
int dbg_menu_update() { return 0; }
void dbg_menu_exit() {}
