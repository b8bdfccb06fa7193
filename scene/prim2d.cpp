/*
 * Draws coloured 2D lines and triangles as pooled objects of two registered classes. A draw call
 * such as p2d_line_draw creates an object, fills its body, shows it, marks it one-frame and files
 * it on a layer; the class's batch callback later turns a run of such objects into vertices
 * through prim_draw_run. Both classes share the same device setup and batching template, differing
 * in corner count and fog handling. The class ids live in one module record, so registration must
 * come before the first draw call.
 */
#include "scene/prim2d.h"

#include "compat/d3d9/d3d9.h"
#include "math/matrix.h"
#include "render/display.h"
#include "render/shader.h"
#include "render/states.h"
#include "render/texture.h"
#include "render/vertex_arrays.h"
#include "scene/prim_batch.h"
#include "scene/sprite.h"

namespace {

struct Prim2DModule {
  int32_t line_class;
  int32_t tri_class;
};

Prim2DModule g_prim2d;

constexpr int kDefaultLayer = 20;
constexpr int kFilterLinear = 1;
constexpr uint32_t kWhite = 0xFFFFFFFFu;

// The mode is stored unshifted in the masked bits, so draw_run can hand the masked value straight
// to gfx_blend_factors. Bits of a mode outside the mask are dropped, and the other flags survive.
void set_blend_bits(uint32_t* flags, int mode) {
  *flags = (*flags & ~P2D_BLEND_MASK) | (static_cast<uint32_t>(mode) & P2D_BLEND_MASK);
}

// A null point leaves the corner as it was, so a caller can move one end and keep the other.
void set_point(Vector3* dst, const Vector2* p) {
  if (p) p2d_vec3_set(dst, p->x, p->y, 0.0f);
}

// The common setup of both draws; fog is left alone for the triangles, and
// the alpha test as the frame left it.
void setup_states(IDirect3DDevice9* dev, bool set_fog) {
  Matrix4 identity;
  mtx_identity(&identity);
  dev->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&identity));
  p2d_bind_shader(0, nullptr, 0, shd_fvf_index(SCREEN_VERTEX_FVF), nullptr);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // This pair has to match blend mode 1: draw_run starts its batching with key 1, so leading
  // objects of that mode are drawn without setting any factors.
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  // With every depth test passing and no z written, what is drawn later covers what was drawn
  // earlier, whatever depth the scene left behind.
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  gres_bind_texture(dev, 0, nullptr, kFilterLinear);
  // The stage operations are set here rather than inherited from whatever
  // drew before: the device's defaults would take the alpha from the white
  // texture alone and ignore the vertex colours' alpha.
  spr_modulate_stage(dev, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  // Disabling stage 1 ends the texture cascade, so a second texture left by an earlier draw cannot
  // tint the result.
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  if (set_fog) dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
}

// Draws a run of primitives, one draw per run of equal blend mode and at most
// 4096 primitives per draw. Only x, y and the colour of each vertex are
// written: z and rhw keep the scratch array's preset, and the texture
// coordinates do not matter over the white texture.
template <class Body>
void draw_run(ObjectRec** run, int count, D3DPRIMITIVETYPE type, bool set_fog) {
  IDirect3DDevice9* dev = gfx_device();
  if (!dev || count <= 0) return;
  setup_states(dev, set_fog);
  auto key = [](const Body* b) { return b->flags & P2D_BLEND_MASK; };
  // The old key is ignored because both factors are set on every change.
  auto apply = [dev](uint32_t, uint32_t blend) {
    DWORD src = D3DBLEND_ONE;
    DWORD dest = D3DBLEND_ZERO;
    gfx_blend_factors(static_cast<int>(blend), &src, &dest);
    dev->SetRenderState(D3DRS_SRCBLEND, src);
    dev->SetRenderState(D3DRS_DESTBLEND, dest);
  };
  auto put = [](ScreenVertex& v, const Vector3& p, uint32_t colour) {
    v.x = p.x;
    v.y = p.y;
    v.colour = colour;
  };
  // Consecutive equal modes share a draw: modes 1, 1, 0, 1 give three draws, of 2, 1 and 1
  // primitives. The scratch array must hold three vertices per primitive for a full triangle draw,
  // 12288 at 4096 primitives.
  prim_draw_run<Body>(dev, run, count, type, gres_screen_vertices(), P2D_MAX_PRIMITIVES, 1, key, apply, put);
}

// Null when no object could be created. The one-frame mark is left to the callers, which set it
// after filling the body.
ObjectRec* make_one_frame(int group, int class_id) {
  ObjectRec* obj = obj_create(group);
  if (obj) obj_set_class(obj, class_id);
  return obj;
}

}  // namespace

// --------------------------------------------------------------- the lines

void p2d_line_register() {
  g_prim2d.line_class = 0;
  g_prim2d.line_class = obj_register_class(p2d_line_draw_batch, p2d_line_attach, nullptr, p2d_line_sort_key,
                                           sizeof(Line2DBody));
}

