// Message boxes and file dialogs of the Win32 stand-in, with a stand-in
// chooser program on PATH that records its argument vector.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compat/win32/win32_internal.h"
#include "compat/win32/windows.h"
#include "support/temp_dir.h"

namespace {

// Temporary folders live as long as the test program; the fake chooser's
// folder must outlive the dialog call.
std::string make_temp_dir() {
  // The vector holds pointers, so when it grows the TempDir objects themselves stay where they
  // are.
  static std::vector<std::unique_ptr<TempDir>> dirs;
  dirs.push_back(std::make_unique<TempDir>());
  return dirs.back()->path().string();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::istringstream in(read_file_bytes(path));
  std::vector<std::string> out;
  // An argument that itself contains a line break would come back as two entries. The newline
  // after the last argument adds no empty entry.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Puts a "zenity" on a private PATH that writes one argument per line and
// answers with `answer` and exit code `code`.
struct FakeChooser {
  std::string dir, args_file;
  std::string old_path;
  FakeChooser(const std::string& answer, int code) {
    dir = make_temp_dir();
    args_file = dir + "/args";
    std::string prog = dir + "/zenity";
    // The answer is pasted between single quotes, so the shell takes "$(x)" and ";" literally, but
    // the answer must not hold a single quote itself. The stream is a temporary and closes at the
    // end of the statement, so the script is complete before anything can run it.
    std::ofstream(prog) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args_file
                        << "'\nprintf '%s\\n' '" << answer << "'\nexit " << code << "\n";
    chmod(prog.c_str(), 0755);
    // Copied into a string before setenv, which may make the pointer from getenv invalid.
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The private folder comes first, so the fake wins over a zenity that is really installed.
    setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
  }
  ~FakeChooser() { setenv("PATH", old_path.c_str(), 1); }
};

// Stores the pointers as given, so buffer, filter and folder must outlive the dialog call. The
// buffer should start zeroed, because lpstrFile also carries the proposed name into the dialog.
OPENFILENAMEA make_ofn(char* buf, DWORD size, const char* filter, const char* dir, DWORD flags) {
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.lpstrFilter = filter;
  ofn.lpstrFile = buf;
  ofn.nMaxFile = size;
  ofn.lpstrInitialDir = dir;
  ofn.Flags = flags;
  return ofn;
}

// Pairs of name and pattern, each ended by a NUL, with an empty string closing the list. The
// literal's own final NUL supplies that closing one. The first pattern list also ends in a
// semicolon, which must not turn into an empty pattern.
constexpr char kPhotoFilter[] = "画像ファイル\0*.jpg;*.bmp;*.png;*.tga;\0すべてのファイル\0*.*\0";

}  // namespace

TEST(Win32Dialogs, OpenDialogPassesFiltersAndFolderAsArgumentsAndReturnsThePath) {
  std::string photos = make_temp_dir();
  std::string photo = photos + "/my photo; $(x).jpg";  // nothing here may reach a shell
  // The file has to exist, as OFN_FILEMUSTEXIST is set.
  std::ofstream(photo) << "x";
  FakeChooser chooser(photo, 0);
  char buf[260] = {};
  std::string initial = photos;
  OPENFILENAMEA ofn = make_ofn(buf, sizeof buf, kPhotoFilter, initial.c_str(), OFN_FILEMUSTEXIST);
  ASSERT_TRUE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(std::string(buf), photo);
  // nFileOffset is the index in the buffer where the bare file name starts, after the last
  // separator.
  EXPECT_EQ(std::string(buf + ofn.nFileOffset), "my photo; $(x).jpg");
  std::vector<std::string> args = read_lines(chooser.args_file);
  // The start folder gets a slash at its end so that it is taken as a folder. Each filter pair
  // becomes a single argument, with the semicolons between patterns turned into spaces.
  std::vector<std::string> expected = {"--file-selection", "--filename=" + photos + "/",
                                       "--file-filter=画像ファイル | *.jpg *.bmp *.png *.tga",
                                       "--file-filter=すべてのファイル | *.*"};
  EXPECT_EQ(args, expected);
}

TEST(Win32Dialogs, SaveDialogAsksOverwriteOnlyWhenFlagged) {
  std::string out = make_temp_dir() + "/out.bmp";
  {
    // The block ends this chooser before the next begins, which restores PATH and gives the second
    // call its own argument file.
    FakeChooser chooser(out, 0);
    char buf[260] = {};
    OPENFILENAMEA ofn = make_ofn(buf, sizeof buf, "BITMAPファイル (*.bmp)\0*.bmp\0", nullptr, 0);
    ASSERT_TRUE(GetSaveFileNameA(&ofn));
    EXPECT_EQ(std::string(buf), out);
    std::vector<std::string> args = read_lines(chooser.args_file);
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[1], "--save");
    EXPECT_EQ(std::count(args.begin(), args.end(), "--confirm-overwrite"), 0);
  }
  {
    FakeChooser chooser(out, 0);
    char buf[260] = {};
    // The null filter also shows that a dialog without any filter list works.
    OPENFILENAMEA ofn = make_ofn(buf, sizeof buf, nullptr, nullptr, OFN_OVERWRITEPROMPT);
    ASSERT_TRUE(GetSaveFileNameA(&ofn));
    std::vector<std::string> args = read_lines(chooser.args_file);
    EXPECT_EQ(std::count(args.begin(), args.end(), "--confirm-overwrite"), 1);
  }
}

