// Primitive setup: the draw's indices assembled into triangles, lines and
// points; each clipped, projected onto the target, culled by its winding
// and split into triangles for the rasteriser.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compat/d3d9/d3d9_pipeline.h"

namespace d3d9sw {

namespace {

// The least and greatest of count >= 1 16-bit indices, eight at a time:
// flipped to signed, as the vector minimum and maximum of 16-bit lanes
// are.
void index16_range(const uint16_t* index, UINT count, uint32_t& least, uint32_t& most) {
  uint16_t low = index[0], high = index[0];
  UINT i = 0;
#if defined(__SSE2__)
  if (count >= 8) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128i lo8 = _mm_set1_epi16(0x7FFF), hi8 = _mm_set1_epi16(static_cast<short>(0x8000));
    for (; i + 8 <= count; i += 8) {
      const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(index + i)), flip);
      lo8 = _mm_min_epi16(lo8, v), hi8 = _mm_max_epi16(hi8, v);
    }
    alignas(16) uint16_t l[8], h[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), _mm_xor_si128(lo8, flip));
    _mm_store_si128(reinterpret_cast<__m128i*>(h), _mm_xor_si128(hi8, flip));
    for (int k = 0; k < 8; ++k) low = std::min(low, l[k]), high = std::max(high, h[k]);
  }
#endif
  for (; i < count; ++i) low = std::min(low, index[i]), high = std::max(high, index[i]);
  least = low, most = high;
}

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
  if (src.index_count == 0) return false;
  // The least and greatest index, in a loop of one index type.
  auto range = [&src](const auto* index, uint32_t& least, uint32_t& most) {
    auto low = index[0], high = index[0];
    for (UINT i = 1; i < src.index_count; ++i) low = std::min(low, index[i]), high = std::max(high, index[i]);
    least = low, most = high;
  };
  uint32_t least = 0, most = src.index_count - 1;
  if (src.indices && src.index32)
    range(static_cast<const uint32_t*>(src.indices), least, most);
  else if (src.indices)
    index16_range(static_cast<const uint16_t*>(src.indices), src.index_count, least, most);
  const int64_t lo = int64_t{least} + src.base_vertex, hi = int64_t{most} + src.base_vertex;
  if (lo < 0 || hi >= static_cast<int64_t>(vertex_limit)) return false;
  src.lo = lo, src.hi = hi;
  return true;
}

namespace {

// Attributes a screen vertex copies as one block when the draw has no more.
constexpr size_t kBlockAttrs = 12;

// The rows [y0, y1] inside the draw's clip rows that a triangle whose
// vertices span lo .. hi on screen covers: exactly the rows y with ceil(lo)
// <= y < ceil(hi), the walk's own bounds. False when there are none.
inline bool triangle_rows(const DrawSetup& ds, float lo, float hi, int& y0, int& y1) {
  y0 = std::max(ceil_int(lo), ds.clip_y0);
  y1 = std::min(ceil_int(hi), ds.clip_y1) - 1;
  return y0 <= y1;
}

// The same for any primitive.
bool primitive_rows(const DrawSetup& ds, Primitive::Kind kind, float lo, float hi, float point_size, int& y0,
                    int& y1) {
  if (kind == Primitive::triangle) return triangle_rows(ds, lo, hi, y0, y1);
  // Lines and points reach past their vertices: by half a pixel for a line,
  // by half the point size for a point; a row more either side keeps the
  // bound safe from rounding.
  const float point = std::max(point_size, 1.0f);
  const float reach = kind == Primitive::line ? 1.0f : point * 0.5f + 1.0f;
  y0 = ds.clip_y0, y1 = ds.clip_y1 - 1;
  if (std::isfinite(lo) && std::isfinite(hi)) {
    // Clamped on both sides before the conversion, so that a row far
    // outside the target (or a NaN reach from a NaN point size) stays a
    // representable int.
    const auto row = [](float y) { return static_cast<int>(std::clamp(y, -1e9f, 1e9f)); };
    const float top = std::floor(lo - reach), bottom = std::ceil(hi + reach);
    y0 = std::max(y0, (top == top ? row(top) : y0 + 1) - 1);
    y1 = std::min(y1, (bottom == bottom ? row(bottom) : y1 - 1) + 1);
  }
  return y0 <= y1;
}

// Whether a triangle whose least and greatest x are lo and hi lies wholly
// left or right of the clip columns [clip_x0, clip_x1): the walk's rows
// would then start at or past clip_x1 or end at or before clip_x0. The
// margin is far wider than the rounding of the walk's edge formula. (A
// sliver between two columns inside the clip is left to the walk: the test
// for it costs more per triangle than the slivers do.)
inline bool beside_columns(const DrawSetup& ds, float lo, float hi) {
  const float margin = 1e-6f * (1.0f + std::max(std::fabs(lo), std::fabs(hi)));
  return hi + margin <= static_cast<float>(ds.clip_x0) || lo - margin > static_cast<float>(ds.clip_x1 - 1);
}

// Twice the signed area of a polygon from its screen positions, the terms
// summed in the order of its edges (y down: positive is clockwise).
template <class T>
inline double polygon_area(const T* x, const T* y, int n) {
  double area = 0.0;
  for (int k = 0; k < n; ++k) {
    const int j = k + 1 == n ? 0 : k + 1;
    area += static_cast<double>(x[k]) * y[j] - static_cast<double>(x[j]) * y[k];
  }
  return area;
}

// polygon_area of a triangle, the same terms in the same order written
// out: the loop above is not unrolled, and every triangle of a mesh meets
// this.
inline double triangle_area(const double* x, const double* y) {
  double area = 0.0;
  area += x[0] * y[1] - x[1] * y[0];
  area += x[1] * y[2] - x[2] * y[1];
  area += x[2] * y[0] - x[0] * y[2];
  return area;
}

}  // namespace

