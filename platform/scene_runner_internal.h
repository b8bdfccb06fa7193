#pragma once
// The scene runner's record and its scene table.
#include "platform/scene_runner.h"

// The runner's states, in the order a scene passes through them.
constexpr int32_t SCN_STATE_START = 0;
constexpr int32_t SCN_STATE_PRESTART = 1;
constexpr int32_t SCN_STATE_INIT_DUE = 2;
constexpr int32_t SCN_STATE_RUNNING = 3;

struct SceneRunner {
  int32_t state;  // SCN_STATE_*
  int32_t index;
  PoolMark mark;
};

extern SceneRunner g_scene_runner;

extern SceneEntry g_scene_table[SCN_TABLE_ROWS];
