// The segment query's walk against the one it replaced: the node tree,
// cells and triangles tested one at a time through the scalar primitives,
// in the order the ring and the cell arrays give them. On random segments
// over terrains of several sizes, stacked floors, a mesh with large
// triangles, a wide root, a mesh without a tree, a tree that overruns the
// ring and a placed mesh, both must give the same hit, the same t to the
// bit, the same triangle and cell box, and the same visited cells in the
// same order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "math/matrix.h"
#include "math/vector.h"
#include "scene/collision_mesh.h"
#include "scene/collision_scratch_internal.h"
#include "scene/collision_world.h"
#include "support/collision_fixtures.h"

namespace {

using resset::CollOptions;
using resset::CollTriangle;

// What a walk found: the best t, its triangle and the cell it was found
// through, and the cells examined in order.
struct Walk {
  float t = 999.9f;
  const CollisionTriangle* triangle = nullptr;
  int32_t cell = -1;
  std::vector<int32_t> visited;
  bool overrun = false;  // the ring could not hold a level's candidates
};

template <class T>
const T* at(const CollisionMeshRecord* rec, uint32_t offset) {
  return reinterpret_cast<const T*>(rec->mesh + offset);
}

// Whether the line through start along delta, coming from the front,
// passes through the triangle: seen along the line's main axis (y, then x,
// then z where two are as long), the sheared corners' edges all turn the
// same way around the line, an edge through it belonging to the triangle
// that a hair's move toward +x, then +z, then +y would put it in.
bool line_through(const Vector3* c, const Vector3& start, const Vector3& delta) {
  const float d[3] = {delta.x, delta.y, delta.z};
  int w = 1;
  if (!(std::fabs(d[1]) >= std::fabs(d[0]) && std::fabs(d[1]) >= std::fabs(d[2])))
    w = std::fabs(d[0]) >= std::fabs(d[2]) ? 0 : 2;
  // The two axes across w in the order of the hair's moves.
  const int u = w == 0 ? 2 : 0, v = w == 1 ? 2 : 1;
  // (u, v, w) turning as (x, y, z) does, and the line running toward +w,
  // put the inside of every edge at a negative side.
  const bool right_handed = (u + 1) % 3 == v;
  const double inside = (right_handed == (d[w] > 0)) ? -1.0 : 1.0;
  float pu[3], pv[3];
  for (int i = 0; i < 3; ++i) {
    const float r[3] = {c[i].x - start.x, c[i].y - start.y, c[i].z - start.z};
    pu[i] = r[u] - d[u] / d[w] * r[w];
    pv[i] = r[v] - d[v] / d[w] * r[w];
  }
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const double side = static_cast<double>(pu[i]) * pv[j] - static_cast<double>(pv[i]) * pu[j];
    const float eu = pu[j] - pu[i], ev = pv[j] - pv[i];
    // Moved by (e, e^2) across the line, the side gains e * (-ev) + e^2 * eu.
    const double moved = side != 0.0 ? side : (ev != 0.0f ? -ev : eu);
    if (!(moved * inside > 0.0)) return false;
  }
  return true;
}

// The segment-triangle test through the pointer forms of the vector
// operations: the plane crossing as it was first written; a segment not
// along the plane must pass line_through, one along it has its crossing
// point tested against each edge.
bool segment_triangle(const CollisionTriangle* tri, const Vector3& start, const Vector3& delta, float* t) {
  const Vector3* c = tri->corners;
  const Vector3* n = &tri->normal;
  float a = vec_dot(&delta, n);
  if (a > 0.0f) return false;
  const bool along = a > -1e-5f;
  if (along) a = -1e-5f;
  Vector3 to_plane;
  vec_sub(&to_plane, &c[0], &start);
  *t = vec_dot(&to_plane, n) / a;
  if (!(*t >= 0.0f && *t <= 1.0f)) return false;
  if (!along) return line_through(c, start, delta);
  Vector3 p;
  vec_add_scaled(&p, &start, &delta, *t);
  for (int i = 0; i < 3; ++i) {
    Vector3 edge, to_p, cross;
    vec_sub(&edge, &c[(i + 1) % 3], &c[i]);
    vec_sub(&to_p, &p, &c[i]);
    vec_cross(&cross, &edge, &to_p);
    if (vec_dot(&cross, n) < 0.0f) return false;
  }
  return true;
}

