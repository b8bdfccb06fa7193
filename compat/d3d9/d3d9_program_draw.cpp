// Programs in the pipeline: a draw's per-draw program records, the vertex
// program over the draw's vertices (in place of the fixed vertex stage),
// and the pixel program over each span (in place of the texture stages),
// followed by the fixed-function tail of every pixel.
#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compat/d3d9/d3d9_pixel.h"
#include "compat/d3d9/d3d9_program.h"

namespace d3d9sw {

namespace {

bool sampler_needs_lod(const SamplerView& s) {
  if (!s.bound) return false;
  return s.min != s.mag || (s.mip != D3DTEXF_NONE && s.level_count > s.first_level + 1);
}

int highest_bit(unsigned mask) {
  return mask ? 31 - __builtin_clz(mask) : -1;
}

const float (*as_registers(const std::array<float, 4>* regs))[4] {
  return reinterpret_cast<const float(*)[4]>(regs);
}

}  // namespace

bool program_setup(const State& st, const VertexDeclaration* decl, DWORD fvf, DrawSetup& ds, VertexSetup& vs,
                   VertexProgramRun* vp, std::shared_ptr<PixelProgramRun>& pp, Texture** textures,
                   int& texture_count) {
  PixelProgramRun* pr = nullptr;
  if (st.pshader) {
    const ShaderProgram& prog = st.pshader->program;
    pp = std::make_shared<PixelProgramRun>();
    pr = pp.get();
    pr->program = &prog;
    pr->compiled = &st.pshader->compiled;
    pr->tokens = prog.tokens;
    program_constants(prog, as_registers(st.ps_const_f.data()), kPsFloatConsts, pr->consts);
    texture_count = 0;
    for (int s = 0; s < 16; ++s) {
      if (!((prog.sampler_mask >> s) & 1)) continue;
      build_sampler(st, s, pr->samplers[s]);
      pr->inputs.need_lod[s] = sampler_needs_lod(pr->samplers[s]);
      if (auto* t = static_cast<Texture*>(st.textures[s]))
        if (std::find(textures, textures + texture_count, t) == textures + texture_count)
          textures[texture_count++] = t;
    }
    pr->inputs.samplers = pr->samplers;
    bool kills = false;
    for (const ShaderOp& op : prog.ops) kills |= op.opcode == kOpTexKill;
    pr->late_depth = kills || prog.writes_depth;
    // The program replaces the texture stages and the specular add; the
    // fast spans know only the stages.
    ds.stage_count = 0;
    ds.uses_temp = false;
    ds.specular_add = false;
    ds.fast.eligible = false;
    int sets = highest_bit(prog.texcoord_mask) + 1;
    // The components the program declares are carried, packed after the
    // fixed slots behind a vertex program; fixed vertex processing carries
    // the u and v of coordinate set k for t#k.
    std::memset(pr->input_slot, kInputUnread, sizeof pr->input_slot);
    for (int v = 0; v < 2; ++v)
      for (int k = 0; k < 4; ++k)
        if ((prog.colour_comps[v] >> k) & 1) pr->input_slot[v][k] = static_cast<int8_t>((v ? kAttrSpecular : kAttrDiffuse) + k);
    int next = kAttrTex;
    for (int t = 0; t < sets; ++t)
      for (int k = 0; k < 4; ++k) {
        if (!((prog.texcoord_comps[t] >> k) & 1)) continue;
        int8_t& slot = pr->input_slot[2 + t][k];
        if (vp)
          slot = static_cast<int8_t>(next++);
        else
          slot = static_cast<int8_t>(k < 2 ? kAttrTex + 2 * t + k : k == 3 ? kInputOne : kInputZero);
      }
    ds.program_attrs = 0;
    for (const auto& comps : pr->input_slot)
      for (int8_t slot : comps)
        if (slot >= 0) ds.program_attrs |= uint64_t{1} << slot;
    if (vp) {
      ds.tex_sets = 0;
      ds.attr_count = next;
    } else {
      vs.set_count = sets;
      for (int k = 0; k < sets; ++k) vs.sets[k] = k;
      ds.tex_sets = sets;
      ds.attr_count = kAttrTex + 2 * sets;
    }
    ds.pixel_program = pr;
  }

  if (vp) {
    const ShaderProgram& prog = st.vshader->program;
    vp->program = &prog;
    vp->compiled = &st.vshader->compiled;
    program_constants(prog, as_registers(st.vs_const_f.data()), kVsFloatConsts, vp->consts);
    std::vector<D3DVERTEXELEMENT9> fvf_elements;
    const D3DVERTEXELEMENT9* el;
    if (decl) {
      el = decl->elements.data();
    } else {
      fvf_elements = elements_from_fvf(fvf);
      el = fvf_elements.data();
    }
    // Inputs bind by usage and usage index; one the vertex lacks reads
    // (0, 0, 0, 1).
    vp->input_count = 0;
    for (const ShaderDcl& d : prog.dcls) {
      InputBinding b;
      b.reg = d.index;
      for (const D3DVERTEXELEMENT9* e = el; e->Stream != 0xFF; ++e)
        if (e->Stream == 0 && e->Usage == d.usage && e->UsageIndex == d.usage_index &&
            e->Type < D3DDECLTYPE_UNUSED && e->Method == D3DDECLMETHOD_DEFAULT)
          b.offset = e->Offset, b.type = e->Type;
      vp->inputs[vp->input_count++] = b;
    }
    std::memset(vp->tex_slot, -1, sizeof vp->tex_slot);
    if (pr) {
      for (int t = 0; t < 8; ++t)
        for (int k = 0; k < 4; ++k) vp->tex_slot[t][k] = std::max<int8_t>(pr->input_slot[2 + t][k], -1);
    } else {
      // The fixed texture stages read the u and v of the oT# their
      // TEXCOORDINDEX names.
      for (int s = 0; s < vs.set_count; ++s)
        if (vs.sets[s] >= 0 && vs.sets[s] < 8)
          for (int k = 0; k < 2; ++k) vp->tex_slot[vs.sets[s]][k] = static_cast<int8_t>(kAttrTex + 2 * s + k);
    }
    vp->attr_count = ds.attr_count;
    // User planes apply to the program's clip-space position.
    vp->clip_plane_count = vs.clip_plane_count;
    std::memcpy(vp->clip_planes, vs.clip_planes, sizeof vp->clip_planes);
    // Behind a program the vertex's size is oPts.x alone: a PSIZE element
    // is an input like any other.
    vp->point_size = vs.point_size;
  }
  return true;
}

// ---------------------------------------------------------------------------
void run_vertex_program(const VertexProgramRun& vp, const uint8_t* first, UINT stride, size_t count,
                        ClipVertex* out) {
  static thread_local ShaderMachine m;
  const ShaderProgram& prog = *vp.program;
  shader_load_constants(*vp.compiled, m, vp.consts, kVsFloatConsts);
  m.pixel = nullptr;
  for (size_t base = 0; base < count; base += kLanes) {
    int n = static_cast<int>(std::min<size_t>(kLanes, count - base));
    // Registers start from zero for every group, so that what a program
    // leaves unwritten does not depend on the vertices before.
    std::memset(m.temp, 0, sizeof m.temp);
    std::memset(m.rast, 0, sizeof m.rast);
    std::memset(m.attr, 0, sizeof m.attr);
    std::memset(m.texout, 0, sizeof m.texout);
    std::memset(m.a0, 0, sizeof m.a0);
    for (int i = 0; i < vp.input_count; ++i) {
      const InputBinding& b = vp.inputs[i];
      Vec4L& r = m.input[b.reg];
      for (int l = 0; l < kLanes; ++l) {
        float v[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        if (b.offset >= 0 && l < n) read_element(first + (base + l) * stride + b.offset, b.type, v);
        for (int k = 0; k < 4; ++k) r.c[k].v[l] = v[k];
      }
    }
    shader_run(*vp.compiled, m);
    for (int l = 0; l < n; ++l) {
      ClipVertex& o = out[base + l];
      o.x = m.rast[0].c[0].v[l], o.y = m.rast[0].c[1].v[l], o.z = m.rast[0].c[2].v[l], o.w = m.rast[0].c[3].v[l];
      for (int i = 0; i < vp.clip_plane_count; ++i) {
        const float* pl = vp.clip_planes[i];
        o.user_clip[i] = pl[0] * o.x + pl[1] * o.y + pl[2] * o.z + pl[3] * o.w;
      }
      o.eye_depth = o.w;
      o.point_size = prog.writes_psize ? m.rast[2].c[0].v[l] : vp.point_size;
      for (int k = 0; k < 4; ++k) {
        o.a[kAttrDiffuse + k] = clamp01(m.attr[0].c[k].v[l]);
        o.a[kAttrSpecular + k] = clamp01(m.attr[1].c[k].v[l]);
      }
      o.a[kAttrFog] = prog.writes_fog ? clamp01(m.rast[1].c[0].v[l]) : 1.0f;
      for (int i = kAttrTex; i < vp.attr_count; ++i) o.a[i] = 0.0f;
      for (int t = 0; t < 8; ++t)
        for (int k = 0; k < 4; ++k)
          if (vp.tex_slot[t][k] >= 0) o.a[vp.tex_slot[t][k]] = m.texout[t].c[k].v[l];
    }
  }
}

// ---------------------------------------------------------------------------
// The pixel side gathers covered pixels, one a lane, from every span and
// triangle of a draw's rows, and runs the program when the lanes are full
// and when the rasteriser is done with the draw's rows (program_flush).
// Pixels keep their order: each one's depth test (when it can come before
// the program) and its write happen in the order the rasteriser met them.
namespace {

struct PixelBatch {
  const DrawSetup* ds = nullptr;
  const PixelProgramRun* run = nullptr;  // whose constants the machine holds
  int n = 0;
  bool early = false;
  bool plain = false;  // the tail is the write alone
  int x[kLanes], y[kLanes];
  float z[kLanes], fog[kLanes], eye[kLanes];
  bool ccw[kLanes];
};

// An interpolated input component: where its lanes are and which
// attribute slot it comes from.
struct InputLanes {
  float* lanes;
  int slot;
};

struct PixelWorker {
  ShaderMachine m;
  PixelInputs in;
  PixelBatch batch;
  InputLanes inputs[40];
  int input_count = 0;
  bool any_lod = false;  // some sampler of the program takes level derivatives
  int tex_slot[8][2];  // u and v of each t# for the level derivatives (-1: none)
};

// The machine's registers of input i (0, 1: v0, v1; 2..9: t0..t7).
Vec4L& input_register(ShaderMachine& m, int i) {
  return i < 2 ? m.input[i] : m.texcoord[i - 2];
}

PixelWorker& pixel_worker() {
  static thread_local PixelWorker w;
  return w;
}

// One component of oC0 to bytes over all the lanes: to_byte's rounding,
// held at 0 first (NaN gives 0 as there) and then at 1. The compiler keeps
// those selects scalar; max and min of the vector unit are the same
// selects (each returns its second operand unless the first is greater,
// or less), so they give the same bits.
void colour_bytes(int* __restrict out, const float* __restrict f) {
#if defined(__SSE2__)
  static_assert(kLanes % 4 == 0);
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f),
               half = _mm_set1_ps(0.5f);
  for (int l = 0; l < kLanes; l += 4) {
    const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(f + l), zero), one);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + l), _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, scale), half)));
  }
