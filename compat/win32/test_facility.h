#pragma once
// End-to-end test facility of the platform layer.
//
// When the environment variable PT_TEST_SCRIPT names a script file, the
// stand-ins run the program under that script instead of a person:
//   - keyboard and mouse events are fed into the message queue at given
//     frames;
//   - message boxes and file dialogs are not shown; they take the next
//     answer from the script and are written to the log;
//   - time is virtual: Sleep advances the clock instead of waiting, and
//     timeGetTime, GetTickCount and QueryPerformanceCounter read it, so a
//     frame costs no wall time. Threads the program starts (_beginthreadex)
//     do not move the clock: their Sleep waits until the main thread's time
//     reaches its end, and they run only while the main thread sleeps or
//     waits, so they see the same times on every run;
//   - the back buffer is dumped to PNG files at given frames;
//   - the main window is closed (as a user would close it) at a given frame.
// Without PT_TEST_SCRIPT nothing here changes any behaviour.
//
// A frame is one Present of the display device: the device calls
// tf_note_present once per Present. Frame n is the n-th Present (1-based);
// frame 0 is the time before the first Present.
//
// Script format: one command per line; '#' starts a comment line; blank
// lines are ignored; words are separated by spaces. A path or text runs to
// the end of the line.
//
//   log PATH                 log file of every box and dialog shown
//                            (default: the variable PT_TEST_LOG, else none)
//   clock real               use the real clock (default: virtual)
//   dialog PATH              answer the next file dialog with PATH
//   dialog cancel            cancel the next file dialog
//   msgbox ok | msgbox cancel  answer the next message box with IDOK/IDCANCEL
//   show boxes               boxes and dialogs are shown by the programs that
//                            show them without a script (SDL's box, zenity,
//                            kdialog) instead of taking answers from it; the
//                            log also gets what each program was handed
//   expose during boxes      while each box or dialog shown by a program is
//                            up, the main window is exposed once (after
//                            100 ms), as a window moving over it does
//   at N key down KEY        after frame N: key KEY goes down
//   at N key up KEY          after frame N: key KEY goes up
//   at N key tap KEY         after frame N: down; after frame N+1: up
//   at N mouse move X Y      after frame N: cursor to client point (X, Y)
//   at N mouse down left|right     / at N mouse up left|right
//   at N mouse click left|right    down after frame N, up after frame N+1
//   at N wheel DELTA         after frame N: one wheel message (120 a notch)
//   at N expose              after frame N: the main window is exposed
//   at N dump PATH           dump frame N's back buffer to PATH (PNG)
//   at N quit                after frame N: close the main window
//
// KEY is a number (virtual-key code, decimal or 0x hex), a single letter or
// digit, or one of LEFT RIGHT UP DOWN RETURN ESCAPE SPACE SHIFT CONTROL
// PLUS MINUS ADD SUBTRACT TAB BACK F1..F12.
//
// Answers are used in script order; a dialog with no answer left is
// cancelled, and a message box with no answer left returns IDOK. Events
// "after frame N" enter the message queue when frame N has been presented
// (N = 0: before the first frame), in script order.
//
// Log lines (UTF-8, one per box or dialog):
//   msgbox caption="..." text="..." type=0xTT answer=ID
//   open-dialog filter="name|pattern|name|pattern" initial="DIR" flags=0xFF answer="PATH"|cancel
//   save-dialog ... (same fields)
// and under "show boxes" also, before the msgbox line of a box:
//   sdl-box title="..." message="..." buttons="OK|Cancel"
//   child "zenity" "--info" ... -> zenity ended with status 0
// (one child line per program started for a box or dialog).
// Control characters in texts are written as \n, \t or \xHH.
#include <cstdint>

// True when a test script is in force.
bool tf_active();

// Called by the display device once per Present: advances the frame count,
// queues the events due after this frame and returns the PNG path the
// device should write this frame's back buffer to, or nullptr.
const char* tf_note_present();

// The number of Presents so far.
uint32_t tf_frame();

// Puts the script at path in force in place of PT_TEST_SCRIPT (null: none),
// for tests of the facility itself. The log path comes from the script or
// PT_TEST_LOG.
void tf_load_script(const char* path);
