// The main window and the input snapshots, through the real window
// procedure and the stand-in's message queue (headless).
#include <gtest/gtest.h>

#include "compat/win32/windows.h"
#include "platform/engine.h"
#include "platform/engine_internal.h"  // reaches into g_engine
#include "platform/input.h"
#include "platform/input_internal.h"  // reaches into g_mouse
#include "platform/shell.h"
#include "platform/shell_internal.h"  // reaches into g_shell
#include "platform/window.h"
#include "support/message_pump.h"

namespace {

// Delivers what is queued to the window procedure and drops the returned list, which only the
// end-of-session case needs.
void drain() {
  pump_messages();
}

// Asks the window itself rather than its record. A client rectangle starts at 0, 0, so right and
// bottom are the width and height.
RECT client() {
  RECT rc{};
  GetClientRect(win_get(0)->window, &rc);
  return rc;
}

// Sets the client size without the aspect keeper stepping in.
void resize_client(int w, int h) {
  // With a screen height of 0 the aspect keeper has nothing to keep, so the WM_SIZE raised by the
  // call below leaves the odd size alone. The height must be put back afterwards, or later resizes
  // would go unchecked.
  int32_t sh = g_engine.screen_height;
  g_engine.screen_height = 0;
  int f = GetSystemMetrics(SM_CXFRAME);
  // The call takes the outer size: a frame on both sides of each direction, plus the caption in
  // the height.
  SetWindowPos(win_get(0)->window, nullptr, 0, 0, w + 2 * f, h + 2 * f + GetSystemMetrics(SM_CYCAPTION),
               SWP_NOMOVE | SWP_NOOWNERZORDER);
  g_engine.screen_height = sh;
}

// One window serves the whole suite, so SetUp has to undo what the previous case did to its size,
// its queue and the input state.
struct ShellWindow : ::testing::Test {
  static void SetUpTestSuite() {
    g_shell.client_width = 1024;
    g_shell.client_height = 768;
    g_engine = EngineRecord{};  // WM_SIZE during creation finds no screen yet
    ASSERT_EQ(win_create(GetModuleHandleA(nullptr), shell_wnd_proc), 1);
  }
  void SetUp() override {
    g_engine.screen_width = 1024;
    g_engine.screen_height = 768;
    resize_client(1024, 768);
    // Empties the queue before input starts afresh, so messages left by an earlier case cannot
    // show up as input in this one.
    drain();
    shell_input_start();
  }
  HWND hwnd() { return win_get(0)->window; }
};

}  // namespace

TEST_F(ShellWindow, CreatedAtTheConfiguredClientSizeWithTheFrameAround) {
  WindowRecord* w = win_get(0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->client_width, 1024);
  EXPECT_EQ(w->outer_width, 1024 + 2 * GetSystemMetrics(SM_CXFRAME));
  EXPECT_EQ(w->outer_height, 768 + 2 * GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CYCAPTION));
  EXPECT_EQ(w->style, 0x100F0000u);
  EXPECT_STREQ(w->window_class.lpszClassName, "Vandel");
  EXPECT_EQ(w->window_class.cbSize, 48u);
  EXPECT_EQ(client().right, 1024);
  EXPECT_EQ(client().bottom, 768);
  // Index 0 is the only one with a window here; the indexes on either side answer null.
  EXPECT_EQ(win_get(1), nullptr);
  EXPECT_EQ(win_get(-1), nullptr);
}

