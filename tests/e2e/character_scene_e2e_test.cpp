// The sample character on the sample stage end to end: the scene harness
// runs the "character" scene (tests/harness/scene_character.cpp) and its
// dumped frames show the merged stage, the character standing on the
// stage's floor with its attachment following the bone along the motion,
// and the wall hit marked by a 3D line.
#include <gtest/gtest.h>

#include <string>

#include "support/character_fixtures.h"
#include "support/e2e_run.h"

namespace {

// The scene's first update is drawn in frame 5: frame n shows motion frame
// n - 5.
constexpr int kFirstUpdateFrame = 5;

struct Pixel {
  int x, y;
};

Pixel project(float x, float y, float z) {
  const float s = 256.0f / (z + 10.0f);
  return {static_cast<int>(256.0f + s * x), static_cast<int>(256.0f - s * y)};
}

// Whether a pixel within one of p has the colour (lines are one pixel wide).
bool near(const E2ePicture& pic, Pixel p, uint32_t colour) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (pic.at(p.x + dx, p.y + dy) == colour) return true;
  return false;
}

uint32_t rgb(uint32_t argb) {
  return argb & 0xFFFFFFu;
}

// Where the attachment's front face is at motion frame f: Bd at
// (-2 + 0.1 f, -1, 0) with the character on the floor.
Pixel attachment_at(int f) {
  return project(-2.0f + 0.1f * static_cast<float>(f), -1.0f, -0.25f);
}

}  // namespace

TEST(CharacterScene, TheCharacterWalksOnTheMergedStageAndTheWallHitIsMarked) {
  const std::string dir = e2e_temp_dir();
  const int early = kFirstUpdateFrame + 5, late = kFirstUpdateFrame + 35;
  E2eScript script;
  for (int f : {early, late}) script.dump_at(f, dir + "/f" + std::to_string(f) + ".png");
  script.quit_at(late + 1);
  E2eResult r = e2e_run_scene("character", script);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const E2ePicture a = e2e_read_png(dir + "/f" + std::to_string(early) + ".png");
  const E2ePicture b = e2e_read_png(dir + "/f" + std::to_string(late) + ".png");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());

  // The attachment goes with its bone, and is not where the other frame has it.
  EXPECT_EQ(a.at(attachment_at(5).x, attachment_at(5).y), rgb(fixture::kAttachmentColour));
  EXPECT_NE(a.at(attachment_at(35).x, attachment_at(35).y), rgb(fixture::kAttachmentColour));
  EXPECT_EQ(b.at(attachment_at(35).x, attachment_at(35).y), rgb(fixture::kAttachmentColour));
  EXPECT_NE(b.at(attachment_at(5).x, attachment_at(5).y), rgb(fixture::kAttachmentColour));

  for (const E2ePicture* pic : {&a, &b}) {
    // The body stands on the floor (y from -2 to 0), not at its start (0 to 2).
    const Pixel standing = project(0.2f, -1.5f, -0.5f), started = project(0.2f, 1.5f, -0.5f);
    EXPECT_EQ(pic->at(standing.x, standing.y), rgb(fixture::kBodyColour));
    EXPECT_NE(pic->at(started.x, started.y), rgb(fixture::kBodyColour));
    // The merged stage: the floor's front, the lamp, the additive glass, and
    // nothing where the skipped rock_nd would be.
    const Pixel floor = project(0.0f, -2.5f, -5.0f), lamp = project(0.0f, 2.5f, -0.25f);
    const Pixel glass = project(3.0f, 0.0f, -0.5f), rock = project(-2.8f, 0.0f, -0.5f);
    EXPECT_EQ(pic->at(floor.x, floor.y), rgb(fixture::kFloorColour));
    EXPECT_EQ(pic->at(lamp.x, lamp.y), rgb(fixture::kLampColour));
    EXPECT_NEAR(static_cast<int>(pic->at(glass.x, glass.y) >> 16), 0xC0, 4);
    EXPECT_EQ(pic->at(rock.x, rock.y), 0u);
    // The wall hit at (-4, 1, 2): the green line runs up to it, and the
    // magenta cross marks it.
    const Pixel mid = project(-4.0f, 1.0f, -1.5f), hit = project(-4.0f, 1.25f, 2.0f);
    EXPECT_TRUE(near(*pic, mid, 0x00FF00u));
    EXPECT_TRUE(near(*pic, hit, 0xFF00FFu));
  }
}
