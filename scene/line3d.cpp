// 3D lines and triangles: two one-frame object classes drawn in batches of
// world vertices from the shared scratch array.
#include "scene/line3d.h"

#include <cmath>

#include "compat/d3d9/d3d9.h"
#include "math/matrix.h"
#include "render/display.h"
#include "render/shader.h"
#include "render/states.h"
#include "render/texture.h"
#include "render/vertex_arrays.h"
#include "scene/camera.h"
#include "scene/model3d.h"
#include "scene/model_draw.h"
#include "scene/prim_batch.h"
#include "scene/sprite.h"

namespace {

// Holds the two class ids that obj_register_class returns. They stay 0 until l3d_line_register and
// l3d_tri_register have run, so both must run before anything is drawn or a type id is compared.
struct Line3DModule {
  int32_t line_class;
  int32_t tri_class;
};

Line3DModule g_line3d;

constexpr uint32_t kWhite = 0xFFFFFFFFu;

// Packs the three state fields into a fresh word. It starts from 0, so nothing of an earlier flags
// value survives.
uint32_t make_flags(int blend, int zwrite, int zfunc) {
  uint32_t f = r3d_with_field(0, L3D_BLEND_SHIFT, L3D_BLEND_BITS, static_cast<uint32_t>(blend));
  f = r3d_with_field(f, L3D_ZWRITE_SHIFT, L3D_ZWRITE_BITS, static_cast<uint32_t>(zwrite));
  return r3d_with_field(f, L3D_ZFUNC_SHIFT, L3D_ZFUNC_BITS, static_cast<uint32_t>(zfunc));
}

// Rewrites one field in place, so each setter can change its own state without touching the other
// two.
void set_field(uint32_t* flags, int shift, int bits, int value) {
  *flags = r3d_with_field(*flags, shift, bits, static_cast<uint32_t>(value));
}

// Draws a run: one DrawPrimitiveUP per stretch of equal blend, z-write and
// z-compare, and at most 4096 primitives each.
template <class Body>
void draw_run(ObjectRec** run, int count, D3DPRIMITIVETYPE type, DWORD zfunc) {
  IDirect3DDevice9* dev = gfx_device();
  if (!dev || count <= 0) return;
  Matrix4 identity;
  // The points are stored in world space and copied unchanged into the vertices, so the world
  // transform has to be identity.
  mtx_identity(&identity);
  dev->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&identity));
  // The declaration index comes from WORLD_VERTEX_FVF and has to describe the WorldVertex layout
  // that put fills below.
  l3d_bind_shader(0, nullptr, 0, shd_fvf_index(WORLD_VERTEX_FVF), nullptr);
  // The blend and z-write states set here must agree with the starting state word given to
  // prim_draw_run. That word claims blend 1 and z-write 1, and apply sends only differences, so a
  // mismatch would stay on the device for objects that use those values.
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  dev->SetRenderState(D3DRS_ZFUNC, zfunc);
  // With culling off, a triangle shows from both sides and its corners may come in either winding.
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
  gres_bind_texture(dev, 0, nullptr, 1);
  // Vertex alpha must reach the blend: the stage modulates the (white)
  // texture with the vertex colour in colour and alpha, whatever drew before.
  spr_modulate_stage(dev, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  // With lighting off, the vertex colours reach the texture stage as given.
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);

  // The state word: blend, z-write and z-compare; the tracked z-compare
  // starts at none (kNoCompare), so the first object always sets it.
  constexpr uint32_t kNoCompare = 0xFF;
  // Blend sits in bits 0-7, z-write in bits 8-15 and z-compare from bit 16 up. A line with the
  // flags of l3d_line_attach gives 1 | 1 << 8 | 7 << 16 = 0x070101. Objects with equal keys can
  // share a draw.
  auto key = [](const Body* b) {
    return r3d_field(b->flags, L3D_BLEND_SHIFT, L3D_BLEND_BITS) |
           r3d_field(b->flags, L3D_ZWRITE_SHIFT, L3D_ZWRITE_BITS) << 8 |
           r3d_field(b->flags, L3D_ZFUNC_SHIFT, L3D_ZFUNC_BITS) << 16;
  };
  // Sends only the states that differ between two keys. Going from the starting word 0xFF0101 to
  // 0x070101 leaves blend and z-write alone and sets just D3DRS_ZFUNC.
  auto apply = [dev](uint32_t was, uint32_t now) {
    const uint32_t blend = now & 0xFF, zwrite = (now >> 8) & 0xFF, zcmp = now >> 16;
    if (blend != (was & 0xFF)) {
      DWORD src = D3DBLEND_ONE, dest = D3DBLEND_ZERO;
      gfx_blend_factors(static_cast<int>(blend), &src, &dest);
      dev->SetRenderState(D3DRS_SRCBLEND, src);
      dev->SetRenderState(D3DRS_DESTBLEND, dest);
    }
    if (zwrite != ((was >> 8) & 0xFF)) dev->SetRenderState(D3DRS_ZWRITEENABLE, zwrite);
    if (zcmp != (was >> 16)) dev->SetRenderState(D3DRS_ZFUNC, gfx_compare_func(static_cast<int32_t>(zcmp)));
  };
  auto put = [](WorldVertex& v, const Vector3& p, uint32_t colour) {
    // The scratch is shared with the other 3D draws of the frame: texture
    // coordinates another draw left there (not always numbers) must not
    // reach the sampler.
    v = WorldVertex{};
    v.x = p.x;
    v.y = p.y;
    v.z = p.z;
    v.colour = colour;
  };
  prim_draw_run<Body>(dev, run, count, type, gres_world_vertices(), L3D_MAX_PRIMITIVES,
                      1 | 1 << 8 | kNoCompare << 16, key, apply, put);
}

