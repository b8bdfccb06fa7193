/*
 * Turns mesh descriptions into Direct3D vertex and index buffers, and draws stand-alone quads
 * straight from system memory. The viewport variants of the quad calls fetch the rectangle and
 * pass it on to the plain ones, which select a shader, set states, bind textures, write four
 * vertices and draw. Those draws share the scratch vertices and index table in g_gres, so
 * gres_init has to run before the first of them. They end by unbinding the texture stages and
 * invalidating the state cache, so that the next draw sends its states afresh. The mesh path is
 * separate: it checks layout and triangle ranges before it creates a buffer.
 */
#include "render/vertex_arrays.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "math/matrix.h"
#include "render/display.h"
#include "render/display_internal.h"
#include "render/shader.h"
#include "render/states.h"
#include "render/vertex_arrays_internal.h"
#include "scene/camera.h"

// One record for the whole renderer: scratch vertices, quad indices, sampler cache, current
// targets and the surfaces saved at start. gres_init clears it and gres_term gives back the
// references it holds.
RenderResources g_gres;

namespace {

// Up to this many vertices a mesh's indices fit in 16 bits.
constexpr int32_t kNarrowVertices = 65536;

// Id 0 stands for no texture and gives null without a registry lookup.
const TextureObject* texture_of(ResourceId id) {
  return id ? res_texture_object(id) : nullptr;
}

// A texture object can exist without a Direct3D texture in it, so both pointers are tested before
// a quad binds it.
bool has_texture(const TextureObject* tex) {
  return tex && tex->texture;
}

// Draws one quad with the first six entries of the shared index table. The UP call reads the
// vertices during the call, so the caller's array can be reused at once, but it also leaves stream
// 0 and the index buffer unset on the device.
void draw_quad_list(IDirect3DDevice9* dev, const void* vertices, UINT stride) {
  dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, g_gres.quad_indices, D3DFMT_INDEX16, vertices,
                              stride);
}

// What every stand-alone quad does after its draw: the device states it set
// behind the cache's back are forgotten.
void finish_quad(IDirect3DDevice9* dev, bool alpha_test) {
  // Unbinding goes through gres_bind_texture, which keeps the sampler cache in step with the
  // device.
  gfx_unbind_stages(dev);
  if (alpha_test) dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  gfx_invalidate_states();
}

// The state choices of one quad. Apart from zwrite and the shader fields these are engine indices
// as in states.h, not Direct3D values.
struct QuadStates {
  int zwrite;
  int zfunc_index;
  int blend;
  int alpha_ref_index;
  int filter_index;
  int shader_mode;
  const void* shader_param;
};

// Steps shared by the screen-vertex quads up to the vertex write; answers
// whether the alpha test was turned on.
bool begin_screen_quad(IDirect3DDevice9* dev, const QuadStates& s, ResourceId texture0, ResourceId texture1) {
  // Marks each cached state as not set, so the state group below sends all of them whatever
  // earlier draws left behind.
  gfx_invalidate_states();
  gfx_select_quad_shader(s.shader_mode, s.shader_param, 0, shd_fvf_index(SCREEN_VERTEX_FVF), nullptr);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  // Alpha reference index 5 means no alpha test. Any other index turns the test on here, and the
  // returned flag tells finish_quad to turn it off again.
  const bool alpha_test = s.alpha_ref_index != GFX_ALPHA_REF_OFF;
  if (alpha_test) dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  // Lighting and fog are off and nothing is culled, so a quad with negative width or height is
  // still drawn.
  gfx_set_state_group(0, s.zwrite, s.zfunc_index, 0, s.blend, GFX_CULL_NONE, GFX_FILL_SOLID,
                      s.alpha_ref_index, s.shader_mode);
  // A missing or empty texture binds nothing; the stage then stays as the previous draw left it,
  // which is unbound after any quad of this file.
  if (const TextureObject* t = texture_of(texture0); has_texture(t))
    gres_bind_texture(dev, 0, t, s.filter_index);
  if (const TextureObject* t = texture_of(texture1); has_texture(t))
    gres_bind_texture(dev, 1, t, s.filter_index);
  return alpha_test;
}

// Corner positions top-left, top-right, bottom-left, bottom-right, shifted by
// half a pixel so that texel centres land on pixel centres.
void write_corners(ScreenVertex* v, float x, float y, float w, float h, uint32_t colour) {
  // The corner order must match the index table, whose triangles are 0-1-2 and 3-2-1. A quad at x
  // 0 with width 640 gets corners at -0.5 and 639.5.
  const float xs[4] = {x, x + w, x, x + w};
  const float ys[4] = {y, y, y + h, y + h};
  for (int i = 0; i < 4; ++i) {
    v[i].x = xs[i] - 0.5f;
    v[i].y = ys[i] - 0.5f;
    v[i].z = 0.0f;
    // With rhw 1 the position is taken as final screen coordinates and no matrix is applied to it.
    v[i].rhw = 1.0f;
    v[i].colour = colour;
  }
}

