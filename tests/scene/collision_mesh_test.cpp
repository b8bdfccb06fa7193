// Collision mesh geometry: meshes made by the packer's COLL writer and
// queried through the registry, and the primitive tests on their own.
#include "scene/collision_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "math/matrix.h"
#include "math/vec3.h"
#include "math/vector.h"
#include "scene/collision_mesh_internal.h"
#include "scene/collision_scratch_internal.h"
#include "scene/collision_world.h"
#include "support/collision_fixtures.h"

namespace {

using resset::CollOptions;
using resset::CollTriangle;

class CollisionMeshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    res_init_with(fixture::collision_capacities());
    cm_reset();
  }
  void TearDown() override { res_shutdown(); }

  CollisionMeshRecord* mesh(const std::string& name, const std::vector<CollTriangle>& tris,
                            const CollOptions& options = {}) {
    ResourceId id = fixture::register_mesh(name, tris, options);
    EXPECT_NE(id, 0) << name;
    return res_coll_record(id);
  }

  // A 2 x 2-cell floor over [0, 2]² at y = 0, attribute 7.
  CollisionMeshRecord* floor_mesh() {
    std::vector<CollTriangle> tris;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) fixture::add_floor_quad(&tris, i, j, i + 1.0f, j + 1.0f, 0.0f, 7);
    return mesh("floor", tris, {2, 1, 2});
  }
};

const Vector3 kUp{0, 1, 0};

void expect_vec(const Vector3& v, float x, float y, float z, float tol = 1e-4f) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

// ---- primitives ----

TEST(CollisionPrimitives, SegmentAgainstTriangle) {
  // Counter-clockwise seen from +y: the upper side can be hit.
  const Vector3 tri[3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}};
  struct Case {
    const char* what;
    Vector3 start, delta;
    int hit;
    float t;
  } cases[] = {
      {"from above", {0.25f, 1, 0.25f}, {0, -2, 0}, 1, 0.5f},
      {"from below (back side)", {0.25f, -1, 0.25f}, {0, 2, 0}, 0, 0},
      {"ends exactly on the plane", {0.25f, 1, 0.25f}, {0, -1, 0}, 1, 1.0f},
      {"starts exactly on the plane", {0.25f, 0, 0.25f}, {0, -1, 0}, 1, 0.0f},
      {"stops short", {0.25f, 1, 0.25f}, {0, -0.5f, 0}, 0, 0},
      {"through a vertex", {0, 1, 0}, {0, -2, 0}, 1, 0.5f},
      {"along an edge's line, on the edge", {0.5f, 1, 0}, {0, -2, 0}, 1, 0.5f},
      {"outside beyond the hypotenuse", {0.6f, 1, 0.6f}, {0, -2, 0}, 0, 0},
      {"parallel, on the plane inside", {0.1f, 0, 0.1f}, {0.2f, 0, 0}, 1, 0.0f},
      {"parallel, 2e-5 above the plane", {0.1f, 2e-5f, 0.1f}, {0.2f, 0, 0}, 0, 0},
  };
  for (const Case& c : cases) {
    float t = -7;
    Vector3 n{};
    EXPECT_EQ(cm_segment_triangle(tri, &kUp, &c.start, &c.delta, &t, &n), c.hit) << c.what;
    if (c.hit) {
      EXPECT_FLOAT_EQ(t, c.t) << c.what;
      expect_vec(n, 0, 1, 0);
    } else {
      EXPECT_EQ(t, -7) << c.what << ": outputs are written only on a hit";
    }
  }
}

// How many of the triangles a vertical ray from above p hits.
int vertical_ray_owners(const std::vector<CollTriangle>& tris, float x, float z) {
  const Vector3 start{x, 1, z}, down{0, -10, 0};
  int owners = 0;
  for (const CollTriangle& t : tris)
    owners += cm_ray_down_triangle(t.corners, &kUp, &start, &down, nullptr, nullptr);
  return owners;
}

// 4 x 4 unit quads at y = 0 whose diagonals alternate, so that inner
// vertices are met by four or eight triangles, every edge direction
// occurs, and points on edges, diagonals and vertices lie on the quarter
// grid.
std::vector<CollTriangle> alternating_floor() {
  std::vector<CollTriangle> floor;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const float x0 = i, z0 = j, x1 = i + 1.0f, z1 = j + 1.0f;
      if ((i + j) % 2 == 0) {
        fixture::add_floor_quad(&floor, x0, z0, x1, z1, 0);
      } else {
        floor.push_back({{{x0, 0, z0}, {x0, 0, z1}, {x1, 0, z0}}, 0});
        floor.push_back({{{x0, 0, z1}, {x1, 0, z1}, {x1, 0, z0}}, 0});
      }
    }
  return floor;
}

// A fan of seven triangles at y = 0 about an off-grid vertex, with spokes
// along both axes (edges without extent in z) and at uneven angles.
const Vector3 kFanCentre{0.37f, 0, 0.61f};
const Vector3 kFanRim[7] = {{1.37f, 0, 0.61f}, {0.37f, 0, 1.61f},  {-0.2f, 0, 1.3f}, {-0.63f, 0, 0.61f},
                            {-0.1f, 0, -0.2f}, {0.37f, 0, -0.39f}, {1.1f, 0, -0.05f}};

std::vector<CollTriangle> fan() {
  std::vector<CollTriangle> tris;
  // Clockwise rim order seen from above is counter-clockwise in this
  // frame (x right, z toward the viewer), as the floor quads are.
  for (int i = 0; i < 7; ++i) tris.push_back({{kFanCentre, kFanRim[(i + 1) % 7], kFanRim[i]}, 0});
  return tris;
}

TEST(CollisionPrimitives, VerticalRayGivesEveryPointOfASurfaceToOneTriangle) {
  const std::vector<CollTriangle> floor = alternating_floor();
  for (int k = 1; k < 16; ++k)
    for (int l = 1; l < 16; ++l)
      EXPECT_EQ(vertical_ray_owners(floor, k / 4.0f, l / 4.0f), 1) << k / 4.0f << ", " << l / 4.0f;

  const Vector3 v = kFanCentre;
  EXPECT_EQ(vertical_ray_owners(fan(), v.x, v.z), 1) << "the shared vertex";
  for (int i = 0; i < 7; i += 3) {
    // Spokes along an axis have exact midpoints.
    const float mx = (v.x + kFanRim[i].x) / 2, mz = (v.z + kFanRim[i].z) / 2;
    EXPECT_EQ(vertical_ray_owners(fan(), mx, mz), 1) << "spoke " << i;
  }
}

