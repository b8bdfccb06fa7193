// A render target's 3D pass end to end: the harness scene draws lit,
// fogged and blended geometry into a 128 x 128 target shown as a sprite,
// then kills the target's group.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "support/e2e_run.h"

namespace {

constexpr int kSpriteX = 100, kSpriteY = 100;

int channel(uint32_t c, int i) {
  return static_cast<int>((c >> (16 - 8 * i)) & 0xFF);
}

void expect_near(uint32_t got, const int want[3]) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(channel(got, i), want[i], 2) << std::hex << got;
}

}  // namespace

TEST(RenderTarget3D, LitFoggedAndBlendedGeometryShowsThroughTheTargetsImageUntilItsGroupIsKilled) {
  const std::string dir = e2e_temp_dir();
  const std::string before = dir + "/before.png", after = dir + "/after.png";
  E2eResult r =
      e2e_run_scene("render_target_3d", E2eScript().dump_at(20, before).dump_at(40, after).quit_at(40));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  E2ePicture shot = e2e_read_png(before);
  ASSERT_FALSE(shot.empty());
  auto at_target = [&](int x, int y) { return shot.at(kSpriteX + x, kSpriteY + y); };

  // The quad: ambient + N.L (0.8) x diffuse, then fog at eye depth 10
  // between 4 and 16.5 towards blue.
  const int diffuse[3] = {0xC0, 0x80, 0x40}, ambient[3] = {0x20, 0x10, 0x08}, fog_colour[3] = {0, 0, 255};
  const double f = (16.5 - 10.0) / (16.5 - 4.0);
  int quad[3];
  for (int i = 0; i < 3; ++i) {
    const double lit = std::floor(std::min(1.0, ambient[i] / 255.0 + 0.8 * diffuse[i] / 255.0) * 255.0 + 0.5);
    quad[i] = static_cast<int>(std::floor(lit * f + fog_colour[i] * (1 - f) + 0.5));
  }
  expect_near(at_target(32, 64), quad);

  // The triangles, far green under near red, each at alpha 0x80.
  const double a = 0x80 / 255.0;
  const int blended[3] = {static_cast<int>(std::lround(255 * a)),
                          static_cast<int>(std::lround(255 * a * (1 - a))), 0};
  expect_near(at_target(96, 70), blended);
  // The line behind both, drawn over the picture whatever the depth.
  EXPECT_EQ(at_target(64, 43), 0xFFFFFFu);
  EXPECT_EQ(at_target(4, 120), 0u);  // the target's clear colour

  // After the group's kill neither target nor sprite remains.
  E2ePicture empty = e2e_read_png(after);
  ASSERT_FALSE(empty.empty());
  for (auto [x, y] : {std::pair{32, 64}, std::pair{96, 70}, std::pair{64, 43}}) {
    EXPECT_EQ(empty.at(kSpriteX + x, kSpriteY + y), 0u) << x << "," << y;
  }
}
