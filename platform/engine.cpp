// Engine core: starts the modules in a fixed order, stops them in reverse,
// offers the reset lists and runs one frame.
#include "platform/engine.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "compat/win32/crt.h"
#include "platform/engine_internal.h"
#include "platform/error.h"
#include "render/display.h"
#include "render/drawlist.h"
#include "render/font.h"
#include "render/frame.h"
#include "render/movie.h"
#include "render/render_target.h"
#include "render/shader.h"
#include "resources/loader.h"
#include "resources/mesh_list.h"
#include "scene/anim.h"
#include "scene/billboard.h"
#include "scene/camera.h"
#include "scene/collision_world.h"
#include "scene/cylinder.h"
#include "scene/hit.h"
#include "scene/light.h"
#include "scene/line3d.h"
#include "scene/model3d.h"
#include "scene/object.h"
#include "scene/point_light.h"
#include "scene/prim2d.h"
#include "scene/sprite.h"

// Holds the one engine record and drives the modules around it. eng_init fills the record from the
// window and the optional parameters, opens the display, starts the modules and finishes with
// eng_reset, so a fresh start and a later reset share one path. eng_frame then advances the
// simulation and either draws or idles, depending on a flag in the record. The mouse mapping and
// the getters read the sizes stored there and give useful results only after eng_init. The vector
// and colour helpers at the end keep no state.
EngineRecord g_engine;

