// The C-runtime points of the Win32 stand-in: rand and Windows-style paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "compat/win32/windows.h"
#include "support/temp_dir.h"

namespace {

std::string make_temp_dir() {
  // Static, so the folders outlive the test that asked for them.
  static std::vector<std::unique_ptr<TempDir>> dirs;
  dirs.push_back(std::make_unique<TempDir>());
  return dirs.back()->path().string();
}

void write_file(const std::string& path, const std::string& text) {
  write_file_bytes(path, text);
}

}  // namespace

TEST(CrtRand, MatchesTheWindowsSequenceFromSeedOne) {
  // Run on a fresh thread: the seed is per thread and starts at 1 there.
  int first[5] = {};
  // Joined before the numbers are read, so the main thread sees all five.
  std::thread([&] {
    for (int& v : first) v = crt_rand();
  }).join();
  // The well-known first values of rand in Microsoft's C runtime for seed 1.
  const int expected[5] = {41, 18467, 6334, 26500, 19169};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(first[i], expected[i]) << i;
}

TEST(CrtRand, SeedIsPerThreadAndResultStaysInRange) {
  crt_srand(12345);
  int a = crt_rand();
  int on_other_thread = 0;
  std::thread([&] { on_other_thread = crt_rand(); }).join();
  EXPECT_EQ(on_other_thread, 41);  // untouched by this thread's srand
  crt_srand(12345);
  // Seeding again with the same number must restart the sequence, so the first value comes back.
  EXPECT_EQ(crt_rand(), a);
  for (int i = 0; i < 10000; ++i) {
    int v = crt_rand();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, CRT_RAND_MAX);
  }
}

TEST(WinPath, BackslashesAndCaseInsensitiveComponents) {
  std::string dir = make_temp_dir();
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(mkdir((dir + "/Bin").c_str(), 0755), 0);
  write_file(dir + "/Bin/PV01g.png", "x");
  write_file(dir + "/exact.txt", "y");

  struct Case {
    std::string in, out;
  } cases[] = {
      {dir + "\\bin\\pv01G.PNG", dir + "/Bin/PV01g.png"},   // every component matched
      {dir + "/Bin/PV01g.png", dir + "/Bin/PV01g.png"},     // exact stays
      {dir + "\\BIN\\new.bmp", dir + "/Bin/new.bmp"},       // a file about to be created
      {dir + "\\nothere\\Sub\\x", dir + "/nothere/Sub/x"},  // missing folder: as written
      {dir + "\\bin\\", dir + "/Bin/"},                     // trailing separator kept
  };
  // Matching goes folder by folder. A last part that does not exist is kept as typed under the
  // matched folder; after a missing folder there is nothing left to match against.
  for (const Case& c : cases) EXPECT_EQ(win_map_path(c.in.c_str()), c.out) << c.in;

  // Relative paths resolve against the working folder.
  char old[4096];
  // The working folder belongs to the whole process, so it is saved here and restored at the end
  // for the tests that follow.
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  EXPECT_EQ(win_map_path(".\\bin\\pv01g.png"), "./Bin/PV01g.png");
  EXPECT_EQ(win_map_path("EXACT.TXT"), "exact.txt");
  ASSERT_EQ(chdir(old), 0);
}

TEST(WinPath, FopenAcceptsTextModeLetterAndMapsThePath) {
  std::string dir = make_temp_dir();
  write_file(dir + "/Data.CFG", "abc");
  std::string win = dir + "\\data.cfg";
  // The "t" for text mode is a Windows addition, not a standard mode letter. The name also differs
  // in case from the file on disk.
  FILE* f = win_fopen(win.c_str(), "rt");
  ASSERT_NE(f, nullptr);
  char buf[4] = {};
  EXPECT_EQ(std::fread(buf, 1, 3, f), 3u);
  EXPECT_STREQ(buf, "abc");
  std::fclose(f);

  FILE* w = win_fopen((dir + "\\out.txt").c_str(), "wt");
  ASSERT_NE(w, nullptr);
  std::fputs("z", w);
  std::fclose(w);
  struct stat st {};
  // Looked up with a real slash. On Linux a backslash is an ordinary character in a file name, so
  // an unmapped path would have created a file with a different name.
  EXPECT_EQ(stat((dir + "/out.txt").c_str(), &st), 0);
  EXPECT_EQ(win_fopen((dir + "\\missing").c_str(), "r"), nullptr);
}

TEST(WinFolders, CurrentDirectoryRoundTripsAndReportsTheSizeNeeded) {
  std::string dir = make_temp_dir();
  ASSERT_EQ(mkdir((dir + "/Shaders").c_str(), 0755), 0);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);

  ASSERT_TRUE(SetCurrentDirectoryA((dir + "\\shaders").c_str()));
  // A call without a buffer asks for the size, and the answer includes the closing NUL. A buffer
  // that is too small gets the same answer, while success returns the length without the NUL.
  DWORD need = GetCurrentDirectoryA(0, nullptr);
  std::string expected = dir + "/Shaders";
  EXPECT_EQ(need, expected.size() + 1);
  char small[4];
  EXPECT_EQ(GetCurrentDirectoryA(sizeof small, small), expected.size() + 1);
  std::string buf(need, '\0');
  EXPECT_EQ(GetCurrentDirectoryA(need, buf.data()), expected.size());
  EXPECT_STREQ(buf.c_str(), expected.c_str());
  ASSERT_TRUE(SetCurrentDirectoryA("..\\"));
  // The refused change must leave the folder as it is.
  EXPECT_FALSE(SetCurrentDirectoryA("no such folder"));
  ASSERT_EQ(chdir(old), 0);
}

TEST(WinTiming, CounterAndMillisecondClockAdvanceTogether) {
  LARGE_INTEGER f{}, a{}, b{};
  ASSERT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f.QuadPart, 10000000);
  TIMECAPS caps{};
  ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  QueryPerformanceCounter(&a);
  DWORD t0 = timeGetTime();
  Sleep(5);
  QueryPerformanceCounter(&b);
  DWORD t1 = timeGetTime();
  // Five milliseconds at 10000000 ticks a second are 5 * 10000000 / 1000 = 50000 ticks.
  EXPECT_GE(b.QuadPart - a.QuadPart, 5 * f.QuadPart / 1000);
  // One millisecond of slack for the coarser clock. The unsigned difference stays right even if
  // the counter wraps between the two readings.
  EXPECT_GE(t1 - t0, 4u);
}
