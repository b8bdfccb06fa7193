// The end-to-end test facility: a script of input events, dialog answers,
// frame dumps and the quit frame, a log of the boxes and dialogs shown, and
// a virtual clock. See test_facility.h for the script format.
#include "compat/win32/test_facility.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compat/win32/win32_internal.h"
#include "compat/win32/windows.h"

namespace {

enum class EventKind { KeyDown, KeyUp, MouseMove, ButtonDown, ButtonUp, Wheel, Quit };

struct ScriptEvent {
  uint32_t frame;
  EventKind kind;
  int a;  // key code, button (0 left, 1 right), x, or wheel delta
  int b;  // y
};

struct Dump {
  uint32_t frame;
  std::string path;
};

struct DialogAnswer {
  bool cancel;
  std::string path;
};

struct Facility {
  bool loaded = false;
  bool active = false;
  bool virtual_clock = true;
  uint64_t clock_us = 0;
  uint32_t frame = 0;
  bool frame0_queued = false;
  std::vector<ScriptEvent> events;  // in script order
  std::vector<Dump> dumps;
  std::deque<int> msgbox_answers;
  std::deque<DialogAnswer> dialog_answers;
  std::string log_path;
  std::string dump_path;  // storage for the pointer tf_note_present returns
};

Facility g_tf;

int parse_key(const std::string& word) {
  static const struct {
    const char* name;
    int vk;
  } names[] = {
      {"LEFT", VK_LEFT},     {"RIGHT", VK_RIGHT},       {"UP", VK_UP},         {"DOWN", VK_DOWN},
      {"RETURN", VK_RETURN}, {"ENTER", VK_RETURN},      {"ESCAPE", VK_ESCAPE}, {"SPACE", VK_SPACE},
      {"SHIFT", VK_SHIFT},   {"CONTROL", VK_CONTROL},   {"PLUS", VK_OEM_PLUS}, {"MINUS", VK_OEM_MINUS},
      {"ADD", VK_ADD},       {"SUBTRACT", VK_SUBTRACT}, {"TAB", VK_TAB},       {"BACK", VK_BACK}};
  std::string up;
  for (char c : word) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (up.size() == 1 && std::isalnum(static_cast<unsigned char>(up[0]))) return up[0];
  for (const auto& n : names)
    if (up == n.name) return n.vk;
  if (up.size() >= 2 && up[0] == 'F' && std::isdigit(static_cast<unsigned char>(up[1]))) {
    int f = std::atoi(up.c_str() + 1);
    if (f >= 1 && f <= 12) return VK_F1 + f - 1;
  }
  char* end = nullptr;
  long v = std::strtol(word.c_str(), &end, 0);
  if (end && *end == '\0' && v > 0 && v < 256) return static_cast<int>(v);
  return 0;
}

std::string rest_of(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  size_t s = rest.find_first_not_of(" \t");
  if (s == std::string::npos) return {};
  rest = rest.substr(s);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
  return rest;
}

void script_error(int line, const std::string& text) {
  std::fprintf(stderr, "test script line %d: cannot read \"%s\"\n", line, text.c_str());
  std::exit(2);
}

void parse_at(std::istringstream& in, int line_no, const std::string& line) {
  long frame = -1;
  std::string what;
  in >> frame >> what;
  if (frame < 0) script_error(line_no, line);
  auto f = static_cast<uint32_t>(frame);
  auto add = [&](EventKind k, int a, int b = 0) { g_tf.events.push_back({f, k, a, b}); };
  if (what == "key") {
    std::string action, key;
    in >> action >> key;
    int vk = parse_key(key);
    if (vk == 0) script_error(line_no, line);
    if (action == "down")
      add(EventKind::KeyDown, vk);
    else if (action == "up")
      add(EventKind::KeyUp, vk);
    else if (action == "tap") {
      add(EventKind::KeyDown, vk);
      g_tf.events.push_back({f + 1, EventKind::KeyUp, vk, 0});
    } else
      script_error(line_no, line);
  } else if (what == "mouse") {
    std::string action;
    in >> action;
    if (action == "move") {
      int x = -1, y = -1;
      in >> x >> y;
      if (x < 0 || y < 0) script_error(line_no, line);
      add(EventKind::MouseMove, x, y);
    } else {
      std::string button;
      in >> button;
      int b = button == "left" ? 0 : button == "right" ? 1 : -1;
      if (b < 0) script_error(line_no, line);
      if (action == "down")
        add(EventKind::ButtonDown, b);
      else if (action == "up")
        add(EventKind::ButtonUp, b);
      else if (action == "click") {
        add(EventKind::ButtonDown, b);
        g_tf.events.push_back({f + 1, EventKind::ButtonUp, b, 0});
      } else
        script_error(line_no, line);
    }
  } else if (what == "wheel") {
    int delta = 0;
    if (!(in >> delta)) script_error(line_no, line);
    add(EventKind::Wheel, delta);
  } else if (what == "dump") {
    std::string path = rest_of(in);
    if (path.empty()) script_error(line_no, line);
    g_tf.dumps.push_back({f, path});
  } else if (what == "quit") {
    add(EventKind::Quit, 0);
  } else {
    script_error(line_no, line);
  }
}

void load_from(const char* script) {
  g_tf = Facility{};
  g_tf.loaded = true;
  if (!script || !*script) return;
  std::ifstream file(script);
  if (!file) {
    std::fprintf(stderr, "test script %s cannot be opened\n", script);
    std::exit(2);
  }
  g_tf.active = true;
  if (const char* log = std::getenv("PT_TEST_LOG")) g_tf.log_path = log;
  std::string line;
  int line_no = 0;
  while (std::getline(file, line)) {
    ++line_no;
    std::istringstream in(line);
    std::string cmd;
    if (!(in >> cmd) || cmd[0] == '#') continue;
    if (cmd == "log") {
      g_tf.log_path = rest_of(in);
    } else if (cmd == "clock") {
      std::string mode;
      in >> mode;
      if (mode != "real" && mode != "virtual") script_error(line_no, line);
      g_tf.virtual_clock = mode == "virtual";
    } else if (cmd == "dialog") {
      std::string answer = rest_of(in);
      if (answer.empty()) script_error(line_no, line);
      g_tf.dialog_answers.push_back({answer == "cancel", answer == "cancel" ? "" : answer});
    } else if (cmd == "msgbox") {
      std::string answer;
      in >> answer;
      if (answer != "ok" && answer != "cancel") script_error(line_no, line);
      g_tf.msgbox_answers.push_back(answer == "ok" ? IDOK : IDCANCEL);
    } else if (cmd == "at") {
      parse_at(in, line_no, line);
    } else {
      script_error(line_no, line);
    }
  }
  if (!g_tf.log_path.empty()) {
    // Start each run with an empty log.
    if (FILE* f = std::fopen(g_tf.log_path.c_str(), "w")) std::fclose(f);
  }
}

void load() {
  if (!g_tf.loaded) load_from(std::getenv("PT_TEST_SCRIPT"));
}

void queue_events(uint32_t frame) {
  HWND w = win32_main_window();
  if (!w) return;
  for (const ScriptEvent& e : g_tf.events) {
    if (e.frame != frame) continue;
    switch (e.kind) {
      case EventKind::KeyDown:
        win32_post(w, WM_KEYDOWN, static_cast<WPARAM>(e.a), 1);
        break;
      case EventKind::KeyUp:
        win32_post(w, WM_KEYUP, static_cast<WPARAM>(e.a), 1);
        break;
      case EventKind::MouseMove:
        win32_post(w, WM_MOUSEMOVE, 0, MAKELPARAM(e.a, e.b));
        break;
      case EventKind::ButtonDown:
        win32_post(w, e.a == 0 ? WM_LBUTTONDOWN : WM_RBUTTONDOWN, 0, 0);
        break;
      case EventKind::ButtonUp:
        win32_post(w, e.a == 0 ? WM_LBUTTONUP : WM_RBUTTONUP, 0, 0);
        break;
      case EventKind::Wheel:
        win32_post(w, WM_MOUSEWHEEL, MAKEWPARAM(0, e.a), 0);
        break;
      case EventKind::Quit:
        win32_post(w, WM_CLOSE, 0, 0);
        break;
    }
  }
}

}  // namespace

