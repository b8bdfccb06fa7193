#pragma once
// The picture tool's icon menu: a column of six icons at the left edge of
// the virtual screen, each a persistent sprite whose update callback tints it
// under the cursor and runs its row's command on a fresh left click.
// Prefixes: app_ (also in editing_modes.h, picture_tool.h, save.h, templates.h).
#include <cstdint>

struct ObjectRec;

constexpr int APP_MENU_ROWS = 6;
constexpr int APP_MENU_OBJECTS = 32;

// The first 40 bytes of an icon object's user area.
struct MenuIconData {
  float x, y;
  float width, height;
  int32_t row;
  char label[16];
  uint8_t visible;
};

void app_menu_create();
ObjectRec* app_menu_create_icon(int group, int row, const char* label, float y);
void app_menu_icon_init(ObjectRec* obj, int row, const char* label, float y);
int app_menu_icon_update(ObjectRec* obj);
void app_menu_icon_free(ObjectRec* obj);
int app_icon_hover(ObjectRec* obj);
int app_menu_update_icons(int visible);
void app_menu_hide_icons();
void app_menu_destroy();
void app_obj_set_visible(ObjectRec* obj, int flag);
MenuIconData* app_menu_icon_data(ObjectRec* obj);

void app_on_cg1();
void app_on_text1();
void app_on_text2();
void app_on_text3();
void app_on_text4();
void app_on_text5();
void app_on_hide();
void app_on_help();
void app_cycle_text_variant(int ignored);
int32_t app_text_variant_exists(int32_t variant);
int32_t app_has_text_variants();
void app_open_photo();
void app_load_images();
int32_t app_file_size(const char* path);

// The texts of the menu's boxes and dialogs.
extern const char* const kAppHelpText;
extern const char* const kAppHelpCaption;