TEST_F(ShellWindow, ResizeKeepsTheScreenAspectByWidth) {
  // A drag to 1600 x 900: the window procedure's WM_SIZE snaps the width to
  // 900 * 1024 / 768 = 1200 and keeps the height.
  int f = GetSystemMetrics(SM_CXFRAME), cap = GetSystemMetrics(SM_CYCAPTION);
  SetWindowPos(hwnd(), nullptr, 0, 0, 1600 + 2 * f, 900 + 2 * f + cap, SWP_NOMOVE);
  EXPECT_EQ(client().right, 1200);
  EXPECT_EQ(client().bottom, 900);

  struct Case {
    int w, h, expect_w;
  } cases[] = {
      {1029, 768, 1029},  // within 5 pixels: unchanged
      {1030, 768, 1024},
      {700, 300, 400},  // a width-only difference snaps back too
  };
  for (const Case& c : cases) {
    // Sets the size behind the keeper's back, so the direct call below is what corrects it. For
    // 700 x 300 the width becomes 300 * 1024 / 768 = 400; 1029 is 5 off 1024 and stays, 1030 is 6
    // off and snaps.
    resize_client(c.w, c.h);
    win_keep_aspect(0, 1024, 768, 0);
    EXPECT_EQ(client().right, c.expect_w) << c.w << "x" << c.h;
    EXPECT_EQ(client().bottom, c.h);
  }
  // Nothing to keep with no screen height.
  resize_client(900, 300);
  win_keep_aspect(0, 1024, 0, 0);
  EXPECT_EQ(client().right, 900);
}

TEST_F(ShellWindow, MaximisedResizeMovesToTheTopCentred) {
  resize_client(800, 300);
  RECT before{};
  GetWindowRect(hwnd(), &before);
  win_keep_aspect(0, 1024, 768, 0);
  RECT after{};
  GetWindowRect(hwnd(), &after);
  EXPECT_EQ(after.left, before.left);  // not maximised: size only
  EXPECT_EQ(after.top, before.top);

  // The first call already brought the width to 400, so the odd size is set again to give the
  // second call something to correct.
  resize_client(800, 300);
  win_keep_aspect(0, 1024, 768, 1);
  GetWindowRect(hwnd(), &after);
  int outer_w = 400 + 2 * GetSystemMetrics(SM_CXFRAME);
  EXPECT_EQ(after.top, 0);
  // Centring counts the whole window, frame included, not just its client area.
  EXPECT_EQ(after.left, (GetSystemMetrics(SM_CXFULLSCREEN) - outer_w) / 2);
  EXPECT_EQ(after.right - after.left, outer_w);
}

TEST_F(ShellWindow, RestoreAfterResetUsesTheSavedPlacementAndCreationSize) {
  resize_client(500, 300);
  win_restore_windowed(0);
  RECT r{};
  GetWindowRect(hwnd(), &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right - r.left, win_get(0)->outer_width);
  // The 500 x 300 size is gone: the client height is the one from creation again.
  EXPECT_EQ(client().bottom, 768);
  EXPECT_EQ(GetWindowLongA(hwnd(), GWL_STYLE), 0x10CA0000);
}

TEST_F(ShellWindow, KeyPressIsSeenInExactlyOneFrame) {
  PostMessageA(hwnd(), WM_KEYDOWN, VK_LEFT, 1);
  PostMessageA(hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, 0);
  drain();
  int pressed[3], held[3], button[3];
  // No key-up is posted during these frames, so the key counts as held in all three, but as
  // pressed only in the first, where it is new.
  for (int f = 0; f < 3; ++f) {
    shell_input_frame();
    pressed[f] = key_pressed(VK_LEFT);
    held[f] = key_held(VK_LEFT);
    button[f] = key_pressed(VK_LBUTTON);
  }
  EXPECT_EQ(pressed[0] + pressed[1] + pressed[2], 1);
  EXPECT_EQ(pressed[0], 1);
  EXPECT_EQ(held[0] + held[1] + held[2], 3);
  EXPECT_EQ(button[0], 1);
  EXPECT_EQ(button[1], 0);

  // A down and up between two snapshots is seen by neither.
  PostMessageA(hwnd(), WM_KEYUP, VK_LEFT, 1);
  drain();
  // Takes a snapshot with the left key up, so the presses of Z below fall between two snapshots.
  shell_input_frame();
  PostMessageA(hwnd(), WM_KEYDOWN, 'Z', 1);
  PostMessageA(hwnd(), WM_KEYUP, 'Z', 1);
  drain();
  shell_input_frame();
  EXPECT_EQ(key_pressed('Z'), 0);
  EXPECT_EQ(key_held('Z'), 0);
  EXPECT_EQ(key_held(VK_LEFT), 0);
  // Codes outside the range of virtual keys answer 0 instead of reaching past the key state.
  EXPECT_EQ(key_pressed(300), 0);
  EXPECT_EQ(key_held(-1), 0);
}

