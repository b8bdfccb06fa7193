// Static model objects: creation, levels of detail, shader and material,
// render word setters, the frustum test, the collision body with its debug
// overlays, and the class's attach, detach and batch draw.
#include "scene/static_model.h"

#include <cmath>
#include <cstring>

#include "math/frustum.h"
#include "math/matrix.h"
#include "platform/engine.h"
#include "render/display.h"
#include "resources/model_pool.h"
#include "resources/texture_pool.h"
#include "scene/camera.h"
#include "scene/collision_world.h"
#include "scene/custom_draw.h"
#include "scene/model3d_internal.h"
#include "scene/point_light.h"

namespace {

// No null check is made here, so callers test obj first. An object whose body has another layout
// would be misread through this view.
StaticModelBody* body(ObjectRec* obj) {
  return obj_body<StaticModelBody>(obj);
}

// The word is read, changed and written back, so one setter does not disturb what another set. A
// null object is ignored, which lets the public setters pass obj on untested.
void set_flag_bit(ObjectRec* obj, uint32_t bit, int on) {
  if (obj) body(obj)->render_flags = r3d_with_bit(body(obj)->render_flags, bit, on);
}

// The cast to unsigned comes before the masking, so a negative value ends up as its low bits: -1
// fills the whole field with ones.
void set_flag_field(ObjectRec* obj, int shift, int bits, int value) {
  if (obj)
    body(obj)->render_flags =
        r3d_with_field(body(obj)->render_flags, shift, bits, static_cast<uint32_t>(value));
}

// Applies a change to the material and refreshes its default flag.
template <class Change>
void change_material(ObjectRec* obj, Change change) {
  if (!obj) return;
  ModelBody& h = body(obj)->head;
  change(&h.material);
  // The flag is recomputed from the whole material after the edit, so a change that brings back
  // the default values sets it again.
  h.material_is_default = static_cast<int16_t>(material_is_default(&h.material));
}

ObjectRec* make(int group, const Matrix4* world, ResourceId model, int layer, bool one_frame) {
  ObjectRec* obj = obj_create(group);
  if (!obj) return nullptr;
  // The attach callback writes the body's defaults and its own layer, so the class is set before
  // the model, the matrix and the caller's layer are put in.
  obj_set_class(obj, g_r3d.static_class);
  mobj_set_model(obj, model);
  // A null world leaves the matrix the body already has.
  if (world) body(obj)->head.world = *world;
  obj->flags |= OBJ_VISIBLE;
  if (one_frame) obj_mark_one_frame(obj);
  obj_set_layer(obj, layer);
  return obj;
}

// Matrices keep their translation in the fourth row, so this is where the model's own origin lands
// in the world.
Vector3 origin_of(const Matrix4* m) {
  return {m->m[3][0], m->m[3][1], m->m[3][2]};
}

}  // namespace

// ---- creation -----------------------------------------------------------------------

ObjectRec* mobj_create(int group, const Matrix4* world, ResourceId model, int layer) {
  return make(group, world, model, layer, false);
}

ObjectRec* mobj_draw(int group, const Matrix4* world, ResourceId model, int layer) {
  return make(group, world, model, layer, true);
}

int mobj_type_id() {
  return g_r3d.static_class;
}

int mobj_is_static(const ObjectRec* obj) {
  // While static_class is 0 no object counts as static, otherwise objects with class_id 0 would
  // match it.
  return obj && g_r3d.static_class != 0 && obj->class_id == g_r3d.static_class ? 1 : 0;
}

Matrix4* mobj_world_matrix(ObjectRec* obj) {
  return obj ? &body(obj)->head.world : nullptr;
}

// This only sets the bit; passing through here never hides an object.
void mobj_set_visible(ObjectRec* obj) {
  if (obj) obj->flags |= OBJ_VISIBLE;
}

StaticModelBody* mobj_body(ObjectRec* obj) {
  return obj ? body(obj) : nullptr;
}

