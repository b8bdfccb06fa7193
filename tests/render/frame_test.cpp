/*
 * Runs whole frames on a small window and checks them from two sides: the colours left in the back
 * buffer and the device's recorded calls. The fixture brings the engine up and turns recording on;
 * a test then queues sprites, text or a capture, runs a frame and inspects pixels, the call log,
 * the text lists or g_display. The frame-sequence and lost-device tests empty the log just before
 * their frame, so set-up calls don't count. The last test draws from a second thread while its own
 * thread waits in the hand-off.
 */
#include "render/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "compat/d3d9/d3d9_test_hooks.h"
#include "platform/engine.h"
#include "platform/shell.h"
#include "platform/shell_internal.h"  // reaches into g_shell
#include "platform/window.h"
#include "render/capture.h"
#include "render/display.h"
#include "render/display_internal.h"  // reaches into g_display
#include "render/drawlist.h"
#include "render/texture.h"
#include "scene/object.h"
#include "scene/sprite.h"
#include "support/render_fixtures.h"
#include "support/temp_dir.h"

namespace {

// A row of 64 pixels takes 64 * 3 = 192 bytes, already a multiple of four, so BMP rows carry no
// padding. The 192 in the capture tests depends on this width.
constexpr int kW = 64;
constexpr int kH = 48;

// The whole engine on a small window, as the shell starts it.
class FrameTest : public ::testing::Test {
 protected:
  // If one of the assertions fails, the test body is skipped but TearDown still runs. Recording is
  // turned on last, after the device has been checked.
  void SetUp() override {
    g_shell.client_width = kW;
    g_shell.client_height = kH;
    ASSERT_EQ(win_create(nullptr, DefWindowProcA), 1);
    window_ = win_get(0)->window;
    const EngineInitParams params{kW, kH, kW, kH, 0};
    eng_init(window_, 0, kW, kH, 32, &params);
    ASSERT_NE(gfx_device(), nullptr);
    d3d9_test_record_calls(gfx_device(), true);
  }
  // The engine goes down while the window it was started on still exists.
  void TearDown() override {
    eng_term();
    DestroyWindow(window_);
  }

  // The mask drops the alpha byte, so a sprite of 0xFFFF0000 reads back as 0xFF0000.
  uint32_t pixel(int x, int y) {
    return d3d9_test_pixel(gres_back_buffer()->surface, static_cast<UINT>(x), static_cast<UINT>(y)) &
           0xFFFFFFu;
  }
  // An 8 x 8 rectangle with its top-left corner at (x, y). At (4, 4) it covers pixels 4 to 11 both
  // ways, so (11, 11) is inside it and (12, 4) just outside.
  static ObjectRec* rect(uint32_t colour, float x, float y, int layer) {
    return spr_create_plain(1, colour, x, y, 8, 8, 0, 0, 1, 1, layer);
  }

  HWND window_ = nullptr;
};

TEST_F(FrameTest, LayersReachTheBackBufferThroughTheScreenTarget) {
  if (!render_test::device_rasterises()) GTEST_SKIP() << "device does not rasterise yet";
  eng_set_clear_colour(0xFF00FF00u);                // never seen: the screen target covers it
  ASSERT_NE(rect(0xFFFF0000u, 4, 4, 20), nullptr);  // into the screen target
  ASSERT_NE(rect(0xFF0000FFu, 20, 4, 8), nullptr);  // behind the target's sprite
  ASSERT_NE(rect(0xFF0000FFu, 20, 4, 9), nullptr);
  ASSERT_NE(rect(0xFFFFFFFFu, 36, 4, 5), nullptr);  // over it
  // Layers that must not show up at all. Their rectangles start at x = 4, 20, 36 and 52, and the
  // checks below read a point four pixels inside each.
  const int absent[] = {0, 4, 40, 63};
  for (int i = 0; i < 4; ++i) ASSERT_NE(rect(0xFFFFFF00u, 4.0f + 16 * i, 30, absent[i]), nullptr);

  gfx_render_frame(0, 0);

  EXPECT_EQ(pixel(4, 4), 0xFF0000u);
  EXPECT_EQ(pixel(11, 11), 0xFF0000u);
  // Black here is the screen target's own cleared content, hiding both blue rectangles beneath it.
  EXPECT_EQ(pixel(24, 8), 0u);
  EXPECT_EQ(pixel(40, 8), 0xFFFFFFu);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pixel(8 + 16 * i, 34), 0u) << absent[i];
  EXPECT_EQ(pixel(60, 45), 0u);
  EXPECT_EQ(pixel(12, 4), 0u);
}