TEST_F(ShellWindow, MouseMapsClientPixelsToTheVirtualScreen) {
  resize_client(512, 384);
  PostMessageA(hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(256, 192));
  drain();
  int32_t x = 0, y = 0;
  mouse_get_screen_pos(&x, &y);
  // The client is half the 1024 x 768 screen each way, so 256 * 1024 / 512 = 512 and 192 * 768 /
  // 384 = 384.
  EXPECT_EQ(x, 512);
  EXPECT_EQ(y, 384);
  PostMessageA(hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(10, 20));
  drain();
  mouse_get_prev_pos(&x, &y);
  // The previous position is in client pixels, not scaled: 256, 192 rather than 512, 384.
  EXPECT_EQ(x, 256);
  EXPECT_EQ(y, 192);
  // A point past 32767 stays unsigned.
  mouse_on_move(MAKELPARAM(40000, 1));
  // Read as a signed 16-bit value, 40000 would come out as -25536.
  EXPECT_EQ(g_mouse.x, 40000);
}

TEST_F(ShellWindow, WheelKeepsOnlyTheLastDeltaForOneFrame) {
  PostMessageA(hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
  PostMessageA(hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
  drain();
  shell_input_frame();
  // The two turns are not added up: the later 120 replaces the first, and the next frame clears
  // it.
  EXPECT_EQ(mouse_get_wheel(), 120);
  shell_input_frame();
  EXPECT_EQ(mouse_get_wheel(), 0);
  PostMessageA(hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, -120), 0);
  drain();
  shell_input_frame();
  // The delta is the signed high word of wParam; taken as unsigned it would read 65416.
  EXPECT_EQ(mouse_get_wheel(), -120);
}

TEST_F(ShellWindow, CursorModes) {
  EXPECT_EQ(g_mouse.cursor_mode, 2);  // hidden until a scene says otherwise
  shell_input_frame();
  EXPECT_EQ(mouse_cursor_hidden(), 1);
  // Mode 1 shows the cursor at once, mode 2 hides it, and mode 0 hides it after 300 frames without
  // mouse activity.
  mouse_set_cursor_mode(1);
  shell_input_frame();
  EXPECT_EQ(mouse_cursor_hidden(), 0);

  mouse_set_cursor_mode(0);
  PostMessageA(hwnd(), WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
  drain();
  shell_input_frame();  // the move resets the idle count
  // Runs still frames 1 to 299, with the cursor visible in each of them.
  for (int i = 1; i < 300; ++i) {
    shell_input_frame();
    ASSERT_EQ(mouse_cursor_hidden(), 0) << i;
  }
  shell_input_frame();  // the 300th still frame
  EXPECT_EQ(mouse_cursor_hidden(), 1);
  // Turning the wheel counts as activity just as a move does, and brings the cursor back.
  PostMessageA(hwnd(), WM_MOUSEWHEEL, MAKEWPARAM(0, 120), 0);
  drain();
  shell_input_frame();
  EXPECT_EQ(mouse_cursor_hidden(), 0);
}

TEST_F(ShellWindow, EndOfSessionQuitsTheLoop) {
  SendMessageA(hwnd(), WM_ENDSESSION, FALSE, 0);  // even when the session goes on
  // SendMessageA calls the window procedure directly, so all that is left in the queue is the quit
  // message it posted.
  std::vector<MSG> got = pump_messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_QUIT);
  EXPECT_EQ(got[0].wParam, 0u);
}