// ---- model and levels of detail -------------------------------------------------------

void mobj_set_lods(ObjectRec* obj, const MdrawLodRow* rows) {
  if (!obj || !rows) return;
  StaticModelBody* b = body(obj);
  // Both rows are cleared first, so a shorter list leaves no row from an earlier call behind.
  b->lods[0] = b->lods[1] = MdrawLodRow{0, 0.0f};
  int n = 0;
  // Rows without a model are dropped and the rest close up, so an empty first row followed by a
  // real one puts the real one in lods[0].
  for (int r = 0; r < 2; ++r)
    if (rows[r].model > 0) b->lods[n++] = rows[r];
  // An insertion sort by threshold; the strict comparison keeps equal rows in the order given. For
  // example, {7, 50} and {9, 20} are stored as {9, 20} and {7, 50}.
  for (int k = 1; k < n; ++k) {
    const MdrawLodRow v = b->lods[k];
    int m = k;
    while (m > 0 && v.threshold < b->lods[m - 1].threshold) {
      b->lods[m] = b->lods[m - 1];
      --m;
    }
    b->lods[m] = v;
  }
  // The shader follows the first row as passed in, not the first after sorting: with {7, 50} and
  // {9, 20} it is model 7 that decides. This replaces a shader chosen earlier, so call
  // mobj_set_shader after setting the model.
  b->head.shader_id = static_cast<int16_t>(mobj_default_shader(rows[0].model));
}

// A single level is one row at threshold 0; the second row has no model and is dropped by
// mobj_set_lods.
void mobj_set_model(ObjectRec* obj, ResourceId model) {
  const MdrawLodRow rows[2] = {{model, 0.0f}, {0, 0.0f}};
  mobj_set_lods(obj, rows);
}

// This is the model with the lowest threshold after sorting, which need not be the first row the
// caller gave. It is 0 for a null object or when no row had a model.
ResourceId mobj_lod_model(ObjectRec* obj) {
  return obj ? body(obj)->lods[0].model : 0;
}

int mobj_default_shader(ResourceId model) {
  return (res_model_flags(model) & 1u) ? 2 : 0;
}

void mobj_set_forced_lod(ObjectRec* obj, ResourceId model) {
  if (obj) body(obj)->forced_lod = model;
}

void mobj_set_texture_override(ObjectRec* obj, ResourceId texture) {
  if (obj) body(obj)->texture_override = texture;
}

ResourceId mobj_texture_override(ObjectRec* obj) {
  return obj ? body(obj)->texture_override : 0;
}

// ---- shader and material -------------------------------------------------------------

void mobj_set_shader(ObjectRec* obj, int shader, const void* params, int length) {
  if (obj) r3d_body_set_shader(&body(obj)->head, shader, params, length);
}

// The default comes from lods[0], the row with the lowest threshold, and the shader parameters are
// passed as none.
void mobj_reset_shader(ObjectRec* obj) {
  if (obj) mobj_set_shader(obj, mobj_default_shader(body(obj)->lods[0].model), nullptr, 0);
}

void mobj_set_shader_scalar(ObjectRec* obj, float scalar) {
  if (obj) body(obj)->head.shader_scalar = scalar;
}

