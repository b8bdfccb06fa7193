/*
 * Draws textured or plain screen quads as objects and answers hit tests on them. Creators build an
 * object of the sprite class and fill its body through the setters; the batch callback later turns
 * each body into four vertices, joining neighbours that share their state into one indexed draw.
 * Corner offsets come from one routine used by drawing, hit tests and UV rotation, so size,
 * anchor, scale and rotation mean the same in each. Corners run top left, top right, bottom left,
 * bottom right throughout. spr_register_types must run before the creators, which use the class id
 * it stores.
 */
#include "scene/sprite.h"

#include <cmath>
#include <cstring>

#include "compat/d3d9/d3d9.h"
#include "math/geom2d.h"
#include "math/scalar.h"
#include "render/display.h"
#include "render/shader.h"
#include "render/states.h"
#include "render/texture.h"
#include "render/vertex_arrays.h"
#include "resources/texture_pool.h"
#include "scene/text.h"

namespace {

// Class ids of both screen-space object kinds; text is registered here together with sprites.
struct SpriteModule {
  int32_t text_class;
  int32_t sprite_class;
};

SpriteModule g_sprites;

constexpr int kDefaultLayer = 20;
constexpr int kFilterPoint = 0;
constexpr int kFilterLinear = 1;

// The whole texture, in corner order: top left, top right, bottom left, bottom right.
const Vector2 kFullUvs[4] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}};

// Expands two edges per axis into four corners. Giving a right edge smaller than the left mirrors
// the picture.
void set_uv_rect(Vector2 uv[4], float ul, float vt, float ur, float vb) {
  uv[0] = {ul, vt};
  uv[1] = {ur, vt};
  uv[2] = {ul, vb};
  uv[3] = {ur, vb};
}

void set_uv_corners(Vector2 uv[4], float u0, float v0, float u1, float v1, float u2, float v2, float u3,
                    float v3) {
  uv[0] = {u0, v0};
  uv[1] = {u1, v1};
  uv[2] = {u2, v2};
  uv[3] = {u3, v3};
}

// The picture of one stage from an atlas image; false when the image or its
// texture is missing.
bool image_uvs(ResourceId image, Vector2 uv[4], ResourceId* texture, float* w, float* h) {
  const AtlasImage* img = res_image_record(image);
  // Both lookups are checked before the first write, so on failure the caller's outputs keep their
  // old values.
  if (!img) return false;
  const TextureObject* tex = res_texture_object(img->texture);
  if (!tex) return false;
  set_uv_rect(uv, img->u, img->v, img->u + img->du, img->v + img->dv);
  *texture = img->texture;
  // The size in texels covered by the image. The absolute value keeps it positive for a mirrored
  // image: a 256-wide texture with du of -0.25 gives 64.
  if (w) *w = static_cast<float>(tex->width) * std::fabs(img->du);
  if (h) *h = static_cast<float>(tex->height) * std::fabs(img->dv);
  return true;
}

// Tells create_sprite where the size comes from: an atlas image, a whole texture, or the caller's
// width and height.
enum class Picture { kImage, kTexture, kPlain };

// The path shared by the six creators. The object is created and classed first, because the
// setters write into the body of that class. w and h count only for a plain sprite; the other two
// kinds take their size from the picture. A picture that cannot be found does not stop the
// creation: the object is still returned.
ObjectRec* create_sprite(int group, Picture kind, ResourceId id, uint32_t colour, float x, float y, float w,
                         float h, float ax, float ay, float sx, float sy, int layer, bool one_frame) {
  ObjectRec* obj = obj_create(group);
  if (!obj) return nullptr;
  obj_set_class(obj, g_sprites.sprite_class);
  switch (kind) {
    case Picture::kImage:
      spr_set_image(obj, id);
      break;
    case Picture::kTexture:
      spr_set_texture_full(obj, id);
      break;
    case Picture::kPlain:
      spr_set_size(obj, w, h);
      break;
  }
  spr_set_pos(obj, x, y);
  spr_set_anchor(obj, ax, ay);
  spr_set_scale(obj, sx, sy);
  spr_set_colour(obj, colour);
  spr_show(obj);
  // Sets the spr_draw_ creators, which pass true, apart from the spr_create_ ones, whose objects
  // are not marked for a single frame.
  if (one_frame) obj_mark_one_frame(obj);
  obj_set_layer(obj, layer);
  return obj;
}

