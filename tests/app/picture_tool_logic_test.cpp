// The tool's arithmetic and bookkeeping, without a window: save names, angle
// wrapping, the template scan, the text-variant cycle and the capture's tiles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/menu.h"
#include "app/picture_tool.h"
#include "app/picture_tool_internal.h"  // reaches into g_app
#include "app/save.h"
#include "app/templates.h"
#include "compat/win32/test_facility.h"
#include "platform/engine.h"
#include "platform/engine_internal.h"  // reaches into g_engine
#include "platform/shell.h"
#include "platform/shell_internal.h"  // reaches into g_shell
#include "render/capture.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace {

// Drives the picture tool's functions directly, with g_app, g_engine and g_shell set by hand in
// place of a running window. The template tests work in a temporary current directory, because the
// scan finds its thumbnails under a relative bin folder. The capture tests call app_capture_step
// once per simulated frame and answer each request with gfx_capture_done, as a renderer would.
// These globals keep their values between tests, so a test that depends on g_app resets it first.
TEST(PictureToolSave, FileNamesGetTheExtensionOnce) {
  struct Case {
    const char* chosen;
    const char* saved;
  } cases[] = {
      {"photo.BMP", "photo.BMP"}, {"photo", "photo.bmp"}, {"a", "a.bmp"},
      {"x.bmp", "x.bmp"},         {"bmp", "bmp.bmp"},     {"dir.bmp/pic", "dir.bmp/pic.bmp"},
  };
  // The extension counts only at the very end of the name and in either case: a bare "bmp" has no
  // dot and gets one, and the dot in "dir.bmp/pic" belongs to the folder.
  for (const Case& c : cases) EXPECT_EQ(app_bmp_file_name(c.chosen), c.saved) << c.chosen;
  // A name at the dialog's limit still gets its extension in full.
  const std::string long_name(259, 'n');
  // 259 characters plus 4 make 263, more than a MAX_PATH buffer of 260 can hold, so a result cut
  // to that size fails here.
  EXPECT_EQ(app_bmp_file_name(long_name), long_name + ".bmp");
}

TEST(PictureToolPlacement, AnglesWrapIntoOneTurn) {
  // 6.283 + 0.001745 is 6.284745; less one turn of 6.283185 that leaves 0.00156.
  EXPECT_NEAR(app_wrap_angle(6.283f + 0.0017453294f), 0.00156f, 1e-4f);
  EXPECT_NEAR(app_wrap_angle(-0.0017453294f), 6.2831855f - 0.0017453294f, 1e-5f);
  EXPECT_FLOAT_EQ(app_wrap_angle(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(app_clamp(1000.0f, 0.01f, 100.0f), 100.0f);
  EXPECT_FLOAT_EQ(app_clamp(0.0f, 0.01f, 100.0f), 0.01f);
}

class TemplateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = std::filesystem::current_path();
    std::filesystem::create_directory(dir.path() / "bin");
    std::filesystem::current_path(dir.path());
  }
  // TearDown runs before the fixture's members are destroyed, so the process has left the
  // temporary folder by the time dir is destroyed.
  void TearDown() override { std::filesystem::current_path(previous); }
  // The content is no valid PNG, so the scan's counts can rest only on which files exist.
  void touch(const std::string& name) { write_file_bytes(dir.file("bin/" + name), "x"); }
  TempDir dir;
  std::filesystem::path previous;
};

TEST_F(TemplateFolder, TemplatesEndAtTheFirstMissingThumbnail) {
  for (const char* name :
       {"pv01t.png", "pv02t.png", "pv04t.png", "pv01t1.png", "pv01t3.png", "pv02t1.png", "pv02t2.png"})
    touch(name);
  app_scan_templates();
  // Number 03 is absent, so the scan stops there and pv04t.png is not counted. Text pictures are
  // counted the same way within a template.
  EXPECT_EQ(app_template_count(), 2);
  EXPECT_EQ(app_template_variant_count(0), 1) << "pv01t2.png is missing";
  EXPECT_EQ(app_template_variant_count(1), 2);
  // An index equal to the count, like a negative one, answers 0.
  EXPECT_EQ(app_template_variant_count(2), 0);
  EXPECT_EQ(app_template_variant_count(-1), 0);
}

TEST_F(TemplateFolder, NoThumbnailsNoTemplates) {
  // A text picture without its thumbnail does not make a template.
  touch("pv01t1.png");
  app_scan_templates();
  EXPECT_EQ(app_template_count(), 0);
  EXPECT_EQ(app_template_variant_count(0), 0);
}

TEST_F(TemplateFolder, TextVariantsCycleThroughNone) {
  for (const char* name : {"pv01t.png", "pv01t1.png", "pv01t2.png", "pv01t3.png", "pv02t.png"}) touch(name);
  app_scan_templates();
  g_app = AppState{};
  int seen[5];
  seen[0] = g_app.text_variant;
  for (int i = 1; i < 5; ++i) {
    // The index equal to the picture count means none. With three pictures, 0 to 2 select one and
    // 3 selects none, so the cycle has four positions and the fourth step returns to 0.
    app_cycle_text_variant(0);
    seen[i] = g_app.text_variant;
  }
  EXPECT_EQ(seen[1], 1);
  EXPECT_EQ(seen[2], 2);
  EXPECT_EQ(seen[3], 3);
  EXPECT_EQ(app_text_variant_exists(3), 0) << "variant 3 of 3 is none";
  EXPECT_EQ(seen[4], 0);
  g_app.template_index = 1;  // no text pictures: stays at none
  // With no pictures the cycle has a single position, and 0 itself means none.
  app_cycle_text_variant(0);
  EXPECT_EQ(g_app.text_variant, 0);
  EXPECT_EQ(app_has_text_variants(), 0);
}

