// The end-to-end test facility: script answers, the log, the virtual
// clock, frame-timed events and dumps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compat/win32/test_facility.h"
#include "compat/win32/windows.h"
#include "support/message_pump.h"
#include "support/temp_dir.h"

namespace {

// Runs the facility from small scripts and checks what it hands back: answers to boxes and
// dialogs, clock readings, messages in the queue and dump paths. The fixture writes each script
// into a temporary folder with the log named on its first line, and loads a null script after the
// test so that nothing scripted carries over. Frames move on through tf_note_present, so the event
// test pumps the queue after each call to see that frame's messages alone. The log is read back
// line by line, one line for each box or dialog.
std::vector<std::string> lines_of(const std::string& path) {
  std::istringstream in(read_file_bytes(path));
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

struct Facility : ::testing::Test {
  TempDir tmp;
  std::string dir = tmp.path().string();
  std::string log = dir + "/log.txt";
  void load(const std::string& body) {
    std::string script = dir + "/script.txt";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the loader reads it.
    std::ofstream(script) << "log " << log << "\n" << body;
    tf_load_script(script.c_str());
    ASSERT_TRUE(tf_active());
  }
  void TearDown() override { tf_load_script(nullptr); }
};

// Leaving everything to the default procedure matters for WM_CLOSE: its default handling destroys
// the window, which the last frame of the event test checks.
LRESULT CALLBACK plain_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  return DefWindowProcA(h, m, w, l);
}

}  // namespace

TEST_F(Facility, BoxesAndDialogsTakeScriptedAnswersAndAreLogged) {
  std::string photo = dir + "/a.jpg";
  std::ofstream(photo) << "x";
  // Boxes and dialogs draw on separate answers: the second box finds none although two dialog
  // answers remain. Open and save dialogs share theirs in script order, so the photo goes to the
  // open dialog and the cancel to the save dialog.
  load(
      "msgbox cancel\n"
      "dialog " +
      photo +
      "\n"
      "dialog cancel\n");
  EXPECT_EQ(MessageBoxA(nullptr, "上書きしますか?\nはい", "確認", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBoxA(nullptr, "done", "Vandel", MB_OK), IDOK);  // no answer left: OK

  char buf[260] = {};
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  // The filter is a run of zero-terminated label and pattern pairs closed by an empty string; the
  // literal's own terminator supplies that last zero. The log shows the separators as bars.
  ofn.lpstrFilter = "画像ファイル\0*.jpg;*.png;\0すべてのファイル\0*.*\0";
  ofn.lpstrFile = buf;
  ofn.nMaxFile = sizeof buf;
  ofn.Flags = OFN_FILEMUSTEXIST;
  char old[4096];
  // Saved before the dialog changes the working folder, so that later tests don't run from this
  // test's temporary folder.
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_TRUE(GetOpenFileNameA(&ofn));
  EXPECT_EQ(std::string(buf), photo);
  ASSERT_EQ(chdir(old), 0);  // the dialog moved the working folder to the photo's
  ofn.lpstrInitialDir = "C:\\start\\";
  EXPECT_FALSE(GetSaveFileNameA(&ofn));  // scripted cancel
  EXPECT_FALSE(GetOpenFileNameA(&ofn));  // nothing left: cancelled

  // Two boxes and three dialogs give five lines. This count holds because the line break in the
  // first box's text is logged as a backslash and an n; written raw, it would split that entry in
  // two.
  std::vector<std::string> l = lines_of(log);
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0], "msgbox caption=\"確認\" text=\"上書きしますか?\\nはい\" type=0x1 answer=2");
  EXPECT_EQ(l[1], "msgbox caption=\"Vandel\" text=\"done\" type=0x0 answer=1");
  EXPECT_EQ(l[2],
            "open-dialog filter=\"画像ファイル|*.jpg;*.png|すべてのファイル|*.*\" initial=\"\" "
            "flags=0x1000 answer=\"" +
                photo + "\"");
  EXPECT_EQ(l[3],
            "save-dialog filter=\"画像ファイル|*.jpg;*.png|すべてのファイル|*.*\" "
            "initial=\"C:\\\\start\\\\\" flags=0x1000 answer=cancel");
  EXPECT_EQ(l[4].rfind("open-dialog", 0), 0u);
}

