/*
 * Declares the object bodies for 2D lines and triangles and the calls that register, fill and draw
 * them. Callers register a class first, then either use the one-call draw helpers or set up an
 * object through its setters.
 */
#pragma once
// 2D lines and triangles: untextured, vertex-coloured screen geometry in
// virtual-screen pixels, used without the half-pixel shift of sprites.
#include <cstdint>

#include "math/types.h"
#include "scene/object.h"

// The cap for one draw call: for triangles it means up to 12288 vertices in the array.
constexpr int P2D_MAX_PRIMITIVES = 4096;
// The low five bits of flags, so modes run from 0 to 31.
constexpr uint32_t P2D_BLEND_MASK = 31;

struct Line2DBody {
  Vector3 p0, p1;  // z = 0
  uint32_t colour0, colour1;
  uint32_t flags;  // bits 0-4: the blend mode
};
// The body lives inside the object record, so it may not outgrow the room there.
static_assert(sizeof(Line2DBody) <= OBJ_BODY_MAX);
// Two points of 12 bytes, two colours of 4 and the flags: 24 + 8 + 4.
static_assert(sizeof(Line2DBody) == 36);

struct Tri2DBody {
  Vector3 p0, p1, p2;  // z = 0
  uint32_t colour0, colour1, colour2;
  uint32_t flags;  // bits 0-4: the blend mode
};
static_assert(sizeof(Tri2DBody) <= OBJ_BODY_MAX);
// Likewise 36 + 12 + 4.
static_assert(sizeof(Tri2DBody) == 52);

void p2d_line_register();
void p2d_tri_register();
int p2d_line_type_id();
int p2d_tri_type_id();
void p2d_line_attach(ObjectRec* obj);
void p2d_tri_attach(ObjectRec* obj);
uint32_t p2d_line_sort_key(ObjectRec* obj);
uint32_t p2d_tri_sort_key(ObjectRec* obj);
void p2d_line_term();
void p2d_tri_term();
void p2d_line_set_points(ObjectRec* obj, const Vector2* p0, const Vector2* p1);
void p2d_line_set_colours(ObjectRec* obj, uint32_t c0, uint32_t c1);
void p2d_line_set_blend(ObjectRec* obj, int mode);
void p2d_tri_set_points(ObjectRec* obj, const Vector2* p0, const Vector2* p1, const Vector2* p2);
void p2d_tri_set_colours(ObjectRec* obj, uint32_t c0, uint32_t c1, uint32_t c2);
void p2d_tri_set_blend(ObjectRec* obj, int mode);
void p2d_show(ObjectRec* obj);
ObjectRec* p2d_line_draw(int group, const Vector2* p0, uint32_t c0, const Vector2* p1, uint32_t c1,
                         int layer);
ObjectRec* p2d_tri_draw(int group, const Vector2* p0, uint32_t c0, const Vector2* p1, uint32_t c1,
                        const Vector2* p2, uint32_t c2, int layer);
void p2d_line_draw_batch(ObjectRec** run, int count);
void p2d_tri_draw_batch(ObjectRec** run, int count);
void p2d_bind_shader(int mode, const void* params, int count, int fvf_row, const Matrix4* world);
Vector3* p2d_vec3_set(Vector3* v, float x, float y, float z);
Line2DBody* p2d_line_body(ObjectRec* obj);
Tri2DBody* p2d_tri_body(ObjectRec* obj);