// Slanted lines, mostly along each axis in turn and both ways along it, as
// the segment test sees them: each must go through a surface it crosses
// exactly once, wherever it crosses it.
const Vector3 kSlants[] = {{1, -20, 1},  {-3, -5, 2},    {0.5f, -1, -0.25f}, {0, -3, 1}, {-7, -2, 3},
                           {6, -1, -0.5f}, {2, -1.5f, -9}, {-0.25f, -1, 4},    {1, -1, 1}};

// How many of the triangles (normals from their corners) the segment
// through p along delta, from half of it before p to half after, hits.
int segment_owners(const std::vector<CollTriangle>& tris, const Vector3& p, const Vector3& delta) {
  const Vector3 start{p.x - delta.x / 2, p.y - delta.y / 2, p.z - delta.z / 2};
  int owners = 0;
  for (const CollTriangle& t : tris) {
    Vector3 e1, e2, cross, n;
    vec_sub(&e1, &t.corners[1], &t.corners[0]);
    vec_sub(&e2, &t.corners[2], &t.corners[0]);
    vec_normalize(&n, vec_cross(&cross, &e1, &e2));
    owners += cm_segment_triangle(t.corners, &n, &start, &delta, nullptr, nullptr);
  }
  return owners;
}

// The surface turned over: each triangle's corners in the other order
// (facing down), met by the same lines running up.
std::vector<CollTriangle> turned_over(std::vector<CollTriangle> tris) {
  for (CollTriangle& t : tris) std::swap(t.corners[1], t.corners[2]);
  return tris;
}

