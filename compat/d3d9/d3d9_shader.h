#pragma once
// Shader programs of the software device: the token-stream reader that
// checks a vs_1_1 or ps_2_0 stream against its model and decodes it once,
// and the decoded form the interpreters run. The reader is also the check a
// shader compiler's output can be held against (shader_read).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compat/d3d9/d3d9.h"

namespace d3d9sw {

enum class ShaderKind : uint8_t { vertex, pixel };

// Register files, as the token stream numbers them.
enum ShaderReg : uint8_t {
  kRegTemp = 0,
  kRegInput = 1,
  kRegConst = 2,
  kRegAddr = 3,  // a0 in a vertex shader; t# (texture coordinates) in a pixel shader
  kRegTexture = 3,
  kRegRastOut = 4,  // oPos 0, oFog 1, oPts 2
  kRegAttrOut = 5,  // oD0, oD1
  kRegTexCrdOut = 6,
  kRegConstInt = 7,
  kRegColorOut = 8,
  kRegDepthOut = 9,
  kRegSampler = 10,
  kRegConstBool = 14,
};

// Opcodes the two models use.
enum ShaderOpcode : uint16_t {
  kOpNop = 0,
  kOpMov = 1,
  kOpAdd = 2,
  kOpSub = 3,
  kOpMad = 4,
  kOpMul = 5,
  kOpRcp = 6,
  kOpRsq = 7,
  kOpDp3 = 8,
  kOpDp4 = 9,
  kOpMin = 10,
  kOpMax = 11,
  kOpSlt = 12,
  kOpSge = 13,
  kOpExp = 14,
  kOpLog = 15,
  kOpLit = 16,
  kOpDst = 17,
  kOpLrp = 18,
  kOpFrc = 19,
  kOpM4x4 = 20,
  kOpM4x3 = 21,
  kOpM3x4 = 22,
  kOpM3x3 = 23,
  kOpM3x2 = 24,
  kOpDcl = 31,
  kOpPow = 32,
  kOpCrs = 33,
  kOpAbs = 35,
  kOpNrm = 36,
  kOpSinCos = 37,
  kOpTexKill = 65,
  kOpTex = 66,  // texld, texldp, texldb by the control bits
  kOpExpp = 78,
  kOpLogp = 79,
  kOpDef = 81,
  kOpCmp = 88,
  kOpDp2Add = 90,
  kOpComment = 0xFFFE,
  kOpEnd = 0xFFFF,
};

// texld's control bits (bits 16 to 23 of its instruction token).
enum : uint8_t { kTexldPlain = 0, kTexldProject = 1, kTexldBias = 2 };

struct ShaderSrc {
  uint8_t type = 0;
  uint16_t index = 0;
  uint8_t swizzle[4] = {0, 1, 2, 3};
  bool negate = false;
  bool relative = false;  // constant index + a0.x (vertex shaders)
};

struct ShaderDst {
  uint8_t type = 0;
  uint16_t index = 0;
  uint8_t mask = 0xF;  // bit 0 x ... bit 3 w
  bool saturate = false;
  bool partial = false;  // _pp: a hint only; every register is full precision here
};

struct ShaderOp {
  uint16_t opcode = kOpNop;
  uint8_t control = 0;
  uint8_t src_count = 0;
  bool has_dst = false;
  ShaderDst dst;
  ShaderSrc src[4];
};

struct ShaderDcl {
  uint8_t type = 0;
  uint16_t index = 0;
  uint8_t mask = 0xF;
  uint8_t usage = 0, usage_index = 0;  // vertex shader inputs
  uint8_t sampler_type = 0;            // 2 2D, 3 cube, 4 volume
};

struct ShaderDef {
  uint16_t index = 0;
  float value[4] = {};
};

// A decoded, checked program.
struct ShaderProgram {
  ShaderKind kind = ShaderKind::vertex;
  DWORD version = 0;
  std::vector<DWORD> tokens;  // the stream as given, end token included
  std::vector<ShaderOp> ops;  // instructions in order, without dcl and def
  std::vector<ShaderDcl> dcls;
  std::vector<ShaderDef> defs;  // a later def of a register replaces an earlier one
  uint16_t input_mask = 0;      // v# declared (vertex) / v0, v1 declared (pixel)
  uint16_t texcoord_mask = 0;   // pixel: t# declared; vertex: oT# written
  uint16_t sampler_mask = 0;    // pixel: s# declared
  uint8_t texcoord_comps[8] = {};  // pixel: components of t# declared
  uint8_t colour_comps[2] = {};    // pixel: components of v# declared
  bool writes_fog = false, writes_psize = false, writes_depth = false;
  uint8_t colour_out_mask = 0;  // vertex: oD# written; pixel: oC# written
  int slots = 0;                // instruction slots used (arithmetic + texture)
};

// Reads and checks a token stream of the given kind, reading no more than
// max_tokens words and nothing past the end token. D3D_OK fills program;
// anything not a valid vs_1_1 (vertex) or ps_2_0 (pixel) program answers
// D3DERR_INVALIDCALL.
HRESULT shader_read(const DWORD* tokens, size_t max_tokens, ShaderKind kind, ShaderProgram& program);

// Register counts of the two models and of the device's constant files.
constexpr int kVsFloatConsts = 256;
constexpr int kPsFloatConsts = 32;
constexpr int kIntConsts = 16;
constexpr int kBoolConsts = 16;
constexpr int kVsInputs = 16;
constexpr int kTemps = 12;

}  // namespace d3d9sw
