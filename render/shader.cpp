/*
 * Compiles the numbered vertex and pixel shader files, turns the vertex format codes into Direct3D
 * declarations and binds shaders with their constants for a draw. Start-up fills the slots, camera
 * and fog updates store values per view, then shd_select works out the draw's colours, lights and
 * bone palette before it picks table rows and binds them. Every step works on the one shared
 * ShaderState, so the values must be in it before a row's set callback uploads them. A row without
 * a usable shader falls back to the fixed-function pipeline, which is also what row 0 stands for.
 */
#include "render/shader.h"

#include <cstdio>
#include <cstring>

#include "compat/win32/windows.h"
#include "math/matrix.h"
#include "math/vector.h"
#include "platform/config.h"
#include "platform/engine.h"
#include "render/display.h"
#include "render/states.h"
#include "render/texture.h"
#include "render/vertex_arrays.h"
#include "scene/anim.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/model3d.h"
#include "scene/point_light.h"

namespace {

// FVF codes of the engine's vertex formats; the index is the declaration
// index every draw passes. Bit 0x80 stands for a four-float tangent after the
// texture coordinates, not for the specular colour.
constexpr uint32_t g_vertex_formats[kVertexFormatCount] = {
    0x244,  0x844,   0x342,    0x112,    0x12,     0x40112,  0x52,     0x40152,  0x1d2,    0x112,
    0x192,  0x40212, 0x152,    0x40252,  0x1118,   0x111A,   0x111C,   0x111E,   0x1198,   0x119A,
    0x119C, 0x119E,  0x41218,  0x4121A,  0x4121C,  0x4121E,  0x1158,   0x115A,   0x115C,   0x115E,
    0x11D8, 0x11DA,  0x11DC,   0x11DE,   0x41258,  0x4125A,  0x4125C,  0x4125E,  0x1258,   0x125A,
    0x125C, 0x125E,  0x101358, 0x10135A, 0x10135C, 0x10135E, 0x501458, 0x50145A, 0x50145C, 0x50145E,
};

// This is the bit Direct3D itself reads as D3DFVF_SPECULAR, so it has to be masked off before a
// code goes to SetFVF. In 0x1d2 it adds a tangent to position, normal, diffuse and one texture
// set.
constexpr uint32_t kFvfTangent = 0x80;

// Handle order of the constant tables: the bind callbacks fill the slot's
// handles in this order and the set callbacks read them by the same index.
enum VsHandle { kM1, kM2, kM3, kV4, kV5, kV6, kV7, kV8, kV9, kVa, kVb, kVsCommonCount };
// The pixel names differ from the vertex ones for the same kind of value: "v4" is colour 2 here,
// but the eye position in the vertex list.
enum PsHandle { kP1, kP2, kP3, kP4, kP5, kP6, kPsCommonCount };
// The order must match VsHandle entry for entry, because only the index links a name to the value
// uploaded for it.
constexpr const char* kVsCommonNames[kVsCommonCount] = {"m1", "m2", "m3", "v4", "v5", "v6",
                                                        "v7", "v8", "v9", "va", "vb"};
constexpr const char* kPsCommonNames[kPsCommonCount] = {"v1", "v2", "v3", "v4", "v5", "v6"};
// Family constants, after the common ones: light positions and light count
// (vertex), light colours, light parameters and light count (pixel).
constexpr const char* kVsFamilyNames[2][2] = {{"va", "ib"}, {"vadf", "iv"}};
// The first index is the family: 0 for the mode1 callbacks, 1 for the mode2 callbacks. The same
// values are uploaded for both and only the constant names differ.
constexpr const char* kPsFamilyNames[2][3] = {{"x", "xd", "zx"}, {"gsg", "gd", "fgs"}};

ShaderState g_shd;
// Kept outside g_shd so that a replaced compiler survives the clearing in shd_init and still
// serves shd_reload.
ShaderCompileFn g_compile = &D3DXCompileShaderFromFileA;

}  // namespace

// ---- small vector helpers ----

Vector4 shd_vec4_set(float x, float y, float z, float w) {
  return Vector4{x, y, z, w};
}

Vector4 shd_vec4_copy(const Vector4& v) {
  return v;
}

Vector4 shd_vec4_from_vec3(const Vector3& v, float w) {
  return Vector4{v.x, v.y, v.z, w};
}

// Alpha passes through unscaled, so a material's intensity changes its brightness and not its
// opacity.
Vector4 shd_vec4_scale_rgb(const Vector4& v, float k) {
  return Vector4{v.x * k, v.y * k, v.z * k, v.w};
}

Vector4 shd_vec4_mul(const Vector4& a, const Vector4& b) {
  return Vector4{a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w};
}

Vector4 shd_vec4_mad(const Vector4& a, const Vector4& b, const Vector4& c) {
  return Vector4{a.x * b.x + c.x, a.y * b.y + c.y, a.z * b.z + c.z, a.w * b.w + c.w};
}

// Colours to four floats through the engine's own conversion (byte / 255).
Vector4 shd_argb_to_vec4(uint32_t c) {
  float rgba[4];
  eng_argb_to_rgba(rgba, c);
  return Vector4{rgba[0], rgba[1], rgba[2], rgba[3]};
}

Vector4 shd_argb_scaled(uint32_t c, float k) {
  return shd_vec4_scale_rgb(shd_argb_to_vec4(c), k);
}

