/*
 * Installs one shell script under each requested program name and talks to it only through files
 * in a fresh folder. The test leaves numbered action files there before a run; the script counts
 * its runs, records arguments and process number, then carries out the action with the matching
 * number. The query methods read those records back and can be called while the program under test
 * is still running.
 */
#include "support/fake_dialogs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/e2e_run.h"

namespace {
// A missing file reads as an empty string, which the callers take as nothing recorded.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

FakeDialogPrograms::FakeDialogPrograms(const std::vector<std::string>& programs) : dir_(e2e_temp_dir()) {
  // A run takes the next number, writes its arguments (NUL after each) and
  // its process number, then runs act-N if the test gave one.
  const std::string script =
      "#!/bin/sh\n"
      "d='" +
      dir_ +
      "'\n"
      // SDL's own box through zenity (which asks for zenity's version first
      // in some versions) runs sdl-act, else is told it failed and leaves
      // the box to the program.
      "[ \"$1\" = --version ] && exit 1\n"
      "if [ \"$2\" = --switch ]; then\n"
      "  printf '%s\\0' \"$@\" > \"$d/sdl-run.args\"\n"
      "  [ -f \"$d/sdl-act\" ] && . \"$d/sdl-act\"\n"
      "  exit 128\n"
      "fi\n"
      "n=$(/bin/cat \"$d/count\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n > \"$d/count\"\n"
      "printf '%s\\0' \"${0##*/}\" \"$@\" > \"$d/run-$n.args\"\n"
      "echo $$ > \"$d/run-$n.pid\"\n"
      "[ -f \"$d/act-$n\" ] && . \"$d/act-$n\"\n"
      "exit 0\n";
  // Both names can share one script because it takes its own name from $0 and records it as the
  // first field.
  for (const std::string& p : programs) {
    const std::string path = dir_ + "/" + p;
    std::ofstream(path) << script;
    chmod(path.c_str(), 0755);
  }
}

// The counter rises before use, so the first call writes act-1 for run 1. The script sources the
// file in its own shell, so "exit 1" sets the run's status and $$ is the recorded process number.
FakeDialogPrograms& FakeDialogPrograms::then(const std::string& shell) {
  std::ofstream(dir_ + "/act-" + std::to_string(++acts_)) << shell << "\n";
  return *this;
}

FakeDialogPrograms& FakeDialogPrograms::sdl_box(const std::string& shell) {
  std::ofstream(dir_ + "/sdl-act") << shell << "\n";
  return *this;
}

std::vector<std::string> FakeDialogPrograms::sdl_box_args() const {
  const std::string args = slurp(dir_ + "/sdl-run.args");
  std::vector<std::string> fields;
  size_t s = 0;
  // Each field ends with a NUL, so arguments that are empty or contain spaces or newlines survive.
  for (size_t e; (e = args.find('\0', s)) != std::string::npos; s = e + 1)
    fields.push_back(args.substr(s, e - s));
  return fields;
}

std::vector<std::string> FakeDialogPrograms::env() const {
  return {"PATH=" + dir_, "DISPLAY=:e2e-no-such-display", "XDG_SESSION_TYPE=x11"};
}

// The script writes the arguments before the process number, so they are complete once this file
// exists.
bool FakeDialogPrograms::started(int n) const {
  return access((dir_ + "/run-" + std::to_string(n) + ".pid").c_str(), F_OK) == 0;
}

std::vector<FakeDialogPrograms::Run> FakeDialogPrograms::runs() const {
  std::vector<Run> out;
  // Numbers start at 1 without gaps, so the first one not started ends the list.
  for (int n = 1; started(n); ++n) {
    const std::string args = slurp(dir_ + "/run-" + std::to_string(n) + ".args");
    std::vector<std::string> fields;
    size_t s = 0;
    for (size_t e; (e = args.find('\0', s)) != std::string::npos; s = e + 1)
      fields.push_back(args.substr(s, e - s));
    Run r;
    if (!fields.empty()) {
      r.program = fields[0];
      r.args.assign(fields.begin() + 1, fields.end());
    }
    r.pid = std::atoi(slurp(dir_ + "/run-" + std::to_string(n) + ".pid").c_str());
    out.push_back(r);
  }
  return out;
}
