/*
 * Resolves contacts between sphere bodies in hit_step and answers contact queries between steps.
 * Bodies and spheres come from two fixed pools, which hit_reset must chain before a body is
 * created. A step clears the old results and places the world centres, then walks the pairs: first
 * a radius check around the matrix positions, then sphere against sphere, adding each move to the
 * world centres and to the body's push. The matrices are not written, so the owner has to apply
 * the push itself.
 */
#include "scene/hit.h"

#include <cstring>

#include "math/matrix.h"
#include "math/scalar.h"
#include "math/vector.h"
#include "resources/model_pool.h"
#include "resources/registry.h"
#include "scene/collision_mesh.h"
#include "scene/collision_world.h"
#include "scene/pool_list.h"

namespace {

struct HitPool {
  HitBody bodies[kHitBodyCount];
  HitSphere spheres[kHitSphereCount];
  HitBody* body_active;
  HitBody* body_free;
  HitSphere* sphere_free;
  int32_t body_count;
  int32_t spheres_in_use;
};

HitPool g_hit;

// A query answer must lie nearer than 10^7 to its reference point.
constexpr float kQueryReachSq = 1e14f;

// The translation sits in row 3 of the matrix, and a body without a matrix stands at the origin.
// It is read live, so a matrix changed after the step counts at once.
Vector3 position_of(const HitBody* b) {
  const Matrix4* m = b->transform;
  return m ? Vector3{m->m[3][0], m->m[3][1], m->m[3][2]} : Vector3{0, 0, 0};
}

// With a matrix this is the centre left by the last step, pushes included. Without one it is the
// fixed local centre, which pushes do not move.
Vector3 sphere_centre(const HitSphere* s) {
  return s->transform ? s->world_centre : s->local_centre;
}

// The definitions of a hit-sphere set: {radius, centre x, y, z} each.
struct SphereDef {
  float radius;
  Vector3 centre;
};

// The count is the four bytes at offset 8 of the data, copied with memcpy so that no alignment is
// needed. A value with the top bit set, such as 0xFFFFFFFF, counts as no spheres.
int32_t set_count(const HitSphereSet* set) {
  uint32_t count;
  std::memcpy(&count, set->data + 8, 4);
  return static_cast<int32_t>(count) < 0 ? 0 : static_cast<int32_t>(count);
}

// The word at offset 4 says where the 16-byte records begin, counted from the start of the data:
// with 32 there, sphere 2 is read at 32 + 16 * 2 = 64. k is not checked, so it must be below
// set_count.
SphereDef set_sphere(const HitSphereSet* set, int32_t k) {
  uint32_t offset;
  std::memcpy(&offset, set->data + 4, 4);
  SphereDef d;
  std::memcpy(&d, set->data + offset + 16 * static_cast<size_t>(k), sizeof d);
  return d;
}

HitSphere* alloc_spheres(int32_t n) {
  HitPool& h = g_hit;
  // Checking the count first keeps the loop from running off the free list. With 2300 of the 2304
  // spheres in use, a request for 4 empties the list and one for 5 gets nothing.
  if (n < 1 || kHitSphereCount - h.spheres_in_use < n) return nullptr;
  HitSphere* first = h.sphere_free;
  HitSphere* last = first;
  for (int32_t i = 0; i < n; ++i) {
    last = i == 0 ? first : last->next;
    last->local_centre = last->world_centre = Vector3{0, 0, 0};
    last->radius = last->reach = 0.0f;
    last->transform = nullptr;
    last->body_offset = nullptr;
  }
  // The new free head is read from last->next before that link is cut below.
  h.sphere_free = last->next;
  if (h.sphere_free) h.sphere_free->prev = nullptr;
  first->prev = nullptr;
  last->next = nullptr;
  h.spheres_in_use += n;
  return first;
}

// Each sphere goes back to the head of the free list, so the chain ends up
// reversed there.
void free_spheres(HitSphere* chain) {
  HitPool& h = g_hit;
  while (chain) {
    HitSphere* next = chain->next;
    pool_push_head(&h.sphere_free, chain);
    --h.spheres_in_use;
    chain = next;
  }
}

void move_spheres(HitBody* b, const Vector3& v) {
  for (HitSphere* s = b->spheres; s; s = s->next) vec_add(&s->world_centre, &s->world_centre, &v);
}

void refresh() {
  for (HitBody* b = g_hit.body_active; b; b = b->next) {
    b->push = Vector3{0, 0, 0};
    b->reserved = 0;
    b->hit_mask = 0;
    for (HitSphere* s = b->spheres; s; s = s->next) {
      if (s->transform)
        mtx_transform_point(&s->world_centre, s->transform, &s->local_centre);
      else
        s->world_centre = s->local_centre;
    }
  }
}

// One side of a sphere pair.
struct PushSide {
  Vector3 centre;
  Vector3 position;  // the body's position: pushes point away from the other's
  float weight;
  float radius;
  bool may_push;
};

// The pushes of one sphere pair; false when the spheres do not touch.
bool sphere_push(const PushSide& a, const PushSide& b, Vector3* push_a, Vector3* push_b) {
  *push_a = *push_b = Vector3{0, 0, 0};
  Vector3 d;
  vec_sub(&d, &b.centre, &a.centre);
  const float dist_sq = vec_len_sq(&d);
  const float reach = a.radius + b.radius;
  if (!(dist_sq < reach * reach)) return false;
  if (!a.may_push && !b.may_push) return true;
  // pen is negative, so scaling a direction that points at the other body pushes away from it.
  // Radii 1 and 1 with centres 1.5 apart give -0.5, and with equal weights each side that may be
  // pushed moves 0.25. The heavier side moves less, since a's share is 1 - k.
  const float pen = math_sqrtf(dist_sq) - reach;
  const float total = a.weight + b.weight;
  float amount_a = 0.0f, amount_b = 0.0f;
  if (total != 0.0f) {
    const float k = a.weight / total;
    if (a.may_push) amount_a = (1.0f - k) * pen;
    if (b.may_push) amount_b = pen * k;
  }
  Vector3 dir;
  vec_sub(&dir, &b.position, &a.centre);
  vec_scale(push_a, vec_normalize(&dir, &dir), amount_a);
  vec_sub(&dir, &a.position, &b.centre);
  vec_scale(push_b, vec_normalize(&dir, &dir), amount_b);
  return true;
}

bool pair_spheres(HitBody* p, HitBody* q) {
  const bool nobody = ((p->group_mask | q->group_mask) & HIT_PUSHES_NOBODY) != 0;
  // Both positions are read once per pair. Pushes move sphere centres, not matrices, so a body
  // without spheres is tested from the same place however often it has been pushed in this step.
  PushSide a{position_of(p), position_of(p), p->weight, p->radius, !nobody && (p->group_mask & HIT_PUSHABLE)};
  PushSide b{position_of(q), position_of(q), q->weight, q->radius, !nobody && (q->group_mask & HIT_PUSHABLE)};
  bool contact = false;
  auto run = [&] {
    Vector3 push_a, push_b;
    if (!sphere_push(a, b, &push_a, &push_b)) return;
    contact = true;
    move_spheres(p, push_a);
    vec_add(&p->push, &p->push, &push_a);
    move_spheres(q, push_b);
    vec_add(&q->push, &q->push, &push_b);
  };
  // Without spheres a body takes part as one sphere at its position. The
  // spheres are read afresh for every pair, so later pairs see the moves of
  // earlier ones.
  auto take = [](PushSide* side, const HitSphere* s) {
    side->centre = s->world_centre;
    side->radius = s->radius;
  };
  if (p->spheres && q->spheres) {
    for (const HitSphere* s = p->spheres; s; s = s->next)
      for (const HitSphere* t = q->spheres; t; t = t->next) {
        take(&a, s);
        take(&b, t);
        run();
      }
  } else if (p->spheres) {
    for (const HitSphere* s = p->spheres; s; s = s->next) {
      take(&a, s);
      run();
    }
  } else if (q->spheres) {
    for (const HitSphere* t = q->spheres; t; t = t->next) {
      take(&b, t);
      run();
    }
  } else {
    run();
  }
  return contact;
}

void pair_tests() {
  for (HitBody* p = g_hit.body_active; p; p = p->next) {
    const Vector3 pp = position_of(p);
    for (HitBody* q = g_hit.body_active; q != p; q = q->next) {
      if (!(p->target_mask & q->group_mask & HIT_GROUP_BITS) ||
          !(q->target_mask & p->group_mask & HIT_GROUP_BITS))
        continue;
      const Vector3 qp = position_of(q);
      // Bodies further apart than their summed radii skip the sphere tests, so a body's radius
      // should enclose its spheres: with radii 1 and 1, positions 2.5 apart are passed over even
      // if spheres stick out and touch. The axis tests are a cheap way out before the squared
      // distance.
      const float reach = p->radius + q->radius;
      const float dx = pp.x - qp.x, dy = pp.y - qp.y, dz = pp.z - qp.z;
      if (!(math_fabsf(dx) < reach) || !(math_fabsf(dz) < reach) || !(math_fabsf(dy) < reach) ||
          !(dx * dx + dy * dy + dz * dz < reach * reach))
        continue;
      if (pair_spheres(p, q)) {
        p->hit_mask |= q->group_mask & HIT_GROUP_BITS;
        q->hit_mask |= p->group_mask & HIT_GROUP_BITS;
      }
    }
  }
}

// Calls test(centre, radius, body) for every tested sphere of the bodies the
// mask selects, in active-list order; stops early when test returns true.
template <class Test>
void for_each_tested_sphere(uint32_t mask, int per_sphere, Test test) {
  for (HitBody* b = g_hit.body_active; b; b = b->next) {
    if (!(b->group_mask & mask & HIT_GROUP_BITS)) continue;
    // In per-sphere mode a body without spheres is passed over; the other mode tests its position
    // and radius.
    if (per_sphere) {
      for (HitSphere* s = b->spheres; s; s = s->next)
        if (test(sphere_centre(s), s->radius, b)) return;
    } else if (test(position_of(b), b->radius, b)) {
      return;
    }
  }
}

}  // namespace