// Returns null when no object can be created, and the draw functions pass that null on to their
// caller.
ObjectRec* make_one_frame(int group, int class_id) {
  ObjectRec* obj = obj_create(group);
  if (!obj) return nullptr;
  obj_set_class(obj, class_id);
  l3d_set_visible(obj);
  obj_mark_one_frame(obj);
  return obj;
}

}  // namespace

void l3d_line_register() {
  g_line3d.line_class = obj_register_class(l3d_line_draw_batch, l3d_line_attach, nullptr, l3d_line_sort_key,
                                           sizeof(Line3DBody));
}

void l3d_tri_register() {
  g_line3d.tri_class =
      obj_register_class(l3d_tri_draw_batch, l3d_tri_attach, nullptr, l3d_tri_sort_key, sizeof(Tri3DBody));
}

// Nothing to release: the module state is just two integer ids.
void l3d_line_term() {}
void l3d_tri_term() {}

int l3d_line_type_id() {
  return g_line3d.line_class;
}
int l3d_tri_type_id() {
  return g_line3d.tri_class;
}

void l3d_line_attach(ObjectRec* obj) {
  Line3DBody* b = l3d_line_body(obj);
  b->colour0 = b->colour1 = kWhite;
  b->flags = make_flags(1, 1, 7);
  obj_set_layer(obj, L3D_LAYER);
}

// All three corners start at the origin, so the triangle has no area until its points are set.
void l3d_tri_attach(ObjectRec* obj) {
  Tri3DBody* b = l3d_tri_body(obj);
  b->p0 = b->p1 = b->p2 = {0, 0, 0};
  b->colour0 = b->colour1 = b->colour2 = kWhite;
  b->flags = make_flags(1, 1, 1);
  obj_set_layer(obj, L3D_LAYER);
}

void l3d_line_draw_batch(ObjectRec** run, int count) {
  draw_run<Line3DBody>(run, count, D3DPT_LINELIST, D3DCMP_ALWAYS);
}

void l3d_tri_draw_batch(ObjectRec** run, int count) {
  draw_run<Tri3DBody>(run, count, D3DPT_TRIANGLELIST, D3DCMP_LESS);
}

// Every line gets the same key, so distance from the camera plays no part in it.
uint32_t l3d_line_sort_key(ObjectRec*) {
  return 0;
}

// The key is the distance from the camera to the triangle's centre as a fraction of the far
// distance, scaled to 16 bits, so it grows with distance. At distance 250 with a far plane of
// 1000, 0.25 * 65535 gives 16383.
uint32_t l3d_tri_sort_key(ObjectRec* obj) {
  const Tri3DBody* b = l3d_tri_body(obj);
  // The key is measured from the view current at the time of the call, so the same triangle can
  // get a different key in another view.
  const int view = cam_current();
  // The factor is slightly above one third: coordinates summing to 900 give 300.06, not 300. That
  // is close enough for ordering, but this is not an exact centroid.
  const Vector3 c{(b->p0.x + b->p1.x + b->p2.x) * 0.3334f, (b->p0.y + b->p1.y + b->p2.y) * 0.3334f,
                  (b->p0.z + b->p1.z + b->p2.z) * 0.3334f};
  const Matrix4* placement = cam_camera_mtx(view);
  // Row 3 of the camera matrix is its translation, which is the camera position.
  const float dx = c.x - placement->m[3][0], dy = c.y - placement->m[3][1], dz = c.z - placement->m[3][2];
  float d = std::sqrt(dx * dx + dy * dy + dz * dz) / cam_far(view);
  // A far plane of 0 gives no usable depth: such triangles all count as near.
  if (!(d > 0.0f)) d = 0.0f;
  // Without this clamp the 16-bit mask would wrap: a ratio of 1.5 gives 98302, which masks to
  // 32766 and would rank the triangle among much nearer ones.
  if (d > 1.0f) d = 1.0f;
  return static_cast<uint32_t>(d * 65535.0f) & 0xFFFFu;
}

