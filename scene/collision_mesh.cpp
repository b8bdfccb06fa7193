#include "scene/collision_mesh.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "compat/win32/windows.h"
#include "math/matrix.h"
#include "math/scalar.h"
#include "math/vec3.h"
#include "math/vector.h"
#include "resources/model_pool.h"
#include "scene/collision_mesh_internal.h"
#include "scene/collision_scratch_internal.h"

namespace {

// Among equal t the first candidate found stays: a candidate must be
// strictly nearer than the best so far.
constexpr float kBestTStart = 999.9f;
constexpr float kBestSphereStart = 1e12f;
// A segment running along (or almost along) a triangle's plane is treated
// as approaching it very slowly from the front.
constexpr float kFrontDenominator = -1e-5f;
constexpr float kIdentityTolerance = 1e-5f;
constexpr float kDropLength = 10000.0f;
constexpr float kMinEdgeLength = 1e-5f;
constexpr float kEdgeSearchStart = 1e13f;
constexpr float kSegmentSphereMinLenSq = 1e-9f;
constexpr float kHalfPi = 1.57079637f;
// How near a column border (in cells) the vertical ray's point must lie
// for the column beyond it to be examined too.
constexpr float kBorderBand = 1e-3f;

// A registered mesh: the payload copy and its header. The registry checked
// every offset, count and index of the payload before accepting it, and
// that every record array starts on a multiple of 4 in the 4-aligned copy,
// so the accessors below stay inside the copy and read aligned records.
struct Mesh {
  // Both pointers hold the same address: offsets in the header count bytes from it. A Mesh owns
  // nothing and is usable only as long as the record's payload stays in place.
  const uint8_t* base;
  const CollisionMesh* h;
};

bool open_mesh(const CollisionMeshRecord* rec, Mesh* m) {
  if (!rec || !rec->mesh) return false;
  m->base = rec->mesh;
  m->h = reinterpret_cast<const CollisionMesh*>(rec->mesh);
  return true;
}

template <class T>
const T* at(const Mesh& m, uint32_t offset) {
  // The offset is in bytes. Callers add their element index after this cast, so it is scaled by
  // the element size; adding it to the offset instead would land inside an element.
  return reinterpret_cast<const T*>(m.base + offset);
}

const CollisionCell* cell_at(const Mesh& m, int32_t i) {
  return at<CollisionCell>(m, m.h->cells) + i;
}

const CollisionTriangle* cell_triangles(const Mesh& m, const CollisionCell* c) {
  return at<CollisionTriangle>(m, c->triangles);
}

const CollisionLargeTriangle* large_at(const Mesh& m, int32_t i) {
  return at<CollisionLargeTriangle>(m, m.h->large_triangles) + i;
}

const CollisionLevel* level_at(const Mesh& m, int32_t u) {
  return at<CollisionLevel>(m, m.h->levels) + u;
}

const int32_t* node_children(const CollisionNode* n) {
  return reinterpret_cast<const int32_t*>(n + 1);
}

bool is_zero(const Vector3& v) {
  return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// The inverse of a placement; false when it cannot be inverted (the
// inverse would be left unwritten, and a query through it meaningless).
bool invert(const Matrix4* m, Matrix4* inverse) {
  static const Matrix4 kZero{};
  *inverse = kZero;
  mtx_inverse(inverse, m);
  // All zero bits can serve as the mark for "not written" because no real inverse is the zero
  // matrix.
  return std::memcmp(inverse, &kZero, sizeof kZero) != 0;
}

Vector3 translation_of(const Matrix4* m) {
  // Row 3 holds the translation and rows 0 to 2 hold the images of the local axes; the box code in
  // cm_mesh_segment_tri relies on the same layout.
  return Vector3{m->m[3][0], m->m[3][1], m->m[3][2]};
}

void write_normal(Vector3* out, const Matrix4* matrix, const Vector3& n) {
  if (!out) return;
  if (matrix)
    mtx_transform_dir(out, matrix, &n);
  else
    *out = n;
}

// The back-side test, the clamped denominator and t within [0, 1]: where
// start + t * delta meets the triangle's plane.
// `clamped`, when given, tells whether the denominator was clamped.
bool plane_crossing(const Vector3* c, const Vector3* n, const Vector3* start, const Vector3* delta, float* t,
                    bool* clamped = nullptr) {
  float a = vec3_dot(*delta, *n);
  if (a > 0.0f) return false;  // from the back side
  if (clamped) *clamped = a > kFrontDenominator;
  if (a > kFrontDenominator) a = kFrontDenominator;
  *t = vec3_dot(vec3_sub(c[0], *start), *n) / a;
  return *t >= 0.0f && *t <= 1.0f;
}

// Whether p lies on the inner side of the triangle edge a -> b in the XZ
// plane (the side cm_edge_side_xz calls 2). A point on the edge's line belongs to exactly one of the two
// triangles that share the edge, which run it in opposite directions: the
// one it would lie inside if moved a hair toward +x, then toward +z. So a
// vertical ray over a shared edge or vertex of a surface always finds
// ground, and finds it once; moved that way, a point on a cell border lands
// in the cell the column index gives it.
// The side is taken as (a - p) x (b - p), which swapping a and b negates
// exactly in floats as well, so both triangles see the same value.
bool owns_xz(const Vector3& a, const Vector3& b, const Vector3& p) {
  const float s = (a.x - p.x) * (b.z - p.z) - (a.z - p.z) * (b.x - p.x);
  if (s != 0.0f) return s < 0.0f;
  const float dx = b.x - a.x, dz = b.z - a.z;
  return dz > 0.0f || (dz == 0.0f && dx < 0.0f);
}

// Whether the line start + t * delta passes through the triangle, the
// segment coming from its front. Seen along the line's main axis, with the
// corners sheared so that the line becomes the origin of the plane across
// it, the origin must lie on the inner side of every edge. Each corner's
// place in that plane depends only on the corner and the line, and an
// edge's side is the 2D cross product of its two corners' places, taken in
// double (the products of floats are exact there, so its sign and its
// zero are exact); the triangle on the other side of a shared edge runs it
// the other way round and sees that value negated exactly. A line through
// an edge or a vertex therefore passes through exactly one of the
// triangles that meet there: the one it would pass through if moved a hair
// toward +x, then +z, then +y (the two of these across the main axis, in
// that order), as cm_ray_down_triangle decides it for a vertical line.
bool line_passes_inside(const Vector3* c, const Vector3& start, const Vector3& delta) {
  const float d[3] = {delta.x, delta.y, delta.z};
  const float ax = math_fabsf(d[0]), ay = math_fabsf(d[1]), az = math_fabsf(d[2]);
  // Across the main axis w, u and v are the axes a hair's move is taken
  // along, first u; `inner` is the sign of an edge's side with the origin
  // inside (u, v, w turning against x, y, z flips it, as does a line
  // running toward -w).
  int u, v, w;
  double inner;
  if (ay >= ax && ay >= az) {
    u = 0, v = 2, w = 1, inner = 1.0;
  } else if (ax >= az) {
    u = 2, v = 1, w = 0, inner = 1.0;
  } else {
    u = 0, v = 1, w = 2, inner = -1.0;
  }
  if (d[w] < 0.0f) inner = -inner;
  const float su = d[u] / d[w], sv = d[v] / d[w];
  float pu[3], pv[3];
  for (int i = 0; i < 3; ++i) {
    const float rel[3] = {c[i].x - start.x, c[i].y - start.y, c[i].z - start.z};
    pu[i] = rel[u] - su * rel[w];
    pv[i] = rel[v] - sv * rel[w];
  }
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const double side = static_cast<double>(pu[i]) * pv[j] - static_cast<double>(pv[i]) * pu[j];
    if (side != 0.0) {
      if (!(side * inner > 0.0)) return false;  // outside, or no number
      continue;
    }
    // On the edge's line: a hair's move along u decides where the edge
    // runs across u (dv not 0), else one along v.
    const double du = pu[j] - pu[i], dv = pv[j] - pv[i];
    if (!(dv * inner < 0.0 || (dv == 0.0 && du * inner > 0.0))) return false;
  }
  return true;
}

// ---- the scratch lists ----

void visited_start() {
  // Resetting the count is enough, since readers stop at visited_count and old entries beyond it
  // are not looked at.
  cm_scratch()->visited_count = 0;
}

// Once the list is full, further cells are examined but not recorded.
void visited_add(int32_t cell) {
  CollisionScratch* s = cm_scratch();
  if (s->visited_count < kCollVisitedCells) s->visited[s->visited_count++] = cell;
}

// The first visited cell, in visit order, that the large triangle lists;
// -1 when none.
int32_t qualifying_cell(const Mesh& m, const CollisionLargeTriangle* lt) {
  const CollisionScratch* s = cm_scratch();
  const int32_t* cells = at<int32_t>(m, lt->cells);
  // Visits form the outer loop so that visit order decides, not the order of the triangle's own
  // list: with visits 7, 3 and a list 3, 7 the answer is 7. A large triangle is reachable only
  // through a recorded cell.
  for (int32_t v = 0; v < s->visited_count; ++v)
    for (int32_t k = 0; k < lt->cell_count; ++k)
      if (cells[k] == s->visited[v]) return s->visited[v];
  return -1;
}

// ---- the segment walk ----

struct SegmentBest {
  // Fraction of delta at the hit: 0 at the start of the segment, 1 at its end.
  float t;
  const CollisionTriangle* triangle;
  int32_t cell;  // the cell the triangle was found through
};

// The segment as every pre-test reads it, worked out once per query: its
// ends a and b = a + delta, b - a per axis, its box, |delta|^2, and per
// axis whether a face plane across it can be crossed at one point (the
// ends differ and neither is NaN) and between which values. Each is the
// value the scalar tests compute for themselves, operation for operation.
struct SegmentFrame {
  Vector3 start, delta;
  float a[3], b[3], span[3];
  float lo[3], hi[3];
  bool crosses[3];
  float dd;
};

SegmentFrame segment_frame(const Vector3& start, const Vector3& delta) {
  SegmentFrame f{};
  f.start = start;
  f.delta = delta;
  const float s[3] = {start.x, start.y, start.z};
  const float d[3] = {delta.x, delta.y, delta.z};
  for (int k = 0; k < 3; ++k) {
    f.a[k] = s[k];
    f.b[k] = s[k] + d[k];
    f.span[k] = f.b[k] - f.a[k];
    f.lo[k] = s[k] < f.b[k] ? s[k] : f.b[k];
    f.hi[k] = s[k] < f.b[k] ? f.b[k] : s[k];
    f.crosses[k] = f.span[k] != 0.0f && f.a[k] == f.a[k] && f.b[k] == f.b[k];
  }
  f.dd = vec3_dot(delta, delta);
  return f;
}

// Four records' fields, one register per coordinate.
struct Lanes {
  __m128 x, y, z, w;
};

inline Lanes transposed(const float* const rec[4], int offset) {
  Lanes l{_mm_loadu_ps(rec[0] + offset), _mm_loadu_ps(rec[1] + offset), _mm_loadu_ps(rec[2] + offset),
          _mm_loadu_ps(rec[3] + offset)};
  _MM_TRANSPOSE4_PS(l.x, l.y, l.z, l.w);
  return l;
}

inline __m128 all_lanes() {
  return _mm_castsi128_ps(_mm_set1_epi32(-1));
}

// The lanes whose sphere (centres x, y, z, radii w) lies near the
// segment's line: cm_line_near_sphere in each lane, the same operations in
// the same order, so the same roundings (|delta|^2 != 0 is the caller's).
inline __m128 near_line4(const SegmentFrame& f, const Lanes& sphere) {
  const __m128 vx = _mm_sub_ps(_mm_set1_ps(f.start.x), sphere.x);
  const __m128 vy = _mm_sub_ps(_mm_set1_ps(f.start.y), sphere.y);
  const __m128 vz = _mm_sub_ps(_mm_set1_ps(f.start.z), sphere.z);
  const __m128 dx = _mm_mul_ps(_mm_set1_ps(f.delta.x), vx);
  const __m128 dy = _mm_mul_ps(_mm_set1_ps(f.delta.y), vy);
  const __m128 dv = _mm_add_ps(_mm_add_ps(dx, dy), _mm_mul_ps(_mm_set1_ps(f.delta.z), vz));
  const __m128 vv = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, vx), _mm_mul_ps(vy, vy)), _mm_mul_ps(vz, vz));
  __m128 d2 = _mm_sub_ps(vv, _mm_div_ps(_mm_mul_ps(dv, dv), _mm_set1_ps(f.dd)));
  // Negative becomes 0; NaN stays, and fails below as in the scalar test.
  d2 = _mm_andnot_ps(_mm_cmplt_ps(d2, _mm_setzero_ps()), d2);
  return _mm_cmpge_ps(_mm_mul_ps(sphere.w, sphere.w), d2);
}

