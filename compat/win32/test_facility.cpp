// The end-to-end test facility: a script of input events, dialog answers,
// frame dumps and the quit frame, a log of the boxes and dialogs shown, and
// a virtual clock. See test_facility.h for the script format.
#include "compat/win32/test_facility.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "compat/win32/win32_internal.h"
#include "compat/win32/windows.h"

namespace {

// A kind stands for one post in queue_events. A key tap or a mouse click has no kind of its own:
// parse_at splits it into a down and an up.
enum class EventKind { KeyDown, KeyUp, MouseMove, ButtonDown, ButtonUp, Wheel, Expose, Quit };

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

// The path is empty when cancel is set. Otherwise it is kept as the script wrote it, not made
// absolute as log and dump paths are.
struct DialogAnswer {
  bool cancel;
  std::string path;
};

// load_from replaces the whole object, so the defaults here are the state of a run without a
// script.
struct Facility {
  // Set even when no script is found, so that load() looks at the environment once.
  bool loaded = false;
  bool active = false;
  bool virtual_clock = true;
  uint32_t frame = 0;
  // Keeps a second window from getting the events of frame 0 again.
  bool frame0_queued = false;
  bool show_boxes = false;  // boxes and dialogs go to their programs
  bool expose_during_boxes = false;
  std::vector<ScriptEvent> events;  // in script order
  std::vector<Dump> dumps;
  std::deque<int> msgbox_answers;
  std::deque<DialogAnswer> dialog_answers;
  std::string log_path;
  std::string dump_path;  // storage for the pointer tf_note_present returns
};

// Threads the program starts run, under the virtual clock, only while the
// main thread lets virtual time pass (in Sleep or a wait): the main thread
// moves the clock from one sleeper's deadline to the next and waits at each
// step until every thread it woke is asleep again. So what a thread sees and
// does between two frames is the same on every run.
struct VirtualThread {
  bool parked = false;  // asleep, waiting for its deadline
  uint64_t deadline = 0;
};

// The mutex guards the thread list and the parked and deadline values of the threads in it. The
// clock is atomic so that tf_clock_us can read it without the lock.
struct VirtualScheduler {
  std::mutex mutex;
  std::condition_variable threads_wake;  // parked threads wait here
  std::condition_variable driver_wake;   // the main thread waits here
  std::vector<VirtualThread*> threads;
  std::atomic<uint64_t> clock_us{0};
};

VirtualScheduler g_sched;
// Set from tf_thread_begin to tf_thread_end; null on threads that did not go through them, such as
// the main thread.
thread_local VirtualThread* t_virtual_thread = nullptr;

// The wait condition of tf_advance_until, called with the mutex held. It is true for an empty
// list, so the main thread also goes on when the last thread ends.
bool all_parked() {
  return std::all_of(g_sched.threads.begin(), g_sched.threads.end(),
                     [](const VirtualThread* t) { return t->parked; });
}

// Wakes every parked thread and forgets their deadlines (the clock is about
// to restart or turn real).
void release_threads() {
  std::lock_guard<std::mutex> lock(g_sched.mutex);
  for (VirtualThread* t : g_sched.threads) t->parked = false;
  g_sched.threads_wake.notify_all();
}

Facility g_tf;

// Returns the virtual-key code, or 0 when the word names no key. Single letters and digits come
// first, so "5" is the digit key (0x35) and code 5 has to be written 0x5. "F12" gives VK_F1 + 11;
// "F13" falls through to the number parse, which rejects it.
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
  // The whole word must be a number. An empty word parses as 0 and is refused by v > 0.
  if (end && *end == '\0' && v > 0 && v < 256) return static_cast<int>(v);
  return 0;
}

// Spaces inside the text are kept. The trailing trim also removes the '\r' of a script saved with
// CRLF line ends.
std::string rest_of(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  size_t s = rest.find_first_not_of(" \t");
  if (s == std::string::npos) return {};
  rest = rest.substr(s);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
  return rest;
}

// Does not return, so callers go on without checking again.
void script_error(int line, const std::string& text) {
  std::fprintf(stderr, "test script line %d: cannot read \"%s\"\n", line, text.c_str());
  std::exit(2);
}

// The log and the dumps belong to the test, not to the program: a relative
// path is taken against the folder current when the script is read, so that
// a dialog that moves the working folder does not move them.
std::string resolved(const std::string& path) {
  // Empty stays empty, because an empty log path means that no log is written.
  if (path.empty()) return path;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.string();
}

