#pragma once
// Fast spans for the common 2D case: screen-space triangles with equal
// 1/w, one 32-bit texture sampled point or linear (or none), constant
// diffuse colour, no depth, stencil or fog, opaque or source-alpha blends.
#include "compat/d3d9/d3d9_pipeline.h"

namespace d3d9sw {

struct FastTriangle {
  // Texel coordinates in 16.16 fixed point: value at x = 0 of row y is
  // u_row0 + y * u_dy; per pixel add u_dx.
  double u0, u_dx, u_dy, v0, v_dx, v_dy;
  const uint32_t* texels;
  int tex_w, tex_h, pitch;
  uint32_t alpha_or;
  uint32_t colour;    // the constant diffuse (or texture x diffuse for no texture)
  int mode;           // FastMode
};

bool fast_setup(const DrawSetup& ds, const ScreenVertex& a, const ScreenVertex& b,
                const ScreenVertex& c, FastTriangle& out);
void fast_span(const DrawSetup& ds, const FastTriangle& t, int y, int xs, int xe);

}  // namespace d3d9sw
