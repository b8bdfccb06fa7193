/*
 * Writes a script to a scratch folder, starts the program as a child whose environment names that
 * script and a log, polls until it ends or is killed, then reads back exit code, standard error
 * and log. The builder methods append text lines and return the object, so calls chain in script
 * order. The run's own scratch folder is removed once its results are read, so frames to be
 * examined later must be dumped to a path the caller owns and then loaded separately.
 */
#include "support/e2e_run.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace {
// The folder of this test process's temporary folders, removed at its exit
// (kept on the heap: the removal runs after static objects are gone).
const std::string& process_temp_root() {
  // The initialiser runs once. The exit handler calls this function again, gets the stored string,
  // and deletes nothing when that string is empty because mkdtemp failed.
  static const std::string* root = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "e2e-XXXXXX").string();
    const char* d = mkdtemp(pattern.data());
    auto* made = new std::string(d ? d : "");
    std::atexit([] {
      std::error_code ec;
      if (!process_temp_root().empty()) std::filesystem::remove_all(process_temp_root(), ec);
    });
    return made;
  }();
  return *root;
}
}  // namespace

// mkdtemp replaces the X's inside the pattern itself, so the result is copied into the returned
// string before the pattern goes. On failure the answer is an empty string.
std::string e2e_temp_dir() {
  std::string pattern = process_temp_root() + "/XXXXXX";
  const char* d = mkdtemp(pattern.data());
  return d ? d : "";
}

namespace {
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

E2eScript& E2eScript::at(int frame, const std::string& command) {
  text_ += "at " + std::to_string(frame) + " " + command + "\n";
  return *this;
}

// Writes two lines: hold_key(10, "a", 3) gives "at 10 key down a" and "at 13 key up a".
E2eScript& E2eScript::hold_key(int frame, const std::string& key, int frames) {
  at(frame, "key down " + key);
  return at(frame + frames, "key up " + key);
}

E2eScript& E2eScript::move_mouse(int frame, int x, int y) {
  return at(frame, "mouse move " + std::to_string(x) + " " + std::to_string(y));
}

E2eScript& E2eScript::click_at(int frame, int x, int y) {
  move_mouse(frame, x, y);
  return at(frame, "mouse click left");
}

E2eScript& E2eScript::dump_at(int frame, const std::string& png_path) {
  return at(frame, "dump " + png_path);
}

E2eScript& E2eScript::quit_at(int frame) {
  return at(frame, "quit");
}

// This line carries no frame number, so its place among the other answers is what matters.
E2eScript& E2eScript::answer_dialog(const std::string& path) {
  text_ += "dialog " + path + "\n";
  return *this;
}

E2eScript& E2eScript::answer_message_box(bool ok) {
  text_ += ok ? "msgbox ok\n" : "msgbox cancel\n";
  return *this;
}

E2eScript& E2eScript::use_real_clock() {
  text_ += "clock real\n";
  return *this;
}

E2eScript& E2eScript::show_boxes() {
  text_ += "show boxes\n";
  return *this;
}

E2eScript& E2eScript::expose_at(int frame) {
  return at(frame, "expose");
}

E2eScript& E2eScript::expose_during_boxes() {
  text_ += "expose during boxes\n";
  return *this;
}

E2eResult e2e_run(const E2eScript& script, const E2eOptions& options) {
  E2eResult r;
  std::string dir = e2e_temp_dir();
  std::string script_path = dir + "/script.txt";
  std::string log_path = dir + "/log.txt";
  std::string err_path = dir + "/stderr.txt";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the child starts.
  std::ofstream(script_path) << script.text();

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // Settings inherited from the surrounding shell must not steer the run; 8 and 16 are the
    // lengths of the two prefixes.
    if (std::strncmp(*e, "PT_TEST_", 8) == 0 || std::strncmp(*e, "SDL_VIDEODRIVER=", 16) == 0) continue;
    env.emplace_back(*e);
  }
  env.push_back("PT_TEST_SCRIPT=" + script_path);
  env.push_back("PT_TEST_LOG=" + log_path);
  env.push_back("SDL_VIDEODRIVER=dummy");
  env.push_back("SDL_AUDIODRIVER=dummy");
  // This runs after the defaults are added, so it can take those away too. Matching the name with
  // its "=" keeps removing PATH from also removing PATHEXT.
  for (const auto& name : options.unset_env)
    std::erase_if(env, [&](const std::string& have) { return have.rfind(name + "=", 0) == 0; });
  // Extra settings replace the defaults above.
  for (const auto& e : options.extra_env) {
    std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& have) { return have.rfind(name, 0) == 0; });
    env.push_back(e);
  }
  // These pointers refer into the strings of env, which must not change from here until the spawn.
  // The null entry ends the list.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, options.work_dir.c_str());
  std::string program = options.program;
  std::vector<std::string> args = options.args;
  std::vector<char*> argv{program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // A failed start leaves exit_code at -1 and timed_out false.
  if (rc != 0) return r;

  int status = 0;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // Asked before the time limit is checked. A kill here leaves timed_out false, and the blocking
    // waitpid collects the child so that no zombie remains.
    if (options.kill_when && options.kill_when()) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Only whole seconds are compared: a start at 10.9 with a limit of 240 ends the run at 250.0,
    // after 239.1 seconds.
    if (now.tv_sec - start.tv_sec >= options.timeout_seconds) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.timed_out = true;
      break;
    }
    usleep(5000);
  }
  // A child ended by a signal has no exit status, so exit_code stays -1.
  if (!r.timed_out && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  r.err = slurp(err_path);
  {
    std::ifstream log(log_path);
    for (std::string line; std::getline(log, line);) r.log.push_back(line);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return r;
}

// The options are taken by value, so setting program and args here leaves the caller's copy alone;
// the other options pass through.
E2eResult e2e_run_scene(const std::string& scene_name, const E2eScript& script, E2eOptions options) {
  options.program = SCENE_HARNESS_PATH;
  options.args = {scene_name};
  return e2e_run(script, options);
}

E2ePicture e2e_read_png(const std::string& path) {
  E2ePicture p;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return p;
  image.format = PNG_FORMAT_BGRA;
  std::vector<uint32_t> buffer(static_cast<size_t>(image.width) * image.height);
  if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) return p;
  p.width = static_cast<int>(image.width);
  p.height = static_cast<int>(image.height);
  p.px.resize(buffer.size());
  // BGRA bytes read as a little-endian word give 0xAARRGGBB; the mask drops alpha, so 0xFF102030
  // becomes 0x00102030.
  for (size_t i = 0; i < buffer.size(); ++i) p.px[i] = buffer[i] & 0x00FFFFFF;
  return p;
}