void set_blend_states(IDirect3DDevice9* dev, int blend) {
  DWORD src = D3DBLEND_ONE;
  DWORD dest = D3DBLEND_ZERO;
  gfx_blend_factors(blend, &src, &dest);
  dev->SetRenderState(D3DRS_SRCBLEND, src);
  dev->SetRenderState(D3DRS_DESTBLEND, dest);
}

// Draws the first quads of the shared array, four vertices and two triangles each: 3 quads are 12
// vertices and 6 triangles. It reads from the start of the array, so the caller must fill from
// slot 0 again afterwards.
void flush_quads(IDirect3DDevice9* dev, int quads) {
  if (quads <= 0) return;
  dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4 * quads, 2 * quads, gres_quad_indices(),
                              D3DFMT_INDEX16, gres_screen_vertices(), sizeof(ScreenVertex));
}

// An explicit filter wins. In automatic mode an unscaled, unrotated sprite uses point sampling,
// which keeps its texels sharp, and a scaled or rotated one uses linear sampling to smooth the
// resampling.
int effective_filter(const SpriteBody* b) {
  if (b->filter != SPR_FILTER_AUTO) return b->filter;
  const bool transformed = b->scale_x != 1.0f || b->scale_y != 1.0f || b->rotation != 0.0f;
  return transformed ? kFilterLinear : kFilterPoint;
}

}  // namespace

// ------------------------------------------------- registration, callbacks

void spr_register_types() {
  std::memset(&g_sprites, 0, sizeof g_sprites);
  g_sprites.text_class =
      obj_register_class(txt_draw_batch, txt_attach, txt_detach, txt_sort_key, sizeof(TextBody));
  g_sprites.sprite_class =
      obj_register_class(spr_draw_batch, spr_attach, nullptr, spr_sort_key, sizeof(SpriteBody));
}

int spr_type_id() {
  return g_sprites.sprite_class;
}
int txt_type_id() {
  return g_sprites.text_class;
}

SpriteBody* spr_body(ObjectRec* obj) {
  return obj_body<SpriteBody>(obj);
}

// Defaults for a new sprite. White leaves the texture's colours unchanged when they are
// multiplied, a scale of 1 with no rotation keeps automatic filtering on point sampling, and a
// clip width of 0 stands for no clip rectangle.
void spr_attach(ObjectRec* obj) {
  SpriteBody* b = spr_body(obj);
  std::memcpy(b->uv0, kFullUvs, sizeof kFullUvs);
  std::memcpy(b->uv1, kFullUvs, sizeof kFullUvs);
  b->anchor_x = b->anchor_y = 0.0f;
  b->scale_x = b->scale_y = 1.0f;
  b->rotation = 0.0f;
  b->colour = 0xFFFFFFFFu;
  b->texture0 = b->texture1 = 0;
  b->shader = 0;
  b->blend = 1;
  b->uv_rotation0 = b->uv_rotation1 = 0;
  b->flips0 = b->flips1 = 0;
  b->filter = SPR_FILTER_AUTO;
  b->clip_x = b->clip_y = b->clip_width = b->clip_height = 0;
  obj_set_layer(obj, kDefaultLayer);
  obj->flags |= OBJ_VISIBLE;
}

// The same key for each sprite, so the key does not group sprites by texture or blend mode;
// batches form only from neighbours that already match.
uint32_t spr_sort_key(ObjectRec*) {
  return 0;
}

void spr_term() {}
void spr_frame_end() {}

// ----------------------------------------------------------------- creators

ObjectRec* spr_draw_image(int group, ResourceId image, uint32_t colour, float x, float y, float anchor_x,
                          float anchor_y, float scale_x, float scale_y, int layer) {
  return create_sprite(group, Picture::kImage, image, colour, x, y, 0, 0, anchor_x, anchor_y, scale_x,
                       scale_y, layer, true);
}

