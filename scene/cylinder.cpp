/*
 * Pushes overlapping upright cylinders apart and keeps marked ones inside a boundary, with all
 * state in one fixed pool. Each update builds the planes, places the live bodies from their
 * matrices, resolves the pairs and then applies the planes to the positions the pairs have moved.
 * A move changes both the working position and the push total. The position is rebuilt at the next
 * update, so an owner that ignores the push sees its body return to the matrix. col_reset must run
 * before the first col_create, because it chains the free list.
 */
#include "scene/cylinder.h"

#include <cstring>

#include "math/frustum.h"
#include "math/matrix.h"
#include "math/scalar.h"
#include "math/vector.h"
#include "scene/camera.h"
#include "scene/pool_list.h"

namespace {

struct CylinderPool {
  CylinderBody bodies[kColBodyCount];
  CylinderBody* active;
  CylinderBody* free;
  int32_t count;
  int32_t boundary_set;
  FrustumExtents boundary;
  FrustumPlanes planes;
};

CylinderPool g_col;

void build_planes() {
  CylinderPool& c = g_col;
  if (c.boundary_set) {
    // The stored extents seen from view 0's camera: the view applies first.
    Matrix4 projection, m;
    frus_to_projection(&projection, &c.boundary);
    mtx_multiply(&m, &projection, cam_view_mtx(0));
    frus_planes_from_matrix(&c.planes, &m);
  } else {
    c.planes = *cam_cull_frustum(0);
  }
}

void refresh() {
  for (CylinderBody* b = g_col.active; b; b = b->next) {
    if (b->transform)
      mtx_transform_point(&b->position, b->transform, &b->offset);
    else
      b->position = b->offset;
    b->push = Vector3{0, 0, 0};
    b->hit_mask = 0;
  }
}

void move_xz(CylinderBody* b, float dx, float dz) {
  b->position.x += dx;
  b->position.z += dz;
  b->push.x += dx;
  b->push.z += dz;
}

bool test_pair(CylinderBody* a, CylinderBody* b) {
  const bool nobody = ((a->own_mask | b->own_mask) & COL_PUSHES_NOBODY) != 0;
  const bool push_a = !nobody && (a->own_mask & COL_PUSHABLE);
  const bool push_b = !nobody && (b->own_mask & COL_PUSHABLE);
  const float dy = a->position.y - b->position.y;
  const float h = a->half_height + b->half_height;
  if (h * h < dy * dy) return false;  // ends that just touch still meet
  const float dx = a->position.x - b->position.x, dz = a->position.z - b->position.z;
  const float dist_sq = dx * dx + dz * dz;
  const float reach = a->radius + b->radius;
  if (!(dist_sq < reach * reach)) return false;
  if (!push_a && !push_b) return true;
  const float dist = math_sqrtf(dist_sq);
  // The depth is negative, so the amounts below move each body against the direction toward the
  // other. With radii 1 and 1, axes 1.5 apart and equal masses, pen is -0.5, k is 0.5 and each
  // pushable body moves 0.25 away. When only one can be pushed, it still moves just its own share.
  const float pen = dist - reach;
  const float total = a->mass + b->mass;
  float amount_a = 0.0f, amount_b = 0.0f;
  if (total != 0.0f) {
    const float k = a->mass / total;
    if (push_a) amount_a = (1.0f - k) * pen;
    if (push_b) amount_b = pen * k;
  }
  // The unit vector from A toward B in XZ; none when the axes coincide.
  float ux = 0.0f, uz = 0.0f;
  if (dist > 0.0f) {
    ux = -dx / dist;
    uz = -dz / dist;
  }
  move_xz(a, ux * amount_a, uz * amount_a);
  move_xz(b, -ux * amount_b, -uz * amount_b);
  return true;
}

void pair_tests() {
  // The inner walk stops at p, so each pair meets once: a list A, B, C gives B-A, C-A, C-B. Later
  // pairs see the positions moved by earlier ones.
  for (CylinderBody* p = g_col.active; p; p = p->next)
    for (CylinderBody* q = g_col.active; q != p; q = q->next) {
      if (!(p->target_mask & q->own_mask & COL_GROUP_BITS) ||
          !(p->own_mask & q->target_mask & COL_GROUP_BITS))
        continue;
      if (test_pair(p, q)) {
        p->hit_mask |= q->own_mask & COL_GROUP_BITS;
        q->hit_mask |= p->own_mask & COL_GROUP_BITS;
      }
    }
}

// Back inside every plane the centre lies within radius of, in x and z
// only; a centre on or outside a plane is left where it is.
void plane_push(CylinderBody* b) {
  for (const Plane& plane : g_col.planes.plane) {
    Vector3 offset;
    plane_project_point(&offset, nullptr, &b->position, &plane);
    const Vector3 n{plane.a, plane.b, plane.c};
    const float s = vec_dot(&offset, &n);
    if (!(s > 0.0f) || !(s < b->radius)) continue;
    // With radius 2 and a centre 0.5 inside the plane, move is 1.5. The next plane is tested from
    // the moved position.
    const float move = b->radius - s;
    move_xz(b, n.x * move, n.z * move);
  }
}

}  // namespace

void col_reset() {
  CylinderPool& c = g_col;
  // Clearing also forgets the boundary extents and the live flags, so col_destroy ignores an old
  // handle until its slot is taken again.
  std::memset(static_cast<void*>(&c), 0, sizeof c);
  c.free = pool_chain(c.bodies, kColBodyCount);
}

void col_init() {
  col_reset();
}
void col_term() {
  col_reset2();
}
void col_reset2() {
  col_reset();
}

void col_update() {
  if (g_col.count < 1) return;
  build_planes();
  refresh();
  pair_tests();
  for (CylinderBody* b = g_col.active; b; b = b->next)
    if (b->flags & COL_KEEP_INSIDE) plane_push(b);
}

void col_set_boundary(const FrustumExtents* extents) {
  if (!extents) {
    g_col.boundary_set = 0;
    return;
  }
  g_col.boundary = *extents;
  g_col.boundary_set = 1;
}

CylinderBody* col_create(const Matrix4* transform, float radius, float half_height, const Vector3* offset,
                         uint32_t own_mask, uint32_t target_mask) {
  CylinderPool& c = g_col;
  CylinderBody* b = pool_take(&c.free, &c.active);
  if (!b) return nullptr;
  // COL_KEEP_INSIDE starts off, so the owner sets it after creation.
  b->flags = COL_LIVE;
  b->own_mask = own_mask;
  b->target_mask = target_mask;
  // The pointer is kept and read on each update, so the matrix must outlive the body.
  b->transform = transform;
  b->offset = offset ? *offset : Vector3{0, 0, 0};
  b->radius = radius;
  b->half_height = half_height;
  b->mass = kColBodyMass;
  ++c.count;
  return b;
}

void col_destroy(CylinderBody* body) {
  if (!body || !(body->flags & COL_LIVE)) return;
  CylinderPool& c = g_col;
  body->flags &= ~COL_LIVE;
  pool_release(&c.active, &c.free, body);
  --c.count;
}

int col_get_push(const CylinderBody* body, Vector3* push_out) {
  if (!body) return 0;
  if (push_out) *push_out = body->push;
  // Plane pushes do not set hit_mask, so the result can be 0 while push_out receives a non-zero
  // push.
  return body->hit_mask != 0;
}

int32_t col_count() {
  return g_col.count;
}
