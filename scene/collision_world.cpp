/*
 * Keeps fixed pools of bodies and probes in one static record, linked into free and active lists,
 * and answers ground and segment queries by walking the active bodies, or goes straight to one
 * mesh. cm_reset has to run before anything is created, since it builds the free lists. Once a
 * frame cm_update ages the probes, tests the remaining ones against the collidable bodies, then
 * runs the callbacks of those that hit. Hits are compared by t, the fraction of delta travelled
 * from the start, and the smallest wins.
 */
#include "scene/collision_world.h"

#include <cstring>

#include "math/matrix.h"
#include "math/vector.h"
#include "resources/model_pool.h"
#include "resources/registry.h"
#include "scene/collision_mesh_internal.h"
#include "scene/collision_scratch_internal.h"
#include "scene/pool_list.h"

namespace {

// Records do not move: a body or probe is a slot of these arrays that changes between the free and
// the active list. A pointer held by an owner therefore still points at a slot after a destroy,
// but the slot may by then belong to someone else. The two counts are kept by hand, one step for
// each take or release.
struct CollisionWorld {
  CollisionWorldBody bodies[kCmBodyCount];
  CollisionWorldBody* body_free;
  CollisionWorldBody* body_active;
  int32_t body_count;
  uint16_t group_key_counter;
  CollisionProbe probes[kCmProbeCount];
  CollisionProbe* probe_free;
  CollisionProbe* probe_active;
  int32_t probe_count;
};

CollisionWorld g_world;

// The best t of the queries over all bodies starts here; a later body
// replaces it only when strictly nearer.
constexpr float kWorldBestStart = 999.0f;
// Turns the t of a downward ray into a height: t = 0.01 lies 100 units below the query point.
constexpr float kDropLength = 10000.0f;
constexpr uint32_t kNewBodyFlags = CM_BODY_LIVE | CM_BODY_COLLIDABLE | CM_BODY_GROUND;

// A caller passes its own key to leave its own bodies out of a query. Keys from cm_new_group_key
// start at 1, so passing 0 skips only bodies that were created with key 0.
bool body_selected(const CollisionWorldBody* b, uint16_t group_key, int32_t category_filter) {
  return b->group_key != group_key && (category_filter == -1 || b->category == category_filter);
}

// Probes carry no group key, so a probe can end on a body of its own creator unless the category
// filter rules it out.
bool probe_selects(const CollisionProbe* p, const CollisionWorldBody* b) {
  return p->category_filter == -1 || p->category_filter == b->category;
}

// Matrices hold the translation in the fourth row. A null matrix gives the origin, as an identity
// matrix would.
Vector3 translation_of(const Matrix4* m) {
  return m ? Vector3{m->m[3][0], m->m[3][1], m->m[3][2]} : Vector3{0, 0, 0};
}

// The flag, not the value of the centre, tells the queries whether the centre is local: a given
// centre of (0, 0, 0) still sets it. It has to be cleared in the other case, because a reset body
// may carry it from its earlier sphere.
void set_sphere(CollisionWorldBody* b, const Vector3* local_centre, float radius) {
  b->radius = radius;
  if (local_centre) {
    b->flags |= CM_BODY_LOCAL_CENTRE;
    b->centre = *local_centre;
  } else {
    b->flags &= ~CM_BODY_LOCAL_CENTRE;
    b->centre = Vector3{0, 0, 0};
  }
}

void set_mesh(CollisionWorldBody* b, CollisionMeshRecord* rec, int32_t coll_id, void* user_ptr) {
  const CollisionMesh* h = cm_mesh_header(rec);
  // Without an owner's pointer the body carries the mesh's name, which
  // probes hand on; nothing writes through it.
  b->user_ptr = user_ptr ? user_ptr : const_cast<char*>(res_coll_name(coll_id));
  b->centre = h ? h->sphere_centre : Vector3{0, 0, 0};
  b->radius = h ? h->sphere_radius : 0.0f;
  b->mesh = rec;
  // The segment query's lookup is made here, as the body comes in, rather
  // than by the first probe (some milliseconds on a large terrain).
  cm_mesh_prepare_segments(rec);
}

// The flags are assigned whole, so a new probe has no hit and a life of 0, which means no limit.
// Its start and delta are copied; the caller's vectors need not outlive the call.
void probe_set(CollisionProbe* p, const Vector3* start, const Vector3* delta, float radius,
               int32_t user_value1, int32_t user_value2, int32_t category_filter) {
  p->flags = CM_PROBE_LIVE;
  p->start = start ? *start : Vector3{0, 0, 0};
  p->delta = delta ? *delta : Vector3{0, 0, 0};
  p->radius = radius;
  p->hit.user_value1 = user_value1;
  p->hit.user_value2 = user_value2;
  p->hit_t = kCmProbeNoHit;
  p->category_filter = category_filter;
}

// Overwrites any farther hit found earlier in the pass. The probe's hit flag and the body's count
// are left to the end of probe_pass, since a nearer body may still follow. The creator's two user
// values stay as probe_set stored them.
void probe_store_hit(CollisionProbe* p, CollisionWorldBody* b, float t, const Vector3& point,
                     const Vector3& normal, int32_t attribute) {
  p->hit.hit_point = point;
  p->hit.hit_normal = normal;
  p->hit.hit_attribute = attribute;
  p->hit.hit_category = b->category;
  p->hit.hit_user_ptr = b->user_ptr;
  p->hit.hit_user_value = b->user_value;
  p->hit_t = t;
  p->hit_body = b;
}

// The probe pass: every probe ends with its nearest hit over all bodies,
// and every body knows how many probes ended on it.
void probe_pass() {
  CollisionWorld& w = g_world;
  // The old results go first, because hit_t is the bound each new hit has to beat.
  for (CollisionProbe* p = w.probe_active; p; p = p->next) {
    p->flags &= ~CM_PROBE_HIT;
    p->hit_t = kCmProbeNoHit;
    p->hit_body = nullptr;
  }
  // Without probes only the counts of the last pass are left to clear.
  if (w.probe_count == 0) {
    for (CollisionWorldBody* b = w.body_active; b; b = b->next) b->probe_hits = 0;
    return;
  }
  for (CollisionWorldBody* b = w.body_active; b; b = b->next) {
    b->probe_hits = 0;
    if (!(b->flags & CM_BODY_COLLIDABLE)) continue;
    if (b->mesh) {
      const Vector3 centre = translation_of(b->matrix);
      // The matrix is read afresh in each pass, so an owner moves a body just by changing its
      // matrix. Axis scales of 1, 3 and 2 take a radius of 5 to 15.
      const float r = b->matrix ? b->radius * mtx_max_axis_scale(b->matrix) : b->radius;
      for (CollisionProbe* p = w.probe_active; p; p = p->next) {
        if (!(p->flags & CM_PROBE_LIVE) || !probe_selects(p, b)) continue;
        // A cheap test against a sphere, made before the costlier walk through the mesh.
        if (!cm_line_near_sphere(&p->start, &p->delta, &centre, r)) continue;
        float t;
        Vector3 normal;
        int32_t attribute;
        // The order of the two tests matters: t is not set before the call, so it may be read only
        // after a hit. The comparison is strict, so of two equal hits the body earlier in the
        // active list keeps the probe, and a t that is not a number is dropped.
        if (!cm_mesh_segment(b->mesh, b->matrix, &p->start, &p->delta, &t, &normal, &attribute) ||
            !(t < p->hit_t))
          continue;
        Vector3 point;
        vec_add_scaled(&point, &p->start, &p->delta, t);
        probe_store_hit(p, b, t, point, normal, attribute);
      }
    } else {
      for (CollisionProbe* p = w.probe_active; p; p = p->next) {
        if (!(p->flags & CM_PROBE_LIVE) || !probe_selects(p, b)) continue;
        float t;
        Vector3 point, normal;
        if (!cm_segment_body_sphere(&b->centre, b->radius, (b->flags & CM_BODY_LOCAL_CENTRE) != 0, b->matrix,
                                    &p->start, &p->delta, &t, &point, &normal, nullptr) ||
            !(t < p->hit_t))
          continue;
        // Spheres have no surface attribute, so 0 is stored.
        probe_store_hit(p, b, t, point, normal, 0);
      }
    }
  }
  // Counting waits until all bodies were tried. A probe that met one body at t = 0.8 and a later
  // one at t = 0.3 counts for the second body alone.
  for (CollisionProbe* p = w.probe_active; p; p = p->next) {
    if (!(p->flags & CM_PROBE_LIVE) || !p->hit_body) continue;
    p->flags |= CM_PROBE_HIT;
    p->hit_body->flags |= CM_BODY_PROBE_HIT;
    ++p->hit_body->probe_hits;
  }
}

// The shared walk of cm_segment_cast and cm_segment_cast_all: the nearest
// t over the selected collidable bodies.
struct WorldHit {
  float t;
  Vector3 normal;
  int32_t attribute;
};

void write_surface(const WorldHit& hit, Vector3* normal_out, int32_t* attribute_out) {
  if (normal_out) *normal_out = hit.normal;
  if (attribute_out) *attribute_out = hit.attribute;
}

// The result in best is complete only when 1 is returned; after a miss its normal and attribute
// are unset. With with_spheres false the sphere bodies are passed over.
uint8_t cast_over_bodies(const Vector3* start, const Vector3* delta, bool with_spheres, uint16_t group_key,
                         int32_t category_filter, WorldHit* best) {
  if (!start || !delta) return 0;
  best->t = kWorldBestStart;
  uint8_t hit = 0;
  for (CollisionWorldBody* b = g_world.body_active; b; b = b->next) {
    if (!(b->flags & CM_BODY_COLLIDABLE) || !body_selected(b, group_key, category_filter)) continue;
    WorldHit h{};
    uint8_t found;
    if (b->mesh)
      found = cm_mesh_segment(b->mesh, b->matrix, start, delta, &h.t, &h.normal, &h.attribute);
    else if (with_spheres)
      found = cm_segment_body_sphere(&b->centre, b->radius, (b->flags & CM_BODY_LOCAL_CENTRE) != 0, b->matrix,
                                     start, delta, &h.t, nullptr, &h.normal, &h.attribute);
    else
      found = 0;
    // Every body is tested with the same delta, so the t values compare directly: on a segment 20
    // units long, 0.25 is 5 units along and beats 0.4, which is 8 units along.
    if (found && h.t < best->t) {
      *best = h;
      hit = 1;
    }
  }
  return hit;
}

}  // namespace

