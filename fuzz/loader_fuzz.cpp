// Fuzz target of the resource-set loader: the input is a set file, walked
// chunk by chunk through every handler with room in all 3D pools. A fatal
// ending is an expected outcome; reading or writing out of bounds is not.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "resources/loader.h"
#include "resources/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const FuzzSetHarness harness("loader_fuzz");
  // The mip parameter takes the texture loads through both of their paths.
  harness.load(data, size, size > 0 && (data[0] & 1) ? LDR_PARAM_MIPS : 0);
  ldr_shutdown();
  res_shutdown();
  return 0;
}
