#pragma once
// Scene runner: steps the current scene (init, update, exit) once per frame.
#include <cstdint>

#include "resources/registry.h"

struct SceneEntry {
  void (*init)();
  int32_t (*update)();
  void (*exit)();
};

constexpr int SCN_TABLE_ROWS = 3;

// The row scn_start begins at (0, the picture tool, unless changed); a row
// outside the table runs the empty row.
void scn_set_start_row(int32_t row);
void scn_start();
void scn_finish();
void scn_frame();
void scn_step();
void scn_clear_prestart();
int scn_prestart_ready();
void scn_prestart_begin();
