// The BONE and ANIM writers, the registrations that take their payloads,
// and the skeleton and motion queries over the copies.
#include "resources/model_skeleton.h"

#include <gtest/gtest.h>

#include <cstring>

#include "math/matrix.h"
#include "resources/model_pool.h"
#include "resources/transform_stack.h"
#include "support/anim_fixtures.h"
#include "support/resources_fixtures.h"

namespace {

using fixture::bone;
using fixture::translation;
using resset::Bytes;

// Copies the four bytes out in the machine's own byte order; memcpy avoids reading a byte buffer
// through a uint32_t pointer. The caller must keep at + 4 within the buffer, as nothing is checked
// here.
uint32_t word(const Bytes& b, size_t at) {
  uint32_t w;
  std::memcpy(&w, b.data() + at, 4);
  return w;
}

// M N(a) PUSH M N(b) PUSH M N(c) POP POP END.
std::vector<resset::BoneNode> abc() {
  // Each bone moves along a different axis, so a matrix shows which bones contributed to it: a
  // alone gives (1, 0, 0), while the whole chain gives (1, 2, 3).
  return {
      bone("a", translation(1, 0, 0), {bone("b", translation(0, 2, 0), {bone("c", translation(0, 0, 3))})})};
}

using SkeletonPool = DeviceRegistry;

}  // namespace

TEST_F(SkeletonPool, ExampleProgramLayoutAndQueries) {
  // A matrix instruction takes 4 + 16 * 4 = 68 bytes and a node instruction 12, with its name
  // offset in the second word. So a's node starts at 68, its offset is at 72 and the push follows
  // at 80. The names start at 260, right behind the END word at 256.
  const Bytes p = resset::bone_payload(abc());
  const struct {
    size_t at;
    uint32_t word;
  } layout[] = {{0, BONE_MATRIX}, {68, BONE_NODE}, {72, 260},        {80, BONE_PUSH},    {84, BONE_MATRIX},
                {152, BONE_NODE}, {156, 262},      {164, BONE_PUSH}, {168, BONE_MATRIX}, {236, BONE_NODE},
                {240, 264},       {248, BONE_POP}, {252, BONE_POP},  {256, BONE_END}};
  for (const auto& l : layout) EXPECT_EQ(word(p, l.at), l.word) << "at " << l.at;
  // The three names end at 266; the payload is two bytes longer, which makes it a whole number of
  // words.
  ASSERT_EQ(p.size(), 268u);
  EXPECT_EQ(std::memcmp(p.data() + 260, "a\0b\0c\0", 6), 0);

  ResourceId id = fixture::skeleton("rig", abc());
  ASSERT_NE(id, 0);
  // With 0 as the last argument both descendants of a are counted, not just its child b; with 1
  // only one of them is.
  EXPECT_EQ(mdl_skeleton_count_below(id, "a", 0), 2);
  EXPECT_EQ(mdl_skeleton_count_below(id, "a", 1), 1);
  EXPECT_EQ(mdl_skeleton_count_below(id, "b", 0), 1);
  EXPECT_EQ(mdl_skeleton_count_below(id, "c", 0), 0);
  EXPECT_STREQ(mdl_skeleton_nth_below(id, "a", 0, 0), "b");
  EXPECT_STREQ(mdl_skeleton_nth_below(id, "a", 1, 0), "c");
  EXPECT_EQ(mdl_skeleton_nth_below(id, "a", 1, 1), nullptr);
  EXPECT_EQ(mdl_skeleton_nth_below(id, "a", 2, 0), nullptr);

  // c's accumulated matrix sums the three translations; the stack is left
  // where it was.
  xfs_push();
  // Taken after a push, so the comparisons below would show an unbalanced push or pop in either
  // direction.
  const int depth = xfs_depth();
  Matrix4 m;
  ASSERT_TRUE(mdl_skeleton_node_matrix(id, "c", &m));
  EXPECT_FLOAT_EQ(m.m[3][0], 1);
  EXPECT_FLOAT_EQ(m.m[3][1], 2);
  EXPECT_FLOAT_EQ(m.m[3][2], 3);
  EXPECT_EQ(xfs_depth(), depth);
  // An unknown name finds no node, and this failing path must leave the stack balanced too.
  EXPECT_FALSE(mdl_skeleton_node_matrix(id, "zz", &m));
  EXPECT_EQ(xfs_depth(), depth);
  // The local matrix holds b's own translation only: x stays 0, where the accumulated matrix would
  // have a's 1.
  ASSERT_TRUE(mdl_skeleton_node_local(id, "b", &m));
  EXPECT_FLOAT_EQ(m.m[3][1], 2);
  EXPECT_FLOAT_EQ(m.m[3][0], 0);

  // Bad ids, null names and null outputs answer 0, null or false.
  EXPECT_EQ(mdl_skeleton_count_below(0, "a", 0), 0);
  EXPECT_EQ(mdl_skeleton_count_below(id + 5, "a", 0), 0);
  EXPECT_EQ(mdl_skeleton_count_below(id, nullptr, 0), 0);
  EXPECT_EQ(mdl_skeleton_nth_below(-1, "a", 0, 0), nullptr);
  EXPECT_FALSE(mdl_skeleton_node_matrix(id, "c", nullptr));
  EXPECT_FALSE(mdl_skeleton_node_local(0, "c", &m));
}

