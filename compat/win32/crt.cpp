// The runtime's random generator and file opens with Windows path rules.
#include "compat/win32/crt.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {
// Each thread starts from seed 1 of its own, so crt_srand on one thread leaves the sequences of
// the others alone.
thread_local uint32_t t_seed = 1;

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
bool exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The entry of folder whose name equals name ignoring ASCII case, or "".
std::string match_entry(const std::string& folder, const std::string& name) {
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = readdir(d)) {
    // When several entries differ only in case, the first one readdir yields wins, and that order
    // is up to the file system.
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}
}  // namespace

int crt_rand() {
  // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. From seed 1 the new seed
  // is 2745024, and its upper half gives 41.
  t_seed = t_seed * 214013u + 2531011u;
  return static_cast<int>((t_seed >> 16) & 0x7FFF);
}

void crt_srand(unsigned int seed) {
  t_seed = seed;
}

std::string win_map_path(const char* path) {
  if (!path) return {};
  std::string p(path);
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.empty() || exists(p)) return p;

  // Walk the components; a missing one is looked up ignoring case. From the
  // first component that matches nothing on, the rest stays as written (a
  // file about to be created, or a path that does not exist).
  std::vector<std::string> parts;
  size_t start = 0;
  bool absolute = p[0] == '/';
  // The bound includes p.size() so that a trailing slash yields a last empty part: "/a/b/" splits
  // into "", "a", "b", "".
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    parts.push_back(p.substr(start, end - start));
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  bool matching = true;
  bool first = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    // Empty parts come from a leading, doubled or trailing slash; skipping them turns "a//b" into
    // "a/b".
    if (part.empty()) {
      if (i + 1 == parts.size() && !first) out += '/';  // keep a trailing slash
      continue;
    }
    std::string folder = out.empty() ? "." : out;
    std::string next = out + (out.empty() || out.back() == '/' ? "" : "/");
    std::string name = part;
    // An exact name is preferred over one that differs in case.
    if (matching && part != "." && part != ".." && !exists(next + part)) {
      std::string m = match_entry(folder, part);
      if (m.empty())
        matching = false;
      else
        name = m;
    }
    out = next + name;
    first = false;
  }
  return out;
}

FILE* win_fopen(const char* path, const char* mode) {
  if (!path || !mode) return nullptr;
  std::string m;
  for (const char* c = mode; *c; ++c)
    if (*c != 't') m += *c;
  return std::fopen(win_map_path(path).c_str(), m.c_str());
}

namespace {
// Temporaries are named ".NAME.PID.XXXXXX" beside their target NAME, PID being
// the process writing them: one whose process no longer runs (a save killed
// in the middle) is known to be stale. This process's own are those it has
// open; any other one bearing its number was left by an earlier process that
// had the same number.
std::set<std::string> g_open_temporaries;
std::mutex g_temporaries_mutex;

bool process_runs(long pid) {
  return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// The process number of a temporary of name, or 0 when entry is not one.
long temporary_owner(const std::string& entry, const std::string& name) {
  const std::string prefix = "." + name + ".";
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::string rest = entry.substr(prefix.size());  // PID.XXXXXX
  const size_t dot = rest.find('.');
  if (dot == 0 || dot == std::string::npos || dot > 9 || rest.size() != dot + 7) return 0;
  long pid = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return 0;
    pid = pid * 10 + (rest[i] - '0');
  }
  return pid;
}

void remove_stale_temporaries(const std::string& folder, const std::string& name) {
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    const long pid = temporary_owner(e->d_name, name);
    if (pid == 0) continue;
    const std::string path = folder + e->d_name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (pid == getpid() ? g_open_temporaries.count(path) != 0 : process_runs(pid)) continue;
    stale.push_back(path);
  }
  closedir(d);
  for (const std::string& path : stale) unlink(path.c_str());
}
}  // namespace

FILE* win_fopen_temp_beside(const char* path, std::string* temp_path) {
  if (!path || !temp_path) return nullptr;
  const std::string target = win_map_path(path);
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty()) {
    errno = EINVAL;
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(g_temporaries_mutex);
  remove_stale_temporaries(folder, name);
  std::string pattern = folder + "." + name + "." + std::to_string(getpid()) + ".XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) return nullptr;
  struct stat st {};
  mode_t mode = 0;
  if (stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd, mode);
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    const int e = errno;
    close(fd);
    unlink(pattern.c_str());
    errno = e;
    return nullptr;
  }
  g_open_temporaries.insert(pattern);
  *temp_path = pattern;
  return file;
}

bool win_fcommit(FILE* file) {
  if (!file) return false;
  // fsync sees only what the kernel holds, so the stream's own buffer has to go out first.
  if (std::fflush(file) != 0) return false;
  return fsync(fileno(file)) == 0;
}

namespace {
void forget_temporary(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_temporaries_mutex);
  g_open_temporaries.erase(path);
}
}  // namespace

bool win_replace_file(const char* from, const char* to) {
  if (!from || !to) return false;
  const std::string source = win_map_path(from);
  if (std::rename(source.c_str(), win_map_path(to).c_str()) != 0) return false;
  forget_temporary(source);
  return true;
}

bool win_remove_file(const char* path) {
  if (!path) return false;
  const std::string mapped = win_map_path(path);
  forget_temporary(mapped);
  return unlink(mapped.c_str()) == 0;
}
