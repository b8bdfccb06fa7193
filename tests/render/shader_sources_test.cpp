// The engine's shipped shader sources (data/bin/qxs) compiled by the real
// compiler at start-up on the software device: every vertex and pixel row
// gets its shader, and each row's constant table holds the constants that
// row works with.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "compat/d3d9/d3d9_test_hooks.h"
#include "compat/d3dx9/d3dx9.h"
#include "render/display.h"
#include "render/display_internal.h"  // reaches into g_display
#include "render/shader.h"
#include "render/states.h"

namespace {

std::set<std::string> constant_names(ID3DXConstantTable* t) {
  std::set<std::string> names;
  D3DXCONSTANTTABLE_DESC desc{};
  if (!t || FAILED(t->GetDesc(&desc))) return names;
  for (UINT i = 0; i < desc.Constants; ++i) {
    D3DXCONSTANT_DESC c{};
    UINT n = 1;
    if (SUCCEEDED(t->GetConstantDesc(t->GetConstant(nullptr, i), &c, &n))) names.insert(c.Name);
  }
  return names;
}

TEST(ShaderSources, StartUpFillsEveryRowFromTheShippedFiles) {
  // The software device: it takes a program only when it reads the tokens.
  IDirect3DDevice9* device = d3d9_test_create_device(16, 16);
  ASSERT_NE(device, nullptr);
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(DATA_DIR);
  std::memset(&g_display, 0, sizeof g_display);
  g_display.device = device;
  g_display.vs_supported = 1;
  g_display.ps_supported = 1;
  gfx_invalidate_states();
  shd_set_compile_fn(nullptr);
  shd_init();
  ShaderState* st = shd_state();

  // What each row reads, by the work it does: the skinned rows the palette,
  // the family rows their point lights (positions and count in the vertex
  // rows, colours and parameters in the pixel rows), the mode-0 row the
  // colours it lights with per vertex.
  using S = std::set<std::string>;
  const S base = {"m1", "m2", "v4", "v7", "v8"};
  auto plus = [](S a, const S& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  const S vertex[10] = {
      {},
      {"m1", "m2", "m3", "v5", "v6", "v7", "v8", "v9", "va", "vb"},
      base,
      plus(base, {"m3"}),
      plus(base, {"va", "ib"}),
      plus(base, {"m3", "va", "ib"}),
      plus(base, {"v5", "v6"}),
      plus(base, {"v5", "v6", "m3"}),
      plus(base, {"v5", "v6", "vadf", "iv"}),
      plus(base, {"v5", "v6", "vadf", "iv", "m3"}),
  };
  const S pixel[5] = {
      {},
      {"v1", "v2", "v3", "v4", "v5", "v6", "base"},
      {"v1", "v2", "v3", "v4", "v5", "v6", "base", "x", "xd"},
      {"v1", "v2", "v4", "v5", "base", "normals", "gloss"},
      {"v1", "v2", "v4", "v5", "base", "normals", "gloss", "gsg", "gd"},
  };
  for (int row = 1; row < kVsRowCount; ++row) {
    const ShaderSlot& s = st->slots[row];
    EXPECT_EQ(s.created, 1) << "vertex row " << row;
    EXPECT_NE(s.shader.vs, nullptr) << "vertex row " << row;
    EXPECT_EQ(constant_names(s.constants), vertex[row]) << "vertex row " << row;
  }
  for (int row = 1; row < kPsRowCount; ++row) {
    const ShaderSlot& s = st->slots[kVsRowCount + row];
    EXPECT_EQ(s.created, 1) << "pixel row " << row;
    EXPECT_NE(s.shader.ps, nullptr) << "pixel row " << row;
    EXPECT_EQ(constant_names(s.constants), pixel[row]) << "pixel row " << row;
  }
  shd_release();
  std::memset(&g_display, 0, sizeof g_display);
  device->Release();
  std::filesystem::current_path(saved);
}

}  // namespace
