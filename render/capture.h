#pragma once
// Screen capture to an uncompressed 24-bit BMP file, one tile per frame.
// Prefixes: gfx_ (also in display.h, frame.h, states.h, texture.h, vertex_arrays.h).
#include <cstdint>
#include <cstdio>

#include "compat/d3d9/d3d9.h"

struct BmpCanvas {
  uint8_t* buffer;  // rows bottom first, 3 bytes per pixel (blue, green, red)
  int32_t height;
  int32_t width;
  FILE* file;
};

struct CaptureRequest {
  int32_t tile_x;
  int32_t tile_y;
  int32_t pending;
  int32_t tile_width;
  int32_t tile_height;
};

constexpr int BMP_HEADER_SIZE = 54;

FILE* gfx_bmp_begin(const char* file_name, int width, int height);
void gfx_request_capture(int tile_x, int tile_y, int tile_width, int tile_height);
void gfx_capture_tile(IDirect3DSurface9* surface, int tile_x, int tile_y);
void gfx_bmp_end();

// The pending request, for the frame sequence.
const CaptureRequest* gfx_capture_request();
void gfx_capture_done();
