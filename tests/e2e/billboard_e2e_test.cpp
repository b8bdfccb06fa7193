// Billboards drawn by the scene harness into a render target, checked on the
// dumped screen at pixels worked out from the scene's camera.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/e2e_run.h"

namespace {

// The scene's target is 128 pixels square at (100, 100) on the screen, its
// camera 10 units from the origin with a 90-degree view: 6.4 pixels a unit.
constexpr float kPixelsPerUnit = 128.0f / 20.0f;

int screen_x(float x) {
  return 100 + static_cast<int>(std::floor(64.0f + x * kPixelsPerUnit));
}
int screen_y(float y) {
  return 100 + static_cast<int>(std::floor(64.0f - y * kPixelsPerUnit));
}

}  // namespace

TEST(BillboardEndToEnd, SpriteBeamQuadAndPremultipliedBillboard) {
  const std::string png = e2e_temp_dir() + "/billboards.png";
  E2eResult r = e2e_run_scene("billboards", E2eScript().dump_at(6, png).quit_at(6));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  E2ePicture shot = e2e_read_png(png);
  ASSERT_FALSE(shot.empty());
  auto at = [&](float x, float y) { return shot.at(screen_x(x), screen_y(y)); };

  // The turned sprite covers x -8..-6, y 2..6; unturned it would lie over y 6..8.
  EXPECT_EQ(at(-7.0f, 4.0f), 0xFF0000u);
  EXPECT_EQ(at(-7.0f, 2.3f), 0xFF0000u);
  EXPECT_EQ(at(-5.5f, 4.0f), 0u);
  EXPECT_EQ(at(-6.0f, 7.0f), 0u);

  // The beam of width 4 is 2 units wide: y 5..7 between x 2 and 8.
  EXPECT_EQ(at(5.0f, 6.0f), 0x00FF00u);
  EXPECT_EQ(at(5.0f, 5.2f), 0x00FF00u);
  EXPECT_EQ(at(5.0f, 6.8f), 0x00FF00u);
  EXPECT_EQ(at(5.0f, 4.7f), 0u);
  EXPECT_EQ(at(5.0f, 7.3f), 0u);
  EXPECT_EQ(at(1.7f, 6.0f), 0u);

  // The plane quad: x and y -7..-3.
  EXPECT_EQ(at(-5.0f, -5.0f), 0x0000FFu);
  EXPECT_EQ(at(-6.8f, -3.2f), 0x0000FFu);
  EXPECT_EQ(at(-2.7f, -5.0f), 0u);

  // Half-transparent white over black: half bright blended normally, full
  // white premultiplied (the colour is taken as already multiplied by its alpha).
  const uint32_t plain = at(2.0f, -5.0f);
  EXPECT_NEAR(static_cast<int>(plain & 0xFF), 0x80, 2) << std::hex << plain;
  EXPECT_EQ((plain >> 16) & 0xFF, plain & 0xFF);
  EXPECT_EQ(at(6.0f, -5.0f), 0xFFFFFFu);

  // Outside the target's image the screen stays black.
  EXPECT_EQ(shot.at(90, 90), 0u);
}
