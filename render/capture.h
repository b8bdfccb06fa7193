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

// Allocates the canvas, then opens the output (a file beside file_name that
// takes its name when the picture is complete) and writes the headers. Null
// when any of it fails; when only the canvas could be had it stays allocated
// until gfx_bmp_end. No file is made when the canvas cannot be allocated.
FILE* gfx_bmp_begin(const char* file_name, int width, int height);
void gfx_request_capture(int tile_x, int tile_y, int tile_width, int tile_height);
void gfx_capture_tile(IDirect3DSurface9* surface, int tile_x, int tile_y);
// Writes the canvas, forces it to the disk, closes the file and puts it in
// the chosen name's place; frees the canvas. True only when all of that
// succeeded; otherwise the unfinished file is removed and the chosen name
// keeps what it held before.
bool gfx_bmp_end();
// Why the last gfx_bmp_begin or gfx_bmp_end failed, in the system's words
// ("No space left on device"); empty when it did not fail or no reason is
// known.
const char* gfx_bmp_failure();
// Ends a capture without writing it (the program stops in the middle of a
// save): the unfinished file is removed and the canvas freed.
void gfx_bmp_cancel();

// The pending request, for the frame sequence.
const CaptureRequest* gfx_capture_request();
void gfx_capture_done();
