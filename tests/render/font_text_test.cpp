#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "compat/d3d9/d3d9_test_hooks.h"
#include "platform/engine.h"
#include "platform/engine_internal.h"  // reaches into g_engine
#include "render/drawlist.h"
#include "render/font.h"
#include "render/shader.h"
#include "render/states.h"
#include "render/texture.h"
#include "render/vertex_arrays.h"
#include "resources/registry.h"
#include "support/render_fixtures.h"
#include "support/temp_dir.h"

namespace {

constexpr uint32_t kRed = 0xFFFF0000u;

// Fonts started on a 256 x 128 software device after the resource registry
// and the shader manager,
// inside an empty working folder (no "fontdef.cfg" unless a test writes one),
// and one text list to fill.
class FontTest : public render_test::DeviceTest {
 protected:
  static constexpr UINT kW = 256;
  static constexpr UINT kH = 128;

  void SetUp() override {
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    close_device();
    open_device(kW, kH);
    res_init();
    shd_init();
    saved_screen_width_ = g_engine.screen_width;
    g_engine.screen_width = 1024;
    font_init();
    list_ = dl_create(65536);
    ASSERT_GE(list_, 0);
    clear_back_buffer();
  }

  void TearDown() override {
    dl_destroy(list_);
    font_term();
    shd_release();
    res_shutdown();
    g_engine.screen_width = saved_screen_width_;
    std::filesystem::current_path(saved_cwd_);
    DeviceTest::TearDown();
  }

  void clear_back_buffer() {
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    d3d9_test_clear_calls(dev_);
  }

  void draw_bitmap() {
    dev_->BeginScene();
    font_draw_bitmap_list(1, dev_, list_);
    dev_->EndScene();
  }
  void draw_gdi() {
    dev_->BeginScene();
    font_draw_gdi_list(1, dev_, list_);
    dev_->EndScene();
  }

  std::vector<uint32_t> back_buffer() {
    std::vector<uint32_t> px;
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9_test_read_surface(gres_back_buffer()->surface, &px, &w, &h));
    return px;
  }
  uint32_t pixel(int x, int y) { return d3d9_test_pixel(gres_back_buffer()->surface, x, y) | 0xFF000000u; }

  // Primitive counts of the draws recorded since the last clear.
  std::vector<uint64_t> draws() {
    std::vector<uint64_t> out;
    for (const D3D9Call& c : render_test::calls_of(dev_, D3D9CallKind::Draw)) out.push_back(c.value);
    return out;
  }

  bool list_is_empty() { return dl_base(list_)[0] == 'E'; }

  void write_face_file(const std::string& bytes) { write_file_bytes("fontdef.cfg", bytes); }

  TempDir dir_;
  std::filesystem::path saved_cwd_;
  int32_t saved_screen_width_ = 0;
  int list_ = -1;
};

struct PlacementCase {
  int font, align, size, x, y;
  float left, top, height;
};

TEST_F(FontTest, BitmapGlyphQuadsArePlacedByAlignmentAndSize) {
  const PlacementCase cases[] = {
      {0, 1, 16, 100, 20, 67.5f, 19.5f, 16.0f},   // right-aligned: 100 - 0.5 - 4 x 8
      {0, 2, 16, 100, 20, 83.5f, 19.5f, 16.0f},   // centred
      {0, 3, 16, 100, 20, 67.5f, 19.5f, 16.0f},   // right wins over centred
      {0, 4, 16, 10, 40, 9.5f, 23.5f, 16.0f},     // bottom
      {0, 8, 32, 10, 40, 9.5f, 23.5f, 32.0f},     // vertically centred, twice the size
      {0, 10, 16, 100, 40, 83.5f, 31.5f, 16.0f},  // centred both ways
      {1, 0, 16, 0, 0, -0.5f, -0.5f, 20.48f},     // row 1 follows the screen width: 16 x 30.72 / 24
  };
  ScreenVertex* v = gres_screen_vertices();
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "font " << c.font << " align " << c.align);
    dl_printf_ex(list_, c.align, c.font, c.size, c.x, c.y, kRed, "ABCD");
    draw_bitmap();
    EXPECT_FLOAT_EQ(v[0].x, c.left);
    EXPECT_FLOAT_EQ(v[0].y, c.top);
    EXPECT_FLOAT_EQ(v[2].y - v[0].y, c.height);
    EXPECT_FLOAT_EQ(v[1].x - v[0].x, c.height * 0.5f);
    EXPECT_FLOAT_EQ(v[4].x, v[1].x);  // the pen moves by one glyph width
    EXPECT_EQ(v[0].colour, kRed);
    EXPECT_TRUE(list_is_empty());
  }
}