// ---- lifecycle ----

void cm_reset() {
  // The record is cleared before the lists are chained, since the links lie inside the slots and
  // clearing afterwards would cut them. Pointers to bodies and probes held elsewhere are stale
  // from here on; their slots are no longer live, so destroying one does nothing until the slot is
  // handed out again.
  CollisionWorld& w = g_world;
  std::memset(static_cast<void*>(&w), 0, sizeof w);
  cm_scratch_reset();
  w.body_free = pool_chain(w.bodies, kCmBodyCount);
  w.probe_free = pool_chain(w.probes, kCmProbeCount);
}

void cm_init() {
  cm_reset();
}
void cm_term() {
  cm_reset();
}
void cm_reset2() {
  cm_reset();
}

void cm_update() {
  CollisionWorld& w = g_world;
  // Ageing: a probe whose frame count runs out goes before the pass.
  for (CollisionProbe *p = w.probe_active, *next; p; p = next) {
    // Taken before the probe can be destroyed, since the release puts it on the free list and
    // changes its links.
    next = p->next;
    if (!(p->flags & CM_PROBE_LIVE)) continue;
    uint32_t life = (p->flags & CM_PROBE_LIFE_MASK) >> CM_PROBE_LIFE_SHIFT;
    if (life == 0) continue;
    --life;
    // Ageing comes before the pass, so a life of n gives n - 1 passes. A probe made by
    // cm_probe_create_cb starts with 2: the first update lowers it to 1, tests it and may call
    // back; the second lowers it to 0 and destroys it untested.
    p->flags = (p->flags & ~CM_PROBE_LIFE_MASK) | (life << CM_PROBE_LIFE_SHIFT);
    if (life == 0) cm_probe_destroy(p);
  }
  probe_pass();
  // Callbacks may create and destroy probes, so the probes to call are
  // gathered first; one destroyed by an earlier callback is skipped, and a
  // new one in its place has no hit yet.
  CollisionProbe* to_call[kCmProbeCount];
  int32_t calls = 0;
  for (CollisionProbe* p = w.probe_active; p && calls < kCmProbeCount; p = p->next)
    if ((p->flags & CM_PROBE_LIVE) && (p->flags & CM_PROBE_HIT) && p->callback) to_call[calls++] = p;
  for (int32_t i = 0; i < calls; ++i) {
    CollisionProbe* p = to_call[i];
    // Nothing of the probe is read after its call returns, so a callback may destroy its own
    // probe.
    if ((p->flags & CM_PROBE_LIVE) && (p->flags & CM_PROBE_HIT) && p->callback)
      p->callback(&p->hit, p->hit_body);
  }
}