// Texture coordinates of a whole texture, in the corner order of write_corners.
constexpr float kUnitU[4] = {0.0f, 1.0f, 0.0f, 1.0f};
constexpr float kUnitV[4] = {0.0f, 0.0f, 1.0f, 1.0f};

// Common body of the screen quads. The first texture set comes from uv when given, else it spans
// the whole texture, else it follows the quad's place on the render target, which suits reading a
// screen-sized texture at the pixel being drawn.
void screen_quad(float x, float y, float w, float h, const Vector2* uv, ResourceId texture0,
                 ResourceId texture1, uint32_t colour, const QuadStates& s, int whole_texture) {
  IDirect3DDevice9* dev = gfx_device();
  if (!dev) return;
  const bool alpha_test = begin_screen_quad(dev, s, texture0, texture1);
  ScreenVertex* v = g_gres.screen_vertices;
  write_corners(v, x, y, w, h, colour);
  // The back buffer's binding record carries no size; screen-mapped
  // coordinates then use the default viewport size rather than divide by 0.
  float tw = gres_target_width(), th = gres_target_height();
  // Two fallbacks follow each other: the default viewport size, then 1 if that is not set either,
  // so the divisions below have a positive divisor.
  if (tw <= 0.0f) tw = static_cast<float>(g_display.default_viewport_width);
  if (th <= 0.0f) th = static_cast<float>(g_display.default_viewport_height);
  if (tw <= 0.0f) tw = 1.0f;
  if (th <= 0.0f) th = 1.0f;
  for (int i = 0; i < 4; ++i) {
    if (uv) {
      v[i].u0 = uv[i].x;
      v[i].v0 = uv[i].y;
    } else if (whole_texture) {
      v[i].u0 = kUnitU[i];
      v[i].v0 = kUnitV[i];
    } else {
      // Adds back the half pixel that write_corners took off. On a target 640 wide a corner asked
      // for at x 320 gets u = (319.5 + 0.5) / 640 = 0.5.
      v[i].u0 = (v[i].x + 0.5f) / tw;
      v[i].v0 = (v[i].y + 0.5f) / th;
    }
    // The second set depends on the same choice: 0 to 1 with explicit uv, otherwise -1 to 1 with
    // the centre of the quad at 0. Pixel shaders used with either path see that difference.
    if (uv) {
      v[i].u1 = kUnitU[i];
      v[i].v1 = kUnitV[i];
    } else {
      v[i].u1 = kUnitU[i] * 2.0f - 1.0f;
      v[i].v1 = kUnitV[i] * 2.0f - 1.0f;
    }
  }
  draw_quad_list(dev, v, sizeof(ScreenVertex));
  finish_quad(dev, alpha_test);
}

// Reads the viewport kept in g_display rather than asking the device for it.
void viewport_rect(float* x, float* y, float* w, float* h) {
  const D3DVIEWPORT9& vp = g_display.viewport;
  *x = static_cast<float>(vp.X);
  *y = static_cast<float>(vp.Y);
  *w = static_cast<float>(vp.Width);
  *h = static_cast<float>(vp.Height);
}

// Clears the vertex first, so that fields not written here are zero and no value of an earlier
// draw remains in the scratch array.
void write_world_corner(WorldVertex* v, const Vector3& p, uint32_t colour) {
  std::memset(v, 0, sizeof *v);
  v->x = p.x;
  v->y = p.y;
  v->z = p.z;
  v->colour = colour;
}

}  // namespace

// Expects the record to hold no live surfaces, because the clear drops the pointers without
// releasing them: run gres_term before calling this again. Without a device the index table is
// still built.
void gres_init() {
  std::memset(&g_gres, 0, sizeof g_gres);
  for (SamplerCacheEntry& c : g_gres.samplers) {
    // Zero is a real setting, such as wrap addressing, so the cleared cache would claim states the
    // device was not given; -1 forces the first bind to send them.
    c.address_u = c.address_v = c.filter = c.mip = -1;
    c.texture = nullptr;
  }
  gres_build_quad_indices();
  if (IDirect3DDevice9* dev = gfx_device()) {
    // Both Get calls add a reference to the surface, which gres_term gives back. A failed call
    // leaves null, which the release accepts.
    if (FAILED(dev->GetRenderTarget(0, &g_gres.saved_back_buffer.surface)))
      g_gres.saved_back_buffer.surface = nullptr;
    if (FAILED(dev->GetDepthStencilSurface(&g_gres.saved_depth.surface)))
      g_gres.saved_depth.surface = nullptr;
  }
  // A single opaque white texel, which leaves a colour unchanged when multiplied with it.
  if (gres_create_texture(&g_gres.white, D3DFMT_A8R8G8B8, 1, 1)) {
    const uint32_t white = 0xFFFFFFFFu;
    gres_write_pixels(&g_gres.white, 0, 0, 1, 1, &white);
  }
  gres_set_targets(0, 0, &g_gres.saved_depth);
}

