#include "render/capture.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compat/win32/windows.h"
#include "platform/shell.h"

namespace {

BmpCanvas g_canvas;
CaptureRequest g_request;
// The picture is written to a file beside the chosen name and takes the name
// only when it is complete, so a save that fails or is cut short never leaves
// a truncated picture where the old one was.
std::string g_final_path;
std::string g_temp_path;
// Why the last begin or end failed, in the system's words.
std::string g_failure;

void note_failure(int error) {
  g_failure = std::strerror(error);
}

constexpr char kDepthCaption[] = "画面の色数設定のエラー";
constexpr char kDepthText[] = "画面のプロパティで、「画面の色」を32bitに設定する必要があります。";

size_t stride_of(int32_t width) {
  return static_cast<size_t>((3 * width + 3) / 4) * 4;
}

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void free_canvas() {
  std::free(g_canvas.buffer);
  g_canvas.buffer = nullptr;
}

// Closes and removes the unfinished file, if any.
void discard_file() {
  if (g_canvas.file) std::fclose(g_canvas.file);
  g_canvas.file = nullptr;
  if (!g_temp_path.empty()) win_remove_file(g_temp_path.c_str());
  g_temp_path.clear();
  g_final_path.clear();
}

}  // namespace

FILE* gfx_bmp_begin(const char* file_name, int width, int height) {
  discard_file();
  free_canvas();
  g_failure.clear();
  g_canvas.width = 0;
  g_canvas.height = 0;
  if (width <= 0 || height <= 0) return nullptr;

  g_canvas.width = width;
  g_canvas.height = height;
  // Zero-filled: parts no tile covers and the row padding must not carry
  // whatever the heap held into the user's file.
  g_canvas.buffer = static_cast<uint8_t*>(
      std::calloc(3 * (static_cast<size_t>(width) + 1), static_cast<size_t>(height) + 1));
  // Without a canvas there is nothing to save: no file is made.
  if (!g_canvas.buffer) {
    note_failure(ENOMEM);
    return nullptr;
  }
  if (!file_name) return nullptr;
  FILE* file = win_fopen_temp_beside(file_name, &g_temp_path);
  if (!file) {
    note_failure(errno);
    return nullptr;
  }
  g_canvas.file = file;
  g_final_path = file_name;

  const size_t stride = stride_of(width);
  uint8_t header[BMP_HEADER_SIZE] = {};
  header[0] = 'B';
  header[1] = 'M';
  put32(header + 2, static_cast<uint32_t>(stride * static_cast<size_t>(height) + BMP_HEADER_SIZE));
  put32(header + 10, BMP_HEADER_SIZE);
  put32(header + 14, 40);
  put32(header + 18, static_cast<uint32_t>(width));
  put32(header + 22, static_cast<uint32_t>(height));
  put16(header + 26, 1);
  put16(header + 28, 24);
  put32(header + 38, 11800);
  put32(header + 42, 11800);
  if (std::fwrite(header, 1, sizeof header, file) != sizeof header) {
    note_failure(errno);
    discard_file();
    return nullptr;
  }
  return file;
}

void gfx_request_capture(int tile_x, int tile_y, int tile_width, int tile_height) {
  g_request.tile_x = tile_x;
  g_request.tile_y = tile_y;
  g_request.tile_width = tile_width;
  g_request.tile_height = tile_height;
  g_request.pending = 1;
}

// Tiles are numbered from the top-left of the picture, as the save command
// requests them, and each takes the top-left part of the presented surface.
// Canvas rows are stored bottom row first, so picture row p is canvas row
// height - 1 - p.
void gfx_capture_tile(IDirect3DSurface9* surface, int tile_x, int tile_y) {
  if (!surface) return;
  D3DSURFACE_DESC desc{};
  if (FAILED(surface->GetDesc(&desc))) return;
  if (desc.Format != D3DFMT_A8R8G8B8 && desc.Format != D3DFMT_X8R8G8B8) {
    if (tile_x == 0 && tile_y == 0) MessageBoxA(nullptr, kDepthText, kDepthCaption, MB_OK);
    return;
  }
  D3DLOCKED_RECT locked{};
  if (FAILED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return;

  if (g_canvas.file && g_canvas.buffer && locked.pBits && locked.Pitch > 0) {
    const size_t pitch = static_cast<size_t>(locked.Pitch);
    const size_t bytes = pitch * desc.Height;
    auto* copy = static_cast<uint8_t*>(std::malloc(bytes));
    if (copy) {
      std::memcpy(copy, locked.pBits, bytes);
      const int64_t sw = desc.Width, sh = desc.Height;
      const int64_t rows = sh < g_request.tile_height ? sh : g_request.tile_height;
      const int64_t cols = sw < g_request.tile_width ? sw : g_request.tile_width;
      const int64_t x0 = static_cast<int64_t>(shell_client_width()) * tile_x;
      const int64_t y0 = static_cast<int64_t>(shell_client_height()) * tile_y;
      const size_t stride = stride_of(g_canvas.width);
      for (int64_t t = 0; t < rows; ++t) {
        const int64_t picture_row = y0 + t;
        if (picture_row < 0 || picture_row >= g_canvas.height) continue;
        uint8_t* dest = g_canvas.buffer + stride * static_cast<size_t>(g_canvas.height - 1 - picture_row);
        const uint8_t* src = copy + pitch * static_cast<size_t>(t);
        for (int64_t j = 0; j < cols; ++j) {
          const int64_t x = x0 + j;
          if (x < 0 || x >= g_canvas.width) continue;
          std::memcpy(dest + 3 * static_cast<size_t>(x), src + 4 * static_cast<size_t>(j), 3);
        }
      }
      std::free(copy);
    }
  }
  surface->UnlockRect();
}

bool gfx_bmp_end() {
  bool saved = false;
  if (g_canvas.file) {
    const size_t bytes = stride_of(g_canvas.width) * static_cast<size_t>(g_canvas.height);
    // The first step that fails gives the reason.
    int error = 0;
    if (!g_canvas.buffer || std::fwrite(g_canvas.buffer, 1, bytes, g_canvas.file) != bytes)
      error = g_canvas.buffer ? errno : ENOMEM;
    if (!win_fcommit(g_canvas.file) && !error) error = errno;
    if (std::fclose(g_canvas.file) != 0 && !error) error = errno;
    g_canvas.file = nullptr;
    // Only a complete file replaces the chosen name.
    if (!error && !win_replace_file(g_temp_path.c_str(), g_final_path.c_str())) error = errno;
    saved = !error;
    if (saved)
      g_temp_path.clear();
    else
      note_failure(error ? error : EIO);
    discard_file();
  }
  free_canvas();
  return saved;
}

const char* gfx_bmp_failure() {
  return g_failure.c_str();
}

void gfx_bmp_cancel() {
  discard_file();
  free_canvas();
}

const CaptureRequest* gfx_capture_request() {
  return &g_request;
}

void gfx_capture_done() {
  g_request.pending = 0;
}
