// Boot configuration files from outside: the parser must stay inside its
// table and buffers whatever the bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/config.h"
#include "platform/config_internal.h"  // reaches into g_boot_config

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path = [] {
    char tmpl[] = "/tmp/config_fuzz_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    return std::string(tmpl);
  }();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  cfg_parse(path.c_str());
  for (const ConfigEntry& e : g_boot_config) {
    if (std::strlen(e.key) > 126 || std::strlen(e.value) > 126) __builtin_trap();
    int32_t v = 0;
    if (e.key[0]) cfg_get_int(e.key, &v);
  }
  for (const char* key : {"REGION", "CLIENTW", "CLIENTH", "MESSAGEBOX"}) cfg_get_int_or(key, 0);
  return 0;
}