ObjectRec* spr_draw_texture(int group, ResourceId texture, uint32_t colour, float x, float y, float anchor_x,
                            float anchor_y, float scale_x, float scale_y, int layer) {
  return create_sprite(group, Picture::kTexture, texture, colour, x, y, 0, 0, anchor_x, anchor_y, scale_x,
                       scale_y, layer, true);
}

// Takes the size from the caller and passes 0 as the resource id, which create_sprite does not
// read for a plain sprite.
ObjectRec* spr_draw_plain(int group, uint32_t colour, float x, float y, float width, float height,
                          float anchor_x, float anchor_y, float scale_x, float scale_y, int layer) {
  return create_sprite(group, Picture::kPlain, 0, colour, x, y, width, height, anchor_x, anchor_y, scale_x,
                       scale_y, layer, true);
}

ObjectRec* spr_create_image(int group, ResourceId image, uint32_t colour, float x, float y, float anchor_x,
                            float anchor_y, float scale_x, float scale_y, int layer) {
  return create_sprite(group, Picture::kImage, image, colour, x, y, 0, 0, anchor_x, anchor_y, scale_x,
                       scale_y, layer, false);
}

ObjectRec* spr_create_texture(int group, ResourceId texture, uint32_t colour, float x, float y,
                              float anchor_x, float anchor_y, float scale_x, float scale_y, int layer) {
  return create_sprite(group, Picture::kTexture, texture, colour, x, y, 0, 0, anchor_x, anchor_y, scale_x,
                       scale_y, layer, false);
}

ObjectRec* spr_create_plain(int group, uint32_t colour, float x, float y, float width, float height,
                            float anchor_x, float anchor_y, float scale_x, float scale_y, int layer) {
  return create_sprite(group, Picture::kPlain, 0, colour, x, y, width, height, anchor_x, anchor_y, scale_x,
                       scale_y, layer, false);
}

// ------------------------------------------------------------------ setters

void spr_set_pos(ObjectRec* obj, float x, float y) {
  // This is where the anchor point lands, not the top left corner, unless the anchor is 0, 0.
  spr_body(obj)->x = x;
  spr_body(obj)->y = y;
}

void spr_set_size(ObjectRec* obj, float width, float height) {
  spr_body(obj)->width = width;
  spr_body(obj)->height = height;
}

// The anchor is a fraction of the size: 0.5, 0.5 puts the position at the centre, and rotation
// turns about it too.
void spr_set_anchor(ObjectRec* obj, float x, float y) {
  spr_body(obj)->anchor_x = x;
  spr_body(obj)->anchor_y = y;
}

void spr_set_scale(ObjectRec* obj, float x, float y) {
  spr_body(obj)->scale_x = x;
  spr_body(obj)->scale_y = y;
}

// Exactly 0 takes the shorter unrotated path in the geometry and in spr_hit_point.
void spr_set_rotation(ObjectRec* obj, float radians) {
  spr_body(obj)->rotation = radians;
}
void spr_set_colour(ObjectRec* obj, uint32_t argb) {
  spr_body(obj)->colour = argb;
}
void spr_set_filter(ObjectRec* obj, int filter) {
  spr_body(obj)->filter = filter;
}
// Swaps the picture only: size and UVs stay, unlike spr_set_texture_full, which resets both.
void spr_set_texture(ObjectRec* obj, ResourceId texture) {
  spr_body(obj)->texture0 = texture;
}
void spr_set_texture2(ObjectRec* obj, ResourceId texture) {
  spr_body(obj)->texture1 = texture;
}

void spr_set_uv_rect(ObjectRec* obj, float u_left, float v_top, float u_right, float v_bottom) {
  set_uv_rect(spr_body(obj)->uv0, u_left, v_top, u_right, v_bottom);
}

void spr_set_uv_rect2(ObjectRec* obj, float u_left, float v_top, float u_right, float v_bottom) {
  set_uv_rect(spr_body(obj)->uv1, u_left, v_top, u_right, v_bottom);
}

void spr_set_uv_corners(ObjectRec* obj, float u0, float v0, float u1, float v1, float u2, float v2, float u3,
                        float v3) {
  set_uv_corners(spr_body(obj)->uv0, u0, v0, u1, v1, u2, v2, u3, v3);
}