TEST_F(Facility, SleepAdvancesTheVirtualClockInsteadOfWaiting) {
  load("");
  DWORD t0 = timeGetTime();
  LARGE_INTEGER c0{}, c1{};
  QueryPerformanceCounter(&c0);
  Sleep(60000);  // a minute, at no cost
  DWORD t1 = timeGetTime();
  QueryPerformanceCounter(&c1);
  EXPECT_EQ(t1 - t0, 60000u);
  // The counter runs at 10,000,000 ticks a second, so 60 seconds give 600,000,000. Both clocks
  // must advance together.
  EXPECT_EQ(c1.QuadPart - c0.QuadPart, 600000000);
  Sleep(0);  // a yield still lets a little time pass, so re-test loops end
  QueryPerformanceCounter(&c0);
  EXPECT_GT(c0.QuadPart, c1.QuadPart);
}

TEST_F(Facility, EventsEnterTheQueueAfterTheirFrameAndDumpsAreNamed) {
  // The tap is written once but spans two frames: the key goes down in frame 1 and up in frame 2,
  // where the release comes ahead of the wheel event.
  load(
      "at 0 mouse move 10 20\n"
      "at 1 key tap LEFT\n"
      "at 2 wheel -120\n"
      "at 2 dump " +
      dir +
      "/f2.png\n"
      "at 3 quit\n");
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = plain_proc;
  wc.lpszClassName = "tf-test";
  RegisterClassExA(&wc);
  HWND w = CreateWindowExA(0, "tf-test", "t", WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  auto take = pump_messages;
  std::vector<MSG> f0 = take();  // frame 0's events are there from the start
  ASSERT_EQ(f0.size(), 1u);
  EXPECT_EQ(f0[0].message, WM_MOUSEMOVE);
  EXPECT_EQ(f0[0].lParam, MAKELPARAM(10, 20));

  EXPECT_EQ(tf_note_present(), nullptr);  // frame 1
  std::vector<MSG> f1 = take();
  ASSERT_EQ(f1.size(), 1u);
  EXPECT_EQ(f1[0].message, WM_KEYDOWN);
  EXPECT_EQ(f1[0].wParam, static_cast<WPARAM>(VK_LEFT));

  // The call that enters a frame returns the path of the dump scripted for it, or null when there
  // is none, as for frame 1.
  const char* dump = tf_note_present();  // frame 2
  ASSERT_NE(dump, nullptr);
  EXPECT_EQ(std::string(dump), dir + "/f2.png");
  std::vector<MSG> f2 = take();
  ASSERT_EQ(f2.size(), 2u);
  EXPECT_EQ(f2[0].message, WM_KEYUP);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(f2[1].wParam), -120);

  tf_note_present();  // frame 3: the window is closed as a user would
  std::vector<MSG> f3 = take();
  ASSERT_EQ(f3.size(), 1u);
  EXPECT_EQ(f3[0].message, WM_CLOSE);
  EXPECT_EQ(tf_frame(), 3u);
  RECT rc;
  EXPECT_FALSE(GetClientRect(w, &rc));  // destroyed by the close
}

TEST_F(Facility, RelativeLogAndDumpPathsStayWhereTheScriptWasRead) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  // Written by hand because load() would put an absolute log path first, and this test needs a
  // relative one.
  std::string script = dir + "/script.txt";
  std::ofstream(script) << "log rel.log\nat 1 dump shots/f1.png\n";
  tf_load_script(script.c_str());
  ASSERT_TRUE(tf_active());
  // A dialog (or anything else) moves the working folder afterwards.
  TempDir elsewhere;
  ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OK), IDOK);
  const char* dump = tf_note_present();
  ASSERT_NE(dump, nullptr);
  EXPECT_EQ(std::string(dump), dir + "/shots/f1.png");
  ASSERT_EQ(chdir(old), 0);
  // Read through the absolute folder: the one line is the box shown after the working folder had
  // moved, so the log path was fixed when the script was loaded.
  EXPECT_EQ(lines_of(dir + "/rel.log").size(), 1u);
  EXPECT_FALSE(std::ifstream(elsewhere.file("rel.log")).good());
}
