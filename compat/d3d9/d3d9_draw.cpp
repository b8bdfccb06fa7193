// Drawing: state resolved per draw, vertex fetch, transform, lighting and
// fog, primitive assembly, clipping and culling, then the rasteriser over
// the rows (split across threads for large draws).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "compat/d3d9/d3d9_fast.h"

namespace d3d9sw {

namespace {

// Render states hold floats as raw bit patterns in a DWORD, so the bits are copied rather than
// converted: 0x3F800000 gives 1.0f, where a numeric cast would give 1065353216.
float as_float(DWORD d) {
  float f;
  std::memcpy(&f, &d, 4);
  return f;
}

struct Vec3 {
  float x, y, z;
};
inline Vec3 sub(Vec3 a, Vec3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline float dot(Vec3 a, Vec3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline float length(Vec3 a) {
  return std::sqrt(dot(a, a));
}
inline Vec3 scale(Vec3 a, float s) {
  return {a.x * s, a.y * s, a.z * s};
}
// A zero vector comes back unchanged instead of dividing by zero, so a light or normal with no
// direction yields a dot product of 0 and adds no diffuse light.
inline Vec3 normalize(Vec3 a) {
  float l = length(a);
  return l > 0.0f ? scale(a, 1.0f / l) : a;
}

// Points here are row vectors, so a is applied before b; draw() relies on this when it chains
// world, view and projection. Swapping the arguments changes the result.
D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

// The inverse transpose of the upper 3x3 (for normals); identity when
// singular.
void normal_matrix(const D3DMATRIX& m, float out[3][3]) {
  // Worked in double so that small scales do not lose the determinant. For a scale of 2 along x
  // only, det is 2 and the cofactors are diag(1, 2, 2), so the result is diag(0.5, 1, 1), which
  // keeps normals perpendicular to the stretched surface.
  double a = m._11, b = m._12, c = m._13, d = m._21, e = m._22, f = m._23, g = m._31, h = m._32, i = m._33;
  double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  double det = a * A + b * B + c * C;
  if (std::fabs(det) < 1e-30) {
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 3; ++s) out[r][s] = r == s ? 1.0f : 0.0f;
    return;
  }
  // Normals are row vectors: n' = n * (M^-1)^T, and (M^-1)^T is the
  // cofactor matrix divided by the determinant.
  double cof[3][3] = {{A, B, C},
                      {-(b * i - c * h), a * i - c * g, -(a * h - b * g)},
                      {b * f - c * e, -(a * f - c * d), a * e - b * d}};
  for (int r = 0; r < 3; ++r)
    for (int s = 0; s < 3; ++s) out[r][s] = static_cast<float>(cof[r][s] / det);
}

inline Vec3 transform_normal(const float m[3][3], Vec3 n) {
  return {n.x * m[0][0] + n.y * m[1][0] + n.z * m[2][0], n.x * m[0][1] + n.y * m[1][1] + n.z * m[2][1],
          n.x * m[0][2] + n.y * m[1][2] + n.z * m[2][2]};
}

// The caller picks w: 1 for positions, which then take the translation row, and 0 for directions,
// which must ignore it.
inline void transform_point(const D3DMATRIX& m, float x, float y, float z, float w, float out[4]) {
  for (int j = 0; j < 4; ++j) out[j] = x * m.m[0][j] + y * m.m[1][j] + z * m.m[2][j] + w * m.m[3][j];
}

// Reads a packed ARGB value but writes it in the order r, g, b, a. For example 0x80FF0000 becomes
// {1, 0, 0, 0.502}.
inline void colour_to_float(uint32_t c, float out[4]) {
  out[0] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
  out[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
  out[2] = static_cast<float>(c & 0xFF) / 255.0f;
  out[3] = static_cast<float>(c >> 24) / 255.0f;
}

// Copied byte by byte because the vertex stride and offsets need not keep the data aligned for a
// float.
float read_float(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
uint32_t read_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Where a vertex's fog factor comes from: none, the vertex fog mode on its
// eye depth or distance, or the alpha of its specular colour.
enum class VertexFog : uint8_t { none, from_mode, from_specular_alpha };

// Per-draw vertex processing constants.
struct VertexSetup {
  const VertexLayout* layout;
  bool pretransformed;
  // world serves the user clip planes, world_view the lighting and fog, and wvp the clip position.
  D3DMATRIX world, world_view, wvp;
  float nmat[3][3];
  bool lighting;
  // These choices matter only with lighting on; draw() leaves them unset otherwise, so read them
  // only behind the lighting flag.
  bool colour_vertex;
  DWORD diffuse_src, ambient_src, specular_src, emissive_src;
  bool specular;
  bool local_viewer;
  bool normalize;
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
};

const float* material_colour(const VertexSetup& vs, DWORD source, const float* mat, const float* c1,
                             const float* c2, bool has1, bool has2) {
  // A vertex colour is used only when the source asks for it and the vertex has one; otherwise the
  // material colour stands in. The result points into the caller's arrays, so it is valid only as
  // long as they are.
  if (vs.colour_vertex) {
    if (source == D3DMCS_COLOR1 && has1) return c1;
    if (source == D3DMCS_COLOR2 && has2) return c2;
  }
  return mat;
}

void process_vertex(const VertexSetup& vs, const uint8_t* p, ClipVertex& out) {
  const VertexLayout& l = *vs.layout;
  const uint8_t* pp = p + l.position;
  float x = read_float(pp), y = read_float(pp + 4), z = read_float(pp + 8);
  float w = (l.position_type == D3DDECLTYPE_FLOAT4) ? read_float(pp + 12) : 1.0f;

  // A vertex without colours counts as opaque white diffuse and zero specular.
  float diffuse[4] = {1, 1, 1, 1}, specular[4] = {0, 0, 0, 0};
  bool has_diffuse = l.diffuse >= 0, has_specular = l.specular >= 0;
  if (has_diffuse) colour_to_float(read_u32(p + l.diffuse), diffuse);
  if (has_specular) colour_to_float(read_u32(p + l.specular), specular);

  // Slot s is the position in the compact attribute array and set is the coordinate set it came
  // from. A set that the layout lacks gives (0, 0), and a one-component set gives v = 0.
  for (int s = 0; s < vs.set_count; ++s) {
    int set = vs.sets[s];
    float u = 0.0f, v = 0.0f;
    if (set >= 0 && set < 8 && l.texcoord[set] >= 0) {
      const uint8_t* tp = p + l.texcoord[set];
      u = read_float(tp);
      if (l.texcoord_size[set] >= 2) v = read_float(tp + 4);
    }
    out.a[kAttrTex + 2 * s] = u;
    out.a[kAttrTex + 2 * s + 1] = v;
  }

  float fog = 1.0f;
  if (vs.pretransformed) {
    out.x = x, out.y = y, out.z = z;
    // For pretransformed vertices w already holds the reciprocal, unlike the path below where it
    // is the clip-space w. project() depends on this difference. A zero, negative or non-finite
    // value becomes 1, so the division for eye_depth is well defined.
    out.w = (w > 0.0f && std::isfinite(w)) ? w : 1.0f;  // rhw
    out.eye_depth = 1.0f / out.w;
    if (vs.vertex_fog == VertexFog::from_specular_alpha) fog = has_specular ? specular[3] : 1.0f;
    std::memcpy(out.a + kAttrDiffuse, diffuse, sizeof diffuse);
    std::memcpy(out.a + kAttrSpecular, specular, sizeof specular);
    out.a[kAttrFog] = fog;
    return;
  }

  float clip[4], eye[4];
  transform_point(vs.wvp, x, y, z, 1.0f, clip);
  transform_point(vs.world_view, x, y, z, 1.0f, eye);
  out.x = clip[0], out.y = clip[1], out.z = clip[2], out.w = clip[3];
  out.eye_depth = eye[2];
  // User planes are tested in world space. The signed distances are stored per vertex so that
  // clipping can interpolate them instead of going back to the world position.
  if (vs.clip_plane_count) {
    float world[4];
    transform_point(vs.world, x, y, z, 1.0f, world);
    for (int i = 0; i < vs.clip_plane_count; ++i) {
      const float* pl = vs.clip_planes[i];
      out.user_clip[i] = pl[0] * world[0] + pl[1] * world[1] + pl[2] * world[2] + pl[3] * world[3];
    }
  }

  if (vs.lighting) {
    const D3DMATERIAL9& m = vs.material;
    const float mat_d[4] = {m.Diffuse.r, m.Diffuse.g, m.Diffuse.b, m.Diffuse.a};
    const float mat_a[4] = {m.Ambient.r, m.Ambient.g, m.Ambient.b, m.Ambient.a};
    const float mat_s[4] = {m.Specular.r, m.Specular.g, m.Specular.b, m.Specular.a};
    const float mat_e[4] = {m.Emissive.r, m.Emissive.g, m.Emissive.b, m.Emissive.a};
    const float* md =
        material_colour(vs, vs.diffuse_src, mat_d, diffuse, specular, has_diffuse, has_specular);
    const float* ma =
        material_colour(vs, vs.ambient_src, mat_a, diffuse, specular, has_diffuse, has_specular);
    const float* ms =
        material_colour(vs, vs.specular_src, mat_s, diffuse, specular, has_diffuse, has_specular);
    const float* me =
        material_colour(vs, vs.emissive_src, mat_e, diffuse, specular, has_diffuse, has_specular);
    Vec3 n{0, 0, 0};
    if (l.normal >= 0) {
      const uint8_t* np = p + l.normal;
      // The matrix is built from world and view together, so the normal lands in the same view
      // space as the light positions and directions.
      n = transform_normal(vs.nmat, {read_float(np), read_float(np + 4), read_float(np + 8)});
      if (vs.normalize) n = normalize(n);
    }
    Vec3 pos{eye[0], eye[1], eye[2]};
    float amb[3] = {vs.ambient[0], vs.ambient[1], vs.ambient[2]};
    float dif[3] = {0, 0, 0}, spe[3] = {0, 0, 0};
    for (const VertexSetup::Light& li : vs.lights) {
      Vec3 ldir;  // from the vertex towards the light
      float att = 1.0f;
      if (li.type == D3DLIGHT_DIRECTIONAL) {
        // The stored direction points away from the light, so it is negated to get the way towards
        // it. Distance plays no part and att stays 1.
        ldir = normalize(scale(li.dir, -1.0f));
      } else {
        Vec3 d = sub(li.pos, pos);
        float dist = length(d);
        // Skipping here drops the light's ambient share as well as its diffuse and specular,
        // because all three are added further down.
        if (dist > li.range) continue;
        // A vertex exactly at the light has no direction, so a fixed one is used to avoid dividing
        // by zero.
        ldir = dist > 0.0f ? scale(d, 1.0f / dist) : Vec3{0, 0, 1};
        // Attenuation is the reciprocal of a quadratic in distance. With factors 1, 0 and 0.01 at
        // distance 10, denom is 2 and the light counts half. A denom that is not positive means no
        // attenuation.
        float denom = li.att0 + li.att1 * dist + li.att2 * dist * dist;
        att = denom > 0.0f ? 1.0f / denom : 1.0f;
        if (li.type == D3DLIGHT_SPOT) {
          // rho is the cosine of the angle between the spot's axis and the ray to the vertex, so
          // larger means closer to the axis. At or below cos_phi the vertex is outside the cone;
          // at or above cos_theta it gets full strength.
          float rho = dot(normalize(li.dir), scale(ldir, -1.0f));
          if (rho <= li.cos_phi) continue;
          if (rho < li.cos_theta) {
            // The two tests above it make the divisor positive here. With cos_theta 0.9, cos_phi
            // 0.5 and rho 0.7, t is 0.5: a falloff of 1 halves the light and a falloff of 2
            // quarters it.
            float t = (rho - li.cos_phi) / (li.cos_theta - li.cos_phi);
            att *= li.falloff == 1.0f ? t : std::pow(clamp01(t), li.falloff);
          }
        }
      }
      // Ambient is added before the facing test, so a surface turned away from the light still
      // receives it.
      for (int c = 0; c < 3; ++c) amb[c] += li.ambient[c] * att;
      float ndl = dot(n, ldir);
      if (ndl > 0.0f) {
        for (int c = 0; c < 3; ++c) dif[c] += li.diffuse[c] * ndl * att;
        if (vs.specular) {
          // Without a local viewer the eye is taken to lie in one constant direction, towards
          // negative z in view space, which saves a normalisation per light.
          Vec3 view = vs.local_viewer ? normalize(scale(pos, -1.0f)) : Vec3{0, 0, -1};
          Vec3 h = normalize({view.x + ldir.x, view.y + ldir.y, view.z + ldir.z});
          float ndh = dot(n, h);
          // A power of zero or less means no highlight at all; pow() with a zero exponent would
          // otherwise return 1 and add full specular.
          if (ndh > 0.0f && vs.material.Power > 0.0f) {
            float sp = std::pow(ndh, vs.material.Power) * att;
            for (int c = 0; c < 3; ++c) spe[c] += li.specular[c] * sp;
          }
        }
      }
    }
    for (int c = 0; c < 3; ++c) {
      out.a[kAttrDiffuse + c] = clamp01(me[c] + amb[c] * ma[c] + dif[c] * md[c]);
      out.a[kAttrSpecular + c] = clamp01(spe[c] * ms[c]);
    }
    // Alpha comes from the chosen colour sources alone. Lights change only the three colour
    // channels.
    out.a[kAttrDiffuse + 3] = clamp01(md[3]);
    out.a[kAttrSpecular + 3] = clamp01(ms[3]);
  } else {
    std::memcpy(out.a + kAttrDiffuse, diffuse, sizeof diffuse);
    std::memcpy(out.a + kAttrSpecular, specular, sizeof specular);
  }

  // Depth and range use the view-space position, so this works with lighting on or off.
  if (vs.vertex_fog == VertexFog::from_mode) {
    float d = vs.range_fog ? std::sqrt(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]) : eye[2];
    fog = fog_factor(vs.fog_mode, d, vs.fog_start, vs.fog_end, vs.fog_density);
  } else if (vs.vertex_fog == VertexFog::from_specular_alpha) {
    // This reads the vertex's own specular alpha, not the lit value written to out.a, so lighting
    // cannot disturb a fog factor carried in the vertex.
    fog = has_specular ? specular[3] : 1.0f;
  }
  out.a[kAttrFog] = fog;
}

// ---------------------------------------------------------------------------
// Homogeneous clipping of a polygon against the view volume (with a guard
// band at the sides) and the user planes.
constexpr float kGuardBand = 32.0f;
// A convex polygon gains at most one vertex per plane. A triangle against 7 fixed and 6 user
// planes therefore reaches at most 3 + 13 = 16, which fits. Raise this if planes are added beyond
// that margin.
constexpr int kMaxPoly = 24;

// attr_count limits how many attributes are interpolated. Entries past it are left unset in new
// vertices and must not be read.
struct ClipContext {
  int attr_count;
  int user_planes;
};

// Signed value that is zero or positive on the kept side; a vertex exactly on a plane counts as
// inside. The side planes are widened by the guard band, so most side overhang is left to the clip
// rectangle: in an 800 pixel wide viewport, x may run from about -12400 to 13200 before it is cut
// here.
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
      // Keeps w above zero, which the division in project() needs.
      return v.w - 1e-6f;  // in front of the eye
    default:
      return v.user_clip[plane - 7];
  }
}

// An arbitrary but fixed order, used only to choose the same starting endpoint for an edge
// whichever triangle it belongs to.
inline bool ordered_before(const ClipVertex& a, const ClipVertex& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  if (a.z != b.z) return a.z < b.z;
  return a.w < b.w;
}

// The point where the edge crosses the plane, computed from the same
// endpoint whichever way the edge is walked, so shared edges split alike.
void intersect(const ClipContext& cc, const ClipVertex& a, float da, const ClipVertex& b, float db,
               ClipVertex& out) {
  const ClipVertex* p = &a;
  const ClipVertex* q = &b;
  float dp = da, dq = db;
  if (ordered_before(b, a)) std::swap(p, q), std::swap(dp, dq);
  // The callers pass endpoints on opposite sides, so the divisor is not zero. With distances 1 and
  // -3, t is 0.25 from the first end; walked from the other end it would be 0.75, and rounding
  // could then put the two triangles' points slightly apart.
  float t = dp / (dp - dq);
  auto lerp = [t](float x, float y) { return x + (y - x) * t; };
  out.x = lerp(p->x, q->x);
  out.y = lerp(p->y, q->y);
  out.z = lerp(p->z, q->z);
  out.w = lerp(p->w, q->w);
  out.eye_depth = lerp(p->eye_depth, q->eye_depth);
  for (int i = 0; i < cc.user_planes; ++i) out.user_clip[i] = lerp(p->user_clip[i], q->user_clip[i]);
  for (int i = 0; i < cc.attr_count; ++i) out.a[i] = lerp(p->a[i], q->a[i]);
}

int clip_polygon(const ClipContext& cc, ClipVertex* poly, int n, ClipVertex* scratch) {
  // The polygon is cut by one plane after another, with the two buffers swapping roles after each
  // cut. Both must hold kMaxPoly vertices.
  ClipVertex* in = poly;
  ClipVertex* out = scratch;
  int planes = 7 + cc.user_planes;
  for (int plane = 0; plane < planes && n > 0; ++plane) {
    bool all_in = true;
    for (int i = 0; i < n; ++i)
      if (plane_distance(in[i], plane) < 0.0f) {
        all_in = false;
        break;
      }
    // Nothing to cut, so the copy and the swap are skipped and the next plane reads the same
    // buffer.
    if (all_in) continue;
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const ClipVertex& a = in[i];
      const ClipVertex& b = in[(i + 1) % n];
      float da = plane_distance(a, plane), db = plane_distance(b, plane);
      // A vertex is kept first and the crossing on its outgoing edge follows, which preserves the
      // winding. A triangle with one vertex outside becomes four vertices; with two outside it
      // stays at three.
      if (da >= 0.0f && m < kMaxPoly) out[m++] = a;
      if ((da >= 0.0f) != (db >= 0.0f) && m < kMaxPoly) intersect(cc, a, da, b, db, out[m++]);
    }
    std::swap(in, out);
    n = m;
  }
  // After an odd number of cuts the result sits in the scratch buffer, and the caller expects it
  // in poly.
  if (in != poly)
    for (int i = 0; i < n; ++i) poly[i] = in[i];
  return n;
}

bool inside_all(const ClipContext& cc, const ClipVertex& v) {
  for (int plane = 0; plane < 7 + cc.user_planes; ++plane)
    if (plane_distance(v, plane) < 0.0f) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The per-draw state resolution.
namespace {

void build_sampler(const State& st, int stage, SamplerView& s) {
  s = SamplerView{};
  auto* tex = static_cast<Texture*>(st.textures[stage]);
  // With no texture the view keeps its default values and bound is not set, which draw() uses to
  // skip texture coordinates.
  if (!tex) return;
  s.bound = true;
  s.level_count = static_cast<int>(std::min<size_t>(tex->levels.size(), 16));
  for (int i = 0; i < s.level_count; ++i) s.levels[i] = &tex->levels[i]->px;
  const auto& smp = st.samp[stage];
  s.address_u = smp[D3DSAMP_ADDRESSU];
  s.address_v = smp[D3DSAMP_ADDRESSV];
  s.mag = smp[D3DSAMP_MAGFILTER];
  s.min = smp[D3DSAMP_MINFILTER];
  s.mip = smp[D3DSAMP_MIPFILTER];
  s.border = smp[D3DSAMP_BORDERCOLOR];
  // The larger of the sampler's and the texture's limit wins, capped at the last level. With 4
  // levels, a sampler value of 1 and a LOD of 3 give 3, and a LOD of 9 also gives 3.
  s.first_level = static_cast<int>(std::min<DWORD>(std::max<DWORD>(smp[D3DSAMP_MAXMIPLEVEL], tex->GetLOD()),
                                                   static_cast<DWORD>(s.level_count - 1)));
  if (tex->autogen && s.level_count > 1 && s.mip == D3DTEXF_NONE) s.level_count = 1;
  // Without mip filtering the levels past the first one are dropped: with 8 levels and first_level
  // 2, the count becomes 3, so level 2 is the last one.
  if (!tex->autogen && s.mip == D3DTEXF_NONE) s.level_count = s.first_level + 1;
}

}  // namespace

HRESULT Device::draw(D3DPRIMITIVETYPE type, UINT prims, const uint8_t* vertices, UINT stride,
                     UINT vertex_limit, const void* indices, bool index32, INT base_vertex) {
  if (!in_scene) return D3DERR_INVALIDCALL;
  // Declared outside the branch because layout, and later the vertex setup, point to it until the
  // draw ends.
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
  // A lost device reports success and draws nothing, but only after the checks above, so bad scene
  // state or a bad layout still fails.
  if (loss != Loss::none) return D3D_OK;
  Surface* target = state.target;
  if (!target) return D3DERR_INVALIDCALL;

  const auto& rs = state.rs;
  // Value-initialised, padding included: the frame log compares setups
  // byte for byte.
  DrawSetup ds = DrawSetup();
  ds.target = &target->px;
  ds.target_x8 = target->px.info->format == D3DFMT_X8R8G8B8;
  Surface* depth = state.depth;
  if (depth && (depth->px.width < target->px.width || depth->px.height < target->px.height))
    depth = nullptr;  // a smaller depth surface cannot serve this target
  ds.depth = depth ? &depth->px : nullptr;

  // Clip rectangle.
  const D3DVIEWPORT9& vp = state.viewport;
  ds.clip_x0 = static_cast<int>(vp.X);
  ds.clip_y0 = static_cast<int>(vp.Y);
  // The sum is made in 64 bits so that a large offset plus width cannot wrap round to a small
  // value and shrink the rectangle.
  ds.clip_x1 = static_cast<int>(std::min<uint64_t>(vp.X + static_cast<uint64_t>(vp.Width), target->px.width));
  ds.clip_y1 =
      static_cast<int>(std::min<uint64_t>(vp.Y + static_cast<uint64_t>(vp.Height), target->px.height));
  if (rs[D3DRS_SCISSORTESTENABLE]) {
    ds.clip_x0 = std::max<int>(ds.clip_x0, state.scissor.left);
    ds.clip_y0 = std::max<int>(ds.clip_y0, state.scissor.top);
    ds.clip_x1 = std::min<int>(ds.clip_x1, state.scissor.right);
    ds.clip_y1 = std::min<int>(ds.clip_y1, state.scissor.bottom);
  }
  // An empty rectangle can touch no pixel, so the draw succeeds before any vertex is read or index
  // checked.
  if (ds.clip_x0 >= ds.clip_x1 || ds.clip_y0 >= ds.clip_y1) return D3D_OK;

  // Texture stages.
  VertexSetup vs;
  vs.layout = layout;
  vs.pretransformed = layout->pretransformed;
  ds.tfactor = rs[D3DRS_TEXTUREFACTOR];
  for (int i = 0; i < D3D9_STAGE_COUNT; ++i) {
    const auto& t = state.tss[i];
    // The first disabled stage ends the chain; later stages are ignored even if they are set up.
    if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    StageSetup& st = ds.stages[i];
    st.colour_op = t[D3DTSS_COLOROP];
    st.colour_arg[0] = t[D3DTSS_COLORARG0];
    st.colour_arg[1] = t[D3DTSS_COLORARG1];
    st.colour_arg[2] = t[D3DTSS_COLORARG2];
    st.alpha_op = t[D3DTSS_ALPHAOP];
    st.alpha_arg[0] = t[D3DTSS_ALPHAARG0];
    st.alpha_arg[1] = t[D3DTSS_ALPHAARG1];
    st.alpha_arg[2] = t[D3DTSS_ALPHAARG2];
    st.result_arg = t[D3DTSS_RESULTARG];
    st.constant = t[D3DTSS_CONSTANT];
    if ((st.result_arg & D3DTA_SELECTMASK) == D3DTA_TEMP) ds.uses_temp = true;
    build_sampler(state, i, st.sampler);
    // Stages without a texture read opaque white and need no coordinates.
    st.coord_set = -1;
    if (st.sampler.bound) {
      // Stages that use the same coordinate set share one slot, so it is fetched and interpolated
      // once. Stages with sets 0, 1, 0 get slots 0, 1, 0 and set_count is 2. The mask removes the
      // coordinate generation flags in the upper bits.
      int set = static_cast<int>(t[D3DTSS_TEXCOORDINDEX] & 0xFFFF);
      int slot = -1;
      for (int k = 0; k < vs.set_count; ++k)
        if (vs.sets[k] == set) slot = k;
      if (slot < 0) {
        slot = vs.set_count;
        vs.sets[vs.set_count++] = set;
      }
      // Holds the slot, not the API's set number; it indexes the compact attributes that
      // process_vertex writes.
      st.coord_set = slot;
    }
    ++ds.stage_count;
  }
  ds.tex_sets = vs.set_count;
  // Only the slots in use are clipped and copied for each vertex, so draws with fewer textures
  // cost less.
  ds.attr_count = kAttrTex + 2 * vs.set_count;

  ds.flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  ds.specular_add = rs[D3DRS_SPECULARENABLE] != 0;
  if (rs[D3DRS_FOGENABLE]) {
    ds.fog_colour = rs[D3DRS_FOGCOLOR];
    ds.fog_start = as_float(rs[D3DRS_FOGSTART]);
    ds.fog_end = as_float(rs[D3DRS_FOGEND]);
    ds.fog_density = as_float(rs[D3DRS_FOGDENSITY]);
    // Table fog takes priority over vertex fog. In that case vertex_fog stays none and the
    // vertices carry a constant fog factor of 1.
    if (rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE) {
      ds.fog = FogSource::table;
      ds.fog_table_mode = rs[D3DRS_FOGTABLEMODE];
    } else {
      ds.fog = FogSource::vertex;
      // A fog mode needs an eye-space position, which pretransformed vertices do not have, so they
      // fall back to the specular alpha.
      vs.vertex_fog = (!vs.pretransformed && rs[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE)
                          ? VertexFog::from_mode
                          : VertexFog::from_specular_alpha;
      vs.fog_mode = rs[D3DRS_FOGVERTEXMODE];
      vs.range_fog = rs[D3DRS_RANGEFOGENABLE] != 0;
      vs.fog_start = ds.fog_start, vs.fog_end = ds.fog_end, vs.fog_density = ds.fog_density;
    }
  }

  ds.alpha_test = rs[D3DRS_ALPHATESTENABLE] != 0;
  ds.alpha_func = rs[D3DRS_ALPHAFUNC];
  ds.alpha_ref = rs[D3DRS_ALPHAREF] & 0xFF;
  // A test that passes everything is switched off to spare the per-pixel work.
  if (ds.alpha_test && ds.alpha_func == D3DCMP_ALWAYS) ds.alpha_test = false;

  if (ds.depth && rs[D3DRS_ZENABLE] != D3DZB_FALSE) {
    ds.depth_func = rs[D3DRS_ZFUNC];
    ds.depth_write = rs[D3DRS_ZWRITEENABLE] != 0;
    // Even when the comparison passes everything, the depth stage must run if depth is to be
    // written.
    ds.depth_test = ds.depth_func != D3DCMP_ALWAYS || ds.depth_write;
  }
  // Stencil needs a depth surface with stencil bits but does not depend on D3DRS_ZENABLE, so it
  // can run with depth testing off.
  if (ds.depth && ds.depth->has_stencil && rs[D3DRS_STENCILENABLE]) {
    ds.stencil = true;
    ds.two_sided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
    ds.stencil_func[0] = rs[D3DRS_STENCILFUNC];
    ds.stencil_fail[0] = rs[D3DRS_STENCILFAIL];
    ds.stencil_zfail[0] = rs[D3DRS_STENCILZFAIL];
    ds.stencil_pass[0] = rs[D3DRS_STENCILPASS];
    ds.stencil_func[1] = rs[D3DRS_CCW_STENCILFUNC];
    ds.stencil_fail[1] = rs[D3DRS_CCW_STENCILFAIL];
    ds.stencil_zfail[1] = rs[D3DRS_CCW_STENCILZFAIL];
    ds.stencil_pass[1] = rs[D3DRS_CCW_STENCILPASS];
    ds.stencil_ref = rs[D3DRS_STENCILREF] & 0xFF;
    ds.stencil_mask = rs[D3DRS_STENCILMASK] & 0xFF;
    ds.stencil_write = rs[D3DRS_STENCILWRITEMASK] & 0xFF;
  }

  ds.blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
  ds.src_blend = rs[D3DRS_SRCBLEND];
  ds.dst_blend = rs[D3DRS_DESTBLEND];
  ds.blend_op = rs[D3DRS_BLENDOP];
  if (rs[D3DRS_SEPARATEALPHABLENDENABLE]) {
    ds.src_blend_a = rs[D3DRS_SRCBLENDALPHA];
    ds.dst_blend_a = rs[D3DRS_DESTBLENDALPHA];
    ds.blend_op_a = rs[D3DRS_BLENDOPALPHA];
  } else {
    // Copied before the combined factors are expanded below, so that the alpha pair gets the same
    // expansion as the colour pair.
    ds.src_blend_a = ds.src_blend, ds.dst_blend_a = ds.dst_blend, ds.blend_op_a = ds.blend_op;
  }
  // BOTHSRCALPHA and BOTHINVSRCALPHA set the destination factor too.
  if (ds.src_blend == D3DBLEND_BOTHSRCALPHA)
    ds.src_blend = D3DBLEND_SRCALPHA, ds.dst_blend = D3DBLEND_INVSRCALPHA;
  if (ds.src_blend == D3DBLEND_BOTHINVSRCALPHA)
    ds.src_blend = D3DBLEND_INVSRCALPHA, ds.dst_blend = D3DBLEND_SRCALPHA;
  if (ds.src_blend_a == D3DBLEND_BOTHSRCALPHA)
    ds.src_blend_a = D3DBLEND_SRCALPHA, ds.dst_blend_a = D3DBLEND_INVSRCALPHA;
  if (ds.src_blend_a == D3DBLEND_BOTHINVSRCALPHA)
    ds.src_blend_a = D3DBLEND_INVSRCALPHA, ds.dst_blend_a = D3DBLEND_SRCALPHA;
  ds.blend_factor = rs[D3DRS_BLENDFACTOR];
  DWORD cw = rs[D3DRS_COLORWRITEENABLE];
  // Turns the API's channel bits (1 red, 2 green, 4 blue, 8 alpha) into a mask over an ARGB pixel:
  // 7 gives 0x00FFFFFF, which leaves alpha alone.
  ds.write_mask = ((cw & 1) ? 0x00FF0000u : 0) | ((cw & 2) ? 0x0000FF00u : 0) | ((cw & 4) ? 0x000000FFu : 0) |
                  ((cw & 8) ? 0xFF000000u : 0);
  ds.point_size = as_float(rs[D3DRS_POINTSIZE]);
  // Sees the setup as it stands here, so a field added to DrawSetup must be filled in above this
  // call. Nothing but the eligibility flag changes afterwards.
  fast_classify(ds);
  if (!fast_paths) ds.fast.eligible = false;

  // Vertex processing constants.
  if (!vs.pretransformed) {
    // None of this is set for pretransformed vertices; process_vertex returns before it reads
    // these fields, and the clip plane count stays at 0.
    vs.world = state.transforms[D3DTS_WORLD];
    vs.world_view = multiply(vs.world, state.transforms[D3DTS_VIEW]);
    vs.wvp = multiply(vs.world_view, state.transforms[D3DTS_PROJECTION]);
    vs.lighting = rs[D3DRS_LIGHTING] != 0;
    if (vs.lighting) {
      normal_matrix(vs.world_view, vs.nmat);
      vs.colour_vertex = rs[D3DRS_COLORVERTEX] != 0;
      vs.diffuse_src = rs[D3DRS_DIFFUSEMATERIALSOURCE];
      vs.ambient_src = rs[D3DRS_AMBIENTMATERIALSOURCE];
      vs.specular_src = rs[D3DRS_SPECULARMATERIALSOURCE];
      vs.emissive_src = rs[D3DRS_EMISSIVEMATERIALSOURCE];
      vs.specular = rs[D3DRS_SPECULARENABLE] != 0;
      vs.local_viewer = rs[D3DRS_LOCALVIEWER] != 0;
      vs.normalize = rs[D3DRS_NORMALIZENORMALS] != 0;
      colour_to_float(rs[D3DRS_AMBIENT], vs.ambient);
      vs.material = state.material;
      const D3DMATRIX& view = state.transforms[D3DTS_VIEW];
      for (const LightSlot& slot : state.lights) {
        if (!slot.set || !slot.enabled) continue;
        const D3DLIGHT9& l = slot.light;
        VertexSetup::Light li{};
        li.type = l.Type;
        li.diffuse[0] = l.Diffuse.r, li.diffuse[1] = l.Diffuse.g, li.diffuse[2] = l.Diffuse.b;
        li.specular[0] = l.Specular.r, li.specular[1] = l.Specular.g, li.specular[2] = l.Specular.b;
        li.ambient[0] = l.Ambient.r, li.ambient[1] = l.Ambient.g, li.ambient[2] = l.Ambient.b;
        float p[4], d[4];
        // Lights are moved to view space once per draw, so the vertex loop needs no matrix work
        // for them.
        transform_point(view, l.Position.x, l.Position.y, l.Position.z, 1.0f, p);
        transform_point(view, l.Direction.x, l.Direction.y, l.Direction.z, 0.0f, d);
        li.pos = {p[0], p[1], p[2]};
        li.dir = {d[0], d[1], d[2]};
        li.range = l.Range;
        li.falloff = l.Falloff;
        li.att0 = l.Attenuation0, li.att1 = l.Attenuation1, li.att2 = l.Attenuation2;
        // The API gives full cone angles, while the spot test measures from the axis, hence the
        // halves.
        li.cos_theta = std::cos(l.Theta * 0.5f);
        li.cos_phi = std::cos(l.Phi * 0.5f);
        vs.lights.push_back(li);
      }
    }
    // Turning D3DRS_CLIPPING off removes only the user planes; the view volume is still clipped
    // for transformed vertices.
    DWORD planes = rs[D3DRS_CLIPPING] ? rs[D3DRS_CLIPPLANEENABLE] : 0;
    for (int i = 0; i < 6; ++i)
      if (planes & (1u << i)) {
        // Enabled planes are packed together: with planes 0 and 3 on, they become entries 0 and 1,
        // matching the order of user_clip.
        for (int k = 0; k < 4; ++k) vs.clip_planes[vs.clip_plane_count][k] = state.clip_planes[i][k];
        ++vs.clip_plane_count;
      }
  }

  // Which vertices the draw reads.
  UINT n_index = 0;
  switch (type) {
    case D3DPT_POINTLIST:
      n_index = prims;
      break;
    case D3DPT_LINELIST:
      n_index = prims * 2;
      break;
    case D3DPT_LINESTRIP:
      n_index = prims + 1;
      break;
    case D3DPT_TRIANGLELIST:
      n_index = prims * 3;
      break;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      n_index = prims + 2;
      break;
    default:
      return D3DERR_INVALIDCALL;
  }
  auto index_at = [&](UINT i) -> int64_t {
    // 64-bit arithmetic lets a negative base vertex or a large 32-bit index be range checked
    // without wrapping. The base is also added when there is no index buffer.
    int64_t v = indices ? (index32 ? static_cast<const uint32_t*>(indices)[i]
                                   : static_cast<const uint16_t*>(indices)[i])
                        : static_cast<int64_t>(i);
    return v + base_vertex;
  };
  int64_t lo = INT64_MAX, hi = -1;
  for (UINT i = 0; i < n_index; ++i) {
    int64_t v = index_at(i);
    lo = std::min(lo, v), hi = std::max(hi, v);
  }
  // All indices are checked before any vertex memory is read, so an out-of-range index fails the
  // whole draw with nothing drawn.
  if (lo < 0 || hi >= static_cast<int64_t>(vertex_limit)) return D3DERR_INVALIDCALL;

  // Vertex processing.
  if (!scratch) scratch = new DrawScratch();
  std::vector<ClipVertex>& cv = scratch->clip;
  // Covers the whole range from lo to hi, including vertices that no index names. With indices 10,
  // 12, 11 and base 100, lo is 110 and hi is 112, so index 12 is found at cv[2]. Reused entries
  // are not cleared, so process_vertex must write whatever is read later.
  cv.resize(static_cast<size_t>(hi - lo + 1));
  for (int64_t i = lo; i <= hi; ++i)
    process_vertex(vs, vertices + static_cast<size_t>(i) * stride, cv[static_cast<size_t>(i - lo)]);

  // Primitive assembly, clipping, projection and culling.
  ClipContext cc{ds.attr_count, vs.clip_plane_count};
  auto& out = scratch->screen;
  auto& list = scratch->primitives;
  out.clear();
  list.clear();
  float half_w = vp.Width * 0.5f, half_h = vp.Height * 0.5f;
  float min_z = vp.MinZ, range_z = vp.MaxZ - vp.MinZ;
  auto project = [&](const ClipVertex& c) {
    ScreenVertex s;
    if (vs.pretransformed) {
      s.x = c.x, s.y = c.y, s.z = c.z, s.rhw = c.w;
    } else {
      // Perspective divide, then mapping to the viewport with y flipped. In a 640 by 480 viewport
      // at the origin, x = 1, y = 1 and w = 2 land at (480, 120).
      float rhw = 1.0f / c.w;
      s.x = static_cast<float>(vp.X) + (c.x * rhw + 1.0f) * half_w;
      s.y = static_cast<float>(vp.Y) + (1.0f - c.y * rhw) * half_h;
      s.z = min_z + c.z * rhw * range_z;
      s.rhw = rhw;
    }
    s.eye_depth = c.eye_depth;
    std::memcpy(s.a, c.a, sizeof(float) * static_cast<size_t>(ds.attr_count));
    return s;
  };
  DWORD cull = rs[D3DRS_CULLMODE];
  DWORD fill = rs[D3DRS_FILLMODE];
  // From here on the name scratch means this array and hides the device's buffers, which are
  // reached through cv, out and list.
  ClipVertex poly[kMaxPoly], scratch[kMaxPoly];
  auto emit_triangle = [&](UINT i0, UINT i1, UINT i2) {
    const ClipVertex* v[3] = {&cv[static_cast<size_t>(index_at(i0) - lo)],
                              &cv[static_cast<size_t>(index_at(i1) - lo)],
                              &cv[static_cast<size_t>(index_at(i2) - lo)]};
    int n = 3;
    // Copied because flat shading and clipping change the vertices, while cv is shared with
    // neighbouring triangles.
    for (int k = 0; k < 3; ++k) poly[k] = *v[k];
    if (ds.flat)
      for (int k = 1; k < 3; ++k) {
        // Done before clipping, so that the vertices clipping adds also take the first vertex's
        // colours.
        std::memcpy(poly[k].a + kAttrDiffuse, poly[0].a + kAttrDiffuse, 4 * sizeof(float));
        std::memcpy(poly[k].a + kAttrSpecular, poly[0].a + kAttrSpecular, 4 * sizeof(float));
      }
    if (!vs.pretransformed) {
      // Most of the clipping work is avoided when all three corners are inside; only a polygon
      // that crosses or misses a plane goes on.
      bool all_in = inside_all(cc, poly[0]) && inside_all(cc, poly[1]) && inside_all(cc, poly[2]);
      if (!all_in) n = clip_polygon(cc, poly, 3, scratch);
      if (n < 3) return;
    }
    // The projected polygon is stored first, and base lets a culled one be removed again. If it is
    // kept, points refer to these entries directly, while lines and triangles append copies.
    size_t base = out.size();
    for (int k = 0; k < n; ++k) out.push_back(project(poly[k]));
    // Orientation from the whole polygon on screen (y down): positive area
    // is clockwise.
    double area = 0.0;
    for (int k = 0; k < n; ++k) {
      const ScreenVertex& a = out[base + k];
      const ScreenVertex& b = out[base + (k + 1) % n];
      // This sums to twice the signed area. Corners (0, 0), (10, 0), (0, 10) give 100, which is
      // clockwise on a screen whose y runs down.
      area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    bool cw = area > 0.0;
    // Zero-area and non-finite polygons are dropped whatever the cull mode, since they have no
    // orientation.
    if (area == 0.0 || !std::isfinite(area) || (cull == D3DCULL_CW && cw) || (cull == D3DCULL_CCW && !cw)) {
      out.resize(base);
      return;
    }
    if (fill == D3DFILL_POINT) {
      // The last field is true for counterclockwise polygons, so the facing survives into the
      // primitive list.
      for (int k = 0; k < n; ++k) list.push_back({Primitive::point, static_cast<uint32_t>(base + k), !cw});
    } else if (fill == D3DFILL_WIREFRAME) {
      for (int k = 0; k < n; ++k) {
        // Lines must have their two ends next to each other, so the corners are duplicated.
        // Appending an element of the same vector is allowed by std::vector even if it
        // reallocates. Edges made by clipping are drawn too.
        out.push_back(out[base + k]);
        out.push_back(out[base + (k + 1) % n]);
        list.push_back({Primitive::line, static_cast<uint32_t>(out.size() - 2), !cw});
      }
    } else {
      // Splits the convex polygon into a fan around its first corner: five corners give (0, 1, 2),
      // (0, 2, 3) and (0, 3, 4).
      for (int k = 1; k + 1 < n; ++k) {
        out.push_back(out[base]);
        out.push_back(out[base + k]);
        out.push_back(out[base + k + 1]);
        list.push_back({Primitive::triangle, static_cast<uint32_t>(out.size() - 3), !cw});
      }
    }
  };
  auto emit_line = [&](UINT i0, UINT i1) {
    ClipVertex a = cv[static_cast<size_t>(index_at(i0) - lo)];
    ClipVertex b = cv[static_cast<size_t>(index_at(i1) - lo)];
    if (ds.flat) {
      std::memcpy(b.a + kAttrDiffuse, a.a + kAttrDiffuse, 4 * sizeof(float));
      std::memcpy(b.a + kAttrSpecular, a.a + kAttrSpecular, 4 * sizeof(float));
    }
    if (!vs.pretransformed) {
      for (int plane = 0; plane < 7 + cc.user_planes; ++plane) {
        // Recomputed for every plane because an earlier one may have moved an end.
        float da = plane_distance(a, plane), db = plane_distance(b, plane);
        if (da < 0.0f && db < 0.0f) return;
        if (da < 0.0f || db < 0.0f) {
          ClipVertex c;
          // Written to a separate vertex because intersect reads both ends while it fills in the
          // result.
          intersect(cc, a, da, b, db, c);
          (da < 0.0f ? a : b) = c;
        }
      }
    }
    out.push_back(project(a));
    out.push_back(project(b));
    list.push_back({Primitive::line, static_cast<uint32_t>(out.size() - 2), false});
  };
  auto emit_point = [&](UINT i0) {
    const ClipVertex& a = cv[static_cast<size_t>(index_at(i0) - lo)];
    // A point is kept or dropped by its centre alone, without regard to its size.
    if (!vs.pretransformed && !inside_all(cc, a)) return;
    out.push_back(project(a));
    list.push_back({Primitive::point, static_cast<uint32_t>(out.size() - 1), false});
  };

  switch (type) {
    case D3DPT_POINTLIST:
      for (UINT i = 0; i < prims; ++i) emit_point(i);
      break;
    case D3DPT_LINELIST:
      for (UINT i = 0; i < prims; ++i) emit_line(2 * i, 2 * i + 1);
      break;
    case D3DPT_LINESTRIP:
      for (UINT i = 0; i < prims; ++i) emit_line(i, i + 1);
      break;
    case D3DPT_TRIANGLELIST:
      for (UINT i = 0; i < prims; ++i) emit_triangle(3 * i, 3 * i + 1, 3 * i + 2);
      break;
    case D3DPT_TRIANGLESTRIP:
      for (UINT i = 0; i < prims; ++i) {
        // Odd triangles swap their first two vertices so that the whole strip keeps one winding: 0
        // 1 2, then 2 1 3, then 2 3 4. Without this, culling would remove every other triangle.
        if (i & 1)
          emit_triangle(i + 1, i, i + 2);
        else
          emit_triangle(i, i + 1, i + 2);
      }
      break;
    case D3DPT_TRIANGLEFAN:
      // The hub goes last, which is a rotation of (0, i + 1, i + 2) and so keeps the winding, but
      // makes flat shading take the colour of vertex i + 1 rather than the hub's.
      for (UINT i = 0; i < prims; ++i) emit_triangle(i + 1, i + 2, 0);
      break;
    default:
      break;
  }
  if (list.empty()) return D3D_OK;

  Texture* textures[D3D9_STAGE_COUNT];
  // Only the first stage_count entries are filled, so the count must travel with the array.
  for (int i = 0; i < ds.stage_count; ++i) textures[i] = static_cast<Texture*>(state.textures[i]);
  frame_draw(*this, target, ds, out, list, textures, ds.stage_count);
  return D3D_OK;
}

}  // namespace d3d9sw

namespace d3d9sw {
void destroy_scratch(DrawScratch* scratch) {
  // Deleting a null pointer does nothing, so a device that never drew needs no special case.
  delete scratch;
}
}  // namespace d3d9sw
