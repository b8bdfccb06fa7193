#pragma once
// Scratch vertex arrays, the shared quad index list, screen quads and the
// mesh buffer builder.
// Prefixes: gres_ (also in texture.h); gfx_ (also in capture.h, display.h, frame.h, states.h,
// texture.h).
#include <cstdint>

#include "compat/d3d9/d3d9.h"
#include "math/types.h"
#include "render/texture.h"
#include "resources/registry.h"

// Pre-transformed 2D vertex: x, y, z, rhw, colour, two texture pairs.
struct ScreenVertex {
  float x, y, z, rhw;
  uint32_t colour;
  float u0, v0;
  float u1, v1;
};
constexpr DWORD SCREEN_VERTEX_FVF = 0x244;  // XYZRHW | DIFFUSE | TEX2

// World-space vertex of the 3D lines, triangles and billboards.
struct WorldVertex {
  float x, y, z;
  uint32_t colour;
  float u0, v0;
  float u1, v1;
  float u2, v2;
};
constexpr DWORD WORLD_VERTEX_FVF = 0x342;  // XYZ | DIFFUSE | TEX3

// Screen vertex with eight texture pairs for the multi-tap quad.
struct TapVertex {
  float x, y, z, rhw;
  uint32_t colour;
  float uv[8][2];
};
constexpr DWORD TAP_VERTEX_FVF = 0x844;  // XYZRHW | DIFFUSE | TEX8

static_assert(sizeof(ScreenVertex) == 36);
static_assert(sizeof(WorldVertex) == 40);
static_assert(sizeof(TapVertex) == 84);

constexpr int GRES_MAX_QUADS = 4096;
constexpr int GRES_MAX_VERTICES = 16384;

// Builder input.
struct MeshUvSet {
  const float* data;   // components floats per vertex
  int32_t components;  // 1 to 4
};

struct MeshBoneDesc {
  const char* name;
  uint32_t name_hash;
  const Matrix4* matrix;
};

struct MeshSubsetDesc {
  uint32_t material;  // not read by the builder
  int32_t first_triangle;
  int32_t last_triangle;  // inclusive; below first means empty
  const char* layer_groups[4];
  const char* layer_names[4];
  uint32_t layer_reserved[4];
  int32_t layer_count;  // 0 to 4
};

struct MeshDesc {
  const Vector3* positions;
  const Vector3* normals;
  const uint32_t* colors;
  const MeshUvSet* uv_sets;
  const float* blend_weights;     // 4 per vertex
  const uint32_t* blend_indices;  // four 8-bit bone indices per vertex
  const Vector4* tangents;
  const MeshBoneDesc* bones;
  const uint32_t* indices;
  const MeshSubsetDesc* subsets;
  int32_t vertex_count;
  int32_t index_count;
  int32_t weights_per_vertex;
  int32_t bone_count;
  int32_t subset_count;
  int32_t uv_set_count;
  Vector3 sphere_center;
  float sphere_radius;
  float origin_radius;
  float origin_radius_sq;
  Vector3 box_min;
  Vector3 box_max;
};

// Builder output.
struct MeshSubset {
  uint32_t primitive_type;  // always D3DPT_TRIANGLELIST
  uint32_t start_index;
  uint32_t primitive_count;
  uint32_t min_index;
  uint32_t vertex_span;
  const char* layer_groups[4];
  const char* layer_names[4];
  ResourceId texture_ids[4];
  int32_t layer_count;
};

struct MeshBone {
  const char* name;
  uint32_t name_hash;
  Matrix4 matrix;
};

// Bits of MeshBuffers::mesh_bits.
constexpr uint32_t MESH_BITS_SUBSETS_MASK = 0xFF;
constexpr int MESH_BITS_BONES_SHIFT = 8;
constexpr int MESH_BITS_WEIGHTS_SHIFT = 16;
constexpr uint32_t MESH_BIT_ELONGATED = 1u << 20;
constexpr uint32_t MESH_BIT_COLORS = 1u << 21;
// The engine's own FVF bit for a four-float tangent after the texture sets.
constexpr DWORD MESH_FVF_TANGENT = 0x80;

