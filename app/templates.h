#pragma once
// The template catalogue: templates are found by probing numbered picture
// files in the folder "bin" when the tool starts, and each gets a thumbnail.
#include <cstdint>

void app_scan_templates();
int32_t app_template_count();
int32_t app_template_variant_count(int32_t index);
void app_load_thumbnails();
