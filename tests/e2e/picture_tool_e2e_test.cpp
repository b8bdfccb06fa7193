// The picture tool as a user drives it: the real program, headless, with the
// program's own data, scripted clicks, keys, dialogs and message boxes, and
// back-buffer dumps read back as pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/e2e_run.h"
#include "support/file_size_limit.h"
#include "support/image_fixtures.h"

namespace {

constexpr int W = 1024, H = 768;
// Two start-up frames are presented before the main loop; the loop's first
// frame is empty, its second runs the scene's init, and the tool draws from
// the one after.
constexpr int kFirstDrawnFrame = 5;

using Picture = E2ePicture;
Picture read_png(const std::string& path) {
  return e2e_read_png(path);
}

// A 24-bit bottom-up BMP as the capture writes it.
Picture read_bmp(const std::string& path) {
  Picture p;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M') return p;
  auto u32 = [&](size_t o) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[o]) | static_cast<uint8_t>(bytes[o + 1]) << 8 |
                                 static_cast<uint8_t>(bytes[o + 2]) << 16 |
                                 static_cast<uint32_t>(static_cast<uint8_t>(bytes[o + 3])) << 24);
  };
  const int w = static_cast<int>(u32(18)), h = static_cast<int>(u32(22));
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
  if (bytes.size() < 54 + stride * h) return p;
  p.width = w;
  p.height = h;
  p.px.resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const size_t row = 54 + stride * static_cast<size_t>(h - 1 - y);
    for (int x = 0; x < w; ++x) {
      const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data() + row + x * 3);
      p.px[static_cast<size_t>(y) * w + x] = static_cast<uint32_t>(b[2]) << 16 | b[1] << 8 | b[0];
    }
  }
  return p;
}

