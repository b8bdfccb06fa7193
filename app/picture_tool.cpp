/*
 * Owns the tool's shared state, g_app, and drives the scene from start to exit. Each update either
 * advances a save or handles the menu, items, popups and keys, and then draws in both cases.
 * Drawing reads the view (offset, scale, angle) and the texture ids from g_app, which the menu and
 * save code also change. A single modal value keeps editing modes from overlapping. app_scene_init
 * must run first, since it sets the marks and groups that reloading and app_scene_exit rely on.
 */
#include "app/picture_tool.h"

#include <cstring>

#include "app/editing_modes.h"
#include "app/menu.h"
#include "app/picture_tool_internal.h"
#include "app/requests.h"
#include "app/save.h"
#include "app/templates.h"
#include "compat/win32/windows.h"
#include "platform/engine.h"
#include "platform/input.h"
#include "platform/shell.h"
#include "resources/loader.h"
#include "resources/texture_pool.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/object.h"
#include "scene/sprite.h"

AppState g_app;

namespace {

// Applied once per update while the key is held, so a full turn takes about 3600 updates whatever
// time they take.
constexpr float kTurnStep = 0.0017453294f;  // a tenth of a degree
constexpr float kZoomIn = 1.01f;
constexpr float kZoomOut = 0.99f;
constexpr float kFullTurn = 6.2831855f;

// The steps are single-precision constants applied in double precision and
// stored back as single precision.
float scaled(float value, float factor) {
  return static_cast<float>(static_cast<double>(value) * static_cast<double>(factor));
}

// Each key is tested by itself, so several can act in one update, and opposite move keys cancel
// out. Zoom comes first, so a move in the same update already uses the new scale.
void apply_keys() {
  if (key_held(VK_OEM_PLUS) || key_held(VK_ADD)) g_app.scale = scaled(g_app.scale, kZoomIn);
  if (key_held(VK_OEM_MINUS) || key_held(VK_SUBTRACT)) g_app.scale = scaled(g_app.scale, kZoomOut);
  if (key_held(VK_RIGHT))
    g_app.offset_x = static_cast<float>(static_cast<double>(g_app.offset_x) + g_app.scale);
  if (key_held(VK_LEFT))
    g_app.offset_x = static_cast<float>(static_cast<double>(g_app.offset_x) - g_app.scale);
  if (key_held(VK_DOWN))
    g_app.offset_y = static_cast<float>(static_cast<double>(g_app.offset_y) + g_app.scale);
  if (key_held(VK_UP))
    g_app.offset_y = static_cast<float>(static_cast<double>(g_app.offset_y) - g_app.scale);
  if (key_held('Z'))
    g_app.angle = app_wrap_angle(static_cast<float>(static_cast<double>(g_app.angle) + kTurnStep));
  if (key_held('X'))
    g_app.angle = app_wrap_angle(static_cast<float>(static_cast<double>(g_app.angle) - kTurnStep));
}

}  // namespace

void app_scene_init() {
  g_app = AppState{};
  // Set before anything is loaded, so that the release in app_scene_exit covers the thumbnails,
  // icons and images alike.
  res_mark(&g_app.scene_mark);
  g_app.scene_group = obj_group_alloc();

  mouse_set_cursor_mode(1);

  // Nothing of the tool draws in 3D; view 0 is only left in a known state.
  const Vector3 origin{0.0f, 0.0f, 0.0f};
  const EulerAngles no_turn{0.0f, 0.0f, 0.0f};
  cam_set_mode(0, 0);
  cam_set_pos_angles(0, &origin, &no_turn);
  env_fog_enable(0, 0);
  cam_set_fov(0, 0.17453294f);

  // The scan has to come first because the thumbnail loop runs over the count it finds.
  app_scan_templates();
  app_load_thumbnails();

  eng_set_render_enabled(1);

  // The menu's icons are loaded before anything else goes on; a missing or
  // bad set ends the program through the loader.
  gt_queue_resource_set("icon", 0);
  while (ldr_step() != 0) {
  }

  // Marked after the thumbnails and icons are loaded, because app_load_images releases back to
  // this point on every reload and would otherwise take them too.
  res_mark(&g_app.image_mark);

  g_app.slider_red = 255;
  g_app.slider_green = 128;
  g_app.slider_blue = 192;
  g_app.placeholder = 1;

  g_app.main_object = app_create_main_object(g_app.scene_group);
  app_menu_create();
  // With the placeholder flag still 1 this only sets the neutral view: no offset, no turn, scale
  // 1.
  app_fit_photo();
  app_load_images();
}

