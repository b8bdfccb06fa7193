// Mesh-list objects: the chain, shader and material, the collision body
// (through the static kind's operations on the shared body head), and the
// class's attach, detach and batch draw with its per-entry culling.
#include "scene/mesh_list_object.h"

#include <bit>

#include "math/matrix.h"
#include "render/display.h"
#include "render/shader.h"
#include "render/states.h"
#include "resources/mesh_list.h"
#include "resources/model_pool.h"
#include "scene/collision_world.h"
#include "scene/model3d_internal.h"
#include "scene/model_draw.h"
#include "scene/point_light.h"

namespace {

MeshListBody* body(ObjectRec* obj) {
  return obj_body<MeshListBody>(obj);
}

}  // namespace

int stg_type_id() {
  return g_r3d.meshlist_class;
}
// The test against 0 keeps an object with class id 0 from matching while the mesh-list class is
// still unregistered.
int stg_is_mesh_list(const ObjectRec* obj) {
  return obj && g_r3d.meshlist_class != 0 && obj->class_id == g_r3d.meshlist_class ? 1 : 0;
}
Matrix4* stg_world_matrix(ObjectRec* obj) {
  return mobj_world_matrix(obj);
}
// Replaces only the head pointer. The chain held before is not released here, while the one held
// at detach is.
void stg_set_mesh_list(ObjectRec* obj, MeshEntry* first) {
  if (obj) body(obj)->list = first;
}

void stg_default_mesh_flags(uint32_t* word) {
  if (!word) return;
  // Bits 26 to 31 of the caller's word survive. The lower 26 are rebuilt from nothing, so a flag
  // set there earlier is lost unless it is among the defaults below.
  uint32_t w = *word & 0xFC000000u;
  w |= meshrf::kVisible | meshrf::kLighting | meshrf::kPointLights | meshrf::kZWrite | meshrf::kFog;
  w = r3d_with_field(w, meshrf::kBlendShift, meshrf::kBlendBits, 1);
  w = r3d_with_field(w, meshrf::kZFuncShift, meshrf::kZFuncBits, 3);
  w = r3d_with_field(w, meshrf::kFilterShift, meshrf::kFilterBits, 1);
  *word = w;
}

void stg_set_shader(ObjectRec* obj, int shader, const void* params, int length) {
  mobj_set_shader(obj, shader, params, length);
}
// Id 0 still leaves draw_entry free to pick shader 2 for models whose flag bit 0 is set.
void stg_reset_shader(ObjectRec* obj) {
  mobj_set_shader(obj, 0, nullptr, 0);
}
void stg_set_material(ObjectRec* obj, uint32_t ambient, uint32_t diffuse, uint32_t emissive,
                      uint32_t specular, float power, float intensity) {
  mobj_set_material(obj, ambient, diffuse, emissive, specular, power, intensity);
}
void stg_set_ambient(ObjectRec* obj, uint32_t argb) {
  mobj_set_ambient(obj, argb);
}
void stg_set_diffuse(ObjectRec* obj, uint32_t argb) {
  mobj_set_diffuse(obj, argb);
}
void stg_set_colour(ObjectRec* obj, uint32_t argb) {
  mobj_set_colour(obj, argb);
}
void stg_set_emissive(ObjectRec* obj, uint32_t argb) {
  mobj_set_emissive(obj, argb);
}
void stg_set_specular(ObjectRec* obj, uint32_t argb, float power) {
  mobj_set_specular(obj, argb, power);
}
void stg_set_intensity(ObjectRec* obj, float intensity) {
  mobj_set_intensity(obj, intensity);
}
uint32_t stg_diffuse(ObjectRec* obj) {
  return mobj_diffuse(obj);
}
Material* stg_material(ObjectRec* obj) {
  return mobj_material(obj);
}