// ---- lifecycle ----

void hit_reset() {
  HitPool& h = g_hit;
  // Clearing comes first, as it would wipe the free-list heads set below. The live flags go too,
  // so hit_destroy_body ignores older handles until their slots are reused.
  std::memset(static_cast<void*>(&h), 0, sizeof h);
  h.body_free = pool_chain(h.bodies, kHitBodyCount);
  h.sphere_free = pool_chain(h.spheres, kHitSphereCount);
}

void hit_init() {
  hit_reset();
}
void hit_term() {
  hit_reset2();
}
void hit_reset2() {
  hit_reset();
}

void hit_step() {
  if (g_hit.body_count < 1) return;
  refresh();
  pair_tests();
}

// ---- bodies ----

HitBody* hit_create_body(const HitSphereSet* set, const Matrix4* transform, uint32_t group_mask,
                         uint32_t target_mask, float radius) {
  HitPool& h = g_hit;
  HitBody* b = pool_take(&h.body_free, &h.body_active);
  if (!b) return nullptr;
  b->flags = HIT_BODY_LIVE;
  b->group_mask = group_mask;
  b->target_mask = target_mask;
  b->sphere_set = set;
  // Kept as a pointer and read by later steps and queries, so the matrix has to outlive the body.
  b->transform = transform;
  b->weight = kHitBodyWeight;
  b->radius = radius;
  if (set && set->data) {
    b->sphere_count = set_count(set);
    // A pool that cannot supply every sphere leaves the body as one sphere
    // of its radius.
    b->spheres = alloc_spheres(b->sphere_count);
    int32_t k = 0;
    for (HitSphere* s = b->spheres; s; s = s->next, ++k) {
      const SphereDef d = set_sphere(set, k);
      s->local_centre = d.centre;
      s->radius = d.radius;
      // The farthest the sphere gets from the origin of its local space: a centre of (3, 4, 0)
      // with radius 1 gives 5 + 1 = 6.
      s->reach = vec_len(&d.centre) + d.radius;
      s->transform = transform;
      s->body_offset = &b->offset;
    }
  }
  ++h.body_count;
  return b;
}

