// Vertex processing, the fixed-function stage: each vertex fetched from its
// stream, transformed to clip space, lit, given its fog factor and its
// texture coordinates; then the clipping of primitives against the view
// volume and the user planes. A vertex program takes the place of
// process_vertex and writes the same ClipVertex.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compat/d3d9/d3d9_program.h"

namespace d3d9sw {

namespace {

// Small vector helpers for the lighting code. Their order of operations matters: the SSE2 path
// further down repeats it lane by lane to get the same bits.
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
inline Vec3 normalize(Vec3 a) {
  float l = length(a);
  // A zero vector is returned as it is instead of being divided by its length, so a missing or
  // degenerate normal stays zero and later gives no diffuse light.
  return l > 0.0f ? scale(a, 1.0f / l) : a;
}

// Row vector times matrix: the normal's components select the rows of m, and each result component
// sums one column.
inline Vec3 transform_normal(const float m[3][3], Vec3 n) {
  return {n.x * m[0][0] + n.y * m[1][0] + n.z * m[2][0], n.x * m[0][1] + n.y * m[1][1] + n.z * m[2][1],
          n.x * m[0][2] + n.y * m[1][2] + n.z * m[2][2]};
}

// Vertex data is an arbitrary byte address inside a stream, so the value is copied out; a cast and
// dereference could break alignment and aliasing rules.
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

// Picks the colour one material term uses: the vertex's first or second colour if vertex colours
// are enabled, the source asks for it and the vertex has it, otherwise the material's own. A
// source of D3DMCS_COLOR2 on a vertex without specular therefore falls back to mat. The result
// points into the caller's arrays and lives only as long as they do.
const float* material_colour(const VertexSetup& vs, DWORD source, const float* mat, const float* c1,
                             const float* c2, bool has1, bool has2) {
  if (vs.colour_vertex) {
    if (source == D3DMCS_COLOR1 && has1) return c1;
    if (source == D3DMCS_COLOR2 && has2) return c2;
  }
  return mat;
}

// The texture coordinate sets the draw carries, (0, 0) for a set the
// vertex lacks.
inline void read_texcoords(const VertexSetup& vs, const uint8_t* p, ClipVertex& out) {
  const VertexLayout& l = vs.layout;
  for (int s = 0; s < vs.set_count; ++s) {
    const int set = vs.sets[s];
    float u = 0.0f, v = 0.0f;
    // A set number outside 0..7 or a negative offset means there is nothing to read, and the zeros
    // above remain.
    if (set >= 0 && set < 8 && l.texcoord[set] >= 0) {
      const uint8_t* tp = p + l.texcoord[set];
      u = read_float(tp);
      // A set with a single component leaves v at 0; components past the second are not read.
      if (l.texcoord_size[set] >= 2) v = read_float(tp + 4);
    }
    // The output slot follows the draw's list, not the vertex's set number: if sets[0] is 1, the
    // vertex's set 1 lands in the first pair.
    out.a[kAttrTex + 2 * s] = u;
    out.a[kAttrTex + 2 * s + 1] = v;
  }
}

// The fog factor of the vertex fog mode at eye position eye (only eye[2]
// is read without range fog).
inline float mode_fog(const VertexSetup& vs, const float* eye) {
  // Range fog measures the distance to the eye, plain fog only the depth. For the eye position (3,
  // 0, 4) that is 5 against 4.
  const float d = vs.range_fog ? std::sqrt(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]) : eye[2];
  return fog_factor(vs.fog_mode, d, vs.fog_start, vs.fog_end, vs.fog_density);
}

}  // namespace

