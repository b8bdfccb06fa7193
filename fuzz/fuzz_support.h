#pragma once
// What several fuzz targets set up once per process.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "compat/d3d9/d3d9_test_hooks.h"
#include "platform/error.h"
#include "render/display.h"
#include "render/display_internal.h"  // reaches into g_display
#include "render/vertex_arrays.h"
#include "resources/loader.h"
#include "resources/registry.h"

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

// The fatal ending of a load, thrown instead of ending the process.
struct FuzzFatalExit {};
inline void fuzz_throw_fatal(int) {
  throw FuzzFatalExit{};
}

// The targets that read resource sets: the display, a scratch data root and
// fatal endings that come back as exceptions.
struct FuzzSetHarness {
  std::string root;
  explicit FuzzSetHarness(const char* tag) {
    fuzz_start_display();
    root = fuzz_scratch_path(tag) + "/";
    std::filesystem::create_directories(root);
    err_set_terminator(fuzz_throw_fatal);
  }
  // Writes the input as the set "fuzz", brings the registry up with room in
  // every 3D pool and runs the loader over the set until it is done or ends
  // fatally. What the set registered stays until ldr_shutdown and
  // res_shutdown.
  void load(const uint8_t* data, size_t size, int32_t parameter) const {
    const std::string path = root + "fuzz.bin";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      if (size) std::fwrite(data, 1, size, f);
      std::fclose(f);
    }
    RegistryCapacities c = kRegistryCapacities;
    c.models = c.subsets = c.bones = 4;
    c.model_names = c.layer_names = c.bone_names = 256;
    c.skeletons = c.motions = c.colls = c.hits = c.cameras = 4;
    c.skeleton_data = c.motion_data = c.coll_data = c.hits_data = c.camera_data = 1 << 16;
    c.skeleton_names = c.motion_names = c.coll_names = c.hits_names = c.camera_names = 256;
    res_init_with(c);
    ldr_init();
    ldr_set_root(root.c_str(), 0);
    ldr_set_root(root.c_str(), 1);
    ldr_queue("fuzz", parameter);
    try {
      for (int guard = 0; ldr_step() != 0 && guard < 100000; ++guard) {
      }
    } catch (const FuzzFatalExit&) {
    }
  }
};
