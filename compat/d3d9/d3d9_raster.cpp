// The rasteriser: each triangle set up (plane equations of its attributes,
// perspective-correct) and walked row by row under the top-left rule with
// integer pixel centres, handing its spans to the pixel stage
// (d3d9_pixel.cpp) or the fast spans; lines and points; the split of a draw
// across threads.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "compat/d3d9/d3d9_fast.h"
#include "compat/d3d9/d3d9_pixel.h"
#include "compat/d3d9/d3d9_raster3d.h"

namespace d3d9sw {

void setup_planes(const DrawSetup& ds, const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                  Planes& p) {
  double x10 = static_cast<double>(v1.x) - v0.x, y10 = static_cast<double>(v1.y) - v0.y;
  double x20 = static_cast<double>(v2.x) - v0.x, y20 = static_cast<double>(v2.y) - v0.y;
  double area = x10 * y20 - x20 * y10;
  double inv = 1.0 / area;
  auto grad = [&](double f0, double f1, double f2, float& q0, float& qx, float& qy) {
    double d1 = f1 - f0, d2 = f2 - f0;
    q0 = static_cast<float>(f0);
    qx = static_cast<float>((d1 * y20 - d2 * y10) * inv);
    qy = static_cast<float>((d2 * x10 - d1 * x20) * inv);
  };
  p.ox = v0.x, p.oy = v0.y;
  p.perspective = !(v0.rhw == v1.rhw && v0.rhw == v2.rhw);
  grad(v0.z, v1.z, v2.z, p.z0, p.zx, p.zy);
  // Values the pixel stage does not read keep planes of 0 (p arrives
  // zeroed).
  const bool program = ds.pixel_program != nullptr;
  const bool eye = !ds.eye_unread;
  auto read = [&](int i) {
    if (ds.fog_unread && i == kAttrFog) return false;
    if (program) return i == kAttrFog || ((ds.program_attrs >> i) & 1) != 0;
    return !(ds.specular_unread && i >= kAttrSpecular && i < kAttrSpecular + 4);
  };
  if (p.perspective) {
    grad(v0.rhw, v1.rhw, v2.rhw, p.r0, p.rx, p.ry);
    if (eye)
      grad(static_cast<double>(v0.eye_depth) * v0.rhw, static_cast<double>(v1.eye_depth) * v1.rhw,
           static_cast<double>(v2.eye_depth) * v2.rhw, p.e0, p.ex, p.ey);
    for (int i = 0; i < ds.attr_count; ++i)
      if (read(i))
        grad(static_cast<double>(v0.a[i]) * v0.rhw, static_cast<double>(v1.a[i]) * v1.rhw,
             static_cast<double>(v2.a[i]) * v2.rhw, p.a0[i], p.ax[i], p.ay[i]);
  } else {
    p.r0 = v0.rhw, p.rx = p.ry = 0.0f;
    if (eye) grad(v0.eye_depth, v1.eye_depth, v2.eye_depth, p.e0, p.ex, p.ey);
    for (int i = 0; i < ds.attr_count; ++i)
      if (read(i)) grad(v0.a[i], v1.a[i], v2.a[i], p.a0[i], p.ax[i], p.ay[i]);
  }
  for (int i = 0; i < ds.stage_count; ++i) {
    const SamplerView& s = ds.stages[i].sampler;
    p.need_lod[i] = ds.stages[i].coord_set >= 0 && lod_needed(s);
    if (p.need_lod[i]) {
      p.tex_w[i] = static_cast<float>(s.levels[0]->width);
      p.tex_h[i] = static_cast<float>(s.levels[0]->height);
    }
  }
}

namespace {

// One triangle set up for walking its rows: rows y with ceil(top) <= y <
// ceil(bottom), pixels ceil(left) <= x < ceil(right). A centre on a left or
// top edge is inside, one on a right or bottom edge is not, so triangles
// sharing an edge cover each pixel once.
struct TriangleWalk {
  const ScreenVertex *top, *mid, *bot;
  int y0, y1;
  bool ccw;
  bool use_fast;
  FastTriangle fast;
  // The general path's plane equations, set up when a row first has a
  // pixel: most triangles of a dense mesh cover a pixel or two, and many
  // cover none although a row centre crosses them.
  const ScreenVertex* corners[3];  // as the primitive names them
  mutable bool planes_ready;
  mutable Planes planes;
};

// False when the triangle has no rows inside the clip rectangle.
bool walk_setup(const DrawSetup& ds, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                bool ccw, TriangleWalk& w) {
  const ScreenVertex* v[3] = {&a, &b, &c};
  sort_corners(v);
  w.top = v[0], w.mid = v[1], w.bot = v[2];
  w.y0 = std::max(ceil_int(w.top->y), ds.clip_y0);
  w.y1 = std::min(ceil_int(w.bot->y), ds.clip_y1);
  if (w.y0 >= w.y1) return false;
  w.ccw = ccw;
  w.use_fast = fast_setup(ds, a, b, c, w.fast);
  w.corners[0] = &a, w.corners[1] = &b, w.corners[2] = &c;
  w.planes_ready = false;
  return true;
}

// The pixels [x0, x1) of row y of the triangle under the draw's clip (none
// when x0 >= x1).
struct RowSpan {
  int x0, x1;
};
RowSpan row_span(const DrawSetup& ds, const TriangleWalk& w, int y) {
  auto edge_x = [](const ScreenVertex& p, const ScreenVertex& q, double y) {
    return p.x + (y - p.y) * (static_cast<double>(q.x) - p.x) / (static_cast<double>(q.y) - p.y);
  };
  double fy = y;
  double xl = edge_x(*w.top, *w.bot, fy);
  double xs = fy < w.mid->y ? edge_x(*w.top, *w.mid, fy) : edge_x(*w.mid, *w.bot, fy);
  if (xs < xl) std::swap(xs, xl);
  return RowSpan{std::max(ceil_int(xl), ds.clip_x0), std::min(ceil_int(xs), ds.clip_x1)};
}

// Pixels [from, to) of row y of the triangle, whose span under the clip is
// `span`.
void draw_row_part(const DrawSetup& ds, const TriangleWalk& w, int y, RowSpan span, int from, int to) {
  int a = std::max(span.x0, from), b = std::min(span.x1, to);
  if (a >= b) return;
  if (w.use_fast) {
    fast_span(ds, w.fast, y, a, b, span.x0);
    return;
  }
  if (!w.planes_ready) {
    w.planes = Planes{};
    setup_planes(ds, *w.corners[0], *w.corners[1], *w.corners[2], w.planes);
    w.planes_ready = true;
  }
  span_general(ds, w.planes, y, a, b, w.ccw);
}

void walk_row(const DrawSetup& ds, const TriangleWalk& w, int y) {
  draw_row_part(ds, w, y, row_span(ds, w, y), ds.clip_x0, ds.clip_x1);
}

}  // namespace

void raster_triangle(const DrawSetup& ds, const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                     bool ccw, const RowSet& rows) {
  TriangleWalk w;
  if (!walk_setup(ds, a, b, c, ccw, w)) return;
  for (int y = w.y0; y < w.y1; ++y)
    if (rows.owns(y)) walk_row(ds, w, y);
}

namespace {

inline bool in_clip(const DrawSetup& ds, int x, int y) {
  return x >= ds.clip_x0 && x < ds.clip_x1 && y >= ds.clip_y0 && y < ds.clip_y1;
}

}  // namespace

// Lines light the pixels whose centre the line leaves along its major
// axis: from the start pixel up to, not including, the end pixel.
void raster_line(const DrawSetup& ds, const ScreenVertex& a0, const ScreenVertex& b0, const RowSet& rows) {
  double dx = static_cast<double>(b0.x) - a0.x, dy = static_cast<double>(b0.y) - a0.y;
  bool x_major = std::fabs(dx) >= std::fabs(dy);
  const ScreenVertex* a = &a0;
  const ScreenVertex* b = &b0;
  if ((x_major && dx < 0) || (!x_major && dy < 0)) std::swap(a, b), dx = -dx, dy = -dy;
  if (dx == 0.0 && dy == 0.0) return;
  double start = x_major ? a->x : a->y, end = x_major ? b->x : b->y;
  if (!std::isfinite(start) || !std::isfinite(end) || !std::isfinite(dx) || !std::isfinite(dy)) return;
  // Only the part of the major axis inside the clip rectangle is walked.
  double lo = x_major ? ds.clip_x0 : ds.clip_y0, hi = x_major ? ds.clip_x1 : ds.clip_y1;
  int i0 = static_cast<int>(std::max(std::floor(start - 0.5) + 1, lo));
  int i1 = static_cast<int>(std::min(std::floor(end - 0.5), hi - 1));
  for (int i = i0; i <= i1; ++i) {
    double t = (i - start) / (end - start);
    if (t < 0.0) t = 0.0;
    if (t > 1.0) t = 1.0;
    double minor = std::floor((x_major ? a->y + dy * t : a->x + dx * t) + 0.5);
    double lo_minor = x_major ? ds.clip_y0 : ds.clip_x0, hi_minor = x_major ? ds.clip_y1 : ds.clip_x1;
    if (!(minor >= lo_minor && minor < hi_minor)) continue;
    int x = x_major ? i : static_cast<int>(minor);
    int y = x_major ? static_cast<int>(minor) : i;
    if (!in_clip(ds, x, y) || !rows.owns(y)) continue;
    shade_interpolated(ds, *a, *b, static_cast<float>(t), x, y);
  }
}

// A point covers the centres inside the square of its size around it.
void raster_point(const DrawSetup& ds, const ScreenVertex& a, const RowSet& rows) {
  if (!std::isfinite(a.x) || !std::isfinite(a.y)) return;
  float half = (a.point_size > 0.0f ? a.point_size : 1.0f) * 0.5f;
  int x0 = std::max(ceil_int(a.x - half), ds.clip_x0), x1 = std::min(ceil_int(a.x + half), ds.clip_x1);
  int y0 = std::max(ceil_int(a.y - half), ds.clip_y0), y1 = std::min(ceil_int(a.y + half), ds.clip_y1);
  for (int y = y0; y < y1; ++y) {
    if (!rows.owns(y)) continue;
    for (int x = x0; x < x1; ++x) shade_interpolated(ds, a, a, 0.0f, x, y);
  }
}

namespace {

inline void raster_one(const DrawSetup& ds, const ScreenVertex* v, const Primitive& prim, const RowSet& rows) {
  switch (prim.kind) {
    case Primitive::triangle:
      raster_triangle(ds, v[prim.v[0]], v[prim.v[1]], v[prim.v[2]], prim.ccw, rows);
      break;
    case Primitive::line:
      raster_line(ds, v[prim.v[0]], v[prim.v[1]], rows);
      break;
    case Primitive::point:
      raster_point(ds, v[prim.v[0]], rows);
      break;
  }
}

// prims[which[i]] (prims[i] when which is null) for i < count, one after
// the other; the triangles of a draw the 3D spans take go there.
void raster_run(const DrawSetup& ds, const std::vector<ScreenVertex>& v, const std::vector<Primitive>& prims,
                const uint32_t* which, size_t count, const RowSet& rows) {
  if (ds.fast3d.eligible && !ds.pixel_program) {
    Raster3D(ds).draw(Batch3D{v.data(), prims.data(), which, count, rows, &raster_one});
    return;
  }
  for (size_t i = 0; i < count; ++i) raster_one(ds, v.data(), prims[which ? which[i] : i], rows);
}

// Each primitive over all its rows, one after the other.
void raster_each(const DrawSetup& ds, const std::vector<ScreenVertex>& v,
                 const std::vector<Primitive>& primitives, const RowSet& rows) {
  raster_run(ds, v, primitives, nullptr, primitives.size(), rows);
}

}  // namespace

void raster_listed(const DrawSetup& ds, const std::vector<ScreenVertex>& v,
                   const std::vector<Primitive>& primitives, const uint32_t* which, size_t count) {
  raster_run(ds, v, primitives, which, count, RowSet{});
}

void raster_primitives(const DrawSetup& ds, const std::vector<ScreenVertex>& v,
                       const std::vector<Primitive>& primitives, const RowSet& rows) {
  // A few triangles (a sprite's quad) are walked together, a row of all of
  // them at a time, so that each row is drawn in one sweep across the
  // target and the texture instead of one part per triangle; a turned
  // picture's row crosses a new texel row at every pixel, and the memory
  // serves such a sweep best unbroken. Each pixel still meets the
  // triangles in their order.
  constexpr size_t kTogether = 4;
  if (primitives.size() > kTogether ||
      !std::all_of(primitives.begin(), primitives.end(),
                   [](const Primitive& p) { return p.kind == Primitive::triangle; })) {
    raster_each(ds, v, primitives, rows);
    return;
  }
  TriangleWalk walks[kTogether];
  size_t count = 0;
  int y0 = ds.clip_y1, y1 = ds.clip_y0;
  for (const Primitive& prim : primitives)
    if (walk_setup(ds, v[prim.v[0]], v[prim.v[1]], v[prim.v[2]], prim.ccw, walks[count])) {
      y0 = std::min(y0, walks[count].y0), y1 = std::max(y1, walks[count].y1);
      ++count;
    }
  // A turned picture from a large texture goes in columns of all the
  // band's rows (the clip holds them; see fast_walk_in_columns): upright
  // ones in a band drawn beside other workers, and on one thread the
  // pieces fast_turned_pieces chooses, slanted along the texel rows, in a
  // band of the frame's height (taller clips go in whole rows).
  constexpr int kColumn = 128, kSlantedRows = 64;
  const bool large = count > 0 && std::all_of(walks, walks + count, [](const TriangleWalk& w) {
                       return w.use_fast && fast_walk_in_columns(w.fast);
                     });
  FastPieces pieces{0, 0.0};
  if (large && ds.beside_workers)
    pieces = FastPieces{kColumn, 0.0};
  else if (large && ds.clip_y1 - ds.clip_y0 <= kSlantedRows)
    pieces = fast_turned_pieces(walks[0].fast);
  if (pieces.width == 0) {
    for (int y = y0; y < y1; ++y) {
      if (!rows.owns(y)) continue;
      for (size_t i = 0; i < count; ++i)
        if (y >= walks[i].y0 && y < walks[i].y1) walk_row(ds, walks[i], y);
    }
    return;
  }
  // Each row's span is found once and then drawn a column at a time: rows
  // in order within a column, and the triangles in order within a row.
  struct BandRow {
    int y;
    const TriangleWalk* walk;
    RowSpan span;
  };
  thread_local std::vector<BandRow> band;  // kept, so that a band allocates nothing
  band.clear();
  for (int y = y0; y < y1; ++y) {
    if (!rows.owns(y)) continue;
    for (size_t i = 0; i < count; ++i)
      if (y >= walks[i].y0 && y < walks[i].y1) {
        const RowSpan span = row_span(ds, walks[i], y);
        if (span.x0 < span.x1) band.push_back(BandRow{y, &walks[i], span});
      }
  }
  if (band.empty()) return;
  // Column k starts in row y at clip_x0 - highest + k width + shift(y): each
  // row is cut into whole pieces, and every pixel of the clip is in one.
  const int first_y = band.front().y, last_y = band.back().y;
  auto shift = [&](int y) { return static_cast<int>(std::floor(pieces.slant * (y - first_y))); };
  const int lowest = std::min(0, shift(last_y)), highest = std::max(0, shift(last_y));
  for (int x = ds.clip_x0 - highest; x < ds.clip_x1 - lowest; x += pieces.width)
    for (const BandRow& r : band) {
      const int from = x + shift(r.y);
      draw_row_part(ds, *r.walk, r.y, r.span, std::max(from, ds.clip_x0),
                    std::min(from + pieces.width, ds.clip_x1));
    }
}

namespace {

struct DrawJob {
  const DrawSetup* ds;
  const std::vector<ScreenVertex>* v;
  const std::vector<Primitive>* p;
};

// A draw that samples its own target may read what its earlier
// primitives wrote, so it walks them one after the other.
void run_job(void* context, const RowSet& rows) {
  const DrawJob& job = *static_cast<const DrawJob*>(context);
  raster_each(*job.ds, *job.v, *job.p, rows);
  if (job.ds->pixel_program) program_flush();
}

// Rough count of the pixels a draw covers, to decide whether splitting it
// pays for the hand-over.
double covered_area(const DrawSetup& ds, const std::vector<ScreenVertex>& v,
                    const std::vector<Primitive>& prims) {
  double sum = 0.0;
  double cw = ds.clip_x1 - ds.clip_x0, ch = ds.clip_y1 - ds.clip_y0;
  for (const Primitive& p : prims) {
    if (p.kind != Primitive::triangle) {
      sum += 4.0;
      continue;
    }
    const ScreenVertex &a = v[p.v[0]], &b = v[p.v[1]], &c = v[p.v[2]];
    double area = std::fabs((static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
                            (static_cast<double>(c.x) - a.x) * (static_cast<double>(b.y) - a.y)) *
                  0.5;
    sum += std::min(area, cw * ch);
  }
  return sum;
}

}  // namespace

void raster_draw(const DrawSetup& ds, const std::vector<ScreenVertex>& vertices,
                 const std::vector<Primitive>& primitives, unsigned threads) {
  DrawJob job{&ds, &vertices, &primitives};
  constexpr double kSplitArea = 32768.0;
  if (threads > 1 && covered_area(ds, vertices, primitives) >= kSplitArea) {
    run_parallel(threads, &run_job, &job);
  } else {
    run_job(&job, RowSet{});
  }
}

}  // namespace d3d9sw
