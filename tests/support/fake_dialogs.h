#pragma once
// Stand-ins for the desktop's dialog programs (zenity, kdialog) for
// end-to-end runs of the real program: they are the only programs on the
// PATH the run gets, each run of one records its argument vector and process
// number and then does what the test gave it for that run. (SDL's own box,
// which under some video drivers starts zenity itself, is told it failed and
// leaves the box to the program.)
#include <sys/types.h>

#include <string>
#include <vector>

class FakeDialogPrograms {
 public:
  // Installs the named programs (any of "zenity", "kdialog") in a fresh
  // folder.
  explicit FakeDialogPrograms(const std::vector<std::string>& programs);

  // What the next run (of either program, in the order they run) does: shell
  // commands run with /bin/sh ("echo /x/photo.png", "exit 1", "kill -9 $$",
  // "/bin/sleep 60"). Only absolute paths are found from them. A run with
  // nothing left ends with status 0.
  FakeDialogPrograms& then(const std::string& shell);

  // What a run of zenity that SDL starts itself for its box does (see the
  // class comment); by default it fails.
  FakeDialogPrograms& sdl_box(const std::string& shell);
  // The arguments of the last such run (empty: none).
  std::vector<std::string> sdl_box_args() const;

  // The settings a run needs: PATH with the stand-ins only, a display name
  // for the boxes to be shown on (SDL's own box cannot open it and hands
  // over to the programs) and a session that is not Wayland (so that SDL
  // does not start zenity itself for its box).
  std::vector<std::string> env() const;

  struct Run {
    std::string program;
    std::vector<std::string> args;  // after the program name
    pid_t pid = 0;
  };
  // The runs so far, in order.
  std::vector<Run> runs() const;
  // True once the n-th run (1-based) has started.
  bool started(int n) const;

  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  int acts_ = 0;
};
