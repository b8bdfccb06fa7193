#pragma once
// Fonts and text drawing: the bitmap-font glyph sheet and the GDI fonts, and
// the end-of-frame draws of the two text draw-command lists.
#include <cstdint>

#include "compat/d3d9/d3d9.h"
#include "compat/d3dx9/d3dx9.h"
#include "resources/registry.h"

struct ShaderState;

inline constexpr int kFontRowCount = 4;

// One font: the bitmap sheet layout and the GDI font's pixel height. The row
// index is the font index of a text command.
struct FontRow {
  const char* file_name;
  uint8_t filter;
  uint8_t reserved;
  uint8_t glyphs_per_row;
  uint8_t first_code;
  float size;
  float width_ratio;
  float u_offset;
  float v_offset;
  float cell_width;
  float cell_height;
};

struct BitmapFontState {
  ResourceId texture_ids[kFontRowCount];
  struct {
    uint32_t shift;
    uint32_t mask;
    uint32_t reserved;
    float inv_size;
    float inv_width;
    float inv_height;
  } rows[kFontRowCount];
};

int font_init();
void font_term();
const char* font_dir();
void font_load_sheets();
int font_create_gdi();
void font_release_gdi();
void font_draw_bitmap_list(int draw, IDirect3DDevice9* device, int list);
void font_draw_gdi_list(int draw, IDirect3DDevice9* device, int list);
ShaderState* font_select_shader(int mode, const void* params, int count, int decl_index, const void* unused);

// The four font rows as they stand (row 1's size follows the screen width
// once the GDI fonts were created), the sheet state and the GDI fonts.
const FontRow* font_row(int index);
const BitmapFontState* font_bitmap_state();
ID3DXFont* font_gdi(int index);
// The face name the GDI fonts were last created with.
const char* font_face();
