#pragma once
// The pipeline of the software device, cut in four stages, each in a file
// of its own:
//
//   1. Draw setup (d3d9_setup.cpp): setup_draw turns the state as set into
//      one draw's records: DrawSetup (everything the pixel stage reads; the
//      frame log compares it byte for byte, so it is value-initialised,
//      padding included), VertexSetup (the vertex stage's constants:
//      layout, matrices, lights, material, vertex fog, user clip planes,
//      which coordinate sets the vertices carry) and PrimitiveSetup
//      (viewport, cull and fill modes).
//   2. Vertex processing (d3d9_vertex.cpp): process_vertex(VertexSetup,
//      vertex bytes, ClipVertex&) fetches one vertex from its stream and
//      runs the fixed-function transform, lighting, vertex fog and texture
//      coordinate selection. A vertex program replaces process_vertex: it
//      reads the same vertex bytes through VertexSetup::layout and writes
//      the same ClipVertex: x, y, z, w in clip space (oPos), a[kAttrDiffuse
//      ..+3] and a[kAttrSpecular..+3] (oD0, oD1, 0..1), a[kAttrFog] (oFog,
//      1 = no fog), a[kAttrTex + 2 s], a[kAttrTex + 2 s + 1] (the u, v of
//      carried set s; DrawSetup::stages[i].coord_set names the set a stage
//      reads), user_clip[] (distances to the enabled user planes),
//      eye_depth (view depth, for table fog) and point_size (oPts when the
//      program writes it, else VertexSetup::point_size). DrawSetup::attr_count says
//      how many a[] slots are live. The clipping that follows (clip_polygon,
//      clip_line, inside_all) stays fixed for programs too.
//   3. Primitive setup and binning (d3d9_primitive.cpp, d3d9_raster.cpp,
//      d3d9_frame.cpp): assemble_primitives builds the primitives from the
//      indices, clips, projects to ScreenVertex (screen x, y, z, rhw, the
//      point size within PrimitiveSetup's clamps and the same a[] slots),
//      culls and splits polygons; the frame queue bins
//      each draw's primitives to the bands of rows they cover; the
//      rasteriser sets each triangle up (setup_planes: plane equations of
//      every live a[] slot, perspective-correct) and walks its rows under
//      the top-left rule.
//   4. Pixel processing (d3d9_pixel.cpp): span_general interpolates the
//      attributes of each covered pixel into a Fragment (a[] at the pixel,
//      already divided by w; tex[] the coordinate sets in double; lod[] per
//      stage; z; eye) and shade runs the pixel stage. A pixel program
//      replaces pixel_colour(DrawSetup, Fragment) -> C4 (the texture stages
//      and the specular add: oC0 from v0 = a[kAttrDiffuse..], v1 =
//      a[kAttrSpecular..], t<s> = tex[2 s..2 s + 1], samplers from
//      DrawSetup::stages[i].sampler through sample()); fog, alpha test,
//      depth and stencil, blending and the write mask stay after it in
//      shade. A draw that has a pixel program must not take the fast spans
//      (d3d9_fast.cpp): FastDraw::eligible false.
#include <cmath>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "compat/d3d9/d3d9_internal.h"