// The menu is refreshed before the item pass, which runs only when no modal mode is active and the
// cursor is off the icons. The scale is clamped after the keys, so drawing sees it within 0.01 to
// 100.
int app_scene_update() {
  eng_set_render_enabled(1);
  int32_t mouse_x = 0, mouse_y = 0;
  mouse_get_screen_pos(&mouse_x, &mouse_y);

  bool interactive = false;
  switch (g_app.save_state) {
    case 1:
      // The fall-through lets the first capture step run in the same update as the request.
      g_app.save_state = 2;
      [[fallthrough]];
    case 2:
      app_menu_hide_icons();
      // If the save dialog was cancelled, the saving mode was never entered: the step reports done
      // at once, app_capture_finish returns without effect, and the state goes back to 0.
      if (app_capture_step()) {
        app_capture_finish();
        g_app.save_state = 0;
      }
      break;
    case 0:
      interactive = true;
      break;
    default:
      break;
  }

  if (interactive) {
    const int over_menu = app_menu_update_icons(g_app.menu_hidden == 0);
    if (app_modal() == APP_MODAL_NONE && !over_menu) app_item_pass();
    if (g_app.menu_hidden && key_pressed(VK_LBUTTON)) g_app.menu_hidden = 0;
    app_template_popup();
    app_colour_popup();
    apply_keys();
    g_app.scale = app_clamp(g_app.scale, 0.01f, 100.0f);
  }

  app_draw();
  ++g_app.frame_count;
  return 0;
}

// The objects go before the resources they draw with, and each group is emptied before its number
// is freed.
void app_scene_exit() {
  app_menu_destroy();
  obj_kill_group(g_app.scene_group);
  obj_group_free(g_app.scene_group);
  res_release(&g_app.scene_mark);
  eng_set_render_enabled(1);
}

// Resets the view, then picks the smaller of the two ratios so that the whole photograph fits. On
// a 1280 by 720 screen a 4000 by 3000 picture gives 0.32 and 0.24; 0.24 is kept and the picture
// covers 960 by 720.
void app_fit_photo() {
  g_app.offset_x = 0.0f;
  g_app.offset_y = 0.0f;
  g_app.angle = 0.0f;
  g_app.scale = 1.0f;
  if (g_app.photo_texture == 0 || g_app.placeholder != 0) return;
  const int32_t w = app_image_width(g_app.photo_texture);
  const int32_t h = app_image_height(g_app.photo_texture);
  if (w <= 0 || h <= 0) return;
  const float sx = static_cast<float>(eng_screen_width()) / static_cast<float>(w);
  const float sy = static_cast<float>(eng_screen_height()) / static_cast<float>(h);
  g_app.scale = sx < sy ? sx : sy;
}

// The layer numbers stack from back to front as they fall: photograph 39, bars 38, frame 23, text
// 21. The menu icons at 14 follow the same scale.
void app_draw() {
  const float W = static_cast<float>(eng_screen_width());
  const float H = static_cast<float>(eng_screen_height());
  const float s = g_app.scale;
  const float w = static_cast<float>(app_image_width(g_app.photo_texture));
  const float h = static_cast<float>(app_image_height(g_app.photo_texture));
  const int group = g_app.scene_group;

  // Offsets are stored in unscaled units, so they are multiplied here: offset 10 at scale 2 shifts
  // the centre by 20.
  const float cx = W * 0.5f + g_app.offset_x * s;
  const float cy = H * 0.5f + g_app.offset_y * s;

  if (ObjectRec* photo =
          spr_draw_texture(group, g_app.photo_texture, 0x00FFFFFF, cx, cy, 0.5f, 0.5f, s, s, 39)) {
    spr_set_size(photo, w, h);
    spr_set_rotation(photo, g_app.angle);
    spr_set_blend(photo, 0);  // an opaque copy: the colour's zero alpha does not matter
  }

  if (g_app.photo_texture != 0 && g_app.placeholder == 0) {
    // The bars mask what lies outside the unturned photograph's rectangle.
    const float left = cx - w * s * 0.5f;
    const float right = cx + w * s * 0.5f;
    const float top = cy - h * s * 0.5f;
    const float bottom = cy + h * s * 0.5f;
    // CW and CH are the configured client size.
    const float CW = static_cast<float>(shell_client_width());
    const float CH = static_cast<float>(shell_client_height());
    const uint32_t black = 0xFF000000;
    // A bar is drawn only where a gap exists. With the left edge at 140 the first bar covers x
    // from 0 to 140; at 0 or below there is none.
    if (left > 0.0f) spr_draw_plain(group, black, 0.0f, 0.0f, left, CH, 0.0f, 0.0f, 1.0f, 1.0f, 38);
    if (right < CW) spr_draw_plain(group, black, right, 0.0f, CW - right, CH, 0.0f, 0.0f, 1.0f, 1.0f, 38);
    if (top > 0.0f) spr_draw_plain(group, black, 0.0f, 0.0f, CW, top, 0.0f, 0.0f, 1.0f, 1.0f, 38);
    if (bottom < CH) spr_draw_plain(group, black, 0.0f, bottom, CW, CH - bottom, 0.0f, 0.0f, 1.0f, 1.0f, 38);
  }

  if (g_app.frame_texture != 0)
    spr_draw_texture(group, g_app.frame_texture, 0xFFFFFFFF, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.75f, 23);
  if (g_app.text_texture != 0)
    spr_draw_texture(group, g_app.text_texture, 0xFFFFFFFF, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.75f, 21);

  if (g_app.colour_fill) {
    // The masks keep a channel from spilling into its neighbour. The starting sliders 255, 128 and
    // 192 give 0xFFFF80C0.
    const uint32_t colour = 0xFF000000u | static_cast<uint32_t>(g_app.slider_red & 0xFF) << 16 |
                            static_cast<uint32_t>(g_app.slider_green & 0xFF) << 8 |
                            static_cast<uint32_t>(g_app.slider_blue & 0xFF);
    if (ObjectRec* layer = spr_draw_plain(group, colour, 0.0f, 0.0f, W, H, 0.0f, 0.0f, 1.0f, 1.0f, 21))
      spr_set_blend(layer, 12);
  }
}