bool near(uint32_t a, uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

// The icon rows' rectangles: x 0..63 and these tops, 32 pixels high; a
// click at kIconX and a row's y hits its icon.
constexpr int kIconX = 16;
constexpr int kCg1Y = 32 + 16, kText1Y = 64 + 16, kSaveY = 96 + 16, kHideY = 136 + 16, kHelpY = 168 + 16;
// A point off the menu, for the cursor to rest at.
constexpr int kAwayX = 900, kAwayY = 700;

// Opens `path` through CG1, clicked after frame `frame`, and moves the cursor
// off the menu in the next frame.
E2eScript open_photo(const std::string& path, int frame) {
  E2eScript script;
  script.answer_dialog(path).click_at(frame, kIconX, kCg1Y).move_mouse(frame + 1, kAwayX, kAwayY);
  return script;
}

// The first column of a row of a red-and-green photograph where the colour
// is pure green: the filtered edge between the halves.
int boundary(const Picture& p, int y) {
  for (int x = 1; x < p.width; ++x)
    if ((p.at(x - 1, y) & 0xFF0000) && (p.at(x, y) & 0x00FF00) && !(p.at(x, y) & 0xFF0000)) return x;
  return -1;
}

bool log_has(const E2eResult& r, const std::string& needle) {
  for (const std::string& line : r.log)
    if (line.find(needle) != std::string::npos) return true;
  return false;
}

std::string joined(const E2eResult& r) {
  std::string all;
  for (const std::string& line : r.log) all += line + "\n";
  return all + r.err;
}

class PictureToolEndToEnd : public ::testing::Test {
 protected:
  std::string dir = e2e_temp_dir();
  std::string file(const std::string& name) const { return dir + "/" + name; }

  // A photograph whose left half is red and right half green.
  std::string halves_photo(int w, int h, const std::string& name) {
    FixtureImage img = fixture_solid(static_cast<uint32_t>(w), static_cast<uint32_t>(h), 0xFFFF0000);
    for (int y = 0; y < h; ++y)
      for (int x = w / 2; x < w; ++x) img.argb[static_cast<size_t>(y) * w + x] = 0xFF00FF00;
    fixture_write(file(name), fixture_png(img));
    return file(name);
  }
};

TEST_F(PictureToolEndToEnd, StartsWithIconsFrameAndTextPicture) {
  const int f = kFirstDrawnFrame + 2;
  E2eResult r = e2e_run(
      E2eScript().dump_at(kFirstDrawnFrame - 1, file("init.png")).dump_at(f, file("start.png")).quit_at(f));
  ASSERT_EQ(r.exit_code, 0) << joined(r);
  Picture init = read_png(file("init.png"));
  Picture start = read_png(file("start.png"));
  ASSERT_FALSE(init.empty());
  ASSERT_FALSE(start.empty());
  ASSERT_EQ(start.width, W);
  // The init frame draws nothing; from the next one the icons, the frame and
  // the first text picture are there.
  Picture frame = read_png(std::string(DATA_DIR) + "/bin/pv01g.png");
  ASSERT_FALSE(frame.empty());
  EXPECT_EQ(init.at(56, 110), 0u);
  // Inside the frame's border the icons lie over it; beside it, over black.
  EXPECT_FALSE(near(start.at(32, 16), frame.at(32, 16), 8)) << "icon";
  EXPECT_NE(start.at(56, 110), 0u) << "icon";
  EXPECT_NE(start.at(56, 184), 0u) << "icon";
  EXPECT_TRUE(near(start.at(W / 2, 10), frame.at(W / 2, 10), 24)) << std::hex << start.at(W / 2, 10);
  EXPECT_TRUE(near(start.at(W - 10, H / 2), frame.at(W - 10, H / 2), 24));
  EXPECT_EQ(start.at(W / 2, H / 2), 0u) << "nothing but black behind the window of the frame";
  int text_pixels = 0;
  for (int y = H / 2; y < H - 60; ++y)
    for (int x = 100; x < W - 100; ++x) text_pixels += start.at(x, y) != 0;
  EXPECT_GT(text_pixels, 500) << "the first text picture";
}

TEST_F(PictureToolEndToEnd, OpensAndFitsPhotographsOfEveryFormat) {
  // 256 x 192 fills the 1024 x 768 screen exactly at scale 4.
  const FixtureImage solid = fixture_solid(256, 192, 0xFF3060C0);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int tolerance;
  } cases[] = {
      {"photo.png", fixture_png(solid), 2},
      {"photo.jpg", fixture_jpeg(solid, 95), 10},
      {"photo.bmp", fixture_bmp(solid), 2},
      {"photo.tga", fixture_tga(solid), 2},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(fixture_write(file(c.name), c.bytes));
    const int f = kFirstDrawnFrame;
    E2eResult r = e2e_run(E2eScript()
                              .answer_dialog(file(c.name))
                              .click_at(f, kIconX, kCg1Y)
                              .dump_at(f + 3, file("shot.png"))
                              .quit_at(f + 3));
    ASSERT_EQ(r.exit_code, 0) << c.name << joined(r);
    EXPECT_TRUE(
        log_has(r, "open-dialog filter=\"画像ファイル|*.jpg;*.bmp;*.png;*.tga|すべてのファイル|*.*\""))
        << joined(r);
    EXPECT_TRUE(log_has(r, "flags=0x1000")) << joined(r);
    Picture shot = read_png(file("shot.png"));
    ASSERT_FALSE(shot.empty()) << c.name;
    EXPECT_TRUE(near(shot.at(W / 2, H / 2), 0x3060C0, c.tolerance))
        << c.name << std::hex << " " << shot.at(W / 2, H / 2);
    EXPECT_TRUE(near(shot.at(200, 200), 0x3060C0, c.tolerance)) << c.name;
    EXPECT_TRUE(near(shot.at(W - 200, H - 250), 0x3060C0, c.tolerance)) << c.name;
  }
}

TEST_F(PictureToolEndToEnd, ANarrowPhotographIsCentredBetweenBlackBars) {
  // 128 x 192 at scale 4 is 512 pixels wide: bars left and right of it.
  fixture_write(file("narrow.png"), fixture_png(fixture_solid(128, 192, 0xFFFFFFFF)));
  const int f = kFirstDrawnFrame;
  E2eResult r = e2e_run(open_photo(file("narrow.png"), f).dump_at(f + 3, file("shot.png")).quit_at(f + 3));
  ASSERT_EQ(r.exit_code, 0) << joined(r);
  Picture shot = read_png(file("shot.png"));
  ASSERT_FALSE(shot.empty());
  EXPECT_EQ(shot.at(W / 2, H / 2), 0xFFFFFFu);
  EXPECT_EQ(shot.at(256 + 4, H / 2), 0xFFFFFFu);
  EXPECT_EQ(shot.at(256 - 4, H / 2), 0u) << "left bar";
  EXPECT_EQ(shot.at(768 - 4, H / 2), 0xFFFFFFu);
  EXPECT_EQ(shot.at(768 + 4, H / 2), 0u) << "right bar";
}