uint32_t shd_argb_r(uint32_t c) {
  return eng_argb_red(c);
}
uint32_t shd_argb_g(uint32_t c) {
  return eng_argb_green(c);
}
uint32_t shd_argb_b(uint32_t c) {
  return eng_argb_blue(c);
}
uint32_t shd_argb_a(uint32_t c) {
  return eng_argb_alpha(c);
}

Vector3 shd_vec3_set(float x, float y, float z) {
  return Vector3{x, y, z};
}

Vector3 shd_vec3_normalize(const Vector3& v) {
  Vector3 out;
  eng_vec3_normalize(&out, &v);
  return out;
}

namespace {

// Four floats read from wherever a getter points (a Vector4 or a float[4]).
template <class T>
Vector4 load4(const T* p) {
  // A null source gives four zeros. A missing view colour therefore multiplies a material colour
  // to black.
  Vector4 v{0, 0, 0, 0};
  if (p) std::memcpy(&v, p, sizeof v);
  return v;
}

// ---- row callbacks ----

void shd_bind_vs_common(ShaderSlot* slot) {
  // A constant that the compiled shader does not use gets a null handle, and the set helpers skip
  // null handles. One name list can so serve shaders that use different parts of it.
  for (int i = 0; i < kVsCommonCount; ++i)
    slot->handles[i] = shd_constant_handle(slot->constants, kVsCommonNames[i]);
}

void shd_bind_ps_common(ShaderSlot* slot) {
  for (int i = 0; i < kPsCommonCount; ++i)
    slot->handles[i] = shd_constant_handle(slot->constants, kPsCommonNames[i]);
}

void set_vector(ID3DXConstantTable* t, D3DXHANDLE h, const Vector4& v) {
  if (h) t->SetVector(g_shd.device, h, reinterpret_cast<const D3DXVECTOR4*>(&v));
}

void set_vector_array(ID3DXConstantTable* t, D3DXHANDLE h, const Vector4* v, unsigned n) {
  if (h) t->SetVectorArray(g_shd.device, h, reinterpret_cast<const D3DXVECTOR4*>(v), n);
}

void set_int(ID3DXConstantTable* t, D3DXHANDLE h, int v) {
  if (h) t->SetInt(g_shd.device, h, v);
}

// Runs for each draw through a shader, even when the shader stays bound, since most of these
// values depend on the draw's world matrix or material. Checking the handle first saves the
// transform for a constant the shader lacks.
void shd_set_vs_common(ShaderSlot* slot) {
  ID3DXConstantTable* t = slot->constants;
  D3DXHANDLE* h = slot->handles;
  shd_set_clip_matrix(t, h[kM1], g_shd.world);
  shd_set_view_matrix(t, h[kM2], g_shd.world);
  shd_upload_palette(t, h[kM3]);
  Vector4 v;
  if (h[kV4]) {
    shd_eye_in_model(&v, g_shd.world_inverse);
    set_vector(t, h[kV4], v);
  }
  if (h[kV5]) {
    shd_light_dir_in_model(&v, 0.0f, g_shd.world_inverse);
    set_vector(t, h[kV5], v);
  }
  if (h[kV6]) {
    shd_light2_dir_in_model(&v, 0.0f, g_shd.world_inverse);
    set_vector(t, h[kV6], v);
  }
  set_vector(t, h[kV7], g_shd.colors[4]);
  if (h[kV8]) {
    shd_fog_params(&v);
    set_vector(t, h[kV8], v);
  }
  set_vector(t, h[kV9], g_shd.colors[0]);
  set_vector(t, h[kVa], g_shd.colors[1]);
  set_vector(t, h[kVb], g_shd.colors[2]);
}

// Both light directions are given in model space, as in the vertex shader, so the two stages can
// be mixed without another transform.
void shd_set_ps_common(ShaderSlot* slot) {
  ID3DXConstantTable* t = slot->constants;
  D3DXHANDLE* h = slot->handles;
  Vector4 v;
  set_vector(t, h[kP1], g_shd.colors[0]);
  set_vector(t, h[kP2], g_shd.colors[1]);
  if (h[kP3]) {
    shd_light_dir_in_model(&v, 0.0f, g_shd.world_inverse);
    set_vector(t, h[kP3], v);
  }
  set_vector(t, h[kP4], g_shd.colors[2]);
  set_vector(t, h[kP5], g_shd.colors[3]);
  if (h[kP6]) {
    shd_light2_dir_in_model(&v, 0.0f, g_shd.world_inverse);
    set_vector(t, h[kP6], v);
  }
}

// The two family handles follow the eleven common ones, at indices 11 and 12; set_vs_family reads
// them from the same places.
void bind_vs_family(ShaderSlot* slot, int family) {
  shd_bind_vs_common(slot);
  for (int i = 0; i < 2; ++i)
    slot->handles[kVsCommonCount + i] = shd_constant_handle(slot->constants, kVsFamilyNames[family][i]);
}

// The common constants must go first. Family 0 uses the name "va" for its light positions and the
// common list has it too, so the later upload is the one that stays.
void set_vs_family(ShaderSlot* slot) {
  shd_set_vs_common(slot);
  set_vector_array(slot->constants, slot->handles[kVsCommonCount], g_shd.light_pos, kShaderLightMax);
  set_int(slot->constants, slot->handles[kVsCommonCount + 1], g_shd.light_count);
}

void bind_ps_family(ShaderSlot* slot, int family) {
  shd_bind_ps_common(slot);
  for (int i = 0; i < 3; ++i)
    slot->handles[kPsCommonCount + i] = shd_constant_handle(slot->constants, kPsFamilyNames[family][i]);
}

void set_ps_family(ShaderSlot* slot) {
  shd_set_ps_common(slot);
  // The arrays go up at full length whatever the light count; shd_select has zeroed the entries
  // past the last light.
  set_vector_array(slot->constants, slot->handles[kPsCommonCount], g_shd.light_color, kShaderLightMax);
  set_vector_array(slot->constants, slot->handles[kPsCommonCount + 1], g_shd.light_param, kShaderLightMax);
  set_int(slot->constants, slot->handles[kPsCommonCount + 2], g_shd.light_count);
}

void shd_bind_vs_base(ShaderSlot* slot) {
  shd_bind_vs_common(slot);
}
void shd_set_vs_base(ShaderSlot* slot, const void*) {
  shd_set_vs_common(slot);
}
void shd_bind_vs_mode1(ShaderSlot* slot) {
  bind_vs_family(slot, 0);
}
void shd_set_vs_mode1(ShaderSlot* slot, const void*) {
  set_vs_family(slot);
}
void shd_bind_vs_mode2(ShaderSlot* slot) {
  bind_vs_family(slot, 1);
}
void shd_set_vs_mode2(ShaderSlot* slot, const void*) {
  set_vs_family(slot);
}
void shd_bind_ps_mode1(ShaderSlot* slot) {
  bind_ps_family(slot, 0);
}
void shd_set_ps_mode1(ShaderSlot* slot, const void*) {
  set_ps_family(slot);
}
void shd_bind_ps_mode2(ShaderSlot* slot) {
  bind_ps_family(slot, 1);
}
void shd_set_ps_mode2(ShaderSlot* slot, const void*) {
  set_ps_family(slot);
}

// Each row compiles its own file: "v" or "p" and the row number in two
// digits, in the shader folder.
constexpr ShaderFileRow g_vs_files[kVsRowCount] = {
    {nullptr, 0, nullptr, nullptr},
    {"v01", 0, shd_bind_vs_base, shd_set_vs_base},
    {"v02", 0, shd_bind_vs_mode1, shd_set_vs_mode1},
    {"v03", 0, shd_bind_vs_mode1, shd_set_vs_mode1},
    {"v04", 0, shd_bind_vs_mode1, shd_set_vs_mode1},
    {"v05", 0, shd_bind_vs_mode1, shd_set_vs_mode1},
    {"v06", 0, shd_bind_vs_mode2, shd_set_vs_mode2},
    {"v07", 0, shd_bind_vs_mode2, shd_set_vs_mode2},
    {"v08", 0, shd_bind_vs_mode2, shd_set_vs_mode2},
    {"v09", 0, shd_bind_vs_mode2, shd_set_vs_mode2},
};

// Row 0 has no file and means no pixel shader. The row number also gives the slot: pixel row 3
// lives in slot kVsRowCount + 3.
constexpr ShaderFileRow g_ps_files[kPsRowCount] = {
    {nullptr, 0, nullptr, nullptr},
    {"p01", 0, shd_bind_ps_mode1, shd_set_ps_mode1},
    {"p02", 0, shd_bind_ps_mode1, shd_set_ps_mode1},
    {"p03", 0, shd_bind_ps_mode2, shd_set_ps_mode2},
    {"p04", 0, shd_bind_ps_mode2, shd_set_ps_mode2},
};

// Each entry joins two vertex rows, one of them for skinned meshes, with one pixel row. Mode 0
// uses entry 0, mode 1 entry 1 or 2, and mode 2 entry 3 or 4; the higher one of a pair is the lit
// variant.
constexpr ShaderRow g_shader_rows[kShaderRowCount] = {{0, 1, 0}, {2, 3, 1}, {4, 5, 2}, {6, 7, 3}, {8, 9, 4}};

bool lighting_requested() {
  return gfx_state_lighting_requested() > 0;
}

int shd_row_mode0() {
  return 0;
}
// Reads the light count from the shared state, so shd_select must store the new count before it
// calls a selector. Lights in the list do not matter while lighting is switched off.
int shd_row_mode1() {
  return g_shd.light_count != 0 && lighting_requested() ? 2 : 1;
}
int shd_row_mode2() {
  return g_shd.light_count != 0 && lighting_requested() ? 4 : 3;
}

// Indexed by g_shd.mode without a check, so the mode must stay within 0 to 2. shd_select keeps it
// there by turning larger ids away early and by not storing negative ones.
constexpr int (*g_shader_selectors[3])() = {shd_row_mode0, shd_row_mode1, shd_row_mode2};

// The handles stay in the slot but belong to the constant table released here, so they must not be
// used until a bind callback has filled them again.
void shd_release_vs(ShaderSlot* slot) {
  gres_release_com(&slot->shader.vs);
  gres_release_com(&slot->constants);
  slot->created = 0;
}

void shd_release_ps(ShaderSlot* slot) {
  gres_release_com(&slot->shader.ps);
  gres_release_com(&slot->constants);
  slot->created = 0;
}

// Compiles one file row; answers the code and constant table, or false.
bool compile_row(const ShaderFileRow& row, const char* entry, const char* profile, ID3DXBuffer** code,
                 ID3DXConstantTable** table) {
  char path[64];
  // The path is relative, for example .\v01, so the shader folder must be the current directory
  // during the call.
  std::snprintf(path, sizeof path, ".\\%s", row.file);
  ID3DXBuffer* errors = nullptr;
  *code = nullptr;
  *table = nullptr;
  const HRESULT hr = g_compile(path, nullptr, nullptr, entry, profile, 0, code, &errors, table);
  gres_release_com(&errors);
  // On failure both outputs are released here, so the caller has nothing to clean up. On success
  // the caller owns the code and the table.
  if (FAILED(hr) || !*code) {
    gres_release_com(code);
    gres_release_com(table);
    return false;
  }
  return true;
}

}  // namespace

