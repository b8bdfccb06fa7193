// Fonts: FreeType faces found through fontconfig, glyphs rendered once and
// cached, text blended straight into the device's current render target.
// Writing the target's pixels through a lock leaves every render state,
// texture and shader of the device as the engine set them.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "compat/d3dx9/d3dx9.h"
#include "compat/d3dx9/image.h"

namespace {

// The face the engine names when no face file is given; fontconfig has no
// face of that name, so the Japanese-coverage preference picks one.
constexpr const char* kDefaultFace = "ＭＳ　Ｐゴシック";
// A glyph miss with this many entries held empties the whole cache, so text using many different
// characters cannot grow it without bound.
constexpr size_t kGlyphCacheLimit = 4096;

std::mutex g_ft_mutex;  // FreeType library calls (face creation and release)
FT_Library g_ft = nullptr;

// Starts FreeType on first use. Callers hold g_ft_mutex, because the test and the initialisation
// are separate steps. A failed start leaves g_ft null, so the next call tries again.
FT_Library ft_library() {
  if (!g_ft && FT_Init_FreeType(&g_ft) != 0) g_ft = nullptr;
  return g_ft;
}

// Tests structure only: the lead byte gives the sequence length, the bytes after it must be
// 10xxxxxx, and a sequence cut off by n fails. The CP932 pair 82 A0 fails at once, since 82 is no
// lead byte, and that sends to_utf8 to the conversion. Empty text passes.
bool valid_utf8(const char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = uint8_t(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!len || i + len > n) return false;
    for (size_t k = 1; k < len; ++k)
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Text of the ANSI calls: UTF-8, or code page 932 when it is not valid UTF-8.
std::string to_utf8(const char* s, size_t n) {
  if (valid_utf8(s, n)) return std::string(s, n);
  std::string out;
  iconv_t cd = iconv_open("UTF-8", "CP932");
  // Without a converter the result is empty: DrawTextA then has no characters to draw, and
  // D3DXCreateFontA falls back to the default face.
  if (cd == iconv_t(-1)) return out;
  std::string in(s, n);
  char* ip = in.data();
  size_t il = in.size();
  std::vector<char> buf(n * 4 + 16);
  while (il > 0) {
    char* op = buf.data();
    size_t ol = buf.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    out.append(buf.data(), size_t(op - buf.data()));
    if (r == size_t(-1)) {
      // A full buffer is no error: iconv has already moved ip and il past what it converted, and
      // that output was appended above, so the loop goes on with the buffer empty again.
      if (errno == E2BIG) continue;
      // An unmappable or cut byte becomes the replacement character.
      out += "\xEF\xBF\xBD";
      // iconv stops at the offending byte without consuming it; stepping over it by hand is what
      // lets the loop end.
      ++ip;
      --il;
    }
  }
  iconv_close(cd);
  return out;
}

// Expects the output of to_utf8, since lead bytes are not checked again here. E3 81 82 starts as
// 3, becomes C1 after the second byte and 3042 after the third.
std::u32string decode_utf8(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    uint8_t c = uint8_t(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = cp << 6 | (uint8_t(s[i + k]) & 0x3F);
    out += cp;
    i += len;
  }
  return out;
}

struct FaceFile {
  std::string path;
  int index = 0;
};

// fontconfig's byte type for texts.
const FcChar8* fc_text(const char* s) { return reinterpret_cast<const FcChar8*>(s); }

// The language set belongs to the pattern and must not be freed here.
bool covers_japanese(FcPattern* p) {
  FcLangSet* langs = nullptr;
  return FcPatternGetLangSet(p, FC_LANG, 0, &langs) == FcResultMatch &&
         FcLangSetHasLang(langs, fc_text("ja")) == FcLangEqual;
}

// Asks fontconfig for the nearest face and decides whether it is acceptable. fontconfig
// substitutes freely, so a result alone does not mean the family exists. With an empty family the
// nearest face is taken whatever it covers, which makes that call the last resort of
// D3DXCreateFontA.
bool match_face(const std::string& family, int weight, bool italic, FaceFile* out) {
  if (!FcInit()) return false;
  FcPattern* pat = FcPatternCreate();
  if (!family.empty()) FcPatternAddString(pat, FC_FAMILY, fc_text(family.c_str()));
  FcLangSet* ja = FcLangSetCreate();
  FcLangSetAdd(ja, fc_text("ja"));
  FcPatternAddLangSet(pat, FC_LANG, ja);
  // The pattern keeps its own copy of the set, so this one can go now.
  FcLangSetDestroy(ja);
  // Weights collapse to two steps: 600 and above ask for bold, everything below for regular.
  FcPatternAddInteger(pat, FC_WEIGHT, weight >= FW_SEMIBOLD ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  // Both substitutions have to run before FcFontMatch, which expects a pattern with the
  // configuration's rules and the defaults filled in.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res;
  FcPattern* found = FcFontMatch(nullptr, pat, &res);
  FcPatternDestroy(pat);
  if (!found) return false;
  FcChar8* file = nullptr;
  int index = 0;
  bool ok = FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch && file;
  // A face of the asked family without Japanese coverage is still what was
  // asked for; an unknown family must at least cover Japanese.
  FcChar8* got_family = nullptr;
  bool same_family = FcPatternGetString(found, FC_FAMILY, 0, &got_family) == FcResultMatch && got_family &&
                     !family.empty() && FcStrCmpIgnoreCase(got_family, fc_text(family.c_str())) == 0;
  if (ok && !same_family && !covers_japanese(found) && !family.empty()) ok = false;
  if (ok) {
    FcPatternGetInteger(found, FC_INDEX, 0, &index);
    // The file name points into the found pattern, so it is copied before that pattern is
    // destroyed.
    out->path = reinterpret_cast<const char*>(file);
    out->index = index;
  }
  FcPatternDestroy(found);
  return ok;
}

// One rendered character. top counts upwards from the baseline, so the first row is drawn at
// baseline - top. coverage holds width * rows bytes without padding, 0 for empty to 255 for full.
struct Glyph {
  int left = 0, top = 0;  // bitmap offset from the pen on the baseline
  int advance = 0;        // pixels
  int width = 0, rows = 0;
  std::vector<uint8_t> coverage;
};

// Owns the face and one reference to the device, both given up in the destructor, which only
// Release reaches. Drawing changes the glyph cache and the face's glyph slot without a lock, so
// one font must not draw on two threads at once.
class Font final : public ID3DXFont {
 public:
  Font(IDirect3DDevice9* device, FT_Face face, bool mono, bool bold, bool oblique)
      : device_(device), face_(face), mono_(mono), bold_(bold), oblique_(oblique) {
    device_->AddRef();
  }

  // Fixes the scale, the line metrics and the transform. It has to run before the first glyph is
  // rendered, because cached glyphs are not redone for a new size.
  bool set_size(int height, unsigned width) {
    FT_Error e;
    if (height > 0) {
      // A positive height is that of the whole cell, ascender to descender, in 1/64 pixel: 24
      // becomes 1536. A negative height, handled below, gives the em size in whole pixels instead.
      FT_Size_RequestRec req{FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, FT_Long(height) << 6, 0, 0};
      e = FT_Request_Size(face_, &req);
    } else {
      e = FT_Set_Pixel_Sizes(face_, 0, FT_UInt(-height));
    }
    if (e) return false;
    const FT_Size_Metrics& m = face_->size->metrics;
    ascent_ = int((m.ascender + 32) >> 6);
    // The descender is negative below the baseline, so subtracting it adds its depth. Adding 32
    // rounds 1/64 units to the nearest pixel, and the minimum of 1 keeps lines from collapsing
    // onto each other.
    line_ = std::max(1, int((m.ascender - m.descender + 32) >> 6));
    FT_Fixed xx = 0x10000;
    if (width > 0) {
      // The asked average width against the face's own average at this size.
      auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
      FT_Pos avg = os2 && os2->xAvgCharWidth > 0 ? FT_MulFix(os2->xAvgCharWidth, m.x_scale) : m.max_advance / 2;
      // The shift by 22 turns pixels into 1/64 units (6 bits) and the quotient into 16.16 fixed
      // point (16 bits). Width 10 against an average of 512, which is 8 pixels, gives 0x14000, or
      // 1.25. The stretch stays between a quarter and four times.
      if (avg > 0) xx = std::clamp<FT_Fixed>(FT_Fixed((int64_t(width) << 22) / avg), 0x4000, 0x40000);
    }
    // The second term slants upright faces by moving points right in proportion to their height,
    // about 0.21 pixel per pixel. FreeType applies the matrix at each glyph load, to the advance
    // as well, so layout sees the stretched widths.
    FT_Matrix mat{xx, oblique_ ? FT_Fixed(0x366A) : 0, 0, 0x10000};
    FT_Set_Transform(face_, &mat, nullptr);
    return true;
  }

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because refs_ is gone once the object is deleted.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT OnLostDevice() override { return S_OK; }   // holds no device resources
  HRESULT OnResetDevice() override { return S_OK; }
  HRESULT GetDevice(IDirect3DDevice9** device) override {
    if (!device) return D3DERR_INVALIDCALL;
    // The caller receives its own reference and has to release it.
    device_->AddRef();
    *device = device_;
    return S_OK;
  }
  INT DrawTextA(LPD3DXSPRITE sprite, const char* text, INT count, RECT* rect, DWORD format,
                D3DCOLOR color) override;

 private:
  ~Font() override {
    // Releasing a face changes the shared library object, so it takes the same lock as creating
    // one.
    std::lock_guard<std::mutex> lock(g_ft_mutex);
    FT_Done_Face(face_);
    device_->Release();
  }

  const Glyph& glyph(char32_t cp);

  // A half-open range [begin, end). After a wrap at a space, width leaves that space out, so
  // centring and right alignment go by the visible text.
  struct Line {
    size_t begin, end;  // into the code points
    int width;
  };
  std::vector<Line> layout(const std::u32string& cps, DWORD format, int max_width);

  std::atomic<ULONG> refs_{1};
  IDirect3DDevice9* device_;
  FT_Face face_;
  bool mono_, bold_, oblique_;
  // Pixels from the top of a line down to its baseline, and from one line to the next.
  int ascent_ = 0, line_ = 1;
  std::unordered_map<char32_t, Glyph> cache_;
};

// Returns the cached glyph or renders it on a miss. The reference holds until a later miss clears
// the cache, so callers finish with one glyph before asking for the next.
const Glyph& Font::glyph(char32_t cp) {
  auto it = cache_.find(cp);
  if (it != cache_.end()) return it->second;
  if (cache_.size() >= kGlyphCacheLimit) cache_.clear();
  Glyph g;
  // Control characters draw nothing and take no room.
  if (cp < 0x20) return cache_.emplace(cp, std::move(g)).first->second;
  // A character the face lacks gives index 0, the face's missing-glyph shape, which is drawn like
  // any other.
  FT_UInt index = FT_Get_Char_Index(face_, cp);
  // Smoothed text refuses embedded bitmaps, so the outline is rendered and the transform from
  // set_size can reshape it.
  FT_Int32 flags = mono_ ? FT_LOAD_TARGET_MONO : (FT_LOAD_TARGET_NORMAL | FT_LOAD_NO_BITMAP);
  // A glyph that fails to load is cached empty with no advance, so it is not tried again on every
  // draw.
  if (FT_Load_Glyph(face_, index, flags) == 0) {
    FT_GlyphSlot slot = face_->glyph;
    // Has to come before rendering, since it thickens the outline. It also widens the advance,
    // which is read further down.
    if (bold_) FT_GlyphSlot_Embolden(slot);
    if (FT_Render_Glyph(slot, mono_ ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& bm = slot->bitmap;
      g.left = slot->bitmap_left;
      g.top = slot->bitmap_top;
      g.width = int(bm.width);
      g.rows = int(bm.rows);
      g.coverage.resize(size_t(g.width) * g.rows);
      for (int y = 0; y < g.rows; ++y) {
        const uint8_t* src = bm.buffer + ptrdiff_t(y) * bm.pitch;
        for (int x = 0; x < g.width; ++x) {
          // Mono rows pack eight pixels to a byte, leftmost in the highest bit: x = 10 is byte 1
          // shifted right by 5. The bit is widened to 0 or 255 so that blending needs no separate
          // case.
          uint8_t c = bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((src[x >> 3] >> (7 - (x & 7))) & 1) * 255
                                                          : src[x];
          g.coverage[size_t(y) * g.width + x] = c;
        }
      }
    }
    g.advance = int((slot->advance.x + 32) >> 6);
  }
  return cache_.emplace(cp, std::move(g)).first->second;
}

bool is_break(char32_t c) { return c == U'\n' || c == U'\r'; }

// Splits the text into lines and measures them by glyph advances. Even empty text yields one line,
// so its height is one line, while a break at the very end opens no further line.
std::vector<Font::Line> Font::layout(const std::u32string& cps, DWORD format, int max_width) {
  std::vector<Line> lines;
  const bool single = format & DT_SINGLELINE;
  // A rectangle without width turns wrapping off, so measuring with an empty rectangle gives the
  // natural width.
  const bool wrap = (format & DT_WORDBREAK) && !single && max_width > 0;
  size_t i = 0;
  for (;;) {
    Line l{i, i, 0};
    size_t last_break = std::string::npos;  // end of the line if wrapped at the last opportunity
    int width_at_break = 0;
    while (i < cps.size() && (single || !is_break(cps[i]))) {
      char32_t c = cps[i];
      int adv = is_break(c) ? 0 : glyph(c).advance;
      // The test on l.begin makes a line take at least one character, or a narrow rectangle would
      // loop forever. With advances of 10 and a limit of 35, "ab cd" overflows at c: the line goes
      // back to "ab", width 20, and the next starts at c.
      if (wrap && l.width + adv > max_width && i > l.begin) {
        if (last_break != std::string::npos) {
          l.end = last_break;
          l.width = width_at_break;
          i = last_break;
          while (i < cps.size() && cps[i] == U' ') ++i;  // the break's spaces vanish
        } else {
          // A word longer than the line is cut just before the character that overflows.
          l.end = i;
        }
        break;
      }
      l.width += adv;
      ++i;
      l.end = i;
      // Breaks fall after spaces and between wide (CJK) characters.
      if (c == U' ' || c >= 0x2E80) {
        // A space is left out of the line it ends, while a wide character stays on it.
        last_break = c == U' ' ? i - 1 : i;
        width_at_break = c == U' ' ? l.width - adv : l.width;
      }
    }
    lines.push_back(l);
    if (i >= cps.size()) break;
    if (!single && is_break(cps[i])) {
      // A carriage return and line feed pair counts as one break.
      if (cps[i] == U'\r' && i + 1 < cps.size() && cps[i + 1] == U'\n') ++i;
      ++i;
      if (i >= cps.size()) break;
    }
  }
  return lines;
}

// The pixels of the render target, blended into one pixel at a time.
struct Target {
  uint8_t* bits;
  size_t pitch;
  uint32_t format;
  uint32_t bpp;

  // Does no bounds check: the caller has clipped x and y to the surface, and a is at most 255.
  void blend(int x, int y, uint32_t colour, uint32_t a) {
    uint8_t* p = bits + pitch * size_t(y) + size_t(x) * bpp;
    uint32_t d;
    if (bpp == 4) std::memcpy(&d, p, 4);
    else dxfmt_unpack_row(format, p, 1, &d);
    const uint32_t ia = 255 - a;
    uint32_t out = 0;
    for (int s = 0; s < 24; s += 8) {
      // Adding 127 rounds to nearest, and the two weights sum to 255, so the result fits a byte.
      // White over black at a = 128 gives 32767 / 255 = 128; a = 255 gives the colour itself.
      uint32_t v = ((colour >> s & 0xFF) * a + (d >> s & 0xFF) * ia + 127) / 255;
      out |= v << s;
    }
    // The alpha channel blends as the colour does, source alpha against
    // its inverse.
    out |= ((a * a + (d >> 24) * ia + 127) / 255) << 24;
    if (bpp == 4) std::memcpy(p, &out, 4);
    else dxfmt_pack_row(format, &out, 1, p);
  }
};

// Lays out the text, then either reports its rectangle or blends it, and returns the height in
// pixels. A sprite is not supported and gives 0, as does a target that cannot be had or has no
// plain pixel format.
INT Font::DrawTextA(LPD3DXSPRITE sprite, const char* text, INT count, RECT* rect, DWORD format, D3DCOLOR color) {
  if (sprite || !text || !rect) return 0;
  size_t n = count < 0 ? std::strlen(text) : size_t(count);
  // count is in bytes and is cut to the string's length, so the text must end in a zero byte even
  // when a count is given.
  n = std::min(n, std::strlen(text));
  std::u32string cps = decode_utf8(to_utf8(text, n));

  const int rect_w = rect->right - rect->left, rect_h = rect->bottom - rect->top;
  std::vector<Line> lines = layout(cps, format, rect_w);
  int text_w = 0;
  for (const Line& l : lines) text_w = std::max(text_w, l.width);
  const int text_h = int(lines.size()) * line_;

  if (format & DT_CALCRECT) {
    if (format & DT_CENTER) {
      // The new right edge builds on the moved left one: a 100-pixel rectangle at 0 with 40 pixels
      // of text becomes 30 to 70.
      rect->left += (rect_w - text_w) / 2;
      rect->right = rect->left + text_w;
    } else if (format & DT_RIGHT) {
      rect->left = rect->right - text_w;
    } else {
      rect->right = rect->left + text_w;
    }
    rect->bottom = rect->top + text_h;
    return text_h;
  }

  int y0 = rect->top;
  if (format & DT_BOTTOM) y0 = rect->bottom - text_h;
  else if (format & DT_VCENTER) y0 = rect->top + (rect_h - text_h) / 2;

  IDirect3DSurface9* surface = nullptr;
  // GetRenderTarget adds a reference, so each way out from here on releases the surface.
  if (FAILED(device_->GetRenderTarget(0, &surface)) || !surface) return 0;
  D3DSURFACE_DESC desc{};
  surface->GetDesc(&desc);
  const uint32_t fmt = uint32_t(desc.Format);
  const uint32_t bpp = dxfmt_bytes_per_pixel(fmt);
  if (!bpp || dxfmt_block_bytes(fmt)) {
    surface->Release();
    return 0;
  }
  // Clip to the surface, the viewport and, without DT_NOCLIP, the rectangle.
  int cx0 = 0, cy0 = 0, cx1 = int(desc.Width), cy1 = int(desc.Height);
  D3DVIEWPORT9 vp{};
  if (SUCCEEDED(device_->GetViewport(&vp))) {
    cx0 = std::max(cx0, int(vp.X));
    cy0 = std::max(cy0, int(vp.Y));
    // Summed in 64 bits, because the viewport's unsigned origin and size could wrap in 32.
    cx1 = std::min<int64_t>(cx1, int64_t(vp.X) + vp.Width);
    cy1 = std::min<int64_t>(cy1, int64_t(vp.Y) + vp.Height);
  }
  if (!(format & DT_NOCLIP)) {
    cx0 = std::max(cx0, int(rect->left));
    cy0 = std::max(cy0, int(rect->top));
    cx1 = std::min(cx1, int(rect->right));
    cy1 = std::min(cy1, int(rect->bottom));
  }
  D3DLOCKED_RECT lr{};
  // Text clipped away entirely skips the lock and still reports its height, as does a failed lock.
  if (cx0 >= cx1 || cy0 >= cy1 || FAILED(surface->LockRect(&lr, nullptr, 0))) {
    surface->Release();
    return text_h;
  }
  Target t{static_cast<uint8_t*>(lr.pBits), size_t(lr.Pitch), fmt, bpp};
  const uint32_t alpha = color >> 24;
  for (size_t li = 0; li < lines.size(); ++li) {
    const Line& l = lines[li];
    int pen = rect->left;
    if (format & DT_CENTER) pen = rect->left + (rect_w - l.width) / 2;
    else if (format & DT_RIGHT) pen = rect->right - l.width;
    const int baseline = y0 + int(li) * line_ + ascent_;
    for (size_t i = l.begin; i < l.end; ++i) {
      // Only DT_SINGLELINE leaves breaks inside a line; layout gave them no width, so they are
      // passed over.
      if (is_break(cps[i])) continue;
      const Glyph& g = glyph(cps[i]);
      const int gx = pen + g.left, gy = baseline - g.top;
      // Starts at the first visible row instead of testing each one: a glyph at gy = -3 with cy0 =
      // 0 begins at row 3. Columns work the same way.
      for (int y = std::max(0, cy0 - gy); y < g.rows && gy + y < cy1; ++y)
        for (int x = std::max(0, cx0 - gx); x < g.width && gx + x < cx1; ++x) {
          uint32_t c = g.coverage[size_t(y) * g.width + x];
          if (!c) continue;
          // The colour's alpha scales the coverage: 128 of each gives 16511 / 255 = 64.
          uint32_t a = (c * alpha + 127) / 255;
          if (a) t.blend(gx + x, gy + y, color, a);
        }
      pen += g.advance;
    }
  }
  surface->UnlockRect();
  surface->Release();
  return text_h;
}

}  // namespace

HRESULT D3DXCreateFontA(IDirect3DDevice9* device, INT height, UINT width, UINT weight, UINT /*mip_levels*/,
                        BOOL italic, DWORD /*charset: Japanese coverage is always preferred*/,
                        DWORD /*output_precision*/, DWORD quality, DWORD /*pitch_and_family*/,
                        const char* face_name, LPD3DXFONT* font) {
  if (!font) return D3DERR_INVALIDCALL;
  *font = nullptr;
  if (!device || height == 0) return D3DERR_INVALIDCALL;
  std::string family = face_name && *face_name ? to_utf8(face_name, std::strlen(face_name)) : kDefaultFace;
  // Face files end with a newline or padding now and then.
  while (!family.empty() && (uint8_t(family.back()) <= ' ')) family.pop_back();
  if (family.empty()) family = kDefaultFace;

  FaceFile file;
  // The named family is tried first, then any face fontconfig prefers for Japanese.
  if (!match_face(family, int(weight), italic != 0, &file) && !match_face("", int(weight), italic != 0, &file))
    return D3DERR_NOTAVAILABLE;

  FT_Face face = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_ft_mutex);
    FT_Library lib = ft_library();
    if (!lib || FT_New_Face(lib, file.path.c_str(), file.index, &face) != 0) return D3DERR_NOTAVAILABLE;
  }
  // Bold and slant are synthesised only when the face found does not already have them, or they
  // would be applied twice.
  const bool bold = weight >= FW_SEMIBOLD && !(face->style_flags & FT_STYLE_FLAG_BOLD);
  const bool oblique = italic && !(face->style_flags & FT_STYLE_FLAG_ITALIC);
  Font* f = nullptr;
  try {
    f = new Font(device, face, quality == NONANTIALIASED_QUALITY, bold, oblique);
  } catch (const std::bad_alloc&) {
    std::lock_guard<std::mutex> lock(g_ft_mutex);
    // The constructor never ran, so the face still belongs to this function.
    FT_Done_Face(face);
    return E_OUTOFMEMORY;
  }
  if (!f->set_size(height, width)) {
    // Drops the only reference, which frees the face and the device reference too.
    f->Release();
    return D3DERR_NOTAVAILABLE;
  }
  *font = f;
  return S_OK;
}
