#pragma once
// Sprites: textured, coloured screen rectangles in virtual-screen pixels,
// drawn in batches of indexed screen quads. The module also registers the
// text class and offers the shader binding and stage unbinding the text draw
// shares.
#include <cstdint>

#include "math/types.h"
#include "resources/registry.h"
#include "scene/object.h"

struct IDirect3DDevice9;

constexpr uint8_t SPR_FLIP_X = 4;
constexpr uint8_t SPR_FLIP_Y = 8;
constexpr int SPR_FILTER_AUTO = -1;
constexpr int SPR_SHADER_PARAM_BYTES = 40;
constexpr int SPR_MAX_QUADS = 4096;

// For UV rotation r, corner i of the quad takes stored UV pair [r][i]
// (corners top-left, top-right, bottom-left, bottom-right).
constexpr int32_t SPR_UV_ROTATION[4][4] = {
    {0, 1, 2, 3},
    {1, 3, 0, 2},
    {3, 2, 1, 0},
    {2, 0, 3, 1},
};

struct SpriteBody {
  float x, y;
  float width, height;
  Vector2 uv0[4];  // stage 0: top-left, top-right, bottom-left, bottom-right
  Vector2 uv1[4];  // stage 1
  float anchor_x, anchor_y;
  float scale_x, scale_y;
  float rotation;
  uint32_t colour;
  ResourceId texture0, texture1;
  int16_t shader;
  int16_t blend;
  uint8_t uv_rotation0, uv_rotation1;
  uint8_t flips0, flips1;
  int32_t filter;
  uint8_t shader_params[SPR_SHADER_PARAM_BYTES];
  int16_t clip_x, clip_y, clip_width, clip_height;
};
static_assert(sizeof(SpriteBody) <= OBJ_BODY_MAX);
static_assert(sizeof(SpriteBody) == 172);

// Registration and class callbacks.
void spr_register_types();
int spr_type_id();
void spr_attach(ObjectRec* obj);
uint32_t spr_sort_key(ObjectRec* obj);
void spr_draw_batch(ObjectRec** run, int count);
void spr_term();
void spr_frame_end();
SpriteBody* spr_body(ObjectRec* obj);

// Creators: the draw_ forms make one-frame objects.
ObjectRec* spr_draw_image(int group, ResourceId image, uint32_t colour, float x, float y, float anchor_x,
                          float anchor_y, float scale_x, float scale_y, int layer);
ObjectRec* spr_draw_texture(int group, ResourceId texture, uint32_t colour, float x, float y, float anchor_x,
                            float anchor_y, float scale_x, float scale_y, int layer);
ObjectRec* spr_draw_plain(int group, uint32_t colour, float x, float y, float width, float height,
                          float anchor_x, float anchor_y, float scale_x, float scale_y, int layer);
ObjectRec* spr_create_image(int group, ResourceId image, uint32_t colour, float x, float y, float anchor_x,
                            float anchor_y, float scale_x, float scale_y, int layer);
ObjectRec* spr_create_texture(int group, ResourceId texture, uint32_t colour, float x, float y,
                              float anchor_x, float anchor_y, float scale_x, float scale_y, int layer);
ObjectRec* spr_create_plain(int group, uint32_t colour, float x, float y, float width, float height,
                            float anchor_x, float anchor_y, float scale_x, float scale_y, int layer);

// Setters.
void spr_set_pos(ObjectRec* obj, float x, float y);
void spr_set_size(ObjectRec* obj, float width, float height);
void spr_set_anchor(ObjectRec* obj, float x, float y);
void spr_set_scale(ObjectRec* obj, float x, float y);
void spr_set_rotation(ObjectRec* obj, float radians);
void spr_set_colour(ObjectRec* obj, uint32_t argb);
void spr_set_filter(ObjectRec* obj, int filter);
void spr_set_texture(ObjectRec* obj, ResourceId texture);
void spr_set_texture2(ObjectRec* obj, ResourceId texture);
void spr_set_uv_rect(ObjectRec* obj, float u_left, float v_top, float u_right, float v_bottom);
void spr_set_uv_rect2(ObjectRec* obj, float u_left, float v_top, float u_right, float v_bottom);
void spr_set_uv_corners(ObjectRec* obj, float u0, float v0, float u1, float v1, float u2, float v2, float u3,
                        float v3);
