#pragma once
// The whole engine on the software device, headless, with one render target
// looking through view 0's camera: what a 3D scene finds in a frame. Pixels
// are read from the target's texture after eng_frame.
#include <gtest/gtest.h>

#include <vector>

#include "compat/d3d9/d3d9_test_hooks.h"
#include "platform/engine.h"
#include "platform/engine_internal.h"  // the engine record is reset before the window opens
#include "platform/shell.h"
#include "platform/shell_internal.h"  // the window takes its size from the shell record
#include "platform/window.h"
#include "render/display.h"
#include "render/render_target.h"
#include "render/texture.h"
#include "resources/registry.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/object.h"

namespace engine3d_test {

class Engine3DTest : public ::testing::Test {
 protected:
  static constexpr int kSize = 64;
  static constexpr int kGroup = 5;

  // One headless main window per test program, as the shell makes it.
  static void SetUpTestSuite() {
    if (win_get(0) && win_get(0)->window) return;
    g_shell.client_width = 128;
    g_shell.client_height = 128;
    g_engine = EngineRecord{};
    ASSERT_EQ(win_create(GetModuleHandleA(nullptr), shell_wnd_proc), 1);
  }

  void SetUp() override {
    EngineInitParams p{128, 128, 128, 128, 0};
    eng_init(win_get(0)->window, 0, 128, 128, 32, &p);
    ASSERT_NE(gfx_device(), nullptr);
    target_ = front_view(kGroup, kSize, "view");
    ASSERT_NE(target_, nullptr);
  }

 public:
  // View 0's camera at (0, 0, -10) looking at the origin, 90 degrees, near 1,
  // and a square render target through it, cleared black, whose 3D pass
  // draws layers 40 to 60. Null when no target is free.
  static RenderTarget* front_view(int group, int size, const char* name) {
    cam_enable(0, 1);
    cam_set_mode(0, CAM_MODE_LOOK_AT);
    const Vector3 eye{0, 0, -10}, at{0, 0, 0}, up{0, 1, 0};
    cam_set_look_at(0, &eye, &at, &up);
    cam_set_fov(0, 1.5707964f);
    cam_set_clip(0, 1.0f, 100.0f, 100.0f);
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