void gres_term() {
  gres_release_com(&g_gres.saved_back_buffer.surface);
  gres_release_com(&g_gres.saved_depth.surface);
  gres_release_texture(&g_gres.white);
  // The target and current depth entries are only cleared, with no release through them, so that
  // they do not point at surfaces released above.
  g_gres.target = {};
  g_gres.current_depth = nullptr;
}

// This is the array the screen quads write into, so contents put here last only until the next
// such draw.
ScreenVertex* gres_screen_vertices() {
  return g_gres.screen_vertices;
}
WorldVertex* gres_world_vertices() {
  return g_gres.world_vertices;
}
// The table as one flat list, six indices to a quad.
const uint16_t* gres_quad_indices() {
  return &g_gres.quad_indices[0][0];
}

// Quad i uses vertices 4i to 4i + 3, split along the edge between its second and third corner;
// quad 1 gives 4, 5, 6 and 7, 6, 5. Both triangles wind the same way. Indices are 16 bits wide, so
// GRES_MAX_QUADS must not go above 16384.
void gres_build_quad_indices() {
  for (ScreenVertex& v : g_gres.screen_vertices) {
    // Depth and rhw are preset for code that fills the shared vertices and writes the other fields
    // only.
    v.z = 0.0f;
    v.rhw = 1.0f;
  }
  for (int i = 0; i < GRES_MAX_QUADS; ++i) {
    const auto b = static_cast<uint16_t>(4 * i);
    uint16_t* q = g_gres.quad_indices[i];
    q[0] = b;
    q[1] = static_cast<uint16_t>(b + 1);
    q[2] = static_cast<uint16_t>(b + 2);
    q[3] = static_cast<uint16_t>(b + 3);
    q[4] = static_cast<uint16_t>(b + 2);
    q[5] = static_cast<uint16_t>(b + 1);
  }
}

// Indices needed for a number of primitives. Strips and fans share vertices between neighbours: 5
// triangles take 15 indices as a list but 7 as a strip. Other types count one index per primitive.
int gres_index_count(D3DPRIMITIVETYPE type, int primitives) {
  switch (type) {
    case D3DPT_LINELIST:
      return 2 * primitives;
    case D3DPT_LINESTRIP:
      return primitives + 1;
    case D3DPT_TRIANGLELIST:
      return 3 * primitives;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      return primitives + 2;
    default:
      return primitives;
  }
}

