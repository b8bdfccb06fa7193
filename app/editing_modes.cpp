/*
 * Draws and handles four interactive modes over the shared state in g_app: a thumbnail picker,
 * three colour sliders, an overlay image editor and mouse picking of item objects. The two popups
 * return at once unless app_modal reports their mode, and they end that mode themselves on a
 * click. The overlay editor enters and leaves its move and crop modes from the SHIFT and CTRL
 * keys, and the item pass opens the item mode when an item is clicked. Each call reads the mouse
 * afresh, and what must last between frames, such as drag starts, crop edges and slider values, is
 * kept in g_app. The last functions pass colour and interpolation work on to the engine.
 */
#include "app/editing_modes.h"

#include <cmath>

#include "app/menu.h"
#include "app/picture_tool.h"
#include "app/picture_tool_internal.h"
#include "compat/win32/windows.h"
#include "math/scalar.h"
#include "math/types.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "platform/shell.h"
#include "render/drawlist.h"
#include "scene/object.h"
#include "scene/prim2d.h"
#include "scene/sprite.h"

// app_item_data lays this struct over an object's raw user area by a cast, so a changed field size
// or order changes what is read there. The sum is 4 single bytes plus 8 fields of 4 bytes.
static_assert(sizeof(AppItemData) == 36);

namespace {

constexpr int kCellWidth = 128;
constexpr int kCellHeight = 96;

struct Cursor {
  float x, y;
};

Cursor cursor() {
  int32_t x = 0, y = 0;
  mouse_get_screen_pos(&x, &y);
  return {static_cast<float>(x), static_cast<float>(y)};
}

bool inside(const Cursor& c, float x, float y, float w, float h) {
  // The left and top edges belong to the rectangle, the right and bottom edges do not: with x 80
  // and w 128 the hits run from 80 to 207.
  return c.x >= x && c.x < x + w && c.y >= y && c.y < y + h;
}

bool all_item_slots_taken() {
  for (ObjectRec* slot : g_app.item_slots)
    if (!slot) return false;
  return true;
}

void plain(uint32_t colour, float x, float y, float w, float h, int layer) {
  spr_draw_plain(g_app.scene_group, colour, x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f, layer);
}

}  // namespace

AppItemData* app_item_data(ObjectRec* item) { return reinterpret_cast<AppItemData*>(app_obj_user_data(item)); }

void app_template_popup() {
  if (app_modal() != APP_MODAL_TEMPLATES) return;
  const int W = shell_client_width();
  const Cursor c = cursor();
  int x = 80, y = 80;
  int selection = -1;
  for (int i = 0; i < g_app.thumbnail_count; ++i) {
    if (i > 0) {
      x += 160;
      // Wraps when the next cell would cross the right edge. At W = 640 the cells start at 80, 240
      // and 400; 560 + 128 = 688 is too wide, so the fourth starts the next row. The first cell is
      // never wrapped, however narrow the window is.
      if (x + kCellWidth > W) {
        x = 80;
        y += 128;
      }
    }
    const bool selected = inside(c, static_cast<float>(x), static_cast<float>(y), kCellWidth, kCellHeight);
    // Cells are 160 apart and 128 wide, with rows 128 apart and 96 high, so they never overlap and
    // at most one matches the cursor.
    if (selected) selection = i;
    if (ObjectRec* thumb = spr_draw_texture(g_app.scene_group, g_app.thumbnails[i], selected ? 0xFFFFFFFF : 0xFFC0C0C0,
                                            static_cast<float>(x), static_cast<float>(y), 0.0f, 0.0f, 1.0f, 1.0f, 13))
      spr_set_size(thumb, kCellWidth, kCellHeight);
    plain(0xC0FFFFFF, static_cast<float>(x), static_cast<float>(y), kCellWidth, kCellHeight, 14);
  }
  plain(0x80000000, 0.0f, 0.0f, static_cast<float>(eng_screen_width()), static_cast<float>(eng_screen_height()), 14);
  // With no free item slot a click is ignored and the popup stays open.
  if (selection >= 0 && key_pressed(VK_LBUTTON) && !all_item_slots_taken()) {
    app_end_modal(APP_MODAL_TEMPLATES);
    g_app.text_variant = 0;
    // The choice is stored before app_load_images is called, with the mode already ended.
    g_app.template_index = selection;
    app_load_images();
  }
}