TEST(CollisionPrimitives, SlantedSegmentGivesEveryPointOfASurfaceToOneTriangle) {
  const std::vector<CollTriangle> floor = alternating_floor(), ceiling = turned_over(floor);
  const std::vector<CollTriangle> fan_up = fan(), fan_down = turned_over(fan_up);
  for (const Vector3& slant : kSlants) {
    const Vector3 up{-slant.x, -slant.y, -slant.z};
    const std::string along = " along " + std::to_string(slant.x) + ", " + std::to_string(slant.y) + ", " +
                              std::to_string(slant.z);
    int wrong = 0;
    // Vertices, edge midpoints and points on the diagonals.
    for (int k = 1; k < 16; ++k)
      for (int l = 1; l < 16; ++l) {
        const Vector3 p{k / 4.0f, 0, l / 4.0f};
        wrong += segment_owners(floor, p, slant) != 1;
        wrong += segment_owners(ceiling, p, up) != 1;
      }
    EXPECT_EQ(wrong, 0) << "floor" << along;
    EXPECT_EQ(segment_owners(fan_up, kFanCentre, slant), 1) << "the fan's vertex" << along;
    EXPECT_EQ(segment_owners(fan_down, kFanCentre, up), 1) << "the fan's vertex from below" << along;
    for (int i = 0; i < 7; ++i) {
      const Vector3 mid{(kFanCentre.x + kFanRim[i].x) / 2, 0, (kFanCentre.z + kFanRim[i].z) / 2};
      EXPECT_EQ(segment_owners(fan_up, mid, slant), 1) << "spoke " << i << along;
      EXPECT_EQ(segment_owners(fan_down, mid, up), 1) << "spoke " << i << " from below" << along;
    }
  }
  // Across a shared edge the one triangle that owns its points keeps them
  // for a vertical line too.
  const Vector3 on_edge{0.5f, 1, 0}, down{0, -10, 0};
  const Vector3 tri[3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, beyond[3] = {{0, 0, 0}, {1, 0, 0}, {1, 0, -1}};
  EXPECT_EQ(cm_segment_triangle(tri, &kUp, &on_edge, &down, nullptr, nullptr) +
                cm_segment_triangle(beyond, &kUp, &on_edge, &down, nullptr, nullptr),
            1);
}

// The segment test as it stood before lines through edges were given to
// one triangle: the crossing point tested against each edge in 3D, points
// on an edge counted inside.
bool point_test(const Vector3* c, const Vector3& n, const Vector3& start, const Vector3& delta, float* t) {
  float a = vec3_dot(delta, n);
  if (a > 0.0f) return false;
  if (a > -1e-5f) a = -1e-5f;
  *t = vec3_dot(vec3_sub(c[0], start), n) / a;
  if (!(*t >= 0.0f && *t <= 1.0f)) return false;
  const Vector3 p = vec3_add(start, vec3_scaled(delta, *t));
  for (int i = 0; i < 3; ++i)
    if (vec3_dot(vec3_cross(vec3_sub(c[(i + 1) % 3], c[i]), vec3_sub(p, c[i])), n) < 0.0f) return false;
  return true;
}

TEST(CollisionPrimitives, SegmentTestAnswersAsBeforeAwayFromEdges) {
  // Random triangles and segments through and near them: hit and t as the
  // point test gives them, except where the crossing lies within rounding
  // of an edge's line (there the two may differ, and only there).
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  auto point = [&](float scale) { return Vector3{scale * (next() - 0.5f), scale * (next() - 0.5f), scale * (next() - 0.5f)}; };
  int hits = 0, differ = 0;
  for (int i = 0; i < 200000; ++i) {
    const float scale = i % 3 == 0 ? 1.0f : (i % 3 == 1 ? 100.0f : 3000.0f);
    const Vector3 c[3] = {point(scale), point(scale), point(scale)};
    Vector3 n = vec3_cross(vec3_sub(c[1], c[0]), vec3_sub(c[2], c[0]));
    vec_normalize(&n, &n);
    // Aimed at a point of the triangle's plane near it, from the front.
    const float u = 1.4f * next() - 0.2f, v = (1.0f - u) * (1.4f * next() - 0.2f);
    const Vector3 target = vec3_add(c[0], vec3_add(vec3_scaled(vec3_sub(c[1], c[0]), u),
                                                   vec3_scaled(vec3_sub(c[2], c[0]), v)));
    Vector3 delta = point(2 * scale);
    if (i % 7 == 0) delta = vec3_scaled(n, -scale);
    if (vec3_dot(delta, n) > 0) delta = vec3_scaled(delta, -1);
    const Vector3 start = vec3_sub(target, vec3_scaled(delta, 0.3f + 0.4f * next()));
    float t_old = -1, t_new = -1;
    const bool old_hit = point_test(c, n, start, delta, &t_old);
    const bool new_hit = cm_segment_triangle(c, &n, &start, &delta, &t_new, nullptr) != 0;
    hits += new_hit;
    if (old_hit == new_hit) {
      if (new_hit) {
        ASSERT_EQ(std::memcmp(&t_old, &t_new, sizeof t_new), 0) << i;
      }
      continue;
    }
    ++differ;
    // Within rounding of an edge: the crossing's distance from the
    // nearest edge line, against the triangle's size.
    const Vector3 p = vec3_add(start, vec3_scaled(delta, t_old));
    float nearest = INFINITY, size = 0;
    for (int k = 0; k < 3; ++k) {
      nearest = std::min(nearest, std::sqrt(cm_point_line_dist2(&c[k], &c[(k + 1) % 3], &p)));
      size = std::max(size, std::sqrt(vec3_dot(vec3_sub(c[(k + 1) % 3], c[k]), vec3_sub(c[(k + 1) % 3], c[k]))));
    }
    const float cosine = vec3_dot(delta, n) / std::sqrt(vec3_dot(delta, delta));
    EXPECT_LE(nearest, 1e-6f * size / std::fabs(cosine)) << i;
  }
  EXPECT_GT(hits, 50000);
  // Ties are rare among random numbers.
  EXPECT_LT(differ, 200);
}

TEST(CollisionPrimitives, SphereAgainstTriangle) {
  const Vector3 tri[3] = {{0, 0, 0}, {0, 0, 2}, {2, 0, 0}};
  Vector3 p;
  float depth;
  // Centre on the triangle: depth term r.
  const Vector3 on{0.5f, 0, 0.5f};
  ASSERT_EQ(cm_sphere_triangle(tri, &kUp, &on, 0.5f, &p, &depth), 1);
  expect_vec(p, 0.5f, 0, 0.5f);
  EXPECT_FLOAT_EQ(depth, 0.5f);
  // Exactly r above the plane: touches, depth term about 0; further: none.
  const Vector3 at_r{0.5f, 0.5f, 0.5f}, beyond{0.5f, 0.5001f, 0.5f};
  ASSERT_EQ(cm_sphere_triangle(tri, &kUp, &at_r, 0.5f, &p, &depth), 1);
  EXPECT_NEAR(depth, 0.0f, 1e-6f);
  EXPECT_EQ(cm_sphere_triangle(tri, &kUp, &beyond, 0.5f, &p, &depth), 0);
  // Beside the triangle, near edge 0 -> 1 (x = 0): the contact is on that
  // edge and the normal is computed when none is given.
  const Vector3 side{-0.3f, 0.1f, 1.0f};
  ASSERT_EQ(cm_sphere_triangle(tri, nullptr, &side, 0.5f, &p, &depth), 1);
  expect_vec(p, 0, 0, 1.0f);
  EXPECT_NEAR(depth, 0.5f * std::cos(std::sqrt(0.1f) / 0.5f * 1.5707964f), 1e-5f);
  // Radius 0 only touches exactly on the triangle, with depth 0.
  ASSERT_EQ(cm_sphere_triangle(tri, &kUp, &on, 0.0f, &p, &depth), 1);
  EXPECT_EQ(depth, 0.0f);
}

TEST(CollisionPrimitives, SegmentAgainstSphereAndBox) {
  const Vector3 centre{0, 0, 0};
  float t;
  Vector3 p, n;
  const Vector3 outside{-2, 0, 0}, inside{0.5f, 0, 0}, along{4, 0, 0}, tiny{1e-5f, 0, 0};
  ASSERT_EQ(cm_segment_sphere(&outside, &along, &centre, 1, &t, &p, &n), 1);
  EXPECT_FLOAT_EQ(t, 0.25f);
  expect_vec(p, -1, 0, 0);
  expect_vec(n, -1, 0, 0);
  // From inside, t is negative: the sphere's entry behind the start.
  ASSERT_EQ(cm_segment_sphere(&inside, &along, &centre, 1, &t, &p, &n), 1);
  EXPECT_FLOAT_EQ(t, -0.375f);
  EXPECT_EQ(cm_segment_sphere(&inside, &tiny, &centre, 1, &t, &p, &n), 0);

  const Vector3 half{1, 1, 1};
  struct Case {
    Vector3 start, delta;
    int hit;
  } boxes[] = {
      {{0, 0, 0}, {5, 0, 0}, 1},                                      // starts inside
      {{-5, 0, 0}, {10, 0, 0}, 1},                                    // crosses two faces
      {{-5, 0.5f, 0}, {3, 0, 0}, 0},                                  // stops short
      {{-5, 1, 0}, {10, 0, 0}, 1},                                    // runs in the top face's plane
      {{-5, 1.5f, 0}, {10, 0, 0}, 0}, {{-5, -5, 0}, {10, 10, 0}, 1},  // through an edge-on diagonal
      {{2, 2, 2}, {0, 0, 0}, 0},
  };
  for (const Case& c : boxes) EXPECT_EQ(cm_segment_box(&c.start, &c.delta, &centre, &half), c.hit);
}

// ---- the writer and the queries together ----

TEST_F(CollisionMeshTest, FlatFloorOfTwoByTwoCells) {
  CollisionMeshRecord* rec = floor_mesh();
  const CollisionMesh* h = cm_mesh_header(rec);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->cell_count, 4);
  EXPECT_EQ(h->large_triangle_count, 0);
  EXPECT_GE(h->level_count, 1);

  float t;
  Vector3 n;
  int32_t attribute = 0;
  const Vector3 above{0.3f, 5, 1.7f};
  ASSERT_EQ(cm_mesh_ray_down(rec, nullptr, &above, &t, &n, &attribute), 1);
  EXPECT_FLOAT_EQ(5 - 10000 * t, 0.0f);
  expect_vec(n, 0, 1, 0);
  EXPECT_EQ(attribute, 7);
  // The segment query through the tree finds the same floor.
  const Vector3 start{1.6f, 2, 0.4f}, delta{0, -4, 0};
  ASSERT_EQ(cm_mesh_segment(rec, nullptr, &start, &delta, &t, &n, &attribute), 1);
  EXPECT_FLOAT_EQ(t, 0.5f);
  // From below nothing is hit.
  const Vector3 below{1.6f, -2, 0.4f}, up{0, 4, 0};
  EXPECT_EQ(cm_mesh_segment(rec, nullptr, &below, &up, &t, &n, &attribute), 0);
  // A zero-length segment hits nothing.
  const Vector3 none{0, 0, 0};
  EXPECT_EQ(cm_mesh_segment(rec, nullptr, &start, &none, &t, &n, &attribute), 0);
  // A null record gives no hit.
  EXPECT_EQ(cm_mesh_ray_down(nullptr, nullptr, &above, &t, &n, &attribute), 0);
}

