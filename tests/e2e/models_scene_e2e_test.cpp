// Static models in running frames (tests/harness/scene_models.cpp): a set
// of models loaded through the loader, seen through a 256 x 256 render
// target at the screen's top-left corner; a point at eye depth d and (x, y)
// lands on pixel (128 + 128 x / d, 128 - 128 y / d).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/e2e_run.h"

namespace {

constexpr uint32_t kBackground = 0x000040;

int channel(uint32_t rgb, int shift) {
  return static_cast<int>((rgb >> shift) & 0xFF);
}

void expect_rgb_near(uint32_t got, const double want[3], const char* what) {
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(channel(got, 16 - 8 * i), want[i], 2.0)
        << what << " channel " << i << " of " << std::hex << got;
}

}  // namespace

TEST(ModelsScene, LoadedModelsLightBlendSortSwitchCullTurnAndShowTheirCollision) {
  const std::string dir = e2e_temp_dir();
  const std::string before = dir + "/before.png", after = dir + "/after.png";
  E2eResult r = e2e_run_scene("models", E2eScript().dump_at(20, before).dump_at(40, after).quit_at(40));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const E2ePicture p = e2e_read_png(before), moved = e2e_read_png(after);
  ASSERT_FALSE(p.empty());
  ASSERT_FALSE(moved.empty());

  // The box's front face faces the light at N.L = 0.8: texel x (ambient +
  // 0.8 diffuse), the light's ambient 0x20 and diffuse 0xC0 per channel.
  const double lighting = std::min(1.0, 0x20 / 255.0 + 0.8 * 0xC0 / 255.0);
  const double texel[3] = {0x80, 0xC0, 0xFF};
  double box[3];
  for (int i = 0; i < 3; ++i) box[i] = texel[i] * lighting;
  expect_rgb_near(p.at(52, 67), box, "box centre");

  // The glass (red, alpha 0x80) over the box.
  const double a = 128.0 / 255.0;
  const double glass[3] = {255 * a + box[0] * (1 - a), box[1] * (1 - a), box[2] * (1 - a)};
  expect_rgb_near(p.at(34, 85), glass, "glass over the box");

  // The yellow cube lies behind the box; without z-write it is drawn after
  // every opaque object, and its z-compare "always" puts it on top.
  EXPECT_EQ(p.at(72, 88), 0xFFFF00u);

  // Level of detail: magenta from 10 units (141 squared), cyan once the
  // camera has moved back to 14 (237 squared, past 180).
  EXPECT_EQ(p.at(199, 71), 0xFF00FFu);
  EXPECT_EQ(moved.at(177, 88), 0x00FFFFu);

  // Beyond the culling distance: absent, though inside the far plane.
  EXPECT_EQ(p.at(128, 145), kBackground);

  // The edge-on square faces the camera in billboard mode 1.
  EXPECT_EQ(p.at(192, 179), 0xFFFFFFu);
  EXPECT_EQ(p.at(186, 179), 0xFFFFFFu);

  // The collidable overlay (0x8000FFFF) over the grey pad.
  const double grey = 128.0;
  const double tinted[3] = {grey * (1 - a), 255 * a + grey * (1 - a), 255 * a + grey * (1 - a)};
  expect_rgb_near(p.at(64, 179), tinted, "pad under the overlay");
}
