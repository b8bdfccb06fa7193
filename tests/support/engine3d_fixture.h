#pragma once
// The whole engine on the software device, headless, with one render target
// looking through view 0's camera: what a 3D scene finds in a frame. Pixels
// are read from the target's texture after eng_frame.
#include <gtest/gtest.h>

#include <vector>

#include "compat/d3d9/d3d9_test_hooks.h"
#include "platform/engine.h"
#include "render/display.h"
#include "render/render_target.h"
#include "render/texture.h"
#include "resources/registry.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/object.h"
#include "support/engine_window.h"
#include "support/standard_camera.h"

namespace engine3d_test {

class Engine3DTest : public ::testing::Test {
 protected:
  static constexpr int kSize = 64;
  static constexpr int kGroup = 5;

  void SetUp() override {
    ASSERT_TRUE(engine_window_open());
    ASSERT_NE(gfx_device(), nullptr);
    target_ = front_view(kGroup, kSize, "view");
    ASSERT_NE(target_, nullptr);
  }

 public:
  // View 0's camera at (0, 0, -10) looking at the origin, 90 degrees, near 1,
  // and a square render target through it, cleared black, whose 3D pass
  // draws layers 40 to 60. Null when no target is free.
  static RenderTarget* front_view(int group, int size, const char* name) {
    standard_camera(0);
    RenderTarget* target = rt_create(group, size, size, name);
    if (!target) return nullptr;
    target->clear_colour = 0xFF000000u;
    target->layers[1][0] = 40;
    target->layers[1][1] = 60;
    return target;
  }

 protected:
  void TearDown() override { eng_term(); }

  void frame() { eng_frame(0); }

  // The target's pixel as 0xAARRGGBB.
  uint32_t pixel(int x, int y) {
    const TextureObject* t = res_texture_object(target_->texture);
    return t && t->surface ? d3d9_test_pixel(t->surface, static_cast<UINT>(x), static_cast<UINT>(y)) : 0;
  }

  IDirect3DDevice9* dev() { return gfx_device(); }

  RenderTarget* target_ = nullptr;
};

}  // namespace engine3d_test