// (p <= v && v <= q) || (q <= v && v <= p), lane by lane.
inline __m128 between4(__m128 v, __m128 p, __m128 q) {
  return _mm_or_ps(_mm_and_ps(_mm_cmple_ps(p, v), _mm_cmple_ps(v, q)),
                   _mm_and_ps(_mm_cmple_ps(q, v), _mm_cmple_ps(v, p)));
}

// Four boxes' bounds, centre -/+ half per axis as cm_segment_box takes them.
struct Boxes4 {
  __m128 lo[3], hi[3];
};

// Whether the segment crosses the face plane at `plane` on `axis` inside
// the face (bounds inclusive), as cm_segment_box decides it. The plane
// lies between the ends, in either order, exactly when it lies between
// the smaller and the larger of them, the ends being ordered numbers.
inline __m128 crosses_face4(const SegmentFrame& f, const Boxes4& box, int axis, __m128 plane) {
  const int k1 = axis == 0 ? 1 : 0, k2 = axis == 2 ? 1 : 2;
  const float a = f.a[axis], b = f.b[axis];
  const __m128 in_span = _mm_and_ps(_mm_cmple_ps(_mm_set1_ps(a < b ? a : b), plane),
                                    _mm_cmple_ps(plane, _mm_set1_ps(a < b ? b : a)));
  const __m128 t = _mm_div_ps(_mm_sub_ps(plane, _mm_set1_ps(a)), _mm_set1_ps(f.span[axis]));
  const __m128 v1 = _mm_add_ps(_mm_set1_ps(f.a[k1]), _mm_mul_ps(_mm_set1_ps(f.span[k1]), t));
  const __m128 v2 = _mm_add_ps(_mm_set1_ps(f.a[k2]), _mm_mul_ps(_mm_set1_ps(f.span[k2]), t));
  const __m128 in1 = _mm_and_ps(_mm_cmple_ps(box.lo[k1], v1), _mm_cmple_ps(v1, box.hi[k1]));
  const __m128 in2 = _mm_and_ps(_mm_cmple_ps(box.lo[k2], v2), _mm_cmple_ps(v2, box.hi[k2]));
  return _mm_and_ps(in_span, _mm_and_ps(in1, in2));
}

inline __m128 holds_point4(const Boxes4& box, const float* p) {
  __m128 in = between4(_mm_set1_ps(p[0]), box.lo[0], box.hi[0]);
  in = _mm_and_ps(in, between4(_mm_set1_ps(p[1]), box.lo[1], box.hi[1]));
  return _mm_and_ps(in, between4(_mm_set1_ps(p[2]), box.lo[2], box.hi[2]));
}

// cm_segment_box for the lanes of `want`: an end inside the box, or a face
// plane crossed inside its face. The answer is an or of these, so they may
// be taken in any order: the faces come first, top and bottom before the
// sides (a probe coming down crosses the top of the boxes it passes
// through), and the work stops once every wanted lane is decided.
inline int segment_box4(const SegmentFrame& f, const Boxes4& box, int want) {
  int touch = 0;
  for (int axis : {1, 0, 2}) {
    if (!f.crosses[axis]) continue;
    touch |= _mm_movemask_ps(crosses_face4(f, box, axis, box.hi[axis]));
    if ((touch & want) == want) return want;
    touch |= _mm_movemask_ps(crosses_face4(f, box, axis, box.lo[axis]));
    if ((touch & want) == want) return want;
  }
  touch |= _mm_movemask_ps(_mm_or_ps(holds_point4(box, f.a), holds_point4(box, f.b)));
  return touch & want;
}

// The four pre-tests of four boxes (bounds per axis) and their spheres
// (centres x, y, z, radii w). Bit k set when lane k passes. The tests are
// taken cheapest first, which does not change which pass.
int pretest_boxes4(const SegmentFrame& f, const Boxes4& box, const Lanes& sphere) {
  __m128 overlap = all_lanes();
  for (int k = 0; k < 3; ++k) {
    const __m128 out = _mm_or_ps(_mm_cmpgt_ps(_mm_set1_ps(f.lo[k]), box.hi[k]),
                                 _mm_cmplt_ps(_mm_set1_ps(f.hi[k]), box.lo[k]));
    overlap = _mm_andnot_ps(out, overlap);
  }
  if (_mm_movemask_ps(overlap) == 0) return 0;
  const int want = _mm_movemask_ps(_mm_and_ps(overlap, near_line4(f, sphere)));
  return want ? segment_box4(f, box, want) : 0;
}

// pretest_boxes4 for up to four nodes or cells, in the order their records
// are given: rec[k] points at a record's box centre, followed by its half
// extents, sphere centre and sphere radius (as CollisionNode and
// CollisionCell both lay them out).
int pretest4(const SegmentFrame& f, const float* const rec[4]) {
  const Lanes centre = transposed(rec, 0), half = transposed(rec, 3);
  const __m128 c[3] = {centre.x, centre.y, centre.z}, h[3] = {half.x, half.y, half.z};
  Boxes4 box;
  for (int k = 0; k < 3; ++k) {
    box.lo[k] = _mm_sub_ps(c[k], h[k]);
    box.hi[k] = _mm_add_ps(c[k], h[k]);
  }
  return pretest_boxes4(f, box, transposed(rec, 6));
}

const float* box_fields(const CollisionNode* n) {
  return &n->box_centre.x;
}
const float* box_fields(const CollisionCell* c) {
  return &c->box_centre.x;
}
static_assert(offsetof(CollisionNode, box_half) == offsetof(CollisionNode, box_centre) + 12 &&
              offsetof(CollisionNode, sphere_centre) == offsetof(CollisionNode, box_centre) + 24 &&
              offsetof(CollisionNode, sphere_radius) == offsetof(CollisionNode, box_centre) + 36);
static_assert(offsetof(CollisionCell, box_half) == offsetof(CollisionCell, box_centre) + 12 &&
              offsetof(CollisionCell, sphere_centre) == offsetof(CollisionCell, box_centre) + 24 &&
              offsetof(CollisionCell, sphere_radius) == offsetof(CollisionCell, box_centre) + 36);

// A triangle of a cell that passes the sphere pre-test: tried, and kept
// when nearer than the best so far.
inline void try_triangle(const CollisionTriangle* tri, const SegmentFrame& f, int32_t cell,
                         SegmentBest* best) {
  if (is_zero(tri->normal)) return;
  float t;
  if (cm_segment_triangle(tri->corners, &tri->normal, &f.start, &f.delta, &t, nullptr) && t < best->t)
    *best = SegmentBest{t, tri, cell};
}

// The triangles of a cell in array order, four spheres tested at once;
// a triangle near the line with a normal is tried with cm_segment_triangle.
void try_cell_triangles(const CollisionTriangle* tris, int32_t count, const SegmentFrame& f, int32_t cell,
                        SegmentBest* best) {
  for (int32_t i = 0; i < count; i += 4) {
    const int32_t n = std::min<int32_t>(4, count - i);
    const float* s[4];
    for (int k = 0; k < 4; ++k) s[k] = &tris[i + std::min(k, n - 1)].sphere_centre.x;
    int pass = _mm_movemask_ps(near_line4(f, transposed(s, 0))) & ((1 << n) - 1);
    for (; pass; pass &= pass - 1)
      try_triangle(&tris[i + __builtin_ctz(static_cast<unsigned>(pass))], f, cell, best);
  }
}

constexpr size_t kCacheLine = 64;
constexpr size_t kTrianglePrefetchBytes = 4096;

void prefetch_lines(const void* p, size_t bytes) {
  const char* first = static_cast<const char*>(p);
  for (size_t b = 0; b < bytes; b += kCacheLine) _mm_prefetch(first + b, _MM_HINT_T0);
}

// A level's nodes, each with the stride of the level's first.
struct LevelNodes {
  const uint8_t* first;
  size_t stride;
  const CollisionNode* operator[](int32_t i) const {
    return reinterpret_cast<const CollisionNode*>(first + stride * static_cast<size_t>(i));
  }
};

LevelNodes level_nodes(const Mesh& m, const CollisionLevel* level) {
  const auto* first = at<CollisionNode>(m, level->nodes);
  return LevelNodes{reinterpret_cast<const uint8_t*>(first),
                    sizeof(CollisionNode) + 4 * static_cast<size_t>(first->child_count)};
}