// Reads the rest of an "at" line; the caller has already taken the word "at". A frame that is
// missing stays -1 and is refused at once. One that is not a number puts the stream in a failed
// state, so the command word stays empty and the last branch reports the line.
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
      // The release belongs to the next frame: "at 5 key tap SPACE" goes down after frame 5 and up
      // after frame 6. The list need not be sorted by frame, since queue_events scans all of it.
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
    // The stream is tested rather than the value, as zero and negative deltas are accepted.
    if (!(in >> delta)) script_error(line_no, line);
    add(EventKind::Wheel, delta);
  } else if (what == "dump") {
    std::string path = rest_of(in);
    if (path.empty()) script_error(line_no, line);
    g_tf.dumps.push_back({f, resolved(path)});
  } else if (what == "expose") {
    add(EventKind::Expose, 0);
  } else if (what == "quit") {
    add(EventKind::Quit, 0);
  } else {
    script_error(line_no, line);
  }
}

void load_from(const char* script) {
  release_threads();
  g_sched.clock_us.store(0);
  // Drops the frame count, events and unused answers of the previous script. With loaded set
  // again, a null path leaves the facility off instead of going back to PT_TEST_SCRIPT.
  g_tf = Facility{};
  g_tf.loaded = true;
  if (!script || !*script) return;
  std::ifstream file(script);
  if (!file) {
    std::fprintf(stderr, "test script %s cannot be opened\n", script);
    std::exit(2);
  }
  g_tf.active = true;
  // Taken before the script is read, so that a log command in the script overrides it.
  if (const char* log = std::getenv("PT_TEST_LOG")) g_tf.log_path = resolved(log);
  std::string line;
  int line_no = 0;
  while (std::getline(file, line)) {
    ++line_no;
    std::istringstream in(line);
    std::string cmd;
    if (!(in >> cmd) || cmd[0] == '#') continue;
    if (cmd == "log") {
      g_tf.log_path = resolved(rest_of(in));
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
    } else if (cmd == "show") {
      std::string what;
      in >> what;
      if (what != "boxes") script_error(line_no, line);
      g_tf.show_boxes = true;
    } else if (cmd == "expose") {
      std::string during, what;
      in >> during >> what;
      if (during != "during" || what != "boxes") script_error(line_no, line);
      g_tf.expose_during_boxes = true;
    } else if (cmd == "at") {
      parse_at(in, line_no, line);
    } else {
      script_error(line_no, line);
    }
  }
  // Done after the whole script is read, so only the path finally in force is emptied; tf_log_line
  // then appends to it.
  if (!g_tf.log_path.empty()) {
    // Start each run with an empty log.
    if (FILE* f = std::fopen(g_tf.log_path.c_str(), "w")) std::fclose(f);
  }
}

void load() {
  if (!g_tf.loaded) load_from(std::getenv("PT_TEST_SCRIPT"));
}

// Posts the events of one frame in script order. Without a live window they are skipped, not kept
// for a later frame.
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
        // The delta goes in the high word as 16 bits: -120 becomes 0xFF88, which reads back as
        // -120 when taken as signed.
        win32_post(w, WM_MOUSEWHEEL, MAKEWPARAM(0, e.a), 0);
        break;
      case EventKind::Expose:
        // This one passes through SDL's event queue, so the repaint happens when the events are
        // next pumped.
        win32_post_expose(w);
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

// Loads the script on first use, which is why the other entry points ask this function instead of
// reading the flag.
bool tf_active() {
  load();
  return g_tf.active;
}

// Counts only while a script is in force; otherwise tf_note_present returns before counting and
// this stays 0.
uint32_t tf_frame() {
  return g_tf.frame;
}

