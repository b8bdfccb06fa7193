// Collision in running frames (tests/harness/scene_collision.cpp): the
// scene's render target sits at the screen's top-left corner, 256 x 256,
// looking along +z from (0, 2, -10) with a 90-degree field of view, so the
// plane z = 0 shows 12.8 pixels per unit and world (0, 2) at pixel (128, 128).
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/e2e_run.h"

namespace {

constexpr uint32_t kGrey = 0x808080, kRed = 0xFF0000, kBlue = 0x0000FF, kYellow = 0xFFFF00, kGreen = 0x00FF00;

float col_of(float x) {
  return 128 + 12.8f * x;
}
float row_of(float y) {
  return 128 - 12.8f * (y - 2);
}

// First and last row (down a column) or column (along a row) of a colour
// inside the target's square; (-1, -1) when absent.
std::pair<int, int> span(const E2ePicture& p, bool down_column, int at, uint32_t colour) {
  std::pair<int, int> r{-1, -1};
  for (int i = 0; i < 256; ++i)
    if ((down_column ? p.at(at, i) : p.at(i, at)) == colour) {
      if (r.first < 0) r.first = i;
      r.second = i;
    }
  return r;
}

std::pair<int, int> rows_in_col(const E2ePicture& p, int col, uint32_t colour) {
  return span(p, true, col, colour);
}
std::pair<int, int> cols_in_row(const E2ePicture& p, int row, uint32_t colour) {
  return span(p, false, row, colour);
}

}  // namespace

TEST(CollisionScene, BallRestsOnThePlacedFloorProbeMarksItAndBodiesSeparate) {
  const std::string dir = e2e_temp_dir();
  const std::string early = dir + "/early.png", settled = dir + "/settled.png";
  E2eResult r = e2e_run_scene("collision", E2eScript().dump_at(5, early).dump_at(40, settled).quit_at(40));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const E2ePicture a = e2e_read_png(early), p = e2e_read_png(settled);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(p.empty());

  // The slab's top is the ground the mesh's matrix raised to y = 1.5.
  const auto slab = rows_in_col(p, 128, kGrey);
  ASSERT_GE(slab.first, 0);
  EXPECT_NEAR(slab.first, row_of(1.5f), 1.0f);
  const int ground_row = slab.first;

  // Early on the ball is still falling; later it rests on the ground: its
  // lowest row touches the slab's top, and it is two units high.
  const int ball_col = static_cast<int>(col_of(-2));
  const auto falling = rows_in_col(a, ball_col, kRed);
  ASSERT_GE(falling.first, 0);
  EXPECT_LT(falling.second, ground_row - 13);
  const auto ball = rows_in_col(p, ball_col, kRed);
  EXPECT_EQ(ball.second, ground_row - 1);
  EXPECT_NEAR(ball.first, row_of(3.5f), 1.0f);

  // The probe straight down at x = -5 hit the ground: the green line runs
  // from its hit point 1.5 units up.
  const auto mark = rows_in_col(p, static_cast<int>(col_of(-5)), kGreen);
  ASSERT_GE(mark.first, 0) << "no probe mark";
  EXPECT_GE(mark.second, ground_row - 2);
  EXPECT_LE(mark.second, ground_row - 1);
  EXPECT_NEAR(mark.first, row_of(3.0f), 1.0f);

  // The sphere bodies started 0.5 inside each other at x = 2 and 3.5; each
  // moved 0.25 away, so they now just touch: blue spans [0.75, 2.75] and
  // yellow [2.75, 4.75], side by side without overlap.
  const int centre_row = static_cast<int>(row_of(2.5f));
  const auto blue = cols_in_row(p, centre_row, kBlue), yellow = cols_in_row(p, centre_row, kYellow);
  EXPECT_NEAR(blue.first, col_of(0.75f), 1.0f);
  EXPECT_NEAR(blue.second, col_of(2.75f), 1.0f);
  EXPECT_NEAR(yellow.second, col_of(4.75f), 1.0f);
  EXPECT_EQ(yellow.first, blue.second + 1);
}
