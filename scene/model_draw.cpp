// Model draw callbacks: the shared working arrays and sorts, the pass
// setup every 3D batch draw begins with, and the custom-draw kind's class
// behaviour.
#include "scene/model_draw.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "math/frustum.h"
#include "math/matrix.h"
#include "math/projection.h"
#include "render/display.h"
#include "render/shader.h"
#include "render/states.h"
#include "render/texture.h"
#include "render/vertex_arrays.h"
#include "resources/mesh_list.h"
#include "resources/model_pool.h"
#include "scene/camera.h"
#include "scene/collision_world.h"
#include "scene/custom_draw.h"
#include "scene/light.h"
#include "scene/model3d_internal.h"
#include "scene/point_light.h"
#include "scene/pointer_sort.h"
#include "scene/sprite.h"

// The shared working arrays: the draw order (opaque bucket while sorting),
// and the depth-sorted bucket (from slot 0 up) with the no-z-write bucket
// (from the last slot down) in one array.
ObjectRec* g_mdraw_bucket_state[MDRAW_BUCKET_SIZE];
// The two buckets grow towards each other, so a run may file at most MDRAW_BUCKET_SIZE objects
// across both ends before they would meet.
ObjectRec* g_mdraw_bucket_depth[MDRAW_BUCKET_SIZE];
// Work stack for ptr_quicksort, shared by all the sorts here: a comparison must not start another
// sort.
int32_t g_mdraw_sort_lo[MDRAW_SORT_STACK];
int32_t g_mdraw_sort_hi[MDRAW_SORT_STACK];

int32_t* mdraw_sort_stack_lo() {
  return g_mdraw_sort_lo;
}
int32_t* mdraw_sort_stack_hi() {
  return g_mdraw_sort_hi;
}
// The draw order is valid from mdraw_bucket_finish until the next batch files its objects over it.
ObjectRec** mdraw_cull_list() {
  return g_mdraw_bucket_state;
}

// scratch holds either the bits of a float distance or an integer state key; whichever was written
// last decides which sort may be used on the object.
float mdraw_scratch_dist(const ObjectRec* obj) {
  return std::bit_cast<float>(obj->scratch);
}
void mdraw_set_scratch_dist(ObjectRec* obj, float d) {
  obj->scratch = std::bit_cast<uint32_t>(d);
}

// ---- the quicksort -------------------------------------------------------------

namespace {

// Ranges of at most this many elements are left to the insertion sort.
constexpr int kSmallRange = 11;

// precedes(a, b) answers whether a must come before b. The callers pass strict comparisons, so
// equal items precede neither way and their relative order should not be relied on.
template <class T, class Precedes>
void quicksort(T** items, int count, Precedes precedes) {
  ptr_quicksort(items, count, precedes, g_mdraw_sort_lo, g_mdraw_sort_hi, MDRAW_SORT_STACK, kSmallRange);
}

// sort_value has the same double use as an object's scratch: float bits for the distance sort, a
// plain integer for the key sort.
float entry_dist(const MeshEntry* e) {
  return std::bit_cast<float>(e->sort_value);
}

}  // namespace

// Far to near, the order blending needs: squared distances 4, 25, 9 come out as 25, 9, 4.
void mdraw_sort_desc_dist(ObjectRec** items, int count) {
  quicksort(items, count, [](const ObjectRec* a, const ObjectRec* b) {
    return mdraw_scratch_dist(a) > mdraw_scratch_dist(b);
  });
}
// Compares the raw integers, so scratch must hold keys from mdraw_state_key. Equal keys end up
// side by side, which saves state changes between neighbours.
void mdraw_sort_desc_key(ObjectRec** items, int count) {
  quicksort(items, count, [](const ObjectRec* a, const ObjectRec* b) { return a->scratch > b->scratch; });
}
// Near to far, so that for opaque objects the depth test can reject hidden pixels early.
void mdraw_sort_asc_dist(ObjectRec** items, int count) {
  quicksort(items, count, [](const ObjectRec* a, const ObjectRec* b) {
    return mdraw_scratch_dist(a) < mdraw_scratch_dist(b);
  });
}
void mdraw_sort_mesh_dist(MeshEntry** items, int count) {
  quicksort(items, count,
            [](const MeshEntry* a, const MeshEntry* b) { return entry_dist(a) > entry_dist(b); });
}
void mdraw_sort_mesh_key(MeshEntry** items, int count) {
  quicksort(items, count,
            [](const MeshEntry* a, const MeshEntry* b) { return a->sort_value > b->sort_value; });
}