TEST_F(PictureToolEndToEnd, ArrowZoomAndTurnKeysMoveThePhotograph) {
  const std::string photo = halves_photo(256, 192, "halves.png");
  const int f = kFirstDrawnFrame;
  const int hold = f + 2;
  E2eScript script = open_photo(photo, f);
  // RIGHT for 10 frames at scale 4: 40 units, 160 pixels to the right.
  script.hold_key(hold, "RIGHT", 10).dump_at(hold + 12, file("moved.png"));
  // MINUS for 20 frames: scale 4 * 0.99^20, about 3.27.
  script.hold_key(hold + 14, "MINUS", 20).dump_at(hold + 36, file("smaller.png"));
  script.quit_at(hold + 36);
  E2eResult r = e2e_run(script);
  ASSERT_EQ(r.exit_code, 0) << joined(r);

  Picture moved = read_png(file("moved.png"));
  ASSERT_FALSE(moved.empty());
  EXPECT_NEAR(boundary(moved, H / 2), 512 + 160, 3);
  EXPECT_EQ(moved.at(100, H / 2), 0u) << "the left bar follows the photograph";
  EXPECT_EQ(moved.at(200, H / 2) & 0xFF0000, 0xFF0000u);

  Picture smaller = read_png(file("smaller.png"));
  ASSERT_FALSE(smaller.empty());
  // The offset is in units the scale multiplies: 40 * s pixels.
  double s = 4.0;
  for (int i = 0; i < 20; ++i) s = static_cast<float>(s * static_cast<double>(0.99f));
  const double centre = W / 2 + 40 * s;
  EXPECT_NEAR(boundary(smaller, H / 2), centre, 3);
  EXPECT_EQ(smaller.at(W / 2, 5 + static_cast<int>(H / 2 - 96 * s)), smaller.at(W / 2, H / 2));
  EXPECT_EQ(smaller.at(static_cast<int>(centre) + 20, static_cast<int>(H / 2 - 96 * s) - 3), 0u) << "top bar";
}

TEST_F(PictureToolEndToEnd, TurnKeysRotateAndTurnBack) {
  const std::string photo = halves_photo(256, 192, "halves.png");
  const int f = kFirstDrawnFrame;
  const int hold = f + 2;
  E2eScript script = open_photo(photo, f);
  script.dump_at(hold, file("straight.png"));
  script.hold_key(hold, "Z", 50).dump_at(hold + 52, file("turned.png"));
  script.hold_key(hold + 54, "X", 50).dump_at(hold + 106, file("back.png"));
  script.quit_at(hold + 106);
  E2eResult r = e2e_run(script);
  ASSERT_EQ(r.exit_code, 0) << joined(r);
  Picture straight = read_png(file("straight.png")), turned = read_png(file("turned.png")),
          back = read_png(file("back.png"));
  ASSERT_FALSE(straight.empty());
  ASSERT_FALSE(turned.empty());
  ASSERT_FALSE(back.empty());
  // 50 frames of a tenth of a degree: five degrees about the screen centre,
  // 200 * tan(5 degrees) = 17.5 pixels at 200 pixels from it.
  // The boundary is where the filtered colours turn pure green, a little
  // right of the texel edge at 512.
  const int upright = boundary(straight, H / 2 - 200);
  const int above = boundary(turned, H / 2 - 200), below = boundary(turned, H / 2 + 200);
  EXPECT_NEAR(upright, 512, 3);
  EXPECT_EQ(boundary(straight, H / 2 + 200), upright);
  EXPECT_NEAR(std::abs(above - upright), 17.5, 3) << above;
  EXPECT_NEAR(above - upright, upright - below, 2) << above << " " << below;
  EXPECT_EQ(boundary(back, H / 2 - 200), upright);
}