void p2d_tri_register() {
  g_prim2d.tri_class = 0;
  g_prim2d.tri_class =
      obj_register_class(p2d_tri_draw_batch, p2d_tri_attach, nullptr, p2d_tri_sort_key, sizeof(Tri2DBody));
}

int p2d_line_type_id() {
  return g_prim2d.line_class;
}
int p2d_tri_type_id() {
  return g_prim2d.tri_class;
}

Line2DBody* p2d_line_body(ObjectRec* obj) {
  return obj_body<Line2DBody>(obj);
}
Tri2DBody* p2d_tri_body(ObjectRec* obj) {
  return obj_body<Tri2DBody>(obj);
}

void p2d_line_attach(ObjectRec* obj) {
  Line2DBody* b = p2d_line_body(obj);
  b->colour0 = b->colour1 = kWhite;
  // Mode 1 is the one the batch setup already has in place.
  set_blend_bits(&b->flags, 1);
  obj_set_layer(obj, kDefaultLayer);
}

void p2d_tri_attach(ObjectRec* obj) {
  Tri2DBody* b = p2d_tri_body(obj);
  // Zeroed corners give a defined position to any corner whose point is later passed as null.
  b->p0 = b->p1 = b->p2 = {0.0f, 0.0f, 0.0f};
  b->colour0 = b->colour1 = b->colour2 = kWhite;
  set_blend_bits(&b->flags, 1);
  obj_set_layer(obj, kDefaultLayer);
}

// A constant key gives the blend mode no say in the order, so mixed modes cost extra draws rather
// than being regrouped.
uint32_t p2d_line_sort_key(ObjectRec*) {
  return 0;
}
uint32_t p2d_tri_sort_key(ObjectRec*) {
  return 0;
}
void p2d_line_term() {}
void p2d_tri_term() {}

void p2d_line_set_points(ObjectRec* obj, const Vector2* p0, const Vector2* p1) {
  Line2DBody* b = p2d_line_body(obj);
  set_point(&b->p0, p0);
  set_point(&b->p1, p1);
}

void p2d_line_set_colours(ObjectRec* obj, uint32_t c0, uint32_t c1) {
  Line2DBody* b = p2d_line_body(obj);
  b->colour0 = c0;
  b->colour1 = c1;
}

void p2d_line_set_blend(ObjectRec* obj, int mode) {
  set_blend_bits(&p2d_line_body(obj)->flags, mode);
}

void p2d_tri_set_points(ObjectRec* obj, const Vector2* p0, const Vector2* p1, const Vector2* p2) {
  Tri2DBody* b = p2d_tri_body(obj);
  set_point(&b->p0, p0);
  set_point(&b->p1, p1);
  set_point(&b->p2, p2);
}

void p2d_tri_set_colours(ObjectRec* obj, uint32_t c0, uint32_t c1, uint32_t c2) {
  Tri2DBody* b = p2d_tri_body(obj);
  b->colour0 = c0;
  b->colour1 = c1;
  b->colour2 = c2;
}

void p2d_tri_set_blend(ObjectRec* obj, int mode) {
  set_blend_bits(&p2d_tri_body(obj)->flags, mode);
}

void p2d_show(ObjectRec* obj) {
  obj->flags |= OBJ_VISIBLE;
}

ObjectRec* p2d_line_draw(int group, const Vector2* p0, uint32_t c0, const Vector2* p1, uint32_t c1,
                         int layer) {
  ObjectRec* obj = make_one_frame(group, g_prim2d.line_class);
  if (!obj) return nullptr;
  p2d_line_set_points(obj, p0, p1);
  p2d_line_set_colours(obj, c0, c1);
  p2d_show(obj);
  obj_mark_one_frame(obj);
  // The layer is set after the class, since attaching puts the object on the default layer 20. The
  // returned object is a one-frame one, so the pointer must not be kept for later frames.
  obj_set_layer(obj, layer);
  return obj;
}

ObjectRec* p2d_tri_draw(int group, const Vector2* p0, uint32_t c0, const Vector2* p1, uint32_t c1,
                        const Vector2* p2, uint32_t c2, int layer) {
  ObjectRec* obj = make_one_frame(group, g_prim2d.tri_class);
  if (!obj) return nullptr;
  p2d_tri_set_points(obj, p0, p1, p2);
  p2d_tri_set_colours(obj, c0, c1, c2);
  p2d_show(obj);
  obj_mark_one_frame(obj);
  obj_set_layer(obj, layer);
  return obj;
}

void p2d_line_draw_batch(ObjectRec** run, int count) {
  draw_run<Line2DBody>(run, count, D3DPT_LINELIST, true);
}

void p2d_tri_draw_batch(ObjectRec** run, int count) {
  draw_run<Tri2DBody>(run, count, D3DPT_TRIANGLELIST, false);
}

void p2d_bind_shader(int mode, const void* params, int count, int fvf_row, const Matrix4* world) {
  shd_select(mode, params, count, fvf_row, world, nullptr, nullptr, nullptr, 1.0f, nullptr, 0);
}

Vector3* p2d_vec3_set(Vector3* v, float x, float y, float z) {
  v->x = x;
  v->y = y;
  v->z = z;
  return v;
}
