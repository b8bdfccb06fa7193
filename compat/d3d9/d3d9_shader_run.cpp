// The interpreter of both models. A program is compiled once into steps
// whose operands are offsets of register components in the machine (a
// swizzle is only a choice of offsets, each constant the program reads has
// a slot holding it in every lane), and each step runs over all the lanes
// before the next, so that its decode is paid once per kLanes vertices or
// pixels and its arithmetic runs as vector loops over the components its
// write mask names.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "compat/d3d9/d3d9_program.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace d3d9sw {
namespace {

#define EACH_LANE for (int l = 0; l < kLanes; ++l)

// Float offset of a register component in the machine.
uint32_t offset_of(const ShaderMachine& m, const Lanes& lanes) {
  return static_cast<uint32_t>(reinterpret_cast<const float*>(&lanes) - reinterpret_cast<const float*>(&m));
}

// The register a source or destination names (constants aside).
Vec4L* reg(ShaderMachine& m, uint8_t type, int index, bool vertex) {
  switch (type) {
    case kRegTemp:
      return &m.temp[index];
    case kRegInput:
      return &m.input[index];
    case kRegAddr:  // t# in a pixel program; a0 has its own step
      return vertex ? nullptr : &m.texcoord[index];
    case kRegRastOut:
      return &m.rast[index];
    case kRegAttrOut:
      return &m.attr[index];
    case kRegTexCrdOut:
      return &m.texout[index];
    case kRegColorOut:
      return &m.colour[index];
    case kRegDepthOut:
      return &m.depth;
    default:
      return nullptr;
  }
}

class Compiler {
 public:
  Compiler(const ShaderProgram& p, CompiledProgram& out) : p_(p), out_(out), vertex_(p.kind == ShaderKind::vertex) {}

  void run() {
    out_ = CompiledProgram{};
    out_.vertex = vertex_;
    for (const ShaderOp& op : p_.ops) step(op);
  }

 private:
  // A constant's slot, made on first use.
  // A constant's slot, made on first use; a negated read gets a slot of
  // its own holding the negated value, while there is room.
  Vec4L* slot(int index, bool negated) {
    uint16_t key = static_cast<uint16_t>(index | (negated ? CompiledProgram::kNegatedSlot : 0));
    for (size_t i = 0; i < out_.const_index.size(); ++i)
      if (out_.const_index[i] == key) return &dummy_.cslot[i];
    if (out_.const_index.size() >= static_cast<size_t>(kVsFloatConsts)) return negated ? nullptr : &dummy_.cslot[0];
    out_.const_index.push_back(key);
    return &dummy_.cslot[out_.const_index.size() - 1];
  }

  XSrc source(const ShaderSrc& s, int row, int position) {
    XSrc x;
    x.neg = s.negate;
    if (s.type == kRegConst && s.relative) {
      x.relative = true;
      x.index = static_cast<uint16_t>(s.index + row);
      for (int k = 0; k < 4; ++k) x.swizzle[k] = s.swizzle[k];
      for (int k = 0; k < 4; ++k) x.off[k] = offset_of(dummy_, dummy_.relsrc[position].c[k]);
      return x;
    }
    Vec4L* r;
    if (s.type == kRegConst) {
      r = s.negate ? slot(s.index + row, true) : nullptr;
      if (r)
        x.neg = false;
      else
        r = slot(s.index + row, false);
    } else {
      r = reg(dummy_, s.type, s.index + row, vertex_);
    }
    for (int k = 0; k < 4; ++k) x.off[k] = offset_of(dummy_, r->c[s.swizzle[k]]);
    return x;
  }

  // The components of source i that the step reads.
  static uint8_t needed(const ShaderOp& op, int i) {
    switch (op.opcode) {
      case kOpDp3:
      case kOpCrs:
        return 0x7;
      case kOpNrm:  // the length from x, y, z; the result from every component written
        return static_cast<uint8_t>(0x7 | op.dst.mask);
      case kOpDp4:
        return 0xF;
      case kOpDp2Add:
        return i < 2 ? 0x3 : 0x8;
      case kOpRcp:
      case kOpRsq:
      case kOpExp:
      case kOpExpp:
      case kOpLog:
      case kOpLogp:
      case kOpPow:
      case kOpSinCos:
        return 0x8;
      case kOpLit:
        return 0xB;
      case kOpDst:
        return i == 0 ? 0x6 : 0xA;
      case kOpTex:
        return 0xB;
      default:
        return op.dst.mask;  // component by component
    }
  }

  bool same_register(const ShaderDst& d, const ShaderSrc& s) const {
    return s.type != kRegConst && s.type == d.type && s.index == d.index;
  }

