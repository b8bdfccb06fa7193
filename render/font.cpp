#include "render/font.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "compat/win32/crt.h"
#include "glyph_sheet_png.h"
#include "platform/engine.h"
#include "platform/shell.h"
#include "render/display.h"
#include "render/drawlist.h"
#include "render/shader.h"
#include "render/states.h"
#include "render/texture.h"
#include "render/vertex_arrays.h"
#include "resources/registry.h"
#include "resources/texture_pool.h"

namespace {

constexpr int kMaxGlyphsPerCommand = 1000;
constexpr int kGdiTextMax = 512;
// Face names are short (the platform limits them to 31 bytes); a larger file
// is not a face name, so only this much of it is read.
constexpr size_t kFaceFileMax = 255;
constexpr const char kDefaultFace[] = "ＭＳ　Ｐゴシック";

FontRow g_font_table[kFontRowCount] = {
    {"char.png", 0, 0, 64, 32, 16.0f, 0.5f, 0.0f, 0.0f, 8.0f, 16.0f},
    {"char.png", 0, 0, 16, 32, 24.0f, 0.5f, 0.0f, 0.0f, 8.0f, 16.0f},
    {"char.png", 0, 0, 16, 32, 16.0f, 0.5f, 0.0f, 0.0f, 8.0f, 16.0f},
    {"char.png", 0, 0, 16, 32, 64.0f, 0.5f, 0.0f, 0.0f, 8.0f, 16.0f},
};

struct FontModule {
  PoolMark mark;
  char folder[128];
};

FontModule g_font;
BitmapFontState g_bitmap;
ID3DXFont* g_gdi[kFontRowCount];
std::string g_face;  // the face of the last creation

void font_term_hook() {}

// ---- text commands ----

// The fixed header of a text command as a draw-command list stores it.
struct TextCommandView {
  int32_t font;
  uint32_t colour;
  int32_t align;
  int32_t size;
  int32_t size2;
  int32_t x;
  int32_t y;
  int32_t length;
  int32_t padded;
  const uint8_t* text;
};

int32_t read_i32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Reads the command at p; answers the next command's address, or null at the
// end marker.
const uint8_t* read_command(const uint8_t* p, TextCommandView* c) {
  if (!p || *p == 'E') return nullptr;
  c->font = read_i32(p + 4);
  c->colour = static_cast<uint32_t>(read_i32(p + 8));
  c->align = read_i32(p + 12);
  c->size = read_i32(p + 16);
  c->size2 = read_i32(p + 20);
  c->x = read_i32(p + 24);
  c->y = read_i32(p + 28);
  c->length = read_i32(p + 32);
  c->padded = read_i32(p + 36);
  if (c->length < 0) c->length = 0;
  if (c->padded < 0) c->padded = 0;
  c->text = p + 40;
  return p + 40 + c->padded;
}

// Alignment flags: 1 right, 2 centred (1 wins); 4 bottom, 8 centred (4 wins).
float align_offset(int32_t align, int right_bit, float full) {
  if (align & right_bit) return -full;
  if (align & (right_bit << 1)) return -full * 0.5f;
  return 0.0f;
}

// ---- bitmap text ----

int significant_bits(unsigned v) {
  int n = 0;
  while (v) {
    ++n;
    v >>= 1;
  }
  return n;
}

// Glyph indices of a command's text; a byte with bit 7 set leads a two-byte
// character. A lead byte with nothing after it inside the text is dropped.
// Answers the glyph count, or -1 when the text has more glyphs than allowed.
int glyph_indices(const TextCommandView& c, const FontRow& row, int* out) {
  int n = 0;
  for (int i = 0; i < c.length; ++i) {
    const unsigned b = c.text[i];
    int index;
    if (b < 0x80) {
      index = static_cast<int>(b) - row.first_code;
    } else {
      if (i + 1 >= c.length) break;
      const unsigned trail = c.text[++i];
      index = (static_cast<int>(b) - 0x82) * 256 + static_cast<int>(trail) - 0x9E + (0x80 - row.first_code);
    }
    if (n == kMaxGlyphsPerCommand) return -1;
    out[n++] = index;
  }
  return n;
}

void set_text_states(IDirect3DDevice9* dev) {
  font_select_shader(0, nullptr, 0, shd_fvf_index(SCREEN_VERTEX_FVF), nullptr);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  // These states bypassed the render-state cache; forget what it holds so
  // that the next cached draw sends its states again instead of trusting
  // values the device no longer has.
  gfx_invalidate_states();
  dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
}

void draw_bitmap_commands(IDirect3DDevice9* dev, const uint8_t* p) {
  set_text_states(dev);
  int last_filter = -1;
  ResourceId last_texture = -1;
  static int indices[kMaxGlyphsPerCommand];
  ScreenVertex* verts = gres_screen_vertices();
  TextCommandView c;
  for (const uint8_t* next; (next = read_command(p, &c)) != nullptr; p = next) {
    if (c.font < 0 || c.font >= kFontRowCount) continue;
    const FontRow& row = g_font_table[c.font];
    const auto& st = g_bitmap.rows[c.font];

    const float h = static_cast<float>(c.size2) * row.size * st.inv_size;
    const float w = h * row.width_ratio;
    const float pen0 =
        static_cast<float>(c.x) - 0.5f + align_offset(c.align, 1, w * static_cast<float>(c.length));
    const float top = static_cast<float>(c.y) - 0.5f + align_offset(c.align, 4, h);

    const int n = glyph_indices(c, row, indices);
    if (n < 0) break;  // an over-long command ends the whole list

    float pen = pen0;
    const float du = row.cell_width * st.inv_width;
    const float dv = row.cell_height * st.inv_height;
    for (int i = 0; i < n; ++i) {
      const int column = indices[i] & static_cast<int>(st.mask);
      const int line = indices[i] >> st.shift;
      const float u = (static_cast<float>(column) * row.cell_width + row.u_offset) * st.inv_width;
      const float v = (static_cast<float>(line) * row.cell_height + row.v_offset) * st.inv_height;
      ScreenVertex* q = verts + i * 4;
      const float xs[4] = {pen, pen + w, pen, pen + w};
      const float ys[4] = {top, top, top + h, top + h};
      const float us[4] = {u, u + du, u, u + du};
      const float vs[4] = {v, v, v + dv, v + dv};
      for (int k = 0; k < 4; ++k) {
        q[k].x = xs[k];
        q[k].y = ys[k];
        q[k].colour = c.colour;
        q[k].u0 = us[k];
        q[k].v0 = vs[k];
        q[k].u1 = 0.0f;
        q[k].v1 = 0.0f;
      }
      pen += w;
    }

    // The rows ask for point filtering; it goes through the sampler cache so
    // that the cache and the device agree for the draws that follow.
    const ResourceId texture = g_bitmap.texture_ids[c.font];
    if (row.filter != last_filter || texture != last_texture) {
      gres_bind_texture(dev, 0, res_texture_object(texture), row.filter);
      last_filter = row.filter;
      last_texture = texture;
    }
    if (n > 0)
      dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(n * 4), static_cast<UINT>(n * 2),
                                  gres_quad_indices(), D3DFMT_INDEX16, verts, sizeof(ScreenVertex));
  }
  gres_bind_texture(dev, 0, nullptr, 1);
}

