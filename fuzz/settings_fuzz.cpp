// Fuzz target of the settings store: the input is the text of the first copy,
// guarded by a companion that matches it, so every line reaches the parser.
// The store must stay inside its buffers whatever the text, every copy it
// writes must carry the CRC of its bytes, and what it writes must read back
// to the same text (a second save changes nothing).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/fuzz_support.h"
#include "platform/settings.h"
#include "platform/settings_internal.h"  // reaches into g_opt_defaults

namespace {

std::string slurp(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

void spit(const std::string& path, const void* bytes, size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(bytes, 1, size, f);
    std::fclose(f);
  }
}

// Every save forces its files to disk, so the folder is in memory if it can be.
std::string work_base() {
  std::string dir = fuzz_scratch_path("settings_fuzz");
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir + "/SET";
}

bool companion_matches(const std::string& base, int k) {
  std::string crc = slurp(base + std::to_string(k) + ".CRC");
  if (crc.size() != 4) return false;
  uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= static_cast<uint32_t>(static_cast<uint8_t>(crc[i])) << (8 * i);
  return stored == opt_file_crc((base + std::to_string(k) + ".CFG").c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string base = work_base();
  const std::string cfg0 = base + "0.CFG";
  spit(cfg0, data, size);
  const uint32_t crc = crc32_update(data, size);
  const uint8_t bytes[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                            static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 24)};
  spit(base + "0.CRC", bytes, 4);
  std::remove((base + "1.CFG").c_str());
  std::remove((base + "1.CRC").c_str());

  opt_load(base.c_str(), g_opt_defaults, g_opt_default_count);
  opt_get_int_or("sndvol", 0);
  float f = 0;
  opt_get_float("sndvol", &f);
  opt_get_string("sndvol");
  const std::string first = slurp(cfg0);
  if (first != slurp(base + "1.CFG") || !companion_matches(base, 0) || !companion_matches(base, 1))
    __builtin_trap();
  opt_free();

  opt_load(base.c_str(), g_opt_defaults, g_opt_default_count);
  if (slurp(cfg0) != first) __builtin_trap();
  opt_free();
  return 0;
}
