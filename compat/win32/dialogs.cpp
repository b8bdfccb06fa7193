// Message boxes (SDL message boxes, else a box shown by a child program) and
// the open and save dialogs (a file chooser run as a child program, zenity or
// else kdialog).
#include <SDL.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/win32/sdl_bridge.h"
#include "compat/win32/test_facility.h"
#include "compat/win32/win32_internal.h"
#include "compat/win32/windows.h"

extern char** environ;

namespace {

DWORD g_dialog_error = 0;
bool g_sdl_boxes_fail = false;  // test seam: SDL's box counts as failed

struct FilterPair {
  std::string name;
  std::vector<std::string> patterns;
};

// "name\0pat;pat\0name\0pat\0\0" as name/pattern pairs.
std::vector<FilterPair> parse_filter(const char* filter) {
  std::vector<FilterPair> out;
  if (!filter) return out;
  const char* p = filter;
  while (*p) {
    FilterPair fp;
    fp.name = p;
    p += std::strlen(p) + 1;
    if (!*p) {
      out.push_back(fp);
      break;
    }
    std::string pats = p;
    p += std::strlen(p) + 1;
    size_t s = 0;
    while (s <= pats.size()) {
      size_t e = pats.find(';', s);
      if (e == std::string::npos) e = pats.size();
      if (e > s) fp.patterns.push_back(pats.substr(s, e - s));
      s = e + 1;
    }
    out.push_back(fp);
  }
  return out;
}

std::string filter_text(const std::vector<FilterPair>& pairs) {
  std::string s;
  for (const auto& fp : pairs) {
    if (!s.empty()) s += '|';
    s += fp.name + '|';
    for (size_t i = 0; i < fp.patterns.size(); ++i) s += (i ? ";" : "") + fp.patterns[i];
  }
  return s;
}

std::string hex(DWORD v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

// A program on PATH, found without a shell: its full path, or "" when no
// folder of PATH has it.
std::string find_on_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0 ? program : "";
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::string all = path;
  size_t s = 0;
  while (s <= all.size()) {
    size_t e = all.find(':', s);
    if (e == std::string::npos) e = all.size();
    std::string dir = e > s ? all.substr(s, e - s) : ".";
    std::string full = dir + "/" + program;
    if (access(full.c_str(), X_OK) == 0) return full;
    s = e + 1;
  }
  return "";
}

bool on_path(const char* program) {
  return !find_on_path(program).empty();
}

// How a child program ended.
struct ChildEnd {
  bool started = false;
  int start_error = 0;  // errno when it could not be started
  int status = -1;      // its exit status, when it exited
  int signal = 0;       // the signal that ended it, when one did
  std::string errors;   // what it wrote to standard error
  bool exited() const { return started && signal == 0; }
};

// "zenity was ended by signal 9 (Killed)", for the terminal.
std::string describe_end(const std::string& program, const ChildEnd& end) {
  if (!end.started) return program + " could not be started (" + std::strerror(end.start_error) + ")";
  if (end.signal)
    return program + " was ended by signal " + std::to_string(end.signal) + " (" + strsignal(end.signal) +
           ")";
  return program + " ended with status " + std::to_string(end.status);
}

// What a failed program said, then how it ended: its own warnings reach the
// terminal only when it failed.
void report_failure(const char* what, const std::string& program, const ChildEnd& end) {
  if (!end.errors.empty()) {
    std::fputs(end.errors.c_str(), stderr);
    if (end.errors.back() != '\n') std::fputc('\n', stderr);
  }
  std::fprintf(stderr, "%s: %s\n", what, describe_end(program, end).c_str());
}

// In a child between fork and exec (async-signal-safe calls only): the child
// is killed when the thread that started it ends, and so when the program
// ends, however it ends; a program that ended before this was set leaves no
// child behind either.
void tie_to_parent(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
}

// The process whose forks are tied to it while SDL shows a box (SDL's box
// runs in a forked child of its own), else 0.
std::atomic<pid_t> g_tie_forks_to{0};
// Held while the window is pushed to the display from the repaint thread, and
// across every fork, so that no child starts in the middle of that.
std::mutex g_repaint_mutex;

void before_fork() {
  g_repaint_mutex.lock();
}
void after_fork_in_parent() {
  g_repaint_mutex.unlock();
}
// Where the children SDL forks for its box write their standard error, or -1.
std::atomic<int> g_forks_stderr{-1};

void after_fork_in_child() {
  g_repaint_mutex.unlock();
  if (pid_t parent = g_tie_forks_to.load(std::memory_order_relaxed)) tie_to_parent(parent);
  if (int fd = g_forks_stderr.load(std::memory_order_relaxed); fd >= 0) dup2(fd, STDERR_FILENO);
}

void install_fork_handlers() {
  static const bool installed = [] {
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
    return true;
  }();
  (void)installed;
}

// The process group of the child program running now (0: none), ended with
// the program if it exits while a box is up.
std::atomic<pid_t> g_child_group{0};

void end_child_group_at_exit() {
  if (pid_t group = g_child_group.load()) kill(-group, SIGKILL);
}

// What the watcher of a child program tells the program: how it ended.
struct EndReport {
  int kind;  // kExecFailed (value: errno), kExited (status), kSignalled (signal)
  int value;
};
constexpr int kExecFailed = 0, kExited = 1, kSignalled = 2;

// The watcher's answer to its own end (the program's end came first, or
// the program that started it ended): the whole group goes, itself last.
void end_own_group(int) {
  kill(0, SIGKILL);
}

// The child of run_child, between fork and its end (async-signal-safe calls
// only). It heads a process group of its own, starts the program in it and
// waits for it; when the program ends it reports how and ends the group, so
// that nothing the program started outlives it; when this process ends
// (however it ends) the watcher is told by the system and ends the group
// too.
[[noreturn]] void watch_program(pid_t parent, const char* path, char* const* argv, int out_fd, int err_fd,
                                int report_fd) {
  setpgid(0, 0);
  struct sigaction on_term {};
  on_term.sa_handler = end_own_group;
  sigaction(SIGTERM, &on_term, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a report nobody reads any more fails quietly
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) end_own_group(0);  // it ended before the line above
  dup2(out_fd, STDOUT_FILENO);
  dup2(err_fd, STDERR_FILENO);
  // Nothing else of this program (its display connection above all) goes
  // with the child: a child holding it would keep the program's windows on
  // screen.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
    for (int fd = 3; fd < 1024; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  fcntl(report_fd, F_SETFD, FD_CLOEXEC);
  const pid_t watcher = getpid();
  const pid_t program = fork();
  if (program == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != watcher) _exit(127);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    execve(path, argv, environ);
    const EndReport r{kExecFailed, errno};
    if (write(report_fd, &r, sizeof r) < 0) _exit(127);
    _exit(127);
  }
  EndReport r{kExecFailed, errno};
  if (program > 0) {
    int status = 0;
    while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    // An exec that failed has reported itself already; the first report
    // is the one read.
    r = WIFSIGNALED(status) ? EndReport{kSignalled, WTERMSIG(status)}
                            : EndReport{kExited, WEXITSTATUS(status)};
  }
  if (write(report_fd, &r, sizeof r) < 0) end_own_group(0);
  end_own_group(0);
  _exit(1);
}

// Runs args (no shell; args[0] is looked up on PATH) and collects its
// standard output and standard error. Window messages keep flowing to the
// program's windows while the child is open, as in a modal loop; no frame
// runs meanwhile. The program runs under a watcher (see watch_program), so
// that it and whatever it starts end with it and with this program.
ChildEnd run_child(const std::vector<std::string>& args, std::string* output) {
  ChildEnd end;
  output->clear();
  const std::string path = find_on_path(args[0]);
  if (path.empty()) {
    end.start_error = ENOENT;
    return end;
  }
  install_fork_handlers();
  static const bool at_exit = [] { return std::atexit(end_child_group_at_exit) == 0; }();
  (void)at_exit;
  win32_before_modal();

  int out_fds[2], err_fds[2], report_fds[2];
  if (pipe2(out_fds, O_CLOEXEC) != 0) {
    end.start_error = errno;
    return end;
  }
  if (pipe2(err_fds, O_CLOEXEC) != 0 || pipe2(report_fds, O_CLOEXEC) != 0) {
    end.start_error = errno;
    for (int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]}) close(fd);
    return end;
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) watch_program(parent, path.c_str(), argv.data(), out_fds[1], err_fds[1], report_fds[1]);
  for (int fd : {out_fds[1], err_fds[1], report_fds[1]}) close(fd);
  if (pid < 0) {
    end.start_error = errno;
    for (int fd : {out_fds[0], err_fds[0], report_fds[0]}) close(fd);
    return end;
  }
  setpgid(pid, pid);  // as the watcher does, whichever of the two runs first
  g_child_group.store(pid);

  // Until the watcher reports the end; what the program wrote is read
  // meanwhile and what is left after it.
  pollfd pfd[3] = {{out_fds[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}, {report_fds[0], POLLIN, 0}};
  std::string* sink[2] = {output, &end.errors};
  EndReport report{-1, 0};
  size_t report_got = 0;
  bool exposed = false;
  const auto opened = std::chrono::steady_clock::now();  // real time, whatever clock the program runs on
  auto drain = [&](int i) {
    char buf[4096];
    ssize_t n = read(pfd[i].fd, buf, sizeof buf);
    if (n > 0) {
      sink[i]->append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      close(pfd[i].fd);
      pfd[i].fd = -1;  // poll skips it from now on
    }
  };
  while (pfd[2].fd >= 0) {
    if (poll(pfd, 3, 20) > 0) {
      for (int i = 0; i < 2; ++i)
        if (pfd[i].fd >= 0 && pfd[i].revents) drain(i);
      if (pfd[2].revents) {
        ssize_t n =
            read(pfd[2].fd, reinterpret_cast<char*>(&report) + report_got, sizeof report - report_got);
        if (n > 0) report_got += static_cast<size_t>(n);
        if (n == 0 || (n < 0 && errno != EINTR) || report_got == sizeof report) {
          close(pfd[2].fd);
          pfd[2].fd = -1;
        }
      }
      continue;
    }
    if (!exposed && tf_expose_during_boxes() &&
        std::chrono::steady_clock::now() - opened >= std::chrono::milliseconds(100)) {
      exposed = true;
      win32_post_expose(win32_main_window());
    }
    win32_modal_pump();
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  kill(-pid, SIGKILL);  // the watcher has done so; this covers one killed from outside
  g_child_group.store(0);
  // The group is gone: what is left in the pipes is all there is.
  for (int i = 0; i < 2; ++i) {
    if (pfd[i].fd < 0) continue;
    fcntl(pfd[i].fd, F_SETFL, O_NONBLOCK);
    while (pfd[i].fd >= 0) drain(i);
  }
  while (!output->empty() && (output->back() == '\n' || output->back() == '\r')) output->pop_back();
  if (report_got != sizeof report) {
    // The watcher itself was ended from outside.
    report = WIFSIGNALED(status) ? EndReport{kSignalled, WTERMSIG(status)} : EndReport{kExited, 127};
  }
  end.started = report.kind != kExecFailed;
  if (report.kind == kExecFailed) end.start_error = report.value;
  if (report.kind == kExited) end.status = report.value;
  if (report.kind == kSignalled) end.signal = report.value;
  if (tf_active()) {
    std::string line = "child";
    for (const auto& a : args) line += " " + tf_quote(a);
    tf_log_line(line + " -> " + describe_end(args[0], end));
  }
  return end;
}

std::string initial_folder(const OPENFILENAMEA* ofn) {
  std::string dir = ofn->lpstrInitialDir ? win_map_path(ofn->lpstrInitialDir) : "";
  if (dir.empty()) {
    char buf[4096];
    if (getcwd(buf, sizeof buf)) dir = buf;
  }
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

std::vector<std::string> zenity_args(const OPENFILENAMEA* ofn, bool save,
                                     const std::vector<FilterPair>& filters) {
  std::vector<std::string> a = {"zenity", "--file-selection"};
  if (save) {
    a.push_back("--save");
    if (ofn->Flags & OFN_OVERWRITEPROMPT) a.push_back("--confirm-overwrite");
  }
  if (ofn->lpstrTitle) a.push_back(std::string("--title=") + ofn->lpstrTitle);
  std::string start = initial_folder(ofn);
  if (ofn->lpstrFile && ofn->lpstrFile[0]) start += ofn->lpstrFile;
  a.push_back("--filename=" + start);
  // The first filter is the one shown first, as the dialog's default.
  for (const auto& fp : filters) {
    std::string f = "--file-filter=" + fp.name + " |";
    for (const auto& p : fp.patterns) f += " " + p;
    a.push_back(f);
  }
  return a;
}

std::vector<std::string> kdialog_args(const OPENFILENAMEA* ofn, bool save,
                                      const std::vector<FilterPair>& filters) {
  std::vector<std::string> a = {"kdialog", save ? "--getsavefilename" : "--getopenfilename"};
  std::string start = initial_folder(ofn);
  if (ofn->lpstrFile && ofn->lpstrFile[0]) start += ofn->lpstrFile;
  a.push_back(start);
  std::string f;
  for (const auto& fp : filters) {
    if (!f.empty()) f += '\n';
    for (size_t i = 0; i < fp.patterns.size(); ++i) f += (i ? " " : "") + fp.patterns[i];
    f += '|' + fp.name;
  }
  if (!f.empty()) a.push_back(f);
  if (ofn->lpstrTitle) {
    a.push_back("--title");
    a.push_back(ofn->lpstrTitle);
  }
  return a;
}

// Writes the chosen path back as the dialog's result: the full path in
// lpstrFile, the offsets of the name and the extension.
BOOL deliver(OPENFILENAMEA* ofn, const std::string& path) {
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) return FALSE;
  if (path.size() + 1 > ofn->nMaxFile) {
    g_dialog_error = 0x3003;  // the buffer is too small
    return FALSE;
  }
  std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
  size_t slash = path.find_last_of("/\\");
  size_t name = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.find_last_of('.');
  ofn->nFileOffset = static_cast<WORD>(name);
  ofn->nFileExtension = static_cast<WORD>(dot != std::string::npos && dot > name ? dot + 1 : 0);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
    std::snprintf(ofn->lpstrFileTitle, ofn->nMaxFileTitle, "%s", path.c_str() + name);
  }
  return TRUE;
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return stat(win_map_path(path.c_str()).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

BOOL file_dialog(OPENFILENAMEA* ofn, bool save) {
  g_dialog_error = 0;
  if (!ofn) return FALSE;
  std::vector<FilterPair> filters = parse_filter(ofn->lpstrFilter);
  std::string chosen;
  bool cancelled = true;

  if (tf_next_dialog_answer(&chosen, &cancelled)) {
    tf_log_line(
        std::string(save ? "save-dialog" : "open-dialog") + " filter=" + tf_quote(filter_text(filters)) +
        " initial=" + tf_quote(ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "") +
        " flags=" + hex(ofn->Flags) + " answer=" + (cancelled ? std::string("cancel") : tf_quote(chosen)));
  } else {
    std::vector<std::string> args;
    if (on_path("zenity"))
      args = zenity_args(ofn, save, filters);
    else if (on_path("kdialog"))
      args = kdialog_args(ofn, save, filters);
    if (args.empty()) {
      MessageBoxA(nullptr,
                  "No file chooser is installed (zenity or kdialog is needed); "
                  "the dialog was cancelled.",
                  "File dialog", MB_OK | MB_ICONWARNING);
      return FALSE;
    }
    const ChildEnd end = run_child(args, &chosen);
    // 0 is a choice and 1 a cancel (or the dialog closed); anything else, or
    // a toolkit that could not reach the display, is a failure the terminal
    // hears about, with what the program said.
    const bool answered = end.exited() && (end.status == 0 || end.status == 1) &&
                          end.errors.find("cannot open display") == std::string::npos;
    if (!answered) report_failure("file dialog", args[0], end);
    cancelled = !answered || end.status != 0 || chosen.empty();
  }
  if (cancelled) return FALSE;
  if (!save && (ofn->Flags & OFN_FILEMUSTEXIST) && !file_exists(chosen)) return FALSE;
  if (!(ofn->Flags & OFN_NOCHANGEDIR)) {
    // The folder of the chosen file becomes current, as the Windows dialogs
    // leave it.
    size_t slash = chosen.find_last_of('/');
    if (slash != std::string::npos) SetCurrentDirectoryA(chosen.substr(0, slash + 1).c_str());
  }
  return deliver(ofn, chosen);
}

// A desktop session to show a box on: SDL's box needs one too, so without it
// no child program is tried.
bool have_desktop() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

// The words of a box: where no title bar is drawn (no window manager, kiosk
// and title-less desktops) the caption would be lost, and a box whose
// message is its caption would show nothing but its button; so the caption
// heads the text, and a box with an empty text shows the caption alone.
std::string box_body(const char* caption, const char* text) {
  return *text ? std::string(caption) + "\n\n" + text : std::string(caption);
}

std::vector<std::string> zenity_box_args(const char* caption, const char* text, UINT type) {
  const bool ok_cancel = (type & MB_TYPEMASK) == MB_OKCANCEL;
  const char* kind = ok_cancel                         ? "--question"
                     : (type & 0xF0) == MB_ICONERROR   ? "--error"
                     : (type & 0xF0) == MB_ICONWARNING ? "--warning"
                                                       : "--info";
  // The text is shown as it stands: no markup, no escapes.
  std::vector<std::string> a = {
      "zenity",      kind,           std::string("--title=") + caption, "--text=" + box_body(caption, text),
      "--no-markup", "--ok-label=OK"};
  if (ok_cancel) a.push_back("--cancel-label=Cancel");
  return a;
}

std::vector<std::string> kdialog_box_args(const char* caption, const char* text, UINT type) {
  const bool ok_cancel = (type & MB_TYPEMASK) == MB_OKCANCEL;
  const std::string body = box_body(caption, text);
  std::vector<std::string> a = {"kdialog", "--title", caption};
  if (ok_cancel) {
    a.insert(a.end(), {"--yesno", body, "--yes-label", "OK", "--no-label", "Cancel"});
  } else {
    const char* kind = (type & 0xF0) == MB_ICONERROR     ? "--error"
                       : (type & 0xF0) == MB_ICONWARNING ? "--sorry"
                                                         : "--msgbox";
    a.insert(a.end(), {kind, body});
  }
  return a;
}

// Shows the box through zenity, else kdialog. Exit status 0 is OK; 1 (and
// kdialog's 2) is Cancel or the box closed, which an OK box takes as OK. Any
// other end means the program could not show it, and the next one is tried;
// so does zenity's 1 when it says it could not reach the display, which is
// how its toolkit ends then. A box whose program was killed is not shown
// again by the next one: the caller reports it as a box nothing could show.
bool child_message_box(const char* caption, const char* text, UINT type, int* answer) {
  if (!have_desktop()) return false;
  const bool ok_cancel = (type & MB_TYPEMASK) == MB_OKCANCEL;
  using Builder = std::vector<std::string> (*)(const char*, const char*, UINT);
  constexpr struct {
    const char* program;
    Builder args;
    int last_answer_status;
  } kPrograms[] = {{"zenity", zenity_box_args, 1}, {"kdialog", kdialog_box_args, 2}};
  for (const auto& p : kPrograms) {
    if (!on_path(p.program)) continue;
    std::string output;
    const ChildEnd end = run_child(p.args(caption, text, type), &output);
    const bool answered = end.exited() && end.status <= p.last_answer_status &&
                          !(end.status == 1 && end.errors.find("cannot open display") != std::string::npos);
    if (!answered) {
      report_failure("message box", p.program, end);
      if (end.signal) return false;
      continue;
    }
    *answer = end.status == 0 || !ok_cancel ? IDOK : IDCANCEL;
    return true;
  }
  return false;
}

// The threads that run beside SDL's box are started and parked before the
// box forks: a thread still starting up (allocating its own state) when the
// process forks can leave the child stuck on a lock it held.
void wait_until_running(std::mutex& m, std::condition_variable& cv, bool& running) {
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return running; });
}
void signal_running(std::mutex& m, std::condition_variable& cv, bool& running) {
  std::lock_guard<std::mutex> lock(m);
  running = true;
  cv.notify_all();
}