void app_colour_popup() {
  if (app_modal() != APP_MODAL_COLOUR) return;
  const int W = shell_client_width();
  // Track length, leaving 100 pixels at either side. It is also the left edge of the button, whose
  // right edge then lines up with the end of the tracks.
  const float d = static_cast<float>(W - 200);
  const Cursor c = cursor();
  g_app.colour_fill = 1;

  struct Slider {
    int32_t* value;
    float y;
    uint32_t colour;
  } sliders[3] = {
      {&g_app.slider_red, 100.0f, 0xFFFF0000},
      {&g_app.slider_green, 180.0f, 0xFF00FF00},
      {&g_app.slider_blue, 260.0f, 0xFF0000FF},
  };
  for (Slider& s : sliders) {
    // The test of d guards the division below in windows 200 pixels wide or less. As inside bounds
    // c.x, the value stays within 0 to 255: with d = 800 a cursor at 500 gives 400 * 255 / 800 =
    // 127.5, stored as 127.
    if (key_held(VK_LBUTTON) && d > 0.0f && inside(c, 100.0f, s.y, d, 64.0f))
      *s.value = static_cast<int32_t>((c.x - 100.0f) * 255.0f / d);
    plain(s.colour, 100.0f, s.y, d * static_cast<float>(*s.value) / 255.0f, 64.0f, 13);
    plain(0xC0FFFFFF, 98.0f, s.y - 2.0f, d + 4.0f, 68.0f, 14);
    plain(0xC0000000, 99.0f, s.y - 1.0f, d + 2.0f, 66.0f, 14);
  }

  const float bx = d, by = 340.0f;
  const bool on_button = inside(c, bx, by, 100.0f, 64.0f);
  plain(on_button ? 0xFFFF8000 : 0xFFC0C0C0, bx, by, 100.0f, 64.0f, 13);
  plain(0xC0000000, bx - 1.0f, 339.0f, 102.0f, 66.0f, 14);
  dl_printf_ex(eng_bitmap_text_list(), 10, 0, 16, static_cast<int>(bx + 50.0f), 372, 0xFF000000, "%s", "O K");
  if (on_button && key_pressed(VK_LBUTTON)) app_end_modal(APP_MODAL_COLOUR);
}