struct MeshBuffers {
  IDirect3DVertexBuffer9* vertex_buffer;
  IDirect3DIndexBuffer9* index_buffer;
  MeshSubset* subsets;
  MeshBone* bones;
  uint32_t fvf;
  uint32_t decl_index;
  uint32_t stride;
  Vector3 sphere_center;
  float sphere_radius;
  float origin_radius;
  float origin_radius_sq;
  Vector3 box_min;
  Vector3 box_max;
  // 32-bit counts: a mesh of any size the builders make fits. Up to 65 536
  // vertices the index buffer holds 16-bit indices, above it 32-bit ones.
  int32_t primitive_count;
  int32_t vertex_count;
  int32_t index_count;
  uint16_t main_texture;
  uint32_t mesh_bits;
  uint32_t build_flags;
};

void gres_init();
void gres_term();

ScreenVertex* gres_screen_vertices();
WorldVertex* gres_world_vertices();
const uint16_t* gres_quad_indices();
void gres_build_quad_indices();
int gres_index_count(D3DPRIMITIVETYPE type, int primitives);

bool gres_build_mesh(MeshBuffers* out, const MeshDesc* desc, MeshSubset* subsets, int subset_capacity,
                     MeshBone* bones, int bone_capacity, int* kept_subsets, int* kept_bones,
                     uint32_t build_flags);
void gres_release_mesh(MeshBuffers* mesh);
// Bytes of one index in the mesh's index buffer: 2, or 4 above 65 536 vertices.
int gres_mesh_index_size(const MeshBuffers* mesh);
// Bytes of the mesh's vertex and index buffers together.
int64_t gres_mesh_bytes(const MeshBuffers* mesh);

void gfx_unbind_stages(IDirect3DDevice9* device);
void gfx_select_quad_shader(int shader_mode, const void* shader_param, int pass, int decl_index,
                            const void* unused);

// Stand-alone screen quads. The z-compare, blend, alpha-reference and filter
// arguments are engine indices (render/states.h).
void gfx_draw_quad(float x, float y, float w, float h, ResourceId texture0, ResourceId texture1,
                   uint32_t colour, int zwrite, int zfunc_index, int blend, int alpha_ref_index,
                   int filter_index, int shader_mode, const void* shader_param, int unused,
                   int whole_texture);
void gfx_draw_quad_viewport(ResourceId texture0, ResourceId texture1, uint32_t colour, int zwrite,
                            int zfunc_index, int blend, int alpha_ref_index, int filter_index,
                            int shader_mode, const void* shader_param, int unused, int whole_texture);
void gfx_draw_quad_viewport_shake(int view, ResourceId texture0, ResourceId texture1, uint32_t colour,
                                  int zwrite, int zfunc_index, int blend, int alpha_ref_index,
                                  int filter_index, int shader_mode, const void* shader_param, int unused,
                                  int whole_texture, int shake);
// uv: the first texture pair of the corners top-left, top-right, bottom-left,
// bottom-right.
void gfx_draw_quad_uv(float x, float y, float w, float h, const Vector2 uv[4], ResourceId texture0,
                      ResourceId texture1, uint32_t colour, int zwrite, int zfunc_index, int blend,
                      int alpha_ref_index, int filter_index, int shader_mode, const void* shader_param,
                      int unused);
void gfx_draw_quad_uv_viewport(const Vector2 uv[4], ResourceId texture0, ResourceId texture1, uint32_t colour,
                               int zwrite, int zfunc_index, int blend, int alpha_ref_index, int filter_index,
                               int shader_mode, const void* shader_param, int unused);
// offsets: eight (u, v) pairs added to each corner's unit coordinate.
void gfx_draw_quad_taps(float x, float y, float w, float h, ResourceId texture0, ResourceId texture1,
                        uint32_t colour, const float offsets[16], int blend, int filter_index,
                        int shader_mode, const void* shader_param, int unused, int shift);
void gfx_draw_quad_taps_viewport(ResourceId texture0, ResourceId texture1, uint32_t colour,
                                 const float offsets[16], int blend, int filter_index, int shader_mode,
                                 const void* shader_param, int unused, int shift);

void gfx_draw_frame_rect(float x, float y, float w, float h, float thickness, uint32_t colour);
void gfx_draw_ground_quad(const Vector3* position, const Vector3* up, float width, float depth, float angle,
                          float height, uint32_t colour, ResourceId texture_id);