// Builds the program by hand, because every bone made by abc() has a matrix of its own. A node
// without one must make the local query fail instead of returning its parent's matrix.
TEST_F(SkeletonPool, NodeLocalNeedsItsOwnMatrix) {
  // NODE(b) follows PUSH directly: the MATRIX before it belongs to a.
  Bytes p;
  for (uint32_t w : {uint32_t(BONE_MATRIX)}) resset::put_u32(p, w);
  // Elements 0, 5, 10 and 15 are the diagonal, so this writes an identity matrix.
  for (int i = 0; i < 16; ++i) resset::put_f32(p, i % 5 == 0 ? 1.0f : 0.0f);
  for (uint32_t w : {uint32_t(BONE_NODE), 0u, 0u, uint32_t(BONE_PUSH), uint32_t(BONE_NODE), 0u, 0u,
                     uint32_t(BONE_POP), uint32_t(BONE_END)})
    resset::put_u32(p, w);
  // The names go behind the program, so their offsets are known only now. They replace the zeros
  // in the second word of each node: a's node is at 68 and b's at 84, hence 72 and 88.
  const uint32_t a = resset::put_text(p, "a"), b = resset::put_text(p, "b");
  resset::set_u32(p, 72, a);
  resset::set_u32(p, 88, b);
  ResourceId id = mdl_skeleton_register("rig", "a", p.data(), p.size());
  ASSERT_NE(id, 0);
  Matrix4 m;
  EXPECT_TRUE(mdl_skeleton_node_local(id, "a", &m));
  EXPECT_FALSE(mdl_skeleton_node_local(id, "b", &m));
}

TEST_F(SkeletonPool, MotionQueries) {
  // The hip track gives no key count and gets one key for each of the 4 frames; the other two set
  // their own counts, 2 and 0.
  ResourceId id = fixture::motion("rig", "walk", 4,
                                  {{"hip", [](int f) { return translation(float(f), 0, 0); }},
                                   {"knee_NRx", [](int) { return fixture::identity(); }, 2},
                                   {"empty", nullptr, 0}});
  ASSERT_NE(id, 0);
  EXPECT_EQ(mdl_motion_length(id), 4);
  EXPECT_EQ(mdl_motion_track_count(id), 3);
  EXPECT_STREQ(mdl_motion_track_name(id, 0), "hip");
  EXPECT_STREQ(mdl_motion_track_name(id, 1), "knee");  // flag tokens stripped at registration
  // Three tracks make 0 to 2 the valid indices, so 3 is the first one past the end.
  EXPECT_EQ(mdl_motion_track_name(id, 3), nullptr);
  EXPECT_EQ(mdl_motion_track_name(id, -1), nullptr);
  EXPECT_EQ(mdl_motion_track_keys(id, "hip"), 4);
  EXPECT_EQ(mdl_motion_track_keys(id, "knee"), 2);
  EXPECT_EQ(mdl_motion_track_keys(id, "none"), 0);
  const Matrix4* keys = mdl_motion_track_data(id, "hip");
  ASSERT_NE(keys, nullptr);
  // Key f moves by f along x, so the last of the four keys holds 3.
  EXPECT_FLOAT_EQ(keys[3].m[3][0], 3);
  EXPECT_EQ(mdl_motion_track_data(id, "empty"), nullptr);
  EXPECT_EQ(mdl_motion_length(0), 0);
  EXPECT_EQ(mdl_motion_track_count(99), 0);
}

// Registers both payloads intact first, so that each refusal below comes from the one change made
// to a copy and not from the payload it started as.
TEST_F(SkeletonPool, MalformedPayloadsAreRefused) {
  Bytes bone_ok = resset::bone_payload(abc());
  Bytes anim_ok = resset::anim_payload("w", 2, {{"t", [](int) { return fixture::identity(); }}});
  ASSERT_NE(mdl_skeleton_register("ok", "a", bone_ok.data(), bone_ok.size()), 0);
  ASSERT_NE(mdl_motion_register("ok", "w", anim_ok.data(), anim_ok.size()), 0);

  // The payload is taken by value here and in the next helper, so the intact originals serve every
  // case.
  auto cut = [](Bytes b, size_t size) {
    b.resize(size);
    return b;
  };
  auto patched = [](Bytes b, size_t at, uint32_t w) {
    resset::set_u32(b, at, w);
    return b;
  };
  // The word at 20 is the first entry of the track table and holds the offset of the track's
  // record. The cases below use it to reach fields inside that record.
  const uint32_t track = word(anim_ok, 20);
  const struct {
    const char* what;
    Bytes payload;
    bool bone;
  } cases[] = {
      {"program without END", cut(bone_ok, 256), true},
      {"matrix cut short", cut(bone_ok, 100), true},
      {"name outside", patched(bone_ok, 72, 4000), true},
      {"name without its NUL", cut(bone_ok, 261), true},
      {"header cut", cut(anim_ok, 16), false},
      {"track table outside", patched(anim_ok, 12, 4000), false},
      {"track outside", patched(anim_ok, 20, 4000), false},
      {"keys past the payload", patched(anim_ok, track + 8, 3), false},
      {"track name outside", patched(anim_ok, track, 4000), false},
  };
  // Every case registers under its own text, so none can meet an entry left by another, and a
  // failure names the case.
  for (const auto& c : cases) {
    const ResourceId id = c.bone ? mdl_skeleton_register("bad", c.what, c.payload.data(), c.payload.size())
                                 : mdl_motion_register("bad", c.what, c.payload.data(), c.payload.size());
    EXPECT_EQ(id, 0) << c.what;
  }
}
