#pragma once
// Runs the real picture-tool headless under a test script (see
// compat/win32/test_facility.h for the script format).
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
};

// Writes script (without any "log" line; the log is set up here) to a
// temporary file, runs the tool and collects the result.
E2eResult e2e_run(const std::string& script, const E2eOptions& options = {});

// A fresh temporary folder for a test's files.
std::string e2e_temp_dir();