  void step(const ShaderOp& op) {
    if (op.opcode == kOpNop) return;
    XOp x;
    x.opcode = op.opcode;
    x.control = op.control;
    x.mask = op.dst.mask;
    x.sat = op.dst.saturate;
    x.src_count = op.src_count;
    if (vertex_ && op.has_dst && op.dst.type == kRegAddr) {
      x.to_a0 = true;
      x.src[0] = source(op.src[0], 0, 0);
      x.src[0].need = 1;
      x.relative = x.src[0].relative;
      out_.steps.push_back(x);
      return;
    }
    if (op.opcode == kOpTexKill) {
      const Vec4L& t = *reg(dummy_, op.dst.type, op.dst.index, false);
      x.src_count = 1;
      for (int k = 0; k < 4; ++k) x.src[0].off[k] = offset_of(dummy_, t.c[k]);
      out_.steps.push_back(x);
      return;
    }
    Vec4L& d = *reg(dummy_, op.dst.type, op.dst.index, vertex_);
    bool alias = false;
    for (int i = 0; i < op.src_count; ++i) alias |= same_register(op.dst, op.src[i]);
    const bool matrix = op.opcode >= kOpM4x4 && op.opcode <= kOpM3x2;
    if (matrix) {
      // A macro is its rows: a dot product each, into the scratch register
      // when the result overwrites what later rows read.
      int n = op.opcode == kOpM4x4 || op.opcode == kOpM4x3 ? 4 : 3;
      int rows = op.opcode == kOpM4x4 || op.opcode == kOpM3x4 ? 4 : op.opcode == kOpM3x2 ? 2 : 3;
      Vec4L& into = alias ? dummy_.scratch : d;
      for (int k = 0; k < rows; ++k) {
        XOp row = x;
        row.opcode = n == 4 ? kOpDp4 : kOpDp3;
        row.mask = static_cast<uint8_t>(1u << k);
        row.sat = alias ? false : x.sat;
        row.src_count = 2;
        row.src[0] = source(op.src[0], 0, 0);
        row.src[1] = source(op.src[1], k, 1);
        row.src[0].need = row.src[1].need = static_cast<uint8_t>(n == 4 ? 0xF : 0x7);
        row.relative = row.src[0].relative || row.src[1].relative;
        for (int c = 0; c < 4; ++c) row.dst[c] = offset_of(dummy_, into.c[c]);
        out_.steps.push_back(row);
      }
      if (alias) {
        XOp mov = x;
        mov.opcode = kOpMov;
        mov.src_count = 1;
        for (int c = 0; c < 4; ++c) mov.src[0].off[c] = offset_of(dummy_, dummy_.scratch.c[c]);
        for (int c = 0; c < 4; ++c) mov.dst[c] = offset_of(dummy_, d.c[c]);
        out_.steps.push_back(mov);
      }
      return;
    }
    for (int i = 0; i < op.src_count; ++i)
      if (!(op.opcode == kOpTex && i == 1)) {
        x.src[i] = source(op.src[i], 0, i);
        x.src[i].need = needed(op, i);
        x.relative |= x.src[i].relative;
      }
    if (op.opcode == kOpTex) {
      x.sampler = static_cast<uint8_t>(op.src[1].index);
      const ShaderSrc& c = op.src[0];
      x.direct = c.type == kRegTexture && c.swizzle[0] == 0 && c.swizzle[1] == 1 && !c.negate;
      x.coord_index = static_cast<uint8_t>(c.index);
    }
    // A result that overwrites its own sources goes through the scratch
    // register first.
    x.via_scratch = alias;
    for (int c = 0; c < 4; ++c) x.dst[c] = offset_of(dummy_, d.c[c]);
    if (alias)
      for (int c = 0; c < 4; ++c) x.scratch[c] = offset_of(dummy_, dummy_.scratch.c[c]);
    out_.steps.push_back(x);
  }

  const ShaderProgram& p_;
  CompiledProgram& out_;
  bool vertex_;
  static ShaderMachine dummy_;  // only its layout is used
};

ShaderMachine Compiler::dummy_;

// IEEE division gives the model's answers at the edges: 1/0 is infinite,
// 1/1 exactly 1.
inline float rcp(float f) {
  return 1.0f / f;
}
inline float rsq(float f) {
  return 1.0f / std::sqrt(std::fabs(f));
}
float log2_abs(float f) {
  f = std::fabs(f);
  return f != 0.0f ? std::log2(f) : -FLT_MAX;
}

// One source with its negation applied: into tmp unless it can be read in
// place.
struct Operand {
  const float* c[4];
};

// The negated copy never overlaps the register it reads, so the lane loop
// runs as vector code.
__attribute__((always_inline)) inline void negate(float* __restrict o, const float* __restrict in) {
  EACH_LANE o[l] = -in[l];
}

inline void operand(float* base, const XSrc& s, Lanes* neg_tmp, Operand& o) {
  for (int k = 0; k < 4; ++k) o.c[k] = base + s.off[k];
  if (!s.neg) return;
  for (int k = 0; k < 4; ++k) {
    if (!((s.need >> k) & 1)) continue;
    negate(neg_tmp[k].v, o.c[k]);
    o.c[k] = neg_tmp[k].v;
  }
}

// Bilinear or point reads of one level under wrap or clamp addressing, as
// sample() makes them for a read at level 0 with no mip selection, with the
// level's layout looked up once per step instead of per texel.
struct LevelReader {
  const uint32_t* texels;
  size_t pitch;
  uint32_t alpha_or;
  int64_t w, h;
  bool linear;
  bool wrap_u, wrap_v;  // else clamp

