// The boot configuration: parsing rules, lookups, the integer converter,
// and what start-up takes from it (region and client size).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/config.h"
#include "platform/shell.h"
#include "support/temp_dir.h"

namespace {

// Puts configuration text through the parser by way of a real temporary file and checks what
// lookups give back. parse_text writes, parses and deletes the file, after which cfg_get, the
// integer getters or the shell functions read the resulting table. That table is shared by the
// tests, so a lookup reflects the latest parse and a test has to parse before it asks.
std::string write_config(const std::string& text) {
  char tmpl[] = "/tmp/qx01_XXXXXX";
  int fd = mkstemp(tmpl);
  close(fd);
  // The unnamed stream dies at the end of this statement, which flushes and closes the file before
  // its path is handed out.
  std::ofstream(tmpl, std::ios::binary) << text;
  return tmpl;
}

void parse_text(const std::string& text) {
  std::string path = write_config(text);
  cfg_parse(path.c_str());
  unlink(path.c_str());
}

// Null becomes a marker string, since a std::string must not be built from null and the case
// tables need a way to say "missing".
std::string get(const char* key) {
  const char* v = cfg_get(key);
  return v ? v : "<absent>";
}

std::string pairs_text(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "K" + std::to_string(i) + " V" + std::to_string(i) + "\n";
  return s;
}

}  // namespace

// Where a key is expected, a token starting with # drops the rest of its line; where a value is
// expected, it is ordinary text. So "A 1 #x B 2" loses B, while "REGION #J" stores #J.
TEST(BootConfig, FilesParseAsTokensWithCommentsAndLimits) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<const char*, std::string>> expect;
  };
  std::string long_key(127, 'k');
  // The case table keeps this string's c_str() as a key, so the string has to live as long as the
  // table.
  std::string max_key(126, 'k');
  const Case cases[] = {
      {"comment line, then a pair", "# comment REGION J\nREGION E\n", {{"REGION", "E"}}},
      {"comment token mid-line skips to the line end",
       "A 1 #x B 2\nC 3",
       {{"A", "1"}, {"B", "<absent>"}, {"C", "3"}}},
      {"comment ends at a carriage return", "#c\rD 4\r\n", {{"D", "4"}}},
      {"a value may begin with #", "REGION #J\nX 1", {{"REGION", "#J"}, {"X", "1"}}},
      {"a trailing key is its own value", "A 1\nLONELY", {{"A", "1"}, {"LONELY", "LONELY"}}},
      {"the first of two pairs wins", "CLIENTW 800\nCLIENTW 640", {{"CLIENTW", "800"}}},
      {"keys are case-sensitive", "region J", {{"REGION", "<absent>"}, {"region", "J"}}},
      {"tabs and CRLF separate tokens", "A\t1\r\nB\t\t2\r\n", {{"A", "1"}, {"B", "2"}}},
      {"0x1A ends the text",
       "A 1\x1A"
       "B 2",
       {{"A", "1"}, {"B", "<absent>"}}},
      {"65th pair ignored", pairs_text(65), {{"K63", "V63"}, {"K64", "<absent>"}}},
      {"126 characters fit", max_key + " v", {{max_key.c_str(), "v"}}},
      {"over-long key stops, earlier pairs stay",
       "A 1\n" + long_key + " v\nB 2",
       {{"A", "1"}, {"B", "<absent>"}}},
      {"over-long value stops",
       "A 1\nB " + long_key + "\nC 3",
       {{"A", "1"}, {"B", "<absent>"}, {"C", "<absent>"}}},
      {"a token of 1024 characters stops",
       "A 1\n#" + std::string(1023, 'c') + "\nB 2",
       {{"A", "1"}, {"B", "<absent>"}}},
      {"a shorter comment token is skipped",
       "A 1\n#" + std::string(1022, 'c') + "\nB 2",
       {{"A", "1"}, {"B", "2"}}},
  };
  for (const Case& c : cases) {
    parse_text(c.text);
    for (const auto& [key, value] : c.expect) EXPECT_EQ(get(key), value) << c.name << ": " << key;
  }
}

