// 3D core: class registration of the model kinds, the pass overrides, the
// attachment pool and the 3D pass.
#include "scene/model3d.h"

#include <bit>
#include <cstring>

#include "math/matrix.h"
#include "platform/engine.h"
#include "render/display.h"
#include "render/shader.h"
#include "render/states.h"
#include "render/texture.h"
#include "scene/animated_model.h"
#include "scene/billboard.h"
#include "scene/camera.h"
#include "scene/custom_draw.h"
#include "scene/light.h"
#include "scene/mesh_list_object.h"
#include "scene/model3d_internal.h"
#include "scene/model_draw.h"
#include "scene/object.h"
#include "scene/static_model.h"

Render3DContext g_r3d;
AttachmentPool g_r3d_attachments;

namespace {

// Zero cannot serve as off here: a cull or fog override of 0 is live and replaces the objects' own
// setting. That is why r3d_register_types calls this after its memset.
void overrides_off() {
  Render3DContext& r = g_r3d;
  r.cull_override = r.fog_override = r.alpha_test_pass = r.premultiplied = -1;
  r.first_stage_only = r.shadow_pass = r.mirror_pass = -1;
}

// The pointer is reinterpreted, not copied, so Matrix4 has to keep the D3DMATRIX layout of sixteen
// floats by rows, with the translation in row 3.
const D3DMATRIX* d3d(const Matrix4* m) {
  return reinterpret_cast<const D3DMATRIX*>(m);
}

D3DCOLORVALUE colour_value(const float* rgba) {
  return {rgba[0], rgba[1], rgba[2], rgba[3]};
}

// Alpha sits in the top byte but goes last in the result: 0x80FF0000 becomes r 1.0, g 0, b 0 and a
// 128/255, about 0.502.
D3DCOLORVALUE colour_value(uint32_t argb) {
  return {static_cast<float>((argb >> 16) & 0xFF) / 255.0f, static_cast<float>((argb >> 8) & 0xFF) / 255.0f,
          static_cast<float>(argb & 0xFF) / 255.0f, static_cast<float>(argb >> 24) / 255.0f};
}

}  // namespace

// ---- materials -------------------------------------------------------------

int material_is_default(const Material* m) {
  const Material& d = kDefaultMaterial;
  // The fields are compared exactly, so a material filled by hand with the default values counts
  // as default too.
  return m->ambient == d.ambient && m->diffuse == d.diffuse && m->emissive == d.emissive &&
         m->specular == d.specular && m->power == d.power && m->intensity == d.intensity;
}

Material* material_set(Material* m, uint32_t ambient, uint32_t diffuse, uint32_t emissive, uint32_t specular,
                       float power, float intensity) {
  *m = {ambient, diffuse, emissive, specular, power, intensity};
  return m;
}

void r3d_body_set_shader(ModelBody* body, int shader, const void* params, int length) {
  // The id is cut to 16 bits, so it has to fit an int16_t. Parameter bytes beyond the copied
  // length keep their old content: 16 new bytes leave bytes 16 to 39 from the previous call.
  body->shader_id = static_cast<int16_t>(shader);
  // The record holds 40 parameter bytes: a longer length copies those, and a
  // length of 0 or below (or no parameters) copies nothing.
  if (params && length > 0)
    std::memcpy(body->shader_params, params,
                static_cast<size_t>(length < R3D_SHADER_PARAM_BYTES ? length : R3D_SHADER_PARAM_BYTES));
}

// Sets only the shared head; a kind's attach callback sets its own fields itself, as
// mdraw_custom_attach does after this call.
void r3d_body_defaults(ModelBody* body) {
  body->shader_id = 0;
  body->material_is_default = 1;
  std::memset(body->shader_params, 0, sizeof body->shader_params);
  body->material = kDefaultMaterial;
  body->shader_scalar = 1.0f;
  mtx_identity(&body->world);
}

// ---- module hooks ------------------------------------------------------------

void r3d_register_types() {
  std::memset(&g_r3d, 0, sizeof g_r3d);
  // The four model kinds in the engine's order: custom draw, animated,
  // static, mesh list.
  g_r3d.custom_class = obj_register_class(mdraw_custom_draw, mdraw_custom_attach, mdraw_custom_detach,
                                          nullptr, sizeof(CustomDrawBody));
  g_r3d.anim_class = obj_register_class(mdraw_anim_draw, mdraw_anim_attach, mdraw_anim_detach, nullptr,
                                        sizeof(AnimatedModelBody));
  g_r3d.static_class = obj_register_class(mdraw_static_draw, mdraw_static_attach, mdraw_static_detach,
                                          nullptr, sizeof(StaticModelBody));
  g_r3d.meshlist_class = obj_register_class(mdraw_meshlist_draw, mdraw_meshlist_attach, mdraw_meshlist_detach,
                                            nullptr, sizeof(MeshListBody));
  g_r3d.pass = 0;
  overrides_off();
}

