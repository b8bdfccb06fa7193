/*
 * Lays out a column of icons from a constant table and runs the commands behind them. Each icon
 * keeps its rectangle, row and visible flag in its object's user area: the scene update writes the
 * flag through app_menu_update_icons, and the icon's own callback applies it. Commands act by
 * changing g_app. app_load_images then turns the photograph path, template index and text variant
 * held there into textures, so a new path or variant is drawn only after a reload.
 */
#include "app/menu.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/picture_tool.h"
#include "app/picture_tool_internal.h"
#include "app/save.h"
#include "app/templates.h"
#include "compat/win32/windows.h"
#include "platform/input.h"
#include "platform/shell.h"
#include "resources/registry.h"
#include "resources/texture_pool.h"
#include "scene/object.h"
#include "scene/sprite.h"

// The gap is extra space left below this row, and the second icon name may be null.
struct MenuRow {
  const char* label;
  int32_t gap;
  const char* icon_names[2];
  int32_t (*query)();
  void (*handler)();
  int32_t (*icon_selector)();
};

struct MenuObjects {
  ObjectRec* objects[APP_MENU_OBJECTS];
  int32_t group;
};

// The members take 37 bytes (16 of floats, 4 of row, 16 of label, 1 of flag) and alignment rounds
// that to 40, so one more int32_t would stop the build here.
static_assert(sizeof(MenuIconData) <= 40);

const char* const kAppHelpText =
    "バージョン1.00\n\n[ 背景画像の移動 ]\n  カーソルキーの上下左右\n\n[ 背景画像の拡大・縮小 ]\n  ＋ と － キー\n\n"
    "[ 背景画像の回転 ]\n  Z と X キー\n\n";
const char* const kAppHelpCaption = "Pelvane";

// "LOAD DATA" has no command of its own: its click does nothing.
const MenuRow g_menu_table[APP_MENU_ROWS] = {
    {"LOAD DATA", 0, {"iloaddata", nullptr}, nullptr, nullptr, nullptr},
    {"CG1  ", 0, {"iloadbase", nullptr}, nullptr, app_on_cg1, nullptr},
    {"TEXT1", 0, {"istring", nullptr}, app_has_text_variants, app_on_text1, nullptr},
    {"SAVE AS CG FILE", 8, {"isavecg", nullptr}, nullptr, app_on_save_cg, nullptr},
    {"HIDE ", 0, {"imenuon", "imenuoff"}, nullptr, app_on_hide, nullptr},
    {"HELP", 8, {"ihelp", nullptr}, nullptr, app_on_help, nullptr},
};

MenuObjects g_menu_objects;

namespace {

constexpr float kIconWidth = 64.0f;
constexpr float kIconHeight = 32.0f;
constexpr int kIconLayer = 14;

// Without a selector the first name is used. An index outside 0..1, or one whose name is null,
// also falls back to 0, so every row needs its first name.
const char* icon_name(const MenuRow& row) {
  int index = row.icon_selector ? row.icon_selector() : 0;
  if (index < 0 || index > 1 || !row.icon_names[index]) index = 0;
  return row.icon_names[index];
}

}  // namespace

MenuIconData* app_menu_icon_data(ObjectRec* obj) { return reinterpret_cast<MenuIconData*>(app_obj_user_data(obj)); }

void app_menu_create() {
  g_menu_objects = MenuObjects{};
  g_menu_objects.group = obj_group_alloc();
  float y = 0.0f;
  for (int row = 0; row < APP_MENU_ROWS; ++row) {
    g_menu_objects.objects[row] = app_menu_create_icon(g_menu_objects.group, row, g_menu_table[row].label, y);
    // The gap counts after its own row: the rows start at 0, 32, 64 and 96, then at 136 because
    // the fourth row adds 8, then at 168.
    y += kIconHeight + static_cast<float>(g_menu_table[row].gap);
  }
}

