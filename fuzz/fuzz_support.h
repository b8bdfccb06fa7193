#pragma once
// What several fuzz targets set up once per process.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "compat/d3d9/d3d9_test_hooks.h"
#include "render/display.h"
#include "render/display_internal.h"  // reaches into g_display
#include "render/vertex_arrays.h"

// The display the texture loads need: the software device, 64 x 64.
inline void fuzz_start_display() {
  IDirect3DDevice9* device = d3d9_test_create_device(64, 64);
  std::memset(&g_display, 0, sizeof g_display);
  g_display.device = device;
  g_display.max_targets = 1;
  gres_init();
}

// A scratch name of this process, in memory where /dev/shm exists (the
// targets write a file or more per input).
inline std::string fuzz_scratch_path(const std::string& tag) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
  return (dir / (tag + "_" + std::to_string(getpid()))).string();
}
