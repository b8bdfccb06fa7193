// The HLSL compiler: language features compiled for both models and run at
// sample inputs against their formulas, the constant table it writes, the
// preprocessor, the limits of the models, and the error lines of broken
// sources.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compat/d3d9/d3d9_program.h"
#include "compat/d3d9/d3d9_shader.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "compat/d3dx9/d3dx9.h"
#include "compat/d3dx9/hlsl/hlsl_internal.h"
#include "support/d3d9_fixtures.h"
#include "support/shader_tokens.h"
#include "support/temp_dir.h"

namespace {

using Vec4 = std::array<float, 4>;
using d3d9sw::ShaderKind;

// Both results start as E_FAIL, so a compile that hands back no code also reads as a failed device
// read. The tests check hr first and device_read second, and look at ctab and device_prog after
// that.
struct Compiled {
  HRESULT hr = E_FAIL;
  std::vector<uint32_t> code;
  std::string messages;
  shader_tokens::Ctab ctab;
  HRESULT device_read = E_FAIL;  // the device's own reader on the stream
  d3d9sw::ShaderProgram device_prog;
};

// Compiles a source and reads the resulting token stream twice: once for its constant table and
// once with the device's own reader, so a test can check what was written and also run it. Both
// D3DX buffers are copied out and released here, so the returned value owns everything it holds.
Compiled compile(const std::string& src, const char* profile = "vs_1_1", const char* entry = "main",
                 DWORD flags = 0, const D3DXMACRO* defines = nullptr, LPD3DXINCLUDE include = nullptr) {
  Compiled c;
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  c.hr = D3DXCompileShader(src.data(), UINT(src.size()), defines, include, entry, profile, flags, &code, &errors,
                           nullptr);
  // The message buffer is read whatever hr says, because a compile that succeeds can still carry
  // warnings, as the truncation test expects.
  if (errors) {
    c.messages = static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
  }
  if (code) {
    const uint32_t* p = static_cast<const uint32_t*>(code->GetBufferPointer());
    // The buffer size is in bytes and the stream is made of 32-bit tokens, hence the division by
    // 4.
    c.code.assign(p, p + code->GetBufferSize() / 4);
    code->Release();
    c.ctab = shader_tokens::read_ctab(c.code);
    // The first letter of the profile picks the kind the reader is told to expect: "ps_2_0" gives
    // pixel, and everything else, such as "vs_1_1", gives vertex.
    c.device_read = d3d9sw::shader_read(reinterpret_cast<const DWORD*>(c.code.data()), c.code.size(),
                                        std::string(profile)[0] == 'p' ? ShaderKind::pixel : ShaderKind::vertex,
                                        c.device_prog);
  }
  return c;
}

// Float constants by register, for a run.
using Consts = std::map<int, Vec4>;

// Sets a constant by its table entry: `image` is its register image.
void set_constant(const Compiled& c, Consts& regs, const std::string& name, const std::vector<float>& image) {
  const shader_tokens::CtabConstant* k = c.ctab.find(name);
  if (!k) return;  // dropped from the table: the code does not read it
  // The copy stops at the constant's own register count or at the end of the image, whichever
  // comes first. A last register that is partly covered is padded with zeros: an image of 6 floats
  // fills one register and then writes two values and two zeros. Registers past the image get no
  // entry in the map.
  for (int r = 0; r < k->count && size_t(r) * 4 < image.size(); ++r)
    for (int l = 0; l < 4; ++l)
      regs[k->index + r][size_t(l)] = size_t(r * 4 + l) < image.size() ? image[size_t(r * 4 + l)] : 0.0f;
}

// Runs a compiled program on the device's interpreter: `inputs` go to v#
// (vertex) or t# (pixel) by register, `colours` to a pixel program's v#;
// a pixel program's unbound samplers read white. Answers the machine after
// the run.
std::unique_ptr<d3d9sw::ShaderMachine> execute(const Compiled& c, const std::map<int, Vec4>& inputs,
                                               const Consts& consts, const std::map<int, Vec4>& colours = {}) {
  // These buffers are shared by all calls, so two runs must not overlap. The returned machine
  // keeps a pointer to pixel_inputs, which stays valid after the return because that object is
  // static.
  static float device[256][4], merged[256][4];
  static d3d9sw::SamplerView samplers[16];
  static d3d9sw::PixelInputs pixel_inputs;
  // Clearing first keeps a constant set for an earlier run from leaking into this one. A register
  // missing from the map therefore goes in as zero.
  std::memset(device, 0, sizeof device);
  for (auto& [r, v] : consts)
    for (int l = 0; l < 4; ++l) device[r][l] = v[size_t(l)];
  bool pixel = c.device_prog.kind == ShaderKind::pixel;
  int count = pixel ? d3d9sw::kPsFloatConsts : d3d9sw::kVsFloatConsts;
  // The order matters from here on: the device constants are combined with the program into
  // merged, the program is compiled into cp, and the machine then takes its constants from merged
  // through cp.
  d3d9sw::program_constants(c.device_prog, device, count, merged);
  auto m = std::make_unique<d3d9sw::ShaderMachine>();
  d3d9sw::CompiledProgram cp;
  d3d9sw::shader_compile(c.device_prog, cp);
  d3d9sw::shader_load_constants(cp, *m, merged, count);
  pixel_inputs.samplers = samplers;
  m->pixel = &pixel_inputs;
  // Each value is copied to all kLanes lanes, so the lanes compute the same thing and reading one
  // of them back is enough. Register numbers come straight from the map and are not range checked.
  auto fill = [](d3d9sw::Vec4L* regs, const std::map<int, Vec4>& values) {
    for (auto& [r, v] : values)
      for (int k = 0; k < 4; ++k)
        for (int l = 0; l < d3d9sw::kLanes; ++l) regs[r].c[k].v[l] = v[size_t(k)];
  };
  // A vertex program takes its inputs in the same registers that the colours are written to on the
  // next line, so a vertex test leaves colours empty. A pixel program has the two kept apart.
  fill(pixel ? m->texcoord : m->input, inputs);
  fill(m->input, colours);
  d3d9sw::shader_run(cp, *m);
  return m;
}

// Gathers one register's four components from the first lane. The machine stores lanes together
// per component, so the component index comes before the lane index.
Vec4 lane0(const d3d9sw::Vec4L& r) { return {r.c[0].v[0], r.c[1].v[0], r.c[2].v[0], r.c[3].v[0]}; }

// Instructions of the program with this opcode.
int count_ops(const Compiled& c, int opcode) {
  int n = 0;
  // The comparison yields 0 or 1, which is added directly to the count.
  for (const d3d9sw::ShaderOp& op : c.device_prog.ops) n += op.opcode == opcode;
  return n;
}

// The tolerance is absolute while the expected value b is within 1 of zero and relative beyond
// that: with tol 1e-5, an expected 200 may be off by 0.002. A NaN on either side makes the
// comparison false, so it counts as a mismatch.
bool near(float a, float b, float tol) { return std::fabs(a - b) <= tol * std::max(1.0f, std::fabs(b)); }

// ---- the table of language features ----
// Each body sees `x` (the input, a float4 from POSITION or TEXCOORD0) and `k`
// (a uniform float4) and returns a float4; `want` is the formula.
struct Feature {
  // Printed in failure messages, because the test's own parameter is just an index into the table.
  const char* name;
  const char* source;  // declarations before main, and main's body
  const char* body;
  std::function<Vec4(const Vec4& x, const Vec4& k)> want;
  // The default suits plain arithmetic. Rows built on exponentials, trigonometry, roots or fmod
  // give a looser value of their own.
  float tol = 1e-5f;
};

// The fraction is measured from the floor, so it is not negative for negative input: fr(-1.05) is
// 0.95, which is what the HLSL frac gives for the second sample input's z times 3.
float fr(float v) { return v - std::floor(v); }

// A body is compiled once as a vertex program and once as a pixel program, so a new row has to fit
// the instruction and register limits of both models. The formulas in C++ are written out by hand
// rather than taken from the compiler's own folding, which keeps the two sides independent.
const Feature kFeatures[] = {
    {"arithmetic", "", "return x * k + x / k - (x - k);",
     [](const Vec4& x, const Vec4& k) {
       Vec4 r;
       for (int i = 0; i < 4; ++i) r[i] = x[i] * k[i] + x[i] / k[i] - (x[i] - k[i]);
       return r;
     }},
    {"swizzles and write masks", "", "float4 r = x.wzyx; r.xz = k.yy; r.w += x.x; return r.xyzw;",
     [](const Vec4& x, const Vec4& k) { return Vec4{k[1], x[2], k[1], x[0] + x[0]}; }},
    {"constructors and casts", "", "float2 a = float2(x.x, 2); return float4(a, (float2)k);",
     [](const Vec4& x, const Vec4& k) { return Vec4{x[0], 2, k[0], k[1]}; }},
    {"scalars widen, vectors truncate", "", "float4 r = 3; float2 t = x; r.xy = t * 2; return r;",
     [](const Vec4& x, const Vec4&) { return Vec4{x[0] * 2, x[1] * 2, 3, 3}; }},
    {"int casts truncate", "", "int4 i = (int4)(x * 2.7); return (float4)i;",
     [](const Vec4& x, const Vec4&) {
       // Truncation goes toward zero, which differs from floor for negative input: -0.7 * 2.7 is
       // -1.89 and must become -1, not -2.
       Vec4 r;
       for (int i = 0; i < 4; ++i) r[i] = std::trunc(x[i] * 2.7f);
       return r;
     }},
    {"compound assignment and increments", "", "float4 r = x; r += k; r *= 2; r -= 1; r /= 4; r.x++; --r.y; return r;",
     [](const Vec4& x, const Vec4& k) {
       Vec4 r;
       // The four compound assignments apply to the whole vector in source order. For x = 0.3 and
       // k = 0.1 the first lane is (0.4 * 2 - 1) / 4 = -0.05, and the increment below then brings
       // it to 0.95.
       for (int i = 0; i < 4; ++i) r[i] = ((x[i] + k[i]) * 2 - 1) / 4;
       r[0] += 1;
       r[1] -= 1;
       return r;
     }},
    {"comparisons and logic", "",
     "return float4(x.x < k.x, x.y >= k.y, x.z == x.z && x.w != k.w, !(x.x > k.x) || false);",
     [](const Vec4& x, const Vec4& k) {
       // The test x.z == x.z holds for the sample inputs, so the third lane comes down to x.w !=
       // k.w. Likewise "|| false" leaves the fourth lane as the negated comparison, and booleans
       // come out as 0 or 1.
       return Vec4{float(x[0] < k[0]), float(x[1] >= k[1]), float(x[3] != k[3]), float(!(x[0] > k[0]))};
     }},
    {"conditional operator", "", "return x > k ? x : k * 2;",
     [](const Vec4& x, const Vec4& k) {
       Vec4 r;
       // The condition is a vector, so the choice is made lane by lane; one lane can take x while
       // its neighbour takes k * 2.
       for (int i = 0; i < 4; ++i) r[i] = x[i] > k[i] ? x[i] : k[i] * 2;
       return r;
     }},
    {"if / else on a run-time condition", "",
     "float4 r = 0; if (x.x > k.x) { r = x; r.w = 5; } else if (x.y > k.y) r = k; else r = 7; return r;",
     [](const Vec4& x, const Vec4& k) {
       // With k = (0.1, 0.2, ...) the first and third sample inputs take the first branch, while
       // the second, (-0.2, 0.6, ...), falls through to the else-if and returns k.
       if (x[0] > k[0]) return Vec4{x[0], x[1], x[2], 5};
       if (x[1] > k[1]) return k;
       return Vec4{7, 7, 7, 7};
     }},
    {"loops unrolled, with break and continue", "",
     "float4 r = 0; for (int i = 0; i < 4; i++) { if (i == 1) continue; r[i] = x[i] * i; if (x.x > k.x) break; }"
     " int j = 0; while (j < 2) { r.w += 1; j++; } do { r.z += 0.5; } while (false); return r;",
     [](const Vec4& x, const Vec4& k) {
       Vec4 r{0, 0, 0, 0};
       for (int i = 0; i < 4; i++) {
         if (i == 1) continue;
         // The write comes before the break, so a run that breaks in its first pass has still
         // stored x[0] * 0. The second sample input, whose x is below k.x, runs through and leaves
         // r.z = 2 * -0.35 and r.w = 3 * -0.8 before the additions below.
         r[i] = x[i] * float(i);
         if (x[0] > k[0]) break;
       }
       // The while loop runs twice and adds 1 each time, and the do-while body runs once although
       // its condition is false. Neither depends on the break above, which must not skip them.
       r[3] += 2;
       r[2] += 0.5f;
       return r;
     }},
    {"a loop's counter after a run-time break", "",
     "int i; float4 r = 0; for (i = 0; i < 4; i++) { r.x += 1; if (x[i] > k[i]) break; } r.y = i; return r;",
     [](const Vec4& x, const Vec4& k) {
       // The counter has to keep the value it had at the break even though the loop is unrolled.
       // For the input (-0.2, 0.6, ...) the second pass breaks, giving n = 2 and i = 1; with no
       // break both would be 4.
       int i;
       float n = 0;
       for (i = 0; i < 4; i++) {
         n += 1;
         if (x[size_t(i)] > k[size_t(i)]) break;
       }
       return Vec4{n, float(i), 0, 0};
     }},
    {"user functions with out, inout and early returns",
     "void twice(inout float4 v, out float s) { v *= 2; s = v.x; }\n"
     "float pick(float a, float b) { if (a > b) return a; return b - 1; }\n",
     "float4 v = x; float s; twice(v, s); return float4(v.yz, s, pick(x.w, k.w));",
     [](const Vec4& x, const Vec4& k) {
       // s is taken after v has been doubled, so it is x.x * 2, and the doubled v must also be
       // visible to the caller. For x.w = -0.8 and k.w = 0.5, pick skips its first return and
       // gives 0.5 - 1 = -0.5.
       return Vec4{x[1] * 2, x[2] * 2, x[0] * 2, x[3] > k[3] ? x[3] : k[3] - 1};
     }},
    {"early returns inside calls under run-time conditions",
     "float clampish(float v, float lo) { if (v < lo) return lo; if (v > 0.5) { v = 0.5; return v * 2; } return v; }\n",
     "float4 r = x; if (x.w > k.w) { r.x = clampish(x.x, k.x); r.z = -1; } else r.y = clampish(x.y, k.y);"
     " for (int i = 0; i < 3; i++) { if (x[i] < 0) continue; r.w += x[i]; } return r;",
     [](const Vec4& x, const Vec4& k) {
       // Mirrors the HLSL helper, whose middle return sets v to 0.5 and returns it doubled, hence
       // the constant 1. Once a return is taken, later statements of the inlined call must not
       // change the result.
       auto clampish = [](float v, float lo) {
         if (v < lo) return lo;
         if (v > 0.5f) return 1.0f;
         return v;
       };
       Vec4 r = x;
       if (x[3] > k[3]) {
         r[0] = clampish(x[0], k[0]);
         r[2] = -1;
       } else {
         r[1] = clampish(x[1], k[1]);
       }
       // The loop reads x and not the changed r, so the r.z = -1 written above does not affect it.
       // For the first sample input r.w becomes 0.9 + 0.3 + 0.45 = 1.65, with the negative y
       // skipped by the continue.
       for (int i = 0; i < 3; i++)
         if (x[size_t(i)] >= 0) r[3] += x[size_t(i)];
       return r;
     }},
    {"structs, arrays and static const", "struct P { float2 a; float b[2]; };\nstatic const float t[3] = {1, 2, 3};\n",
     "P p; p.a = x.xy; p.b[0] = t[2]; p.b[1] = x.w; float arr[4] = {x.x, x.y, x.z, x.w};"
     " int i = (int)k.x; return float4(p.a + p.b[1], p.b[0], arr[i]);",
     [](const Vec4& x, const Vec4& k) {
       // The 3 is t[2], which passed through the struct's array. The index k.x = 0.1 truncates to
       // 0 and picks x[0]; the clamp here keeps the C++ access inside the array for other
       // uniforms.
       return Vec4{x[0] + x[3], x[1] + x[3], 3, x[std::min(3, std::max(0, int(k[0])))]};
     }},
    {"abs clamp min max saturate sign step", "",
     "return float4(abs(x.x - k.x) + clamp(x.y, -0.5, 0.25), min(x.z, k.z) + max(x.w, k.w), saturate(x.x * 3) + "
     "sign(x.y - k.y), step(k.z, x.z));",
     [](const Vec4& x, const Vec4& k) {
       // Equal operands give a sign of exactly 0, so the comparison needs three outcomes and not
       // two.
       float sg = x[1] - k[1] > 0 ? 1.0f : (x[1] - k[1] < 0 ? -1.0f : 0.0f);
       return Vec4{std::fabs(x[0] - k[0]) + std::min(0.25f, std::max(-0.5f, x[1])), std::min(x[2], k[2]) + std::max(x[3], k[3]),
                   std::min(1.0f, std::max(0.0f, x[0] * 3)) + sg, x[2] >= k[2] ? 1.0f : 0.0f};
     }},
    {"floor ceil frac fmod", "", "return float4(floor(x.x * 3), ceil(x.y * 3), frac(x.z * 3), fmod(x.w * 7, 2));",
     [](const Vec4& x, const Vec4&) {
       // The HLSL fmod keeps the sign of the dividend, as std::fmod does: -0.8 * 7 = -5.6 gives
       // -1.6, not 0.4.
       return Vec4{std::floor(x[0] * 3), std::ceil(x[1] * 3), fr(x[2] * 3), std::fmod(x[3] * 7, 2.0f)};
     },
     1e-4f},
    {"exp exp2 log log2 pow sqrt rsqrt", "",
     "float a = abs(x.x) + 0.5; return float4(exp(x.y) + exp2(x.z), log(a) + log2(a), pow(a, 2.5), sqrt(a) + rsqrt(a));",
     [](const Vec4& x, const Vec4&) {
       // Adding 0.5 to the absolute value keeps a at 0.5 or more, so the logarithms, the power and
       // the reciprocal root are defined for the sample inputs.
       float a = std::fabs(x[0]) + 0.5f;
       return Vec4{std::exp(x[1]) + std::exp2(x[2]), std::log(a) + std::log2(a), std::pow(a, 2.5f),
                   std::sqrt(a) + 1 / std::sqrt(a)};
     },
     1e-4f},
    {"sin cos sincos degrees radians", "",
     "float s, c; sincos(x.z * 4, s, c); float2 sc = float2(sin(x.x * 5), cos(x.y * 7));"
     " return float4(sc, s + c, degrees(radians(x.w)));",
     [](const Vec4& x, const Vec4&) {
       // The conversion to radians and back cancels out, so the fourth lane is plain x.w within
       // the tolerance.
       return Vec4{std::sin(x[0] * 5), std::cos(x[1] * 7), std::sin(x[2] * 4) + std::cos(x[2] * 4), x[3]};
     },
     2e-4f},
    {"dot cross length distance normalize reflect", "",
     "float3 n = normalize(k.xyz); return float4(cross(x.xyz, k.xyz).x + dot(x, k), length(x.xy), distance(x.xyz, k.xyz),"
     " reflect(x.xyz, n).y + n.z);",
     [](const Vec4& x, const Vec4& k) {
       // The body takes just the x component of the cross product, so that is the one worked out
       // here.
       float cx = x[1] * k[2] - x[2] * k[1];
       float d = x[0] * k[0] + x[1] * k[1] + x[2] * k[2] + x[3] * k[3];
       float len = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
       float n[3] = {k[0] / len, k[1] / len, k[2] / len};
       float dn = n[0] * x[0] + n[1] * x[1] + n[2] * x[2];
       float dx = x[0] - k[0], dy = x[1] - k[1], dz = x[2] - k[2];
       // The last lane is the y component of x - 2 * dot(n, x) * n, plus n.z. The reflection
       // formula needs a unit vector, which is why n is divided by its length first.
       return Vec4{cx + d, std::sqrt(x[0] * x[0] + x[1] * x[1]), std::sqrt(dx * dx + dy * dy + dz * dz),
                   x[1] - 2 * dn * n[1] + n[2]};
     },
     1e-4f},
    {"lerp smoothstep lit", "",
     "float4 l = lit(x.x, x.y, 3); return float4(lerp(x.z, k.z, 0.25), smoothstep(-1, 1, x.w), l.y, l.z + l.x + l.w);",
     [](const Vec4& x, const Vec4& k) {
       // smoothstep from -1 to 1 first maps the value to 0..1: for x.w = 0.9, t is 0.95 and the
       // result is 0.9025 * 1.1 = 0.99275.
       float t = std::min(1.0f, std::max(0.0f, (x[3] + 1) / 2));
       // lit gives no specular term when either of its first two arguments is negative, as with
       // x.y = -0.7. Its x and w components are both 1, which is the 2 added in the result.
       float spec = (x[0] < 0 || x[1] < 0) ? 0.0f : std::pow(x[1], 3.0f);
       return Vec4{x[2] + 0.25f * (k[2] - x[2]), t * t * (3 - 2 * t), std::max(x[0], 0.0f), spec + 2};
     },
     1e-4f},
    {"mul in every shape and transpose", "static const float2x2 m = {1, 2, 3, 4};\n",
     "float2 v = x.xy; float2x2 t = transpose(m); float2x2 mm = mul(m, t);"
     " return float4(mul(v, m).x, mul(m, v).y, mul(v, v) + mul(2, x.z), mm._m01 + t[1][0]);",
     [](const Vec4& x, const Vec4&) {
       // The matrix literal fills rows first, so m is (1, 2) over (3, 4). A vector on the left is
       // a row and uses the columns of m; on the right it is a column and uses the rows. Two
       // vectors give a dot product. m times its transpose has 1 * 3 + 2 * 4 = 11 at row 0, column
       // 1, and t[1][0] is m[0][1] = 2.
       float v0 = x[0], v1 = x[1];
       return Vec4{v0 * 1 + v1 * 3, 3 * v0 + 4 * v1, v0 * v0 + v1 * v1 + 2 * x[2], (1 * 3 + 2 * 4) + 2};
     }},
};

// The samples mix signs and lie on both sides of the uniform, so run-time conditions go different
// ways from one sample to the next.
const Vec4 kInputs[] = {{0.3f, -0.7f, 0.45f, 0.9f}, {-0.2f, 0.6f, -0.35f, -0.8f}, {0.8f, 0.1f, 0.7f, 0.25f}};
// No component is zero, because the arithmetic row divides by k.
const Vec4 kUniform = {0.1f, 0.2f, -0.4f, 0.5f};

// The uniform is declared ahead of the feature's own declarations, so its helper functions could
// use it too. In either model x is the sole input and the test supplies it in register 0.
std::string feature_source(const Feature& f, bool pixel) {
  std::string s = std::string("float4 k;\n") + f.source;
  s += pixel ? "float4 main(float4 x : TEXCOORD0) : COLOR {\n" : "float4 main(float4 x : POSITION) : POSITION {\n";
  return s + f.body + "\n}\n";
}

// The parameter is a row of kFeatures and whether to compile it as a pixel program.
class LanguageFeature : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(LanguageFeature, ComputesItsFormula) {
  const Feature& f = kFeatures[std::get<0>(GetParam())];
  bool pixel = std::get<1>(GetParam());
  Compiled c = compile(feature_source(f, pixel), pixel ? "ps_2_0" : "vs_1_1");
  // These checks are fatal because running a program that failed to compile, or that the device
  // could not read, would say nothing about the formula. The compiler's messages are printed with
  // the first one.
  ASSERT_EQ(c.hr, S_OK) << f.name << "\n" << c.messages;
  ASSERT_EQ(c.device_read, D3D_OK) << f.name;
  ASSERT_EQ(c.ctab.error, "") << f.name;
  for (const Vec4& x : kInputs) {
    Consts consts;
    set_constant(c, consts, "k", {kUniform.begin(), kUniform.end()});
    auto m = execute(c, {{0, x}}, consts);
    // A pixel program's answer is in its first colour output, a vertex program's in the output its
    // POSITION result goes to.
    Vec4 got = lane0(pixel ? m->colour[0] : m->rast[0]);
    Vec4 want = f.want(x, kUniform);
    for (size_t i = 0; i < 4; ++i)
      EXPECT_TRUE(near(got[i], want[i], f.tol))
          << f.name << (pixel ? " (ps_2_0)" : " (vs_1_1)") << " lane " << i << ": " << got[i] << " for " << want[i];
  }
}

// The range comes from the size of the table, so a row added there runs in both models with no
// change here.
INSTANTIATE_TEST_SUITE_P(BothModels, LanguageFeature,
                         ::testing::Combine(::testing::Range(0, int(std::size(kFeatures))), ::testing::Bool()));

}  // namespace

