/*
 * Turns text objects into textured screen quads, one for each character that has an image. Setters
 * only store values in the object's body; layout happens later, in txt_draw_batch or txt_measure,
 * and both use layout_glyphs, so drawn and measured text step alike. For drawing, write_pass puts
 * four vertices per glyph into a shared scratch array, then aligns, turns and places them. Each
 * pass overwrites that array, so it must be drawn before the next one is written.
 */
#include "scene/text.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "compat/d3d9/d3d9.h"
#include "math/scalar.h"
#include "render/display.h"
#include "render/shader.h"
#include "render/states.h"
#include "render/texture.h"
#include "render/vertex_arrays.h"
#include "resources/texture_pool.h"
#include "scene/sprite.h"

namespace {

constexpr int kDefaultLayer = 20;
constexpr int kFilterLinear = 1;
constexpr float kHeightThreshold = 0.001f;
constexpr size_t kImageNameSize = 260;

// One glyph as layout_glyphs hands it out, before the text's alignment, rotation and position are
// applied. The image is borrowed for the emit call.
struct GlyphQuad {
  Vector2 corner[4];
  const AtlasImage* image;
  uint32_t colour;
};

// Lays out the text's glyphs from the pen start and hands each glyph quad to
// emit; answers the total advance and the largest row height. Glyphs whose
// image has gone, lies on another texture or has no height are skipped.
template <class Emit>
float layout_glyphs(ObjectRec* obj, float pen_start, float* largest_row, Emit&& emit) {
  TextBody* t = txt_body(obj);
  *largest_row = 0.0f;
  if (t->first_image <= 0) return 0.0f;
  const TextureObject* tex = res_texture_object(t->texture);
  if (!tex || tex->height == 0) return 0.0f;
  const float h = std::fabs(t->height) < kHeightThreshold ? t->natural_height : t->height;
  const float aspect = static_cast<float>(tex->width) / static_cast<float>(tex->height);
  float pen_x = pen_start;
  const float pen_y = pen_start;
  float width = 0.0f;
  for (int i = 0; i < t->length && i < TXT_MAX_CHARS; ++i) {
    // The unsigned cast keeps characters from 128 up from turning negative. With first_char 32,
    // 'A' (65) gives k = 33.
    const int k = static_cast<int>(static_cast<uint8_t>(t->text[i])) - t->first_char;
    if (k < 0) continue;
    const ResourceId image = t->first_image + k;
    if (image >= t->end_image) continue;
    const AtlasImage* img = res_image_record(image);
    // A skipped character adds no advance and gets no callback, so a space needs its own image to
    // take up width.
    if (!img || img->texture != t->texture || img->dv == 0.0f) continue;
    const float gh = h;
    // du and dv are fractions of the texture, so its aspect is needed to get pixels. On a 512 by
    // 256 texture, du 1/32 and dv 1/8 cover 16 by 32 pixels; h = 32 gives 32 * 2 * 0.25 = 16.
    const float gw = h * aspect * img->du / img->dv;
    GlyphParams p = {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.5f, 0.5f, t->colour};
    // The index is the character's place in the text, not a count of drawn glyphs. The callback
    // runs in every layout: twice per draw with a shadow, and again in txt_measure.
    if (t->glyph_fn) t->glyph_fn(obj, i, &p, t->callback_value);
    const float sx = t->scale_x * p.scale_x;
    const float sy = t->scale_y * p.scale_y;
    const float rh = gh * t->scale_x;
    // A fixed advance is a multiple of the row height: 0.5 with a 32-pixel row steps 16 for every
    // glyph. The callback's scale changes the quad but not this step.
    const float advance = t->fixed_advance != 0.0f ? rh * t->fixed_advance : gw * t->scale_x;
    const float cx = pen_x + p.offset_x + advance * p.anchor_x;
    const float cy = pen_y + p.offset_y + rh * p.anchor_y;
    Vector2 off[4];
    spr_corner_offsets(off, gw, gh, p.anchor_x, p.anchor_y, sx, sy, p.rotation);
    GlyphQuad q;
    for (int c = 0; c < 4; ++c) q.corner[c] = {cx + off[c].x, cy + off[c].y};
    q.image = img;
    q.colour = p.colour;
    emit(q);
    if (rh > *largest_row) *largest_row = rh;
    width += advance;
    pen_x += advance;
  }
  return width;
}

// Writes one pass of the text into the scratch array; answers the glyphs written.
int write_pass(ObjectRec* obj, bool shadow) {
  TextBody* t = txt_body(obj);
  ScreenVertex* vertices = gres_screen_vertices();
  int glyphs = 0;
  float largest = 0.0f;
  // Direct3D 9 has pixel centres at whole coordinates, so the half-pixel start lines texels up
  // with pixels. The returned width does not include it.
  const float width = layout_glyphs(obj, -0.5f, &largest, [&](const GlyphQuad& q) {
    if (glyphs >= TXT_MAX_CHARS) return;
    const AtlasImage* img = q.image;
    // Top left, top right, bottom left, bottom right: the order has to match spr_corner_offsets
    // and the triangles in gres_quad_indices.
    const Vector2 uv[4] = {{img->u, img->v},
                           {img->u + img->du, img->v},
                           {img->u, img->v + img->dv},
                           {img->u + img->du, img->v + img->dv}};
    ScreenVertex* v = &vertices[4 * glyphs];
    for (int c = 0; c < 4; ++c) {
      v[c].x = q.corner[c].x;
      v[c].y = q.corner[c].y;
      v[c].colour = shadow ? t->shadow_colour : q.colour;
      v[c].u0 = uv[c].x;
      v[c].v0 = uv[c].y;
      v[c].u1 = 0.0f;
      v[c].v1 = 0.0f;
    }
    ++glyphs;
  });
  if (glyphs == 0) return 0;
  // The totals are known only after the last glyph, hence the second walk over the vertices. A
  // width of 100 with align_x 0.5 moves the text 50 pixels left, centring it on t->x.
  const float ox = -width * t->align_x;
  const float oy = -largest * t->align_y;
  const bool turned = t->rotation != 0.0f;
  const float s = turned ? math_sinf(t->rotation) : 0.0f;
  const float c = turned ? math_cosf(t->rotation) : 1.0f;
  for (int k = 0; k < 4 * glyphs; ++k) {
    ScreenVertex& v = vertices[k];
    const float px = v.x + ox;
    const float py = v.y + oy;
    if (turned) {
      // Screen y grows downwards, so a positive angle turns counterclockwise: at a quarter turn,
      // px = 10 and py = 0 land 10 pixels above t->y.
      v.x = px * c + py * s + t->x;
      v.y = t->y - px * s + py * c;
    } else {
      v.x = t->x + px;
      v.y = t->y + py;
    }
    // Added after the turn, so the shadow's screen direction does not follow the text's rotation.
    if (shadow) {
      v.x += t->shadow_x;
      v.y += t->shadow_y;
    }
  }
  return glyphs;
}

ObjectRec* create_text(int group) {
  ObjectRec* obj = obj_create(group);
  if (!obj) return nullptr;
  obj_set_class(obj, txt_type_id());
  return obj;
}

}  // namespace