// Keeps the window painted while SDL's box blocks the main thread: its
// events wait until the box is closed, so the last presented picture is
// pushed again every tenth of a second meanwhile (the forks SDL makes for
// its box wait for a push in progress to end; see before_fork).
class RepaintWhileBlocked {
 public:
  // An SDL thread, not a std::thread: SDL keeps per-thread state (its error
  // buffer) for every thread that calls it and frees it only for threads
  // that it started itself.
  explicit RepaintWhileBlocked(HWND window) : window_(window) {
    if (!window_) return;
    thread_ = SDL_CreateThread(&RepaintWhileBlocked::entry, "repaint", this);
    if (thread_) wait_until_running(mutex_, wake_, started_);
  }
  ~RepaintWhileBlocked() {
    if (!thread_) return;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    SDL_WaitThread(thread_, nullptr);
  }
  RepaintWhileBlocked(const RepaintWhileBlocked&) = delete;
  RepaintWhileBlocked& operator=(const RepaintWhileBlocked&) = delete;

 private:
  static int entry(void* self) {
    static_cast<RepaintWhileBlocked*>(self)->run();
    return 0;
  }
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    started_ = true;
    wake_.notify_all();
    while (!wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; })) {
      std::lock_guard<std::mutex> no_fork(g_repaint_mutex);
      win32_repaint(window_);
    }
  }
  HWND window_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool started_ = false;
  SDL_Thread* thread_ = nullptr;
};

}  // namespace