void assemble_primitives(const DrawSetup& ds, const VertexSetup& vs, const PrimitiveSetup& ps,
                         const DrawSource& src, const ClipVertex* cv, std::vector<ScreenVertex>& out,
                         std::vector<Primitive>& list) {
  ClipContext cc{ds.attr_count, vs.clip_plane_count};
  const D3DVIEWPORT9& vp = ps.viewport;
  const int64_t lo = src.lo;
  const size_t vertex_count = static_cast<size_t>(src.hi - src.lo + 1);
  auto index_at = [&src](UINT i) { return source_index(src, i); };
  const float half_w = vp.Width * 0.5f, half_h = vp.Height * 0.5f;
  const float min_z = vp.MinZ, range_z = vp.MaxZ - vp.MinZ;
  const float point_min = ps.point_min, point_max = ps.point_max;
  const size_t attr_bytes = sizeof(float) * static_cast<size_t>(ds.attr_count);

  // The arrays are written by index: sized once for the usual case (each
  // vertex once, a primitive per triangle), grown only by clipping.
  size_t out_count = 0, list_count = 0;
  out.resize(std::max(out.size(), vertex_count + 2 * kMaxPoly));
  list.resize(std::max(list.size(), static_cast<size_t>(src.prims)));
  auto new_vertices = [&](size_t n) {
    if (out_count + n > out.size()) out.resize(2 * (out_count + n));
    const size_t at = out_count;
    out_count += n;
    return at;
  };
  // Where clip space lands on the target.
  auto screen_x = [&](const ClipVertex& c, float rhw) {
    return static_cast<float>(vp.X) + (c.x * rhw + 1.0f) * half_w;
  };
  auto screen_y = [&](const ClipVertex& c, float rhw) {
    return static_cast<float>(vp.Y) + (1.0f - c.y * rhw) * half_h;
  };
  // The eye depth and point size are written only where something reads
  // them: table fog, or lines and points (which read both).
  const bool tail = !ds.eye_unread || ps.fill != D3DFILL_SOLID || src.type == D3DPT_POINTLIST ||
                    src.type == D3DPT_LINELIST || src.type == D3DPT_LINESTRIP;
  // Returns the screen position it wrote, so that a caller reads it from
  // registers: loading the two floats back as one from the stores just made
  // waits for them to leave the store buffer.
  struct Position {
    float x, y;
  };
  auto project = [&](const ClipVertex& c, ScreenVertex& s) {
    Position p;
    if (vs.pretransformed) {
      p = {c.x, c.y};
      s.x = c.x, s.y = c.y, s.z = c.z, s.rhw = c.w;
    } else {
      float rhw = 1.0f / c.w;
      p = {screen_x(c, rhw), screen_y(c, rhw)};
      s.x = p.x;
      s.y = p.y;
      s.z = min_z + c.z * rhw * range_z;
      s.rhw = rhw;
    }
    if (tail) {
      s.eye_depth = c.eye_depth;
      // Clamped from above, then from below (a NaN size takes the minimum).
      const float size = c.point_size > point_max ? point_max : c.point_size;
      s.point_size = size >= point_min ? size : point_min;
    }
    // The slots past the live ones are not read (the usual draw's few are
    // copied as a block of fixed size, whatever follows them).
    if (attr_bytes <= kBlockAttrs * sizeof(float))
      std::memcpy(s.a, c.a, kBlockAttrs * sizeof(float));
    else
      std::memcpy(s.a, c.a, attr_bytes);
    return p;
  };
  // A primitive, kept only when it may touch a row of the clip rectangle.
  auto emit = [&](Primitive::Kind kind, bool ccw, uint32_t a, uint32_t b, uint32_t c) {
    const int n = kind == Primitive::triangle ? 3 : kind == Primitive::line ? 2 : 1;
    const uint32_t v[3] = {a, b, c};
    float top = out[a].y, bottom = top;
    for (int k = 1; k < n; ++k) top = std::min(top, out[v[k]].y), bottom = std::max(bottom, out[v[k]].y);
    int y0, y1;
    if (!primitive_rows(ds, kind, top, bottom, kind == Primitive::point ? out[a].point_size : 1.0f, y0, y1))
      return;
    if (list_count == list.size()) list.resize(2 * list_count + 16);
    list[list_count++] = Primitive(kind, ccw, a, b, c, y0, y1);
  };
  const DWORD cull = ps.cull, fill = ps.fill;

  // Unless flat shading gives each triangle vertices of its own, every
  // vertex is projected once, up front, into the slot of its index, and
  // shared by all the primitives that name it and need no clipping; the
  // positions are kept apart as well, with whether clipping is needed, so
  // that a triangle is culled or dropped from a few bytes per vertex.
  struct Landing {
    double x, y;  // the screen position's floats, widened once here
    int32_t row;  // ceil_int(y): a triangle's rows run from its least
    bool inside;
  };
  thread_local std::vector<Landing> landing;
  const bool share = !ds.flat;
  if (share) {
    landing.resize(vertex_count);
    new_vertices(vertex_count);
    for (size_t k = 0; k < vertex_count; ++k) {
      ScreenVertex& s = out[k];
      // The draw's screen vertices may have left the caches since the
      // previous frame wrote them: asking for the lines a few vertices
      // ahead keeps the stores from waiting on them.
      if (k + 24 < vertex_count) __builtin_prefetch(&out[k + 24], 1, 3);
      const Position p = project(cv[k], s);
      landing[k] = Landing{p.x, p.y, ceil_int(p.y), vs.pretransformed || inside_all(cc, cv[k])};
    }
  }
  // A polygon's orientation from its screen positions (y down: positive
  // area is clockwise); false when its winding culls it or it has no area.
  auto facing = [&](double area, bool& cw) {
    cw = area > 0.0;
    return !(area == 0.0 || !std::isfinite(area) || (cull == D3DCULL_CW && cw) ||
             (cull == D3DCULL_CCW && !cw));
  };
  // A polygon's primitives, from its vertices s[0 .. n) on screen: as
  // points, edges or a fan of triangles.
  auto emit_polygon = [&](const uint32_t* s, int n, bool cw) {
    if (fill == D3DFILL_POINT) {
      for (int k = 0; k < n; ++k) emit(Primitive::point, !cw, s[k], 0, 0);
    } else if (fill == D3DFILL_WIREFRAME) {
      for (int k = 0; k < n; ++k) emit(Primitive::line, !cw, s[k], s[(k + 1) % n], 0);
    } else {
      for (int k = 1; k + 1 < n; ++k) emit(Primitive::triangle, !cw, s[0], s[k], s[k + 1]);
    }
  };
  ClipVertex poly[kMaxPoly], scratch[kMaxPoly];
  // A triangle of the vertices k0, k1, k2 (counted from src.lo).
  auto emit_triangle_of = [&](size_t k0, size_t k1, size_t k2) {
    const size_t k[3] = {k0, k1, k2};
    // Flat shading gives each triangle its first vertex's colours, so its
    // vertices are its own.
    if (share && landing[k[0]].inside && landing[k[1]].inside && landing[k[2]].inside) {
      const Landing &l0 = landing[k[0]], &l1 = landing[k[1]], &l2 = landing[k[2]];
      // Culled, or found to cover no pixel centre, before anything of it
      // is stored.
      const double x[3] = {l0.x, l1.x, l2.x}, y[3] = {l0.y, l1.y, l2.y};
      bool cw;
      if (!facing(triangle_area(x, y), cw)) return;
      if (fill == D3DFILL_SOLID) {
        // The rows of triangle_rows: the rounding keeps the order of the
        // vertices' y (they are finite here, the area being finite), so the
        // least and greatest of their rounded rows bound it.
        const int y0 = std::max(std::min({l0.row, l1.row, l2.row}), ds.clip_y0);
        const int y1 = std::min(std::max({l0.row, l1.row, l2.row}), ds.clip_y1) - 1;
        if (y0 > y1 || beside_columns(ds, static_cast<float>(std::min({x[0], x[1], x[2]})),
                                      static_cast<float>(std::max({x[0], x[1], x[2]}))))
          return;
        if (list_count == list.size()) list.resize(2 * list_count + 16);
        list[list_count++] = Primitive(Primitive::triangle, !cw, static_cast<uint32_t>(k[0]),
                                       static_cast<uint32_t>(k[1]), static_cast<uint32_t>(k[2]), y0, y1);
        return;
      }
      const uint32_t s[3] = {static_cast<uint32_t>(k[0]), static_cast<uint32_t>(k[1]),
                             static_cast<uint32_t>(k[2])};
      emit_polygon(s, 3, cw);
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
    const size_t base = new_vertices(static_cast<size_t>(n));
    uint32_t s[kMaxPoly];
    float x[kMaxPoly], y[kMaxPoly];
    for (int j = 0; j < n; ++j) {
      s[j] = static_cast<uint32_t>(base + j);
      project(poly[j], out[s[j]]);
      x[j] = out[s[j]].x, y[j] = out[s[j]].y;
    }
    bool cw;
    if (facing(polygon_area(x, y, n), cw))
      emit_polygon(s, n, cw);
    else
      out_count = base;
  };
  auto emit_triangle = [&](UINT i0, UINT i1, UINT i2) {
    emit_triangle_of(static_cast<size_t>(index_at(i0) - lo), static_cast<size_t>(index_at(i1) - lo),
                     static_cast<size_t>(index_at(i2) - lo));
  };
  auto emit_line = [&](UINT i0, UINT i1) {
    ClipVertex a = cv[static_cast<size_t>(index_at(i0) - lo)];
    ClipVertex b = cv[static_cast<size_t>(index_at(i1) - lo)];
    if (ds.flat) {
      std::memcpy(b.a + kAttrDiffuse, a.a + kAttrDiffuse, 4 * sizeof(float));
      std::memcpy(b.a + kAttrSpecular, a.a + kAttrSpecular, 4 * sizeof(float));
    }
    if (!vs.pretransformed && !clip_line(cc, a, b)) return;
    const auto first = static_cast<uint32_t>(new_vertices(2));
    project(a, out[first]);
    project(b, out[first + 1]);
    emit(Primitive::line, false, first, first + 1, 0);
  };
  auto emit_point = [&](UINT i0) {
    const ClipVertex& a = cv[static_cast<size_t>(index_at(i0) - lo)];
    if (!vs.pretransformed && !inside_all(cc, a)) return;
    const auto at = static_cast<uint32_t>(new_vertices(1));
    project(a, out[at]);
    emit(Primitive::point, false, at, 0, 0);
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
      if (src.indices && !src.index32) {
        // The usual mesh: 16-bit indices read straight, in a loop of their own.
        const auto* index = static_cast<const uint16_t*>(src.indices);
        const int64_t offset = src.base_vertex - lo;
        for (UINT i = 0; i < src.prims; ++i, index += 3)
          emit_triangle_of(static_cast<size_t>(index[0] + offset), static_cast<size_t>(index[1] + offset),
                           static_cast<size_t>(index[2] + offset));
        break;
      }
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
  out.resize(out_count);
  list.resize(list_count);
}

}  // namespace d3d9sw