#else
  for (int l = 0; l < kLanes; ++l) {
    float v = f[l] > 0.0f ? f[l] : 0.0f;
    v = v < 1.0f ? v : 1.0f;
    out[l] = static_cast<int>(v * 255.0f + 0.5f);
  }
#endif
}

void run_batch(PixelWorker& w) {
  PixelBatch& b = w.batch;
  if (b.n == 0) return;
  const DrawSetup& ds = *b.ds;
  const PixelProgramRun& pr = *b.run;
  ShaderMachine& m = w.m;
  std::memset(m.killed, 0, sizeof m.killed);
  shader_run(*pr.compiled, m);
  const bool depth = pr.program->writes_depth;
  // oC0 to bytes over all the lanes at once.
  int bytes[4][kLanes];
  for (int k = 0; k < 4; ++k) colour_bytes(bytes[k], m.colour[0].c[k].v);
  if (b.plain) {
    const uint32_t alpha = ds.target_x8 ? 0xFF000000u : 0u;
    for (int l = 0; l < b.n; ++l) {
      if (m.killed[l]) continue;
      auto* row = reinterpret_cast<uint32_t*>(ds.target->raw.data() + static_cast<size_t>(b.y[l]) * ds.target->pitch);
      row[b.x[l]] = (static_cast<uint32_t>(bytes[3][l]) << 24 | static_cast<uint32_t>(bytes[0][l]) << 16 |
                     static_cast<uint32_t>(bytes[1][l]) << 8 | static_cast<uint32_t>(bytes[2][l])) |
                    alpha;
    }
    b.n = 0;
    return;
  }
  for (int l = 0; l < b.n; ++l) {
    if (m.killed[l]) continue;
    C4 c{bytes[0][l], bytes[1][l], bytes[2][l], bytes[3][l]};
    float z = depth ? m.depth.c[0].v[l] : b.z[l];
    finish_pixel(ds, b.x[l], b.y[l], c, b.fog[l], b.eye[l], z, b.ccw[l], b.early);
  }
  b.n = 0;
}