  static bool usable(const SamplerView& s, float lod_if_any) {
    if (!s.bound || s.level_count == 0 || lod_if_any > 0.0f) return false;
    auto plain = [](DWORD a) { return a == D3DTADDRESS_WRAP || a == D3DTADDRESS_CLAMP; };
    return plain(s.address_u) && plain(s.address_v) && (s.mag == D3DTEXF_POINT || s.mag == D3DTEXF_LINEAR);
  }
  explicit LevelReader(const SamplerView& s) {
    const Pixels& px = *s.levels[s.first_level];
    texels = px.texels();
    pitch = px.texel_pitch();
    alpha_or = px.alpha_or();
    w = px.width, h = px.height;
    linear = s.mag == D3DTEXF_LINEAR;
    wrap_u = s.address_u == D3DTADDRESS_WRAP, wrap_v = s.address_v == D3DTADDRESS_WRAP;
    pow2 = w > 0 && h > 0 && (w & (w - 1)) == 0 && (h & (h - 1)) == 0 && w <= 8192 && h <= 8192 &&
           pitch < (size_t{1} << 17);
  }
  bool pow2 = false;  // sides of powers of two: the eight-lane path applies
  static int64_t at(int64_t i, int64_t n, bool wrap) {
    if (i >= 0 && i < n) return i;
    return wrap ? ((i % n) + n) % n : (i < 0 ? 0 : n - 1);
  }
  uint32_t texel(int64_t x, int64_t y) const {
    return texels[static_cast<size_t>(at(y, h, wrap_v)) * pitch + static_cast<size_t>(at(x, w, wrap_u))] | alpha_or;
  }
  uint32_t read(double u, double v) const {
    constexpr double kFar = 1099511627776.0;  // as sample(): far positions are held there
    auto held = [](double t) { return t < -kFar ? -kFar : t > kFar ? kFar : t; };
    double tu = u * static_cast<double>(w), tv = v * static_cast<double>(h);
    if (!linear) return texel(static_cast<int64_t>(std::floor(held(tu))), static_cast<int64_t>(std::floor(held(tv))));
    auto fixed8 = [&](double t) { return static_cast<int64_t>(std::floor(held(t) * 256.0 + 0.5)); };
    int64_t fx = fixed8(tu - 0.5), fy = fixed8(tv - 0.5);
    int64_t ix = fx >> 8, iy = fy >> 8;
    uint32_t wx = static_cast<uint32_t>(fx & 255), wy = static_cast<uint32_t>(fy & 255);
    uint32_t c00 = texel(ix, iy);
    if (wx == 0 && wy == 0) return c00;
    return bilerp(c00, texel(ix + 1, iy), texel(ix, iy + 1), texel(ix + 1, iy + 1), wx, wy);
  }
};

#if defined(__x86_64__)
bool cpu_has_avx2() {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
}

#define SHADER_AVX2 __attribute__((target("avx2"), always_inline)) inline

// floor((t - 0.5) * 256 + 0.5): a position to 1/256 of a texel, in double
// as LevelReader::read works it out.
SHADER_AVX2 __m128i fixed8_half_avx2(__m256d t) {
  const __m256d half = _mm256_set1_pd(0.5);
  return _mm256_cvtpd_epi32(
      _mm256_floor_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(t, half), _mm256_set1_pd(256.0)), half)));
}
SHADER_AVX2 __m256i fixed8_avx2(__m256 t) {
  const __m128i lo = fixed8_half_avx2(_mm256_cvtps_pd(_mm256_castps256_ps128(t)));
  const __m128i hi = fixed8_half_avx2(_mm256_cvtps_pd(_mm256_extractf128_ps(t, 1)));
  return _mm256_set_m128i(hi, lo);
}