// The object lasts one frame, so a lasting line must be drawn again each frame and the returned
// pointer must not be kept. Until it is drawn, the setters can still change its state.
ObjectRec* l3d_line_draw(int group, const Vector3* p0, uint32_t colour0, const Vector3* p1,
                         uint32_t colour1) {
  ObjectRec* obj = make_one_frame(group, g_line3d.line_class);
  if (!obj) return nullptr;
  l3d_line_set_points(obj, p0, p1);
  l3d_line_set_colours(obj, colour0, colour1);
  return obj;
}

ObjectRec* l3d_tri_draw(int group, const Vector3* p0, uint32_t colour0, const Vector3* p1, uint32_t colour1,
                        const Vector3* p2, uint32_t colour2) {
  ObjectRec* obj = make_one_frame(group, g_line3d.tri_class);
  if (!obj) return nullptr;
  l3d_tri_set_points(obj, p0, p1, p2);
  l3d_tri_set_colours(obj, colour0, colour1, colour2);
  return obj;
}

// A null point leaves that end where it was, so one end can be moved alone.
void l3d_line_set_points(ObjectRec* obj, const Vector3* p0, const Vector3* p1) {
  if (!obj) return;
  Line3DBody* b = l3d_line_body(obj);
  if (p0) b->p0 = *p0;
  if (p1) b->p1 = *p1;
}

// Both colours are always replaced; there is no way to keep one, unlike the points.
void l3d_line_set_colours(ObjectRec* obj, uint32_t c0, uint32_t c1) {
  if (!obj) return;
  l3d_line_body(obj)->colour0 = c0;
  l3d_line_body(obj)->colour1 = c1;
}

void l3d_tri_set_points(ObjectRec* obj, const Vector3* p0, const Vector3* p1, const Vector3* p2) {
  if (!obj) return;
  Tri3DBody* b = l3d_tri_body(obj);
  if (p0) b->p0 = *p0;
  if (p1) b->p1 = *p1;
  if (p2) b->p2 = *p2;
}

void l3d_tri_set_colours(ObjectRec* obj, uint32_t c0, uint32_t c1, uint32_t c2) {
  if (!obj) return;
  Tri3DBody* b = l3d_tri_body(obj);
  b->colour0 = c0;
  b->colour1 = c1;
  b->colour2 = c2;
}

// Mixed states in a run cost draw calls: blends 1, 2, 1, 2 need four draws, while 1, 1, 2, 2 need
// two.
void l3d_line_set_blend(ObjectRec* obj, int value) {
  if (obj) set_field(&l3d_line_body(obj)->flags, L3D_BLEND_SHIFT, L3D_BLEND_BITS, value);
}
void l3d_line_set_zwrite(ObjectRec* obj, int value) {
  if (obj) set_field(&l3d_line_body(obj)->flags, L3D_ZWRITE_SHIFT, L3D_ZWRITE_BITS, value);
}
// The value is an index that gfx_compare_func translates at draw time, not a D3DCMP constant.
void l3d_line_set_zfunc(ObjectRec* obj, int value) {
  if (obj) set_field(&l3d_line_body(obj)->flags, L3D_ZFUNC_SHIFT, L3D_ZFUNC_BITS, value);
}
void l3d_tri_set_blend(ObjectRec* obj, int value) {
  if (obj) set_field(&l3d_tri_body(obj)->flags, L3D_BLEND_SHIFT, L3D_BLEND_BITS, value);
}
void l3d_tri_set_zwrite(ObjectRec* obj, int value) {
  if (obj) set_field(&l3d_tri_body(obj)->flags, L3D_ZWRITE_SHIFT, L3D_ZWRITE_BITS, value);
}
void l3d_tri_set_zfunc(ObjectRec* obj, int value) {
  if (obj) set_field(&l3d_tri_body(obj)->flags, L3D_ZFUNC_SHIFT, L3D_ZFUNC_BITS, value);
}

// Only sets the visible bit and keeps the other flags; it cannot hide an object.
void l3d_set_visible(ObjectRec* obj) {
  if (obj) obj->flags |= OBJ_VISIBLE;
}

void l3d_bind_shader(int mode, const void* params, int pass, int decl_index, const Matrix4* world) {
  mdraw_bind_shader(mode, params, pass, decl_index, world);
}

// The object's class is not checked here, so the caller must pass a line object. The setters test
// for null before calling this.
Line3DBody* l3d_line_body(ObjectRec* obj) {
  return obj_body<Line3DBody>(obj);
}

Tri3DBody* l3d_tri_body(ObjectRec* obj) {
  return obj_body<Tri3DBody>(obj);
}