TEST_F(FrameTest, FrameSequenceAndTheScreenTarget) {
  const ResourceId target = tgt_texture();
  const TextureObject* tex = res_texture_object(target);
  ASSERT_NE(tex, nullptr);
  EXPECT_EQ(tex->width, kW);
  EXPECT_EQ(tex->render_target, 1);

  eng_set_clear_colour(0xFF123456u);
  d3d9_test_clear_calls(gfx_device());
  gfx_render_frame(0, 0);
  const auto& log = d3d9_test_calls(gfx_device());

  // Scissor test on, then one scene: back buffer cleared with the clear
  // colour's alpha dropped, the target bound and cleared to 0, the back
  // buffer bound again; then present.
  std::vector<D3D9Call> clears, targets;
  // Starting begin past the last index makes a scissor enable seen before BeginScene count as
  // early, while one after it turns the flag off again. If no scene is logged, begin stays at
  // log.size() and the begin < end check fails.
  size_t begin = log.size(), end = 0, present = 0;
  bool scissor_on = false;
  for (size_t i = 0; i < log.size(); ++i) {
    const D3D9Call& c = log[i];
    if (c.kind == D3D9CallKind::SetRenderState && c.index == D3DRS_SCISSORTESTENABLE && c.value)
      scissor_on = i < begin;
    if (c.kind == D3D9CallKind::BeginScene) begin = i;
    if (c.kind == D3D9CallKind::EndScene) end = i;
    if (c.kind == D3D9CallKind::Present) present = i;
    if (c.kind == D3D9CallKind::Clear) clears.push_back(c);
    if (c.kind == D3D9CallKind::SetRenderTarget) targets.push_back(c);
  }
  EXPECT_TRUE(scissor_on);
  EXPECT_LT(begin, end);
  EXPECT_LT(end, present);
  ASSERT_EQ(clears.size(), 2u);
  EXPECT_EQ(clears[0].value, 0x00123456u);
  EXPECT_EQ(clears[0].type, D3DCLEAR_TARGET);
  EXPECT_EQ(clears[1].value, 0u);
  ASSERT_EQ(targets.size(), 3u);
  // The log keeps surface pointers as 64-bit values, so the expected ones are converted the same
  // way.
  const uint64_t back = reinterpret_cast<uint64_t>(gres_back_buffer()->surface);
  EXPECT_EQ(targets[0].value, back);
  EXPECT_EQ(targets[1].value, reinterpret_cast<uint64_t>(tex->surface));
  EXPECT_EQ(targets[2].value, back);
  EXPECT_EQ(gres_target_surface(), gres_back_buffer()->surface);
}

TEST_F(FrameTest, LostFramesPresentAndCaptureButDrawNothing) {
  TempDir dir;
  const std::string path = dir.file("lost.bmp");
  ASSERT_NE(gfx_bmp_begin(path.c_str(), kW, kH), nullptr);
  gfx_request_capture(0, 0, kW, kH);
  dl_printf(eng_gdi_text_list(), "kept");
  // Set by hand: the frame must take its lost-device path although the test device still works.
  g_display.device_lost = 1;
  d3d9_test_clear_calls(gfx_device());

  gfx_render_frame(0, 0);

  EXPECT_EQ(d3d9_test_count_calls(gfx_device(), D3D9CallKind::BeginScene), 0u);
  EXPECT_EQ(d3d9_test_count_calls(gfx_device(), D3D9CallKind::Present), 1u);
  EXPECT_EQ(gfx_capture_request()->pending, 0);
  EXPECT_EQ(dl_base(eng_gdi_text_list())[0], DL_KIND_TEXT);  // still queued
  EXPECT_EQ(g_display.device_lost, 0);                       // the present went through
  gfx_bmp_end();
  // 54 bytes of BMP headers and 192 * 48 = 9216 bytes of pixels make 9270, so the capture was
  // written in full although no scene was drawn.
  EXPECT_EQ(read_file_bytes(path).size(), 54u + 192 * kH);
}

TEST_F(FrameTest, CaptureAfterPresentMatchesTheBackBuffer) {
  ASSERT_NE(rect(0xFFFF0000u, 4, 4, 20), nullptr);
  TempDir dir;
  const std::string path = dir.file("frame.bmp");
  ASSERT_NE(gfx_bmp_begin(path.c_str(), kW, kH), nullptr);
  gfx_request_capture(0, 0, kW, kH);
  gfx_render_frame(0, 0);
  gfx_bmp_end();
  const std::string bmp = read_file_bytes(path);
  ASSERT_EQ(bmp.size(), 54u + 192 * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // BMP rows run bottom up. Pixel (4, 4) is in stored row 43, at 54 + 192 * 43 + 12 = 8322.
      const size_t at = 54 + 192 * static_cast<size_t>(kH - 1 - y) + 3 * static_cast<size_t>(x);
      // The bytes come as blue, green, red. Going through uint8_t keeps a char above 127 from
      // sign-extending into the other channels.
      const uint32_t v = static_cast<uint8_t>(bmp[at]) | static_cast<uint8_t>(bmp[at + 1]) << 8 |
                         static_cast<uint32_t>(static_cast<uint8_t>(bmp[at + 2])) << 16;
      ASSERT_EQ(v, pixel(x, y)) << x << "," << y;
    }
}

TEST_F(FrameTest, IdleFrameEmptiesBothTextLists) {
  dl_printf(eng_gdi_text_list(), "a");
  dl_printf(eng_bitmap_text_list(), "b");
  gfx_idle_frame(0, 0);
  // An empty list has the end mark as its first entry. The lost frame above, by contrast, leaves
  // its text queued.
  EXPECT_EQ(dl_base(eng_gdi_text_list())[0], DL_END);
  EXPECT_EQ(dl_base(eng_bitmap_text_list())[0], DL_END);
}

}  // namespace

namespace {

// With the hand-off on, the engine's frame waits until the render thread
// has drawn it.
TEST_F(FrameTest, HandOffWaitsForTheRenderThread) {
  gfx_set_threaded(1);
  std::thread render([] { gfx_render_thread_step(0); });
  gfx_frame_handoff(0, 0);
  // Joining before the counters are read means the render thread can no longer be changing them.
  render.join();
  EXPECT_EQ(g_display.frames_requested, 1);
  EXPECT_EQ(g_display.frames_rendered, 1);
  EXPECT_EQ(d3d9_test_count_calls(gfx_device(), D3D9CallKind::Present), 1u);
  // Turning threading off also sets both counters back to 0, as the checks below show.
  gfx_set_threaded(0);
  EXPECT_EQ(g_display.frames_requested, 0);
  gfx_render_thread_step(0);  // off: returns at once
  EXPECT_EQ(g_display.frames_rendered, 0);
}

}  // namespace