// ---- start-up and release ----

int shd_init() {
  // Clears the pointers without releasing what they refer to, so anything made by an earlier
  // shd_init has to go through shd_release first.
  std::memset(&g_shd, 0, sizeof g_shd);
  g_shd.device = gfx_device();
  mtx_identity(&g_shd.spare);
  IDirect3DDevice9* dev = g_shd.device;
  // Without support for a stage its slots stay empty, and the set functions then bind no shader
  // for that stage.
  const bool vs = dev && gfx_vs_supported();
  const bool ps = dev && gfx_ps_supported();

  if (vs) {
    for (int i = 0; i < kVertexFormatCount; ++i) {
      D3DVERTEXELEMENT9 elements[kDeclElementMax];
      shd_decl_from_fvf(elements, g_vertex_formats[i]);
      if (FAILED(dev->CreateVertexDeclaration(elements, &g_shd.decls[i]))) g_shd.decls[i] = nullptr;
    }
  }

  // Compiling happens inside the shader folder; the folder that was current
  // before is restored afterwards whatever the depth of SHPATH.
  const char* folder = cfg_get("SHPATH");
  if (!folder) folder = ".\\bin\\qxs\\";
  char saved[4096];
  const DWORD saved_len = GetCurrentDirectoryA(sizeof saved, saved);
  // If the folder cannot be entered nothing is compiled, and drawing goes on with the
  // fixed-function pipeline.
  if (SetCurrentDirectoryA(folder)) {
    if (vs)
      for (int i = 0; i < kVsRowCount; ++i) shd_compile_vs(i, i);
    if (ps)
      for (int i = 0; i < kPsRowCount; ++i) shd_compile_ps(kVsRowCount + i, i);
    // GetCurrentDirectoryA answers 0 on failure and the needed size when the buffer is too small,
    // and in both cases saved holds no usable path. The fallback climbs two levels, which undoes
    // the default folder.
    if (saved_len > 0 && saved_len < sizeof saved)
      SetCurrentDirectoryA(saved);
    else
      SetCurrentDirectoryA("../../");
  }

  shd_set_camera_matrices(cam_cur_view_mtx(), cam_cur_camera_mtx(), cam_cur_proj_mtx(),
                          cam_cur_proj_view_mtx(), cam_cur_view_proj_mtx());
  shd_set_depth_range(cam_near(0), cam_far(0));
  // The answer is 0 even when shaders failed to compile; a failure shows only as a slot without a
  // shader.
  return 0;
}

