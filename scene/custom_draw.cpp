// Custom draw objects: creation, settings, culling and the immediate-mode
// emitter that batches whole primitives into the world-vertex scratch.
#include "scene/custom_draw.h"

#include <cmath>
#include <cstring>

#include "math/frustum.h"
#include "math/matrix.h"
#include "render/display.h"
#include "render/texture.h"
#include "render/vertex_arrays.h"
#include "resources/texture_pool.h"
#include "scene/camera.h"
#include "scene/collision_world.h"
#include "scene/model3d_internal.h"
#include "scene/model_draw.h"

namespace {

struct PrimitiveKind {
  D3DPRIMITIVETYPE type;
  int16_t vertices;
};
// Indexed by the kind, so the order has to follow the CDRAW_ values. The vertex count sets when a
// primitive is whole and how much a flush removes from the scratch.
constexpr PrimitiveKind CDRAW_PRIM_TYPE[3] = {
    {D3DPT_TRIANGLELIST, 3}, {D3DPT_LINELIST, 2}, {D3DPT_POINTLIST, 1}};

// A kind outside the table draws as points, as cdraw_prim_count counts it.
int kind_index(int kind) {
  return kind >= 0 && kind <= 2 ? kind : CDRAW_POINTS;
}

// The setters test the object for null but not for its class, so the caller has to pass a custom
// draw object; cdraw_is_custom tells them apart.
CustomDrawBody* body(ObjectRec* obj) {
  return obj_body<CustomDrawBody>(obj);
}

// Only the stored word changes here, not the device. cdraw_begin reads the lighting bit and the
// filter once, so a change made during an open emission does not reach that emission.
void set_flag_bit(ObjectRec* obj, uint32_t bit, int on) {
  if (obj) body(obj)->render_flags = r3d_with_bit(body(obj)->render_flags, bit, on);
}

void set_flag_field(ObjectRec* obj, int shift, int bits, int value) {
  if (obj)
    body(obj)->render_flags =
        r3d_with_field(body(obj)->render_flags, shift, bits, static_cast<uint32_t>(value));
}

// Keeps the stored answer in step with the material. Each setter that writes a material field has
// to end with it.
void material_changed(ObjectRec* obj) {
  body(obj)->head.material_is_default = static_cast<int16_t>(material_is_default(&body(obj)->head.material));
}

// Binds the emission's texture: 0 means the default texture; an id below 1
// unbinds stage 0.
void bind_texture(ObjectRec* obj, ResourceId texture) {
  IDirect3DDevice9* dev = gfx_device();
  CustomDrawBody* b = body(obj);
  // The default may itself be 0 or negative, so the test for unbinding comes after this
  // substitution.
  if (texture == 0) texture = b->default_texture;
  const int filter = static_cast<int>(r3d_field(b->render_flags, mrf::kFilterShift, mrf::kFilterBits));
  if (texture < 1) {
    gres_bind_texture(dev, 0, nullptr, 1);
  } else {
    gres_bind_texture(dev, 0, res_texture_object(texture), filter);
  }
}

// Called even when there is no device, so the statistics follow what was asked for rather than
// what reached the device.
void count_draw(int primitives) {
  g_r3d.draw_calls += 1;
  g_r3d.primitives += primitives;
}

// Gives null when no object can be had, and the creators pass that on. A null world leaves the
// body's matrix untouched.
ObjectRec* make(int group, const Matrix4* world, int layer, bool one_frame) {
  ObjectRec* obj = obj_create(group);
  if (!obj) return nullptr;
  obj_set_class(obj, g_r3d.custom_class);
  if (world) body(obj)->head.world = *world;
  obj->flags |= OBJ_VISIBLE;
  if (one_frame) obj_mark_one_frame(obj);
  obj_set_layer(obj, layer);
  return obj;
}

}  // namespace

// ---- creation ---------------------------------------------------------------------

ObjectRec* cdraw_create(int group, const Matrix4* world, int layer) {
  return make(group, world, layer, false);
}