SHADER_AVX2 __m256i address_avx2(__m256i i, int64_t n, bool wrap) {
  const __m256i last = _mm256_set1_epi32(static_cast<int>(n - 1));
  return wrap ? _mm256_and_si256(i, last) : _mm256_min_epi32(_mm256_max_epi32(i, _mm256_setzero_si256()), last);
}

// lerp_argb on eight words: two channels a 16-bit half at a time, the
// weight in both halves.
SHADER_AVX2 __m256i lerp_avx2(__m256i a, __m256i b, __m256i f) {
  const __m256i lo_mask = _mm256_set1_epi32(0x00FF00FF), round = _mm256_set1_epi32(0x00800080);
  const __m256i ff = _mm256_or_si256(f, _mm256_slli_epi32(f, 16));
  const __m256i gg = _mm256_sub_epi16(_mm256_set1_epi16(256), ff);
  const __m256i rb = _mm256_and_si256(
      _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi16(_mm256_and_si256(a, lo_mask), gg),
                                                          _mm256_mullo_epi16(_mm256_and_si256(b, lo_mask), ff)),
                                         round),
                        8),
      lo_mask);
  const __m256i ag = _mm256_and_si256(
      _mm256_srli_epi32(
          _mm256_add_epi32(
              _mm256_add_epi32(_mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(a, 8), lo_mask), gg),
                               _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(b, 8), lo_mask), ff)),
              round),
          8),
      lo_mask);
  return _mm256_or_si256(rb, _mm256_slli_epi32(ag, 8));
}

// Eight reads at once, for a level with sides of powers of two: the
// position in texels is then exact in float, and the rest is worked out as
// LevelReader::read does, so the same texels and weights come out. A group
// of lanes 2^13 texels or more from the origin goes through read().
__attribute__((target("avx2"))) void read8_avx2(const LevelReader& r, const float* u, const float* v,
                                                uint32_t* out) {
  const __m256 tu = _mm256_mul_ps(_mm256_loadu_ps(u), _mm256_set1_ps(static_cast<float>(r.w)));
  const __m256 tv = _mm256_mul_ps(_mm256_loadu_ps(v), _mm256_set1_ps(static_cast<float>(r.h)));
  const __m256 limit = _mm256_set1_ps(8192.0f);
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  // |t| < 2^13 is false for NaN and infinities too.
  const __m256 inside = _mm256_and_ps(_mm256_cmp_ps(_mm256_and_ps(tu, abs_mask), limit, _CMP_LT_OQ),
                                      _mm256_cmp_ps(_mm256_and_ps(tv, abs_mask), limit, _CMP_LT_OQ));
  if (_mm256_movemask_ps(inside) != 0xFF) {
    for (int l = 0; l < 8; ++l) out[l] = r.read(u[l], v[l]);
    return;
  }
  const int* base = reinterpret_cast<const int*>(r.texels);
  const __m256i ao = _mm256_set1_epi32(static_cast<int>(r.alpha_or));
  const __m256i pitch = _mm256_set1_epi32(static_cast<int>(r.pitch));
  __m256i c;
  if (r.linear) {
    const __m256i fx = fixed8_avx2(tu), fy = fixed8_avx2(tv);
    const __m256i ix = _mm256_srai_epi32(fx, 8), iy = _mm256_srai_epi32(fy, 8);
    const __m256i m255 = _mm256_set1_epi32(255), one = _mm256_set1_epi32(1);
    const __m256i wx = _mm256_and_si256(fx, m255), wy = _mm256_and_si256(fy, m255);
    const __m256i x0 = address_avx2(ix, r.w, r.wrap_u), x1 = address_avx2(_mm256_add_epi32(ix, one), r.w, r.wrap_u);
    const __m256i y0 = _mm256_mullo_epi32(address_avx2(iy, r.h, r.wrap_v), pitch);
    const __m256i y1 = _mm256_mullo_epi32(address_avx2(_mm256_add_epi32(iy, one), r.h, r.wrap_v), pitch);
    const __m256i c00 = _mm256_or_si256(_mm256_i32gather_epi32(base, _mm256_add_epi32(y0, x0), 4), ao);
    const __m256i c10 = _mm256_or_si256(_mm256_i32gather_epi32(base, _mm256_add_epi32(y0, x1), 4), ao);
    const __m256i c01 = _mm256_or_si256(_mm256_i32gather_epi32(base, _mm256_add_epi32(y1, x0), 4), ao);
    const __m256i c11 = _mm256_or_si256(_mm256_i32gather_epi32(base, _mm256_add_epi32(y1, x1), 4), ao);
    c = lerp_avx2(lerp_avx2(c00, c10, wx), lerp_avx2(c01, c11, wx), wy);
  } else {
    // Point reads take the texel the position falls in.
    const __m256i px = address_avx2(_mm256_cvtps_epi32(_mm256_floor_ps(tu)), r.w, r.wrap_u);
    const __m256i py = _mm256_mullo_epi32(address_avx2(_mm256_cvtps_epi32(_mm256_floor_ps(tv)), r.h, r.wrap_v), pitch);
    c = _mm256_or_si256(_mm256_i32gather_epi32(base, _mm256_add_epi32(py, px), 4), ao);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), c);
}
#endif