// The general path for one vertex at p. Pretransformed vertices leave early with their colours and
// fog; the others are transformed, measured against the user planes, lit if lighting is on, and
// fogged. process_common_vertices repeats parts of this arithmetic and must give the same bits, so
// a change to an expression or its order here has to be made there too.
void process_vertex(const VertexSetup& vs, const uint8_t* p, ClipVertex& out) {
  const VertexLayout& l = vs.layout;
  const uint8_t* pp = p + l.position;
  float x = read_float(pp), y = read_float(pp + 4), z = read_float(pp + 8);
  float w = (l.position_type == D3DDECLTYPE_FLOAT4) ? read_float(pp + 12) : 1.0f;

  out.point_size = l.psize >= 0 ? read_float(p + l.psize) : vs.point_size;

  // A vertex without colours counts as white diffuse and black specular with zero alpha. The flags
  // are kept apart because both material_colour and the fog need to know whether a colour was
  // really present.
  float diffuse[4] = {1, 1, 1, 1}, specular[4] = {0, 0, 0, 0};
  bool has_diffuse = l.diffuse >= 0, has_specular = l.specular >= 0;
  if (has_diffuse) colour_to_float(read_u32(p + l.diffuse), diffuse);
  if (has_specular) colour_to_float(read_u32(p + l.specular), specular);

  read_texcoords(vs, p, out);

  float fog = 1.0f;
  if (vs.pretransformed) {
    out.x = x, out.y = y, out.z = z;
    // A zero, negative, infinite or NaN rhw is replaced by 1 so that the division below has a
    // positive, finite divisor. A rhw of 0.25 gives an eye depth of 4.
    out.w = (w > 0.0f && std::isfinite(w)) ? w : 1.0f;  // rhw
    out.eye_depth = 1.0f / out.w;
    // Only the fog carried in the specular alpha applies here; with any other vertex fog setting
    // the factor stays 1, as no eye position is computed.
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
  // Signed distances to the user planes, taken in world space. They are linear in the position, so
  // intersect can interpolate them for the points it creates.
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
    // Each of the four terms chooses its source on its own, so one vertex colour may feed several
    // of them.
    const float* md =
        material_colour(vs, vs.diffuse_src, mat_d, diffuse, specular, has_diffuse, has_specular);
    const float* ma =
        material_colour(vs, vs.ambient_src, mat_a, diffuse, specular, has_diffuse, has_specular);
    const float* ms =
        material_colour(vs, vs.specular_src, mat_s, diffuse, specular, has_diffuse, has_specular);
    const float* me =
        material_colour(vs, vs.emissive_src, mat_e, diffuse, specular, has_diffuse, has_specular);
    // Without a normal, n stays zero: each ndl below is 0, and only the ambient and emissive terms
    // light the vertex.
    Vec3 n{0, 0, 0};
    if (l.normal >= 0) {
      const uint8_t* np = p + l.normal;
      n = transform_normal(vs.nmat, {read_float(np), read_float(np + 4), read_float(np + 8)});
      if (vs.normalize) n = normalize(n);
    }
    // Lighting works in eye space: light positions are compared directly with this point, and the
    // viewer sits at the origin.
    Vec3 pos{eye[0], eye[1], eye[2]};
    // Starts from the global ambient; each light that reaches the vertex adds its own share.
    float amb[3] = {vs.ambient[0], vs.ambient[1], vs.ambient[2]};
    float dif[3] = {0, 0, 0}, spe[3] = {0, 0, 0};
    for (const VertexSetup::Light& li : vs.lights) {
      Vec3 ldir;  // from the vertex towards the light
      float att = 1.0f;
      if (li.type == D3DLIGHT_DIRECTIONAL) {
        // A directional light has no position, so distance and attenuation play no part and att
        // stays 1.
        ldir = normalize(scale(li.dir, -1.0f));
      } else {
        Vec3 d = sub(li.pos, pos);
        float dist = length(d);
        // Beyond its range a light is skipped altogether, its ambient part included.
        if (dist > li.range) continue;
        // A vertex exactly at the light has no direction towards it; a fixed unit vector avoids
        // dividing by zero.
        ldir = dist > 0.0f ? scale(d, 1.0f / dist) : Vec3{0, 0, 1};
        float denom = li.att0 + li.att1 * dist + li.att2 * dist * dist;
        // With att0 = 1, att1 = 0, att2 = 0.25 and a distance of 2 the denominator is 2 and att
        // 0.5. A denominator that is not positive means no attenuation.
        att = denom > 0.0f ? 1.0f / denom : 1.0f;
        if (li.type == D3DLIGHT_SPOT) {
          // The cosine of the angle between the spot's axis and the ray from the light to the
          // vertex; a larger rho is nearer the axis.
          float rho = dot(normalize(li.dir), scale(ldir, -1.0f));
          if (rho <= li.cos_phi) continue;
          // Between the two cones. Since rho is above cos_phi and below cos_theta here, the
          // divisor is positive. With cos_phi 0.5, cos_theta 0.9 and rho 0.7, t is 0.5: a falloff
          // of 1 halves att, a falloff of 2 quarters it. At cos_theta and above the light keeps
          // its full strength.
          if (rho < li.cos_theta) {
            float t = (rho - li.cos_phi) / (li.cos_theta - li.cos_phi);
            att *= li.falloff == 1.0f ? t : std::pow(clamp01(t), li.falloff);
          }
        }
      }
      // Added before the facing test, so a light behind the surface still contributes its ambient
      // colour.
      for (int c = 0; c < 3; ++c) amb[c] += li.ambient[c] * att;
      float ndl = dot(n, ldir);
      if (ndl > 0.0f) {
        for (int c = 0; c < 3; ++c) dif[c] += li.diffuse[c] * ndl * att;
        if (vs.specular) {
          // Without a local viewer the direction to the eye is the same for every vertex, straight
          // back along the view axis.
          Vec3 view = vs.local_viewer ? normalize(scale(pos, -1.0f)) : Vec3{0, 0, -1};
          Vec3 h = normalize({view.x + ldir.x, view.y + ldir.y, view.z + ldir.z});
          float ndh = dot(n, h);
          // A highlight needs a positive exponent: with a power of 0, pow would return 1 for every
          // angle and cover the whole lit side.
          if (ndh > 0.0f && vs.material.Power > 0.0f) {
            float sp = std::pow(ndh, vs.material.Power) * att;
            for (int c = 0; c < 3; ++c) spe[c] += li.specular[c] * sp;
          }
        }
      }
    }
    // Terms are summed unclamped and limited once at the end: emissive 0.1, ambient 0.2 times 0.5
    // and diffuse 1.5 times 0.8 make 1.4, which becomes 1.
    for (int c = 0; c < 3; ++c) {
      out.a[kAttrDiffuse + c] = clamp01(me[c] + amb[c] * ma[c] + dif[c] * md[c]);
      out.a[kAttrSpecular + c] = clamp01(spe[c] * ms[c]);
    }
    // Lights do not touch alpha; it comes from whichever source was chosen for the diffuse and the
    // specular colour.
    out.a[kAttrDiffuse + 3] = clamp01(md[3]);
    out.a[kAttrSpecular + 3] = clamp01(ms[3]);
  } else {
    std::memcpy(out.a + kAttrDiffuse, diffuse, sizeof diffuse);
    std::memcpy(out.a + kAttrSpecular, specular, sizeof specular);
  }

  if (vs.vertex_fog == VertexFog::from_mode) {
    fog = mode_fog(vs, eye);
  } else if (vs.vertex_fog == VertexFog::from_specular_alpha) {
    // This reads the alpha the vertex itself carried, not the specular alpha lighting has just
    // written to out.
    fog = has_specular ? specular[3] : 1.0f;
  }
  out.a[kAttrFog] = fog;
}