const char* tf_note_present() {
  if (!tf_active()) return nullptr;
  // Counted before queueing, so the first Present is frame 1; frame 0 is served by
  // tf_window_created.
  ++g_tf.frame;
  queue_events(g_tf.frame);
  for (const Dump& d : g_tf.dumps) {
    if (d.frame == g_tf.frame) {
      // The copy keeps the returned pointer valid until the next dump or the next script load.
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
  return g_sched.clock_us.load(std::memory_order_acquire);
}

// Example: the clock is at 1000, us is 1000, and two threads sleep until 1500 and 2200. The clock
// moves to 1500, the first thread runs until it sleeps again, say until 2500, then the clock moves
// to 2000 and the answer is false. The second thread sleeps on. With us 0 no thread is woken.
bool tf_advance_until(uint64_t us, bool (*done)(void*), void* context) {
  VirtualScheduler& s = g_sched;
  std::unique_lock<std::mutex> lock(s.mutex);
  const uint64_t start = s.clock_us.load();
  // Stops at the largest value instead of wrapping, so a huge us acts as a wait without end.
  const uint64_t target = us > UINT64_MAX - start ? UINT64_MAX : start + us;
  for (;;) {
    // Tested before the time check, so a condition met at the very last step still counts as met.
    if (done && done(context)) return true;
    const uint64_t now = s.clock_us.load();
    if (now >= target) return false;
    uint64_t next = target;
    // A deadline equal to the current time, as a new thread has, makes a step that wakes the
    // thread without moving the clock.
    for (const VirtualThread* t : s.threads)
      if (t->parked) next = std::min(next, t->deadline);
    s.clock_us.store(next, std::memory_order_release);
    bool woke = false;
    for (VirtualThread* t : s.threads) {
      if (t->parked && t->deadline <= next) {
        t->parked = false;
        woke = true;
      }
    }
    if (woke) {
      s.threads_wake.notify_all();
      // Waiting releases the mutex, which the woken threads need in order to go on. Each of them
      // must reach tf_thread_sleep_us or tf_thread_end; one that blocks elsewhere holds up the
      // main thread here.
      s.driver_wake.wait(lock, all_parked);
    }
  }
}

void tf_advance_us(uint64_t us) {
  tf_advance_until(us, nullptr, nullptr);
}

bool tf_on_program_thread() {
  return t_virtual_thread != nullptr;
}

void tf_thread_sleep_us(uint64_t us) {
  VirtualThread* t = t_virtual_thread;
  if (!t) return;
  VirtualScheduler& s = g_sched;
  std::unique_lock<std::mutex> lock(s.mutex);
  t->deadline = s.clock_us.load() + us;
  // Set under the lock before the notify, so that all_parked counts this thread as asleep when the
  // main thread checks again.
  t->parked = true;
  s.driver_wake.notify_all();
  // notify_all wakes the other sleepers too; the condition sends back those that are not due.
  s.threads_wake.wait(lock, [t] { return !t->parked; });
}

// The record lives until tf_thread_end deletes it. Once it is in the list the main thread counts
// on it, so the new thread has to run tf_thread_begin and tf_thread_end.
void* tf_thread_created() {
  auto* t = new VirtualThread;
  // Under the virtual clock a new thread waits for the main thread's next
  // step, so it starts at the same point of the main thread's work on every
  // run.
  t->parked = tf_virtual_clock();
  std::lock_guard<std::mutex> lock(g_sched.mutex);
  t->deadline = g_sched.clock_us.load();
  g_sched.threads.push_back(t);
  return t;
}

void tf_thread_begin(void* thread) {
  auto* t = static_cast<VirtualThread*>(thread);
  t_virtual_thread = t;
  std::unique_lock<std::mutex> lock(g_sched.mutex);
  // Returns at once if the main thread's step came before this thread got here, or if the clock is
  // real.
  g_sched.threads_wake.wait(lock, [t] { return !t->parked; });
}

void tf_thread_end(void* thread) {
  auto* t = static_cast<VirtualThread*>(thread);
  {
    std::lock_guard<std::mutex> lock(g_sched.mutex);
    auto& list = g_sched.threads;
    // Removed under the lock before the delete below, so the main thread cannot reach a freed
    // record. The notify matters because it may be waiting for just this thread.
    list.erase(std::remove(list.begin(), list.end(), t), list.end());
    g_sched.driver_wake.notify_all();
  }
  t_virtual_thread = nullptr;
  delete t;
}

bool tf_expose_during_boxes() {
  return tf_active() && g_tf.expose_during_boxes;
}

// False tells the caller to show the box itself and leaves *answer untouched. True means that
// *answer holds the script's next answer, or IDOK when none is left.
bool tf_next_msgbox_answer(int* answer) {
  if (!tf_active() || g_tf.show_boxes) return false;
  *answer = IDOK;
  if (!g_tf.msgbox_answers.empty()) {
    *answer = g_tf.msgbox_answers.front();
    g_tf.msgbox_answers.pop_front();
  }
  return true;
}

bool tf_next_dialog_answer(std::string* path, bool* cancelled) {
  if (!tf_active() || g_tf.show_boxes) return false;
  *cancelled = true;
  // With no answer left the caller gets a cancel and an empty path, not what the string held
  // before.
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
  // Opened and closed for each line, so the lines written so far are in the file even if the
  // program ends abruptly. A log that cannot be opened is skipped silently.
  if (FILE* f = std::fopen(g_tf.log_path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string tf_quote(const std::string& text) {
  std::string out = "\"";
  // Taken as unsigned so that UTF-8 bytes from 0x80 up pass through unchanged; as negative chars
  // they would fall under the c < 0x20 test. A carriage return comes out as \x0D.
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
