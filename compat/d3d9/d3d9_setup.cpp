// Draw setup: the state as set, resolved once per draw into what each later
// stage reads (the pixel stage's DrawSetup, the vertex stage's VertexSetup,
// primitive setup's PrimitiveSetup).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "compat/d3d9/d3d9_fast.h"

namespace d3d9sw {

namespace {

// A float render state's value.
inline float as_float(DWORD d) {
  // The state array holds DWORDs, so float states travel as raw bits. A value cast would be wrong:
  // 0x3F800000 must come out as 1.0, not as 1065353216.0.
  return std::bit_cast<float>(d);
}

// Row-vector convention: in a * b the transform a applies first, so world times view times
// projection is built left to right. The result is built in a local, so the output may overwrite
// either operand.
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
  // Works in double because the cofactors are differences of products, where float would lose
  // digits when the terms nearly cancel.
  double a = m._11, b = m._12, c = m._13, d = m._21, e = m._22, f = m._23, g = m._31, h = m._32, i = m._33;
  double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  double det = a * A + b * B + c * C;
  // The threshold is far below what small scales produce: a uniform scale of 1e-5 has a
  // determinant of 1e-15 and is still inverted. It mainly catches axes scaled to zero, where the
  // division below would give infinities or NaN.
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
  // For a scale of (2, 1, 1) the determinant is 2 and cof[0][0] is 1, so a normal's x is halved
  // while positions double in x. That keeps the normal perpendicular to the stretched surface. The
  // length is not kept at 1.
  for (int r = 0; r < 3; ++r)
    for (int s = 0; s < 3; ++s) out[r][s] = static_cast<float>(cof[r][s] / det);
}

}  // namespace

// Resolves one stage's texture and sampler states into the view that sample() reads. The view
// points at the texture's own level pixels, so those levels must stay in place for as long as the
// view is used.
void build_sampler(const State& st, int stage, SamplerView& s) {
  // Starting from a fresh view means a stage with no texture stays unbound, which sample() answers
  // with opaque white.
  s = SamplerView{};
  auto* tex = static_cast<Texture*>(st.textures[stage]);
  if (!tex) return;
  s.bound = true;
  // At most 16 levels are taken; any further ones are ignored.
  s.level_count = static_cast<int>(std::min<size_t>(tex->levels.size(), 16));
  for (int i = 0; i < s.level_count; ++i) s.levels[i] = &tex->levels[i]->px;
  const auto& smp = st.samp[stage];
  s.address_u = smp[D3DSAMP_ADDRESSU];
  s.address_v = smp[D3DSAMP_ADDRESSV];
  s.mag = smp[D3DSAMP_MAGFILTER];
  s.min = smp[D3DSAMP_MINFILTER];
  s.mip = smp[D3DSAMP_MIPFILTER];
  s.border = smp[D3DSAMP_BORDERCOLOR];
  // The more restrictive of the sampler's limit and the texture's own LOD wins, held to the last
  // level. With 4 levels, limits of 2 and 1 start at level 2, and a limit of 9 starts at level 3.
  s.first_level = static_cast<int>(std::min<DWORD>(std::max<DWORD>(smp[D3DSAMP_MAXMIPLEVEL], tex->GetLOD()),
                                                   static_cast<DWORD>(s.level_count - 1)));
  if (tex->autogen && s.level_count > 1 && s.mip == D3DTEXF_NONE) s.level_count = 1;
  // Without mip filtering no level past the first is read, so the count is cut to end there. This
  // has to follow the clamp above, which needs the full count. It also lets the one-texel test
  // below succeed for a chain whose first readable level is 1 x 1.
  if (!tex->autogen && s.mip == D3DTEXF_NONE) s.level_count = s.first_level + 1;
  // Every read lands on the one texel when the only level a read can take
  // is 1 x 1 and no address mode leaves it (wrap, clamp and both mirrors
  // map every index of a size-1 axis to 0; the linear weights of four equal
  // texels sum back to the texel exactly).
  if (s.level_count > 0 && s.first_level == s.level_count - 1) {
    const Pixels& px = *s.levels[s.first_level];
    if (px.width == 1 && px.height == 1 && s.address_u != D3DTADDRESS_BORDER &&
        s.address_v != D3DTADDRESS_BORDER) {
      s.single = true;
      // The same mask fetch() ORs into each texel, kept so that a shortcut read of the single
      // texel can give the same result.
      s.single_or = px.alpha_or();
    }
  }
}