// ---- the grid lookup of the segment query ----
//
// The node descent finds the cells whose every node on the way down passes
// the pre-tests, in the order of the tree's leaves, and of those it
// examines the ones that pass themselves. A short segment can get the same
// list the other way round: the cells near it are found through the grid,
// pre-tested, and each that passes is kept for every leaf place that names
// it whose chain of nodes, root to leaf, all pass; sorted by leaf place,
// they are the cells the descent examines, in its order. Worked out once
// per registered mesh, this takes the deep levels of a large tree out of
// every short probe.
//
// A cell or node passes only where the segment meets its box: at an end
// inside it, or where a face plane is crossed inside the face, a point that
// the float arithmetic places within a few units of rounding of the true
// segment. So only the boxes near the part of the segment inside the
// boxes' overall bounds can pass, and those are the cells looked up.
//
// The descent gives up on the tree when a level's candidates would run its
// ring over itself; that cannot happen while no two levels next to each
// other have more than 64 passing nodes together, which the lookup makes
// sure of from the number of nodes whose boxes reach each grid column, or
// leaves the query to the descent. So does a segment that is not short (its
// box reaching more cells than kGridCells), one outside the range the
// rounding bounds hold for, and a mesh whose cell boxes do not lie on a
// grid (or have no number in them).
//
// On a large mesh a probe's cells, nodes and triangles come from memory,
// and each wait for one of them costs more than the tests that follow it.
// So what a probe reads of a cell before its triangles lies in one block,
// at a place worked out from the cell's index alone: the cell's box, leaf
// place and triangle list, the spheres of its triangles, and the boxes of
// the chain of nodes above its first leaf place. The probe asks for the
// blocks of all its near cells at once, and for the triangles that pass
// their sphere pre-test as soon as it knows them, where reading each part
// only once the part before it had named it waited three times. The blocks
// and the registry's payloads lie on huge pages where the system has them.

constexpr int32_t kGridCells = 64;
// Segment coordinates the lookup takes; nodes entirely beyond twice this
// (the writer's unreachable padding) never pass for such a segment.
constexpr float kGridRange = 1e30f;
constexpr float kGridBeyond = 2e30f;
constexpr size_t kGridMaxChain = 32;
constexpr size_t kGridMaxColumnsByLevels = size_t{1} << 26;
// Two adjacent levels' passing nodes that the ring always holds.
constexpr int32_t kGridRingPairs = kCollCandidateRing / kCollNodeChildren;

// A leaf place naming a cell: its place in the order of the leaves, and the
// chain of nodes above it.
struct GridSlot {
  uint32_t order;
  uint32_t chain;
};

// A cell's or node's box and sphere as the pre-tests read them (the ten
// floats from the box centre on of CollisionCell and CollisionNode).
struct BoxRecord {
  float f[10];
};

BoxRecord box_record(const float* rec) {
  BoxRecord b;
  std::memcpy(b.f, rec, sizeof b.f);
  return b;
}

// Four nodes of a chain as the pre-tests take them: the bounds of their
// boxes and their spheres, lane by lane.
struct alignas(16) ChainBlock {
  float lo[3][4], hi[3][4], sphere[4][4];
};

// A chain of nodes, root to leaf: its lowest (up to) four nodes, and the
// number of the upper part that it shares with every chain through the
// same node above them (SegmentGrid::uppers).
struct ChainRef {
  ChainBlock lower;
  uint32_t upper;
};

// The head of a cell's block: its box and sphere, its first leaf place
// (others in SegmentGrid::slots) and its triangles.
struct alignas(64) GridCell {
  BoxRecord box;
  GridSlot first;
  uint32_t slot_count;
  uint32_t more;  // the other slot_count - 1 places from here in slots
  uint32_t triangles;
  int32_t triangle_count;
};

// The spheres of four triangles of a cell, one array per coordinate; the
// last group of a cell repeats its last triangle.
struct alignas(64) SphereGroup {
  float x[4], y[4], z[4], r[4];
};

// The blocks hold the spheres of the triangles of most cells; a cell with
// more triangles is searched through the mesh's own.
constexpr size_t kGridMaxCopiedGroups = 8;
constexpr double kGridCopiedShare = 0.99;

struct SystemMemoryRelease {
  void operator()(uint8_t* p) const { VirtualFree(p, 0, MEM_RELEASE); }
};

struct SegmentGrid {
  const uint8_t* mesh = nullptr;
  uint32_t serial = 0;
  bool usable = false;
  int32_t n[3] = {0, 0, 0};
  // Per index along each axis: the lowest and highest bound of the boxes of
  // the cells with that index (both rise with the index).
  std::vector<float> lo[3], hi[3];
  // The bounds of every cell and node box.
  double bound_lo[3] = {0, 0, 0}, bound_hi[3] = {0, 0, 0};
  // Per column (ix + cells_x * iz): the most node places of two adjacent
  // levels whose boxes reach it, at most 255.
  std::vector<uint8_t> crowd;
  std::vector<GridSlot> slots;
  // Per chain (a leaf's), its lower nodes and its upper part; the upper
  // parts' nodes in blocks of four, upper_stride / 4 blocks each, root
  // first (the last node repeats to a multiple of four). A lower part
  // holds lower_length nodes, the last repeated to four, and an upper part
  // the upper_length above them: few, and read by every probe nearby, so
  // that they stay in cache.
  std::vector<ChainRef> chains;
  std::vector<ChainBlock> uppers;
  size_t lower_length = 0, upper_length = 0, upper_stride = 0;
  // Per cell, block_stride bytes from blocks + cell * block_stride: its
  // GridCell, then copied_groups sphere groups and the chain of its first
  // leaf place. A cell with more triangles than those groups hold keeps no
  // groups.
  size_t copied_groups = 0, block_stride = 0, chain_at = 0;
  // From the system, on huge pages where it has them: a probe reads a few
  // blocks anywhere in many megabytes, and with small pages each block
  // would first wait for its page's translation.
  std::unique_ptr<uint8_t, SystemMemoryRelease> blocks;
  int32_t cell_count = 0;

  const GridCell& cell(int32_t c) const {
    return *reinterpret_cast<const GridCell*>(blocks.get() + block_stride * static_cast<size_t>(c));
  }
  bool copied(const GridCell& c) const {
    return static_cast<size_t>(c.triangle_count) <= 4 * copied_groups;
  }
  const SphereGroup* groups(const GridCell& c) const {
    return reinterpret_cast<const SphereGroup*>(reinterpret_cast<const uint8_t*>(&c) + sizeof(GridCell));
  }
  const ChainRef& first_chain(const GridCell& c) const {
    return *reinterpret_cast<const ChainRef*>(reinterpret_cast<const uint8_t*>(&c) + chain_at);
  }
  const ChainBlock* upper(uint32_t id) const {
    return &uppers[id * (upper_stride / 4)];
  }
};
static_assert(sizeof(GridCell) == 64 && sizeof(SphereGroup) == 64 && sizeof(ChainRef) % 16 == 0);

// The box of a record as the pre-tests take it, each axis as a low and a
// high bound; false when a bound is no number.
bool record_bounds(const float* rec, float* lo, float* hi) {
  for (int k = 0; k < 3; ++k) {
    const float a = rec[k] - rec[3 + k], b = rec[k] + rec[3 + k];
    if (a != a || b != b) return false;
    lo[k] = std::min(a, b);
    hi[k] = std::max(a, b);
  }
  return true;
}

// In a rising list of bounds, the number of entries below v (strictly,
// or with `or_equal` also those equal to it). The grid's bounds are nearly
// evenly spaced, so the count is guessed from v and then corrected, which
// takes a step or two where a bisection would branch both ways at random.
int32_t count_below(const std::vector<float>& bounds, double v, bool or_equal) {
  const int32_t n = static_cast<int32_t>(bounds.size());
  auto below = [&](int32_t i) {
    return or_equal ? bounds[static_cast<size_t>(i)] <= v : bounds[static_cast<size_t>(i)] < v;
  };
  const double first = bounds.front(), span = static_cast<double>(bounds.back()) - first;
  double guess = span > 0 ? (v - first) / span * (n - 1) + 1 : 0;
  int32_t i = guess >= 0 ? (guess <= n ? static_cast<int32_t>(guess) : n) : 0;
  while (i > 0 && !below(i - 1)) --i;
  while (i < n && below(i)) ++i;
  return i;
}

// The columns along an axis whose share of the line holds a point of
// [a, b]: column i owns [lo[i], lo[i + 1]], the first and last reaching
// out to either end.
void columns_over(const std::vector<float>& lo, double a, double b, int32_t* first, int32_t* last) {
  const int32_t n = static_cast<int32_t>(lo.size());
  // Column i reaches a when lo[i + 1] >= a: past the entries below a, less one.
  *first = std::max(count_below(lo, a, false) - 1, 0);
  *first = std::min(*first, n - 1);
  *last = std::clamp(count_below(lo, b, true) - 1, 0, n - 1);
}

// The indices along an axis whose cells' boxes can reach [a, b].
void cells_over(const SegmentGrid& g, int k, double a, double b, int32_t* first, int32_t* last) {
  *first = count_below(g.hi[k], a, false);
  *last = count_below(g.lo[k], b, true) - 1;
}

void widen(double* lo, double* hi, const float* l, const float* h) {
  for (int k = 0; k < 3; ++k) {
    lo[k] = std::min(lo[k], static_cast<double>(l[k]));
    hi[k] = std::max(hi[k], static_cast<double>(h[k]));
  }
}

