#include "app/save.h"

#include <cctype>
#include <cstdio>

#include "app/picture_tool.h"
#include "app/picture_tool_internal.h"
#include "compat/win32/windows.h"
#include "platform/engine.h"
#include "platform/shell.h"
#include "render/capture.h"

namespace {

// The placement the capture started from, restored when it ends.
struct SavedView {
  float scale;
  float offset_x;
  float offset_y;
};

SavedView g_saved_view;
int32_t g_capture_frames;
// The name the picture is being saved under, for the failure message.
std::string g_save_name;

constexpr int kFramesPerTile = 4;

bool ends_with_bmp(const std::string& name) {
  if (name.size() < 4) return false;
  static const char kExt[] = ".bmp";
  for (size_t i = 0; i < 4; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[name.size() - 4 + i])) != kExt[i]) return false;
  }
  return true;
}

// The refusal with the name and, on the line under it, why the system
// refused it.
void show_save_failure(const std::string& name) {
  std::string text = name;
  if (const char* reason = gfx_bmp_failure(); reason && *reason) text += std::string("\n") + reason;
  MessageBoxA(nullptr, text.c_str(), "セーブしませんでした", MB_OK);
}

}  // namespace

std::string app_bmp_file_name(const std::string& chosen) {
  return ends_with_bmp(chosen) ? chosen : chosen + ".bmp";
}

void app_on_save_cg() {
  if (app_modal() != APP_MODAL_NONE) return;
  app_save_bmp_begin();
  g_app.save_state = 1;
}

void app_save_bmp_begin() {
  if (app_modal() != APP_MODAL_NONE) return;
  static const char kFilter[] = "BITMAPファイル (*.bmp)\0*.bmp\0";
  char file[260] = {};
  const std::string initial_folder = std::string(shell_saved_dir()) + "\\";
  OPENFILENAMEA ofn = app_file_dialog_record(kFilter, file);
  ofn.lpstrInitialDir = initial_folder.c_str();
  ofn.Flags = 0;
  if (!GetSaveFileNameA(&ofn)) return;
  file[sizeof file - 1] = '\0';
  // A growing string: a name near the dialog's limit still gets its extension.
  const std::string name = app_bmp_file_name(file);

  if (FILE* existing = win_fopen(name.c_str(), "rb")) {
    std::fclose(existing);
    if (MessageBoxA(nullptr, name.c_str(), "既存ファイルに上書きします", MB_OKCANCEL) != IDOK) {
      MessageBoxA(nullptr, "", "セーブしませんでした", MB_OK);
      return;
    }
  }

  g_app.capture_phase = 0;
  g_app.tile_index = 0;
  g_saved_view = {g_app.scale, g_app.offset_x, g_app.offset_y};
  if (!gfx_bmp_begin(name.c_str(), eng_screen_width(), eng_screen_height())) {
    // No canvas or no file: say so and capture nothing, rather than confirm
    // a save that never happened.
    gfx_bmp_end();
    show_save_failure(name);
    return;
  }
  g_save_name = name;
  app_begin_modal(APP_MODAL_SAVING);
  g_capture_frames = 0;
  g_app.menu_hidden = 1;
  g_app.colour_fill = 0;
}

int app_capture_step() {
  if (app_modal() != APP_MODAL_SAVING) return 1;
  const int W = eng_screen_width(), H = eng_screen_height();
  const int CW = shell_client_width(), CH = shell_client_height();
  if (CW <= 0 || CH <= 0) return 1;
  g_app.tile_columns = (W - 1) / CW + 1;
  g_app.tile_rows = (H - 1) / CH + 1;
  if (g_app.capture_phase == 1) return 1;

  const int column = g_app.tile_index % g_app.tile_columns;
  const int row = g_app.tile_index / g_app.tile_columns;
  if (++g_capture_frames == kFramesPerTile) {
    const int tile_width = column == g_app.tile_columns - 1 ? (W - 1) % CW + 1 : CW;
    const int tile_height = row == g_app.tile_rows - 1 ? (H - 1) % CH + 1 : CH;
    gfx_request_capture(column, row, tile_width, tile_height);
    g_capture_frames = 0;
    ++g_app.tile_index;
  }
  if (g_app.tile_index >= g_app.tile_columns * g_app.tile_rows) g_app.capture_phase = 1;
  return 0;
}

void app_capture_finish() {
  if (app_modal() != APP_MODAL_SAVING) return;
  g_app.menu_hidden = 0;
  g_app.scale = g_saved_view.scale;
  g_app.offset_x = g_saved_view.offset_x;
  g_app.offset_y = g_saved_view.offset_y;
  app_end_modal(APP_MODAL_SAVING);
  // Only a file that was written, flushed and closed in full counts as saved;
  // otherwise the chosen name keeps what it held and the user is told.
  if (gfx_bmp_end())
    MessageBoxA(nullptr, "", "画像を保存しました", MB_OK);
  else
    show_save_failure(g_save_name);
}