HitBody* hit_create_body_from_set(int32_t set_id, const Matrix4* transform, uint32_t group_mask,
                                  uint32_t target_mask) {
  const HitSphereSet* set = res_hits_record(set_id);
  if (!set || !set->data) return nullptr;
  return hit_create_body(set, transform, group_mask, target_mask, set->radius);
}

void hit_destroy_body(HitBody* body) {
  if (!body || !(body->flags & HIT_BODY_LIVE)) return;
  HitPool& h = g_hit;
  if (body->sphere_count != 0) {
    free_spheres(body->spheres);
    // hit_create_body writes these two only for a set with data, so they are cleared here to keep
    // the released chain from staying with the slot.
    body->sphere_count = 0;
    body->spheres = nullptr;
  }
  body->flags &= ~HIT_BODY_LIVE;
  pool_release(&h.body_active, &h.body_free, body);
  --h.body_count;
}

int hit_get_push(const HitBody* body, Vector3* push_out, uint32_t* hit_mask_out) {
  if (!body) return 0;
  if (push_out) *push_out = body->push;
  if (hit_mask_out) *hit_mask_out = body->hit_mask;
  return body->hit_mask != 0;
}

void hit_set_offset(HitBody* body, const Vector3* offset) {
  if (body && offset) body->offset = *offset;
}