TEST(Win32Dialogs, CancelMissingFileAndShortBufferAllFail) {
  std::string dir = make_temp_dir();
  char buf[260] = {};
  {
    FakeChooser chooser("", 1);  // the user cancelled
    OPENFILENAMEA ofn = make_ofn(buf, sizeof buf, kPhotoFilter, nullptr, OFN_FILEMUSTEXIST);
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
  }
  {
    // The chooser reports success here; the call fails because the file it names does not exist.
    FakeChooser chooser(dir + "/absent.jpg", 0);
    OPENFILENAMEA ofn = make_ofn(buf, sizeof buf, kPhotoFilter, nullptr, OFN_FILEMUSTEXIST);
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
  }
  {
    std::string name = dir + "/" + std::string(300, 'n') + ".bmp";
    // The name is over 300 characters long, so exactly 250 are kept, far too many for the 16-byte
    // buffer. No existing file is demanded, which leaves the length as the reason to fail, and the
    // buffer must not receive part of a path.
    FakeChooser chooser(name.substr(0, 250), 0);
    char small[16] = {};
    OPENFILENAMEA ofn = make_ofn(small, sizeof small, nullptr, nullptr, 0);
    EXPECT_FALSE(GetSaveFileNameA(&ofn));
    EXPECT_EQ(small[0], '\0');
  }
}

TEST(Win32Dialogs, NoChooserInstalledCancels) {
  std::string empty = make_temp_dir();
  std::string old = std::getenv("PATH") ? std::getenv("PATH") : "";
  // An empty folder as the whole PATH means no chooser can be found. The check below is an EXPECT,
  // so the line that restores PATH is reached even when it fails.
  setenv("PATH", empty.c_str(), 1);
  char buf[260] = {};
  OPENFILENAMEA ofn = make_ofn(buf, sizeof buf, kPhotoFilter, nullptr, OFN_FILEMUSTEXIST);
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  setenv("PATH", old.c_str(), 1);
}

TEST(Win32Dialogs, HeadlessMessageBoxTakesTheChoiceThatChangesNothing) {
  // A box with a single button has just one answer to give; as soon as there is a Cancel button,
  // that is the answer taken.
  EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "overwrite?", "caption", MB_OKCANCEL), IDCANCEL);
}

