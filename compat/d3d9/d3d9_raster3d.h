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

// The triangle over the rows of the set, with the pixels the general path
// (raster_triangle's walk, setup_planes, span_general) gives it.
void raster3d_triangle(const DrawSetup& ds, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                       const RowSet& rows);

}  // namespace d3d9sw