// Fills out from desc and creates its buffers. The subset and bone arrays stay the caller's; the
// mesh keeps pointers to them, so they must outlive it. A failure after the first check leaves out
// all zero, and the caller's arrays are not written before the last failure exit.
bool gres_build_mesh(MeshBuffers* out, const MeshDesc* desc, MeshSubset* subsets, int subset_capacity,
                     MeshBone* bones, int bone_capacity, int* kept_subsets, int* kept_bones,
                     uint32_t build_flags) {
  if (!out || !desc || !desc->positions || desc->vertex_count == 0) return false;
  std::memset(out, 0, sizeof *out);
  IDirect3DDevice9* dev = gfx_device();
  if (!dev || desc->vertex_count < 0 || desc->index_count < 0) return false;

  // Vertex layout, in field order.
  DWORD fvf = 0;
  uint32_t stride = 0;
  // Skinning needs weights, bone indices and a weight count together; if one is missing the mesh
  // is laid out as rigid.
  const bool skinned = desc->blend_weights && desc->blend_indices && desc->weights_per_vertex >= 1;
  const int weights = skinned ? desc->weights_per_vertex : 0;
  if (skinned) {
    if (weights > 4) return false;
    constexpr DWORD kXyzb[4] = {D3DFVF_XYZB2, D3DFVF_XYZB3, D3DFVF_XYZB4, D3DFVF_XYZB5};
    // The four packed bone indices count as one more blend value, hence the type one above the
    // weight count. Two weights give XYZB3 with a last UBYTE4, and 12 + 8 + 4 = 24 bytes.
    fvf = kXyzb[weights - 1] | D3DFVF_LASTBETA_UBYTE4;
    stride = 12 + 4 * static_cast<uint32_t>(weights) + 4;
  } else {
    fvf = D3DFVF_XYZ;
    stride = 12;
  }
  if (desc->normals) {
    fvf |= D3DFVF_NORMAL;
    stride += 12;
  }
  if (desc->colors) {
    fvf |= D3DFVF_DIFFUSE;
    stride += 4;
  }
  const int uv_sets = desc->uv_sets ? desc->uv_set_count : 0;
  if (uv_sets < 0 || uv_sets > 8) return false;
  // The FVF carries the number of sets, then two size bits for each set from bit 16 up. Three
  // components in set 1 put the value 1 at bit 18.
  fvf |= static_cast<DWORD>(uv_sets) << D3DFVF_TEXCOUNT_SHIFT;
  for (int k = 0; k < uv_sets; ++k) {
    const int c = desc->uv_sets[k].components;
    if (c < 1 || c > 4) return false;
    constexpr DWORD kSize[5] = {0, 3, 0, 1, 2};  // size bits of 1..4 components
    fvf |= kSize[c] << (16 + 2 * k);
    stride += 4 * static_cast<uint32_t>(c);
  }
  if (desc->tangents) {
    // The tangent mark is an engine addition to the FVF word. It serves to choose the declaration
    // and is taken out again before the FVF is stored.
    fvf |= MESH_FVF_TANGENT;
    stride += 16;
  }

  // Every subset's triangles must lie inside the index list (or the vertex
  // buffer without one) before any index is read, and each subset is one
  // draw, so it must stay within what the device draws at once and, with an
  // index list, within the vertex numbers it takes.
  D3DCAPS9 caps{};
  if (FAILED(dev->GetDeviceCaps(&caps))) return false;
  // The highest index a mesh can use is its vertex count less one, and that is what the device
  // limit applies to.
  if (desc->index_count != 0 && static_cast<uint64_t>(desc->vertex_count) - 1 > caps.MaxVertexIndex)
    return false;
  if (desc->subset_count < 0 || (desc->subset_count > 0 && !desc->subsets)) return false;
  {
    // The sums are done in 64 bits so that large triangle numbers cannot wrap past the test.
    // Triangles 2 to 3 give a count of 2 and need (2 + 2) * 3 = 12 entries.
    const int64_t reach = desc->index_count != 0 ? desc->index_count : desc->vertex_count;
    int64_t triangles = 0;
    for (int s = 0; s < desc->subset_count; ++s) {
      const MeshSubsetDesc& sd = desc->subsets[s];
      // A last triangle below the first marks an empty subset; it is skipped before its range is
      // tested.
      if (sd.last_triangle < sd.first_triangle) continue;
      if (sd.first_triangle < 0) return false;
      const int64_t count = static_cast<int64_t>(sd.last_triangle) - sd.first_triangle + 1;
      if ((static_cast<int64_t>(sd.first_triangle) + count) * 3 > reach) return false;
      if (count > caps.MaxPrimitiveCount) return false;
      triangles += count;
    }
    // The total is later summed in an int, so it has to fit one.
    if (triangles > INT32_MAX) return false;
  }
  if (desc->index_count != 0 && !desc->indices) return false;
  // With exactly 65536 vertices the highest index is 65535, which still fits 16 bits.
  const bool wide = desc->vertex_count > kNarrowVertices;

  const auto vcount = static_cast<UINT>(desc->vertex_count);
  // Managed buffers survive a device reset, so a mesh needs no rebuild after one.
  if (FAILED(dev->CreateVertexBuffer(vcount * stride, 0, 0, D3DPOOL_MANAGED, &out->vertex_buffer, nullptr)) ||
      !out->vertex_buffer) {
    std::memset(out, 0, sizeof *out);
    return false;
  }
  // From here on at least one buffer exists, so every failure must go through this to release it.
  auto fail = [&]() {
    gres_release_mesh(out);
    return false;
  };
  if (desc->index_count != 0) {
    if (FAILED(dev->CreateIndexBuffer(static_cast<UINT>(desc->index_count) * (wide ? 4 : 2), 0,
                                      wide ? D3DFMT_INDEX32 : D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                      &out->index_buffer, nullptr)) ||
        !out->index_buffer)
      return fail();
  }

  out->subsets = subsets;
  // Tested before the first record is written. The count includes empty subsets, so the caller has
  // to provide room for those too.
  if (subset_capacity < desc->subset_count) return fail();
  if (desc->bone_count >= 1) {
    out->bones = bones;
    if (bone_capacity < desc->bone_count) return fail();
  }

  // Vertices.
  void* data = nullptr;
  if (SUCCEEDED(out->vertex_buffer->Lock(0, 0, &data, 0)) && data) {
    auto* p = static_cast<uint8_t*>(data);
    // Appends a field and moves on. The order of the calls below must be the FVF order with
    // tangents last, and the sizes must add up to stride, or all later vertices shift.
    auto put = [&p](const void* src, size_t n) {
      std::memcpy(p, src, n);
      p += n;
    };
    for (int i = 0; i < desc->vertex_count; ++i) {
      put(&desc->positions[i], 12);
      if (skinned) {
        // The source holds four weights per vertex whatever the count in use; only the leading
        // ones are copied.
        put(&desc->blend_weights[4 * i], 4 * static_cast<size_t>(weights));
        put(&desc->blend_indices[i], 4);
      }
      if (desc->normals) put(&desc->normals[i], 12);
      if (desc->colors) put(&desc->colors[i], 4);
      for (int k = 0; k < uv_sets; ++k) {
        const int c = desc->uv_sets[k].components;
        // Each set is a tight float array of its own, with c floats per vertex.
        put(desc->uv_sets[k].data + static_cast<size_t>(c) * i, 4 * static_cast<size_t>(c));
      }
      if (desc->tangents) put(&desc->tangents[i], 16);
    }
    out->vertex_buffer->Unlock();
  }
  if (out->index_buffer) {
    data = nullptr;
    if (SUCCEEDED(out->index_buffer->Lock(0, 0, &data, 0)) && data) {
      const auto n = static_cast<size_t>(desc->index_count);
      // The source indices are 32 bits wide, so the wide case is a straight copy and the narrow
      // one converts each value.
      if (wide) {
        std::memcpy(data, desc->indices, n * 4);
      } else {
        // Every index is below 65 536 here: the vertex count says so.
        auto* narrow = static_cast<uint16_t*>(data);
        for (size_t i = 0; i < n; ++i) narrow[i] = static_cast<uint16_t>(desc->indices[i]);
      }
      out->index_buffer->Unlock();
    }
  }

  // Subsets: an empty one takes no record of its own.
  int kept = 0;
  int total_triangles = 0;
  const bool indexed = desc->index_count != 0 && desc->indices;
  for (int s = 0; s < desc->subset_count && subsets; ++s) {
    const MeshSubsetDesc& sd = desc->subsets[s];
    // Written at the kept position, which moves on only for a subset with triangles, so the next
    // subset overwrites an empty one. That position never passes s, which keeps it within the
    // tested capacity.
    MeshSubset& rec = subsets[kept];
    std::memset(&rec, 0, sizeof rec);
    rec.primitive_type = D3DPT_TRIANGLELIST;
    rec.start_index = static_cast<uint32_t>(sd.first_triangle) * 3;
    const int count = sd.last_triangle < sd.first_triangle ? 0 : sd.last_triangle - sd.first_triangle + 1;
    rec.primitive_count = static_cast<uint32_t>(count);
    // The draw call wants the lowest vertex used and the length of the range. Indices 10, 12 and
    // 17 give a minimum of 10 and a span of 8. Without an index list both stay zero.
    if (indexed && count > 0) {
      uint32_t lo = UINT32_MAX, hi = 0;
      for (int k = 0; k < 3 * count; ++k) {
        const uint32_t idx = desc->indices[rec.start_index + static_cast<uint32_t>(k)];
        if (idx < lo) lo = idx;
        if (idx > hi) hi = idx;
      }
      rec.min_index = lo;
      rec.vertex_span = hi - lo + 1;
    }
    rec.layer_count = sd.layer_count;
    if (count > 0) {
      // A record has room for four layers, so the number copied is held to 0 to 4.
      const int layers = sd.layer_count < 0 ? 0 : (sd.layer_count > 4 ? 4 : sd.layer_count);
      for (int l = 0; l < layers; ++l) {
        rec.layer_groups[l] = sd.layer_groups[l];
        rec.layer_names[l] = sd.layer_names[l];
        rec.texture_ids[l] = 0;
      }
      ++kept;
      total_triangles += count;
    }
  }

  if (bones && desc->bones) {
    for (int b = 0; b < desc->bone_count; ++b) {
      bones[b].name = desc->bones[b].name;
      bones[b].name_hash = desc->bones[b].name_hash;
      // A bone without a matrix gets all zeros, not an identity.
      if (desc->bones[b].matrix)
        bones[b].matrix = *desc->bones[b].matrix;
      else
        std::memset(&bones[b].matrix, 0, sizeof bones[b].matrix);
    }
  }

  // The stored FVF lacks the tangent mark, while stride still counts its 16 bytes and the
  // declaration is looked up with it. Draws of a tangent mesh therefore depend on decl_index for
  // the full layout.
  out->fvf = fvf & ~MESH_FVF_TANGENT;
  out->stride = stride;
  out->decl_index = static_cast<uint32_t>(shd_fvf_index(fvf));
  out->primitive_count = static_cast<int32_t>(total_triangles);
  out->vertex_count = desc->vertex_count;
  out->index_count = desc->index_count;
  out->main_texture = 0;
  // Packs the counts into one word: 8 bits each for subsets and bones, 4 bits for weights. The
  // counts handed back below are read from this word, so caller and mesh agree.
  out->mesh_bits = (static_cast<uint32_t>(kept) & 0xFF) |
                   (static_cast<uint32_t>(desc->bone_count) & 0xFF) << MESH_BITS_BONES_SHIFT |
                   (static_cast<uint32_t>(desc->weights_per_vertex) & 15) << MESH_BITS_WEIGHTS_SHIFT;
  out->build_flags = build_flags;
  out->sphere_center = desc->sphere_center;
  out->sphere_radius = desc->sphere_radius;
  out->origin_radius = desc->origin_radius;
  out->origin_radius_sq = desc->origin_radius_sq;
  out->box_min = desc->box_min;
  out->box_max = desc->box_max;
  if (kept_subsets) *kept_subsets = static_cast<int>(out->mesh_bits & 0xFF);
  if (kept_bones) *kept_bones = static_cast<int>((out->mesh_bits >> 8) & 0xFF);

  // Elongated: the longest side at least three times the shortest.
  const float sides[3] = {desc->box_max.x - desc->box_min.x, desc->box_max.y - desc->box_min.y,
                          desc->box_max.z - desc->box_min.z};
  // Compares box sides only, so the direction of the long side does not matter.
  float longest = sides[0], shortest = sides[0];
  for (float s : sides) {
    if (s > longest) longest = s;
    if (s < shortest) shortest = s;
  }
  // Keeps the divisor away from zero for a flat box. Sides 4, 4 and 0 give 4 / 0.00001, which
  // counts as elongated; a box of no size at all gives 1 and does not.
  auto floor_magnitude = [](float v) {
    if (std::fabs(v) < 0.00001f) return v < 0.0f ? -0.00001f : 0.00001f;
    return v;
  };
  longest = floor_magnitude(longest);
  shortest = floor_magnitude(shortest);
  if (longest / shortest >= 3.0f) out->mesh_bits |= MESH_BIT_ELONGATED;
  if (desc->colors) out->mesh_bits |= MESH_BIT_COLORS;

  // Asks for the managed buffer to be moved to device memory now rather than at its first draw;
  // meshes of six vertices or fewer are left to load on use.
  if (desc->vertex_count > 6) out->vertex_buffer->PreLoad();
  return true;
}

