#pragma once
// Collision world: the collision shapes scene objects place in the world (a
// collision mesh placed by its owner's matrix, or a sphere), the queries
// over all of them and against one mesh, and probes: segments tested against
// every body once per frame, with an optional callback and a limited life.
//
// Queries over all bodies skip the bodies whose group key equals the key
// given and, with a category filter other than -1, the bodies of other
// categories. Every output pointer may be null; outputs are written only on
// a hit; results are 1 for a hit and 0 for none.
// Prefixes: cm_ (also in collision_mesh.h).
#include <cstdint>

#include "math/types.h"
#include "scene/collision_mesh.h"

struct CollisionMeshRecord;

// Body flags.
enum : uint32_t {
  CM_BODY_LIVE = 1u << 0,
  CM_BODY_COLLIDABLE = 1u << 1,    // takes part in the segment queries and the probe pass
  CM_BODY_GROUND = 1u << 2,        // takes part in the ground height
  CM_BODY_PROBE_HIT = 1u << 3,     // a probe ended on the body (stays set)
  CM_BODY_LOCAL_CENTRE = 1u << 4,  // the sphere centre is local to the matrix
};

// Probe flags.
enum : uint32_t {
  CM_PROBE_LIVE = 1u << 0,
  CM_PROBE_HIT = 1u << 1,
  CM_PROBE_LIFE_SHIFT = 2,  // bits 2-3: frames left, 0 = no limit
  CM_PROBE_LIFE_MASK = 3u << 2,
};

constexpr int32_t kCmBodyCount = 1100;
constexpr int32_t kCmProbeCount = 128;
constexpr float kCmProbeNoHit = 1e7f;

struct CollisionWorldBody {
  uint32_t flags;
  uint16_t group_key;
  uint16_t reserved;
  void* user_ptr;  // handed to probes that hit the body
  int32_t user_value;
  int32_t probe_hits;  // probes whose nearest hit was this body in the last pass
  int32_t category;
  Vector3 centre;  // sphere: local centre or (0, 0, 0); mesh: the mesh's sphere centre
  float radius;
  const Matrix4* matrix;      // read at every query; may be null for a mesh body
  CollisionMeshRecord* mesh;  // null for a sphere body
  CollisionWorldBody* child;  // the next body of the owner's chain, destroyed with it
  CollisionWorldBody* prev;
  CollisionWorldBody* next;
};

// What a probe learnt of its nearest hit; owners copy it as one block.
struct CollisionHitRecord {
  Vector3 hit_point;
  Vector3 hit_normal;
  int32_t hit_attribute;
  int32_t hit_category;
  int32_t user_value1;
  int32_t user_value2;
  void* hit_user_ptr;
  int32_t hit_user_value;
};

// Called after the pass while the probe has a hit, with the probe's hit
// record and the hit body; the result is ignored.
using CollisionProbeCallback = int (*)(CollisionHitRecord* hit, CollisionWorldBody* body);

struct CollisionProbe {
  uint32_t flags;
  uint32_t reserved;
  Vector3 start;
  Vector3 delta;  // the segment ends at start + delta
  float radius;   // stored for the creator
  CollisionHitRecord hit;
  float hit_t;  // kCmProbeNoHit when none
  int32_t category_filter;
  CollisionWorldBody* hit_body;
  CollisionProbeCallback callback;
  CollisionProbe* prev;
  CollisionProbe* next;
};

// Lifecycle: all four perform cm_reset; cm_update runs once per frame.
void cm_init();
void cm_term();
void cm_reset();
void cm_reset2();
void cm_update();

// Bodies.
uint16_t cm_new_group_key();
int32_t cm_wrap_range(int32_t value, int32_t lo, int32_t hi);
CollisionWorldBody* cm_body_create_mesh(int32_t coll_id, const Matrix4* matrix, int32_t category,
                                        uint16_t group_key, void* user_ptr, int32_t user_value);
CollisionWorldBody* cm_body_create_sphere(const Vector3* local_centre, float radius, const Matrix4* matrix,
                                          int32_t category, uint16_t group_key, void* user_ptr,
                                          int32_t user_value);
void cm_body_reset_mesh(CollisionWorldBody* body, int32_t coll_id, int32_t category, void* user_ptr,
                        int32_t user_value);
void cm_body_reset_sphere(CollisionWorldBody* body, const Vector3* local_centre, float radius,
                          int32_t category, void* user_ptr, int32_t user_value);
// Destroys the body and its chain of children; a body that is not live
// (already destroyed, or reset away) is left alone.
void cm_body_destroy(CollisionWorldBody* body);
int32_t cm_body_count();

// Queries over all bodies.
uint8_t cm_ground_height(const Vector3* point, float* height_out, Vector3* normal_out, int32_t* attribute_out,
                         uint16_t group_key, int32_t category_filter);
uint8_t cm_segment_cast(const Vector3* start, const Vector3* delta, Vector3* point_out, Vector3* normal_out,
                        int32_t* attribute_out, uint16_t group_key, int32_t category_filter);
uint8_t cm_segment_cast_all(const Vector3* start, const Vector3* delta, float* t_out, Vector3* normal_out,
                            int32_t* attribute_out, uint16_t group_key, int32_t category_filter);
// corners_out: three Vector3; box_out: the cell box's centre and half extents.
uint8_t cm_segment_cast_tri(const Vector3* start, const Vector3* delta, Vector3* point_out,
                            Vector3* normal_out, int32_t* attribute_out, Vector3* corners_out,
                            Vector3* box_out, uint16_t group_key, int32_t category_filter);

// Queries against one mesh (matrix may be null).
uint8_t cm_model_segment(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* start,
                         const Vector3* delta, Vector3* point_out, Vector3* normal_out,
                         int32_t* attribute_out);
uint8_t cm_model_segment_t(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* start,
                           const Vector3* delta, float* t_out, Vector3* normal_out, int32_t* attribute_out);
// slide_out: the segment's end dropped onto the hit triangle's plane.
uint8_t cm_model_segment_slide(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* start,
                               const Vector3* delta, Vector3* point_out, Vector3* slide_out,
                               Vector3* normal_out, int32_t* attribute_out);
uint8_t cm_model_sphere(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* centre,
                        float radius, Vector3* point_out, float* depth_out, Vector3* normal_out,
                        int32_t* attribute_out);

// Probes.
CollisionProbe* cm_probe_create(const Vector3* start, const Vector3* delta, float radius, int32_t user_value1,
                                int32_t user_value2, int32_t category_filter);
// As cm_probe_create, with the callback and a life of two frames.
CollisionProbe* cm_probe_create_cb(const Vector3* start, const Vector3* delta, float radius,
                                   int32_t user_value1, int32_t user_value2, CollisionProbeCallback callback,
                                   int32_t category_filter);
// A probe that is not live is left alone.
void cm_probe_destroy(CollisionProbe* probe);
int cm_probe_is_hit(const CollisionProbe* probe);
CollisionProbe* cm_probe_by_hit_body(const CollisionWorldBody* body, int32_t n);
int32_t cm_probe_count();