// Returns false when the clip rectangle is empty, with vs and ps untouched and ds partly filled.
// ds must arrive default-initialised, because stage_count is only incremented here and flags such
// as uses_temp and stencil are only ever set. The vs fields that later code adds to are reset, so
// vs can be reused between draws.
bool setup_draw(const State& state, const VertexLayout& layout, Surface* target, bool fast_paths,
                DrawSetup& ds, VertexSetup& vs, PrimitiveSetup& ps) {
  const auto& rs = state.rs;
  ds.target = &target->px;
  ds.target_x8 = target->px.info->format == D3DFMT_X8R8G8B8;
  Surface* depth = state.depth;
  if (depth && (depth->px.width < target->px.width || depth->px.height < target->px.height))
    depth = nullptr;  // a smaller depth surface cannot serve this target
  // A null depth here also turns off the depth and stencil blocks further down.
  ds.depth = depth ? &depth->px : nullptr;

  // Clip rectangle.
  const D3DVIEWPORT9& vp = state.viewport;
  ds.clip_x0 = static_cast<int>(vp.X);
  ds.clip_y0 = static_cast<int>(vp.Y);
  // The sum is taken in 64 bits so that a large X plus Width cannot wrap to a small right edge. A
  // viewport of 0 to 640 on a target 512 wide ends at 512.
  ds.clip_x1 = static_cast<int>(std::min<uint64_t>(vp.X + static_cast<uint64_t>(vp.Width), target->px.width));
  ds.clip_y1 =
      static_cast<int>(std::min<uint64_t>(vp.Y + static_cast<uint64_t>(vp.Height), target->px.height));
  // The scissor can only shrink the rectangle, never widen it past the viewport or target.
  if (rs[D3DRS_SCISSORTESTENABLE]) {
    ds.clip_x0 = std::max<int>(ds.clip_x0, state.scissor.left);
    ds.clip_y0 = std::max<int>(ds.clip_y0, state.scissor.top);
    ds.clip_x1 = std::min<int>(ds.clip_x1, state.scissor.right);
    ds.clip_y1 = std::min<int>(ds.clip_y1, state.scissor.bottom);
  }
  // The right and bottom edges are exclusive, so equal edges already mean no pixels.
  if (ds.clip_x0 >= ds.clip_x1 || ds.clip_y0 >= ds.clip_y1) return false;

  // Texture stages.
  vs.layout = layout;
  vs.pretransformed = layout.pretransformed;
  // These defaults are what a pretransformed draw keeps, since the vertex processing block at the
  // end is skipped for it.
  vs.set_count = 0;
  vs.vertex_fog = VertexFog::none;
  vs.lighting = false;
  vs.clip_plane_count = 0;
  vs.lights.clear();
  vs.point_size = as_float(rs[D3DRS_POINTSIZE]);
  ds.tfactor = rs[D3DRS_TEXTUREFACTOR];
  for (int i = 0; i < D3D9_STAGE_COUNT; ++i) {
    const auto& t = state.tss[i];
    // The first disabled stage ends the cascade; later stages are ignored even if they are
    // enabled.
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
      // Stages that name the same coordinate set share one slot, so it is interpolated once. If
      // stages 0 and 1 both use set 1, vs.sets holds just 1, both get slot 0, and attr_count
      // becomes kAttrTex + 2.
      int set = static_cast<int>(t[D3DTSS_TEXCOORDINDEX] & 0xFFFF);
      int slot = -1;
      for (int k = 0; k < vs.set_count; ++k)
        if (vs.sets[k] == set) slot = k;
      if (slot < 0) {
        slot = vs.set_count;
        vs.sets[vs.set_count++] = set;
      }
      st.coord_set = slot;
    }
    ++ds.stage_count;
  }
  ds.tex_sets = vs.set_count;
  ds.attr_count = kAttrTex + 2 * vs.set_count;

  ds.flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
  ds.specular_add = rs[D3DRS_SPECULARENABLE] != 0;
  if (rs[D3DRS_FOGENABLE]) {
    ds.fog_colour = rs[D3DRS_FOGCOLOR];
    ds.fog_start = as_float(rs[D3DRS_FOGSTART]);
    ds.fog_end = as_float(rs[D3DRS_FOGEND]);
    ds.fog_density = as_float(rs[D3DRS_FOGDENSITY]);
    // Table fog takes precedence: when both modes are set, the vertex stage computes no fog.
    if (rs[D3DRS_FOGTABLEMODE] != D3DFOG_NONE) {
      ds.fog = FogSource::table;
      ds.fog_table_mode = rs[D3DRS_FOGTABLEMODE];
    } else {
      ds.fog = FogSource::vertex;
      // Pretransformed vertices have no view-space position to compute fog from, so their factor
      // comes from the specular alpha, as it does when no vertex mode is set.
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
  // A test that passes everything is dropped here, sparing the pixel stage the comparison.
  if (ds.alpha_test && ds.alpha_func == D3DCMP_ALWAYS) ds.alpha_test = false;

  if (ds.depth && rs[D3DRS_ZENABLE] != D3DZB_FALSE) {
    ds.depth_func = rs[D3DRS_ZFUNC];
    ds.depth_write = rs[D3DRS_ZWRITEENABLE] != 0;
    // ALWAYS with writes on still has to run the depth step to store the new depth; ALWAYS without
    // writes has no effect and is skipped.
    ds.depth_test = ds.depth_func != D3DCMP_ALWAYS || ds.depth_write;
  }
  if (ds.depth && ds.depth->has_stencil && rs[D3DRS_STENCILENABLE]) {
    ds.stencil = true;
    ds.two_sided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
    // Index 0 holds the ordinary states and index 1 the counter-clockwise ones. Both are filled
    // whatever two_sided says.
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
    // The alpha half inherits the factors before the BOTH forms are expanded, so it goes through
    // its own expansion below.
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
  // ONE, ZERO under ADD writes the source as it is: no blend to run.
  if (ds.src_blend == D3DBLEND_ONE && ds.dst_blend == D3DBLEND_ZERO && ds.src_blend_a == D3DBLEND_ONE &&
      ds.dst_blend_a == D3DBLEND_ZERO && ds.blend_op == D3DBLENDOP_ADD && ds.blend_op_a == D3DBLENDOP_ADD)
    ds.blend = false;
  ds.blend_factor = rs[D3DRS_BLENDFACTOR];
  auto over = [](DWORD src, DWORD dst, DWORD op) {
    return (src == D3DBLEND_SRCALPHA || src == D3DBLEND_ONE) && dst == D3DBLEND_INVSRCALPHA &&
           op == D3DBLENDOP_ADD;
  };
  // With these factors a source of alpha 1 is weighted by 1 and the destination by 0, so an opaque
  // pixel simply replaces what is there. Both the colour and alpha halves must qualify.
  ds.blend_keeps_opaque =
      over(ds.src_blend, ds.dst_blend, ds.blend_op) && over(ds.src_blend_a, ds.dst_blend_a, ds.blend_op_a);
  DWORD cw = rs[D3DRS_COLORWRITEENABLE];
  // Turns the channel bits (1 red, 2 green, 4 blue, 8 alpha) into a mask over an ARGB pixel: 7
  // gives 0x00FFFFFF, which leaves the stored alpha alone.
  ds.write_mask = ((cw & 1) ? 0x00FF0000u : 0) | ((cw & 2) ? 0x0000FF00u : 0) | ((cw & 4) ? 0x000000FFu : 0) |
                  ((cw & 8) ? 0xFF000000u : 0);
  // Specular counts as read if any argument of an active stage names it, even one its operation
  // ignores. That errs towards interpolating it.
  ds.specular_unread = !ds.specular_add;
  for (int i = 0; i < ds.stage_count; ++i)
    for (int k = 0; k < 3; ++k)
      if ((ds.stages[i].colour_arg[k] & D3DTA_SELECTMASK) == D3DTA_SPECULAR ||
          (ds.stages[i].alpha_arg[k] & D3DTA_SELECTMASK) == D3DTA_SPECULAR)
        ds.specular_unread = false;
  ds.fog_unread = ds.fog != FogSource::vertex;
  ds.eye_unread = ds.fog != FogSource::table;
  // Classification comes last because it judges the finished ds. Disabling the fast paths then
  // just clears the eligible flags.
  fast_classify(ds);
  fast3d_classify(ds);
  if (!fast_paths) ds.fast.eligible = ds.fast3d.eligible = false;

  // Vertex processing constants.
  if (!vs.pretransformed) {
    vs.world = state.transforms[D3DTS_WORLD];
    vs.world_view = multiply(vs.world, state.transforms[D3DTS_VIEW]);
    vs.wvp = multiply(vs.world_view, state.transforms[D3DTS_PROJECTION]);
    vs.lighting = rs[D3DRS_LIGHTING] != 0;
    if (vs.lighting) {
      // Lighting is done in view space, so normals use the world-view matrix and the lights below
      // are moved by the view matrix alone.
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
        // The w of 1 lets the view's translation move the position; the w of 0 below keeps it out
        // of the direction.
        transform_point(view, l.Position.x, l.Position.y, l.Position.z, 1.0f, p);
        transform_point(view, l.Direction.x, l.Direction.y, l.Direction.z, 0.0f, d);
        li.pos = {p[0], p[1], p[2]};
        li.dir = {d[0], d[1], d[2]};
        li.range = l.Range;
        li.falloff = l.Falloff;
        li.att0 = l.Attenuation0, li.att1 = l.Attenuation1, li.att2 = l.Attenuation2;
        // Theta and Phi are full cone angles, while a spotlight test compares against the angle
        // from the axis, hence the half. A Phi of 90 degrees gives cos 45, about 0.707.
        li.cos_theta = std::cos(l.Theta * 0.5f);
        li.cos_phi = std::cos(l.Phi * 0.5f);
        vs.lights.push_back(li);
      }
    }
    DWORD planes = rs[D3DRS_CLIPPING] ? rs[D3DRS_CLIPPLANEENABLE] : 0;
    for (int i = 0; i < 6; ++i)
      if (planes & (1u << i)) {
        // Enabled planes are packed to the front: a mask of 9 puts planes 0 and 3 in entries 0 and
        // 1, with a count of 2.
        for (int k = 0; k < 4; ++k) vs.clip_planes[vs.clip_plane_count][k] = state.clip_planes[i][k];
        ++vs.clip_plane_count;
      }
  }

  ps.viewport = vp;
  ps.cull = rs[D3DRS_CULLMODE];
  ps.fill = rs[D3DRS_FILLMODE];
  ps.point_min = as_float(rs[D3DRS_POINTSIZE_MIN]);
  ps.point_max = std::min(as_float(rs[D3DRS_POINTSIZE_MAX]), kMaxPointSize);
  return true;
}

}  // namespace d3d9sw
