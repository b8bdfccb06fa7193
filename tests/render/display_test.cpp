#include "render/display.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compat/d3d9/d3d9_test_hooks.h"
#include "platform/engine.h"
#include "platform/engine_internal.h"  // reaches into g_engine
#include "platform/shell.h"
#include "platform/shell_internal.h"  // reaches into g_shell
#include "platform/window.h"
#include "render/display_internal.h"  // reaches into g_display
#include "render/frame.h"
#include "render/states.h"
#include "render/texture.h"
#include "render/vertex_arrays.h"
#include "render/vertex_arrays_internal.h"  // reaches into g_gres
#include "support/render_fixtures.h"

namespace {

using render_test::calls_of;

// The adapter as the display layer sees it, over the real one: it can claim
// another pixel shader version, refuse every device, and switches the call
// log of the device it creates on from the first call.
class AdapterDouble : public IDirect3D9 {
 public:
  // A reference owned by this object: create_adapter_double fills it in, and the last Release
  // gives it back and nulls it.
  IDirect3D9* real = nullptr;
  ULONG refs = 0;
  // Reported in place of the real shader version. The 0 set by SetUp is below 2.0, so the pure
  // device attempt is left out.
  DWORD pixel_shader = 0;
  bool refuse_all = false;
  // Device type and behaviour flags of each CreateDevice call in order, refused and failed ones
  // included.
  std::vector<std::pair<D3DDEVTYPE, DWORD>> attempts;

  ULONG AddRef() override { return ++refs; }
  // The object is a global and is never deleted; only the real adapter goes when the count reaches
  // 0. The test for refs > 0 keeps the unsigned count from wrapping on a surplus Release.
  ULONG Release() override {
    if (refs > 0 && --refs == 0 && real) {
      real->Release();
      real = nullptr;
    }
    return refs;
  }
  UINT GetAdapterCount() override { return real->GetAdapterCount(); }
  UINT GetAdapterModeCount(UINT a, D3DFORMAT f) override { return real->GetAdapterModeCount(a, f); }
  HRESULT EnumAdapterModes(UINT a, D3DFORMAT f, UINT m, D3DDISPLAYMODE* out) override {
    return real->EnumAdapterModes(a, f, m, out);
  }
  HRESULT GetAdapterDisplayMode(UINT a, D3DDISPLAYMODE* mode) override {
    return real->GetAdapterDisplayMode(a, mode);
  }
  HRESULT CheckDeviceType(UINT a, D3DDEVTYPE t, D3DFORMAT d, D3DFORMAT b, BOOL w) override {
    return real->CheckDeviceType(a, t, d, b, w);
  }
  HRESULT CheckDeviceFormat(UINT a, D3DDEVTYPE t, D3DFORMAT af, DWORD u, D3DRESOURCETYPE r,
                            D3DFORMAT f) override {
    return real->CheckDeviceFormat(a, t, af, u, r, f);
  }
  HRESULT CheckDepthStencilMatch(UINT a, D3DDEVTYPE t, D3DFORMAT af, D3DFORMAT tf, D3DFORMAT df) override {
    return real->CheckDepthStencilMatch(a, t, af, tf, df);
  }
  HRESULT GetDeviceCaps(UINT a, D3DDEVTYPE t, D3DCAPS9* caps) override {
    // The real adapter answers for the reference device only.
    HRESULT hr = real->GetDeviceCaps(a, D3DDEVTYPE_REF, caps);
    (void)t;
    // Written after the real call, which would otherwise put its own version in the same field.
    caps->PixelShaderVersion = pixel_shader;
    return hr;
  }
  HRESULT CreateDevice(UINT a, D3DDEVTYPE t, HWND w, DWORD flags, D3DPRESENT_PARAMETERS* pp,
                       IDirect3DDevice9** device) override {
    // Noted before the refusal below, so a test can count attempts even when no device is ever
    // made.
    attempts.emplace_back(t, flags);
    if (refuse_all) return D3DERR_NOTAVAILABLE;
    HRESULT hr = real->CreateDevice(a, t, w, flags, pp, device);
    // Recording starts before the caller gets the device, so the log's first entry is the layer's
    // first call after creation. The start-up test indexes the log from 0 and relies on this.
    if (SUCCEEDED(hr)) d3d9_test_record_calls(*device, true);
    return hr;
  }
};

AdapterDouble g_adapter;

// Hands out the same object each time with one reference for the caller. It overwrites real and
// refs, so the previous session must have released the adapter before another gfx_init.
IDirect3D9* create_adapter_double(UINT sdk) {
  g_adapter.real = Direct3DCreate9(sdk);
  g_adapter.refs = 1;
  return &g_adapter;
}

int g_lost_calls = 0;
int g_reset_calls = 0;
// Counting callbacks around the default chain.
int count_lost() {
  // The default callback still has to run: it does the layer's own work for a lost device, and the
  // wrapper adds just the count.
  gfx_default_on_lost();
  return ++g_lost_calls;
}
int count_reset() {
  gfx_default_on_reset();
  return ++g_reset_calls;
}

constexpr int kW = 64;
constexpr int kH = 48;

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_adapter.pixel_shader = 0;
    g_adapter.refuse_all = false;
    g_adapter.attempts.clear();
    g_lost_calls = g_reset_calls = 0;
    g_shell.client_width = kW;
    g_shell.client_height = kH;
    // The wipe comes before the sizes, which it would otherwise erase.
    std::memset(&g_engine, 0, sizeof g_engine);
    g_engine.client_width = g_engine.screen_width = g_engine.target_width = kW;
    g_engine.client_height = g_engine.screen_height = g_engine.target_height = kH;
    ASSERT_EQ(win_create(nullptr, DefWindowProcA), 1);
    window_ = win_get(0)->window;
    gfx_set_direct3d_create(create_adapter_double);
  }
  void TearDown() override {
    // Also runs after tests that already called gfx_term or whose gfx_init failed, so it has to
    // cope with having no device. The window goes last because the device was created on it.
    gfx_term();
    gfx_set_direct3d_create(nullptr);
    DestroyWindow(window_);
  }
  // With callbacks false both pointers are null, which makes gfx_init fall back on its defaults.
  int init(int width = kW, int height = kH, bool callbacks = true) {
    DisplayInitParams p{};
    p.window = window_;
    p.width = width;
    p.height = height;
    p.color_depth = 32;
    p.on_lost = callbacks ? count_lost : nullptr;
    p.on_reset = callbacks ? count_reset : nullptr;
    return gfx_init(&p);
  }

  HWND window_ = nullptr;
};