// The object is marked for one frame, so a caller who wants it to stay on screen has to call again
// each frame.
ObjectRec* cdraw_draw(int group, const Matrix4* world, int layer) {
  return make(group, world, layer, true);
}

void cdraw_set_callback(ObjectRec* obj, CustomDrawFn callback, int32_t user_data) {
  if (!obj) return;
  body(obj)->callback = callback;
  body(obj)->user_data = user_data;
}

int cdraw_type_id() {
  return g_r3d.custom_class;
}

int cdraw_is_custom(const ObjectRec* obj) {
  // The test against 0 matters while no custom class is set: without it an object whose class id
  // is also 0 would pass as custom.
  return obj && g_r3d.custom_class != 0 && obj->class_id == g_r3d.custom_class ? 1 : 0;
}

Matrix4* cdraw_world_matrix(ObjectRec* obj) {
  // Points into the body itself. A collision sphere of the object holds the same address, so
  // writing a new matrix here moves the drawing and the collision shape together.
  return obj ? &body(obj)->head.world : nullptr;
}

CustomDrawBody* cdraw_body(ObjectRec* obj) {
  return obj ? body(obj) : nullptr;
}

// ---- settings ----------------------------------------------------------------------

void cdraw_set_texture(ObjectRec* obj, ResourceId texture) {
  // Used by the emissions and array draws that pass texture 0.
  if (obj) body(obj)->default_texture = texture;
}

void cdraw_set_shader(ObjectRec* obj, int shader, const void* params, int length) {
  if (!obj) return;
  r3d_body_set_shader(&body(obj)->head, shader, params, length);
}

void cdraw_reset_shader(ObjectRec* obj) {
  if (obj) body(obj)->head.shader_id = 0;
}

void cdraw_set_shader_scalar(ObjectRec* obj, float scalar) {
  if (obj) body(obj)->head.shader_scalar = scalar;
}

void cdraw_set_material(ObjectRec* obj, uint32_t ambient, uint32_t diffuse, uint32_t emissive,
                        uint32_t specular, float power, float intensity) {
  if (!obj) return;
  material_set(&body(obj)->head.material, ambient, diffuse, emissive, specular, power, intensity);
  material_changed(obj);
}

void cdraw_set_ambient(ObjectRec* obj, uint32_t argb) {
  if (!obj) return;
  body(obj)->head.material.ambient = argb;
  material_changed(obj);
}

void cdraw_set_diffuse(ObjectRec* obj, uint32_t argb) {
  if (!obj) return;
  body(obj)->head.material.diffuse = argb;
  material_changed(obj);
}

// Another name for the diffuse setter. With lighting off, cdraw_begin puts this colour into the
// vertices.
void cdraw_set_colour(ObjectRec* obj, uint32_t argb) {
  cdraw_set_diffuse(obj, argb);
}

void cdraw_set_emissive(ObjectRec* obj, uint32_t argb) {
  if (!obj) return;
  body(obj)->head.material.emissive = argb;
  material_changed(obj);
}

void cdraw_set_specular(ObjectRec* obj, uint32_t argb, float power) {
  if (!obj) return;
  body(obj)->head.material.specular = argb;
  body(obj)->head.material.power = power;
  material_changed(obj);
}

void cdraw_set_intensity(ObjectRec* obj, float intensity) {
  if (!obj) return;
  body(obj)->head.material.intensity = intensity;
  material_changed(obj);
}

uint32_t cdraw_diffuse(ObjectRec* obj) {
  return obj ? body(obj)->head.material.diffuse : 0;
}

Material* cdraw_material(ObjectRec* obj) {
  // Writing through this pointer bypasses material_changed, so material_is_default keeps its old
  // value until one of the setters runs.
  return obj ? &body(obj)->head.material : nullptr;
}