void mobj_set_material(ObjectRec* obj, uint32_t ambient, uint32_t diffuse, uint32_t emissive,
                       uint32_t specular, float power, float intensity) {
  change_material(
      obj, [&](Material* m) { material_set(m, ambient, diffuse, emissive, specular, power, intensity); });
}
void mobj_set_ambient(ObjectRec* obj, uint32_t argb) {
  change_material(obj, [&](Material* m) { m->ambient = argb; });
}
void mobj_set_diffuse(ObjectRec* obj, uint32_t argb) {
  change_material(obj, [&](Material* m) { m->diffuse = argb; });
}
void mobj_set_colour(ObjectRec* obj, uint32_t argb) {
  mobj_set_diffuse(obj, argb);
}
void mobj_set_emissive(ObjectRec* obj, uint32_t argb) {
  change_material(obj, [&](Material* m) { m->emissive = argb; });
}
// Colour and power change in one step, so the default flag is worked out once, from both new
// values.
void mobj_set_specular(ObjectRec* obj, uint32_t argb, float power) {
  change_material(obj, [&](Material* m) {
    m->specular = argb;
    m->power = power;
  });
}
void mobj_set_intensity(ObjectRec* obj, float intensity) {
  change_material(obj, [&](Material* m) { m->intensity = intensity; });
}
// The 0 returned for a null object is also a valid colour, so the result alone does not tell the
// two apart.
uint32_t mobj_diffuse(ObjectRec* obj) {
  return obj ? body(obj)->head.material.diffuse : 0;
}
// Writes through this pointer do not refresh material_is_default; the setters above do, through
// change_material.
Material* mobj_material(ObjectRec* obj) {
  return obj ? &body(obj)->head.material : nullptr;
}

// ---- render word ------------------------------------------------------------------------

void mobj_set_depth_sorted(ObjectRec* obj, int on) {
  set_flag_bit(obj, mrf::kDepthSorted, on);
}
void mobj_set_lighting(ObjectRec* obj, int on) {
  set_flag_bit(obj, mrf::kLighting, on);
}
void mobj_set_point_lights(ObjectRec* obj, int on) {
  set_flag_bit(obj, mrf::kPointLights, on);
}
void mobj_set_zwrite(ObjectRec* obj, int on) {
  set_flag_bit(obj, mrf::kZWrite, on);
}
void mobj_set_fog(ObjectRec* obj, int on) {
  set_flag_bit(obj, mrf::kFog, on);
}
void mobj_set_shadow_pass(ObjectRec* obj, int on) {
  set_flag_bit(obj, mrf::kShadowPass, on);
}
void mobj_set_mirror_pass(ObjectRec* obj, int on) {
  set_flag_bit(obj, mrf::kMirrorPass, on);
}
void mobj_set_blend(ObjectRec* obj, int index) {
  set_flag_field(obj, mrf::kBlendShift, mrf::kBlendBits, index);
}
void mobj_set_cull(ObjectRec* obj, int index) {
  set_flag_field(obj, mrf::kCullShift, mrf::kCullBits, index);
}
void mobj_set_billboard(ObjectRec* obj, int mode) {
  set_flag_field(obj, mrf::kBillboardShift, mrf::kBillboardBits, mode);
}
// With this bit clear, the batch draw skips the distance and frustum tests and leaves the body's
// stored sphere as it was.
void mobj_set_frustum_cull(ObjectRec* obj, int on) {
  set_flag_bit(obj, mrf::kFrustumCull, on);
}
void mobj_set_alpha_ref(ObjectRec* obj, int index) {
  set_flag_field(obj, mrf::kAlphaRefShift, mrf::kAlphaRefBits, index);
}
void mobj_set_zfunc(ObjectRec* obj, int index) {
  set_flag_field(obj, mrf::kZFuncShift, mrf::kZFuncBits, index);
}
void mobj_set_filter(ObjectRec* obj, int index) {
  set_flag_field(obj, mrf::kFilterShift, mrf::kFilterBits, index);
}
void mobj_set_fill(ObjectRec* obj, int index) {
  set_flag_field(obj, mrf::kFillShift, mrf::kFillBits, index);
}

// ---- frustum test -------------------------------------------------------------------------