TEST_F(DisplayTest, CreationChainSkipsThePureDeviceWithoutPixelShader2) {
  // The hardware attempt carries the pure device flag too, and the two are expected together as
  // one attempt.
  const DWORD kHal = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
  const DWORD kSw = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
  struct Case {
    DWORD pixel_shader;
    std::vector<std::pair<D3DDEVTYPE, DWORD>> attempts;
  };
  const Case cases[] = {
      {D3DPS_VERSION(1, 4), {{D3DDEVTYPE_HAL, kSw}, {D3DDEVTYPE_REF, kSw}}},
      {D3DPS_VERSION(2, 0), {{D3DDEVTYPE_HAL, kHal}, {D3DDEVTYPE_HAL, kSw}, {D3DDEVTYPE_REF, kSw}}},
  };
  for (const Case& c : cases) {
    g_adapter.attempts.clear();
    g_adapter.pixel_shader = c.pixel_shader;
    ASSERT_EQ(init(), 1);
    EXPECT_EQ(g_adapter.attempts, c.attempts);
    EXPECT_EQ(g_display.vp_mode, GFX_VP_REF_SOFTWARE);
    EXPECT_NE(gfx_device(), nullptr);
    EXPECT_EQ(gfx_get_device(), gfx_device());
    // The created device runs ps_2_0 pixel programs and vs_1_1 vertex
    // programs, the engine's two kinds, and has one target.
    EXPECT_EQ(gfx_ps_supported(), 1);
    EXPECT_EQ(gfx_vs_supported(), 1);
    EXPECT_EQ(gfx_max_targets(), 1);
    // Ends the session inside the loop so that the next case creates its device afresh. A count of
    // 0 afterwards shows that the layer gave back every adapter reference it took.
    gfx_term();
    EXPECT_EQ(gfx_device(), nullptr);
    EXPECT_EQ(g_adapter.refs, 0u);
  }
}

TEST_F(DisplayTest, NoDeviceAtAllReleasesTheAdapter) {
  g_adapter.refuse_all = true;
  EXPECT_EQ(init(), 0);
  // SetUp left the shader version at 0, so the chain is software HAL, then the reference device.
  EXPECT_EQ(g_adapter.attempts.size(), 2u);
  EXPECT_EQ(gfx_device(), nullptr);
  EXPECT_EQ(g_display.d3d, nullptr);
  EXPECT_EQ(g_adapter.refs, 0u);
}