void cdraw_set_depth_sorted(ObjectRec* obj, int on) {
  set_flag_bit(obj, mrf::kDepthSorted, on);
}
void cdraw_set_lighting(ObjectRec* obj, int on) {
  set_flag_bit(obj, mrf::kLighting, on);
}
void cdraw_set_point_lights(ObjectRec* obj, int on) {
  set_flag_bit(obj, mrf::kPointLights, on);
}
void cdraw_set_zwrite(ObjectRec* obj, int on) {
  set_flag_bit(obj, mrf::kZWrite, on);
}
void cdraw_set_fog(ObjectRec* obj, int on) {
  set_flag_bit(obj, mrf::kFog, on);
}
void cdraw_set_shadow_pass(ObjectRec* obj, int on) {
  set_flag_bit(obj, mrf::kShadowPass, on);
}
void cdraw_set_mirror_pass(ObjectRec* obj, int on) {
  set_flag_bit(obj, mrf::kMirrorPass, on);
}
void cdraw_set_frustum_cull(ObjectRec* obj, int on) {
  set_flag_bit(obj, mrf::kFrustumCull, on);
}
void cdraw_set_blend(ObjectRec* obj, int index) {
  set_flag_field(obj, mrf::kBlendShift, mrf::kBlendBits, index);
}
void cdraw_set_cull(ObjectRec* obj, int index) {
  set_flag_field(obj, mrf::kCullShift, mrf::kCullBits, index);
}
void cdraw_set_alpha_ref(ObjectRec* obj, int index) {
  set_flag_field(obj, mrf::kAlphaRefShift, mrf::kAlphaRefBits, index);
}
void cdraw_set_zfunc(ObjectRec* obj, int index) {
  set_flag_field(obj, mrf::kZFuncShift, mrf::kZFuncBits, index);
}
void cdraw_set_filter(ObjectRec* obj, int index) {
  set_flag_field(obj, mrf::kFilterShift, mrf::kFilterBits, index);
}
void cdraw_set_fill(ObjectRec* obj, int index) {
  set_flag_field(obj, mrf::kFillShift, mrf::kFillBits, index);
}

// The model default (lighting, point lights, z-write, fog, blend 1, frustum
// cull, z-compare 3, filter 1) over bits 0-28; bits 29-31 are kept.
void cdraw_default_flags(uint32_t* word) {
  if (!word) return;
  *word = (*word & 0xE0000000u) | mrf::kDefault;
}

// ---- culling -------------------------------------------------------------------------

void cdraw_set_cull_sphere(ObjectRec* obj, const Vector3* offset, float radius) {
  // Without an offset the sphere sits at the translation of the world matrix. The flag records the
  // difference, so an offset of (0, 0, 0) still goes through the full transform.
  if (!obj) return;
  CustomDrawBody* b = body(obj);
  b->has_cull_offset = offset ? 1 : 0;
  b->cull_offset = offset ? *offset : Vector3{0, 0, 0};
  b->cull_radius = radius;
}

Vector3* cdraw_cull_centre(Vector3* out, ObjectRec* obj) {
  // Expects a valid object, unlike most functions here; cdraw_frustum_test checks before it calls.
  CustomDrawBody* b = body(obj);
  if (b->has_cull_offset) {
    mtx_transform_point(out, &b->head.world, &b->cull_offset);
  } else {
    *out = {b->head.world.m[3][0], b->head.world.m[3][1], b->head.world.m[3][2]};
  }
  return out;
}

int cdraw_frustum_test(ObjectRec* obj, int view, const FrustumExtents* extents, int use_radius) {
  // The answer is 1 for outside, and a missing object or missing planes count as outside too.
  if (!obj) return 1;
  // Declared at this level because planes may point at it until the test below is done.
  FrustumPlanes own;
  const FrustumPlanes* planes = mdraw_test_planes(&own, view, extents);
  if (!planes) return 1;
  Vector3 centre;
  cdraw_cull_centre(&centre, obj);
  // The offset went through the world matrix, but the radius is used as stored, so an object
  // scaled by its matrix needs a radius already in world units. Without use_radius the centre
  // alone is tested.
  return mdraw_outside(planes, &centre, use_radius ? body(obj)->cull_radius : 0.0f) ? 1 : 0;
}