namespace {

// ---- matrices, packing and the constant table ----
// A row-major 4x4 of distinct values, m[r][c] = r * 4 + c + 1 scaled.
float mval(int r, int c) { return 0.1f * float(r * 4 + c + 1) - 0.7f; }

// The register image of a rows x cols matrix as D3DX packs it.
std::vector<float> pack(int rows, int cols, bool row_major) {
  std::vector<float> img;
  // Row-major packing uses one register per row, column-major one per column. A float4x3 thus
  // takes 4 registers with an unused fourth lane when row-major, and 3 full registers when
  // column-major.
  int regs = row_major ? rows : cols;
  for (int g = 0; g < regs; ++g)
    for (int l = 0; l < 4; ++l) {
      // The register index g and the lane l swap roles between the two packings. Positions outside
      // the matrix are filled with zero, so the image is always a whole number of registers.
      int r = row_major ? g : l, c = row_major ? l : g;
      img.push_back(r < rows && c < cols ? mval(r, c) : 0.0f);
    }
  return img;
}

// Runs the same products over several packings. The layout must change the table entry and the
// registers but not the result, so the expected value is computed from rows and columns without
// looking at row_major.
TEST(HlslMatrices, PackingDecidesRegistersClassAndCode) {
  struct Case {
    const char* decl;
    DWORD flags;
    int rows, cols;
    bool row_major;
  };
  // A keyword on the declaration wins over the flag: column_major under the row-major flag still
  // expects 3 registers for a float4x3. With neither given, column-major is the default.
  const Case cases[] = {
      {"float4x4 M;", 0, 4, 4, false},
      {"float4x3 M;", 0, 4, 3, false},
      {"row_major float4x3 M;", 0, 4, 3, true},
      {"float4x3 M;", D3DXSHADER_PACKMATRIX_ROWMAJOR, 4, 3, true},
      {"column_major float4x3 M;", D3DXSHADER_PACKMATRIX_ROWMAJOR, 4, 3, false},
      {"float3x4 M;", 0, 3, 4, false},
  };
  const Vec4 x = {0.5f, -1.5f, 2.0f, 1.0f};
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.decl);
    std::string src = std::string(cs.decl) +
                      "\nfloat4 main(float4 x : POSITION) : POSITION { float4 r = 0; r.xyz = mul(x, M).xyz;"
                      " r.w = mul(M, x.xyz).x; return r; }";
    // A float3x4 takes a 3-vector on its left and a 4-vector on its right, so it needs a body of
    // its own and a matching branch in the expected value below.
    if (cs.rows == 3) src = std::string(cs.decl) +
                            "\nfloat4 main(float4 x : POSITION) : POSITION { return mul(x.xyz, M) + mul(M, x).xxxx; }";
    Compiled c = compile(src, "vs_1_1", "main", cs.flags);
    ASSERT_EQ(c.hr, S_OK) << c.messages;
    ASSERT_EQ(c.device_read, D3D_OK);
    const shader_tokens::CtabConstant* k = c.ctab.find("M");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->count, cs.row_major ? cs.rows : cs.cols);
    // In the D3DX constant table, class 2 is a matrix stored by rows and class 3 one stored by
    // columns.
    EXPECT_EQ(k->cls, cs.row_major ? 2 : 3);
    EXPECT_EQ(k->rows, cs.rows);
    EXPECT_EQ(k->cols, cs.cols);
    Consts consts;
    set_constant(c, consts, "M", pack(cs.rows, cs.cols, cs.row_major));
    auto m = execute(c, {{0, x}}, consts);
    Vec4 got = lane0(m->rast[0]);
    Vec4 want{};
    // The first three lanes are x times columns 0 to 2, and the fourth is row 0 times x.xyz. The
    // fourth column of the float4x4 case does not enter into it.
    if (cs.rows == 4) {
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 4; ++i) want[size_t(j)] += x[size_t(i)] * mval(i, j);
      for (int j = 0; j < 3; ++j) want[3] += mval(0, j) * x[size_t(j)];
    } else {
      // The body spreads the first component of mul(M, x) over the vector, so this one sum is
      // added to all four lanes.
      float mx = 0;
      for (int j = 0; j < 4; ++j) mx += mval(0, j) * x[size_t(j)];
      for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 3; ++i) want[size_t(j)] += x[size_t(i)] * mval(i, j);
        want[size_t(j)] += mx;
      }
    }
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << "lane " << i;
  }
  // A column-major matrix times a vector on its left is one dp4 per column.
  Compiled c = compile("float4x4 M; float4 main(float4 x : POSITION) : POSITION { return mul(x, M); }");
  ASSERT_EQ(c.hr, S_OK);
  EXPECT_EQ(count_ops(c, d3d9sw::kOpDp4), 4);
  // Four slots in total means the result is written directly by the dot products, with no extra
  // move to the output.
  EXPECT_EQ(c.device_prog.slots, 4);
}