TEST_F(DisplayTest, StartUpPresentsTwoBlackFramesFirst) {
  ASSERT_EQ(init(-kW, -kH), 1);  // sizes are taken as absolute values
  EXPECT_EQ(g_display.width, kW);
  EXPECT_EQ(g_display.height, kH);
  EXPECT_EQ(g_display.initialised, 1);
  EXPECT_EQ(g_display.present_params.Windowed, TRUE);
  EXPECT_EQ(g_display.present_params.SwapEffect, D3DSWAPEFFECT_COPY);
  EXPECT_EQ(g_display.present_params.Flags, D3DPRESENTFLAG_LOCKABLE_BACKBUFFER);
  EXPECT_EQ(g_display.present_params.EnableAutoDepthStencil, FALSE);
  EXPECT_EQ(g_display.has_stencil, 0);

  const auto& log = d3d9_test_calls(gfx_device());
  // Width sits at bit 32 and height at bit 48 with the low half zero: 64 x 48 gives
  // 0x0030004000000000.
  const uint64_t full = static_cast<uint64_t>(kW) << 32 | static_cast<uint64_t>(kH) << 48;
  const std::vector<D3D9CallKind> frame = {D3D9CallKind::BeginScene,  D3D9CallKind::SetScissorRect,
                                           D3D9CallKind::SetViewport, D3D9CallKind::Clear,
                                           D3D9CallKind::EndScene,    D3D9CallKind::Present};
  ASSERT_GE(log.size(), 2 * frame.size());
  for (size_t i = 0; i < 2 * frame.size(); ++i) {
    const D3D9Call& c = log[i];
    // The index wraps every six calls, so entry 6 must be BeginScene again, opening the second
    // frame.
    EXPECT_EQ(c.kind, frame[i % frame.size()]) << i;
    if (c.kind == D3D9CallKind::SetViewport || c.kind == D3D9CallKind::SetScissorRect) {
      EXPECT_EQ(c.value, full) << i;
    }
    if (c.kind == D3D9CallKind::Clear) {
      EXPECT_EQ(c.type, D3DCLEAR_TARGET);  // no depth surface is bound yet
      EXPECT_EQ(c.value, 0u);
    }
  }
  // Then the viewport of the virtual screen, and only then the render
  // resources, whose target binding is the next call.
  EXPECT_EQ(log[2 * frame.size()].kind, D3D9CallKind::SetViewport);
  EXPECT_EQ(log[2 * frame.size() + 1].kind, D3D9CallKind::SetRenderTarget);
  EXPECT_NE(g_gres.white.texture, nullptr);
  const TextureObject* target = res_texture_object(tgt_texture());
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(target->render_target, 1);
  EXPECT_EQ(target->width, kW);
  EXPECT_EQ(target->height, kH);
  // Six indices and four vertices per quad: entry 24573, the fourth index of quad 4095, must name
  // vertex 16383.
  EXPECT_EQ(gres_quad_indices()[6 * 4095 + 3], 4 * 4095 + 3);
  std::vector<uint32_t> pixels;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9_test_read_surface(gres_back_buffer()->surface, &pixels, &w, &h));
  EXPECT_EQ(w, static_cast<UINT>(kW));
  // Alpha is masked off; only the colour has to be black.
  for (uint32_t p : pixels) ASSERT_EQ(p & 0xFFFFFFu, 0u);

  // View -1 stands for the client size measured at start.
  gfx_set_viewport_view(-1);
  EXPECT_EQ(g_display.viewport.Width, static_cast<DWORD>(kW));
  EXPECT_EQ(g_display.viewport.Height, static_cast<DWORD>(kH));
}