bool mobj_model_in_frustum(const FrustumPlanes* planes, const Matrix4* world, const Vector3* sphere) {
  // Missing planes or bounds count as outside.
  if (!planes || !sphere) return false;
  // The bounds block: centre (3 floats), radius, radius about the origin.
  const float* block = &sphere->x;
  // The block is read as five floats in a row. With centre (0, 0, 2), radius 1 and origin radius
  // 3, an unrotated matrix at (10, 0, 0) gives a first test of radius 3 at (10, 0, 0) and a second
  // of radius 1 at (10, 0, 2).
  const Vector3 centre = *sphere;
  const float radius = block[3], origin_radius = block[4];
  // Without a matrix the centre is taken to be in the planes' space already, and the looser origin
  // test is skipped.
  if (!world) return !mdraw_outside(planes, &centre, radius);
  const Vector3 origin = origin_of(world);
  // The sphere about the origin holds however the model is turned, so this rejection needs only
  // the translation. The tighter sphere, which costs a point transform, is tried only when this
  // one passes.
  if (mdraw_outside(planes, &origin, origin_radius)) return false;
  Vector3 c;
  mtx_transform_point(&c, world, &centre);
  return !mdraw_outside(planes, &c, radius);
}

// The result is the reverse of mobj_model_in_frustum: 1 means outside. A null object or missing
// planes also give 1.
int mobj_frustum_test(ObjectRec* obj, int view, const FrustumExtents* extents, int use_model) {
  if (!obj) return 1;
  FrustumPlanes own;
  const FrustumPlanes* planes = mdraw_test_planes(&own, view, extents);
  if (!planes) return 1;
  StaticModelBody* b = body(obj);
  // current_model is written by the batch draw, so this tests the level of detail picked then, not
  // one chosen for the present view.
  if (use_model && b->current_model != 0) {
    if (const ModelRecord* rec = res_model_record(b->current_model); rec && rec->buffers.vertex_buffer)
      return mobj_model_in_frustum(planes, &b->head.world, rec->bounds) ? 0 : 1;
  }
  // A radius of 0 makes this a point test: an object whose origin is outside counts as outside,
  // even if part of its model would reach in.
  const Vector3 origin = origin_of(&b->head.world);
  return mdraw_outside(planes, &origin, 0.0f) ? 1 : 0;
}

// ---- collision ----------------------------------------------------------------------------

namespace {

// A new body starts without the ground bit, so ground queries are turned on with
// mobj_set_ground_query. A failed creation stores null, which the other functions treat as having
// no body.
void new_body_without_ground(StaticModelBody* b, CollisionWorldBody* created) {
  b->collision = created;
  if (created) created->flags &= ~CM_BODY_GROUND;
}

}  // namespace

void mobj_set_collision_mesh(ObjectRec* obj, ResourceId coll, int32_t category) {
  if (!obj) return;
  StaticModelBody* b = body(obj);
  void* name = const_cast<char*>(res_coll_name(coll));
  // An existing body is reshaped in place, so pointers to it stay the same and no new group key is
  // drawn. Only the creation path below takes one.
  if (b->collision) {
    cm_body_reset_mesh(b->collision, coll, category, name, 0);
    return;
  }
  // The body gets the address of the object's own matrix, which is how it moves with the object.
  // It must therefore not outlive the object; mdraw_static_detach destroys it.
  new_body_without_ground(b,
                          cm_body_create_mesh(coll, &b->head.world, category, cm_new_group_key(), name, 0));
}

void mobj_set_collision_sphere(ObjectRec* obj, const Vector3* centre, float radius, int32_t category) {
  if (!obj) return;
  StaticModelBody* b = body(obj);
  // The same body can change from mesh to sphere, since whatever shape it has is reset here.
  if (b->collision) {
    cm_body_reset_sphere(b->collision, centre, radius, category, nullptr, 0);
    return;
  }
  new_body_without_ground(
      b, cm_body_create_sphere(centre, radius, &b->head.world, category, cm_new_group_key(), nullptr, 0));
}

