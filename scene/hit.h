#pragma once
// Sphere collision bodies: movable bodies made of spheres that follow their
// owners' world matrices. Once per frame every pair of bodies whose masks
// match both ways and that touch is pushed apart in proportion to their
// weights; owners read the push and the groups they touched before the next
// step. Queries ask which body a triangle, a collision mesh or a sphere
// touches; they keep the last qualifying contact in active-list order.
//
// Masks: bits 0-29 the groups, bit 30 a body whose contacts push neither
// body, bit 31 a body that can be pushed.
#include <cstdint>

#include "math/types.h"

struct HitSphereSet;

enum : uint32_t {
  HIT_BODY_LIVE = 1u << 0,
  HIT_GROUP_BITS = 0x3FFFFFFFu,
  HIT_PUSHES_NOBODY = 1u << 30,
  HIT_PUSHABLE = 1u << 31,
};

constexpr int32_t kHitBodyCount = 768;
constexpr int32_t kHitSphereCount = 2304;
constexpr float kHitBodyWeight = 50.0f;

struct HitSphere {
  Vector3 local_centre;
  Vector3 world_centre;  // refreshed every step and moved by pushes
  float radius;
  float reach;  // |local_centre| + radius
  const Matrix4* transform;
  const Vector3* body_offset;
  HitSphere* prev;
  HitSphere* next;
};

struct HitBody {
  uint32_t flags;
  uint32_t group_mask;
  uint32_t target_mask;  // bits 0-29: the groups the body collides with
  uint32_t hit_mask;     // groups touched in the last step
  const HitSphereSet* sphere_set;
  const Matrix4* transform;  // the owner's world matrix; its translation is the body's position
  Vector3 offset;            // stored for the owner, read by nothing here
  Vector3 push;              // the pushes received in the last step
  float weight;
  float radius;  // quick-reject radius, and the body's sphere when it has none
  int32_t sphere_count;
  HitSphere* spheres;
  HitBody* prev;
  HitBody* next;
  uint32_t reserved;
};

void hit_init();
void hit_term();
void hit_reset();
void hit_reset2();
void hit_step();

HitBody* hit_create_body(const HitSphereSet* set, const Matrix4* transform, uint32_t group_mask,
                         uint32_t target_mask, float radius);
HitBody* hit_create_body_from_set(int32_t set_id, const Matrix4* transform, uint32_t group_mask,
                                  uint32_t target_mask);
// A body that is not live (already destroyed, or reset away) is left alone.
void hit_destroy_body(HitBody* body);
int hit_get_push(const HitBody* body, Vector3* push_out, uint32_t* hit_mask_out);
void hit_set_offset(HitBody* body, const Vector3* offset);
int hit_any(uint32_t mask);
// corners: three Vector3; normal may be null.
int hit_query_triangle(const Vector3* corners, const Vector3* normal, Vector3* point_out, float* depth_out,
                       uint32_t mask, int per_sphere);
int hit_query_model(int32_t coll_id, const Matrix4* matrix, Vector3* point_out, float* depth_out,
                    Vector3* normal_out, int32_t* attribute_out, uint32_t mask, int per_sphere);
int hit_query_sphere(const Vector3* centre, float radius, Vector3* point_out, uint32_t mask, int per_sphere);
int32_t hit_body_count();
int32_t hit_sphere_count();
