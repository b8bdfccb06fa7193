// The scene harness's start-up: the scenes register themselves while the
// program is loaded; the registry's boot hook, which runs inside the engine's
// start before the scene runner starts, picks the scene by name, puts it into
// the scene table and raises the 3D capacities.
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/scene_runner.h"
#include "platform/scene_runner_internal.h"  // reaches into the scene table
#include "resources/loader.h"

namespace {

std::vector<HarnessScene>& scenes() {
  static std::vector<HarnessScene> list;
  return list;
}

const HarnessScene* g_current = nullptr;

// The first program argument, else SCENE_HARNESS_SCENE.
std::string requested_name() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t end_of_program = all.find('\0');
  if (end_of_program != std::string::npos && end_of_program + 1 < all.size()) {
    return all.c_str() + end_of_program + 1;
  }
  const char* env = std::getenv("SCENE_HARNESS_SCENE");
  return env ? env : "";
}

[[noreturn]] void refuse(const std::string& name) {
  std::fprintf(stderr, "scene-harness: no scene named \"%s\"; the scenes are:\n", name.c_str());
  for (const HarnessScene& s : scenes()) std::fprintf(stderr, "  %s\n", s.name);
  std::exit(2);
}

void boot(RegistryCapacities* caps) {
  *caps = kHarnessCapacities;
  if (g_current) return;  // the registry may come up again (a device reset)
  std::string name = requested_name();
  for (const HarnessScene& s : scenes()) {
    if (name == s.name) g_current = &s;
  }
  if (!g_current) refuse(name);
  if (g_current->prepare) g_current->prepare();
  if (g_current->table_row >= 0) {
    scn_set_start_row(g_current->table_row);
  } else {
    g_scene_table[kHarnessSceneRow] = {g_current->init, g_current->update, g_current->exit};
    scn_set_start_row(kHarnessSceneRow);
  }
}

const struct BootHookInstaller {
  BootHookInstaller() { res_set_boot_hook(boot); }
} g_installer;

}  // namespace

HarnessSceneRegistrar::HarnessSceneRegistrar(const HarnessScene& scene) {
  scenes().push_back(scene);
}

const HarnessScene* harness_current_scene() {
  return g_current;
}

void harness_load_set(const std::string& dir, const char* set) {
  ldr_set_root(dir.c_str(), 0);
  ldr_set_root(dir.c_str(), 1);
  ldr_queue(set, 0);
  while (ldr_step()) {
  }
}