// ---- collision -------------------------------------------------------------------------

void cdraw_set_collision_sphere(ObjectRec* obj, const Vector3* local_centre, float radius, int32_t category) {
  if (!obj) return;
  CustomDrawBody* b = body(obj);
  // An existing body is reused and keeps its group key and its collidable and ground flags, so
  // keys already handed out stay good.
  if (b->collision) {
    cm_body_reset_sphere(b->collision, local_centre, radius, category, nullptr, 0);
    return;
  }
  // The body keeps the address of this object's world matrix, so it has to be freed before the
  // object's memory goes. The fresh group key lets a query leave out just this object by passing
  // cdraw_collision_key.
  b->collision =
      cm_body_create_sphere(local_centre, radius, &b->head.world, category, cm_new_group_key(), nullptr, 0);
  // New bodies start in the ground query, so they are taken out here. The body is null when the
  // pool is full, and the object then simply has no collision.
  if (b->collision) b->collision->flags &= ~CM_BODY_GROUND;
}

void cdraw_free_collision(ObjectRec* obj) {
  if (!obj || !body(obj)->collision) return;
  cm_body_destroy(body(obj)->collision);
  // Cleared so that the next cdraw_set_collision_sphere makes a new body instead of resetting a
  // slot that may have a new owner. Bodies chained to this one were destroyed with it.
  body(obj)->collision = nullptr;
}

int32_t cdraw_hit_count(ObjectRec* obj) {
  return mdraw_chain_hit_count(cdraw_collision_body(obj));
}

int cdraw_hit(ObjectRec* obj, int32_t n, CollisionHitRecord* out) {
  return mdraw_chain_hit(cdraw_collision_body(obj), n, out);
}

uint16_t cdraw_collision_key(ObjectRec* obj) {
  // Zero means no collision body; cm_new_group_key does not hand it out.
  return obj && body(obj)->collision ? body(obj)->collision->group_key : 0;
}

CollisionWorldBody* cdraw_collision_body(ObjectRec* obj) {
  return obj ? body(obj)->collision : nullptr;
}

int cdraw_set_collidable(ObjectRec* obj, int on) {
  if (CollisionWorldBody* c = cdraw_collision_body(obj)) {
    c->flags = on ? (c->flags | CM_BODY_COLLIDABLE) : (c->flags & ~CM_BODY_COLLIDABLE);
    // Done for on and off alike, so cdraw_set_ground_query has to come after this call to have a
    // lasting effect.
    c->flags &= ~CM_BODY_GROUND;
  }
  return 1;
}

int cdraw_set_ground_query(ObjectRec* obj, int on) {
  if (CollisionWorldBody* c = cdraw_collision_body(obj)) {
    c->flags = on ? (c->flags | CM_BODY_GROUND) : (c->flags & ~CM_BODY_GROUND);
  }
  return 1;
}

namespace {

// The disc's centre, radius and corner count, kept in its user area.
struct DiscArea {
  Vector3 centre;
  float radius;
  int32_t points;
};

void disc_cb(ObjectRec* obj, int32_t) {
  DiscArea d;
  // Copied out rather than read through a cast, so the user area needs neither the type nor the
  // alignment of DiscArea.
  std::memcpy(&d, obj->user, sizeof d);
  cdraw_emit_disc(obj, &d.centre, d.radius, d.points);
}

// Bounds the corner array that cdraw_emit_disc keeps on the stack.
constexpr int kMaxDiscPoints = 64;

}  // namespace