bool is_zero(const Vector3& v) {
  return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

bool pretest(const Vector3& start, const Vector3& delta, const Vector3& sphere_centre, float sphere_radius,
             const Vector3& box_centre, const Vector3& box_half) {
  if (!cm_line_near_sphere(&start, &delta, &sphere_centre, sphere_radius)) return false;
  const float s[3] = {start.x, start.y, start.z}, d[3] = {delta.x, delta.y, delta.z};
  const float c[3] = {box_centre.x, box_centre.y, box_centre.z}, h[3] = {box_half.x, box_half.y, box_half.z};
  for (int k = 0; k < 3; ++k) {
    const float e = s[k] + d[k];
    const float lo = s[k] < e ? s[k] : e, hi = s[k] < e ? e : s[k];
    if (lo > c[k] + h[k] || hi < c[k] - h[k]) return false;
  }
  return cm_segment_box(&start, &delta, &box_centre, &box_half) != 0;
}

void try_triangle(const CollisionTriangle* tri, const Vector3& start, const Vector3& delta, int32_t cell,
                  Walk* w) {
  float t;
  if (cm_line_near_sphere(&start, &delta, &tri->sphere_centre, tri->sphere_radius) && !is_zero(tri->normal) &&
      segment_triangle(tri, start, delta, &t) && t < w->t) {
    w->t = t;
    w->triangle = tri;
    w->cell = cell;
  }
}

// The walk one node, cell and triangle at a time, in mesh space.
Walk reference_walk(const CollisionMeshRecord* rec, const Vector3& start, const Vector3& delta) {
  Walk w;
  if (vec_dot(&delta, &delta) == 0.0f) return w;
  const CollisionMesh* h = cm_mesh_header(rec);
  int32_t ring[256];
  uint32_t pos = 0, batch = 0;
  bool overrun = false;
  if (h->level_count <= 0) {
    if (h->cell_count > 0) ring[pos++ & 255] = 0;
  } else {
    for (int32_t u = h->level_count - 1; u >= 0 && !overrun; --u) {
      const CollisionLevel* level = at<CollisionLevel>(rec, h->levels) + u;
      const uint32_t prev = batch;
      batch = pos;
      const bool root = u == h->level_count - 1;
      const int64_t count = root ? level->node_count : static_cast<int64_t>(batch - prev);
      for (int64_t i = 0; i < count; ++i) {
        const int32_t index = root ? static_cast<int32_t>(i) : ring[(prev + i) & 255];
        const CollisionNode* first = at<CollisionNode>(rec, level->nodes);
        const size_t stride = 44 + 4 * static_cast<size_t>(first->child_count);
        const auto* node = reinterpret_cast<const CollisionNode*>(rec->mesh + level->nodes + stride * index);
        if (!pretest(start, delta, node->sphere_centre, node->sphere_radius, node->box_centre,
                     node->box_half))
          continue;
        const uint32_t unread = root ? batch : prev + static_cast<uint32_t>(i) + 1;
        if (pos + 4 - unread > 256) {
          overrun = true;
          break;
        }
        const auto* children = reinterpret_cast<const int32_t*>(node + 1);
        for (int k = 0; k < 4; ++k) ring[pos++ & 255] = children[k];
      }
      if (static_cast<uint32_t>(level->stop_marker) == 0xFFFFFFFFu) break;
    }
  }
  w.overrun = overrun;
  const uint32_t candidates = overrun ? static_cast<uint32_t>(h->cell_count) : pos - batch;
  for (uint32_t p = 0; p < candidates; ++p) {
    const int32_t index = overrun ? static_cast<int32_t>(p) : ring[(batch + p) & 255];
    const CollisionCell* cell = at<CollisionCell>(rec, h->cells) + index;
    if (!pretest(start, delta, cell->sphere_centre, cell->sphere_radius, cell->box_centre, cell->box_half))
      continue;
    w.visited.push_back(index);
    const CollisionTriangle* tris = at<CollisionTriangle>(rec, cell->triangles);
    for (int32_t k = 0; k < cell->triangle_count; ++k) try_triangle(&tris[k], start, delta, index, &w);
  }
  if (w.visited.size() > 128) w.visited.resize(128);
  if (w.visited.empty()) return w;
  for (int32_t i = 0; i < h->large_triangle_count; ++i) {
    const CollisionLargeTriangle* lt = at<CollisionLargeTriangle>(rec, h->large_triangles) + i;
    const CollisionTriangle* tri = &lt->triangle;
    if (!cm_line_near_sphere(&start, &delta, &tri->sphere_centre, tri->sphere_radius) || is_zero(tri->normal))
      continue;
    const int32_t* cells = at<int32_t>(rec, lt->cells);
    int32_t via = -1;
    for (size_t v = 0; v < w.visited.size() && via < 0; ++v)
      for (int32_t k = 0; k < lt->cell_count && via < 0; ++k)
        if (cells[k] == w.visited[v]) via = w.visited[v];
    float t;
    if (via >= 0 && segment_triangle(tri, start, delta, &t) && t < w.t) {
      w.t = t;
      w.triangle = tri;
      w.cell = via;
    }
  }
  return w;
}

class CollisionSegmentWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    res_init_with(fixture::collision_capacities(64 << 20));
    cm_reset();
  }
  void TearDown() override { res_shutdown(); }
};