// Tells whether process_common_vertices can stand in for process_vertex. Each input that function
// ignores has to be ruled out here, so a new per-vertex input must be either handled there or
// refused here. The light count is checked even for an unlit draw, because the function fills its
// array of kCommonLights directions regardless.
bool common_vertex_path(const VertexSetup& vs) {
  const VertexLayout& l = vs.layout;
  if (vs.program || vs.pretransformed || l.position_type != D3DDECLTYPE_FLOAT3 || l.psize >= 0 ||
      l.diffuse >= 0 || l.specular >= 0 || vs.clip_plane_count != 0 || vs.lights.size() > kCommonLights)
    return false;
  if (!vs.lighting) return true;
  if (vs.specular) return false;
  for (const VertexSetup::Light& li : vs.lights)
    if (li.type != D3DLIGHT_DIRECTIONAL) return false;
  return true;
}

namespace {

// process_vertex for the declaration most meshes have (a position, perhaps
// a normal, texture coordinates, no vertex colours) under directional
// lights without specular, no user planes: what the general stage works out
// per vertex that depends only on the draw (the material colours, each
// light's direction towards it) is worked out once, and only the eye depth
// of the eye position is computed, since nothing else here reads it. Every
// value a vertex gets is the same expression in the same order as in
// process_vertex, so the results are the same bits.
void process_common_vertices(const VertexSetup& vs, const uint8_t* first, UINT stride, size_t count,
                             ClipVertex* out) {
  const VertexLayout& l = vs.layout;
  const int light_count = static_cast<int>(vs.lights.size());
  Vec3 ldir[kCommonLights];
  for (int i = 0; i < light_count; ++i) ldir[i] = normalize(scale(vs.lights[i].dir, -1.0f));
  const D3DMATERIAL9& m = vs.material;
  const float md[4] = {m.Diffuse.r, m.Diffuse.g, m.Diffuse.b, m.Diffuse.a};
  const float ma[4] = {m.Ambient.r, m.Ambient.g, m.Ambient.b, m.Ambient.a};
  const float ms[4] = {m.Specular.r, m.Specular.g, m.Specular.b, m.Specular.a};
  const float me[4] = {m.Emissive.r, m.Emissive.g, m.Emissive.b, m.Emissive.a};
  // An unlit vertex without colours is white with no specular.
  float diffuse[4] = {1, 1, 1, 1}, specular[4] = {0, 0, 0, 0};
  if (vs.lighting)
    for (int c = 0; c < 3; ++c) specular[c] = clamp01(0.0f * ms[c]);
  if (vs.lighting) diffuse[3] = clamp01(md[3]), specular[3] = clamp01(ms[3]);
  const D3DMATRIX& wvp = vs.wvp;
  const D3DMATRIX& wv = vs.world_view;
  // Range fog is the one case that needs all of the eye position. The SSE2 block computes only its
  // z, so such draws go entirely through the scalar loop.
  const bool need_eye = vs.range_fog && vs.vertex_fog == VertexFog::from_mode;
  size_t i = 0;
#if defined(__SSE2__)
  // Four vertices at a time, each in a lane of its own: every lane runs the
  // same float operations in the same order as the loop below, so the
  // results are the same bits. The sum of the ambient terms and what the
  // emissive and ambient colours add do not depend on the vertex and are
  // summed once, in the loop's order.
  if (!need_eye) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    auto clamp4 = [&](__m128 v) {  // clamp01: a NaN stays
      const __m128 above = _mm_cmpgt_ps(v, one);
      const __m128 r = _mm_or_ps(_mm_and_ps(above, one), _mm_andnot_ps(above, v));
      return _mm_andnot_ps(_mm_cmplt_ps(v, zero), r);
    };
    // Selects per lane: a where the mask is all ones, b where it is zero. It replaces the scalar
    // code's branches.
    auto pick = [](__m128 mask, __m128 a, __m128 b) {
      return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
    };
    auto mul = [](__m128 a, float b) { return _mm_mul_ps(a, _mm_set1_ps(b)); };
    float lit_base[3];
    for (int c = 0; c < 3; ++c) {
      float amb = vs.ambient[c];
      for (int k = 0; k < light_count; ++k) amb += vs.lights[k].ambient[c] * 1.0f;
      // The scalar sum runs from left to right, emissive plus ambient and then diffuse, so this
      // part can be fixed in advance without changing the rounding.
      lit_base[c] = me[c] + amb * ma[c];
    }
    // Whole groups of four only; i carries over to the loop below. Of 10 vertices, 0 to 7 are done
    // here, 8 and 9 there.
    for (; i + 4 <= count; i += 4) {
      const uint8_t* p[4] = {first + i * stride, first + (i + 1) * stride, first + (i + 2) * stride,
                             first + (i + 3) * stride};
      // Gathers the float at one offset from four vertices, vertex j of the group into lane j.
      auto lanes = [&](int offset) {
        return _mm_setr_ps(read_float(p[0] + offset), read_float(p[1] + offset), read_float(p[2] + offset),
                           read_float(p[3] + offset));
      };
      const __m128 x = lanes(l.position), y = lanes(l.position + 4), z = lanes(l.position + 8);
      // transform_point's row j with w = 1.
      auto row = [&](const D3DMATRIX& m, int j) {
        return _mm_add_ps(_mm_add_ps(_mm_add_ps(mul(x, m.m[0][j]), mul(y, m.m[1][j])), mul(z, m.m[2][j])),
                          _mm_set1_ps(1.0f * m.m[3][j]));
      };
      // Stored by component first: clip[c][j] is component c of the group's vertex j. dif_out is
      // filled and read only when lighting is on.
      alignas(16) float clip[4][4], eye_z[4], dif_out[3][4];
      for (int j = 0; j < 4; ++j) _mm_store_ps(clip[j], row(wvp, j));
      _mm_store_ps(eye_z, row(wv, 2));
      if (vs.lighting) {
        __m128 n[3] = {zero, zero, zero};
        if (l.normal >= 0) {
          const __m128 nx = lanes(l.normal), ny = lanes(l.normal + 4), nz = lanes(l.normal + 8);
          for (int j = 0; j < 3; ++j)
            n[j] = _mm_add_ps(_mm_add_ps(mul(nx, vs.nmat[0][j]), mul(ny, vs.nmat[1][j])),
                              mul(nz, vs.nmat[2][j]));
          if (vs.normalize) {
            const __m128 len = _mm_sqrt_ps(_mm_add_ps(
                _mm_add_ps(_mm_mul_ps(n[0], n[0]), _mm_mul_ps(n[1], n[1])), _mm_mul_ps(n[2], n[2])));
            const __m128 inv = _mm_div_ps(one, len), positive = _mm_cmpgt_ps(len, zero);
            // A lane of zero length has an infinite inverse; the mask drops that product and keeps
            // the vector as it was, just as normalize does.
            for (int j = 0; j < 3; ++j) n[j] = pick(positive, _mm_mul_ps(n[j], inv), n[j]);
          }
        }
        __m128 dif[3] = {zero, zero, zero};
        for (int k = 0; k < light_count; ++k) {
          const __m128 ndl =
              _mm_add_ps(_mm_add_ps(mul(n[0], ldir[k].x), mul(n[1], ldir[k].y)), mul(n[2], ldir[k].z));
          // The light's share is computed for all four lanes but kept only where the surface faces
          // the light, the counterpart of the scalar test ndl > 0.
          const __m128 facing = _mm_cmpgt_ps(ndl, zero);
          for (int c = 0; c < 3; ++c)
            dif[c] = pick(facing, _mm_add_ps(dif[c], mul(ndl, vs.lights[k].diffuse[c])), dif[c]);
        }
        for (int c = 0; c < 3; ++c)
          _mm_store_ps(dif_out[c], clamp4(_mm_add_ps(_mm_set1_ps(lit_base[c]), mul(dif[c], md[c]))));
      }
      for (int j = 0; j < 4; ++j) {
        ClipVertex& o = out[i + j];
        o.point_size = vs.point_size;
        read_texcoords(vs, p[j], o);
        o.x = clip[0][j], o.y = clip[1][j], o.z = clip[2][j], o.w = clip[3][j];
        o.eye_depth = eye_z[j];
        if (vs.lighting) {
          for (int c = 0; c < 3; ++c) o.a[kAttrDiffuse + c] = dif_out[c][j];
          o.a[kAttrDiffuse + 3] = diffuse[3];
        } else {
          std::memcpy(o.a + kAttrDiffuse, diffuse, sizeof diffuse);
        }
        std::memcpy(o.a + kAttrSpecular, specular, sizeof specular);
        // x and y can be zero: mode fog reads them only with range fog, which need_eye has kept
        // out of this block. Fog from the specular alpha gives 1 here, since these vertices carry
        // no specular colour.
        const float eye[3] = {0, 0, eye_z[j]};
        o.a[kAttrFog] = vs.vertex_fog == VertexFog::from_mode ? mode_fog(vs, eye) : 1.0f;
      }
    }
  }
#endif
  // Finishes the vertices left over from the groups of four, or does them all when range fog or a
  // build without SSE2 rules the block out.
  for (; i < count; ++i) {
    const uint8_t* p = first + i * stride;
    ClipVertex& o = out[i];
    const uint8_t* pp = p + l.position;
    const float x = read_float(pp), y = read_float(pp + 4), z = read_float(pp + 8);
    o.point_size = vs.point_size;
    read_texcoords(vs, p, o);
    float clip[4];
    transform_point(wvp, x, y, z, 1.0f, clip);
    o.x = clip[0], o.y = clip[1], o.z = clip[2], o.w = clip[3];
    float eye[4] = {0, 0, 0, 0};
    if (need_eye)
      transform_point(wv, x, y, z, 1.0f, eye);
    else
      eye[2] = x * wv.m[0][2] + y * wv.m[1][2] + z * wv.m[2][2] + 1.0f * wv.m[3][2];
    o.eye_depth = eye[2];

    if (vs.lighting) {
      Vec3 n{0, 0, 0};
      if (l.normal >= 0) {
        const uint8_t* np = p + l.normal;
        n = transform_normal(vs.nmat, {read_float(np), read_float(np + 4), read_float(np + 8)});
        if (vs.normalize) n = normalize(n);
      }
      float amb[3] = {vs.ambient[0], vs.ambient[1], vs.ambient[2]};
      float dif[3] = {0, 0, 0};
      for (int k = 0; k < light_count; ++k) {
        const VertexSetup::Light& li = vs.lights[k];
        const float att = 1.0f;
        for (int c = 0; c < 3; ++c) amb[c] += li.ambient[c] * att;
        const float ndl = dot(n, ldir[k]);
        if (ndl > 0.0f)
          for (int c = 0; c < 3; ++c) dif[c] += li.diffuse[c] * ndl * att;
      }
      for (int c = 0; c < 3; ++c) o.a[kAttrDiffuse + c] = clamp01(me[c] + amb[c] * ma[c] + dif[c] * md[c]);
      o.a[kAttrDiffuse + 3] = diffuse[3];
      std::memcpy(o.a + kAttrSpecular, specular, sizeof specular);
    } else {
      std::memcpy(o.a + kAttrDiffuse, diffuse, sizeof diffuse);
      std::memcpy(o.a + kAttrSpecular, specular, sizeof specular);
    }

    float fog = 1.0f;
    if (vs.vertex_fog == VertexFog::from_mode) fog = mode_fog(vs, eye);
    o.a[kAttrFog] = fog;
  }
}

}  // namespace