TEST_F(CollisionMeshTest, VerticalRayColumns) {
  CollisionMeshRecord* rec = floor_mesh();
  const CollisionMesh* h = cm_mesh_header(rec);
  const float cell = (h->box_max.x - h->box_min.x) / 2;
  struct Case {
    const char* what;
    float x, z;
    bool examined;
  } cases[] = {
      {"inside", 0.5f, 0.5f, true},
      {"less than a cell below box_min in x", h->box_min.x - 0.9f * cell, 0.5f, true},
      {"a cell below box_min in x", h->box_min.x - 1.01f * cell, 0.5f, false},
      {"less than a cell below box_min in z", 0.5f, h->box_min.z - 0.5f * cell, true},
      {"at box_max in x", h->box_max.x, 0.5f, false},
      {"beyond box_max in z", 0.5f, h->box_max.z + 0.01f, false},
      {"not a number", NAN, 0.5f, false},
  };
  for (const Case& c : cases) {
    cm_scratch()->visited_count = -1;
    const Vector3 p{c.x, 3, c.z};
    cm_mesh_ray_down(rec, nullptr, &p, nullptr, nullptr, nullptr);
    // A column left alone never starts the visited list.
    EXPECT_EQ(cm_scratch()->visited_count >= 0, c.examined) << c.what;
  }
}

TEST_F(CollisionMeshTest, VerticalRayFindsGroundOnEveryEdgeAndVertex) {
  // Over a quad's diagonal, on a cell border and at vertices the quads and
  // cells share, the ground is there. On the floor's cell borders the
  // border's own float position decides the column; on the terrains the
  // column index of a border point rounds to either side of it.
  CollisionMeshRecord* floor = floor_mesh();
  for (const Vector3& p : {Vector3{0.5f, 3, 0.5f}, Vector3{1.5f, 3, 1.5f}, Vector3{1, 3, 0.3f},
                           Vector3{0.3f, 3, 1}, Vector3{1, 3, 1}, Vector3{1, 3, 1.5f}, Vector3{0, 3, 1}}) {
    float t = 0;
    ASSERT_EQ(cm_mesh_ray_down(floor, nullptr, &p, &t, nullptr, nullptr), 1) << p.x << ", " << p.z;
    EXPECT_NEAR(3 - 10000 * t, 0.0f, 1e-5f);
  }
  struct Case {
    int nx, nz;
    float size;
    CollOptions cells;
  } cases[] = {{50, 25, 10.0f, {18, 1, 9}}, {50, 25, 1.0f, {18, 1, 9}}, {64, 32, 100.0f, {23, 1, 11}}};
  for (const Case& c : cases) {
    const std::vector<CollTriangle> tris = fixture::terrain(c.nx, c.nz, c.size);
    CollisionMeshRecord* rec =
        mesh("terrain" + std::to_string(c.nx) + "_" + std::to_string(c.size), tris, c.cells);
    const float step = c.size / c.nx;
    int misses = 0;
    for (int j = 1; j < 2 * c.nz; ++j)
      for (int i = 1; i < 2 * c.nx; ++i) {
        // Vertices, edge midpoints and quad centres (on the diagonals).
        const Vector3 p{i * step / 2, 50, j * step / 2};
        misses += 1 - cm_mesh_ray_down(rec, nullptr, &p, nullptr, nullptr, nullptr);
      }
    EXPECT_EQ(misses, 0) << c.nx << " x " << c.nz << " over " << c.size;
  }
}

// The stored triangles of a mesh, each once (a triangle reaching a few
// cells is stored in each of them): every cell's, then the large ones.
std::vector<const CollisionTriangle*> stored_triangles(const CollisionMeshRecord* rec) {
  const CollisionMesh* h = cm_mesh_header(rec);
  std::vector<const CollisionTriangle*> out;
  std::set<std::array<float, 9>> seen;
  auto add = [&](const CollisionTriangle* t) {
    std::array<float, 9> key;
    std::memcpy(key.data(), t->corners, sizeof key);
    if (seen.insert(key).second) out.push_back(t);
  };
  const auto* cells = reinterpret_cast<const CollisionCell*>(rec->mesh + h->cells);
  for (int32_t i = 0; i < h->cell_count; ++i) {
    const auto* tris = reinterpret_cast<const CollisionTriangle*>(rec->mesh + cells[i].triangles);
    for (int32_t k = 0; k < cells[i].triangle_count; ++k) add(&tris[k]);
  }
  const auto* large = reinterpret_cast<const CollisionLargeTriangle*>(rec->mesh + h->large_triangles);
  for (int32_t i = 0; i < h->large_triangle_count; ++i) add(&large[i].triangle);
  return out;
}

TEST_F(CollisionMeshTest, SlantedSegmentFindsGroundOnEveryEdgeAndVertex) {
  // The line that found nothing: down across a terrain raised by 3 along
  // its quads' diagonals.
  std::vector<CollTriangle> raised = fixture::terrain(50, 25, 50.0f);
  for (CollTriangle& t : raised)
    for (Vector3& c : t.corners) c.y += 3;
  {
    CollisionMeshRecord* rec = mesh("raised", raised);
    const Vector3 start{20, 10, 10}, delta{1, -20, 1};
    float t = -1;
    ASSERT_EQ(cm_mesh_segment(rec, nullptr, &start, &delta, &t, nullptr, nullptr), 1);
    EXPECT_GT(t, 0.3f);
    EXPECT_LT(t, 0.35f);
  }
  // Segments through the vertices, edge midpoints and quad centres (on
  // the diagonals) of floors and terrains, cell borders among them, along
  // every slant: each crosses the surface through exactly one stored
  // triangle, which the query finds at that point.
  struct Case {
    const char* name;
    std::vector<CollTriangle> tris;
    CollOptions cells;
    int nx, nz;
    float step;
    // The slants taken: those steeper than the surface (down by at least
    // this much per unit across), which cross it once.
    float steepness;
  } cases[] = {{"floor", alternating_floor(), {2, 1, 2}, 4, 4, 1.0f, 0.0f},
               {"terrain", fixture::terrain(24, 12, 24.0f), {7, 1, 5}, 24, 12, 1.0f, 0.5f},
               {"small terrain", fixture::terrain(20, 10, 1.0f), {6, 1, 3}, 20, 10, 0.05f, 10.0f}};
  for (const Case& c : cases) {
    CollisionMeshRecord* rec = mesh(c.name, c.tris, c.cells);
    const std::vector<const CollisionTriangle*> stored = stored_triangles(rec);
    int wrong_owners = 0, misses = 0, off = 0, slants = 0;
    for (const Vector3& slant : kSlants) {
      if (-slant.y < c.steepness * std::hypot(slant.x, slant.z)) continue;
      ++slants;
      for (int j = 1; j < 2 * c.nz; ++j)
        for (int i = 1; i < 2 * c.nx; ++i) {
          // On the surface: the height of the stored triangle under the
          // point, straight down.
          const Vector3 above{i * c.step / 2, 50, j * c.step / 2};
          float drop = 0;
          ASSERT_EQ(cm_mesh_ray_down(rec, nullptr, &above, &drop, nullptr, nullptr), 1);
          const Vector3 p{above.x, 50 - 10000 * drop, above.z};
          const Vector3 start{p.x - slant.x, p.y - slant.y, p.z - slant.z}, delta = vec3_scaled(slant, 2);
          int owners = 0;
          for (const CollisionTriangle* t : stored)
            owners += cm_segment_triangle(t->corners, &t->normal, &start, &delta, nullptr, nullptr);
          wrong_owners += owners != 1;
          float t = -1;
          if (!cm_mesh_segment(rec, nullptr, &start, &delta, &t, nullptr, nullptr)) {
            ++misses;
            continue;
          }
          const Vector3 hit = vec3_add(start, vec3_scaled(delta, t));
          off += std::fabs(hit.x - p.x) > 1e-4f || std::fabs(hit.y - p.y) > 1e-4f || std::fabs(hit.z - p.z) > 1e-4f;
        }
    }
    EXPECT_GE(slants, 1) << c.name;
    EXPECT_EQ(wrong_owners, 0) << c.name;
    EXPECT_EQ(misses, 0) << c.name;
    EXPECT_EQ(off, 0) << c.name;
  }
}

