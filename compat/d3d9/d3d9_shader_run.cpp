// The interpreter of both models: each instruction runs over all the lanes
// of the machine before the next, so that its decode is paid once per
// kLanes vertices or pixels and its arithmetic runs as vector loops.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "compat/d3d9/d3d9_program.h"

namespace d3d9sw {
namespace {

#define EACH_LANE for (int l = 0; l < kLanes; ++l)

// The register a source or destination names (constants aside).
Vec4L* reg(ShaderMachine& m, uint8_t type, int index, bool vertex) {
  switch (type) {
    case kRegTemp:
      return &m.temp[index];
    case kRegInput:
      return &m.input[index];
    case kRegAddr:  // t# in a pixel program; a0 is handled by its writers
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

// Source `s` (row `row` of a matrix macro's register run) into out, with
// its swizzle and negation.
void fetch(ShaderMachine& m, const ShaderSrc& s, int row, Vec4L& out, bool vertex) {
  if (s.type == kRegConst) {
    if (s.relative) {
      for (int k = 0; k < 4; ++k) {
        EACH_LANE {
          int i = m.a0[l] + s.index + row;
          float v = i >= 0 && i < m.const_count ? m.consts[i][s.swizzle[k]] : 0.0f;
          out.c[k].v[l] = s.negate ? -v : v;
        }
      }
      return;
    }
    const float* c = m.consts[s.index + row];
    for (int k = 0; k < 4; ++k) {
      float v = c[s.swizzle[k]];
      if (s.negate) v = -v;
      EACH_LANE out.c[k].v[l] = v;
    }
    return;
  }
  const Vec4L& r = *reg(m, s.type, s.index + row, vertex);
  for (int k = 0; k < 4; ++k) {
    const Lanes& in = r.c[s.swizzle[k]];
    if (s.negate) {
      EACH_LANE out.c[k].v[l] = -in.v[l];
    } else {
      out.c[k] = in;
    }
  }
}

void store(ShaderMachine& m, const ShaderDst& d, const Vec4L& v, bool vertex) {
  if (vertex && d.type == kRegAddr) {
    // mov a0.x: the float rounded down to an integer.
    EACH_LANE {
      float f = v.c[0].v[l];
      m.a0[l] = f >= -1e6f && f <= 1e6f ? static_cast<int>(std::floor(f)) : -1000000;
    }
    return;
  }
  Vec4L& r = *reg(m, d.type, d.index, vertex);
  for (int k = 0; k < 4; ++k) {
    if (!(d.mask & (1u << k))) continue;
    if (d.saturate) {
      // NaN saturates to 0.
      EACH_LANE {
        float f = v.c[k].v[l];
        r.c[k].v[l] = f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;
      }
    } else {
      r.c[k] = v.c[k];
    }
  }
}

inline void dot(const Vec4L& a, const Vec4L& b, int n, Lanes& out) {
  EACH_LANE {
    float s = a.c[0].v[l] * b.c[0].v[l];
    for (int k = 1; k < n; ++k) s += a.c[k].v[l] * b.c[k].v[l];
    out.v[l] = s;
  }
}

inline void replicate(Vec4L& r, const Lanes& v) {
  for (int k = 0; k < 4; ++k) r.c[k] = v;
}

float rcp(float f) {
  if (f == 1.0f) return 1.0f;
  return f == 0.0f ? INFINITY : 1.0f / f;
}
float rsq(float f) {
  f = std::fabs(f);
  if (f == 1.0f) return 1.0f;
  return f == 0.0f ? INFINITY : 1.0f / std::sqrt(f);
}
float log2_abs(float f) {
  f = std::fabs(f);
  return f != 0.0f ? std::log2(f) : -FLT_MAX;
}

// A ps_2_0 texld over the lanes.
void texld(ShaderMachine& m, const ShaderOp& op, const Vec4L& coord, Vec4L& out) {
  const PixelInputs& pi = *m.pixel;
  int unit = op.src[1].index;
  const SamplerView& s = pi.samplers[unit];
  const ShaderSrc& c = op.src[0];
  // A read of t# as interpolated takes its level from the coordinates'
  // screen derivatives; a computed coordinate from its change across the
  // lanes of the row.
  bool direct = c.type == kRegTexture && c.swizzle[0] == 0 && c.swizzle[1] == 1 && !c.negate;
  float tw = s.bound && s.level_count ? static_cast<float>(s.levels[0]->width) : 1.0f;
  float th = s.bound && s.level_count ? static_cast<float>(s.levels[0]->height) : 1.0f;
  EACH_LANE {
    float u = coord.c[0].v[l], v = coord.c[1].v[l];
    float q = coord.c[3].v[l];
    if (op.control == kTexldProject) {
      float r = q != 0.0f ? 1.0f / q : 0.0f;
      u *= r, v *= r;
    }
    float lod = 0.0f;
    if (pi.need_lod[unit]) {
      float dudx, dvdx, dudy, dvdy;
      if (direct) {
        dudx = pi.tex_deriv[c.index][0].v[l], dvdx = pi.tex_deriv[c.index][1].v[l];
        dudy = pi.tex_deriv[c.index][2].v[l], dvdy = pi.tex_deriv[c.index][3].v[l];
        if (op.control == kTexldProject && q != 0.0f) dudx /= q, dvdx /= q, dudy /= q, dvdy /= q;
      } else {
        int n = l + 1 < kLanes ? l + 1 : l - 1;
        dudx = coord.c[0].v[n] - coord.c[0].v[l], dvdx = coord.c[1].v[n] - coord.c[1].v[l];
        dudy = dudx, dvdy = dvdx;
      }
      dudx *= tw, dvdx *= th, dudy *= tw, dvdy *= th;
      float a = dudx * dudx + dvdx * dvdx, b = dudy * dudy + dvdy * dvdy;
      float mx = a > b ? a : b;
      lod = mx > 0.0f ? 0.5f * std::log2(mx) : -100.0f;
    }
    if (op.control == kTexldBias) lod += q;
    uint32_t t = sample(s, u, v, lod);
    out.c[0].v[l] = static_cast<float>((t >> 16) & 0xFF) * (1.0f / 255.0f);
    out.c[1].v[l] = static_cast<float>((t >> 8) & 0xFF) * (1.0f / 255.0f);
    out.c[2].v[l] = static_cast<float>(t & 0xFF) * (1.0f / 255.0f);
    out.c[3].v[l] = static_cast<float>(t >> 24) * (1.0f / 255.0f);
  }
}

}  // namespace

void shader_execute(const ShaderProgram& program, ShaderMachine& m) {
  const bool vertex = program.kind == ShaderKind::vertex;
  Vec4L a, b, c, r;
  for (const ShaderOp& op : program.ops) {
    const bool matrix = op.opcode >= kOpM4x4 && op.opcode <= kOpM3x2;
    if (op.src_count > 0) fetch(m, op.src[0], 0, a, vertex);
    // A matrix macro reads its second source a row at a time; texld's is
    // the sampler.
    if (op.src_count > 1 && !matrix && op.opcode != kOpTex) fetch(m, op.src[1], 0, b, vertex);
    if (op.src_count > 2) fetch(m, op.src[2], 0, c, vertex);
    switch (op.opcode) {
      case kOpNop:
        continue;
      case kOpMov:
        r = a;
        break;
      case kOpAdd:
        for (int k = 0; k < 4; ++k) EACH_LANE r.c[k].v[l] = a.c[k].v[l] + b.c[k].v[l];
        break;
      case kOpSub:
        for (int k = 0; k < 4; ++k) EACH_LANE r.c[k].v[l] = a.c[k].v[l] - b.c[k].v[l];
        break;
      case kOpMul:
        for (int k = 0; k < 4; ++k) EACH_LANE r.c[k].v[l] = a.c[k].v[l] * b.c[k].v[l];
        break;
      case kOpMad:
        for (int k = 0; k < 4; ++k) EACH_LANE r.c[k].v[l] = a.c[k].v[l] * b.c[k].v[l] + c.c[k].v[l];
        break;
      case kOpMin:
        for (int k = 0; k < 4; ++k)
          EACH_LANE r.c[k].v[l] = a.c[k].v[l] < b.c[k].v[l] ? a.c[k].v[l] : b.c[k].v[l];
        break;
      case kOpMax:
        for (int k = 0; k < 4; ++k)
          EACH_LANE r.c[k].v[l] = a.c[k].v[l] >= b.c[k].v[l] ? a.c[k].v[l] : b.c[k].v[l];
        break;
      case kOpSlt:
        for (int k = 0; k < 4; ++k) EACH_LANE r.c[k].v[l] = a.c[k].v[l] < b.c[k].v[l] ? 1.0f : 0.0f;
        break;
      case kOpSge:
        for (int k = 0; k < 4; ++k) EACH_LANE r.c[k].v[l] = a.c[k].v[l] >= b.c[k].v[l] ? 1.0f : 0.0f;
        break;
      case kOpDp3:
        dot(a, b, 3, r.c[0]);
        replicate(r, r.c[0]);
        break;
      case kOpDp4:
        dot(a, b, 4, r.c[0]);
        replicate(r, r.c[0]);
        break;
      case kOpRcp:
        EACH_LANE r.c[0].v[l] = rcp(a.c[3].v[l]);
        replicate(r, r.c[0]);
        break;
      case kOpRsq:
        EACH_LANE r.c[0].v[l] = rsq(a.c[3].v[l]);
        replicate(r, r.c[0]);
        break;
      case kOpExp:
        EACH_LANE r.c[0].v[l] = std::exp2(a.c[3].v[l]);
        replicate(r, r.c[0]);
        break;
      case kOpLog:
      case kOpLogp:
        EACH_LANE r.c[0].v[l] = log2_abs(a.c[3].v[l]);
        replicate(r, r.c[0]);
        break;
      case kOpExpp:
        EACH_LANE {
          float w = a.c[3].v[l], f = std::floor(w);
          r.c[0].v[l] = std::exp2(f);
          r.c[1].v[l] = w - f;
          r.c[2].v[l] = std::exp2(w);
          r.c[3].v[l] = 1.0f;
        }
        break;
      case kOpFrc:
        for (int k = 0; k < 4; ++k) EACH_LANE r.c[k].v[l] = a.c[k].v[l] - std::floor(a.c[k].v[l]);
        break;
      case kOpLit:
        EACH_LANE {
          float x = a.c[0].v[l], y = a.c[1].v[l], p = a.c[3].v[l];
          const float kMaxPower = 127.9961f;
          p = p < -kMaxPower ? -kMaxPower : p > kMaxPower ? kMaxPower : p;
          r.c[0].v[l] = 1.0f;
          r.c[1].v[l] = x > 0.0f ? x : 0.0f;
          r.c[2].v[l] = x > 0.0f && y > 0.0f ? std::pow(y, p) : 0.0f;
          r.c[3].v[l] = 1.0f;
        }
        break;
      case kOpDst:
        EACH_LANE {
          r.c[0].v[l] = 1.0f;
          r.c[1].v[l] = a.c[1].v[l] * b.c[1].v[l];
          r.c[2].v[l] = a.c[2].v[l];
          r.c[3].v[l] = b.c[3].v[l];
        }
        break;
      case kOpLrp:
        for (int k = 0; k < 4; ++k)
          EACH_LANE r.c[k].v[l] = a.c[k].v[l] * (b.c[k].v[l] - c.c[k].v[l]) + c.c[k].v[l];
        break;
      case kOpM4x4:
      case kOpM4x3:
      case kOpM3x4:
      case kOpM3x3:
      case kOpM3x2: {
        int n = op.opcode == kOpM4x4 || op.opcode == kOpM4x3 ? 4 : 3;
        int rows = op.opcode == kOpM4x4 || op.opcode == kOpM3x4 ? 4 : op.opcode == kOpM3x2 ? 2 : 3;
        for (int k = 0; k < rows; ++k) {
          fetch(m, op.src[1], k, b, vertex);
          dot(a, b, n, r.c[k]);
        }
        break;
      }
      case kOpPow:
        EACH_LANE r.c[0].v[l] = std::pow(std::fabs(a.c[3].v[l]), b.c[3].v[l]);
        replicate(r, r.c[0]);
        break;
      case kOpCrs:
        EACH_LANE {
          float ax = a.c[0].v[l], ay = a.c[1].v[l], az = a.c[2].v[l];
          float bx = b.c[0].v[l], by = b.c[1].v[l], bz = b.c[2].v[l];
          r.c[0].v[l] = ay * bz - az * by;
          r.c[1].v[l] = az * bx - ax * bz;
          r.c[2].v[l] = ax * by - ay * bx;
          r.c[3].v[l] = 0.0f;
        }
        break;
      case kOpAbs:
        for (int k = 0; k < 4; ++k) EACH_LANE r.c[k].v[l] = std::fabs(a.c[k].v[l]);
        break;
      case kOpNrm:
        EACH_LANE {
          float s = a.c[0].v[l] * a.c[0].v[l] + a.c[1].v[l] * a.c[1].v[l] + a.c[2].v[l] * a.c[2].v[l];
          float f = rsq(s);
          for (int k = 0; k < 4; ++k) r.c[k].v[l] = a.c[k].v[l] * f;
        }
        break;
      case kOpSinCos:
        EACH_LANE {
          float x = a.c[3].v[l];
          r.c[0].v[l] = std::cos(x);
          r.c[1].v[l] = std::sin(x);
          r.c[2].v[l] = r.c[3].v[l] = 0.0f;
        }
        break;
      case kOpCmp:
        for (int k = 0; k < 4; ++k) EACH_LANE r.c[k].v[l] = a.c[k].v[l] >= 0.0f ? b.c[k].v[l] : c.c[k].v[l];
        break;
      case kOpDp2Add:
        EACH_LANE r.c[0].v[l] = a.c[0].v[l] * b.c[0].v[l] + a.c[1].v[l] * b.c[1].v[l] + c.c[3].v[l];
        replicate(r, r.c[0]);
        break;
      case kOpTex:
        texld(m, op, a, r);
        break;
      case kOpTexKill: {
        // The components the parameter names are tested; any below zero
        // kills the pixel.
        const Vec4L& t = *reg(m, op.dst.type, op.dst.index, false);
        for (int k = 0; k < 4; ++k) {
          if (!(op.dst.mask & (1u << k))) continue;
          EACH_LANE m.killed[l] |= t.c[k].v[l] < 0.0f;
        }
        continue;
      }
      default:
        continue;
    }
    store(m, op.dst, r, vertex);
  }
}

#undef EACH_LANE

void program_constants(const ShaderProgram& program, const float (*device)[4], int count, float (*out)[4]) {
  std::memcpy(out, device, sizeof(float) * 4 * static_cast<size_t>(count));
  for (const ShaderDef& d : program.defs)
    if (d.index < count) std::memcpy(out[d.index], d.value, sizeof d.value);
}

}  // namespace d3d9sw