void stg_set_collision_mesh(ObjectRec* obj, ResourceId coll, int32_t category) {
  if (!obj) return;
  // Must be read before the call below, which may create the collision body and so hide whether
  // this is the first one.
  const bool existed = body(obj)->model.collision != nullptr;
  mobj_set_collision_mesh(obj, coll, category);
  // Ground queries are switched on only with the first collision body. Swapping the mesh later
  // does not switch them on again here, so an earlier stg_set_ground_query(obj, 0) is not
  // overridden by this line.
  if (!existed) mobj_set_ground_query(obj, 1);
}
void stg_free_collision(ObjectRec* obj) {
  mobj_free_collision(obj);
}
int32_t stg_hit_count(ObjectRec* obj) {
  return mobj_hit_count(obj);
}
int stg_hit(ObjectRec* obj, int32_t n, CollisionHitRecord* out) {
  return mobj_hit(obj, n, out);
}
uint16_t stg_collision_key(ObjectRec* obj) {
  return mobj_collision_key(obj);
}
CollisionWorldBody* stg_collision_body(ObjectRec* obj) {
  return mobj_collision_body(obj);
}
int stg_set_collidable(ObjectRec* obj, int on) {
  return mobj_set_collidable(obj, on);
}
int stg_set_ground_query(ObjectRec* obj, int on) {
  return mobj_set_ground_query(obj, on);
}
void stg_draw_collision(ObjectRec* obj) {
  mobj_draw_collision(obj, 0);
}

// ---- class callbacks ----------------------------------------------------------------------

void mdraw_meshlist_attach(ObjectRec* obj) {
  mdraw_static_attach(obj);
  // An empty chain lets the object be drawn or detached before a list is set.
  body(obj)->list = nullptr;
}

void mdraw_meshlist_detach(ObjectRec* obj) {
  mdraw_static_detach(obj);
  // The body is still read after the static detach, so that call has to leave the list pointer
  // intact.
  mlist_release(body(obj)->list);
  body(obj)->list = nullptr;
}

