// Model draw callbacks: the shared working arrays and sorts, the pass
// setup every 3D batch draw begins with, and the custom-draw kind's class
// behaviour.
#include "scene/model_draw.h"

#include <bit>
#include <cstring>

#include "render/display.h"
#include "render/shader.h"
#include "render/states.h"
#include "render/texture.h"
#include "resources/mesh_list.h"
#include "scene/camera.h"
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
ObjectRec* g_mdraw_bucket_depth[MDRAW_BUCKET_SIZE];
int32_t g_mdraw_sort_lo[MDRAW_SORT_STACK];
int32_t g_mdraw_sort_hi[MDRAW_SORT_STACK];

int32_t* mdraw_sort_stack_lo() {
  return g_mdraw_sort_lo;
}
int32_t* mdraw_sort_stack_hi() {
  return g_mdraw_sort_hi;
}
ObjectRec** mdraw_cull_list() {
  return g_mdraw_bucket_state;
}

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

template <class T, class Precedes>
void quicksort(T** items, int count, Precedes precedes) {
  ptr_quicksort(items, count, precedes, g_mdraw_sort_lo, g_mdraw_sort_hi, MDRAW_SORT_STACK, kSmallRange);
}

float entry_dist(const MeshEntry* e) {
  return std::bit_cast<float>(e->sort_value);
}

}  // namespace

void mdraw_sort_desc_dist(ObjectRec** items, int count) {
  quicksort(items, count, [](const ObjectRec* a, const ObjectRec* b) {
    return mdraw_scratch_dist(a) > mdraw_scratch_dist(b);
  });
}
void mdraw_sort_desc_key(ObjectRec** items, int count) {
  quicksort(items, count, [](const ObjectRec* a, const ObjectRec* b) { return a->scratch > b->scratch; });
}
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

float mdraw_dist_sq(const Vector3* a, const Vector3* b) {
  const float dx = a->x - b->x, dy = a->y - b->y, dz = a->z - b->z;
  return dx * dx + dy * dy + dz * dz;
}

// ---- shader binder -----------------------------------------------------------------

void mdraw_bind_shader(int mode, const void* params, int pass, int decl_index, const Matrix4* world) {
  shd_select(mode, params, pass, decl_index, world, nullptr, nullptr, nullptr, 1.0f, nullptr, 0);
}

void mdraw_bind_shader_lit(int mode, const void* params, int pass, int decl_index, const Matrix4* world,
                           const Material* material, PointLight* const* lights, int light_count) {
  shd_select(mode, params, pass, decl_index, world, material, nullptr, nullptr, 1.0f, lights, light_count);
}

// ---- pass setup ------------------------------------------------------------------------

void mdraw_pass_setup(MdrawPass* p) {
  const Render3DContext& r = g_r3d;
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
  p->eye = {placement->m[3][0], placement->m[3][1], placement->m[3][2]};
  p->far_sq = far_distance * far_distance;
}

bool mdraw_outside(const FrustumPlanes* planes, const Vector3* c, float radius) {
  for (const Plane& pl : planes->plane) {
    if (pl.a * c->x + pl.b * c->y + pl.c * c->z + pl.d < -radius) return true;
  }
  return false;
}

// ---- the custom-draw kind ------------------------------------------------------------

void mdraw_custom_attach(ObjectRec* obj) {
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
  cdraw_free_collision(obj);
}

namespace {

// Distributes the run into the three buckets and writes the draw order into
// g_mdraw_bucket_state: opaque near to far, then depth-sorted and then
// no-z-write objects, each far to near. Answers the number of objects.
int bucket_custom(ObjectRec** run, int count, const MdrawPass& p) {
  int opaque = 0, depth = 0, nozw = 0;
  for (int k = 0; k < count; ++k) {
    ObjectRec* obj = run[k];
    CustomDrawBody* b = obj_body<CustomDrawBody>(obj);
    const Vector3 origin{b->head.world.m[3][0], b->head.world.m[3][1], b->head.world.m[3][2]};
    mdraw_set_scratch_dist(obj, mdraw_dist_sq(&p.eye, &origin));
    if (b->render_flags & mrf::kFrustumCull) {
      cdraw_cull_centre(&b->cull_centre, obj);
      if (mdraw_outside(p.planes, &b->cull_centre, b->cull_radius)) continue;
    }
    if (!(b->render_flags & mrf::kZWrite)) {
      g_mdraw_bucket_depth[MDRAW_BUCKET_SIZE - 1 - nozw++] = obj;
    } else if (b->render_flags & mrf::kDepthSorted) {
      g_mdraw_bucket_depth[depth++] = obj;
    } else {
      g_mdraw_bucket_state[opaque++] = obj;
    }
  }
  mdraw_sort_asc_dist(g_mdraw_bucket_state, opaque);
  mdraw_sort_desc_dist(g_mdraw_bucket_depth, depth);
  mdraw_sort_desc_dist(&g_mdraw_bucket_depth[MDRAW_BUCKET_SIZE - nozw], nozw);
  int n = opaque;
  for (int k = 0; k < depth; ++k) g_mdraw_bucket_state[n++] = g_mdraw_bucket_depth[k];
  for (int k = 0; k < nozw; ++k)
    g_mdraw_bucket_state[n++] = g_mdraw_bucket_depth[MDRAW_BUCKET_SIZE - nozw + k];
  return n;
}

}  // namespace

void mdraw_custom_draw(ObjectRec** run, int count) {
  IDirect3DDevice9* dev = gfx_device();
  if (!dev || count <= 0) return;
  MdrawPass p;
  mdraw_pass_setup(&p);
  const int n = bucket_custom(run, count, p);

  dev->SetRenderState(D3DRS_LIGHTING, TRUE);
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  dev->SetRenderState(D3DRS_ALPHAREF, 1);
  dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  dev->SetRenderState(D3DRS_CULLMODE, gfx_cull_mode(p.cull_override_on ? p.cull_override : 0));
  dev->SetRenderState(D3DRS_FOGENABLE, p.fog_override_on ? static_cast<DWORD>(p.fog_override)
                                                         : static_cast<DWORD>(p.view_fog != 0));
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  const int custom_decl = shd_fvf_index(CDRAW_VERTEX_FVF);
  mdraw_bind_shader(0, nullptr, p.pass, custom_decl, nullptr);
  spr_modulate_stage(dev, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  // The filters were set behind the sampler cache.
  gres_invalidate_samplers();
  gfx_invalidate_states();

  for (int k = 0; k < n; ++k) {
    ObjectRec* obj = g_mdraw_bucket_state[k];
    CustomDrawBody* b = obj_body<CustomDrawBody>(obj);
    const uint32_t f = b->render_flags;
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
    if (f & mrf::kPointLights) {
      Vector3 centre;
      cdraw_cull_centre(&centre, obj);
      light_count = plight_nearest(lights, 3, p.view, &centre, b->cull_radius);
    }
    mdraw_bind_shader_lit((changed & 1) ? b->head.shader_id : -1, b->head.shader_params, p.pass, custom_decl,
                          &b->head.world, &b->head.material, lights, light_count);
    b->callback(obj, b->user_data);
  }

  r3d_unbind_textures(dev);
  mdraw_bind_shader(0, nullptr, p.pass, shd_fvf_index(0x112), nullptr);
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
}
