#include "math/geom2d.h"

#include <cmath>

#include "support/math_fixtures.h"

namespace {

const QuadCorners kUnitSquare = {{{0, 0}, {1, 0}, {0, 1}, {1, 1}}};

// A square of side s centred on (cx, cy), turned by a radians.
QuadCorners turned_square(float cx, float cy, float s, float a) {
  const float c = std::cos(a) * s * 0.5f, n = std::sin(a) * s * 0.5f;
  auto at = [&](float u, float v) { return Vector2{cx + u * c - v * n, cy + u * n + v * c}; };
  return QuadCorners{{at(-1, -1), at(1, -1), at(-1, 1), at(1, 1)}};
}

}  // namespace

TEST(Geom2d, OrientationAndSegments) {
  const Vector2 o{0, 0}, x{1, 0}, up{0, 1}, down{0, -1}, far{2, 0};
  EXPECT_EQ(v2_orientation(&o, &x, &up), 0);
  EXPECT_EQ(v2_orientation(&o, &x, &down), 2);
  EXPECT_EQ(v2_orientation(&o, &x, &far), 1);
  EXPECT_EQ(v2_sides_differ(&o, &x, &up, &down), 1);

  const Vector2 a{0, 0}, b{2, 2}, c{0, 2}, d{2, 0}, e{3, 3}, f{4, 4};
  EXPECT_EQ(v2_segments_cross(&a, &b, &c, &d), 1);
  EXPECT_EQ(v2_segments_touch(&a, &b, &c, &d), 1);
  const Vector2 g{3, 0}, h{3, 5};
  EXPECT_EQ(v2_segments_cross(&a, &b, &g, &h), 0);
  EXPECT_EQ(v2_segments_touch(&a, &b, &g, &h), 0);
  // Collinear segments always touch, even when disjoint.
  EXPECT_EQ(v2_segments_touch(&a, &b, &e, &f), 1);

  EXPECT_FLOAT_EQ(v2_point_line_dist(&o, &x, &c), 2.0f);
  EXPECT_EQ(v2_point_line_dist(&o, &o, &c), 0.0f);
}

TEST(Geom2d, LineIntersections) {
  const Vector2 p1{0, 0}, p2{2, 2}, p3{0, 2}, p4{2, 0}, q3{0, 1}, q4{2, 3};
  Vector2 out;
  EXPECT_EQ(v2_line_intersect(&out, &p1, &p2, &p3, &p4), 1);
  EXPECT_FLOAT_EQ(out.x, 1.0f);
  EXPECT_FLOAT_EQ(out.y, 1.0f);
  EXPECT_EQ(v2_line_intersect(&out, &p1, &p2, &q3, &q4), 0);  // parallel
  EXPECT_EQ(out.x, p1.x);
  EXPECT_EQ(out.y, p1.y);

  EXPECT_EQ(v2_segment_intersect(&out, &p1, &p2, &p3, &p4), 1);
  EXPECT_FLOAT_EQ(out.x, 1.0f);
  const Vector2 v1{1, -1}, v2{1, 3};  // vertical first segment
  EXPECT_EQ(v2_segment_intersect(&out, &v1, &v2, &p1, &p2), 1);
  EXPECT_FLOAT_EQ(out.y, 1.0f);
  const Vector2 w1{5, -1}, w2{5, 3};  // the lines meet outside the segments
  EXPECT_EQ(v2_segment_intersect(&out, &w1, &w2, &p1, &p2), 0);
  EXPECT_FLOAT_EQ(out.y, 5.0f);
  EXPECT_EQ(v2_segment_intersect(&out, &v1, &v2, &w1, &w2), 0);  // both vertical
  EXPECT_EQ(v2_segment_intersect(&out, &p1, &p2, &q3, &q4), 0);  // same slope

  const Vector2 pt{0, 2};
  EXPECT_EQ(v2_foot_on_line(&out, &p2, &p1, &pt), 1);  // a is the upper corner
  EXPECT_FLOAT_EQ(out.x, 1.0f);
  EXPECT_FLOAT_EQ(out.y, 1.0f);
}

TEST(Geom2d, SegmentCircle) {
  const Vector2 a{0, 0}, b{4, 0};
  struct Case {
    Vector2 c;
    float r;
    int hit;
  } cases[] = {{{2, 1}, 1.0f, 1},  {{2, 1}, 0.99f, 0}, {{-1, 0}, 1.0f, 1},
               {{-1, 0}, 0.9f, 0}, {{5, 0}, 1.0f, 1},  {{5, 1}, 1.0f, 0}};
  for (const Case& c : cases) EXPECT_EQ(v2_segment_circle(&c.c, c.r, &a, &b), c.hit) << c.c.x << "," << c.c.y;
  // A zero-length segment never hits, even inside the circle.
  EXPECT_EQ(v2_segment_circle(&a, 10.0f, &a, &a), 0);
}

TEST(Geom2d, PointAndCircleAgainstQuad) {
  struct PointCase {
    Vector2 p;
    int inside;
  } points[] = {{{1, 1}, 1}, {{0.5f, 0.5f}, 1}, {{0, 0.5f}, 1}, {{1.01f, 0.5f}, 0}, {{0.5f, -0.01f}, 0}};
  for (const PointCase& c : points) EXPECT_EQ(v2_point_in_quad(&kUnitSquare, &c.p), c.inside) << c.p.x;

  struct CircleCase {
    Vector2 c;
    int hit;
  } circles[] = {{{0.5f, 0.5f}, 1},   // inside: all four edge bits
                 {{1.05f, 0.5f}, 1},  // touches the right edge
                 {{2, 0.5f}, 0},
                 {{-2, 0.5f}, 0},  // inside three edges only
                 {{0.5f, 1.08f}, 1}};
  for (const CircleCase& c : circles) EXPECT_EQ(v2_circle_vs_quad(&kUnitSquare, &c.c, 0.1f), c.hit) << c.c.x;
  // A circle inside but closer to an edge than its radius touches that edge.
  const Vector2 near_edge{0.95f, 0.5f};
  EXPECT_EQ(v2_circle_vs_quad(&kUnitSquare, &near_edge, 0.1f), 1);
}