// A pair is parsed first so that a table surviving the failed parse would show up.
TEST(BootConfig, MissingFileLeavesTheTableEmpty) {
  parse_text("A 1");
  cfg_parse("/nonexistent/QX01.CF");
  EXPECT_EQ(cfg_get("A"), nullptr);
  int32_t v = 5;
  EXPECT_EQ(cfg_get_int("A", &v), 0);
  EXPECT_EQ(v, 0);  // zeroed even when absent
  EXPECT_EQ(cfg_get_int_or("A", 77), 77);
}

// "12a" gives 12 * 10 + ('a' - '0') = 120 + 49 = 169. '+' counts as the digit -5, so "+800" runs
// through -5, -42, -420 and -4200. A minus sign negates the result even between digits.
TEST(BootConfig, IntegerConversionIsUncheckedAndWraps) {
  struct Case {
    const char* value;
    int32_t expect;
  } cases[] = {
      {"800", 800},
      {"8-00", -800},
      {"-12", -12},
      {"12a", 169},
      {"+800", -4200},
      {"0", 0},
      {"2147483648", INT32_MIN},  // wraps instead of overflowing
      {"99999999999", static_cast<int32_t>(static_cast<uint32_t>(99999999999ULL))},
  };
  for (const Case& c : cases) {
    parse_text(std::string("N ") + c.value);
    int32_t v = 1;
    EXPECT_EQ(cfg_get_int("N", &v), 1) << c.value;
    EXPECT_EQ(v, c.expect) << c.value;
  }
}

// The letter has to be a capital: "Japan" gives 2, while "usa" falls back to 0.
TEST(StartUp, RegionComesFromTheFirstLetter) {
  struct Case {
    std::string text;
    int region;
  } cases[] = {
      {"REGION E", 0},   {"REGION U", 1},  {"REGION Japan", 2}, {"REGION Asia", 3},
      {"REGION usa", 0}, {"REGION #J", 0}, {"X 1", 0},          {"REGION J\nREGION A", 2},
  };
  for (const Case& c : cases) {
    parse_text(c.text);
    EXPECT_EQ(shell_region_from_config(), c.region) << c.text;
  }
}

// Width and height are judged separately: 16384 is accepted and 16385 gives way to the default,
// hence 16384 by 768.
TEST(StartUp, ClientSizeDefaultsAndRangeCheck) {
  struct Case {
    std::string text;
    int32_t w, h;
  } cases[] = {
      {"", 1024, 768},
      {"CLIENTW 800", 800, 768},
      {"CLIENTW 640 CLIENTH 480", 640, 480},
      {"CLIENTW +800", 1024, 768},  // converts to -4200: out of range
      {"CLIENTW 0 CLIENTH -1", 1024, 768},
      {"CLIENTW 16384 CLIENTH 16385", 16384, 768},
      {"CLIENTH 1", 1024, 1},
  };
  for (const Case& c : cases) {
    parse_text(c.text);
    int32_t w = 0, h = 0;
    shell_client_size_from_config(&w, &h);
    EXPECT_EQ(w, c.w) << c.text;
    EXPECT_EQ(h, c.h) << c.text;
  }
}

TEST(StartUp, StartFolderHasNoLengthLimit) {
  TempDir tmp;
  std::string deep = tmp.path().string();
  for (int i = 0; i < 6; ++i) {
    deep += "/" + std::string(60, static_cast<char>('a' + i));
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
  }
  // Six folder names of 60 characters plus their slashes add 366 characters, so the path is long
  // enough to mean something here.
  ASSERT_GT(deep.size(), 261u);
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(deep.c_str()), 0);
  shell_save_dir();
  // Leaving the folder first gives shell_restore_dir something to undo.
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(std::string(shell_saved_dir()), deep);
  shell_restore_dir();
  char now[4096];
  ASSERT_NE(getcwd(now, sizeof now), nullptr);
  EXPECT_EQ(std::string(now), deep);
  ASSERT_EQ(chdir(old), 0);
}