void mobj_set_collision_auto(ObjectRec* obj, int view, const Matrix4* matrix, ResourceId coll,
                             const Vector3* centre, float min_pixels, int32_t category) {
  if (!obj || !matrix) return;
  const CollisionMesh* mesh = cm_mesh_header(res_coll_record(coll));
  // Without a mesh record the size is 0, so any positive minimum size leads to the sphere.
  const float size = (mesh ? mesh->extent : 0.0f) * 0.714f;
  const Vector3 at = origin_of(matrix);
  const float s = frus_min_world_size(cam_proj_extents(view), cam_view_mtx(view), &at, size,
                                      static_cast<float>(eng_screen_width()), min_pixels);
  // The sphere is used when the minimum pixel size asks for more than the mesh offers. An extent
  // of 10 gives a size of 7.14: a result of 9 makes a sphere of radius 9, while 7.14 keeps the
  // mesh.
  if (s > size)
    mobj_set_collision_sphere(obj, centre, s, category);
  else
    mobj_set_collision_mesh(obj, coll, category);
}

void mobj_set_collision_sphere_min(ObjectRec* obj, int view, const Matrix4* matrix, float radius,
                                   const Vector3* centre, float min_pixels, int32_t category) {
  if (!obj || !matrix) return;
  // The matrix passed in only serves to measure the size on screen; the body itself follows the
  // object's own world matrix.
  const Vector3 at = origin_of(matrix);
  const float s = frus_min_world_size(cam_proj_extents(view), cam_view_mtx(view), &at, radius,
                                      static_cast<float>(eng_screen_width()), min_pixels);
  mobj_set_collision_sphere(obj, centre, s, category);
}

void mobj_free_collision(ObjectRec* obj) {
  if (!obj) return;
  cm_body_destroy(body(obj)->collision);
  // The pointer must be cleared, or the next collision setter would reset the destroyed body
  // instead of creating one, and detach would destroy it again.
  body(obj)->collision = nullptr;
}

int mobj_set_collidable(ObjectRec* obj, int on) {
  CollisionWorldBody* c = obj ? body(obj)->collision : nullptr;
  if (!c) return 1;
  // The ground bit is cleared whether on is set or not, so mobj_set_ground_query(obj, 1) has to
  // come after this call to last.
  c->flags = (on ? (c->flags | CM_BODY_COLLIDABLE) : (c->flags & ~CM_BODY_COLLIDABLE)) & ~CM_BODY_GROUND;
  return 1;
}

int mobj_set_ground_query(ObjectRec* obj, int on) {
  CollisionWorldBody* c = obj ? body(obj)->collision : nullptr;
  if (!c) return 1;
  // Only the ground bit changes here; the collidable bit stays. The return value is 1 with or
  // without a body.
  c->flags = on ? (c->flags | CM_BODY_GROUND) : (c->flags & ~CM_BODY_GROUND);
  return 1;
}

int32_t mobj_hit_count(ObjectRec* obj) {
  return mdraw_chain_hit_count(mobj_collision_body(obj));
}

int mobj_hit(ObjectRec* obj, int32_t n, CollisionHitRecord* out) {
  return mdraw_chain_hit(mobj_collision_body(obj), n, out);
}

// A key of 0 stands for no object or no body.
uint16_t mobj_collision_key(ObjectRec* obj) {
  return obj && body(obj)->collision ? body(obj)->collision->group_key : 0;
}

CollisionWorldBody* mobj_collision_body(ObjectRec* obj) {
  return obj ? body(obj)->collision : nullptr;
}

// ---- debug overlays -----------------------------------------------------------------------

