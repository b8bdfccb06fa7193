/*
 * Exercises paths stored inside a caller's byte buffer: a 12-byte header followed by 28-byte
 * nodes. A path is initialised, given points, has its tangents built, and is then evaluated by
 * fraction or by distance. The distance is either measured between points or supplied as a time
 * per segment. Other tests cover full, tiny, empty, single-node and misaligned buffers, using
 * guard bytes or snapshots to show that nothing else was written.
 */
#include "math/spline_path.h"

#include <cstring>
#include <vector>

#include "support/math_fixtures.h"

namespace {

// Copies the node out with memcpy, so the read is valid whatever the buffer's alignment.
SplineNode node_at(const void* buf, int i) {
  SplineNode n;
  std::memcpy(&n, static_cast<const unsigned char*>(buf) + SPLINE_HEADER_SIZE + 28 * i, sizeof n);
  return n;
}

int16_t count_of(const void* buf) {
  int16_t c;
  std::memcpy(&c, static_cast<const unsigned char*>(buf) + 4, 2);
  return c;
}

// A buffer with guard bytes after the part handed to the path.
struct Guarded {
  static constexpr unsigned char kGuard = 0xA5;
  std::vector<unsigned char> bytes;
  int size;
  // The usable part is filled with the guard value too, so a test can also tell that nothing
  // inside it was written.
  explicit Guarded(int size_, int guard = 64) : bytes(size_ + guard, kGuard), size(size_) {}
  void* buf() { return bytes.data(); }
  bool guard_intact() const {
    for (size_t i = size; i < bytes.size(); ++i)
      if (bytes[i] != kGuard) return false;
    return true;
  }
};

}  // namespace

TEST(SplinePath, InitAndCapacity) {
  Guarded g(68);
  // (68 - 12) / 28 = 2 nodes, with no bytes left over.
  EXPECT_EQ(spl_init(g.buf(), 68), 2u);
  EXPECT_EQ(spl_capacity_for_size(68), 2u);
  int32_t size;
  int16_t cap;
  std::memcpy(&size, g.buf(), 4);
  std::memcpy(&cap, g.bytes.data() + 6, 2);
  EXPECT_EQ(size, 68);
  EXPECT_EQ(cap, 2);
  EXPECT_TRUE(g.guard_intact());

  // Smaller than the header: nothing is written.
  Guarded tiny(8, 16);
  EXPECT_EQ(spl_init(tiny.buf(), 8), 0u);
  EXPECT_EQ(spl_capacity_for_size(8), 0u);
  for (unsigned char b : tiny.bytes) ASSERT_EQ(b, Guarded::kGuard);

  // The 16-bit count field bounds what one buffer can hold.
  std::vector<unsigned char> big(12 + 28 * 40000);
  EXPECT_EQ(spl_capacity_for_size(static_cast<int32_t>(big.size())), 40000u);
  // The size alone allows 40000 nodes, but init stops at 32767, the largest int16_t, so the two
  // functions disagree for big buffers.
  EXPECT_EQ(spl_init(big.data(), static_cast<int32_t>(big.size())), 32767u);
}

TEST(SplinePath, NoCapacityMakesEverythingANoOp) {
  // Twelve bytes hold just the header, so the path is valid but has capacity 0.
  unsigned char buf[12];
  spl_init(buf, 12);
  const Vector3 p{1, 2, 3};
  EXPECT_EQ(spl_add_point(buf, &p), nullptr);
  EXPECT_EQ(spl_add_point_timed(buf, &p, 1.0f), nullptr);
  EXPECT_EQ(spl_halve_tangents(buf), 0);
  spl_build_smooth(buf);
  Vector3 out{9, 9, 9};
  EXPECT_TRUE(Near3(*spl_point_at(&out, buf, 0.5f), Vector3{0, 0, 0}, 0));
}

TEST(SplinePath, FullBufferRefusesMorePoints) {
  Guarded g(68);
  spl_init(g.buf(), 68);
  const Vector3 a{0, 0, 0}, b{10, 0, 0}, c{20, 0, 0};
  EXPECT_EQ(spl_add_point(g.buf(), &a), g.buf());
  EXPECT_EQ(spl_add_point(g.buf(), &b), g.buf());
  EXPECT_EQ(spl_add_point(g.buf(), &c), nullptr);
  EXPECT_EQ(spl_add_point_timed(g.buf(), &c, 2.0f), nullptr);
  // The refused points must leave both count and length as they were after b.
  EXPECT_EQ(count_of(g.buf()), 2);
  EXPECT_FLOAT_EQ(spl_total_length(g.buf()), 10.0f);
  EXPECT_TRUE(g.guard_intact());
}