TEST_F(FontTest, GlyphTexturesCoverTheSheetAndWrapForCodesAboveIt) {
  ScreenVertex* v = gres_screen_vertices();
  struct Case {
    const char* text;
    float u, v;
  };
  const Case cases[] = {
      {"A", 33 * 8 / 512.0f, 0.0f},         // glyph 33 of the one row
      {"a", 1 * 8 / 512.0f, 1.0f},          // 97 - 32 = 65: column 1 of row 1, which wraps onto "!"
      {"\x82\x9F", 33 * 8 / 512.0f, 1.0f},  // a two-byte character follows glyph 96
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    dl_printf_ex(list_, 0, 0, 16, 0, 0, kRed, "%s", c.text);
    d3d9_test_clear_calls(dev_);
    draw_bitmap();
    EXPECT_EQ(draws(), std::vector<uint64_t>{2});
    EXPECT_FLOAT_EQ(v[0].u0, c.u);
    EXPECT_FLOAT_EQ(v[0].v0, c.v);
    EXPECT_FLOAT_EQ(v[3].u0, c.u + 8 / 512.0f);
    EXPECT_FLOAT_EQ(v[3].v0, c.v + 1.0f);
    EXPECT_EQ(v[0].u1, 0.0f);
  }
}

TEST_F(FontTest, BitmapTextPixelsCopyTheGlyphSheetInTheTextColour) {
  const TextureObject* sheet = res_texture_object(font_bitmap_state()->texture_ids[0]);
  ASSERT_NE(sheet, nullptr);

  dl_printf_ex(list_, 0, 0, 16, 10, 20, kRed, "H!");
  dl_printf_ex(list_, 0, 0, 16, 10, 60, kRed, "Ha");
  draw_bitmap();
  int inked = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int glyph = x < 8 ? 'H' - 32 : '!' - 32;
      const bool ink = (gres_read_pixel(sheet, glyph * 8 + x % 8, y) >> 24) != 0;
      inked += ink;
      ASSERT_EQ(pixel(10 + x, 20 + y), ink ? kRed : 0xFF000000u) << x << "," << y;
      // The lower-case letter shows the glyph 64 codes below it.
      ASSERT_EQ(pixel(10 + x, 60 + y), pixel(10 + x, 20 + y)) << x << "," << y;
    }
  }
  EXPECT_GT(inked, 20);
  // Nothing outside the two texts.
  EXPECT_EQ(pixel(9, 20), 0xFF000000u);
  EXPECT_EQ(pixel(26, 35), 0xFF000000u);
}

TEST_F(FontTest, GlyphSheetHoldsOneCellPerCharacterInOpaqueOrClearWhite) {
  const TextureObject* sheet = res_texture_object(font_bitmap_state()->texture_ids[0]);
  ASSERT_NE(sheet, nullptr);
  ASSERT_EQ(sheet->width, 512);
  ASSERT_EQ(sheet->height, 16);
  for (int i = 1; i < kFontRowCount; ++i)
    EXPECT_EQ(font_bitmap_state()->texture_ids[i], font_bitmap_state()->texture_ids[0]);
  for (int cell = 0; cell < 64; ++cell) {
    int ink = 0;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 8; ++x) {
        const uint32_t p = gres_read_pixel(sheet, cell * 8 + x, y);
        ASSERT_EQ(p & 0xFFFFFFu, 0xFFFFFFu);
        ASSERT_TRUE(p >> 24 == 0 || p >> 24 == 0xFF);
        ink += (p >> 24) != 0;
        // Row 0, row 15 and the cell's outer columns stay clear.
        if (y == 0 || y == 15 || x == 0 || x >= 6) {
          ASSERT_EQ(p >> 24, 0u) << cell << ": " << x << "," << y;
        }
      }
    }
    EXPECT_EQ(ink == 0, cell == 0) << "character " << cell + 32;
  }
}

TEST_F(FontTest, ListEndingRules) {
  // A lone lead byte at the end of the text has no partner: one glyph only.
  dl_printf_ex(list_, 0, 0, 16, 0, 0, kRed, "A\x82");
  draw_bitmap();
  EXPECT_EQ(draws(), std::vector<uint64_t>{2});

  // A command of more than 1000 glyphs ends the whole list.
  clear_back_buffer();
  dl_printf_ex(list_, 0, 0, 16, 0, 0, kRed, "%s", std::string(1000, 'A').c_str());
  dl_printf_ex(list_, 0, 0, 16, 0, 20, kRed, "%s", std::string(1001, 'A').c_str());
  dl_printf_ex(list_, 0, 0, 16, 0, 40, kRed, "B");
  draw_bitmap();
  EXPECT_EQ(draws(), std::vector<uint64_t>{2000});
  EXPECT_TRUE(list_is_empty());

  // An unknown font is skipped; a list holding only the end marker, or a
  // draw flag of 0, draws nothing, and the list is empty afterwards.
  clear_back_buffer();
  dl_printf_ex(list_, 0, 7, 16, 0, 0, kRed, "A");
  draw_bitmap();
  draw_bitmap();
  dl_printf_ex(list_, 0, 0, 16, 0, 0, kRed, "A");
  font_draw_bitmap_list(0, dev_, list_);
  dl_printf_ex(list_, 0, 0, 16, 0, 0, kRed, "A");
  font_draw_gdi_list(0, dev_, list_);
  EXPECT_TRUE(draws().empty());
  EXPECT_TRUE(list_is_empty());
  for (uint32_t p : back_buffer()) ASSERT_EQ(p | 0xFF000000u, 0xFF000000u);
}