// The root is left out because the result is only compared with other squares; anything tested
// against it, such as far_sq or a level-of-detail threshold, must be squared too.
float mdraw_dist_sq(const Vector3* a, const Vector3* b) {
  const float dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
  return dx * dx + dy * dy + dz * dz;
}

// ---- shader binder -----------------------------------------------------------------

void mdraw_bind_shader(int mode, const void* params, int pass, int decl_index, const Matrix4* world) {
  // No material, mesh, animation or lights go along, and the scalar is 1; the batch draws use this
  // to put the binder in a known state before and after their objects.
  shd_select(mode, params, pass, decl_index, world, nullptr, nullptr, nullptr, 1.0f, nullptr, 0);
}

void mdraw_bind_shader_lit(int mode, const void* params, int pass, int decl_index, const Matrix4* world,
                           const Material* material, PointLight* const* lights, int light_count) {
  shd_select(mode, params, pass, decl_index, world, material, nullptr, nullptr, 1.0f, lights, light_count);
}

// ---- collision hits ------------------------------------------------------------------

int32_t mdraw_chain_hit_count(const CollisionWorldBody* chain) {
  // Each body counts only its own hits, so the total is the sum along the child links; a null
  // chain gives 0.
  int32_t n = 0;
  for (const CollisionWorldBody* c = chain; c; c = c->child) n += c->probe_hits;
  return n;
}

Vector3 mdraw_body_centre(const CollisionWorldBody* body) {
  Vector3 centre = body->centre;
  if (!body->matrix) return centre;
  // With the flag, the stored centre is in the matrix's space and is transformed. Without it, a
  // body that has a matrix is centred on the matrix's translation row and the stored centre is
  // ignored.
  if (body->flags & CM_BODY_LOCAL_CENTRE) {
    mtx_transform_point(&centre, body->matrix, &body->centre);
    return centre;
  }
  return Vector3{body->matrix->m[3][0], body->matrix->m[3][1], body->matrix->m[3][2]};
}

// n counts through the whole chain. With bodies of 2 and 3 hits, n = 3 skips the first (before
// becomes 2) and asks the second for its hit 1. A negative n, or one at or past the total, returns
// 0.
int mdraw_chain_hit(const CollisionWorldBody* chain, int32_t n, CollisionHitRecord* out) {
  int32_t before = 0;
  for (const CollisionWorldBody* c = chain; c; c = c->child) {
    if (n >= before && n < before + c->probe_hits) {
      const CollisionProbe* probe = cm_probe_by_hit_body(c, n - before);
      if (!probe) return 0;
      // out may be null when the caller only wants to know whether the hit exists.
      if (out) *out = probe->hit;
      return 1;
    }
    before += c->probe_hits;
  }
  return 0;
}

// ---- pass setup ------------------------------------------------------------------------

void mdraw_pass_setup(MdrawPass* p) {
  const Render3DContext& r = g_r3d;
  // Off is -1 rather than 0 because 0 is a usable override value, for example fog forced off.
  p->cull_override_on = r.cull_override != -1;
  p->cull_override = r.cull_override;
  p->fog_override_on = r.fog_override != -1;
  p->fog_override = r.fog_override;
  p->alpha_test_pass = r.alpha_test_pass == 1;
  p->first_stage_only = r.first_stage_only == 1;
  p->shadow_pass = r.shadow_pass == 1;
  p->mirror_pass = r.mirror_pass == 1;
  p->pass = r.pass;
  p->view = cam_current();
  p->view_fog = env_fog_enabled(p->view);
  const Matrix4* placement;
  float far_distance;
  // Eye, planes and far distance must come from the same camera, since sorting and culling combine
  // them. The shadow pass is tested first and so wins if both pass switches are on.
  if (p->shadow_pass) {
    const int i = env_current_shadow();
    placement = cam_light_camera_mtx(p->view, i);
    p->planes = cam_light_frustum(p->view, i);
    far_distance = env_shadow_far(p->view, i);
  } else if (p->mirror_pass) {
    placement = cam_mirror_camera_mtx(p->view);
    p->planes = cam_mirror_frustum(p->view);
    far_distance = cam_far2(p->view);
  } else {
    // The camera-to-world slot: in the view-matrix camera mode the placement
    // record holds the view matrix, so the slot is the one that always is
    // the camera's own placement.
    placement = cam_camera_mtx(p->view);
    p->planes = cam_cull_frustum(p->view);
    far_distance = cam_far2(p->view);
  }
  // Row 3 of a placement matrix is its translation, here the position of the camera or light.
  p->eye = {placement->m[3][0], placement->m[3][1], placement->m[3][2]};
  p->far_sq = far_distance * far_distance;
}