// The choice of path depends on the draw alone, so it is made once per call. A vertex program
// comes first; process_vertex is the fallback for whatever the common path refuses.
void process_vertices(const VertexSetup& vs, const uint8_t* first, UINT stride, size_t count,
                      ClipVertex* out) {
  if (vs.program) return run_vertex_program(*vs.program, first, stride, count, out);
  if (common_vertex_path(vs)) return process_common_vertices(vs, first, stride, count, out);
  for (size_t i = 0; i < count; ++i) process_vertex(vs, first + i * stride, out[i]);
}

// ---------------------------------------------------------------------------
// Homogeneous clipping of a polygon against the view volume (with a guard
// band at the sides) and the user planes.
namespace {

// Orders vertices by position alone, x first and then y, z and w. Two equal positions come before
// each other in neither direction, so intersect leaves them unswapped.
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
  // Callers pass one distance below zero and one at or above it, so the divisor is not zero. With
  // da = 1 and db = -3, t is 0.25 from a; walked from b, the swap restores the same pair and the
  // same t, where 0.75 from the other end could round differently.
  float t = dp / (dp - dq);
  auto lerp = [t](float x, float y) { return x + (y - x) * t; };
  out.x = lerp(p->x, q->x);
  out.y = lerp(p->y, q->y);
  out.z = lerp(p->z, q->z);
  out.w = lerp(p->w, q->w);
  out.eye_depth = lerp(p->eye_depth, q->eye_depth);
  out.point_size = lerp(p->point_size, q->point_size);
  // The distances to the user planes are carried along because a point created at one plane is
  // tested against the later ones. Only the attributes the draw uses are interpolated.
  for (int i = 0; i < cc.user_planes; ++i) out.user_clip[i] = lerp(p->user_clip[i], q->user_clip[i]);
  for (int i = 0; i < cc.attr_count; ++i) out.a[i] = lerp(p->a[i], q->a[i]);
}

}  // namespace

