#pragma once
// Static model objects: an engine object that draws one model resource with
// a world matrix, a material, a shader choice and a render word, switching
// between two levels of detail by distance, optionally turned towards the
// camera, carrying one collision-world body and showing it as an overlay.
// Drawing, culling and sorting are the class's batch draw (model_draw.h).
// Prefixes: mobj_ (this module; the animated objects reuse its operations);
// mdraw_static_ (its class callbacks, beside the other kinds' in model_draw.h).
#include <cstdint>

#include "math/types.h"
#include "resources/registry.h"
#include "scene/model3d.h"
#include "scene/model_draw.h"
#include "scene/object.h"

struct CollisionWorldBody;
struct CollisionHitRecord;

struct StaticModelBody {
  ModelBody head;
  ResourceId current_model;  // the level of detail the last draw picked
  ResourceId forced_lod;     // drawn in shadow and mirror passes when set
  MdrawLodRow lods[2];       // rows with a model first, thresholds ascending
  uint32_t render_flags;     // ModelRenderFlags
  CollisionWorldBody* collision;
  ResourceId texture_override;
  Vector3 sphere_centre;  // written by the draw when it culls
  float sphere_radius;
};
static_assert(sizeof(StaticModelBody) <= OBJ_BODY_MAX);

// The overlay colours of collidable and other collision bodies.
constexpr uint32_t MOBJ_COLLIDABLE_COLOUR = 0x8000FFFFu;
constexpr uint32_t MOBJ_OTHER_COLOUR = 0x80FF0000u;

// Creation: null when the object pool is full. mobj_draw's object lives for
// the frame that draws it.
ObjectRec* mobj_create(int group, const Matrix4* world, ResourceId model, int layer);
ObjectRec* mobj_draw(int group, const Matrix4* world, ResourceId model, int layer);
int mobj_type_id();
int mobj_is_static(const ObjectRec* obj);
Matrix4* mobj_world_matrix(ObjectRec* obj);
void mobj_set_visible(ObjectRec* obj);
StaticModelBody* mobj_body(ObjectRec* obj);

// Model and levels of detail. rows: two rows; null changes nothing.
void mobj_set_lods(ObjectRec* obj, const MdrawLodRow* rows);
void mobj_set_model(ObjectRec* obj, ResourceId model);
ResourceId mobj_lod_model(ObjectRec* obj);
// 2 for a model with a normal-map layer, else 0 (fixed function).
int mobj_default_shader(ResourceId model);
void mobj_set_forced_lod(ObjectRec* obj, ResourceId model);
void mobj_set_texture_override(ObjectRec* obj, ResourceId texture);
ResourceId mobj_texture_override(ObjectRec* obj);

// Shader and material.
void mobj_set_shader(ObjectRec* obj, int shader, const void* params, int length);
void mobj_reset_shader(ObjectRec* obj);
void mobj_set_shader_scalar(ObjectRec* obj, float scalar);
void mobj_set_material(ObjectRec* obj, uint32_t ambient, uint32_t diffuse, uint32_t emissive,
                       uint32_t specular, float power, float intensity);
void mobj_set_ambient(ObjectRec* obj, uint32_t argb);
void mobj_set_diffuse(ObjectRec* obj, uint32_t argb);
void mobj_set_colour(ObjectRec* obj, uint32_t argb);
void mobj_set_emissive(ObjectRec* obj, uint32_t argb);
void mobj_set_specular(ObjectRec* obj, uint32_t argb, float power);
void mobj_set_intensity(ObjectRec* obj, float intensity);
uint32_t mobj_diffuse(ObjectRec* obj);
Material* mobj_material(ObjectRec* obj);

// Render word fields; values are masked to the field's width.
void mobj_set_depth_sorted(ObjectRec* obj, int on);
void mobj_set_lighting(ObjectRec* obj, int on);
void mobj_set_point_lights(ObjectRec* obj, int on);
void mobj_set_zwrite(ObjectRec* obj, int on);
void mobj_set_fog(ObjectRec* obj, int on);
void mobj_set_shadow_pass(ObjectRec* obj, int on);
void mobj_set_mirror_pass(ObjectRec* obj, int on);
void mobj_set_blend(ObjectRec* obj, int index);
void mobj_set_cull(ObjectRec* obj, int index);
void mobj_set_billboard(ObjectRec* obj, int mode);
void mobj_set_frustum_cull(ObjectRec* obj, int on);
void mobj_set_alpha_ref(ObjectRec* obj, int index);
void mobj_set_zfunc(ObjectRec* obj, int index);
void mobj_set_filter(ObjectRec* obj, int index);
void mobj_set_fill(ObjectRec* obj, int index);

// Frustum test: 1 when the object lies outside the view's culling frustum
// (or the one built from the extents), 0 inside. With use_model and a picked
// model, its bounds decide; otherwise the matrix origin as a point.
int mobj_frustum_test(ObjectRec* obj, int view, const FrustumExtents* extents, int use_model);
// The two-level test over a model's bounds (centre, radius, radius about the
// origin): true when inside. world may be null.
bool mobj_model_in_frustum(const FrustumPlanes* planes, const Matrix4* world, const Vector3* sphere);

// Collision: the body lives in the collision world and moves with the world
// matrix.
void mobj_set_collision_mesh(ObjectRec* obj, ResourceId coll, int32_t category);
void mobj_set_collision_sphere(ObjectRec* obj, const Vector3* centre, float radius, int32_t category);
void mobj_set_collision_auto(ObjectRec* obj, int view, const Matrix4* matrix, ResourceId coll,
                             const Vector3* centre, float min_pixels, int32_t category);
void mobj_set_collision_sphere_min(ObjectRec* obj, int view, const Matrix4* matrix, float radius,
                                   const Vector3* centre, float min_pixels, int32_t category);
void mobj_free_collision(ObjectRec* obj);
int mobj_set_collidable(ObjectRec* obj, int on);
int mobj_set_ground_query(ObjectRec* obj, int on);
int32_t mobj_hit_count(ObjectRec* obj);
int mobj_hit(ObjectRec* obj, int32_t n, CollisionHitRecord* out);
uint16_t mobj_collision_key(ObjectRec* obj);
CollisionWorldBody* mobj_collision_body(ObjectRec* obj);

// Debug overlays of the collision body: one-frame objects on layer 45.
void mobj_draw_collision(ObjectRec* obj, int as_model);
void mobj_draw_coll_sphere(int group, const CollisionWorldBody* body, uint32_t argb);
void mobj_draw_coll_mesh(int group, const Matrix4* matrix, ResourceId coll, uint32_t argb);
void mobj_draw_disc(int group, const Vector3* centre, float radius, uint32_t argb);

// The class callbacks.
void mdraw_static_attach(ObjectRec* obj);
void mdraw_static_detach(ObjectRec* obj);
void mdraw_static_draw(ObjectRec** run, int count);
