// The debug menu scene run through the scene harness at its row of the
// scene table: its entries in text, the selection in red, the cursor keys,
// and Return starting the picture tool as it starts on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e_run.h"

namespace {

// Whether a text row of the menu (16 pixels high at x 100) holds red glyph
// pixels and no white ones, or white ones and no red ones.
enum class Ink { red, white, none };
Ink ink_of_row(const E2ePicture& p, int top) {
  bool red = false, white = false;
  for (int y = top; y < top + 16; ++y) {
    for (int x = 100; x < 260; ++x) {
      const uint32_t c = p.at(x, y);
      const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      if (r > 200 && g < 60 && b < 60) red = true;
      if (r > 200 && g > 200 && b > 200) white = true;
    }
  }
  if (red && !white) return Ink::red;
  if (white && !red) return Ink::white;
  return red ? Ink::red : Ink::none;
}

constexpr int kMenuTitle = 100, kFirstEntry = 132, kEntryStep = 16;

}  // namespace

TEST(DebugMenu, ListsItsEntriesAndMovesTheSelectionWithTheCursorKeys) {
  const std::string dir = e2e_temp_dir();
  auto file = [&](int n) { return dir + "/f" + std::to_string(n) + ".png"; };
  // Frames: 8 first look; down at 8 (shown by 11); down twice more at 12 and
  // 14 (clamped at the last entry, shown by 17); Return on the entry without
  // an update (nothing starts); up at 18 (21); Return at 22 runs the entry
  // that ends at once, after which the menu is back (26).
  E2eScript script;
  script.dump_at(8, file(8))
      .hold_key(8, "DOWN", 1)
      .dump_at(11, file(11))
      .hold_key(12, "DOWN", 1)
      .hold_key(14, "DOWN", 1)
      .hold_key(16, "RETURN", 1)
      .dump_at(18, file(18))
      .hold_key(18, "UP", 1)
      .dump_at(21, file(21))
      .hold_key(22, "RETURN", 1)
      .dump_at(26, file(26))
      .quit_at(26);
  E2eResult r = e2e_run_scene("debug_menu_three", script);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct Expect {
    int frame;
    int selected;
  };
  for (const Expect& e : {Expect{8, 0}, Expect{11, 1}, Expect{18, 2}, Expect{21, 1}, Expect{26, 1}}) {
    SCOPED_TRACE(e.frame);
    E2ePicture p = e2e_read_png(file(e.frame));
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(ink_of_row(p, kMenuTitle), Ink::white);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ink_of_row(p, kFirstEntry + kEntryStep * i), i == e.selected ? Ink::red : Ink::white) << i;
    }
  }
}

TEST(DebugMenu, TheProgramsOneEntryStaysSelectedAndReturnStartsThePictureTool) {
  const std::string dir = e2e_temp_dir();
  auto menu_file = [&](int n) { return dir + "/m" + std::to_string(n) + ".png"; };
  auto tool_file = [&](int n) { return dir + "/t" + std::to_string(n) + ".png"; };
  constexpr int kReturnFrame = 10;
  E2eScript script;
  script.hold_key(6, "DOWN", 1).dump_at(9, menu_file(9)).hold_key(kReturnFrame, "RETURN", 1);
  for (int f = kReturnFrame + 1; f <= kReturnFrame + 10; ++f) script.dump_at(f, menu_file(f));
  script.quit_at(kReturnFrame + 10);
  E2eResult r = e2e_run_scene("debug_menu", script);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  E2ePicture menu = e2e_read_png(menu_file(9));
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(ink_of_row(menu, kMenuTitle), Ink::white);
  EXPECT_EQ(ink_of_row(menu, kFirstEntry), Ink::red);  // down with one entry keeps it selected

  // The picture tool on its own, from its first drawn frame.
  constexpr int kToolFirst = 5, kToolFrames = 3;
  E2eScript tool_script;
  for (int f = kToolFirst; f < kToolFirst + kToolFrames; ++f) tool_script.dump_at(f, tool_file(f));
  tool_script.quit_at(kToolFirst + kToolFrames);
  E2eResult t = e2e_run(tool_script);
  ASSERT_EQ(t.exit_code, 0) << t.err;

  // Started from the menu, the tool shows the same frames in the same order.
  const E2ePicture first = e2e_read_png(tool_file(kToolFirst));
  ASSERT_FALSE(first.empty());
  int start = -1;
  for (int f = kReturnFrame + 1; f <= kReturnFrame + 10 - kToolFrames + 1 && start < 0; ++f) {
    if (e2e_read_png(menu_file(f)).px == first.px) start = f;
  }
  ASSERT_GE(start, 0) << "no frame after Return equals the picture tool's first frame";
  for (int k = 1; k < kToolFrames; ++k) {
    EXPECT_EQ(e2e_read_png(menu_file(start + k)).px, e2e_read_png(tool_file(kToolFirst + k)).px) << k;
  }
}
