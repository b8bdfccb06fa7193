/*
 * Checks the settings store through the files it leaves on disk: two copies of a tab-separated
 * text, SET0.CFG and SET1.CFG, each with a four-byte checksum in a .CRC companion. Cases either
 * let the store write its files and then damage them, or put down copies of their own, and then
 * load and read the values back. The store is global, so the fixture frees it after each case, and
 * a directory per case keeps the files apart.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/settings_internal.h"  // reaches into g_opt_defaults
#include "support/temp_dir.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void TearDown() override { opt_free(); }
  std::string base() const { return dir.file("SET"); }
  std::string cfg(int k) const { return base() + std::to_string(k) + ".CFG"; }
  std::string crc(int k) const { return base() + std::to_string(k) + ".CRC"; }
  void load() { opt_load(base().c_str(), g_opt_defaults, g_opt_default_count); }
  // Frees the values in memory first, so what is read afterwards can come only from the files or
  // the defaults.
  void reload() {
    opt_free();
    load();
  }
  // Writes a settings copy with a companion that matches it.
  void write_copy(int k, const std::string& text) {
    // The checksum is computed from the file on disk, so the text has to be written before its
    // companion.
    write_file_bytes(cfg(k), text);
    opt_write_crc(cfg(k).c_str(), crc(k).c_str());
  }
  TempDir dir;
};

TEST(Crc32, StandardCheckValue) {
  EXPECT_EQ(crc32_update("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_update("", 0), 0u);
}

TEST_F(SettingsTest, BothCopiesMissingWritesTheDefaults) {
  load();
  for (int k = 0; k < 2; ++k) {
    ASSERT_TRUE(std::filesystem::exists(cfg(k)));
    EXPECT_EQ(std::filesystem::file_size(crc(k)), 4u);
    EXPECT_EQ(opt_file_crc(cfg(k).c_str()),
              crc32_update(read_file_bytes(cfg(k)).data(), read_file_bytes(cfg(k)).size()));
  }
  EXPECT_EQ(read_file_bytes(cfg(0)), read_file_bytes(cfg(1)));
  std::string text = read_file_bytes(cfg(0));
  // Each line is name, type and value; type 0 is an integer, 1 a float and 2 a string. Finding the
  // text at position 0 means the file starts with it.
  EXPECT_EQ(text.rfind("sndvol\t0\t16\nsndvold\t0\t12\n", 0), 0u);
  EXPECT_NE(text.find("\nc25y\t0\t0\n"), std::string::npos);
  EXPECT_EQ(opt_get_int_or("ioacmax", -1), 44000);
  EXPECT_EQ(opt_get_int_or("golng", -1), 0);
}

TEST_F(SettingsTest, DamagedFirstCopyLoadsTheSecondAndRewritesBoth) {
  load();
  opt_set_int("sndvol", 5);
  opt_set_float("ratio", 1.5f);
  opt_set_string("motto", "hello");
  opt_save();
  std::string good = read_file_bytes(cfg(1));
  std::string damaged = good;
  // The match begins at the tab, so one further is the digit. 5 becomes 9 with the length
  // unchanged, and only the checksum can tell; loading this copy would give 9.
  damaged[damaged.find("\t5\n") + 1] = '9';
  write_file_bytes(cfg(0), damaged);  // its companion no longer matches

  reload();
  EXPECT_EQ(opt_get_int_or("sndvol", -1), 5);
  float ratio = 0;
  EXPECT_EQ(opt_get_float("ratio", &ratio), 1);
  EXPECT_FLOAT_EQ(ratio, 1.5f);
  ASSERT_NE(opt_get_string("motto"), nullptr);
  EXPECT_STREQ(opt_get_string("motto"), "hello");
  EXPECT_EQ(read_file_bytes(cfg(0)), good);
  EXPECT_EQ(read_file_bytes(cfg(1)), good);
  EXPECT_EQ(read_file_bytes(crc(0)), read_file_bytes(crc(1)));
}

TEST_F(SettingsTest, CompanionsThatDoNotMatchExactlyAreIgnored) {
  load();
  opt_set_int("sndvol", 3);
  opt_save();
  std::string companion = read_file_bytes(crc(0));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated to three bytes", companion.substr(0, 3)},
      {"one byte long", companion.substr(0, 1)},
      {"empty", ""},
      {"five bytes", companion + "x"},
  };
  for (const Case& c : cases) {
    // Both companions are spoiled, so neither copy qualifies and the default 16 comes back instead
    // of 3. In the five-byte case the first four bytes are right, so the length has to count too.
    write_file_bytes(crc(0), c.bytes);
    write_file_bytes(crc(1), c.bytes);
    reload();
    EXPECT_EQ(opt_get_int_or("sndvol", -1), 16) << c.what;
    // Saves a value other than the default again, or the next round would find 16 whether or not
    // its companions were refused.
    opt_set_int("sndvol", 3);
    opt_save();
  }
}

TEST_F(SettingsTest, CopiesTheStoreCannotHaveWrittenAreCorrupt) {
  const std::string long_name(5000, 'n');
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"over-long name", long_name + "\t0\t1\n"},
      {"over-long string value", "motto\t2\t" + std::string(5000, 'v') + "\n"},
      {"type that is not a number", "sndvol\tx\t4\n"},
      {"name holding a zero byte", std::string("\0motto\t2\tA\n", 11)},
  };
  for (const Case& c : cases) {
    // The checksum matches, so only the content can condemn this copy. Its good first line would
    // give 4 if the load kept what it read before the bad line; 7 shows the whole copy was
    // dropped.
    write_copy(0, "sndvol\t0\t4\n" + c.text);
    write_copy(1, "sndvol\t0\t7\n");
    reload();
    EXPECT_EQ(opt_get_int_or("sndvol", -1), 7) << c.what;
    EXPECT_EQ(opt_find(long_name.c_str()), nullptr) << c.what;
  }
}

TEST_F(SettingsTest, ForeignNamesStayWithoutADefault) {
  write_copy(0, "extra\t0\t42\nsndvol\t0\t9\n");
  load();
  EXPECT_EQ(opt_get_int_or("extra", -1), 42);
  EXPECT_EQ(opt_default_int("extra"), 0);
  EXPECT_EQ(opt_reset_int("extra"), 0);
  EXPECT_EQ(opt_get_int_or("sndvol", -1), 9);
  EXPECT_EQ(opt_default_int("sndvol"), 16);
  EXPECT_EQ(opt_reset_int("sndvol"), 16);
  // Only the first copy was put down, so this second one was written by the load, foreign name
  // included.
  EXPECT_NE(read_file_bytes(cfg(1)).find("extra\t0\t42\n"), std::string::npos);
}

TEST_F(SettingsTest, ValuesOfAnotherTypeAreNeitherReadNorKept) {
  // A copy holding "sndvol" as a one-character string: the integer default
  // takes over the whole setting instead of reading past the text.
  write_copy(0, "sndvol\t2\tA\nratio\t1\t0.25\n");
  load();
  EXPECT_EQ(opt_get_string("sndvol"), nullptr);
  EXPECT_EQ(opt_get_int_or("sndvol", -1), 16);
  // A marker value: the refused read must leave the caller's variable as it was.
  int32_t out = 77;
  EXPECT_EQ(opt_get_int("ratio", &out), 0);
  EXPECT_EQ(out, 77);
  float ratio = 0;
  EXPECT_EQ(opt_get_float("ratio", &ratio), 1);
  EXPECT_FLOAT_EQ(ratio, 0.25f);
}

TEST_F(SettingsTest, StringsTheLineFormatCannotCarryAreRefused) {
  load();
  EXPECT_EQ(opt_set_string("motto", "two words"), 0);
  EXPECT_EQ(opt_set_string("motto", ""), 0);
  EXPECT_EQ(opt_set_string("motto", std::string(kOptMaxToken + 1, 'x').c_str()), 0);
  EXPECT_EQ(opt_find("motto"), nullptr);
  // Exactly kOptMaxToken characters is the longest string accepted; one more was refused above.
  EXPECT_EQ(opt_set_string("motto", std::string(kOptMaxToken, 'x').c_str()), 1);
  EXPECT_EQ(opt_set_default_string("motto", "a\tb"), nullptr);
  opt_set_int("", 3);  // names the format cannot carry are kept in memory only
  opt_set_int("two words", 4);
  opt_save();
  EXPECT_EQ(read_file_bytes(cfg(0)).find("\n\t0\t3\n"), std::string::npos);
  EXPECT_EQ(read_file_bytes(cfg(0)).find("words"), std::string::npos);
  reload();
  ASSERT_NE(opt_get_string("motto"), nullptr);
  EXPECT_EQ(std::string(opt_get_string("motto")).size(), kOptMaxToken);
}

TEST_F(SettingsTest, ResetsTakeTheDefaultsOfTheFlaggedRows) {
  load();
  opt_set_int("sndvol", 1);   // reset flag 1
  opt_set_int("ioacmax", 1);  // reset flag 0
  // Takes back only sndvol; ioacmax keeps its 1 until the reset of all rows.
  opt_reset_flagged(g_opt_defaults, g_opt_default_count);
  EXPECT_EQ(opt_get_int_or("sndvol", -1), 16);
  EXPECT_EQ(opt_get_int_or("ioacmax", -1), 1);
  opt_reset_all(g_opt_defaults, g_opt_default_count);
  EXPECT_EQ(opt_get_int_or("ioacmax", -1), 44000);
  reload();
  EXPECT_EQ(opt_get_int_or("ioacmax", -1), 44000);
}

TEST_F(SettingsTest, FileQueriesOfMissingFilesAnswerZero) {
  EXPECT_EQ(opt_file_size(dir.file("none").c_str()), 0);
  EXPECT_EQ(opt_file_crc(dir.file("none").c_str()), 0u);
  write_file_bytes(dir.file("nine"), "123456789");
  EXPECT_EQ(opt_file_size(dir.file("nine").c_str()), 9);
  EXPECT_EQ(opt_file_crc(dir.file("nine").c_str()), 0xCBF43926u);
  opt_write_crc(dir.file("nine").c_str(), dir.file("nine.crc").c_str());
  // The checksum is stored lowest byte first, so 0xCBF43926 becomes 26 39 F4 CB.
  EXPECT_EQ(read_file_bytes(dir.file("nine.crc")), std::string("\x26\x39\xF4\xCB", 4));
}

}  // namespace
