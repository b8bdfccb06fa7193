// Render targets on the whole engine: their resources, binding, drawing and
// release with their object group.
#include "render/render_target.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "resources/texture_pool.h"
#include "support/d3d9_fixtures.h"
#include "support/engine3d_fixture.h"

using engine3d_test::Engine3DTest;

namespace {

uint64_t surface_value(IDirect3DSurface9* s) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(s));
}

}  // namespace

TEST_F(Engine3DTest, TargetsOwnTheirResourcesAndCreationSizesThem) {
  // Eight targets, each with a texture, a depth surface and an image, and
  // the depth pool's sixteen records are not exceeded.
  EXPECT_LE(res_depth_count(), 16);
  RenderTarget* t = target_;
  EXPECT_STREQ(t->name, "view");
  EXPECT_EQ(res_find_texture(RT_RESOURCE_GROUP, "view"), t->texture);
  EXPECT_EQ(res_find_image(RT_RESOURCE_GROUP, "view"), t->image);
  const TextureObject* tex = res_texture_object(t->texture);
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->width, kSize);
  EXPECT_EQ(res_depth_object(t->depth)->width, kSize);
  const AtlasImage* img = res_image_record(t->image);
  EXPECT_EQ(img->texture, t->texture);
  EXPECT_EQ(t->viewport[2], kSize);
  EXPECT_EQ(t->layers[0][0], -1);
  EXPECT_EQ(t->enabled, 1);

  // A longer name is cut to 32 characters; a ninth target is refused.
  std::vector<RenderTarget*> more;
  for (int i = 1; i < RT_COUNT; ++i) {
    more.push_back(rt_create(6, 16 * i, 8, "a-name-longer-than-thirty-two-characters"));
    ASSERT_NE(more.back(), nullptr);
  }
  EXPECT_EQ(std::strlen(more[0]->name), 32u);
  EXPECT_EQ(rt_create(6, 8, 8, "ninth"), nullptr);
  EXPECT_EQ(rt_create(6, 8, 8, nullptr), nullptr);
  EXPECT_EQ(rt_active_count(), RT_COUNT);
  EXPECT_EQ(rt_find("view"), t);
  EXPECT_EQ(rt_last(), t);  // the oldest sits at the end of the list

  // Freed and made again, a target takes the new size; released, its
  // resources are empty.
  rt_free(more[2]);
  RenderTarget* again = rt_create(6, 48, 24, "again");
  ASSERT_EQ(again, more[2]);
  EXPECT_EQ(res_texture_object(again->texture)->height, 24);
  EXPECT_EQ(res_depth_object(again->depth)->height, 24);
  EXPECT_EQ(res_find_texture(RT_RESOURCE_GROUP, "again"), again->texture);

  // Killing group 6 frees exactly its targets, and group 0 none.
  obj_kill_group(0);
  EXPECT_EQ(rt_active_count(), RT_COUNT);
  obj_kill_group(6);
  EXPECT_EQ(rt_active_count(), 1);
  EXPECT_EQ(rt_find("again"), nullptr);
  EXPECT_EQ(res_texture_object(again->texture)->texture, nullptr);
  EXPECT_EQ(res_image_record(again->image)->texture, 0);
  EXPECT_EQ(rt_find("view"), t);
}

TEST_F(Engine3DTest, EachFrameBindsClearsAndDrawsTheTargetThenRebindsTheBackBuffer) {
  // All ranges off: the target is still bound and cleared.
  target_->layers[1][0] = -1;
  target_->clear_colour = 0xFF112233u;
  target_->viewport[0] = 8;
  target_->viewport[2] = 32;
  d3d9_test_record_calls(dev(), true);
  d3d9_test_clear_calls(dev());
  frame();
  d3d9_test_record_calls(dev(), false);
  std::vector<D3D9Call> binds;
  const D3D9Call* clear = nullptr;
  for (const D3D9Call& c : d3d9_test_calls(dev())) {
    if (c.kind == D3D9CallKind::SetRenderTarget || c.kind == D3D9CallKind::SetDepthStencilSurface)
      binds.push_back(c);
    if (c.kind == D3D9CallKind::Clear && !clear) clear = &c;
  }
  ASSERT_GE(binds.size(), 4u);
  EXPECT_EQ(binds[0].value, surface_value(res_texture_object(target_->texture)->surface));
  EXPECT_EQ(binds[1].value, surface_value(res_depth_object(target_->depth)->surface));
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->type, static_cast<uint32_t>(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER));
  EXPECT_EQ(clear->value, 0xFF112233u);
  // The clear kept to the viewport: left of it the target stays as it was.
  EXPECT_EQ(pixel(20, 20), 0xFF112233u);
  EXPECT_NE(pixel(2, 20), 0xFF112233u);
  // The back buffer and the saved depth come back after the targets.
  {
    D3dRef<IDirect3DSurface9> bound, back;
    dev()->GetRenderTarget(0, bound.out());
    dev()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, back.out());
    EXPECT_EQ(bound.get(), back.get());
  }

  // With no active target the frame binds no target of its own.
  rt_free(target_);
  target_ = nullptr;
  d3d9_test_record_calls(dev(), true);
  d3d9_test_clear_calls(dev());
  rt_render_all();
  d3d9_test_record_calls(dev(), false);
  EXPECT_EQ(d3d9_test_count_calls(dev(), D3D9CallKind::SetRenderTarget), 0u);
}

// Binding colour target 0 puts the viewport and the scissor back to the
// whole of the new target, so the back buffer is whole again after a target
// drew into a part of itself.
TEST_F(Engine3DTest, RebindingTheBackBufferResetsViewportAndScissor) {
  target_->viewport[0] = 8;
  target_->viewport[2] = 16;
  target_->scissor[0] = 8;
  target_->scissor[2] = 16;
  dev()->BeginScene();
  rt_render_all();
  D3DVIEWPORT9 vp{};
  dev()->GetViewport(&vp);
  RECT sc{};
  dev()->GetScissorRect(&sc);
  dev()->EndScene();
  EXPECT_EQ(vp.X, 0u);
  EXPECT_EQ(vp.Width, 128u);
  EXPECT_EQ(vp.Height, 128u);
  EXPECT_EQ(sc.left, 0);
  EXPECT_EQ(sc.right, 128);
  EXPECT_EQ(sc.bottom, 128);
}