// A sphere is outside once it lies wholly behind one plane. At signed distance -3 a radius of 2 is
// rejected (-3 < -2) and a radius of 5 is kept. This takes plane normals of unit length. Near a
// frustum corner a sphere can be kept though it is not visible, which costs a draw but loses
// nothing.
bool mdraw_outside(const FrustumPlanes* planes, const Vector3* c, float radius) {
  for (const Plane& pl : planes->plane) {
    if (pl.a * c->x + pl.b * c->y + pl.c * c->z + pl.d < -radius) return true;
  }
  return false;
}

const FrustumPlanes* mdraw_test_planes(FrustumPlanes* own, int view, const FrustumExtents* extents) {
  // Without extents the view's own cull frustum serves and own is not written. Otherwise the
  // planes are built from the given extents and the view matrix, with own passed as their storage,
  // so keep it alive while the result is in use. The result is null when the view has no matrix.
  if (!extents) return cam_cull_frustum(view);
  const Matrix4* view_mtx = cam_view_mtx(view);
  if (!view_mtx) return nullptr;
  Matrix4 proj, view_proj;
  frus_to_projection(&proj, extents);
  mtx_multiply(&view_proj, &proj, view_mtx);
  return frus_planes_from_matrix(own, &view_proj);
}

// ---- levels of detail, state keys and buckets -----------------------------------------

ResourceId mdraw_pick_lod(const MdrawPass* p, ResourceId forced, const MdrawLodRow rows[2], float dist_sq) {
  // A forced model applies only in the shadow and mirror passes; in the main pass it is ignored
  // and distance decides.
  if ((p->shadow_pass || p->mirror_pass) && forced != 0) return forced;
  ResourceId current = 0;
  // The last row whose threshold is reached wins, so rows must run from near to far. With
  // thresholds 0 and 400, a squared distance of 100 picks the first row and 900 the second. An
  // empty first row hides the second, and 0 means nothing is to be drawn at this distance.
  for (int r = 0; r < 2 && rows[r].model != 0; ++r)
    if (rows[r].threshold <= dist_sq) current = rows[r].model;
  return current;
}

uint32_t mdraw_state_key(uint32_t f, int shader_id) {
  // From bit 0 up: lighting, fog, blend (2-6), cull (7-9), alpha reference (10-12), z-write (13),
  // z function (14-16), point lights (17), shader id (18-31). The shader sits on top, so sorting
  // groups by shader first. mrf::kDefault with shader 0 gives 0x2E007. Filter, fill and billboard
  // mode are left out, so objects with equal keys can still differ in those.
  return ((f >> 1) & 1u) | ((f >> 4) & 1u) << 1 | r3d_field(f, mrf::kBlendShift, mrf::kBlendBits) << 2 |
         r3d_field(f, mrf::kCullShift, mrf::kCullBits) << 7 |
         r3d_field(f, mrf::kAlphaRefShift, mrf::kAlphaRefBits) << 10 | ((f >> 3) & 1u) << 13 |
         r3d_field(f, mrf::kZFuncShift, mrf::kZFuncBits) << 14 | ((f >> 2) & 1u) << 17 |
         (static_cast<uint32_t>(shader_id) & 0x3FFFu) << 18;
}

void mdraw_bucket_add(MdrawBuckets* b, ObjectRec* obj, uint32_t render_flags) {
  // Missing z-write is tested first, so an object that is also marked depth-sorted still goes to
  // the last bucket. The counts double as write positions and must start at zero for each run.
  if (!(render_flags & mrf::kZWrite)) {
    g_mdraw_bucket_depth[MDRAW_BUCKET_SIZE - 1 - b->nozw++] = obj;
  } else if (render_flags & mrf::kDepthSorted) {
    g_mdraw_bucket_depth[b->depth++] = obj;
  } else {
    g_mdraw_bucket_state[b->opaque++] = obj;
  }
}

