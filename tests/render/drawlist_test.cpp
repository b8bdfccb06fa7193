/*
 * Checks the byte layout and the limits of text draw lists: each command is a 40-byte header
 * followed by zero-padded text, and an 'E' byte marks the end after the last one. Tests write
 * through the dl_printf family and read the raw buffer back through dl_base. The lists sit in one
 * global table, so the fixture empties it around each test, which is why a first dl_create can be
 * expected to return 0.
 */
#include "render/drawlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class DrawListTest : public ::testing::Test {
 protected:
  void SetUp() override { release_all(); }
  void TearDown() override { release_all(); }
  static void release_all() {
    for (int i = 0; i < DL_MAX_LISTS; ++i) dl_destroy(i);
    dl_clear_all();
  }
  // Copies the header out, because a cast pointer into the byte buffer could break alignment and
  // aliasing rules.
  static TextCommand head_at(const uint8_t* p) {
    TextCommand c;
    std::memcpy(&c, p, sizeof c);
    return c;
  }
};

TEST_F(DrawListTest, SmallListTakesOneCommandThenDropsTheNext) {
  int id = dl_create(64);
  ASSERT_GE(id, 0);
  const uint8_t* base = dl_base(id);
  EXPECT_EQ(base[0], 'E');

  // Fits because 0 + 3 + 40 = 43 is below 64 - 8 = 56. It then takes 44 bytes, which puts the end
  // marker at offset 44.
  dl_printf(id, "%s", "abc");
  TextCommand c = head_at(base);
  EXPECT_EQ(c.kind, 'H');
  EXPECT_EQ(c.zero0, 0);
  EXPECT_EQ(c.header_length, 40);
  EXPECT_EQ(c.font, 0);
  EXPECT_EQ(c.colour, 0xFFFFFFFFu);
  EXPECT_EQ(c.alignment, 0);
  EXPECT_EQ(c.size, 16);
  EXPECT_EQ(c.size2, 16);
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 0);
  EXPECT_EQ(c.length, 3);
  EXPECT_EQ(c.padded_length, 4);
  EXPECT_EQ(std::memcmp(base + 40, "abc\0E", 5), 0);

  // 44 + 3 + 40 is not below 64 - 8: dropped, list unchanged.
  dl_printf(id, "abc");
  EXPECT_EQ(base[44], 'E');
}

TEST_F(DrawListTest, FieldsAndPaddingOfExtendedCommands) {
  int id = dl_create(1024);
  ASSERT_GE(id, 0);
  dl_printf_ex(id, 10, 2, 24, -5, 7, 0x80112233u, "%d%c", 12, 'x');  // 3 chars
  dl_printf_at(id, 1, 2, 0x01020304u, "wxyz");                       // 4 chars: pads to 8
  const uint8_t* base = dl_base(id);
  TextCommand a = head_at(base);
  EXPECT_EQ(a.alignment, 10);
  EXPECT_EQ(a.font, 2);
  EXPECT_EQ(a.size, 24);
  EXPECT_EQ(a.size2, 24);
  EXPECT_EQ(a.x, -5);
  EXPECT_EQ(a.y, 7);
  EXPECT_EQ(a.colour, 0x80112233u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(base + 40)), "12x");

  // The next command starts after the header and the padded text, here at 40 + 4 = 44. Padding
  // goes to the next multiple of four and leaves at least one zero, so 3 characters take 4 bytes
  // and 4 take 8.
  const uint8_t* second = base + 40 + a.padded_length;
  TextCommand b = head_at(second);
  EXPECT_EQ(b.length, 4);
  EXPECT_EQ(b.padded_length, 8);
  EXPECT_EQ(b.x, 1);
  EXPECT_EQ(b.y, 2);
  EXPECT_EQ(std::memcmp(second + 40, "wxyz\0\0\0\0E", 9), 0);

  dl_reset(id);
  EXPECT_EQ(base[0], 'E');
}

TEST_F(DrawListTest, LongTextIsCutTo2047Bytes) {
  int id = dl_create(8192);
  std::string big(3000, 'q');
  dl_printf(id, "%s", big.c_str());
  TextCommand c = head_at(dl_base(id));
  // With its terminating zero the cut text is 2048 bytes, already a multiple of four, so no more
  // padding follows.
  EXPECT_EQ(c.length, 2047);
  EXPECT_EQ(c.padded_length, 2048);
  EXPECT_EQ(dl_base(id)[40 + 2047], 0);
  EXPECT_EQ(dl_base(id)[40 + 2048], 'E');
}

TEST_F(DrawListTest, DescriptorsRunOutAndAreReused) {
  for (int i = 0; i < DL_MAX_LISTS; ++i) EXPECT_EQ(dl_create(64), i);
  EXPECT_EQ(dl_create(64), -1);
  // Slot 5 is now the only free one, so the next create has to return it.
  dl_destroy(5);
  EXPECT_EQ(dl_create(128), 5);
}

TEST_F(DrawListTest, DescriptorZeroIsTheListOfThePlainForms) {
  // The plain forms take no id and write to descriptor 0, so this list has to be the one that gets
  // it.
  ASSERT_EQ(dl_create(256), 0);
  dl_printf0(3, 4, "a");
  dl_printf0_color(5, 6, 0xFF00FF00u, "b");
  const uint8_t* base = dl_base(0);
  TextCommand a = head_at(base);
  TextCommand b = head_at(base + 44);
  EXPECT_EQ(a.colour, 0xFFFFFFFFu);
  EXPECT_EQ(a.x, 3);
  EXPECT_EQ(b.colour, 0xFF00FF00u);
  EXPECT_EQ(b.y, 6);
  EXPECT_EQ(base[88], 'E');
}

// A failed create hands out -1, and callers write to whatever id they got.
TEST_F(DrawListTest, IdsOutsideTheTableAreIgnored) {
  int id = dl_create(256);
  for (int bad : {-1, 16, 1000}) {
    dl_printf(bad, "x");
    dl_printf_ex(bad, 0, 0, 16, 0, 0, 0, "x");
    dl_reset(bad);
    dl_destroy(bad);
    EXPECT_EQ(dl_base(bad), nullptr);
  }
  EXPECT_EQ(dl_base(id)[0], 'E');
}

TEST_F(DrawListTest, CapacitiesThatCannotHoldACommandAreRefused) {
  for (int cap : {0, 1, 7, 8, 48}) EXPECT_EQ(dl_create(cap), -1) << cap;
  // The smallest capacity accepted: 49 - 8 = 41 leaves room for a 40-byte header with empty text,
  // while 48 gives 40, which is not above 40. The empty text still pads to 4 bytes, so the marker
  // lands at 44.
  int id = dl_create(49);
  ASSERT_GE(id, 0);
  dl_printf(id, "%s", "");  // 0 + 0 + 40 < 41: fits exactly
  EXPECT_EQ(dl_base(id)[0], 'H');
  EXPECT_EQ(dl_base(id)[44], 'E');
}

TEST_F(DrawListTest, InactiveListTakesNothing) {
  int id = dl_create(256);
  // Frees the buffers while the test still holds the id, so the later write and destroy both meet
  // a list without memory.
  dl_free_all();
  dl_printf(id, "x");
  EXPECT_EQ(dl_base(id), nullptr);
  dl_destroy(id);  // must not free again
}

}  // namespace