// ---- bodies ----

uint16_t cm_new_group_key() {
  // Runs through 1 to 65535 and back to 1: 65534 gives 65535, and 65535 % 65535 + 1 gives 1. Zero
  // is left out and can stand for no group. A key comes round again after 65535 calls, whether or
  // not a body still holds it.
  g_world.group_key_counter = static_cast<uint16_t>(g_world.group_key_counter % 65535u + 1u);
  return g_world.group_key_counter;
}

int32_t cm_wrap_range(int32_t value, int32_t lo, int32_t hi) {
  // Both ends belong to the range. An empty or reversed range gives lo, which also keeps the span
  // below from being zero.
  if (hi <= lo) return lo;
  // Computed in 64 bits, because hi - lo + 1 can exceed 32 bits when the range is wide.
  const int64_t span = static_cast<int64_t>(hi) - lo + 1;
  int64_t offset = (static_cast<int64_t>(value) - lo) % span;
  // The remainder takes the sign of the dividend. For -1 in 0 to 9 the span is 10 and the offset
  // -1, which becomes 9; for 12 the offset is 2.
  if (offset < 0) offset += span;
  return static_cast<int32_t>(lo + offset);
}

namespace {

// The steps both kinds of body share: a cleared record from the free list,
// live, collidable and in the ground query, with the owner's values.
CollisionWorldBody* body_create(const Matrix4* matrix, int32_t category, uint16_t group_key, void* user_ptr,
                                int32_t user_value) {
  CollisionWorld& w = g_world;
  // Null once all kCmBodyCount slots are in use; the creators pass that on to their callers.
  CollisionWorldBody* b = pool_take(&w.body_free, &w.body_active);
  if (!b) return nullptr;
  b->flags = kNewBodyFlags;
  b->group_key = group_key;
  b->user_ptr = user_ptr;
  b->user_value = user_value;
  b->category = category;
  // The pointer is kept, not the matrix, so the matrix has to outlive the body.
  b->matrix = matrix;
  ++w.body_count;
  return b;
}

}  // namespace