namespace {

// Kept outside g_engine, so the memset in eng_init leaves an installed recorder in place.
void (*g_recorder)(const char*) = nullptr;

// Names go out before the call they announce, so a nested list such as eng_reset is reported first
// and its own steps follow. They are string literals, so a recorder may keep the pointers.
void note(const char* name) {
  if (g_recorder) g_recorder(name);
}

// Each module entry point of the lists is named as it is called, so a test
// can check the order.
#define ENG_CALL(fn, ...) \
  do {                    \
    note(#fn);            \
    fn(__VA_ARGS__);      \
  } while (0)

constexpr int kGdiTextListBytes = 16384;
// The fatal-error code of a display device that cannot be created (code 1 is
// the resource sets').
constexpr int kFatalNoDisplay = 2;
constexpr int kBitmapTextListBytes = 65536;

struct OrientationSigns {
  int x, y;
};
// Indexed by orientation and applied to offsets from the window centre: 1 mirrors x, 2 mirrors y,
// 4 turns by half. Entries 3 and 5 become quarter turns in opposite directions only together with
// the axis swap in eng_mouse_to_screen.
constexpr OrientationSigns kOrientationSigns[6] = {{1, 1}, {-1, 1}, {1, -1}, {-1, 1}, {-1, -1}, {1, -1}};

}  // namespace

void eng_set_call_recorder(void (*record)(const char* name)) {
  g_recorder = record;
}

void eng_init(HWND window, int32_t reserved, int32_t client_width, int32_t client_height,
              int32_t colour_depth, const EngineInitParams* params) {
  EngineRecord& e = g_engine;
  // Also clears the clear colour and the render flag, so values set before eng_init are lost.
  std::memset(&e, 0, sizeof e);
  e.window = window;
  e.reserved = reserved;
  e.client_width = client_width;
  e.client_height = client_height;
  e.colour_depth = colour_depth;
  // A zero size means "same as the client area": with a client width of 1280 and target_width 0,
  // the target is 1280 wide. The orientation is stored unchecked; eng_mouse_to_screen treats
  // values outside 0 to 5 as 0.
  if (params) {
    e.target_width = params->target_width ? params->target_width : client_width;
    e.target_height = params->target_height ? params->target_height : client_height;
    e.screen_width = params->screen_width ? params->screen_width : client_width;
    e.screen_height = params->screen_height ? params->screen_height : client_height;
    e.orientation = params->orientation;
  } else {
    e.target_width = e.screen_width = client_width;
    e.target_height = e.screen_height = client_height;
    e.orientation = 0;
  }

  // Noted by hand because ENG_CALL discards the return value, and the list handle is needed here.
  note("dl_create");
  e.gdi_text_list = dl_create(kGdiTextListBytes);
  note("dl_create");
  e.bitmap_text_list = dl_create(kBitmapTextListBytes);
  e.render_enabled = 1;

  DisplayInitParams display{window, client_width,  client_height, colour_depth,
                            0,      e.orientation, nullptr,       nullptr};
  note("gfx_init");
  if (!gfx_init(&display)) {
    // Without the display device no module has anything to work on (the
    // resource registry is not even started): stop here and say why, rather
    // than fail a frame later on the first resource.
    err_fatal_words("the display device (disp) cannot be created; stopping");
    err_fatal(kFatalNoDisplay, 0, 0, "disp");
  }
  ENG_CALL(ldr_init);
  ENG_CALL(shd_init);
  ENG_CALL(font_init);
  ENG_CALL(rt_init);
  ENG_CALL(mov_init);
  ENG_CALL(obj_init);
  ENG_CALL(p2d_line_register);
  ENG_CALL(p2d_tri_register);
  ENG_CALL(spr_register_types);
  ENG_CALL(l3d_line_register);
  ENG_CALL(l3d_tri_register);
  ENG_CALL(bb_register_type);
  ENG_CALL(r3d_register_types);
  ENG_CALL(hit_init);
  ENG_CALL(col_init);
  ENG_CALL(anim_module_init);
  ENG_CALL(cm_init);
  ENG_CALL(cam_defaults);
  // Runs last because it resets modules started above; it also repeats anim_module_init and
  // cam_defaults.
  ENG_CALL(eng_reset);
}

void eng_term() {
  // The text lists are the exception to the reverse order: created before the display, yet
  // destroyed first.
  ENG_CALL(dl_destroy, g_engine.gdi_text_list);
  ENG_CALL(dl_destroy, g_engine.bitmap_text_list);
  ENG_CALL(cm_term);
  ENG_CALL(anim_module_term);
  ENG_CALL(col_term);
  ENG_CALL(hit_term);
  ENG_CALL(r3d_term);
  ENG_CALL(bb_term);
  ENG_CALL(l3d_tri_term);
  ENG_CALL(l3d_line_term);
  ENG_CALL(spr_term);
  ENG_CALL(p2d_tri_term);
  ENG_CALL(p2d_line_term);
  ENG_CALL(obj_term);
  ENG_CALL(mov_term);
  ENG_CALL(rt_term);
  ENG_CALL(font_term);
  ENG_CALL(shd_release);
  ENG_CALL(ldr_shutdown);
  ENG_CALL(gfx_term);
}

void eng_reset() {
  ENG_CALL(obj_group_reset);
  ENG_CALL(obj_reset_all);
  ENG_CALL(mlist_reset);
  ENG_CALL(anim_module_init);
  ENG_CALL(hit_reset);
  ENG_CALL(cm_reset);
  ENG_CALL(eng_reset_views);
  ENG_CALL(col_reset);
  ENG_CALL(r3d_reset_attachments);
  ENG_CALL(rt_reset);
  ENG_CALL(mov_reset);
}

void eng_reset_views() {
  ENG_CALL(tgt_reset);
  ENG_CALL(cam_defaults);
}

void eng_reset_all() {
  // Runs nearly opposite to eng_reset: loader first, object lists near the end. tgt_reset runs
  // twice, here and again through eng_reset_views.
  ENG_CALL(ldr_reset);
  ENG_CALL(mov_stop_all);
  ENG_CALL(rt_reset2);
  ENG_CALL(r3d_reset2);
  ENG_CALL(tgt_reset);
  ENG_CALL(cm_reset2);
  ENG_CALL(col_reset2);
  ENG_CALL(hit_reset2);
  ENG_CALL(anim_module_term);
  ENG_CALL(mlist_reset);
  ENG_CALL(obj_reset_all);
  ENG_CALL(obj_group_reset);
  ENG_CALL(eng_reset_views);
}

void eng_frame(int frame) {
  for (int view = 0; view < ENG_VIEW_COUNT; ++view) ENG_CALL(env_frame_step, view);
  ENG_CALL(r3d_update);
  ENG_CALL(obj_update_all);
  ENG_CALL(hit_step);
  ENG_CALL(col_update);
  ENG_CALL(cm_update);
  // The flag only chooses between drawing and idling; the updates above and the cleanup below run
  // either way.
  if (g_engine.render_enabled) {
    ENG_CALL(plight_update);
    ENG_CALL(gfx_frame_handoff, frame, 0);
  } else {
    ENG_CALL(gfx_idle_frame, frame, 0);
  }
  ENG_CALL(mov_frame_tick);
  ENG_CALL(plight_remove_once);
  // Comes last, after the updates and the frame handoff have run.
  ENG_CALL(obj_reap);
}

void eng_set_render_enabled(int flag) {
  g_engine.render_enabled = flag;
}
void eng_request_display_mode(int width, int height, int fullscreen) {
  gfx_request_mode(width, height, fullscreen);
}
int eng_is_fullscreen() {
  return gfx_is_fullscreen();
}

int32_t eng_screen_width() {
  return g_engine.screen_width;
}
int32_t eng_screen_height() {
  return g_engine.screen_height;
}
int32_t eng_target_width() {
  return g_engine.target_width;
}
int32_t eng_target_height() {
  return g_engine.target_height;
}
int32_t eng_client_width() {
  return g_engine.client_width;
}
int32_t eng_client_height() {
  return g_engine.client_height;
}
int32_t eng_bitmap_text_list() {
  return g_engine.bitmap_text_list;
}
int32_t eng_gdi_text_list() {
  return g_engine.gdi_text_list;
}
uint32_t eng_clear_colour() {
  return g_engine.clear_colour;
}
void eng_set_clear_colour(uint32_t argb) {
  g_engine.clear_colour = argb;
}

// ---- window-to-screen mapping ---------------------------------------------

void eng_mouse_to_screen(int32_t* out_x, int32_t* out_y, int32_t cx, int32_t cy) {
  // Takes the offset from the window centre, turns it by the orientation, scales it and adds it to
  // the screen centre. The result is not clamped, so a point outside the screen area stays
  // outside.
  const EngineRecord& e = g_engine;
  int o = e.orientation >= 0 && e.orientation < 6 ? e.orientation : 0;
  // Quarter turns swap both the axes and the window sizes, so w and h are compared with the screen
  // in its own orientation.
  bool turned = o == 3 || o == 5;
  int32_t w = turned ? e.client_height : e.client_width;
  int32_t h = turned ? e.client_width : e.client_height;
  int32_t px = turned ? cy : cx;
  int32_t py = turned ? cx : cy;
  float fx = static_cast<float>((px - (w >> 1)) * kOrientationSigns[o].x);
  float fy = static_cast<float>((py - (h >> 1)) * kOrientationSigns[o].y);
  int32_t dx = w - e.screen_width, dy = h - e.screen_height;
  float s = 1.0f;
  // A window at least as large as the screen on both axes maps one to one. Otherwise the axis with
  // the larger shortfall sets one scale for both: client 640x480 and screen 1280x960 give s = 2,
  // so cx = 420 is 100 right of centre and lands at 640 + 200 = 840.
  if (dx < 0 || dy < 0) {
    // The screen sizes divide here; a zero size (before eng_init) keeps 1.
    auto ratio = [](int32_t a, int32_t b) {
      return b != 0 ? static_cast<float>(a) / static_cast<float>(b) : 1.0f;
    };
    if (dx > dy)
      s = dy > 0 ? ratio(w, e.screen_width) : ratio(e.screen_height, h);
    else
      s = dx > 0 ? ratio(h, e.screen_height) : ratio(e.screen_width, w);
  }
  if (out_x) *out_x = static_cast<int32_t>(fx * s) + (e.screen_width >> 1);
  if (out_y) *out_y = static_cast<int32_t>(fy * s) + (e.screen_height >> 1);
}

void eng_mouse_to_ndc(float* out_x, float* out_y, int32_t cx, int32_t cy) {
  int32_t sx = 0, sy = 0;
  eng_mouse_to_screen(&sx, &sy, cx, cy);
  float sw = static_cast<float>(g_engine.screen_width);
  float sh = static_cast<float>(g_engine.screen_height);
  // Maps the screen to -1..1 with y pointing up: on a 640x480 screen, (480, 120) becomes (0.5,
  // 0.5). A zero size yields 0 instead of dividing.
  if (out_x) *out_x = sw != 0.0f ? (2.0f * static_cast<float>(sx) - sw) / sw : 0.0f;
  if (out_y) *out_y = sh != 0.0f ? (sh - 2.0f * static_cast<float>(sy)) / sh : 0.0f;
}

// ---- helpers --------------------------------------------------------------

float eng_lerp(float a, float b, float t) {
  // t is not limited, so values outside 0..1 extrapolate.
  return a + (b - a) * t;
}

Vector3* eng_vec3_set(Vector3* v, float x, float y, float z) {
  v->x = x;
  v->y = y;
  v->z = z;
  return v;
}

Vector3* eng_vec3_lerp(Vector3* out, const Vector3* a, const Vector3* b, float t) {
  // The components are computed before eng_vec3_set writes, so out may be a or b.
  return eng_vec3_set(out, eng_lerp(a->x, b->x, t), eng_lerp(a->y, b->y, t), eng_lerp(a->z, b->z, t));
}

Vector3* eng_vec3_normalize(Vector3* out, const Vector3* v) {
  float len = std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z);
  if (len == 0.0f) return eng_vec3_set(out, 0.0f, 0.0f, 0.0f);
  return eng_vec3_set(out, v->x / len, v->y / len, v->z / len);
}

