// The picture tool's boxes and dialogs as the programs that show them get
// them: the real program with SDL's box unable to open its display and
// stand-ins for zenity and kdialog on its PATH; and what it does when there
// is no display at all.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_run.h"
#include "support/fake_dialogs.h"
#include "support/image_fixtures.h"

namespace {

constexpr int kFirstDrawnFrame = 5;
constexpr int kIconX = 16, kCg1Y = 32 + 16, kSaveY = 96 + 16, kHelpY = 168 + 16;

std::string joined(const E2eResult& r) {
  std::string all;
  for (const std::string& line : r.log) all += line + "\n";
  return all + r.err;
}

std::vector<std::string> lines_starting(const E2eResult& r, const std::string& start) {
  std::vector<std::string> out;
  for (const std::string& line : r.log)
    if (line.rfind(start, 0) == 0) out.push_back(line);
  return out;
}

// True once the process is gone (or a zombie nobody has reaped yet).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  const size_t paren = all.rfind(')');
  return all.empty() || paren == std::string::npos || all.substr(paren + 2, 1) == "Z";
}

bool ends_soon(pid_t pid) {
  for (int i = 0; i < 200 && !ended(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ended(pid);
}

}  // namespace

// Every box the tool shows, with the words each program gets: the caption
// as title, and as the text of a box whose text is empty or above a text
// that is not; the failed save's reason on the line under its path.
TEST(BoxesEndToEnd, EveryBoxsWordsAsEachProgramShowsThem) {
  for (const std::string program : {"zenity", "kdialog"}) {
    const std::string dir = e2e_temp_dir();
    fixture_write(dir + "/broken.png", std::vector<uint8_t>{0x89, 'P', 'N', 'G', 1, 2, 3});
    fixture_write(dir + "/exists.bmp", {'o', 'l', 'd'});
    FakeDialogPrograms fakes({program});
    fakes
        .then("echo " + dir + "/broken.png")  // the open dialog
        .then("exit 0")                       // the load failure
        .then("echo " + dir + "/exists")      // the save dialog
        .then("exit 1")                       // the overwrite question: Cancel
        .then("exit 0")                       // the refusal
        .then("echo " + dir + "/new")         // the save dialog
        .then("exit 0")                       // the confirmation
        .then("echo " + dir + "/gone/x")      // the save dialog
        .then("exit 0");                      // the failed save
    const int f = kFirstDrawnFrame;
    E2eScript script;
    script.show_boxes()
        .click_at(f, kIconX, kCg1Y)
        .click_at(f + 4, kIconX, kSaveY)
        .click_at(f + 8, kIconX, kSaveY)
        .click_at(f + 20, kIconX, kSaveY)
        .quit_at(f + 30);
    E2eOptions o;
    o.extra_env = fakes.env();
    E2eResult r = e2e_run(script, o);
    ASSERT_EQ(r.exit_code, 0) << program << joined(r);

    struct Box {
      std::string caption, body;
      bool question;
    };
    const std::vector<Box> boxes = {
        {"画像が開けませんでした。", "画像が開けませんでした。", false},
        {"既存ファイルに上書きします", "既存ファイルに上書きします\n\n" + dir + "/exists.bmp", true},
        {"セーブしませんでした", "セーブしませんでした", false},
        {"画像を保存しました", "画像を保存しました", false},
        {"セーブしませんでした", "セーブしませんでした\n\n" + dir + "/gone/x.bmp\nNo such file or directory",
         false},
    };
    // SDL's box is tried first, with the same words.
    const std::vector<std::string> sdl = lines_starting(r, "sdl-box ");
    ASSERT_EQ(sdl.size(), boxes.size()) << program << joined(r);
    auto quoted = [](std::string s) {
      for (size_t at = 0; (at = s.find('\n', at)) != std::string::npos; at += 2) s.replace(at, 1, "\\n");
      return "\"" + s + "\"";
    };
    for (size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_EQ(sdl[i], "sdl-box title=" + quoted(boxes[i].caption) + " message=" + quoted(boxes[i].body) +
                            " buttons=" + (boxes[i].question ? "\"OK|Cancel\"" : "\"OK\""))
          << program;
    }
    const std::vector<FakeDialogPrograms::Run> runs = fakes.runs();
    ASSERT_EQ(runs.size(), 9u) << program << joined(r);
    const size_t box_runs[] = {1, 3, 4, 6, 8};
    for (size_t i = 0; i < boxes.size(); ++i) {
      const Box& b = boxes[i];
      std::vector<std::string> expected;
      if (program == "zenity") {
        expected = {b.question ? "--question" : "--info", "--title=" + b.caption, "--text=" + b.body,
                    "--no-markup", "--ok-label=OK"};
        if (b.question) expected.push_back("--cancel-label=Cancel");
      } else if (b.question) {
        expected = {"--title", b.caption, "--yesno", b.body, "--yes-label", "OK", "--no-label", "Cancel"};
      } else {
        expected = {"--title", b.caption, "--msgbox", b.body};
      }
      EXPECT_EQ(runs[box_runs[i]].program, program);
      EXPECT_EQ(runs[box_runs[i]].args, expected) << program << " box " << i;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/exists.bmp.bmp"));
    EXPECT_EQ(std::filesystem::file_size(dir + "/exists.bmp"), 3u) << "the declined overwrite wrote nothing";
    EXPECT_EQ(std::filesystem::file_size(dir + "/new.bmp"), 2359350u) << program;
  }
}

// What the dialog programs say on standard error stays out of the terminal
// unless they fail; a box whose program is killed is reported as killed, and
// the tool goes on.
TEST(BoxesEndToEnd, TheProgramsWarningsStayQuietAndAKilledBoxSaysWhatHappened) {
  FakeDialogPrograms fakes({"zenity"});
  fakes.then("echo '(zenity:42): dconf-WARNING **: failed to commit changes to dconf' >&2; exit 0")
      .then("kill -9 $$");
  const int f = kFirstDrawnFrame;
  E2eOptions o;
  o.extra_env = fakes.env();
  E2eResult r = e2e_run(
      E2eScript().show_boxes().click_at(f, kIconX, kHelpY).click_at(f + 4, kIconX, kHelpY).quit_at(f + 8), o);
  ASSERT_EQ(r.exit_code, 0) << joined(r);
  ASSERT_EQ(fakes.runs().size(), 2u) << joined(r);
  EXPECT_EQ(r.err.find("dconf-WARNING"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("message box: zenity was ended by signal 9 (Killed)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("could not be started"), std::string::npos) << r.err;
}

// Where SDL shows its box through zenity itself (the video driver the tests
// run on lets it), that zenity gets the same words, and what it says on
// standard error stays out of the terminal too when the box was shown.
TEST(BoxesEndToEnd, SdlsOwnZenityGetsTheSameWordsAndStaysQuiet) {
  FakeDialogPrograms fakes({"zenity"});
  fakes.sdl_box(
      "echo '(zenity:7): dconf-WARNING **: failed to commit changes to dconf' >&2; echo OK; exit 1");
  E2eOptions o;
  o.extra_env = fakes.env();
  E2eResult r = e2e_run(E2eScript().show_boxes().click_at(kFirstDrawnFrame, kIconX, kHelpY).quit_at(9), o);
  ASSERT_EQ(r.exit_code, 0) << joined(r);
  EXPECT_TRUE(fakes.runs().empty()) << "SDL showed it; no other program was asked";
  const std::vector<std::string> args = fakes.sdl_box_args();
  const std::string body =
      "Pelvane\n\nバージョン1.00\n\n[ 背景画像の移動 ]\n  カーソルキーの上下左右\n\n[ 背景画像の拡大・縮小 "
      "]\n"
      "  ＋ と － キー\n\n[ 背景画像の回転 ]\n  Z と X キー\n\n";
  auto has = [&](const std::string& a) { return std::find(args.begin(), args.end(), a) != args.end(); };
  EXPECT_TRUE(has("Pelvane") || has("--title=Pelvane")) << joined(r);
  EXPECT_TRUE(has(body) || has("--text=" + body)) << joined(r);
  EXPECT_EQ(r.err.find("dconf-WARNING"), std::string::npos) << r.err;
}

// Killed while a box is up, the tool leaves no program behind: neither the
// box's program nor what that started.
TEST(BoxesEndToEnd, AKilledToolLeavesNoChildProgram) {
  FakeDialogPrograms fakes({"zenity"});
  fakes.then("/bin/sleep 60 & echo $! > \"$d/helper.pid\"; wait");
  const std::string helper_pid = fakes.dir() + "/helper.pid";
  E2eOptions o;
  o.extra_env = fakes.env();
  o.kill_when = [&] {
    return std::filesystem::exists(helper_pid) && std::filesystem::file_size(helper_pid) > 0;
  };
  E2eResult r = e2e_run(E2eScript().show_boxes().click_at(kFirstDrawnFrame, kIconX, kHelpY).quit_at(60), o);
  EXPECT_EQ(r.exit_code, -1) << "killed" << joined(r);
  ASSERT_EQ(fakes.runs().size(), 1u) << joined(r);
  const pid_t box = fakes.runs()[0].pid;
  std::ifstream in(helper_pid);
  pid_t helper = 0;
  in >> helper;
  ASSERT_GT(box, 0);
  ASSERT_GT(helper, 0);
  EXPECT_TRUE(ends_soon(box)) << "the box's program";
  EXPECT_TRUE(ends_soon(helper)) << "what the box's program started";
  if (!ended(helper)) kill(helper, SIGKILL);
  if (!ended(box)) kill(box, SIGKILL);
}

// While a box is up no frame runs; an expose of the window then pushes the
// last presented picture to it again (the dummy video driver saves each
// push as a file in the folder the tool runs in).
TEST(BoxesEndToEnd, AnExposeWhileABoxIsUpRepaintsTheLastPresentedPicture) {
  namespace fs = std::filesystem;
  const std::string dir = e2e_temp_dir();
  fs::copy(DATA_DIR, dir, fs::copy_options::recursive);
  FakeDialogPrograms fakes({"zenity"});
  fakes.then("/bin/ls > \"$d/before\"; /bin/sleep 0.5; /bin/ls > \"$d/after\"");
  E2eOptions o;
  o.work_dir = dir;
  o.extra_env = fakes.env();
  o.extra_env.push_back("SDL_VIDEO_DUMMY_SAVE_FRAMES=1");
  E2eResult r = e2e_run(
      E2eScript().show_boxes().expose_during_boxes().click_at(kFirstDrawnFrame, kIconX, kHelpY).quit_at(12),
      o);
  ASSERT_EQ(r.exit_code, 0) << joined(r);
  auto pushes = [&](const std::string& listing) {
    std::ifstream in(fakes.dir() + "/" + listing);
    std::vector<std::string> names;
    for (std::string n; std::getline(in, n);)
      if (n.rfind("SDL_window", 0) == 0) names.push_back(n);
    return names;  // ls sorts them, and their numbers count up
  };
  const std::vector<std::string> before = pushes("before"), after = pushes("after");
  ASSERT_FALSE(before.empty()) << joined(r);
  ASSERT_GT(after.size(), before.size()) << "no push while the box was up";
  auto bytes = [&](const std::string& name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  EXPECT_EQ(bytes(after.back()), bytes(before.back())) << "the picture on the window before the box";
}

// With no display at all and no driver asked for, the tool stops at once:
// it says there is no display and that the window cannot be created.
TEST(BoxesEndToEnd, NoDisplayStopsAtOnceSayingSo) {
  E2eOptions o;
  o.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
  o.timeout_seconds = 30;  // a hang guard: without the check it would run on unseen
  E2eResult r = e2e_run(E2eScript().quit_at(100000), o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("video: there is no display to show the window on"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the main window cannot be created"), std::string::npos) << r.err;
}

// The end-to-end tests remove what they make: a run of one of them with its
// own temporary folder leaves that folder empty.
TEST(BoxesEndToEnd, ARunOfTheTestsLeavesNothingInTheTemporaryFolder) {
  const std::string tmp = e2e_temp_dir() + "/tmp";
  std::filesystem::create_directory(tmp);
  E2eOptions o;
  o.program = std::string(TEST_BINARY_DIR) + "/tests_e2e";
  o.args = {"--gtest_filter=ShellEndToEnd.BackBufferIsDumpedAtTheNamedFrame:BoxesEndToEnd.NoDisplay*"};
  o.extra_env = {"TMPDIR=" + tmp};
  o.unset_env = {"PT_TEST_SCRIPT", "PT_TEST_LOG"};
  E2eResult r = e2e_run(E2eScript(), o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tmp)) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.size() << " left, first " << left.front();
}