// Must use the same limit as gres_build_mesh, since the mesh does not record its index format.
int gres_mesh_index_size(const MeshBuffers* mesh) {
  return mesh->vertex_count > kNarrowVertices ? 4 : 2;
}

// Worked out in 64 bits. 100 vertices of 32 bytes with 300 narrow indices come to 3200 + 600 =
// 3800 bytes.
int64_t gres_mesh_bytes(const MeshBuffers* mesh) {
  return static_cast<int64_t>(mesh->vertex_count) * mesh->stride +
         static_cast<int64_t>(mesh->index_count) * gres_mesh_index_size(mesh);
}

// Subset and bone arrays belong to the caller and are merely forgotten. The clear makes a second
// call harmless.
void gres_release_mesh(MeshBuffers* mesh) {
  if (!mesh) return;
  gres_release_com(&mesh->vertex_buffer);
  gres_release_com(&mesh->index_buffer);
  std::memset(mesh, 0, sizeof *mesh);
}

void gfx_unbind_stages(IDirect3DDevice9* device) {
  for (int stage = 0; stage < GFX_STAGE_COUNT; ++stage) gres_bind_texture(device, stage, nullptr, 1);
}

// Selects a shader with no world matrix, material, mesh, animation or lights, and a scalar of 1.
// The pass is handed on as the count of shd_select, so it must lie in 0 to 3. The last parameter
// is ignored.
void gfx_select_quad_shader(int shader_mode, const void* shader_param, int pass, int decl_index,
                            const void*) {
  shd_select(shader_mode, shader_param, pass, decl_index, nullptr, nullptr, nullptr, nullptr, 1.0f, nullptr,
             0);
}