TEST_F(PictureToolEndToEnd, TextCyclesThroughTheVariantsAndNone) {
  int f = kFirstDrawnFrame;
  E2eScript script;
  script.move_mouse(f, kAwayX, kAwayY).dump_at(f + 1, file("v0.png"));
  for (int i = 1; i <= 4; ++i) {
    const int at = f + 4 * i;
    script.click_at(at, kIconX, kText1Y)
        .move_mouse(at + 1, kAwayX, kAwayY)
        .dump_at(at + 3, file("v" + std::to_string(i) + ".png"));
  }
  script.quit_at(f + 20);
  E2eResult r = e2e_run(script);
  ASSERT_EQ(r.exit_code, 0) << joined(r);
  std::vector<std::vector<uint32_t>> bands;
  for (int i = 0; i <= 4; ++i) {
    Picture p = read_png(file("v" + std::to_string(i) + ".png"));
    ASSERT_FALSE(p.empty()) << i;
    std::vector<uint32_t> band;
    for (int y = H / 2; y < H - 60; ++y)
      for (int x = 100; x < W - 100; ++x) band.push_back(p.at(x, y));
    bands.push_back(band);
  }
  // t1, t2, t3, none, t1.
  EXPECT_NE(bands[0], bands[1]);
  EXPECT_NE(bands[1], bands[2]);
  EXPECT_NE(bands[0], bands[2]);
  EXPECT_EQ(bands[3], std::vector<uint32_t>(bands[3].size(), 0u)) << "no text picture";
  EXPECT_EQ(bands[4], bands[0]);
}

TEST_F(PictureToolEndToEnd, HideHidesTheMenuUntilTheNextClick) {
  const int f = kFirstDrawnFrame;
  E2eScript script;
  script.click_at(f, kIconX, kHideY)
      .move_mouse(f + 1, 600, 600)
      .dump_at(f + 3, file("hidden.png"))
      .click_at(f + 5, 600, 600)
      .dump_at(f + 8, file("shown.png"))
      .quit_at(f + 8);
  E2eResult r = e2e_run(script);
  ASSERT_EQ(r.exit_code, 0) << joined(r);
  Picture hidden = read_png(file("hidden.png")), shown = read_png(file("shown.png"));
  ASSERT_FALSE(hidden.empty());
  ASSERT_FALSE(shown.empty());
  // Beside the frame's border nothing but the icons draws there.
  EXPECT_EQ(hidden.at(56, 110), 0u);
  EXPECT_EQ(hidden.at(56, 184), 0u);
  EXPECT_NE(shown.at(56, 110), 0u);
  EXPECT_NE(shown.at(56, 184), 0u);
}

TEST_F(PictureToolEndToEnd, HelpShowsTheKeyHelp) {
  E2eResult r = e2e_run(E2eScript().click_at(kFirstDrawnFrame, kIconX, kHelpY).quit_at(kFirstDrawnFrame + 3));
  ASSERT_EQ(r.exit_code, 0) << joined(r);
  EXPECT_TRUE(log_has(
      r,
      "msgbox caption=\"Pelvane\" text=\"バージョン1.00\\n\\n[ 背景画像の移動 ]\\n  "
      "カーソルキーの上下左右\\n\\n[ 背景画像の拡大・縮小 ]\\n  ＋ と － キー\\n\\n[ 背景画像の回転 ]\\n"
      "  Z と X キー\\n\\n\" type=0x0"))
      << joined(r);
}

TEST_F(PictureToolEndToEnd, APhotographThatCannotBeReadLeavesThePlaceholder) {
  fixture_write(file("broken.png"), std::vector<uint8_t>{0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7});
  const int f = kFirstDrawnFrame;
  E2eResult r = e2e_run(open_photo(file("broken.png"), f).dump_at(f + 3, file("shot.png")).quit_at(f + 3));
  ASSERT_EQ(r.exit_code, 0) << joined(r);
  EXPECT_TRUE(log_has(r, "msgbox caption=\"画像が開けませんでした。\" text=\"\" type=0x0")) << joined(r);
  Picture shot = read_png(file("shot.png"));
  ASSERT_FALSE(shot.empty());
  EXPECT_EQ(shot.at(W / 2, H / 2), 0u);
}