// Makes the batch the draw's, running what another draw left.
PixelWorker& begin_pixels(const DrawSetup& ds) {
  PixelWorker& w = pixel_worker();
  PixelBatch& b = w.batch;
  if (b.ds != &ds || b.run != ds.pixel_program) {
    run_batch(w);
    b.ds = &ds;
  }
  if (b.run != ds.pixel_program) {
    const PixelProgramRun& pr = *ds.pixel_program;
    b.run = &pr;
    shader_load_constants(*pr.compiled, w.m, pr.consts, kPsFloatConsts);
    w.in.samplers = pr.samplers;
    std::memcpy(w.in.need_lod, pr.inputs.need_lod, sizeof w.in.need_lod);
    w.any_lod = false;
    for (bool need : w.in.need_lod) w.any_lod |= need;
    w.m.pixel = &w.in;
    // The inputs the program reads: interpolated ones listed, the others
    // (a component the vertex does not carry) filled once.
    w.input_count = 0;
    for (int i = 0; i < 10; ++i)
      for (int k = 0; k < 4; ++k) {
        int8_t slot = pr.input_slot[i][k];
        Lanes& lanes = input_register(w.m, i).c[k];
        if (slot >= 0)
          w.inputs[w.input_count++] = {lanes.v, slot};
        else if (slot != kInputUnread)
          for (float& f : lanes.v) f = slot == kInputOne ? 1.0f : 0.0f;
      }
    for (int t = 0; t < 8; ++t)
      for (int k = 0; k < 2; ++k) w.tex_slot[t][k] = std::max<int>(pr.input_slot[2 + t][k], -1);
    // Without an alpha test, texkill or a written depth, the depth and
    // stencil outcome does not depend on the program: failing pixels skip
    // it.
    b.early = !pr.late_depth && !ds.alpha_test && (ds.depth_test || ds.stencil);
    // No fog, alpha test, blend or mask, and depth done before: the tail
    // is the store.
    b.plain = ds.fog == FogSource::none && !ds.alpha_test && !ds.blend && ds.write_mask == 0xFFFFFFFFu &&
              !pr.program->writes_depth && (b.early || !(ds.depth_test || ds.stencil));
  }
  return w;
}

}  // namespace