void spr_set_uv_corners2(ObjectRec* obj, float u0, float v0, float u1, float v1, float u2, float v2, float u3,
                         float v3) {
  set_uv_corners(spr_body(obj)->uv1, u0, v0, u1, v1, u2, v2, u3, v3);
}

// The rotation indexes a four-row table: only its low two bits are kept.
void spr_set_uv_turn(ObjectRec* obj, int rotation, int flips) {
  spr_body(obj)->uv_rotation0 = static_cast<uint8_t>(rotation & 3);
  spr_body(obj)->flips0 = static_cast<uint8_t>(flips);
}

void spr_set_uv_turn2(ObjectRec* obj, int rotation, int flips) {
  spr_body(obj)->uv_rotation1 = static_cast<uint8_t>(rotation & 3);
  spr_body(obj)->flips1 = static_cast<uint8_t>(flips);
}

// Stores the mode and copies up to SPR_SHADER_PARAM_BYTES of parameters, cutting off longer input.
// A null pointer or a length of 0 or less changes the mode and keeps the earlier parameters. A
// mode other than 0 makes the sprite draw in a batch of its own.
void spr_set_shader(ObjectRec* obj, int mode, const void* params, int length) {
  SpriteBody* b = spr_body(obj);
  b->shader = static_cast<int16_t>(mode);
  if (length > 0 && params) {
    const int n = length < SPR_SHADER_PARAM_BYTES ? length : SPR_SHADER_PARAM_BYTES;
    std::memcpy(b->shader_params, params, static_cast<size_t>(n));
  }
}

void spr_set_blend(ObjectRec* obj, int blend) {
  spr_body(obj)->blend = static_cast<int16_t>(blend);
}

// The rectangle is stored in 16-bit fields. spr_draw_batch looks at the width alone to tell
// whether there is one.
void spr_set_clip(ObjectRec* obj, int x, int y, int width, int height) {
  SpriteBody* b = spr_body(obj);
  b->clip_x = static_cast<int16_t>(x);
  b->clip_y = static_cast<int16_t>(y);
  b->clip_width = static_cast<int16_t>(width);
  b->clip_height = static_cast<int16_t>(height);
}

void spr_show(ObjectRec* obj) {
  obj->flags |= OBJ_VISIBLE;
}

// --------------------------------------------------------- picture setters

void spr_set_texture_full(ObjectRec* obj, ResourceId texture) {
  const TextureObject* tex = res_texture_object(texture);
  // An unknown texture leaves the sprite as it was, size and UVs included.
  if (!tex) return;
  SpriteBody* b = spr_body(obj);
  b->width = static_cast<float>(tex->width);
  b->height = static_cast<float>(tex->height);
  std::memcpy(b->uv0, kFullUvs, sizeof kFullUvs);
  b->texture0 = texture;
}

// The second stage has no say in the size: only its UVs and texture change.
void spr_set_texture2_full(ObjectRec* obj, ResourceId texture) {
  if (!res_texture_object(texture)) return;
  SpriteBody* b = spr_body(obj);
  std::memcpy(b->uv1, kFullUvs, sizeof kFullUvs);
  b->texture1 = texture;
}

// Also sets the size from the image; when the lookup fails, image_uvs writes nothing and the old
// picture stays.
void spr_set_image(ObjectRec* obj, ResourceId image) {
  SpriteBody* b = spr_body(obj);
  image_uvs(image, b->uv0, &b->texture0, &b->width, &b->height);
}

// Null size outputs, because the first picture alone decides how large the sprite is.
void spr_set_image2(ObjectRec* obj, ResourceId image) {
  SpriteBody* b = spr_body(obj);
  image_uvs(image, b->uv1, &b->texture1, nullptr, nullptr);
}

// ------------------------------------------------------------------ getters

