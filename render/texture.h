#pragma once
// Textures, depth surfaces, texture stages and render-target binding.
// Prefixes: gres_ (also in vertex_arrays.h); gfx_ (also in capture.h, display.h, frame.h, states.h,
// vertex_arrays.h).
#include <cstddef>
#include <cstdint>

#include "compat/d3d9/d3d9.h"
#include "resources/registry.h"

// Bits of TextureObject::flags.
constexpr uint8_t TEX_FLAG_MIP = 0x01;
constexpr int TEX_FLAG_ADDRESS_U_SHIFT = 1;  // bits 1-3
constexpr int TEX_FLAG_ADDRESS_V_SHIFT = 4;  // bits 4-6
constexpr int TEX_ADDRESS_WRAP = 0;
constexpr int TEX_ADDRESS_CLAMP = 1;

struct TextureObject {
  IDirect3DTexture9* texture;  // null for an empty texture object
  IDirect3DSurface9* surface;  // level 0, render targets only
  // 32-bit sizes: a photograph of 32768 pixels or more keeps a positive
  // source size (its texture is capped at the device's maximum).
  int32_t width;
  int32_t height;
  int32_t source_width;
  int32_t source_height;
  uint8_t bits;
  uint8_t flags;
  uint8_t format;  // low byte of the D3DFORMAT
  uint8_t render_target;
};

struct DepthSurface {
  IDirect3DSurface9* surface;
  int32_t width;
  int32_t height;
  D3DFORMAT format;
  uint8_t bits;
};

constexpr int GFX_STAGE_COUNT = 8;

// One texture stage as last bound through gres_bind_texture; -1 = not set.
struct SamplerCacheEntry {
  int32_t address_u;
  int32_t address_v;
  int32_t filter;
  int32_t mip;
  const TextureObject* texture;
};

// The current render target 0 and depth surface.
struct TargetBinding {
  IDirect3DSurface9* surface;
  int32_t width;
  int32_t height;
};

bool gres_create_texture(TextureObject* tex, D3DFORMAT format, int width, int height);
bool gres_create_target(TextureObject* tex, D3DFORMAT format, int width, int height);
bool gres_load_texture_memory(TextureObject* tex, const void* bytes, size_t size, uint32_t flags);
bool gres_load_texture_file(TextureObject* tex, const char* path, uint32_t flags);

bool gres_write_pixels(TextureObject* tex, int x, int y, int w, int h, const void* source);
bool gres_write_rgb(TextureObject* tex, int x, int y, int w, int h, const void* source,
                    int source_bytes_per_pixel);
uint32_t gres_read_pixel(const TextureObject* tex, int x, int y);
int gres_clamp(int value, int low, int high);

void gres_release_texture(TextureObject* tex);
void gres_target_on_lost(TextureObject* tex);
void gres_target_on_reset(TextureObject* tex);

bool gres_create_depth(DepthSurface* depth, D3DFORMAT format, int width, int height);
void gres_release_depth(DepthSurface* depth);
void gres_depth_on_reset(DepthSurface* depth);

// Releases *object and nulls it (the pointer to the interface pointer).
template <typename T>
void gres_release_com(T** object) {
  if (object && *object) {
    (*object)->Release();
    *object = nullptr;
  }
}

void gres_bind_texture(IDirect3DDevice9* device, int stage, const TextureObject* tex, int filter_index);
void gres_set_targets(ResourceId target0, ResourceId target1, DepthSurface* depth);
void gres_set_target(int index, ResourceId texture_id);
void gres_set_depth(DepthSurface* depth);

ResourceId gres_back_buffer_id();
DepthSurface* gres_back_buffer();
DepthSurface* gres_saved_depth();
DepthSurface* gres_default_depth();
IDirect3DSurface9* gres_target_surface();
int32_t gres_target_width();
int32_t gres_target_height();
DepthSurface* gres_current_depth();

void gres_on_lost();
void gres_on_reset();

// Forgets every stage's cached sampler state and texture; the device forgets
// them on a reset too.
void gres_invalidate_samplers();

D3DFORMAT gfx_format_from_index(int index);
D3DFORMAT gfx_depth_format(int index);
int gfx_format_bits(D3DFORMAT format);