// A pixel program's texld over the lanes.
void texld(ShaderMachine& m, const XOp& op, const Operand& coord, float* const out[4]) {
  const PixelInputs& pi = *m.pixel;
  const SamplerView& s = pi.samplers[op.sampler];
  const bool need_lod = pi.need_lod[op.sampler];
  // Reads at level 0 without a bias take the direct path.
  if (!need_lod && op.control != kTexldBias && LevelReader::usable(s, 0.0f)) {
    const LevelReader reader(s);
#if defined(__x86_64__)
    if (reader.pow2 && cpu_has_avx2()) {
      Lanes pu, pv;
      const float* u = coord.c[0];
      const float* v = coord.c[1];
      if (op.control == kTexldProject) {
        EACH_LANE {
          float q = coord.c[3][l];
          float r = q != 0.0f ? 1.0f / q : 0.0f;
          pu.v[l] = coord.c[0][l] * r, pv.v[l] = coord.c[1][l] * r;
        }
        u = pu.v, v = pv.v;
      }
      uint32_t t[kLanes];
      for (int g = 0; g < kLanes; g += 8) read8_avx2(reader, u + g, v + g, t + g);
      EACH_LANE {
        out[0][l] = static_cast<float>((t[l] >> 16) & 0xFF) * (1.0f / 255.0f);
        out[1][l] = static_cast<float>((t[l] >> 8) & 0xFF) * (1.0f / 255.0f);
        out[2][l] = static_cast<float>(t[l] & 0xFF) * (1.0f / 255.0f);
        out[3][l] = static_cast<float>(t[l] >> 24) * (1.0f / 255.0f);
      }
      return;
    }
#endif
    EACH_LANE {
      float u = coord.c[0][l], v = coord.c[1][l];
      if (op.control == kTexldProject) {
        float q = coord.c[3][l];
        float r = q != 0.0f ? 1.0f / q : 0.0f;
        u *= r, v *= r;
      }
      uint32_t t = std::isfinite(u) && std::isfinite(v) ? reader.read(u, v) : s.border;
      out[0][l] = static_cast<float>((t >> 16) & 0xFF) * (1.0f / 255.0f);
      out[1][l] = static_cast<float>((t >> 8) & 0xFF) * (1.0f / 255.0f);
      out[2][l] = static_cast<float>(t & 0xFF) * (1.0f / 255.0f);
      out[3][l] = static_cast<float>(t >> 24) * (1.0f / 255.0f);
    }
    return;
  }
  float tw = s.bound && s.level_count ? static_cast<float>(s.levels[0]->width) : 1.0f;
  float th = s.bound && s.level_count ? static_cast<float>(s.levels[0]->height) : 1.0f;
  EACH_LANE {
    float u = coord.c[0][l], v = coord.c[1][l];
    float q = coord.c[3][l];
    if (op.control == kTexldProject) {
      float r = q != 0.0f ? 1.0f / q : 0.0f;
      u *= r, v *= r;
    }
    float lod = 0.0f;
    if (need_lod) {
      // A read of t# as interpolated takes its level from the coordinates'
      // screen derivatives; a computed coordinate from its change to the
      // next lane.
      float dudx, dvdx, dudy, dvdy;
      if (op.direct) {
        const Lanes* d = pi.tex_deriv[op.coord_index];
        dudx = d[0].v[l], dvdx = d[1].v[l], dudy = d[2].v[l], dvdy = d[3].v[l];
        if (op.control == kTexldProject && q != 0.0f) dudx /= q, dvdx /= q, dudy /= q, dvdy /= q;
      } else {
        int n = l + 1 < kLanes ? l + 1 : l - 1;
        dudx = coord.c[0][n] - coord.c[0][l], dvdx = coord.c[1][n] - coord.c[1][l];
        dudy = dudx, dvdy = dvdx;
      }
      dudx *= tw, dvdx *= th, dudy *= tw, dvdy *= th;
      float a = dudx * dudx + dvdx * dvdx, b = dudy * dudy + dvdy * dvdy;
      float mx = a > b ? a : b;
      lod = mx > 0.0f ? 0.5f * std::log2(mx) : -100.0f;
    }
    if (op.control == kTexldBias) lod += q;
    uint32_t t = sample(s, u, v, lod);
    out[0][l] = static_cast<float>((t >> 16) & 0xFF) * (1.0f / 255.0f);
    out[1][l] = static_cast<float>((t >> 8) & 0xFF) * (1.0f / 255.0f);
    out[2][l] = static_cast<float>(t & 0xFF) * (1.0f / 255.0f);
    out[3][l] = static_cast<float>(t >> 24) * (1.0f / 255.0f);
  }
}

