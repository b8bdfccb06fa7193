// Fatal errors end the process with code 1; the region tables.
#include "platform/error.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/engine_internal.h"  // reaches into g_engine
#include "platform/error_internal.h"   // reaches into g_fatal_error
#include "platform/shell.h"
#include "platform/shell_internal.h"  // reaches into g_shell
#include "render/drawlist.h"

namespace {

// exit_code stays -1 when the child did not exit normally, for example when a signal killed it, so
// it cannot be mistaken for a real exit code.
struct ChildResult {
  int exit_code = -1;
  std::string err;
};

// Runs body in a child process and collects its exit code and stderr.
template <typename F>
ChildResult in_child(F body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // Empties the stdio buffers before the fork; otherwise the child would inherit pending output
  // and could print it a second time.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    close(fds[0]);
    body();
    // Reached only if body returns, which then shows up as code 0. _exit also keeps the child from
    // running the exit handlers it inherited from the test process.
    _exit(0);
  }
  // The parent's write end has to go before the loop below: read reports end of file only once
  // every write end is closed. Draining the pipe before waitpid also lets a child with much output
  // finish.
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

// Carries the exit code out of the terminator by unwinding, so the test process survives the fatal
// error and can look at the record afterwards.
struct Thrown : std::runtime_error {
  int code;
  explicit Thrown(int c) : std::runtime_error("terminated"), code(c) {}
};
[[noreturn]] void throwing_terminator(int code) {
  throw Thrown(code);
}
void returning_terminator(int) {}

}  // namespace

// The line names the error in words (else the text) beside the codes.
TEST(FatalError, EndsTheProcessWithCodeOneAndOneLine) {
  ChildResult r = in_child([] { err_fatal(1, 0, 22, "data/icon.bin"); });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "1 0 22: data/icon.bin\n");
  // The words set beforehand replace the text argument "icon" in the line; the three codes are
  // printed as passed.
  r = in_child([] {
    err_fatal_words("resource set \"icon\": its file was not found");
    err_fatal(1, 0, 1, "icon");
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "1 0 1: resource set \"icon\": its file was not found\n");
}

TEST(FatalError, StoresSixteenBitValuesAndATerminatorThatReturnsStillExits) {
  // 0x12345 is 74565, and 74565 - 65536 = 9029. The null text leaves out the colon as well.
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
  // Table rows end at 11; the last two codes are the limits of int16.
  for (int code : {-1, 12, 32767, -32768}) EXPECT_EQ(err_halt_message(0, code), nullptr) << code;
}

namespace {
struct HaltLine {
  int font, size, x, y;
  std::string text;
};
// Walks the raw records up to an 'E' byte. Each has a 40-byte header, with the size of the text
// part at offset 36, so the next record starts at 40 plus that size. memcpy reads the words
// without relying on alignment.
std::vector<HaltLine> read_list(const uint8_t* p) {
  std::vector<HaltLine> out;
  auto word = [](const uint8_t* q) {
    int32_t v;
    std::memcpy(&v, q, 4);
    return v;
  };
  while (p && *p != 'E') {
    out.push_back(
        {word(p + 4), word(p + 16), word(p + 24), word(p + 28), reinterpret_cast<const char*>(p + 40)});
    p += 40 + word(p + 36);
  }
  return out;
}
}  // namespace

TEST(RegionTables, HaltScreenQueuesTitleAndRowLinesCentred) {
  g_shell.client_width = 1024;
  g_shell.client_height = 768;
  g_engine.gdi_text_list = dl_create(16384);
  ASSERT_GE(g_engine.gdi_text_list, 0);
  err_clear();
  err_draw_halt_screen();  // nothing recorded, nothing drawn
  EXPECT_TRUE(read_list(dl_base(g_engine.gdi_text_list)).empty());

  shell_set_region(2);
  // Set directly, because err_fatal would end the test process.
  g_fatal_error.code = 5;  // region 2's row 5 has one line
  err_draw_halt_screen();
  std::vector<HaltLine> lines = read_list(dl_base(g_engine.gdi_text_list));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "お店の人を呼んで下さい。");
  EXPECT_EQ(lines[0].font, 1);
  EXPECT_EQ(lines[0].size, 32);
  // Half of the client width of 1024.
  EXPECT_EQ(lines[0].x, 512);
  EXPECT_EQ(lines[0].y, 284);
  EXPECT_EQ(lines[1].y, 358);
  EXPECT_EQ(lines[2].y, 382);  // the record's text after the one line

  // Drops the three lines already queued, so the next count covers the second draw alone.
  dl_reset(g_engine.gdi_text_list);
  shell_set_region(0);
  g_fatal_error.code = 40;  // no row: title and text only
  err_draw_halt_screen();
  lines = read_list(dl_base(g_engine.gdi_text_list));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "ERROR");
  // Without a row, the record's text moves up to where the row's line stood.
  EXPECT_EQ(lines[1].y, 358);
  dl_destroy(g_engine.gdi_text_list);
  err_clear();
}