void program_flush() {
  PixelWorker& w = pixel_worker();
  run_batch(w);
  // The next draw loads its constants afresh, even from a record at the
  // same address.
  w.batch.run = nullptr;
  w.batch.ds = nullptr;
}

void span_program(const DrawSetup& ds, const Planes& p, int y, int xs, int xe, bool ccw) {
  PixelWorker& w = begin_pixels(ds);
  PixelBatch& b = w.batch;
  ShaderMachine& m = w.m;
  const bool any_lod = w.any_lod;
  double dy = y - p.oy;
  auto row = [&](float q0, float qx, float qy) { return static_cast<float>(q0 + qy * dy - qx * p.ox); };
  float zr = row(p.z0, p.zx, p.zy), rr = row(p.r0, p.rx, p.ry), er = row(p.e0, p.ex, p.ey);
  const float fog_r = row(p.a0[kAttrFog], p.ax[kAttrFog], p.ay[kAttrFog]);
  // Each input's value at the row's origin and its step across, side by
  // side; only the attributes the program reads.
  float at0[40], atx[40];
  for (int i = 0; i < w.input_count; ++i) {
    const int s = w.inputs[i].slot;
    at0[i] = row(p.a0[s], p.ax[s], p.ay[s]), atx[i] = p.ax[s];
  }
  // Depth alone (no stencil) is tested here; with stencil, by depth_stencil.
  const bool depth_only = b.early && !ds.stencil;
  const size_t row_index = static_cast<size_t>(y) * ds.target->width;
  for (int x = xs; x < xe; ++x) {
    float fx = static_cast<float>(x);
    float z = zr + p.zx * fx;
    if (depth_only) {
      Pixels& dp = *ds.depth;
      uint32_t& dz = dp.depth[row_index + static_cast<size_t>(x)];
      const float zc = z < 0.0f ? 0.0f : z > 1.0f ? 1.0f : z;
      const auto zq = static_cast<uint32_t>(static_cast<double>(zc) * dp.depth_max + 0.5);
      if (!compare(ds.depth_func, zq, dz)) continue;
      if (ds.depth_write) dz = zq;
    } else if (b.early && !depth_stencil(ds, row_index + static_cast<size_t>(x), z, ccw)) {
      continue;
    }
    const int l = b.n;
    float wv = p.perspective ? 1.0f / (rr + p.rx * fx) : 1.0f;
    b.x[l] = x, b.y[l] = y, b.z[l] = z, b.ccw[l] = ccw;
    // The tail reads the view depth for table fog and the vertex factor
    // for vertex fog only.
    if (ds.fog == FogSource::table) b.eye[l] = (er + p.ex * fx) * wv;
    if (ds.fog == FogSource::vertex) b.fog[l] = (fog_r + p.ax[kAttrFog] * fx) * wv;
    for (int i = 0; i < w.input_count; ++i) w.inputs[i].lanes[l] = (at0[i] + atx[i] * fx) * wv;
    if (any_lod)
      for (int t = 0; t < 8; ++t) {
        for (int k = 0; k < 2; ++k) {
          int slot = w.tex_slot[t][k];
          if (slot < 0) continue;
          float q = m.texcoord[t].c[k].v[l];
          float qx = p.ax[slot], qy = p.ay[slot];
          w.in.tex_deriv[t][k].v[l] = p.perspective ? (qx - q * p.rx) * wv : qx;
          w.in.tex_deriv[t][2 + k].v[l] = p.perspective ? (qy - q * p.ry) * wv : qy;
        }
      }
    if (++b.n == kLanes) run_batch(w);
  }
}

