// Fatal errors end the process with code 1; the region tables.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/error.h"

namespace {

struct ChildResult {
  int exit_code = -1;
  std::string err;
};

// Runs body in a child process and collects its exit code and stderr.
template <typename F>
ChildResult in_child(F body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    body();
    _exit(0);
  }
  close(fds[1]);
  ChildResult r;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  return r;
}

struct Thrown : std::runtime_error {
  int code;
  explicit Thrown(int c) : std::runtime_error("terminated"), code(c) {}
};
[[noreturn]] void throwing_terminator(int code) { throw Thrown(code); }
void returning_terminator(int) {}

}  // namespace

TEST(FatalError, EndsTheProcessWithCodeOneAndOneLine) {
  ChildResult r = in_child([] { err_fatal(1, 0, 22, "data/icon.bin"); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "1 0 22\n");
}

TEST(FatalError, StoresSixteenBitValuesAndATerminatorThatReturnsStillExits) {
  ChildResult r = in_child([] {
    err_set_terminator(returning_terminator);
    err_fatal(0x12345, -1, 3, nullptr);
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "9029 -1 3\n");  // 0x12345 kept as int16
}

TEST(FatalError, TestHookReplacesTheExit) {
  err_clear();
  err_set_terminator(throwing_terminator);
  testing::internal::CaptureStderr();
  try {
    err_fatal(1, 0, 5, "x");
    FAIL() << "err_fatal returned";
  } catch (const Thrown& t) {
    EXPECT_EQ(t.code, 1);
  }
  testing::internal::GetCapturedStderr();
  err_set_terminator(nullptr);
  EXPECT_EQ(g_fatal_error.code, 1);
  EXPECT_EQ(g_fatal_error.sub_code, 5);
  err_clear();
  EXPECT_EQ(g_fatal_error.code, 0);
  EXPECT_EQ(err_halt_active(), 0);
}

TEST(RegionTables, TitlesAndBoundedMessageRows) {
  EXPECT_STREQ(err_halt_title(0), "ERROR");
  EXPECT_STREQ(err_halt_title(1), "ERROR");
  EXPECT_STREQ(err_halt_title(2), "お店の人を呼んで下さい。");
  EXPECT_STREQ(err_halt_title(3), "ERROR");
  ASSERT_NE(err_halt_message(2, 3), nullptr);
  EXPECT_NE(err_halt_message(2, 3)->line2, nullptr);
  EXPECT_EQ(err_halt_message(2, 4)->line2, nullptr);
  EXPECT_NE(err_halt_message(0, 11)->line2, nullptr);
  EXPECT_STREQ(err_halt_message(0, 11)->line1, "");
  for (int code : {-1, 12, 32767, -32768}) EXPECT_EQ(err_halt_message(0, code), nullptr) << code;
}