void tf_load_script(const char* path) {
  load_from(path);
}

bool tf_active() {
  load();
  return g_tf.active;
}

uint32_t tf_frame() {
  return g_tf.frame;
}

const char* tf_note_present() {
  if (!tf_active()) return nullptr;
  ++g_tf.frame;
  queue_events(g_tf.frame);
  for (const Dump& d : g_tf.dumps) {
    if (d.frame == g_tf.frame) {
      g_tf.dump_path = d.path;
      return g_tf.dump_path.c_str();
    }
  }
  return nullptr;
}

void tf_window_created() {
  if (!tf_active() || g_tf.frame0_queued) return;
  g_tf.frame0_queued = true;
  queue_events(0);
}

bool tf_virtual_clock() {
  return tf_active() && g_tf.virtual_clock;
}
uint64_t tf_clock_us() {
  return g_tf.clock_us;
}
void tf_advance_us(uint64_t us) {
  g_tf.clock_us += us;
}

bool tf_next_msgbox_answer(int* answer) {
  if (!tf_active()) return false;
  *answer = IDOK;
  if (!g_tf.msgbox_answers.empty()) {
    *answer = g_tf.msgbox_answers.front();
    g_tf.msgbox_answers.pop_front();
  }
  return true;
}

bool tf_next_dialog_answer(std::string* path, bool* cancelled) {
  if (!tf_active()) return false;
  *cancelled = true;
  path->clear();
  if (!g_tf.dialog_answers.empty()) {
    *cancelled = g_tf.dialog_answers.front().cancel;
    *path = g_tf.dialog_answers.front().path;
    g_tf.dialog_answers.pop_front();
  }
  return true;
}

void tf_log_line(const std::string& line) {
  if (!tf_active() || g_tf.log_path.empty()) return;
  if (FILE* f = std::fopen(g_tf.log_path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string tf_quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else
      out += static_cast<char>(c);
  }
  return out + "\"";
}
