#pragma once
// Saving the composition: the save dialog, then a capture of the presented
// picture tile by tile (one tile every fourth frame) into a 24-bit BMP file.
// Prefixes: app_ (also in editing_modes.h, menu.h, picture_tool.h, templates.h).
#include <cstdint>
#include <string>

void app_on_save_cg();
void app_save_bmp_begin();
int app_capture_step();
void app_capture_finish();

// The chosen name with ".bmp" appended unless its last four characters are
// ".bmp" in any case.
std::string app_bmp_file_name(const std::string& chosen);