float eng_random_range(float a, float b) {
  // The remainder is at most 9999, giving steps of (b - a) / 10000 with b one step past the last:
  // for 0 to 10, a draw of 12345 leaves 2345 and gives 2.345.
  return a + static_cast<float>(crt_rand() % 10000) * (b - a) / 10000.0f;
}

float eng_fade_progress(float count, float start, float end) {
  // Avoids dividing by zero. A start above end counts downwards: count 15 from 20 to 10 gives 0.5.
  if (start == end) return 0.0f;
  return eng_clamp((count - start) / (end - start), 0.0f, 1.0f);
}

float eng_clamp01(float x) {
  return eng_clamp(x, 0.0f, 1.0f);
}

float eng_clamp(float x, float lo, float hi) {
  // The lower bound is tested first; a NaN fails both tests and is returned unchanged.
  if (lo > x) return lo;
  if (x > hi) return hi;
  return x;
}

uint32_t eng_argb_red(uint32_t c) {
  return (c >> 16) & 0xFF;
}
uint32_t eng_argb_green(uint32_t c) {
  return (c >> 8) & 0xFF;
}
uint32_t eng_argb_blue(uint32_t c) {
  return c & 0xFF;
}
uint32_t eng_argb_alpha(uint32_t c) {
  return (c >> 24) & 0xFF;
}
float eng_argb_red_f(uint32_t c) {
  return static_cast<float>(eng_argb_red(c)) / 255.0f;
}
float eng_argb_green_f(uint32_t c) {
  return static_cast<float>(eng_argb_green(c)) / 255.0f;
}
float eng_argb_blue_f(uint32_t c) {
  return static_cast<float>(eng_argb_blue(c)) / 255.0f;
}
float eng_argb_alpha_f(uint32_t c) {
  return static_cast<float>(eng_argb_alpha(c)) / 255.0f;
}