float spr_x(ObjectRec* obj) {
  return spr_body(obj)->x;
}
float spr_y(ObjectRec* obj) {
  return spr_body(obj)->y;
}
float spr_rotation(ObjectRec* obj) {
  return spr_body(obj)->rotation;
}
float spr_width(ObjectRec* obj) {
  return spr_body(obj)->width;
}
float spr_height(ObjectRec* obj) {
  return spr_body(obj)->height;
}
float spr_anchor_x(ObjectRec* obj) {
  return spr_body(obj)->anchor_x;
}
float spr_anchor_y(ObjectRec* obj) {
  return spr_body(obj)->anchor_y;
}
float spr_scale_x(ObjectRec* obj) {
  return spr_body(obj)->scale_x;
}
float spr_scale_y(ObjectRec* obj) {
  return spr_body(obj)->scale_y;
}
uint32_t spr_colour(ObjectRec* obj) {
  return spr_body(obj)->colour;
}
ResourceId spr_texture(ObjectRec* obj) {
  return spr_body(obj)->texture0;
}
ResourceId spr_texture2(ObjectRec* obj) {
  return spr_body(obj)->texture1;
}

// --------------------------------------------------------------- geometry

void spr_corner_offsets(Vector2 out[4], float w, float h, float anchor_x, float anchor_y, float scale_x,
                        float scale_y, float rotation) {
  // Distances from the anchor to each edge, after scaling. With w 100, h 50, anchor 0.5, 0 and
  // scale 1 they are left 50, right 50, top 0 and bottom 50, so the corners span -50 to 50 across
  // and 0 to 50 down.
  const float left = w * anchor_x * scale_x;
  const float right = w * (1.0f - anchor_x) * scale_x;
  const float top = h * anchor_y * scale_y;
  const float bottom = h * (1.0f - anchor_y) * scale_y;
  out[0] = {-left, -top};
  out[1] = {right, -top};
  out[2] = {-left, bottom};
  out[3] = {right, bottom};
  if (rotation == 0.0f) return;
  const float s = math_sinf(rotation);
  const float c = math_cosf(rotation);
  for (int i = 0; i < 4; ++i) {
    // Both components are copied first, since each result needs the old x and the old y.
    const float dx = out[i].x;
    const float dy = out[i].y;
    // With y growing downwards, a positive angle turns counter-clockwise on screen: at a quarter
    // turn the offset (1, 0) becomes about (0, -1), which points up.
    out[i] = {dx * c + dy * s, -dx * s + dy * c};
  }
}

// Gives the sprite's corners for hit tests. The factors multiply the scale, so 1.5 widens the
// tested area by half about the anchor without touching the sprite. The result is 1 for a rotated
// sprite and 0 otherwise, which tells spr_hit_point whether a plain box test will do.
int spr_corners(QuadCorners* out, ObjectRec* obj, float factor_x, float factor_y) {
  const SpriteBody* b = spr_body(obj);
  Vector2 off[4];
  spr_corner_offsets(off, b->width, b->height, b->anchor_x, b->anchor_y, b->scale_x * factor_x,
                     b->scale_y * factor_y, b->rotation);
  // No half-pixel shift here, unlike the drawn vertices: hit tests use the position as given.
  for (int i = 0; i < 4; ++i) out->corner[i] = {b->x + off[i].x, b->y + off[i].y};
  return b->rotation != 0.0f ? 1 : 0;
}

int spr_hit_point(ObjectRec* obj, float factor_x, float factor_y, float px, float py) {
  QuadCorners q;
  // Only a rotated sprite needs the general quad test; for the rest, two opposite corners describe
  // the whole box.
  if (spr_corners(&q, obj, factor_x, factor_y)) {
    const Vector2 p = {px, py};
    return v2_point_in_quad(&q, &p);
  }
  const Vector2& tl = q.corner[QUAD_TOP_LEFT];
  const Vector2& br = q.corner[QUAD_BOTTOM_RIGHT];
  // Edges count as hits: a box from 10 to 20 takes both 10 and 20.
  return px >= tl.x && px <= br.x && py >= tl.y && py <= br.y ? 1 : 0;
}

// The rotation result is ignored because the quad test takes corners at any angle; the segment and
// sprite tests below do the same.
int spr_hit_circle(ObjectRec* obj, float factor_x, float factor_y, const Vector2* centre, float radius) {
  QuadCorners q;
  spr_corners(&q, obj, factor_x, factor_y);
  return v2_circle_vs_quad(&q, centre, radius);
}