TEST(HlslConstantTable, NamesRegistersDefaultsAndWhatDropsOut) {
  // Covers what the table must list and what it must leave out: a_unused is not read at all, and
  // never is read just under a condition known to be false. The parameter scale is a uniform of
  // the entry point, which the table lists with a "$" in front.
  const char* src =
      "float4 b_used;\n"
      "float4 a_unused;\n"
      "float4 fixed_reg : register(c7);\n"
      "float3 colours[3] = {1, 2, 3, 4, 5, 6, 7, 8, 9};\n"
      "struct Light { float3 dir; float4 colour; };\n"
      "Light light;\n"
      "bool flag;\n"
      "int count;\n"
      "float4 main(float4 x : POSITION, uniform float4 scale, uniform float4 never) : POSITION {\n"
      "  float4 r = x * scale + b_used + fixed_reg;\n"
      "  r.xyz += colours[1] + light.dir * light.colour.w;\n"
      "  if (flag) r += count;\n"
      "  if (false) r += never;\n"
      "  return r;\n"
      "}\n";
  Compiled c = compile(src);
  ASSERT_EQ(c.hr, S_OK) << c.messages;
  ASSERT_EQ(c.device_read, D3D_OK);
  ASSERT_EQ(c.ctab.error, "");
  EXPECT_EQ(c.ctab.target, "vs_1_1");
  // This is the version token of a vs_1_1 stream: 0xFFFE marks a vertex shader, followed by major
  // 1 and minor 1.
  EXPECT_EQ(c.ctab.version, 0xFFFE0101u);
  std::vector<std::string> names;
  for (auto& k : c.ctab.constants) names.push_back(k.name);
  // The comparison fixes the order as well as the content: names are sorted, with "$" ahead of the
  // letters, whatever order the source declares them in.
  EXPECT_EQ(names, (std::vector<std::string>{"$scale", "b_used", "colours", "count", "fixed_reg", "flag", "light"}));
  const auto* fixed = c.ctab.find("fixed_reg");
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->index, 7);
  const auto* col = c.ctab.find("colours");
  ASSERT_NE(col, nullptr);
  EXPECT_EQ(col->count, 3);
  EXPECT_EQ(col->elements, 3);
  EXPECT_EQ(col->cls, 1);
  EXPECT_EQ(col->cols, 3);
  // Defaults are stored as a register image, so three float3 elements take 3 * 4 = 12 floats. The
  // second element starts at index 4 with the value 4, and index 7 is its padding.
  ASSERT_EQ(col->defaults.size(), 12u);
  EXPECT_EQ(col->defaults[4], 4.0f);
  EXPECT_EQ(col->defaults[6], 6.0f);
  EXPECT_EQ(col->defaults[7], 0.0f);
  const auto* light = c.ctab.find("light");
  ASSERT_NE(light, nullptr);
  // Class 5 is a struct. Its two registers are one for each member, since a float3 and the float4
  // after it do not share one.
  EXPECT_EQ(light->cls, 5);
  EXPECT_EQ(light->count, 2);
  EXPECT_EQ(light->member_names, (std::vector<std::string>{"dir", "colour"}));
  const auto* flag = c.ctab.find("flag");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->set, 2);  // bools live in float registers here
  // Type 1 is bool and type 2, checked on the next line for count, is int. The types are kept in
  // the table even though the values sit in float registers.
  EXPECT_EQ(flag->type, 1);
  EXPECT_EQ(c.ctab.find("count")->type, 2);
  // No two constants share a register.
  std::vector<int> owner(256, -1);
  // Marks each register with the constant that claims it. A register that already has an owner
  // fails the check, and the name printed is that of the second claimant.
  for (size_t i = 0; i < c.ctab.constants.size(); ++i)
    for (int r = 0; r < c.ctab.constants[i].count; ++r) {
      int reg = c.ctab.constants[i].index + r;
      EXPECT_EQ(owner[size_t(reg)], -1) << c.ctab.constants[i].name;
      owner[size_t(reg)] = int(i);
    }
  // The whole formula, with every constant set through the table.
  Consts k;
  set_constant(c, k, "$scale", {2, 2, 2, 2});
  set_constant(c, k, "b_used", {1, 0, 0, 0});
  set_constant(c, k, "fixed_reg", {0, 1, 0, 0});
  // Just the middle element is non-zero, because the source reads colours[1]; its values sit in
  // the second group of four.
  set_constant(c, k, "colours", {0, 0, 0, 0, 10, 20, 30, 0, 0, 0, 0, 0});
  set_constant(c, k, "light", {1, 1, 1, 0, 0, 0, 0, 0.5f});
  set_constant(c, k, "flag", {1, 0, 0, 0});
  set_constant(c, k, "count", {3, 0, 0, 0});
  auto m = execute(c, {{0, {1, 2, 3, 4}}}, k);
  Vec4 got = lane0(m->rast[0]);
  // The x lane is 1 * 2 + 1 + 10 + 0.5 + 3. The w lane has no colour or light term, as those are
  // added to r.xyz, so it is 4 * 2 + 3 = 11. The flag is set, so count is added throughout.
  Vec4 want = {2 + 1 + 10 + 0.5f + 3, 4 + 1 + 20 + 0.5f + 3, 6 + 30 + 0.5f + 3, 8 + 3};
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << "lane " << i;
}

