/*
 * Calls the render-state functions on a test device that records Direct3D calls, then compares the
 * record with exact expected values. A typical step empties the call log, makes one call and reads
 * back what was sent. The state group works through a cache that outlives each call, so the order
 * of calls within a test decides what goes out. Lookup tables and colour helpers are checked by
 * their results alone.
 */
#include "render/states.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "render/display_internal.h"  // reaches into g_display
#include "support/render_fixtures.h"

namespace {

using render_test::calls_of;
using render_test::render_states;
using State = std::pair<uint32_t, uint64_t>;

class StatesTest : public render_test::DeviceTest {};

TEST_F(StatesTest, StateGroupSendsEachStateOnceInOrder) {
  // lighting 1, z-write 1, compare LESSEQUAL, fog 1, blend 1, cull CW,
  // wireframe, alpha reference 48, no shader.
  EXPECT_EQ(gfx_set_state_group(1, 1, 3, 1, 1, 1, 1, 1, 0) & 1, 1);
  // The first eight arguments become nine states, because blend mode 1 sends a source and a
  // destination factor. Comparing whole vectors checks the sending order as well as the values.
  const std::vector<State> expected = {
      {D3DRS_LIGHTING, 1},
      {D3DRS_ZWRITEENABLE, 1},
      {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
      {D3DRS_FOGENABLE, 1},
      {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
      {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
      {D3DRS_CULLMODE, D3DCULL_CW},
      {D3DRS_FILLMODE, D3DFILL_WIREFRAME},
      {D3DRS_ALPHAREF, 48},
  };
  EXPECT_EQ(render_states(dev_), expected);

  clear_calls();
  EXPECT_EQ(gfx_set_state_group(1, 1, 3, 1, 1, 1, 1, 1, 0), 0);
  EXPECT_TRUE(d3d9_test_calls(dev_).empty());

  // Only what changed goes out; a blend change alone does not ask for a
  // new light set-up.
  EXPECT_EQ(gfx_set_state_group(1, 1, 3, 1, 3, 1, 1, 1, 0), 0);
  // Going from mode 1 to mode 3 changes both factors, so both are sent. The log needs no clearing
  // first, since the repeated call above left it empty.
  const std::vector<State> blend_only = {{D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_DESTBLEND, D3DBLEND_ONE}};
  EXPECT_EQ(render_states(dev_), blend_only);
  EXPECT_EQ(gfx_state_blend(), 3);
}

TEST_F(StatesTest, ShaderModeTurnsFixedFunctionLightingOff) {
  EXPECT_EQ(gfx_set_state_group(1, 0, 7, 0, 0, 2, 0, 5, 1) & 1, 1);
  auto states = render_states(dev_);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states[0], State(D3DRS_LIGHTING, 0));
  // The requested value and the effective one are kept apart: 1 was asked for, 0 was sent, and
  // both stay readable.
  EXPECT_EQ(gfx_state_lighting_requested(), 1);
  EXPECT_EQ(gfx_state_lighting(), 0);
  // A change of the shader mode alone asks for a new set-up too.
  EXPECT_EQ(gfx_set_state_group(1, 0, 7, 0, 0, 2, 0, 5, 2) & 1, 1);
}

TEST_F(StatesTest, OutOfRangeIndicesTakeTheirDefaults) {
  for (int mode : {13, -1, 1000}) {
    // Zero is neither factor (D3DBLEND_ZERO is 1, D3DBLEND_ONE is 2), so outputs left unwritten
    // would fail the checks.
    DWORD src = 0, dest = 0;
    gfx_blend_factors(mode, &src, &dest);
    EXPECT_EQ(src, static_cast<DWORD>(D3DBLEND_ONE)) << mode;
    EXPECT_EQ(dest, static_cast<DWORD>(D3DBLEND_ZERO)) << mode;
  }
  DWORD src = 0, dest = 0;
  gfx_blend_factors(12, &src, &dest);
  EXPECT_EQ(src, static_cast<DWORD>(D3DBLEND_INVDESTALPHA));
  EXPECT_EQ(dest, static_cast<DWORD>(D3DBLEND_DESTALPHA));
  gfx_blend_factors(4, nullptr, nullptr);  // out-pointers are optional

  // The fallback is not entry 0 of the table: index 0 means NEVER, yet 8 and -1 give LESS.
  EXPECT_EQ(gfx_compare_func(8), static_cast<DWORD>(D3DCMP_LESS));
  EXPECT_EQ(gfx_compare_func(-1), static_cast<DWORD>(D3DCMP_LESS));
  EXPECT_EQ(gfx_compare_func(0), static_cast<DWORD>(D3DCMP_NEVER));
  EXPECT_EQ(gfx_cull_mode(3), static_cast<DWORD>(D3DCULL_CCW));
  EXPECT_EQ(gfx_cull_mode(2), static_cast<DWORD>(D3DCULL_NONE));
  EXPECT_EQ(gfx_fill_mode(-2), static_cast<DWORD>(D3DFILL_SOLID));
  EXPECT_EQ(gfx_filter_mode(2), static_cast<DWORD>(D3DTEXF_LINEAR));
  EXPECT_EQ(gfx_filter_mode(0), static_cast<DWORD>(D3DTEXF_POINT));
  EXPECT_EQ(gfx_alpha_ref(5), 0u);
  EXPECT_EQ(gfx_alpha_ref(6), 1u);
  EXPECT_EQ(gfx_stencil_op(8), static_cast<DWORD>(D3DSTENCILOP_KEEP));
  EXPECT_EQ(gfx_stencil_op(7), static_cast<DWORD>(D3DSTENCILOP_DECR));

  // Through the state group, blend 13 and -1 send mode 0's pair, also
  // right after the cache was invalidated (where -1 means "not set"), and
  // count as mode 0 afterwards.
  for (int mode : {13, -1}) {
    gfx_invalidate_states();
    clear_calls();
    gfx_set_state_group(0, 0, 7, 0, mode, 2, 0, 5, 0);
    auto states = render_states(dev_);
    EXPECT_NE(std::find(states.begin(), states.end(), State(D3DRS_SRCBLEND, D3DBLEND_ONE)), states.end())
        << mode;
    EXPECT_NE(std::find(states.begin(), states.end(), State(D3DRS_DESTBLEND, D3DBLEND_ZERO)), states.end())
        << mode;
    clear_calls();
    // This stays silent only if the cache holds the normalised mode. A stored 13 would differ from
    // 0 and a stored -1 would read as not set, so either would send the pair again.
    gfx_set_state_group(0, 0, 7, 0, 0, 2, 0, 5, 0);
    EXPECT_TRUE(d3d9_test_calls(dev_).empty()) << mode;
  }
}

// (mask index, depth surface bound, stencil) -> the flags sent, 0 for no clear.
TEST_F(StatesTest, ClearMaskFollowsTheBoundDepthSurface) {
  DepthSurface depth{};
  ASSERT_TRUE(gres_create_depth(&depth, D3DFMT_D24S8, kWidth, kHeight));
  const DWORD T = D3DCLEAR_TARGET, Z = D3DCLEAR_ZBUFFER, S = D3DCLEAR_STENCIL;
  // Without a depth surface, the indices tried all come down to the colour target, even 9, which
  // clears nothing once a surface is bound. Index 5 gains depth with the surface, and stencil too
  // when the flag is set.
  const std::tuple<int, bool, int, DWORD> cases[] = {
      {5, false, 0, T}, {9, false, 0, T}, {1, false, 0, T},        {5, true, 0, T | Z}, {9, true, 0, 0},
      {-1, true, 0, 0}, {3, true, 0, Z},  {5, true, 1, T | Z | S}, {2, true, 1, S},     {0, true, 1, T},
  };
  for (const auto& [index, bound, stencil, flags] : cases) {
    gres_set_depth(bound ? &depth : nullptr);
    // The stencil bit follows this flag, not the surface format: the same D24S8 surface is cleared
    // without stencil when it is 0.
    g_display.has_stencil = stencil;
    clear_calls();
    gfx_clear(index, 0xFF102030u);
    auto clears = calls_of(dev_, D3D9CallKind::Clear);
    if (flags == 0) {
      EXPECT_TRUE(clears.empty()) << index << " " << bound;
      continue;
    }
    ASSERT_EQ(clears.size(), 1u) << index << " " << bound;
    EXPECT_EQ(clears[0].type, flags) << index << " " << bound << " " << stencil;
    EXPECT_EQ(clears[0].value, 0xFF102030u);
  }
  gres_set_depth(nullptr);
  gres_release_depth(&depth);
}

TEST_F(StatesTest, ViewportAndScissorRectangles) {
  gfx_set_scissor(10, 20, 30, 15);
  int x, y, w, h;
  gfx_get_scissor(&x, &y, &w, &h);
  EXPECT_EQ(std::tie(x, y, w, h), std::make_tuple(10, 20, 30, 15));
  gfx_get_scissor(nullptr, nullptr, nullptr, nullptr);

  gfx_set_viewport(3, 4, 20, 10);
  // Held by reference, so the checks after gfx_set_viewport_view(-1) see the new rectangle without
  // fetching it again.
  const D3DVIEWPORT9& vp = g_display.viewport;
  EXPECT_EQ(vp.X, 3u);
  EXPECT_EQ(vp.Width, 20u);
  EXPECT_EQ(vp.MinZ, 0.0f);
  EXPECT_EQ(vp.MaxZ, 1.0f);

  gfx_set_viewport_view(-1);
  EXPECT_EQ(vp.X, 0u);
  EXPECT_EQ(vp.Width, kWidth);
  EXPECT_EQ(vp.Height, kHeight);
  gfx_set_scissor_view(-1);
  gfx_get_scissor(&x, &y, &w, &h);
  EXPECT_EQ(std::tie(x, y, w, h), std::make_tuple(0, 0, int(kWidth), int(kHeight)));
}

TEST_F(StatesTest, DirectStatesBypassTheCache) {
  gfx_set_color_write(1, 0, 1, 1);
  const Plane plane{0, 1, 0, -2};
  gfx_set_clip_plane(3, &plane, 1);
  gfx_set_clip_plane(3, nullptr, 0);
  gfx_set_stencil_ops(2, 9, -1);
  // The colour mask is red 1 plus blue 4 plus alpha 8, giving 13. Clip plane 3 sets bit 3, which
  // is 8, and disabling it leaves 0. Stencil index 2 is REPLACE, while 9 and -1 fall back to KEEP.
  const std::vector<State> expected = {
      {D3DRS_COLORWRITEENABLE, 13},
      {D3DRS_CLIPPLANEENABLE, 8},
      {D3DRS_CLIPPLANEENABLE, 0},
      {D3DRS_STENCILFAIL, D3DSTENCILOP_REPLACE},
      {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
      {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
  };
  EXPECT_EQ(render_states(dev_), expected);
  auto planes = calls_of(dev_, D3D9CallKind::SetClipPlane);
  // The disabling call has no plane to upload and sends only the enable mask, so one upload is
  // expected from two calls.
  ASSERT_EQ(planes.size(), 1u);
  EXPECT_EQ(planes[0].index, 3u);
}

TEST(ArgbHelpers, ChannelsAlphaAndShift) {
  EXPECT_EQ(gfx_argb_alpha(0x80112233u), 0x80u);
  EXPECT_EQ(gfx_argb_red(0x80112233u), 0x11u);
  EXPECT_EQ(gfx_argb_blue(0x80112233u), 0x33u);
  EXPECT_EQ(gfx_argb_set_alpha(0xFF112233u, 0), 0x00112233u);
  // Each colour channel shifts by itself while alpha stays: FF becomes 7F, 80 becomes 40 and 40
  // becomes 20, with no bit spilling into the next channel.
  EXPECT_EQ(gfx_argb_shift(0x80FF8040u, 1), 0x807F4020u);
  EXPECT_EQ(gfx_argb_shift(0x80FF8040u, 33), 0x807F4020u);  // n modulo 32
  EXPECT_EQ(gfx_argb_shift(0x80FF8040u, 0), 0x80FF8040u);
}

}  // namespace