// The grid lookup of a mesh; unusable for one without a tree or whose
// cells do not make a grid, where the descent answers alone.
void build_grid(const Mesh& m, SegmentGrid* g) {
  const CollisionMesh* h = m.h;
  if (h->level_count <= 0 || h->cell_count <= 0) return;
  const int32_t n[3] = {h->cells_x, h->cells_y, h->cells_z};
  for (int k = 0; k < 3; ++k) {
    g->n[k] = n[k];
    g->lo[k].assign(static_cast<size_t>(n[k]), INFINITY);
    g->hi[k].assign(static_cast<size_t>(n[k]), -INFINITY);
    g->bound_lo[k] = INFINITY;
    g->bound_hi[k] = -INFINITY;
  }
  for (int32_t i = 0; i < h->cell_count; ++i) {
    float lo[3], hi[3];
    if (!record_bounds(box_fields(cell_at(m, i)), lo, hi)) return;
    const int32_t at[3] = {i % n[0], (i / n[0]) % n[1], i / (n[0] * n[1])};
    for (int k = 0; k < 3; ++k) {
      float& l = g->lo[k][static_cast<size_t>(at[k])];
      float& u = g->hi[k][static_cast<size_t>(at[k])];
      l = std::min(l, lo[k]);
      u = std::max(u, hi[k]);
    }
    widen(g->bound_lo, g->bound_hi, lo, hi);
  }
  for (int k = 0; k < 3; ++k)
    for (size_t i = 1; i < g->lo[k].size(); ++i)
      if (!(g->lo[k][i - 1] <= g->lo[k][i] && g->hi[k][i - 1] <= g->hi[k][i])) return;

  // The levels the descent walks: from the root down to level 0 or the
  // first one marked to end it.
  const int32_t top = h->level_count - 1;
  int32_t bottom = 0;
  for (int32_t u = top; u > 0; --u)
    if (static_cast<uint32_t>(level_at(m, u)->stop_marker) == kCollNodeStopMarker) {
      bottom = u;
      break;
    }
  const size_t depth = static_cast<size_t>(top - bottom) + 1;
  const size_t columns = static_cast<size_t>(n[0]) * static_cast<size_t>(n[2]);
  if (depth > kGridMaxChain || columns * depth > kGridMaxColumnsByLevels) return;
  g->lower_length = std::min<size_t>(depth, 4);
  g->upper_length = depth - g->lower_length;
  g->upper_stride = (g->upper_length + 3) / 4 * 4;
  std::vector<LevelNodes> nodes(depth);
  for (size_t d = 0; d < depth; ++d) {
    const CollisionLevel* level = level_at(m, top - static_cast<int32_t>(d));
    nodes[d] = level->node_count > 0 ? level_nodes(m, level) : LevelNodes{nullptr, 0};
  }
  // Node places per level and column, and the leaf places of every cell.
  std::vector<uint8_t> reach(columns * depth, 0);
  struct Leaf {
    int32_t cell;
    GridSlot slot;
  };
  std::vector<Leaf> leaves;
  // A tree that names one node from many places can hold far more places
  // than nodes; the descent takes those.
  const size_t max_places = 16 * static_cast<size_t>(h->cell_count) + 4096;
  size_t places = 0;
  const float* chain[kGridMaxChain];
  bool ok = true;
  // Nodes chain[from] on, `count` of them, the last repeated to fill the
  // blocks.
  auto put_blocks = [&](size_t from, size_t count, size_t blocks, ChainBlock* out) {
    for (size_t b = 0; b < blocks; ++b)
      for (size_t j = 0; j < 4; ++j) {
        const float* rec = chain[from + std::min(4 * b + j, count - 1)];
        for (int k = 0; k < 3; ++k) {
          out[b].lo[k][j] = rec[k] - rec[3 + k];
          out[b].hi[k][j] = rec[k] + rec[3 + k];
        }
        for (int k = 0; k < 4; ++k) out[b].sphere[k][j] = rec[6 + k];
      }
  };
  uint32_t upper_id = 0;
  auto visit = [&](auto&& self, size_t d, int32_t index) -> void {
    if (!ok) return;
    const CollisionNode* node = nodes[d][index];
    float lo[3], hi[3];
    if (!record_bounds(box_fields(node), lo, hi)) {
      ok = false;
      return;
    }
    for (int k = 0; k < 3; ++k)
      if (lo[k] > kGridBeyond || hi[k] < -kGridBeyond) return;  // never passes: nothing below is examined
    if (++places > max_places) {
      ok = false;
      return;
    }
    widen(g->bound_lo, g->bound_hi, lo, hi);
    int32_t x0, x1, z0, z1;
    columns_over(g->lo[0], lo[0], hi[0], &x0, &x1);
    columns_over(g->lo[2], lo[2], hi[2], &z0, &z1);
    for (int32_t iz = z0; iz <= z1; ++iz)
      for (int32_t ix = x0; ix <= x1; ++ix) {
        uint8_t& r = reach[d * columns + static_cast<size_t>(ix) + static_cast<size_t>(n[0]) * iz];
        if (r < 255) ++r;
      }
    chain[d] = box_fields(node);
    if (g->upper_length > 0 && d + 1 == g->upper_length) {
      upper_id = static_cast<uint32_t>(g->uppers.size() / (g->upper_stride / 4));
      g->uppers.resize(g->uppers.size() + g->upper_stride / 4);
      put_blocks(0, g->upper_length, g->upper_stride / 4, &g->uppers[g->uppers.size() - g->upper_stride / 4]);
    }
    const int32_t* children = node_children(node);
    if (d + 1 < depth) {
      for (int c = 0; c < kCollNodeChildren; ++c) self(self, d + 1, children[c]);
      return;
    }
    const uint32_t id = static_cast<uint32_t>(g->chains.size());
    ChainRef ref{};
    put_blocks(g->upper_length, g->lower_length, 1, &ref.lower);
    ref.upper = upper_id;
    g->chains.push_back(ref);
    for (int c = 0; c < kCollNodeChildren; ++c)
      leaves.push_back(Leaf{children[c], GridSlot{id * kCollNodeChildren + static_cast<uint32_t>(c), id}});
  };
  const int32_t roots = level_at(m, top)->node_count;
  for (int32_t r = 0; r < roots && ok; ++r) visit(visit, 0, r);
  // Without a chain (every root beyond reach) the descent finds nothing,
  // and answers as fast.
  if (!ok || g->chains.empty()) {
    g->chains.clear();
    return;
  }
  g->crowd.assign(columns, 0);
  for (size_t d = 1; d < depth; ++d)
    for (size_t c = 0; c < columns; ++c) {
      const int pair = reach[(d - 1) * columns + c] + reach[d * columns + c];
      g->crowd[c] = static_cast<uint8_t>(std::max<int>(g->crowd[c], std::min(pair, 255)));
    }
  const size_t cells = static_cast<size_t>(h->cell_count);
  // As many sphere groups copied per cell as hold the triangles of nearly
  // every cell.
  std::vector<size_t> group_counts(cells);
  size_t triangle_total = 0;
  for (size_t i = 0; i < cells; ++i) {
    const int32_t listed_count = cell_at(m, static_cast<int32_t>(i))->triangle_count;
    const size_t count = static_cast<size_t>(std::max(listed_count, 0));
    group_counts[i] = (count + 3) / 4;
    triangle_total += count;
  }
  {
    std::vector<size_t> sorted = group_counts;
    const size_t at = std::min(cells - 1, static_cast<size_t>(kGridCopiedShare * static_cast<double>(cells)));
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end());
    g->copied_groups = std::clamp<size_t>(sorted[at], 1, kGridMaxCopiedGroups);
  }
  g->chain_at = sizeof(GridCell) + g->copied_groups * sizeof(SphereGroup);
  const size_t unit = sizeof(SphereGroup);
  g->block_stride = (g->chain_at + sizeof(ChainRef) + unit - 1) / unit * unit;
  const size_t units = g->block_stride / unit * cells;
  // Blocks far larger than the mesh's own cells and triangles (a tree far
  // deeper than its cells are full) are not worth their memory: the
  // descent answers.
  const size_t mesh_bytes = cells * sizeof(CollisionCell) + triangle_total * sizeof(CollisionTriangle);
  if (units * unit > 4 * mesh_bytes + (size_t{1} << 20)) return;
  // Zeroed, as every page from the system is.
  auto* blocks =
      static_cast<uint8_t*>(VirtualAlloc(nullptr, units * unit, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (!blocks) return;
  g->blocks.reset(blocks);
  g->cell_count = h->cell_count;
  auto head = [&](size_t i) { return reinterpret_cast<GridCell*>(blocks + g->block_stride * i); };
  for (size_t i = 0; i < cells; ++i) {
    GridCell& c = *head(i);
    const CollisionCell* cell = cell_at(m, static_cast<int32_t>(i));
    c.box = box_record(box_fields(cell));
    c.triangles = cell->triangles;
    c.triangle_count = cell->triangle_count;
    if (!g->copied(c)) continue;
    const CollisionTriangle* tris = cell_triangles(m, cell);
    auto* groups = reinterpret_cast<SphereGroup*>(blocks + g->block_stride * i + sizeof(GridCell));
    for (size_t group = 0; group < group_counts[i]; ++group)
      for (int k = 0; k < 4; ++k) {
        const int32_t t = std::min(static_cast<int32_t>(4 * group) + k, cell->triangle_count - 1);
        groups[group].x[k] = tris[t].sphere_centre.x;
        groups[group].y[k] = tris[t].sphere_centre.y;
        groups[group].z[k] = tris[t].sphere_centre.z;
        groups[group].r[k] = tris[t].sphere_radius;
      }
  }
  // Leaves are made in the order of their places.
  std::vector<uint32_t> more_count(cells, 0);
  for (const Leaf& l : leaves) {
    GridCell& c = *head(static_cast<size_t>(l.cell));
    if (c.slot_count++ == 0)
      c.first = l.slot;
    else
      ++more_count[static_cast<size_t>(l.cell)];
  }
  uint32_t at = 0;
  for (size_t i = 0; i < cells; ++i) {
    head(i)->more = at;
    at += more_count[i];
    if (head(i)->slot_count)
      std::memcpy(blocks + g->block_stride * i + g->chain_at, &g->chains[head(i)->first.chain],
                  sizeof(ChainRef));
  }
  g->slots.resize(at);
  std::vector<uint32_t> fill(cells, 0);
  for (const Leaf& l : leaves) {
    const size_t c = static_cast<size_t>(l.cell);
    if (l.slot.order != head(c)->first.order) g->slots[head(c)->more + fill[c]++] = l.slot;
  }
  g->usable = true;
}

size_t grid_bytes(const SegmentGrid& g) {
  size_t bytes = sizeof g + g.crowd.size() + g.block_stride * static_cast<size_t>(g.cell_count) +
                 sizeof(GridSlot) * g.slots.size() + sizeof(ChainRef) * g.chains.size() +
                 sizeof(ChainBlock) * g.uppers.size();
  for (int k = 0; k < 3; ++k) bytes += sizeof(float) * (g.lo[k].size() + g.hi[k].size());
  return bytes;
}

// The lookup of a registered mesh, made on its first segment query; null
// when the mesh has none.
const SegmentGrid* grid_of(const CollisionMeshRecord* rec, const Mesh& m) {
  static std::unordered_map<const CollisionMeshRecord*, std::unique_ptr<SegmentGrid>> grids;
  static const CollisionMeshRecord* last_rec = nullptr;
  static const SegmentGrid* last = nullptr;
  if (rec->serial == 0) return nullptr;
  if (rec != last_rec || last->mesh != rec->mesh || last->serial != rec->serial) {
    std::unique_ptr<SegmentGrid>& g = grids[rec];
    if (!g || g->mesh != rec->mesh || g->serial != rec->serial) {
      g = std::make_unique<SegmentGrid>();
      g->mesh = rec->mesh;
      g->serial = rec->serial;
      build_grid(m, g.get());
    }
    last_rec = rec;
    last = g.get();
  }
  return last->usable ? last : nullptr;
}

// Whether the first `count` nodes of blocks pass.
bool nodes_pass(const ChainBlock* blocks, size_t count, const SegmentFrame& f) {
  for (size_t i = 0; i < count; i += 4) {
    const ChainBlock& b = blocks[i / 4];
    const int n = static_cast<int>(std::min<size_t>(4, count - i));
    const int want = (1 << n) - 1;
    Boxes4 box;
    for (int k = 0; k < 3; ++k) {
      box.lo[k] = _mm_load_ps(b.lo[k]);
      box.hi[k] = _mm_load_ps(b.hi[k]);
    }
    const Lanes sphere{_mm_load_ps(b.sphere[0]), _mm_load_ps(b.sphere[1]), _mm_load_ps(b.sphere[2]),
                       _mm_load_ps(b.sphere[3])};
    if ((pretest_boxes4(f, box, sphere) & want) != want) return false;
  }
  return true;
}

// The cells the descent would examine, found through the grid and
// examined in its order: each recorded as visited and its triangles tried
// in array order. False, with nothing examined, when the query is the
// descent's. The blocks of the near cells are asked for before anything
// is tested.
bool grid_walk(const Mesh& m, const SegmentGrid& g, const SegmentFrame& f, SegmentBest* best) {
  double eps[3], t0 = 0.0, t1 = 1.0;
  for (int k = 0; k < 3; ++k) {
    const double a = f.a[k], b = f.b[k];
    if (!(std::fabs(f.a[k]) <= kGridRange && std::fabs(f.b[k]) <= kGridRange)) return false;
    // Many times the rounding of a crossing point, widened once more for
    // the clip.
    eps[k] = 2e-6 * (std::fabs(a) + std::fabs(b) + std::fabs(b - a)) + 1e-30;
    const double lo = g.bound_lo[k] - 2 * eps[k], hi = g.bound_hi[k] + 2 * eps[k];
    if (b == a) {
      if (a < lo || a > hi) return true;
      continue;
    }
    const double ta = (lo - a) / (b - a), tb = (hi - a) / (b - a);
    t0 = std::max(t0, std::min(ta, tb));
    t1 = std::min(t1, std::max(ta, tb));
  }
  if (t0 > t1) return true;
  int32_t first[3], last[3];
  double q_lo[3], q_hi[3];
  int64_t total = 1;
  for (int k = 0; k < 3; ++k) {
    const double a = f.a[k], d = static_cast<double>(f.b[k]) - a;
    const double p0 = a + t0 * d, p1 = a + t1 * d;
    q_lo[k] = std::min(p0, p1) - 2 * eps[k];
    q_hi[k] = std::max(p0, p1) + 2 * eps[k];
    cells_over(g, k, q_lo[k], q_hi[k], &first[k], &last[k]);
    if (first[k] > last[k]) return true;
    total *= last[k] - first[k] + 1;
  }
  if (total > kGridCells) return false;
  // Per axis and index, the part of the segment within the bounds of the
  // cells with that index, widened as above: a cell that the segment does
  // not come that near cannot pass, and its block is not fetched.
  double part_lo[3][kGridCells], part_hi[3][kGridCells];
  for (int k = 0; k < 3; ++k) {
    const double a = f.a[k], d = static_cast<double>(f.b[k]) - a;
    for (int32_t i = first[k]; i <= last[k]; ++i) {
      const double lo = g.lo[k][static_cast<size_t>(i)] - 2 * eps[k];
      const double hi = g.hi[k][static_cast<size_t>(i)] + 2 * eps[k];
      double& pl = part_lo[k][i - first[k]];
      double& ph = part_hi[k][i - first[k]];
      if (d == 0) {
        const bool within = a >= lo && a <= hi;
        pl = within ? t0 : 1.0;
        ph = within ? t1 : 0.0;
        continue;
      }
      const double ta = (lo - a) / d, tb = (hi - a) / d;
      pl = std::max(t0, std::min(ta, tb));
      ph = std::min(t1, std::max(ta, tb));
    }
  }
  int32_t near[kGridCells];
  int32_t near_count = 0;
  for (int32_t iz = first[2]; iz <= last[2]; ++iz)
    for (int32_t iy = first[1]; iy <= last[1]; ++iy) {
      const double zy_lo = std::max(part_lo[2][iz - first[2]], part_lo[1][iy - first[1]]);
      const double zy_hi = std::min(part_hi[2][iz - first[2]], part_hi[1][iy - first[1]]);
      for (int32_t ix = first[0]; ix <= last[0]; ++ix) {
        if (std::max(zy_lo, part_lo[0][ix - first[0]]) > std::min(zy_hi, part_hi[0][ix - first[0]])) continue;
        const int32_t c = ix + g.n[0] * (iy + g.n[1] * iz);
        near[near_count++] = c;
        prefetch_lines(&g.cell(c), g.block_stride);
      }
    }
  if (!g.crowd.empty()) {
    int32_t x0, x1, z0, z1, crowd = 0;
    columns_over(g.lo[0], q_lo[0], q_hi[0], &x0, &x1);
    columns_over(g.lo[2], q_lo[2], q_hi[2], &z0, &z1);
    for (int32_t iz = z0; iz <= z1; ++iz)
      for (int32_t ix = x0; ix <= x1; ++ix) crowd += g.crowd[static_cast<size_t>(ix + g.n[0] * iz)];
    if (crowd > kGridRingPairs) return false;
  }
  // The passing cells, and per passing cell the triangles that pass their
  // sphere pre-test (listed from `starts` up to `ends`, and fetched); a
  // cell whose spheres the block does not hold, or past what the list
  // holds, has its triangles tried one group at a time (`ends` -1).
  constexpr int32_t kListed = 1024;
  int32_t passing[kGridCells], starts[kGridCells], ends[kGridCells], listed[kListed];
  int32_t passing_count = 0, total_listed = 0;
  for (int32_t p = 0; p < near_count; p += 4) {
    const int n = std::min(4, near_count - p);
    const float* rec[4];
    for (int k = 0; k < 4; ++k) rec[k] = g.cell(near[p + std::min(k, n - 1)]).box.f;
    for (int pass = pretest4(f, rec) & ((1 << n) - 1); pass; pass &= pass - 1) {
      const int32_t cell = near[p + __builtin_ctz(static_cast<unsigned>(pass))];
      const GridCell& gc = g.cell(cell);
      starts[passing_count] = total_listed;
      ends[passing_count] = -1;
      if (g.copied(gc) && gc.triangle_count <= kListed - total_listed) {
        const CollisionTriangle* tris = at<CollisionTriangle>(m, gc.triangles);
        const SphereGroup* groups = g.groups(gc);
        for (int32_t i = 0; i < gc.triangle_count; i += 4) {
          const int32_t count = std::min<int32_t>(4, gc.triangle_count - i);
          const SphereGroup& s = groups[i / 4];
          const Lanes l{_mm_load_ps(s.x), _mm_load_ps(s.y), _mm_load_ps(s.z), _mm_load_ps(s.r)};
          for (int near_line = _mm_movemask_ps(near_line4(f, l)) & ((1 << count) - 1); near_line;
               near_line &= near_line - 1) {
            const int32_t t = i + __builtin_ctz(static_cast<unsigned>(near_line));
            prefetch_lines(&tris[t], sizeof(CollisionTriangle));
            listed[total_listed++] = t;
          }
        }
        ends[passing_count] = total_listed;
      }
      passing[passing_count++] = cell;
    }
  }
  // Each chain, and each upper part, is tested once per query.
  constexpr int kKnown = 16;
  uint32_t known_chain[kKnown], known_upper[kKnown];
  bool known_pass[kKnown], known_upper_pass[kKnown];
  int known = 0, known_uppers = 0;
  auto chain_passes = [&](const ChainRef& c) {
    if (!nodes_pass(&c.lower, g.lower_length, f)) return false;
    if (g.upper_length == 0) return true;
    for (int u = 0; u < known_uppers; ++u)
      if (known_upper[u] == c.upper) return known_upper_pass[u];
    const bool pass = nodes_pass(g.upper(c.upper), g.upper_length, f);
    if (known_uppers < kKnown) {
      known_upper[known_uppers] = c.upper;
      known_upper_pass[known_uppers++] = pass;
    }
    return pass;
  };
  struct Entry {
    uint32_t order;
    int32_t passing;  // index into passing
  };
  Entry found[kCollCandidateRing];
  int32_t found_count = 0;
  for (int32_t i = 0; i < passing_count; ++i) {
    const GridCell& gc = g.cell(passing[i]);
    for (uint32_t s = 0; s < gc.slot_count; ++s) {
      const GridSlot& slot = s == 0 ? gc.first : g.slots[gc.more + s - 1];
      int at = 0;
      while (at < known && known_chain[at] != slot.chain) ++at;
      bool pass;
      if (at < known) {
        pass = known_pass[at];
      } else {
        pass = chain_passes(s == 0 ? g.first_chain(gc) : g.chains[slot.chain]);
        if (known < kKnown) {
          known_chain[known] = slot.chain;
          known_pass[known++] = pass;
        }
      }
      if (!pass) continue;
      // More places than the ring holds cannot all be the descent's candidates.
      if (found_count == kCollCandidateRing) return false;
      found[found_count++] = Entry{slot.order, i};
    }
  }
  std::sort(found, found + found_count, [](const Entry& a, const Entry& b) { return a.order < b.order; });
  for (int32_t k = 0; k < found_count; ++k) {
    const int32_t i = found[k].passing, cell = passing[i];
    const GridCell& gc = g.cell(cell);
    const CollisionTriangle* tris = at<CollisionTriangle>(m, gc.triangles);
    visited_add(cell);
    if (ends[i] < 0) {
      try_cell_triangles(tris, gc.triangle_count, f, cell, best);
      continue;
    }
    for (int32_t next = starts[i]; next < ends[i]; ++next) try_triangle(&tris[listed[next]], f, cell, best);
  }
  return true;
}

// The candidate cells through the node tree (the root level last, each
// passing node naming four children in the ring), then each candidate cell
// and its triangles. Nodes, cells and triangles are tested four at a time; the passing ones
// are then taken in their order, so the ring, the visited cells and the
// best hit come out as one at a time.
void descend(const Mesh& m, const SegmentFrame& f, SegmentBest* best) {
  int32_t* ring = cm_candidate_ring();
  const uint32_t ring_mask = kCollCandidateRing - 1;
  static_assert((kCollCandidateRing & (kCollCandidateRing - 1)) == 0);
  uint32_t pos = 0, batch = 0;
  // Set when the children of a level would overwrite ring entries not read
  // yet (registration keeps the root within the ring, but a long segment
  // through a large tree can pass more nodes further down than it holds):
  // the candidates are then every cell, which finds every hit the tree
  // would have found.
  bool overrun = false;
  const CollisionMesh* h = m.h;
  if (h->level_count <= 0) {
    if (h->cell_count > 0) ring[pos++ & ring_mask] = 0;
  } else {
    for (int32_t u = h->level_count - 1; u >= 0 && !overrun; --u) {
      const CollisionLevel* level = level_at(m, u);
      const uint32_t prev = batch;
      batch = pos;
      const bool root = u == h->level_count - 1;
      const int64_t count = root ? level->node_count : static_cast<int64_t>(batch - prev);
      // A level without nodes to examine has no first node to take a stride from.
      const LevelNodes nodes = count > 0 ? level_nodes(m, level) : LevelNodes{nullptr, 0};
      for (int64_t i = 0; i < count && !overrun; i += 4) {
        const int n = static_cast<int>(std::min<int64_t>(4, count - i));
        const CollisionNode* node[4];
        const float* rec[4];
        for (int k = 0; k < 4; ++k) {
          const int64_t j = i + std::min(k, n - 1);
          node[k] =
              nodes[root ? static_cast<int32_t>(j) : ring[(prev + static_cast<uint32_t>(j)) & ring_mask]];
          rec[k] = box_fields(node[k]);
        }
        for (int pass = pretest4(f, rec) & ((1 << n) - 1); pass; pass &= pass - 1) {
          const int k = __builtin_ctz(static_cast<unsigned>(pass));
          // The oldest entry still to be read: the next one of this level's
          // batch, or the first child written on this level.
          const uint32_t unread = root ? batch : prev + static_cast<uint32_t>(i + k) + 1;
          if (pos + kCollNodeChildren - unread > kCollCandidateRing) {
            overrun = true;
            break;
          }
          const int32_t* children = node_children(node[k]);
          for (int c = 0; c < kCollNodeChildren; ++c) ring[pos++ & ring_mask] = children[c];
        }
      }
      if (static_cast<uint32_t>(level->stop_marker) == kCollNodeStopMarker) break;
    }
  }
  const uint32_t candidates = overrun ? static_cast<uint32_t>(h->cell_count) : pos - batch;
  for (uint32_t p = 0; p < candidates; p += 4) {
    const int n = static_cast<int>(std::min<uint32_t>(4, candidates - p));
    int32_t index[4];
    const float* rec[4];
    for (int k = 0; k < 4; ++k) {
      const uint32_t q = p + static_cast<uint32_t>(std::min(k, n - 1));
      index[k] = overrun ? static_cast<int32_t>(q) : ring[(batch + q) & ring_mask];
      rec[k] = box_fields(cell_at(m, index[k]));
    }
    // On a large mesh the triangles come from memory, cell by cell in
    // order: the fetch of each candidate's first lines starts before the
    // candidates are tested, and that of all the passing cells' lines
    // before the first of them is searched (up to a few kilobytes each, so
    // that the prefetches do not push out what is about to be read).
    for (int k = 0; k < n; ++k) prefetch_lines(cell_triangles(m, cell_at(m, index[k])), 2 * kCacheLine);
    const int passed = pretest4(f, rec) & ((1 << n) - 1);
    for (int pass = passed; pass; pass &= pass - 1) {
      const CollisionCell* cell = cell_at(m, index[__builtin_ctz(static_cast<unsigned>(pass))]);
      const size_t bytes = sizeof(CollisionTriangle) * static_cast<size_t>(std::max(cell->triangle_count, 0));
      prefetch_lines(cell_triangles(m, cell), std::min<size_t>(bytes, kTrianglePrefetchBytes));
    }
    for (int pass = passed; pass; pass &= pass - 1) {
      const int32_t i = index[__builtin_ctz(static_cast<unsigned>(pass))];
      const CollisionCell* cell = cell_at(m, i);
      visited_add(i);
      try_cell_triangles(cell_triangles(m, cell), cell->triangle_count, f, i, best);
    }
  }
}

// The cells through the grid lookup where it answers as the descent
// does, else through the descent; then the large triangles met through
// visited cells.
void segment_walk(const Mesh& m, const SegmentGrid* grid, const Vector3& start, const Vector3& delta,
                  SegmentBest* best) {
  *best = SegmentBest{kBestTStart, nullptr, -1};
  visited_start();
  const SegmentFrame f = segment_frame(start, delta);
  if (f.dd == 0.0f) return;
  if (!grid || !grid_walk(m, *grid, f, best)) {
    descend(m, f, best);
  }
  if (cm_scratch()->visited_count == 0) return;
  const CollisionMesh* h = m.h;
  for (int32_t i = 0; i < h->large_triangle_count; ++i) {
    const CollisionLargeTriangle* lt = large_at(m, i);
    const CollisionTriangle* tri = &lt->triangle;
    // Both tests must pass; the cheap one runs first.
    if (!cm_line_near_sphere(&start, &delta, &tri->sphere_centre, tri->sphere_radius) || is_zero(tri->normal))
      continue;
    const int32_t via = qualifying_cell(m, lt);
    if (via < 0) continue;
    float t;
    if (cm_segment_triangle(tri->corners, &tri->normal, &start, &delta, &t, nullptr) && t < best->t)
      *best = SegmentBest{t, tri, via};
  }
}

// The segment in mesh space; false when the placement cannot be inverted.
bool segment_in_mesh_space(const Matrix4* matrix, const Vector3* start, const Vector3* delta, Vector3* s,
                           Vector3* d) {
  if (!matrix) {
    *s = *start;
    *d = *delta;
    return true;
  }
  Matrix4 inverse;
  if (!invert(matrix, &inverse)) return false;
  // The start is moved as a point and delta as a direction, so delta does not pick up the
  // translation. Start + t * delta then maps to s + t * d with the same t, which is why write_hit
  // returns t unconverted.
  mtx_transform_point(s, &inverse, start);
  mtx_transform_dir(d, &inverse, delta);
  return true;
}

bool mesh_segment(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* start,
                  const Vector3* delta, Mesh* m, SegmentBest* best) {
  if (!start || !delta || !open_mesh(rec, m)) return false;
  Vector3 s, d;
  if (!segment_in_mesh_space(matrix, start, delta, &s, &d)) return false;
  segment_walk(*m, grid_of(rec, *m), s, d, best);
  return best->triangle != nullptr;
}

void write_hit(const SegmentBest& best, const Matrix4* matrix, float* t_out, Vector3* normal_out,
               int32_t* attribute_out) {
  // Needs a best with a triangle, which callers check first. Outputs are optional and are written
  // only on a hit, so a caller's variables keep their values after a miss.
  if (t_out) *t_out = best.t;
  write_normal(normal_out, matrix, best.triangle->normal);
  if (attribute_out) *attribute_out = best.triangle->attribute;
}

// One grid column of the vertical ray, bottom to top: a cell is examined
// when the point lies within its sphere and (within tol) its box in the XZ
// plane; its triangles whose spheres hold the point are tried.
void ray_down_column(const Mesh& m, int32_t ix, int32_t iz, float tol_x, float tol_z, const Vector3& point,
                     const Vector3& delta, SegmentBest* best) {
  const CollisionMesh* h = m.h;
  for (int32_t iy = 0; iy < h->cells_y; ++iy) {
    const int32_t index = ix + h->cells_x * (iy + h->cells_y * iz);
    const CollisionCell* cell = cell_at(m, index);
    if (!cm_point_in_circle_xz(&point, cell->sphere_centre.x, cell->sphere_centre.z, cell->sphere_radius))
      continue;
    const float hx = cell->box_half.x + tol_x, hz = cell->box_half.z + tol_z;
    if (point.x < cell->box_centre.x - hx || point.x > cell->box_centre.x + hx ||
        point.z < cell->box_centre.z - hz || point.z > cell->box_centre.z + hz)
      continue;
    visited_add(index);
    const CollisionTriangle* tris = cell_triangles(m, cell);
    for (int32_t k = 0; k < cell->triangle_count; ++k) {
      const CollisionTriangle* tri = &tris[k];
      if (is_zero(tri->normal) ||
          !cm_point_in_circle_xz(&point, tri->sphere_centre.x, tri->sphere_centre.z, tri->sphere_radius))
        continue;
      float t;
      if (cm_ray_down_triangle(tri->corners, &tri->normal, &point, &delta, &t, nullptr) && t < best->t)
        *best = SegmentBest{t, tri, index};
    }
  }
}

}  // namespace

