// Skeletal animation end to end: the scene harness runs the "skeleton"
// scene (tests/harness/scene_skeleton.cpp) and its dumped frames show the
// debug lines where the known motion, the IK target and gravity put them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/e2e_run.h"

namespace {

// The scene's first update is drawn in frame 5: frame n shows the pose of
// motion frame n - 5.
constexpr int kFirstUpdateFrame = 5;

struct Pixel {
  int x, y;
};

// The render target lies at the screen's top-left corner, 25.6 pixels to the
// unit around (256, 256).
Pixel project(float x, float y) {
  return {static_cast<int>(256.0f + 25.6f * x), static_cast<int>(256.0f - 25.6f * y)};
}

// Whether a pixel within r of p satisfies the test.
template <class Test>
bool near(const E2ePicture& pic, Pixel p, int r, Test test) {
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx)
      if (test(pic.at(p.x + dx, p.y + dy))) return true;
  return false;
}

bool drawn(uint32_t rgb) {
  return rgb != 0;
}
bool greenish(uint32_t rgb) {
  return ((rgb >> 8) & 0xFF) >= 0x40;
}

// The arm's wrist and the middle of its forearm at motion frame f: the elbow
// at (-2.5, 1) turns 0.1 radians per frame.
Pixel wrist_at(int f, float along = 1.0f) {
  const float a = 0.1f * static_cast<float>(f);
  return project(-2.5f + along * 1.5f * std::cos(a), 1.0f + along * 1.5f * std::sin(a));
}

}  // namespace

TEST(SkeletonScene, BoneLinesFollowTheMotionTheIkTargetAndGravity) {
  const std::string dir = e2e_temp_dir();
  const int f10 = kFirstUpdateFrame + 10, f20 = kFirstUpdateFrame + 20, settled = 400;
  E2eScript script;
  for (int f : {f10, f20, settled}) script.dump_at(f, dir + "/f" + std::to_string(f) + ".png");
  script.quit_at(settled);
  E2eResult r = e2e_run_scene("skeleton", script);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const E2ePicture at10 = e2e_read_png(dir + "/f" + std::to_string(f10) + ".png");
  const E2ePicture at20 = e2e_read_png(dir + "/f" + std::to_string(f20) + ".png");
  const E2ePicture last = e2e_read_png(dir + "/f" + std::to_string(settled) + ".png");
  ASSERT_FALSE(at10.empty());
  ASSERT_FALSE(at20.empty());
  ASSERT_FALSE(last.empty());

  // The forearm ends where frames 10 and 20 of the motion put the wrist, and
  // not where the other frame puts it.
  EXPECT_TRUE(near(at10, wrist_at(10), 1, greenish));
  EXPECT_TRUE(near(at10, wrist_at(10, 0.5f), 1, drawn));
  EXPECT_FALSE(near(at10, wrist_at(20), 1, drawn));
  EXPECT_TRUE(near(at20, wrist_at(20), 1, greenish));
  EXPECT_TRUE(near(at20, wrist_at(20, 0.5f), 1, drawn));
  EXPECT_FALSE(near(at20, wrist_at(10), 1, drawn));
  // The upper arm holds still: its middle is drawn in both.
  EXPECT_TRUE(near(at10, project(-3.25f, 1.0f), 1, drawn));
  EXPECT_TRUE(near(at20, project(-3.25f, 1.0f), 1, drawn));

  // The IK arm's wrist, with its axis lines, sits on the magenta mark at
  // (2, -1.5), not at the straight arm's end (3, -3).
  constexpr uint32_t kMark = 0xFF00FFu;
  EXPECT_TRUE(near(last, project(2.0f, -1.5f), 3, [](uint32_t c) { return c == kMark; }));
  EXPECT_TRUE(near(last, project(2.0f, -1.5f), 2, [](uint32_t c) { return c != 0 && c != kMark; }));
  EXPECT_FALSE(near(last, project(3.0f, -3.0f), 2, drawn));

  // The swinging chain hangs straight below its anchor at (1.5, 4): its tip
  // three units down, nothing left where it started along x.
  EXPECT_TRUE(near(last, project(1.5f, 1.0f), 2, greenish));
  EXPECT_TRUE(near(last, project(1.5f, 2.5f), 1, drawn));
  EXPECT_FALSE(near(last, project(4.5f, 4.0f), 2, drawn));
  EXPECT_FALSE(near(last, project(3.0f, 4.0f), 1, drawn));
}