int hit_any(uint32_t mask) {
  for (const HitBody* b = g_hit.body_active; b; b = b->next)
    if (b->hit_mask & mask) return 1;
  return 0;
}

int32_t hit_body_count() {
  return g_hit.body_count;
}
int32_t hit_sphere_count() {
  return g_hit.spheres_in_use;
}

// ---- queries ----

int hit_query_triangle(const Vector3* corners, const Vector3* normal, Vector3* point_out, float* depth_out,
                       uint32_t mask, int per_sphere) {
  if (!corners) return 0;
  int found = 0;
  Vector3 point{};
  float depth = 0.0f;
  for_each_tested_sphere(mask, per_sphere, [&](const Vector3& c, float r, const HitBody*) {
    Vector3 q;
    float d;
    if (cm_sphere_triangle(corners, normal, &c, r, &q, &d) && vec_dist_sq(&c, &q) < kQueryReachSq) {
      found = 1;
      point = q;
      depth = d;
    }
    return false;
  });
  // On a miss the caller's outputs keep their old values.
  if (!found) return 0;
  if (point_out) *point_out = point;
  if (depth_out) *depth_out = depth;
  return 1;
}

int hit_query_model(int32_t coll_id, const Matrix4* matrix, Vector3* point_out, float* depth_out,
                    Vector3* normal_out, int32_t* attribute_out, uint32_t mask, int per_sphere) {
  const CollisionMeshRecord* rec = res_coll_record(coll_id);
  if (!cm_mesh_header(rec)) return 0;
  int found = 0;
  Vector3 point{}, normal{};
  float depth = 0.0f;
  int32_t attribute = 0;
  for_each_tested_sphere(mask, per_sphere, [&](const Vector3& c, float r, const HitBody* b) {
    Vector3 q, n;
    float d;
    int32_t a;
    const Vector3 at = position_of(b);
    // The reach is measured from the body's position here, not from the tested sphere's centre.
    // The locals are read only after cm_model_sphere has reported a hit, so the results kept come
    // from one and the same contact.
    if (cm_model_sphere(rec, matrix, &c, r, &q, &d, &n, &a) && vec_dist_sq(&at, &q) < kQueryReachSq) {
      found = 1;
      point = q;
      depth = d;
      normal = n;
      attribute = a;
    }
    return false;
  });
  if (!found) return 0;
  if (point_out) *point_out = point;
  if (depth_out) *depth_out = depth;
  if (normal_out) *normal_out = normal;
  if (attribute_out) *attribute_out = attribute;
  return 1;
}

int hit_query_sphere(const Vector3* centre, float radius, Vector3* point_out, uint32_t mask, int per_sphere) {
  if (!centre) return 0;
  int found = 0;
  Vector3 point{};
  for_each_tested_sphere(mask, per_sphere, [&](const Vector3& s, float rs, const HitBody* b) {
    const Vector3 at = position_of(b);
    if (!cm_spheres_overlap(&s, rs, centre, radius) || !(vec_dist_sq(&at, centre) < kQueryReachSq))
      return false;
    found = 1;
    // Without point_out the first overlap settles the answer and the walk stops. With it the walk
    // goes on, and the last overlap supplies the point.
    if (!point_out) return true;
    Vector3 toward;
    vec_sub(&toward, centre, &s);
    // The point lies on the tested sphere's surface toward the query centre: a sphere at the
    // origin with radius 2 and a query centred at (3, 0, 0) give (2, 0, 0).
    vec_add_scaled(&point, &s, vec_normalize(&toward, &toward), rs);
    return false;
  });
  if (!found) return 0;
  if (point_out) *point_out = point;
  return 1;
}