const CollisionMesh* cm_mesh_header(const CollisionMeshRecord* rec) {
  Mesh m;
  return open_mesh(rec, &m) ? m.h : nullptr;
}

// ---- mesh queries ----

uint8_t cm_mesh_segment(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* start,
                        const Vector3* delta, float* t_out, Vector3* normal_out, int32_t* attribute_out) {
  Mesh m;
  SegmentBest best;
  if (!mesh_segment(rec, matrix, start, delta, &m, &best)) return 0;
  write_hit(best, matrix, t_out, normal_out, attribute_out);
  return 1;
}

uint8_t cm_mesh_segment_tri(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* start,
                            const Vector3* delta, float* t_out, Vector3* normal_out, int32_t* attribute_out,
                            Vector3* corners_out, Vector3* box_centre_out, Vector3* box_half_out) {
  Mesh m;
  SegmentBest best;
  if (!mesh_segment(rec, matrix, start, delta, &m, &best)) return 0;
  write_hit(best, matrix, t_out, normal_out, attribute_out);
  if (corners_out)
    for (int k = 0; k < 3; ++k) {
      if (matrix)
        mtx_transform_point(&corners_out[k], matrix, &best.triangle->corners[k]);
      else
        corners_out[k] = best.triangle->corners[k];
    }
  // The box belongs to the cell through which the triangle was found. For a large triangle that is
  // the first visited cell listing it, so the box need not enclose the whole triangle.
  const CollisionCell* cell = cell_at(m, best.cell);
  if (box_centre_out) {
    if (matrix)
      mtx_transform_point(box_centre_out, matrix, &cell->box_centre);
    else
      *box_centre_out = cell->box_centre;
  }
  if (box_half_out) {
    // A placed cell box is reported as the world box around it: each world
    // axis takes the placed half extents' absolute contributions.
    if (matrix) {
      // Row r is the image of local axis r, so world axis c sums |m[r][c]| * h[r]. Half extents
      // (1, 2, 3) turned 90 degrees about y become (3, 2, 1).
      const float h[3] = {cell->box_half.x, cell->box_half.y, cell->box_half.z};
      float o[3] = {0, 0, 0};
      for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) o[c] += math_fabsf(matrix->m[r][c]) * h[r];
      *box_half_out = Vector3{o[0], o[1], o[2]};
    } else {
      *box_half_out = cell->box_half;
    }
  }
  return 1;
}