int spr_hit_segment(ObjectRec* obj, float factor_x, float factor_y, const Vector2* a, const Vector2* b) {
  QuadCorners q;
  spr_corners(&q, obj, factor_x, factor_y);
  return v2_segment_vs_quad(&q, a, b);
}

int spr_hit_sprite(ObjectRec* a, float factor_x_a, float factor_y_a, ObjectRec* b, float factor_x_b,
                   float factor_y_b) {
  QuadCorners qa;
  QuadCorners qb;
  spr_corners(&qa, a, factor_x_a, factor_y_a);
  spr_corners(&qb, b, factor_x_b, factor_y_b);
  return v2_quad_vs_quad(&qa, &qb);
}

// ------------------------------------------------------------ UV operations

void spr_rotate_uv_corners(ObjectRec* obj, Vector2 out[4], float offset_u, float offset_v, float scale,
                           float texture_width, float texture_height) {
  const SpriteBody* b = spr_body(obj);
  const float x = b->x - 0.5f;
  const float y = b->y - 0.5f;
  Vector2 off[4];
  spr_corner_offsets(off, b->width, b->height, b->anchor_x, b->anchor_y, b->scale_x, b->scale_y, b->rotation);
  for (int i = 0; i < 4; ++i) {
    // The offset is in texels and becomes a UV distance by the division: 64 on a 256-wide texture
    // moves u by 0.25.
    out[i].x = x + off[i].x + offset_u / texture_width;
    out[i].y = 1.0f - (y + off[i].y + offset_v / texture_height);
  }
  // What follows only spreads the corners about their centre, so a scale of 1 can stop here.
  if (scale == 1.0f) return;
  Vector2 m03;
  Vector2 m12;
  Vector2 centre;
  // Corners 0 and 3 are opposite, as are 1 and 2, so averaging the two diagonal midpoints gives
  // the centre of all four.
  spr_v2_mid(&m03, &out[0], &out[3]);
  spr_v2_mid(&m12, &out[1], &out[2]);
  spr_v2_mid(&centre, &m03, &m12);
  for (int i = 0; i < 4; ++i) {
    Vector2 d;
    // Moves each corner along its line from the centre: with a scale of 2, a corner 0.25 away ends
    // 0.5 away.
    spr_v2_sub(&d, &out[i], &centre);
    spr_v2_scale(&d, &d, scale);
    spr_v2_add(&out[i], &centre, &d);
  }
}

// Overwrites the first stage's UVs with values worked out from position, size and rotation. The
// old UVs are not read, so repeated calls do not add up. Without a first texture there is no size
// to divide by and nothing changes.
void spr_rotate_uv(ObjectRec* obj, float offset_u, float offset_v, float scale) {
  const TextureObject* tex = res_texture_object(spr_body(obj)->texture0);
  if (!tex) return;
  spr_rotate_uv_corners(obj, spr_body(obj)->uv0, offset_u, offset_v, scale, static_cast<float>(tex->width),
                        static_cast<float>(tex->height));
}

void spr_rotate_uv2(ObjectRec* obj, float offset_u, float offset_v, float scale) {
  const TextureObject* tex = res_texture_object(spr_body(obj)->texture1);
  if (!tex) return;
  spr_rotate_uv_corners(obj, spr_body(obj)->uv1, offset_u, offset_v, scale, static_cast<float>(tex->width),
                        static_cast<float>(tex->height));
}

// Turns the stored UVs by quarter steps through the table, then applies the flips to the turned
// result. The stored UVs stay as they are, so turn and flips can be changed freely between draws.
void spr_corner_uvs(Vector2 out[4], const SpriteBody*, const Vector2 stage_uvs[4], int rotation, int flips) {
  const int r = rotation & 3;
  for (int i = 0; i < 4; ++i) out[i] = stage_uvs[SPR_UV_ROTATION[r][i]];
  // After an odd quarter turn, corners side by side on screen differ in v instead of u, so each
  // flip must swap the other component.
  const bool odd = (r & 1) != 0;
  if (flips & SPR_FLIP_X) {
    if (odd) {
      spr_swap_float(&out[0].y, &out[1].y);
      spr_swap_float(&out[2].y, &out[3].y);
    } else {
      // With full UVs and no turn, the top corners (0, 0) and (1, 0) become (1, 0) and (0, 0): the
      // picture is mirrored left to right.
      spr_swap_float(&out[0].x, &out[1].x);
      spr_swap_float(&out[2].x, &out[3].x);
    }
  }
  if (flips & SPR_FLIP_Y) {
    if (odd) {
      spr_swap_float(&out[0].x, &out[2].x);
      spr_swap_float(&out[1].x, &out[3].x);
    } else {
      spr_swap_float(&out[0].y, &out[2].y);
      spr_swap_float(&out[1].y, &out[3].y);
    }
  }
}