namespace {
// Collects, while it lives, the standard error of the children SDL forks for
// its box (under some video drivers SDL shows it through zenity). Read on a
// thread of its own, so that a talkative child never fills the pipe and
// stops; what a child still holds open after SDL returned is not waited for.
class CollectForksStderr {
 public:
  explicit CollectForksStderr(std::string* errors) : errors_(errors) {
    if (pipe2(fds_, O_CLOEXEC) != 0) return;
    g_forks_stderr.store(fds_[1]);
    thread_ = std::thread([this] { run(); });
    wait_until_running(started_mutex_, started_cv_, started_);
  }
  ~CollectForksStderr() {
    if (!thread_.joinable()) return;
    g_forks_stderr.store(-1);
    close(fds_[1]);
    done_.store(true);
    thread_.join();
    close(fds_[0]);
    errors_->append(kept_.data(), kept_size_);
  }
  CollectForksStderr(const CollectForksStderr&) = delete;
  CollectForksStderr& operator=(const CollectForksStderr&) = delete;

 private:
  // The thread allocates nothing: SDL forks while it runs, and a fork in
  // the middle of an allocation on another thread can leave the child
  // stuck on the allocator's lock (seen under the sanitizers). What does
  // not fit the buffer is read and dropped.
  void run() {
    signal_running(started_mutex_, started_cv_, started_);
    pollfd pfd{fds_[0], POLLIN, 0};
    for (;;) {
      const bool last = done_.load();
      if (poll(&pfd, 1, last ? 0 : 20) > 0) {
        char buf[4096];
        const ssize_t n = read(fds_[0], buf, sizeof buf);
        if (n > 0) {
          const size_t take = std::min(static_cast<size_t>(n), kept_.size() - kept_size_);
          std::memcpy(kept_.data() + kept_size_, buf, take);
          kept_size_ += take;
          continue;
        }
        if (n == 0 || errno != EINTR) return;
      } else if (last) {
        return;
      }
    }
  }
  std::string* errors_;
  std::array<char, 16384> kept_{};
  size_t kept_size_ = 0;
  int fds_[2] = {-1, -1};
  std::atomic<bool> done_{false};
  std::mutex started_mutex_;
  std::condition_variable started_cv_;
  bool started_ = false;
  std::thread thread_;
};

// SDL's box, over the owner's window (or the main window) when there is one.
// The child SDL forks to show it is tied to this process, as the dialog
// programs are.
int show_sdl_box(SDL_MessageBoxData* data, HWND owner, int* pressed) {
  HWND window = win32_video_ready() ? (owner ? owner : win32_main_window()) : nullptr;
  data->window = win32_sdl_window(window);
  if (tf_active()) {
    std::string buttons;
    for (int i = 0; i < data->numbuttons; ++i) buttons += (i ? "|" : "") + std::string(data->buttons[i].text);
    tf_log_line("sdl-box title=" + tf_quote(data->title) + " message=" + tf_quote(data->message) +
                " buttons=" + tf_quote(buttons));
  }
  install_fork_handlers();
  win32_before_modal();
  g_tie_forks_to.store(getpid());
  int result;
  std::string errors;
  {
    CollectForksStderr collect(&errors);
    RepaintWhileBlocked repaint(data->window ? window : nullptr);
    result = SDL_ShowMessageBox(data, pressed);
  }
  g_tie_forks_to.store(0);
  // What the programs SDL started said reaches the terminal only when the
  // box could not be shown, as for the programs started here.
  if (result != 0 && !errors.empty()) {
    std::fputs(errors.c_str(), stderr);
    if (errors.back() != '\n') std::fputc('\n', stderr);
  }
  return result;
}
}  // namespace