// Lane loops over restrict pointers: a result never overlaps a source (the
// scratch register takes results that would), so they run as vector code.
template <class F>
__attribute__((always_inline)) inline void map1(float* __restrict o, const float* __restrict a, F f) {
  EACH_LANE o[l] = f(a[l]);
}
template <class F>
__attribute__((always_inline)) inline void map2(float* __restrict o, const float* __restrict a,
                                                const float* __restrict b, F f) {
  EACH_LANE o[l] = f(a[l], b[l]);
}
template <class F>
__attribute__((always_inline)) inline void map3(float* __restrict o, const float* __restrict a,
                                                const float* __restrict b, const float* __restrict c, F f) {
  EACH_LANE o[l] = f(a[l], b[l], c[l]);
}

__attribute__((always_inline)) inline void dot(float* __restrict o, const float* __restrict a0,
                                               const float* __restrict a1, const float* __restrict a2,
                                               const float* __restrict a3, const float* __restrict b0,
                                               const float* __restrict b1, const float* __restrict b2,
                                               const float* __restrict b3, int n) {
  if (n == 3)
    EACH_LANE o[l] = a0[l] * b0[l] + a1[l] * b1[l] + a2[l] * b2[l];
  else
    EACH_LANE o[l] = a0[l] * b0[l] + a1[l] * b1[l] + a2[l] * b2[l] + a3[l] * b3[l];
}

inline void saturate(float* p) {
  // NaN saturates to 0.
  EACH_LANE p[l] = p[l] > 0.0f ? (p[l] < 1.0f ? p[l] : 1.0f) : 0.0f;
}

}  // namespace

void shader_compile(const ShaderProgram& program, CompiledProgram& out) {
  Compiler(program, out).run();
}

void shader_load_constants(const CompiledProgram& cp, ShaderMachine& m, const float (*consts)[4], int count) {
  m.consts = consts;
  m.const_count = count;
  for (size_t i = 0; i < cp.const_index.size(); ++i) {
    const uint16_t key = cp.const_index[i];
    const float* c = consts[key & ~CompiledProgram::kNegatedSlot];
    for (int k = 0; k < 4; ++k) {
      float v = key & CompiledProgram::kNegatedSlot ? -c[k] : c[k];
      EACH_LANE m.cslot[i].c[k].v[l] = v;
    }
  }
}

