// The device's shader programs: the token reader's checks, every
// instruction of vs_1_1 and ps_2_0 against its formula, constants and
// their bounds.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_program.h"
#include "compat/d3d9/d3d9_shader.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "support/d3d9_fixtures.h"
#include "support/shader_asm.h"

namespace {

using d3d9sw::ShaderKind;
using d3d9sw::ShaderProgram;
using shader_asm::assemble;

// Hands the reader the exact word count of the vector, so a stream can be cut short or damaged and
// the reader still knows where it ends. The program is moved into out on failure as well as
// success, so a caller that looks at out must first check the returned HRESULT.
HRESULT read(const std::vector<uint32_t>& tokens, ShaderKind kind, ShaderProgram* out = nullptr) {
  ShaderProgram p;
  HRESULT hr = d3d9sw::shader_read(reinterpret_cast<const DWORD*>(tokens.data()), tokens.size(), kind, p);
  if (out) *out = std::move(p);
  return hr;
}

TEST(D3d9Shader, ReaderDecodesDeclarationsDefinitionsAndInstructions) {
  ShaderProgram vs;
  ASSERT_EQ(read(assemble(R"(vs_1_1
      comment 3
      dcl_position v0
      dcl_texcoord1 v3
      def c9, 1, 2, 3, 4
      def c9, 5, 6, 7, 8
      m4x4 oPos, v0, c0
      mov a0.x, v3.x
      mov oT2.xy, c[a0.x + 4].zw
      mov oFog, -v3.y)"),
                 ShaderKind::vertex, &vs),
            D3D_OK);
  // Version, declarations, definitions and instructions land in separate places: the comment
  // token, the two dcl and the two def lines add nothing to ops, which holds just the m4x4 and the
  // three mov.
  EXPECT_EQ(vs.version, D3DVS_VERSION(1, 1));
  ASSERT_EQ(vs.dcls.size(), 2u);
  EXPECT_EQ(vs.dcls[1].usage, D3DDECLUSAGE_TEXCOORD);
  EXPECT_EQ(vs.dcls[1].usage_index, 1);
  EXPECT_EQ(vs.dcls[1].index, 3);
  // A later def of a register replaces the earlier one.
  ASSERT_EQ(vs.defs.size(), 1u);
  EXPECT_EQ(vs.defs[0].value[0], 5.0f);
  ASSERT_EQ(vs.ops.size(), 4u);
  // For c[a0.x + 4].zw the index holds the fixed offset 4 and the flag says that a0.x is added at
  // run time. The swizzle begins at z, component 2, and the destination's .xy is bits 0 and 1,
  // hence mask 3.
  EXPECT_EQ(vs.ops[2].src[0].relative, true);
  EXPECT_EQ(vs.ops[2].src[0].index, 4);
  EXPECT_EQ(vs.ops[2].src[0].swizzle[0], 2);
  EXPECT_EQ(vs.ops[2].dst.mask, 3);
  EXPECT_TRUE(vs.ops[3].src[0].negate);
  // These two summarise the output registers that the instructions write: oFog sets the flag and
  // oT2 sets bit 2.
  EXPECT_TRUE(vs.writes_fog);
  EXPECT_EQ(vs.texcoord_mask, 1u << 2);
  // Slots are not the same as instructions: m4x4 is one op but costs four slots, one for each row,
  // and each mov costs one. The dcl and def lines cost none.
  EXPECT_EQ(vs.slots, 4 + 1 + 1 + 1);

  ShaderProgram ps;
  ASSERT_EQ(read(assemble(R"(ps_2_0
      dcl t0.xy
      dcl v1
      dcl_2d s3
      texldp r0, t0, s3
      mad_sat_pp r1, r0, v1, c31
      texkill t0
      mov oC0, r1)"),
                 ShaderKind::pixel, &ps),
            D3D_OK);
  // Bit n stands for sampler sn, so the single dcl_2d s3 gives 1 << 3.
  EXPECT_EQ(ps.sampler_mask, 1u << 3);
  EXPECT_EQ(ps.texcoord_comps[0], 3);
  // The projected form is told apart by the op's control value. The modifiers of mad_sat_pp end up
  // as two separate flags on the destination.
  EXPECT_EQ(ps.ops[0].control, d3d9sw::kTexldProject);
  EXPECT_TRUE(ps.ops[1].dst.saturate);
  EXPECT_TRUE(ps.ops[1].dst.partial);
  // GetFunction hands the stream back as given, end token included.
  std::vector<uint32_t> tokens = assemble("vs_1_1\ndcl_position v0\nmov oPos, v0");
  D3dRef<IDirect3DDevice9> d(d3d9_test_create_device(8, 8, false));
  D3dRef<IDirect3DVertexShader9> shader;
  ASSERT_EQ(d->CreateVertexShader(reinterpret_cast<const DWORD*>(tokens.data()), shader.out()), D3D_OK);
  UINT size = 0;
  // With a null buffer GetFunction only reports the size, which is in bytes: four for each token
  // word. The second call then copies into a buffer of that size.
  ASSERT_EQ(shader->GetFunction(nullptr, &size), D3D_OK);
  ASSERT_EQ(size, tokens.size() * 4);
  std::vector<uint32_t> back(tokens.size());
  ASSERT_EQ(shader->GetFunction(back.data(), &size), D3D_OK);
  EXPECT_EQ(back, tokens);
  D3dRef<IDirect3DVertexShader9> bound;
  ASSERT_EQ(d->SetVertexShader(shader), D3D_OK);
  ASSERT_EQ(d->GetVertexShader(bound.out()), D3D_OK);
  // The getter must return the very object that was set, so the pointers are compared and not the
  // contents.
  EXPECT_EQ(bound.get(), shader.get());
}

// Streams the reader refuses; each differs from a valid one in one point.
TEST(D3d9Shader, ReaderRefusesWhatTheModelsDoNotAllow) {
  // The text is a std::string because most cases are built by appending to a shared valid prefix;
  // why is only used to label a failure.
  struct Case {
    const char* why;
    ShaderKind kind;
    std::string text;
  };
  const std::string vs = "vs_1_1\ndcl_position v0\n";
  const std::string ps = "ps_2_0\ndcl t0\ndcl_2d s0\n";
  // The 128 adds alone fill the vertex limit exactly, and the mov oPos appended in the table makes
  // 129. For pixel shaders the 65 adds already pass 64 and the 33 texld already pass 32, so each
  // program breaks its own limit.
  std::string long_vs = vs;
  for (int i = 0; i < 128; ++i) long_vs += "add r0, r0, v0\n";
  std::string long_ps = ps;
  for (int i = 0; i < 65; ++i) long_ps += "add r0, r0, t0\n";
  std::string many_reads = ps;
  for (int i = 0; i < 33; ++i) many_reads += "texld r0, t0, s0\n";
  // Most vertex cases still write oPos, since without it they would be refused for the missing
  // position and prove nothing about their own point. m4x4 from c253 needs c253 to c256, one past
  // the last register, c255. In the last case the chain runs r0, r1, r2, r3, r4; the add in the
  // middle checks that arithmetic carries the depth along, because if it reset the count, r4 would
  // be only at level three and the stream would be accepted.
  const Case cases[] = {
      {"a pixel stream as a vertex shader", ShaderKind::vertex, "ps_2_0\nmov oC0, c0"},
      {"no position written", ShaderKind::vertex, vs + "mov oD0, v0"},
      {"a pixel-only instruction", ShaderKind::vertex, vs + "cmp r0, v0, v0, v0\nmov oPos, r0"},
      {"a vertex-only instruction", ShaderKind::pixel, ps + "sge r0, t0, t0\nmov oC0, r0"},
      {"temp r12", ShaderKind::vertex, vs + "mov r12, v0\nmov oPos, v0"},
      {"input never declared", ShaderKind::vertex, vs + "mov oPos, v1"},
      {"input v16", ShaderKind::vertex, "vs_1_1\ndcl_position v16\nmov oPos, c0"},
      {"constant c256", ShaderKind::vertex, vs + "mov oPos, c256"},
      {"pixel constant c32", ShaderKind::pixel, ps + "mov oC0, c32"},
      {"oT8", ShaderKind::vertex, vs + "mov oPos, v0\nmov oT8, v0"},
      {"oD2", ShaderKind::vertex, vs + "mov oPos, v0\nmov oD2, v0"},
      {"a0 written by add", ShaderKind::vertex, vs + "add a0.x, v0, v0\nmov oPos, v0"},
      {"a0 read directly", ShaderKind::vertex, vs + "mov r0, a0\nmov oPos, v0"},
      {"saturate in a vertex shader", ShaderKind::vertex, vs + "mov_sat oPos, v0"},
      {"relative in a pixel shader", ShaderKind::pixel, ps + "mov oC0, c[a0.x]"},
      {"sampler never declared", ShaderKind::pixel, ps + "texld r0, t0, s1\nmov oC0, r0"},
      {"texture coordinate never declared", ShaderKind::pixel, ps + "mov oC0, t1"},
      {"texld into an output", ShaderKind::pixel, ps + "texld oC0, t0, s0"},
      {"sampler as an arithmetic source", ShaderKind::pixel, ps + "mov oC0, s0"},
      {"sincos writing z", ShaderKind::pixel, ps + "sincos r0.xyz, t0.x, c0, c1\nmov oC0, r0"},
      {"m4x4 into three components", ShaderKind::vertex, vs + "m4x4 oPos.xyz, v0, c0\nmov oPos, v0"},
      {"m3x2 into three components", ShaderKind::vertex, vs + "m3x2 r0.xyz, v0, c0\nmov oPos, v0"},
      {"m4x4 past the last constant", ShaderKind::vertex, vs + "m4x4 oPos, v0, c253"},
      {"vertex slots over 128", ShaderKind::vertex, long_vs + "mov oPos, r0"},
      {"arithmetic slots over 64", ShaderKind::pixel, long_ps + "mov oC0, r0"},
      {"texture slots over 32", ShaderKind::pixel, many_reads + "mov oC0, r0"},
      {"def of an input", ShaderKind::vertex, "vs_1_1\ndef v0, 1, 1, 1, 1\nmov oPos, c0"},
      {"two dcl of one usage", ShaderKind::vertex, "vs_1_1\ndcl_position v0\ndcl_position v1\nmov oPos, v0"},
      {"dcl after an instruction", ShaderKind::vertex, vs + "mov oPos, v0\ndcl_normal v1"},
      {"oDepth from mad", ShaderKind::pixel, ps + "mad oDepth, t0, t0, t0\nmov oC0, t0"},
      {"a fifth dependent read", ShaderKind::pixel,
       ps + "texld r0, t0, s0\ntexld r1, r0, s0\nadd r1, r1, c0\ntexld r2, r1, s0\ntexld r3, r2, s0\n"
            "texld r4, r3, s0\nmov oC0, r4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(read(assemble(c.text), c.kind), D3DERR_INVALIDCALL);
  }
  // Four levels of dependent reads are allowed.
  EXPECT_EQ(read(assemble(ps + "texld r0, t0, s0\ntexld r1, r0, s0\ntexld r2, r1, s0\ntexld r3, r2, s0\n"
                              "mov oC0, r3"),
                 ShaderKind::pixel),
            D3D_OK);
  // Word-level damage.
  std::vector<uint32_t> good = assemble(ps + "mad r0, t0, c0, c1\nmov oC0, r0");
  // The undamaged stream has to pass first; otherwise the refusals below could have some other
  // cause than the one changed word.
  ASSERT_EQ(read(good, ShaderKind::pixel), D3D_OK);
  size_t mad = 7;  // version, two dcl of three words: the mad instruction token
  // The low 16 bits of an instruction token are the opcode, and 4 is mad. This stops the test if
  // the assembler's layout shifts and index 7 no longer points at the mad.
  ASSERT_EQ(good[mad] & 0xFFFF, 4u);
  // One replaced word: at is its index in the good stream and value is the whole new word, not a
  // mask.
  struct Damage {
    const char* why;
    size_t at;
    uint32_t value;
  };
  // After the mad token come its destination at mad + 1 and its first source at mad + 2. Bits 24
  // to 27 of the instruction token state how many parameter words follow, which is four for mad
  // (one destination, three sources), so 3 contradicts the opcode. In the destination word bits 16
  // to 19 are the write mask.
  const Damage damage[] = {
      {"stated length one short", mad, (good[mad] & ~0x0F000000u) | (3u << 24)},
      {"predicated", mad, good[mad] | 0x10000000u},
      {"unknown opcode", mad, (good[mad] & ~0xFFFFu) | 200u},
      {"a parameter without its top bit", mad + 2, good[mad + 2] & 0x7FFFFFFFu},
      {"a source modifier beyond negation", mad + 2, good[mad + 2] | (11u << 24)},
      {"a destination shift", mad + 1, good[mad + 1] | (1u << 24)},
      {"an empty write mask", mad + 1, good[mad + 1] & ~0x000F0000u},
  };
  for (const Damage& d : damage) {
    SCOPED_TRACE(d.why);
    // Each case starts from a fresh copy, so damage does not add up from one case to the next.
    std::vector<uint32_t> t = good;
    t[d.at] = d.value;
    EXPECT_EQ(read(t, ShaderKind::pixel), D3DERR_INVALIDCALL);
  }
  // Cut anywhere before the end token, a stream is refused without a read
  // past the cut (the sanitizer build checks the last part).
  for (size_t n = 0; n < good.size(); ++n) {
    // n = 0 gives an empty stream without even a version word, and the largest n drops just the
    // end token.
    std::vector<uint32_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    EXPECT_EQ(read(cut, ShaderKind::pixel), D3DERR_INVALIDCALL) << n;
  }
  // A comment whose length runs past the stream.
  std::vector<uint32_t> comment = {0xFFFF0200u, 0xFFFEu | (1000u << 16), 0x0000FFFFu};
  // The comment token claims 1000 words while a single one follows. A reader that skipped ahead
  // without comparing the length with what is left would go past the vector.
  EXPECT_EQ(read(comment, ShaderKind::pixel), D3DERR_INVALIDCALL);
  // Another model's version word.
  std::vector<uint32_t> v2 = assemble(vs + "mov oPos, v0");
  // Only the version word changes; the rest is still the valid vs_1_1 body.
  v2[0] = D3DVS_VERSION(2, 0);
  EXPECT_EQ(read(v2, ShaderKind::vertex), D3DERR_INVALIDCALL);
  // A 1.x stream carries no lengths.
  std::vector<uint32_t> v = assemble(vs + "mov oPos, v0");
  // Word 0 is the version and words 1 to 3 are the dcl, so word 4 is the mov. The length written
  // is 2, the true number of its parameters, so the stream is refused for stating a length at all
  // and not for a wrong one.
  v[4] |= 2u << 24;
  EXPECT_EQ(read(v, ShaderKind::vertex), D3DERR_INVALIDCALL);

  // The device answers the same, and null.
  D3dRef<IDirect3DDevice9> d(d3d9_test_create_device(8, 8, false));
  D3dRef<IDirect3DPixelShader9> shader;
  std::vector<uint32_t> bad = assemble(ps + "mov oC0, c32");
  EXPECT_EQ(d->CreatePixelShader(reinterpret_cast<const DWORD*>(bad.data()), shader.out()), D3DERR_INVALIDCALL);
  // A failed create leaves the output pointer null.
  EXPECT_EQ(shader.get(), nullptr);
  EXPECT_EQ(d->CreatePixelShader(nullptr, shader.out()), D3DERR_INVALIDCALL);
  // Here the stream is the valid one, so the null output pointer is the only reason left for
  // refusal.
  EXPECT_EQ(d->CreatePixelShader(reinterpret_cast<const DWORD*>(good.data()), nullptr), D3DERR_INVALIDCALL);
}

// ---------------------------------------------------------------------------
// Every instruction against its formula: the program runs on the device's
// interpreter with sources a, b, c in v0..v2 (vertex) or t0..t2 (pixel) and
// the result read from r0.
struct V4 {
  float x, y, z, w;
};

// Wraps one line, or several joined by newlines, in the declarations and the final output write
// that the reader insists on, then reads, compiles, loads constants, fills the inputs and runs, in
// that order. The line must leave its result in r0. A non-null consts needs 256 rows for a vertex
// program and at least 32 for a pixel program.
V4 run_one(ShaderKind kind, const std::string& line, V4 a, V4 b, V4 c, const float (*consts)[4] = nullptr) {
  std::string text = kind == ShaderKind::vertex
                         ? "vs_1_1\ndcl_position v0\ndcl_normal v1\ndcl_texcoord v2\n" + line + "\nmov oPos, v0"
                         : "ps_2_0\ndcl t0\ndcl t1\ndcl t2\n" + line + "\nmov oC0, r0";
  ShaderProgram p;
  EXPECT_EQ(read(assemble(text), kind, &p), D3D_OK) << line;
  static d3d9sw::ShaderMachine m;
  // The machine is static and would keep the last run's registers. Resetting it lets callers
  // expect 0 in the components of r0 that their instruction does not write.
  m = d3d9sw::ShaderMachine{};
  static float zero[256][4];
  d3d9sw::CompiledProgram cp;
  d3d9sw::shader_compile(p, cp);
  d3d9sw::shader_load_constants(cp, m, consts ? consts : zero, kind == ShaderKind::vertex ? 256 : 32);
  // Vertex sources go to the v registers and pixel sources to the t registers, which live in
  // different arrays of the machine.
  d3d9sw::Vec4L* in = kind == ShaderKind::vertex ? m.input : m.texcoord;
  const V4 src[3] = {a, b, c};
  // Registers are stored by component and then by lane: c[0].v[l] is the x of lane l. Every lane
  // gets the same values, so any one of them can be read back as the result.
  for (int r = 0; r < 3; ++r)
    for (int l = 0; l < d3d9sw::kLanes; ++l) {
      in[r].c[0].v[l] = src[r].x, in[r].c[1].v[l] = src[r].y;
      in[r].c[2].v[l] = src[r].z, in[r].c[3].v[l] = src[r].w;
    }
  d3d9sw::shader_run(cp, m);
  const d3d9sw::Vec4L& r0 = m.temp[0];
  return {r0.c[0].v[3], r0.c[1].v[3], r0.c[2].v[3], r0.c[3].v[3]};
}

TEST(D3d9Shader, EveryInstructionMatchesItsFormula) {
  const V4 a{0.5f, -2.0f, 3.0f, 0.25f}, b{4.0f, 0.5f, -1.0f, 2.0f}, c{-0.5f, 1.5f, 2.0f, -3.0f};
  const float n = NAN;  // a component the instruction leaves alone
  struct Case {
    ShaderKind kind;
    const char* line;
    V4 want;
  };
  const ShaderKind VS = ShaderKind::vertex, PS = ShaderKind::pixel;
  auto frac = [](float f) { return f - std::floor(f); };
  // The specular term of lit is y raised to the power w. For v1.xyww that is 0.5 to the power 2,
  // or 0.25.
  const float lit_power = std::pow(0.5f, 2.0f);
  // Only x, y and z of c count towards the length, which is the root of 6.5. nrm still scales w by
  // it, so w is expected as -3 divided by the length.
  const float len_c = std::sqrt(0.25f + 2.25f + 4.0f);
  // The wanted values are worked out by hand from a, b and c. For lrp in x: 0.5 * (4 - -0.5) +
  // -0.5 = 1.75. cmp picks per component on t2 >= 0, so y and z come from t0 and x and w from t1.
  // No constants are passed here, so c0, c1 and c3 are all zero, and the sincos results therefore
  // cannot come from c0 and c1.
  const Case cases[] = {
      {VS, "mov r0, v0", a},
      {VS, "add r0, v0, v1", {4.5f, -1.5f, 2.0f, 2.25f}},
      {PS, "sub r0, t0, t1", {-3.5f, -2.5f, 4.0f, -1.75f}},
      {VS, "mul r0, v0, v1", {2.0f, -1.0f, -3.0f, 0.5f}},
      {PS, "mad r0, t0, t1, t2", {1.5f, 0.5f, -1.0f, -2.5f}},
      {VS, "min r0, v0, v1", {0.5f, -2.0f, -1.0f, 0.25f}},
      {PS, "max r0, t0, t1", {4.0f, 0.5f, 3.0f, 2.0f}},
      {VS, "slt r0, v0, v1", {1, 1, 0, 1}},
      {VS, "sge r0, v0, v1", {0, 0, 1, 0}},
      {VS, "dp3 r0, v0, v1", {-2.0f, -2.0f, -2.0f, -2.0f}},
      {PS, "dp4 r0, t0, t1", {-1.5f, -1.5f, -1.5f, -1.5f}},
      {VS, "rcp r0, v0.w", {4, 4, 4, 4}},
      {PS, "rcp r0, t0.x", {2, 2, 2, 2}},
      {VS, "rsq r0, v1.x", {0.5f, 0.5f, 0.5f, 0.5f}},
      {PS, "rsq r0, -t1.x", {0.5f, 0.5f, 0.5f, 0.5f}},  // the sign is ignored
      {VS, "exp r0, v0.z", {8, 8, 8, 8}},
      {PS, "exp r0, t1.y", {std::sqrt(2.0f), std::sqrt(2.0f), std::sqrt(2.0f), std::sqrt(2.0f)}},
      {VS, "log r0, v1.x", {2, 2, 2, 2}},
      {PS, "log r0, -t1.x", {2, 2, 2, 2}},
      {VS, "logp r0, v0.w", {-2, -2, -2, -2}},
      {VS, "expp r0, v2.z", {4, 0, 4, 1}},
      {VS, "expp r0, -v2.y", {0.25f, 0.5f, std::exp2(-1.5f), 1}},
      {VS, "frc r0, v0", {frac(0.5f), frac(-2.0f), frac(3.0f), frac(0.25f)}},
      {PS, "frc r0, t2", {0.5f, 0.5f, 0.0f, 0.0f}},
      {VS, "lit r0, v2.zxyw", {1, 2, 0, 1}},  // y < 0: no specular term
      {VS, "lit r0, v1.xyzz", {1, 4, std::pow(0.5f, -1.0f), 1}},
      {VS, "lit r0, v1.xyww", {1, 4, lit_power, 1}},
      {VS, "lit r0, -v1", {1, 0, 0, 1}},
      {VS, "dst r0, v0, v1", {1, -1.0f, 3.0f, 2.0f}},
      {PS, "lrp r0, t0, t1, t2", {1.75f, 3.5f, -7.0f, -1.75f}},
      {PS, "cmp r0, t2, t0, t1", {4.0f, -2.0f, 3.0f, 2.0f}},
      {PS, "dp2add r0, t0, t1, t2.y", {2.5f, 2.5f, 2.5f, 2.5f}},
      {PS, "abs r0, t0", {0.5f, 2.0f, 3.0f, 0.25f}},
      {PS, "pow r0, t1.x, t1.y", {2, 2, 2, 2}},
      {PS, "pow r0, -t1.x, t1.w", {16, 16, 16, 16}},  // the base's sign is ignored
      {PS, "crs r0.xyz, t0, t1", {-2.0f * -1.0f - 3.0f * 0.5f, 3.0f * 4.0f - 0.5f * -1.0f,
                                  0.5f * 0.5f - -2.0f * 4.0f, n}},
      {PS, "nrm r0, t2", {-0.5f / len_c, 1.5f / len_c, 2.0f / len_c, -3.0f / len_c}},
      {PS, "sincos r0.xy, t2.z, c0, c1", {std::cos(2.0f), std::sin(2.0f), n, n}},
      {PS, "sincos r0.y, t2.z, c0, c1", {n, std::sin(2.0f), n, n}},
      {VS, "mov r0.yw, -v0.wzyx", {n, -3.0f, n, -0.5f}},
      {PS, "mov_sat r0, t2", {0.0f, 1.0f, 1.0f, 0.0f}},
      // Negated sources: registers and constants, every component read.
      {PS, "nrm r0, -t2", {0.5f / len_c, -1.5f / len_c, -2.0f / len_c, 3.0f / len_c}},
      {PS, "add r0.xw, -c3, -t0", {-0.5f, n, n, -0.25f}},
      {VS, "dp4 r0, -v0, v1", {1.5f, 1.5f, 1.5f, 1.5f}},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.line);
    V4 got = run_one(cs.kind, cs.line, a, b, c);
    const float want[4] = {cs.want.x, cs.want.y, cs.want.z, cs.want.w};
    const float have[4] = {got.x, got.y, got.z, got.w};
    for (int k = 0; k < 4; ++k) {
      // NaN never equals anything, itself included, so the marker needs isnan. An unwritten
      // component must still hold the 0 left by the reset in run_one.
      if (std::isnan(want[k])) {
        EXPECT_EQ(have[k], 0.0f) << "component " << k << " written";
        continue;
      }
      // The tolerance is relative for large values and absolute below 1: 16 may be off by 1.6e-4,
      // while 0.25 may be off by 1e-5.
      EXPECT_NEAR(have[k], want[k], 1e-5f * std::max(1.0f, std::fabs(want[k]))) << "component " << k;
    }
  }
  // Zero and its edges: rcp and rsq of 0 are infinite, log of 0 is -FLT_MAX.
  V4 zero{0, 0, 0, 0};
  // Exact comparison is needed here: the difference of two infinities is NaN, so a tolerance check
  // could not be relied on.
  EXPECT_EQ(run_one(VS, "rcp r0, v0.x", zero, zero, zero).x, INFINITY);
  EXPECT_EQ(run_one(PS, "rsq r0, t0.x", zero, zero, zero).x, INFINITY);
  EXPECT_EQ(run_one(VS, "log r0, v0.x", zero, zero, zero).x, -FLT_MAX);
}

TEST(D3d9Shader, MatrixMacrosAndRelativeAddressingReadConstantRows) {
  static float k[256][4];
  // The array is static, so it is cleared in case the test body runs more than once in one
  // process.
  std::memset(k, 0, sizeof k);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) k[10 + r][c] = static_cast<float>(1 + r * 4 + c);
  // c10 to c13 now hold 1 to 16 row by row. c20 is the target for relative reads; its neighbours
  // stay zero, so an index that is off by one shows up as 0.
  k[20][0] = 7.0f, k[20][1] = 8.0f, k[20][2] = 9.0f, k[20][3] = 10.0f;
  const V4 a{1.0f, 2.0f, 3.0f, 4.0f}, z{0, 0, 0, 0};
  // The expected dot product of a's first n components with constant row c(10 + row). For example
  // dp(0, 4) is 1 + 4 + 9 + 16 = 30 and dp(3, 3) is 13 + 28 + 45 = 86. These small whole numbers
  // are exact in float, so the results are compared with EXPECT_EQ.
  auto dp = [&](int row, int n) {
    float s = 0;
    const float v[4] = {1, 2, 3, 4};
    for (int i = 0; i < n; ++i) s += v[i] * k[10 + row][i];
    return s;
  };
  const ShaderKind VS = ShaderKind::vertex, PS = ShaderKind::pixel;
  V4 r = run_one(VS, "m4x4 r0, v0, c10", a, z, z, k);
  EXPECT_EQ(r.x, dp(0, 4));
  EXPECT_EQ(r.w, dp(3, 4));
  // In the macro names the first digit is how many components enter each dot product and the
  // second is how many rows are used. m4x3 thus fills x, y and z from four-component products and
  // leaves w at 0, while m3x4 fills all four from three-component ones.
  r = run_one(VS, "m4x3 r0.xyz, v0, c10", a, z, z, k);
  EXPECT_EQ(r.z, dp(2, 4));
  EXPECT_EQ(r.w, 0.0f);
  r = run_one(PS, "m3x4 r0, t0, c10", a, z, z, k);
  EXPECT_EQ(r.w, dp(3, 3));
  r = run_one(VS, "m3x3 r0.xyz, v0, c10", a, z, z, k);
  EXPECT_EQ(r.y, dp(1, 3));
  r = run_one(PS, "m3x2 r0.xy, t0, c10", a, z, z, k);
  EXPECT_EQ(r.y, dp(1, 3));
  EXPECT_EQ(r.z, 0.0f);
  // A negated constant beside the same constant as it stands.
  r = run_one(VS, "add r0, -c20, c20.x", z, z, z, k);
  EXPECT_EQ(r.x, 0.0f);
  EXPECT_EQ(r.w, -3.0f);
  // a0.x takes the value moved into it rounded to the nearest integer; a
  // read outside the constant registers gives 0.
  V4 idx{10.7f, -20.0f, 300.0f, 10.3f};
  // 10.7 rounds to 11, and 11 + 9 reaches c20; cutting off the fraction would give c19, which is
  // all zero.
  r = run_one(VS, "mov a0.x, v0.x\nmov r0, c[a0.x + 9]", idx, z, z, k);
  EXPECT_EQ(r.x, 7.0f);
  EXPECT_EQ(r.w, 10.0f);
  // 10.3 rounds down to 10, and 10 + 10 is c20 again, so together with the case above this rules
  // out always rounding up.
  r = run_one(VS, "mov a0.x, v0.w\nmov r0, c[a0.x + 10]", idx, z, z, k);
  EXPECT_EQ(r.x, 7.0f);
  // -20 + 10 gives index -10, below the first register. The next case uses 300, above the last,
  // and adds a negation, whose result may be -0 and still compares equal to 0.
  r = run_one(VS, "mov a0.x, v0.y\nmov r0, c[a0.x + 10]", idx, z, z, k);
  EXPECT_EQ(r.x, 0.0f);
  r = run_one(VS, "mov a0.x, v0.z\nmov r0, -c[a0.x].y", idx, z, z, k);
  EXPECT_EQ(r.y, 0.0f);
  // A relative read that is in range takes negation and swizzle as well: .y of c20 is 8, copied to
  // all components and negated.
  r = run_one(VS, "mov a0.x, v0.x\nmov r0, -c[a0.x + 9].y", idx, z, z, k);
  EXPECT_EQ(r.x, -8.0f);
}