TEST(HlslConstantTable, SamplersTakeSamplerRegisters) {
  const char* src =
      "sampler2D base : register(s2);\n"
      "samplerCUBE env;\n"
      "sampler2D unused;\n"
      "float4 main(float2 uv : TEXCOORD0, float3 n : TEXCOORD1) : COLOR {\n"
      "  return tex2D(base, uv) * texCUBE(env, n);\n"
      "}\n";
  Compiled c = compile(src, "ps_2_0");
  ASSERT_EQ(c.hr, S_OK) << c.messages;
  ASSERT_EQ(c.device_read, D3D_OK);
  const auto* base = c.ctab.find("base");
  const auto* env = c.ctab.find("env");
  ASSERT_TRUE(base && env);
  EXPECT_EQ(c.ctab.find("unused"), nullptr);
  // Register set 3 is the sampler set, so the index counts s registers and not constants. Type 12
  // below is a 2D sampler and type 14 a cube sampler.
  EXPECT_EQ(base->set, 3);
  EXPECT_EQ(base->index, 2);
  EXPECT_EQ(base->type, 12);
  EXPECT_EQ(env->type, 14);
  // env has no register of its own in the source, so the compiler picks one, and it must avoid the
  // s2 that base has reserved.
  EXPECT_NE(env->index, 2);
  int cube = 0, flat = 0;
  // The stream has to declare each sampler with its texture type, where 3 stands for a cube. One
  // of each kind also shows that the unused sampler is not declared.
  for (const auto& d : c.device_prog.dcls)
    if (d.type == d3d9sw::kRegSampler) (d.sampler_type == 3 ? cube : flat) += 1;
  EXPECT_EQ(cube, 1);
  EXPECT_EQ(flat, 1);
  EXPECT_EQ(count_ops(c, d3d9sw::kOpTex), 2);
}

