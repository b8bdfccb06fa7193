// Fuzz target of the resource-set loader: the input is a set file, walked
// chunk by chunk through every handler with room in all 3D pools. A fatal
// ending is an expected outcome; reading or writing out of bounds is not.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "platform/error.h"
#include "resources/loader.h"
#include "resources/registry.h"

namespace {

struct FatalExit {};
void throw_fatal(int) { throw FatalExit{}; }

struct Harness {
  std::string root;
  Harness() {
    fuzz_start_display();
    root = fuzz_scratch_path("loader_fuzz") + "/";
    std::filesystem::create_directories(root);
    err_set_terminator(throw_fatal);
  }
};

RegistryCapacities roomy() {
  RegistryCapacities c = kRegistryCapacities;
  c.models = c.subsets = c.bones = 4;
  c.model_names = c.layer_names = c.bone_names = 256;
  c.skeletons = c.motions = c.colls = c.hits = c.cameras = 4;
  c.skeleton_data = c.motion_data = c.coll_data = c.hits_data = c.camera_data = 1 << 16;
  c.skeleton_names = c.motion_names = c.coll_names = c.hits_names = c.camera_names = 256;
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  std::string path = harness.root + "fuzz.bin";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  res_init_with(roomy());
  ldr_init();
  ldr_set_root(harness.root.c_str(), 0);
  ldr_set_root(harness.root.c_str(), 1);
  // The mip parameter takes the texture loads through both of their paths.
  ldr_queue("fuzz", size > 0 && (data[0] & 1) ? LDR_PARAM_MIPS : 0);
  try {
    for (int guard = 0; ldr_step() != 0 && guard < 100000; ++guard) {
    }
  } catch (const FatalExit&) {
  }
  ldr_shutdown();
  res_shutdown();
  return 0;
}
