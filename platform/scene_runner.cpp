// Scene runner: the scene table and its per-frame state machine.
#include "platform/scene_runner.h"

#include <cstring>

#include "app/debug_menu.h"
#include "app/picture_tool.h"
#include "platform/scene_runner_internal.h"

// Takes one table row at a time through init, update and exit, advancing on each scn_step call.
// scn_start comes first: it sets the state and row and takes the mark that scn_finish passes to
// res_release. Between calls, progress lives in g_scene_runner's state and index.
SceneRunner g_scene_runner;

SceneEntry g_scene_table[SCN_TABLE_ROWS] = {
    {app_scene_init, app_scene_update, app_scene_exit},
    {nullptr, nullptr, nullptr},
    {dbg_menu_init, dbg_menu_update, dbg_menu_exit},
};

namespace {
// The pre-start stage's record; it carries nothing in this program.
int32_t g_prestart[5];
int32_t g_start_row = 0;
}  // namespace

void scn_set_start_row(int32_t row) {
  g_start_row = row;
}

void scn_start() {
  g_scene_runner.state = SCN_STATE_START;
  g_scene_runner.index = g_start_row;
  res_mark(&g_scene_runner.mark);
}

void scn_finish() {
  res_release(&g_scene_runner.mark);
}

void scn_frame() {
  scn_step();
}

void scn_step() {
  SceneRunner& r = g_scene_runner;
  // Chosen once per call, so a changed index takes effect on the next step.
  const SceneEntry& row = g_scene_table[r.index >= 0 && r.index < SCN_TABLE_ROWS ? r.index : 1];
  switch (r.state) {
    case SCN_STATE_START:
      scn_clear_prestart();
      r.state = SCN_STATE_PRESTART;
      [[fallthrough]];
    case SCN_STATE_PRESTART:
      if (scn_prestart_ready()) {
        scn_prestart_begin();
        r.state = SCN_STATE_INIT_DUE;
      }
      break;
    case SCN_STATE_INIT_DUE:
      if (row.init) row.init();
      r.state = SCN_STATE_RUNNING;
      break;
    case SCN_STATE_RUNNING:
      if (row.update && row.update() != 0) {
        if (row.exit) row.exit();
        // Flips the lowest bit: row 0 leads to empty row 1, and row 2 to 3, which the range check
        // also maps to row 1. With no update there, the runner stays in SCN_STATE_RUNNING.
        r.index ^= 1;
        r.state = SCN_STATE_INIT_DUE;
      }
      break;
    default:
      break;
  }
}

void scn_clear_prestart() {
  std::memset(g_prestart, 0, sizeof g_prestart);
}
int scn_prestart_ready() {
  return 1;
}
void scn_prestart_begin() {}