void eng_argb_to_rgba(float* out, uint32_t c) {
  out[0] = eng_argb_red_f(c);
  out[1] = eng_argb_green_f(c);
  out[2] = eng_argb_blue_f(c);
  out[3] = eng_argb_alpha_f(c);
}

uint32_t eng_pack_argb(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  // Alpha needs no mask, since the 32-bit shift drops its higher bits; the other channels would
  // spill into their neighbours.
  return a << 24 | (r & 0xFF) << 16 | (g & 0xFF) << 8 | (b & 0xFF);
}

uint32_t eng_rgba_to_argb(float r, float g, float b, float a) {
  // The conversion truncates, so 0.5 becomes 127 and only 1.0 or more reaches 255.
  auto byte = [](float v) { return static_cast<uint32_t>(eng_clamp01(v) * 255.0f); };
  return eng_pack_argb(byte(r), byte(g), byte(b), byte(a));
}

uint32_t eng_argb_lerp(uint32_t a, uint32_t b, float t) {
  // Clamped because eng_lerp would extrapolate. Halfway from 0xFF000000 to 0xFFFFFFFF gives
  // 0xFF7F7F7F, as each colour channel truncates from 127.5.
  t = eng_clamp01(t);
  return eng_rgba_to_argb(eng_lerp(eng_argb_red_f(a), eng_argb_red_f(b), t),
                          eng_lerp(eng_argb_green_f(a), eng_argb_green_f(b), t),
                          eng_lerp(eng_argb_blue_f(a), eng_argb_blue_f(b), t),
                          eng_lerp(eng_argb_alpha_f(a), eng_argb_alpha_f(b), t));
}
