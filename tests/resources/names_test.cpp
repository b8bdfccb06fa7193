/*
 * Checks the name hash and the text helpers that split, join, fold and strip resource names. The
 * functions are called directly, with no registry or device set up. Output buffers often start
 * with junk, so a helper that writes nothing is noticed. Several cases cover null sources and
 * buffers too small for the result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "resources/names.h"

TEST(NameHash, KnownValues) {
  EXPECT_EQ(name_hash("a"), 0x21u);
  // Each byte adds six bits, lowest bit first. The low bits of a, b and c are 100001, 100010 and
  // 100011; reversed and put in a row they give 100001 010001 110001, which is 0x21471.
  EXPECT_EQ(name_hash("abc"), 0x00021471u);
  EXPECT_EQ(name_hash(""), 0u);
  EXPECT_EQ(name_hash(nullptr), 0u);
  // Only the six low bits of each byte count; case differs in bit 5.
  EXPECT_EQ(name_hash("a"), name_hash("!"));
  EXPECT_NE(name_hash("A"), name_hash("a"));
  EXPECT_EQ(name_hash_nocase("ABC"), name_hash("abc"));
  // Long texts shift bits out of the top and fold the polynomial in.
  std::string long_name(300, 'z');
  EXPECT_NE(name_hash(long_name.c_str()), 0u);
  EXPECT_EQ(name_hash_nocase(std::string(300, 'Z').c_str()), name_hash(long_name.c_str()));
}

TEST(NameHelpers, BaseAndDir) {
  struct Case {
    const char* src;
    const char* base;
    const char* dir;
  };
  // Both kinds of slash separate folders. The base runs from the last separator to the first dot
  // after it, so a dot in a folder name does not matter; the folder part keeps its separator.
  const Case cases[] = {
      {"a\\b.c\\d.e.f", "d", "a\\b.c\\"},
      {".x", "", ""},
      {"C:\\data\\icon.bin", "icon", "C:\\data\\"},
      {"icon", "icon", ""},
      {"dir/", "", "dir/"},
      {"a/b\\photo.large.jpg", "photo", "a/b\\"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    char base[64] = "junk", dir[64] = "junk";
    name_base(base, c.src);
    name_dir(dir, c.src);
    EXPECT_STREQ(base, c.base) << c.src;
    EXPECT_STREQ(dir, c.dir) << c.src;
  }
  char out[8] = "junk";
  name_base(out, nullptr);
  EXPECT_STREQ(out, "");
}

TEST(NameHelpers, FixedBuffersAreNeverOverrun) {
  char small[6];
  std::memset(small, 'X', sizeof small);
  // No size is passed: the helper takes it from the array type. Six bytes hold five letters and
  // the terminator, and false reports the cut.
  EXPECT_FALSE(name_base(small, "folder/averyveryverylongname.png"));
  EXPECT_STREQ(small, "avery");
  // Five letters fill the buffer exactly, which still counts as a fit.
  EXPECT_TRUE(name_base(small, "a/fiver.png"));
  char joined[8];
  char* end = name_join(joined, "body", "normal");
  EXPECT_STREQ(joined, "body_no");
  // The returned pointer marks the terminator, here in the last of the eight bytes, even when the
  // text was cut.
  EXPECT_EQ(end, joined + 7);
  char lower[4];
  name_lower_copy(lower, "ABCDEF");
  EXPECT_STREQ(lower, "abc");
}

TEST(NameHelpers, JoinReplaceAndTokens) {
  char buf[64];
  char* end = name_join(buf, "body", "normal");
  EXPECT_STREQ(buf, "body_normal");
  EXPECT_EQ(*end, '\0');
  EXPECT_EQ(end, buf + 11);
  name_join(buf, nullptr, "x");
  EXPECT_STREQ(buf, "");
  name_replace_suffix(buf, "tree_lod0", "lod1");
  EXPECT_STREQ(buf, "tree_lod1");
  // Without an underscore there is no suffix to replace, so the new one is appended.
  name_replace_suffix(buf, "tree", "x");
  EXPECT_STREQ(buf, "tree_x");
  name_replace_suffix(buf, nullptr, "x");
  EXPECT_STREQ(buf, "");

  EXPECT_TRUE(name_has_token("a_lod_b", "lod"));
  EXPECT_TRUE(name_has_token("a_lod", "lod"));
  EXPECT_FALSE(name_has_token("a_lodx", "lod"));
  // A token needs an underscore before it, so the first word does not count; the next check shows
  // that a token holding an underscore is not found either.
  EXPECT_FALSE(name_has_token("lod_a", "lod"));
  EXPECT_FALSE(name_has_token("a_l_d", "l_d"));
}

TEST(NameHelpers, StripFlags) {
  struct Case {
    const char* in;
    const char* out;
    uint32_t flags;
  };
  // _NRx gives 1 and _SPx gives 2. Order matters: _NRx_SPx loses both, but an _NRx behind _SPx
  // stays.
  const Case cases[] = {
      {"bust_NRx_SPx", "bust", 3}, {"bust_SPx", "bust", 2},         {"bust_NRxy", "bust_NRxy", 0},
      {"bust_SPx_NRx", "bust_NRx", 2}, {"a_NRx_b", "a_b", 1},      {"plain", "plain", 0},
      {"_NRx", "", 1},
  };
  for (const Case& c : cases) {
    char in_place[64];
    std::strcpy(in_place, c.in);
    EXPECT_EQ(name_strip_flags(in_place, in_place), c.flags) << c.in;
    EXPECT_STREQ(in_place, c.out) << c.in;
    char other[64] = "junk";
    EXPECT_EQ(name_strip_flags(other, c.in), c.flags);
    EXPECT_STREQ(other, c.out);
  }
  // No length limit: a long name keeps working in place.
  std::string long_name = std::string(400, 'n') + "_NRx";
  std::string copy = long_name;
  EXPECT_EQ(name_strip_flags(copy.data(), copy.c_str()), 1u);
  // Compared as C strings, because the string object still has its old length of 404 after the
  // terminator moves forward.
  EXPECT_STREQ(copy.c_str(), std::string(400, 'n').c_str());
  char out[4] = "x";
  EXPECT_EQ(name_strip_flags(out, nullptr), 0u);
  EXPECT_STREQ(out, "");
}

TEST(NameHelpers, CaseFolding) {
  EXPECT_EQ(name_icmp("Icon", "iCON"), 0);
  // Unequal texts give the raw byte difference, not the folded one.
  EXPECT_EQ(name_icmp("B", "a"), 'B' - 'a');
  EXPECT_EQ(name_icmp("a", "ab"), -'b');
  // Bytes compare as unsigned: 0xE0 counts as 224, not as a negative char.
  EXPECT_GT(name_icmp("\xE0", "a"), 0);
  char lower[16];
  name_lower_copy(lower, "MiXeD_\xC0Z");
  EXPECT_STREQ(lower, "mixed_\xC0z");
  EXPECT_STREQ(name_strstr("pane_clp_x", "_clp"), "_clp_x");
  EXPECT_EQ(name_strstr("pane", "_clp"), nullptr);
}
