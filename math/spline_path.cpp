/*
 * Builds and samples a path of cubic curve pieces held in one flat caller buffer. spl_init comes
 * first, because adding points relies on its capacity and its zero fill; points then go in path
 * order, a tangent build follows, and sampling reads the result. A node's segment is the distance
 * or caller-given value to the next node, and its tangent is the position change per unit of that
 * value, so segments must be in place before tangents are computed. The build and smoothing passes
 * rewrite tangents only; positions, segments and the total stay as added.
 */
#include "math/spline_path.h"

#include <cstring>

#include "math/matrix.h"
#include "math/scalar.h"
#include "math/vec3.h"
#include "math/vector.h"

namespace {

// The header and nodes live in a caller's byte buffer of any alignment, so
// every field goes through memcpy.
struct Header {
  int32_t size;
  int16_t count;
  int16_t capacity;
  float total;
};
static_assert(sizeof(Header) == SPLINE_HEADER_SIZE);

// Rows hold the weights for s³, s², s and 1; columns apply to p0, p1, t0 and t1, which is the row
// order of g in spl_hermite. The two orders must change together.
constexpr Matrix4 kHermiteBasis = {{{2, -2, 1, 1}, {-3, 3, -2, -1}, {0, 0, 1, 0}, {1, 0, 0, 0}}};

Header load_header(const void* buf) {
  Header h;
  std::memcpy(&h, buf, sizeof h);
  return h;
}

void store_header(void* buf, const Header& h) {
  std::memcpy(buf, &h, sizeof h);
}

const unsigned char* node_bytes(const void* nodes, int i) {
  return static_cast<const unsigned char*>(nodes) + static_cast<size_t>(i) * sizeof(SplineNode);
}

SplineNode load_node(const void* nodes, int i) {
  SplineNode n;
  std::memcpy(&n, node_bytes(nodes, i), sizeof n);
  return n;
}

// The const_cast only lets reads and writes share node_bytes; nodes must point at writable memory.
void store_node(void* nodes, int i, const SplineNode& n) {
  std::memcpy(const_cast<unsigned char*>(node_bytes(nodes, i)), &n, sizeof n);
}

const void* nodes_of(const void* buf) {
  return static_cast<const unsigned char*>(buf) + SPLINE_HEADER_SIZE;
}
void* nodes_of(void* buf) {
  return static_cast<unsigned char*>(buf) + SPLINE_HEADER_SIZE;
}

// Nodes in use, never beyond the capacity the buffer was set up with (a
// hand-made header cannot make the operations run past the buffer).
int live_count(const Header& h) {
  if (h.capacity <= 0 || h.count <= 0) return 0;
  return h.count < h.capacity ? h.count : h.capacity;
}

float distance(const Vector3& a, const Vector3& b) {
  return math_sqrtf(vec_dist_sq(&a, &b));
}

void set_tangent(void* nodes, int i, const Vector3& t) {
  SplineNode n = load_node(nodes, i);
  n.tangent = t;
  store_node(nodes, i, n);
}

// A null value means the segment is measured as the straight distance. The segment belongs to the
// earlier node, so adding a point completes its predecessor. Adding (0, 0, 0), (3, 0, 0) and (3,
// 4, 0) to a fresh buffer gives segments 3, 4, 0 and a total of 7.
void* add_point(void* buf, const Vector3* p, const float* value) {
  Header h = load_header(buf);
  if (h.capacity <= 0) return nullptr;
  // A full buffer takes no more nodes: the next one would land past its end.
  if (h.count >= h.capacity) return nullptr;
  void* nodes = nodes_of(buf);
  if (h.count > 0) {
    SplineNode prev = load_node(nodes, h.count - 1);
    prev.segment = value ? *value : distance(prev.position, *p);
    h.total += prev.segment;
    store_node(nodes, h.count - 1, prev);
  } else {
    h.total = 0.0f;
  }
  // Loaded rather than built anew, so tangent and segment keep what the buffer holds, which is
  // zero after spl_init.
  SplineNode n = load_node(nodes, h.count);
  n.position = *p;
  store_node(nodes, h.count, n);
  h.count = static_cast<int16_t>(h.count + 1);
  store_header(buf, h);
  return buf;
}

Vector3 point_at_distance(const void* buf, float d) {
  const Header h = load_header(buf);
  const int count = live_count(h);
  if (count == 0) return Vector3{0, 0, 0};
  const void* nodes = nodes_of(buf);
  if (count == 1) return load_node(nodes, 0).position;
  int i = 0;
  float acc = 0.0f;
  // The count - 2 limit keeps node i + 1 readable and sends a distance past the end to the last
  // segment with t above 1. With segments 3 and 4, d = 5 stops at i = 1 with acc = 3, so t = 2 / 4
  // = 0.5.
  while (d > acc + load_node(nodes, i).segment && i < count - 2) {
    acc += load_node(nodes, i).segment;
    ++i;
  }
  const SplineNode a = load_node(nodes, i);
  const SplineNode b = load_node(nodes, i + 1);
  const float t = (d - acc) / a.segment;
  // Stored tangents are per unit of segment, while the curve parameter runs from 0 to 1 over it,
  // so both ends are stretched by this segment's value, not each by its own node's.
  const Vector3 t0 = vec3_scaled(a.tangent, a.segment);
  const Vector3 t1 = vec3_scaled(b.tangent, a.segment);
  Vector3 out;
  spl_hermite(&out, &a.position, &t0, &b.position, &t1, t);
  return out;
}

}  // namespace