void r3d_term() {}

void r3d_reset_attachments() {
  AttachmentPool& p = g_r3d_attachments;
  // Takes back the whole pool at once, nodes in use included, so an Attachment pointer kept from
  // before must not be used afterwards. The loop then links the nodes in array order: node 0 has
  // no prev and node 255 no next.
  std::memset(&p, 0, sizeof p);
  for (int i = 0; i < R3D_ATTACHMENT_COUNT; ++i) {
    p.nodes[i].prev = i > 0 ? &p.nodes[i - 1] : nullptr;
    p.nodes[i].next = i + 1 < R3D_ATTACHMENT_COUNT ? &p.nodes[i + 1] : nullptr;
  }
  p.free = &p.nodes[0];
  p.used = nullptr;
  p.used_count = 0;
}

void r3d_reset2() {
  r3d_reset_attachments();
}

void r3d_update() {}

void r3d_reset_stats() {
  g_r3d.draw_calls = 0;
  g_r3d.custom_batches = 0;
  g_r3d.primitives = 0;
  bb_reset_counters();
}

void r3d_draw_stats() {
  // The statistics overlay reads where it would draw and draws nothing.
  (void)eng_screen_height();
  (void)eng_bitmap_text_list();
}

int r3d_custom_class() {
  return g_r3d.custom_class;
}

// ---- the 3D pass ---------------------------------------------------------------

void r3d_begin_view(int view, int pass) {
  Render3DContext& r = g_r3d;
  // The pass number is stored before the device check, so r3d_pass answers it even when there is
  // no device.
  r.pass = pass;
  // Shadow wins when both overrides are 1. mdraw_pass_setup keeps the same precedence, so its
  // culling planes and eye belong to the matrices set here.
  const bool shadow = r.shadow_pass == 1;
  const bool mirror = !shadow && r.mirror_pass == 1;
  // Has to come before the cam_cur_ calls, which take no view, and before the batch draws, which
  // ask cam_current for theirs.
  cam_set_current(view);
  IDirect3DDevice9* dev = gfx_device();
  if (!dev) return;

  if (shadow) {
    const int i = env_current_shadow();
    // The matrices go out twice, to the device for fixed-function draws and to the shader module
    // for shaded ones, so that both use the same camera.
    dev->SetTransform(D3DTS_PROJECTION, d3d(cam_light_proj_mtx(view, i)));
    dev->SetTransform(D3DTS_VIEW, d3d(cam_light_view_mtx(view, i)));
    shd_set_camera_matrices(cam_cur_light_view_mtx(i), cam_cur_light_camera_mtx(i), cam_cur_light_proj_mtx(i),
                            cam_cur_light_proj_view_mtx(i), cam_cur_light_view_proj_mtx(i));
    shd_set_depth_range(env_shadow_near(view, i), env_shadow_far(view, i));
  } else if (mirror) {
    dev->SetTransform(D3DTS_PROJECTION, d3d(cam_mirror_proj_mtx(view)));
    dev->SetTransform(D3DTS_VIEW, d3d(cam_mirror_view_mtx(view)));
    shd_set_camera_matrices(cam_cur_mirror_view_mtx(), cam_cur_mirror_camera_mtx(), cam_cur_mirror_proj_mtx(),
                            cam_cur_mirror_proj_view_mtx(), cam_cur_mirror_view_proj_mtx());
    shd_set_depth_range(cam_near(view), cam_far(view));
  } else {
    dev->SetTransform(D3DTS_PROJECTION, d3d(cam_proj_mtx(view)));
    dev->SetTransform(D3DTS_VIEW, d3d(cam_view_mtx(view)));
    shd_set_camera_matrices(cam_cur_view_mtx(), cam_cur_camera_mtx(), cam_cur_proj_mtx(),
                            cam_cur_proj_view_mtx(), cam_cur_view_proj_mtx());
    shd_set_depth_range(cam_near(view), cam_far(view));
  }

  dev->SetRenderState(D3DRS_LIGHTING, TRUE);
  dev->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
  // With the global ambient at 0, the ambient part of fixed-function lighting comes only from the
  // Ambient colour of light 0 below.
  dev->SetRenderState(D3DRS_AMBIENT, 0);

  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = colour_value(env_diffuse_rgba(view));
  light.Specular = colour_value(env_specular_rgba(view));
  light.Ambient = colour_value(env_ambient_rgba(view));
  // Direct3D ignores Position and Range for a directional light; only Direction and the colours
  // count.
  light.Position = {0.0f, 1.0f, 0.0f};
  const Vector3* dir = env_light_dir(view);
  light.Direction = {dir->x, dir->y, dir->z};
  light.Range = 1.0f;
  dev->LightEnable(0, TRUE);
  dev->SetLight(0, &light);

  r3d_set_default_material(dev);
  r3d_set_fog(view);
}