TEST(D3d9Shader, ConstantsStayWithinTheirRegisterFiles) {
  D3dRef<IDirect3DDevice9> d(d3d9_test_create_device(8, 8, false));
  // Each buffer holds one register more than the vertex float file (256) or the integer and
  // boolean files (16 each), so the calls that go too far by one are refused for their range while
  // their data is really there.
  std::vector<float> f(257 * 4, 1.5f);
  std::vector<int> i(17 * 4, 3);
  std::vector<BOOL> b(17, TRUE);
  EXPECT_EQ(d->SetVertexShaderConstantF(0, f.data(), 256), D3D_OK);
  EXPECT_EQ(d->SetVertexShaderConstantF(0, f.data(), 257), D3DERR_INVALIDCALL);
  EXPECT_EQ(d->SetVertexShaderConstantF(255, f.data(), 2), D3DERR_INVALIDCALL);
  // In 32 bits 0xFFFFFFFF + 2 wraps round to 1, so a plain check of start + count against 256
  // would let this through.
  EXPECT_EQ(d->SetVertexShaderConstantF(0xFFFFFFFFu, f.data(), 2), D3DERR_INVALIDCALL);
  // Pixel shaders have 32 float registers, so 31 is the last start that works, and only with a
  // count of one.
  EXPECT_EQ(d->SetPixelShaderConstantF(31, f.data(), 1), D3D_OK);
  EXPECT_EQ(d->SetPixelShaderConstantF(31, f.data(), 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(d->SetVertexShaderConstantI(15, i.data(), 1), D3D_OK);
  EXPECT_EQ(d->SetVertexShaderConstantI(16, i.data(), 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(d->SetPixelShaderConstantB(0, b.data(), 17), D3DERR_INVALIDCALL);
  EXPECT_EQ(d->SetPixelShaderConstantB(0, nullptr, 1), D3DERR_INVALIDCALL);
  const float v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Registers 254 and 255 are the end of the file: a range that finishes exactly there is
  // accepted, and one starting at 255 with two registers is not, for reading as for writing.
  ASSERT_EQ(d->SetVertexShaderConstantF(254, v, 2), D3D_OK);
  float back[8] = {};
  ASSERT_EQ(d->GetVertexShaderConstantF(254, back, 2), D3D_OK);
  EXPECT_EQ(std::memcmp(back, v, sizeof v), 0);
  EXPECT_EQ(d->GetVertexShaderConstantF(255, back, 2), D3DERR_INVALIDCALL);
  // Counts are in registers, so a count of one moves four ints. The negative values check that the
  // sign survives the round trip.
  const int iv[4] = {-1, 2, -3, 4};
  ASSERT_EQ(d->SetPixelShaderConstantI(3, iv, 1), D3D_OK);
  int iback[4] = {};
  ASSERT_EQ(d->GetPixelShaderConstantI(3, iback, 1), D3D_OK);
  EXPECT_EQ(iback[2], -3);
  BOOL bb = FALSE;
  // A boolean register is a single BOOL, not a group of four; 15 is the last one.
  ASSERT_EQ(d->SetVertexShaderConstantB(15, &b[0], 1), D3D_OK);
  ASSERT_EQ(d->GetVertexShaderConstantB(15, &bb, 1), D3D_OK);
  EXPECT_EQ(bb, TRUE);
}

}  // namespace