void app_overlay_edit() {
  const float W = static_cast<float>(eng_screen_width());
  const float H = static_cast<float>(eng_screen_height());
  const float s = g_app.scale;
  const float iw = static_cast<float>(app_image_width(g_app.overlay_texture));
  const float ih = static_cast<float>(app_image_height(g_app.overlay_texture));
  const Cursor c = cursor();
  const bool ctrl = key_held(VK_CONTROL) != 0;

  float z = s * g_app.overlay_zoom;
  // The drag code below divides by z, so it is kept above zero.
  if (z < 0.001f) z = 0.001f;
  // Offset and overlay position are both in unscaled units from the screen centre. With W = 1280,
  // scale 2, offset 10 and overlay_x 5 the centre is 640 + 20 + 10 = 670.
  const float cx = W * 0.5f + g_app.offset_x * s + s * g_app.overlay_x;
  const float cy = H * 0.5f + g_app.offset_y * s + s * g_app.overlay_y;

  if (g_app.overlay_shown) {
    if (ObjectRec* spr =
            spr_draw_texture(g_app.scene_group, g_app.overlay_texture, 0x00FFFFFF, cx, cy, 0.5f, 0.5f, z, z, 38)) {
      spr_set_blend(spr, 0);
      // While cropping, the whole image is shown unrotated, so that it matches the upright
      // rectangle from which the crop edges are computed.
      if (ctrl || g_app.cropping) {
        spr_set_size(spr, iw, ih);
      } else {
        // The size shrinks with the part of the texture shown, so cropping does not stretch it:
        // 400 pixels with u from 0.25 to 0.75 give 200 before the zoom. The cropped part is
        // centred on cx, cy.
        spr_set_size(spr, iw * (g_app.crop_u1 - g_app.crop_u0), ih * (g_app.crop_v1 - g_app.crop_v0));
        spr_set_uv_rect(spr, g_app.crop_u0, g_app.crop_v0, g_app.crop_u1, g_app.crop_v1);
        spr_set_anchor(spr, 0.5f, 0.5f);
        spr_set_rotation(spr, g_app.overlay_angle);
      }
    }
  }

  // Screen rectangle of the full, unrotated image, whatever the crop is. Width and height are at
  // least 1 because the crop code divides by them.
  const float left = cx - iw * z * 0.5f;
  const float top = cy - ih * z * 0.5f;
  const float width = std::fmax(1.0f, iw * z);
  const float height = std::fmax(1.0f, ih * z);

  // Move, turn and zoom while SHIFT is held.
  if (key_held(VK_SHIFT)) {
    app_begin_modal(APP_MODAL_OVERLAY_MOVE);
  } else {
    app_end_modal(APP_MODAL_OVERLAY_MOVE);
  }
  // The mode is read back instead of trusting the key, so the edits run only if the move mode is
  // the current one.
  if (app_modal() == APP_MODAL_OVERLAY_MOVE) {
    if (key_pressed(VK_LBUTTON)) {
      // The drag works from the values at the press, not from frame-to-frame steps, so rounding
      // does not add up. Left and right button keep separate start points and can be held
      // together.
      g_app.drag_start_x = g_app.overlay_x;
      g_app.drag_start_y = g_app.overlay_y;
      g_app.left_drag_mouse_x = static_cast<int32_t>(c.x);
      g_app.left_drag_mouse_y = static_cast<int32_t>(c.y);
    }
    if (key_pressed(VK_RBUTTON)) {
      g_app.right_drag_mouse_x = static_cast<int32_t>(c.x);
      g_app.right_drag_mouse_y = static_cast<int32_t>(c.y);
      g_app.angle_at_drag = g_app.overlay_angle;
    }
    if (key_held(VK_LBUTTON)) {
      g_app.overlay_x = g_app.drag_start_x + (c.x - static_cast<float>(g_app.left_drag_mouse_x)) / z;
      g_app.overlay_y = g_app.drag_start_y + (c.y - static_cast<float>(g_app.left_drag_mouse_y)) / z;
    }
    if (key_held(VK_RBUTTON)) {
      const float dx = c.x - static_cast<float>(g_app.right_drag_mouse_x);
      const float dy = c.y - static_cast<float>(g_app.right_drag_mouse_y);
      // Moving right or up adds to the angle, 0.003 of a half turn per pixel: 100 pixels to the
      // right give about 0.94 radians, or 54 degrees.
      g_app.overlay_angle = g_app.angle_at_drag + (dx - dy) * 3.14159265f * 0.003f;
    }
    const int wheel = mouse_get_wheel();
    // Only the direction of the wheel counts, not how far it turned.
    if (wheel > 0) g_app.overlay_zoom *= 1.05f;
    if (wheel < 0) g_app.overlay_zoom *= 0.97f;
    g_app.overlay_zoom = app_clamp(g_app.overlay_zoom, 0.01f, 20.0f);
  }

  // Crop while CTRL is held or a crop drag is under way.
  if (ctrl) app_begin_modal(APP_MODAL_OVERLAY_CROP);
  if (app_modal() == APP_MODAL_OVERLAY_CROP) {
    // Releasing CTRL in the middle of a drag does not end the mode; the drag must finish first.
    // This return also skips the crop rectangle for the frame.
    if (!ctrl && !g_app.cropping) {
      app_end_modal(APP_MODAL_OVERLAY_CROP);
      return;
    }
    if (key_pressed(VK_LBUTTON)) {
      // Screen position to a fraction of the image: with left 100 and width 400 a press at 200
      // gives 0.25.
      g_app.crop_u0 = (c.x - left) / width;
      g_app.crop_v0 = (c.y - top) / height;
      g_app.cropping = 1;
    }
    if (g_app.cropping) {
      // The second corner follows the cursor up to and including the frame in which the button is
      // found released.
      g_app.crop_u1 = (c.x - left) / width;
      g_app.crop_v1 = (c.y - top) / height;
      if (!key_held(VK_LBUTTON)) g_app.cropping = 0;
    }
    g_app.crop_u0 = app_clamp(g_app.crop_u0, 0.0f, 1.0f);
    g_app.crop_v0 = app_clamp(g_app.crop_v0, 0.0f, 1.0f);
    // The first corner must be clamped before this, as it is the lower limit of the second.
    // Dragging left or up of the start gives an empty crop: u0 = 0.5 and u1 = 0.3 end as 0.5 and
    // 0.5.
    g_app.crop_u1 = app_clamp(g_app.crop_u1, g_app.crop_u0, 1.0f);
    g_app.crop_v1 = app_clamp(g_app.crop_v1, g_app.crop_v0, 1.0f);
  }

  // The crop rectangle, in a colour pulsing with a period of 20 frames.
  const float t = (math_sin_tab(static_cast<float>(g_app.frame_count) * 0.31415927f) + 1.0f) * 0.5f;
  const uint32_t colour = app_argb_lerp(0xFFFF0000, 0xFFFF8000, t);
  const Vector2 corners[4] = {
      {left + width * g_app.crop_u0, top + height * g_app.crop_v0},
      {left + width * g_app.crop_u1, top + height * g_app.crop_v0},
      {left + width * g_app.crop_u1, top + height * g_app.crop_v1},
      {left + width * g_app.crop_u0, top + height * g_app.crop_v1},
  };
  for (int i = 0; i < 4; ++i)
    p2d_line_draw(g_app.scene_group, &corners[i], colour, &corners[(i + 1) % 4], colour, 37);
}

