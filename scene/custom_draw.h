#pragma once
// Custom draw objects: engine objects whose geometry their owner's callback
// emits at draw time, vertex by vertex through an immediate-mode emitter or
// as whole arrays, drawn from the shared world-vertex scratch.
#include <cstdint>

#include "math/types.h"
#include "resources/registry.h"
#include "scene/model3d.h"
#include "scene/object.h"

struct CollisionWorldBody;
struct CollisionHitRecord;

// Position, normal, ARGB colour and one texture pair.
struct CustomVertex {
  float x, y, z;
  float nx, ny, nz;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(CustomVertex) == 36);
constexpr uint32_t CDRAW_VERTEX_FVF = 0x152;

// Primitive kinds of an emission.
constexpr int CDRAW_TRIANGLES = 0;
constexpr int CDRAW_LINES = 1;
constexpr int CDRAW_POINTS = 2;
// The layer of the engine's debug overlays (collision shapes, light discs).
constexpr int CDRAW_OVERLAY_LAYER = 45;
// The scratch holds this many custom vertices per batch.
constexpr int CDRAW_BATCH_VERTICES = 16384;
// The default word of a custom draw: the model default without frustum cull.
constexpr uint32_t CDRAW_DEFAULT_FLAGS = mrf::kDefault & ~mrf::kFrustumCull;

using CustomDrawFn = void (*)(ObjectRec* obj, int32_t user_data);

struct CustomDrawBody {
  ModelBody head;
  uint32_t render_flags;
  CollisionWorldBody* collision;
  CustomDrawFn callback;
  int32_t user_data;
  int32_t has_cull_offset;
  Vector3 cull_offset;
  float cull_radius;
  Vector3 cull_centre;
  ResourceId default_texture;
  int16_t kind;
  int16_t vertices_written;
  int16_t whole_primitives;
  int16_t vertices_in_primitive;
  int16_t vertices_per_primitive;
  int16_t primitives_per_batch;
  uint8_t* vertex_memory;
  CustomVertex vertex_template;
};
static_assert(sizeof(CustomDrawBody) <= OBJ_BODY_MAX);

// Creation.
ObjectRec* cdraw_create(int group, const Matrix4* world, int layer);
ObjectRec* cdraw_draw(int group, const Matrix4* world, int layer);
void cdraw_set_callback(ObjectRec* obj, CustomDrawFn callback, int32_t user_data);
int cdraw_type_id();
int cdraw_is_custom(const ObjectRec* obj);
Matrix4* cdraw_world_matrix(ObjectRec* obj);
CustomDrawBody* cdraw_body(ObjectRec* obj);

// Settings.
void cdraw_set_texture(ObjectRec* obj, ResourceId texture);
void cdraw_set_shader(ObjectRec* obj, int shader, const void* params, int length);
void cdraw_reset_shader(ObjectRec* obj);
void cdraw_set_shader_scalar(ObjectRec* obj, float scalar);
void cdraw_set_material(ObjectRec* obj, uint32_t ambient, uint32_t diffuse, uint32_t emissive,
                        uint32_t specular, float power, float intensity);
void cdraw_set_ambient(ObjectRec* obj, uint32_t argb);
void cdraw_set_diffuse(ObjectRec* obj, uint32_t argb);
void cdraw_set_colour(ObjectRec* obj, uint32_t argb);
void cdraw_set_emissive(ObjectRec* obj, uint32_t argb);
void cdraw_set_specular(ObjectRec* obj, uint32_t argb, float power);
void cdraw_set_intensity(ObjectRec* obj, float intensity);
uint32_t cdraw_diffuse(ObjectRec* obj);
Material* cdraw_material(ObjectRec* obj);
void cdraw_set_depth_sorted(ObjectRec* obj, int on);
void cdraw_set_lighting(ObjectRec* obj, int on);
void cdraw_set_point_lights(ObjectRec* obj, int on);
void cdraw_set_zwrite(ObjectRec* obj, int on);
void cdraw_set_fog(ObjectRec* obj, int on);
void cdraw_set_shadow_pass(ObjectRec* obj, int on);
void cdraw_set_mirror_pass(ObjectRec* obj, int on);
void cdraw_set_blend(ObjectRec* obj, int index);
void cdraw_set_cull(ObjectRec* obj, int index);
void cdraw_set_frustum_cull(ObjectRec* obj, int on);
void cdraw_set_alpha_ref(ObjectRec* obj, int index);
void cdraw_set_zfunc(ObjectRec* obj, int index);
void cdraw_set_filter(ObjectRec* obj, int index);
void cdraw_set_fill(ObjectRec* obj, int index);
void cdraw_default_flags(uint32_t* word);

// Culling.
void cdraw_set_cull_sphere(ObjectRec* obj, const Vector3* offset, float radius);
int cdraw_frustum_test(ObjectRec* obj, int view, const FrustumExtents* extents, int use_radius);
// The centre the frustum test and the point-light query use: the culling
// offset through the world matrix when one was given, else the origin.
Vector3* cdraw_cull_centre(Vector3* out, ObjectRec* obj);

// Collision: one sphere body of the collision world, following the
// object's world matrix.
void cdraw_set_collision_sphere(ObjectRec* obj, const Vector3* local_centre, float radius, int32_t category);
void cdraw_free_collision(ObjectRec* obj);
int32_t cdraw_hit_count(ObjectRec* obj);
// Copies the hit record of the body's n-th hit into out (when not null);
// 1 when there is such a hit.
int cdraw_hit(ObjectRec* obj, int32_t n, CollisionHitRecord* out);
uint16_t cdraw_collision_key(ObjectRec* obj);
CollisionWorldBody* cdraw_collision_body(ObjectRec* obj);
int cdraw_set_collidable(ObjectRec* obj, int on);
int cdraw_set_ground_query(ObjectRec* obj, int on);
// The debug overlay of the body: a camera-facing disc, 0x8000FFFF when the
// body is collidable, else 0x80FF0000.
void cdraw_draw_collision(ObjectRec* obj);
// A one-frame disc of the given number of points about centre, facing view
// 0's camera, on the debug-overlay layer: lighting, z-write and fog off,
// no culling, no frustum cull.
ObjectRec* cdraw_draw_disc(int group, const Vector3* centre, float radius, uint32_t argb, int points);
// Emits the disc that cdraw_draw_disc keeps in its user area: a triangle fan
// over `points` corners.
void cdraw_emit_disc(ObjectRec* obj, const Vector3* centre, float radius, int points);

// Emitter.
void cdraw_begin(ObjectRec* obj, int kind, ResourceId texture);
void cdraw_vertex(ObjectRec* obj, const Vector3* position);
void cdraw_vertex3f(ObjectRec* obj, float x, float y, float z);
void cdraw_set_normal(ObjectRec* obj, const Vector3* normal);
void cdraw_set_normal3f(ObjectRec* obj, float x, float y, float z);
void cdraw_set_vertex_colour(ObjectRec* obj, uint32_t argb);
void cdraw_set_uv(ObjectRec* obj, const Vector2* uv);
void cdraw_set_uv2f(ObjectRec* obj, float u, float v);
void cdraw_flush(ObjectRec* obj);
void cdraw_end(ObjectRec* obj);
int cdraw_draw_array(ObjectRec* obj, int kind, ResourceId texture, const CustomVertex* vertices, int count);
int cdraw_draw_indexed(ObjectRec* obj, int kind, ResourceId texture, const CustomVertex* vertices,
                       int vertex_count, const uint16_t* indices, int index_count);
int cdraw_prim_count(int kind, int count);
