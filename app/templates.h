#pragma once
// The template catalogue: templates are found by probing numbered picture
// files in the folder "bin" when the tool starts, and each gets a thumbnail.
// Prefixes: app_ (also in editing_modes.h, menu.h, picture_tool.h, save.h).
#include <cstdint>

void app_scan_templates();
int32_t app_template_count();
int32_t app_template_variant_count(int32_t index);
void app_load_thumbnails();