TEST_F(CollisionMeshTest, PlacedWallAndSingularPlacement) {
  // A wall in the plane z = 0 facing -z: counter-clockwise seen from -z.
  std::vector<CollTriangle> tris = {{{{0, 0, 0}, {1, 1, 0}, {1, 0, 0}}, 3},
                                    {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}, 3}};
  CollisionMeshRecord* rec = mesh("wall", tris);
  float t;
  Vector3 n;
  int32_t attribute;
  const Vector3 front{0.5f, 0.5f, -1}, toward{0, 0, 2};
  ASSERT_EQ(cm_mesh_segment(rec, nullptr, &front, &toward, &t, &n, &attribute), 1);
  EXPECT_FLOAT_EQ(t, 0.5f);
  expect_vec(n, 0, 0, -1);
  EXPECT_EQ(attribute, 3);
  const Vector3 back{0.5f, 0.5f, 1}, away{0, 0, -2};
  EXPECT_EQ(cm_mesh_segment(rec, nullptr, &back, &away, &t, &n, &attribute), 0);

  // Turned a quarter about y and moved to x = 10: the wall now lies in the
  // plane x = 10 facing -x; t is the same fraction in world space.
  Matrix4 m;
  mtx_from_pos_euler6(&m, 10, 0, 0, 0, 1.5707964f, 0);
  Vector3 probe_start, probe_delta;
  const Vector3 local_start{0.5f, 0.5f, -1};
  mtx_transform_point(&probe_start, &m, &local_start);
  mtx_transform_dir(&probe_delta, &m, &toward);
  ASSERT_EQ(cm_mesh_segment(rec, &m, &probe_start, &probe_delta, &t, &n, &attribute), 1);
  EXPECT_NEAR(t, 0.5f, 1e-5f);
  Vector3 expected_n;
  const Vector3 local_n{0, 0, -1};
  mtx_transform_dir(&expected_n, &m, &local_n);
  expect_vec(n, expected_n.x, expected_n.y, expected_n.z);
  Vector3 corners[3], box_centre, box_half;
  ASSERT_EQ(cm_mesh_segment_tri(rec, &m, &probe_start, &probe_delta, &t, &n, &attribute, corners, &box_centre,
                                &box_half),
            1);
  for (const Vector3& c : corners) EXPECT_NEAR(c.x, 10.0f, 1e-4f) << "corners come back in world space";
  EXPECT_GT(box_half.x, 0.0f);

  // A placement that cannot be inverted places the mesh nowhere.
  Matrix4 flat = m;
  for (float& v : flat.m[1]) v = 0;
  EXPECT_EQ(cm_mesh_segment(rec, &flat, &probe_start, &probe_delta, &t, &n, &attribute), 0);
  EXPECT_EQ(cm_mesh_sphere(rec, &flat, &probe_start, 1.0f, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(cm_mesh_ray_down(rec, &flat, &probe_start, &t, &n, &attribute), 0);
}

TEST_F(CollisionMeshTest, TriangleSpanningCellsIsStoredOnceAndFoundEverywhere) {
  // One big floor triangle over a 4 x 4 grid fixed by two small ones in the
  // corners.
  std::vector<CollTriangle> tris = {
      {{{0, 0, 0}, {0, 0, 4}, {4, 0, 0}}, 5},
      {{{3.8f, 1, 3.8f}, {3.8f, 1, 3.9f}, {3.9f, 1, 3.8f}}, 6},
  };
  CollisionMeshRecord* rec = mesh("span", tris, {4, 1, 4});
  const CollisionMesh* h = cm_mesh_header(rec);
  ASSERT_EQ(h->large_triangle_count, 1);
  for (const Vector3& p : {Vector3{0.5f, 2, 0.5f}, Vector3{2.5f, 2, 0.7f}, Vector3{0.2f, 2, 3.5f}}) {
    int32_t attribute = 0;
    float t;
    ASSERT_EQ(cm_mesh_ray_down(rec, nullptr, &p, &t, nullptr, &attribute), 1);
    EXPECT_EQ(attribute, 5);
    const Vector3 slant{0.3f, -4, 0.1f};
    ASSERT_EQ(cm_mesh_segment(rec, nullptr, &p, &slant, &t, nullptr, &attribute), 1);
    EXPECT_FLOAT_EQ(t, 0.5f);
  }
  // The small triangle above wins the ray where they overlap.
  const Vector3 corner{3.82f, 2, 3.82f};
  int32_t attribute = 0;
  ASSERT_EQ(cm_mesh_ray_down(rec, nullptr, &corner, nullptr, nullptr, &attribute), 1);
  EXPECT_EQ(attribute, 6);
}

TEST_F(CollisionMeshTest, WithoutATreeOnlyCellZeroIsExamined) {
  std::vector<CollTriangle> tris;
  fixture::add_floor_quad(&tris, 0, 0, 1, 1, 0, 1);
  fixture::add_floor_quad(&tris, 1, 0, 2, 1, 0, 2);
  CollOptions flat{2, 1, 1};
  flat.tree = false;
  CollisionMeshRecord* rec = mesh("notree", tris, flat);
  ASSERT_EQ(cm_mesh_header(rec)->level_count, 0);
  const Vector3 down{0, -2, 0};
  int32_t attribute = 0;
  const Vector3 in_cell0{0.5f, 1, 0.5f}, in_cell1{1.5f, 1, 0.3f};
  EXPECT_EQ(cm_mesh_segment(rec, nullptr, &in_cell0, &down, nullptr, nullptr, &attribute), 1);
  EXPECT_EQ(attribute, 1);
  EXPECT_EQ(cm_mesh_segment(rec, nullptr, &in_cell1, &down, nullptr, nullptr, &attribute), 0);
  // The vertical ray does not need the tree.
  EXPECT_EQ(cm_mesh_ray_down(rec, nullptr, &in_cell1, nullptr, nullptr, &attribute), 1);
  EXPECT_EQ(attribute, 2);
}

TEST_F(CollisionMeshTest, ZeroNormalTriangleAndTies) {
  // A triangle without area is written with a zero normal; two coincident
  // triangles report the first one stored.
  std::vector<CollTriangle> tris = {
      {{{0, 0, 0}, {1, 0, 1}, {2, 0, 2}}, 9},
      {{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, 1},
      {{{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, 2},
  };
  CollisionMeshRecord* rec = mesh("ties", tris, {1, 1, 1});
  const Vector3 start{0.25f, 1, 0.25f}, down{0, -2, 0};
  int32_t attribute = 0;
  ASSERT_EQ(cm_mesh_segment(rec, nullptr, &start, &down, nullptr, nullptr, &attribute), 1);
  EXPECT_EQ(attribute, 1);
  const Vector3 on_line{1, 1, 1.0001f};
  EXPECT_EQ(cm_mesh_segment(rec, nullptr, &on_line, &down, nullptr, nullptr, &attribute), 0);
}

TEST_F(CollisionMeshTest, MatrixOffIdentityTakesTheTreeForTheVerticalRay) {
  CollisionMeshRecord* rec = floor_mesh();
  Matrix4 m;
  mtx_identity(&m);
  m.m[3][1] = 2.0f;  // raised by 2
  const Vector3 p{0.5f, 5, 1.2f};
  float t;
  Vector3 n;
  ASSERT_EQ(cm_mesh_ray_down(rec, &m, &p, &t, &n, nullptr), 1);
  EXPECT_NEAR(5 - 10000 * t, 2.0f, 1e-3f);
  // Within the identity tolerance the grid column answers, in mesh space.
  m.m[3][1] = 5e-6f;
  ASSERT_EQ(cm_mesh_ray_down(rec, &m, &p, &t, &n, nullptr), 1);
  EXPECT_FLOAT_EQ(5 - 10000 * t, 0.0f);
}

TEST_F(CollisionMeshTest, SphereRestingOnTheFloor) {
  CollisionMeshRecord* rec = floor_mesh();
  Vector3 point, n;
  float depth;
  int32_t attribute;
  const Vector3 centre{0.7f, 0.25f, 1.3f};
  ASSERT_EQ(cm_mesh_sphere(rec, nullptr, &centre, 0.5f, &point, &depth, &n, &attribute), 1);
  expect_vec(point, 0.7f, 0, 1.3f);
  EXPECT_NEAR(depth, 0.5f * std::cos(0.5f * 1.5707964f), 1e-5f);
  expect_vec(n, 0, 1, 0);
  EXPECT_EQ(attribute, 7);
  const Vector3 high{0.7f, 0.6f, 1.3f};
  EXPECT_EQ(cm_mesh_sphere(rec, nullptr, &high, 0.5f, &point, &depth, &n, &attribute), 0);
}

// A row of n unit cells along x (two points without area at x = 0 and
// x = n fix the grid's box), each cell holding a small triangle that faces
// +x, so that a segment along +x meets only its back. The large triangle
// faces -x, spans the cells first and first + 1 and is crossed by the row's
// centre line at x = first + 1.
std::vector<CollTriangle> row_with_large_triangle(int n, int first) {
  std::vector<CollTriangle> tris;
  const float end = static_cast<float>(n);
  tris.push_back({{{0, 0.5f, 0.5f}, {0, 0.5f, 0.5f}, {0, 0.5f, 0.5f}}, 0});
  tris.push_back({{{end, 0.5f, 0.5f}, {end, 0.5f, 0.5f}, {end, 0.5f, 0.5f}}, 0});
  for (int i = 0; i < n; ++i) {
    float x = i + 0.5f;
    tris.push_back({{{x, 0.1f, 0.1f}, {x, 0.9f, 0.1f}, {x, 0.1f, 0.9f}}, 1});
  }
  const float a = first + 0.2f, b = first + 1.8f;
  tris.push_back({{{a, 0.05f, 0.5f}, {b, 0.95f, 0.95f}, {b, 0.95f, 0.05f}}, 2});
  return tris;
}

int root_nodes(const CollisionMeshRecord* rec) {
  const CollisionMesh* h = cm_mesh_header(rec);
  const auto* levels = reinterpret_cast<const CollisionLevel*>(rec->mesh + h->levels);
  return levels[h->level_count - 1].node_count;
}

TEST_F(CollisionMeshTest, VisitedListHoldsOneHundredAndTwentyEightCells) {
  CollOptions one_level{130, 1, 1};
  one_level.max_root_nodes = 64;
  one_level.repeat_limit = 1;
  const Vector3 start{0, 0.5f, 0.5f}, along{130, 0, 0};
  struct Case {
    int first;
    int found;
  } cases[] = {{126, 1}, {127, 1}, {128, 0}};
  for (const Case& c : cases) {
    CollisionMeshRecord* rec =
        mesh("row" + std::to_string(c.first), row_with_large_triangle(130, c.first), one_level);
    ASSERT_EQ(cm_mesh_header(rec)->level_count, 1);
    ASSERT_EQ(cm_mesh_header(rec)->large_triangle_count, 1);
    int32_t attribute = 0;
    EXPECT_EQ(cm_mesh_segment(rec, nullptr, &start, &along, nullptr, nullptr, &attribute), c.found)
        << c.first;
    EXPECT_EQ(cm_scratch()->visited_count, kCollVisitedCells);
    if (c.found) {
      EXPECT_EQ(attribute, 2);
    }
  }
}

TEST_F(CollisionMeshTest, CandidateRingFullWithTwoHundredFiftySixCells) {
  // 64 root nodes naming 256 cells fill the ring exactly; every cell is
  // still examined, so the far end of the row is found.
  CollOptions one_level{256, 1, 1};
  one_level.max_root_nodes = 64;
  one_level.repeat_limit = 1;
  std::vector<CollTriangle> tris = row_with_large_triangle(256, 0);
  tris.pop_back();
  tris.push_back({{{255.6f, 0.05f, 0.05f}, {255.6f, 0.05f, 0.95f}, {255.6f, 0.95f, 0.05f}}, 4});
  CollisionMeshRecord* rec = mesh("ring", tris, one_level);
  ASSERT_EQ(cm_mesh_header(rec)->level_count, 1);
  ASSERT_EQ(root_nodes(rec), 64);
  // Off the triangles' long edges (a line through an edge goes through
  // the triangle on one side of it only).
  const Vector3 start{0, 0.4f, 0.4f}, along{256, 0, 0};
  float t;
  int32_t attribute = 0;
  ASSERT_EQ(cm_mesh_segment(rec, nullptr, &start, &along, &t, nullptr, &attribute), 1);
  EXPECT_EQ(attribute, 4);
  EXPECT_NEAR(t * 256, 255.6f, 1e-3f);
}

TEST_F(CollisionMeshTest, DefaultTreeOverATerrain) {
  // The writer's own grid and tree over 20 000 triangles: every answer of
  // the tree agrees with the vertical ray's grid column.
  CollisionMeshRecord* rec = mesh("terrain", fixture::terrain(100, 100, 100.0f));
  const CollisionMesh* h = cm_mesh_header(rec);
  EXPECT_GT(h->level_count, 1);
  for (int i = 0; i < 50; ++i) {
    const Vector3 p{1.31f + i * 1.973f, 50, 98.13f - i * 1.937f};
    float t_ray, t_seg;
    int32_t a_ray = 0, a_seg = 0;
    ASSERT_EQ(cm_mesh_ray_down(rec, nullptr, &p, &t_ray, nullptr, &a_ray), 1) << i;
    const Vector3 down{0, -100, 0};
    ASSERT_EQ(cm_mesh_segment(rec, nullptr, &p, &down, &t_seg, nullptr, &a_seg), 1) << i;
    EXPECT_NEAR(50 - 10000 * t_ray, 50 - 100 * t_seg, 1e-3f) << i;
    EXPECT_EQ(a_ray, a_seg) << i;
  }
}

TEST_F(CollisionMeshTest, TerrainsOfAnySizeKeepOneLayerAndNoLargeTriangles) {
  // Over one area and at one density, from 2 500 to 160 000 triangles, and
  // steep: a terrain is one slab per column, so the writer keeps one layer
  // and every triangle small enough to be stored in the cells it touches.
  struct Case {
    int nx;
    float size;
  } cases[] = {{50, 100}, {400, 100}, {400, 400}, {100, 5}, {200, 2}};
  for (const Case& c : cases) {
    // One terrain at a time: the largest takes 15 MB.
    res_shutdown();
    res_init_with(fixture::collision_capacities(32 << 20));
    const std::string name = "t" + std::to_string(c.nx) + "_" + std::to_string(c.size);
    const CollisionMesh* h = cm_mesh_header(mesh(name, fixture::terrain(c.nx, c.nx / 2, c.size)));
    ASSERT_NE(h, nullptr) << name;
    EXPECT_EQ(h->cells_y, 1) << name;
    EXPECT_EQ(h->large_triangle_count, 0) << name;
  }
  // Floors stacked ten high are still cut into layers.
  std::vector<CollTriangle> storeys;
  for (int floor = 0; floor < 10; ++floor)
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j) fixture::add_floor_quad(&storeys, i, j, i + 1.0f, j + 1.0f, 3.0f * floor);
  EXPECT_GT(cm_mesh_header(mesh("storeys", storeys))->cells_y, 1);
}

TEST_F(CollisionMeshTest, MeshesWithTheFormerLayeredGridAnswerAsTheNewOnes) {
  // The grid the writer used to choose for this terrain (three layers, 62
  // large triangles) is still a valid mesh, and every query answers on it
  // as on the new single-layer one.
  const std::vector<CollTriangle> tris = fixture::terrain(50, 25, 7.3f);
  CollOptions former{18, 3, 9};
  former.repeat_limit = 4;
  CollisionMeshRecord* layered = mesh("layered", tris, former);
  CollisionMeshRecord* flat = mesh("flat", tris);
  ASSERT_GT(cm_mesh_header(layered)->large_triangle_count, 0);
  ASSERT_EQ(cm_mesh_header(flat)->cells_y, 1);
  for (int i = 0; i < 200; ++i) {
    const float x = 0.05f + 0.0361f * i, z = 3.6f * std::fmod(0.618034f * i, 1.0f);
    const Vector3 above{x, 5, z}, slant{0.4f, -6, 0.3f}, centre{x, 0.9f, z};
    float t[2];
    int32_t a[2];
    Vector3 p[2];
    CollisionMeshRecord* recs[2] = {layered, flat};
    uint8_t ray[2], seg[2], sph[2];
    for (int k = 0; k < 2; ++k) ray[k] = cm_mesh_ray_down(recs[k], nullptr, &above, &t[k], nullptr, &a[k]);
    ASSERT_EQ(ray[0], ray[1]) << i;
    if (ray[0]) {
      EXPECT_EQ(t[0], t[1]) << i;
      EXPECT_EQ(a[0], a[1]) << i;
    }
    for (int k = 0; k < 2; ++k)
      seg[k] = cm_mesh_segment(recs[k], nullptr, &above, &slant, &t[k], nullptr, &a[k]);
    ASSERT_EQ(seg[0], seg[1]) << i;
    if (seg[0]) {
      EXPECT_EQ(t[0], t[1]) << i;
      EXPECT_EQ(a[0], a[1]) << i;
    }
    // Where several triangles give the same nearest contact (a vertex they
    // share), the first one met reports its depth term and attribute, and
    // the grids meet them in different orders: the contact itself agrees.
    for (int k = 0; k < 2; ++k)
      sph[k] = cm_mesh_sphere(recs[k], nullptr, &centre, 0.3f, &p[k], nullptr, nullptr, nullptr);
    ASSERT_EQ(sph[0], sph[1]) << i;
    if (sph[0]) expect_vec(p[0], p[1].x, p[1].y, p[1].z, 0);
  }
}

TEST_F(CollisionMeshTest, SphereQueryOverTheCellsItReachesAnswersAsOverEveryCell) {
  // Terrains of one layer, stacked floors in layers, the former layered grid
  // with large triangles, and a placed mesh; spheres small and large, on
  // cell borders, reaching in from outside the grid, covering it all, of
  // radius 0 and of no valid radius.
  const std::vector<CollTriangle> steep = fixture::terrain(50, 25, 7.3f);
  std::vector<CollTriangle> storeys;
  for (int floor = 0; floor < 6; ++floor)
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j)
        fixture::add_floor_quad(&storeys, i, j, i + 1.0f, j + 1.0f, 2.0f * floor, floor);
  CollOptions former{18, 3, 9};
  former.repeat_limit = 4;
  struct Mesh {
    CollisionMeshRecord* rec;
    float width, depth, height;
  } meshes[] = {{mesh("terrain", fixture::terrain(40, 20, 40.0f)), 40, 20, 1.5f},
                {mesh("steep", steep), 7.3f, 3.65f, 1.5f},
                {mesh("former", steep, former), 7.3f, 3.65f, 1.5f},
                {mesh("storeys", storeys), 8, 8, 10}};
  ASSERT_GT(cm_mesh_header(meshes[3].rec)->cells_y, 1);
  ASSERT_GT(cm_mesh_header(meshes[2].rec)->large_triangle_count, 0);
  Matrix4 placed;
  mtx_from_pos_euler6(&placed, 3, -1, 2, 0, 0.7f, 0);
  const float radii[] = {0.0f, 0.05f, 0.3f, 1.0f, 2.5f, 100.0f, -1.0f, NAN};
  int hits = 0;
  for (const Mesh& mesh : meshes) {
    const CollisionMesh* h = cm_mesh_header(mesh.rec);
    for (int i = 0; i < 60; ++i) {
      // Points over and beside the mesh; every fourth on a cell border.
      float x = -1.0f + (mesh.width + 2) * std::fmod(0.618034f * i, 1.0f);
      const float z = -1.0f + (mesh.depth + 2) * std::fmod(0.414214f * i, 1.0f);
      const float y = -0.5f + (mesh.height + 1) * std::fmod(0.732051f * i, 1.0f);
      if (i % 4 == 0) x = h->box_min.x + (h->box_max.x - h->box_min.x) * (i % 3 + 1) / h->cells_x;
      for (const float r : radii)
        for (const Matrix4* m :
             {static_cast<const Matrix4*>(nullptr), static_cast<const Matrix4*>(&placed)}) {
          const Vector3 c{x, y, z};
          Vector3 p[2] = {}, n[2] = {};
          float depth[2] = {};
          int32_t a[2] = {};
          const uint8_t got = cm_mesh_sphere(mesh.rec, m, &c, r, &p[0], &depth[0], &n[0], &a[0]);
          const uint8_t all = cm_mesh_sphere_every_cell(mesh.rec, m, &c, r, &p[1], &depth[1], &n[1], &a[1]);
          ASSERT_EQ(got, all) << i << " r " << r;
          hits += got;
          EXPECT_EQ(std::memcmp(p, p + 1, sizeof p[0]), 0) << i << " r " << r;
          EXPECT_EQ(std::memcmp(n, n + 1, sizeof n[0]), 0) << i << " r " << r;
          EXPECT_EQ(std::memcmp(depth, depth + 1, sizeof depth[0]), 0) << i << " r " << r;
          EXPECT_EQ(a[0], a[1]) << i << " r " << r;
        }
    }
  }
  EXPECT_GT(hits, 300) << "most spheres near the meshes touch them";
}

TEST_F(CollisionMeshTest, TreeNamesEveryNodeOnceAndEveryCellThatHoldsAnything) {
  // Grids of odd sizes and a terrain with a hole leave short nodes on every
  // level. Each node is named by exactly one parent, so no segment walks a
  // subtree twice; the free places above the cells name a node no segment
  // reaches.
  std::vector<CollTriangle> holed;
  for (const CollTriangle& t : fixture::terrain(60, 40, 60.0f))
    if (std::fabs(t.corners[0].x - 20) > 7 || std::fabs(t.corners[0].z - 25) > 9) holed.push_back(t);
  struct Case {
    const char* name;
    std::vector<CollTriangle> tris;
    CollOptions options;
  } cases[] = {
      {"odd", fixture::terrain(37, 23, 37.0f), {}}, {"holed", holed, {}}, {"fine", holed, {29, 1, 19}}};
  for (const Case& c : cases) {
    CollisionMeshRecord* rec = mesh(c.name, c.tris, c.options);
    const CollisionMesh* h = cm_mesh_header(rec);
    const auto* levels = reinterpret_cast<const CollisionLevel*>(rec->mesh + h->levels);
    auto node = [&](int u, int i) {
      return reinterpret_cast<const CollisionNode*>(rec->mesh + levels[u].nodes + i * (44 + 16));
    };
    auto children = [&](int u, int i) { return reinterpret_cast<const int32_t*>(node(u, i) + 1); };
    auto unreachable = [&](int u, int i) { return node(u, i)->box_centre.x > 1e38f; };
    // How often each node of level u - 1 (or each cell, for u = 0) is named.
    auto named_below = [&](int u, int count) {
      std::vector<int> named(count, 0);
      for (int i = 0; i < levels[u].node_count; ++i)
        if (!unreachable(u, i))
          for (int k = 0; k < 4; ++k) ++named[children(u, i)[k]];
      return named;
    };
    int short_nodes = 0;
    for (int u = h->level_count - 1; u > 0; --u) {
      const std::vector<int> named = named_below(u, levels[u - 1].node_count);
      for (int i = 0; i < levels[u - 1].node_count; ++i) {
        if (unreachable(u - 1, i)) {
          ++short_nodes;
          EXPECT_GE(named[i], 1) << c.name;
        } else {
          EXPECT_EQ(named[i], 1) << c.name << " level " << u - 1 << " node " << i;
        }
      }
    }
    const CollisionCell* cells = reinterpret_cast<const CollisionCell*>(rec->mesh + h->cells);
    const std::vector<int> named = named_below(0, h->cell_count);
    for (int i = 0; i < h->cell_count; ++i) {
      if (cells[i].triangle_count > 0) {
        EXPECT_GE(named[i], 1) << c.name << " cell " << i;
      }
    }
    EXPECT_GT(short_nodes, 0) << c.name;
  }
}

}  // namespace