// The capture's tile requests, frame by frame, for a virtual screen larger
// than the client.
TEST(PictureToolCapture, TilesAreRequestedEveryFourthFrame) {
  // The tile count is the screen size divided by the client size, rounded up on each axis. For
  // 2000x1000 on 1024x768 that is 2 by 2, and the last tile covers the remainder: 2000 - 1024 =
  // 976 by 1000 - 768 = 232.
  struct Case {
    int screen_w, screen_h, client_w, client_h;
    int tiles;
    int last_w, last_h;
  } cases[] = {
      {1024, 768, 1024, 768, 1, 1024, 768},
      {2000, 768, 1024, 768, 2, 976, 768},
      {2000, 1000, 1024, 768, 4, 976, 232},
  };
  for (const Case& c : cases) {
    g_app = AppState{};
    g_engine.screen_width = c.screen_w;
    g_engine.screen_height = c.screen_h;
    g_shell.client_width = c.client_w;
    g_shell.client_height = c.client_h;
    app_begin_modal(APP_MODAL_SAVING);
    int frames = 0, requested = 0;
    // The bound of 100 frames turns a capture that never ends into a failed count instead of a
    // hang.
    while (app_capture_step() == 0 && frames < 100) {
      ++frames;
      const CaptureRequest* request = gfx_capture_request();
      if (request->pending) {
        ++requested;
        EXPECT_EQ(frames % 4, 0) << "tile " << requested;
        if (requested == c.tiles) {
          EXPECT_EQ(request->tile_width, c.last_w);
          EXPECT_EQ(request->tile_height, c.last_h);
        }
        // Acknowledges the tile, so that the next frame does not count the same request again.
        gfx_capture_done();
      }
    }
    EXPECT_EQ(requested, c.tiles);
    EXPECT_EQ(frames, 4 * c.tiles) << "the step after the last request reports the end";
    app_end_modal(APP_MODAL_SAVING);
  }
  // With no capture running the step reports the end at once, so a loop that waits for it
  // terminates.
  EXPECT_EQ(app_capture_step(), 1) << "no capture running";
}

// A save that cannot be completed: the disk fills up, or the folder goes
// while the picture is captured. The box says so with the path and the
// reason, the icons
// come back and no file is left under the name or beside it.
TEST(PictureToolSave, ASaveThatCannotFinishSaysSoAndLeavesNoFile) {
  enum class Fault { disk_full, folder_gone };
  // The dialog makes the chosen folder current, as on Windows.
  const std::filesystem::path start = std::filesystem::current_path();
  for (Fault fault : {Fault::disk_full, Fault::folder_gone}) {
    TempDir dir;
    const std::filesystem::path folder = dir.path() / "pictures";
    std::filesystem::create_directory(folder);
    const std::string chosen = (folder / "out").string();
    const std::string log = dir.file("log.txt");
    std::ofstream(dir.file("script.txt")) << "log " << log << "\ndialog " << chosen << "\n";
    tf_load_script(dir.file("script.txt").c_str());
    g_app = AppState{};
    g_engine.screen_width = g_shell.client_width = 320;
    g_engine.screen_height = g_shell.client_height = 240;

    app_on_save_cg();
    ASSERT_EQ(app_modal(), APP_MODAL_SAVING);
    EXPECT_EQ(g_app.menu_hidden, 1);
    while (app_capture_step() == 0) gfx_capture_done();
    if (fault == Fault::folder_gone) {
      std::filesystem::remove_all(folder);
      app_capture_finish();
    } else {
      FileSizeLimit limit(64 * 1024);  // the picture needs 230454 bytes
      app_capture_finish();
    }
    tf_load_script(nullptr);
    std::filesystem::current_path(start);

    std::istringstream lines(read_file_bytes(log));
    std::vector<std::string> boxes;
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("msgbox", 0) == 0) boxes.push_back(line);
    ASSERT_EQ(boxes.size(), 1u) << read_file_bytes(log);
    // The path, and on the line under it why it was refused.
    const std::string reason = fault == Fault::disk_full ? "File too large" : "No such file or directory";
    EXPECT_EQ(boxes[0].substr(0, boxes[0].find(" type=")),
              "msgbox caption=\"セーブしませんでした\" text=\"" + chosen + ".bmp\\n" + reason + "\"");
    EXPECT_EQ(g_app.menu_hidden, 0) << "the icons come back";
    EXPECT_EQ(app_modal(), APP_MODAL_NONE);
    if (fault == Fault::disk_full)
      EXPECT_TRUE(std::filesystem::is_empty(folder));
    else
      EXPECT_FALSE(std::filesystem::exists(folder));
  }
}

}  // namespace