float app_photo_scale() { return g_app.scale; }
float app_photo_offset_x() { return g_app.offset_x * g_app.scale; }
float app_photo_offset_y() { return g_app.offset_y * g_app.scale; }

int32_t app_texture_width(ResourceId texture) {
  const TextureObject* t = res_texture_object(texture);
  return t ? t->width : 0;
}

int32_t app_texture_height(ResourceId texture) {
  const TextureObject* t = res_texture_object(texture);
  return t ? t->height : 0;
}

// Reads the source size, not the texture's own width and height; fitting and drawing use this
// pair. An id without a texture object gives 0.
int32_t app_image_width(ResourceId texture) {
  const TextureObject* t = res_texture_object(texture);
  return t ? t->source_width : 0;
}

int32_t app_image_height(ResourceId texture) {
  const TextureObject* t = res_texture_object(texture);
  return t ? t->source_height : 0;
}

float app_wrap_angle(float a) { return app_wrap(a, 0.0f, kFullTurn); }

// Brings the value into lo up to but not including hi. The second loop also catches rounding: a
// tiny negative angle plus a full turn can round to exactly hi, and is then brought back to 0.
float app_wrap(float a, float lo, float hi) {
  const float span = hi - lo;
  // An empty, reversed or NaN range is turned away here, since stepping by such a span might never
  // end.
  if (!(span > 0.0f)) return a;
  while (a < lo) a += span;
  while (a >= hi) a -= span;
  return a;
}

float app_clamp(float x, float lo, float hi) {
  if (lo > x) return lo;
  if (x > hi) return hi;
  return x;
}

ObjectRec* app_create_main_object(int group) {
  ObjectRec* obj = obj_create(group);
  if (!obj) return nullptr;
  obj_set_update(obj, app_main_object_update);
  obj->free_fn = app_main_object_free;
  return obj;
}

int app_main_object_update(ObjectRec* obj) {
  int32_t word = 0;
  // Copying the first four bytes avoids reading the byte array through an int32_t pointer.
  std::memcpy(&word, app_obj_user_data(obj), sizeof word);
  if (word != 0) app_overlay_edit();
  return 0;
}

void app_main_object_free(ObjectRec*) {}

uint8_t* app_obj_user_data(ObjectRec* obj) { return obj->user; }

// The first mode wins: while saving (7) is active, a request for the colour mode (5) is ignored.
void app_begin_modal(int32_t mode) {
  if (g_app.modal_mode == APP_MODAL_NONE) g_app.modal_mode = mode;
}

// Clears only the caller's own mode, so ending a mode that was refused cannot cancel the one in
// progress.
void app_end_modal(int32_t mode) {
  if (g_app.modal_mode == mode) g_app.modal_mode = APP_MODAL_NONE;
}

int32_t app_modal() { return g_app.modal_mode; }
