#pragma once
// Debug menu scene.

void dbg_menu_init();
int dbg_menu_update();
void dbg_menu_exit();