// The unnamed parameter is ignored. whole_texture chooses between the full texture and coordinates
// that follow the quad's position on the render target.
void gfx_draw_quad(float x, float y, float w, float h, ResourceId texture0, ResourceId texture1,
                   uint32_t colour, int zwrite, int zfunc_index, int blend, int alpha_ref_index,
                   int filter_index, int shader_mode, const void* shader_param, int, int whole_texture) {
  const QuadStates s{zwrite, zfunc_index, blend, alpha_ref_index, filter_index, shader_mode, shader_param};
  screen_quad(x, y, w, h, nullptr, texture0, texture1, colour, s, whole_texture);
}

void gfx_draw_quad_viewport(ResourceId texture0, ResourceId texture1, uint32_t colour, int zwrite,
                            int zfunc_index, int blend, int alpha_ref_index, int filter_index,
                            int shader_mode, const void* shader_param, int unused, int whole_texture) {
  float x, y, w, h;
  viewport_rect(&x, &y, &w, &h);
  gfx_draw_quad(x, y, w, h, texture0, texture1, colour, zwrite, zfunc_index, blend, alpha_ref_index,
                filter_index, shader_mode, shader_param, unused, whole_texture);
}

void gfx_draw_quad_viewport_shake(int view, ResourceId texture0, ResourceId texture1, uint32_t colour,
                                  int zwrite, int zfunc_index, int blend, int alpha_ref_index,
                                  int filter_index, int shader_mode, const void* shader_param, int unused,
                                  int whole_texture, int shake) {
  float x, y, w, h;
  viewport_rect(&x, &y, &w, &h);
  // The shake of this view moves the whole quad and leaves its size alone, so the edge it moves
  // away from is uncovered.
  if (shake) {
    x += cam_shake_x(view);
    y += cam_shake_y(view);
  }
  gfx_draw_quad(x, y, w, h, texture0, texture1, colour, zwrite, zfunc_index, blend, alpha_ref_index,
                filter_index, shader_mode, shader_param, unused, whole_texture);
}

