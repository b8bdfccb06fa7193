#pragma once
// Render states, clears, viewports and scissors, fed by small engine indices.
// Prefixes: gfx_ (also in capture.h, display.h, frame.h, texture.h, vertex_arrays.h).
#include <cstdint>

#include "compat/d3d9/d3d9.h"
#include "math/types.h"
#include "resources/registry.h"

// -1 in an entry means "not set": the next state group sends that state.
struct RenderStateCache {
  int32_t lighting_requested;
  int32_t fog_requested;
  int32_t lighting;
  int32_t zwrite;
  int32_t zfunc;
  int32_t fog;
  int32_t blend;
  int32_t cull;
  int32_t fill;
  int32_t alpha_level;
  int32_t shader_mode;
};

// Engine indices with a meaning of their own.
constexpr int GFX_BLEND_OPAQUE = 0;
constexpr int GFX_BLEND_ALPHA = 1;
constexpr int GFX_BLEND_MODE_COUNT = 13;
constexpr int GFX_CULL_NONE = 2;
constexpr int GFX_FILL_SOLID = 0;
constexpr int GFX_CMP_LESS = 1;
constexpr int GFX_CMP_ALWAYS = 7;
constexpr int GFX_ALPHA_REF_OFF = 5;  // reference 0: draw without alpha test

// Clear mask indices.
constexpr int GFX_CLEAR_TARGET = 0;
constexpr int GFX_CLEAR_Z = 1;
constexpr int GFX_CLEAR_STENCIL = 2;
constexpr int GFX_CLEAR_Z_STENCIL = 3;
constexpr int GFX_CLEAR_TARGET_Z = 4;
constexpr int GFX_CLEAR_ALL = 5;

// Bit 0 of the answer: lighting, fog or the shader mode changed.
int gfx_set_state_group(int lighting, int zwrite, int zfunc_index, int fog, int blend_mode, int cull_index,
                        int fill_index, int alpha_ref_index, int shader_mode);
void gfx_invalidate_states();

int gfx_state_lighting_requested();
int gfx_state_fog_requested();
int gfx_state_lighting();
int gfx_state_zwrite();
int gfx_state_zfunc();
int gfx_state_fog();
int gfx_state_blend();
int gfx_state_cull();
int gfx_state_fill();
int gfx_state_alpha_level();

void gfx_blend_factors(int mode, DWORD* src, DWORD* dest);
DWORD gfx_cull_mode(int index);
DWORD gfx_fill_mode(int index);
DWORD gfx_filter_mode(int index);
DWORD gfx_alpha_ref(int index);
DWORD gfx_compare_func(int index);
DWORD gfx_stencil_op(int index);

void gfx_clear(int mask_index, uint32_t argb);

void gfx_set_viewport(int x, int y, int width, int height);
void gfx_set_viewport_view(int view);
void gfx_set_viewport_texture(ResourceId texture_id);
void gfx_set_viewport_texture_part(ResourceId texture_id, float fx, float fy, float fw, float fh);
void gfx_set_scissor(int x, int y, int width, int height);
void gfx_set_scissor_view(int view);
void gfx_set_scissor_texture(ResourceId texture_id);
void gfx_set_scissor_texture_part(ResourceId texture_id, float fx, float fy, float fw, float fh);
void gfx_get_scissor(int* x, int* y, int* width, int* height);

void gfx_set_color_write(int red, int green, int blue, int alpha);
void gfx_set_clip_plane(int index, const Plane* plane, int on);
void gfx_set_stencil_enable(int flag);
void gfx_set_stencil_func(DWORD reference, DWORD mask, DWORD write_mask, DWORD compare);
void gfx_set_stencil_ops(int fail_index, int zfail_index, int pass_index);

uint32_t gfx_argb_alpha(uint32_t argb);
uint32_t gfx_argb_red(uint32_t argb);
uint32_t gfx_argb_green(uint32_t argb);
uint32_t gfx_argb_blue(uint32_t argb);
uint32_t gfx_argb_set_alpha(uint32_t argb, uint32_t alpha);
uint32_t gfx_argb_shift(uint32_t argb, int n);
