/*
 * Callers create a line or triangle with l3d_line_draw or l3d_tri_draw and may adjust the returned
 * object through the setters before it is drawn. Both depend on the register functions having run,
 * since these supply the class ids. Points, colours and flags live in the object's body, which the
 * batch draws later read to fill vertices and to split runs. The setters check for null but not
 * for class, so a line must not be passed to a triangle setter.
 */
#pragma once
// 3D lines and triangles: world-space, vertex-coloured, unlit and
// untextured one-frame objects, alpha-blended; triangles sort far to near.
#include <cstdint>

#include "math/types.h"
#include "scene/object.h"

// Limit per draw call, not per frame; longer runs are split.
constexpr int L3D_MAX_PRIMITIVES = 4096;
constexpr int L3D_LAYER = 48;
// Flag word: bits 0-4 blend index, bit 5 z-write, bits 6-8 z-compare index.
constexpr int L3D_BLEND_SHIFT = 0, L3D_BLEND_BITS = 5;
constexpr int L3D_ZWRITE_SHIFT = 5, L3D_ZWRITE_BITS = 1;
// Three bits hold 0 to 7, so 7 here occupies 7 << 6 = 448.
constexpr int L3D_ZFUNC_SHIFT = 6, L3D_ZFUNC_BITS = 3;

struct Line3DBody {
  Vector3 p0, p1;
  uint32_t colour0, colour1;
  uint32_t flags;
};
// With 12-byte vectors the body takes 24 + 8 + 4 = 36 bytes, so one more 4-byte field fits.
static_assert(sizeof(Line3DBody) <= 40);

struct Tri3DBody {
  Vector3 p0, p1, p2;
  uint32_t colour0, colour1, colour2;
  uint32_t flags;
};
// Here 36 + 12 + 4 = 52 bytes, again leaving room for a single 4-byte field.
static_assert(sizeof(Tri3DBody) <= 56);

void l3d_line_register();
void l3d_tri_register();
void l3d_line_term();
void l3d_tri_term();
int l3d_line_type_id();
int l3d_tri_type_id();
void l3d_line_attach(ObjectRec* obj);
void l3d_tri_attach(ObjectRec* obj);
void l3d_line_draw_batch(ObjectRec** run, int count);
void l3d_tri_draw_batch(ObjectRec** run, int count);
uint32_t l3d_line_sort_key(ObjectRec* obj);
uint32_t l3d_tri_sort_key(ObjectRec* obj);
ObjectRec* l3d_line_draw(int group, const Vector3* p0, uint32_t colour0, const Vector3* p1, uint32_t colour1);
ObjectRec* l3d_tri_draw(int group, const Vector3* p0, uint32_t colour0, const Vector3* p1, uint32_t colour1,
                        const Vector3* p2, uint32_t colour2);
void l3d_line_set_points(ObjectRec* obj, const Vector3* p0, const Vector3* p1);
void l3d_line_set_colours(ObjectRec* obj, uint32_t c0, uint32_t c1);
void l3d_tri_set_points(ObjectRec* obj, const Vector3* p0, const Vector3* p1, const Vector3* p2);
void l3d_tri_set_colours(ObjectRec* obj, uint32_t c0, uint32_t c1, uint32_t c2);
void l3d_line_set_blend(ObjectRec* obj, int value);
void l3d_line_set_zwrite(ObjectRec* obj, int value);
void l3d_line_set_zfunc(ObjectRec* obj, int value);
void l3d_tri_set_blend(ObjectRec* obj, int value);
void l3d_tri_set_zwrite(ObjectRec* obj, int value);
void l3d_tri_set_zfunc(ObjectRec* obj, int value);
void l3d_set_visible(ObjectRec* obj);
void l3d_bind_shader(int mode, const void* params, int pass, int decl_index, const Matrix4* world);
Line3DBody* l3d_line_body(ObjectRec* obj);
Tri3DBody* l3d_tri_body(ObjectRec* obj);
