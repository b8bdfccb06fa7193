#include "tools/respack/coll_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace resset {
namespace {

struct V3 {
  double x, y, z;
};

V3 of(const Vector3& v) {
  return {v.x, v.y, v.z};
}
V3 operator-(V3 a, V3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator+(V3 a, V3 b) {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator*(V3 a, double k) {
  return {a.x * k, a.y * k, a.z * k};
}
double dot(V3 a, V3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 cross(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double axis(V3 v, int k) {
  return k == 0 ? v.x : (k == 1 ? v.y : v.z);
}

struct Box {
  // An untouched box is inverted, so the first point added sets both bounds: adding (2, 3, 4)
  // makes lo and hi (2, 3, 4). Testing x alone in empty() is enough, because points move all three
  // axes together and clipped() returns a fresh box when any axis misses.
  V3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  bool empty() const { return lo.x > hi.x; }
  void add(V3 p) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  void add(const Box& b) {
    if (b.empty()) return;
    add(b.lo);
    add(b.hi);
  }
  Box clipped(const Box& b) const {
    Box r;
    r.lo = {std::max(lo.x, b.lo.x), std::max(lo.y, b.lo.y), std::max(lo.z, b.lo.z)};
    r.hi = {std::min(hi.x, b.hi.x), std::min(hi.y, b.hi.y), std::min(hi.z, b.hi.z)};
    if (r.lo.x > r.hi.x || r.lo.y > r.hi.y || r.lo.z > r.hi.z) return Box{};
    return r;
  }
  V3 centre() const { return (lo + hi) * 0.5; }
  V3 half() const { return (hi - lo) * 0.5; }
};

// Bounding spheres are widened a little so that single-precision rounding
// in the queries' pre-tests never rejects what touches the exact sphere.
double widened(double r, double scale) {
  return r * (1.0 + 1e-4) + 1e-6 * scale;
}

struct Sphere {
  V3 centre{0, 0, 0};
  double radius = 0;
};

Sphere sphere_of(const Box& b, double scale) {
  if (b.empty()) return {};
  // The half diagonal reaches the box's corners: a box 2 by 2 by 2 has half sizes of 1 and a
  // radius of about 1.732 before widening.
  V3 h = b.half();
  return {b.centre(), widened(std::sqrt(dot(h, h)), scale)};
}

struct Tri {
  V3 c[3];
  V3 normal;  // unit, or zero for a triangle without area
  Box box;
  Sphere sphere;
  int32_t attribute;
  std::vector<int32_t> cells;
};

struct Node {
  Box box;
  int32_t children[4];
};

// A node whose box lies at the far end of the float range: the box-overlap
// pre-test rejects it for every segment within range.
const Node kUnreachableNode{{{3e38, 3e38, 3e38}, {3e38, 3e38, 3e38}}, {0, 0, 0, 0}};

void put_v3(Bytes& out, V3 v) {
  put_f32(out, static_cast<float>(v.x));
  put_f32(out, static_cast<float>(v.y));
  put_f32(out, static_cast<float>(v.z));
}

// A triangle takes 72 bytes: nine corner floats, the normal, the sphere centre, the radius and two
// words. The 80-byte large record adds a cell count before it and a list offset after it, so its
// size depends on this one.
void put_triangle(Bytes& out, const Tri& t) {
  for (const V3& c : t.c) put_v3(out, c);
  put_v3(out, t.normal);
  put_v3(out, t.sphere.centre);
  put_f32(out, static_cast<float>(t.sphere.radius));
  put_u32(out, 0);
  put_u32(out, static_cast<uint32_t>(t.attribute));
}

void put_box_sphere(Bytes& out, V3 box_centre, V3 box_half, const Sphere& s) {
  put_v3(out, box_centre);
  put_v3(out, box_half);
  put_v3(out, s.centre);
  put_f32(out, static_cast<float>(s.radius));
}

// Interleaves the low 10 bits of the cell coordinates (y only in a grid of
// several layers), two bits per tree level: the cells that share a key
// but for its lowest two bits form a compact block of at most four, and so
// do the blocks a level up.
uint64_t spatial_key(int32_t ix, int32_t iy, int32_t iz, bool layered) {
  uint64_t key = 0;
  int bit = 0;
  for (int b = 0; b < 10; ++b) {
    key |= static_cast<uint64_t>((ix >> b) & 1) << bit++;
    key |= static_cast<uint64_t>((iz >> b) & 1) << bit++;
    if (layered) key |= static_cast<uint64_t>((iy >> b) & 1) << bit++;
  }
  return key;
}

// Groups items (sorted by key) into nodes of four: a node takes whole
// blocks of items whose keys differ only in their lowest two bits, as many
// as fit, so that nodes stay compact where the grid is full. The free
// places of a short node name pad, or repeat its last real child when pad
// is -1 (see the header); *padded tells whether pad was named. keys become
// the nodes'.
std::vector<Node> group_nodes(const std::vector<int32_t>& items, const std::vector<Box>& boxes,
                              std::vector<uint64_t>* keys, int32_t pad, bool* padded) {
  std::vector<Node> nodes;
  std::vector<uint64_t> node_keys;
  const std::vector<uint64_t>& k = *keys;
  for (size_t i = 0; i < items.size();) {
    size_t end = i;
    while (end < items.size()) {
      size_t block = end;
      while (block < items.size() && k[block] >> 2 == k[end] >> 2) ++block;
      if (block - i > 4) break;
      end = block;
    }
    Node n{};
    for (size_t c = 0; c < 4; ++c) {
      const size_t at = std::min(i + c, end - 1);
      n.children[c] = items[at];
      n.box.add(boxes[at]);
      if (i + c >= end && pad >= 0) {
        n.children[c] = pad;
        *padded = true;
      }
    }
    nodes.push_back(n);
    node_keys.push_back(k[i] >> 2);
    i = end;
  }
  *keys = node_keys;
  return nodes;
}

// Layers (cells along y) for a grid of nx x nz columns of width cell.
// Columns are cut into layers only where that separates what they hold: a
// column's contents, weighed by its triangles, must typically be at least
// two layers tall, a layer being as tall as a column is wide and at least
// twice as tall as the triangles are on average, as with floors stacked
// above each other. A surface such as a terrain puts one slab into each
// column, which layers would not divide, and where a slab crossed a layer
// border its triangles would touch twice the cells (past the repeat limit
// they become large triangles, which every query scans).
template <class CellsAlong>
int32_t layers_for(const std::vector<Tri>& tris, int32_t nx, int32_t nz, V3 size, double cell,
                   const CellsAlong& cells_along) {
  std::vector<Box> column(static_cast<size_t>(nx) * nz);
  std::vector<int32_t> count(column.size(), 0);
  double extent = 0;
  for (const Tri& t : tris) {
    extent += t.box.hi.y - t.box.lo.y;
    int32_t x0, x1, z0, z1;
    cells_along(0, t.box.lo.x, t.box.hi.x, size.x / nx, &x0, &x1);
    cells_along(2, t.box.lo.z, t.box.hi.z, size.z / nz, &z0, &z1);
    for (int32_t iz = z0; iz <= z1; ++iz)
      for (int32_t ix = x0; ix <= x1; ++ix) {
        const size_t c = static_cast<size_t>(ix) + static_cast<size_t>(nx) * iz;
        column[c].add(t.box);
        ++count[c];
      }
  }
  double weighted = 0, total = 0;
  for (size_t c = 0; c < column.size(); ++c)
    if (count[c] > 0) {
      weighted += count[c] * (column[c].hi.y - column[c].lo.y);
      total += count[c];
    }
  if (total == 0) return 1;
  const double layer = std::max(cell, 2.0 * extent / static_cast<double>(tris.size()));
  if (weighted / total < 2.0 * layer) return 1;
  return static_cast<int32_t>(std::clamp(std::ceil(size.y / layer), 1.0, 256.0));
}

}  // namespace

Bytes coll_payload(const std::string& name, const std::vector<CollTriangle>& input,
                   const CollOptions& options) {
  // Triangles, their normals and bounds.
  std::vector<Tri> tris;
  Box all;
  for (const CollTriangle& in : input) {
    Tri t{};
    for (int k = 0; k < 3; ++k) {
      t.c[k] = of(in.corners[k]);
      t.box.add(t.c[k]);
    }
    V3 n = cross(t.c[1] - t.c[0], t.c[2] - t.c[0]);
    double len = std::sqrt(dot(n, n));
    t.normal = len > 0 ? n * (1.0 / len) : V3{0, 0, 0};
    t.attribute = in.attribute;
    all.add(t.box);
    tris.push_back(t);
  }
  if (all.empty()) all.add(V3{0, 0, 0});
  V3 size = all.hi - all.lo;
  const double scale = std::max({size.x, size.y, size.z, 1.0});
  const double margin = std::max(1e-3, 1e-4 * scale);
  all.lo = all.lo - V3{margin, margin, margin};
  all.hi = all.hi + V3{margin, margin, margin};
  size = all.hi - all.lo;
  for (Tri& t : tris) {
    V3 centroid = (t.c[0] + t.c[1] + t.c[2]) * (1.0 / 3.0);
    double r = 0;
    for (const V3& c : t.c) r = std::max(r, std::sqrt(dot(c - centroid, c - centroid)));
    t.sphere = {centroid, widened(r, scale)};
  }

  // The grid: about sixteen triangles per column unless the caller chose.
  int32_t n[3] = {options.cells_x, options.cells_y, options.cells_z};
  double cell = scale;
  if (n[0] <= 0 || n[1] <= 0 || n[2] <= 0) {
    double target = std::max(1.0, static_cast<double>(tris.size()) / 16.0);
    double avg = 0;
    for (const Tri& t : tris) avg += std::max(t.box.hi.x - t.box.lo.x, t.box.hi.z - t.box.lo.z);
    avg = tris.empty() ? 0 : avg / static_cast<double>(tris.size());
    cell = std::max(std::sqrt(size.x * size.z / target), 2.0 * avg);
    if (!(cell > 0)) cell = scale;
    for (int k : {0, 2})
      if (n[k] <= 0) n[k] = static_cast<int32_t>(std::clamp(std::ceil(axis(size, k) / cell), 1.0, 1024.0));
  }
  // The cells [lo, hi] along axis k that the span [a, b] covers: a bound
  // lying exactly on a cell border belongs to the lower cell, unless the
  // span is flat there.
  auto cells_along = [&](int k, double a, double b, double width, int32_t* lo, int32_t* hi) {
    const double f0 = (a - axis(all.lo, k)) / width, f1 = (b - axis(all.lo, k)) / width;
    *lo = static_cast<int32_t>(std::clamp(std::floor(f0), 0.0, n[k] - 1.0));
    *hi = std::max(*lo, static_cast<int32_t>(std::clamp(std::ceil(f1) - 1.0, 0.0, n[k] - 1.0)));
  };
  if (n[1] <= 0) n[1] = layers_for(tris, n[0], n[2], size, cell, cells_along);
  n[1] = std::min(n[1], 256);
  const int32_t cell_count = n[0] * n[1] * n[2];
  const V3 cell_size{size.x / n[0], size.y / n[1], size.z / n[2]};
  auto cell_box = [&](int32_t ix, int32_t iy, int32_t iz) {
    Box b;
    b.lo = all.lo + V3{cell_size.x * ix, cell_size.y * iy, cell_size.z * iz};
    b.hi = all.lo + V3{cell_size.x * (ix + 1), cell_size.y * (iy + 1), cell_size.z * (iz + 1)};
    return b;
  };
  auto index_of = [&](int32_t ix, int32_t iy, int32_t iz) { return ix + n[0] * (iy + n[1] * iz); };

  // Cells each triangle touches: the cells its box spans, less those its
  // plane passes by.
  // A small triangle touches at most two columns each way, and two layers.
  const int32_t repeat_limit = options.repeat_limit > 0 ? options.repeat_limit : (n[1] > 1 ? 8 : 4);
  std::vector<std::vector<int32_t>> cell_tris(cell_count);
  std::vector<Box> content(cell_count);
  for (size_t i = 0; i < tris.size(); ++i) {
    Tri& t = tris[i];
    int32_t lo[3], hi[3];
    for (int k = 0; k < 3; ++k)
      cells_along(k, axis(t.box.lo, k), axis(t.box.hi, k), axis(cell_size, k), &lo[k], &hi[k]);
    for (int32_t iz = lo[2]; iz <= hi[2]; ++iz)
      for (int32_t iy = lo[1]; iy <= hi[1]; ++iy)
        for (int32_t ix = lo[0]; ix <= hi[0]; ++ix) {
          Box b = cell_box(ix, iy, iz);
          V3 h = b.half();
          double reach =
              std::fabs(t.normal.x) * h.x + std::fabs(t.normal.y) * h.y + std::fabs(t.normal.z) * h.z;
          if (std::fabs(dot(t.normal, b.centre() - t.c[0])) > reach * (1.0 + 1e-9) + 1e-12) continue;
          t.cells.push_back(index_of(ix, iy, iz));
        }
    if (t.cells.empty()) t.cells.push_back(index_of(lo[0], lo[1], lo[2]));
    for (int32_t c : t.cells) {
      int32_t ix = c % n[0], iy = (c / n[0]) % n[1], iz = c / (n[0] * n[1]);
      Box part = t.box.clipped(cell_box(ix, iy, iz));
      if (part.empty()) part = t.box;
      content[c].add(part);
    }
    if (static_cast<int32_t>(t.cells.size()) <= repeat_limit)
      for (int32_t c : t.cells) cell_tris[c].push_back(static_cast<int32_t>(i));
  }

  // Layout: header, cells, the cells' triangles, large triangles, their cell
  // lists, levels, nodes, name.
  Bytes p(88, 0);
  const uint32_t cells_at = static_cast<uint32_t>(p.size());
  p.resize(p.size() + 48 * static_cast<size_t>(cell_count), 0);
  std::vector<uint32_t> tri_at(cell_count, 0);
  for (int32_t c = 0; c < cell_count; ++c) {
    tri_at[c] = static_cast<uint32_t>(p.size());
    for (int32_t t : cell_tris[c]) put_triangle(p, tris[t]);
  }
  for (int32_t iz = 0; iz < n[2]; ++iz)
    for (int32_t iy = 0; iy < n[1]; ++iy)
      for (int32_t ix = 0; ix < n[0]; ++ix) {
        int32_t c = index_of(ix, iy, iz);
        Box b = cell_box(ix, iy, iz);
        Bytes rec;
        put_u32(rec, static_cast<uint32_t>(cell_tris[c].size()));
        put_u32(rec, tri_at[c]);
        Sphere s = content[c].empty() ? Sphere{b.centre(), 0} : sphere_of(content[c], scale);
        put_box_sphere(rec, b.centre(), b.half(), s);
        std::memcpy(p.data() + cells_at + 48 * static_cast<size_t>(c), rec.data(), 48);
      }
  std::vector<size_t> large;
  for (size_t i = 0; i < tris.size(); ++i)
    if (static_cast<int32_t>(tris[i].cells.size()) > repeat_limit) large.push_back(i);
  const uint32_t large_at = static_cast<uint32_t>(p.size());
  p.resize(p.size() + 80 * large.size(), 0);
  for (size_t k = 0; k < large.size(); ++k) {
    const Tri& t = tris[large[k]];
    uint32_t list_at = static_cast<uint32_t>(p.size());
    for (int32_t c : t.cells) put_u32(p, static_cast<uint32_t>(c));
    Bytes rec;
    put_u32(rec, static_cast<uint32_t>(t.cells.size()));
    put_triangle(rec, t);
    put_u32(rec, list_at);
    std::memcpy(p.data() + large_at + 80 * k, rec.data(), 80);
  }

  // The tree over the cells that hold anything, leaves in spatial order.
  std::vector<std::vector<Node>> levels;
  if (options.tree) {
    std::vector<int32_t> items;
    for (int32_t c = 0; c < cell_count; ++c)
      if (!content[c].empty()) items.push_back(c);
    auto key = [&](int32_t c) {
      return spatial_key(c % n[0], (c / n[0]) % n[1], c / (n[0] * n[1]), n[1] > 1);
    };
    std::sort(items.begin(), items.end(), [&](int32_t a, int32_t b) { return key(a) < key(b); });
    std::vector<Box> boxes;
    std::vector<uint64_t> keys;
    for (int32_t c : items) {
      boxes.push_back(content[c]);
      keys.push_back(key(c));
    }
    const size_t max_root = static_cast<size_t>(std::clamp(options.max_root_nodes, 1, 64));
    while (!items.empty()) {
      // Leaves name cells, which a short node repeats; a short node above
      // them names a node appended to the level below that no segment
      // reaches, so that no subtree is walked twice.
      bool padded = false;
      const int32_t pad = levels.empty() ? -1 : static_cast<int32_t>(items.size());
      levels.push_back(group_nodes(items, boxes, &keys, pad, &padded));
      if (padded) levels[levels.size() - 2].push_back(kUnreachableNode);
      if (levels.back().size() <= max_root) break;
      items.clear();
      boxes.clear();
      for (size_t i = 0; i < levels.back().size(); ++i) {
        items.push_back(static_cast<int32_t>(i));
        boxes.push_back(levels.back()[i].box);
      }
    }
  }
  const uint32_t levels_at = static_cast<uint32_t>(p.size());
  p.resize(p.size() + 28 * levels.size(), 0);
  for (size_t u = 0; u < levels.size(); ++u) {
    uint32_t nodes_at = static_cast<uint32_t>(p.size());
    for (const Node& node : levels[u]) {
      put_u32(p, 4);
      put_box_sphere(p, node.box.centre(), node.box.half(), sphere_of(node.box, scale));
      for (int32_t c : node.children) put_u32(p, static_cast<uint32_t>(c));
    }
    Bytes rec;
    put_u32(rec, static_cast<uint32_t>(levels[u].size()));
    for (int k = 0; k < 3; ++k) put_u32(rec, 0);
    put_u32(rec, u == 0 ? 0xFFFFFFFFu : 0);
    put_u32(rec, 0);
    put_u32(rec, nodes_at);
    std::memcpy(p.data() + levels_at + 28 * u, rec.data(), 28);
  }
  const uint32_t name_at = put_text(p, name);
  pad4(p);

  // The header: the mesh's sphere bounds the grid box; its extent is that
  // sphere's diameter.
  Box inner;
  inner.lo = all.lo + V3{margin, margin, margin};
  inner.hi = all.hi - V3{margin, margin, margin};
  Sphere mesh_sphere = sphere_of(inner, scale);
  Bytes h;
  put_u32(h, name_at);
  put_u32(h, static_cast<uint32_t>(cell_count));
  for (int k = 0; k < 3; ++k) put_u32(h, static_cast<uint32_t>(n[k]));
  put_v3(h, all.lo);
  put_v3(h, all.hi);
  put_v3(h, mesh_sphere.centre);
  put_f32(h, static_cast<float>(2.0 * mesh_sphere.radius));
  put_f32(h, static_cast<float>(mesh_sphere.radius));
  put_u32(h, cells_at);
  put_u32(h, 0);
  put_u32(h, large_at);
  put_u32(h, static_cast<uint32_t>(large.size()));
  put_u32(h, levels_at);
  put_u32(h, static_cast<uint32_t>(levels.size()));
  std::memcpy(p.data(), h.data(), 88);
  return p;
}

}  // namespace resset
