// The scene harness itself: it runs the scene it is asked for, on the
// picture tool's loop and device, and refuses a name it does not know.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e_run.h"

TEST(SceneHarness, RunsTheNamedSceneOnThePictureToolsLoop) {
  std::string png = e2e_temp_dir() + "/solid.png";
  E2eResult r = e2e_run_scene("solid", E2eScript().dump_at(6, png).quit_at(6));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  E2ePicture shot = e2e_read_png(png);
  ASSERT_EQ(shot.width, 1024);
  ASSERT_EQ(shot.height, 768);
  EXPECT_EQ(shot.at(120, 120), 0xFF0000u);  // inside the triangle
  EXPECT_EQ(shot.at(301, 120), 0u);         // beside it: the empty screen
  EXPECT_EQ(shot.at(250, 250), 0u);         // past its long edge
}

TEST(SceneHarness, AnUnknownSceneNameStopsWithTheListOfScenes) {
  E2eResult r = e2e_run_scene("no-such-scene", E2eScript().quit_at(3));
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("no scene named \"no-such-scene\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  solid\n"), std::string::npos) << r.err;
}