TEST(SplinePath, TwoPointPath) {
  alignas(4) unsigned char buf[68];
  spl_init(buf, sizeof buf);
  const Vector3 a{0, 0, 0}, b{10, 0, 0};
  spl_add_point(buf, &a);
  spl_add_point(buf, &b);
  EXPECT_FLOAT_EQ(spl_total_length(buf), 10.0f);
  // A segment's length is stored on the node where the segment starts.
  EXPECT_FLOAT_EQ(node_at(buf, 0).segment, 10.0f);
  EXPECT_EQ(spl_nodes(buf), reinterpret_cast<SplineNode*>(buf + 12));

  spl_build_tangents(buf);
  // The expected values fit (3 × chord / segment - other tangent) / 2. From a zero end tangent, (3
  // - 0) / 2 = 1.5, then (3 - 1.5) / 2 = 0.75; the rebuild below starts from 0.75 and gets (3 -
  // 0.75) / 2 = 1.125.
  EXPECT_TRUE(Near3(node_at(buf, 0).tangent, Vector3{1.5f, 0, 0}, 1e-6f));
  EXPECT_TRUE(Near3(node_at(buf, 1).tangent, Vector3{0.75f, 0, 0}, 1e-6f));
  Vector3 out;
  EXPECT_TRUE(Near3(*spl_point_at(&out, buf, 0.0f), a, 1e-6f));
  EXPECT_TRUE(Near3(*spl_point_at(&out, buf, 1.0f), b, 1e-5f));
  // Beyond the end the last cubic extrapolates: 2p0 - 2p1 + t0 + t1 etc. at 1.5.
  spl_point_at(&out, buf, 1.5f);
  // Stored tangents are per unit of distance, so the cubic scales them by the segment length 10:
  // 1.5 becomes 15 and 0.75 becomes 7.5. The result is 8.4375 - 16.875 + 22.5 = 14.0625.
  const float s = 1.5f, t0 = 15.0f, t1 = 7.5f;
  const float x = (2 * 0 - 2 * 10 + t0 + t1) * s * s * s + (-3 * 0 + 3 * 10 - 2 * t0 - t1) * s * s + t0 * s;
  EXPECT_NEAR(out.x, x, 1e-4f);
  spl_point_at_distance(&out, buf, 5.0f);
  // Only a range is checked because speed varies along the segment: the same cubic at s = 0.5
  // gives 5.9375, not 5.
  EXPECT_GT(out.x, 0.0f);
  EXPECT_LT(out.x, 10.0f);

  // A second build reads the first build's end tangent, so it differs.
  spl_build_tangents(buf);
  EXPECT_TRUE(Near3(node_at(buf, 0).tangent, Vector3{1.125f, 0, 0}, 1e-6f));
}

TEST(SplinePath, SmoothPathPassesThroughItsNodes) {
  alignas(4) unsigned char buf[12 + 28 * 6];
  spl_init(buf, sizeof buf);
  const Vector3 pts[5] = {{0, 0, 0}, {4, 3, 0}, {8, 3, 2}, {10, 0, 5}, {14, -2, 5}};
  for (const Vector3& p : pts) ASSERT_NE(spl_add_point(buf, &p), nullptr);
  spl_build_smooth(buf);
  float acc = 0;
  for (int i = 0; i < 5; ++i) {
    Vector3 out;
    spl_point_at_distance(&out, buf, acc);
    EXPECT_TRUE(Near3(out, pts[i], 1e-4f)) << "node " << i;
    // Added after the query, so acc is the distance at which the next node begins; the last node's
    // own segment is never used.
    acc += node_at(buf, i).segment;
  }
  // Measured points: chord over segment is 1 everywhere, so the speed
  // constraint changes nothing.
  const SplineNode before = node_at(buf, 2);
  EXPECT_EQ(spl_constrain_speeds(buf), 4);
  EXPECT_TRUE(Near3(node_at(buf, 2).tangent, before.tangent, 1e-6f));
  EXPECT_EQ(spl_halve_tangents(buf), 5);
  EXPECT_TRUE(Near3(node_at(buf, 2).tangent,
                    Vector3{before.tangent.x * 0.5f, before.tangent.y * 0.5f, before.tangent.z * 0.5f},
                    1e-6f));
}

