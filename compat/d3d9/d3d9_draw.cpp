// A draw through the pipeline's stages: draw setup from the state
// (d3d9_setup.cpp), vertex processing (d3d9_vertex.cpp), primitive setup
// (d3d9_primitive.cpp), then the frame queue, which bins and rasterises
// the primitives and runs the pixel stage (d3d9_frame.cpp, d3d9_raster.cpp,
// d3d9_pixel.cpp) when their pixels are needed.
#include "compat/d3d9/d3d9_program.h"

namespace d3d9sw {

HRESULT Device::draw(D3DPRIMITIVETYPE type, UINT prims, const uint8_t* vertices, UINT stride,
                     UINT vertex_limit, const void* indices, bool index32, INT base_vertex) {
  if (!in_scene) return D3DERR_INVALIDCALL;
  VertexLayout fvf_layout;
  const VertexLayout* layout;
  if (state.decl) {
    layout = &state.decl->layout;
  } else {
    // The engine's tangent bit would read as a specular colour here; the
    // caller strips it for the fixed-function path.
    fvf_layout = layout_from_fvf(state.fvf);
    layout = &fvf_layout;
  }
  if (!layout->valid || stride < layout->stride) return D3DERR_INVALIDCALL;
  if (loss != Loss::none) return D3D_OK;
  Surface* target = state.target;
  if (!target) return D3DERR_INVALIDCALL;

  if (!scratch) scratch = new DrawScratch();
  // Value-initialised, padding included: the frame log compares setups
  // byte for byte.
  DrawSetup ds = DrawSetup();
  VertexSetup& vs = scratch->vertex_setup;
  PrimitiveSetup ps;
  if (!setup_draw(state, *layout, target, fast_paths, ds, vs, ps)) return D3D_OK;

  DrawSource source{type, prims, indices, index32, base_vertex, 0};
  if (!draw_source_range(source, vertex_limit)) return D3DERR_INVALIDCALL;

  Texture* textures[D3D9_SAMPLER_COUNT];
  int texture_count = ds.stage_count;
  for (int i = 0; i < ds.stage_count; ++i) textures[i] = static_cast<Texture*>(state.textures[i]);
  // Bound programs take the place of the vertex stage and of the texture
  // stages (d3d9_program.h); a pretransformed vertex skips the vertex
  // program.
  std::shared_ptr<PixelProgramRun> pixel_program;
  std::shared_ptr<VertexProgramRun> vertex_program;
  if (state.vshader && !layout->pretransformed) vertex_program = std::make_shared<VertexProgramRun>();
  if ((vertex_program || state.pshader) &&
      !program_setup(state, state.decl, state.fvf, ds, vs, vertex_program.get(), pixel_program, textures,
                     texture_count))
    return D3DERR_INVALIDCALL;
  vs.program = std::move(vertex_program);

  const uint8_t* first = vertices + static_cast<size_t>(source.lo) * stride;
  // A large draw's vertices are processed on the workers when the frame
  // runs; a few (a sprite's quad) are not worth the copy and go now.
  constexpr UINT kDeferFrom = 96;
  if (source.index_count >= kDeferFrom) {
    frame_draw_deferred(*this, target, ds, vs, ps, source, first, stride, textures, texture_count,
                        std::move(pixel_program));
    return D3D_OK;
  }

  std::vector<ClipVertex>& cv = scratch->clip;
  cv.resize(static_cast<size_t>(source.hi - source.lo + 1));
  process_vertices(vs, first, stride, cv.size(), cv.data());

  assemble_primitives(ds, vs, ps, source, cv.data(), scratch->screen, scratch->primitives);
  if (scratch->primitives.empty()) return D3D_OK;
  frame_draw(*this, target, ds, scratch->screen, scratch->primitives, textures, texture_count,
             std::move(pixel_program));
  return D3D_OK;
}

void destroy_scratch(DrawScratch* scratch) {
  delete scratch;
}

}  // namespace d3d9sw
