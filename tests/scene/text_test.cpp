/*
 * Checks text objects from font lookup to pixels. A font is a run of images named after it with a
 * four-digit index, and a character picks the image at its code minus the font's first character.
 * The tests make text through one helper, draw a whole frame or hand a batch straight to the text
 * drawer, then read back recorded draws, screen vertices (four per glyph) or the back buffer.
 */
#include "scene/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/scene2d_fixtures.h"

namespace {

using scene_test::Scene2DTest;

class TextTest : public Scene2DTest {
 protected:
  void SetUp() override {
    Scene2DTest::SetUp();
    // A 64 x 16 sheet: glyphs of 8 x 16 texels, solid white.
    std::vector<uint32_t> white(64 * 16, 0xFFFFFFFFu);
    sheet_ = make_texture("sheet", 64, 16, white);
    // Glyphs 0 to 3 step by 0.125 of the 64-texel sheet, so each is 8 texels wide; with 'A' as the
    // first character they serve 'A' to 'D'.
    for (int k = 0; k < 4; ++k) add_image("fnt", k, k * 0.125f, 0.125f, 1.0f);
  }

  void add_image(const char* font, int k, float u, float du, float dv) {
    char name[64];
    std::snprintf(name, sizeof name, "%s_%04d", font, k);
    ASSERT_GT(tex_image_create("test", name, u, 0.0f, du, dv, "sheet"), 0) << name;
  }

  ObjectRec* text(const char* s, float x, float y, int align = 0, const char* font = "fnt", int first = 'A') {
    ObjectRec* t = txt_create(0, "test", font, first, 0xFFFFFFFFu, x, y, 1, 1, align, 20);
    txt_set_text(t, s);
    return t;
  }