namespace {

// The user area of an overlay object.
struct CollMeshOverlay {
  ResourceId coll;
  uint32_t argb;
};
// The user area is raw storage viewed as T, so each callback must ask for the same struct its
// creator stored. The assertion stops the build if an overlay struct outgrows the area.
template <class T>
T* overlay(ObjectRec* obj) {
  static_assert(sizeof(T) <= OBJ_USER_SIZE);
  return reinterpret_cast<T*>(obj->user);
}

void coll_mesh_cb(ObjectRec* obj, int32_t) {
  const CollMeshOverlay* o = overlay<CollMeshOverlay>(obj);
  const int32_t count = mdl_coll_triangle_count(o->coll);
  if (count <= 0) return;
  cdraw_begin(obj, CDRAW_TRIANGLES, -1);
  cdraw_set_vertex_colour(obj, o->argb);
  CollTriangleInfo t;
  // The loop ends when mdl_coll_triangle returns 0; the count above only avoids opening an empty
  // draw. Each normal is set before its three corners are sent.
  for (int32_t n = 0; mdl_coll_triangle(o->coll, n, &t); ++n) {
    cdraw_set_normal(obj, &t.normal);
    for (const Vector3& corner : t.corners) cdraw_vertex(obj, &corner);
  }
  cdraw_end(obj);
}

// The overlay drawn as the model of the collision mesh's name: its
// triangles read back from the model's buffers and drawn by the custom draw,
// whose colour reaches the fixed-function draw (a model draw's colour lives
// in its material, which only the shaders read).
struct CollModelOverlay {
  ResourceId model;
  uint32_t argb;
};

void coll_model_cb(ObjectRec* obj, int32_t) {
  const MeshBuffers* mesh = res_model_buffers(overlay<CollModelOverlay>(obj)->model);
  // Positions are read from the first bytes of each vertex, so the stride must hold at least one
  // Vector3.
  if (!mesh || !mesh->vertex_buffer || mesh->stride < sizeof(Vector3)) return;
  void* vertices = nullptr;
  // Offset and size 0 lock the whole buffer. From here on, every way out has to unlock it.
  if (FAILED(mesh->vertex_buffer->Lock(0, 0, &vertices, D3DLOCK_READONLY)) || !vertices) return;
  void* indices = nullptr;
  // A mesh without an index buffer is accepted and its vertices are taken in order. Only a failed
  // lock ends the draw, after the vertex buffer has been released.
  if (mesh->index_buffer &&
      (FAILED(mesh->index_buffer->Lock(0, 0, &indices, D3DLOCK_READONLY)) || !indices)) {
    mesh->vertex_buffer->Unlock();
    return;
  }
  const bool wide = gres_mesh_index_size(mesh) == 4;
  // The result is 64 bits wide so that a full 32-bit index stays positive in the comparison with
  // vertex_count.
  auto vertex_of = [&](uint32_t k) -> int64_t {
    if (!indices) return k;
    return wide ? static_cast<const uint32_t*>(indices)[k] : static_cast<const uint16_t*>(indices)[k];
  };
  cdraw_begin(obj, CDRAW_TRIANGLES, -1);
  cdraw_set_vertex_colour(obj, overlay<CollModelOverlay>(obj)->argb);
  // The subset count is held in the masked low part of mesh_bits' word, so the other bits must be
  // removed before it is used as a limit.
  const int kept = static_cast<int>(mesh->mesh_bits & MESH_BITS_SUBSETS_MASK);
  for (int i = 0; i < kept && mesh->subsets; ++i) {
    const MeshSubset& sub = mesh->subsets[i];
    // Subsets are read as triangle lists: start_index 6 with 2 primitives reads entries 6 to 11.
    for (uint32_t k = 0; k < 3 * sub.primitive_count; ++k) {
      const int64_t v = vertex_of(sub.start_index + k);
      // An index past the last vertex sends the origin instead of reading beyond the buffer. A
      // vertex is still sent, so the following triangles keep their groups of three.
      Vector3 p{0, 0, 0};
      if (v < mesh->vertex_count)
        std::memcpy(&p, static_cast<const uint8_t*>(vertices) + static_cast<size_t>(v) * mesh->stride,
                    sizeof p);
      cdraw_vertex(obj, &p);
    }
  }
  cdraw_end(obj);
  if (indices) mesh->index_buffer->Unlock();
  mesh->vertex_buffer->Unlock();
}

// A one-frame custom draw of the overlay layer, unlit, without z-write, fog
// and frustum culling.
ObjectRec* overlay_object(int group, const Matrix4* matrix, uint32_t argb, CustomDrawFn callback) {
  // The user area is not filled here. The caller must store the struct that the callback reads
  // before the object is drawn.
  ObjectRec* obj = cdraw_draw(group, matrix, CDRAW_OVERLAY_LAYER);
  if (!obj) return nullptr;
  cdraw_set_lighting(obj, 0);
  cdraw_set_zwrite(obj, 0);
  cdraw_set_fog(obj, 0);
  cdraw_set_frustum_cull(obj, 0);
  cdraw_set_colour(obj, argb);
  cdraw_set_callback(obj, callback, 0);
  return obj;
}

}  // namespace