void shd_release() {
  for (auto& d : g_shd.decls) gres_release_com(&d);
  for (int i = 0; i < kVsRowCount; ++i) shd_release_vs(&g_shd.slots[i]);
  for (int i = 0; i < kPsRowCount; ++i) shd_release_ps(&g_shd.slots[kVsRowCount + i]);
}

// The order matters, because shd_init wipes the pointers that shd_release needs.
void shd_reload() {
  shd_release();
  shd_init();
}

ShaderState* shd_state() {
  return &g_shd;
}

// Takes effect at the next compile, and null puts the D3DX compiler back. To reach the shaders
// made at start-up it must be called before shd_init or be followed by shd_reload.
void shd_set_compile_fn(ShaderCompileFn fn) {
  g_compile = fn ? fn : &D3DXCompileShaderFromFileA;
}

// ---- compiling ----

void shd_compile_vs(int slot, int row) {
  if (slot < 0 || slot >= kShaderSlotCount || row < 0 || row >= kVsRowCount) return;
  ShaderSlot* s = &g_shd.slots[slot];
  const ShaderFileRow& r = g_vs_files[row];
  // A row without a file counts as created although it holds no shader, so created alone does not
  // prove that there is something to bind.
  if (!r.file) {
    s->created = 1;
    return;
  }
  ID3DXBuffer* code;
  ID3DXConstantTable* table;
  // A failed compile leaves the slot as it was, which after shd_init means empty.
  if (!compile_row(r, "VM", "vs_1_1", &code, &table)) return;
  IDirect3DVertexShader9* shader = nullptr;
  if (!g_shd.device || FAILED(g_shd.device->CreateVertexShader(
                           static_cast<const DWORD*>(code->GetBufferPointer()), &shader))) {
    gres_release_com(&code);
    gres_release_com(&table);
    return;
  }
  // The slot must be empty at this point, since the new pointers are written over the old ones
  // without a release.
  s->created = 1;
  s->shader.vs = shader;
  s->constants = table;
  // Binding looks names up in slot->constants, so the table has to be stored first.
  if (r.bind) r.bind(s);
  // The byte code is no longer needed once the device has made the shader. The constant table is
  // kept, because later uploads go through it.
  gres_release_com(&code);
}

