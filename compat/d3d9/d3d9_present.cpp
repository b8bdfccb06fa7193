// Presentation: the back buffer scaled into the platform window, and the
// test facility's back-buffer dumps as PNG files.
#include <SDL.h>
#include <png.h>

#include <cstdio>
#include <vector>

#include "compat/d3d9/d3d9_internal.h"
#include "compat/win32/sdl_bridge.h"
#include "compat/win32/test_facility.h"

namespace d3d9sw {

bool window_client_size(HWND window, UINT* width, UINT* height) {
  if (!window) return false;
  SDL_Window* w = win32_sdl_window(window);
  if (!w) return false;
  int cw = 0, ch = 0;
  SDL_GetWindowSize(w, &cw, &ch);
  if (cw <= 0 || ch <= 0) return false;
  *width = static_cast<UINT>(cw);
  *height = static_cast<UINT>(ch);
  return true;
}

void present_to_window(HWND window, const Pixels& bb) {
  if (!window) return;
  SDL_Window* w = win32_sdl_window(window);
  if (!w) return;
  SDL_Surface* dst = SDL_GetWindowSurface(w);
  if (!dst) return;
  SDL_Surface* src = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<uint8_t*>(bb.raw.data()), static_cast<int>(bb.width), static_cast<int>(bb.height), 32,
      static_cast<int>(bb.pitch), SDL_PIXELFORMAT_ARGB8888);
  if (!src) return;
  SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
  if (dst->w == static_cast<int>(bb.width) && dst->h == static_cast<int>(bb.height))
    SDL_BlitSurface(src, nullptr, dst, nullptr);
  else
    SDL_BlitScaled(src, nullptr, dst, nullptr);
  SDL_FreeSurface(src);
  SDL_UpdateWindowSurface(w);
}

namespace {
bool write_png(const char* path, const Pixels& bb) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  std::vector<uint8_t> row(static_cast<size_t>(bb.width) * 3);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, bb.width, bb.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (UINT y = 0; y < bb.height; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(bb.raw.data() + static_cast<size_t>(y) * bb.pitch);
    for (UINT x = 0; x < bb.width; ++x) {
      row[x * 3 + 0] = static_cast<uint8_t>(src[x] >> 16);
      row[x * 3 + 1] = static_cast<uint8_t>(src[x] >> 8);
      row[x * 3 + 2] = static_cast<uint8_t>(src[x]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}
}  // namespace

void present_dump(const Pixels& bb) {
  const char* path = tf_note_present();
  if (path && *path) write_png(path, bb);
}

}  // namespace d3d9sw
