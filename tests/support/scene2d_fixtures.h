#pragma once
// The 2D scene tests' fixture: the 2D scene's start-up (support/display_fixture.h)
// drawing into the back buffer, what the 2D draws find in a frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "render/display.h"
#include "render/display_internal.h"  // reaches into g_display
#include "render/shader.h"
#include "render/states.h"
#include "render/texture.h"
#include "render/vertex_arrays.h"
#include "resources/registry.h"
#include "resources/texture_pool.h"
#include "scene/object.h"
#include "scene/prim2d.h"
#include "scene/sprite.h"
#include "support/display_fixture.h"

namespace scene_test {

class Scene2DTest : public ::testing::Test {
 protected:
  static constexpr UINT kWidth = 320;
  static constexpr UINT kHeight = 240;

  void SetUp() override {
    dev_ = scene2d_fixture_open(kWidth, kHeight);
    ASSERT_NE(dev_, nullptr);
    ASSERT_EQ(p2d_line_type_id(), 1);
    ASSERT_EQ(p2d_tri_type_id(), 2);
    ASSERT_EQ(spr_type_id(), 4);
    d3d9_test_record_calls(dev_, true);
    d3d9_test_clear_calls(dev_);
  }

  void TearDown() override {
    scene2d_fixture_close(dev_);
    dev_ = nullptr;
  }

  // One frame of the object manager: build, draw every layer, reap.
  void draw_frame() {
    obj_build_draw_list();
    obj_draw_layers(0, OBJ_LAYERS - 1);
    obj_reap();
  }

  // The back buffer's pixel as 0xRRGGBB.
  uint32_t pixel(UINT x, UINT y) {
    IDirect3DSurface9* bb = nullptr;
    dev_->GetRenderTarget(0, &bb);
    const uint32_t p = d3d9_test_pixel(bb, x, y) & 0xFFFFFFu;
    bb->Release();
    return p;
  }

  // Primitive counts of the recorded draws.
  std::vector<uint64_t> draws() {
    std::vector<uint64_t> out;
    for (const D3D9Call& c : d3d9_test_calls(dev_))
      if (c.kind == D3D9CallKind::Draw) out.push_back(c.value);
    return out;
  }

  // An A8R8G8B8 texture of w x h texels given row by row as ARGB words.
  ResourceId make_texture(const char* name, int w, int h, const std::vector<uint32_t>& argb) {
    const ResourceId id = tex_create("test", name, w, h, 0);
    EXPECT_GT(id, 0);
    EXPECT_TRUE(tex_write_pixels(id, 0, 0, w, h, argb.data()));
    return id;
  }

  IDirect3DDevice9* dev_ = nullptr;
};

}  // namespace scene_test