int mdraw_bucket_finish(MdrawBuckets* b, bool opaque_by_key) {
  // By key, the opaque objects' scratch must hold state keys; otherwise distances. The other two
  // buckets are sorted by distance in both cases, so their scratch must hold distances.
  if (opaque_by_key)
    mdraw_sort_desc_key(g_mdraw_bucket_state, b->opaque);
  else
    mdraw_sort_asc_dist(g_mdraw_bucket_state, b->opaque);
  mdraw_sort_desc_dist(g_mdraw_bucket_depth, b->depth);
  // This bucket was filled downwards, so its first element is at MDRAW_BUCKET_SIZE - nozw: with 2
  // objects, the last two slots.
  mdraw_sort_desc_dist(&g_mdraw_bucket_depth[MDRAW_BUCKET_SIZE - b->nozw], b->nozw);
  // The sorted buckets are appended behind the opaque ones. With 3 opaque, 2 depth-sorted and 1
  // without z-write, they take slots 0-2, 3-4 and 5, and the answer is 6.
  int n = b->opaque;
  for (int k = 0; k < b->depth; ++k) g_mdraw_bucket_state[n++] = g_mdraw_bucket_depth[k];
  for (int k = 0; k < b->nozw; ++k)
    g_mdraw_bucket_state[n++] = g_mdraw_bucket_depth[MDRAW_BUCKET_SIZE - b->nozw + k];
  return n;
}

// ---- batch states ------------------------------------------------------------------------

