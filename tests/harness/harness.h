#pragma once
// The scene harness: the picture tool's process entry, main loop, engine,
// software device and test facility, running one test scene chosen by name.
//
// How to add a scene: write tests/harness/scene_<name>.cpp with the scene's
// init, update and exit functions and one registrar at namespace scope,
//
//   namespace {
//   void init() { ... }
//   int32_t update() { ...; return 0; }  // non-zero ends the scene
//   void exit() { ... }
//   const HarnessSceneRegistrar reg{{"<name>", init, update, exit}};
//   }  // namespace
//
// The build picks the file up by itself; no other file changes. Run it with
// `scene-harness <name>` or SCENE_HARNESS_SCENE=<name> (the end-to-end tests
// use e2e_run_scene in tests/support/e2e_run.h). A scene that names a row of
// the program's own scene table instead (init, update and exit null) starts
// the scene runner at that row, for example the debug menu.
//
// The harness raises the registry's 3D capacities to kHarnessCapacities; the
// picture tool itself keeps its shipped ones.
#include <cstdint>
#include <string>

#include "resources/registry.h"

struct HarnessScene {
  const char* name;
  void (*init)();
  int32_t (*update)();
  void (*exit)();
  int32_t table_row = -1;  // >= 0: start the runner at this row of the table
  // Runs once at start-up, when the scene has been chosen and before the
  // engine's modules start (null: nothing to prepare).
  void (*prepare)() = nullptr;
};

// The row of the program's scene table a harness scene is put into. Its
// update returning non-zero hands over to the picture tool, as any scene does.
constexpr int32_t kHarnessSceneRow = 1;

// Room for the 3D scenes: the 2D pools as shipped, every 3D pool large.
constexpr RegistryCapacities kHarnessCapacities = {
    16,   128,     1024,  1024,  100, 1024, 16, 384,  // groups .. depths
    256,  65536,   65536, 65536,                      // models and their names
    4096,                                             // subsets
    8192,                                             // bones
    64,   4 << 20, 8192,                              // skeletons
    256,  8 << 20, 16384,                             // motions
    64,   8 << 20, 8192,                              // collision meshes
    64,   1 << 20, 8192,                              // hit spheres
    64,   1 << 20, 8192,                              // camera paths
};

struct HarnessSceneRegistrar {
  explicit HarnessSceneRegistrar(const HarnessScene& scene);
};

// The scene the harness runs, or null before start-up chose one.
const HarnessScene* harness_current_scene();

// Loads the resource set `set` from the folder `dir` (both data roots point
// there) through the real loader, to its end.
void harness_load_set(const std::string& dir, const char* set);