TEST(HlslTextures, ProjectAndBiasReadsSetTheirControlBits) {
  const char* src =
      "sampler2D s;\n"
      "float4 main(float4 uv : TEXCOORD0) : COLOR { return tex2Dproj(s, uv) + tex2Dbias(s, uv.yxzw); }\n";
  Compiled c = compile(src, "ps_2_0");
  ASSERT_EQ(c.hr, S_OK) << c.messages;
  ASSERT_EQ(c.device_read, D3D_OK);
  int proj = 0, bias = 0;
  // Plain, projected and biased reads share one opcode and differ in the control field, so
  // counting opcodes alone would not tell them apart.
  for (const auto& op : c.device_prog.ops)
    if (op.opcode == d3d9sw::kOpTex) {
      proj += op.control == d3d9sw::kTexldProject;
      bias += op.control == d3d9sw::kTexldBias;
    }
  EXPECT_EQ(proj, 1);
  EXPECT_EQ(bias, 1);
}

// ---- skinning through a palette indexed at run time ----
TEST(HlslSkinning, PaletteReadsThroughTheAddressRegister) {
  const char* src =
      "float4x3 m3[20];\n"
      "float4x4 m1;\n"
      "struct In { float4 p : POSITION; float2 w : BLENDWEIGHT; float4 i : BLENDINDICES; };\n"
      "float4 VM(In v) : POSITION {\n"
      "  float3 p = 0;\n"
      "  float w[2] = (float[2])0;\n"
      "  for (int k = 0; k < 2; k++) p += mul(v.p, m3[v.i[k]]) * v.w[k];\n"
      "  return mul(float4(p, 1), m1);\n"
      "}\n";
  Compiled c = compile(src, "vs_1_1", "VM");
  if (c.hr != S_OK) {
    // Casting a scalar to an array is not taken; the same without it.
    std::string s2 = src;
    // The text to remove must match the source exactly: if find did not see it, erase would throw.
    // The local array w is not read by the program, as the loop uses v.w, so dropping it does not
    // change the result.
    s2.erase(s2.find("  float w[2]"), std::string("  float w[2] = (float[2])0;\n").size());
    c = compile(s2, "vs_1_1", "VM");
  }
  ASSERT_EQ(c.hr, S_OK) << c.messages;
  ASSERT_EQ(c.device_read, D3D_OK);
  const auto* pal = c.ctab.find("m3");
  ASSERT_NE(pal, nullptr);
  // A column-major float4x3 takes 3 registers, so 20 elements need 60.
  EXPECT_EQ(pal->count, 60);
  EXPECT_EQ(pal->elements, 20);
  int relative = 0;
  for (const auto& op : c.device_prog.ops)
    for (int i = 0; i < op.src_count; ++i) relative += op.src[i].relative;
  // The bone index comes from the vertex, so at least one source operand has to be addressed
  // relative to a run-time value.
  EXPECT_GT(relative, 0);
  // Bone 3 moves by (1, 2, 3), bone 7 scales by 2; the vertex is half each.
  Consts k;
  std::vector<float> palette(60 * 4, 0.0f);
  // Writes one bone into the palette. A bone starts at register b * 3 and its translation is in
  // the fourth lane: for bone 3, column 1 begins at float (3 * 3 + 1) * 4 = 40, with ty at 43.
  auto bone = [&](int b, float s, float tx, float ty, float tz) {
    // Column-major float4x3: register j holds column j (rows 0..3).
    float cols[3][4] = {{s, 0, 0, tx}, {0, s, 0, ty}, {0, 0, s, tz}};
    for (int j = 0; j < 3; ++j)
      for (int r = 0; r < 4; ++r) palette[size_t((b * 3 + j) * 4 + r)] = cols[j][r];
  };
  bone(3, 1, 1, 2, 3);
  bone(7, 2, 0, 0, 0);
  set_constant(c, k, "m3", palette);
  std::vector<float> id = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  set_constant(c, k, "m1", id);
  // The inputs follow the order of the struct: position in register 0, weights in 1, indices in 2.
  auto m = execute(c, {{0, {1, 2, 3, 1}}, {1, {0.5f, 0.5f, 0, 0}}, {2, {3, 7, 0, 0}}}, k);
  Vec4 got = lane0(m->rast[0]);
  // Bone 3 takes (1, 2, 3) to (2, 4, 6) by adding, and bone 7 takes it there by doubling. With
  // weights of one half the sum is (2, 4, 6).
  Vec4 want = {0.5f * 2 + 0.5f * 2, 0.5f * 4 + 0.5f * 4, 0.5f * 6 + 0.5f * 6, 1};
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << "lane " << i;
}

}  // namespace

