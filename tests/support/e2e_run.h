#pragma once
// Runs the real picture-tool, or the scene harness with one of its scenes,
// headless under a test script (see compat/win32/test_facility.h for the
// script format), and reads back the frames it dumped.
#include <cstdint>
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
  std::string program = PICTURE_TOOL_PATH;
  std::vector<std::string> args;  // after the program name
};

// Writes script (without any "log" line; the log is set up here) to a
// temporary file, runs the tool and collects the result.
E2eResult e2e_run(const std::string& script, const E2eOptions& options = {});

// The same with the scene harness running the scene called scene_name
// (tests/harness/scene_<name>.cpp), in the program's data folder unless
// options say otherwise.
E2eResult e2e_run_scene(const std::string& scene_name, const std::string& script, E2eOptions options = {});

// A dumped frame: 0x00RRGGBB pixels, top row first; empty when the file is
// missing or unreadable.
struct E2ePicture {
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * width + x]; }
  bool empty() const { return px.empty(); }
};
E2ePicture e2e_read_png(const std::string& path);

// A fresh temporary folder for a test's files.
std::string e2e_temp_dir();