void gfx_draw_quad_uv(float x, float y, float w, float h, const Vector2 uv[4], ResourceId texture0,
                      ResourceId texture1, uint32_t colour, int zwrite, int zfunc_index, int blend,
                      int alpha_ref_index, int filter_index, int shader_mode, const void* shader_param, int) {
  static constexpr Vector2 kUnit[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  const QuadStates s{zwrite, zfunc_index, blend, alpha_ref_index, filter_index, shader_mode, shader_param};
  // Null uv is replaced by the unit corners instead of being passed on, so the second set runs 0
  // to 1 here in that case too, unlike in gfx_draw_quad.
  screen_quad(x, y, w, h, uv ? uv : kUnit, texture0, texture1, colour, s, 0);
}

void gfx_draw_quad_uv_viewport(const Vector2 uv[4], ResourceId texture0, ResourceId texture1, uint32_t colour,
                               int zwrite, int zfunc_index, int blend, int alpha_ref_index, int filter_index,
                               int shader_mode, const void* shader_param, int unused) {
  float x, y, w, h;
  viewport_rect(&x, &y, &w, &h);
  gfx_draw_quad_uv(x, y, w, h, uv, texture0, texture1, colour, zwrite, zfunc_index, blend, alpha_ref_index,
                   filter_index, shader_mode, shader_param, unused);
}

// Draws one quad with eight texture coordinate sets, so that a pixel shader can read the texture
// at eight displaced places in one pass. Depth writes and the alpha test are off.
void gfx_draw_quad_taps(float x, float y, float w, float h, ResourceId texture0, ResourceId texture1,
                        uint32_t colour, const float offsets[16], int blend, int filter_index,
                        int shader_mode, const void* shader_param, int, int shift) {
  IDirect3DDevice9* dev = gfx_device();
  if (!dev) return;
  gfx_invalidate_states();
  gfx_select_quad_shader(shader_mode, shader_param, 0, shd_fvf_index(TAP_VERTEX_FVF), nullptr);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  gfx_set_state_group(0, 0, GFX_CMP_ALWAYS, 0, blend, GFX_CULL_NONE, GFX_FILL_SOLID, GFX_ALPHA_REF_OFF,
                      shader_mode);
  if (const TextureObject* t = texture_of(texture0); has_texture(t))
    gres_bind_texture(dev, 0, t, filter_index);
  if (const TextureObject* t = texture_of(texture1); has_texture(t))
    gres_bind_texture(dev, 1, t, filter_index);

  TapVertex v[4];
  // The half-pixel shift of the other screen quads is the caller's choice here.
  const float d = shift ? 0.5f : 0.0f;
  const float xs[4] = {x, x + w, x, x + w};
  const float ys[4] = {y, y, y + h, y + h};
  for (int i = 0; i < 4; ++i) {
    v[i].x = xs[i] - d;
    v[i].y = ys[i] - d;
    v[i].z = 0.0f;
    v[i].rhw = 1.0f;
    v[i].colour = colour;
    // offsets holds eight u, v pairs in texture units. A value of 0.25 in offsets[4] makes u of
    // set 2 run from 0.25 to 1.25. Null offsets give eight equal sets.
    for (int k = 0; k < 8; ++k) {
      v[i].uv[k][0] = (offsets ? offsets[2 * k] : 0.0f) + kUnitU[i];
      v[i].uv[k][1] = (offsets ? offsets[2 * k + 1] : 0.0f) + kUnitV[i];
    }
  }
  draw_quad_list(dev, v, sizeof(TapVertex));
  // The alpha test was turned off before the draw, so there is nothing to restore.
  finish_quad(dev, false);
}

void gfx_draw_quad_taps_viewport(ResourceId texture0, ResourceId texture1, uint32_t colour,
                                 const float offsets[16], int blend, int filter_index, int shader_mode,
                                 const void* shader_param, int unused, int shift) {
  float x, y, w, h;
  viewport_rect(&x, &y, &w, &h);
  gfx_draw_quad_taps(x, y, w, h, texture0, texture1, colour, offsets, blend, filter_index, shader_mode,
                     shader_param, unused, shift);
}

// Draws a hollow rectangle as four bars in a single call. The bars lie inside the given rectangle
// for a positive thickness that fits it.
void gfx_draw_frame_rect(float x, float y, float w, float h, float thickness, uint32_t colour) {
  IDirect3DDevice9* dev = gfx_device();
  if (!dev) return;
  gfx_select_quad_shader(0, nullptr, 0, shd_fvf_index(SCREEN_VERTEX_FVF), nullptr);
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  // Blending is used only when the colour's top byte is below 255: 0x80FFFFFF blends, 0xFFFFFFFF
  // is drawn opaque.
  const int blend = (colour >> 24) != 0xFF ? GFX_BLEND_ALPHA : GFX_BLEND_OPAQUE;
  gfx_set_state_group(0, 0, GFX_CMP_ALWAYS, 0, blend, GFX_CULL_NONE, GFX_FILL_SOLID, GFX_ALPHA_REF_OFF, 0);
  const float bars[4][4] = {
      {x, y, thickness, h},
      {x, y, w, thickness},
      {x + w - thickness, y, thickness, h},
      {x, y + h - thickness, w, thickness},
  };
  ScreenVertex* v = g_gres.screen_vertices;
  for (int b = 0; b < 4; ++b) {
    write_corners(v + 4 * b, bars[b][0], bars[b][1], bars[b][2], bars[b][3], colour);
    // The shared vertices still hold coordinates of earlier quads, so both sets are cleared.
    for (int i = 0; i < 4; ++i) v[4 * b + i].u0 = v[4 * b + i].v0 = v[4 * b + i].u1 = v[4 * b + i].v1 = 0.0f;
  }
  // Sixteen vertices and eight triangles use the first 24 indices, so the table and the scratch
  // array must hold at least four quads.
  dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 16, 8, g_gres.quad_indices, D3DFMT_INDEX16, v,
                              sizeof(ScreenVertex));
  gfx_unbind_stages(dev);
  gfx_invalidate_states();
}