TextBody* txt_body(ObjectRec* obj) {
  return obj_body<TextBody>(obj);
}

// ------------------------------------------------------------ class callbacks

void txt_attach(ObjectRec* obj) {
  // Zero for height and fixed_advance selects the font's own height and proportional steps. The
  // first_image of 0 keeps the text undrawn until a font is set.
  TextBody* t = txt_body(obj);
  t->x = t->y = 0.0f;
  t->height = 0.0f;
  t->align_x = t->align_y = 0.0f;
  t->scale_x = t->scale_y = 1.0f;
  t->rotation = 0.0f;
  t->natural_height = 0.0f;
  t->fixed_advance = 0.0f;
  t->first_image = 0;
  t->texture = 0;
  t->colour = 0xFFFFFFFFu;
  t->shader = 0;
  t->blend = 1;
  t->glyph_fn = nullptr;
  std::memset(t->text, 0, sizeof t->text);
  t->first_char = 32;
  t->length = 0;
  t->flags = 0;
  t->shadow_x = t->shadow_y = 0.0f;
  t->shadow_colour = 0xFF000000u;
  obj_set_layer(obj, kDefaultLayer);
  obj->flags |= OBJ_VISIBLE;
}

void txt_detach(ObjectRec*) {}

// All texts share one key, so it cannot group them by blend or shader; txt_draw_batch tracks those
// changes itself.
uint32_t txt_sort_key(ObjectRec*) {
  return 0;
}

