// The engine core: the fixed order of its lists, the sizes it keeps and
// its helpers.
#include "platform/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/win32/crt.h"
#include "platform/engine_internal.h"  // reaches into g_engine
#include "platform/error.h"
#include "platform/error_internal.h"  // reads g_fatal_error
#include "render/display.h"

namespace {

// Checks the engine core largely through the order in which it calls its modules. While a test of
// the fixture runs, record() appends the reported names to g_calls, and take() hands the list over
// and empties it, so a comparison covers the calls since the previous take(). The fixture provides
// the window and the recorder; a test that completes eng_init must call eng_term itself. The
// remaining tests compare sizes, mouse mapping and helper results with worked values, in places
// after writing g_engine directly.
std::vector<std::string> g_calls;
void record(const char* name) {
  g_calls.emplace_back(name);
}

using Names = std::vector<std::string>;

// These calls follow the "eng_reset" entry that closes the list of eng_init, so anim_module_init
// is recorded twice during start-up.
const Names kResetList = {"obj_group_reset", "obj_reset_all", "mlist_reset",           "anim_module_init",
                          "hit_reset",       "cm_reset",      "eng_reset_views",       "tgt_reset",
                          "cam_defaults",    "col_reset",     "r3d_reset_attachments", "rt_reset",
                          "mov_reset"};

// The first list is taken by value, so the copy grows and shared lists such as kResetList and
// ticks stay as they are.
Names concat(Names a, const Names& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The engine on a small window of its own class (the shell's class belongs
// to the shell's tests): the display device needs one. The sizes stay below
// what the device splits over its raster threads, so that no thread outlives
// these tests into the forked children of the fatal-error tests.
struct EngineLists : ::testing::Test {
  void SetUp() override {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "EngineTest";
    RegisterClassExA(&wc);
    window =
        CreateWindowExA(0, "EngineTest", "EngineTest", 0, 0, 0, 320, 240, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // Not every test takes its last calls, so leftovers are dropped before recording starts again.
    g_calls.clear();
    eng_set_call_recorder(record);
  }
  void TearDown() override {
    eng_set_call_recorder(nullptr);
    DestroyWindow(window);
  }
  HWND window = nullptr;
  Names take() {
    Names out = g_calls;
    g_calls.clear();
    return out;
  }
};

}  // namespace

TEST_F(EngineLists, InitTermAndResetsRunInTheirFixedOrder) {
  EngineInitParams p{320, 240, 320, 240, 0};
  eng_init(window, 0, 320, 240, 32, &p);
  Names init = {"dl_create",         "dl_create",         "gfx_init",         "ldr_init",
                "shd_init",          "font_init",         "rt_init",          "mov_init",
                "obj_init",          "p2d_line_register", "p2d_tri_register", "spr_register_types",
                "l3d_line_register", "l3d_tri_register",  "bb_register_type", "r3d_register_types",
                "hit_init",          "col_init",          "anim_module_init", "cm_init",
                "cam_defaults",      "eng_reset"};
  EXPECT_EQ(take(), concat(init, kResetList));
  EXPECT_EQ(g_engine.render_enabled, 1);

  // This list is not that of eng_reset: anim_module_term stands where the other has
  // anim_module_init, and tgt_reset runs both before and after eng_reset_views.
  eng_reset_all();
  EXPECT_EQ(take(), (Names{"ldr_reset", "mov_stop_all", "rt_reset2", "r3d_reset2", "tgt_reset", "cm_reset2",
                           "col_reset2", "hit_reset2", "anim_module_term", "mlist_reset", "obj_reset_all",
                           "obj_group_reset", "eng_reset_views", "tgt_reset", "cam_defaults"}));

  eng_term();
  // After the two lists are destroyed, the modules end in the reverse of their start order, from
  // cm back to gfx. A module added to eng_init needs its matching place here.
  EXPECT_EQ(take(), (Names{"dl_destroy", "dl_destroy",   "cm_term",       "anim_module_term", "col_term",
                           "hit_term",   "r3d_term",     "bb_term",       "l3d_tri_term",     "l3d_line_term",
                           "spr_term",   "p2d_tri_term", "p2d_line_term", "obj_term",         "mov_term",
                           "rt_term",    "font_term",    "shd_release",   "ldr_shutdown",     "gfx_term"}));
}

struct Stopped {
  int exit_code;
};
// Throwing is what gets control back to the test: a terminator that returns does not keep
// err_fatal from ending the process.
[[noreturn]] void stop_here(int exit_code) {
  throw Stopped{exit_code};
}

// No display device: start-up stops right after it, with a fatal error that
// names the display, before any module that needs the registry runs.
TEST_F(EngineLists, ADisplayDeviceThatCannotBeCreatedStopsStartUp) {
  gfx_set_direct3d_create([](UINT) -> IDirect3D9* { return nullptr; });
  err_set_terminator(stop_here);
  testing::internal::CaptureStderr();
  // Starts at 0 so that the 1 expected below can come only from the terminator.
  int exit_code = 0;
  try {
    eng_init(nullptr, 0, 640, 480, 32, nullptr);
  } catch (const Stopped& s) {
    exit_code = s.exit_code;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // Both hooks are global, so they are put back before the checks and later tests get the normal
  // behaviour.
  err_set_terminator(nullptr);
  gfx_set_direct3d_create(nullptr);
  EXPECT_EQ(exit_code, 1);
  EXPECT_EQ(g_fatal_error.code, 2);
  EXPECT_NE(err.find("display device (disp) cannot be created"), std::string::npos) << err;
  EXPECT_EQ(take(), (Names{"dl_create", "dl_create", "gfx_init"}));
  err_clear();
  // Start-up got no further than gfx_init, so this module is ended alone instead of through
  // eng_term, which would also end modules that never started.
  gfx_term();
}

TEST_F(EngineLists, FrameTicksThenRendersOrIdlesThenReaps) {
  eng_init(window, 0, 160, 120, 32, nullptr);  // a frame small enough to draw on one thread
  // Discards the calls of eng_init, leaving just those of the frame to compare.
  take();
  const Names ticks = {"env_frame_step", "env_frame_step", "r3d_update", "obj_update_all",
                       "hit_step",       "col_update",     "cm_update"};
  const Names end = {"mov_frame_tick", "plight_remove_once", "obj_reap"};
  eng_frame(0);
  EXPECT_EQ(take(), concat(concat(ticks, {"plight_update", "gfx_frame_handoff"}), end));
  // With rendering off, gfx_idle_frame takes the place of plight_update and gfx_frame_handoff; the
  // ticks before and the clean-up after still run.
  eng_set_render_enabled(0);
  eng_frame(0);
  EXPECT_EQ(take(), concat(concat(ticks, {"gfx_idle_frame"}), end));
  eng_term();
}

// A zero field falls back on its own. In the last case only the screen width is given, so it stays
// 240 while the screen height becomes the client's 200 and the target 300 by 200.
TEST_F(EngineLists, SizeParametersFallBackToTheClientPerField) {
  struct Case {
    bool null_params;
    EngineInitParams p;
    int32_t tw, th, sw, sh;
  } cases[] = {
      {true, {}, 300, 200, 300, 200},
      {false, {400, 300, 400, 300, 0}, 400, 300, 400, 300},
      {false, {0, 0, 240, 0, 0}, 300, 200, 240, 200},
  };
  for (const Case& c : cases) {
    eng_init(window, 0, 300, 200, 32, c.null_params ? nullptr : &c.p);
    EXPECT_EQ(eng_client_width(), 300);
    EXPECT_EQ(eng_target_width(), c.tw);
    EXPECT_EQ(eng_target_height(), c.th);
    EXPECT_EQ(eng_screen_width(), c.sw);
    EXPECT_EQ(eng_screen_height(), c.sh);
    eng_term();
  }
}

TEST(EngineHelpers, ColourConversionsTruncate) {
  // Halfway from 0 to 255 is 127.5, which is cut to 127, or 0x7F, rather than rounded up to 0x80.
  EXPECT_EQ(eng_argb_lerp(0xFF000000u, 0xFFFFFFFFu, 0.5f), 0xFF7F7F7Fu);
  EXPECT_EQ(eng_argb_lerp(0x00000000u, 0xFF102030u, 2.0f), 0xFF102030u);  // t clamped
  EXPECT_EQ(eng_rgba_to_argb(2.0f, -1.0f, 0.5f, 1.0f), 0xFFFF007Fu);
  // Packing keeps the low byte of a channel instead of clamping it: 0x2AB becomes 0xAB, where a
  // clamp would give 0xFF.
  EXPECT_EQ(eng_pack_argb(0x1FF, 0x2AB, 0x3CD, 0xEE), 0xEEFFABCDu);
  float rgba[4];
  eng_argb_to_rgba(rgba, 0x80FF4000u);
  EXPECT_FLOAT_EQ(rgba[0], 1.0f);
  EXPECT_FLOAT_EQ(rgba[1], 64.0f / 255.0f);
  EXPECT_FLOAT_EQ(rgba[3], 128.0f / 255.0f);
  // Every byte survives the round trip through floats.
  for (uint32_t b = 0; b < 256; ++b) ASSERT_EQ(eng_rgba_to_argb(b / 255.0f, 0, 0, 0), b << 16) << b;
}

// The 1/9 agrees with (10 - 9) / (10 - 1). Equal ends leave no range to divide by and give 0, as
// does 20, which lies outside the range from 10 to 1.
TEST(EngineHelpers, FadeClampAndRandomRange) {
  EXPECT_EQ(eng_fade_progress(3, 5, 5), 0.0f);
  EXPECT_FLOAT_EQ(eng_fade_progress(9, 10, 1), 1.0f / 9.0f);
  EXPECT_EQ(eng_fade_progress(20, 10, 1), 0.0f);
  EXPECT_EQ(eng_clamp(5, 0, 1), 1.0f);
  EXPECT_EQ(eng_clamp(-5, 0, 1), 0.0f);
  // A fixed seed makes the draws the same on each run, so a failure can be repeated.
  crt_srand(1);
  for (int i = 0; i < 20000; ++i) {
    float v = eng_random_range(-1.0f, 1.0f);
    ASSERT_GE(v, -1.0f);
    ASSERT_LT(v, 1.0f);
  }
  // The largest draw, r mod 10000 = 9999, stays below the upper end.
  EXPECT_LT(-1.0f + 9999.0f * 2.0f / 10000.0f, 1.0f);
}

TEST(EngineHelpers, VectorHelpers) {
  Vector3 a, b, out;
  eng_vec3_set(&a, 0, 0, 0);
  eng_vec3_set(&b, 4, 0, 3);
  eng_vec3_lerp(&out, &a, &b, 0.5f);
  EXPECT_FLOAT_EQ(out.x, 2.0f);
  EXPECT_FLOAT_EQ(out.z, 1.5f);
  // The vector (4, 0, 3) has length 5, hence 0.8 and 0.6. The zero vector has no direction and
  // must come out as zeros, not as the result of a division by zero.
  eng_vec3_normalize(&out, &b);
  EXPECT_FLOAT_EQ(out.x, 0.8f);
  EXPECT_FLOAT_EQ(out.z, 0.6f);
  eng_vec3_normalize(&out, &a);
  EXPECT_EQ(out.x, 0.0f);
  EXPECT_EQ(out.y, 0.0f);
  EXPECT_EQ(out.z, 0.0f);
}

TEST_F(EngineLists, MouseToScreenScalesWhenTheClientIsSmaller) {
  eng_init(window, 0, 256, 192, 32, nullptr);
  // eng_init took the screen size from the client, so it is doubled by hand here: 128 * 512 / 256
  // = 256.
  g_engine.screen_width = 512;
  g_engine.screen_height = 384;
  int32_t x = 0, y = 0;
  eng_mouse_to_screen(&x, &y, 128, 96);  // the client centre maps to the screen centre
  EXPECT_EQ(x, 256);
  EXPECT_EQ(y, 192);
  eng_mouse_to_screen(&x, &y, 0, 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  float nx = 0, ny = 0;
  eng_mouse_to_ndc(&nx, &ny, 0, 0);
  // The top left corner of the client is (-1, 1), so y points up here although it points down in
  // client coordinates.
  EXPECT_FLOAT_EQ(nx, -1.0f);
  EXPECT_FLOAT_EQ(ny, 1.0f);
  g_engine.orientation = 4;  // both axes mirrored
  eng_mouse_to_screen(&x, &y, 0, 0);
  // Mirroring subtracts from the full size: 512 - 0 gives 512, not 511.
  EXPECT_EQ(x, 512);
  EXPECT_EQ(y, 384);
  eng_term();
}