struct Shape {
  const char* name;
  std::vector<CollTriangle> tris;
  CollOptions options;
};

std::vector<CollTriangle> storeys() {
  std::vector<CollTriangle> tris;
  for (int floor = 0; floor < 6; ++floor)
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j)
        fixture::add_floor_quad(&tris, i, j, i + 1.0f, j + 1.0f, 2.0f * floor, floor);
  return tris;
}

// A row of upright triangles that a segment along it passes all of: a long
// one overruns the ring.
std::vector<CollTriangle> row(int n) {
  std::vector<CollTriangle> tris;
  for (int i = 0; i < n; ++i) {
    const float x = static_cast<float>(i) + 0.5f;
    tris.push_back({{{x, 0.05f, 0.05f}, {x, 0.05f, 0.95f}, {x, 0.95f, 0.05f}}, i});
  }
  return tris;
}

// A terrain with one cell far more crowded than the rest: a patch of
// small floor quads above it.
std::vector<CollTriangle> crowded() {
  std::vector<CollTriangle> tris = fixture::terrain(20, 10, 20.0f);
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 8; ++j) {
      const float x = 4.2f + 0.3f * static_cast<float>(i), z = 3.6f + 0.35f * static_cast<float>(j);
      fixture::add_floor_quad(&tris, x, z, x + 0.3f, z + 0.35f, 1.5f, 3);
    }
  return tris;
}

CollOptions options(int32_t cx, int32_t cy, int32_t cz, int32_t root = 4, int32_t repeat = 0,
                    bool tree = true) {
  CollOptions o{cx, cy, cz};
  o.max_root_nodes = root;
  o.repeat_limit = repeat;
  o.tree = tree;
  return o;
}

}  // namespace

// Counts over the segments compared.
struct Tally {
  int hits = 0, overruns = 0, with_large = 0;
};