// A size of 100 gives 88 / 28 = 3 nodes and leaves the last 4 bytes unused.
uint32_t spl_capacity_for_size(int32_t size) {
  if (size < SPLINE_HEADER_SIZE) return 0;
  return (static_cast<uint32_t>(size) - SPLINE_HEADER_SIZE) / sizeof(SplineNode);
}

uint32_t spl_init(void* buf, int32_t size) {
  // Too small for the header itself: writing it would overrun the buffer.
  if (size < SPLINE_HEADER_SIZE) return 0;
  uint32_t capacity = spl_capacity_for_size(size);
  // The header keeps the capacity in a signed 16-bit field, so a larger number would not survive
  // the cast below.
  if (capacity > static_cast<uint32_t>(SPLINE_MAX_CAPACITY)) capacity = SPLINE_MAX_CAPACITY;
  std::memset(buf, 0, static_cast<size_t>(size));
  store_header(buf, Header{size, 0, static_cast<int16_t>(capacity), 0.0f});
  return capacity;
}

SplineNode* spl_nodes(void* buf) {
  return static_cast<SplineNode*>(nodes_of(buf));
}

float spl_total_length(const void* buf) {
  return load_header(buf).total;
}

void* spl_add_point(void* buf, const Vector3* p) {
  return add_point(buf, p, nullptr);
}

void* spl_add_point_timed(void* buf, const Vector3* p, float value) {
  return add_point(buf, p, &value);
}

// Picks the tangent that makes the curve's second derivative zero at node i, given the tangent at
// i + 1. On a straight run at unit speed that is (3 - 1) / 2 = 1, so a matching neighbour is
// reproduced.
Vector3* spl_start_tangent(Vector3* out, const SplineNode* nodes, int i) {
  const SplineNode a = load_node(nodes, i);
  const SplineNode b = load_node(nodes, i + 1);
  const Vector3 chord = vec3_scaled(vec3_sub(b.position, a.position), 3.0f);
  const Vector3 v{chord.x / a.segment, chord.y / a.segment, chord.z / a.segment};
  *out = vec3_scaled(vec3_sub(v, b.tangent), 0.5f);
  return out;
}

// Mirror of spl_start_tangent: zero second derivative at node i, seen from the segment arriving
// from i - 1.
Vector3* spl_end_tangent(Vector3* out, const SplineNode* nodes, int i) {
  const SplineNode a = load_node(nodes, i - 1);
  const SplineNode b = load_node(nodes, i);
  const Vector3 chord = vec3_scaled(vec3_sub(b.position, a.position), 3.0f);
  const Vector3 v{chord.x / a.segment, chord.y / a.segment, chord.z / a.segment};
  *out = vec3_scaled(vec3_sub(v, a.tangent), 0.5f);
  return out;
}

void spl_build_tangents(void* buf) {
  const int count = live_count(load_header(buf));
  if (count < 2) return;
  void* nodes = nodes_of(buf);
  const auto* view = static_cast<const SplineNode*>(nodes);
  for (int i = 1; i <= count - 2; ++i) {
    const Vector3 p = load_node(nodes, i).position;
    const Vector3 to_next = vec3_sub(load_node(nodes, i + 1).position, p);
    const Vector3 to_prev = vec3_sub(load_node(nodes, i - 1).position, p);
    Vector3 a, b;
    vec_normalize(&a, &to_next);
    vec_normalize(&b, &to_prev);
    // The difference of the two unit directions ignores how far away the neighbours are. For (0,
    // 0, 0), (1, 0, 0), (1, 1, 0) the middle tangent is (0, 1, 0) - (-1, 0, 0), normalised to
    // about (0.71, 0.71, 0). A path that doubles straight back gives zero.
    Vector3 t = vec3_sub(a, b);
    vec_normalize(&t, &t);
    set_tangent(nodes, i, t);
  }
  Vector3 t;
  // The ends come after the loop because each is derived from its neighbour's tangent.
  spl_start_tangent(&t, view, 0);
  set_tangent(nodes, 0, t);
  spl_end_tangent(&t, view, count - 1);
  set_tangent(nodes, count - 1, t);
}

