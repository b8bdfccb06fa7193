#pragma once
// Engine core: the module lifecycle, the frame, the three sizes, and the
// colour, interpolation and random helpers the view code uses.
#include <cstdint>

#include "compat/win32/windows.h"
#include "math/types.h"
#include "scene/view_state.h"

struct EngineInitParams {
  int32_t target_width;
  int32_t target_height;
  int32_t screen_width;
  int32_t screen_height;
  int32_t orientation;
};

struct EngineRecord {
  HWND window;
  int32_t reserved;
  int32_t client_width, client_height;
  int32_t colour_depth;
  int32_t target_width, target_height;
  int32_t screen_width, screen_height;
  int32_t orientation;
  int32_t gdi_text_list;
  int32_t bitmap_text_list;
  int32_t render_enabled;
  uint32_t clear_colour;
  int32_t current_view;
  int32_t current_shadow_light;
  Matrix4 matrices[ENG_VIEW_COUNT][CAM_MATRIX_SLOTS];
  FrustumPlanes frustum_planes[ENG_VIEW_COUNT][CAM_FRUSTUM_SETS];
  CameraState cameras[ENG_VIEW_COUNT];
  DirectionalLightState lights[ENG_VIEW_COUNT];
  ShadowLight shadow_lights[ENG_VIEW_COUNT][ENG_SHADOW_LIGHTS];
  MirrorPlane mirrors[ENG_VIEW_COUNT];
  int32_t shadow_light_count[ENG_VIEW_COUNT];
};

// Starts every module. A display device that cannot be created ends the
// process at once through err_fatal (code 2, text "disp").
void eng_init(HWND window, int32_t reserved, int32_t client_width, int32_t client_height,
              int32_t colour_depth, const EngineInitParams* params);
void eng_term();
void eng_reset();
void eng_reset_views();
void eng_reset_all();
void eng_frame(int frame);
void eng_set_render_enabled(int flag);
void eng_request_display_mode(int width, int height, int fullscreen);
int eng_is_fullscreen();

int32_t eng_screen_width();
int32_t eng_screen_height();
int32_t eng_target_width();
int32_t eng_target_height();
int32_t eng_client_width();
int32_t eng_client_height();
int32_t eng_bitmap_text_list();
int32_t eng_gdi_text_list();
uint32_t eng_clear_colour();
void eng_set_clear_colour(uint32_t argb);

void eng_mouse_to_screen(int32_t* out_x, int32_t* out_y, int32_t cx, int32_t cy);
void eng_mouse_to_ndc(float* out_x, float* out_y, int32_t cx, int32_t cy);

float eng_lerp(float a, float b, float t);
Vector3* eng_vec3_set(Vector3* v, float x, float y, float z);
Vector3* eng_vec3_lerp(Vector3* out, const Vector3* a, const Vector3* b, float t);
// A zero vector normalises to (0, 0, 0).
Vector3* eng_vec3_normalize(Vector3* out, const Vector3* v);
float eng_random_range(float a, float b);
float eng_fade_progress(float count, float start, float end);
float eng_clamp01(float x);
float eng_clamp(float x, float lo, float hi);
uint32_t eng_argb_red(uint32_t c);
uint32_t eng_argb_green(uint32_t c);
uint32_t eng_argb_blue(uint32_t c);
uint32_t eng_argb_alpha(uint32_t c);
float eng_argb_red_f(uint32_t c);
float eng_argb_green_f(uint32_t c);
float eng_argb_blue_f(uint32_t c);
float eng_argb_alpha_f(uint32_t c);
void eng_argb_to_rgba(float* out, uint32_t c);
uint32_t eng_pack_argb(uint32_t r, uint32_t g, uint32_t b, uint32_t a);
uint32_t eng_rgba_to_argb(float r, float g, float b, float a);
uint32_t eng_argb_lerp(uint32_t a, uint32_t b, float t);

// Test seam: when set, every module entry point the lifecycle lists and the
// frame call is reported by name before it is called.
void eng_set_call_recorder(void (*record)(const char* name));
