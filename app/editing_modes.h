#pragma once
// The tool's editing modes that nothing in the program enters: the template
// picker, the colour sliders, the overlay editor and the item objects.
// Prefixes: app_ (also in menu.h, picture_tool.h, save.h, templates.h).
#include <cstdint>

#include "resources/registry.h"

struct ObjectRec;

// The first 36 bytes of an item object's user area.
struct AppItemData {
  uint8_t state;
  uint8_t remove;
  uint8_t spare[2];
  float scale;
  int32_t picture;
  int32_t pick_word;
  float x, y;
  float angle;
  int32_t done;
  int32_t timer;
};

constexpr float APP_ITEM_FAR = 9999999.0f;

void app_template_popup();
void app_colour_popup();
void app_overlay_edit();
void app_item_pass();

float app_item_distance(ObjectRec* item, float x, float y);
int32_t app_item_done(ObjectRec* item);
void app_item_mark_removed(ObjectRec* item);
void app_item_highlight(ObjectRec* item, uint32_t colour, int layer);
void app_item_pick(ObjectRec* item);
ResourceId app_item_picture(int32_t index);
AppItemData* app_item_data(ObjectRec* item);
float app_distance(float x0, float y0, float x1, float y1);
float app_distance_sq(float x0, float y0, float x1, float y1);

// The tool's names for the engine's colour and interpolation helpers.
uint32_t app_argb_lerp(uint32_t a, uint32_t b, float t);
uint32_t app_rgba_to_argb(float r, float g, float b, float a);
uint32_t app_pack_argb(uint32_t r, uint32_t g, uint32_t b, uint32_t a);
float app_lerp(float a, float b, float t);
float app_clamp01(float x);
float app_clamp_f(float x, float lo, float hi);
float app_argb_red_f(uint32_t c);
float app_argb_green_f(uint32_t c);
float app_argb_blue_f(uint32_t c);
float app_argb_alpha_f(uint32_t c);
uint32_t app_argb_red(uint32_t c);
uint32_t app_argb_green(uint32_t c);
uint32_t app_argb_blue(uint32_t c);
uint32_t app_argb_alpha(uint32_t c);
