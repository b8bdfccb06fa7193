// Windows, the message queue and the keyboard state of the Win32 stand-in,
// headless (SDL's dummy video driver).
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compat/win32/sdl_bridge.h"
#include "compat/win32/win32_internal.h"
#include "compat/win32/windows.h"
#include "support/message_pump.h"

namespace {

// Messages in the order recording_proc got them, from whichever window of the class. It also holds
// messages sent straight to the procedure inside a call, which drain() does not return, so a test
// clears it just before the step it measures.
std::vector<UINT> g_seen;

// Destroying a window of this class posts WM_QUIT with exit code 7, so code that destroys one has
// to drain the queue afterwards or the quit message turns up in a later count.
LRESULT CALLBACK recording_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  g_seen.push_back(message);
  if (message == WM_DESTROY) PostQuitMessage(7);
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// Takes the client size and adds the frame on both sides and the caption once: with a frame of 4
// and a caption of 20, 320 by 200 would ask for 328 by 228. The static flag limits registration to
// the first call; later windows reuse the class.
HWND make_window(int client_w, int client_h) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = recording_proc;
    wc.lpszClassName = "win32-test";
    RegisterClassExA(&wc);
    registered = true;
  }
  int f = GetSystemMetrics(SM_CXFRAME);
  return CreateWindowExA(0, "win32-test", "test", WS_VISIBLE | WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                         CW_USEDEFAULT, client_w + 2 * f, client_h + 2 * f + GetSystemMetrics(SM_CYCAPTION),
                         nullptr, nullptr, nullptr, nullptr);
}

// Retrieves and dispatches what is queued and returns it in order, WM_QUIT included.
std::vector<MSG> drain() {
  return pump_messages();
}

struct Win32Window : ::testing::Test {
  HWND hwnd = nullptr;
  // Creating the window already produces messages. Emptying both the queue and the record lets the
  // tests check exact counts of their own messages.
  void SetUp() override {
    g_seen.clear();
    hwnd = make_window(640, 480);
    ASSERT_NE(hwnd, nullptr);
    drain();
    g_seen.clear();
  }
  void TearDown() override {
    DestroyWindow(hwnd);
    drain();
  }
};

}  // namespace

TEST_F(Win32Window, CreationSizesTheClientAndSendsSizeInsideTheCall) {
  g_seen.clear();
  HWND w = make_window(320, 200);
  ASSERT_NE(w, nullptr);
  ASSERT_GE(g_seen.size(), 1u);
  // Nothing has pumped the queue since the clear, so WM_SIZE can be here only because it was sent
  // during CreateWindowExA.
  EXPECT_EQ(g_seen.back(), WM_SIZE);
  RECT rc{};
  ASSERT_TRUE(GetClientRect(w, &rc));
  EXPECT_EQ(rc.right, 320);
  EXPECT_EQ(rc.bottom, 200);
  EXPECT_NE(win32_sdl_window(w), nullptr);
  DestroyWindow(w);
  EXPECT_EQ(win32_sdl_window(w), nullptr);
  EXPECT_FALSE(GetClientRect(w, &rc));
  // Destroying the second window posted a WM_QUIT as well; it is taken out here.
  drain();
}

TEST_F(Win32Window, CloseLeadsToDestroyThenQuitWithTheExitCode) {
  PostMessageA(hwnd, WM_CLOSE, 0, 0);
  // Dispatching WM_CLOSE reaches DefWindowProcA, which destroys the window. WM_DESTROY is sent,
  // not queued, so it shows in g_seen but not in this list, and its handler posts the WM_QUIT that
  // comes second.
  std::vector<MSG> got = drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, WM_CLOSE);
  EXPECT_EQ(got[1].message, WM_QUIT);
  EXPECT_EQ(got[1].wParam, 7u);
  EXPECT_NE(std::find(g_seen.begin(), g_seen.end(), WM_DESTROY), g_seen.end());
  hwnd = make_window(640, 480);  // for TearDown
}

