// A movie played by the scene harness on a sprite, under the virtual clock:
// the frame codes of the dumped screens, the loop, pause and play, a missing
// file and a group kill, and the same screens on every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/avi_fixtures.h"
#include "support/e2e_run.h"

namespace {

// The scene's screen frames (see tests/harness/scene_movie.cpp).
constexpr int kPauseFrame = 80, kPlayFrame = 100, kKillFrame = 130;
constexpr int kFirstDump = 5, kLastDump = 140;  // 1 to 4: the display start-up, the runner, the init
constexpr int kCentreX = 100 + 160, kCentreY = 100 + 120;

struct MovieRun {
  E2eResult result;
  std::vector<E2ePicture> shots;  // index: frame - kFirstDump
  const E2ePicture& at(int frame) const { return shots[static_cast<size_t>(frame - kFirstDump)]; }
  // The frame code the sprite shows, -1 where the screen is black.
  int code(int frame) const {
    const uint32_t px = at(frame).at(kCentreX, kCentreY);
    return px == 0 ? -1 : avi_code_of(px);
  }
};

MovieRun run_movie() {
  const std::string dir = e2e_temp_dir();
  std::filesystem::create_directories(dir + "/bin");
  EXPECT_TRUE(avi_write_uncompressed(dir + "/bin/clip.avi", AviClipSpec{}));  // 320 x 240, 30 fps, 30 frames
  E2eScript script;
  for (int f = kFirstDump; f <= kLastDump; ++f) script.dump_at(f, dir + "/" + std::to_string(f) + ".png");
  script.quit_at(kLastDump);
  E2eOptions options;
  options.work_dir = dir;
  MovieRun run;
  run.result = e2e_run_scene("movie", script, options);
  for (int f = kFirstDump; f <= kLastDump; ++f)
    run.shots.push_back(e2e_read_png(dir + "/" + std::to_string(f) + ".png"));
  return run;
}

}  // namespace

TEST(MovieSceneEndToEnd, PlaysLoopsPausesResumesAndStopsTheSameOnEveryRun) {
  const MovieRun run = run_movie();
  ASSERT_EQ(run.result.exit_code, 0) << run.result.err;
  for (const E2ePicture& shot : run.shots) ASSERT_FALSE(shot.empty());

  // Playing: 30 movie frames a second on 60 screen frames a second, each
  // code on about two screens, in order, wrapping from 29 to 0 once.
  int wraps = 0, same = 1;
  for (int f = kFirstDump + 1; f < kPauseFrame; ++f) {
    const int a = run.code(f - 1), b = run.code(f);
    ASSERT_GE(b, 0) << "frame " << f;
    if (a == b) {
      EXPECT_LE(++same, 3) << "frame " << f;
      continue;
    }
    EXPECT_GE(same, 1);
    same = 1;
    if (a == 29 && b == 0)
      ++wraps;
    else
      EXPECT_EQ(b, a + 1) << "frame " << f;
  }
  EXPECT_EQ(wraps, 1);

  // Upright: the picture's white block is at its top-left; its right column is black.
  const E2ePicture& shot = run.at(40);
  EXPECT_EQ(shot.at(110, 110), 0xFFFFFFu);
  EXPECT_EQ(shot.at(110, 330), avi_code_colour(run.code(40)));
  EXPECT_EQ(shot.at(419, 200), 0u);
  EXPECT_EQ(shot.at(90, 90), 0u);

  // Paused, the frame holds; played again, the next code is the one after it.
  const int held = run.code(kPauseFrame + 1);
  for (int f = kPauseFrame + 1; f <= kPlayFrame; ++f) EXPECT_EQ(run.code(f), held) << "frame " << f;
  int f = kPlayFrame + 1;
  while (f < kKillFrame && run.code(f) == held) ++f;
  ASSERT_LT(f, kKillFrame);
  EXPECT_EQ(run.code(f), (held + 1) % 30);
  EXPECT_LE(f - kPlayFrame, 3);

  // The missing file's player is in use with no thread all along; the group
  // kill takes the sprite and frees the movie's player.
  for (int g : {kFirstDump, kPauseFrame, kKillFrame - 1, kLastDump})
    EXPECT_EQ(run.at(g).at(110, 610), 0x00FF00u) << g;
  EXPECT_EQ(run.at(kKillFrame - 1).at(210, 610), 0xFFFFFFu);
  for (int g = kKillFrame; g <= kLastDump; ++g) {
    EXPECT_EQ(run.code(g), -1) << "frame " << g;
    EXPECT_EQ(run.at(g).at(210, 610), 0x0000FFu) << "frame " << g;
  }

  // A second run dumps the same screens.
  const MovieRun again = run_movie();
  ASSERT_EQ(again.result.exit_code, 0) << again.result.err;
  for (int g = kFirstDump; g <= kLastDump; ++g) EXPECT_EQ(again.at(g).px, run.at(g).px) << "frame " << g;
}
