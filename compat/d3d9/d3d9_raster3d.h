#pragma once
// The 3D spans: one triangle of a draw that DrawSetup::fast3d accepts,
// walked, set up and shaded in one piece (d3d9_raster3d.cpp).
#include <utility>

#include "compat/d3d9/d3d9_pipeline.h"

namespace d3d9sw {

// The walk order of a triangle's corners: by y, then x, so that every
// triangle walks a shared edge from the same end.
inline void sort_corners(const ScreenVertex* v[3]) {
  auto before = [](const ScreenVertex* p, const ScreenVertex* q) {
    return p->y < q->y || (p->y == q->y && p->x < q->x);
  };
  if (before(v[1], v[0])) std::swap(v[0], v[1]);
  if (before(v[2], v[1])) std::swap(v[1], v[2]);
  if (before(v[1], v[0])) std::swap(v[0], v[1]);
}

// The texture of stage 0 at the level a 3D draw reads.
struct Texel3D {
  const uint32_t* texels;
  double fw, fh;  // the level's size, as the sampler multiplies by it
  int64_t w, h;
  size_t pitch;
  uint32_t alpha_or, border;
  bool linear;
  bool wrap_u, wrap_v;
  bool single;  // one texel at every finite coordinate (SamplerView::single)
  // size - 1 of an axis that wraps a power-of-two size, where the wrap is
  // that mask; else -1.
  int64_t mask_u, mask_v;
};

// The target, depth and state the 3D spans read per pixel, found once per
// draw and band.
struct Draw3D {
  const DrawSetup* ds;  // for the general blend
  Texel3D tex;
  uint8_t* colour;  // row 0 of the target
  size_t colour_pitch;
  uint32_t* depth;  // row 0 of the depth buffer (null without the depth test)
  size_t depth_pitch;
  double depth_max;
  DWORD depth_func, alpha_func;
  uint32_t alpha_ref, fog_colour, set_alpha, write_mask;
  FastSource colour_src, alpha_src;
  bool depth_write, alpha_test, blend, blend_keeps_opaque;
};

// Primitives of one draw for Raster3D: prims[which[i]] (prims[i] when
// which is null) for i < count, over the rows of the set; those that are
// not triangles go to other.
struct Batch3D {
  const ScreenVertex* v;
  const Primitive* prims;
  const uint32_t* which;
  size_t count;
  RowSet rows;
  void (*other)(const DrawSetup&, const ScreenVertex*, const Primitive&, const RowSet&);
};

// Draws the triangles of one draw that DrawSetup::fast3d accepts, with the
// pixels the general path (raster_triangle's walk, setup_planes,
// span_general) gives them; the form of the draw and its texture are
// looked up once.
class Raster3D {
 public:
  explicit Raster3D(const DrawSetup& ds);
  void draw(const Batch3D& batch) const { fn_(ds_, k_, batch); }

  using Fn = void (*)(const DrawSetup&, const Draw3D&, const Batch3D&);

 private:
  const DrawSetup& ds_;
  Draw3D k_{};
  Fn fn_;
};

}  // namespace d3d9sw
