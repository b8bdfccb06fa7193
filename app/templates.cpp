/*
 * Finds out which templates exist by probing numbered files, and keeps the count and each
 * template's number of text variants in one table. The scan must precede the thumbnail loading and
 * the count queries, which read that table.
 */
#include "app/templates.h"

#include <cstdio>

#include "app/picture_tool.h"
#include "app/picture_tool_internal.h"
#include "compat/win32/windows.h"
#include "resources/texture_pool.h"

struct TemplateEntry {
  int32_t in_use;
  int32_t variant_count;
};

struct TemplateTable {
  TemplateEntry entries[128];
  int32_t count;
};

TemplateTable g_templates;

namespace {

// Opens and closes the file: whether it can be read is all that matters.
bool file_opens(const char* path) {
  FILE* f = win_fopen(path, "rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

void thumbnail_path(char* out, size_t size, int number) {
  std::snprintf(out, size, ".\\bin\\pv%02dt.png", number);
}

}  // namespace

// Numbering must have no gaps: if pv01t.png and pv02t.png open but pv03t.png does not, the count
// is 2 even when pv04t.png exists. Variants stop at their first gap in the same way.
void app_scan_templates() {
  g_templates = TemplateTable{};
  char path[64];
  int n = 0;
  // The limit matches the entries array and the thumbnails array in g_app, both of 128.
  while (n < 128) {
    thumbnail_path(path, sizeof path, n + 1);
    if (!file_opens(path)) break;
    ++n;
  }
  g_templates.count = n;
  for (int i = 0; i < n; ++i) {
    g_templates.entries[i].in_use = 1;
    int v = 0;
    for (;;) {
      std::snprintf(path, sizeof path, ".\\bin\\pv%02dt%d.png", i + 1, v + 1);
      if (!file_opens(path)) break;
      ++v;
    }
    g_templates.entries[i].variant_count = v;
  }
}

int32_t app_template_count() {
  return g_templates.count;
}

// An index outside the table gives 0, which the text code treats as having no variants.
int32_t app_template_variant_count(int32_t index) {
  if (index < 0 || index >= g_templates.count) return 0;
  return g_templates.entries[index].variant_count;
}

void app_load_thumbnails() {
  char path[64];
  for (int i = 0; i < g_templates.count; ++i) {
    thumbnail_path(path, sizeof path, i + 1);
    g_app.thumbnails[i] = tex_load_file("pattern", path, 0);
  }
  g_app.thumbnail_count = g_templates.count;
}
