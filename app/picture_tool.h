#pragma once
// The picture tool's scene: one photograph centred in the virtual screen,
// moved, scaled and turned from the keyboard, masked by black bars and laid
// under a template frame and text picture.
// Prefixes: app_ (also in editing_modes.h, menu.h, save.h, templates.h).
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
