#pragma once
// Mesh-list objects: an engine object that draws a chain of mesh entries
// (models placed in world space, each with its own mesh render word) and
// supplies what the entries share: one shader with its parameters, one
// material and one collision body. The stage builder makes them with
// obj_create and obj_set_class(stg_type_id()); the object owns the chain.
// Prefixes: stg_ (this module); mdraw_meshlist_ (its class callbacks, beside
// the other kinds' in model_draw.h).
#include <cstdint>

#include "math/types.h"
#include "resources/registry.h"
#include "scene/model3d.h"
#include "scene/object.h"
#include "scene/static_model.h"

struct MeshEntry;
struct CollisionWorldBody;
struct CollisionHitRecord;

// The static kind's body comes first so that the operations both kinds
// share (shader, material, the collision body) work on the same fields; its
// model and level-of-detail fields stay unused. Its world matrix is the
// identity and only carries the collision body: the entries are in world
// space.
struct MeshListBody {
  StaticModelBody model;
  MeshEntry* list;
};
static_assert(sizeof(MeshListBody) <= OBJ_BODY_MAX);

int stg_type_id();
int stg_is_mesh_list(const ObjectRec* obj);
Matrix4* stg_world_matrix(ObjectRec* obj);
// Stores the chain without copying it; the object releases it at detach.
void stg_set_mesh_list(ObjectRec* obj, MeshEntry* first);
// Writes the default mesh render word 0x0058013D, keeping bits 26-31.
void stg_default_mesh_flags(uint32_t* word);

void stg_set_shader(ObjectRec* obj, int shader, const void* params, int length);
void stg_reset_shader(ObjectRec* obj);
void stg_set_material(ObjectRec* obj, uint32_t ambient, uint32_t diffuse, uint32_t emissive,
                      uint32_t specular, float power, float intensity);
void stg_set_ambient(ObjectRec* obj, uint32_t argb);
void stg_set_diffuse(ObjectRec* obj, uint32_t argb);
void stg_set_colour(ObjectRec* obj, uint32_t argb);
void stg_set_emissive(ObjectRec* obj, uint32_t argb);
void stg_set_specular(ObjectRec* obj, uint32_t argb, float power);
void stg_set_intensity(ObjectRec* obj, float intensity);
uint32_t stg_diffuse(ObjectRec* obj);
Material* stg_material(ObjectRec* obj);

// A new body answers ground queries (the mesh list is the stage's ground);
// an existing one is re-initialised and keeps its group key and flags.
void stg_set_collision_mesh(ObjectRec* obj, ResourceId coll, int32_t category);
void stg_free_collision(ObjectRec* obj);
int32_t stg_hit_count(ObjectRec* obj);
int stg_hit(ObjectRec* obj, int32_t n, CollisionHitRecord* out);
uint16_t stg_collision_key(ObjectRec* obj);
CollisionWorldBody* stg_collision_body(ObjectRec* obj);
int stg_set_collidable(ObjectRec* obj, int on);
int stg_set_ground_query(ObjectRec* obj, int on);
void stg_draw_collision(ObjectRec* obj);

// The class callbacks.
void mdraw_meshlist_attach(ObjectRec* obj);
void mdraw_meshlist_detach(ObjectRec* obj);
void mdraw_meshlist_draw(ObjectRec** run, int count);
