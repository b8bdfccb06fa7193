/*
 * Tests 2D lines and triangles by what they leave in three places: the screen vertices, the
 * recorded device draws and the pixels of the target. Some tests go through the object manager
 * with draw_frame, others call the batch functions directly with a hand-made run. The direct calls
 * show where a run is split into several draws.
 */
#include <gtest/gtest.h>

#include <vector>

#include "support/scene2d_fixtures.h"

namespace {

using scene_test::Scene2DTest;

class Prim2DTest : public Scene2DTest {
 protected:
  // Shift 16 picks red, 8 green and 0 blue.
  static int channel(uint32_t p, int shift) { return static_cast<int>((p >> shift) & 0xFF); }
};

TEST_F(Prim2DTest, LineWithAColourPerEndIsNotShifted) {
  const Vector2 a = {10, 10};
  const Vector2 b = {110, 10};
  ObjectRec* line = p2d_line_draw(0, &a, 0xFFFF0000u, &b, 0xFF0000FFu, 20);
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->flags & OBJ_ALLOCATED);
  draw_frame();
  const ScreenVertex* v = gres_screen_vertices();
  // Line vertices keep their coordinates, whereas sprite vertices are moved by half a pixel.
  EXPECT_EQ(v[0].x, 10.0f);
  EXPECT_EQ(v[0].y, 10.0f);
  EXPECT_EQ(v[1].x, 110.0f);
  EXPECT_EQ(v[0].colour, 0xFFFF0000u);
  EXPECT_EQ(v[1].colour, 0xFF0000FFu);
  EXPECT_EQ(draws(), std::vector<uint64_t>{1});

  const uint32_t near_a = pixel(12, 10);
  const uint32_t near_b = pixel(107, 10);
  // Two pixels along a line of 100, red has dropped by about 2%, to roughly 250, well above 0xE0.
  EXPECT_GT(channel(near_a, 16), 0xE0);
  EXPECT_LT(channel(near_a, 0), 0x20);
  EXPECT_GT(channel(near_b, 0), 0xE0);
  EXPECT_LT(channel(near_b, 16), 0x20);
  EXPECT_EQ(pixel(60, 11), 0u);
  EXPECT_EQ(pixel(60, 9), 0u);
  EXPECT_FALSE(line->flags & OBJ_ALLOCATED);  // one-frame
}

TEST_F(Prim2DTest, TriangleWithVertexColoursAndOpaqueBlend) {
  const Vector2 p0 = {0, 0};
  const Vector2 p1 = {200, 0};
  const Vector2 p2 = {0, 200};
  // Colours with alpha 0: invisible with source-alpha blending, opaque with blend 0.
  ObjectRec* t = p2d_tri_draw(0, &p0, 0x00FF0000u, &p1, 0x0000FF00u, &p2, 0x000000FFu, 20);
  draw_frame();
  EXPECT_EQ(pixel(2, 2), 0u);

  t = p2d_tri_draw(0, &p0, 0x00FF0000u, &p1, 0x0000FF00u, &p2, 0x000000FFu, 20);
  p2d_tri_set_blend(t, 0);
  draw_frame();
  const uint32_t corner0 = pixel(1, 1);
  EXPECT_GT(channel(corner0, 16), 0xF0);
  const uint32_t near1 = pixel(190, 2);
  // At x = 190 of 200 the second corner weighs about 95%, so green is near 242.
  EXPECT_GT(channel(near1, 8), 0xE0);
  const uint32_t near2 = pixel(2, 190);
  EXPECT_GT(channel(near2, 0), 0xE0);
  EXPECT_EQ(pixel(150, 150), 0u);  // beyond the hypotenuse
}

TEST_F(Prim2DTest, BatchesBreakAtFourThousandAndNinetySixOrOnABlendChange) {
  const Vector2 a = {0, 0};
  const Vector2 b = {5, 5};
  ObjectRec* line = p2d_line_draw(0, &a, 0xFFFFFFFFu, &b, 0xFFFFFFFFu, 20);
  // The same object may fill the whole run, since the batch function takes an array of pointers:
  // 4096 + 904 lines.
  std::vector<ObjectRec*> run(5000, line);
  p2d_line_draw_batch(run.data(), 5000);
  EXPECT_EQ(draws(), (std::vector<uint64_t>{4096, 904}));

  ObjectRec* additive = p2d_line_draw(0, &a, 0xFFFFFFFFu, &b, 0xFFFFFFFFu, 20);
  p2d_line_set_blend(additive, 3);
  ObjectRec* alternating[] = {line, additive, line, additive};
  d3d9_test_clear_calls(dev_);
  p2d_line_draw_batch(alternating, 4);
  // Order is kept, so lines of the same blend are not gathered and each change costs a draw.
  EXPECT_EQ(draws(), (std::vector<uint64_t>{1, 1, 1, 1}));
  size_t src_blend_sets = 0;
  for (const D3D9Call& c : d3d9_test_calls(dev_))
    if (c.kind == D3D9CallKind::SetRenderState && c.index == D3DRS_SRCBLEND) ++src_blend_sets;
  EXPECT_EQ(src_blend_sets, 1u + 3u);  // the setup, then before lines 2, 3 and 4

  const Vector2 c = {9, 9};
  ObjectRec* tri = p2d_tri_draw(0, &a, 0xFFFFFFFFu, &b, 0xFFFFFFFFu, &c, 0xFFFFFFFFu, 20);
  std::vector<ObjectRec*> tris(4097, tri);
  d3d9_test_clear_calls(dev_);
  p2d_tri_draw_batch(tris.data(), 4097);
  EXPECT_EQ(draws(), (std::vector<uint64_t>{4096, 1}));
}

TEST_F(Prim2DTest, AnUnshownLineIsNotDrawn) {
  ObjectRec* line = obj_create(0);
  obj_set_class(line, p2d_line_type_id());
  const Vector2 a = {0, 50};
  const Vector2 b = {100, 50};
  p2d_line_set_points(line, &a, &b);
  // No layer was set here: layer 20, white and blend 1 are defaults that come with the class.
  EXPECT_EQ(line->layer, 20);
  EXPECT_EQ(p2d_line_body(line)->colour0, 0xFFFFFFFFu);
  EXPECT_EQ(p2d_line_body(line)->flags & P2D_BLEND_MASK, 1u);
  draw_frame();
  // Setting the points does not make the line visible. It also survives this frame, as it is not a
  // one-frame object.
  EXPECT_TRUE(draws().empty());
  p2d_show(line);
  draw_frame();
  EXPECT_EQ(draws(), std::vector<uint64_t>{1});
  EXPECT_EQ(pixel(50, 50), 0xFFFFFFu);
}

}  // namespace
