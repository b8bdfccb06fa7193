// Primitive setup: the draw's indices assembled into triangles, lines and
// points; each clipped, projected onto the target, culled by its winding
// and split into triangles for the rasteriser.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "compat/d3d9/d3d9_pipeline.h"

namespace d3d9sw {

namespace {

inline int64_t source_index(const DrawSource& src, UINT i) {
  int64_t v = src.indices ? (src.index32 ? static_cast<const uint32_t*>(src.indices)[i]
                                         : static_cast<const uint16_t*>(src.indices)[i])
                          : static_cast<int64_t>(i);
  return v + src.base_vertex;
}

}  // namespace

bool draw_source_range(DrawSource& src, UINT vertex_limit) {
  const UINT prims = src.prims;
  switch (src.type) {
    case D3DPT_POINTLIST:
      src.index_count = prims;
      break;
    case D3DPT_LINELIST:
      src.index_count = prims * 2;
      break;
    case D3DPT_LINESTRIP:
      src.index_count = prims + 1;
      break;
    case D3DPT_TRIANGLELIST:
      src.index_count = prims * 3;
      break;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      src.index_count = prims + 2;
      break;
    default:
      return false;
  }
  int64_t lo = INT64_MAX, hi = -1;
  for (UINT i = 0; i < src.index_count; ++i) {
    int64_t v = source_index(src, i);
    lo = std::min(lo, v), hi = std::max(hi, v);
  }
  if (lo < 0 || hi >= static_cast<int64_t>(vertex_limit)) return false;
  src.lo = lo, src.hi = hi;
  return true;
}

void assemble_primitives(const DrawSetup& ds, const VertexSetup& vs, const PrimitiveSetup& ps,
                         const DrawSource& src, const ClipVertex* cv, std::vector<ScreenVertex>& out,
                         std::vector<Primitive>& list) {
  ClipContext cc{ds.attr_count, vs.clip_plane_count};
  out.clear();
  list.clear();
  const D3DVIEWPORT9& vp = ps.viewport;
  const int64_t lo = src.lo;
  auto index_at = [&src](UINT i) { return source_index(src, i); };
  float half_w = vp.Width * 0.5f, half_h = vp.Height * 0.5f;
  float min_z = vp.MinZ, range_z = vp.MaxZ - vp.MinZ;
  const float point_min = ps.point_min, point_max = ps.point_max;
  auto project = [&](const ClipVertex& c) {
    ScreenVertex s;
    if (vs.pretransformed) {
      s.x = c.x, s.y = c.y, s.z = c.z, s.rhw = c.w;
    } else {
      float rhw = 1.0f / c.w;
      s.x = static_cast<float>(vp.X) + (c.x * rhw + 1.0f) * half_w;
      s.y = static_cast<float>(vp.Y) + (1.0f - c.y * rhw) * half_h;
      s.z = min_z + c.z * rhw * range_z;
      s.rhw = rhw;
    }
    s.eye_depth = c.eye_depth;
    // Clamped from above, then from below (a NaN size takes the minimum).
    const float size = c.point_size > point_max ? point_max : c.point_size;
    s.point_size = size >= point_min ? size : point_min;
    std::memcpy(s.a, c.a, sizeof(float) * static_cast<size_t>(ds.attr_count));
    std::memset(s.a + ds.attr_count, 0, sizeof(float) * static_cast<size_t>(kMaxAttrs - ds.attr_count));
    return s;
  };
  const DWORD cull = ps.cull, fill = ps.fill;
  // Each vertex is projected once, the first time a primitive that needs
  // no clipping names it, and shared by every such primitive after.
  thread_local std::vector<int32_t> projected;
  projected.assign(static_cast<size_t>(src.hi - src.lo + 1), -1);
  auto shared = [&](size_t k) {
    int32_t& s = projected[k];
    if (s < 0) {
      s = static_cast<int32_t>(out.size());
      out.push_back(project(cv[k]));
    }
    return static_cast<uint32_t>(s);
  };
  // Whether a vertex needs no clipping, found once per vertex.
  thread_local std::vector<int8_t> inside_flag;
  inside_flag.assign(projected.size(), -1);
  auto inside = [&](size_t k) {
    int8_t& f = inside_flag[k];
    if (f < 0) f = inside_all(cc, cv[k]) ? 1 : 0;
    return f == 1;
  };
  // A polygon's primitives, from its vertices s[0 .. n) on screen: culled by
  // its orientation (from the whole polygon, y down: positive area is
  // clockwise), then as points, edges or a fan of triangles.
  auto emit_polygon = [&](const uint32_t* s, int n) {
    double area = 0.0;
    for (int k = 0; k < n; ++k) {
      const ScreenVertex& a = out[s[k]];
      const ScreenVertex& b = out[s[(k + 1) % n]];
      area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    bool cw = area > 0.0;
    if (area == 0.0 || !std::isfinite(area) || (cull == D3DCULL_CW && cw) || (cull == D3DCULL_CCW && !cw))
      return false;
    if (fill == D3DFILL_POINT) {
      for (int k = 0; k < n; ++k) list.push_back({Primitive::point, !cw, {s[k], 0, 0}});
    } else if (fill == D3DFILL_WIREFRAME) {
      for (int k = 0; k < n; ++k) list.push_back({Primitive::line, !cw, {s[k], s[(k + 1) % n], 0}});
    } else {
      for (int k = 1; k + 1 < n; ++k) list.push_back({Primitive::triangle, !cw, {s[0], s[k], s[k + 1]}});
    }
    return true;
  };
  ClipVertex poly[kMaxPoly], scratch[kMaxPoly];
  auto emit_triangle = [&](UINT i0, UINT i1, UINT i2) {
    const size_t k[3] = {static_cast<size_t>(index_at(i0) - lo), static_cast<size_t>(index_at(i1) - lo),
                         static_cast<size_t>(index_at(i2) - lo)};
    // Flat shading gives each triangle its first vertex's colours, so its
    // vertices are its own.
    if (!ds.flat && (vs.pretransformed || (inside(k[0]) && inside(k[1]) && inside(k[2])))) {
      const uint32_t s[3] = {shared(k[0]), shared(k[1]), shared(k[2])};
      emit_polygon(s, 3);
      return;
    }
    int n = 3;
    for (int j = 0; j < 3; ++j) poly[j] = cv[k[j]];
    if (ds.flat)
      for (int j = 1; j < 3; ++j) {
        std::memcpy(poly[j].a + kAttrDiffuse, poly[0].a + kAttrDiffuse, 4 * sizeof(float));
        std::memcpy(poly[j].a + kAttrSpecular, poly[0].a + kAttrSpecular, 4 * sizeof(float));
      }
    if (!vs.pretransformed) {
      bool all_in = inside_all(cc, poly[0]) && inside_all(cc, poly[1]) && inside_all(cc, poly[2]);
      if (!all_in) n = clip_polygon(cc, poly, 3, scratch);
      if (n < 3) return;
    }
    const size_t base = out.size();
    uint32_t s[kMaxPoly];
    for (int j = 0; j < n; ++j) {
      s[j] = static_cast<uint32_t>(base + j);
      out.push_back(project(poly[j]));
    }
    if (!emit_polygon(s, n)) out.resize(base);
  };
  auto emit_line = [&](UINT i0, UINT i1) {
    ClipVertex a = cv[static_cast<size_t>(index_at(i0) - lo)];
    ClipVertex b = cv[static_cast<size_t>(index_at(i1) - lo)];
    if (ds.flat) {
      std::memcpy(b.a + kAttrDiffuse, a.a + kAttrDiffuse, 4 * sizeof(float));
      std::memcpy(b.a + kAttrSpecular, a.a + kAttrSpecular, 4 * sizeof(float));
    }
    if (!vs.pretransformed && !clip_line(cc, a, b)) return;
    out.push_back(project(a));
    out.push_back(project(b));
    const auto last = static_cast<uint32_t>(out.size() - 1);
    list.push_back({Primitive::line, false, {last - 1, last, 0}});
  };
  auto emit_point = [&](UINT i0) {
    const ClipVertex& a = cv[static_cast<size_t>(index_at(i0) - lo)];
    if (!vs.pretransformed && !inside_all(cc, a)) return;
    out.push_back(project(a));
    list.push_back({Primitive::point, false, {static_cast<uint32_t>(out.size() - 1), 0, 0}});
  };

  switch (src.type) {
    case D3DPT_POINTLIST:
      for (UINT i = 0; i < src.prims; ++i) emit_point(i);
      break;
    case D3DPT_LINELIST:
      for (UINT i = 0; i < src.prims; ++i) emit_line(2 * i, 2 * i + 1);
      break;
    case D3DPT_LINESTRIP:
      for (UINT i = 0; i < src.prims; ++i) emit_line(i, i + 1);
      break;
    case D3DPT_TRIANGLELIST:
      for (UINT i = 0; i < src.prims; ++i) emit_triangle(3 * i, 3 * i + 1, 3 * i + 2);
      break;
    case D3DPT_TRIANGLESTRIP:
      for (UINT i = 0; i < src.prims; ++i) {
        if (i & 1)
          emit_triangle(i + 1, i, i + 2);
        else
          emit_triangle(i, i + 1, i + 2);
      }
      break;
    case D3DPT_TRIANGLEFAN:
      for (UINT i = 0; i < src.prims; ++i) emit_triangle(i + 1, i + 2, 0);
      break;
    default:
      break;
  }
}

}  // namespace d3d9sw
