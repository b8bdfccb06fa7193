#pragma once
// Runs the real picture-tool, or the scene harness with one of its scenes,
// headless under a test script (see compat/win32/test_facility.h for the
// script format), and reads back the frames it dumped.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct E2eResult {
  int exit_code = -1;  // -1: killed or did not start
  bool timed_out = false;
  std::string err;               // standard error
  std::vector<std::string> log;  // the box and dialog log, one line each
};

struct E2eOptions {
  std::string work_dir = DATA_DIR;     // the folder the tool starts in
  int timeout_seconds = 240;           // a hang guard, not a speed check
  std::vector<std::string> extra_env;  // "NAME=value"
  std::vector<std::string> unset_env;  // names the program does not get (SDL_VIDEODRIVER included)
  std::string program = PICTURE_TOOL_PATH;
  std::vector<std::string> args;  // after the program name
  // Asked while the program runs (every few milliseconds); when it answers
  // true the program is killed at once (SIGKILL), as a crash would end it.
  std::function<bool()> kill_when;
};

// A test script written as a user's steps. Frame numbers are those of the
// test facility: a step "at" frame n happens after the n-th Present. Answers
// to dialogs and message boxes are taken in the order they are given.
class E2eScript {
 public:
  // The key goes down after frame `frame` and up `frames` frames later.
  E2eScript& hold_key(int frame, const std::string& key, int frames);
  E2eScript& move_mouse(int frame, int x, int y);
  // A left click at client point (x, y): the cursor moves there, the button
  // goes down after frame `frame` and up after the next one.
  E2eScript& click_at(int frame, int x, int y);
  E2eScript& dump_at(int frame, const std::string& png_path);
  E2eScript& quit_at(int frame);
  // The next file dialog answers `path`.
  E2eScript& answer_dialog(const std::string& path);
  // The next message box answers OK (true) or Cancel (false).
  E2eScript& answer_message_box(bool ok);
  // Frames take real time (the default clock is virtual).
  E2eScript& use_real_clock();
  // Boxes and dialogs are shown by their programs (SDL's box, zenity,
  // kdialog) instead of being answered by the script.
  E2eScript& show_boxes();
  // The main window is exposed after frame `frame`, and once while each box
  // or dialog shown by a program is up.
  E2eScript& expose_at(int frame);
  E2eScript& expose_during_boxes();

  const std::string& text() const { return text_; }

 private:
  E2eScript& at(int frame, const std::string& command);
  std::string text_;
};

// Writes the script (the log is set up here) to a temporary file, runs the
// tool and collects the result.
E2eResult e2e_run(const E2eScript& script, const E2eOptions& options = {});

// The same with the scene harness running the scene called scene_name
// (tests/harness/scene_<name>.cpp), in the program's data folder unless
// options say otherwise.
E2eResult e2e_run_scene(const std::string& scene_name, const E2eScript& script, E2eOptions options = {});

// A dumped frame: 0x00RRGGBB pixels, top row first; empty when the file is
// missing or unreadable.
struct E2ePicture {
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
  bool empty() const { return px.empty(); }
};
E2ePicture e2e_read_png(const std::string& path);

// A fresh temporary folder for a test's files. Every such folder lies in one
// folder of this test process under the system's temporary folder (TMPDIR),
// which is removed with everything in it when the process ends.
std::string e2e_temp_dir();
