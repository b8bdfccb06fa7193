// Fuzz target of the picture tool's texture path: the input is a picture file
// loaded as the tool loads a photograph (tex_load_file into the registry with
// no mip chain, which takes a JPEG through the streaming load), then read
// back. Any input either gives a texture of its reported size or no texture.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/fuzz_support.h"
#include "render/texture.h"
#include "resources/registry.h"
#include "resources/texture_pool.h"

namespace {

struct Harness {
  std::string path = fuzz_scratch_path("texture_fuzz") + ".img";
  Harness() { fuzz_start_display(); }
};

uint32_t be16(const uint8_t* p) {
  return uint32_t(p[0]) << 8 | p[1];
}

// The frame size a JPEG declares, or 0 when no frame header is found; a
// fuzzing pace cannot afford decoding pictures of tens of millions of pixels.
uint64_t jpeg_declared_pixels(const uint8_t* data, size_t size) {
  for (size_t at = 2; at + 9 <= size;) {
    if (data[at] != 0xFF) return 0;
    const uint8_t marker = data[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return uint64_t(be16(data + at + 5)) * be16(data + at + 7);
    at += 2 + be16(data + at + 2);
  }
  return 0;
}

constexpr uint64_t kMaxPixels = uint64_t(1) << 22;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness harness;
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8 && jpeg_declared_pixels(data, size) > kMaxPixels)
    return 0;
  if (size >= 24 && std::memcmp(data, "\x89PNG", 4) == 0 &&
      uint64_t(be16(data + 18)) * be16(data + 22) > kMaxPixels)  // the low halves of the IHDR sides
    return 0;
  if (FILE* f = std::fopen(harness.path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  res_init_with(kRegistryCapacities);
  PoolMark mark;
  res_mark(&mark);
  ResourceId id = tex_load_file("img", harness.path.c_str(), 0);
  if (id != 0) {
    const TextureObject* tex = res_texture_object(id);
    if (!tex || !tex->texture || tex->width <= 0 || tex->height <= 0) __builtin_trap();
    tex_read_pixel(id, 0, 0);
    tex_read_pixel(id, tex->width - 1, tex->height - 1);
  }
  res_release(&mark);
  res_shutdown();
  return 0;
}