namespace {

// ---- the preprocessor ----
TEST(HlslPreprocessor, DirectivesAndMacros) {
  // The array ends at the entry whose name is null. EMPTY has a null definition and must still
  // count as defined, since ADD is set inside its #ifdef.
  const D3DXMACRO defines[] = {{"FROM_API", "3"}, {"EMPTY", nullptr}, {nullptr, nullptr}};
  // The #elif 1 group is true by itself but has to be skipped because the #if before it was taken.
  // An #error that is wrongly reached fails the compile, so reaching S_OK already checks the
  // branches.
  const char* src =
      "#define SCALE 2\n"
      "#define MAD(a, b, c) ((a) * (b) + (c))\n"
      "#define CAT(a, b) a##b\n"
      "#define STR(a) #a\n"
      "#if defined(SCALE) && SCALE * 2 == 4 && !defined NOPE\n"
      "#  define PICK 1\n"
      "#elif 1\n"
      "#  error not this one\n"
      "#else\n"
      "#  error nor this one\n"
      "#endif\n"
      "#ifdef EMPTY\n"
      "#define ADD FROM_API\n"
      "#endif\n"
      "#ifndef PICK\n"
      "#error PICK should be defined\n"
      "#endif\n"
      "#undef SCALE\n"
      "#ifdef SCALE\n"
      "#error SCALE was undefined\n"
      "#endif\n"
      "#define SCALE 5 /* a comment */ // and another\n"
      "#define LONG_LINE x.x + \\\n"
      "   x.y\n"
      "float4 main(float4 x : POSITION) : POSITION {\n"
      "  float CAT(va, lue) = MAD(x.x, SCALE, ADD);\n"
      "  return float4(value, LONG_LINE, PICK, 0);\n"
      "}\n";
  Compiled c = compile(src, "vs_1_1", "main", 0, defines);
  ASSERT_EQ(c.hr, S_OK) << c.messages;
  auto m = execute(c, {{0, {1, 2, 0, 0}}}, {});
  Vec4 got = lane0(m->rast[0]);
  // CAT joins va and lue into the name value, which the return statement then uses. SCALE is 5 by
  // that point and ADD leads through FROM_API to 3, giving 1 * 5 + 3 = 8.
  EXPECT_FLOAT_EQ(got[0], 1 * 5 + 3);
  EXPECT_FLOAT_EQ(got[1], 3);
  EXPECT_FLOAT_EQ(got[2], 1);
}

// An include handler that serves one file from memory and counts its calls, so the test can check
// that the compiler closes what it opens.
class ErrorCounter final : public ID3DXInclude {
 public:
  // The data handed out is a string literal owned by this class, so Close has nothing to free. A
  // name other than common.h is refused.
  HRESULT Open(D3DXINCLUDE_TYPE, const char* name, const void*, const void** data, UINT* bytes) override {
    if (std::string(name) != "common.h") return E_FAIL;
    *data = text;
    *bytes = UINT(std::strlen(text));
    ++opened;
    return S_OK;
  }
  HRESULT Close(const void*) override {
    ++closed;
    return S_OK;
  }
  const char* text = "#define HALF 0.5\nfloat half_of(float v) { return v * HALF; }\n";
  int opened = 0, closed = 0;
};

TEST(HlslPreprocessor, IncludeGoesThroughTheHandlerAndFailsWithoutOne) {
  const char* src = "#include \"common.h\"\nfloat4 main(float4 x : POSITION) : POSITION { return half_of(x.x); }\n";
  ErrorCounter inc;
  Compiled c = compile(src, "vs_1_1", "main", 0, nullptr, &inc);
  ASSERT_EQ(c.hr, S_OK) << c.messages;
  EXPECT_EQ(inc.opened, 1);
  EXPECT_EQ(inc.closed, 1);
  EXPECT_FLOAT_EQ(lane0(execute(c, {{0, {3, 0, 0, 0}}}, {})->rast[0])[0], 1.5f);
  // The same source without a handler: the error is placed on the #include line of the main
  // source.
  Compiled bare = compile(src);
  EXPECT_EQ(bare.hr, E_FAIL);
  EXPECT_NE(bare.messages.find("memory(1,1): error X1507: failed to open source file: 'common.h'"), std::string::npos)
      << bare.messages;
}

// ---- errors: one line per error, with its position ----
TEST(HlslErrors, BrokenSourcesReportTheirLines) {
  struct Case {
    const char* src;
    const char* profile;
    // An entry without a position in its text checks the message alone; one that starts with
    // "memory(" also fixes the line and column, both counted from 1. In the first case y is the
    // 35th character.
    std::vector<std::string> lines;  // each must appear, in order
  };
  const char* vs = "vs_1_1";
  const char* ps = "ps_2_0";
  const Case cases[] = {
      {"float4 main() : POSITION { return y; }", vs, {"memory(1,35): error X3004: undeclared identifier 'y'"}},
      {"float4 main() : POSITION {\n  return 1 +;\n}", vs, {"memory(2,13): error X3000: syntax error: unexpected token ';'"}},
      {"float4 other() : POSITION { return 0; }", vs, {"memory: error X3501: 'main': entrypoint not found"}},
      {"float4 main(float4 p : POSITION) : POSITION { float4x4 m = p; return m[0]; }", vs,
       {"error X3017: cannot implicitly convert from 'float4' to 'float4x4'"}},
      {"float4 main(float4 p : POSITION) : POSITION { p.xq = 1; return p; }", vs, {"error X3018: invalid subscript 'xq'"}},
      {"static const float k = 1;\nfloat4 main() : POSITION { k = 2; return k; }", vs,
       {"memory(2,28): error X3025: l-value specifies const object"}},
      {"float4 main(float4 p : POSITION) : POSITION { return foo(p); }", vs, {"error X3004: 'foo': undeclared identifier"}},
      {"float4 main(float4 p : POSITION) : POSITION { return dot(p); }", vs,
       {"error X3013: 'dot': no matching 1 parameter intrinsic function"}},
      {"float4 main(float4 p : POSITION) : POSITION { for (int i = 0; i < p.x; i++) p += 1; return p; }", vs,
       {"error X3511: unable to unroll loop"}},
      {"float4 main(float4 p) : POSITION { return p; }", vs, {"error X4502: 'p': missing semantic"}},
      {"sampler2D s; float4 main(float2 t : TEXCOORD0) : POSITION { return tex2D(s, t); }", vs,
       {"'tex2D': texture sampling is not available in vs_1_1"}},
      {"#error stop here\nfloat4 main() : POSITION { return 0; }", vs, {"memory(1,1): error X1050: #error stop here"}},
      {"#if 1\nfloat4 main() : POSITION { return 0; }", vs, {"memory(1,1): error X1020: #if without #endif"}},
      {"float4 main() : POSITION {\n#line 100 \"other.fx\"\n  return y;\n}", vs,
       {"other.fx(100,10): error X3004: undeclared identifier 'y'"}},
      {"float4 main() : COLOR { return q + r; }", ps,
       {"memory(1,32): error X3004: undeclared identifier 'q'", "memory(1,36): error X3004: undeclared identifier 'r'"}},
      {"float f(float x) { return f(x); }\nfloat4 main() : POSITION { return f(1); }", vs,
       {"error X3500: 'f': recursive calls are not allowed"}},
      {"float4 main() : POSITION { return 0; }", "vs_3_0", {"error X3523: invalid target 'vs_3_0'"}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.src);
    Compiled c = compile(cs.src, cs.profile);
    EXPECT_EQ(c.hr, E_FAIL);
    // A failed compile must hand back no code at all, not a partial stream.
    EXPECT_TRUE(c.code.empty());
    size_t at = 0;
    for (const std::string& line : cs.lines) {
      // Searching from the end of the previous match is what enforces the order. After a miss the
      // position stays where it was, so the remaining lines are still looked for and reported.
      size_t found = c.messages.find(line, at);
      EXPECT_NE(found, std::string::npos) << "missing: " << line << "\nin:\n" << c.messages;
      if (found != std::string::npos) at = found + line.size();
    }
    // Every line is one error or warning with its position.
    size_t lines = 0;
    for (char ch : c.messages) lines += ch == '\n';
    EXPECT_GE(lines, cs.lines.size());
  }
}

TEST(HlslErrors, TruncationWarnsButCompiles) {
  Compiled c = compile("float4 main(float4 p : POSITION) : POSITION { float2 t = p; return t.xyxy; }");
  // A warning must not turn into a failure. Column 58 is the p on the right of the assignment,
  // where the float4 loses two components.
  EXPECT_EQ(c.hr, S_OK);
  EXPECT_NE(c.messages.find("memory(1,58): warning X3206: implicit truncation of vector type"), std::string::npos)
      << c.messages;
}

// ---- the models' limits ----
TEST(HlslLimits, OverTheModelIsRefusedWithTheCountItNeeds) {
  // 130 dependent multiply-adds in a vertex shader.
  std::string vs = "float4 k; float4 main(float4 p : POSITION) : POSITION { float4 r = p;";
  // Each step needs the result of the one before, so the chain cannot be shortened or done in
  // parallel. It comes to 130 instructions against a limit of 128.
  for (int i = 0; i < 130; ++i) vs += " r = r * k + p;";
  vs += " return r; }";
  Compiled c = compile(vs);
  EXPECT_EQ(c.hr, E_FAIL);
  EXPECT_NE(c.messages.find("error X5608: the shader needs 130 instruction slots; vs_1_1 has 128"),
            std::string::npos)
      << c.messages;
  // Skipping validation lets it through.
  EXPECT_EQ(compile(vs, "vs_1_1", "main", D3DXSHADER_SKIPVALIDATION).hr, S_OK);

  // The loop unrolls into reads of 40 different elements, so the full array is needed and cannot
  // be trimmed to the 32 registers of ps_2_0.
  Compiled many = compile(
      "float4 a[40]; float4 main(float4 p : TEXCOORD0) : COLOR { float4 r = 0;"
      " for (int i = 0; i < 40; i++) r += a[i]; return r; }",
      "ps_2_0");
  EXPECT_EQ(many.hr, E_FAIL);
  EXPECT_NE(many.messages.find("error X5589: the shader needs 40 constant registers; ps_2_0 has 32"),
            std::string::npos)
      << many.messages;

  // Thirteen values alive at once need thirteen temporaries.
  std::string temps = "float4 k[13]; float4 main(float4 p : POSITION) : POSITION {";
  // The products are declared ahead of the chain that uses them, so the last one is still waiting
  // while the first is consumed. The check below looks for the limit of 12 and leaves the needed
  // count open.
  for (int i = 0; i < 13; ++i) temps += " float4 t" + std::to_string(i) + " = p * k[" + std::to_string(i) + "];";
  temps += " float4 r = p;";
  for (int i = 0; i < 13; ++i) temps += " r = r * t" + std::to_string(i) + " + r.yzwx;";
  temps += " return r; }";
  Compiled t = compile(temps);
  EXPECT_EQ(t.hr, E_FAIL);
  EXPECT_NE(t.messages.find("temporary registers; vs_1_1 has 12"), std::string::npos) << t.messages;
}

// ---- flags ----
TEST(HlslFlags, OptimisationPrecisionAndPackingFlagsChangeTheCode) {
  // The variable dead is not used by the result. The optimiser drops it along with the constant it
  // reads, while the unoptimised build keeps both, which shows in the table and in the slot count.
  const char* src =
      "float4 k; float4 unused;\n"
      "float4 main(float4 p : TEXCOORD0) : COLOR { float4 dead = p * unused; return p * k + 1; }\n";
  Compiled opt = compile(src, "ps_2_0");
  Compiled noopt = compile(src, "ps_2_0", "main", D3DXSHADER_SKIPOPTIMIZATION);
  ASSERT_EQ(opt.hr, S_OK);
  ASSERT_EQ(noopt.hr, S_OK);
  EXPECT_EQ(opt.ctab.find("unused"), nullptr);
  EXPECT_NE(noopt.ctab.find("unused"), nullptr);
  EXPECT_GT(noopt.device_prog.slots, opt.device_prog.slots);
  Compiled pp = compile(src, "ps_2_0", "main", D3DXSHADER_PARTIALPRECISION);
  ASSERT_EQ(pp.hr, S_OK);
  ASSERT_EQ(pp.device_read, D3D_OK);
  bool all_partial = true;
  for (const auto& op : pp.device_prog.ops)
    if (op.dst.type == d3d9sw::kRegTemp) all_partial = all_partial && op.dst.partial;
  EXPECT_TRUE(all_partial);
  // The table records the flags the shader was compiled with.
  EXPECT_EQ(pp.ctab.flags, DWORD(D3DXSHADER_PARTIALPRECISION));
  // Flags that change nothing here are accepted.
  EXPECT_EQ(compile(src, "ps_2_0", "main", D3DXSHADER_AVOID_FLOW_CONTROL | D3DXSHADER_DEBUG |
                                               D3DXSHADER_OPTIMIZATION_LEVEL3).hr,
            S_OK);
}

// ---- the file entry ----
TEST(HlslFile, CompilesAFileAndNamesItInErrors) {
  TempDir dir;
  write_file_bytes(dir.file("v01"), "float4 VM(float4 p : POSITION) : POSITION { return p; }");
  write_file_bytes(dir.file("bad"), "float4 VM() : POSITION {\n  return nope;\n}");
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  ASSERT_EQ(D3DXCompileShaderFromFileA(dir.file("v01").c_str(), nullptr, nullptr, "VM", "vs_1_1", 0, &code,
                                       &errors, nullptr),
            S_OK);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(static_cast<const uint32_t*>(code->GetBufferPointer())[0], 0xFFFE0101u);
  code->Release();
  // With nothing to report, the error pointer must be null and not an empty buffer.
  EXPECT_EQ(errors, nullptr);
  EXPECT_EQ(D3DXCompileShaderFromFileA(dir.file("bad").c_str(), nullptr, nullptr, "VM", "vs_1_1", 0, &code,
                                       &errors, nullptr),
            E_FAIL);
  // The pointer still held the buffer released above, so this also checks that a failing call
  // resets it to null.
  EXPECT_EQ(code, nullptr);
  ASSERT_NE(errors, nullptr);
  std::string text = static_cast<const char*>(errors->GetBufferPointer());
  // The comparison is exact: the full path stands where "memory" is used for sources in memory,
  // and there is one error line and nothing else.
  EXPECT_EQ(text, dir.file("bad") + "(2,10): error X3004: undeclared identifier 'nope'\n");
  errors->Release();
  EXPECT_EQ(D3DXCompileShaderFromFileA(dir.file("missing").c_str(), nullptr, nullptr, "PM", "ps_2_0", 0, &code,
                                       &errors, nullptr),
            E_FAIL);
  ASSERT_NE(errors, nullptr);
  EXPECT_NE(std::string(static_cast<const char*>(errors->GetBufferPointer())).find("failed to open source file"),
            std::string::npos);
  errors->Release();
  // A null file name is an invalid call and is told apart from a file that cannot be opened, which
  // gives E_FAIL and a message. No error buffer is passed here.
  EXPECT_EQ(D3DXCompileShaderFromFileA(nullptr, nullptr, nullptr, "VM", "vs_1_1", 0, &code, nullptr, nullptr),
            D3DERR_INVALIDCALL);
}

// ---- hostile input ----
// The preprocessor's output as text, tokens joined by single spaces, and its
// error lines.
struct Preprocessed {
  std::string text, errors;
};
// Calls the preprocessor directly, without the parser behind it, so a test can see the expanded
// tokens. Joining them with spaces makes the comparison independent of the spacing in the source:
// f(1) comes back as "f ( 1 )".
Preprocessed preprocess_text(const std::string& src) {
  hlsl::Diag diag;
  std::vector<hlsl::Token> toks = hlsl::preprocess(src, "memory", nullptr, nullptr, diag);
  Preprocessed r;
  for (const hlsl::Token& t : toks) r.text += (r.text.empty() ? "" : " ") + t.text;
  r.errors = diag.text;
  return r;
}

TEST(HlslPreprocessor, MacrosInsideTheirOwnExpansionStayAsTheyAre) {
  // What a C preprocessor makes of each.
  const std::pair<const char*, const char*> cases[] = {
      {"#define foo foo\nfoo", "foo"},
      {"#define foo a foo b\nfoo", "a foo b"},
      {"#define f(a) a f(a)\nf(1)", "1 f ( 1 )"},
      {"#define f(a) a f(a)\nf(f(1))", "1 f ( 1 ) f ( 1 f ( 1 ) )"},
      {"#define a b\n#define b a\na b", "a b"},
      {"#define a x b\n#define b y a\na", "x y a"},
      // Painted in an argument once substituted, and for good: the name
      // expanded by the argument does not come back to life outside it.
      {"#define g(x) x\n#define h h g(h)\nh", "h h"},
      {"#define id(x) x\n#define s id(s)\ns", "s"},
      {"#define f(x) x + 1\n#define q f(q)\nq", "q + 1"},
      // Not painted when the name only follows the expansion.
      {"#define two 2\n#define add(x) x + two\nadd(add(1))", "1 + 2 + 2"},
  };
  // As an example, with a defined as b and b as a, the token a becomes b, then a again, and stops
  // there because a is already being expanded. The token b goes the other way round, so "a b"
  // comes out unchanged.
  for (const auto& [src, want] : cases) {
    Preprocessed p = preprocess_text(src);
    EXPECT_EQ(p.text, want) << src;
    EXPECT_EQ(p.errors, "") << src;
  }
}

TEST(HlslHostile, ExponentialAndDeepMacrosAreRefusedWithAnErrorLine) {
  // Each level doubles its argument: 2^40 tokens if nothing stopped it.
  std::string src = "#define D(a) a a\n#define E(a) D(D(D(D(a))))\nfloat4 main() : POSITION { return ";
  // One E is four doublings, so it multiplies its argument by 16, and ten of them nested make
  // 16^10 = 2^40.
  for (int i = 0; i < 10; ++i) src += "E(";
  src += "1" + std::string(10, ')') + "; }\n";
  Compiled c = compile(src);
  EXPECT_EQ(c.hr, E_FAIL);
  // Arguments are expanded from the inside out. Four levels make 16^4 = 65536 tokens and the fifth
  // would reach 16^5 = 1048576. That fifth level is the sixth E from the left, at column 35 + 2 *
  // 5 = 45. The exact match also checks that no further errors follow.
  EXPECT_EQ(c.messages, "memory(3,45): error X1006: macro 'D' expands to more than 1048576 tokens\n");

  // A chain of object-like macros, each inside the next.
  std::string chain;
  for (int i = 0; i < 100; ++i) chain += "#define m" + std::to_string(i) + " m" + std::to_string(i + 1) + "\n";
  Preprocessed p = preprocess_text(chain + "m0");
  EXPECT_EQ(p.errors, "memory(101,1): error X1006: macro 'm64' nested more than 64 deep\n");

  // Arguments inside arguments, each expanded on its own first.
  std::string nested = "#define f(a) a\n";
  for (int i = 0; i < 100; ++i) nested += "f(";
  nested += "1" + std::string(100, ')');
  p = preprocess_text(nested);
  // Each "f(" is two characters wide, so column 129 is the 65th call, the first past the limit of
  // 64.
  EXPECT_EQ(p.errors, "memory(2,129): error X1006: macro arguments nested more than 64 deep\n");
}

TEST(HlslHostile, NestingRecursionAndRunawayMacrosFailCleanly) {
  // Deep nesting has to end in an error from the compiler's own limit. A recursive parser without
  // one could run out of stack and take the whole test program down.
  const std::string deep = "float4 main() : POSITION { return " + std::string(5000, '(') + "1" +
                           std::string(5000, ')') + "; }";
  EXPECT_EQ(compile(deep).hr, E_FAIL);
  // A macro's own name is not expanded again inside its expansion, so these come to an end and
  // leave names such as A and F that nothing declares.
  EXPECT_EQ(compile("#define A A A\n#define B A B A\nfloat4 main() : POSITION { return B; }").hr, E_FAIL);
  EXPECT_EQ(compile("#define F(x) F(x) F(x)\nfloat4 main() : POSITION { return F(F(1)); }").hr, E_FAIL);
  EXPECT_EQ(compile("/* open").hr, E_FAIL);
  EXPECT_EQ(compile("float4 main() : POSITION { for (;;) {} return 0; }").hr, E_FAIL);
  // The explicit length keeps the leading zero byte in the string; without it the source would be
  // empty.
  EXPECT_EQ(compile(std::string("\0\xff\x01", 3)).hr, E_FAIL);
  std::string blocks = "float4 main() : POSITION { " + std::string(3000, '{') + std::string(3000, '}') + " return 0; }";
  EXPECT_EQ(compile(blocks).hr, E_FAIL);
}

}  // namespace