  ResourceId sheet_ = 0;
};

TEST_F(TextTest, GlyphsMapFromTheFirstCharacter) {
  for (int k = 0; k < 64; ++k) add_image("abc", k, k / 64.0f, 1 / 64.0f, 1.0f);
  add_image("zzz", 0, 0, 0.125f, 1.0f);
  ObjectRec* t = text("A!\x14`", 0, 0, 0, "abc", 32);
  const TextBody* b = txt_body(t);
  EXPECT_EQ(b->end_image, b->first_image + 64);
  draw_frame();
  // 'A' is glyph 33 and '!' glyph 1; code 20 lies below the first character
  // and '`' (glyph 64) past the font's end.
  EXPECT_EQ(draws(), std::vector<uint64_t>{4});
  const ScreenVertex* v = gres_screen_vertices();
  EXPECT_FLOAT_EQ(v[0].u0, 33 / 64.0f);
  EXPECT_FLOAT_EQ(v[4].u0, 1 / 64.0f);

  // Code 0xA1 is 161, so this is glyph 161 - 160 = 1. Read as a signed char it would be -95 and
  // fall below the first character.
  ObjectRec* high = text("\xA1", 0, 0, 0, "abc", 160);
  d3d9_test_clear_calls(dev_);
  ObjectRec* run[] = {high};
  txt_draw_batch(run, 1);
  EXPECT_FLOAT_EQ(gres_screen_vertices()[0].u0, 1 / 64.0f);
}

TEST_F(TextTest, AlignmentScaleAndAdvance) {
  ObjectRec* t = text("AB", 100, 50, TXT_ALIGN_CENTER | TXT_ALIGN_MIDDLE);
  float w = 0, h = 0;
  txt_measure(t, &w, &h);
  EXPECT_EQ(w, 16.0f);
  EXPECT_EQ(h, 16.0f);
  ObjectRec* run[] = {t};
  txt_draw_batch(run, 1);
  const ScreenVertex* v = gres_screen_vertices();
  // Two 8-pixel glyphs make a block of 16 x 16, so its top left corner is 100 - 8 - 0.5 and 50 - 8
  // - 0.5. The half pixel lines texels up with pixel centres in Direct3D 9.
  EXPECT_FLOAT_EQ(v[0].x, 91.5f);
  EXPECT_FLOAT_EQ(v[0].y, 41.5f);
  EXPECT_FLOAT_EQ(v[7].x, 107.5f);
  EXPECT_FLOAT_EQ(v[7].y, 57.5f);

  // With both flags given, centring wins over right alignment.
  txt_set_align(t, TXT_ALIGN_RIGHT | TXT_ALIGN_CENTER);
  EXPECT_EQ(txt_body(t)->align_x, 0.5f);

  // Scale (2, 1): wide glyphs in rows twice their height (the row height
  // follows the horizontal scale).
  txt_set_align(t, TXT_ALIGN_BOTTOM);
  txt_set_scale(t, 2, 1);
  txt_measure(t, &w, &h);
  EXPECT_EQ(w, 32.0f);
  EXPECT_EQ(h, 32.0f);
  txt_draw_batch(run, 1);
  EXPECT_FLOAT_EQ(v[0].x, 100 - 0.5f);
  EXPECT_FLOAT_EQ(v[1].x - v[0].x, 16.0f);
  EXPECT_FLOAT_EQ(v[2].y - v[0].y, 16.0f);
  // The 32-pixel row ends at 49.5 and the 16-pixel glyph is centred in it, from 25.5 to 41.5.
  EXPECT_FLOAT_EQ(v[2].y, 50 - 0.5f - 8.0f);  // half a glyph above y - 0.5

  txt_set_scale(t, 1, 1);
  txt_set_height(t, 20);
  // The advance is a fraction of the height: 20 * 0.6 = 12 pixels per glyph.
  txt_set_fixed_advance(t, 0.6f);
  txt_measure(t, &w, nullptr);
  EXPECT_FLOAT_EQ(w, 24.0f);

  // Proportional glyphs of 10 and 12 pixels.
  add_image("w", 0, 0, 10 / 64.0f, 1.0f);
  add_image("w", 1, 0, 12 / 64.0f, 1.0f);
  ObjectRec* p = text("AB", 0, 0, 0, "w");
  txt_measure(p, &w, &h);
  EXPECT_FLOAT_EQ(w, 22.0f);
  EXPECT_FLOAT_EQ(h, 16.0f);
  EXPECT_EQ(txt_font_height(p), 16);
}

TEST_F(TextTest, DrawsGlyphsAndShadowIntoTheBackBuffer) {
  ObjectRec* t = text("AA", 20, 30);
  txt_set_shadow(t, 2, 2, 0xFFFF0000u);
  draw_frame();
  EXPECT_EQ(draws().size(), 2u);  // shadow pass, then glyph pass
  EXPECT_EQ(pixel(20, 30), 0xFFFFFFu);
  EXPECT_EQ(pixel(35, 45), 0xFFFFFFu);
  EXPECT_EQ(pixel(19, 30), 0u);
  // The text covers columns 20 to 35 and rows 30 to 45, its shadow 22 to 37 and 32 to 47; (36, 31)
  // lies right of the one and above the other.
  EXPECT_EQ(pixel(37, 47), 0xFF0000u);
  EXPECT_EQ(pixel(36, 31), 0u);

  // Turned a quarter, the shadow still moves right and down on screen.
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  txt_set_text(t, "A");
  txt_set_pos(t, 100, 100);
  txt_set_rotation(t, 1.5707964f);
  draw_frame();
  // The turned glyph lies on its side over columns 100 to 115 and rows 93 to 100. Its shadow
  // covers 102 to 117 and 95 to 102, so (116, 94) is just above the shadow and stays black.
  EXPECT_EQ(pixel(100, 93), 0xFFFFFFu);
  EXPECT_EQ(pixel(115, 100), 0xFFFFFFu);
  EXPECT_EQ(pixel(117, 102), 0xFF0000u);
  EXPECT_EQ(pixel(116, 94), 0u);
}

TEST_F(TextTest, TextSettersAndEmptyText) {
  ObjectRec* t = text("hello", 0, 0);
  txt_set_text(t, std::string(129, 'x').c_str());  // too long: ignored
  EXPECT_EQ(txt_body(t)->length, 5);
  // The formatted path cuts an overlong result to the limit, where the plain setter keeps the old
  // text.
  txt_printf(t, "%s", std::string(200, 'A').c_str());
  EXPECT_EQ(txt_body(t)->length, TXT_MAX_CHARS);
  txt_set_text(t, nullptr);
  EXPECT_EQ(txt_body(t)->length, 0);
  EXPECT_EQ(txt_body(t)->text[0], '\0');
  draw_frame();
  EXPECT_TRUE(draws().empty());
}

TEST_F(TextTest, BadFontsAndGlyphsAreRefused) {
  // A name that would overrun the image-name buffer.
  ObjectRec* t = text("AB", 0, 0, 0, std::string(300, 'f').c_str());
  // An image id of 0 marks a text without a font; it draws nothing.
  EXPECT_EQ(txt_body(t)->first_image, 0);
  draw_frame();
  EXPECT_TRUE(draws().empty());

  // A glyph without height is skipped, and a font whose first glyph has no
  // height is not taken.
  add_image("z", 0, 0, 0.125f, 1.0f);
  add_image("z", 1, 0, 0.125f, 0.0f);
  add_image("flat", 0, 0, 0.125f, 0.0f);
  ObjectRec* z = text("ABA", 0, 0, 0, "z");
  float w = -1;
  txt_measure(z, &w, nullptr);
  EXPECT_EQ(w, 16.0f);
  ObjectRec* flat = text("A", 0, 0, 0, "flat");
  EXPECT_EQ(txt_body(flat)->first_image, 0);
}

int g_glyph_calls;

TEST_F(TextTest, GlyphCallbackRunsPerGlyphPassAndMeasure) {
  g_glyph_calls = 0;
  ObjectRec* t = text("AB", 10, 10);
  txt_set_glyph_callback(
      t,
      [](ObjectRec*, int index, GlyphParams* p, int value) {
        ++g_glyph_calls;
        if (index == 1) p->colour = static_cast<uint32_t>(value);
      },
      static_cast<int>(0xFF00FF00u));
  float w;
  txt_measure(t, &w, nullptr);
  EXPECT_EQ(g_glyph_calls, 2);
  txt_shadow_enable(t, 1);
  draw_frame();
  // Two calls came from measuring, then two each from the shadow pass and the glyph pass.
  EXPECT_EQ(g_glyph_calls, 6);
  EXPECT_EQ(gres_screen_vertices()[4].colour, 0xFF00FF00u);
  EXPECT_EQ(gres_screen_vertices()[0].colour, 0xFFFFFFFFu);
}

TEST_F(TextTest, OneDrawPerTextAndPass) {
  ObjectRec* a = text("A", 0, 0);
  ObjectRec* b = text("B", 0, 20);
  ObjectRec* c = text("AB", 0, 40);
  txt_set_blend(b, 3);
  ObjectRec* run[] = {a, b, c};
  txt_draw_batch(run, 3);
  // The numbers count triangles, two per glyph.
  EXPECT_EQ(draws(), (std::vector<uint64_t>{2, 2, 4}));
  EXPECT_EQ(obj_layer_head(20), c);

  // The one-frame creator.
  ObjectRec* once = txt_draw_printf(0, "test", "fnt", 'A', 0xFFFFFFFFu, 5, 5, 1, 1, 0, 12, "%c%c", 'A', 'B');
  ASSERT_NE(once, nullptr);
  EXPECT_EQ(txt_body(once)->length, 2);
  EXPECT_EQ(once->layer, 12);
  // Reaping releases the text although nothing here freed it.
  obj_reap();
  EXPECT_FALSE(once->flags & OBJ_ALLOCATED);
}

}  // namespace