// One relaxation pass toward a curve whose second derivative is continuous across the nodes;
// repeating it carries the influence of each node further along the path.
void spl_smooth(void* buf) {
  const int count = live_count(load_header(buf));
  if (count < 2) return;
  void* nodes = nodes_of(buf);
  const auto* view = static_cast<const SplineNode*>(nodes);
  // Each new tangent is written one node behind, so every estimate still
  // sees the old tangents of both neighbours.
  Vector3 carry;
  spl_start_tangent(&carry, view, 0);
  for (int r = 1; r <= count - 2; ++r) {
    Vector3 arriving, leaving;
    spl_end_tangent(&arriving, view, r);
    spl_start_tangent(&leaving, view, r);
    const float s_prev = load_node(nodes, r - 1).segment;
    const float s_next = load_node(nodes, r).segment;
    // The weights are crossed so that the shorter side counts more: with s_prev = 1 and s_next =
    // 3, the arriving estimate gets 0.75 and the leaving one 0.25.
    const float w = 1.0f / (s_prev + s_next);
    const Vector3 estimate =
        vec3_scaled(vec3_add(vec3_scaled(arriving, s_next), vec3_scaled(leaving, s_prev)), w);
    set_tangent(nodes, r - 1, carry);
    carry = estimate;
  }
  Vector3 last;
  // Must be computed before carry is stored, since it reads the old tangent of node count - 2.
  spl_end_tangent(&last, view, count - 1);
  set_tangent(nodes, count - 1, last);
  set_tangent(nodes, count - 2, carry);
}

int spl_constrain_speeds(void* buf) {
  const int count = live_count(load_header(buf));
  if (count < 2) return 0;
  void* nodes = nodes_of(buf);
  for (int i = 1; i <= count - 2; ++i) {
    const SplineNode prev = load_node(nodes, i - 1);
    const SplineNode cur = load_node(nodes, i);
    const SplineNode next = load_node(nodes, i + 1);
    const float a = distance(cur.position, prev.position) / prev.segment;
    const float b = distance(next.position, cur.position) / cur.segment;
    // Damps the tangent where the mean speeds on the two sides differ: equal speeds give 1, speeds
    // 1 and 3 give 12 / 16 = 0.75. Segments measured as distances make both speeds 1, so this
    // matters for timed paths. The end nodes are left alone.
    const float f = 4.0f * a * b / ((a + b) * (a + b));
    set_tangent(nodes, i, vec3_scaled(cur.tangent, f));
  }
  return count - 1;
}

int spl_halve_tangents(void* buf) {
  const int count = live_count(load_header(buf));
  void* nodes = nodes_of(buf);
  for (int i = 0; i < count; ++i) set_tangent(nodes, i, vec3_scaled(load_node(nodes, i).tangent, 0.5f));
  return count;
}

void spl_build_smooth(void* buf) {
  spl_build_tangents(buf);
  for (int k = 0; k < 3; ++k) spl_smooth(buf);
}

void spl_build_timed(void* buf) {
  spl_build_tangents(buf);
  spl_smooth_timed(buf);
}

void spl_build_timed_smooth(void* buf) {
  spl_build_tangents(buf);
  for (int k = 0; k < 3; ++k) spl_smooth_timed(buf);
}

// The constraint runs last, because smoothing recomputes the tangents and would discard the
// damping.
void spl_smooth_timed(void* buf) {
  spl_smooth(buf);
  spl_constrain_speeds(buf);
}

// Works on the tangents already present, so repeated calls keep shrinking them.
void spl_halve_constrain(void* buf) {
  spl_halve_tangents(buf);
  spl_constrain_speeds(buf);
}

// For a path built with timed points the total is the sum of the given values, so fraction is a
// share of time rather than of length.
Vector3* spl_point_at(Vector3* out, const void* buf, float fraction) {
  *out = point_at_distance(buf, fraction * load_header(buf).total);
  return out;
}

Vector3* spl_point_at_distance(Vector3* out, const void* buf, float distance) {
  *out = point_at_distance(buf, distance);
  return out;
}

Vector3* spl_hermite(Vector3* out, const Vector3* p0, const Vector3* t0, const Vector3* p1, const Vector3* t1,
                     float s) {
  const Matrix4 g = {{{p0->x, p0->y, p0->z, 0},
                      {p1->x, p1->y, p1->z, 0},
                      {t0->x, t0->y, t0->z, 0},
                      {t1->x, t1->y, t1->z, 0}}};
  Matrix4 c;
  mtx_multiply(&c, &g, &kHermiteBasis);
  const Vector3 powers{s * s * s, s * s, s};
  return mtx_transform_point(out, &c, &powers);
}
