#pragma once
// The picture tool's scene: one photograph centred in the virtual screen,
// moved, scaled and turned from the keyboard, masked by black bars and laid
// under a template frame and text picture.
#include <cstdint>
#include <string>

#include "resources/registry.h"

struct ObjectRec;

constexpr int APP_MAX_TEMPLATES = 128;
constexpr int APP_ITEM_SLOTS = 1024;

enum AppModalMode : int32_t {
  APP_MODAL_NONE = 0,
  APP_MODAL_ITEM = 1,
  APP_MODAL_OVERLAY_MOVE = 2,
  APP_MODAL_OVERLAY_CROP = 4,
  APP_MODAL_COLOUR = 5,
  APP_MODAL_TEMPLATES = 6,
  APP_MODAL_SAVING = 7,
};

struct AppState {
  uint8_t save_state;  // 0 idle, 1 save requested, 2 capturing
  PoolMark scene_mark;
  PoolMark image_mark;
  int32_t scene_group;
  int32_t frame_count;
  int32_t template_index;
  int32_t text_variant;
  std::string photo_path;  // empty until a photograph is chosen
  ResourceId photo_texture;
  ResourceId frame_texture;
  ResourceId text_texture;
  int32_t placeholder;
  ResourceId overlay_texture;
  int32_t thumbnail_count;
  ResourceId thumbnails[APP_MAX_TEMPLATES];
  int32_t colour_fill;
  int32_t menu_hidden;
  int32_t modal_mode;
  float offset_x, offset_y;
  float scale;
  float angle;
  ObjectRec* item_slots[APP_ITEM_SLOTS];
  ObjectRec* main_object;
  // The overlay editor.
  float crop_u0, crop_v0, crop_u1, crop_v1;
  int32_t cropping;
  float overlay_x, overlay_y;
  float overlay_zoom;
  float drag_start_x, drag_start_y;
  float overlay_angle;
  float angle_at_drag;
  int32_t left_drag_mouse_x, left_drag_mouse_y;
  int32_t right_drag_mouse_x, right_drag_mouse_y;
  int32_t overlay_shown;
  // The colour layer.
  int32_t slider_red, slider_green, slider_blue;
  // The capture of a save.
  int32_t capture_phase;
  int32_t tile_index;
  int32_t tile_columns;
  int32_t tile_rows;
};

extern AppState g_app;

void app_scene_init();
int app_scene_update();
void app_scene_exit();

void app_fit_photo();
void app_draw();
float app_photo_scale();
float app_photo_offset_x();
float app_photo_offset_y();
int32_t app_texture_width(ResourceId texture);
int32_t app_texture_height(ResourceId texture);
int32_t app_image_width(ResourceId texture);
int32_t app_image_height(ResourceId texture);
float app_wrap_angle(float a);
float app_wrap(float a, float lo, float hi);
float app_clamp(float x, float lo, float hi);

ObjectRec* app_create_main_object(int group);
int app_main_object_update(ObjectRec* obj);
void app_main_object_free(ObjectRec* obj);
uint8_t* app_obj_user_data(ObjectRec* obj);

void app_begin_modal(int32_t mode);
void app_end_modal(int32_t mode);
int32_t app_modal();