TEST_F(Win32Window, OneMessagePerPeekAndMouseMovesCoalesce) {
  PostMessageA(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(1, 2));
  PostMessageA(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(3, 4));
  PostMessageA(hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, -240), 0);
  PostMessageA(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(5, 6));
  MSG m;
  // PM_NOREMOVE leaves the move queued, so the drain below still counts it.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_MOUSEMOVE);
  std::vector<MSG> got = drain();
  // Four posts give three messages: (3,4) replaces (1,2) as both wait next to each other, while
  // the wheel message between them keeps (5,6) separate and the order intact.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, WM_MOUSEMOVE);
  EXPECT_EQ(LOWORD(got[0].lParam), 3);
  EXPECT_EQ(HIWORD(got[0].lParam), 4);
  EXPECT_EQ(got[1].message, WM_MOUSEWHEEL);
  // The delta travels in the high word as 0xFF10 and must be read back as a signed 16-bit value to
  // give -240.
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(got[1].wParam), -240);
  EXPECT_EQ(LOWORD(got[2].lParam), 5);
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Win32Window, KeyboardStateFollowsRetrievedMessagesOnly) {
  BYTE keys[256];
  PostMessageA(hwnd, WM_KEYDOWN, 'Z', 1);
  PostMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, 0);
  GetKeyboardState(keys);
  EXPECT_EQ(keys['Z'] & 0x80, 0);  // not retrieved yet
  MSG m;
  // Takes exactly one message, the Z press. The button press stays queued, so its state must still
  // read as up; bit 0x80 marks a key that is down.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  GetKeyboardState(keys);
  EXPECT_EQ(keys['Z'] & 0x80, 0x80);
  EXPECT_EQ(keys[VK_LBUTTON] & 0x80, 0);
  drain();
  GetKeyboardState(keys);
  EXPECT_EQ(keys[VK_LBUTTON] & 0x80, 0x80);
  PostMessageA(hwnd, WM_KEYDOWN, VK_LSHIFT, 1);
  PostMessageA(hwnd, WM_KEYUP, 'Z', 1);
  PostMessageA(hwnd, WM_LBUTTONUP, 0, 0);
  drain();
  GetKeyboardState(keys);
  EXPECT_EQ(keys['Z'] & 0x80, 0);
  EXPECT_EQ(keys[VK_LBUTTON] & 0x80, 0);
  EXPECT_EQ(keys[VK_SHIFT] & 0x80, 0x80);  // a side key also holds the combined code
  // Releasing the side key must clear the combined code too.
  PostMessageA(hwnd, WM_KEYUP, VK_LSHIFT, 1);
  drain();
  GetKeyboardState(keys);
  EXPECT_EQ(keys[VK_SHIFT] & 0x80, 0);
}

TEST_F(Win32Window, DisabledWindowGetsNoInput) {
  EnableWindow(hwnd, FALSE);
  PostMessageA(hwnd, WM_KEYDOWN, 'A', 1);
  PostMessageA(hwnd, WM_SIZE, 0, 0);
  // The window is still disabled while the queue is drained. The key press never arrives, but
  // WM_SIZE is not input and passes.
  std::vector<MSG> got = drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_SIZE);
  EXPECT_TRUE(EnableWindow(hwnd, TRUE));  // it was disabled
  // The return value tells whether the window was disabled before the call, so enabling it a
  // second time gives FALSE.
  EXPECT_FALSE(EnableWindow(hwnd, TRUE));
}

TEST_F(Win32Window, SetWindowPosResizesByOuterSizeAndSendsSize) {
  int f = GetSystemMetrics(SM_CXFRAME), cap = GetSystemMetrics(SM_CYCAPTION);
  g_seen.clear();
  ASSERT_TRUE(
      SetWindowPos(hwnd, nullptr, 0, 0, 800 + 2 * f, 600 + 2 * f + cap, SWP_NOOWNERZORDER | SWP_NOMOVE));
  // Counted without pumping, so the one WM_SIZE came from inside SetWindowPos.
  EXPECT_EQ(std::count(g_seen.begin(), g_seen.end(), WM_SIZE), 1);
  RECT rc{};
  GetClientRect(hwnd, &rc);
  EXPECT_EQ(rc.right, 800);
  EXPECT_EQ(rc.bottom, 600);
  RECT wr{};
  GetWindowRect(hwnd, &wr);
  EXPECT_EQ(wr.right - wr.left, 800 + 2 * f);
  EXPECT_EQ(wr.bottom - wr.top, 600 + 2 * f + cap);
  // The same size again sends nothing.
  g_seen.clear();
  SetWindowPos(hwnd, nullptr, 0, 0, 800 + 2 * f, 600 + 2 * f + cap, SWP_NOMOVE);
  EXPECT_EQ(std::count(g_seen.begin(), g_seen.end(), WM_SIZE), 0);
  // SetWindowLongA returns the previous value, here the style given at creation.
  EXPECT_EQ(SetWindowLongA(hwnd, GWL_STYLE, 0x10CA0000), static_cast<LONG>(WS_VISIBLE | WS_OVERLAPPEDWINDOW));
  EXPECT_EQ(GetWindowLongA(hwnd, GWL_STYLE), 0x10CA0000);
}

// What XCOMPOSEFILE and PT_ENV_TEST read inside win32_with_environment and
// after it, starting from `before` (nullopt: unset).
using Variable = std::optional<std::string>;
struct EnvSeen {
  Variable compose_inside, other_inside, compose_after, other_after;
};

// Copies the text at once, since a later setenv or unsetenv may invalidate the pointer getenv
// returned. An empty value stays distinct from an unset one.
Variable variable(const char* name) {
  const char* v = std::getenv(name);
  return v ? Variable(v) : std::nullopt;
}