CollisionWorldBody* cm_body_create_mesh(int32_t coll_id, const Matrix4* matrix, int32_t category,
                                        uint16_t group_key, void* user_ptr, int32_t user_value) {
  CollisionMeshRecord* rec = res_coll_record(coll_id);
  // Checked before a slot is taken, so an id without a usable mesh costs nothing from the pool.
  if (!cm_mesh_header(rec)) return nullptr;
  CollisionWorldBody* b = body_create(matrix, category, group_key, user_ptr, user_value);
  if (b) set_mesh(b, rec, coll_id, user_ptr);
  return b;
}

CollisionWorldBody* cm_body_create_sphere(const Vector3* local_centre, float radius, const Matrix4* matrix,
                                          int32_t category, uint16_t group_key, void* user_ptr,
                                          int32_t user_value) {
  CollisionWorldBody* b = body_create(matrix, category, group_key, user_ptr, user_value);
  if (b) set_sphere(b, local_centre, radius);
  return b;
}

void cm_body_reset_mesh(CollisionWorldBody* body, int32_t coll_id, int32_t category, void* user_ptr,
                        int32_t user_value) {
  // The matrix, group key and place in the active list stay as they were. If the new id has no
  // usable mesh, the body is left wholly unchanged.
  if (!body || !(body->flags & CM_BODY_LIVE)) return;
  CollisionMeshRecord* rec = res_coll_record(coll_id);
  if (!cm_mesh_header(rec)) return;
  body->user_value = user_value;
  body->category = category;
  set_mesh(body, rec, coll_id, user_ptr);
  // The pointer passed is kept as it is, also a null one.
  body->user_ptr = user_ptr;
}

void cm_body_reset_sphere(CollisionWorldBody* body, const Vector3* local_centre, float radius,
                          int32_t category, void* user_ptr, int32_t user_value) {
  if (!body || !(body->flags & CM_BODY_LIVE)) return;
  body->user_ptr = user_ptr;
  body->user_value = user_value;
  body->category = category;
  set_sphere(body, local_centre, radius);
  // A null mesh is what sends the queries down their sphere branch; the radius and centre alone
  // would not.
  body->mesh = nullptr;
}