void mdraw_model_states(IDirect3DDevice9* dev, const MdrawPass* p, bool cull_always, int samplers) {
  // Batch-wide starting states, written straight to the device; the per-object choices follow
  // later through gfx_set_state_group.
  dev->SetRenderState(D3DRS_LIGHTING, TRUE);
  dev->SetRenderState(D3DRS_ALPHAREF, 1);
  dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  // Without an override the cull mode is touched only when the caller asks for it, and is then set
  // from mode 0.
  if (p->cull_override_on || cull_always)
    dev->SetRenderState(D3DRS_CULLMODE, gfx_cull_mode(p->cull_override_on ? p->cull_override : 0));
  // Only the view's switch counts here; each object's own fog bit is applied when it is drawn.
  dev->SetRenderState(D3DRS_FOGENABLE, p->fog_override_on ? static_cast<DWORD>(p->fog_override)
                                                          : static_cast<DWORD>(p->view_fog != 0));
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  spr_modulate_stage(dev, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  // The layers past the first (normal, specular) are bound to stages 1 and
  // up for the shaders to read; the fixed-function draw must not blend them
  // in, whatever an earlier draw left on stage 1 (the billboards modulate).
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  for (int s = 0; s < samplers; ++s) {
    dev->SetSamplerState(static_cast<DWORD>(s), D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(static_cast<DWORD>(s), D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  }
  // The filters went behind the sampler cache, so its entries no longer say
  // what the device holds.
  gres_invalidate_samplers();
  // The render states above were also written past the state group's records, so these are dropped
  // too; otherwise the next gfx_set_state_group could skip a state the device no longer holds.
  gfx_invalidate_states();
}

void mdraw_close(IDirect3DDevice9* dev, const MdrawPass* p) {
  // Undoes what a batch leaves behind: bound textures, the selected shader and the alpha test that
  // mdraw_model_states turned on. Call it once after the last object of the batch.
  r3d_unbind_textures(dev);
  mdraw_bind_shader(0, nullptr, p->pass, shd_fvf_index(0x112), nullptr);
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
}

// ---- one model ---------------------------------------------------------------------------

namespace {

// Billboard turning of the world matrix: mode 1 takes the camera's rotation
// rows; any other mode keeps pitch and roll and turns the yaw towards the
// camera about the vertical axis, keeping the row lengths.
void billboard(Matrix4* world, uint32_t mode) {
  if (mode == 0) return;
  const Matrix4* camera = cam_cur_camera_mtx();
  if (!camera) return;
  if (mode == 1) {
    // Replacing rows 0-2 drops the model's own rotation and scale; row 3, its position, stays.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) world->m[r][c] = camera->m[r][c];
    return;
  }
  Vector3 pos, scales;
  EulerAngles angles;
  mtx_decompose(&pos, &angles, &scales, world);
  // The yaw of the line from camera to model: a model straight along +z from the camera gets 0,
  // one along +x gets pi/2.
  angles.y = std::atan2(pos.x - camera->m[3][0], pos.z - camera->m[3][2]);
  mtx_from_pos_euler(world, &pos, &angles);
  // The matrix rebuilt from position and angles has no scale, so the decomposed row lengths are
  // put back.
  mtx_scale_rows(world, world, &scales);
}

}  // namespace

// Draws one model and returns the number of subsets drawn, 0 when it is skipped. world is an
// in-out argument: billboard modes turn it in place, so pass a copy if the unturned matrix is
// still needed. bound_model carries the last model drawn from call to call within a batch and
// should start at 0; it may be null, and then the buffers are bound at every call.
int mdraw_model(IDirect3DDevice9* dev, ResourceId model, ResourceId texture_override, Matrix4* world,
                const AnimInstance* anim, const Material* material, const uint32_t* render_flags,
                int shadow_pass, int mirror_pass, int fog_override_on, int cull_override_on,
                int alpha_test_pass, int first_stage_only, int shader_id, const void* params,
                ResourceId* bound_model, float scalar, PointLight* const* lights, int light_count) {
  if (!dev || model == 0 || !render_flags || !world) return 0;
  const MeshBuffers* mesh = res_model_buffers(model);
  if (!mesh || !mesh->vertex_buffer) return 0;
  const uint32_t f = *render_flags;
  // Tested before the billboard step, so a model that this pass leaves out does not have its
  // matrix changed.
  if (shadow_pass && !(f & mrf::kShadowPass)) return 0;
  if (mirror_pass && !(f & mrf::kMirrorPass)) return 0;

  billboard(world, r3d_field(f, mrf::kBillboardShift, mrf::kBillboardBits));
  // Fixed function draws with the device's world transform whatever the
  // shader id asks for, and a shader ignores it, so it is always set.
  dev->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(world));

  const Render3DContext& r = g_r3d;
  // Vertices that carry their own diffuse colour are drawn unlit, whatever the render word says.
  const int lighting = (mesh->fvf & D3DFVF_DIFFUSE) ? 0 : ((f & mrf::kLighting) ? 1 : 0);
  const int fog =
      fog_override_on ? r.fog_override : r3d_object_fog(env_fog_enabled(cam_current()), (f & mrf::kFog) != 0);
  const int cull =
      cull_override_on ? r.cull_override : static_cast<int>(r3d_field(f, mrf::kCullShift, mrf::kCullBits));
  // The alpha-test pass replaces the object's own reference setting with 4.
  const int alpha_ref =
      alpha_test_pass ? 4 : static_cast<int>(r3d_field(f, mrf::kAlphaRefShift, mrf::kAlphaRefBits));
  // Only bit 0 of the answer is used, as the sign that the group or shader changed and must be
  // bound again.
  int changed = gfx_set_state_group(lighting, (f & mrf::kZWrite) != 0,
                                    static_cast<int>(r3d_field(f, mrf::kZFuncShift, mrf::kZFuncBits)), fog,
                                    static_cast<int>(r3d_field(f, mrf::kBlendShift, mrf::kBlendBits)), cull,
                                    static_cast<int>(r3d_field(f, mrf::kFillShift, mrf::kFillBits)),
                                    alpha_ref, shader_id) &
                1;
  // The state group knows nothing of the vertex format; without the binder
  // a model of another format would draw through the previous one's.
  const MeshBuffers* bound = bound_model && *bound_model > 0 ? res_model_buffers(*bound_model) : nullptr;
  // A null bound means no model has been drawn yet in this batch, which also forces a full bind.
  if (!bound || bound->decl_index != mesh->decl_index) changed = 1;
  // When nothing changed, -1 takes the place of the shader id, while the matrix, material,
  // animation and lights of this object are still handed over.
  shd_select(changed ? shader_id : -1, params, r.pass, static_cast<int>(mesh->decl_index), world, material,
             mesh, anim, scalar, lights, light_count);
  // A run of objects sharing one model and state binds the buffers once. bound_model is updated
  // only here, together with the stream, so it keeps naming what the device has bound.
  if (changed || !bound_model || *bound_model != model) {
    if (mesh->index_buffer) dev->SetIndices(mesh->index_buffer);
    dev->SetStreamSource(0, mesh->vertex_buffer, 0, mesh->stride);
    if (bound_model) *bound_model = model;
  }

  return mdraw_draw_subsets(dev, mesh, texture_override,
                            static_cast<int>(r3d_field(f, mrf::kFilterShift, mrf::kFilterBits)),
                            first_stage_only);
}

int mdraw_draw_subsets(IDirect3DDevice9* dev, const MeshBuffers* mesh, ResourceId texture_override,
                       int filter, int first_stage_only) {
  // Only the masked part of mesh_bits is the subset count; the other bits must not reach the loop.
  const int kept = static_cast<int>(mesh->mesh_bits & MESH_BITS_SUBSETS_MASK);
  int drawn = 0;
  for (int i = 0; i < kept && mesh->subsets; ++i) {
    const MeshSubset& s = mesh->subsets[i];
    // The layer count is clamped to 0-4, so -1 becomes 0 and 6 becomes 4; this bounds both the
    // texture_ids index and the stages used.
    int n = s.layer_count < 0 ? 0 : (s.layer_count > 4 ? 4 : s.layer_count);
    if (first_stage_only && n > 1) n = 1;
    for (int j = 0; j < n; ++j) {
      // The override replaces only the first layer of the first subset; later subsets and layers
      // keep their own textures.
      const ResourceId id = (i == 0 && j == 0 && texture_override != 0) ? texture_override : s.texture_ids[j];
      gres_bind_texture(dev, j, id < 1 ? nullptr : res_texture_object(id), filter);
    }
    // A subset without layers clears stage 0, or it would be drawn with the previous subset's
    // texture.
    if (n == 0) gres_bind_texture(dev, 0, nullptr, filter);
    // Without an index buffer, start_index is the first vertex to draw.
    if (mesh->index_buffer)
      dev->DrawIndexedPrimitive(static_cast<D3DPRIMITIVETYPE>(s.primitive_type), 0, s.min_index,
                                s.vertex_span, s.start_index, s.primitive_count);
    else
      dev->DrawPrimitive(static_cast<D3DPRIMITIVETYPE>(s.primitive_type), s.start_index, s.primitive_count);
    ++drawn;
    // Stages 1 and up are emptied after each subset so that one with fewer layers does not inherit
    // them. Stage 0 can stay, because the next subset binds or clears it.
    for (int j = n - 1; j >= 1; --j) gres_bind_texture(dev, j, nullptr, filter);
  }
  return drawn;
}

// ---- the custom-draw kind ------------------------------------------------------------

void mdraw_custom_attach(ObjectRec* obj) {
  // A fresh object is visible but draws nothing until it gets a callback, since mdraw_custom_draw
  // passes over a null one. collision must be null from the start because detach hands the object
  // to cdraw_free_collision.
  CustomDrawBody* b = obj_body<CustomDrawBody>(obj);
  r3d_body_defaults(&b->head);
  b->render_flags = CDRAW_DEFAULT_FLAGS;
  b->collision = nullptr;
  b->callback = nullptr;
  b->user_data = 0;
  b->has_cull_offset = 0;
  b->cull_offset = {0, 0, 0};
  b->cull_radius = 0.0f;
  b->default_texture = 0;
  obj_set_layer(obj, R3D_MODEL_LAYER);
  obj->flags |= OBJ_VISIBLE;
}

void mdraw_custom_detach(ObjectRec* obj) {
  // The collision body is all that is released here; whatever user_data refers to remains the
  // business of the code that set it.
  cdraw_free_collision(obj);
}

namespace {

// Files the run into the three buckets and answers the length of the draw
// order: opaque near to far, then depth-sorted and no-z-write far to near.
int bucket_custom(ObjectRec** run, int count, const MdrawPass& p) {
  MdrawBuckets buckets{};
  for (int k = 0; k < count; ++k) {
    ObjectRec* obj = run[k];
    CustomDrawBody* b = obj_body<CustomDrawBody>(obj);
    const Vector3 origin{b->head.world.m[3][0], b->head.world.m[3][1], b->head.world.m[3][2]};
    // Sorting goes by the world matrix's origin, while culling below uses the cull centre, which
    // can lie elsewhere. The distance must be in scratch before mdraw_bucket_finish sorts on it.
    mdraw_set_scratch_dist(obj, mdraw_dist_sq(&p.eye, &origin));
    if (b->render_flags & mrf::kFrustumCull) {
      // cull_centre is refreshed only for objects that ask for frustum culling; the light search
      // in mdraw_custom_draw therefore computes its own.
      cdraw_cull_centre(&b->cull_centre, obj);
      if (mdraw_outside(p.planes, &b->cull_centre, b->cull_radius)) continue;
    }
    mdraw_bucket_add(&buckets, obj, b->render_flags);
  }
  // false selects near to far for the opaque bucket, matching the distances stored above.
  return mdraw_bucket_finish(&buckets, false);
}

}  // namespace

void mdraw_custom_draw(ObjectRec** run, int count) {
  IDirect3DDevice9* dev = gfx_device();
  if (!dev || count <= 0) return;
  MdrawPass p;
  mdraw_pass_setup(&p);
  // n can be smaller than count because culled objects are not filed. From here on the shared
  // array, not run, gives the order.
  const int n = bucket_custom(run, count, p);

  const int custom_decl = shd_fvf_index(CDRAW_VERTEX_FVF);
  // Binding mode 0 first gives the batch a known shader and vertex format, which the -1 used below
  // for unchanged states builds on.
  mdraw_bind_shader(0, nullptr, p.pass, custom_decl, nullptr);
  mdraw_model_states(dev, &p, true, 1);

  for (int k = 0; k < n; ++k) {
    ObjectRec* obj = g_mdraw_bucket_state[k];
    CustomDrawBody* b = obj_body<CustomDrawBody>(obj);
    const uint32_t f = b->render_flags;
    // Skipped objects leave the state group untouched, so the next drawn one is compared with the
    // last one really drawn.
    if (!b->callback) continue;
    if (p.shadow_pass && !(f & mrf::kShadowPass)) continue;
    if (p.mirror_pass && !(f & mrf::kMirrorPass)) continue;
    // Fixed function draws with the device's world transform whatever the
    // shader id asks for (no shader can run here), so it is always set.
    dev->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&b->head.world));
    const int fog = r3d_object_fog(p.view_fog, (f & mrf::kFog) != 0);
    const int cull = p.cull_override_on ? p.cull_override
                                        : static_cast<int>(r3d_field(f, mrf::kCullShift, mrf::kCullBits));
    const int alpha_ref =
        p.alpha_test_pass ? 4 : static_cast<int>(r3d_field(f, mrf::kAlphaRefShift, mrf::kAlphaRefBits));
    const int changed = gfx_set_state_group(
        (f & mrf::kLighting) != 0, (f & mrf::kZWrite) != 0,
        static_cast<int>(r3d_field(f, mrf::kZFuncShift, mrf::kZFuncBits)), fog,
        static_cast<int>(r3d_field(f, mrf::kBlendShift, mrf::kBlendBits)), cull,
        static_cast<int>(r3d_field(f, mrf::kFillShift, mrf::kFillBits)), alpha_ref, b->head.shader_id);
    PointLight* lights[3];
    int light_count = 0;
    // At most the three nearest lights around the cull centre are passed on. Without the bit the
    // count stays 0 and the array is left unset, so it must not be read past light_count.
    if (f & mrf::kPointLights) {
      Vector3 centre;
      cdraw_cull_centre(&centre, obj);
      light_count = plight_nearest(lights, 3, p.view, &centre, b->cull_radius);
    }
    mdraw_bind_shader_lit((changed & 1) ? b->head.shader_id : -1, b->head.shader_params, p.pass, custom_decl,
                          &b->head.world, &b->head.material, lights, light_count);
    // The callback issues the actual drawing, after transform, states and shader are in place. It
    // must not start another batch draw that fills g_mdraw_bucket_state, because this loop is
    // still reading its order from there.
    b->callback(obj, b->user_data);
  }

  mdraw_close(dev, &p);
}