void set_variable(const char* name, const Variable& value) {
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

// Leaves the process with whatever the call put back. The callback captures nothing, so it can be
// passed as a plain function pointer and reaches the result through p.
EnvSeen run_with_environment(const Variable& before) {
  set_variable("XCOMPOSEFILE", before);
  set_variable("PT_ENV_TEST", before);
  EnvSeen seen;
  win32_with_environment(
      {{"XCOMPOSEFILE", "/dev/null"}, {"PT_ENV_TEST", "set"}},
      [](void* p) {
        auto* s = static_cast<EnvSeen*>(p);
        s->compose_inside = variable("XCOMPOSEFILE");
        s->other_inside = variable("PT_ENV_TEST");
      },
      &seen);
  seen.compose_after = variable("XCOMPOSEFILE");
  seen.other_after = variable("PT_ENV_TEST");
  return seen;
}

TEST(Win32Environment, AloneTheCallSeesTheSettingsAndTheUsersOwnComeBack) {
  // Unset and empty are separate cases: putting back an empty string for an unset variable would
  // fail the comparison.
  for (const Variable& before : {Variable{}, Variable{"/home/user/.XCompose"}, Variable{""}}) {
    EnvSeen seen = run_with_environment(before);
    const std::string what = before.value_or("(unset)");
    EXPECT_EQ(seen.compose_inside, Variable{"/dev/null"}) << what;
    EXPECT_EQ(seen.other_inside, Variable{"set"}) << what;
    EXPECT_EQ(seen.compose_after, before) << what;
    EXPECT_EQ(seen.other_after, before) << what;
  }
}

TEST(Win32Environment, WithAnotherThreadRunningTheEnvironmentIsLeftAlone) {
  std::mutex m;
  std::condition_variable cv;
  bool started = false, done = false;
  // Exists only to be a second live thread. It blocks in the wait, which releases the mutex, until
  // done is set.
  std::thread other([&] {
    std::unique_lock<std::mutex> lock(m);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return done; });
  });
  {
    std::unique_lock<std::mutex> lock(m);
    // Without this wait the call below could run before the other thread has started.
    cv.wait(lock, [&] { return started; });
  }
  EnvSeen seen = run_with_environment(std::string("/home/user/.XCompose"));
  {
    // Changing done under the mutex keeps the wake-up from falling between the other thread's
    // check and its wait.
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  other.join();
  // Changing the environment is unsafe while another thread may read it, so the callback sees the
  // starting value and not "/dev/null".
  EXPECT_EQ(seen.compose_inside, Variable{"/home/user/.XCompose"});
  EXPECT_EQ(seen.other_inside, Variable{"/home/user/.XCompose"});
  EXPECT_EQ(seen.compose_after, Variable{"/home/user/.XCompose"});
}

// The video starts with an empty compose table always, and without the
// session bus only where none is known, so that a bus the user has is used.
TEST(Win32Environment, VideoStartsWithoutTheComposeTableAndWithoutABusOnlyWhereNoneIsKnown) {
  const std::string runtime = std::string(TEST_BINARY_DIR) + "/video_start_runtime";
  std::filesystem::remove_all(runtime);
  std::filesystem::create_directories(runtime);
  // The first three fields set up the surroundings; bus_setting is the expected setting, with
  // nullopt meaning that none is given for the bus.
  struct Case {
    Variable address, runtime_dir;
    bool bus_file;
    Variable bus_setting;
  };
  // An empty address counts as no address, and a runtime folder counts only if it holds an entry
  // named bus.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, Variable{"disabled:"}},
      {Variable{""}, std::nullopt, false, Variable{"disabled:"}},
      {std::nullopt, runtime, false, Variable{"disabled:"}},
      {std::nullopt, runtime, true, std::nullopt},
      {Variable{"unix:path=/run/user/1000/bus"}, std::nullopt, false, std::nullopt},
  };
  for (const Case& c : cases) {
    set_variable("DBUS_SESSION_BUS_ADDRESS", c.address);
    set_variable("XDG_RUNTIME_DIR", c.runtime_dir);
    // Clears the file an earlier case may have made, so bus_file alone decides whether it exists.
    std::filesystem::remove(runtime + "/bus");
    if (c.bus_file) std::ofstream(runtime + "/bus").put('\n');
    Variable compose, bus;
    // The settings are only listed here, not applied. A name missing from the list leaves its
    // variable at nullopt.
    for (const Win32EnvSetting& s : win32_video_start_settings()) {
      if (s.name == "XCOMPOSEFILE") compose = s.value;
      if (s.name == "DBUS_SESSION_BUS_ADDRESS") bus = s.value;
    }
    const std::string what = c.address.value_or("(unset)") + " " + c.runtime_dir.value_or("(unset)") +
                             (c.bus_file ? " with bus" : "");
    EXPECT_EQ(compose, Variable{"/dev/null"}) << what;
    EXPECT_EQ(bus, c.bus_setting) << what;
  }
  std::filesystem::remove_all(runtime);
}