// Returns null when no sprite can be made; app_menu_create stores that null and the loops over the
// icons skip it.
ObjectRec* app_menu_create_icon(int group, int row, const char* label, float y) {
  const ResourceId image = res_find_image("icon", g_menu_table[row].icon_names[0]);
  ObjectRec* obj = spr_create_image(group, image, 0xFFFFFFFF, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, kIconLayer);
  if (!obj) return nullptr;
  obj_set_update(obj, app_menu_icon_update);
  obj->free_fn = app_menu_icon_free;
  app_menu_icon_init(obj, row, label, y);
  return obj;
}

void app_menu_icon_init(ObjectRec* obj, int row, const char* label, float y) {
  MenuIconData* data = app_menu_icon_data(obj);
  std::memset(data, 0, sizeof *data);
  data->row = row;
  // On the zeroed buffer strncat is a bounded copy that stays terminated. It takes 15 characters,
  // exactly the length of "SAVE AS CG FILE".
  std::strncat(data->label, label ? label : "", sizeof data->label - 1);
  data->x = 0.0f;
  data->y = y;
  data->width = kIconWidth;
  data->height = kIconHeight;
}

int app_menu_icon_update(ObjectRec* obj) {
  MenuIconData* data = app_menu_icon_data(obj);
  app_obj_set_visible(obj, data->visible);
  const int hover = app_icon_hover(obj);
  spr_set_pos(obj, data->x, data->y);
  spr_set_colour(obj, hover ? 0xFFFF0000 : 0xFFFFFFFF);
  const MenuRow& row = g_menu_table[data->row];
  // While a save is under way every command is inert: a photograph loaded
  // mid-capture would otherwise get the old view back when the save ends.
  if (hover && key_pressed(VK_LBUTTON) && row.handler && g_app.save_state == 0) row.handler();
  spr_set_image(obj, res_find_image("icon", icon_name(row)));
  return 0;
}

void app_menu_icon_free(ObjectRec*) {}

// The rectangle is half open, so touching rows cannot both match: y = 32 belongs to the second row
// and not to the first.
int app_icon_hover(ObjectRec* obj) {
  const MenuIconData* data = app_menu_icon_data(obj);
  int32_t mx = 0, my = 0;
  mouse_get_screen_pos(&mx, &my);
  const float x = static_cast<float>(mx), y = static_cast<float>(my);
  return x >= data->x && x < data->x + data->width && y >= data->y && y < data->y + data->height;
}

// The result tells app_scene_update whether the cursor is over an icon, in which case it skips the
// item pass.
int app_menu_update_icons(int visible) {
  int over = 0;
  for (int row = 0; row < APP_MENU_ROWS; ++row) {
    ObjectRec* obj = g_menu_objects.objects[row];
    if (!obj) continue;
    app_menu_icon_data(obj)->visible = static_cast<uint8_t>(visible ? 1 : 0);
    over |= app_icon_hover(obj);
  }
  return over;
}

void app_menu_hide_icons() {
  for (int row = 0; row < APP_MENU_ROWS; ++row) {
    if (ObjectRec* obj = g_menu_objects.objects[row]) app_menu_icon_data(obj)->visible = 0;
  }
}

// The objects are killed before their group number is given back, and the cleared pointers make
// later icon loops skip every row.
void app_menu_destroy() {
  obj_kill_group(g_menu_objects.group);
  obj_group_free(g_menu_objects.group);
  g_menu_objects = MenuObjects{};
}

// Only bit 0 of the flag counts, so a value of 2 hides the object.
void app_obj_set_visible(ObjectRec* obj, int flag) {
  if (flag & 1)
    obj->flags |= OBJ_VISIBLE;
  else
    obj->flags &= ~OBJ_VISIBLE;
}

void app_on_cg1() { app_open_photo(); }

// The five TEXT handlers differ only in the number they pass, which the
// variant cycle ignores.
static void on_text(int number) {
  app_cycle_text_variant(number);
  app_load_images();
}
void app_on_text1() { on_text(0); }
void app_on_text2() { on_text(1); }
void app_on_text3() { on_text(2); }
void app_on_text4() { on_text(3); }
void app_on_text5() { on_text(4); }