namespace {

// The mesh-entry state key: the static key's layout taken from the entry's
// own render word, with the owner's shader id.
uint32_t entry_state_key(const MeshEntry* e) {
  const uint32_t f = e->flags;
  // Relies on gather having stored the owner; an entry without one cannot be keyed.
  const int shader = obj_body<MeshListBody>(e->owner)->model.head.shader_id;
  // The shader id sits in the top 14 bits, so sorting groups by shader first and by the finer
  // states within it. Shader 1 with blend 1 and all else zero gives (1 << 18) + (1 << 2) = 262148.
  // A field that grows wider would spill into its neighbour, so the shifts must move with it.
  return ((f >> 2) & 1u) | ((f >> 5) & 1u) << 1 | r3d_field(f, meshrf::kBlendShift, meshrf::kBlendBits) << 2 |
         r3d_field(f, meshrf::kCullShift, meshrf::kCullBits) << 7 |
         r3d_field(f, meshrf::kAlphaRefShift, meshrf::kAlphaRefBits) << 10 | ((f >> 4) & 1u) << 13 |
         r3d_field(f, meshrf::kZFuncShift, meshrf::kZFuncBits) << 14 | ((f >> 3) & 1u) << 17 |
         (static_cast<uint32_t>(shader) & 0x3FFFu) << 18;
}

// Gathers the visible entries of the run into the registry's scratch:
// opaque ones from the front, depth-sorted ones from the back. The scratch
// holds as many entries as the registry has, and a chain handed to two
// objects could offer more: gathering stops when it is full.
void gather(ObjectRec** run, int count, const MdrawPass& p, int* opaque_out, int* depth_out) {
  MeshEntry** scratch = mlist_sort_scratch();
  int opaque = 0, depth = 0;
  for (int k = 0; k < count; ++k) {
    ObjectRec* obj = run[k];
    for (MeshEntry* e = body(obj)->list; e; e = e->next) {
      // Checked before every store, so the two ends can meet but never overwrite each other.
      if (opaque + depth >= kMeshEntryCount) {
        *opaque_out = opaque;
        *depth_out = depth;
        return;
      }
      const uint32_t f = e->flags;
      if (!(f & meshrf::kVisible)) continue;
      // Shadow and mirror passes are opt-in: an entry needs the matching flag as well as being
      // visible.
      if (p.shadow_pass && !(f & meshrf::kShadowPass)) continue;
      if (p.mirror_pass && !(f & meshrf::kMirrorPass)) continue;
      const MeshBuffers* mesh = res_model_buffers(e->model);
      // The sphere tests below and the later sort both read the mesh, so entries without buffers
      // must drop out here.
      if (!e->bounds || !mesh) continue;
      // Works in squares to avoid a root. With far_sq 8100 and origin_radius_sq 400, an entry is
      // dropped once its squared distance exceeds 8500.
      if (mdraw_dist_sq(&p.eye, &mesh->sphere_center) - mesh->origin_radius_sq > p.far_sq) continue;
      if (mdraw_outside(p.planes, &mesh->sphere_center, mesh->sphere_radius)) continue;
      // Rewritten on each gather, because the sort key and the draw take shader and material from
      // the owning object.
      e->owner = obj;
      // The first depth-sorted entry lands in the last slot, the next one before it, so the part
      // grows downwards and stays contiguous for sorting.
      if (f & meshrf::kDepthSorted)
        scratch[kMeshEntryCount - 1 - depth++] = e;
      else
        scratch[opaque++] = e;
    }
  }
  *opaque_out = opaque;
  *depth_out = depth;
}

// Draws one entry, skipping binds that the previous entry already made. The three pointers carry
// that memory from call to call and must match what the device holds.
void draw_entry(IDirect3DDevice9* dev, const MdrawPass& p, MeshEntry* e, ObjectRec** last_owner,
                ResourceId* bound, int* last_decl) {
  const MeshBuffers* mesh = res_model_buffers(e->model);
  // Leaves before the trackers change, so a skipped entry does not claim a bind that never
  // happened.
  if (!mesh || !mesh->vertex_buffer) return;
  MeshListBody* owner = body(e->owner);
  const ModelBody& h = owner->model.head;
  const uint32_t f = e->flags;
  // The substitution applies only when the owner chose no shader: id 0 with model flag bit 0
  // becomes 2, while an explicit 5 stays 5.
  const int shader = h.shader_id == 0 && (res_model_flags(e->model) & 1u) ? 2 : h.shader_id;
  const Render3DContext& r = g_r3d;
  // Meshes with colours baked into their vertices are drawn unlit even if the entry asks for
  // lighting.
  const int lighting = (mesh->fvf & D3DFVF_DIFFUSE) ? 0 : ((f & meshrf::kLighting) ? 1 : 0);
  const int fog = r3d_object_fog(p.view_fog, (f & meshrf::kFog) != 0);
  const int cull = p.cull_override_on ? r.cull_override
                                      : static_cast<int>(r3d_field(f, meshrf::kCullShift, meshrf::kCullBits));
  // The alpha-test pass overrides the entry's own reference index with 4.
  const int alpha_ref =
      p.alpha_test_pass ? 4 : static_cast<int>(r3d_field(f, meshrf::kAlphaRefShift, meshrf::kAlphaRefBits));
  int changed =
      gfx_set_state_group(lighting, (f & meshrf::kZWrite) != 0,
                          static_cast<int>(r3d_field(f, meshrf::kZFuncShift, meshrf::kZFuncBits)), fog,
                          static_cast<int>(r3d_field(f, meshrf::kBlendShift, meshrf::kBlendBits)), cull,
                          static_cast<int>(r3d_field(f, meshrf::kFillShift, meshrf::kFillBits)), alpha_ref,
                          shader) &
      1;
  const int decl = static_cast<int>(mesh->decl_index);
  // A new vertex layout forces a full bind even when every render state is unchanged.
  if (decl != *last_decl) changed = 1;
  *last_decl = decl;

  PointLight* lights[3];
  int light_count = 0;
  if (f & meshrf::kPointLights)
    light_count = plight_nearest(lights, 3, p.view, &mesh->sphere_center, mesh->sphere_radius);

  bool binder_ran = false;
  if (changed || e->owner != *last_owner) {
    *last_owner = e->owner;
    // When only the owner changed, -1 is passed in place of a shader id, while the new owner's
    // parameters and material still go through.
    mdraw_bind_shader_lit(changed ? shader : -1, h.shader_params, p.pass, decl, nullptr, &h.material, lights,
                          light_count);
    binder_ran = true;
  } else if (light_count > 0) {
    // Lights are picked per mesh, so two entries with the same owner and states can still need
    // different ones.
    mdraw_bind_shader_lit(-1, h.shader_params, p.pass, decl, nullptr, &h.material, lights, light_count);
  }
  // Buffers are set again after the bind above even for the same model; the light-only call does
  // not force this.
  if (binder_ran || e->model != *bound) {
    if (mesh->index_buffer) dev->SetIndices(mesh->index_buffer);
    dev->SetStreamSource(0, mesh->vertex_buffer, 0, mesh->stride);
    *bound = e->model;
  }
  mdraw_draw_subsets(dev, mesh, 0, static_cast<int>(r3d_field(f, meshrf::kFilterShift, meshrf::kFilterBits)),
                     p.first_stage_only);
}

}  // namespace