void mobj_draw_coll_mesh(int group, const Matrix4* matrix, ResourceId coll, uint32_t argb) {
  ObjectRec* obj = overlay_object(group, matrix, argb, coll_mesh_cb);
  if (obj) *overlay<CollMeshOverlay>(obj) = {coll, argb};
}

void mobj_draw_disc(int group, const Vector3* centre, float radius, uint32_t argb) {
  if (centre) cdraw_draw_disc(group, centre, radius, argb, 10);
}

// The body's sphere is shown as a disc of the same radius about its centre.
void mobj_draw_coll_sphere(int group, const CollisionWorldBody* c, uint32_t argb) {
  if (!c) return;
  const Vector3 centre = mdraw_body_centre(c);
  mobj_draw_disc(group, &centre, c->radius, argb);
}

void mobj_draw_collision(ObjectRec* obj, int as_model) {
  if (!obj) return;
  // The whole chain of child bodies is shown, each coloured by its own collidable bit, so a single
  // object can show both colours.
  for (CollisionWorldBody* c = body(obj)->collision; c; c = c->child) {
    const uint32_t argb = (c->flags & CM_BODY_COLLIDABLE) ? MOBJ_COLLIDABLE_COLOUR : MOBJ_OTHER_COLOUR;
    // A body without a mesh is shown by its centre and radius, as there is no name to look a
    // resource up with.
    if (!c->mesh) {
      mobj_draw_coll_sphere(obj->group, c, argb);
      continue;
    }
    const ResourceId coll = res_find_coll(c->mesh->header.group, c->mesh->header.name);
    if (as_model) {
      // The model is found by the collision mesh's group and name. A body with no such model shows
      // nothing in this mode, and the walk goes on to its child.
      const ResourceId model = res_find_model(c->mesh->header.group, c->mesh->header.name);
      if (!model) continue;
      ObjectRec* shown = overlay_object(obj->group, c->matrix, argb, coll_model_cb);
      if (!shown) continue;
      *overlay<CollModelOverlay>(shown) = {model, argb};
      cdraw_set_depth_sorted(shown, 1);  // as the model overlay always was
    } else {
      mobj_draw_coll_mesh(obj->group, c->matrix, coll, argb);
    }
  }
}

// ---- class callbacks ------------------------------------------------------------------------

void mdraw_static_attach(ObjectRec* obj) {
  StaticModelBody* b = body(obj);
  r3d_body_defaults(&b->head);
  b->render_flags = mrf::kDefault;
  // The setters test this pointer to choose between resetting and creating a body, and detach
  // hands it to the destroy call, so it must be null before either runs.
  b->collision = nullptr;
  b->texture_override = 0;
  obj_set_layer(obj, R3D_MODEL_LAYER);
  obj->flags |= OBJ_VISIBLE;
}

void mdraw_static_detach(ObjectRec* obj) {
  StaticModelBody* b = body(obj);
  // The body refers to the object's matrix, so it has to go when the class leaves the object.
  cm_body_destroy(b->collision);
  b->collision = nullptr;
}

