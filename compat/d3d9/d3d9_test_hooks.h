#pragma once
// Test hooks of the software device: device loss on demand, a log of the
// state-changing calls, and reading any surface back.
#include <cstdint>
#include <vector>

#include "compat/d3d9/d3d9.h"

// Every Set* call, draw, clear and frame call the device receives while
// recording is on, whether or not it changes anything (a repeated state is
// exactly what a caching layer must not send).
enum class D3D9CallKind : uint8_t {
  SetRenderState,        // index = state, value = value
  SetSamplerState,       // index = sampler, type = state, value = value
  SetTextureStageState,  // index = stage, type = state, value = value
  SetTexture,            // index = stage, value = object address (0 for null)
  SetTransform,          // type = D3DTRANSFORMSTATETYPE
  SetViewport,           // value = x | y << 16 | w << 32 | h << 48
  SetScissorRect,        // same packing as SetViewport (left, top, right, bottom)
  SetRenderTarget,       // index = slot, value = surface address
  SetDepthStencilSurface,
  SetClipPlane,  // index = plane
  SetMaterial,
  SetLight,              // index = light
  LightEnable,           // index = light, value = enable
  SetFVF,                // value = fvf
  SetVertexDeclaration,  // value = declaration address
  SetVertexShader,       // value = shader address
  SetPixelShader,
  SetStreamSource,  // index = stream, value = buffer address, type = stride
  SetIndices,
  Clear,  // type = flags, value = colour
  Draw,   // type = primitive type, value = primitive count
  BeginScene,
  EndScene,
  Present,
};

struct D3D9Call {
  D3D9CallKind kind;
  uint32_t index;
  uint32_t type;
  uint64_t value;
};

// A REF device on no window with an X8R8G8B8 back buffer of the given size
// (and a D24S8 auto depth surface when depth is set). Null on failure.
IDirect3DDevice9* d3d9_test_create_device(UINT width, UINT height, bool depth = false);

// The device answers D3DERR_DEVICELOST to the next lost_answers calls of
// Present and TestCooperativeLevel, then D3DERR_DEVICENOTRESET until a Reset
// succeeds. While lost, draws and clears are accepted and do nothing.
void d3d9_test_lose_device(IDirect3DDevice9* device, unsigned lost_answers = 1);

// Calls from any thread are logged (a texture lock logs nothing); read the
// log while no other thread uses the device.
void d3d9_test_record_calls(IDirect3DDevice9* device, bool on);
const std::vector<D3D9Call>& d3d9_test_calls(IDirect3DDevice9* device);
void d3d9_test_clear_calls(IDirect3DDevice9* device);
size_t d3d9_test_count_calls(IDirect3DDevice9* device, D3D9CallKind kind);

// Reads a colour surface as ARGB words, row by row (X formats read with
// alpha 0xFF). Works for any surface, lockable or not. False for a depth
// surface or a null one.
bool d3d9_test_read_surface(IDirect3DSurface9* surface, std::vector<uint32_t>* argb, UINT* width,
                            UINT* height);
uint32_t d3d9_test_pixel(IDirect3DSurface9* surface, UINT x, UINT y);
// Depth (0..1) and stencil of one pixel of a depth-stencil surface.
float d3d9_test_depth(IDirect3DSurface9* surface, UINT x, UINT y);
uint8_t d3d9_test_stencil(IDirect3DSurface9* surface, UINT x, UINT y);

// Turns the fast 2D spans off (every pixel through the general path), so a
// test can compare both.
void d3d9_test_set_fast_paths(IDirect3DDevice9* device, bool on);

// Lets the fast spans use AVX2 where the processor has it (the default) or
// keeps them to their SSE2 forms, for every device of the process, so a
// test can check both.
void d3d9_test_set_avx2(bool on);

// Lets one thread walk a turned picture from a large texture in the slanted
// pieces it chooses (the default) or keeps it to whole rows, for every
// device of the process, so a test can compare both.
void d3d9_test_set_turned_pieces(bool on);

// The number of threads a large draw is split across (0 = automatic).
void d3d9_test_set_raster_threads(IDirect3DDevice9* device, unsigned threads);
// The number a device with 0 (automatic) uses.
unsigned d3d9_test_default_raster_threads();

// How many frames the device did not draw because they repeated the
// previous frame exactly.
unsigned d3d9_test_frames_reused(IDirect3DDevice9* device);