// Gathers the run's visible entries, sorts opaque ones by state to save binds and depth-sorted
// ones by distance, then draws both parts. The scratch is shared, so nothing else may gather into
// it before the drawing ends.
void mdraw_meshlist_draw(ObjectRec** run, int count) {
  IDirect3DDevice9* dev = gfx_device();
  if (!dev || count <= 0) return;
  MdrawPass p;
  mdraw_pass_setup(&p);
  int opaque = 0, depth = 0;
  gather(run, count, p, &opaque, &depth);
  if (opaque + depth == 0) return;

  MeshEntry** scratch = mlist_sort_scratch();
  MeshEntry** depth_part = &scratch[kMeshEntryCount - depth];
  for (int k = 0; k < opaque; ++k) scratch[k]->sort_value = entry_state_key(scratch[k]);
  for (int k = 0; k < depth; ++k) {
    // Cannot be null here, as gather admitted only entries whose model has buffers.
    const MeshBuffers* mesh = res_model_buffers(depth_part[k]->model);
    // The bits of non-negative floats order the same way as unsigned integers: 1.0 is 0x3F800000
    // and 2.0 is 0x40000000. The distance can therefore share the integer sort_value field with
    // the state key.
    depth_part[k]->sort_value =
        std::bit_cast<uint32_t>(mdraw_dist_sq(&p.eye, &mesh->sphere_center) + mesh->sphere_radius);
  }
  mdraw_sort_mesh_key(scratch, opaque);
  mdraw_sort_mesh_dist(depth_part, depth);

  mdraw_model_states(dev, &p, true, 3);
  Matrix4 identity;
  mtx_identity(&identity);
  // One identity transform serves all entries; their spheres were likewise tested against the eye
  // without any object matrix.
  dev->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&identity));
  // A null owner matches no entry, so the first one drawn always binds in full.
  ObjectRec* last_owner = nullptr;
  ResourceId bound = -1;
  int last_decl = -1;
  for (int k = 0; k < opaque; ++k) draw_entry(dev, p, scratch[k], &last_owner, &bound, &last_decl);
  // Depth-sorted entries follow the opaque ones so that they blend over finished surfaces. The
  // trackers carry on from the first loop, since the device state does too.
  for (int k = 0; k < depth; ++k) draw_entry(dev, p, depth_part[k], &last_owner, &bound, &last_decl);
  mdraw_close(dev, &p);
}