TEST(Geom2d, SegmentAgainstQuad) {
  struct Case {
    Vector2 a, b;
    int hit;
  } cases[] = {
      {{-1, 0.5f}, {2, 0.5f}, 1},       // crosses with both ends outside
      {{-1, -1}, {2, 2}, 1},            // diagonal through
      {{-1, 1.005f}, {2, 1.005f}, 1},   // parallel 0.005 outside: the 0.01 half-width reaches
      {{-1, 1.02f}, {2, 1.02f}, 0},     // parallel 0.02 outside
      {{1.5f, -1}, {3, 0.5f}, 0},       // passes the corner
      {{0.2f, 0.2f}, {0.4f, 0.3f}, 1},  // wholly inside
  };
  for (const Case& c : cases)
    EXPECT_EQ(v2_segment_vs_quad(&kUnitSquare, &c.a, &c.b), c.hit) << c.a.x << "," << c.a.y;
}

TEST(Geom2d, QuadOverlap) {
  struct Case {
    QuadCorners q;
    int hit;
  } cases[] = {
      {turned_square(1.4f, 0.5f, 1, 0), 1},           // overlapping
      {turned_square(1.5f, 0.5f, 1, 0), 1},           // edges touching: inclusive
      {turned_square(1.51f, 0.5f, 1, 0), 0},          // just apart
      {turned_square(0.5f, 0.5f, 0.2f, 0.3f), 1},     // contained
      {turned_square(1.6f, 1.6f, 1, 0.7853982f), 0},  // diamond off the corner: only its own axes separate
      {turned_square(1.3f, 1.3f, 1, 0.7853982f), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(v2_quad_vs_quad(&kUnitSquare, &c.q), c.hit);
    EXPECT_EQ(v2_quad_vs_quad(&c.q, &kUnitSquare), c.hit);
  }
}

TEST(Geom2d, BoxAxisTests) {
  const Vector2 ext{1, 2}, axes[2] = {{1, 0}, {0, 1}}, x{1, 0}, d{1.5f, 0};
  EXPECT_EQ(v2_box_axis_overlap(&ext, axes, &x, &d, 0.0f), 0);
  EXPECT_EQ(v2_box_axis_overlap(&ext, axes, &x, &d, 0.5f), 1);
  const Vector2 ext_b{0.5f, 0.5f};
  EXPECT_EQ(v2_box_pair_axis_overlap(&ext, &ext_b, axes, axes, &x, &d), 1);
}

TEST(Geom2d, CubicSplineThroughItsKnots) {
  const float lx[] = {0, 1}, ly[] = {0, 1};
  EXPECT_FLOAT_EQ(math_cubic_spline(lx, ly, 2, 0.5f), 0.5f);

  // y = x²: constant second derivative, which the end conditions reproduce.
  const float xs[] = {0, 1, 2, 3}, ys[] = {0, 1, 4, 9};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(math_cubic_spline(xs, ys, 4, xs[i]), ys[i]);
  for (float x : {0.5f, 1.5f, 2.25f, 2.9f}) EXPECT_NEAR(math_cubic_spline(xs, ys, 4, x), x * x, 1e-5f) << x;
  // Three samples: the one inner row takes both end folds.
  EXPECT_NEAR(math_cubic_spline(xs, ys, 3, 1.5f), 2.25f, 1e-5f);
  // Uneven widths, eight samples.
  const float ux[] = {0, 0.5f, 1.5f, 2, 3.5f, 4, 6, 7};
  float uy[8];
  for (int i = 0; i < 8; ++i) uy[i] = 3 * ux[i] * ux[i] - ux[i] + 2;
  EXPECT_NEAR(math_cubic_spline(ux, uy, 8, 5.0f), 3 * 25 - 5 + 2, 1e-3f);

  float H[8], M[8];
  EXPECT_EQ(math_cubic_spline_setup(xs, ys, 3, H, M), 1);
  for (int i = 0; i <= 3; ++i) EXPECT_NEAR(M[i], 2.0f, 1e-5f);
  EXPECT_FLOAT_EQ(H[2], 1.0f);
}

TEST(Geom2d, CubicSplineRefusesBadInput) {
  const float xs[] = {0, 1, 2, 3, 4, 5, 6, 7, 8}, ys[] = {0, 1, 4, 9, 16, 25, 36, 49, 64};
  EXPECT_EQ(math_cubic_spline(xs, ys, 9, 1.5f), 0.0f);
  EXPECT_EQ(math_cubic_spline(xs, ys, 1, 0.0f), 0.0f);
  EXPECT_EQ(math_cubic_spline(xs, ys, 4, -0.5f), 0.0f);
  EXPECT_EQ(math_cubic_spline(xs, ys, 4, 3.5f), 0.0f);
  // Repeated and falling xs have intervals the solve never covers.
  const float repeated[] = {0, 1, 1, 3}, falling[] = {0, 2, 1, 3};
  EXPECT_EQ(math_cubic_spline(repeated, ys, 4, 2.0f), 0.0f);
  EXPECT_EQ(math_cubic_spline(falling, ys, 4, 2.5f), 0.0f);
  float H[8], M[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(math_cubic_spline_setup(repeated, ys, 3, H, M), 0);
  EXPECT_EQ(M[0], 7.0f);  // untouched
}