namespace d3d9sw {

// Correctly rounded a * b / 255 for bytes, and x / 255 for x <= 65025.
inline uint32_t div255(uint32_t x) {
  uint32_t t = x + 128;
  return (t + (t >> 8)) >> 8;
}
inline uint32_t mul255(uint32_t a, uint32_t b) {
  return div255(a * b);
}

// The same on the two byte lanes of x & 0x00FF00FF (each lane <= 65025).
inline uint32_t div255_lanes(uint32_t x) {
  uint32_t t = x + 0x00800080u;
  return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

inline float clamp01(float v) {
  return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// Fog factor (1 = no fog) of depth or distance d under a D3DFOGMODE; used
// per vertex and per pixel (table fog) alike.
inline float fog_factor(DWORD mode, float d, float start, float end, float density) {
  switch (mode) {
    case D3DFOG_LINEAR:
      return end == start ? (d < end ? 1.0f : 0.0f) : clamp01((end - d) / (end - start));
    case D3DFOG_EXP:
      return clamp01(std::exp(-density * d));
    case D3DFOG_EXP2: {
      float t = density * d;
      return clamp01(std::exp(-t * t));
    }
    default:
      return 1.0f;
  }
}

// Linear blend of two ARGB words with weight f/256 of b, rounded, two
// channels at a time.
inline uint32_t lerp_argb(uint32_t a, uint32_t b, uint32_t f) {
  uint32_t g = 256 - f;
  uint32_t rb = (((a & 0x00FF00FFu) * g + (b & 0x00FF00FFu) * f + 0x00800080u) >> 8) & 0x00FF00FFu;
  uint32_t ag =
      ((((a >> 8) & 0x00FF00FFu) * g + ((b >> 8) & 0x00FF00FFu) * f + 0x00800080u) >> 8) & 0x00FF00FFu;
  return rb | (ag << 8);
}

// Bilinear filter of four texels with 8-bit weights: across, then down.
inline uint32_t bilerp(uint32_t c00, uint32_t c10, uint32_t c01, uint32_t c11, uint32_t fx, uint32_t fy) {
  return lerp_argb(lerp_argb(c00, c10, fx), lerp_argb(c01, c11, fx), fy);
}

// Attribute slots of a vertex after vertex processing.
enum : int {
  kAttrDiffuse = 0,   // r, g, b, a (0..1)
  kAttrSpecular = 4,  // r, g, b, a (0..1); a carries the vertex fog factor
  kAttrFog = 8,       // vertex fog factor (1 = no fog)
  kAttrTex = 9,       // (u, v) per texture coordinate set in use
  // A pixel program reads up to eight four-component t# registers.
  kMaxAttrs = kAttrTex + 32
};

// One vertex in clip space (transformed draws) or screen space
// (pretransformed draws), with its interpolated attributes.
struct ClipVertex {
  float x, y, z, w;
  float user_clip[6];  // signed distances to the enabled user planes
  float eye_depth;     // view-space depth (table fog)
  // Point size in pixels, before the clamps: oPts, the vertex's own PSIZE
  // or D3DRS_POINTSIZE.
  float point_size;
  float a[kMaxAttrs];
};

// A vertex ready for the rasteriser: screen position, depth, 1/w. Its
// position and first twelve attribute slots (the usual draw's) share one
// cache line; the eye depth and point size, which only table fog, lines and
// points read, come last.
struct alignas(64) ScreenVertex {
  // Left unset: primitive setup writes what the draw reads of each vertex
  // it makes (see assemble_primitives), so that growing an array of them
  // costs no zeroing.
  ScreenVertex() {}
  float x, y, z, rhw;
  float a[kMaxAttrs];
  float eye_depth;
  float point_size;  // clamped to PrimitiveSetup::point_min .. point_max
};

struct SamplerView {
  const Pixels* levels[16];  // the texture's levels, level 0 first
  int level_count = 0;
  DWORD address_u = D3DTADDRESS_WRAP, address_v = D3DTADDRESS_WRAP;
  DWORD mag = D3DTEXF_POINT, min = D3DTEXF_POINT, mip = D3DTEXF_NONE;
  int first_level = 0;  // MAXMIPLEVEL / SetLOD
  uint32_t border = 0;
  bool bound = false;
  // A texture of one 1 x 1 level under an address mode that stays on it
  // (not border) gives that texel at every finite coordinate, whatever the
  // filters: sample_at reads it without the sampling (when the draw runs,
  // since an earlier queued draw may still write it).
  bool single = false;
  uint32_t single_or = 0;  // the level's alpha_or()
};

// Whether sampling needs the level of detail of each pixel: unless the
// two filters agree and there is one level to read, the footprint picks
// the filter or the level.
inline bool lod_needed(const SamplerView& s) {
  if (!s.bound || s.single) return false;
  if (s.min != s.mag) return true;
  return s.mip != D3DTEXF_NONE && s.level_count > s.first_level + 1;
}

struct StageSetup {
  DWORD colour_op, colour_arg[3], alpha_op, alpha_arg[3], result_arg;
  uint32_t constant;
  int coord_set;  // texture coordinate set read (-1: none in the vertex)
  SamplerView sampler;
};

// Where the fast spans take a channel group (colour or alpha) from.
enum class FastSource : uint8_t { texture, texture_times_diffuse, diffuse };
// How the fast spans write: a copy, source alpha over the target, or the
// general blend.
enum class FastBlend : uint8_t { none, source_alpha_over, general };

// Whether a draw can take the fast 2D spans, and how they combine.
struct FastDraw {
  bool eligible = false;
  FastSource colour_src = FastSource::texture;
  FastSource alpha_src = FastSource::texture;
  FastBlend blend = FastBlend::none;
};

// Whether a draw takes the 3D spans (d3d9_raster3d.cpp): a draw the fast
// 2D spans do not take, without stencil, specular add or table fog, whose
// stages come down to one texture at one level (wrap or clamp) over the
// diffuse colour as the fast 2D spans combine them, with or without the
// depth test, vertex fog, the alpha test and blending.
struct Fast3D {
  bool eligible = false;
  FastSource colour_src = FastSource::diffuse;
  FastSource alpha_src = FastSource::diffuse;
  // Stage 0 samples a texture (else its texel reads as opaque white).
  bool textured = false;
};

// Where the pixel stage takes its fog factor from: none, the interpolated
// vertex factor, or the table mode applied to the pixel's eye depth.
enum class FogSource : uint8_t { none, vertex, table };

struct PixelProgramRun;

// Everything a draw needs at the pixel stage, resolved once per draw.
struct DrawSetup {
  Pixels* target = nullptr;
  Pixels* depth = nullptr;
  bool target_x8 = false;  // X8R8G8B8: alpha reads as 1

  // Clip rectangle: target ∩ viewport ∩ scissor, in pixels [x0, x1) x [y0, y1).
  int clip_x0 = 0, clip_y0 = 0, clip_x1 = 0, clip_y1 = 0;
  // Other workers draw other rows of the target at the same time; the clip
  // then holds one band of rows.
  bool beside_workers = false;

  int stage_count = 0;  // stages before the first disabled one
  StageSetup stages[D3D9_STAGE_COUNT];
  uint32_t tfactor = 0xFFFFFFFFu;
  bool uses_temp = false;
  int tex_sets = 0;  // coordinate sets carried by the vertices
  int attr_count = kAttrTex;

  bool flat = false;
  bool specular_add = false;
  // What of the interpolated values the fixed-function pixel stage never
  // reads in this draw (the specular colour when no stage takes it and it
  // is not added, the vertex fog factor without vertex fog, the eye depth
  // without table fog): their planes are not set up and they read as 0. A
  // pixel program reads the slots its inputs take instead, with the vertex
  // fog factor and the eye depth as above.
  bool specular_unread = false, fog_unread = false, eye_unread = false;
  uint64_t program_attrs = 0;  // bit i: a pixel program reads attribute slot i

  FogSource fog = FogSource::none;
  DWORD fog_table_mode = D3DFOG_NONE;
  float fog_start = 0, fog_end = 1, fog_density = 1;
  uint32_t fog_colour = 0;

  bool alpha_test = false;
  DWORD alpha_func = D3DCMP_ALWAYS;
  uint32_t alpha_ref = 0;

  bool depth_test = false;
  bool depth_write = false;
  DWORD depth_func = D3DCMP_LESSEQUAL;

  bool stencil = false;
  bool two_sided = false;
  DWORD stencil_func[2], stencil_fail[2], stencil_zfail[2], stencil_pass[2];
  uint32_t stencil_ref = 0, stencil_mask = 0xFF, stencil_write = 0xFF;

  bool blend = false;
  DWORD src_blend = D3DBLEND_ONE, dst_blend = D3DBLEND_ZERO, blend_op = D3DBLENDOP_ADD;
  DWORD src_blend_a = D3DBLEND_ONE, dst_blend_a = D3DBLEND_ZERO, blend_op_a = D3DBLENDOP_ADD;
  uint32_t blend_factor = 0xFFFFFFFFu;
  // The blend writes an opaque source unchanged (source alpha or one over
  // the inverse source alpha, added): such pixels skip it.
  bool blend_keeps_opaque = false;
  uint32_t write_mask = 0xFFFFFFFFu;  // per byte of the ARGB word

  FastDraw fast;
  Fast3D fast3d;

  // The draw's pixel program (d3d9_program.h), which takes the place of the
  // texture stages; null for the fixed-function stages.
  const PixelProgramRun* pixel_program = nullptr;
};

struct Primitive {
  enum Kind : uint8_t { triangle, line, point };
  // Left unset, as ScreenVertex.
  Primitive() {}
  Primitive(Kind k, bool counter_clockwise, uint32_t a, uint32_t b, uint32_t c, int32_t first_row,
            int32_t last_row)
      : kind(k), ccw(counter_clockwise), v{a, b, c}, row0(first_row), row1(last_row) {}
  Kind kind;
  bool ccw;       // counter-clockwise on screen (two-sided stencil)
  uint32_t v[3];  // its vertices in the screen vertex array (a line's two, a point's one)
  // The rows [row0, row1] of the draw's clip rectangle it may touch, which
  // the frame queue bins it by, found at primitive setup.
  int32_t row0, row1;
};

// Rounds up as the triangle walk does: a NaN to 0, far values held within
// +-1e9. Within that range the truncation toward zero is the ceiling
// unless it fell below v, which spares a call of the library's ceil on
// processors without a rounding instruction.
inline int ceil_int(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -1e9) return -1000000000;
  if (v > 1e9) return 1000000000;
  const int t = static_cast<int>(v);
  return t + (static_cast<double>(t) < v ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Stage 1: draw setup.

struct Vec3 {
  float x, y, z;
};

// Where a vertex's fog factor comes from: none, the vertex fog mode on its
// eye depth or distance, or the alpha of its specular colour.
enum class VertexFog : uint8_t { none, from_mode, from_specular_alpha };

struct VertexProgramRun;

// The vertex stage's constants, resolved once per draw.
struct VertexSetup {
  VertexLayout layout;
  bool pretransformed = false;
  D3DMATRIX world, world_view, wvp;
  float nmat[3][3];
  bool lighting = false;
  bool colour_vertex = false;
  DWORD diffuse_src = 0, ambient_src = 0, specular_src = 0, emissive_src = 0;
  bool specular = false;
  bool local_viewer = false;
  bool normalize = false;
  float ambient[4];
  D3DMATERIAL9 material;
  struct Light {
    D3DLIGHTTYPE type;
    float diffuse[4], specular[4], ambient[4];
    Vec3 pos, dir;  // view space; dir points from the light
    float range, falloff, att0, att1, att2, cos_theta, cos_phi;
  };
  std::vector<Light> lights;
  VertexFog vertex_fog = VertexFog::none;
  DWORD fog_mode = D3DFOG_NONE;
  bool range_fog = false;
  float fog_start = 0, fog_end = 1, fog_density = 1;
  int clip_plane_count = 0;
  float clip_planes[6][4];
  int sets[8];  // texture coordinate set for each carried slot
  int set_count = 0;
  // D3DRS_POINTSIZE: the size of a vertex without its own.
  float point_size = 1.0f;
  // The draw's vertex program (d3d9_program.h), which process_vertices runs
  // in place of the fixed-function stage; null for that stage.
  std::shared_ptr<const VertexProgramRun> program;
};

// What primitive setup needs of the state: where clip space lands on the
// target, which primitives survive and the range of point sizes.
struct PrimitiveSetup {
  D3DVIEWPORT9 viewport{};
  DWORD cull = D3DCULL_CCW;
  DWORD fill = D3DFILL_SOLID;
  // D3DRS_POINTSIZE_MIN, and the lesser of D3DRS_POINTSIZE_MAX and the
  // device's MaxPointSize.
  float point_min = 1.0f, point_max = kMaxPointSize;
};

// Storage a device reuses from draw to draw, so that a draw allocates
// nothing once the arrays have grown.
struct DrawScratch {
  VertexSetup vertex_setup;
  std::vector<ClipVertex> clip;
  std::vector<ScreenVertex> screen;
  std::vector<Primitive> primitives;
};

// Fills the three records of one draw from the state. ds must arrive
// value-initialised (DrawSetup()), so that its padding is zero; vs keeps
// its light storage from draw to draw. False when the draw can touch no
// pixel (an empty clip rectangle).
bool setup_draw(const State& state, const VertexLayout& layout, Surface* target, bool fast_paths,
                DrawSetup& ds, VertexSetup& vs, PrimitiveSetup& ps);

// The sampler view of a sampler (texture stage) under its states.
void build_sampler(const State& st, int stage, SamplerView& s);

inline void transform_point(const D3DMATRIX& m, float x, float y, float z, float w, float out[4]) {
  for (int j = 0; j < 4; ++j) out[j] = x * m.m[0][j] + y * m.m[1][j] + z * m.m[2][j] + w * m.m[3][j];
}

inline void colour_to_float(uint32_t c, float out[4]) {
  out[0] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
  out[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>(c & 0xFF) / 255.0f;
  out[3] = static_cast<float>(c >> 24) / 255.0f;
}

// ---------------------------------------------------------------------------
// Stage 2: vertex processing and clipping.

// One vertex through the fixed-function vertex stage (the seam a vertex
// program takes).
void process_vertex(const VertexSetup& vs, const uint8_t* vertex, ClipVertex& out);
// count vertices from first, stride bytes apart.
void process_vertices(const VertexSetup& vs, const uint8_t* first, UINT stride, size_t count,
                      ClipVertex* out);
// Whether process_vertices takes its path for the usual mesh (positions,
// normals and texture coordinates without vertex colours, up to
// kCommonLights directional lights without specular, no user planes),
// which gives the same bits as process_vertex.
constexpr size_t kCommonLights = 8;
bool common_vertex_path(const VertexSetup& vs);

constexpr int kMaxPoly = 24;  // vertices of a clipped triangle, at most

struct ClipContext {
  int attr_count;
  int user_planes;
};
// Clips the polygon poly[0..n) in place (scratch as large as poly) and
// returns its new vertex count.
int clip_polygon(const ClipContext& cc, ClipVertex* poly, int n, ClipVertex* scratch);

constexpr float kGuardBand = 32.0f;

// The signed distance of a vertex to a clipping plane: the view volume's
// (with a guard band at the sides) 0 .. 6, then the user planes.
inline float plane_distance(const ClipVertex& v, int plane) {
  switch (plane) {
    case 0:
      return v.z;  // near
    case 1:
      return v.w - v.z;  // far
    case 2:
      return v.x + kGuardBand * v.w;  // left
    case 3:
      return kGuardBand * v.w - v.x;  // right
    case 4:
      return v.y + kGuardBand * v.w;  // bottom
    case 5:
      return kGuardBand * v.w - v.y;  // top
    case 6:
      return v.w - 1e-6f;  // in front of the eye
    default:
      return v.user_clip[plane - 7];
  }
}

// Whether a vertex is inside every plane: the view volume's seven tested
// together, without a branch each.
inline bool inside_all(const ClipContext& cc, const ClipVertex& v) {
  bool in = true;
  for (int plane = 0; plane < 7; ++plane) in &= !(plane_distance(v, plane) < 0.0f);
  for (int plane = 7; plane < 7 + cc.user_planes && in; ++plane) in = !(plane_distance(v, plane) < 0.0f);
  return in;
}
// Clips the segment in place; false when nothing of it is left.
bool clip_line(const ClipContext& cc, ClipVertex& a, ClipVertex& b);

// ---------------------------------------------------------------------------
// Stage 3: primitive setup.

// Where a draw's vertices and indices are.
struct DrawSource {
  D3DPRIMITIVETYPE type;
  UINT prims;
  const void* indices;  // null: the vertices in order
  bool index32;
  INT base_vertex;
  UINT index_count;         // indices the primitives read
  int64_t lo = 0, hi = -1;  // the vertices they name, after base_vertex
};

// Counts the draw's indices and finds the vertices they name; false for an
// unknown primitive type or a vertex outside [0, vertex_limit).
bool draw_source_range(DrawSource& src, UINT vertex_limit);

// Primitive assembly, clipping, projection, culling: the screen vertices
// and primitives of the draw, from its processed vertices cv (cv[0] is
// vertex src.lo).
void assemble_primitives(const DrawSetup& ds, const VertexSetup& vs, const PrimitiveSetup& ps,
                         const DrawSource& src, const ClipVertex* cv, std::vector<ScreenVertex>& out,
                         std::vector<Primitive>& list);

// Plane equations of one triangle: q(x, y) = q0 + qx (x - ox) + qy (y - oy).
struct Planes {
  double ox, oy;
  float z0, zx, zy;
  float r0, rx, ry;
  float e0, ex, ey;
  float a0[kMaxAttrs], ax[kMaxAttrs], ay[kMaxAttrs];
  bool perspective;
  bool need_lod[D3D9_STAGE_COUNT];
  float tex_w[D3D9_STAGE_COUNT], tex_h[D3D9_STAGE_COUNT];
};

void setup_planes(const DrawSetup& ds, const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                  Planes& p);

// ---------------------------------------------------------------------------
// Stage 4: pixel processing.

// Interpolated values at one pixel.
struct Fragment {
  float z;
  float eye;
  float a[kMaxAttrs];
  // Texture coordinates in double, so that texel positions do not depend
  // on how far the pixel is from the triangle's origin.
  double tex[2 * D3D9_STAGE_COUNT];
  float lod[D3D9_STAGE_COUNT];
};

// The general span of a triangle: pixels [xs, xe) of row y.
void span_general(const DrawSetup& ds, const Planes& p, int y, int xs, int xe, bool ccw);
// Runs the pixels a pixel program holds back on this thread (it gathers
// them from several spans); called when the rasteriser is done with a
// draw's rows.
void program_flush();
// One pixel of a line or point at t between a and b.
void shade_interpolated(const DrawSetup& ds, const ScreenVertex& a, const ScreenVertex& b, float t, int x,
                        int y);

// Rasterises the primitives (optionally across threads), each over all its
// rows before the next: a draw that samples its own target sees what its
// earlier primitives wrote.
void raster_draw(const DrawSetup& setup, const std::vector<ScreenVertex>& vertices,
                 const std::vector<Primitive>& primitives, unsigned threads);

// The rows a worker owns: rows y with (y / band) % count == index.
struct RowSet {
  int index = 0;
  int count = 1;
  int band = 16;
  bool owns(int y) const { return count == 1 || ((y / band) % count) == index; }
};

void raster_triangle(const DrawSetup& setup, const ScreenVertex& a, const ScreenVertex& b,
                     const ScreenVertex& c, bool ccw, const RowSet& rows);
void raster_line(const DrawSetup& setup, const ScreenVertex& a, const ScreenVertex& b, const RowSet& rows);
void raster_point(const DrawSetup& setup, const ScreenVertex& a, const RowSet& rows);
// Every primitive of a draw over the rows of the set; a few triangles are
// walked a row of all of them at a time (each pixel meets them in order).
void raster_primitives(const DrawSetup& setup, const std::vector<ScreenVertex>& vertices,
                       const std::vector<Primitive>& primitives, const RowSet& rows);

// The primitives named by which[0 .. count), in that order.
void raster_listed(const DrawSetup& setup, const std::vector<ScreenVertex>& vertices,
                   const std::vector<Primitive>& primitives, const uint32_t* which, size_t count);

// Texture sampling into an ARGB word; (u, v) in texture coordinates,
// lod the log2 of the texel footprint.
uint32_t sample(const SamplerView& s, double u, double v, float lod);
// sample(), the single-texel case answered in line.
inline uint32_t sample_at(const SamplerView& s, double u, double v, float lod) {
  if (s.single)
    return std::isfinite(u) && std::isfinite(v) ? s.levels[s.first_level]->texels()[0] | s.single_or
                                                : s.border;
  return sample(s, u, v, lod);
}

// Work split across threads: runs fn(rows) for each worker's row set and
// waits for all of them.
template <class Fn>
void parallel_rows(unsigned threads, Fn&& fn);
void run_parallel(unsigned threads, void (*fn)(void*, const RowSet&), void* context);
// Runs fn(item) for items 0 .. count - 1 across up to threads threads (the
// caller's included), each item once, and waits for all of them.
void run_items(unsigned threads, unsigned count, void (*fn)(void*, unsigned), void* context);
unsigned default_raster_threads();

// The device's frame queue: draws and clears wait in it until their pixels
// are needed (Present, a lock, a read, a resource going away), then run in
// bands of rows, every draw of a band one after the other while the band is
// in cache. A frame that repeats the previous one exactly is not drawn again.
// The vertices and primitives are taken over (the vectors come back holding
// storage to reuse); only the vertices' first setup.attr_count attributes
// are read, and their eye depth and point size only when setup reads the eye
// depth or a primitive is a line or point (assemble_primitives writes no
// more), and that is what is compared with the previous frame's.
void frame_draw(Device& device, Surface* target, const DrawSetup& setup, std::vector<ScreenVertex>& vertices,
                std::vector<Primitive>& primitives, Texture* const* textures, int texture_count,
                std::shared_ptr<const PixelProgramRun> program = nullptr);
// Appends what a pixel program's draw depends on to a frame log (the
// record stays with the queued draw, which program holds).
void program_log(const PixelProgramRun& program, std::vector<uint8_t>& log);
// A draw whose vertex stage and primitive setup wait in the queue and run
// on the workers with it: vertices points at vertex src.lo; the vertices
// and indices the draw reads are copied.
void frame_draw_deferred(Device& device, Surface* target, const DrawSetup& setup, const VertexSetup& vs,
                         const PrimitiveSetup& ps, const DrawSource& src, const uint8_t* vertices,
                         UINT stride, Texture* const* textures, int texture_count,
                         std::shared_ptr<const PixelProgramRun> program = nullptr);

template <class Fn>
void parallel_rows(unsigned threads, Fn&& fn) {
  using F = std::remove_reference_t<Fn>;
  struct Thunk {
    static void call(void* p, const RowSet& r) { (*static_cast<F*>(p))(r); }
  };
  run_parallel(threads, &Thunk::call, const_cast<void*>(static_cast<const void*>(&fn)));
}

}  // namespace d3d9sw