void shade_program_interpolated(const DrawSetup& ds, const ScreenVertex& a, const ScreenVertex& b, float t,
                                int x, int y) {
  PixelWorker& w = begin_pixels(ds);
  PixelBatch& pb = w.batch;
  float ra = a.rhw, rb = b.rhw;
  float rhw = ra + (rb - ra) * t;
  float wv = rhw != 0.0f ? 1.0f / rhw : 1.0f;
  auto at = [&](float va, float vb) { return (va * ra + (vb * rb - va * ra) * t) * wv; };
  const int l = pb.n;
  for (int i = 0; i < w.input_count; ++i) {
    const InputLanes& in = w.inputs[i];
    in.lanes[l] = at(a.a[in.slot], b.a[in.slot]);
  }
  for (int s = 0; s < 8; ++s)
    for (int k = 0; k < 4; ++k) w.in.tex_deriv[s][k].v[l] = 0.0f;
  pb.x[l] = x, pb.y[l] = y, pb.ccw[l] = false;
  pb.z[l] = a.z + (b.z - a.z) * t;
  pb.eye[l] = at(a.eye_depth, b.eye_depth);
  pb.fog[l] = at(a.a[kAttrFog], b.a[kAttrFog]);
  // A line's or point's pixel takes the same early test as a span's.
  if (pb.early) {
    size_t index = static_cast<size_t>(y) * ds.target->width + static_cast<size_t>(x);
    if (!depth_stencil(ds, index, pb.z[l], false)) return;
  }
  if (++pb.n == kLanes) run_batch(w);
}

// ---------------------------------------------------------------------------
void program_log(const PixelProgramRun& pr, std::vector<uint8_t>& log) {
  auto put = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    log.insert(log.end(), b, b + n);
  };
  size_t words = pr.tokens.size();
  put(&words, sizeof words);
  put(pr.tokens.data(), words * sizeof(DWORD));
  put(pr.consts, sizeof pr.consts);
  for (const SamplerView& s : pr.samplers) put(&s, sizeof s);
  put(pr.input_slot, sizeof pr.input_slot);
}

}  // namespace d3d9sw
