/*
 * Flat geometry on vectors, lines, segments, circles and quads, followed by a small cubic spline.
 * Quads and segments are turned into oriented boxes, and their overlap tests look for an axis on
 * which the two shadows stay apart. The line tests work from the signs of cross products or from
 * slopes, with vertical lines handled separately. The spline first solves for second derivatives
 * at the samples, then evaluates the one interval that holds x. Nothing is kept between calls.
 */
#include "math/geom2d.h"

#include "math/scalar.h"

namespace {

// A squared length under this counts as zero, which means lengths below 0.00001.
constexpr float kZeroLenSq = 1e-10f;

inline Vector2 sub(const Vector2& a, const Vector2& b) {
  return Vector2{a.x - b.x, a.y - b.y};
}
inline float dot(const Vector2& a, const Vector2& b) {
  return a.x * b.x + a.y * b.y;
}

// A quad (or a segment) seen as an oriented box.
struct Box {
  Vector2 centre;
  Vector2 axes[2];  // u, v
  Vector2 ext;      // half extents along u and v
};

// Corners are stored in rows, so 0-1 and 1-3 are adjacent edges and 0-3 is a diagonal. Only those
// two edges set the axes and extents, so the quad must be a rectangle for the box to match it.
// Corners (0,0), (4,0), (0,2), (4,2) give centre (2,1) and half extents (2,1).
Box quad_box(const QuadCorners* q) {
  const Vector2* c = q->corner;
  Box b;
  b.centre =
      Vector2{(c[0].x + c[1].x + c[2].x + c[3].x) * 0.25f, (c[0].y + c[1].y + c[2].y + c[3].y) * 0.25f};
  const Vector2 u = sub(c[1], c[0]);
  const Vector2 v = sub(c[3], c[1]);
  v2_normalize(&b.axes[0], &u);
  v2_normalize(&b.axes[1], &v);
  b.ext = Vector2{v2_dist(&c[0], &c[1]) * 0.5f, v2_dist(&c[1], &c[3]) * 0.5f};
  return b;
}

// Segments are thin boxes this wide on each side, so that a segment that
// runs along an edge still meets it.
constexpr float kSegmentHalfWidth = 0.01f;

Box segment_box(const Vector2* a, const Vector2* b) {
  Box s;
  s.centre = Vector2{(a->x + b->x) * 0.5f, (a->y + b->y) * 0.5f};
  const Vector2 ab = sub(*a, *b);
  // The segment turned by a quarter, so the thin extent lies across it and half its length along
  // it. The ends are not extended.
  const Vector2 n{-ab.y, ab.x};
  v2_normalize(&s.axes[0], &n);
  v2_normalize(&s.axes[1], &ab);
  s.ext = Vector2{kSegmentHalfWidth, v2_dist(a, b) * 0.5f};
  return s;
}

// Separating-axis test of two boxes on each of the given axes, in order.
int boxes_overlap(const Box& p, const Box& q, const Vector2* const* axes, int count) {
  // One axis with a gap proves the boxes apart. For two rectangles the four edge directions are
  // enough, so callers must pass all of them before a 1 means overlap.
  const Vector2 d = sub(p.centre, q.centre);
  for (int i = 0; i < count; ++i)
    if (!v2_box_pair_axis_overlap(&p.ext, &q.ext, p.axes, q.axes, axes[i], &d)) return 0;
  return 1;
}

}  // namespace

Vector2* v2_set(Vector2* dst, float x, float y) {
  *dst = Vector2{x, y};
  return dst;
}

Vector2* v2_sub(Vector2* dst, const Vector2* a, const Vector2* b) {
  *dst = sub(*a, *b);
  return dst;
}

float v2_dot(const Vector2* a, const Vector2* b) {
  return dot(*a, *b);
}

float v2_cross(const Vector2* a, const Vector2* b) {
  return a->x * b->y - a->y * b->x;
}

float v2_len_sq(const Vector2* v) {
  const float s = dot(*v, *v);
  return s < kZeroLenSq ? 0.0f : s;
}

float v2_len(const Vector2* v) {
  const float s = dot(*v, *v);
  return s < kZeroLenSq ? 0.0f : math_sqrtf(s);
}