void win32_test_fail_sdl_message_boxes(bool fail) {
  g_sdl_boxes_fail = fail;
}

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) {
  return file_dialog(ofn, false);
}
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) {
  return file_dialog(ofn, true);
}
DWORD CommDlgExtendedError() {
  return g_dialog_error;
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  const char* t = text ? text : "";
  const char* c = caption ? caption : "Error";
  const bool ok_cancel = (type & MB_TYPEMASK) == MB_OKCANCEL;
  int answer = IDOK;
  auto logged = [&](int result) {
    tf_log_line("msgbox caption=" + tf_quote(c) + " text=" + tf_quote(t) + " type=" + hex(type) +
                " answer=" + std::to_string(result));
    return result;
  };
  if (tf_next_msgbox_answer(&answer)) return logged(ok_cancel ? answer : IDOK);
  SDL_MessageBoxButtonData buttons[2] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDOK, "OK"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDCANCEL, "Cancel"},
  };
  if (!ok_cancel) buttons[0].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
  if ((type & 0xF0) == MB_ICONERROR) flags = SDL_MESSAGEBOX_ERROR;
  if ((type & 0xF0) == MB_ICONWARNING) flags = SDL_MESSAGEBOX_WARNING;
  const std::string body = box_body(c, t);
  SDL_MessageBoxData data{flags, nullptr, c, body.c_str(), ok_cancel ? 2 : 1, buttons, nullptr};
  int pressed = -1;
  if (g_sdl_boxes_fail || show_sdl_box(&data, owner, &pressed) != 0) {
    // SDL cannot show it (no display, or no fonts for its box): the desktop's
    // own dialog programs show it instead.
    if (child_message_box(c, t, type, &answer)) return logged(answer);
    // Nothing can show it: report it where a person can still see it, and
    // take the choice that changes nothing.
    std::fprintf(stderr, "%s: %s\n", c, t);
    return logged(ok_cancel ? IDCANCEL : IDOK);
  }
  // Closing the box counts as its escape button.
  if (pressed != IDOK && pressed != IDCANCEL) pressed = ok_cancel ? IDCANCEL : IDOK;
  return logged(pressed);
}