TEST_F(FontTest, BitmapTextLeavesTheStateCacheTruthful) {
  gfx_set_state_group(0, 0, 7, 0, 0, 2, 0, 5, 0);
  dl_printf_ex(list_, 0, 0, 16, 0, 0, kRed, "A");
  draw_bitmap();
  // The text set blending directly; an opaque draw after it must send its
  // blend factors again.
  d3d9_test_clear_calls(dev_);
  gfx_set_state_group(0, 0, 7, 0, 0, 2, 0, 5, 0);
  bool sent_src_blend = false;
  for (const auto& [state, value] : render_test::render_states(dev_))
    if (state == D3DRS_SRCBLEND && value == D3DBLEND_ONE) sent_src_blend = true;
  EXPECT_TRUE(sent_src_blend);
}

// Bounding box of the pixels that are not black: {left, top, right, bottom}.
std::vector<int> ink_box(const std::vector<uint32_t>& px, int w) {
  int l = w, t = 1 << 30, r = -1, b = -1;
  for (size_t i = 0; i < px.size(); ++i) {
    if ((px[i] & 0xFFFFFFu) == 0) continue;
    const int x = static_cast<int>(i) % w, y = static_cast<int>(i) / w;
    l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
  }
  return {l, t, r, b};
}

TEST_F(FontTest, GdiFontThreeDrawsSixtyFourPixelTextWhateverTheCommandSize) {
  for (int i = 0; i < kFontRowCount; ++i) ASSERT_NE(font_gdi(i), nullptr) << i;
  EXPECT_FLOAT_EQ(font_row(1)->size, 30.72f);

  dl_printf_ex(list_, 0, 3, 16, 20, 10, kRed, "H");
  draw_gdi();
  const std::vector<uint32_t> small_size = back_buffer();
  clear_back_buffer();
  dl_printf_ex(list_, 0, 3, 300, 20, 10, kRed, "H");
  draw_gdi();
  EXPECT_EQ(back_buffer(), small_size);
  EXPECT_TRUE(list_is_empty());

  const std::vector<int> big = ink_box(small_size, kW);
  ASSERT_GE(big[2], big[0]) << "no text drawn";
  EXPECT_GT(big[3] - big[1], 32);  // a capital of a 64-pixel font
  EXPECT_GE(big[0], 19);
  // In the command's colour: red, full where the glyph covers whole pixels.
  uint32_t brightest = 0;
  for (uint32_t p : small_size) {
    ASSERT_EQ(p & 0xFFFFu, 0u);
    brightest = std::max(brightest, (p >> 16) & 0xFFu);
  }
  EXPECT_EQ(brightest, 0xFFu);

  // Font 0 is 16 pixels high; right alignment ends the text near x.
  clear_back_buffer();
  dl_printf_ex(list_, 1, 0, 64, 200, 10, 0xFFFFFFFFu, "HH");
  draw_gdi();
  const std::vector<int> small = ink_box(back_buffer(), kW);
  ASSERT_GE(small[2], small[0]) << "no text drawn";
  EXPECT_LE(small[3] - small[1], 16);
  EXPECT_GE(small[0], 200 - 16 - 1);
  EXPECT_LE(small[2], 204);
}

TEST_F(FontTest, FaceNameFileIsReadWithABoundAndAgainAfterAReset) {
  EXPECT_STREQ(font_face(), "ＭＳ　Ｐゴシック");  // no file: the default face

  struct Case {
    std::string file;
    std::string face;
  };
  const Case cases[] = {
      {"IPAGothic\r\n", "IPAGothic"},
      {std::string(4000, 'A'), std::string(255, 'A')},
      // Code page 932 bytes pass on as they are; the font creation reads them.
      {"\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E",
       "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E"},
      {"", "ＭＳ　Ｐゴシック"},
  };
  for (const Case& c : cases) {
    write_face_file(c.file);
    // The device-lost and reset steps of the fonts.
    font_release_gdi();
    for (int i = 0; i < kFontRowCount; ++i) EXPECT_EQ(font_gdi(i), nullptr);
    EXPECT_EQ(font_create_gdi(), 1) << c.face;
    EXPECT_EQ(font_face(), c.face);
    for (int i = 0; i < kFontRowCount; ++i) EXPECT_NE(font_gdi(i), nullptr) << i;
  }
}

}  // namespace
