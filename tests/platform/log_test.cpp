/*
 * Checks the event log through real files in temporary folders. log_set_path tells log_append
 * where to write and log_free_path takes that away again; the path is global, so the tests free
 * it. The rest covers file creation and the memory figures.
 */
#include "platform/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/temp_dir.h"

namespace {

TEST(Log, WithoutAPathNothingIsWritten) {
  TempDir dir;
  log_free_path();
  log_append(1, 2, 3);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Log, EachEntryIsOneLineOfDateTimeAndThreeWords) {
  TempDir dir;
  const std::string path = dir.file("events.log");
  log_set_path(path.c_str());
  log_append(1, 0xABC, 0xFFFFFFFF);
  log_append(0, 0, 0x12);
  log_free_path();
  const std::regex line(R"(\d\d/\d\d/\d\d\t\d\d:\d\d:\d\d\t([0-9a-f]{8})\t([0-9a-f]{8})\t([0-9a-f]{8})\n)");
  std::string text = read_file_bytes(path);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, line));
  EXPECT_EQ(m.position(0), 0);
  EXPECT_EQ(m[1].str() + m[2].str() + m[3].str(), "0000000100000abcffffffff");
  // Copied out first, because the next match overwrites m. Matching the whole remainder also
  // proves that nothing follows the second line.
  std::string rest = m.suffix();
  ASSERT_TRUE(std::regex_match(rest, m, line));
  EXPECT_EQ(m[3].str(), "00000012");
}

TEST(Log, ForceToDiskCreatesAnEmptyFile) {
  TempDir dir;
  log_force_to_disk(dir.file("empty").c_str());
  EXPECT_EQ(std::filesystem::file_size(dir.file("empty")), 0u);
}

TEST(Log, PhysicalMemoryIsReported) {
  EXPECT_GT(log_total_phys_memory(), 0u);
  EXPECT_LE(log_avail_phys_memory(), log_total_phys_memory());
  EXPECT_EQ(log_query_reserved_a(), 0);
  EXPECT_EQ(log_query_reserved_b(), 0);
}

}  // namespace