// The first loop picks a model for each object, culls it and puts the survivors in buckets; the
// second draws them in the finished order. Nothing is drawn until the buckets are complete.
void mdraw_static_draw(ObjectRec** run, int count) {
  IDirect3DDevice9* dev = gfx_device();
  if (!dev || count <= 0) return;
  MdrawPass p;
  mdraw_pass_setup(&p);

  MdrawBuckets buckets{};
  for (int k = 0; k < count; ++k) {
    ObjectRec* obj = run[k];
    StaticModelBody* b = body(obj);
    const Vector3 origin = origin_of(&b->head.world);
    // The distance stays squared, which saves a root; the level choice and the far test both take
    // it in that form.
    const float d2 = mdraw_dist_sq(&p.eye, &origin);
    mdraw_set_scratch_dist(obj, d2);
    // The pick is stored in the body because the second loop draws from it and mobj_frustum_test
    // reads it later.
    b->current_model = mdraw_pick_lod(&p, b->forced_lod, b->lods, d2);
    const ModelRecord* rec = res_model_record(b->current_model);
    // An object whose model has no record or vertex buffer is left out of this batch only; it is
    // looked up again at the next draw.
    if (!rec || !rec->buffers.vertex_buffer) continue;
    const MeshBuffers& mesh = rec->buffers;
    if (b->render_flags & mrf::kFrustumCull) {
      // The tests run from cheapest to dearest. This one compares squares: with far_sq 10000 and
      // origin_radius_sq 100, an object is dropped once d2 passes 10100, a distance of about
      // 100.5.
      if (d2 - mesh.origin_radius_sq > p.far_sq) continue;
      if (mdraw_outside(p.planes, &origin, mesh.origin_radius)) continue;
      // The transformed centre is kept in the body, as the second loop uses it to find the nearest
      // point lights.
      mtx_transform_point(&b->sphere_centre, &b->head.world, &mesh.sphere_center);
      if (mdraw_outside(p.planes, &b->sphere_centre, mesh.sphere_radius)) continue;
      b->sphere_radius = mesh.sphere_radius;
    }
    // Objects that write depth and are not depth sorted do not need the distance, so it gives way
    // to a key made from render word and shader. This must follow mdraw_set_scratch_dist and
    // precede the bucket add.
    if ((b->render_flags & mrf::kZWrite) && !(b->render_flags & mrf::kDepthSorted))
      obj->scratch = mdraw_state_key(b->render_flags, b->head.shader_id);
    mdraw_bucket_add(&buckets, obj, b->render_flags);
  }
  const int n = mdraw_bucket_finish(&buckets, true);
  // Leaving here skips both mdraw_model_states and mdraw_close, so the two stay paired.
  if (n == 0) return;

  mdraw_model_states(dev, &p, false, 3);
  ObjectRec** order = mdraw_cull_list();
  // This is declared outside the loop and passed by address, so each mdraw_model call sees what
  // the one before left in it.
  ResourceId bound = -1;
  for (int k = 0; k < n; ++k) {
    ObjectRec* obj = order[k];
    StaticModelBody* b = body(obj);
    PointLight* lights[3];
    // The count stays 0 when point lights are off; the light array is then unset and must not be
    // read.
    int light_count = 0;
    if (b->render_flags & mrf::kPointLights)
      light_count = plight_nearest(lights, 3, p.view, &b->sphere_centre, b->sphere_radius);
    mdraw_model(dev, b->current_model, b->texture_override, &b->head.world, nullptr, &b->head.material,
                &b->render_flags, p.shadow_pass, p.mirror_pass, p.fog_override_on, p.cull_override_on,
                p.alpha_test_pass, p.first_stage_only, b->head.shader_id, b->head.shader_params, &bound,
                b->head.shader_scalar, lights, light_count);
  }
  mdraw_close(dev, &p);
}
