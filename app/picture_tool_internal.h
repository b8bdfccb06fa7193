#pragma once
// The picture tool's scene record and its file-dialog record, shared by the
// app folder's files only.
#include <cstddef>

#include "app/picture_tool.h"
#include "compat/win32/windows.h"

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

// The record of the tool's file dialogs: no owner, the filter pairs, and the
// caller's file buffer (empty at first) as the chosen path.
template <size_t N>
OPENFILENAMEA app_file_dialog_record(const char* filter, char (&file)[N]) {
  OPENFILENAMEA ofn{};
  ofn.lStructSize = OPENFILENAME_SIZE_32BIT;
  ofn.hwndOwner = nullptr;
  ofn.lpstrFilter = filter;
  ofn.lpstrFile = file;
  ofn.nMaxFile = N;
  return ofn;
}