void spr_set_uv_corners2(ObjectRec* obj, float u0, float v0, float u1, float v1, float u2, float v2, float u3,
                         float v3);
void spr_set_uv_turn(ObjectRec* obj, int rotation, int flips);
void spr_set_uv_turn2(ObjectRec* obj, int rotation, int flips);
void spr_set_shader(ObjectRec* obj, int mode, const void* params, int length);
void spr_set_blend(ObjectRec* obj, int blend);
void spr_set_clip(ObjectRec* obj, int x, int y, int width, int height);
void spr_show(ObjectRec* obj);

// Picture setters.
void spr_set_texture_full(ObjectRec* obj, ResourceId texture);
void spr_set_texture2_full(ObjectRec* obj, ResourceId texture);
void spr_set_image(ObjectRec* obj, ResourceId image);
void spr_set_image2(ObjectRec* obj, ResourceId image);

// Getters.
float spr_x(ObjectRec* obj);
float spr_y(ObjectRec* obj);
float spr_rotation(ObjectRec* obj);
float spr_width(ObjectRec* obj);
float spr_height(ObjectRec* obj);
float spr_anchor_x(ObjectRec* obj);
float spr_anchor_y(ObjectRec* obj);
float spr_scale_x(ObjectRec* obj);
float spr_scale_y(ObjectRec* obj);
uint32_t spr_colour(ObjectRec* obj);
ResourceId spr_texture(ObjectRec* obj);
ResourceId spr_texture2(ObjectRec* obj);

// Geometry and hit tests.
int spr_corners(QuadCorners* out, ObjectRec* obj, float factor_x, float factor_y);
int spr_hit_point(ObjectRec* obj, float factor_x, float factor_y, float px, float py);
int spr_hit_circle(ObjectRec* obj, float factor_x, float factor_y, const Vector2* centre, float radius);
int spr_hit_segment(ObjectRec* obj, float factor_x, float factor_y, const Vector2* a, const Vector2* b);
int spr_hit_sprite(ObjectRec* a, float factor_x_a, float factor_y_a, ObjectRec* b, float factor_x_b,
                   float factor_y_b);

// UV operations.
void spr_rotate_uv(ObjectRec* obj, float offset_u, float offset_v, float scale);
void spr_rotate_uv2(ObjectRec* obj, float offset_u, float offset_v, float scale);
void spr_rotate_uv_corners(ObjectRec* obj, Vector2 out[4], float offset_u, float offset_v, float scale,
                           float texture_width, float texture_height);
void spr_corner_uvs(Vector2 out[4], const SpriteBody* body, const Vector2 stage_uvs[4], int rotation,
                    int flips);

// Corner offsets from the anchor (top-left, top-right, bottom-left,
// bottom-right) of a w x h rectangle anchored at (ax, ay), scaled and turned
// counter-clockwise on screen by rotation radians. Shared with the text.
void spr_corner_offsets(Vector2 out[4], float w, float h, float anchor_x, float anchor_y, float scale_x,
                        float scale_y, float rotation);

// Local vector utilities.
Vector2* spr_v2_scale(Vector2* dst, const Vector2* v, float s);
Vector2* spr_v2_add(Vector2* dst, const Vector2* a, const Vector2* b);
Vector2* spr_v2_sub(Vector2* dst, const Vector2* a, const Vector2* b);
Vector2* spr_v2_mid(Vector2* dst, const Vector2* a, const Vector2* b);
void spr_swap_float(float* a, float* b);

// Shared with the text draw.
void spr_bind_shader(int mode, const void* params, int count, int fvf_row, const Matrix4* world);
void spr_unbind_stages(IDirect3DDevice9* device);
// Colour and alpha of a texture stage both MODULATE of arg1 and arg2
// (D3DTA_ values); the 2D draws' stage setup.
void spr_modulate_stage(IDirect3DDevice9* device, int stage, uint32_t arg1, uint32_t arg2);
int spr_begin_screen_batch(IDirect3DDevice9* device);