float v2_dist_sq(const Vector2* a, const Vector2* b) {
  const Vector2 d = sub(*a, *b);
  // Unlike v2_len_sq, tiny values are not snapped to 0 here.
  return dot(d, d);
}

float v2_dist(const Vector2* a, const Vector2* b) {
  const Vector2 d = sub(*a, *b);
  return v2_len(&d);
}

Vector2* v2_normalize(Vector2* dst, const Vector2* v) {
  const float s = dot(*v, *v);
  // Only an exact zero is refused, so a vector that v2_len reports as 0 can still be given unit
  // length. A zero result has no shadow on any axis and thus never separates two boxes. dst may be
  // v itself.
  if (s == 0.0f) {
    *dst = Vector2{0, 0};
    return dst;
  }
  const float k = 1.0f / math_sqrtf(s);
  *dst = Vector2{v->x * k, v->y * k};
  return dst;
}

float v2_point_line_dist(const Vector2* a, const Vector2* b, const Vector2* p) {
  const Vector2 ab = sub(*b, *a);
  const Vector2 ap = sub(*p, *a);
  const float len = v2_len(&ab);
  if (len == 0.0f) return 0.0f;
  // The cross product is the parallelogram's area, and dividing by its base leaves the height. For
  // a (0,0), b (4,0), p (1,3) that is 12 / 4 = 3. The line is unbounded, and one without length
  // answers 0.
  return math_fabsf(v2_cross(&ab, &ap)) / len;
}

int v2_orientation(const Vector2* a, const Vector2* b, const Vector2* c) {
  // With y pointing up, 0 is a left turn, 2 a right turn and 1 a straight line. The test for
  // straight is exact, with no tolerance.
  const float k = (b->x - a->x) * (c->y - a->y) - (b->y - a->y) * (c->x - a->x);
  if (k > 0.0f) return 0;
  if (k < 0.0f) return 2;
  return 1;
}

int v2_sides_differ(const Vector2* a, const Vector2* b, const Vector2* c, const Vector2* d) {
  // Lying on the line counts as a side of its own, so a point on it differs from a point off it.
  return v2_orientation(a, b, c) != v2_orientation(a, b, d) ? 1 : 0;
}

int v2_segments_cross(const Vector2* a, const Vector2* b, const Vector2* c, const Vector2* d) {
  // Each segment must have its ends on different sides of the other. An end resting on the other
  // segment counts as crossing, but two segments on one line do not.
  if (!v2_sides_differ(a, b, c, d)) return 0;
  return v2_sides_differ(c, d, a, b);
}

namespace {

// The line through a and b as L(p) = (b.y - a.y)·p.x + (a.x - b.x)·p.y + k.
float line_value(const Vector2& a, const Vector2& b, const Vector2& p) {
  // Chosen so that the value at a is 0; the sign then tells the side of the line.
  const float k = -((b.y - a.y) * a.x + a.y * (a.x - b.x));
  return (b.y - a.y) * p.x + (a.x - b.x) * p.y + k;
}

}  // namespace

int v2_segments_touch(const Vector2* a, const Vector2* b, const Vector2* c, const Vector2* d) {
  // Only a strictly positive product, both ends on the same side, rules contact out. Segments on
  // one line give zeros throughout and answer 1 wherever they lie on it, where v2_segments_cross
  // answers 0.
  if (line_value(*a, *b, *c) * line_value(*a, *b, *d) > 0.0f) return 0;
  if (line_value(*c, *d, *a) * line_value(*c, *d, *b) > 0.0f) return 0;
  return 1;
}

int v2_line_intersect(Vector2* out, const Vector2* p1, const Vector2* p2, const Vector2* p3,
                      const Vector2* p4) {
  // Copied first so that out may be one of the input points.
  const Vector2 a = *p1, b = *p2, c = *p3, d = *p4;
  // Zero when the directions are parallel, which includes two equal lines; out then receives the
  // first point. Otherwise the crossing is of whole lines and may lie outside both segments.
  const float e = (d.x - c.x) * (b.y - a.y) - (b.x - a.x) * (d.y - c.y);
  if (e == 0.0f) {
    *out = a;
    return 0;
  }
  const float x = ((b.x - a.x) * (d.x * c.y - c.x * d.y) - (d.x - c.x) * (a.y * b.x - b.y * a.x)) / e;
  const float y = ((b.y - a.y) * (c.x * d.y - d.x * c.y) - (d.y - c.y) * (b.y * a.x - a.y * b.x)) / (-e);
  *out = Vector2{x, y};
  return 1;
}