// 400 segments of every kind against one registered mesh, in mesh space
// and through a placement, each answered as the reference walk answers.
void compare_walks(const CollisionMeshRecord* rec, const std::string& name, uint32_t* seed, Tally* tally) {
  Matrix4 placed;
  mtx_from_pos_euler6(&placed, 3, -1, 2, 0.2f, 0.7f, -0.1f);
  auto next = [&] {
    *seed = *seed * 1664525u + 1013904223u;
    return static_cast<float>(*seed >> 8) / 16777216.0f;
  };
  const CollisionMesh* h = cm_mesh_header(rec);
  const Vector3 lo = h->box_min, hi = h->box_max;
  const Vector3 size{hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
  for (int i = 0; i < 400; ++i) {
    // Probes coming down, long segments across the mesh in any direction,
    // short ones, segments along an axis (the faces parallel to them have
    // no crossing point), starts on a cell border, and none at all.
    Vector3 start{lo.x - 0.1f * size.x + 1.2f * size.x * next(),
                  lo.y - 0.5f * size.y + 2.0f * size.y * next(),
                  lo.z - 0.1f * size.z + 1.2f * size.z * next()};
    Vector3 delta{(next() - 0.5f) * size.x, (next() - 0.5f) * 2 * size.y, (next() - 0.5f) * size.z};
    switch (i % 8) {
      case 0:
        delta = {6.0f * next() - 3, -20.0f * next() - size.y, 4.0f * next() - 2};
        start.y = hi.y + 5;
        break;
      case 1:
        delta = Vector3{delta.x * 0.05f, delta.y * 0.05f, delta.z * 0.05f};
        break;
      case 2:
        delta.x = delta.z = 0;
        break;
      case 3:
        delta.y = 0;
        if (i % 16 == 3) delta.z = 0;
        break;
      case 4:
        start.x = lo.x + size.x * static_cast<float>(i % 5) / static_cast<float>(h->cells_x);
        break;
      case 5:
        if (i % 40 == 5) delta = {0, 0, 0};
        break;
      default:
        break;
    }
    // Values at the edges of the float range: no number, no end, too short
    // to have a length, a length past the range, and negative zeros.
    const float inf = INFINITY;
    const Vector3 odd_starts[] = {{NAN, 1, 1}, lo, lo, lo, hi, lo};
    const Vector3 odd_deltas[] = {{1, -1, 1},
                                  {inf, -1, 0},
                                  {1e-30f, -1e-30f, 0},
                                  {1e30f, 1e30f, 1e30f},
                                  {-0.0f, -size.y, -0.0f},
                                  {size.x, -0.0f, size.z}};
    if (i >= 394) {
      start = odd_starts[i - 394];
      delta = odd_deltas[i - 394];
    }
    if (name == "row" && i % 4 == 0) {
      start = {-1, 0.5f, 0.5f};
      delta = {1100 * next(), 0.001f * next(), 0};
    }
    for (const Matrix4* m : {static_cast<const Matrix4*>(nullptr), static_cast<const Matrix4*>(&placed)}) {
      Vector3 s = start, d = delta;
      if (m) {
        Matrix4 inverse;
        mtx_inverse(&inverse, m);
        Vector3 world_start, world_delta;
        // The placed query brings the world segment back into mesh space.
        mtx_transform_point(&world_start, m, &start);
        mtx_transform_dir(&world_delta, m, &delta);
        mtx_transform_point(&s, &inverse, &world_start);
        mtx_transform_dir(&d, &inverse, &world_delta);
        start = world_start;
        delta = world_delta;
      }
      const Walk want = reference_walk(rec, s, d);
      float t = -1;
      Vector3 normal{}, corners[3] = {}, centre{}, half{};
      int32_t attribute = -1;
      const uint8_t got =
          cm_mesh_segment_tri(rec, m, &start, &delta, &t, &normal, &attribute, corners, &centre, &half);
      const std::string where = name + " segment " + std::to_string(i) + (m ? " placed" : "");
      ASSERT_EQ(got, want.triangle ? 1 : 0) << where;
      const CollisionScratch* scratch = cm_scratch();
      ASSERT_EQ(std::vector<int32_t>(scratch->visited, scratch->visited + scratch->visited_count),
                want.visited)
          << where;
      tally->overruns += want.overrun;
      if (!got) continue;
      ++tally->hits;
      const auto* found = reinterpret_cast<const uint8_t*>(want.triangle);
      tally->with_large +=
          found >= rec->mesh + h->large_triangles &&
          found < rec->mesh + h->large_triangles + 80 * static_cast<size_t>(h->large_triangle_count);
      EXPECT_EQ(std::memcmp(&t, &want.t, sizeof t), 0) << where;
      EXPECT_EQ(attribute, want.triangle->attribute) << where;
      Vector3 corner = want.triangle->corners[0], want_normal = want.triangle->normal;
      if (m) {
        mtx_transform_point(&corner, m, &want.triangle->corners[0]);
        mtx_transform_dir(&want_normal, m, &want.triangle->normal);
      }
      EXPECT_EQ(std::memcmp(&corners[0], &corner, sizeof corner), 0) << where;
      EXPECT_EQ(std::memcmp(&normal, &want_normal, sizeof normal), 0) << where;
      Vector3 cell_centre = (at<CollisionCell>(rec, h->cells) + want.cell)->box_centre;
      if (m)
        mtx_transform_point(&cell_centre, m, &(at<CollisionCell>(rec, h->cells) + want.cell)->box_centre);
      EXPECT_EQ(std::memcmp(&centre, &cell_centre, sizeof centre), 0) << where;
    }
  }
}

TEST_F(CollisionSegmentWalk, AnswersAsTheWalkOneTestAtATime) {
  const Shape shapes[] = {
      {"terrain50", fixture::terrain(50, 25, 100.0f), {}},
      {"terrain200", fixture::terrain(200, 100, 100.0f), {}},
      {"odd", fixture::terrain(37, 23, 37.0f), {}},
      {"large", fixture::terrain(30, 15, 12.0f), options(9, 2, 5, 4, 1)},
      {"storeys", storeys(), {}},
      {"wide_root", fixture::terrain(40, 20, 40.0f), options(0, 0, 0, 64)},
      {"no_tree", fixture::terrain(20, 10, 20.0f), options(0, 0, 0, 4, 0, false)},
      {"row", row(1024), options(1024, 1, 1, 64, 1)},
      {"crowded", crowded(), options(5, 1, 3)},
  };
  uint32_t seed = 2027;
  Tally tally;
  for (const Shape& shape : shapes) {
    const ResourceId id = fixture::register_mesh(shape.name, shape.tris, shape.options);
    ASSERT_NE(id, 0) << shape.name;
    compare_walks(res_coll_record(id), shape.name, &seed, &tally);
  }
  EXPECT_GT(tally.hits, 500);
  EXPECT_GT(tally.overruns, 0) << "some segments along the row pass more nodes than the ring holds";
  EXPECT_GT(tally.with_large, 0) << "some hits are large triangles";
}

namespace {

// A terrain's payload with one change made to its bytes after writing.
template <class Patch>
ResourceId register_patched(const std::string& name, Patch patch) {
  resset::Bytes p = resset::coll_payload(name, fixture::terrain(50, 25, 50.0f));
  patch(p.data());
  return mdl_coll_register("coll", name.c_str(), p.data(), p.size());
}

int32_t* child(uint8_t* p, int32_t level, int32_t node, int32_t slot) {
  const auto* h = reinterpret_cast<const CollisionMesh*>(p);
  const auto* l = reinterpret_cast<const CollisionLevel*>(p + h->levels) + level;
  return reinterpret_cast<int32_t*>(p + l->nodes + 60 * node + 44 + 4 * slot);
}

}  // namespace

// Trees the writer does not make: a cell named by two leaves, a node named
// twice from above (its cells reached along two chains), and cells whose
// boxes are not in grid order, where the descent alone must answer.
TEST_F(CollisionSegmentWalk, AnswersAsTheWalkOnTreesOfOtherShapes) {
  const ResourceId ids[] = {
      register_patched("shared_cell", [](uint8_t* p) { *child(p, 0, 1, 0) = *child(p, 0, 0, 0); }),
      register_patched("shared_node", [](uint8_t* p) { *child(p, 1, 0, 1) = *child(p, 1, 0, 0); }),
      register_patched("shuffled",
                       [](uint8_t* p) {
                         auto* cells = reinterpret_cast<CollisionCell*>(
                             p + reinterpret_cast<const CollisionMesh*>(p)->cells);
                         std::swap(cells[0].box_centre, cells[5].box_centre);
                       }),
  };
  uint32_t seed = 77;
  Tally tally;
  for (ResourceId id : ids) {
    ASSERT_NE(id, 0);
    compare_walks(res_coll_record(id), res_coll_name(id), &seed, &tally);
  }
  EXPECT_GT(tally.hits, 300);
}

// A mesh registered again where a released one was (the same record, the
// same payload bytes) is answered from its own triangles, not from what
// the queries kept of the one before.
TEST_F(CollisionSegmentWalk, FollowsTheMeshThatHoldsTheRecordNow) {
  PoolMark mark;
  res_mark(&mark);
  const Vector3 start{20.1f, 40, 10.6f}, delta{1, -50, 1};
  auto ground_at = [&](float lift) {
    std::vector<CollTriangle> tris = fixture::terrain(50, 25, 50.0f);
    for (CollTriangle& t : tris)
      for (Vector3& c : t.corners) c.y += lift;
    const ResourceId id = fixture::register_mesh("again", tris);
    const CollisionMeshRecord* rec = res_coll_record(id);
    float t = -1;
    EXPECT_EQ(cm_mesh_segment(rec, nullptr, &start, &delta, &t, nullptr, nullptr), 1);
    const Walk want = reference_walk(rec, start, delta);
    EXPECT_EQ(std::memcmp(&t, &want.t, sizeof t), 0);
    return std::make_pair(rec->mesh, start.y + delta.y * t);
  };
  const auto first = ground_at(0.0f);
  res_release(&mark);
  const auto second = ground_at(30.0f);
  EXPECT_EQ(first.first, second.first) << "the payload copy lands where the first one was";
  EXPECT_NEAR(second.second - first.second, 30.0f, 0.1f);
}
