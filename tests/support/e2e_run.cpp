#include "support/e2e_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

std::string e2e_temp_dir() {
  char tmpl[] = "/tmp/e2e_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "";
}

namespace {
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

E2eResult e2e_run(const std::string& script, const E2eOptions& options) {
  E2eResult r;
  std::string dir = e2e_temp_dir();
  std::string script_path = dir + "/script.txt";
  std::string log_path = dir + "/log.txt";
  std::string err_path = dir + "/stderr.txt";
  std::ofstream(script_path) << script;

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "PT_TEST_", 8) == 0 || std::strncmp(*e, "SDL_VIDEODRIVER=", 16) == 0) continue;
    env.emplace_back(*e);
  }
  env.push_back("PT_TEST_SCRIPT=" + script_path);
  env.push_back("PT_TEST_LOG=" + log_path);
  env.push_back("SDL_VIDEODRIVER=dummy");
  env.push_back("SDL_AUDIODRIVER=dummy");
  // Extra settings replace the defaults above.
  for (const auto& e : options.extra_env) {
    std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string& have) { return have.rfind(name, 0) == 0; });
    env.push_back(e);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, options.work_dir.c_str());
  std::string program = PICTURE_TOOL_PATH;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return r;

  int status = 0;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= options.timeout_seconds) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.timed_out = true;
      break;
    }
    usleep(5000);
  }
  if (!r.timed_out && WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  r.err = slurp(err_path);
  std::ifstream log(log_path);
  for (std::string line; std::getline(log, line);) r.log.push_back(line);
  return r;
}