namespace {

// The ends may come in either order and are included.
inline bool in_range(float v, float p, float q) {
  const float lo = p < q ? p : q;
  const float hi = p < q ? q : p;
  return lo <= v && v <= hi;
}

}  // namespace

int v2_segment_intersect(Vector2* out, const Vector2* a1, const Vector2* a2, const Vector2* b1,
                         const Vector2* b2) {
  const Vector2 A1 = *a1, A2 = *a2, B1 = *b1, B2 = *b2;
  float x, y;
  // A vertical line has no slope, so x is taken from it and y from the other line. Two vertical
  // lines count as parallel.
  if (A1.x == A2.x) {
    if (B1.x == B2.x) {
      *out = Vector2{0, 0};
      return 0;
    }
    const float sb = (B2.y - B1.y) / (B2.x - B1.x);
    x = A1.x;
    y = x * sb + (B2.y - B2.x * sb);
  } else {
    const float sa = (A2.y - A1.y) / (A2.x - A1.x);
    const float ia = A2.y - A2.x * sa;
    if (B1.x == B2.x) {
      x = B1.x;
      y = ia + x * sa;
    } else {
      const float sb = (B2.y - B1.y) / (B2.x - B1.x);
      // Parallel segments answer 0 even if they overlap, with out set to the origin.
      if (sb == sa) {
        *out = Vector2{0, 0};
        return 0;
      }
      // Both lines give the same y here. For (0,0)-(4,4) and (0,4)-(4,0), the slopes are 1 and -1
      // and the intercepts 0 and 4, so x = -4 / -2 = 2.
      x = (ia - (B2.y - B2.x * sb)) / (sb - sa);
      y = ia + sa * x;
    }
  }
  *out = Vector2{x, y};
  // out already holds the crossing of the lines, even when the answer is 0 because it lies beyond
  // an end.
  return (in_range(x, A1.x, A2.x) && in_range(y, A1.y, A2.y) && in_range(x, B1.x, B2.x) &&
          in_range(y, B1.y, B2.y))
             ? 1
             : 0;
}

int v2_foot_on_line(Vector2* out, const Vector2* a, const Vector2* b, const Vector2* p) {
  const Vector2 A = *a, B = *b, P = *p;
  Vector2 foot;
  // Level and upright lines are answered directly, since the slope or its negative inverse would
  // divide by zero.
  if (A.x == B.x) {
    foot = Vector2{A.x, P.y};
  } else if (A.y == B.y) {
    foot = Vector2{P.x, A.y};
  } else {
    const float s = (B.y - A.y) / (B.x - A.x);
    // The perpendicular through p meets the line at the foot. For a line of slope 1 through the
    // origin and p (0,2), g is -1, h is 2 and i is 0, giving (1,1). The slopes have opposite
    // signs, so s - g is not zero.
    const float g = -1.0f / s;
    const float h = P.y - g * P.x;
    const float i = A.y - A.x * s;
    foot = Vector2{(h - i) / (s - g), (s * h - g * i) / (s - g)};
  }
  *out = foot;
  return (foot.x <= A.x && foot.x >= B.x && foot.y <= A.y && foot.y >= B.y) ? 1 : 0;
}

int v2_segment_circle(const Vector2* c, float r, const Vector2* a, const Vector2* b) {
  const Vector2 p = sub(*b, *a);
  const Vector2 q = sub(*c, *a);
  // The projection of the centre onto the segment, scaled by its length. Below 0 the nearest point
  // is a, above pp it is b, and between them it lies inside the segment.
  const float k = dot(p, q);
  const float rr = r * r;
  if (k < 0.0f) return rr >= v2_len_sq(&q) ? 1 : 0;
  const float pp = dot(p, p);
  if (pp < k) return rr >= v2_dist_sq(c, b) ? 1 : 0;
  // Pythagoras without a root: for a (0,0), b (4,0), c (1,3) it is 10 - 16 / 16 = 9, so radius 3
  // just touches and counts. The guard avoids dividing by zero for a segment without length, which
  // answers 0.
  if (pp != 0.0f) return rr >= dot(q, q) - k * k / pp ? 1 : 0;
  return 0;
}

