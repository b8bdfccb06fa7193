#pragma once
// Shared helpers of the resource tests: fatal endings caught as exceptions,
// and registry capacities large enough for the 3D pools.
#include <gtest/gtest.h>

#include "platform/error.h"
#include "platform/error_internal.h"  // reaches into g_fatal_error
#include "resources/registry.h"

struct FatalExit {
  int exit_code;
};

inline void throw_fatal(int exit_code) {
  throw FatalExit{exit_code};
}

// Runs f with err_fatal turned into an exception; the fatal sub-code it ended
// with, or -1 when it returned normally.
template <class F>
int fatal_sub_code(F&& f) {
  err_set_terminator(throw_fatal);
  g_fatal_error = {};
  int result = -1;
  try {
    f();
  } catch (const FatalExit& e) {
    EXPECT_EQ(e.exit_code, 1);
    EXPECT_EQ(g_fatal_error.code, 1);
    EXPECT_EQ(g_fatal_error.detail, 0);
    result = g_fatal_error.sub_code;
  }
  err_set_terminator(nullptr);
  return result;
}

// Room for several entries in every 3D pool.
inline RegistryCapacities large_capacities() {
  RegistryCapacities c = kRegistryCapacities;
  c.models = c.subsets = c.bones = 8;
  c.model_names = c.layer_names = c.bone_names = 1024;
  c.skeletons = c.motions = c.colls = c.hits = c.cameras = 8;
  c.skeleton_data = c.motion_data = c.coll_data = c.hits_data = c.camera_data = 8192;
  c.skeleton_names = c.motion_names = c.coll_names = c.hits_names = c.camera_names = 1024;
  return c;
}

#include <cstring>

#include "compat/d3d9/d3d9_test_hooks.h"
#include "render/display.h"
#include "render/display_internal.h"  // reaches into g_display
#include "render/vertex_arrays.h"

// A software device in the display record with the render resources built
// on it, and the registry brought up on it with the given capacities.
class DeviceRegistry : public ::testing::Test {
 protected:
  void SetUp() override { open(large_capacities()); }
  void TearDown() override { close(); }

  void open(const RegistryCapacities& caps) {
    open_device();
    res_init_with(caps);
  }

  // The device and the render resources, without the registry.
  void open_device() {
    std::memset(&g_display, 0, sizeof g_display);
    device_ = d3d9_test_create_device(64, 64);
    ASSERT_NE(device_, nullptr);
    g_display.device = device_;
    g_display.max_targets = 1;
    gres_init();
  }

  void close() {
    if (!device_) return;
    res_shutdown();
    gres_term();
    device_->Release();
    device_ = nullptr;
    std::memset(&g_display, 0, sizeof g_display);
  }

  IDirect3DDevice9* device_ = nullptr;
};