// Both results are computed before the store, so dst may be v itself, as spr_rotate_uv_corners
// uses it.
Vector2* spr_v2_scale(Vector2* dst, const Vector2* v, float s) {
  *dst = {v->x * s, v->y * s};
  return dst;
}

Vector2* spr_v2_add(Vector2* dst, const Vector2* a, const Vector2* b) {
  *dst = {a->x + b->x, a->y + b->y};
  return dst;
}

Vector2* spr_v2_sub(Vector2* dst, const Vector2* a, const Vector2* b) {
  *dst = {a->x - b->x, a->y - b->y};
  return dst;
}

Vector2* spr_v2_mid(Vector2* dst, const Vector2* a, const Vector2* b) {
  *dst = {(a->x + b->x) * 0.5f, (a->y + b->y) * 0.5f};
  return dst;
}

void spr_swap_float(float* a, float* b) {
  const float t = *a;
  *a = *b;
  *b = t;
}

// ------------------------------------------------------- shared with text

void spr_bind_shader(int mode, const void* params, int count, int fvf_row, const Matrix4* world) {
  shd_select(mode, params, count, fvf_row, world, nullptr, nullptr, nullptr, 1.0f, nullptr, 0);
}

// Clears each stage, not just the two that sprites use, so no texture stays bound for the next
// draw.
void spr_unbind_stages(IDirect3DDevice9* device) {
  for (int stage = 0; stage < GFX_STAGE_COUNT; ++stage)
    gres_bind_texture(device, stage, nullptr, kFilterLinear);
}