int v2_point_in_quad(const QuadCorners* quad, const Vector2* p) {
  const Box b = quad_box(quad);
  const Vector2 d = sub(b.centre, *p);
  // A point has no directions of its own, so the quad's two axes suffice. Points on the border are
  // inside.
  return (v2_box_axis_overlap(&b.ext, b.axes, &b.axes[0], &d, 0.0f) &&
          v2_box_axis_overlap(&b.ext, b.axes, &b.axes[1], &d, 0.0f))
             ? 1
             : 0;
}

int v2_circle_vs_quad(const QuadCorners* quad, const Vector2* c, float r) {
  const Vector2* k = quad->corner;
  // Bit 4 records contact with an edge and ends the loop. Bits 0 to 3 record that the whole circle
  // lies on the inner side of that edge; all four together mean it is inside without touching the
  // border.
  unsigned flags = 0;
  for (int i = 0; i < 4 && !(flags & 0x10u); ++i) {
    const Vector2& start = k[QUAD_PERIMETER_ORDER[i]];
    const Vector2& end = k[QUAD_PERIMETER_ORDER[(i + 1) % 4]];
    const Vector2& next = k[QUAD_PERIMETER_ORDER[(i + 2) % 4]];
    if (v2_segment_circle(c, r, &start, &end)) {
      flags |= 0x10u;
    } else {
      Vector2 foot;
      v2_foot_on_line(&foot, &start, &end, c);
      // At a right-angled corner the next edge points straight into the quad, so the dot product
      // below is the centre's signed distance from this edge.
      Vector2 inward = sub(next, end);
      v2_normalize(&inward, &inward);
      const Vector2 to_centre = sub(*c, foot);
      // In a 4 by 4 square, a circle of radius 1 at the middle gives 2 - 1 = 1 on each edge, so
      // all four bits are set.
      if (dot(inward, to_centre) - r >= 0.0f) flags |= 1u << i;
    }
  }
  return ((flags & 0x10u) || (flags & 0xFu) == 0xFu) ? 1 : 0;
}

int v2_segment_vs_quad(const QuadCorners* quad, const Vector2* a, const Vector2* b) {
  const Box q = quad_box(quad);
  const Box s = segment_box(a, b);
  const Vector2* axes[4] = {&q.axes[0], &q.axes[1], &s.axes[0], &s.axes[1]};
  return boxes_overlap(q, s, axes, 4);
}

int v2_quad_vs_quad(const QuadCorners* qa, const QuadCorners* qb) {
  const Box a = quad_box(qa);
  const Box b = quad_box(qb);
  const Vector2* axes[4] = {&a.axes[0], &a.axes[1], &b.axes[0], &b.axes[1]};
  return boxes_overlap(a, b, axes, 4);
}

namespace {

inline float box_reach(const Vector2* ext, const Vector2* axes, const Vector2* axis) {
  // Half the length of the box's shadow on the axis. Half extents (2,1) reach 2 along u and about
  // 2.12 on a diagonal axis.
  return math_fabsf(dot(*axis, axes[0])) * ext->x + math_fabsf(dot(*axis, axes[1])) * ext->y;
}

}  // namespace

int v2_box_axis_overlap(const Vector2* ext, const Vector2* axes, const Vector2* axis, const Vector2* d,
                        float margin) {
  // The sign of d does not matter, and a shared border counts as overlap. An axis of another
  // length scales both sides alike, but not the margin, which is in plain units only for a unit
  // axis.
  return math_fabsf(dot(*axis, *d)) <= box_reach(ext, axes, axis) + margin ? 1 : 0;
}

int v2_box_pair_axis_overlap(const Vector2* ext_a, const Vector2* ext_b, const Vector2* axes_a,
                             const Vector2* axes_b, const Vector2* axis, const Vector2* d) {
  return math_fabsf(dot(*axis, *d)) <= box_reach(ext_a, axes_a, axis) + box_reach(ext_b, axes_b, axis) ? 1
                                                                                                       : 0;
}

namespace {

// Size of the fixed arrays in both spline functions.
constexpr int kSplineMaxSamples = 8;

}  // namespace