void cdraw_draw_collision(ObjectRec* obj) {
  for (const CollisionWorldBody* c = cdraw_collision_body(obj); c; c = c->child) {
    // Half-transparent cyan for a collidable body, red for one that is switched off.
    const uint32_t colour = (c->flags & CM_BODY_COLLIDABLE) ? 0x8000FFFFu : 0x80FF0000u;
    // At the object for a body without a centre of its own, as every
    // overlay places it.
    const Vector3 centre = mdraw_body_centre(c);
    // Each body of the chain gets its own one-frame disc in the object's group. The radius is
    // drawn as stored, without any scale from the matrix.
    cdraw_draw_disc(obj->group, &centre, c->radius, colour, 10);
  }
}

ObjectRec* cdraw_draw_disc(int group, const Vector3* centre, float radius, uint32_t argb, int points) {
  ObjectRec* obj = cdraw_draw(group, nullptr, CDRAW_OVERLAY_LAYER);
  if (!obj) return nullptr;
  const DiscArea d{centre ? *centre : Vector3{0, 0, 0}, radius, points};
  // DiscArea has to fit in the object's user area and stay plain data, since it is moved in and
  // out as bytes. The disc is drawn only later, from the callback, when the caller's centre may be
  // gone.
  std::memcpy(obj->user, &d, sizeof d);
  // With lighting off, the colour set below reaches the vertices through the diffuse value.
  cdraw_set_lighting(obj, 0);
  cdraw_set_zwrite(obj, 0);
  cdraw_set_fog(obj, 0);
  cdraw_set_cull(obj, 2);
  cdraw_set_colour(obj, argb);
  // The disc's position is in the user area while the world matrix was not given, so a cull test
  // based on that matrix would look in the wrong place.
  cdraw_set_frustum_cull(obj, 0);
  cdraw_set_callback(obj, disc_cb, 0);
  return obj;
}

void cdraw_emit_disc(ObjectRec* obj, const Vector3* centre, float radius, int points) {
  // Fewer than three corners make no triangle, and more than kMaxDiscPoints would overrun the
  // array; both draw nothing.
  if (!obj || !centre || points < 3 || points > kMaxDiscPoints) return;
  const Matrix4* cam = cam_camera_mtx(0);
  Vector3 p[kMaxDiscPoints];
  for (int k = 0; k < points; ++k) {
    // Spreads the corners evenly over a full turn: with four points the angles are 0, 90, 180 and
    // 270 degrees. The last corner stops short of the first, so none is doubled.
    const float a = static_cast<float>(k) / static_cast<float>(points) * 6.2831855f;
    const Vector3 local{radius * std::cos(a), radius * std::sin(a), 0.0f};
    Vector3 turned;
    // Turned as a direction, so the camera's position does not enter; the disc faces the camera
    // and stays around its centre.
    mtx_transform_dir(&turned, cam, &local);
    p[k] = {centre->x + turned.x, centre->y + turned.y, centre->z + turned.z};
  }
  cdraw_begin(obj, CDRAW_TRIANGLES, 0);
  // A fan around corner 0, with two triangles fewer than corners: 10 corners give 8 triangles, or
  // 24 vertices.
  for (int j = 1; j + 1 < points; ++j) {
    cdraw_vertex(obj, &p[0]);
    cdraw_vertex(obj, &p[j]);
    cdraw_vertex(obj, &p[j + 1]);
  }
  cdraw_end(obj);
}

// ---- the emitter ------------------------------------------------------------------------

void cdraw_begin(ObjectRec* obj, int kind, ResourceId texture) {
  if (!obj) return;
  CustomDrawBody* b = body(obj);
  // With lighting off the diffuse colour travels in the vertices; with it on they start white.
  const uint32_t colour = (b->render_flags & mrf::kLighting) ? 0xFFFFFFFFu : b->head.material.diffuse;
  const int k = kind_index(kind);
  b->kind = static_cast<int16_t>(k);
  // Starting again drops whatever an earlier emission left unfinished in the counters.
  b->vertices_written = 0;
  b->whole_primitives = 0;
  b->vertices_in_primitive = 0;
  b->vertices_per_primitive = CDRAW_PRIM_TYPE[k].vertices;
  // Rounded down so that a batch ends on a whole primitive: a scratch of 100 vertices would take
  // 33 triangles and leave one place unused.
  b->primitives_per_batch = static_cast<int16_t>(CDRAW_BATCH_VERTICES / CDRAW_PRIM_TYPE[k].vertices);
  // The scratch is shared, so finish one object's emission before another one begins, or the
  // second overwrites the vertices of the first.
  b->vertex_memory = reinterpret_cast<uint8_t*>(gres_world_vertices());
  // Normal (0, 1, 0), the colour chosen above and texture coordinates (0, 0). Since the template
  // is rebuilt here, a normal, colour or coordinate set before cdraw_begin is lost.
  b->vertex_template = {0, 0, 0, 0, 1, 0, colour, 0, 0};
  bind_texture(obj, texture);
}