uint8_t cm_mesh_ray_down(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* point,
                         float* t_out, Vector3* normal_out, int32_t* attribute_out) {
  Mesh m;
  if (!point || !open_mesh(rec, &m)) return 0;
  const Vector3 delta{0.0f, -kDropLength, 0.0f};
  if (matrix && mtx_differs_from_identity(matrix, kIdentityTolerance))
    return cm_mesh_segment(rec, matrix, point, &delta, t_out, normal_out, attribute_out);

  const CollisionMesh* h = m.h;
  // The column index truncates toward zero, so a point less than one cell
  // below the box still lands in column 0. The range is decided on the
  // float, before it is turned into an index.
  const float fx = (point->x - h->box_min.x) / (h->box_max.x - h->box_min.x) * static_cast<float>(h->cells_x);
  const float fz = (point->z - h->box_min.z) / (h->box_max.z - h->box_min.z) * static_cast<float>(h->cells_z);
  if (!(fx > -1.0f && fx < static_cast<float>(h->cells_x))) return 0;
  if (!(fz > -1.0f && fz < static_cast<float>(h->cells_z))) return 0;
  const int32_t ix = static_cast<int32_t>(fx), iz = static_cast<int32_t>(fz);

  SegmentBest best{kBestTStart, nullptr, -1};
  visited_start();
  ray_down_column(m, ix, iz, 0.0f, 0.0f, *point, delta, &best);
  // A point on (or within rounding of) a column border also takes the
  // column on the other side: a triangle ending exactly at the border is
  // stored only below it, and the float column index can land on either
  // side of a border the point lies on.
  const float fracx = fx - static_cast<float>(ix), fracz = fz - static_cast<float>(iz);
  const int32_t lox = fracx < kBorderBand ? -1 : 0, hix = fracx > 1.0f - kBorderBand ? 1 : 0;
  const int32_t loz = fracz < kBorderBand ? -1 : 0, hiz = fracz > 1.0f - kBorderBand ? 1 : 0;
  const float tol_x = kBorderBand * (h->box_max.x - h->box_min.x) / static_cast<float>(h->cells_x);
  const float tol_z = kBorderBand * (h->box_max.z - h->box_min.z) / static_cast<float>(h->cells_z);
  for (int32_t dz = loz; dz <= hiz; ++dz)
    for (int32_t dx = lox; dx <= hix; ++dx) {
      const int32_t jx = ix + dx, jz = iz + dz;
      if ((dx == 0 && dz == 0) || jx < 0 || jx >= h->cells_x || jz < 0 || jz >= h->cells_z) continue;
      ray_down_column(m, jx, jz, tol_x, tol_z, *point, delta, &best);
    }
  if (cm_scratch()->visited_count > 0)
    for (int32_t i = 0; i < h->large_triangle_count; ++i) {
      const CollisionLargeTriangle* lt = large_at(m, i);
      const CollisionTriangle* tri = &lt->triangle;
      if (is_zero(tri->normal) ||
          !cm_point_in_circle_xz(point, tri->sphere_centre.x, tri->sphere_centre.z, tri->sphere_radius))
        continue;
      const int32_t via = qualifying_cell(m, lt);
      if (via < 0) continue;
      // The same edge rule as the cells' triangles, so that a point on an
      // edge a large triangle shares belongs to one of the two.
      float t;
      if (cm_ray_down_triangle(tri->corners, &tri->normal, point, &delta, &t, nullptr) && t < best.t)
        best = SegmentBest{t, tri, via};
    }
  if (!best.triangle) return 0;
  write_hit(best, matrix, t_out, normal_out, attribute_out);
  return 1;
}