// Draws a flat quad in the world around position, in a frame built from up. The corners are
// transformed here on the CPU, which is why the shader selection gets no world matrix.
void gfx_draw_ground_quad(const Vector3* position, const Vector3* up, float width, float depth, float angle,
                          float height, uint32_t colour, ResourceId texture_id) {
  IDirect3DDevice9* dev = gfx_device();
  if (!dev) return;
  Matrix4 m;
  mtx_frame_from_up(&m, position, up);
  // Turns the quad within its own frame; the rotation is skipped when the angle is exactly zero.
  if (angle != 0.0f) mtx_rotate_y(&m, &m, angle);
  const float hw = width * 0.5f, hd = depth * 0.5f;
  // Corners in the frame's own axes: width along x, depth along z, and height as an offset along
  // y. They follow the index table, with the second and third corner on the shared edge.
  const Vector3 corners[4] = {{-hw, height, hd}, {-hw, height, -hd}, {hw, height, hd}, {hw, height, -hd}};
  WorldVertex* v = g_gres.world_vertices;
  for (int i = 0; i < 4; ++i) {
    Vector3 p;
    mtx_transform_point(&p, &m, &corners[i]);
    write_world_corner(&v[i], p, colour);
  }
  dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  // Unlike the frame rectangle, this quad writes depth and is tested against it, so nearer scenery
  // hides it.
  gfx_set_state_group(0, 1, GFX_CMP_LESS, 0, GFX_BLEND_OPAQUE, GFX_CULL_NONE, GFX_FILL_SOLID,
                      GFX_ALPHA_REF_OFF, 0);
  // Bound without the has_texture test, so id 0 clears stage 0 instead of leaving an earlier
  // texture there.
  gres_bind_texture(dev, 0, texture_of(texture_id), 1);
  gfx_select_quad_shader(0, nullptr, 0, shd_fvf_index(WORLD_VERTEX_FVF), nullptr);
  dev->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, g_gres.quad_indices, D3DFMT_INDEX16, v,
                              sizeof(WorldVertex));
  gfx_unbind_stages(dev);
  gfx_invalidate_states();
}