void txt_draw_batch(ObjectRec** run, int count) {
  IDirect3DDevice9* dev = gfx_device();
  if (!dev || count <= 0) return;
  const int row = spr_begin_screen_batch(dev);
  dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);

  // These mirror the device state. A first text with blend 1 and shader 0 sets neither, so
  // spr_begin_screen_batch has to leave that state in place.
  int last_blend = 1;
  int last_shader = 0;
  for (int n = 0; n < count; ++n) {
    ObjectRec* obj = run[n];
    TextBody* t = txt_body(obj);
    if (t->first_image <= 0) continue;
    if (t->blend != last_blend) {
      DWORD src = D3DBLEND_ONE;
      DWORD dest = D3DBLEND_ZERO;
      gfx_blend_factors(t->blend, &src, &dest);
      dev->SetRenderState(D3DRS_SRCBLEND, src);
      dev->SetRenderState(D3DRS_DESTBLEND, dest);
      last_blend = t->blend;
    }
    if (t->shader != last_shader) {
      last_shader = t->shader;
      spr_bind_shader(t->shader, t->shader_params, 0, row, nullptr);
    } else {
      // The mode is unchanged, so -1 stands in for it, but the parameters still go along because
      // each text has its own.
      spr_bind_shader(-1, t->shader_params, 0, row, nullptr);
    }
    gres_bind_texture(dev, 0, res_texture_object(t->texture), kFilterLinear);
    // Pass 0 is the shadow and pass 1 the text, which is therefore drawn on top.
    for (int pass = (t->flags & TXT_SHADOW) ? 0 : 1; pass <= 1; ++pass) {
      const int glyphs = write_pass(obj, pass == 0);
      if (glyphs == 0) continue;
      // Ten glyphs make 40 vertices and 20 triangles. Direct3D is done with the caller's memory
      // when this returns, so the next pass may reuse the array.
      dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4 * glyphs, 2 * glyphs, gres_quad_indices(),
                                  D3DFMT_INDEX16, gres_screen_vertices(), sizeof(ScreenVertex));
    }
  }
  spr_bind_shader(0, nullptr, 0, row, nullptr);
  spr_unbind_stages(dev);
}

// ----------------------------------------------------------------- creators

ObjectRec* txt_create(int group, const char* image_group, const char* font, int first_char, uint32_t colour,
                      float x, float y, float scale_x, float scale_y, int align, int layer) {
  ObjectRec* obj = create_text(group);
  if (!obj) return nullptr;
  obj->flags |= OBJ_VISIBLE;
  obj_set_layer(obj, layer);
  txt_set_font(obj, image_group, font, first_char);
  txt_set_pos(obj, x, y);
  txt_set_align(obj, align);
  txt_set_scale(obj, scale_x, scale_y);
  txt_set_colour(obj, colour);
  return obj;
}

// Leaves colour and scale at the defaults from txt_attach: opaque white and 1.
ObjectRec* txt_create_plain(int group, const char* image_group, const char* font, int first_char, float x,
                            float y, int align, int layer) {
  ObjectRec* obj = create_text(group);
  if (!obj) return nullptr;
  obj->flags |= OBJ_VISIBLE;
  obj_set_layer(obj, layer);
  txt_set_font(obj, image_group, font, first_char);
  txt_set_pos(obj, x, y);
  txt_set_align(obj, align);
  return obj;
}

ObjectRec* txt_draw_printf(int group, const char* image_group, const char* font, int first_char,
                           uint32_t colour, float x, float y, float scale_x, float scale_y, int align,
                           int layer, const char* format, ...) {
  ObjectRec* obj = create_text(group);
  if (!obj) return nullptr;
  txt_set_font(obj, image_group, font, first_char);
  txt_set_pos(obj, x, y);
  txt_set_scale(obj, scale_x, scale_y);
  txt_set_align(obj, align);
  txt_set_colour(obj, colour);
  // The buffer holds 128 characters and the terminator, so long output is cut here and still
  // passes the length check in txt_set_text.
  char buf[TXT_MAX_CHARS + 1] = {};
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
  }
  txt_set_text(obj, buf);
  obj->flags |= OBJ_VISIBLE;
  obj_mark_one_frame(obj);
  obj_set_layer(obj, layer);
  return obj;
}

// ------------------------------------------------------------------ setters

void txt_set_pos(ObjectRec* obj, float x, float y) {
  txt_body(obj)->x = x;
  txt_body(obj)->y = y;
}

void txt_set_rotation(ObjectRec* obj, float radians) {
  txt_body(obj)->rotation = radians;
}
void txt_set_height(ObjectRec* obj, float pixels) {
  txt_body(obj)->height = pixels;
}

void txt_set_align_factors(ObjectRec* obj, float x, float y) {
  txt_body(obj)->align_x = x;
  txt_body(obj)->align_y = y;
}

// Centre wins over right, and middle over bottom; no bits mean top left. Flags 6, centre and
// bottom, give 0.5 and 1.0.
void txt_set_align(ObjectRec* obj, int flags) {
  TextBody* t = txt_body(obj);
  t->align_x = (flags & TXT_ALIGN_CENTER) ? 0.5f : (flags & TXT_ALIGN_RIGHT) ? 1.0f : 0.0f;
  t->align_y = (flags & TXT_ALIGN_MIDDLE) ? 0.5f : (flags & TXT_ALIGN_BOTTOM) ? 1.0f : 0.0f;
}

void txt_set_fixed_advance(ObjectRec* obj, float factor) {
  txt_body(obj)->fixed_advance = factor;
}

void txt_set_scale(ObjectRec* obj, float x, float y) {
  txt_body(obj)->scale_x = x;
  txt_body(obj)->scale_y = y;
}