namespace {

// Programs on a private PATH (and nothing else on it) that record their
// argument vector (one line each) and end with the given exit status,
// standing in for the desktop's dialog programs; SDL's own box fails.
struct FakeDesktop {
  std::string dir = make_temp_dir();
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  std::string old_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  bool had_display = std::getenv("DISPLAY") != nullptr;
  explicit FakeDesktop(const char* display = ":9999") {
    setenv("PATH", dir.c_str(), 1);
    win32_test_fail_sdl_message_boxes(true);
    if (display)
      setenv("DISPLAY", display, 1);
    else
      unsetenv("DISPLAY");
  }
  ~FakeDesktop() {
    win32_test_fail_sdl_message_boxes(false);
    setenv("PATH", old_path.c_str(), 1);
    if (had_display)
      setenv("DISPLAY", old_display.c_str(), 1);
    else
      unsetenv("DISPLAY");
  }
  // `complaint` goes to standard error; exit_status kKilled ends the program
  // by SIGKILL instead.
  static constexpr int kKilled = 1000;
  void install(const std::string& program, int exit_status, const std::string& complaint = "") {
    std::string prog = dir + "/" + program;
    std::ofstream(prog) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                        << args_of(program) << "'\nprintf '%s' '" << complaint << "' >&2\n"
                        << (exit_status == kKilled ? std::string("kill -9 $$")
                                                   : "exit " + std::to_string(exit_status))
                        << "\n";
    chmod(prog.c_str(), 0755);
  }
  std::string args_of(const std::string& program) const { return dir + "/" + program + ".args"; }
  bool ran(const std::string& program) const { return access(args_of(program).c_str(), F_OK) == 0; }
};

constexpr char kText[] = "/home/u/写真.bmp <b>&amp;</b> \\n\nline two";
// The caption heads the text, for desktops that draw no title bar.
const std::string kBody = std::string("画像を保存しました\n\n") + kText;

}  // namespace

// With SDL's box failing, the box is shown by zenity, else kdialog, with the
// caption as title and above the text as it stands, and the buttons asked
// for; the exit status
// comes back as the answer. A program that cannot show the box (any other
// status) hands over to the next one.
TEST(Win32MessageBox, ShownByTheDesktopsDialogProgramsWhenSdlCannot) {
  struct Case {
    const char* name;
    int zenity_status;  // -1: not installed
    int kdialog_status;
    UINT type;
    int answer;
    const char* shown_by;
    std::vector<std::string> args;
  } cases[] = {
      {"zenity OK box",
       0,
       -1,
       MB_OK,
       IDOK,
       "zenity",
       {"--info", "--title=画像を保存しました", "--text=" + kBody, "--no-markup", "--ok-label=OK"}},
      {"zenity OK box closed", 1, -1, MB_OK, IDOK, "zenity", {}},
      {"zenity warning",
       0,
       -1,
       MB_OK | MB_ICONWARNING,
       IDOK,
       "zenity",
       {"--warning", "--title=画像を保存しました", "--text=" + kBody, "--no-markup", "--ok-label=OK"}},
      {"zenity OK",
       0,
       -1,
       MB_OKCANCEL,
       IDOK,
       "zenity",
       {"--question", "--title=画像を保存しました", "--text=" + kBody, "--no-markup", "--ok-label=OK",
        "--cancel-label=Cancel"}},
      {"zenity Cancel", 1, -1, MB_OKCANCEL, IDCANCEL, "zenity", {}},
      {"zenity fails, kdialog OK",
       255,
       0,
       MB_OKCANCEL,
       IDOK,
       "kdialog",
       {"--title", "画像を保存しました", "--yesno", kBody, "--yes-label", "OK", "--no-label", "Cancel"}},
      {"kdialog Cancel", -1, 1, MB_OKCANCEL, IDCANCEL, "kdialog", {}},
      {"kdialog OK box", -1, 0, MB_OK, IDOK, "kdialog", {"--title", "画像を保存しました", "--msgbox", kBody}},
      {"both fail", 255, 254, MB_OKCANCEL, IDCANCEL, "", {}},
      {"zenity cannot reach the display",
       1,
       0,
       MB_OK,
       IDOK,
       "kdialog",
       {"--title", "画像を保存しました", "--msgbox", kBody}},
      {"none installed", -1, -1, MB_OKCANCEL, IDCANCEL, "", {}},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    if (c.zenity_status >= 0)
      desktop.install("zenity", c.zenity_status,
                      std::string(c.name).find("display") != std::string::npos
                          ? "Gtk-WARNING: cannot open display: :9"
                          : "");
    if (c.kdialog_status >= 0) desktop.install("kdialog", c.kdialog_status);
    testing::internal::CaptureStderr();
    const int answer = MessageBoxA(nullptr, kText, "画像を保存しました", c.type);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, c.answer) << c.name;
    if (!c.args.empty()) {
      // One line per argument; the text's own line break stays inside it.
      std::string expected;
      for (const std::string& a : c.args) expected += a + "\n";
      EXPECT_EQ(read_file_bytes(desktop.args_of(c.shown_by)), expected) << c.name;
    }
    if (std::string(c.shown_by) == "zenity") {
      EXPECT_FALSE(desktop.ran("kdialog")) << c.name;
    }
    // The box's words go to standard error only when no program could show it.
    EXPECT_EQ(err.find("画像を保存しました: ") != std::string::npos, !*c.shown_by) << c.name << err;
  }
}

