/*
 * Drives the shader manager against a fake device and a compile double, so that shader rows,
 * bindings and uploaded constants can be read back from recordings. The main fixture points the
 * global display record at the fake device, works inside a temporary folder and starts the manager
 * through one helper, which sets the support flags, runs the initialisation and empties the call
 * log. Tests then make draws with shd_select and compare three things: the manager's own state
 * record, the device's call log and the constant tables the double handed out. Vertex rows and
 * pixel rows share one slot array, with the pixel rows after the vertex rows. The format and
 * vector helper tests use no fixture, because they call functions that need no device.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "math/matrix.h"
#include "platform/config.h"
#include "platform/config_internal.h"  // reaches into g_boot_config
#include "render/display.h"
#include "render/display_internal.h"  // reaches into g_display
#include "render/shader.h"
#include "render/states.h"
#include "render/vertex_arrays.h"
#include "scene/anim.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/model3d.h"
#include "scene/point_light.h"
#include "support/shader_fakes.h"
#include "support/temp_dir.h"

namespace {

using shader_test::CompileDouble;
using shader_test::FakeShaderDevice;
using shader_test::RecordingConstantTable;
using shader_test::ShaderCall;

// Matrices here act on row vectors, so the offset sits in row 3 and "A followed by B" is the
// product A x B. The expected numbers in the constant and palette tests rest on this layout.
Matrix4 translation(float x, float y, float z) {
  Matrix4 m;
  mtx_identity(&m);
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

Matrix4 scaling(float s) {
  Matrix4 m;
  mtx_identity(&m);
  m.m[0][0] = m.m[1][1] = m.m[2][2] = s;
  return m;
}

// A failed ASSERT leaves this helper but not the test that called it. A null call is therefore
// reported without being dereferenced, and the caller's remaining checks still run.
void expect_values(const shader_test::ConstantCall* call, const std::vector<float>& want) {
  ASSERT_NE(call, nullptr);
  ASSERT_EQ(call->values.size(), want.size()) << call->name;
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_FLOAT_EQ(call->values[i], want[i]) << call->name << "[" << i << "]";
}

// Lighting is the first argument and fog the fourth. Each of these two helpers passes 0 in the
// other's place, so a test cannot combine them to request both at once.
void set_lighting_requested(int on) {
  gfx_set_state_group(on, 0, 7, 0, 0, 2, 0, 5, 0);
}
void set_fog_requested(int on) {
  gfx_set_state_group(0, 0, 7, on, 0, 2, 0, 5, 0);
}

// The shader manager on a device that can create shaders, started inside a
// folder that holds the default shader folder, with the compile double in
// place of the HLSL compiler.
class ShaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The working folder belongs to the whole process, so it is saved before the move into the
    // temporary folder and put back in TearDown, before dir_ is destroyed.
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::create_directories(dir_.path() / "bin" / "qxs");
    std::filesystem::current_path(dir_.path());
    // The record is zeroed before the device pointer goes in; the other order would wipe the
    // pointer again.
    std::memset(&g_display, 0, sizeof g_display);
    g_display.device = &device_;
    gfx_invalidate_states();
    CompileDouble::reset();
    // The double has to be in place before start() runs shd_init, which already compiles the rows
    // when shaders are supported.
    shd_set_compile_fn(&CompileDouble::compile);
    shader_test::g_live_objects = 0;
  }

  void TearDown() override {
    // The start-up test has already released the manager itself, so there this is a second release
    // in a row. It also comes before g_display is cleared and while device_ still exists.
    shd_release();
    shd_set_compile_fn(nullptr);
    std::memset(&g_display, 0, sizeof g_display);
    std::filesystem::current_path(saved_cwd_);
  }

  // Starts the manager with or without shader support.
  ShaderState* start(bool shaders) {
    // Both flags are set before shd_init, because they decide whether it builds declarations and
    // compiles shaders at all.
    g_display.vs_supported = shaders;
    g_display.ps_supported = shaders;
    shd_init();
    // Drops the calls made during start-up, so counts and last values in a test come from its own
    // draws.
    device_.calls.clear();
    return shd_state();
  }

  // Takes a slot index, not a row: pixel row r is at kVsRowCount + r, so table(11) is pixel row 1
  // and table(14) pixel row 4. The cast holds because the installed compile double supplies the
  // tables.
  RecordingConstantTable* table(int slot) {
    return static_cast<RecordingConstantTable*>(shd_state()->slots[slot].constants);
  }

  TempDir dir_;
  std::filesystem::path saved_cwd_;
  FakeShaderDevice device_;
};

TEST_F(ShaderTest, StartUpBuildsDeclarationsAndCompilesEveryRowInTheShaderFolder) {
  const std::filesystem::path before = std::filesystem::current_path();
  ShaderState* st = start(true);

  EXPECT_EQ(device_.declarations_created, kVertexFormatCount);
  for (IDirect3DVertexDeclaration9* d : st->decls) EXPECT_NE(d, nullptr);

  // Rows 0 are fixed function: created, without a shader and uncompiled.
  ASSERT_EQ(CompileDouble::requests.size(), 9u + 4u);
  // Requests 0 to 8 are vertex rows 1 to 9 and requests 9 to 12 are pixel rows 1 to 4. For
  // example, i = 9 gives 9 - 8 = 1 and the name .\p01. The name takes five characters and its
  // terminator, which fits the eight bytes.
  for (size_t i = 0; i < CompileDouble::requests.size(); ++i) {
    const auto& r = CompileDouble::requests[i];
    const bool vertex = i < 9;
    char file[8];
    std::snprintf(file, sizeof file, ".\\%c%02d", vertex ? 'v' : 'p',
                  static_cast<int>(vertex ? i + 1 : i - 8));
    EXPECT_EQ(r.file, file);
    EXPECT_EQ(r.entry, vertex ? "VM" : "PM");
    EXPECT_EQ(r.profile, vertex ? "vs_1_1" : "ps_2_0");
  }
  for (int slot = 0; slot < kShaderSlotCount; ++slot) {
    EXPECT_EQ(st->slots[slot].created, 1) << slot;
    // Slots 0 and kVsRowCount are the two fixed-function rows. They count as created although
    // their handle is null, so a null handle alone does not mean that a slot failed.
    const bool fixed = slot == 0 || slot == kVsRowCount;
    EXPECT_EQ(st->slots[slot].shader.vs == nullptr, fixed) << slot;
  }
  EXPECT_EQ(std::filesystem::current_path(), before);

  // The bind callbacks look the handles up in table order: the common
  // constants, then the family's own.
  using V = std::vector<std::string>;
  const V vs_common = {"m1", "m2", "m3", "v4", "v5", "v6", "v7", "v8", "v9", "va", "vb"};
  const V ps_common = {"v1", "v2", "v3", "v4", "v5", "v6"};
  auto plus = [](V a, const V& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  EXPECT_EQ(table(1)->lookups, vs_common);
  // "va" appears twice on purpose: once among the common constants and once as the family's own.
  // Both lookups go by the same name, so the list has to keep the repeat.
  EXPECT_EQ(table(3)->lookups, plus(vs_common, {"va", "ib"}));
  EXPECT_EQ(table(9)->lookups, plus(vs_common, {"vadf", "iv"}));
  EXPECT_EQ(table(11)->lookups, plus(ps_common, {"x", "xd", "zx"}));
  EXPECT_EQ(table(14)->lookups, plus(ps_common, {"gsg", "gd", "fgs"}));

  // Release hands back every shader, declaration and constant table.
  shd_release();
  EXPECT_EQ(shader_test::g_live_objects, 0);
  for (const RecordingConstantTable& t : CompileDouble::tables) EXPECT_EQ(t.refs, 0);
  for (int slot = 0; slot < kShaderSlotCount; ++slot) EXPECT_EQ(st->slots[slot].created, 0);
}

TEST_F(ShaderTest, CompileOrCreationFailureLeavesTheSlotEmptyAndReleasesEverything) {
  // Starting without shader support compiles nothing, so the single compile calls below are the
  // only ones the double sees.
  start(false);
  CompileDouble::fail = true;
  shd_compile_vs(1, 1);
  EXPECT_EQ(shd_state()->slots[1].created, 0);
  EXPECT_EQ(shd_state()->slots[1].shader.vs, nullptr);
  EXPECT_EQ(shader_test::g_live_objects, 0);  // the error text was released

  CompileDouble::fail = false;
  // Now compilation succeeds and the device refuses the shader. By then a code buffer and a
  // constant table both exist, and both have to be given back.
  device_.fail_shaders = true;
  shd_compile_ps(11, 1);
  EXPECT_EQ(shd_state()->slots[11].created, 0);
  EXPECT_EQ(shd_state()->slots[11].constants, nullptr);
  EXPECT_EQ(shader_test::g_live_objects, 0);  // the code buffer was released
  // One table in all: the failed compile above produced none, and the one made for slot 11 must be
  // back at zero references.
  ASSERT_EQ(CompileDouble::tables.size(), 1u);
  EXPECT_EQ(CompileDouble::tables[0].refs, 0);
}

TEST_F(ShaderTest, CompilingRestoresTheWorkingFolderWhateverTheShaderFolderDepth) {
  // The default folder is two levels deep and this one is a single level. Going back up by a fixed
  // number of steps would end in the wrong place for one of them.
  std::filesystem::create_directories(dir_.path() / "one");
  ConfigEntry saved = g_boot_config[0];
  std::snprintf(g_boot_config[0].key, CFG_FIELD_SIZE, "SHPATH");
  std::snprintf(g_boot_config[0].value, CFG_FIELD_SIZE, "one");
  const std::filesystem::path before = std::filesystem::current_path();
  start(true);
  // The entry is global, so it is put back as soon as start-up has read it and does not reach
  // later tests.
  g_boot_config[0] = saved;
  EXPECT_EQ(CompileDouble::requests.size(), 13u);
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(ShaderTest, WithoutShaderSupportNothingIsBuiltAndDrawsUseTheFvfWithoutTheTangentBit) {
  ShaderState* st = start(false);
  EXPECT_TRUE(CompileDouble::requests.empty());
  EXPECT_EQ(device_.declarations_created, 0);

  // Format 8 is position, normal, colour, tangent and one texture set; the
  // fixed-function pipeline must not see the tangent as a specular colour.
  ASSERT_NE(shd_select(1, nullptr, 0, 8, nullptr, nullptr, nullptr, nullptr, 1.0f, nullptr, 0), nullptr);
  // 0x152 is position 0x002, normal 0x010, diffuse 0x040 and one texture set 0x100. With the bit
  // 0x080, which marks the tangent here and specular in Direct3D, it would be 0x1D2.
  EXPECT_EQ(device_.last(ShaderCall::SetFVF), 0x152u);
  EXPECT_EQ(device_.last(ShaderCall::SetVertexShader), 0u);
  EXPECT_EQ(device_.last(ShaderCall::SetPixelShader), 0u);
  EXPECT_EQ(device_.count(ShaderCall::SetVertexDeclaration), 0);
  // The row choice is recorded even without shader support: mode 1 without lights still picks rows
  // 2 and 1, while null shaders are bound.
  EXPECT_EQ(st->last_vs, 2);
  EXPECT_EQ(st->last_ps, 1);
}

// One draw and the rows it must pick; vs and ps are rows within their own tables, not slot
// indices.
struct RowCase {
  int mode;
  int lighting;  // the state cache's lighting-requested entry
  int lights;
  bool skinned;
  int vs, ps;
};

TEST_F(ShaderTest, RowChoiceByModeLightsAndSkinning) {
  // A draw is lit when lighting is requested and it has at least one light. Mode 0 gives vertex
  // row 0, or 1 when skinned, and pixel row 0. Modes 1 and 2 give vertex row 2 + 4 x (mode - 1) +
  // 2 if lit + 1 if skinned, and pixel row 2 x mode - 1, plus 1 if lit. For {2, 0, 3, true} that
  // is 2 + 4 + 0 + 1 = 7 and pixel row 3.
  const RowCase cases[] = {
      {0, 1, 3, false, 0, 0}, {0, 1, 0, true, 1, 0}, {1, 1, 0, false, 2, 1}, {1, 1, 1, false, 4, 2},
      {1, 0, 1, false, 2, 1}, {1, 1, 2, true, 5, 2}, {1, 0, 2, true, 3, 1},  {2, 1, 0, false, 6, 3},
      {2, 1, 3, false, 8, 4}, {2, 0, 3, true, 7, 3}, {2, 1, 1, true, 9, 4},
  };
  ShaderState* st = start(true);
  PointLight light_store[3] = {};
  PointLight* lights[3] = {&light_store[0], &light_store[1], &light_store[2]};
  AnimInstance anim = {};
  for (const RowCase& c : cases) {
    set_lighting_requested(c.lighting);
    device_.calls.clear();
    ASSERT_EQ(shd_select(c.mode, nullptr, 0, 3, nullptr, nullptr, nullptr, c.skinned ? &anim : nullptr, 1.0f,
                         lights, c.lights),
              st);
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " lighting " << c.lighting << " lights "
                                    << c.lights << " skinned " << c.skinned);
    EXPECT_EQ(st->last_vs, c.vs);
    EXPECT_EQ(st->last_ps, c.ps);
    // The count is kept as passed even when the chosen row ignores the lights, as with mode 0 and
    // three lights.
    EXPECT_EQ(shd_light_count(), c.lights);
    // The device gets the chosen slots' shaders; row 0 is fixed function.
    EXPECT_EQ(device_.last(ShaderCall::SetVertexShader),
              reinterpret_cast<uint64_t>(st->slots[c.vs].shader.vs));
    EXPECT_EQ(device_.last(ShaderCall::SetPixelShader),
              reinterpret_cast<uint64_t>(st->slots[kVsRowCount + c.ps].shader.ps));
    // Vertex row 0 describes its vertices by FVF and the other rows by declaration. 0x112 is the
    // code of format 3, the format used for each draw here.
    if (c.vs == 0)
      EXPECT_EQ(device_.last(ShaderCall::SetFVF), 0x112u);
    else
      EXPECT_EQ(device_.last(ShaderCall::SetVertexDeclaration), reinterpret_cast<uint64_t>(st->decls[3]));
  }
}

// A bad count changes nothing; a mode above 2 answers null too, but the draw
// gets the fixed-function row in its own vertex format (format 8 here, not
// format 3 of the previous draw), fixed function becomes the current mode
// for the draws that repeat it, and the constants stay.
TEST_F(ShaderTest, ModeAboveTwoDrawsFixedFunctionInItsOwnFormatAndBadCountChangesNothing) {
  ShaderState* st = start(true);
  ASSERT_NE(shd_select(2, nullptr, 0, 3, nullptr, nullptr, nullptr, nullptr, 1.0f, nullptr, 0), nullptr);
  device_.calls.clear();
  // The world matrix and the scalar 5.0 differ from what the first draw passed. If a refused call
  // stored its arguments too early, the checks on st->world and st->scalar below would show it.
  const Matrix4 world = translation(1, 2, 3);
  EXPECT_EQ(shd_select(1, nullptr, 4, 3, &world, nullptr, nullptr, nullptr, 5.0f, nullptr, 0), nullptr);
  EXPECT_EQ(shd_select(1, nullptr, -1, 3, &world, nullptr, nullptr, nullptr, 5.0f, nullptr, 0), nullptr);
  EXPECT_TRUE(device_.calls.empty());
  EXPECT_EQ(st->last_vs, 6);

  EXPECT_EQ(shd_select(3, nullptr, 0, 8, &world, nullptr, nullptr, nullptr, 5.0f, nullptr, 0), nullptr);
  EXPECT_EQ(device_.last(ShaderCall::SetFVF), 0x152u);
  EXPECT_EQ(device_.last(ShaderCall::SetVertexShader), 0u);
  EXPECT_EQ(device_.last(ShaderCall::SetPixelShader), 0u);
  EXPECT_EQ(st->last_vs, 0);
  EXPECT_EQ(st->last_ps, 0);
  EXPECT_EQ(st->mode, 0);
  EXPECT_EQ(st->world, nullptr);
  EXPECT_EQ(st->scalar, 1.0f);
  device_.calls.clear();
  // Mode -1 repeats the current mode, which is now 0. This call returns the state record, unlike
  // the mode 3 call that led here.
  ASSERT_EQ(shd_select(-1, nullptr, 0, 8, nullptr, nullptr, nullptr, nullptr, 1.0f, nullptr, 0), st);
  EXPECT_EQ(st->last_vs, 0);  // still fixed function: nothing to bind again
  EXPECT_EQ(device_.count(ShaderCall::SetVertexShader), 0);
}

TEST_F(ShaderTest, RepeatedNegativeModeSkipsTheShaderBindsButSetsTheConstantsAgain) {
  start(true);
  ASSERT_NE(shd_select(1, nullptr, 0, 3, nullptr, nullptr, nullptr, nullptr, 1.0f, nullptr, 0), nullptr);
  // Mode 1 without lights uses vertex row 2 and pixel row 1, which is slot 11.
  RecordingConstantTable* vs = table(2);
  RecordingConstantTable* ps = table(11);
  for (int i = 0; i < 2; ++i) {
    device_.calls.clear();
    ASSERT_NE(shd_select(-1, nullptr, 0, 3, nullptr, nullptr, nullptr, nullptr, 1.0f, nullptr, 0), nullptr);
    EXPECT_EQ(device_.count(ShaderCall::SetVertexShader), 0);
    EXPECT_EQ(device_.count(ShaderCall::SetPixelShader), 0);
    // The declaration is set on each draw even when the shader binds are skipped, since the mode
    // may repeat while the vertex format changes.
    EXPECT_EQ(device_.count(ShaderCall::SetVertexDeclaration), 1);
  }
  // Three sets: the first draw and the two repeats.
  EXPECT_EQ(vs->count("m1"), 3);
  EXPECT_EQ(ps->count("v1"), 3);

  // A negative mode whose row differs from the last one binds again.
  set_lighting_requested(1);
  PointLight light = {};
  PointLight* lights[1] = {&light};
  // The mode is still 1, but the light moves the rows from 2 and 1 to 4 and 2, so skipping the
  // binds here would draw with the unlit shaders.
  device_.calls.clear();
  ASSERT_NE(shd_select(-1, nullptr, 0, 3, nullptr, nullptr, nullptr, nullptr, 1.0f, lights, 1), nullptr);
  EXPECT_EQ(device_.count(ShaderCall::SetVertexShader), 1);
  EXPECT_EQ(device_.count(ShaderCall::SetPixelShader), 1);
}

TEST_F(ShaderTest, ConstantsCarryTheDrawInModelSpace) {
  ShaderState* st = start(true);
  // View scales by 3, clip scales by 2 and the camera only moves, so an expected value shows which
  // matrix went into it.
  const Matrix4 view = scaling(3.0f);
  const Matrix4 camera = translation(10, 0, 0);
  const Matrix4 clip = scaling(2.0f);
  shd_set_camera_matrices(&view, &camera, &view, &view, &clip);
  set_lighting_requested(1);

  // With no rotation or scale, going to model space just subtracts (1, 2, 3). The eye (10, 0, 0)
  // becomes (9, -2, -3) and the light (4, 4, 4) becomes (3, 2, 1).
  const Matrix4 world = translation(1, 2, 3);
  PointLight l0 = {};
  l0.position = {4, 4, 4};
  l0.radius = 5.0f;
  l0.strength = 0.5f;
  l0.rgba[0] = 0.25f;
  l0.rgba[3] = 1.0f;
  PointLight* lights[1] = {&l0};
  ASSERT_NE(shd_select(1, nullptr, 0, 3, &world, nullptr, nullptr, nullptr, 1.0f, lights, 1), nullptr);
  ASSERT_EQ(st->last_vs, 4);
  const RecordingConstantTable* vs = table(4);
  const RecordingConstantTable* ps = table(12);

  // m1: world followed by world-to-clip; m2: world followed by view.
  expect_values(vs->last("m1"), {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 2, 4, 6, 1});
  // The offset row (1, 2, 3) is scaled by 3 to (3, 6, 9); the last element stays 1 because
  // scaling() leaves it alone.
  expect_values(vs->last("m2"), {3, 0, 0, 0, 0, 3, 0, 0, 0, 0, 3, 0, 3, 6, 9, 1});
  // The eye (camera row 3) in model space, as a point.
  expect_values(vs->last("v4"), {9, -2, -3, 1});
  // Without a material: colours 0 and 1 zero, colour 2 white.
  EXPECT_EQ(vs->last("vb")->values, (std::vector<float>{1, 1, 1, 1}));

  // The family-1 lights: positions in model space with the radius as w
  // (set after the common colour that shares their name), and the count.
  const auto* va = vs->last("va");
  // The name is set twice in this draw and last() returns the later call. The array operation
  // proves that it is the lights and not the common colour.
  ASSERT_EQ(va->op, "SetVectorArray");
  expect_values(va, {3, 2, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(vs->last("ib")->int_value, 1);
  EXPECT_EQ(ps->last("x")->values[0], 0.25f);
  // Each light takes four floats, with radius first and strength second. Places for three lights
  // are always sent here, so the two unused ones must be zero.
  EXPECT_EQ(ps->last("xd")->values, (std::vector<float>{5, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ps->last("zx")->int_value, 1);
  EXPECT_EQ(ps->last("v4")->values, (std::vector<float>{1, 1, 1, 1}));
}

TEST_F(ShaderTest, FamilyTwoSetsEveryConstantOfItsTables) {
  ShaderState* st = start(true);
  set_lighting_requested(1);
  PointLight light = {};
  light.radius = 2.0f;
  PointLight* lights[1] = {&light};
  BoneState bone = {};
  bone.name = "b";
  bone.hash = 1;
  bone.pose = translation(0, 1, 0);
  AnimInstance anim = {};
  anim.bones = &bone;
  // Slot "b" matches the bone by name and hash, while "c" has no bone in the animation. It still
  // takes its place in the palette, so two matrices of 16 floats make the 32 values checked below.
  MeshBone slots[2] = {{"b", 1, translation(1, 0, 0)}, {"c", 2, translation(0, 0, 0)}};
  MeshBuffers mesh = {};
  mesh.bones = slots;
  // The bone count sits in mesh_bits from bit 8 up, so 2u << 8 means two slots.
  mesh.mesh_bits = 2u << 8;
  const Material material = {0xFFFFFFFFu, 0xFF808080u, 0, 0xFFFFFFFFu, 8.0f, 1.0f};
  const Matrix4 world = translation(0, 0, 0);
  ASSERT_NE(shd_select(2, nullptr, 0, 15, &world, &material, &mesh, &anim, 1.0f, lights, 1), nullptr);
  ASSERT_EQ(st->last_vs, 9);
  ASSERT_EQ(st->last_ps, 4);
  const RecordingConstantTable* vs = table(9);
  const RecordingConstantTable* ps = table(14);
  // One draw sets each name exactly once. "va" counts 1 here because family 2 has no light array
  // of that name, unlike family 1.
  for (const char* name : {"m1", "m2", "m3", "v4", "v5", "v6", "v7", "v8", "v9", "va", "vb", "vadf", "iv"})
    EXPECT_EQ(vs->count(name), 1) << name;
  for (const char* name : {"v1", "v2", "v3", "v4", "v5", "v6", "gsg", "gd", "fgs"})
    EXPECT_EQ(ps->count(name), 1) << name;
  EXPECT_EQ(vs->count("ib"), 0);
  EXPECT_EQ(ps->count("x"), 0);

  // The palette goes up with its filled count; directions carry w 0.
  const auto* m3 = vs->last("m3");
  ASSERT_EQ(m3->op, "SetMatrixArray");
  ASSERT_EQ(m3->values.size(), 32u);
  EXPECT_EQ(m3->values[12], 1.0f);  // slot (1, 0, 0) followed by the pose (0, 1, 0)
  EXPECT_EQ(m3->values[13], 1.0f);
  EXPECT_EQ(vs->last("v5")->values[3], 0.0f);
  EXPECT_EQ(ps->last("v6")->values[3], 0.0f);
  EXPECT_EQ(vs->last("iv")->int_value, 1);
  EXPECT_FLOAT_EQ(vs->last("v7")->values[0], 128.0f / 255);  // colour 4: the diffuse
  EXPECT_EQ(ps->last("v5")->values[3], 8.0f);                // the power
  // Same packing as "xd" in family 1: radius 2, then strength 0, then zeros for the unused lights.
  expect_values(ps->last("gd"), {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

TEST(ShaderFormats, FvfIndexTakesTheFirstEqualCode) {
  EXPECT_EQ(shd_fvf_index(0x112), 3);
  EXPECT_EQ(shd_fvf_index(0x244), 0);
  EXPECT_EQ(shd_fvf_index(0x342), 2);
  EXPECT_EQ(shd_fvf_index(0x50145E), 49);
  // An unknown code answers 0, which is also the index of 0x244, so the result alone cannot tell
  // the two apart.
  EXPECT_EQ(shd_fvf_index(0x999), 0);
}

// Holds the parts of a vertex element that differ between formats; stream and method are checked
// separately in the loop.
struct Element {
  int usage, index, type, offset;
  bool operator==(const Element&) const = default;
};

// Lets a failed comparison print readable elements. It shares the namespace of Element, which is
// how GoogleTest finds it.
std::ostream& operator<<(std::ostream& os, const Element& e) {
  return os << "{usage " << e.usage << "/" << e.index << " type " << e.type << " @" << e.offset << "}";
}

TEST(ShaderFormats, DeclarationsFollowTheFvfInPackedOrder) {
  constexpr int P = D3DDECLUSAGE_POSITION, PT = D3DDECLUSAGE_POSITIONT, W = D3DDECLUSAGE_BLENDWEIGHT,
                I = D3DDECLUSAGE_BLENDINDICES, N = D3DDECLUSAGE_NORMAL, C = D3DDECLUSAGE_COLOR,
                T = D3DDECLUSAGE_TEXCOORD, TG = D3DDECLUSAGE_TANGENT;
  constexpr int F1 = D3DDECLTYPE_FLOAT1, F2 = D3DDECLTYPE_FLOAT2, F3 = D3DDECLTYPE_FLOAT3,
                F4 = D3DDECLTYPE_FLOAT4, CL = D3DDECLTYPE_D3DCOLOR, U4 = D3DDECLTYPE_UBYTE4;
  struct Case {
    uint32_t fvf;
    std::vector<Element> elements;
  };
  // Each offset is the sum of the sizes before it. In the last case that is position 12, weight 4,
  // indices 4, normal 12, colour 4, then texture sets of 8, 8 and 12, which puts set 3 at 64.
  // Texture sets have two floats unless the high bits of the code say otherwise: 0x40000 makes set
  // 1 three floats wide.
  const Case cases[] = {
      // Format 11: two texture sets, set 1 of size 3 (stride 44).
      {0x40212, {{P, 0, F3, 0}, {N, 0, F3, 12}, {T, 0, F2, 24}, {T, 1, F3, 32}}},
      {0x244, {{PT, 0, F4, 0}, {C, 0, CL, 16}, {T, 0, F2, 20}, {T, 1, F2, 28}}},
      // Four weights and the packed indices.
      {0x111E, {{P, 0, F3, 0}, {W, 0, F4, 12}, {I, 0, U4, 28}, {N, 0, F3, 32}, {T, 0, F2, 44}}},
      // The tangent comes after the texture sets.
      {0x1d2, {{P, 0, F3, 0}, {N, 0, F3, 12}, {C, 0, CL, 24}, {T, 0, F2, 28}, {TG, 0, F4, 36}}},
      {0x501458,
       {{P, 0, F3, 0},
        {W, 0, F1, 12},
        {I, 0, U4, 16},
        {N, 0, F3, 20},
        {C, 0, CL, 32},
        {T, 0, F2, 36},
        {T, 1, F2, 44},
        {T, 2, F3, 52},
        {T, 3, F3, 64}}},
  };
  for (const Case& c : cases) {
    D3DVERTEXELEMENT9 e[kDeclElementMax];
    // The returned count leaves out the end marker, so e[n] is a valid read below and the array
    // needs room for n + 1 elements.
    const int n = shd_decl_from_fvf(e, c.fvf);
    std::vector<Element> got;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(e[i].Stream, 0);
      EXPECT_EQ(e[i].Method, D3DDECLMETHOD_DEFAULT);
      got.push_back({e[i].Usage, e[i].UsageIndex, e[i].Type, e[i].Offset});
    }
    EXPECT_EQ(got, c.elements) << std::hex << c.fvf;
    EXPECT_EQ(e[n].Stream, 0xFF) << "end marker";
    EXPECT_EQ(e[n].Type, D3DDECLTYPE_UNUSED);
  }
}

TEST_F(ShaderTest, MaterialColoursScaleByIntensityAndRaiseALowPower) {
  start(false);
  // Red, green and blue each appear in a different colour of the material, so a checked channel
  // shows which colour it came from. The power is 0 and the intensity 0.5.
  const Material m = {0x80FF0000u, 0xFF00FF00u, 0x00000033u, 0xFFFFFFFFu, 0.0f, 0.5f};
  const Vector4 half = {0.5f, 0.5f, 0.5f, 0.5f};
  Vector4 out[5];

  set_lighting_requested(0);
  // With lighting off the four half vectors leave the checked entries alone: out[0].x is 1.0 here
  // and 0.25 in the lit call below.
  shd_material_colors(out, &m, &half, &half, &half, &half);
  EXPECT_EQ(out[4].y, 0.5f);  // diffuse green x intensity
  EXPECT_EQ(out[4].w, 1.0f);  // alpha is not scaled
  EXPECT_EQ(out[0].x, 1.0f);
  EXPECT_EQ(out[2].w, 1.0f);
  EXPECT_EQ(out[3].w, 0.1f);

  set_lighting_requested(1);
  shd_material_colors(out, &m, &half, &half, &half, &half);
  EXPECT_FLOAT_EQ(out[0].x, 0.25f);                // ambient red x intensity x view
  // 0x33 is 51, and 51 / 255 = 0.2. The emissive part is added after the scaling, so neither the
  // intensity nor the view colour halves it.
  EXPECT_FLOAT_EQ(out[0].z, 0.2f);                 // + emissive blue (0x33 / 255)
  EXPECT_FLOAT_EQ(out[0].w, 128.0f / 255 * 0.5f);  // ambient alpha x view alpha
  EXPECT_FLOAT_EQ(out[2].y, 0.25f);
  EXPECT_EQ(out[3].w, 0.1f);  // power 0 is raised to 0.1

  // A power above the minimum of 0.1 passes through unchanged.
  const Material shiny = {0, 0, 0, 0xFFFFFFFFu, 20.0f, 1.0f};
  shd_material_colors(out, &shiny, &half, &half, &half, &half);
  EXPECT_EQ(out[3].w, 20.0f);
}

TEST_F(ShaderTest, PaletteFromTheSkinnedMeshOrByBoneName) {
  ShaderState* st = start(false);
  BoneState bones[2] = {};
  bones[0].next = &bones[1];
  bones[0].name = "hip";
  bones[0].hash = 7;
  // The palette indices run against the list order: "hip" comes first but goes to entry 1, and
  // "leg" goes to entry 0. Filling the palette in list order would swap the two results.
  bones[0].palette_index = 1;
  bones[0].skin = translation(1, 0, 0);
  bones[0].pose = translation(0, 5, 0);
  bones[1].name = "leg";
  bones[1].hash = 9;
  bones[1].palette_index = 0;
  bones[1].skin = translation(2, 0, 0);
  bones[1].pose = scaling(2.0f);
  AnimInstance anim = {};
  anim.bones = &bones[0];

  MeshBone slots[2] = {{"leg", 9, translation(0, 0, 1)}, {"hip", 7, translation(3, 0, 0)}};
  MeshBuffers mesh = {};
  mesh.bones = slots;
  mesh.mesh_bits = 2u << 8;

  // Naming this mesh as the animation's own makes the palette come from the bones' ready skin
  // matrices, so entry 0 gets the offset 2 of "leg" and entry 1 the offset 1 of "hip".
  anim.skin_mesh = &mesh;
  shd_build_palette(&mesh, &anim);
  EXPECT_EQ(st->palette_count, 2);
  EXPECT_EQ(st->palette[0].m[3][0], 2.0f);
  EXPECT_EQ(st->palette[1].m[3][0], 1.0f);

  // Another mesh: entry i = the slot's matrix followed by the bone's pose.
  MeshBuffers other = mesh;
  // The copy has the same contents at another address, so the choice between the two ways goes by
  // pointer. Slots are now matched to bones by name and hash.
  shd_build_palette(&other, &anim);
  // The order of the product matters: pose before slot would leave the offset at 1 instead of 2.
  EXPECT_EQ(st->palette[0].m[3][2], 2.0f);  // (0, 0, 1) scaled by 2
  EXPECT_EQ(st->palette[1].m[3][0], 3.0f);
  EXPECT_EQ(st->palette[1].m[3][1], 5.0f);

  shd_build_palette(nullptr, &anim);
  EXPECT_EQ(st->palette_count, 0);
}

TEST_F(ShaderTest, PaletteCountStopsAtThePaletteSize) {
  ShaderState* st = start(false);
  // 255 slots all match the one bone, so each of them would write an entry if the build did not
  // stop at kPaletteSize.
  std::vector<MeshBone> slots(255, MeshBone{"b", 1, translation(0, 0, 0)});
  BoneState bone = {};
  bone.name = "b";
  bone.hash = 1;
  mtx_identity(&bone.pose);
  AnimInstance anim = {};
  anim.bones = &bone;
  MeshBuffers mesh = {};
  mesh.bones = slots.data();
  mesh.mesh_bits = 255u << 8;
  shd_build_palette(&mesh, &anim);
  EXPECT_EQ(st->palette_count, kPaletteSize);
  EXPECT_NE(st->device, nullptr);  // the record after the palette is intact
}

TEST_F(ShaderTest, FogVectorsUseTheFarPlaneWhenFogIsOff) {
  ShaderState* st = start(false);
  // View 0 has fog from 10 to 110 and view 1 has fog off with its far plane at 3. The second range
  // is off in both.
  cam_set_clip(0, 1.0f, 1000.0f, 1000.0f);
  env_fog_enable(0, 1);
  env_set_fog_start(0, 10.0f);
  env_set_fog_end(0, 110.0f);
  env_depth2_enable(0, 0);
  cam_set_clip(1, 1.0f, 3.0f, 3.0f);
  env_fog_enable(1, 0);
  env_depth2_enable(1, 0);
  shd_update_fog();

  // A range (start, end) is stored as -1 / (end - start) and end / (end - start), so factor = x *
  // depth + y. For 10 to 110 that gives -0.01 and 1.1: 1 at depth 10 and 0 at depth 110.
  EXPECT_FLOAT_EQ(st->fog_range[0].x, -0.01f);
  EXPECT_FLOAT_EQ(st->fog_range[0].y, 1.1f);
  EXPECT_FLOAT_EQ(st->fog_range[0].z, -1.0f);  // second range off: (far, far + 1)
  EXPECT_FLOAT_EQ(st->fog_range[0].w, 1001.0f);
  // With fog off the range becomes (far, far + 1) = (3, 4), which gives -1 and 4. The factor is
  // still 1 at the far plane, so nothing in front of it is fogged.
  EXPECT_EQ(st->fog_range[1].x, -1.0f);
  EXPECT_EQ(st->fog_range[1].y, 4.0f);
  // The second vector gives 1 at the far plane and more nearer.
  EXPECT_EQ(st->fog_range2[0].x * 1000.0f + st->fog_range2[0].y, 1.0f);
  EXPECT_EQ(st->fog_range2[0].z, st->fog_range[0].z);

  // shd_fog_params takes no view index, so the current camera has to be chosen before it is
  // called.
  cam_set_current(0);
  Vector4 v;
  set_fog_requested(1);
  shd_fog_params(&v);
  EXPECT_EQ(v.y, st->fog_range[0].y);
  // Turning the request off switches to the second vector without another shd_update_fog, as both
  // were computed there.
  set_fog_requested(0);
  shd_fog_params(&v);
  EXPECT_EQ(v.y, st->fog_range2[0].y);
}

}  // namespace

TEST(ShaderHelpers, VectorAndColourHelpers) {
  const Vector4 v = shd_vec4_scale_rgb(shd_vec4_set(1, 2, 3, 4), 0.5f);
  EXPECT_EQ((std::array<float, 4>{v.x, v.y, v.z, v.w}), (std::array<float, 4>{0.5f, 1, 1.5f, 4})) << "w kept";
  const Vector4 c = shd_vec4_copy(shd_argb_scaled(0x80FF3300u, 2.0f));
  // 0xFF is 1.0 and doubles to 2.0, so the scaled colour is not clamped to 1.
  EXPECT_FLOAT_EQ(c.x, 2.0f);
  EXPECT_FLOAT_EQ(c.y, 0.4f);
  EXPECT_FLOAT_EQ(c.z, 0.0f);
  EXPECT_FLOAT_EQ(c.w, 128 / 255.0f) << "alpha is not scaled";
  EXPECT_EQ((std::array<uint32_t, 4>{shd_argb_a(0x80FF3301u), shd_argb_r(0x80FF3301u),
                                     shd_argb_g(0x80FF3301u), shd_argb_b(0x80FF3301u)}),
            (std::array<uint32_t, 4>{0x80, 0xFF, 0x33, 0x01}));
  const Vector3 n = shd_vec3_normalize(shd_vec3_set(0, 3, 4));
  EXPECT_FLOAT_EQ(n.y, 0.6f);
  EXPECT_FLOAT_EQ(n.z, 0.8f);
  // The zero vector has no direction; it must come back as zeros and not as the NaN that dividing
  // by its length would give.
  const Vector3 zero = shd_vec3_normalize(shd_vec3_set(0, 0, 0));
  EXPECT_EQ((std::array<float, 3>{zero.x, zero.y, zero.z}), (std::array<float, 3>{0, 0, 0}));
}