// ---- GDI fonts ----

// The face name the file "fontdef.cfg" gives, or the empty string for none:
// the file's bytes up to the first zero or line break, passed on as they are
// (the font creation reads a name that is not UTF-8 as code page 932).
std::string read_face_name() {
  FILE* f = win_fopen("fontdef.cfg", "rb");
  if (!f) return {};
  std::string bytes(kFaceFileMax, '\0');
  bytes.resize(std::fread(bytes.data(), 1, kFaceFileMax, f));
  std::fclose(f);
  const size_t end = bytes.find_first_of(std::string("\0\r\n", 3));
  if (end != std::string::npos) bytes.resize(end);
  return bytes;
}

void draw_gdi_commands(const uint8_t* p) {
  TextCommandView c;
  char text[kGdiTextMax];
  for (const uint8_t* next; (next = read_command(p, &c)) != nullptr; p = next) {
    if (c.font < 0 || c.font >= kFontRowCount) continue;
    const size_t len =
        static_cast<size_t>(c.length) < sizeof text - 1 ? static_cast<size_t>(c.length) : sizeof text - 1;
    std::memcpy(text, c.text, len);
    text[len] = '\0';
    const size_t shown = std::strlen(text);

    // The font's own height decides the offsets; the command's size is not
    // read. Glyphs are taken as half as wide as high.
    const float s = g_font_table[c.font].size;
    const float hoff = align_offset(c.align, 1, s * 0.5f * static_cast<float>(shown));
    const float voff = align_offset(c.align, 4, s);
    RECT rect;
    rect.left = static_cast<LONG>(static_cast<float>(c.x) - 0.5f + hoff);
    rect.top = static_cast<LONG>(static_cast<float>(c.y) - 0.5f + voff);
    rect.right = shell_client_width();
    rect.bottom = shell_client_height();
    if (!g_gdi[c.font]) continue;
    g_gdi[c.font]->DrawTextA(nullptr, text, -1, &rect, DT_NOCLIP, c.colour);
  }
}

}  // namespace