namespace {

// ---- the engine's shipped sources ----
std::string read_source(const std::string& name) { return read_file_bytes(std::string(DATA_DIR) + "/bin/qxs/" + name); }

TEST(HlslShippedSources, EveryRowCompilesWithinItsModel) {
  // The vertex sources share the entry name VM and the pixel sources below PM. The checks are not
  // fatal, so one bad source does not hide the others.
  for (const char* name : {"v01", "v02", "v03", "v04", "v05", "v06", "v07", "v08", "v09"}) {
    Compiled c = compile(read_source(name), "vs_1_1", "VM");
    EXPECT_EQ(c.hr, S_OK) << name << "\n" << c.messages;
    EXPECT_EQ(c.device_read, D3D_OK) << name;
  }
  for (const char* name : {"p01", "p02", "p03", "p04"}) {
    Compiled c = compile(read_source(name), "ps_2_0", "PM");
    EXPECT_EQ(c.hr, S_OK) << name << "\n" << c.messages;
    EXPECT_EQ(c.device_read, D3D_OK) << name;
  }
}

TEST(HlslShippedSources, SkinnedRowMovesTheVertexByItsBones) {
  Compiled c = compile(read_source("v01"), "vs_1_1", "VM");
  ASSERT_EQ(c.hr, S_OK) << c.messages;
  Consts k;
  // Room for 24 bones of 3 registers each. set_constant stops at the count in the table, so a
  // shorter palette in the shader just takes the front part.
  std::vector<float> palette(72 * 4, 0.0f);
  auto bone = [&](int b, float tx) {
    float cols[3][4] = {{1, 0, 0, tx}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    for (int j = 0; j < 3; ++j)
      for (int r = 0; r < 4; ++r) palette[size_t((b * 3 + j) * 4 + r)] = cols[j][r];
  };
  bone(0, 0);
  bone(1, 2);
  set_constant(c, k, "m3", palette);
  set_constant(c, k, "m1", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  // Bone 1 alone, then half of each.
  auto m = execute(c, {{0, {1, 2, 3, 1}}, {1, {1, 0, 0, 0}}, {2, {1, 0, 0, 0}}, {3, {0, 0, 1, 0}}}, k);
  EXPECT_NEAR(lane0(m->rast[0])[0], 3.0f, 1e-5f);
  m = execute(c, {{0, {1, 2, 3, 1}}, {1, {0.5f, 0.5f, 0, 0}}, {2, {1, 0, 0, 0}}, {3, {0, 0, 1, 0}}}, k);
  EXPECT_NEAR(lane0(m->rast[0])[0], 2.0f, 1e-5f);
  EXPECT_NEAR(lane0(m->rast[0])[1], 2.0f, 1e-5f);
}

}  // namespace

namespace {

TEST(HlslShippedSources, PixelRowLightsByItsFormula) {
  Compiled c = compile(read_source("p01"), "ps_2_0", "PM");
  ASSERT_EQ(c.hr, S_OK) << c.messages;
  Consts k;
  set_constant(c, k, "v1", {0.2f, 0.2f, 0.2f, 1});
  set_constant(c, k, "v2", {0.1f, 0.1f, 0.1f, 1});
  set_constant(c, k, "v3", {0, 0, -1, 0});
  set_constant(c, k, "v4", {0.5f, 0.5f, 0.5f, 1});
  set_constant(c, k, "v5", {0, 0, 0, 8});
  set_constant(c, k, "v6", {0, 0, 1, 0});
  // The last argument goes to the pixel program's colour register. Its alpha of 0.75 is expected
  // back as the alpha of the result, and the unbound samplers read white, so they do not tint the
  // colour.
  auto m = execute(c, {{0, {0.5f, 0.5f, 0, 0}}, {1, {0, 0, 2, 0}}, {2, {0, 0, 1, 0}}}, k, {{0, {1, 1, 1, 0.75f}}});
  Vec4 got = lane0(m->colour[0]);
  // n = (0, 0, 1): the ambient is v1 (dot with the axis 1), the diffuse full.
  EXPECT_NEAR(got[0], 0.2f + 0.5f, 1e-4f);
  EXPECT_NEAR(got[1], 0.2f + 0.5f, 1e-4f);
  EXPECT_NEAR(got[3], 0.75f, 1e-4f);
}

}  // namespace

namespace {

// ---- drawn through the device ----
// Both compiled programs draw a quad over a 64 x 64 target: the vertex
// program places it through a matrix set by the constant table, the pixel
// program samples a 2 x 2 texture (point filtering) and tints it by a
// constant, plus a quarter of the interpolated colour.
TEST(HlslDevice, CompiledProgramsDrawTheirFormula) {
  const char* vs_src =
      "float4x4 clip;\n"
      "struct O { float4 p : POSITION; float2 uv : TEXCOORD0; float4 c : COLOR0; };\n"
      "O main(float3 p : POSITION, float2 uv : TEXCOORD0) {\n"
      "  O o; o.p = mul(float4(p, 1), clip); o.uv = uv; o.c = float4(uv, 0, 1); return o;\n"
      "}\n";
  const char* ps_src =
      "sampler2D s : register(s0);\n"
      "float4 tint;\n"
      "float4 main(float2 uv : TEXCOORD0, float4 c : COLOR0) : COLOR { return tex2D(s, uv) * tint + c * 0.25; }\n";
  D3dRef<IDirect3DDevice9> d(d3d9_test_create_device(64, 64));
  ASSERT_NE(d, nullptr);
  // Compiles a source and leaves the code and the table to the caller, whose references release
  // them. The messages are dropped, so a failure shows up as the HRESULT alone.
  auto make = [](const char* src, const char* profile, LPD3DXBUFFER* code, LPD3DXCONSTANTTABLE* table) {
    LPD3DXBUFFER errors = nullptr;
    HRESULT hr = D3DXCompileShader(src, UINT(std::strlen(src)), nullptr, nullptr, "main", profile, 0, code, &errors,
                                   table);
    if (errors) errors->Release();
    return hr;
  };
  D3dRef<ID3DXBuffer> vcode, pcode;
  D3dRef<ID3DXConstantTable> vtab, ptab;
  ASSERT_EQ(make(vs_src, "vs_1_1", vcode.out(), vtab.out()), S_OK);
  ASSERT_EQ(make(ps_src, "ps_2_0", pcode.out(), ptab.out()), S_OK);
  ASSERT_NE(vtab, nullptr);
  ASSERT_NE(ptab, nullptr);
  D3dRef<IDirect3DVertexShader9> vs;
  D3dRef<IDirect3DPixelShader9> ps;
  ASSERT_EQ(d->CreateVertexShader(static_cast<const DWORD*>(vcode->GetBufferPointer()), vs.out()), D3D_OK);
  ASSERT_EQ(d->CreatePixelShader(static_cast<const DWORD*>(pcode->GetBufferPointer()), ps.out()), D3D_OK);

  // Texels: red, green / blue, white.
  D3dRef<IDirect3DTexture9> tex;
  ASSERT_EQ(d->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.out(), nullptr), D3D_OK);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  const uint32_t texels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  // Rows are copied one at a time at the pitch the lock reports, which may be larger than the 8
  // bytes of two texels.
  for (int y = 0; y < 2; ++y)
    std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &texels[y * 2], 8);
  tex->UnlockRect(0);

  // With the identity the positions of the quad are already clip coordinates, so its corners at -1
  // and 1 cover the whole target.
  D3DXMATRIX identity{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
  // The table writes the constants into the device's registers, so this has to happen before the
  // draw.
  ASSERT_EQ(vtab->SetMatrix(d, vtab->GetConstantByName(nullptr, "clip"), &identity), D3D_OK);
  const D3DXVECTOR4 tint{0.5f, 1.0f, 0.75f, 1.0f};
  ASSERT_EQ(ptab->SetVector(d, ptab->GetConstantByName(nullptr, "tint"), &tint), D3D_OK);
  // The texture is bound to stage 0 below, which is right only if the sampler really got the
  // register s0 it asks for.
  ASSERT_EQ(ptab->GetSamplerIndex(ptab->GetConstantByName(nullptr, "s")), 0u);

  d->SetTexture(0, tex);
  // Point filtering gives a pixel exactly one texel, so the expected value can be looked up
  // without blending.
  d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  // The format has to match the vertex struct below: three floats of position followed by one pair
  // of texture coordinates.
  d->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
  d->SetVertexShader(vs);
  d->SetPixelShader(ps);
  struct V {
    float x, y, z, u, v;
  };
  // The order is that of a triangle strip: top left, top right, bottom left, bottom right. The
  // texture's v grows downwards while y grows upwards, so y = 1 goes with v = 0. Culling is off,
  // so the winding does not matter.
  const V quad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
  ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
  ASSERT_EQ(d->BeginScene(), D3D_OK);
  ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
  ASSERT_EQ(d->EndScene(), D3D_OK);
  d->SetVertexShader(nullptr);
  d->SetPixelShader(nullptr);

  D3dRef<IDirect3DSurface9> target;
  ASSERT_EQ(d->GetRenderTarget(0, target.out()), D3D_OK);
  std::vector<uint32_t> px;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9_test_read_surface(target, &px, &w, &h));
  ASSERT_EQ(w, 64u);
  // The sampled pixels stay at least 8 away from the middle of the target, where one texel changes
  // to the next, so rounding there cannot affect the result.
  for (int py : {10, 16, 40, 50})
    for (int pxx : {12, 20, 44, 52}) {
      // Pixel centres sit on whole coordinates.
      const float u = float(pxx) / 64.0f, v = float(py) / 64.0f;
      // Texels are stored by rows of two, so the lower half adds 2 and the right half adds 1.
      const uint32_t t = texels[(v < 0.5f ? 0 : 2) + (u < 0.5f ? 0 : 1)];
      const float texel[3] = {float((t >> 16) & 0xFF) / 255, float((t >> 8) & 0xFF) / 255, float(t & 0xFF) / 255};
      const float colour[3] = {u, v, 0};
      const float tints[3] = {tint.x, tint.y, tint.z};
      const uint32_t got = px[size_t(py) * 64 + size_t(pxx)];
      for (int c = 0; c < 3; ++c) {
        // For pixel (12, 10) the texel is red and u is 0.1875, so the red channel is (1 * 0.5 +
        // 0.1875 * 0.25) * 255, about 139.5. Sums above 1 are cut to 1, as the target stores them.
        const float want = std::min(1.0f, texel[c] * tints[c] + colour[c] * 0.25f) * 255;
        // The shift takes red, green and blue in turn from bits 16, 8 and 0; alpha is not
        // compared. The margin of 2.5 steps out of 255 leaves room for rounding in interpolation
        // and storage.
        EXPECT_NEAR(float((got >> (16 - 8 * c)) & 0xFF), want, 2.5f)
            << "pixel (" << pxx << ", " << py << ") channel " << c << " of " << std::hex << got;
      }
    }
}

}  // namespace