TEST_F(PictureToolEndToEnd, SavesTheCompositionWithoutTheIcons) {
  const std::string photo = halves_photo(256, 192, "halves.png");
  const int f = kFirstDrawnFrame;
  // The save is clicked in frame s + 1; the tile is copied after frame s + 5.
  const int s = f + 4;
  E2eScript script;
  script.answer_dialog(photo)
      .click_at(f, kIconX, kCg1Y)
      .answer_dialog(file("picture"))
      .click_at(s, kIconX, kSaveY)
      .dump_at(s + 5, file("captured.png"))
      .dump_at(s + 9, file("after.png"))
      .quit_at(s + 9);
  E2eResult r = e2e_run(script);
  ASSERT_EQ(r.exit_code, 0) << joined(r);
  EXPECT_TRUE(log_has(r, "save-dialog filter=\"BITMAPファイル (*.bmp)|*.bmp\"")) << joined(r);
  EXPECT_TRUE(log_has(r, "msgbox caption=\"画像を保存しました\" text=\"\"")) << joined(r);
  ASSERT_TRUE(std::filesystem::exists(file("picture.bmp"))) << joined(r);
  EXPECT_EQ(std::filesystem::file_size(file("picture.bmp")), 2359350u);
  Picture saved = read_bmp(file("picture.bmp"));
  Picture captured = read_png(file("captured.png"));
  ASSERT_FALSE(saved.empty());
  ASSERT_FALSE(captured.empty());
  EXPECT_EQ(saved.px, captured.px) << "the file holds the presented picture";
  EXPECT_EQ(saved.at(56, 110), 0xFF0000u) << "the photograph, not an icon, beside the frame's border";
  EXPECT_EQ(saved.at(W - 200, H / 2) & 0x00FF00, 0x00FF00u);
  Picture after = read_png(file("after.png"));
  ASSERT_FALSE(after.empty());
  EXPECT_NE(after.at(56, 110), saved.at(56, 110)) << "the icons are back";
}

TEST_F(PictureToolEndToEnd, SaveNamesAndTheOverwriteQuestion) {
  fixture_write(file("exists.bmp"), {'o', 'l', 'd'});
  const int f = kFirstDrawnFrame;
  // The first save names a file that exists and declines the overwrite
  // question; the second names a new file with its own extension.
  E2eScript script;
  script.answer_dialog(file("exists"))
      .answer_message_box(false)
      .answer_message_box(true)
      .click_at(f, kIconX, kSaveY)
      .answer_dialog(file("Photo.BMP"))
      .click_at(f + 4, kIconX, kSaveY)
      .quit_at(f + 14);
  E2eResult r = e2e_run(script);
  ASSERT_EQ(r.exit_code, 0) << joined(r);
  EXPECT_TRUE(log_has(
      r, "msgbox caption=\"既存ファイルに上書きします\" text=\"" + file("exists.bmp") + "\" type=0x1"))
      << joined(r);
  EXPECT_TRUE(log_has(r, "msgbox caption=\"セーブしませんでした\" text=\"\"")) << joined(r);
  std::ifstream old(file("exists.bmp"));
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>()), "old");
  EXPECT_TRUE(std::filesystem::exists(file("Photo.BMP"))) << joined(r);
  EXPECT_FALSE(std::filesystem::exists(file("Photo.BMP.bmp")));
}

// A save that fails says so with the path and, on the line under it, the
// system's reason: a folder that is not there, a disk that fills up.
TEST_F(PictureToolEndToEnd, ASaveThatFailsSaysWhy) {
  const int f = kFirstDrawnFrame;
  E2eResult r = e2e_run(
      E2eScript().answer_dialog(file("no-such-folder/out")).click_at(f, kIconX, kSaveY).quit_at(f + 10));
  ASSERT_EQ(r.exit_code, 0) << joined(r);
  EXPECT_TRUE(log_has(r, "msgbox caption=\"セーブしませんでした\" text=\"" + file("no-such-folder/out.bmp") +
                             "\\nNo such file or directory\""))
      << joined(r);
  EXPECT_FALSE(log_has(r, "画像を保存しました")) << joined(r);
  {
    FileSizeLimit limit(256 * 1024);  // the picture needs 2359350 bytes
    r = e2e_run(E2eScript().answer_dialog(file("full")).click_at(f, kIconX, kSaveY).quit_at(f + 10));
  }
  ASSERT_EQ(r.exit_code, 0) << joined(r);
  EXPECT_TRUE(log_has(
      r, "msgbox caption=\"セーブしませんでした\" text=\"" + file("full.bmp") + "\\nFile too large\""))
      << joined(r);
  EXPECT_FALSE(std::filesystem::exists(file("full.bmp")));
}

