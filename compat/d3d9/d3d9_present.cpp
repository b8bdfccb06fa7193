// Presentation: the back buffer scaled into the platform window, and the
// test facility's back-buffer dumps as PNG files.
#include <SDL.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "compat/d3d9/d3d9_internal.h"
#include "compat/d3d9/d3d9_pipeline.h"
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

namespace {

// Window events after which the window's contents must be pushed again
// even when the back buffer has not changed.
std::atomic<uint32_t> g_repaints{0};

int watch_window_events(void*, SDL_Event* e) {
  if (e->type == SDL_WINDOWEVENT) switch (e->window.event) {
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_SHOWN:
      case SDL_WINDOWEVENT_RESIZED:
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_RESTORED:
      case SDL_WINDOWEVENT_MAXIMIZED:
        g_repaints.fetch_add(1);
        break;
      default:
        break;
    }
  return 1;
}

struct Shown {
  SDL_Window* window = nullptr;
  SDL_Surface* surface = nullptr;
  uint32_t repaints = 0;
};
Shown g_shown;
std::mutex g_present_mutex;

// A back buffer of the window surface's size and a 32-bit layout goes in by
// rows shared among the raster threads; the converting blit would copy the
// whole frame on the presenting thread alone. The surface's unused byte of
// XRGB reads 0, as the blit leaves it.
struct SurfaceCopy {
  const Pixels* bb;
  uint8_t* dst;
  size_t dst_pitch;
  uint32_t keep;  // the bits of a texel the surface has
};
constexpr unsigned kCopyRows = 32;

void copy_rows(void* context, unsigned item) {
  const SurfaceCopy& c = *static_cast<const SurfaceCopy*>(context);
  const UINT y0 = item * kCopyRows, y1 = std::min<UINT>(y0 + kCopyRows, c.bb->height);
  for (UINT y = y0; y < y1; ++y) {
    const auto* from = reinterpret_cast<const uint32_t*>(c.bb->raw.data() + size_t{y} * c.bb->pitch);
    auto* to = reinterpret_cast<uint32_t*>(c.dst + size_t{y} * c.dst_pitch);
    if (c.keep == 0xFFFFFFFFu)
      std::memcpy(to, from, size_t{c.bb->width} * 4);
    else
      for (UINT x = 0; x < c.bb->width; ++x) to[x] = from[x] & c.keep;
  }
}

bool copy_to_surface(const Pixels& bb, SDL_Surface* dst, unsigned threads) {
  if (dst->w != static_cast<int>(bb.width) || dst->h != static_cast<int>(bb.height) || SDL_MUSTLOCK(dst) ||
      !dst->pixels)
    return false;
  uint32_t keep;
  if (dst->format->format == SDL_PIXELFORMAT_ARGB8888)
    keep = 0xFFFFFFFFu;
  else if (dst->format->format == SDL_PIXELFORMAT_RGB888)
    keep = 0x00FFFFFFu;
  else
    return false;
  SurfaceCopy c{&bb, static_cast<uint8_t*>(dst->pixels), static_cast<size_t>(dst->pitch), keep};
  run_items(threads, (bb.height + kCopyRows - 1) / kCopyRows, &copy_rows, &c);
  return true;
}

}  // namespace

void present_to_window(HWND window, const Pixels& bb, bool changed, unsigned threads) {
  if (!window) return;
  SDL_Window* w = win32_sdl_window(window);
  if (!w) return;
  std::lock_guard<std::mutex> guard(g_present_mutex);
  static bool prepared = [] {
    // The window surface of a software device is plain memory pushed to the
    // display; without this SDL may probe for an OpenGL driver first and
    // route the surface through a GL texture.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    SDL_AddEventWatch(&watch_window_events, nullptr);
    return true;
  }();
  (void)prepared;
  SDL_Surface* dst = SDL_GetWindowSurface(w);
  if (!dst) return;
  uint32_t repaints = g_repaints.load();
  // An unchanged back buffer on an undisturbed window is already on screen.
  if (!changed && g_shown.window == w && g_shown.surface == dst && g_shown.repaints == repaints) return;
  if (copy_to_surface(bb, dst, threads)) {
    if (SDL_UpdateWindowSurface(w) == 0) g_shown = Shown{w, dst, repaints};
    return;
  }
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
  if (SDL_UpdateWindowSurface(w) == 0) g_shown = Shown{w, dst, repaints};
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
