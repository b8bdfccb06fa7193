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

#include "compat/win32/windows.h"
#include "support/temp_dir.h"

namespace {

// Temporary folders live as long as the test program; the fake chooser's
// folder must outlive the dialog call.
std::string make_temp_dir() {
  static std::vector<std::unique_ptr<TempDir>> dirs;
  dirs.push_back(std::make_unique<TempDir>());
  return dirs.back()->path().string();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::istringstream in(read_file_bytes(path));
  std::vector<std::string> out;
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
    std::ofstream(prog) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << args_file
                        << "'\nprintf '%s\\n' '" << answer << "'\nexit " << code << "\n";
    chmod(prog.c_str(), 0755);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
  }
  ~FakeChooser() { setenv("PATH", old_path.c_str(), 1); }
};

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

constexpr char kPhotoFilter[] = "画像ファイル\0*.jpg;*.bmp;*.png;*.tga;\0すべてのファイル\0*.*\0";

}  // namespace

TEST(Win32Dialogs, OpenDialogPassesFiltersAndFolderAsArgumentsAndReturnsThePath) {
  std::string photos = make_temp_dir();
  std::string photo = photos + "/my photo; $(x).jpg";  // nothing here may reach a shell
  std::ofstream(photo) << "x";
  FakeChooser chooser(photo, 0);
  char buf[260] = {};
  std::string initial = photos;
  OPENFILENAMEA ofn = make_ofn(buf, sizeof buf, kPhotoFilter, initial.c_str(), OFN_FILEMUSTEXIST);
  ASSERT_TRUE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(std::string(buf), photo);
  EXPECT_EQ(std::string(buf + ofn.nFileOffset), "my photo; $(x).jpg");
  std::vector<std::string> args = read_lines(chooser.args_file);
  std::vector<std::string> expected = {"--file-selection", "--filename=" + photos + "/",
                                       "--file-filter=画像ファイル | *.jpg *.bmp *.png *.tga",
                                       "--file-filter=すべてのファイル | *.*"};
  EXPECT_EQ(args, expected);
}

TEST(Win32Dialogs, SaveDialogAsksOverwriteOnlyWhenFlagged) {
  std::string out = make_temp_dir() + "/out.bmp";
  {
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
    FakeChooser chooser(dir + "/absent.jpg", 0);
    OPENFILENAMEA ofn = make_ofn(buf, sizeof buf, kPhotoFilter, nullptr, OFN_FILEMUSTEXIST);
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
  }
  {
    std::string name = dir + "/" + std::string(300, 'n') + ".bmp";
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
  setenv("PATH", empty.c_str(), 1);
  char buf[260] = {};
  OPENFILENAMEA ofn = make_ofn(buf, sizeof buf, kPhotoFilter, nullptr, OFN_FILEMUSTEXIST);
  EXPECT_FALSE(GetOpenFileNameA(&ofn));
  setenv("PATH", old.c_str(), 1);
}

TEST(Win32Dialogs, HeadlessMessageBoxTakesTheChoiceThatChangesNothing) {
  EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxA(nullptr, "overwrite?", "caption", MB_OKCANCEL), IDCANCEL);
}