namespace {

// The cells of the grid a sphere query must try, as index ranges per axis
// (x, y, z; empty when lo > hi). A cell's sphere bounds what the cell holds,
// which lies in the cell's box, so the sphere lies within the ball about the
// box's centre through its corners (the writer widens it by 1e-4 of itself
// and 1e-6 of the mesh's size, or of 1 for a smaller mesh): only a cell whose box comes within the
// query radius plus that ball's radius can have a sphere the query sphere
// overlaps. Every other cell fails the overlap test, so trying the cells in
// range in index order answers exactly as trying them all does. False when
// the ranges cannot be worked out (a negative or undefined radius or
// centre, a grid box without height): then every cell is tried.
struct CellRange {
  int32_t lo[3], hi[3];
};

bool sphere_cells(const CollisionMesh* h, const Vector3& c, float radius, CellRange* out) {
  if (!(radius >= 0.0f) || h->cell_count <= 0) return false;
  const double centre[3] = {c.x, c.y, c.z};
  const double lo[3] = {h->box_min.x, h->box_min.y, h->box_min.z};
  const double hi[3] = {h->box_max.x, h->box_max.y, h->box_max.z};
  const int32_t n[3] = {h->cells_x, h->cells_y, h->cells_z};
  double width[3], diagonal = 0, size = 0;
  for (int k = 0; k < 3; ++k) {
    width[k] = (hi[k] - lo[k]) / n[k];
    if (!(width[k] > 0.0 && width[k] < 1e300) || !(centre[k] == centre[k])) return false;
    diagonal += width[k] * width[k] / 4;
    size = std::max(size, hi[k] - lo[k]);
  }
  // Rounding of the stored boxes and spheres is covered many times over.
  const double reach = radius + std::sqrt(diagonal) * (1.0 + 1e-3) + 1e-5 * std::max(size, 1.0);
  for (int k = 0; k < 3; ++k) {
    const double first = std::floor((centre[k] - reach - lo[k]) / width[k]);
    const double last = std::floor((centre[k] + reach - lo[k]) / width[k]);
    out->lo[k] = static_cast<int32_t>(std::clamp(first, 0.0, static_cast<double>(n[k])));
    out->hi[k] = static_cast<int32_t>(std::clamp(last, -1.0, n[k] - 1.0));
  }
  return true;
}

uint8_t mesh_sphere(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* centre,
                    float radius, bool every_cell, Vector3* point_out, float* depth_out, Vector3* normal_out,
                    int32_t* attribute_out) {
  Mesh m;
  if (!centre || !open_mesh(rec, &m)) return 0;
  Vector3 c = *centre;
  if (matrix) {
    Matrix4 inverse;
    if (!invert(matrix, &inverse)) return 0;
    mtx_transform_point(&c, &inverse, centre);
  }
  float best_dist_sq = kBestSphereStart;
  const CollisionTriangle* best = nullptr;
  Vector3 best_point{};
  float best_depth = 0.0f;
  auto try_triangle = [&](const CollisionTriangle* tri) {
    if (!cm_spheres_overlap(&c, radius, &tri->sphere_centre, tri->sphere_radius) || is_zero(tri->normal))
      return;
    Vector3 q;
    float depth;
    if (!cm_sphere_triangle(tri->corners, &tri->normal, &c, radius, &q, &depth)) return;
    const float d = vec_dist_sq(&q, &c);
    if (d < best_dist_sq) {
      best_dist_sq = d;
      best = tri;
      best_point = q;
      best_depth = depth;
    }
  };
  const CollisionMesh* h = m.h;
  auto try_cell = [&](int32_t i) {
    const CollisionCell* cell = cell_at(m, i);
    if (cell->triangle_count <= 0 ||
        !cm_spheres_overlap(&c, radius, &cell->sphere_centre, cell->sphere_radius))
      return;
    const CollisionTriangle* tris = cell_triangles(m, cell);
    for (int32_t k = 0; k < cell->triangle_count; ++k) try_triangle(&tris[k]);
  };
  CellRange r;
  if (!every_cell && sphere_cells(h, c, radius, &r)) {
    for (int32_t iz = r.lo[2]; iz <= r.hi[2]; ++iz)
      for (int32_t iy = r.lo[1]; iy <= r.hi[1]; ++iy)
        for (int32_t ix = r.lo[0]; ix <= r.hi[0]; ++ix) try_cell(ix + h->cells_x * (iy + h->cells_y * iz));
  } else {
    for (int32_t i = 0; i < h->cell_count; ++i) try_cell(i);
  }
  for (int32_t i = 0; i < h->large_triangle_count; ++i) try_triangle(&large_at(m, i)->triangle);
  // A contact that never became the answer has no outputs to give.
  if (!best) return 0;
  if (point_out) {
    if (matrix)
      mtx_transform_point(point_out, matrix, &best_point);
    else
      *point_out = best_point;
  }
  if (depth_out) *depth_out = best_depth;
  write_normal(normal_out, matrix, best->normal);
  if (attribute_out) *attribute_out = best->attribute;
  return 1;
}

}  // namespace

uint8_t cm_mesh_sphere(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* centre,
                       float radius, Vector3* point_out, float* depth_out, Vector3* normal_out,
                       int32_t* attribute_out) {
  return mesh_sphere(rec, matrix, centre, radius, false, point_out, depth_out, normal_out, attribute_out);
}

uint8_t cm_mesh_sphere_every_cell(const CollisionMeshRecord* rec, const Matrix4* matrix,
                                  const Vector3* centre, float radius, Vector3* point_out, float* depth_out,
                                  Vector3* normal_out, int32_t* attribute_out) {
  return mesh_sphere(rec, matrix, centre, radius, true, point_out, depth_out, normal_out, attribute_out);
}

uint8_t cm_segment_body_sphere(const Vector3* local_centre, float radius, int local_centre_flag,
                               const Matrix4* matrix, const Vector3* start, const Vector3* delta,
                               float* t_out, Vector3* point_out, Vector3* normal_out,
                               int32_t* attribute_out) {
  if (!start || !delta) return 0;
  const Vector3 local = local_centre ? *local_centre : Vector3{0, 0, 0};
  // With the flag at 0 the local centre is ignored and the sphere sits at the placement's origin,
  // or at the world origin when there is no matrix.
  Vector3 centre = local_centre_flag ? local : Vector3{0, 0, 0};
  if (matrix) {
    if (local_centre_flag)
      mtx_transform_point(&centre, matrix, &local);
    else
      centre = translation_of(matrix);
  }
  if (!cm_segment_sphere(start, delta, &centre, radius, t_out, point_out, normal_out)) return 0;
  // A sphere has no triangle to take an attribute from, so 0 is reported.
  if (attribute_out) *attribute_out = 0;
  return 1;
}

// ---- primitives ----