// Multiplies the two arguments for colour and alpha alike, so a vertex alpha of 0x80 over an
// opaque texel gives about half opacity.
void spr_modulate_stage(IDirect3DDevice9* device, int stage, uint32_t arg1, uint32_t arg2) {
  const auto st = static_cast<DWORD>(stage);
  device->SetTextureStageState(st, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(st, D3DTSS_COLORARG1, arg1);
  device->SetTextureStageState(st, D3DTSS_COLORARG2, arg2);
  device->SetTextureStageState(st, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  device->SetTextureStageState(st, D3DTSS_ALPHAARG1, arg1);
  device->SetTextureStageState(st, D3DTSS_ALPHAARG2, arg2);
}

// ---------------------------------------------------------------- the draw

// The states every screen-space batch of sprites and text starts from: the
// default shader row of the screen vertex, source-alpha blending, no depth,
// no culling, and stage 0 modulating the texture by the vertex colour.
// Answers the shader row it bound.
int spr_begin_screen_batch(IDirect3DDevice9* dev) {
  const int row = shd_fvf_index(SCREEN_VERTEX_FVF);
  spr_bind_shader(0, nullptr, 0, row, nullptr);
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  spr_modulate_stage(dev, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE);
  return row;
}

void spr_draw_batch(ObjectRec** run, int count) {
  IDirect3DDevice9* dev = gfx_device();
  if (!dev || count <= 0) return;
  const int row = spr_begin_screen_batch(dev);
  // Stage 1 multiplies the result of stage 0 by the second texture.
  spr_modulate_stage(dev, 1, D3DTA_CURRENT, D3DTA_TEXTURE);
  dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);

  // The -1 entries differ from the values spr_attach stores, so a default first sprite opens a
  // batch and has its blend mode, textures and filters set. last_shader starts at 0 because
  // spr_begin_screen_batch has just bound the default mode.
  int last_blend = -1;
  int last_shader = 0;
  int last_filter[2] = {-1, -1};
  ResourceId last_texture[2] = {-1, -1};
  bool clip_active = false;
  int quads = 0;
  int saved_x = 0, saved_y = 0, saved_w = 0, saved_h = 0;
  // Saved so that the rectangle in force before the batch can be put back at the end.
  gfx_get_scissor(&saved_x, &saved_y, &saved_w, &saved_h);
  ScreenVertex* vertices = gres_screen_vertices();

  for (int n = 0; n < count; ++n) {
    SpriteBody* b = spr_body(run[n]);
    const int f = effective_filter(b);
    // A sprite with a shader draws alone, and the sprite after it starts a
    // batch of its own, so it never draws with that shader.
    const bool new_batch = b->blend != last_blend || b->shader != last_shader || b->shader != 0 ||
                           f != last_filter[0] || b->texture0 != last_texture[0] ||
                           b->texture1 != last_texture[1] || clip_active || quads >= SPR_MAX_QUADS;
    if (new_batch) {
      // Quads already written belong to the old state, so they must be drawn before anything below
      // changes it. On the first sprite there are none and nothing is drawn.
      flush_quads(dev, quads);
      if (b->clip_width != 0) {
        gfx_set_scissor(b->clip_x, b->clip_y, b->clip_width, b->clip_height);
        clip_active = true;
      } else if (clip_active) {
        gfx_set_scissor(saved_x, saved_y, saved_w, saved_h);
      }
      if (b->blend != last_blend) {
        set_blend_states(dev, b->blend);
        last_blend = b->blend;
      }
      const ResourceId textures[2] = {b->texture0, b->texture1};
      for (int stage = 0; stage < 2; ++stage) {
        // A filter change alone also calls for a new bind, since the filter is passed along with
        // the texture.
        if (textures[stage] == last_texture[stage] && f == last_filter[stage]) continue;
        gres_bind_texture(dev, stage, res_texture_object(textures[stage]), f);
        last_texture[stage] = textures[stage];
        last_filter[stage] = f;
      }
      if (b->shader != 0) {
        spr_bind_shader(b->shader, b->shader_params, 0, row, nullptr);
      } else {
        // After a shader sprite the default mode is bound again; otherwise
        // the manager keeps its current (default) mode.
        spr_bind_shader(last_shader != 0 ? 0 : -1, b->shader_params, 0, row, nullptr);
      }
      // Remembered so that the next sprite knows whether the default mode has to be bound again.
      last_shader = b->shader;
      quads = 0;
    }

    Vector2 off[4];
    spr_corner_offsets(off, b->width, b->height, b->anchor_x, b->anchor_y, b->scale_x, b->scale_y,
                       b->rotation);
    Vector2 uv0[4];
    Vector2 uv1[4];
    spr_corner_uvs(uv0, b, b->uv0, b->uv_rotation0, b->flips0);
    spr_corner_uvs(uv1, b, b->uv1, b->uv_rotation1, b->flips1);
    // Each quad owns four vertices: the third, with quads at 2, starts at slot 8. The
    // SPR_MAX_QUADS check above bounds the slot.
    ScreenVertex* v = &vertices[4 * quads];
    for (int i = 0; i < 4; ++i) {
      // Direct3D 9 puts pixel centres on whole coordinates, so half a pixel is taken off to line
      // texels up with pixels: an unscaled 32-wide sprite at x 100 with anchor 0 spans 99.5 to
      // 131.5 and covers pixels 100 to 131.
      v[i].x = b->x - 0.5f + off[i].x;
      v[i].y = b->y - 0.5f + off[i].y;
      v[i].colour = b->colour;
      v[i].u0 = uv0[i].x;
      v[i].v0 = uv0[i].y;
      v[i].u1 = uv1[i].x;
      v[i].v1 = uv1[i].y;
    }
    ++quads;
  }

  // The last batch is still pending and must be drawn before the scissor, shader and blend states
  // are put back.
  flush_quads(dev, quads);
  gfx_set_scissor(saved_x, saved_y, saved_w, saved_h);
  spr_bind_shader(0, nullptr, 0, row, nullptr);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  // Stage 1 is switched off again, or later single-texture drawing would go on multiplying by a
  // second texture.
  dev->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  dev->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  dev->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  dev->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  dev->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  spr_unbind_stages(dev);
}