float math_cubic_spline(const float* xs, const float* ys, int n, float x) {
  if (n < 2 || n > kSplineMaxSamples) return 0.0f;
  // Outside the samples the answer is 0, with no extrapolation. The negated form also turns away
  // an x that is not a number.
  if (!(xs[0] <= x && x <= xs[n - 1])) return 0.0f;
  // A repeated or falling x leaves an interval of zero or negative width
  // whose second derivatives the setup never computes.
  for (int i = 1; i < n; ++i)
    if (!(xs[i] > xs[i - 1])) return 0.0f;
  // Returns samples exactly, and covers the last x, which the half-open intervals below leave out.
  for (int i = 0; i < n; ++i)
    if (xs[i] == x) return ys[i];
  float X[kSplineMaxSamples], Y[kSplineMaxSamples];
  float H[kSplineMaxSamples] = {};
  float M[kSplineMaxSamples] = {};
  for (int i = 0; i < n; ++i) {
    X[i] = xs[i];
    Y[i] = ys[i];
  }
  if (!math_cubic_spline_setup(X, Y, n - 1, H, M)) return 0.0f;
  for (int i = 1; i < n; ++i) {
    if (X[i - 1] <= x && x < X[i]) {
      // A and B are the distances to the right and left samples. With zero second derivatives the
      // formula becomes a straight line: from (0,0) to (2,4), x 0.5 gives 1.
      const float h = H[i];
      const float A = X[i] - x;
      const float B = x - X[i - 1];
      return (A * A * A * M[i - 1] + B * B * B * M[i] + A * (6.0f * Y[i - 1] - M[i - 1] * h * h) +
              B * (6.0f * Y[i] - M[i] * h * h)) /
             h / 6.0f;
    }
  }
  return 0.0f;
}

// m counts intervals, one less than the samples, and must stay below kSplineMaxSamples, as it is
// not checked here. H[i] is the width ending at sample i, so H[0] is not written.
int math_cubic_spline_setup(const float* X, const float* Y, int m, float* H, float* M) {
  for (int i = 1; i <= m; ++i) {
    H[i] = X[i] - X[i - 1];
    if (H[i] == 0.0f) return 0;
  }
  // One interval has no inner sample to solve for, so it becomes a straight line.
  if (m < 2) {
    for (int i = 0; i <= m; ++i) M[i] = 0.0f;
    return 1;
  }
  // Rows 1..m-1 of M[i-1] + D[i]·M[i] + r[i]·M[i+1] = B[i], with the end
  // conditions M[0] = M[1] and M[m] = M[m-1] folded into the diagonal.
  float diag[kSplineMaxSamples], upper[kSplineMaxSamples], rhs[kSplineMaxSamples];
  for (int i = 1; i <= m - 1; ++i) {
    const float r = H[i + 1] / H[i];
    diag[i] = 2.0f * (1.0f + r);
    upper[i] = r;
    rhs[i] = 6.0f * ((Y[i + 1] - Y[i]) / (H[i] * H[i + 1]) - (Y[i] - Y[i - 1]) / (H[i] * H[i]));
  }
  // The folding must come before elimination. For samples 0, 1, 4 at x 0, 1, 2 the single row has
  // diagonal 4 + 1 + 1 = 6 and right side 12, so each second derivative is 2, that of x squared.
  diag[1] += 1.0f;
  diag[m - 1] += upper[m - 1];
  upper[m - 1] = 0.0f;
  // Forward elimination (the sub-diagonal is 1), then back substitution.
  for (int i = 2; i <= m - 1; ++i) {
    // With rising x the diagonal outweighs its neighbours, so the pivots stay above zero and no
    // row exchange is needed.
    const float f = 1.0f / diag[i - 1];
    diag[i] -= f * upper[i - 1];
    rhs[i] -= f * rhs[i - 1];
  }
  M[m - 1] = rhs[m - 1] / diag[m - 1];
  for (int i = m - 2; i >= 1; --i) M[i] = (rhs[i] - upper[i] * M[i + 1]) / diag[i];
  // The end values were left out of the system and are copied from their neighbours last.
  M[0] = M[1];
  M[m] = M[m - 1];
  return 1;
}