// Works like shd_compile_vs with its own entry point and profile. Slot and row differ here, as the
// pixel slots follow the vertex slots.
void shd_compile_ps(int slot, int row) {
  if (slot < 0 || slot >= kShaderSlotCount || row < 0 || row >= kPsRowCount) return;
  ShaderSlot* s = &g_shd.slots[slot];
  const ShaderFileRow& r = g_ps_files[row];
  if (!r.file) {
    s->created = 1;
    return;
  }
  ID3DXBuffer* code;
  ID3DXConstantTable* table;
  if (!compile_row(r, "PM", "ps_2_0", &code, &table)) return;
  IDirect3DPixelShader9* shader = nullptr;
  if (!g_shd.device ||
      FAILED(g_shd.device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader))) {
    gres_release_com(&code);
    gres_release_com(&table);
    return;
  }
  s->created = 1;
  s->shader.ps = shader;
  s->constants = table;
  if (r.bind) r.bind(s);
  gres_release_com(&code);
}

// ---- vertex declarations ----

int shd_fvf_index(uint32_t fvf) {
  // The first match wins: 0x112 stands at indices 3 and 9 and answers 3. An unknown code answers
  // 0, which is also the index of the first format, so the caller cannot tell the two apart.
  for (int i = 0; i < kVertexFormatCount; ++i)
    if (g_vertex_formats[i] == fvf) return i;
  return 0;
}

void shd_decl_element(D3DVERTEXELEMENT9* e, int stream, int offset, int type, int method, int usage,
                      int usage_index) {
  e->Stream = static_cast<WORD>(stream);
  e->Offset = static_cast<WORD>(offset);
  e->Type = static_cast<BYTE>(type);
  e->Method = static_cast<BYTE>(method);
  e->Usage = static_cast<BYTE>(usage);
  e->UsageIndex = static_cast<BYTE>(usage_index);
}

