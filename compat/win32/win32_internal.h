#pragma once
// Shared between the stand-in's own files; not for the program.
#include <cstdint>
#include <string>
#include <vector>

#include "compat/win32/windows.h"

// Message queue.
void win32_post(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
// Drains pending SDL events into the message queue.
void win32_pump_sdl();
// The first live window, or null.
HWND win32_main_window();
// Runs the window procedures for queued messages while a modal dialog is
// open (a posted WM_QUIT is kept for the program's own loop).
void win32_modal_pump();
// True when SDL's video subsystem is up (initialising it when needed). A
// driver that shows nothing is refused unless SDL_VIDEODRIVER asked for it.
bool win32_video_ready();
// Runs fn(context) with the given environment variables set, and puts each
// back as it was (set, empty or unset) afterwards, so that programs started
// later see the user's own. When other threads run, which could read the
// environment meanwhile, fn runs with the environment untouched.
struct Win32EnvSetting {
  std::string name, value;
};
void win32_with_environment(const std::vector<Win32EnvSetting>& settings, void (*fn)(void*), void* context);
// What SDL's video starts with in place of the user's environment: settings
// of work that start-up would do for nothing the program uses.
std::vector<Win32EnvSetting> win32_video_start_settings();
// Pushes the last presented picture to the window again.
void win32_repaint(HWND hwnd);
// Before a box or dialog blocks the loop: the pending window events are
// handled (an expose repaints) and the main window is repainted.
void win32_before_modal();
// An expose of the window, as the display sends when something lay over it.
void win32_post_expose(HWND hwnd);
// Test seam: message boxes act as if SDL could not show them, so that what
// shows them instead can be tried on any machine.
void win32_test_fail_sdl_message_boxes(bool fail);

// Test facility: answers and the log (defined in test_facility.cpp).
bool tf_next_msgbox_answer(int* answer);
bool tf_next_dialog_answer(std::string* path, bool* cancelled);
void tf_log_line(const std::string& line);
std::string tf_quote(const std::string& text);
// Virtual clock in microseconds; only meaningful when tf_virtual_clock().
// Safe to read from any thread.
bool tf_virtual_clock();
uint64_t tf_clock_us();
// The main thread lets us of virtual time pass: the clock moves from one
// sleeping thread's deadline to the next, and at each step the threads due
// run until they sleep again (or end). tf_advance_until stops early, with
// true, as soon as done(context) answers true (tested at every step, under
// the scheduler's lock).
void tf_advance_us(uint64_t us);
bool tf_advance_until(uint64_t us, bool (*done)(void*), void* context);
// Threads started through the runtime's thread start. The creator calls
// tf_thread_created (its answer goes to the new thread), the new thread
// tf_thread_begin before its work and tf_thread_end when it is done.
void* tf_thread_created();
void tf_thread_begin(void* thread);
void tf_thread_end(void* thread);
// True on such a thread; its Sleep is tf_thread_sleep_us under the virtual
// clock: it waits until the main thread's time reaches now + us.
bool tf_on_program_thread();
void tf_thread_sleep_us(uint64_t us);
// True when the script asks for one expose of the main window while each
// box or dialog shown by a program is up.
bool tf_expose_during_boxes();
// Queues the events due after frame 0 (called when the first window exists).
void tf_window_created();
