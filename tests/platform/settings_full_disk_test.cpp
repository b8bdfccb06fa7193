// The settings store saved onto a file system that runs out of room. Each
// case runs in a child process: it mounts a small tmpfs of its own (in a
// private mount namespace, through a user namespace when not root), or, where
// no mount is allowed, limits the size of the files it may write instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/settings.h"
#include "platform/settings_internal.h"  // reaches into g_opt_defaults
#include "support/temp_dir.h"

namespace {

constexpr size_t kPage = 4096;
constexpr int kStrings = 10;  // long strings: the new text is about 40 KiB

bool write_text(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

bool mount_small_tmpfs(const std::string& at) {
  if (geteuid() != 0) {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    write_text("/proc/self/setgroups", "deny");
    if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  } else if (unshare(CLONE_NEWNS) != 0) {
    return false;
  }
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("settings", at.c_str(), "tmpfs", 0, "size=128k") == 0;
}

// Fills the file system until only `pages` pages are free.
bool leave_free_pages(const std::string& dir, size_t pages) {
  struct statvfs fs {};
  if (statvfs(dir.c_str(), &fs) != 0) return false;
  size_t avail = static_cast<size_t>(fs.f_bavail) * fs.f_frsize;
  if (avail < pages * kPage) return false;
  return write_text((dir + "/filler").c_str(), std::string(avail - pages * kPage, 'f'));
}

void set_new_values() {
  opt_set_int("sndvol", 9);
  for (int i = 0; i < kStrings; ++i)
    opt_set_string(("s" + std::to_string(i)).c_str(), std::string(4000, static_cast<char>('a' + i)).c_str());
}

enum class Expect { old_values, new_values, defaults };

// What a load finds. Anything but one whole set of values is a cut copy.
int check_loaded(Expect expect) {
  int32_t vol = opt_get_int_or("sndvol", -1);
  int strings = 0;
  for (int i = 0; i < kStrings; ++i) {
    const char* s = opt_get_string(("s" + std::to_string(i)).c_str());
    if (!s) continue;
    if (std::string(s) != std::string(4000, static_cast<char>('a' + i))) return 10;  // a cut value
    ++strings;
  }
  switch (expect) {
    case Expect::old_values:
      return vol == 5 && strings == 0 && opt_get_string("old") ? 0 : 11;
    case Expect::new_values:
      return vol == 9 && strings == kStrings ? 0 : 12;
    case Expect::defaults:
      return vol == 16 && strings == 0 && !opt_get_string("old") ? 0 : 13;
  }
  return 14;
}

struct Case {
  const char* what;
  bool older_copies;  // copies of short values saved while there was room
  size_t free_pages;  // left before the save of the long values (tmpfs)
  Expect expect;
};

// Runs one case in a child; 0 is a pass, 1 means no way to fill a disk was
// found, anything else a wrong load.
int run_case(const Case& c, const std::string& dir, bool* used_tmpfs) {
  int pipe_fd[2];
  if (pipe(pipe_fd) != 0) return 2;
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fd[0]);
    std::string fsdir = dir + "/fs";
    std::filesystem::create_directories(fsdir);
    char mode = mount_small_tmpfs(fsdir) ? 't' : 'r';
    if (write(pipe_fd[1], &mode, 1) != 1) _exit(2);
    std::string base = fsdir + "/SET";
    if (c.older_copies) {
      opt_load(base.c_str(), g_opt_defaults, g_opt_default_count);
      opt_set_int("sndvol", 5);
      opt_set_string("old", "yes");
      opt_save();
      opt_free();
    }
    opt_load(base.c_str(), g_opt_defaults, g_opt_default_count);
    if (mode == 't') {
      if (!leave_free_pages(fsdir, c.free_pages)) _exit(1);
    } else {
      // No mount allowed here: every file is cut at 16 KiB instead, far
      // below one copy of the long values.
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {16384, 16384};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(1);
    }
    set_new_values();
    opt_save();
    opt_free();
    opt_load(base.c_str(), g_opt_defaults, g_opt_default_count);
    _exit(check_loaded(c.expect));
  }
  close(pipe_fd[1]);
  char mode = 0;
  if (read(pipe_fd[0], &mode, 1) != 1) mode = 0;
  close(pipe_fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  *used_tmpfs = mode == 't';
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(SettingsFullDisk, ACutCopyIsNeverLoaded) {
  // The new text needs ten pages, the old copies take one page each.
  const Case cases[] = {
      {"the first copy cut: the older second copy is loaded", true, 4, Expect::old_values},
      {"nothing saved before: the defaults", false, 4, Expect::defaults},
      {"room for one new copy only: the first one is loaded", true, 12, Expect::new_values},
  };
  for (const Case& c : cases) {
    TempDir dir;
    bool used_tmpfs = false;
    int result = run_case(c, dir.path().string(), &used_tmpfs);
    if (!used_tmpfs && c.expect == Expect::new_values) continue;  // needs a shared limit of room
    ASSERT_NE(result, 1) << "could not fill a file system";
    EXPECT_EQ(result, 0) << c.what << (used_tmpfs ? " (tmpfs)" : " (file size limit)");
  }
}

}  // namespace
