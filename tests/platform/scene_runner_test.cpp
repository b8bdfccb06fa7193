// The scene runner's timeline, with recording scenes in the table.
#include "platform/scene_runner.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/scene_runner_internal.h"  // reaches into the scene table

namespace {

// Replaces the first two rows of the scene table with functions that log their calls, then
// compares the log frame by frame, with "|" closing a frame. The fixture saves the table, starts
// the runner once the rows are in place and restores the table afterwards.
std::string g_log;
int g_updates_until_end = -1;  // -1: never ends

void a_init() {
  g_log += "Ai ";
}
int32_t a_update() {
  g_log += "Au ";
  // The scene ends when the counter drops below zero: 0 ends it on the first update, 1 on the
  // second. At -1 the counter is left alone.
  return g_updates_until_end >= 0 && --g_updates_until_end < 0 ? 1 : 0;
}
void a_exit() {
  g_log += "Ax ";
}
void b_init() {
  g_log += "Bi ";
}

struct SceneTimeline : ::testing::Test {
  SceneEntry saved[SCN_TABLE_ROWS];
  void SetUp() override {
    std::copy(g_scene_table, g_scene_table + SCN_TABLE_ROWS, saved);
    g_scene_table[0] = {a_init, a_update, a_exit};
    g_scene_table[1] = {b_init, nullptr, nullptr};
    g_log.clear();
    g_updates_until_end = -1;
    scn_start();
  }
  void TearDown() override { std::copy(saved, saved + SCN_TABLE_ROWS, g_scene_table); }
  // Runs n frames, one marker per frame.
  void frames(int n) {
    for (int i = 0; i < n; ++i) {
      scn_frame();
      g_log += "| ";
    }
  }
};

}  // namespace

TEST_F(SceneTimeline, EmptyFrameThenInitThenUpdates) {
  frames(4);
  EXPECT_EQ(g_log, "| Ai | Au | Au | ");
  EXPECT_EQ(g_scene_runner.state, 3);
}

TEST_F(SceneTimeline, SceneThatEndsRunsExitInTheSameCallAndTheOtherInitNext) {
  g_updates_until_end = 0;  // the first update ends the scene
  frames(5);
  // Row 1 has no update: it never ends.
  EXPECT_EQ(g_log, "| Ai | Au Ax | Bi | | ");
  EXPECT_EQ(g_scene_runner.index, 1);
  EXPECT_EQ(g_scene_runner.state, 3);
}

TEST_F(SceneTimeline, NullFunctionsAreSkipped) {
  g_scene_table[0] = {nullptr, a_update, nullptr};
  g_updates_until_end = 1;
  frames(5);
  // A missing init still uses up its frame, hence the second bare marker.
  EXPECT_EQ(g_log, "| | Au | Au | Bi | ");
}

TEST_F(SceneTimeline, StartsAtTheChosenRowAndEndsIntoItsPartner) {
  scn_set_start_row(1);
  scn_start();
  // scn_start has already taken the row, so setting it back affects later tests and not this run.
  scn_set_start_row(0);
  g_scene_table[1] = {b_init, a_update, nullptr};
  g_updates_until_end = 0;
  frames(4);
  EXPECT_EQ(g_log, "| Bi | Au | Ai | ");
  EXPECT_EQ(g_scene_runner.index, 0);
}

TEST(SceneTable, HoldsThePictureToolAndTheDebugMenu) {
  EXPECT_NE(g_scene_table[0].init, nullptr);
  EXPECT_NE(g_scene_table[0].update, nullptr);
  EXPECT_NE(g_scene_table[0].exit, nullptr);
  EXPECT_EQ(g_scene_table[1].init, nullptr);
  EXPECT_EQ(g_scene_table[1].update, nullptr);
  EXPECT_NE(g_scene_table[2].update, nullptr);
}