TEST(SplinePath, TimedPath) {
  alignas(4) unsigned char buf[12 + 28 * 3];
  spl_init(buf, sizeof buf);
  const Vector3 a{0, 0, 0}, b{1, 0, 0}, c{5, 0, 0};
  spl_add_point_timed(buf, &a, 0.0f);  // the first value has no segment to go to
  // The value belongs to the segment arriving at this point, so a to b takes 1 and b to c takes 1,
  // giving a total of 2.
  spl_add_point_timed(buf, &b, 1.0f);
  spl_add_point_timed(buf, &c, 1.0f);
  EXPECT_FLOAT_EQ(spl_total_length(buf), 2.0f);
  spl_build_tangents(buf);
  const Vector3 t1 = node_at(buf, 1).tangent;
  // With speeds u and v on either side, the tangent is scaled by 4uv / (u + v)². Equal speeds give
  // 1, which is why measured points are unaffected.
  spl_constrain_speeds(buf);
  // Speeds 1 and 4: factor 4·1·4/25.
  EXPECT_NEAR(node_at(buf, 1).tangent.x, t1.x * 16.0f / 25.0f, 1e-6f);
  spl_build_timed_smooth(buf);
  Vector3 out;
  spl_point_at_distance(&out, buf, 1.0f);
  EXPECT_TRUE(Near3(out, b, 1e-5f));
}

TEST(SplinePath, FewerThanTwoNodes) {
  Guarded g(12 + 28 * 4);
  spl_init(g.buf(), g.size);
  // The snapshot includes the guard bytes, so one comparison covers writes inside the buffer and
  // past its end.
  const std::vector<unsigned char> empty_state = g.bytes;
  spl_build_timed_smooth(g.buf());
  spl_smooth(g.buf());
  EXPECT_EQ(g.bytes, empty_state);  // nothing written, before the buffer or in it
  Vector3 out{9, 9, 9};
  EXPECT_TRUE(Near3(*spl_point_at(&out, g.buf(), 0.5f), Vector3{0, 0, 0}, 0));

  const Vector3 p{3, 4, 5};
  spl_add_point(g.buf(), &p);
  const std::vector<unsigned char> one_state = g.bytes;
  spl_build_smooth(g.buf());
  spl_halve_constrain(g.buf());
  // Compares the header and the first 24 of the node's 28 bytes; the last 4 are left out of the
  // check.
  EXPECT_EQ(std::memcmp(g.bytes.data(), one_state.data(), 12 + 24), 0);
  EXPECT_TRUE(Near3(*spl_point_at_distance(&out, g.buf(), 3.0f), p, 0));
  EXPECT_TRUE(g.guard_intact());
}

TEST(SplinePath, AnyBufferAlignment) {
  std::vector<unsigned char> raw(1 + 12 + 28 * 3);
  // An offset of one byte puts the header and node fields at odd addresses, so the path code
  // cannot rely on aligned access.
  void* buf = raw.data() + 1;
  EXPECT_EQ(spl_init(buf, 12 + 28 * 3), 3u);
  const Vector3 a{0, 0, 0}, b{0, 3, 4}, c{0, 6, 8};
  spl_add_point(buf, &a);
  spl_add_point(buf, &b);
  spl_add_point(buf, &c);
  spl_build_timed(buf);
  EXPECT_FLOAT_EQ(spl_total_length(buf), 10.0f);
  Vector3 out;
  // Both segments are 3-4-5 triangles of length 5, so half of the total 10 falls exactly on b.
  EXPECT_TRUE(Near3(*spl_point_at(&out, buf, 0.5f), b, 1e-5f));
}

TEST(SplinePath, HermiteBasis) {
  const Vector3 p0{0, 0, 0}, t0{1, 0, 0}, p1{1, 1, 0}, t1{0, 1, 0};
  Vector3 out;
  spl_hermite(&out, &p0, &t0, &p1, &t1, 0.5f);
  // At 0.5 the weights are 0.5 for each point, 0.125 for t0 and -0.125 for t1: x = 0.125 + 0.5 =
  // 0.625 and y = 0.5 - 0.125 = 0.375.
  EXPECT_TRUE(Near3(out, Vector3{0.625f, 0.375f, 0}, 1e-6f));
  spl_hermite(&out, &p0, &t0, &p1, &t1, 2.0f);  // not clamped
  // x: (2·0 - 2·1 + 1 + 0)·8 + (-3·0 + 3·1 - 2·1 - 0)·4 + 1·2 = -2.
  EXPECT_NEAR(out.x, -2.0f, 1e-5f);
}
