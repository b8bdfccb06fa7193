/*
 * Holds the state of one text object and the calls that change it. A creator makes the object and
 * sets its font, setters adjust its TextBody, and the class callbacks later draw from that body.
 * Font and characters are set independently, and both are needed before anything shows.
 */
#pragma once
// Bitmap-font text objects: a line of up to 128 single-byte characters drawn
// from a run of atlas images named "<font>_0000", ... on one texture.
#include <cstdint>

#include "resources/registry.h"
#include "scene/object.h"

constexpr int TXT_MAX_CHARS = 128;
constexpr uint32_t TXT_SHADOW = 0x01;
// These are bits, one choice for each axis, to be combined: 2 | 8 = 10 centres both ways.
constexpr int TXT_ALIGN_RIGHT = 1;
constexpr int TXT_ALIGN_CENTER = 2;
constexpr int TXT_ALIGN_BOTTOM = 4;
constexpr int TXT_ALIGN_MIDDLE = 8;
constexpr int TXT_FONT_NAME_MAX = 254;  // longest font name; its image name fits 260

// Filled afresh for each glyph with no offset, scale 1, anchors at 0.5 and the text's colour; the
// callback changes what it needs. None of it moves the following glyphs.
struct GlyphParams {
  float offset_x, offset_y;
  float scale_x, scale_y;
  float rotation;
  float anchor_x, anchor_y;
  uint32_t colour;
};

using GlyphFn = void (*)(ObjectRec* text, int index, GlyphParams* params, int value);

struct TextBody {
  float x, y;
  // In pixels before scaling; near zero, natural_height is used instead.
  float height;
  float align_x, align_y;
  float scale_x, scale_y;
  float rotation;
  float natural_height;
  // Step per glyph as a multiple of the row height; zero uses each glyph's own width.
  float fixed_advance;
  ResourceId first_image;
  // One past the font's last image.
  ResourceId end_image;
  ResourceId texture;
  uint32_t colour;
  int16_t shader;
  int16_t blend;
  // Raw bytes, copied in by txt_set_shader and handed on with each bind.
  uint8_t shader_params[40];
  GlyphFn glyph_fn;
  int32_t callback_value;
  char text[TXT_MAX_CHARS + 1];
  // Character code that first_image stands for; lower codes are skipped.
  uint8_t first_char;
  int16_t length;
  uint32_t flags;
  float shadow_x, shadow_y;
  uint32_t shadow_colour;
};
// The glyph callback's pointer makes the body larger than 256 bytes here; the
// object's body slot is sized for it.
static_assert(sizeof(TextBody) <= OBJ_BODY_MAX);

// Class callbacks (registered by spr_register_types).
int txt_type_id();
void txt_attach(ObjectRec* obj);
void txt_detach(ObjectRec* obj);
uint32_t txt_sort_key(ObjectRec* obj);
void txt_draw_batch(ObjectRec** run, int count);
TextBody* txt_body(ObjectRec* obj);

// Creators.
ObjectRec* txt_create(int group, const char* image_group, const char* font, int first_char, uint32_t colour,
                      float x, float y, float scale_x, float scale_y, int align, int layer);
ObjectRec* txt_create_plain(int group, const char* image_group, const char* font, int first_char, float x,
                            float y, int align, int layer);
// The attribute counts parameters from 1: the format is number 12 and its arguments start at 13,
// so both numbers must follow any change to the list.
ObjectRec* txt_draw_printf(int group, const char* image_group, const char* font, int first_char,
                           uint32_t colour, float x, float y, float scale_x, float scale_y, int align,
                           int layer, const char* format, ...) __attribute__((format(printf, 12, 13)));

// Setters.
void txt_set_pos(ObjectRec* obj, float x, float y);
void txt_set_rotation(ObjectRec* obj, float radians);
void txt_set_height(ObjectRec* obj, float pixels);
void txt_set_align_factors(ObjectRec* obj, float x, float y);
void txt_set_align(ObjectRec* obj, int flags);
void txt_set_fixed_advance(ObjectRec* obj, float factor);
void txt_set_scale(ObjectRec* obj, float x, float y);
void txt_set_colour(ObjectRec* obj, uint32_t argb);
void txt_set_font(ObjectRec* obj, const char* image_group, const char* font, int first_char);
void txt_set_text(ObjectRec* obj, const char* text);
void txt_printf(ObjectRec* obj, const char* format, ...) __attribute__((format(printf, 2, 3)));
void txt_set_shader(ObjectRec* obj, int mode, const void* params, int length);
void txt_set_blend(ObjectRec* obj, int blend);
void txt_shadow_enable(ObjectRec* obj, int flag);
void txt_set_shadow_offset(ObjectRec* obj, float x, float y);
void txt_set_shadow_colour(ObjectRec* obj, uint32_t argb);
void txt_set_shadow(ObjectRec* obj, float x, float y, uint32_t argb);
void txt_set_glyph_callback(ObjectRec* obj, GlyphFn fn, int value);

// Queries.
ResourceId txt_font_end(const char* font, ResourceId first_image);
int txt_font_height(ObjectRec* obj);
void txt_measure(ObjectRec* obj, float* width, float* height);
