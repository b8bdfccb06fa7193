#pragma once
// Display device: start-up, device creation, presentation and device loss.
// Prefixes: gfx_ (also in capture.h, frame.h, states.h, texture.h, vertex_arrays.h).
#include <cstdint>

#include "compat/d3d9/d3d9.h"
#include "compat/win32/windows.h"
#include "render/states.h"
#include "resources/registry.h"

struct SharedSemaphore;

struct DisplayInitParams {
  HWND window;
  int32_t width;   // absolute value used
  int32_t height;  // absolute value used
  int32_t color_depth;
  int32_t spare;
  int32_t orientation;
  int (*on_lost)();   // null: gfx_default_on_lost
  int (*on_reset)();  // null: gfx_default_on_reset
};

// Creation attempts, recorded in DisplayState::vp_mode.
constexpr int32_t GFX_VP_HAL_PURE = 0;
constexpr int32_t GFX_VP_HAL_SOFTWARE = 1;
constexpr int32_t GFX_VP_REF_SOFTWARE = 2;

int gfx_init(const DisplayInitParams* params);
void gfx_term();

IDirect3DDevice9* gfx_device();
IDirect3DDevice9* gfx_get_device();
int gfx_vs_supported();
int gfx_ps_supported();
int gfx_max_targets();
int gfx_is_fullscreen();
ResourceId gfx_screen_target_id();

void gfx_request_mode(int width, int height, int fullscreen);
void gfx_present();

// The engine passes the frame number and a reserved word; the frame drawing
// receives both and reads neither.
void gfx_frame_handoff(int frame, int reserved);
void gfx_idle_frame(int frame, int reserved);
void gfx_set_threaded(int flag);
void gfx_render_thread_step(int frame);

int gfx_create_device(int width, int height, int fullscreen);
void gfx_build_present_params(int width, int height, int fullscreen);

int gfx_default_on_lost();
int gfx_default_on_reset();

// usage_row: 0 texture, 1 render-target texture, 2 depth surface.
int gfx_format_supported(D3DFORMAT format, int usage_row);
int gfx_texture_format_supported(ResourceId texture_id);
int gfx_force_lockable();

// The factory gfx_init creates the Direct3D object with, replaceable so that
// tests can stand in for the adapter; null restores Direct3DCreate9.
using GfxDirect3DCreateFn = IDirect3D9* (*)(UINT sdk_version);
void gfx_set_direct3d_create(GfxDirect3DCreateFn fn);