uint8_t cm_segment_triangle(const Vector3* c, const Vector3* n, const Vector3* start, const Vector3* delta,
                            float* t_out, Vector3* normal_out) {
  float t;
  bool clamped;
  if (!plane_crossing(c, n, start, delta, &t, &clamped)) return 0;
  if (clamped) {
    // Along (or almost along) the plane the crossing point is taken at the
    // clamped t, not where the line meets the plane; it is tested in 3D.
    const Vector3 p = vec3_add(*start, vec3_scaled(*delta, t));
    for (int i = 0; i < 3; ++i) {
      const Vector3& ci = c[i];
      if (vec3_dot(vec3_cross(vec3_sub(c[(i + 1) % 3], ci), vec3_sub(p, ci)), *n) < 0.0f) return 0;
    }
  } else if (!line_passes_inside(c, *start, *delta)) {
    return 0;
  }
  if (t_out) *t_out = t;
  if (normal_out) *normal_out = *n;
  return 1;
}

uint8_t cm_ray_down_triangle(const Vector3* c, const Vector3* n, const Vector3* start, const Vector3* delta,
                             float* t_out, Vector3* normal_out) {
  if (vec_dot(delta, n) > 0.0f) return 0;
  for (int i = 0; i < 3; ++i)
    if (!owns_xz(c[i], c[(i + 1) % 3], *start)) return 0;
  // Straight down, the crossing point has the start's x and z, which the
  // test above has placed: testing it again in 3D would only let rounding
  // take back what the shared-edge rule gave.
  if (delta->x == 0.0f && delta->z == 0.0f) {
    float t;
    if (!plane_crossing(c, n, start, delta, &t)) return 0;
    if (t_out) *t_out = t;
    if (normal_out) *normal_out = *n;
    return 1;
  }
  return cm_segment_triangle(c, n, start, delta, t_out, normal_out);
}

uint8_t cm_sphere_triangle(const Vector3* c, const Vector3* normal, const Vector3* centre, float r,
                           Vector3* point_out, float* depth_out) {
  Vector3 n;
  if (normal) {
    n = *normal;
  } else {
    Vector3 e1, e2, cross;
    vec_sub(&e1, &c[1], &c[0]);
    vec_sub(&e2, &c[2], &c[0]);
    vec_normalize(&n, vec_cross(&cross, &e1, &e2));
  }
  Vector3 to_centre;
  vec_sub(&to_centre, centre, &c[0]);
  const float a = vec_dot(&to_centre, &n);
  // The absolute value lets the sphere touch from either side of the plane. As a is used as a
  // distance, n has to be of unit length.
  if (math_fabsf(a) > r) return 0;
  Vector3 q;
  vec_add_scaled(&q, centre, &n, -a);
  bool inside = true;
  for (int i = 0; i < 3 && inside; ++i) {
    Vector3 edge, to_q, cross;
    vec_sub(&edge, &c[(i + 1) % 3], &c[i]);
    vec_sub(&to_q, &q, &c[i]);
    vec_cross(&cross, &edge, &to_q);
    inside = vec_dot(&cross, &n) >= 0.0f;
  }
  float k;
  Vector3 contact;
  if (inside) {
    contact = q;
    // k is the contact distance as a share of the radius, from 0 at the centre to 1 at the
    // surface; a zero radius gets 1 to avoid the division.
    k = r == 0.0f ? 1.0f : math_fabsf(a / r);
  } else {
    int best_edge = -1;
    float best_dist_sq = kEdgeSearchStart;
    for (int i = 0; i < 3; ++i) {
      const Vector3* ci = &c[i];
      const Vector3* cj = &c[(i + 1) % 3];
      if (!cm_segment_near_point(ci, cj, centre, r)) continue;
      const float d = cm_point_line_dist2(ci, cj, centre);
      if (d < best_dist_sq) {
        best_dist_sq = d;
        best_edge = i;
      }
    }
    // The plane is within reach, but the sphere touches no edge and the projected centre lies
    // outside the triangle, so it is a miss.
    if (best_edge < 0) return 0;
    const Vector3* ci = &c[best_edge];
    const Vector3* cj = &c[(best_edge + 1) % 3];
    Vector3 edge, dir, from_ci;
    vec_sub(&edge, cj, ci);
    float len = vec_len(&edge);
    if (math_fabsf(len) < kMinEdgeLength) len = len < 0.0f ? -kMinEdgeLength : kMinEdgeLength;
    vec_scale(&dir, &edge, 1.0f / len);
    vec_sub(&from_ci, centre, ci);
    // Dividing by the length twice, once in dir and once here, gives a fraction of the edge. On an
    // edge of length 4 with the centre 6 units along it, 6 / 4 = 1.5 is clamped to 1 and the
    // contact is the corner cj.
    const float u = math_clamp(vec_dot(&from_ci, &dir) / len, 0.0f, 1.0f);
    vec_add_scaled(&contact, ci, &edge, u);
    k = r == 0.0f ? 1.0f : math_sqrtf(best_dist_sq) / r;
  }
  if (point_out) *point_out = contact;
  // Depth falls along a cosine, not a straight line: it is r at k = 0 and practically 0 at k = 1.
  // With r = 2 and k = 0.5 it is about 1.41, where a linear rule would give 1.
  if (depth_out) *depth_out = r * math_cosf(k * kHalfPi);
  return 1;
}

uint8_t cm_segment_sphere(const Vector3* start, const Vector3* delta, const Vector3* centre, float r,
                          float* t_out, Vector3* point_out, Vector3* normal_out) {
  Vector3 end;
  vec_add(&end, start, delta);
  if (!cm_segment_near_point(start, &end, centre, r)) return 0;
  const float a = vec_len_sq(delta);
  // Too short a segment is a miss even inside the sphere, which also keeps a from being a
  // near-zero divisor below.
  if (a <= kSegmentSphereMinLenSq) return 0;
  Vector3 v;
  vec_sub(&v, start, centre);
  // b is half the usual linear coefficient, so the factors 4 and 2 drop out of the formula. For a
  // start at x = -5, delta 10 and a unit sphere at 0: a = 100, b = -50, cc = 24, disc = 100 and t
  // = (50 - 10) / 100 = 0.4, the entry point at x = -1.
  const float b = vec_dot(delta, &v);
  const float cc = vec_len_sq(&v) - r * r;
  const float disc = b * b - a * cc;
  if (disc < 0.0f) return 0;
  // Not clamped: a start inside the sphere gives a negative t.
  const float t = (-b - math_sqrtf(disc)) / a;
  Vector3 p, to_p;
  vec_add_scaled(&p, start, delta, t);
  if (t_out) *t_out = t;
  if (point_out) *point_out = p;
  if (normal_out) vec_normalize(normal_out, vec_sub(&to_p, &p, centre));
  return 1;
}

uint8_t cm_segment_box(const Vector3* start, const Vector3* delta, const Vector3* centre,
                       const Vector3* half) {
  const float a[3] = {start->x, start->y, start->z};
  const float b[3] = {start->x + delta->x, start->y + delta->y, start->z + delta->z};
  const float lo[3] = {centre->x - half->x, centre->y - half->y, centre->z - half->z};
  const float hi[3] = {centre->x + half->x, centre->y + half->y, centre->z + half->z};
  // Accepts its bounds in either order, since a segment may run toward smaller coordinates.
  auto between = [](float v, float p, float q) { return (p <= v && v <= q) || (q <= v && v <= p); };
  auto in_box = [&](const float* p) {
    return between(p[0], lo[0], hi[0]) && between(p[1], lo[1], hi[1]) && between(p[2], lo[2], hi[2]);
  };
  // An end inside the box settles it at once; the face loop then needs to find only segments that
  // pass right through.
  if (in_box(a) || in_box(b)) return 1;
  // Face planes: y = hi, y = lo, x = hi, x = lo, z = hi, z = lo.
  constexpr int kAxes[3] = {1, 0, 2};
  for (int axis : kAxes) {
    for (const float plane : {hi[axis], lo[axis]}) {
      if (!between(plane, a[axis], b[axis])) continue;
      const float span = b[axis] - a[axis];
      // A segment lying in the face plane has no single crossing point.
      if (span == 0.0f) continue;
      // Going from y = 10 to y = -10 with the top face at 2, f is (2 - 10) / -20 = 0.4, and the
      // other two coordinates at that fraction decide whether the face is met.
      const float f = (plane - a[axis]) / span;
      bool inside = true;
      for (int k = 0; k < 3 && inside; ++k) {
        if (k == axis) continue;
        const float v = a[k] + (b[k] - a[k]) * f;
        inside = lo[k] <= v && v <= hi[k];
      }
      if (inside) return 1;
    }
  }
  return 0;
}

uint8_t cm_segment_near_point(const Vector3* a, const Vector3* b, const Vector3* point, float radius) {
  Vector3 d;
  // The callers hold two end points while the vector helper takes a start and a delta, hence the
  // subtraction.
  vec_sub(&d, b, a);
  return vec_segment_sphere_touch(a, &d, point, radius) ? 1 : 0;
}

uint8_t cm_line_near_sphere(const Vector3* start, const Vector3* delta, const Vector3* centre, float radius) {
  return vec_line_within_radius(start, delta, centre, radius) ? 1 : 0;
}

uint8_t cm_point_in_circle_xz(const Vector3* p, float cx, float cz, float r) {
  const float dx = p->x - cx, dz = p->z - cz;
  // The axis checks reject far points before any squaring. They also refuse a negative radius,
  // which the squared comparison alone would accept.
  return math_fabsf(dx) <= r && math_fabsf(dz) <= r && dx * dx + dz * dz <= r * r;
}

int cm_edge_side_xz(const Vector3* a, const Vector3* b, const Vector3* point) {
  return vec_orientation_xz(a, b, point);
}

uint8_t cm_spheres_overlap(const Vector3* c1, float r1, const Vector3* c2, float r2) {
  return vec_sphere_overlap(c1, r1, c2, r2) ? 1 : 0;
}

float cm_point_line_dist2(const Vector3* a, const Vector3* b, const Vector3* point) {
  // The result is squared; cm_sphere_triangle compares it as it is and takes the root only for the
  // winning edge.
  return vec_point_line_dist_sq(a, b, point);
}

void cm_mesh_prepare_segments(const CollisionMeshRecord* rec) {
  Mesh m;
  if (open_mesh(rec, &m)) grid_of(rec, m);
}

size_t cm_mesh_segment_lookup_bytes(const CollisionMeshRecord* rec) {
  Mesh m;
  if (!open_mesh(rec, &m)) return 0;
  const SegmentGrid* g = grid_of(rec, m);
  return g ? grid_bytes(*g) : 0;
}