void cdraw_vertex(ObjectRec* obj, const Vector3* position) {
  if (!obj || !position) return;
  CustomDrawBody* b = body(obj);
  if (!b->vertex_memory) return;  // no emission open
  // Everything but the position comes from the template, so normal, colour and coordinates have to
  // be set before the vertex they are meant for.
  CustomVertex v = b->vertex_template;
  v.x = position->x;
  v.y = position->y;
  v.z = position->z;
  std::memcpy(b->vertex_memory + static_cast<size_t>(b->vertices_written) * sizeof(CustomVertex), &v,
              sizeof v);
  ++b->vertices_written;
  // Only complete primitives are counted, since only those may be drawn.
  if (++b->vertices_in_primitive == b->vertices_per_primitive) {
    b->vertices_in_primitive = 0;
    ++b->whole_primitives;
  }
  // Checked after each vertex, so the next one has room again. A full batch ends with its last
  // primitive complete, and the flush leaves nothing pending.
  if (b->whole_primitives == b->primitives_per_batch) cdraw_flush(obj);
}

void cdraw_vertex3f(ObjectRec* obj, float x, float y, float z) {
  const Vector3 p{x, y, z};
  cdraw_vertex(obj, &p);
}

void cdraw_set_normal(ObjectRec* obj, const Vector3* normal) {
  if (obj && normal) cdraw_set_normal3f(obj, normal->x, normal->y, normal->z);
}

void cdraw_set_normal3f(ObjectRec* obj, float x, float y, float z) {
  // Holds for the vertices that follow, until changed or until the next cdraw_begin. The values
  // are stored as given, without normalising.
  if (!obj) return;
  CustomVertex& t = body(obj)->vertex_template;
  t.nx = x;
  t.ny = y;
  t.nz = z;
}

void cdraw_set_vertex_colour(ObjectRec* obj, uint32_t argb) {
  if (obj) body(obj)->vertex_template.colour = argb;
}

void cdraw_set_uv(ObjectRec* obj, const Vector2* uv) {
  if (obj && uv) cdraw_set_uv2f(obj, uv->x, uv->y);
}

void cdraw_set_uv2f(ObjectRec* obj, float u, float v) {
  if (!obj) return;
  body(obj)->vertex_template.u = u;
  body(obj)->vertex_template.v = v;
}

void cdraw_flush(ObjectRec* obj) {
  if (!obj) return;
  CustomDrawBody* b = body(obj);
  // The vertices of a lone unfinished primitive stay in the scratch and wait for the rest.
  if (b->whole_primitives <= 0 || !b->vertex_memory) return;
  if (IDirect3DDevice9* dev = gfx_device()) {
    // Direct3D takes its copy of the vertices during the call, so the scratch can be overwritten
    // straight away. The call also leaves vertex stream 0 unset, so later code that draws from
    // buffers has to set its stream again.
    dev->DrawPrimitiveUP(CDRAW_PRIM_TYPE[b->kind].type, static_cast<UINT>(b->whole_primitives),
                         b->vertex_memory, sizeof(CustomVertex));
  }
  count_draw(b->whole_primitives);
  // What was drawn leaves the scratch, so that a flush in the middle of an
  // emission does not draw the same primitives again with the next batch;
  // the vertices of an unfinished primitive move to the front.
  const int drawn = b->whole_primitives * b->vertices_per_primitive;
  // With triangles and 8 vertices written, 2 are whole, 6 vertices were drawn and 2 are pending.
  // vertices_in_primitive is not touched and still says 2, so the next vertex completes the third
  // triangle.
  const int pending = b->vertices_written - drawn;
  if (pending > 0) {
    std::memmove(b->vertex_memory, b->vertex_memory + static_cast<size_t>(drawn) * sizeof(CustomVertex),
                 static_cast<size_t>(pending) * sizeof(CustomVertex));
  }
  b->vertices_written = static_cast<int16_t>(pending > 0 ? pending : 0);
  b->whole_primitives = 0;
}

