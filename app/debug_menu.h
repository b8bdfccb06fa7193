#pragma once
// Debug menu scene: lists the registered debug entries, moves a selection
// with the cursor keys and runs the chosen entry until it reports its end.
#include <cstdint>

constexpr int DBG_WORK_BYTES = 1024;

struct DebugMenuEntry {
  const char* name;
  void (*init)(void* work, int size);
  int32_t (*update)(void* work, int size);
  void (*exit)(void* work, int size);
  void (*draw)(void* work, int size);
};

void dbg_menu_init();
int dbg_menu_update();
void dbg_menu_exit();
void dbg_menu_draw();

// The picture tool's scene functions as the "GM" entry.
void dbg_gm_init(void* work, int size);
int32_t dbg_gm_update(void* work, int size);
void dbg_gm_exit(void* work, int size);

int dbg_pressed_down();
int dbg_pressed_up();
int dbg_pressed_left();
int dbg_pressed_right();
int dbg_pressed_return();
int dbg_pressed_escape();
int dbg_pressed_space();
int dbg_held_left();
int dbg_held_right();
int dbg_held_down();
int dbg_held_up();
int dbg_held_return();
int dbg_held_space();

// The entry table, for tests that run the menu over entries of their own;
// null restores the program's table.
void dbg_menu_set_entries(const DebugMenuEntry* entries, int count);