void txt_set_colour(ObjectRec* obj, uint32_t argb) {
  txt_body(obj)->colour = argb;
}

// The body is written only after all checks have passed, so a font that cannot be used leaves the
// previous one whole.
void txt_set_font(ObjectRec* obj, const char* image_group, const char* font, int first_char) {
  // A longer name would not leave room for "_0000" in the image-name buffer.
  if (!font || std::strlen(font) > static_cast<size_t>(TXT_FONT_NAME_MAX)) return;
  char name[kImageNameSize];
  std::snprintf(name, sizeof name, "%s_0000", font);
  const ResourceId first = res_find_image(image_group, name);
  const AtlasImage* img = res_image_record(first);
  if (!img) return;
  const TextureObject* tex = res_texture_object(img->texture);
  // A first glyph without height gives the font no height to lay out with.
  if (!tex || img->dv == 0.0f) return;
  TextBody* t = txt_body(obj);
  t->first_image = first;
  t->end_image = txt_font_end(font, first);
  t->texture = img->texture;
  t->first_char = static_cast<uint8_t>(first_char);
  t->natural_height = static_cast<float>(tex->height) * img->dv;
}

void txt_set_text(ObjectRec* obj, const char* text) {
  TextBody* t = txt_body(obj);
  if (!text) {
    std::memset(t->text, 0, sizeof t->text);
    t->length = 0;
    return;
  }
  const size_t n = std::strlen(text);
  // A longer string leaves the old text in place instead of being cut. This keeps length within 0
  // to 128, so it fits the int16_t.
  if (n > static_cast<size_t>(TXT_MAX_CHARS)) return;
  std::memcpy(t->text, text, n + 1);
  t->length = static_cast<int16_t>(n);
}

void txt_printf(ObjectRec* obj, const char* format, ...) {
  // Formatting into a local buffer first lets an argument point at the object's own text.
  char buf[TXT_MAX_CHARS + 1] = {};
  if (format) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
  }
  txt_set_text(obj, buf);
}

void txt_set_shader(ObjectRec* obj, int mode, const void* params, int length) {
  TextBody* t = txt_body(obj);
  t->shader = static_cast<int16_t>(mode);
  // Without parameters the mode still changes and the old bytes stay. Longer blocks are cut to the
  // array's 40 bytes.
  if (length > 0 && params) {
    const size_t n = length < static_cast<int>(sizeof t->shader_params) ? static_cast<size_t>(length)
                                                                        : sizeof t->shader_params;
    std::memcpy(t->shader_params, params, n);
  }
}

void txt_set_blend(ObjectRec* obj, int blend) {
  txt_body(obj)->blend = static_cast<int16_t>(blend);
}

void txt_shadow_enable(ObjectRec* obj, int flag) {
  TextBody* t = txt_body(obj);
  t->flags = (t->flags & ~TXT_SHADOW) | (static_cast<uint32_t>(flag) & TXT_SHADOW);
}

void txt_set_shadow_offset(ObjectRec* obj, float x, float y) {
  txt_body(obj)->shadow_x = x;
  txt_body(obj)->shadow_y = y;
}

void txt_set_shadow_colour(ObjectRec* obj, uint32_t argb) {
  txt_body(obj)->shadow_colour = argb;
}

void txt_set_shadow(ObjectRec* obj, float x, float y, uint32_t argb) {
  txt_shadow_enable(obj, 1);
  txt_set_shadow_offset(obj, x, y);
  txt_set_shadow_colour(obj, argb);
}

void txt_set_glyph_callback(ObjectRec* obj, GlyphFn fn, int value) {
  txt_body(obj)->glyph_fn = fn;
  txt_body(obj)->callback_value = value;
}

// ------------------------------------------------------------------ queries

ResourceId txt_font_end(const char* font, ResourceId first_image) {
  // Walks up the ids until an image has no record, no name or a name that does not begin with the
  // font's. The result is exclusive: images 10 to 104 give 105.
  if (!font) return first_image;
  const size_t len = std::strlen(font);
  const ResourceId last = res_image_count();
  ResourceId id = first_image;
  while (id <= last) {
    const char* name = res_image_name(id);
    if (!res_image_record(id) || !name || std::strncmp(name, font, len) != 0) break;
    ++id;
  }
  return id;
}

int txt_font_height(ObjectRec* obj) {
  // Ignores the chosen height and scale, and drops the fraction: 31.9 gives 31.
  return static_cast<int>(txt_body(obj)->natural_height);
}

void txt_measure(ObjectRec* obj, float* width, float* height) {
  float largest = 0.0f;
  // The quads are discarded and only the totals kept. Alignment and rotation play no part, but the
  // glyph callback still runs.
  const float w = layout_glyphs(obj, 0.0f, &largest, [](const GlyphQuad&) {});
  if (width) *width = w;
  if (height) *height = largest;
}