void cdraw_end(ObjectRec* obj) {
  if (!obj) return;
  // Vertices that do not fill a primitive are not drawn, and the next cdraw_begin discards them.
  cdraw_flush(obj);
  // Counts emissions, not device calls: one that filled the scratch twice and then drew a
  // remainder adds 3 to draw_calls but 1 here.
  g_r3d.custom_batches += 1;
}

int cdraw_draw_array(ObjectRec* obj, int kind, ResourceId texture, const CustomVertex* vertices, int count) {
  if (!obj) return g_r3d.custom_batches;
  // The caller's vertices go to the device as they are. The template and the scratch are not used,
  // so normal and colour have to be in the array already and no batch limit applies.
  bind_texture(obj, texture);
  const int k = kind_index(kind);
  // Vertices left over are ignored: 7 vertices drawn as triangles give 2.
  const int prims = cdraw_prim_count(k, count);
  if (IDirect3DDevice9* dev = gfx_device(); dev && vertices && prims > 0) {
    dev->DrawPrimitiveUP(CDRAW_PRIM_TYPE[k].type, static_cast<UINT>(prims), vertices, sizeof(CustomVertex));
  }
  count_draw(prims);
  // The result is the running total of batches, not a success code; it also rises when there was
  // nothing to draw.
  return ++g_r3d.custom_batches;
}

int cdraw_draw_indexed(ObjectRec* obj, int kind, ResourceId texture, const CustomVertex* vertices,
                       int vertex_count, const uint16_t* indices, int index_count) {
  if (!obj) return g_r3d.custom_batches;
  // Without indices the shared quad list serves, and it holds no more than
  // its 4096 quads; a longer count would read past it.
  if (!indices && (index_count < 0 || index_count > GRES_MAX_QUADS * 6)) return g_r3d.custom_batches;
  bind_texture(obj, texture);
  const int k = kind_index(kind);
  // Counted from the indices, not the vertices, as vertices may be shared.
  const int prims = cdraw_prim_count(k, index_count);
  // The shared list spends six indices on a quad, two triangles: an index_count of 12 draws 2
  // quads as 4 triangles.
  const uint16_t* list = indices ? indices : gres_quad_indices();
  if (IDirect3DDevice9* dev = gfx_device(); dev && vertices && prims > 0 && vertex_count > 0) {
    // The indices count from the start of the array and have to stay below vertex_count. They are
    // 16 bits wide, so vertices past 65535 cannot be reached.
    dev->DrawIndexedPrimitiveUP(CDRAW_PRIM_TYPE[k].type, 0, static_cast<UINT>(vertex_count),
                                static_cast<UINT>(prims), list, D3DFMT_INDEX16, vertices,
                                sizeof(CustomVertex));
  }
  count_draw(prims);
  return ++g_r3d.custom_batches;
}

int cdraw_prim_count(int kind, int count) {
  // Division drops an incomplete last primitive. An unknown kind counts one primitive for each
  // vertex, in step with kind_index. A negative count can give a negative result, which is why the
  // draw functions test for more than 0.
  switch (kind) {
    case CDRAW_TRIANGLES:
      return count / 3;
    case CDRAW_LINES:
      return count / 2;
    default:
      return count;
  }
}