void app_item_pass() {
  // Finished items leave their slots before the search, so they can no longer be picked. The slot
  // is taken by reference so that clearing it changes the array; the object itself is only marked.
  for (ObjectRec*& slot : g_app.item_slots) {
    if (slot && app_item_done(slot)) {
      app_item_mark_removed(slot);
      slot = nullptr;
    }
  }
  const Cursor c = cursor();
  ObjectRec* nearest = nullptr;
  float best = APP_ITEM_FAR;
  for (ObjectRec* slot : g_app.item_slots) {
    if (!slot) continue;
    const float d = app_item_distance(slot, c.x, c.y);
    // An item out of reach returns exactly APP_ITEM_FAR, which fails this strict test, so nearest
    // stays null if the cursor touches none. On a tie the earlier slot wins.
    if (d < best) {
      best = d;
      nearest = slot;
    }
  }
  if (nearest && !g_app.menu_hidden) {
    app_item_highlight(nearest, 0x2000FF00, 21);
    if (key_pressed(VK_LBUTTON)) app_item_pick(nearest);
  }
}

float app_item_distance(ObjectRec* item, float x, float y) {
  const AppItemData* data = app_item_data(item);
  const float W = static_cast<float>(eng_screen_width());
  const float H = static_cast<float>(eng_screen_height());
  const float s = g_app.scale;
  // The item position is scaled about the screen centre, then shifted by the scaled offset: W =
  // 1280, scale 2, offset 0 and x 740 give 640 + 200 = 840.
  const float ix = W * 0.5f + g_app.offset_x * s + (data->x - W * 0.5f) * s;
  const float iy = H * 0.5f + g_app.offset_y * s + (data->y - H * 0.5f) * s;
  const float d = app_distance(x, y, ix, iy);
  // The reach is a circle of half the scaled texture width; the height plays no part. A texture
  // 100 wide at item scale 1 and view scale 2 reaches 100 pixels.
  const float radius =
      s * static_cast<float>(app_texture_width(app_item_picture(data->picture))) * 0.5f * data->scale;
  return d > radius ? APP_ITEM_FAR : d;
}

int32_t app_item_done(ObjectRec* item) { return app_item_data(item)->done; }

void app_item_mark_removed(ObjectRec* item) { app_item_data(item)->remove = 1; }

void app_item_highlight(ObjectRec* item, uint32_t colour, int layer) {
  const AppItemData* data = app_item_data(item);
  const float scale = g_app.scale * data->scale;
  // Drawn at the item's own sprite position and in its group, with the same picture and scale, so
  // the tint covers the item. The sprite may be null and is then left alone.
  if (ObjectRec* spr = spr_draw_texture(item->group, app_item_picture(data->picture), colour, spr_x(item),
                                        spr_y(item), 0.5f, 0.5f, scale, scale, layer)) {
    spr_set_blend(spr, 2);
    spr_set_rotation(spr, -data->angle);
  }
}

void app_item_pick(ObjectRec* item) {
  // Restarts the item's state, word and timer before the item mode begins, so nothing from an
  // earlier pick carries over.
  AppItemData* data = app_item_data(item);
  data->state = 0;
  data->pick_word = 0;
  data->timer = 120;
  app_begin_modal(APP_MODAL_ITEM);
}

ResourceId app_item_picture(int32_t index) {
  // Bounded by the loaded count and by APP_MAX_TEMPLATES. A bad index gives id 0, which callers
  // pass on as the texture.
  if (index < 0 || index >= g_app.thumbnail_count || index >= APP_MAX_TEMPLATES) return 0;
  return g_app.thumbnails[index];
}

float app_distance(float x0, float y0, float x1, float y1) { return std::sqrt(app_distance_sq(x0, y0, x1, y1)); }

float app_distance_sq(float x0, float y0, float x1, float y1) {
  const float dx = x1 - x0, dy = y1 - y0;
  return dx * dx + dy * dy;
}

uint32_t app_argb_lerp(uint32_t a, uint32_t b, float t) { return eng_argb_lerp(a, b, t); }
uint32_t app_rgba_to_argb(float r, float g, float b, float a) { return eng_rgba_to_argb(r, g, b, a); }
uint32_t app_pack_argb(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return eng_pack_argb(r, g, b, a); }
float app_lerp(float a, float b, float t) { return eng_lerp(a, b, t); }
float app_clamp01(float x) { return eng_clamp01(x); }
float app_clamp_f(float x, float lo, float hi) { return eng_clamp(x, lo, hi); }
float app_argb_red_f(uint32_t c) { return eng_argb_red_f(c); }
float app_argb_green_f(uint32_t c) { return eng_argb_green_f(c); }
float app_argb_blue_f(uint32_t c) { return eng_argb_blue_f(c); }
float app_argb_alpha_f(uint32_t c) { return eng_argb_alpha_f(c); }
uint32_t app_argb_red(uint32_t c) { return eng_argb_red(c); }
uint32_t app_argb_green(uint32_t c) { return eng_argb_green(c); }
uint32_t app_argb_blue(uint32_t c) { return eng_argb_blue(c); }
uint32_t app_argb_alpha(uint32_t c) { return eng_argb_alpha(c); }
