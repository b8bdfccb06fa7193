/*
 * Tests sprites from their creators and setters down to the pixels on the target. Most tests
 * create a sprite, change it, run draw_frame and read pixels or screen vertices back; others pass
 * a run straight to spr_draw_batch and count the recorded draws. The spr_draw creators make
 * objects that last one frame, while the spr_create ones stay until freed, so only the latter can
 * be reused across calls. Hit tests and texture coordinates are checked without drawing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "support/scene2d_fixtures.h"

namespace {

using scene_test::Scene2DTest;

// Written without alpha, the form in which pixel() results are compared; the colours passed to
// creators carry alpha in the top byte.
constexpr uint32_t kRed = 0xFF0000u;
constexpr uint32_t kGreen = 0x00FF00u;
constexpr uint32_t kBlue = 0x0000FFu;
constexpr uint32_t kWhite = 0xFFFFFFu;

class SpriteTest : public Scene2DTest {
 protected:
  // Anchors of 0.5 make (x, y) the centre of the sprite.
  ObjectRec* plain(float x, float y, float w, float h, uint32_t argb = 0xFFFFFFFFu) {
    return spr_create_plain(0, argb, x, y, w, h, 0.5f, 0.5f, 1.0f, 1.0f, 20);
  }

  // Checks that the pixels inside [x0, x1] x [y0, y1] have the colour and the
  // ring of pixels just outside does not.
  void expect_rect(int x0, int y0, int x1, int y1, uint32_t colour) {
    // Only the four corners and one pixel beyond the middle of each side are read, so a hole in
    // the interior would go unnoticed.
    EXPECT_EQ(pixel(x0, y0), colour);
    EXPECT_EQ(pixel(x1, y1), colour);
    EXPECT_EQ(pixel(x0, y1), colour);
    EXPECT_EQ(pixel(x1, y0), colour);
    EXPECT_NE(pixel(x0 - 1, (y0 + y1) / 2), colour);
    EXPECT_NE(pixel(x1 + 1, (y0 + y1) / 2), colour);
    EXPECT_NE(pixel((x0 + x1) / 2, y0 - 1), colour);
    EXPECT_NE(pixel((x0 + x1) / 2, y1 + 1), colour);
  }
};

TEST_F(SpriteTest, PlainSpriteIsShiftedHalfAPixel) {
  ObjectRec* s = plain(200, 100, 100, 50);
  draw_frame();
  const ScreenVertex* v = gres_screen_vertices();
  // 200 - 0.5 * 100 - 0.5 = 149.5. Direct3D 9 has pixel centres at whole coordinates, so the span
  // 149.5 to 249.5 covers exactly pixels 150 to 249.
  EXPECT_FLOAT_EQ(v[0].x, 149.5f);
  EXPECT_FLOAT_EQ(v[0].y, 74.5f);
  EXPECT_FLOAT_EQ(v[3].x, 249.5f);
  EXPECT_FLOAT_EQ(v[3].y, 124.5f);
  expect_rect(150, 75, 249, 124, kWhite);
  EXPECT_TRUE(s->flags & OBJ_ALLOCATED);  // persistent
}

TEST_F(SpriteTest, AnchorScaleAndRotation) {
  struct Case {
    float anchor_x, anchor_y, scale_x, scale_y, rotation;
    int x0, y0, x1, y1;  // pixels covered
  };
  // The anchor is the point that stays at (200, 100) under scaling. With anchor 1 and x scale 0.5
  // the sprite is 50 wide and ends at 200, covering 150 to 199.
  const Case cases[] = {
      {0.5f, 0.5f, 2.0f, 2.0f, 0.0f, 100, 50, 299, 149},
      {0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 200, 100, 299, 149},
      {1.0f, 1.0f, 0.5f, 1.0f, 0.0f, 150, 50, 199, 99},
      // A quarter turn counter-clockwise stands the sprite upright.
      {0.5f, 0.5f, 1.0f, 1.0f, 1.5707964f, 175, 50, 224, 149},
  };
  for (const Case& c : cases) {
    // Without the clear, the rectangle of the case before would still be there and break the check
    // of the outside pixels.
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    ObjectRec* s =
        spr_draw_plain(0, 0xFFFFFFFFu, 200, 100, 100, 50, c.anchor_x, c.anchor_y, c.scale_x, c.scale_y, 20);
    spr_set_rotation(s, c.rotation);
    draw_frame();
    SCOPED_TRACE(testing::Message() << "case x0=" << c.x0);
    expect_rect(c.x0, c.y0, c.x1, c.y1, kWhite);
    if (c.rotation != 0.0f) {
      const ScreenVertex* v = gres_screen_vertices();
      // The top left corner lies at (-50, -25) from the centre. The turn takes it to (-25, 50),
      // the bottom left on screen, and the half-pixel shift follows: 174.5 and 149.5.
      EXPECT_NEAR(v[0].x, 174.5f, 1e-4f);
      EXPECT_NEAR(v[0].y, 149.5f, 1e-4f);
    }
  }
  EXPECT_EQ(obj_live_count(), 0);  // all one-frame
}

TEST_F(SpriteTest, BlendModes) {
  struct Case {
    int blend;
    uint32_t expect;
  };
  // Half-transparent red over opaque blue.
  const Case cases[] = {
      {0, 0xFF0000u},   // ONE, ZERO: opaque
      {1, 0x80007Fu},   // source alpha
      {3, 0xFF00FFu},   // additive
      {13, 0xFF0000u},  // out of range acts as 0
  };
  for (const Case& c : cases) {
    // The backdrop is on layer 30 because higher layers are drawn first.
    spr_draw_plain(0, 0xFF0000FFu, 0, 0, kWidth, kHeight, 0, 0, 1, 1, 30);
    ObjectRec* top = spr_draw_plain(0, 0x80FF0000u, 50, 50, 20, 20, 0, 0, 1, 1, 20);
    spr_set_blend(top, c.blend);
    draw_frame();
    const uint32_t p = pixel(60, 60);
    for (int shift : {16, 8, 0}) {
      // One level of tolerance allows for rounding in the blend.
      EXPECT_NEAR(static_cast<int>((p >> shift) & 0xFF), static_cast<int>((c.expect >> shift) & 0xFF), 1)
          << "blend " << c.blend << " shift " << shift;
    }
    EXPECT_EQ(pixel(45, 45), kBlue);
  }
}

TEST_F(SpriteTest, PointAgainstLinearFiltering) {
  const ResourceId tex = make_texture("ramp", 2, 1, {0xFF000000u, 0xFFFFFFFFu});
  struct Case {
    int filter;  // as set on the sprite
    float scale;
    int x;
    int expect;  // grey level at pixel x, row 1
  };
  // Two texels stretched over eight pixels: point keeps the hard edge,
  // linear blends across it (pixel x samples texel position (x + 0.5) / 4 - 0.5).
  const Case cases[] = {
      {0, 4.0f, 3, 0x00},  {0, 4.0f, 4, 0xFF},  {1, 4.0f, 3, 0x60},
      {1, 4.0f, 4, 0x9F},  {-1, 4.0f, 3, 0x60},  // scaled: automatic is linear
      {-1, 1.0f, 0, 0x00}, {-1, 1.0f, 1, 0xFF},  // unscaled: automatic is point
  };
  for (const Case& c : cases) {
    dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    ObjectRec* s = spr_draw_texture(0, tex, 0xFFFFFFFFu, 0, 0, 0, 0, c.scale, c.scale, 20);
    spr_set_filter(s, c.filter);
    draw_frame();
    const int grey = static_cast<int>(pixel(c.x, 0) & 0xFF);
    EXPECT_NEAR(grey, c.expect, 2) << "filter " << c.filter << " scale " << c.scale << " x " << c.x;
  }
}

TEST_F(SpriteTest, UvRotationAndFlips) {
  // Texels run red, green in the top row and blue, white in the bottom row. One turn moves the
  // picture a quarter counter-clockwise, so green comes to the top left.
  const ResourceId tex = make_texture("quad", 2, 2, {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu});
  struct Case {
    int rotation, flips;
    uint32_t tl, tr, bl, br;
  };
  const Case cases[] = {
      {0, 0, kRed, kGreen, kBlue, kWhite},          {1, 0, kGreen, kWhite, kRed, kBlue},
      {4 + 1, 0, kGreen, kWhite, kRed, kBlue},  // only the low two bits count
      {0, SPR_FLIP_X, kGreen, kRed, kWhite, kBlue}, {0, SPR_FLIP_Y, kBlue, kWhite, kRed, kGreen},
      {1, SPR_FLIP_X, kWhite, kGreen, kBlue, kRed},  // mirrored on screen, whatever the turn
  };
  for (const Case& c : cases) {
    ObjectRec* s = spr_draw_texture(0, tex, 0xFFFFFFFFu, 50, 50, 0, 0, 1, 1, 20);
    // The flip applies after the turn. Turn 1 gives green, white over red, blue, and mirroring
    // that gives white, green over blue, red.
    spr_set_uv_turn(s, c.rotation, c.flips);
    draw_frame();
    SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << " flips " << c.flips);
    EXPECT_EQ(pixel(50, 50), c.tl);
    EXPECT_EQ(pixel(51, 50), c.tr);
    EXPECT_EQ(pixel(50, 51), c.bl);
    EXPECT_EQ(pixel(51, 51), c.br);
  }
}

TEST_F(SpriteTest, CornerUvTable) {
  SpriteBody body{};
  const Vector2 full[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  Vector2 out[4];
  spr_corner_uvs(out, &body, full, 1, 0);
  // Corners are in the order top left, top right, bottom left, bottom right. With one turn each
  // takes the coordinates of the next corner clockwise, so the top left gets (1, 0).
  const Vector2 expect[4] = {{1, 0}, {1, 1}, {0, 0}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i].x, expect[i].x) << i;
    EXPECT_EQ(out[i].y, expect[i].y) << i;
  }
  spr_corner_uvs(out, &body, full, 0, SPR_FLIP_X);
  EXPECT_EQ(out[0].x, 1.0f);
}

TEST_F(SpriteTest, BatchesBreakBeforeFourThousandAndNinetySixQuads) {
  ObjectRec* s = plain(10, 10, 4, 4);
  std::vector<ObjectRec*> run(5000, s);
  spr_draw_batch(run.data(), static_cast<int>(run.size()));
  // Draws count triangles, two for each quad: 4096 quads, then the remaining 904.
  EXPECT_EQ(draws(), (std::vector<uint64_t>{2 * 4096, 2 * 904}));
}

TEST_F(SpriteTest, StateChangesStartNewBatches) {
  const ResourceId a = make_texture("a", 1, 1, {0xFFFFFFFFu});
  const ResourceId b = make_texture("b", 1, 1, {0xFFFFFFFFu});
  std::vector<ObjectRec*> run;
  for (int i = 0; i < 4; ++i)
    run.push_back(spr_create_texture(0, i % 2 ? b : a, 0xFFFFFFFFu, 10.0f * i, 0, 0, 0, 1, 1, 20));
  spr_draw_batch(run.data(), 4);
  // Neighbours differ in texture, so no two of them can share a draw.
  EXPECT_EQ(draws().size(), 4u);

  d3d9_test_clear_calls(dev_);
  for (ObjectRec* o : run) spr_set_texture(o, a);
  spr_draw_batch(run.data(), 4);
  EXPECT_EQ(draws(), std::vector<uint64_t>{8});

  // A sprite with a shader draws alone, and so does the plain one after it.
  d3d9_test_clear_calls(dev_);
  spr_set_shader(run[1], 1, nullptr, 0);
  spr_draw_batch(run.data(), 4);
  // The first sprite is cut off by the shader sprite, which draws by itself; the last two share a
  // draw of four triangles.
  EXPECT_EQ(draws(), (std::vector<uint64_t>{2, 2, 4}));
}

TEST_F(SpriteTest, ClipRectangleThenTheSavedScissor) {
  ObjectRec* after = spr_create_plain(0, 0xFF0000FFu, 100, 100, 10, 10, 0, 0, 1, 1, 20);
  // It covers the whole target, so red at (5, 5) or (35, 35) would mean the clip was not applied.
  ObjectRec* clipped = spr_create_plain(0, 0xFFFF0000u, 0, 0, kWidth, kHeight, 0, 0, 1, 1, 20);
  spr_set_clip(clipped, 10, 10, 20, 20);
  ObjectRec* run[] = {clipped, after};
  spr_draw_batch(run, 2);
  EXPECT_EQ(pixel(15, 15), kRed);
  EXPECT_EQ(pixel(5, 5), 0u);
  EXPECT_EQ(pixel(35, 35), 0u);
  EXPECT_EQ(pixel(105, 105), kBlue);  // drawn with the saved scissor
  EXPECT_EQ(draws().size(), 2u);
  int x, y, w, h;
  // The scissor must be back to the full target after the batch, or later drawing would stay
  // clipped.
  gfx_get_scissor(&x, &y, &w, &h);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, static_cast<int>(kWidth));
  EXPECT_EQ(h, static_cast<int>(kHeight));
}

TEST_F(SpriteTest, PictureSetters) {
  const ResourceId tex = tex_create("test", "sheet", 256, 256, 0);
  const ResourceId img = tex_image_create("test", "half", 0.5f, 0.75f, 0.25f, -0.5f, "sheet");
  ASSERT_GT(img, 0);
  ObjectRec* s = spr_create_image(0, img, 0xFFFFFFFFu, 0, 0, 0, 0, 1, 1, 20);
  // The size comes from the sheet: 0.25 * 256 = 64 wide and 0.5 * 256 = 128 high, with the sign of
  // the height dropped.
  EXPECT_EQ(spr_width(s), 64.0f);
  EXPECT_EQ(spr_height(s), 128.0f);
  EXPECT_EQ(spr_texture(s), tex);
  const SpriteBody* b = spr_body(s);
  EXPECT_FLOAT_EQ(b->uv0[0].y, 0.75f);  // top edge at v, bottom above it: mirrored
  EXPECT_FLOAT_EQ(b->uv0[2].y, 0.25f);
  EXPECT_FLOAT_EQ(b->uv0[3].x, 0.75f);

  // An unknown image still yields an object, with size 0 and texture 0.
  ObjectRec* missing = spr_create_image(0, 9999, 0xFFFFFFFFu, 0, 0, 0, 0, 1, 1, 20);
  EXPECT_EQ(spr_width(missing), 0.0f);
  EXPECT_EQ(spr_texture(missing), 0);

  ObjectRec* full = spr_create_texture(0, tex, 0xFFFFFFFFu, 0, 0, 0, 0, 1, 1, 20);
  EXPECT_EQ(spr_width(full), 256.0f);

  // Shader parameters are cut at 40 bytes.
  unsigned char params[64];
  // Values start at 1, so a byte written past the limit would show as non-zero in the next field.
  for (int i = 0; i < 64; ++i) params[i] = static_cast<unsigned char>(i + 1);
  spr_set_shader(full, 2, params, 64);
  EXPECT_EQ(spr_body(full)->shader_params[39], 40);
  EXPECT_EQ(spr_body(full)->clip_x, 0);  // the field after them is untouched
}

TEST_F(SpriteTest, HitTests) {
  ObjectRec* s = plain(200, 100, 100, 50);
  // Hit tests use the unshifted rectangle, 150 to 250 across, with the edge included.
  EXPECT_EQ(spr_hit_point(s, 1, 1, 250, 100), 1);  // right edge included
  EXPECT_EQ(spr_hit_point(s, 1, 1, 250.01f, 100), 0);
  // A factor of 2 widens the sprite about its centre to 100 to 300, so 290 is inside.
  EXPECT_EQ(spr_hit_point(s, 2, 1, 290, 100), 1);  // factors scale the sprite
  spr_set_rotation(s, 1.5707964f);
  // Upright, the sprite spans 175 to 225 across and 50 to 150 down, so (200, 140) is inside and
  // (240, 100) is not.
  EXPECT_EQ(spr_hit_point(s, 1, 1, 200, 140), 1);
  EXPECT_EQ(spr_hit_point(s, 1, 1, 240, 100), 0);
  const Vector2 c = {200, 160};
  // The centre lies 10 below the bottom edge at 150, so radius 15 reaches the sprite and radius 5
  // does not.
  EXPECT_EQ(spr_hit_circle(s, 1, 1, &c, 15), 1);
  EXPECT_EQ(spr_hit_circle(s, 1, 1, &c, 5), 0);
  ObjectRec* other = plain(230, 100, 20, 20);
  // The other sprite starts at x = 220 and overlaps the turned one, which ends at 225.
  EXPECT_EQ(spr_hit_sprite(s, 1, 1, other, 1, 1), 1);
}

TEST_F(SpriteTest, CreatorsOnAFullPool) {
  // Takes records until obj_create answers null; the creators must then pass the null on instead
  // of writing to a record.
  while (obj_create(0)) {
  }
  EXPECT_EQ(spr_draw_plain(0, 0xFFFFFFFFu, 0, 0, 1, 1, 0, 0, 1, 1, 20), nullptr);
  EXPECT_EQ(spr_create_texture(0, 0, 0xFFFFFFFFu, 0, 0, 0, 0, 1, 1, 20), nullptr);
}

TEST_F(SpriteTest, CreatorPlacesTheObject) {
  ObjectRec* s = spr_draw_plain(3, 0xFF102030u, 5, 6, 7, 8, 0.25f, 0.75f, 2, 3, 39);
  EXPECT_EQ(s->layer, 39);
  EXPECT_EQ(s->class_id, spr_type_id());
  EXPECT_EQ(s->group, 3);
  EXPECT_TRUE(s->flags & OBJ_VISIBLE);
  // Compares the whole end-of-frame field, so another bit set beside OBJ_ONE_FRAME would fail too.
  EXPECT_EQ(s->flags & OBJ_END_OF_FRAME_MASK, OBJ_ONE_FRAME);
  const SpriteBody* b = spr_body(s);
  EXPECT_EQ(b->blend, 1);
  EXPECT_EQ(b->filter, SPR_FILTER_AUTO);
  EXPECT_EQ(b->colour, 0xFF102030u);
  EXPECT_EQ(b->anchor_y, 0.75f);
  EXPECT_EQ(b->scale_y, 3.0f);
}

}  // namespace