void app_on_hide() { g_app.menu_hidden = 1; }

void app_on_help() { MessageBoxA(nullptr, kAppHelpText, kAppHelpCaption, MB_OK); }

// Counts through the variants plus one extra step that shows no text. With two variants the value
// goes 0, 1, 2, 0, and at 2 app_load_images leaves text_texture at 0. With none it stays 0.
void app_cycle_text_variant(int) {
  const int32_t n = app_template_variant_count(g_app.template_index);
  g_app.text_variant = (g_app.text_variant + 1) % (n + 1);
}

int32_t app_text_variant_exists(int32_t variant) {
  return variant < app_template_variant_count(g_app.template_index) ? 1 : 0;
}

int32_t app_has_text_variants() { return app_text_variant_exists(0); }

// Cancelling changes nothing. An empty or unreadable choice leaves the old path in place, but the
// images are still reloaded and the view is reset.
void app_open_photo() {
  // The filter is a list of description and pattern pairs ended by an empty string; the literal's
  // own terminator supplies that last null.
  static const char kFilter[] = "画像ファイル\0*.jpg;*.bmp;*.png;*.tga;\0すべてのファイル\0*.*\0";
  char file[260] = {};
  OPENFILENAMEA ofn = app_file_dialog_record(kFilter, file);
  ofn.Flags = OFN_FILEMUSTEXIST;
  if (!GetOpenFileNameA(&ofn)) return;
  file[sizeof file - 1] = '\0';
  if (app_file_size(file) != 0) {
    // The probe only asks whether the file can be read; it is closed at once.
    if (FILE* probe = win_fopen(file, "rb")) {
      std::fclose(probe);
      g_app.photo_path = file;
      g_app.placeholder = 0;
    }
  }
  app_load_images();
  // Fitting comes after loading because it needs the new texture's size and the placeholder flag.
  app_fit_photo();
}

void app_load_images() {
  // Releasing to the mark drops the previous photograph, frame and text before new ones are
  // loaded, so repeated reloads do not pile up. The mark must already have been set, which
  // app_scene_init does.
  res_release(&g_app.image_mark);
  res_mark(&g_app.image_mark);

  g_app.photo_texture = 0;
  if (!g_app.photo_path.empty()) {
    g_app.photo_texture = tex_load_file("img", g_app.photo_path.c_str(), 0);
    if (g_app.photo_texture == 0) MessageBoxA(nullptr, "", "画像が開けませんでした。", MB_OK);
  }
  if (g_app.photo_texture == 0) {
    g_app.photo_texture = tex_create("load", "xa", 16, 16, 0);
    g_app.placeholder = 1;
  } else {
    g_app.placeholder = 0;
  }

  // The path starts from the shell's saved directory because a file dialog can change the current
  // one.
  const std::string bin = std::string(shell_saved_dir()) + "\\bin\\";
  char name[64];
  std::snprintf(name, sizeof name, "pv%02dg.png", g_app.template_index + 1);
  g_app.frame_texture = tex_load_file("ggg", (bin + name).c_str(), 0);

  g_app.text_texture = 0;
  // File names count from 1 and the fields from 0: template 0 with variant 1 loads pv01t2.png.
  if (g_app.text_variant >= 0 && g_app.text_variant < app_template_variant_count(g_app.template_index)) {
    std::snprintf(name, sizeof name, "pv%02dt%d.png", g_app.template_index + 1, g_app.text_variant + 1);
    g_app.text_texture = tex_load_file("ttt", (bin + name).c_str(), 0);
  }
}

// Gives 0 for a file that cannot be opened or measured as well as for an empty one, so callers
// cannot tell these apart.
int32_t app_file_size(const char* path) {
  FILE* f = win_fopen(path, "r");
  if (!f) return 0;
  const long start = std::ftell(f);
  long end = start;
  if (std::fseek(f, 0, SEEK_END) == 0) end = std::ftell(f);
  std::fclose(f);
  return end > start ? static_cast<int32_t>(end - start) : 0;
}
