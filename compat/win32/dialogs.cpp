// Message boxes (SDL message boxes, else a box shown by a child program) and
// the open and save dialogs (a file chooser run as a child program, zenity or
// else kdialog).
#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compat/win32/win32_internal.h"
#include "compat/win32/sdl_bridge.h"
#include "compat/win32/test_facility.h"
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

// A program on PATH, found without a shell.
bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string all = path;
  size_t s = 0;
  while (s <= all.size()) {
    size_t e = all.find(':', s);
    if (e == std::string::npos) e = all.size();
    std::string dir = e > s ? all.substr(s, e - s) : ".";
    std::string full = dir + "/" + program;
    if (access(full.c_str(), X_OK) == 0) return true;
    s = e + 1;
  }
  return false;
}

// Runs argv (no shell) and collects its standard output and, when errors is
// given, its standard error. Window messages keep flowing to the program's
// windows while the child is open, as in a modal loop; no frame runs
// meanwhile. Returns the exit status, or -1 when it could not be started or
// was ended by a signal.
int run_child(const std::vector<std::string>& args, std::string* output, std::string* errors = nullptr) {
  int out_fds[2], err_fds[2] = {-1, -1};
  if (pipe(out_fds) != 0) return -1;
  if (errors && pipe(err_fds) != 0) {
    close(out_fds[0]);
    close(out_fds[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_fds[0]);
  posix_spawn_file_actions_addclose(&actions, out_fds[1]);
  if (errors) {
    posix_spawn_file_actions_adddup2(&actions, err_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, err_fds[0]);
    posix_spawn_file_actions_addclose(&actions, err_fds[1]);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_fds[1]);
  if (errors) close(err_fds[1]);
  if (rc != 0) {
    close(out_fds[0]);
    if (errors) close(err_fds[0]);
    return -1;
  }
  output->clear();
  if (errors) errors->clear();
  pollfd pfd[2] = {{out_fds[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}};
  std::string* sink[2] = {output, errors};
  while (pfd[0].fd >= 0 || pfd[1].fd >= 0) {
    if (poll(pfd, 2, 20) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (pfd[i].fd < 0 || !pfd[i].revents) continue;
        char buf[4096];
        ssize_t n = read(pfd[i].fd, buf, sizeof buf);
        if (n > 0) {
          sink[i]->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          close(pfd[i].fd);
          pfd[i].fd = -1;  // poll skips it from now on
        }
      }
      continue;
    }
    win32_modal_pump();
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  while (!output->empty() && (output->back() == '\n' || output->back() == '\r')) output->pop_back();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

  if (tf_active()) {
    tf_next_dialog_answer(&chosen, &cancelled);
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
    int status = run_child(args, &chosen);
    cancelled = status != 0 || chosen.empty();
    if (status < 0) std::fprintf(stderr, "file dialog: %s could not be started\n", args[0].c_str());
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

std::vector<std::string> zenity_box_args(const char* caption, const char* text, UINT type) {
  const bool ok_cancel = (type & MB_TYPEMASK) == MB_OKCANCEL;
  const char* kind = ok_cancel                         ? "--question"
                     : (type & 0xF0) == MB_ICONERROR   ? "--error"
                     : (type & 0xF0) == MB_ICONWARNING ? "--warning"
                                                       : "--info";
  // The text is shown as it stands: no markup, no escapes.
  std::vector<std::string> a = {
      "zenity",      kind,           std::string("--title=") + caption, std::string("--text=") + text,
      "--no-markup", "--ok-label=OK"};
  if (ok_cancel) a.push_back("--cancel-label=Cancel");
  return a;
}

std::vector<std::string> kdialog_box_args(const char* caption, const char* text, UINT type) {
  const bool ok_cancel = (type & MB_TYPEMASK) == MB_OKCANCEL;
  std::vector<std::string> a = {"kdialog", "--title", caption};
  if (ok_cancel) {
    a.insert(a.end(), {"--yesno", text, "--yes-label", "OK", "--no-label", "Cancel"});
  } else {
    const char* kind = (type & 0xF0) == MB_ICONERROR     ? "--error"
                       : (type & 0xF0) == MB_ICONWARNING ? "--sorry"
                                                         : "--msgbox";
    a.insert(a.end(), {kind, text});
  }
  return a;
}

// Shows the box through zenity, else kdialog. Exit status 0 is OK; 1 (and
// kdialog's 2) is Cancel or the box closed, which an OK box takes as OK. Any
// other end means the program could not show it, and the next one is tried;
// so does zenity's 1 when it says it could not reach the display, which is
// how its toolkit ends then.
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
    std::string output, errors;
    const int status = run_child(p.args(caption, text, type), &output, &errors);
    if (status < 0 || status > p.last_answer_status) continue;
    if (status == 1 && errors.find("cannot open display") != std::string::npos) continue;
    *answer = status == 0 || !ok_cancel ? IDOK : IDCANCEL;
    return true;
  }
  return false;
}

}  // namespace

namespace {
// SDL's box, over the owner's window (or the main window) when there is one.
int show_sdl_box(SDL_MessageBoxData* data, HWND owner, int* pressed) {
  data->window = win32_video_ready() ? win32_sdl_window(owner ? owner : win32_main_window()) : nullptr;
  return SDL_ShowMessageBox(data, pressed);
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
  bool ok_cancel = (type & MB_TYPEMASK) == MB_OKCANCEL;
  int answer = IDOK;
  if (tf_next_msgbox_answer(&answer)) {
    if (!ok_cancel) answer = IDOK;
    tf_log_line("msgbox caption=" + tf_quote(c) + " text=" + tf_quote(t) + " type=" + hex(type) +
                " answer=" + std::to_string(answer));
    return answer;
  }
  SDL_MessageBoxButtonData buttons[2] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDOK, "OK"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDCANCEL, "Cancel"},
  };
  if (!ok_cancel) buttons[0].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
  if ((type & 0xF0) == MB_ICONERROR) flags = SDL_MESSAGEBOX_ERROR;
  if ((type & 0xF0) == MB_ICONWARNING) flags = SDL_MESSAGEBOX_WARNING;
  SDL_MessageBoxData data{flags, nullptr, c, t, ok_cancel ? 2 : 1, buttons, nullptr};
  int pressed = -1;
  if (g_sdl_boxes_fail || show_sdl_box(&data, owner, &pressed) != 0) {
    // SDL cannot show it (no display, or no fonts for its box): the desktop's
    // own dialog programs show it instead.
    if (child_message_box(c, t, type, &answer)) return answer;
    // Nothing can show it: report it where a person can still see it, and
    // take the choice that changes nothing.
    std::fprintf(stderr, "%s: %s\n", c, t);
    return ok_cancel ? IDCANCEL : IDOK;
  }
  // Closing the box counts as its escape button.
  if (pressed != IDOK && pressed != IDCANCEL) pressed = ok_cancel ? IDCANCEL : IDOK;
  return pressed;
}