void cm_body_destroy(CollisionWorldBody* body) {
  CollisionWorld& w = g_world;
  // The chain is walked here rather than by recursion; a body destroyed on
  // its own earlier is no longer live and ends the walk.
  while (body && (body->flags & CM_BODY_LIVE)) {
    // Read before the link is cleared below, or the rest of the chain would be lost.
    CollisionWorldBody* child = body->child;
    // The live flag goes with these, so destroying the same pointer twice is harmless until its
    // slot is reused.
    body->flags &= ~kNewBodyFlags;
    body->child = nullptr;
    pool_release(&w.body_active, &w.body_free, body);
    --w.body_count;
    // A chain that still names this body must not reach its slot once it
    // is handed out again.
    for (CollisionWorldBody* b = w.body_active; b; b = b->next)
      if (b->child == body) b->child = nullptr;
    body = child;
  }
}

int32_t cm_body_count() {
  return g_world.body_count;
}

// ---- queries over all bodies ----

uint8_t cm_ground_height(const Vector3* point, float* height_out, Vector3* normal_out, int32_t* attribute_out,
                         uint16_t group_key, int32_t category_filter) {
  // Looks straight down from the point and takes the nearest surface, which is the highest one
  // found below it. Sphere bodies do not count as ground, even with the ground flag set.
  if (!point) return 0;
  WorldHit best{kWorldBestStart, {}, 0};
  uint8_t hit = 0;
  for (CollisionWorldBody* b = g_world.body_active; b; b = b->next) {
    if ((b->flags & (CM_BODY_COLLIDABLE | CM_BODY_GROUND)) != (CM_BODY_COLLIDABLE | CM_BODY_GROUND) ||
        !b->mesh || !body_selected(b, group_key, category_filter))
      continue;
    WorldHit h{};
    if (cm_mesh_ray_down(b->mesh, b->matrix, point, &h.t, &h.normal, &h.attribute) && h.t < best.t) {
      best = h;
      hit = 1;
    }
  }
  if (!hit) return 0;
  // With point y = 50 and best t = 0.003 the height is 50 - 30 = 20.
  if (height_out) *height_out = point->y - kDropLength * best.t;
  write_surface(best, normal_out, attribute_out);
  return 1;
}

uint8_t cm_segment_cast(const Vector3* start, const Vector3* delta, Vector3* point_out, Vector3* normal_out,
                        int32_t* attribute_out, uint16_t group_key, int32_t category_filter) {
  // Sees meshes only; cm_segment_cast_all also sees spheres and gives t in place of the point.
  WorldHit best;
  if (!cast_over_bodies(start, delta, false, group_key, category_filter, &best)) return 0;
  if (point_out) vec_add_scaled(point_out, start, delta, best.t);
  write_surface(best, normal_out, attribute_out);
  return 1;
}

uint8_t cm_segment_cast_all(const Vector3* start, const Vector3* delta, float* t_out, Vector3* normal_out,
                            int32_t* attribute_out, uint16_t group_key, int32_t category_filter) {
  WorldHit best;
  if (!cast_over_bodies(start, delta, true, group_key, category_filter, &best)) return 0;
  if (t_out) *t_out = best.t;
  write_surface(best, normal_out, attribute_out);
  return 1;
}

uint8_t cm_segment_cast_tri(const Vector3* start, const Vector3* delta, Vector3* point_out,
                            Vector3* normal_out, int32_t* attribute_out, Vector3* corners_out,
                            Vector3* box_out, uint16_t group_key, int32_t category_filter) {
  if (!start || !delta) return 0;
  WorldHit best{kWorldBestStart, {}, 0};
  uint8_t hit = 0;
  for (CollisionWorldBody* b = g_world.body_active; b; b = b->next) {
    if (!(b->flags & CM_BODY_COLLIDABLE) || !b->mesh || !body_selected(b, group_key, category_filter))
      continue;
    WorldHit h{};
    Vector3 corners[3], box[2];
    if (!cm_mesh_segment_tri(b->mesh, b->matrix, start, delta, &h.t, &h.normal, &h.attribute, corners,
                             &box[0], &box[1]) ||
        !(h.t < best.t))
      continue;
    best = h;
    hit = 1;
    // Copied at each nearer hit, so the last copy belongs to the best one. If nothing is hit the
    // caller's arrays stay untouched.
    if (corners_out) std::memcpy(corners_out, corners, sizeof corners);
    if (box_out) std::memcpy(box_out, box, sizeof box);
  }
  if (!hit) return 0;
  if (point_out) vec_add_scaled(point_out, start, delta, best.t);
  write_surface(best, normal_out, attribute_out);
  return 1;
}

// ---- queries against one mesh ----

uint8_t cm_model_segment(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* start,
                         const Vector3* delta, Vector3* point_out, Vector3* normal_out,
                         int32_t* attribute_out) {
  float t;
  if (!cm_mesh_segment(rec, matrix, start, delta, &t, normal_out, attribute_out)) return 0;
  if (point_out) vec_add_scaled(point_out, start, delta, t);
  return 1;
}