// Clips the polygon against one plane after another, the output of each being the input of the
// next. Both poly and scratch need room for kMaxPoly vertices. The result is left in poly and its
// vertex count returned, 0 when nothing remains.
int clip_polygon(const ClipContext& cc, ClipVertex* poly, int n, ClipVertex* scratch) {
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
    // A polygon wholly inside a plane, points on it included, stays in its buffer with no copy and
    // no swap.
    if (all_in) continue;
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const ClipVertex& a = in[i];
      const ClipVertex& b = in[(i + 1) % n];
      float da = plane_distance(a, plane), db = plane_distance(b, plane);
      // Keeps each inside vertex and adds a point wherever an edge changes sides. A triangle with
      // one vertex outside becomes four vertices, with two outside it stays at three. The checks
      // against kMaxPoly keep writes within the buffer.
      if (da >= 0.0f && m < kMaxPoly) out[m++] = a;
      if ((da >= 0.0f) != (db >= 0.0f) && m < kMaxPoly) intersect(cc, a, da, b, db, out[m++]);
    }
    std::swap(in, out);
    n = m;
  }
  // Each plane that cut something swapped the buffers, so after an odd number of cuts the result
  // sits in scratch and is copied back.
  if (in != poly)
    for (int i = 0; i < n; ++i) poly[i] = in[i];
  return n;
}

// Shortens the line in place. False means that both ends lie outside one plane; earlier planes may
// already have moved a or b by then, so the caller must not go on using them as the original ends.
bool clip_line(const ClipContext& cc, ClipVertex& a, ClipVertex& b) {
  for (int plane = 0; plane < 7 + cc.user_planes; ++plane) {
    float da = plane_distance(a, plane), db = plane_distance(b, plane);
    if (da < 0.0f && db < 0.0f) return false;
    if (da < 0.0f || db < 0.0f) {
      ClipVertex c;
      intersect(cc, a, da, b, db, c);
      (da < 0.0f ? a : b) = c;
    }
  }
  return true;
}

}  // namespace d3d9sw