// Elements are added in the order in which the vertex lies in memory, and each offset is the sum
// of the sizes before it. For 0x1118 that gives position at 0, one weight at 12, bone indices at
// 16, normal at 20 and a texture pair at 32. The array needs room for up to 15 elements and the
// end marker.
int shd_decl_from_fvf(D3DVERTEXELEMENT9* elements, uint32_t fvf) {
  // Indexed by the D3DDECLTYPE value itself, so the order must follow that enumeration.
  static constexpr int kTypeSize[] = {4, 8, 12, 16, 4, 4};  // FLOAT1..FLOAT4, D3DCOLOR, UBYTE4
  int n = 0;
  int offset = 0;
  auto add = [&](int type, int usage, int index) {
    shd_decl_element(&elements[n++], 0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index);
    offset += kTypeSize[type];
  };

  const uint32_t position = fvf & D3DFVF_POSITION_MASK;
  // Already transformed positions carry a fourth float and never have blend weights.
  if (position == D3DFVF_XYZRHW) {
    add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
  } else if (position != 0) {
    add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    if (position >= D3DFVF_XYZB1) {
      int betas = static_cast<int>((position - D3DFVF_XYZB1) / 2) + 1;  // 1..5
      const bool packed = (fvf & D3DFVF_LASTBETA_UBYTE4) != 0;
      // With packed indices the last beta holds four byte indices instead of a weight. For 0x111E
      // there are (14 - 6) / 2 + 1 = 5 betas, so four weights and one set of indices.
      int weights = packed ? betas - 1 : betas;
      if (weights > 4) weights = 4;
      if (weights > 0) add(D3DDECLTYPE_FLOAT1 + (weights - 1), D3DDECLUSAGE_BLENDWEIGHT, 0);
      if (packed) add(D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0);
    }
  }
  if (fvf & D3DFVF_NORMAL) add(D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
  if (fvf & D3DFVF_PSIZE) add(D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
  if (fvf & D3DFVF_DIFFUSE) add(D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);

  int sets = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  if (sets > 8) sets = 8;
  for (int k = 0; k < sets; ++k) {
    static constexpr int kSizeType[4] = {D3DDECLTYPE_FLOAT2, D3DDECLTYPE_FLOAT3, D3DDECLTYPE_FLOAT4,
                                         D3DDECLTYPE_FLOAT1};
    // Each set has a two-bit size code from bit 16 up, and code 0 means two floats. For 0x501458,
    // with four sets, sets 0 and 1 have code 0 and sets 2 and 3 have code 1, three floats each.
    add(kSizeType[(fvf >> (16 + 2 * k)) & 3], D3DDECLUSAGE_TEXCOORD, k);
  }
  if (fvf & kFvfTangent) add(D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TANGENT, 0);

  // The end marker is written after the last element but is not part of the returned count.
  elements[n] = D3DVERTEXELEMENT9 D3DDECL_END();
  return n;
}

// ---- per-draw selection ----

void shd_material_colors(Vector4 out[5], const Material* m, const Vector4* view0, const Vector4* view1,
                         const Vector4* view2, const Vector4* view3) {
  out[0] = shd_argb_scaled(m->ambient, m->intensity);
  out[1] = out[0];
  out[2] = shd_argb_scaled(m->diffuse, m->intensity);
  // Copied before the lighting step, so this entry keeps the material's diffuse colour without the
  // view's light.
  out[4] = out[2];
  out[3] = shd_argb_scaled(m->specular, m->intensity);
  // The four view colours are read only in this branch, and then none of the pointers may be null.
  if (lighting_requested()) {
    const Vector4 emissive = shd_argb_to_vec4(m->emissive);
    out[0] = shd_vec4_mad(out[0], *view0, emissive);
    out[1] = shd_vec4_mad(out[1], *view1, emissive);
    out[2] = shd_vec4_mul(out[2], *view2);
    out[3] = shd_vec4_mul(out[3], *view3);
    // The alpha of the specular colour is given up to carry the power.
    out[3].w = m->power;
  } else {
    // Without lighting the material's ambient, diffuse and specular are replaced by fixed values.
    // Entries 0 and 2 add up to 1 in all four channels.
    out[0] = shd_vec4_set(1, 1, 1, 0);
    out[1] = shd_vec4_set(1, 1, 1, 0);
    out[2] = shd_vec4_set(0, 0, 0, 1);
    // The zero in w does not last, as the check at the end raises it to 0.1.
    out[3] = shd_vec4_set(0, 0, 0, 0);
  }
  // Written so that a NaN power is raised too.
  if (!(out[3].w >= 0.1f)) out[3].w = 0.1f;
}

ShaderState* shd_select(int mode, const void* params, int count, int decl_index, const Matrix4* world,
                        const Material* material, const MeshBuffers* mesh, const AnimInstance* anim,
                        float scalar, PointLight* const* lights, int light_count) {
  // A count outside 0 to 3 is refused before anything changes, so the previous draw's state and
  // shaders stay in place.
  if (count < 0 || count > 3) return nullptr;
  // An id past the table's rows has no row of its own: the draw still goes
  // through the fixed-function row in its own vertex format, not in whatever
  // format the previous draw left bound, and fixed function becomes the
  // current mode, so that the draws that repeat it (a negative mode) stay
  // there. The constants are left as they were.
  if (mode > 2) {
    g_shd.mode = 0;
    // Passing 0 for same forces the binding even if row 0 was the last one used.
    shd_set_vs(0, params, 0, decl_index);
    shd_set_ps(0, params, 0);
    g_shd.last_vs = g_shd.last_ps = 0;
    return nullptr;
  }
  // A negative mode repeats the mode of the draw before it.
  if (mode >= 0) g_shd.mode = mode;
  g_shd.reserved = 0.0f;

  // Only the pointer is kept, so the matrix must stay alive while the constants are uploaded. The
  // inverse is a copy in the state.
  g_shd.world = world;
  if (world) {
    mtx_inverse(&g_shd.world_inverse_matrix, world);
    g_shd.world_inverse = &g_shd.world_inverse_matrix;
  } else {
    // A null inverse tells the helpers to leave positions and directions in world space.
    g_shd.world_inverse = nullptr;
  }

  if (material) {
    const int v = cam_current();
    const Vector4 c0 = load4(env_ambient_rgba(v));
    const Vector4 c1 = load4(env_ambient2_rgba(v));
    const Vector4 c2 = load4(env_diffuse_rgba(v));
    const Vector4 c3 = load4(env_specular_rgba(v));
    shd_material_colors(g_shd.colors, material, &c0, &c1, &c2, &c3);
  } else {
    // Without a material the diffuse entry is opaque white and the other three set here are zero,
    // and no view colours are read.
    g_shd.colors[0] = shd_vec4_set(0, 0, 0, 0);
    g_shd.colors[1] = shd_vec4_set(0, 0, 0, 0);
    g_shd.colors[2] = shd_vec4_set(1, 1, 1, 1);
    g_shd.colors[3] = shd_vec4_set(0, 0, 0, 0);
  }

  g_shd.scalar = scalar;
  // The constant arrays hold three lights; a longer list is cut to them.
  if (light_count < 0) light_count = 0;
  if (light_count > kShaderLightMax) light_count = kShaderLightMax;
  // Stored before the row is chosen, because the selectors test this field.
  g_shd.light_count = light_count;
  for (int i = 0; i < kShaderLightMax; ++i) {
    const PointLight* l = (lights && i < light_count) ? lights[i] : nullptr;
    // A null entry within the list becomes a zeroed light but still counts in light_count.
    if (!l) {
      g_shd.light_pos[i] = g_shd.light_color[i] = g_shd.light_param[i] = shd_vec4_set(0, 0, 0, 0);
      continue;
    }
    Vector3 p = l->position;
    // Shaders get light positions in model space, like the eye and the light directions, with the
    // radius in w.
    if (g_shd.world_inverse) mtx_transform_point(&p, g_shd.world_inverse, &l->position);
    g_shd.light_pos[i] = shd_vec4_from_vec3(p, l->radius);
    g_shd.light_color[i] = load4(l->rgba);
    g_shd.light_param[i] = shd_vec4_set(l->radius, l->strength, 0, 0);
  }

  // For example, mode 1 with two lights and lighting on takes entry 2, so pixel row 2 with vertex
  // row 4 or 5. With no lights it takes entry 1.
  const ShaderRow& row = g_shader_rows[g_shader_selectors[g_shd.mode]()];
  int vs_row = row.vs;
  if (anim) {
    // The palette must be ready before shd_set_vs, which uploads it with the other constants.
    shd_build_palette(mesh, anim);
    vs_row = row.vs_skinned;
  }
  const int ps_row = row.ps;
  // Rebinding is skipped only for a negative mode whose row equals the last one. A mode of 0 or
  // more binds again even if the row is unchanged.
  const bool same_vs = mode < 0 && vs_row == g_shd.last_vs;
  const bool same_ps = mode < 0 && ps_row == g_shd.last_ps;
  shd_set_vs(vs_row, params, same_vs, decl_index);
  shd_set_ps(ps_row, params, same_ps);
  g_shd.last_vs = vs_row;
  g_shd.last_ps = ps_row;
  return &g_shd;
}

void shd_set_vs(int row, const void* params, int same, int decl_index) {
  IDirect3DDevice9* dev = g_shd.device;
  if (!dev) return;
  const bool valid_decl = decl_index >= 0 && decl_index < kVertexFormatCount;
  // Row 0 and rows whose shader could not be made both go on to the fixed-function part below.
  if (row >= 1 && row < kVsRowCount && g_shd.slots[row].shader.vs) {
    // Set even when the shader stays, since two draws can share a shader and differ in vertex
    // format.
    dev->SetVertexDeclaration(valid_decl ? g_shd.decls[decl_index] : nullptr);
    if (!same) dev->SetVertexShader(g_shd.slots[row].shader.vs);
    // Runs whether or not the shader was rebound, because the constants belong to the draw and not
    // to the shader.
    if (g_vs_files[row].set) g_vs_files[row].set(&g_shd.slots[row], params);
    return;
  }
  if (same) return;
  // The fixed-function pipeline would read bit 0x80 as a specular colour in
  // front of the texture coordinates; the tangent is only for shaders.
  if (valid_decl) dev->SetFVF(g_vertex_formats[decl_index] & ~kFvfTangent);
  dev->SetVertexShader(nullptr);
}

void shd_set_ps(int row, const void* params, int same) {
  IDirect3DDevice9* dev = g_shd.device;
  if (!dev) return;
  ShaderSlot* slot = row >= 1 && row < kPsRowCount ? &g_shd.slots[kVsRowCount + row] : nullptr;
  if (slot && slot->shader.ps) {
    if (!same) dev->SetPixelShader(slot->shader.ps);
    if (g_ps_files[row].set) g_ps_files[row].set(slot, params);
    return;
  }
  if (!same) dev->SetPixelShader(nullptr);
}

// ---- bone palette ----

void shd_build_palette(const MeshBuffers* mesh, const AnimInstance* anim) {
  // Cleared first, so a call without a mesh or an animation leaves an empty palette.
  g_shd.palette_count = 0;
  if (!mesh || !anim) return;
  // The bone count is an 8-bit field from the model file; the palette has
  // room for 128 entries only.
  int bones = static_cast<int>((mesh->mesh_bits >> 8) & 0xFF);
  // For example, mesh_bits 0xC800 gives 200 bones, which is cut to 128.
  if (bones > kPaletteSize) bones = kPaletteSize;
  // For the mesh the animation was skinned to, the bones carry finished matrices and their place
  // in the palette.
  if (mesh == anim->skin_mesh) {
    for (int i = 0; i < bones; ++i) {
      for (const BoneState* b = anim->bones; b; b = b->next) {
        if (b->palette_index == i) {
          g_shd.palette[i] = b->skin;
          break;
        }
      }
    }
  } else if (mesh->bones) {
    for (int i = 0; i < bones; ++i) {
      // Another mesh brings its own bone list, which must have at least as many entries as the
      // bone count. Its bones are matched to the animation's by name.
      const MeshBone& slot = mesh->bones[i];
      for (const BoneState* b = anim->bones; b; b = b->next) {
        // The hash rules out most bones cheaply, and the string comparison settles two names that
        // share a hash.
        if (b->hash == slot.name_hash && b->name && slot.name && std::strcmp(b->name, slot.name) == 0) {
          // The right-hand matrix applies first: the mesh's own bone matrix, then the animated
          // pose.
          mtx_multiply(&g_shd.palette[i], &b->pose, &slot.matrix);
          break;
        }
      }
    }
  }
  g_shd.palette_count = bones;
}

// Uploads only the entries counted by the last shd_build_palette.
void shd_upload_palette(ID3DXConstantTable* table, D3DXHANDLE handle) {
  if (!table || !handle) return;
  table->SetMatrixArray(g_shd.device, handle, reinterpret_cast<const D3DXMATRIX*>(g_shd.palette),
                        static_cast<UINT>(g_shd.palette_count));
}

// ---- constant helpers ----

namespace {
void set_world_then(ID3DXConstantTable* table, D3DXHANDLE handle, const Matrix4* world, const Matrix4* then) {
  if (!table || !handle) return;
  Matrix4 m;
  // A null second matrix counts as identity, and a null world means that the vertices are already
  // in world space.
  if (!then) {
    mtx_identity(&m);
    then = &m;
  }
  if (world) {
    // The product needs a matrix of its own, because then may point at m, which would make it
    // source and target at once.
    Matrix4 product;
    mtx_multiply(&product, then, world);
    m = product;
  } else {
    m = *then;
  }
  table->SetMatrix(g_shd.device, handle, reinterpret_cast<const D3DXMATRIX*>(&m));
}
}  // namespace

void shd_set_clip_matrix(ID3DXConstantTable* table, D3DXHANDLE handle, const Matrix4* world) {
  set_world_then(table, handle, world, g_shd.view_proj);
}

void shd_set_view_matrix(ID3DXConstantTable* table, D3DXHANDLE handle, const Matrix4* world) {
  set_world_then(table, handle, world, g_shd.view);
}

void shd_eye_in_model(Vector4* out, const Matrix4* world_inverse) {
  const Matrix4* cam = g_shd.camera;
  Vector3 eye{0, 0, 0};
  // The translation row of the camera matrix is the eye's place in the world; without a camera the
  // world origin stands in.
  if (cam) eye = Vector3{cam->m[3][0], cam->m[3][1], cam->m[3][2]};
  if (world_inverse) {
    Vector3 p;
    mtx_transform_point(&p, world_inverse, &eye);
    eye = p;
  }
  *out = shd_vec4_from_vec3(eye, 1.0f);
}

namespace {
void dir_in_model(Vector4* out, const Vector3* dir, float w, const Matrix4* world_inverse) {
  Vector3 d = dir ? *dir : Vector3{0, 0, 0};
  if (world_inverse) {
    Vector3 t;
    mtx_transform_dir(&t, world_inverse, &d);
    // A scaled world matrix changes the length of a direction, so it is brought back to unit
    // length. With no inverse the direction passes through as it is.
    vec_normalize(&d, &t);
  }
  *out = shd_vec4_from_vec3(d, w);
}
}  // namespace

void shd_light_dir_in_model(Vector4* out, float w, const Matrix4* world_inverse) {
  dir_in_model(out, env_light_dir(cam_current()), w, world_inverse);
}

void shd_light2_dir_in_model(Vector4* out, float w, const Matrix4* world_inverse) {
  dir_in_model(out, env_light_axis(cam_current()), w, world_inverse);
}

void shd_fog_params(Vector4* out) {
  // There are two sets of fog values, so any view other than 0 uses the second. With fog off, the
  // range that starts at the far plane is taken; its z and w are the same in both.
  const int v = cam_current() ? 1 : 0;
  *out = gfx_state_fog_requested() > 0 ? g_shd.fog_range[v] : g_shd.fog_range2[v];
}

D3DXHANDLE shd_constant_handle(ID3DXConstantTable* table, const char* name) {
  return table ? table->GetConstantByName(nullptr, name) : nullptr;
}

// ---- per-frame and per-view values ----

void shd_update_fog() {
  for (int v = 0; v < 2; ++v) {
    const float far_z = cam_far(v);
    // With fog disabled the range starts at the far plane and is one unit long, which keeps the
    // divisor below from being zero.
    float start = far_z, end = far_z + 1.0f;
    if (env_fog_enabled(v)) {
      start = env_fog_start(v);
      end = env_fog_end(v);
    }
    float start2 = far_z, end2 = far_z + 1.0f;
    if (env_depth2_enabled(v)) {
      start2 = env_depth2_start(v);
      end2 = env_depth2_end(v);
    }
    g_shd.fog_color[v] = load4(env_fog_rgba(v));
    const float z3 = -1.0f / (end2 - start2);
    const float z4 = end2 / (end2 - start2);
    // The pair is a linear ramp, where depth * x + y is 1 at start and 0 at end. With start 100
    // and end 300, x is -0.005 and y is 1.5. Start and end must differ, as their difference is the
    // divisor.
    g_shd.fog_range[v] = shd_vec4_set(-1.0f / (end - start), end / (end - start), z3, z4);
    const float far1 = far_z + 1.0f;
    g_shd.fog_range2[v] = shd_vec4_set(-1.0f / (far1 - far_z), far1 / (far1 - far_z), z3, z4);
  }
}

void shd_set_camera_matrices(const Matrix4* view, const Matrix4* camera, const Matrix4* proj,
                             const Matrix4* proj_view, const Matrix4* view_proj) {
  // Only the pointers are stored, so the matrices must outlive the draws that use them, and a
  // change made in place shows at the next upload.
  g_shd.view = view;
  g_shd.camera = camera;
  g_shd.proj = proj;
  g_shd.proj_view = proj_view;
  g_shd.view_proj = view_proj;

  Vector3 up{0, 1, 0};
  if (camera) {
    Vector3 t;
    // Turns the camera's own up axis into a world direction; without a camera the world's y axis
    // is used.
    mtx_transform_dir(&t, camera, &up);
    vec_normalize(&up, &t);
  }
  g_shd.up = shd_vec4_from_vec3(up, 0.0f);

  // Shadow-map lookups: world to the light's clip space, then clip space to
  // texture space.
  Matrix4 bias;
  mtx_identity(&bias);
  // Maps clip coordinates from -1..1 to 0..1 and flips y, because texture rows run downwards: clip
  // y 1 becomes 0 and clip y -1 becomes 1.
  bias.m[0][0] = 0.5f;
  bias.m[1][1] = -0.5f;
  bias.m[3][0] = 0.5f;
  bias.m[3][1] = 0.5f;
  const int shadow = env_current_shadow() == 1 ? 1 : 0;  // two shadow lights per view
  for (int v = 0; v < 2; ++v) {
    const Matrix4* light = cam_light_view_proj_mtx(v, shadow);
    // Unlike the camera pointers this is a computed copy, so the function must run again after the
    // light's matrix or the current shadow changes.
    if (light) mtx_multiply(&g_shd.tex_proj[v], &bias, light);
  }
}

void shd_set_depth_range(float near_z, float far_z) {
  g_shd.depth_near = near_z;
  g_shd.depth_far = far_z;
}

// The count after the cut to the shader's limit, as the last full shd_select stored it.
int shd_light_count() {
  return g_shd.light_count;
}