uint8_t cm_model_segment_t(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* start,
                           const Vector3* delta, float* t_out, Vector3* normal_out, int32_t* attribute_out) {
  return cm_mesh_segment(rec, matrix, start, delta, t_out, normal_out, attribute_out);
}

uint8_t cm_model_segment_slide(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* start,
                               const Vector3* delta, Vector3* point_out, Vector3* slide_out,
                               Vector3* normal_out, int32_t* attribute_out) {
  float t;
  // The normal goes to a local first, since the slide needs it even when the caller passes no
  // normal_out.
  Vector3 n, corners[3];
  if (!cm_mesh_segment_tri(rec, matrix, start, delta, &t, &n, attribute_out, corners, nullptr, nullptr))
    return 0;
  if (point_out) vec_add_scaled(point_out, start, delta, t);
  if (slide_out) {
    Vector3 end, from_plane;
    vec_add(&end, start, delta);
    // Any corner serves as the point on the plane. The offset from it, dotted with the normal, is
    // the signed distance, and the end moves back by that much. With the plane y = 0, normal (0,
    // 1, 0) and end (4, -2, 0) the distance is -2 and the result (4, 0, 0). This relies on a
    // normal of unit length.
    vec_sub(&from_plane, &end, &corners[0]);
    vec_add_scaled(slide_out, &end, &n, -vec_dot(&from_plane, &n));
  }
  if (normal_out) *normal_out = n;
  return 1;
}

uint8_t cm_model_sphere(const CollisionMeshRecord* rec, const Matrix4* matrix, const Vector3* centre,
                        float radius, Vector3* point_out, float* depth_out, Vector3* normal_out,
                        int32_t* attribute_out) {
  return cm_mesh_sphere(rec, matrix, centre, radius, point_out, depth_out, normal_out, attribute_out);
}

// ---- probes ----

CollisionProbe* cm_probe_create(const Vector3* start, const Vector3* delta, float radius, int32_t user_value1,
                                int32_t user_value2, int32_t category_filter) {
  // Gives null when all kCmProbeCount slots are taken. The new probe has no hit to report until
  // the next cm_update has run its pass.
  CollisionWorld& w = g_world;
  CollisionProbe* p = pool_take(&w.probe_free, &w.probe_active);
  if (!p) return nullptr;
  probe_set(p, start, delta, radius, user_value1, user_value2, category_filter);
  ++w.probe_count;
  return p;
}

CollisionProbe* cm_probe_create_cb(const Vector3* start, const Vector3* delta, float radius,
                                   int32_t user_value1, int32_t user_value2, CollisionProbeCallback callback,
                                   int32_t category_filter) {
  CollisionProbe* p = cm_probe_create(start, delta, radius, user_value1, user_value2, category_filter);
  if (!p) return nullptr;
  p->callback = callback;
  // Two is the least life that gets the probe tested: with one, the ageing in cm_update would
  // destroy it before its first pass.
  p->flags = (p->flags & ~CM_PROBE_LIFE_MASK) | (2u << CM_PROBE_LIFE_SHIFT);
  return p;
}

void cm_probe_destroy(CollisionProbe* probe) {
  if (!probe || !(probe->flags & CM_PROBE_LIVE)) return;
  CollisionWorld& w = g_world;
  // Clears the hit flag along with the live one, so cm_probe_is_hit answers 0 and a call already
  // gathered in cm_update is skipped.
  probe->flags = 0;
  pool_release(&w.probe_active, &w.probe_free, probe);
  --w.probe_count;
}

int cm_probe_is_hit(const CollisionProbe* probe) {
  // Tells the outcome of the last pass, not of the present positions.
  return probe && (probe->flags & CM_PROBE_HIT) ? 1 : 0;
}

CollisionProbe* cm_probe_by_hit_body(const CollisionWorldBody* body, int32_t n) {
  if (!body) return nullptr;
  // n counts from 0 and falls only at a match: with n = 1 the first match lowers it to 0 and the
  // second is returned. Right after a pass, 0 to probe_hits - 1 find a probe; a larger or a
  // negative n gives null.
  for (CollisionProbe* p = g_world.probe_active; p; p = p->next)
    if (p->hit_body == body && n-- == 0) return p;
  return nullptr;
}

int32_t cm_probe_count() {
  return g_world.probe_count;
}