void r3d_end_view() {
  // Overrides last for one pass. They are dropped here even without a device, so a shadow or
  // mirror pass has to set its override again before the next r3d_begin_view.
  overrides_off();
  if (IDirect3DDevice9* dev = gfx_device()) {
    dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    r3d_unbind_textures(dev);
  }
  // Fog and lighting were switched off behind the state cache; the next
  // state group must send what it asks for.
  gfx_invalidate_states();
}

void r3d_set_default_material(IDirect3DDevice9* device) {
  r3d_set_material_argb(device, 0x00FFFFFF, 0xFFFFFFFF, 0, 0, 0.0f);
}

void r3d_set_material_argb(IDirect3DDevice9* device, uint32_t ambient, uint32_t diffuse, uint32_t emissive,
                           uint32_t specular, float power) {
  if (!device) return;
  D3DMATERIAL9 m{};
  m.Diffuse = colour_value(diffuse);
  m.Ambient = colour_value(ambient);
  m.Specular = colour_value(specular);
  m.Emissive = colour_value(emissive);
  m.Power = power;
  device->SetMaterial(&m);
}

void r3d_set_fog(int view) {
  IDirect3DDevice9* dev = gfx_device();
  if (!dev) return;
  // Only the fog's parameters are set here; whether fog is on is decided by the draws.
  dev->SetRenderState(D3DRS_FOGCOLOR, env_fog_colour(view));
  // SetRenderState takes a DWORD, so the floats go as their bit pattern: 1.0f as 0x3F800000. A
  // numeric cast would send 1, which the device would read as a float next to zero.
  dev->SetRenderState(D3DRS_FOGSTART, std::bit_cast<DWORD>(env_fog_start(view)));
  dev->SetRenderState(D3DRS_FOGEND, std::bit_cast<DWORD>(env_fog_end(view)));
  dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_LINEAR);
  dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
  dev->SetRenderState(D3DRS_RANGEFOGENABLE, FALSE);
}

void r3d_unbind_textures(IDirect3DDevice9* device) {
  for (int stage = 0; stage < GFX_STAGE_COUNT; ++stage) gres_bind_texture(device, stage, nullptr, 1);
}

// ---- overrides -------------------------------------------------------------------

Render3DContext* r3d_set_cull_override(int32_t value) {
  // This and the setters below return the live context, not the earlier value, so a caller that
  // wants to put an override back has to read it first.
  g_r3d.cull_override = value;
  return &g_r3d;
}
Render3DContext* r3d_set_fog_override(int32_t value) {
  g_r3d.fog_override = value;
  return &g_r3d;
}
Render3DContext* r3d_set_alpha_test_pass(int32_t value) {
  g_r3d.alpha_test_pass = value;
  return &g_r3d;
}
Render3DContext* r3d_set_premultiplied(int32_t value) {
  g_r3d.premultiplied = value;
  return &g_r3d;
}
Render3DContext* r3d_set_first_stage_only(int32_t value) {
  g_r3d.first_stage_only = value;
  return &g_r3d;
}
Render3DContext* r3d_set_shadow_pass(int32_t value) {
  g_r3d.shadow_pass = value;
  return &g_r3d;
}
Render3DContext* r3d_set_mirror_pass(int32_t value) {
  g_r3d.mirror_pass = value;
  return &g_r3d;
}
int32_t r3d_alpha_test_pass() {
  return g_r3d.alpha_test_pass;
}
int32_t r3d_premultiplied() {
  return g_r3d.premultiplied;
}
int32_t r3d_shadow_pass() {
  return g_r3d.shadow_pass;
}
int32_t r3d_mirror_pass() {
  return g_r3d.mirror_pass;
}
int32_t r3d_pass() {
  return g_r3d.pass;
}

int r3d_object_fog(int view_fog, int object_fog) {
  // The override is returned as it stands and outranks both switches: 0 turns fog off for an
  // object with its fog bit set, and 1 forces fog where the view has none.
  if (g_r3d.fog_override != -1) return g_r3d.fog_override;
  return view_fog && object_fog ? 1 : 0;
}
