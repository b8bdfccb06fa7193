/*
 * Draws one frame in two passes: the higher layers go into an off-screen texture, then the lower
 * layers go to the back buffer, where a sprite queued at the start of the frame shows that
 * texture. The sprite has to be queued before the draw list is built, and the texture filled
 * before the sprite's layer is drawn. Text comes last, on top of the layers.
 */
#include "render/frame.h"

#include <cstring>

#include "platform/engine.h"
#include "render/capture.h"
#include "render/display.h"
#include "render/display_internal.h"
#include "render/font.h"
#include "render/render_target.h"
#include "render/shader.h"
#include "render/states.h"
#include "render/texture.h"
#include "resources/texture_pool.h"
#include "scene/model3d.h"
#include "scene/object.h"
#include "scene/point_light.h"
#include "scene/sprite.h"

namespace {

ScreenTarget g_target;

}  // namespace

void gfx_render_frame(int /*frame*/, int /*reserved*/) {
  const uint32_t clear_colour = gfx_argb_shift(gfx_argb_set_alpha(eng_clear_colour(), 0), 0);
  shd_update_fog();
  r3d_reset_stats();
  IDirect3DDevice9* dev = gfx_device();
  if (dev) dev->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  tgt_queue_sprite();
  tgt_pre_hook();
  obj_build_draw_list();
  plight_cull_views();

  // A lost device or a failed BeginScene skips the drawing only; presentation, sprite clean-up and
  // a pending capture still run.
  if (dev && g_display.device_lost == 0 && SUCCEEDED(dev->BeginScene())) {
    rt_render_all();
    gres_set_targets(gfx_screen_target_id(), 0, nullptr);
    gfx_set_scissor_view(-1);
    gfx_set_viewport_view(-1);
    gfx_clear(GFX_CLEAR_ALL, clear_colour);
    tgt_render();
    // Direct3D resets the viewport and scissor rectangle when the render target changes, so both
    // are set again after tgt_render.
    gfx_set_scissor_view(-1);
    gfx_set_viewport_view(-1);
    obj_draw_layers(FRAME_BACK_LAYER_FIRST, FRAME_BACK_LAYER_LAST);
    gfx_set_viewport_view(-1);
    font_draw_bitmap_list(1, dev, eng_bitmap_text_list());
    font_draw_gdi_list(1, dev, eng_gdi_text_list());
    dev->EndScene();
  }

  gfx_present();
  spr_frame_end();

  if (const CaptureRequest* req = gfx_capture_request(); req->pending) {
    gfx_capture_tile(gres_target_surface(), req->tile_x, req->tile_y);
    gfx_capture_done();
  }
  tgt_post_hook();
}

int tgt_init() {
  std::memset(&g_target, 0, sizeof g_target);
  res_mark(&g_target.mark);
  g_target.texture = tex_create_target("tgt", "1", eng_target_width(), eng_target_height(), 0);
  tgt_reset();
  return 1;
}

void tgt_term() {
  res_release(&g_target.mark);
}

void tgt_reset() {}

void tgt_queue_sprite() {
  ObjectRec* obj = spr_draw_texture(
      0, g_target.texture, 0xFFFFFFFFu, static_cast<float>(eng_screen_width()) * 0.5f,
      static_cast<float>(eng_screen_height()) * 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, TGT_SPRITE_LAYER);
  if (!obj) return;
  // The target is cleared to zero alpha, so blending by alpha would let the back buffer show
  // through wherever nothing was drawn.
  spr_set_blend(obj, GFX_BLEND_OPAQUE);
}

void tgt_render() {
  gfx_set_scissor_view(-1);
  gfx_set_viewport_view(-1);
  gres_set_targets(g_target.texture, 0, nullptr);
  gfx_clear(GFX_CLEAR_ALL, 0);
  obj_draw_layers(TGT_LAYER_FIRST, TGT_LAYER_LAST);
  gres_set_targets(0, 0, nullptr);
}

void tgt_pre_hook() {}
void tgt_post_hook() {}

ResourceId tgt_texture() {
  return g_target.texture;
}
