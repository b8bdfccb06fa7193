#pragma once
// The template catalogue: templates are found by probing numbered picture
// files in the folder "bin" when the tool starts, and each gets a thumbnail.
#include <cstdint>

struct TemplateEntry {
  int32_t in_use;
  int32_t variant_count;
};

struct TemplateTable {
  TemplateEntry entries[128];
  int32_t count;
};

extern TemplateTable g_templates;

void app_scan_templates();
int32_t app_template_count();
int32_t app_template_variant_count(int32_t index);
void app_load_thumbnails();