TEST_F(DisplayTest, LostDeviceResetsOnceItCanBeReset) {
  ASSERT_EQ(init(), 1);
  IDirect3DDevice9* dev = gfx_device();
  // The style must differ beforehand, or the same comparison after the reset would prove nothing.
  ASSERT_NE(GetWindowLongA(window_, GWL_STYLE), static_cast<LONG>(0x10CA0000));
  // Fills the state and texture caches before the loss. The same calls are repeated after the
  // reset, where a stale cache would swallow them.
  gfx_set_state_group(0, 0, 7, 0, 1, 2, 0, 5, 0);
  TextureObject tex{};
  ASSERT_TRUE(gres_create_texture(&tex, D3DFMT_A8R8G8B8, 2, 2));
  gres_bind_texture(dev, 0, &tex, 1);

  // Present and the next cooperative-level test both still say "lost": the
  // device cannot be reset yet.
  d3d9_test_lose_device(dev, 2);
  gfx_present();
  EXPECT_EQ(g_lost_calls, 0);
  EXPECT_EQ(g_display.device_lost, 0);

  // Now it can: lost, reset, reset callbacks and the window restore, once.
  gfx_present();
  EXPECT_EQ(g_lost_calls, 1);
  EXPECT_EQ(g_reset_calls, 1);
  EXPECT_EQ(GetWindowLongA(window_, GWL_STYLE), static_cast<LONG>(0x10CA0000));
  // The screen target came back under the same id.
  const TextureObject* target = res_texture_object(tgt_texture());
  ASSERT_NE(target, nullptr);
  EXPECT_NE(target->texture, nullptr);
  EXPECT_EQ(target->width, kW);

  // The reset forgot every state and binding, and so did the caches.
  EXPECT_EQ(gfx_state_blend(), -1);
  d3d9_test_clear_calls(dev);
  gfx_set_state_group(0, 0, 7, 0, 1, 2, 0, 5, 0);
  gres_bind_texture(dev, 0, &tex, 1);
  // All nine states of the group go out again although the arguments are unchanged; the log was
  // cleared just before, so older calls don't count.
  EXPECT_EQ(d3d9_test_count_calls(dev, D3D9CallKind::SetRenderState), 9u);
  EXPECT_EQ(d3d9_test_count_calls(dev, D3D9CallKind::SetTexture), 1u);

  // Further presents on the recovered device must not run the callbacks again.
  gfx_present();
  gfx_present();
  EXPECT_EQ(g_lost_calls, 1);
  EXPECT_EQ(g_reset_calls, 1);
  EXPECT_EQ(g_display.device_lost, 0);
  gres_release_texture(&tex);
}

TEST_F(DisplayTest, ModeRequestsWhileLostAreIgnored) {
  ASSERT_EQ(init(), 1);
  // Set by hand, so the request meets the flag without a real loss.
  g_display.device_lost = 1;
  gfx_request_mode(800, 600, 1);
  EXPECT_EQ(g_display.mode_change_pending, 0);
  EXPECT_EQ(g_display.width, kW);
  EXPECT_EQ(gfx_is_fullscreen(), 0);

  // Width 0, height 0 and fullscreen -1 keep everything and only force a
  // reset at the next present, which also clears the lost flag.
  g_display.device_lost = 0;
  gfx_request_mode(0, 0, -1);
  EXPECT_EQ(g_display.mode_change_pending, 1);
  gfx_present();
  EXPECT_EQ(g_display.mode_change_pending, 0);
  // A forced reset goes through the same pair of callbacks as a lost device.
  EXPECT_EQ(g_lost_calls, 1);
  EXPECT_EQ(g_reset_calls, 1);
  EXPECT_EQ(g_display.width, kW);
  EXPECT_EQ(g_display.present_params.Windowed, TRUE);
  EXPECT_NE(gfx_device(), nullptr);
}

TEST_F(DisplayTest, FormatRowsAskTheAdapterForEveryUsage) {
  ASSERT_EQ(init(), 1);
  EXPECT_EQ(gfx_format_supported(D3DFMT_A8R8G8B8, 1), 1);
  EXPECT_EQ(gfx_format_supported(D3DFMT_D24S8, 2), 1);
  // The usage decides as well as the format: A8R8G8B8 passes as usage 1 and fails as 2, where
  // D24S8 passes.
  EXPECT_EQ(gfx_format_supported(D3DFMT_A8R8G8B8, 2), 0);
  EXPECT_EQ(gfx_format_supported(D3DFMT_A8R8G8B8, 3), 0);
  EXPECT_EQ(gfx_texture_format_supported(tgt_texture()), 1);
  EXPECT_EQ(gfx_texture_format_supported(0), 0);
}

TEST_F(DisplayTest, DefaultCallbacksStandInForNullOnes) {
  ASSERT_EQ(init(kW, kH, false), 1);
  // Compares addresses, so a wrapper around the default would fail here.
  EXPECT_EQ(g_display.on_lost, &gfx_default_on_lost);
  EXPECT_EQ(g_display.on_reset, &gfx_default_on_reset);
  EXPECT_EQ(gfx_screen_target_id(), 0);
  EXPECT_EQ(gfx_force_lockable(), 0);
}

}  // namespace
