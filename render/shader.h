#pragma once
// Shader manager: the vertex declarations of the engine's 50 vertex formats,
// the compiled vertex and pixel shader slots, and the per-draw selection that
// binds a shader pair (or fixed function) and fills its constants.
// Reaches up into scene/ by name only (Material, AnimInstance, PointLight):
// a draw's constants are its object's material, bone poses and point lights.
#include <cstdint>

#include "compat/d3d9/d3d9.h"
#include "compat/d3dx9/d3dx9.h"
#include "math/types.h"

struct Material;
struct MeshBuffers;
struct AnimInstance;
struct PointLight;

inline constexpr int kVertexFormatCount = 50;
inline constexpr int kVsRowCount = 10;
inline constexpr int kPsRowCount = 5;
inline constexpr int kShaderSlotCount = kVsRowCount + kPsRowCount;
inline constexpr int kShaderRowCount = 5;
inline constexpr int kShaderHandleCount = 128;
inline constexpr int kPaletteSize = 128;
inline constexpr int kShaderLightMax = 3;
// Longest declaration: position, 4 weights, indices, normal, colour,
// 8 texture sets, tangent, end marker.
inline constexpr int kDeclElementMax = 16;

// One compiled shader: vertex slots 0-9, then pixel slots 0-4.
struct ShaderSlot {
  int32_t created;
  union {
    IDirect3DVertexShader9* vs;
    IDirect3DPixelShader9* ps;
  } shader;
  ID3DXConstantTable* constants;
  D3DXHANDLE handles[kShaderHandleCount];
};

// A shader source row: the file (null = fixed function) and the callbacks
// that look its constant handles up once and set the constants per draw.
struct ShaderFileRow {
  const char* file;
  uint32_t reserved;
  void (*bind)(ShaderSlot* slot);
  void (*set)(ShaderSlot* slot, const void* params);
};

// Vertex row, skinned vertex row and pixel row of one shader choice.
struct ShaderRow {
  int32_t vs;
  int32_t vs_skinned;
  int32_t ps;
};

struct ShaderState {
  ShaderSlot slots[kShaderSlotCount];
  Vector4 colors[5];
  const Matrix4* world;
  const Matrix4* world_inverse;
  Matrix4 world_inverse_matrix;
  Matrix4 palette[kPaletteSize];
  IDirect3DVertexDeclaration9* decls[kVertexFormatCount];
  // Camera matrices of the current view: view, camera-to-world, projection,
  // projection x view, world-to-clip.
  const Matrix4* view;
  const Matrix4* camera;
  const Matrix4* proj;
  const Matrix4* proj_view;
  const Matrix4* view_proj;
  Matrix4 tex_proj[2];
  Matrix4 spare;
  Vector4 up;
  Vector4 fog_color[2];
  Vector4 fog_range[2];   // first fog vector of views 0 and 1
  Vector4 fog_range2[2];  // second fog vector of views 0 and 1
  Vector4 light_pos[kShaderLightMax];
  Vector4 light_color[kShaderLightMax];
  Vector4 light_param[kShaderLightMax];
  float depth_near;
  float depth_far;
  float scalar;
  int32_t palette_count;
  int32_t light_count;
  int32_t mode;
  int32_t last_vs;
  int32_t last_ps;
  float reserved;
  IDirect3DDevice9* device;
};

int shd_init();
void shd_release();
void shd_reload();

// The per-draw selection: mode (negative keeps the current one), the shader
// parameters, a count 0..3, the vertex-format index, then optional world
// matrix, material, mesh, animation instance, the scalar and up to three
// lights. Null for a mode above 2 or a count outside 0..3.
ShaderState* shd_select(int mode, const void* params, int count, int decl_index, const Matrix4* world,
                        const Material* material, const MeshBuffers* mesh, const AnimInstance* anim,
                        float scalar, PointLight* const* lights, int light_count);

void shd_update_fog();
void shd_set_camera_matrices(const Matrix4* view, const Matrix4* camera, const Matrix4* proj,
                             const Matrix4* proj_view, const Matrix4* view_proj);
void shd_set_depth_range(float near_z, float far_z);
int shd_light_count();

int shd_fvf_index(uint32_t fvf);
// Fills at most kDeclElementMax elements (end marker included); answers the
// element count without the end marker.
int shd_decl_from_fvf(D3DVERTEXELEMENT9* elements, uint32_t fvf);
void shd_decl_element(D3DVERTEXELEMENT9* element, int stream, int offset, int type, int method, int usage,
                      int usage_index);

void shd_compile_vs(int slot, int row);
void shd_compile_ps(int slot, int row);
void shd_set_vs(int row, const void* params, int same, int decl_index);
void shd_set_ps(int row, const void* params, int same);

void shd_build_palette(const MeshBuffers* mesh, const AnimInstance* anim);
void shd_upload_palette(ID3DXConstantTable* table, D3DXHANDLE handle);
void shd_set_clip_matrix(ID3DXConstantTable* table, D3DXHANDLE handle, const Matrix4* world);
void shd_set_view_matrix(ID3DXConstantTable* table, D3DXHANDLE handle, const Matrix4* world);
void shd_eye_in_model(Vector4* out, const Matrix4* world_inverse);
void shd_light_dir_in_model(Vector4* out, float w, const Matrix4* world_inverse);
void shd_light2_dir_in_model(Vector4* out, float w, const Matrix4* world_inverse);
void shd_fog_params(Vector4* out);
void shd_material_colors(Vector4 out[5], const Material* material, const Vector4* view0, const Vector4* view1,
                         const Vector4* view2, const Vector4* view3);
D3DXHANDLE shd_constant_handle(ID3DXConstantTable* table, const char* name);

// Small vector helpers of the constant setters.
Vector4 shd_vec4_set(float x, float y, float z, float w);
Vector4 shd_vec4_copy(const Vector4& v);
Vector4 shd_vec4_from_vec3(const Vector3& v, float w);
// x, y and z multiplied by k, w as it is.
Vector4 shd_vec4_scale_rgb(const Vector4& v, float k);
Vector4 shd_vec4_mul(const Vector4& a, const Vector4& b);
// a * b + c per component.
Vector4 shd_vec4_mad(const Vector4& a, const Vector4& b, const Vector4& c);
// Each byte of an ARGB word / 255 as r, g, b, a.
Vector4 shd_argb_to_vec4(uint32_t c);
// r, g, b / 255 times k; a / 255.
Vector4 shd_argb_scaled(uint32_t c, float k);
uint32_t shd_argb_r(uint32_t c);
uint32_t shd_argb_g(uint32_t c);
uint32_t shd_argb_b(uint32_t c);
uint32_t shd_argb_a(uint32_t c);
Vector3 shd_vec3_set(float x, float y, float z);
// A zero vector stays zero.
Vector3 shd_vec3_normalize(const Vector3& v);

// The manager's record, for the draws that read the selected state.
ShaderState* shd_state();

// The compile call, replaceable so that tests can stand in for the HLSL
// compiler; null restores D3DXCompileShaderFromFileA.
using ShaderCompileFn = decltype(&D3DXCompileShaderFromFileA);
void shd_set_compile_fn(ShaderCompileFn fn);