namespace {

// The body of shader_run, compiled twice: for the base instruction set and
// with AVX2 (sixteen lanes are two AVX registers). Without FMA, so that
// both give the same bits.
__attribute__((always_inline)) inline void run_steps(const CompiledProgram& cp, ShaderMachine& m) {
  float* base = reinterpret_cast<float*>(&m);
  Lanes neg[3][4];
  Lanes r1;  // a scalar result
  for (const XOp& op : cp.steps) {
    // Relative constant reads gather through a0.x; a read outside the
    // constant registers gives 0.
    for (int i = 0; op.relative && i < op.src_count; ++i) {
      const XSrc& s = op.src[i];
      if (!s.relative) continue;
      Vec4L& g = m.relsrc[i];
      for (int k = 0; k < 4; ++k)
        EACH_LANE {
          int idx = m.a0[l] + s.index;
          g.c[k].v[l] = idx >= 0 && idx < m.const_count ? m.consts[idx][s.swizzle[k]] : 0.0f;
        }
    }
    Operand a{}, b{}, c{};
    if (op.src_count > 0) operand(base, op.src[0], neg[0], a);
    if (op.src_count > 1) operand(base, op.src[1], neg[1], b);
    if (op.src_count > 2) operand(base, op.src[2], neg[2], c);
    if (op.to_a0) {
      EACH_LANE {
        float f = a.c[0][l];
        // mov a0.x rounds to the nearest integer.
        m.a0[l] = f >= -1e6f && f <= 1e6f ? static_cast<int>(std::floor(f + 0.5f)) : -1000000;
      }
      continue;
    }
    if (op.opcode == kOpTexKill) {
      for (int k = 0; k < 4; ++k)
        if (op.mask & (1u << k)) EACH_LANE m.killed[l] |= a.c[k][l] < 0.0f;
      continue;
    }
    // Where the result goes.
    float* out[4];
    for (int k = 0; k < 4; ++k) out[k] = base + (op.via_scratch ? op.scratch[k] : op.dst[k]);
    const uint8_t mask = op.mask;
    bool scalar = false;  // sv holds the result for every component
    // A scalar result for one component goes straight to it (it overlaps no
    // source: the scratch register takes those that would).
    const bool single = mask == 1 || mask == 2 || mask == 4 || mask == 8;
    float* sv = single ? out[mask == 1 ? 0 : mask == 2 ? 1 : mask == 4 ? 2 : 3] : r1.v;
    switch (op.opcode) {
      case kOpMov:
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k)) std::memcpy(out[k], a.c[k], sizeof(Lanes));
        break;
      case kOpAdd:
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k)) map2(out[k], a.c[k], b.c[k], [](float x, float y) { return x + y; });
        break;
      case kOpSub:
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k)) map2(out[k], a.c[k], b.c[k], [](float x, float y) { return x - y; });
        break;
      case kOpMul:
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k)) map2(out[k], a.c[k], b.c[k], [](float x, float y) { return x * y; });
        break;
      case kOpMad:
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k))
            map3(out[k], a.c[k], b.c[k], c.c[k], [](float x, float y, float z) { return x * y + z; });
        break;
      case kOpMin:
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k)) map2(out[k], a.c[k], b.c[k], [](float x, float y) { return x < y ? x : y; });
        break;
      case kOpMax:
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k)) map2(out[k], a.c[k], b.c[k], [](float x, float y) { return x >= y ? x : y; });
        break;
      case kOpSlt:
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k)) map2(out[k], a.c[k], b.c[k], [](float x, float y) { return x < y ? 1.0f : 0.0f; });
        break;
      case kOpSge:
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k)) map2(out[k], a.c[k], b.c[k], [](float x, float y) { return x >= y ? 1.0f : 0.0f; });
        break;
      case kOpLrp:
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k))
            map3(out[k], a.c[k], b.c[k], c.c[k], [](float x, float y, float z) { return x * (y - z) + z; });
        break;
      case kOpCmp:
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k))
            map3(out[k], a.c[k], b.c[k], c.c[k], [](float x, float y, float z) { return x >= 0.0f ? y : z; });
        break;
      case kOpAbs:
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k)) map1(out[k], a.c[k], [](float x) { return std::fabs(x); });
        break;
      case kOpFrc:
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k)) map1(out[k], a.c[k], [](float x) { return x - std::floor(x); });
        break;
      case kOpDp3:
      case kOpDp4:
        dot(sv, a.c[0], a.c[1], a.c[2], a.c[3], b.c[0], b.c[1], b.c[2], b.c[3], op.opcode == kOpDp3 ? 3 : 4);
        scalar = true;
        break;
      case kOpDp2Add:
        EACH_LANE sv[l] = a.c[0][l] * b.c[0][l] + a.c[1][l] * b.c[1][l] + c.c[3][l];
        scalar = true;
        break;
      // Scalar sources read the component the swizzle puts last (their
      // replicate swizzle makes every component the same).
      case kOpRcp:
        map1(sv, a.c[3], [](float x) { return rcp(x); });
        scalar = true;
        break;
      case kOpRsq:
        map1(sv, a.c[3], [](float x) { return rsq(x); });
        scalar = true;
        break;
      case kOpExp:
        EACH_LANE sv[l] = std::exp2(a.c[3][l]);
        scalar = true;
        break;
      case kOpLog:
      case kOpLogp:
        EACH_LANE sv[l] = log2_abs(a.c[3][l]);
        scalar = true;
        break;
      case kOpPow: {
        // A whole exponent from 1 to 64 the same in every lane (a specular
        // power from a constant) goes by repeated squaring, as vector code;
        // pow is the model's partial-precision operation, and this is as
        // close as pow() to the exact power.
        const float e = b.c[3][0];
        bool same = e >= 1.0f && e <= 64.0f && e == std::floor(e);
        for (int l = 1; same && l < kLanes; ++l) same = b.c[3][l] == e;
        if (same) {
          Lanes base_lanes, acc;
          map1(base_lanes.v, a.c[3], [](float x) { return std::fabs(x); });
          EACH_LANE acc.v[l] = 1.0f;
          for (int n = static_cast<int>(e);;) {
            if (n & 1) EACH_LANE acc.v[l] *= base_lanes.v[l];
            n >>= 1;
            if (!n) break;
            EACH_LANE base_lanes.v[l] *= base_lanes.v[l];
          }
          std::memcpy(sv, acc.v, sizeof(Lanes));
        } else {
          EACH_LANE sv[l] = std::pow(std::fabs(a.c[3][l]), b.c[3][l]);
        }
        scalar = true;
        break;
      }
      case kOpExpp: {
        float* o[4];
        Vec4L tmp;
        for (int k = 0; k < 4; ++k) o[k] = tmp.c[k].v;
        EACH_LANE {
          float w = a.c[3][l], f = std::floor(w);
          o[0][l] = std::exp2(f);
          o[1][l] = w - f;
          o[2][l] = std::exp2(w);
          o[3][l] = 1.0f;
        }
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k)) std::memcpy(out[k], o[k], sizeof(Lanes));
        break;
      }
      case kOpLit: {
        Vec4L tmp;
        EACH_LANE {
          float x = a.c[0][l], y = a.c[1][l], p = a.c[3][l];
          const float kMaxPower = 127.9961f;
          p = p < -kMaxPower ? -kMaxPower : p > kMaxPower ? kMaxPower : p;
          tmp.c[0].v[l] = 1.0f;
          tmp.c[1].v[l] = x > 0.0f ? x : 0.0f;
          tmp.c[2].v[l] = x > 0.0f && y > 0.0f ? std::pow(y, p) : 0.0f;
          tmp.c[3].v[l] = 1.0f;
        }
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k)) std::memcpy(out[k], tmp.c[k].v, sizeof(Lanes));
        break;
      }
      case kOpDst: {
        Vec4L tmp;
        EACH_LANE {
          tmp.c[0].v[l] = 1.0f;
          tmp.c[1].v[l] = a.c[1][l] * b.c[1][l];
          tmp.c[2].v[l] = a.c[2][l];
          tmp.c[3].v[l] = b.c[3][l];
        }
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k)) std::memcpy(out[k], tmp.c[k].v, sizeof(Lanes));
        break;
      }
      case kOpCrs: {
        Vec4L tmp;
        EACH_LANE {
          float ax = a.c[0][l], ay = a.c[1][l], az = a.c[2][l];
          float bx = b.c[0][l], by = b.c[1][l], bz = b.c[2][l];
          tmp.c[0].v[l] = ay * bz - az * by;
          tmp.c[1].v[l] = az * bx - ax * bz;
          tmp.c[2].v[l] = ax * by - ay * bx;
        }
        for (int k = 0; k < 3; ++k)
          if (mask & (1u << k)) std::memcpy(out[k], tmp.c[k].v, sizeof(Lanes));
        break;
      }
      case kOpNrm: {
        Lanes len2;
        dot(len2.v, a.c[0], a.c[1], a.c[2], a.c[3], a.c[0], a.c[1], a.c[2], a.c[3], 3);
        map1(r1.v, len2.v, [](float x) { return rsq(x); });
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k)) map2(out[k], a.c[k], r1.v, [](float x, float y) { return x * y; });
        break;
      }
      case kOpSinCos: {
        Vec4L tmp;
        EACH_LANE {
          float x = a.c[3][l];
          tmp.c[0].v[l] = std::cos(x);
          tmp.c[1].v[l] = std::sin(x);
        }
        for (int k = 0; k < 2; ++k)
          if (mask & (1u << k)) std::memcpy(out[k], tmp.c[k].v, sizeof(Lanes));
        break;
      }
      case kOpTex: {
        Vec4L tmp;
        float* o[4] = {tmp.c[0].v, tmp.c[1].v, tmp.c[2].v, tmp.c[3].v};
        texld(m, op, a, o);
        for (int k = 0; k < 4; ++k)
          if (mask & (1u << k)) std::memcpy(out[k], o[k], sizeof(Lanes));
        break;
      }
      default:
        continue;
    }
    if (scalar && !single)
      for (int k = 0; k < 4; ++k)
        if (mask & (1u << k)) std::memcpy(out[k], r1.v, sizeof(Lanes));
    // Saturation, then the result from the scratch register to its own.
    for (int k = 0; k < 4; ++k) {
      if (!(mask & (1u << k))) continue;
      if (op.sat) saturate(out[k]);
      if (op.via_scratch) std::memcpy(base + op.dst[k], out[k], sizeof(Lanes));
    }
  }
}

__attribute__((target("avx2"))) void run_steps_avx2(const CompiledProgram& cp, ShaderMachine& m) {
  run_steps(cp, m);
}

void run_steps_plain(const CompiledProgram& cp, ShaderMachine& m) {
  run_steps(cp, m);
}

}  // namespace

void shader_run(const CompiledProgram& cp, ShaderMachine& m) {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  if (avx2)
    run_steps_avx2(cp, m);
  else
    run_steps_plain(cp, m);
}

#undef EACH_LANE

void program_constants(const ShaderProgram& program, const float (*device)[4], int count, float (*out)[4]) {
  std::memcpy(out, device, sizeof(float) * 4 * static_cast<size_t>(count));
  for (const ShaderDef& d : program.defs)
    if (d.index < count) std::memcpy(out[d.index], d.value, sizeof d.value);
}

}  // namespace d3d9sw