// ---- start-up and shutdown ----

int font_init() {
  std::memset(&g_font, 0, sizeof g_font);
  res_mark(&g_font.mark);
  std::snprintf(g_font.folder, sizeof g_font.folder, "%s", ".\\bin\\");
  font_load_sheets();
  return font_create_gdi();
}

void font_term() {
  res_release(&g_font.mark);
  font_release_gdi();
  font_term_hook();
}

const char* font_dir() {
  return g_font.folder;
}

void font_load_sheets() {
  std::memset(&g_bitmap, 0, sizeof g_bitmap);
  for (int i = 0; i < kFontRowCount; ++i) {
    const FontRow& row = g_font_table[i];
    // Every row shares the one built-in sheet; the registry answers the same
    // id for the same group and name.
    const ResourceId id = tex_load_memory("DFONT", "char", kGlyphSheetPng, kGlyphSheetPngSize, 0);
    auto& st = g_bitmap.rows[i];
    g_bitmap.texture_ids[i] = id;
    const TextureObject* tex = res_texture_object(id);
    st.inv_width = tex && tex->width > 0 ? 1.0f / static_cast<float>(tex->width) : 0.0f;
    st.inv_height = tex && tex->height > 0 ? 1.0f / static_cast<float>(tex->height) : 0.0f;
    st.inv_size = 1.0f / row.size;
    int shift = significant_bits(row.glyphs_per_row - 1u);
    if (shift < 1) shift = 1;
    st.shift = static_cast<uint32_t>(shift);
    st.mask = (1u << shift) - 1u;
  }
}

int font_create_gdi() {
  font_release_gdi();
  g_font_table[1].size = 0.03f * static_cast<float>(eng_screen_width());
  IDirect3DDevice9* dev = gfx_device();
  g_face = read_face_name();
  if (g_face.empty()) g_face = kDefaultFace;
  const char* face = g_face.c_str();
  int created = 0;
  for (int i = 0; i < kFontRowCount; ++i) {
    const float s = g_font_table[i].size;
    if (FAILED(D3DXCreateFontA(dev, static_cast<INT>(s), static_cast<UINT>(s * 0.5f), 400, 0, FALSE, 128, 0,
                               4, 65, face, &g_gdi[i])))
      g_gdi[i] = nullptr;
    if (g_gdi[i]) ++created;
  }
  return created == kFontRowCount ? 1 : 0;
}

void font_release_gdi() {
  for (int i = kFontRowCount - 1; i >= 0; --i) {
    if (g_gdi[i]) {
      g_gdi[i]->Release();
      g_gdi[i] = nullptr;
    }
  }
}

// ---- list draws ----

void font_draw_bitmap_list(int draw, IDirect3DDevice9* device, int list) {
  const uint8_t* base = dl_base(list);
  if (draw && device && base) draw_bitmap_commands(device, base);
  dl_reset(list);
}

void font_draw_gdi_list(int draw, IDirect3DDevice9* device, int list) {
  const uint8_t* base = dl_base(list);
  if (draw && device && base) {
    draw_gdi_commands(base);
    gres_bind_texture(device, 0, nullptr, 1);
  }
  dl_reset(list);
}

ShaderState* font_select_shader(int mode, const void* params, int count, int decl_index, const void*) {
  return shd_select(mode, params, count, decl_index, nullptr, nullptr, nullptr, nullptr, 1.0f, nullptr, 0);
}

const FontRow* font_row(int index) {
  return index >= 0 && index < kFontRowCount ? &g_font_table[index] : nullptr;
}

const BitmapFontState* font_bitmap_state() {
  return &g_bitmap;
}

ID3DXFont* font_gdi(int index) {
  return index >= 0 && index < kFontRowCount ? g_gdi[index] : nullptr;
}

const char* font_face() {
  return g_face.c_str();
}
