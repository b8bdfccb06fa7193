/*
 * Checks transforms made of a position, a rotation quaternion and a scale, which act on a point as
 * scale, then rotation, then translation. Results are judged by sending points through the
 * equivalent matrix, by converting to a matrix and back, or by comparing fields directly. Most
 * cases use quarter turns about Z, so a swapped operand order lands on a visibly different axis.
 * The setters are also tied to the Euler matrix functions, so both routes must describe the same
 * rotation.
 */
#include "math/srt.h"

#include <cstring>

#include "math/matrix.h"
#include "math/quaternion.h"
#include "support/math_fixtures.h"

namespace {

SrtTransform make(Vector3 pos, Vector3 scale, Vector3 axis, float angle) {
  SrtTransform t;
  t.position = pos;
  t.scale = scale;
  quat_from_axis_angle(&t.rotation, &axis, angle);
  return t;
}

// m is left uninitialised on purpose of the check: srt_to_matrix has to fill the whole matrix,
// including the translation row that quat_to_matrix does not write.
Vector3 apply(const SrtTransform& t, Vector3 p) {
  Matrix4 m;
  srt_to_matrix(&m, &t);
  Vector3 out;
  return *mtx_transform_point(&out, &m, &p);
}

}  // namespace

TEST(Srt, ScaleThenRotateThenTranslate) {
  SrtTransform t;
  srt_init(&t);
  Matrix4 m;
  EXPECT_TRUE(NearM(*srt_to_matrix(&m, &t), Identity(), 0));
  t = make({1, 2, 3}, {2, 2, 2}, {0, 0, 1}, 1.5707964f);
  // (1, 0, 0) scales to (2, 0, 0), turns to (0, 2, 0) and moves by (1, 2, 3) to (1, 4, 3).
  EXPECT_TRUE(Near3(apply(t, Vector3{1, 0, 0}), Vector3{1, 4, 3}, 1e-6f));
  // Non-uniform scale acts along the local axes before the turn.
  t = make({0, 0, 0}, {2, 3, 1}, {0, 0, 1}, 1.5707964f);
  // The local Y scale 3 applies first, giving (0, 3, 0), which turns to (-3, 0, 0). Turning first
  // would have used the X scale and ended at (-2, 0, 0).
  EXPECT_TRUE(Near3(apply(t, Vector3{0, 1, 0}), Vector3{-3, 0, 0}, 1e-6f));
}

TEST(Srt, MatrixRoundTrip) {
  Rng rng;
  for (int i = 0; i < 50; ++i) {
    SrtTransform t;
    t.position = rng.vec(-10, 10);
    // The range stays positive because a matrix does not keep the sign of each scale, so a
    // negative one could not match after the round trip.
    t.scale = rng.vec(0.2f, 4);
    t.rotation = rng.unit_quat();
    Matrix4 m;
    srt_to_matrix(&m, &t);
    SrtTransform back;
    srt_from_matrix(&back, &m);
    // The recovered quaternion may be the negative of the original; it is flipped to the same side
    // so that the components can be compared.
    if (back.rotation.x * t.rotation.x + back.rotation.y * t.rotation.y + back.rotation.z * t.rotation.z +
            back.rotation.w * t.rotation.w <
        0)
      back.rotation = Quaternion{-back.rotation.x, -back.rotation.y, -back.rotation.z, -back.rotation.w};
    ASSERT_TRUE(Near3(back.position, t.position, 0)) << i;
    ASSERT_TRUE(Near3(back.scale, t.scale, 2e-5f)) << i;
    ASSERT_TRUE(NearQ(back.rotation, t.rotation, 1e-5f)) << i;
  }
  // Negative scales come back positive.
  SrtTransform t = make({0, 0, 0}, {-2, 1, 1}, {0, 0, 1}, 0);
  Matrix4 m;
  srt_to_matrix(&m, &t);
  SrtTransform back;
  srt_from_matrix(&back, &m);
  // Scale is recovered as the length of a matrix axis, so -2 returns as 2.
  EXPECT_FLOAT_EQ(back.scale.x, 2.0f);
}

