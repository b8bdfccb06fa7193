// 3D lines and triangles: batching, the far-to-near key, and the blended
// picture in a render target.
#include "scene/line3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "support/engine3d_fixture.h"

using engine3d_test::Engine3DTest;

namespace {

std::vector<uint64_t> primitive_counts(IDirect3DDevice9* dev) {
  std::vector<uint64_t> out;
  int bindings = 0;
  for (const D3D9Call& c : d3d9_test_calls(dev)) {
    if (c.kind == D3D9CallKind::SetRenderTarget && c.index == 0 && ++bindings == 2) break;
    if (c.kind == D3D9CallKind::Draw) out.push_back(c.value);
  }
  return out;
}

}  // namespace

TEST_F(Engine3DTest, LinesBatchAtTheirLimitAndOnEveryStateChange) {
  // A run longer than the object pool can hold at once is still cut at 4096
  // primitives: the batch draw is handed records of its own class directly.
  ObjectRec* model = l3d_line_draw(kGroup, nullptr, 0xFFFFFFFF, nullptr, 0xFFFFFFFF);
  ASSERT_NE(model, nullptr);
  struct Case {
    int lines;
    bool alternate_blend;
    std::vector<uint64_t> expected;
  };
  const Case cases[] = {{5000, false, {4096, 904}}, {3, true, {1, 1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    std::vector<ObjectRec> records(static_cast<size_t>(c.lines), *model);
    std::vector<ObjectRec*> run;
    for (int i = 0; i < c.lines; ++i) {
      if (c.alternate_blend) l3d_line_set_blend(&records[i], 1 + i % 2);
      run.push_back(&records[i]);
    }
    d3d9_test_record_calls(dev(), true);
    d3d9_test_clear_calls(dev());
    dev()->BeginScene();
    l3d_line_draw_batch(run.data(), c.lines);
    dev()->EndScene();
    d3d9_test_record_calls(dev(), false);
    EXPECT_EQ(primitive_counts(dev()), c.expected);
  }
  // Made without the draw call, a line stays invisible until shown.
  ObjectRec* hidden = obj_set_class(obj_create(kGroup), l3d_line_type_id());
  EXPECT_EQ(hidden->flags & OBJ_VISIBLE, 0u);
  EXPECT_EQ(hidden->layer, L3D_LAYER);
  l3d_set_visible(hidden);
  EXPECT_NE(hidden->flags & OBJ_VISIBLE, 0u);
  l3d_line_set_zfunc(hidden, 0xFF);  // masked to the field's width
  EXPECT_EQ((l3d_line_body(hidden)->flags >> L3D_ZFUNC_SHIFT) & 7u, 7u);
  obj_free(hidden);
}

TEST_F(Engine3DTest, TriangleKeyIsTheCentroidDistanceOverTheFarPlane) {
  cam_set_current(0);
  struct Case {
    Vector3 centroid;
    uint32_t key;
  };
  // The camera sits at (0, 0, -10) with the far plane at 100.
  const Case cases[] = {{{0, 0, -10}, 0}, {{0, 0, 90}, 0xFFFF}, {{0, 0, 500}, 0xFFFF}, {{0, 0, 40}, 32767}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.centroid.z);
    // Three equal corners: the centroid is the corner times 3 x 0.3334.
    const float s = 1.0f / (3 * 0.3334f);
    const Vector3 p{c.centroid.x * s, c.centroid.y * s, c.centroid.z * s};
    ObjectRec* t = l3d_tri_draw(kGroup, &p, 0, &p, 0, &p, 0);
    const uint32_t key = l3d_tri_sort_key(t);
    if (c.key == 0 || c.key == 0xFFFF) {
      EXPECT_EQ(key, c.key);
    } else {
      EXPECT_NEAR(static_cast<double>(key), c.key, 2.0);
    }
    obj_free(t);
  }
}

// Two half-transparent triangles, the near one made first: the far one
// still draws first and both blend; a line with ZFUNC ALWAYS lies behind
// both and shows over them.
TEST_F(Engine3DTest, TrianglesDrawFarToNearBlendedAndTheLineDrawsOverThem) {
  const Vector3 n0{-5, -5, 0}, n1{5, -5, 0}, n2{0, 5, 0};
  const Vector3 f0{-10, -10, 5}, f1{10, -10, 5}, f2{0, 10, 5};
  l3d_tri_draw(kGroup, &n0, 0x80FF0000, &n1, 0x80FF0000, &n2, 0x80FF0000);
  l3d_tri_draw(kGroup, &f0, 0x8000FF00, &f1, 0x8000FF00, &f2, 0x8000FF00);
  const Vector3 a{-20, 0.1f, 10}, b{20, 0.1f, 10};
  l3d_line_draw(kGroup, &a, 0xFFFFFFFF, &b, 0xFFFFFFFF);
  frame();

  const double alpha = 0x80 / 255.0;
  auto blend = [&](double src, double dst) { return src * alpha + dst * (1 - alpha); };
  const double green = blend(255, 0);
  const int want_r = static_cast<int>(std::lround(blend(255, 0)));
  const int want_g = static_cast<int>(std::lround(blend(0, green)));
  const uint32_t p = pixel(32, 40);
  EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), want_r, 1) << std::hex << p;
  EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), want_g, 1) << std::hex << p;
  EXPECT_EQ(p & 0xFF, 0u);
  // The line's row: 0.16 pixels above the centre, and pixel centres are
  // integer.
  EXPECT_EQ(pixel(32, 32) & 0xFFFFFFu, 0xFFFFFFu);
  // Beside the near triangle only the far one shows.
  const uint32_t side = pixel(16, 50);
  EXPECT_NEAR(static_cast<int>((side >> 8) & 0xFF), static_cast<int>(std::lround(green)), 1)
      << std::hex << side;
  EXPECT_EQ((side >> 16) & 0xFF, 0u);
}
