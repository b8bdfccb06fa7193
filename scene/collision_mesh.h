#pragma once
// Collision mesh geometry: the stored layout of a COLL payload and the
// queries against one mesh (the vertical ray through one grid column, the
// segment through the node tree, the nearest sphere contact) with the
// primitive tests they are built from.
//
// A registered mesh keeps its payload's byte offsets as stored; the queries
// resolve them against the start of the payload copy. The segment query
// also keeps, per mesh, a lookup it makes from the payload on first use
// (about 52 bytes per triangle on a terrain), through which a short
// segment finds the cells the node descent would examine, in its order. Every query takes the
// registry's record, gives no hit for a null record or a released one, skips
// null output pointers and writes its outputs only on a hit. Results are 1
// for a hit and 0 for none. A placement matrix may be null (mesh space is
// world space); a matrix that cannot be inverted gives no hit.
// Prefixes: cm_ (also in collision_world.h).
#include <cstdint>

#include "math/types.h"

struct CollisionMeshRecord;

// ---- the stored layout (little-endian; offsets count from the payload start) ----

struct CollisionMesh {
  uint32_t name;  // offset of a NUL-terminated text
  int32_t cell_count;
  int32_t cells_x;
  int32_t cells_y;  // at most kCollMaxCellsY
  int32_t cells_z;
  Vector3 box_min;
  Vector3 box_max;
  Vector3 sphere_centre;
  float extent;
  float sphere_radius;
  uint32_t cells;  // CollisionCell[cell_count]; cell (ix, iy, iz) is ix + cells_x * (iy + cells_y * iz)
  uint32_t reserved;
  uint32_t large_triangles;  // CollisionLargeTriangle[large_triangle_count]
  int32_t large_triangle_count;
  uint32_t levels;  // CollisionLevel[level_count], the root level last
  int32_t level_count;
};

struct CollisionTriangle {
  Vector3 corners[3];  // counter-clockwise seen from the side the normal points to
  Vector3 normal;      // (0, 0, 0) switches the triangle off
  Vector3 sphere_centre;
  float sphere_radius;
  uint32_t reserved;
  int32_t attribute;
};

struct CollisionCell {
  int32_t triangle_count;
  uint32_t triangles;  // CollisionTriangle[triangle_count]
  Vector3 box_centre;
  Vector3 box_half;
  Vector3 sphere_centre;
  float sphere_radius;
};

struct CollisionLargeTriangle {
  int32_t cell_count;
  CollisionTriangle triangle;
  uint32_t cells;  // int32[cell_count], the cells the triangle touches
};

struct CollisionLevel {
  int32_t node_count;
  uint32_t reserved[3];
  int32_t stop_marker;  // -1: the descent ends after this level
  uint32_t reserved2;
  uint32_t nodes;  // CollisionNode records, each 44 + 4 * k bytes (k of the first node)
};

// Followed by child_count int32 children; the descent reads the first four.
struct CollisionNode {
  int32_t child_count;
  Vector3 box_centre;
  Vector3 box_half;
  Vector3 sphere_centre;
  float sphere_radius;
};

static_assert(sizeof(CollisionMesh) == 88);
static_assert(sizeof(CollisionTriangle) == 72);
static_assert(sizeof(CollisionCell) == 48);
static_assert(sizeof(CollisionLargeTriangle) == 80);
static_assert(sizeof(CollisionLevel) == 28);
static_assert(sizeof(CollisionNode) == 44);

constexpr int32_t kCollMaxCellsY = 256;
constexpr int32_t kCollVisitedCells = 128;
constexpr int32_t kCollCandidateRing = 256;
constexpr int32_t kCollNodeChildren = 4;
constexpr uint32_t kCollNodeStopMarker = 0xFFFFFFFFu;

// The header of a registered mesh; null for a null or released record.
const CollisionMesh* cm_mesh_header(const CollisionMeshRecord* rec);

// ---- queries against one mesh ----

// 10000 units straight down from point; t is the fraction of that drop.
uint8_t cm_mesh_ray_down(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* point,
                         float* t_out, Vector3* normal_out, int32_t* attribute_out);
// The nearest triangle hit along start + t * delta, t in [0, 1].
uint8_t cm_mesh_segment(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* start,
                        const Vector3* delta, float* t_out, Vector3* normal_out, int32_t* attribute_out);
// As cm_mesh_segment, plus the hit triangle's corners (three Vector3) and
// the box of the cell it was found through (centre, half extents).
uint8_t cm_mesh_segment_tri(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* start,
                            const Vector3* delta, float* t_out, Vector3* normal_out, int32_t* attribute_out,
                            Vector3* corners_out, Vector3* box_centre_out, Vector3* box_half_out);
// The contact of the sphere nearest to its centre.
uint8_t cm_mesh_sphere(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* centre,
                       float radius, Vector3* point_out, float* depth_out, Vector3* normal_out,
                       int32_t* attribute_out);
// A segment against a body's sphere: centred at matrix × local centre when
// local_centre_flag is set, else at the matrix's translation (the local
// centre itself, or the origin, without a matrix).
uint8_t cm_segment_body_sphere(const Vector3* local_centre, float radius, int local_centre_flag,
                               const Matrix4* matrix, const Vector3* start, const Vector3* delta,
                               float* t_out, Vector3* point_out, Vector3* normal_out, int32_t* attribute_out);

// ---- primitives ----

// A segment from the front side crossing the triangle's plane at t in
// [0, 1]. Where it does not run along the plane, its line must pass through
// the triangle, and a line through an edge or a vertex that triangles
// share passes through exactly one of them (the one it would pass through
// if moved a hair toward +x, then +z, then +y); so a segment through a
// surface always hits it once, also on its triangles' edges.
uint8_t cm_segment_triangle(const Vector3* corners, const Vector3* normal, const Vector3* start,
                            const Vector3* delta, float* t_out, Vector3* normal_out);
// The vertical-ray form: inside in the XZ plane first, where a point on an
// edge's line belongs to exactly one of the two triangles sharing the edge
// (the one it would lie inside if moved a hair toward +x, then +z).
uint8_t cm_ray_down_triangle(const Vector3* corners, const Vector3* normal, const Vector3* start,
                             const Vector3* delta, float* t_out, Vector3* normal_out);
// normal may be null (computed from the corners); depth = r cos(k pi / 2).
uint8_t cm_sphere_triangle(const Vector3* corners, const Vector3* normal, const Vector3* centre, float radius,
                           Vector3* point_out, float* depth_out);
uint8_t cm_segment_sphere(const Vector3* start, const Vector3* delta, const Vector3* centre, float radius,
                          float* t_out, Vector3* point_out, Vector3* normal_out);
uint8_t cm_segment_box(const Vector3* start, const Vector3* delta, const Vector3* box_centre,
                       const Vector3* box_half);
uint8_t cm_segment_near_point(const Vector3* a, const Vector3* b, const Vector3* point, float radius);
uint8_t cm_line_near_sphere(const Vector3* start, const Vector3* delta, const Vector3* centre, float radius);
uint8_t cm_point_in_circle_xz(const Vector3* point, float cx, float cz, float radius);
// 0 left of a→b in XZ, 2 right of it, 1 on its line.
int cm_edge_side_xz(const Vector3* a, const Vector3* b, const Vector3* point);
uint8_t cm_spheres_overlap(const Vector3* c1, float r1, const Vector3* c2, float r2);
float cm_point_line_dist2(const Vector3* a, const Vector3* b, const Vector3* point);