TEST(Srt, CompositionOrders) {
  const SrtTransform move = make({1, 0, 0}, {1, 1, 1}, {0, 0, 1}, 0);
  const SrtTransform turn = make({0, 0, 0}, {1, 1, 1}, {0, 0, 1}, 1.5707964f);
  SrtTransform out;
  // The second operand acts first. The turn leaves the origin in place and the move then shifts it
  // to (1, 0, 0); in the reverse order, (1, 0, 0) is turned to (0, 1, 0).
  srt_multiply(&out, &move, &turn);  // turn first, then move
  EXPECT_TRUE(Near3(out.position, Vector3{1, 0, 0}, 1e-6f));
  EXPECT_TRUE(NearQ(out.rotation, turn.rotation, 1e-6f));
  srt_multiply(&out, &turn, &move);  // move first, then turn
  EXPECT_TRUE(Near3(out.position, Vector3{0, 1, 0}, 1e-6f));

  Matrix4 mm;
  srt_to_matrix(&mm, &move);
  // The mixed forms keep the same operand order, so they must reproduce the two positions found
  // above.
  srt_mul_matrix_srt(&out, &mm, &turn);  // turn, then the matrix
  EXPECT_TRUE(Near3(out.position, Vector3{1, 0, 0}, 1e-6f));
  srt_mul_srt_matrix(&out, &turn, &mm);  // the matrix, then turn
  EXPECT_TRUE(Near3(out.position, Vector3{0, 1, 0}, 1e-6f));

  const Vector3 step{0, 1, 0};
  srt_translate_local(&out, &turn, &step);  // along the turned local Y
  EXPECT_TRUE(Near3(out.position, Vector3{-1, 0, 0}, 1e-6f));
  const EulerAngles roll{0, 0, 1.5707964f};
  // A local rotation changes only the orientation; the position must stay at (1, 0, 0) and not
  // swing around the origin.
  srt_rotate_euler_local(&out, &move, &roll);
  EXPECT_TRUE(NearQ(out.rotation, turn.rotation, 1e-6f));
  EXPECT_TRUE(Near3(out.position, Vector3{1, 0, 0}, 1e-6f));
}

TEST(Srt, SettersGettersAndBlend) {
  SrtTransform t;
  // Needed before the setter, which supplies only position and rotation; the scale of 1 read back
  // below comes from here.
  srt_init(&t);
  const EulerAngles e{0.3f, -0.6f, 0.2f};
  const Vector3 pos{4, 5, 6};
  srt_set_pos_euler(&t, &pos, &e);
  Vector3 p, s;
  EulerAngles back;
  srt_get_pos_euler_scale(&p, &back, &s, &t);
  EXPECT_TRUE(Near3(p, pos, 0));
  EXPECT_TRUE(Near3(back, e, 1e-5f));
  EXPECT_TRUE(Near3(s, Vector3{1, 1, 1}, 0));
  const SrtTransform before = t;
  // Each output may be null on its own account; with all three null the call returns null and must
  // leave t unchanged, byte for byte.
  EXPECT_EQ(srt_get_pos_euler_scale(nullptr, nullptr, nullptr, &t), nullptr);
  EXPECT_EQ(std::memcmp(&before, &t, sizeof t), 0);

  // The rotation the setter stores is the engine's Euler matrix.
  Matrix4 from_srt, from_euler = Identity();
  srt_to_matrix(&from_srt, &t);
  mtx_from_pos_euler(&from_euler, &pos, &e);
  EXPECT_TRUE(NearM(from_srt, from_euler, 2e-6f));

  const Vector3 factor{2, 3, 4};
  SrtTransform scaled;
  srt_scale(&scaled, &t, &factor);
  EXPECT_TRUE(Near3(scaled.scale, factor, 0));

  const SrtTransform a = make({0, 0, 0}, {1, 1, 1}, {0, 1, 0}, 0.2f);
  SrtTransform b = make({2, 0, 0}, {3, 3, 3}, {0, 1, 0}, 1.0f);
  SrtTransform out;
  srt_blend(&out, &a, &b, 0.0f);
  EXPECT_TRUE(NearQ(out.rotation, a.rotation, 1e-6f));
  srt_blend(&out, &a, &b, 0.5f);
  EXPECT_TRUE(Near3(out.position, Vector3{1, 0, 0}, 0));
  EXPECT_TRUE(Near3(out.scale, Vector3{2, 2, 2}, 0));
  const Vector3 y{0, 1, 0};
  Quaternion mid;
  // Both rotations share the Y axis, so the midpoint of 0.2 and 1.0 is a plain turn of 0.6.
  quat_from_axis_angle(&mid, &y, 0.6f);
  EXPECT_TRUE(NearQ(out.rotation, mid, 1e-6f));
  // The shorter arc may negate a at t = 0.
  b.rotation = Quaternion{-b.rotation.x, -b.rotation.y, -b.rotation.z, -b.rotation.w};
  srt_blend(&out, &a, &b, 0.0f);
  EXPECT_TRUE(
      NearQ(out.rotation, Quaternion{-a.rotation.x, -a.rotation.y, -a.rotation.z, -a.rotation.w}, 1e-6f));
}

TEST(Srt, ConjugateRotation) {
  const SrtTransform t = make({1, 2, 3}, {1, 2, 1}, {0, 0, 1}, 0.5f);
  Quaternion q;
  const Vector3 x{1, 0, 0};
  quat_from_axis_angle(&q, &x, 1.5707964f);
  SrtTransform out;
  srt_conjugate_rotation(&out, &t, &q);
  Quaternion expected;
  // The quarter turn about X carries the Z axis to -Y and keeps the angle 0.5. Position and the
  // uneven scale are not re-expressed, so both are compared with zero tolerance.
  const Vector3 neg_y{0, -1, 0};
  quat_from_axis_angle(&expected, &neg_y, 0.5f);
  EXPECT_TRUE(NearQ(out.rotation, expected, 1e-6f));
  EXPECT_TRUE(Near3(out.position, t.position, 0));
  EXPECT_TRUE(Near3(out.scale, t.scale, 0));
}
