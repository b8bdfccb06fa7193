// Debug menu scene.
#include "app/debug_menu.h"

#include <cstring>

#include "app/picture_tool.h"
#include "compat/win32/windows.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "render/drawlist.h"
#include "scene/object.h"

// dbg_menu_init zeroes the whole struct, so the menu starts in state 0 on the first row. Selection
// moves only in state 0, so update, exit and draw find the same entry through it while that entry
// runs.
struct DebugMenuState {
  int32_t state;  // 0 menu, 1 entry running
  int32_t selection;
  int32_t running;
  // One buffer serves the entries in turn. It is cleared only by dbg_menu_init, so an entry's init
  // may find what the previous entry left here.
  uint8_t work[DBG_WORK_BYTES];
};

DebugMenuState g_debug_menu;

namespace {

constexpr DebugMenuEntry g_debug_menu_entries[] = {
    {"GM", dbg_gm_init, dbg_gm_update, dbg_gm_exit, nullptr},
};

const DebugMenuEntry* g_entries = g_debug_menu_entries;
int g_entry_count = static_cast<int>(sizeof g_debug_menu_entries / sizeof g_debug_menu_entries[0]);

constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kRed = 0xFFFF0000u;

}  // namespace

void dbg_menu_set_entries(const DebugMenuEntry* entries, int count) {
  // Only the pointer is kept, so the caller's table must outlive its use by the menu. State and
  // selection are left as they are; the next update in state 0 clamps the selection to the new
  // count.
  if (entries && count > 0) {
    g_entries = entries;
    g_entry_count = count;
  } else {
    g_entries = g_debug_menu_entries;
    g_entry_count = static_cast<int>(sizeof g_debug_menu_entries / sizeof g_debug_menu_entries[0]);
  }
}

void dbg_menu_init() {
  std::memset(&g_debug_menu, 0, sizeof g_debug_menu);
  eng_reset();
}

int dbg_menu_update() {
  DebugMenuState& m = g_debug_menu;
  if (m.state == 0) {
    eng_set_clear_colour(0);
    const int list = eng_bitmap_text_list();
    dl_printf_ex(list, 0, 0, 16, 100, 100, kWhite, "DM");
    // The rows are drawn before the keys are read, so a moved selection shows its red row one
    // update later.
    for (int i = 0; i < g_entry_count; ++i) {
      dl_printf_ex(list, 0, 0, 16, 100, 132 + 16 * i, i == m.selection ? kRed : kWhite, "%s",
                   g_entries[i].name);
    }
    m.selection += dbg_pressed_down() - dbg_pressed_up();
    if (m.selection < 0) m.selection = 0;
    if (m.selection > g_entry_count - 1) m.selection = g_entry_count - 1;
    if (dbg_pressed_return()) {
      const DebugMenuEntry& e = g_entries[m.selection];
      // An entry lacking init or update cannot be started; exit and draw may be null.
      if (e.init && e.update) {
        e.init(m.work, DBG_WORK_BYTES);
        m.state = 1;
      }
    }
  } else if (m.state == 1) {
    const DebugMenuEntry& e = g_entries[m.selection];
    m.running = 1;
    // Zero keeps the entry running. On any other result exit gets the work area first, and only
    // then are the objects reset, so exit comes before obj_reset_all.
    if (e.update && e.update(m.work, DBG_WORK_BYTES) != 0) {
      m.running = 0;
      if (e.exit) e.exit(m.work, DBG_WORK_BYTES);
      obj_reset_all();
      m.state = 0;
    }
  }
  return 0;
}

void dbg_menu_exit() {}

void dbg_menu_draw() {
  const DebugMenuState& m = g_debug_menu;
  if (m.state != 1) return;
  const DebugMenuEntry& e = g_entries[m.selection];
  // The buffer is reached through g_debug_menu because m is const and draw takes a writable
  // pointer.
  if (e.draw) e.draw(g_debug_menu.work, DBG_WORK_BYTES);
}

void dbg_gm_init(void*, int) {
  app_scene_init();
}
int32_t dbg_gm_update(void*, int) {
  return app_scene_update();
}
void dbg_gm_exit(void*, int) {
  app_scene_exit();
}

int dbg_pressed_down() {
  return key_pressed(VK_DOWN);
}
int dbg_pressed_up() {
  return key_pressed(VK_UP);
}
int dbg_pressed_left() {
  return key_pressed(VK_LEFT);
}
int dbg_pressed_right() {
  return key_pressed(VK_RIGHT);
}
int dbg_pressed_return() {
  return key_pressed(VK_RETURN);
}
int dbg_pressed_escape() {
  return key_pressed(VK_ESCAPE);
}
int dbg_pressed_space() {
  return key_pressed(VK_SPACE);
}
int dbg_held_left() {
  return key_held(VK_LEFT);
}
int dbg_held_right() {
  return key_held(VK_RIGHT);
}
int dbg_held_down() {
  return key_held(VK_DOWN);
}
int dbg_held_up() {
  return key_held(VK_UP);
}
int dbg_held_return() {
  return key_held(VK_RETURN);
}
int dbg_held_space() {
  return key_held(VK_SPACE);
}