// A crash in the middle of an overwrite: the program is killed while the
// new picture is being captured. The old picture must still be there, whole.
TEST_F(PictureToolEndToEnd, AnOverwriteCutShortByACrashKeepsTheOldPicture) {
  const std::string old_picture(5000, 'o');
  fixture_write(file("keep.bmp"), std::vector<uint8_t>(old_picture.begin(), old_picture.end()));
  const int f = kFirstDrawnFrame;
  // The real clock, so that the capture's frames take long enough to be
  // caught; the quit comes only if the kill never does.
  E2eScript script;
  script.use_real_clock()
      .answer_dialog(file("keep"))
      .answer_message_box(true)
      .click_at(f, kIconX, kSaveY)
      .quit_at(f + 600);
  E2eOptions options;
  bool caught = false;
  // The new picture exists beside the old one from the confirmed dialog
  // until it takes the name.
  options.kill_when = [&] {
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().filename().string().rfind(".keep.bmp.", 0) == 0) return caught = true;
    return false;
  };
  E2eResult r = e2e_run(script, options);
  ASSERT_TRUE(caught) << "the save was never seen in progress\n" << joined(r);
  EXPECT_EQ(r.exit_code, -1);
  {
    std::ifstream in(file("keep.bmp"), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              old_picture);
  }
  // The killed save's temporary is still there; the next save of the name
  // removes it, as its process no longer runs.
  auto temporaries = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      n += e.path().filename().string().rfind(".keep.bmp.", 0) == 0;
    return n;
  };
  ASSERT_EQ(temporaries(), 1);
  r = e2e_run(E2eScript()
                  .answer_dialog(file("keep"))
                  .answer_message_box(true)
                  .click_at(f, kIconX, kSaveY)
                  .quit_at(f + 10));
  ASSERT_EQ(r.exit_code, 0) << joined(r);
  EXPECT_TRUE(log_has(r, "画像を保存しました")) << joined(r);
  EXPECT_EQ(temporaries(), 0);
  EXPECT_EQ(std::filesystem::file_size(file("keep.bmp")), 2359350u);
}

// Photographs past the device's largest texture and past 32767 a side load
// and are fitted by their own size: 12000 x 6000 fills the width (scale
// 1024 / 12000) between bars above and below; 40000 x 16 is a sliver.
TEST_F(PictureToolEndToEnd, AnyPhotographACameraMakesLoadsAndIsFitted) {
  const std::string jpeg = file("wide.jpg");
  {
    FixtureImage img = fixture_solid(12000, 6000, 0xFFFF0000);
    for (uint32_t y = 0; y < 6000; ++y)
      std::fill(img.argb.begin() + y * 12000 + 6000, img.argb.begin() + (y + 1) * 12000, 0xFF00FF00);
    ASSERT_TRUE(fixture_write(jpeg, fixture_jpeg(img, 90)));
  }
  const std::string strip = halves_photo(40000, 16, "strip.png");
  const int f = kFirstDrawnFrame;
  E2eScript script;
  script.answer_dialog(jpeg)
      .click_at(f, kIconX, kCg1Y)
      .move_mouse(f + 1, 900, 700)
      .dump_at(f + 3, file("wide.png"))
      .answer_dialog(strip)
      .click_at(f + 4, kIconX, kCg1Y)
      .move_mouse(f + 5, 900, 700)
      .dump_at(f + 7, file("strip-shot.png"))
      .quit_at(f + 7);
  E2eResult r = e2e_run(script);
  ASSERT_EQ(r.exit_code, 0) << joined(r);
  EXPECT_FALSE(log_has(r, "画像が開けませんでした")) << joined(r);
  Picture shot = read_png(file("wide.png"));
  ASSERT_FALSE(shot.empty());
  // 6000 * 1024 / 12000 = 512 rows high, centred: rows 128 to 639.
  EXPECT_EQ(shot.at(W / 2, 100), 0u) << "top bar";
  EXPECT_EQ(shot.at(W / 2, 668), 0u) << "bottom bar";
  EXPECT_TRUE(near(shot.at(W / 4, H / 2), 0xFF0000, 40)) << std::hex << shot.at(W / 4, H / 2);
  EXPECT_TRUE(near(shot.at(3 * W / 4, H / 2), 0x00FF00, 40)) << std::hex << shot.at(3 * W / 4, H / 2);
  EXPECT_NEAR(boundary(shot, H / 2), W / 2, 4);
  Picture sliver = read_png(file("strip-shot.png"));
  ASSERT_FALSE(sliver.empty());
  EXPECT_EQ(sliver.at(W / 4, H / 2 - 40), 0u) << "the bars cover all but the sliver";
}

}  // namespace