TEST(Win32MessageBox, WithoutADesktopNoProgramIsStarted) {
  FakeDesktop desktop(nullptr);
  // Zenity is installed and would answer OK, so the Cancel below can only come from not asking it.
  desktop.install("zenity", 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_OKCANCEL), IDCANCEL);
  // The whole output is compared: caption, colon, text and one line break, with nothing else on
  // standard error.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "caption: text\n");
  EXPECT_FALSE(desktop.ran("zenity"));
}

// A box whose whole message is its caption shows the caption as its text
// too. What the programs say on standard error reaches the terminal only
// when they fail, and a program killed while it shows the box is reported as
// such; the next program does not show the box again.
TEST(Win32MessageBox, TheCaptionIsTheTextOfAnEmptyBoxAndOnlyFailuresReachTheTerminal) {
  struct Case {
    const char* name;
    int zenity_status;
    const char* complaint;
    std::vector<std::string> in_stderr;  // empty: nothing at all
    bool kdialog_runs;
  } cases[] = {
      {"shown, with warnings", 0, "(zenity:1): dconf-WARNING **: failed to commit changes", {}, false},
      {"killed",
       FakeDesktop::kKilled,
       "",
       {"zenity was ended by signal 9 (Killed)", "セーブしませんでした: \n"},
       false},
      {"failed", 255, "Gtk-ERROR: no way", {"Gtk-ERROR: no way\n", "zenity ended with status 255"}, true},
  };
  for (const Case& c : cases) {
    FakeDesktop desktop;
    desktop.install("zenity", c.zenity_status, c.complaint);
    desktop.install("kdialog", 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "", "セーブしませんでした", MB_OK), IDOK) << c.name;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        read_file_bytes(desktop.args_of("zenity")),
        "--info\n--title=セーブしませんでした\n--text=セーブしませんでした\n--no-markup\n--ok-label=OK\n")
        << c.name;
    if (c.in_stderr.empty()) {
      EXPECT_EQ(err, "") << c.name;
    }
    for (const std::string& part : c.in_stderr) EXPECT_NE(err.find(part), std::string::npos) << c.name << err;
    EXPECT_EQ(desktop.ran("kdialog"), c.kdialog_runs) << c.name;
  }
}

TEST(Win32Dialogs, AKilledChooserIsReportedAsKilledAndAWarningOneIsQuiet) {
  std::string photo = make_temp_dir() + "/p.jpg";
  std::ofstream(photo) << "x";
  {
    FakeDesktop desktop;
    desktop.install("zenity", FakeDesktop::kKilled);
    char buf[260] = {};
    OPENFILENAMEA ofn = make_ofn(buf, sizeof buf, kPhotoFilter, nullptr, OFN_FILEMUSTEXIST);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("file dialog: zenity was ended by signal 9 (Killed)"), std::string::npos) << err;
    EXPECT_EQ(err.find("could not be started"), std::string::npos) << err;
  }
  {
    FakeDesktop desktop;
    const std::string prog = desktop.dir + "/zenity";
    std::ofstream(prog) << "#!/bin/sh\nprintf '(zenity:1): dconf-WARNING **: no bus\\n' >&2\nprintf '%s\\n' '"
                        << photo << "'\n";
    chmod(prog.c_str(), 0755);
    char buf[260] = {};
    OPENFILENAMEA ofn = make_ofn(buf, sizeof buf, kPhotoFilter, nullptr, OFN_FILEMUSTEXIST);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}
