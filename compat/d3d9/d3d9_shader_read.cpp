// The token-stream reader: walks a vs_1_1 or ps_2_0 stream once, checks
// every instruction against its model (instruction kinds, register types
// and numbers, operand counts, modifiers, slot limits) and decodes it into
// the form the interpreters run. It reads only words it has already proven
// lie inside the stream: the caller's bound and the end token.
#include <algorithm>
#include <cstring>

#include "compat/d3d9/d3d9_shader.h"

namespace d3d9sw {
namespace {

// What an instruction takes and where it may appear.
struct OpInfo {
  // The low 16 bits of an instruction token, which op_info looks up.
  uint16_t opcode;
  uint8_t dst;  // 0 or 1
  uint8_t srcs;
  bool vs, ps;
  // Cost against each model's slot limit; it is 0 for a model in which the instruction may not
  // appear.
  uint8_t vs_slots, ps_slots;
  bool texture;  // counts against the pixel model's texture slots
};

// dcl, def and comments are absent because the reader handles them before it looks here. The
// matrix macros list two sources, since the second names only the first of their consecutive rows,
// and they cost one slot per row. texkill's one register counts as its destination, although the
// instruction only tests it.
constexpr OpInfo kOps[] = {
    {kOpNop, 0, 0, true, true, 1, 1, false},    {kOpMov, 1, 1, true, true, 1, 1, false},
    {kOpAdd, 1, 2, true, true, 1, 1, false},    {kOpSub, 1, 2, true, true, 1, 1, false},
    {kOpMad, 1, 3, true, true, 1, 1, false},    {kOpMul, 1, 2, true, true, 1, 1, false},
    {kOpRcp, 1, 1, true, true, 1, 1, false},    {kOpRsq, 1, 1, true, true, 1, 1, false},
    {kOpDp3, 1, 2, true, true, 1, 1, false},    {kOpDp4, 1, 2, true, true, 1, 1, false},
    {kOpMin, 1, 2, true, true, 1, 1, false},    {kOpMax, 1, 2, true, true, 1, 1, false},
    {kOpSlt, 1, 2, true, false, 1, 0, false},   {kOpSge, 1, 2, true, false, 1, 0, false},
    {kOpExp, 1, 1, true, true, 10, 1, false},   {kOpLog, 1, 1, true, true, 10, 1, false},
    {kOpLit, 1, 1, true, false, 3, 0, false},   {kOpDst, 1, 2, true, false, 1, 0, false},
    {kOpLrp, 1, 3, false, true, 0, 2, false},   {kOpFrc, 1, 1, true, true, 3, 1, false},
    {kOpM4x4, 1, 2, true, true, 4, 4, false},   {kOpM4x3, 1, 2, true, true, 3, 3, false},
    {kOpM3x4, 1, 2, true, true, 4, 4, false},   {kOpM3x3, 1, 2, true, true, 3, 3, false},
    {kOpM3x2, 1, 2, true, true, 2, 2, false},   {kOpPow, 1, 2, false, true, 0, 3, false},
    {kOpCrs, 1, 2, false, true, 0, 2, false},   {kOpAbs, 1, 1, false, true, 0, 1, false},
    {kOpNrm, 1, 1, false, true, 0, 3, false},   {kOpSinCos, 1, 3, false, true, 0, 8, false},
    {kOpTexKill, 1, 0, false, true, 0, 1, true}, {kOpTex, 1, 2, false, true, 0, 1, true},
    {kOpExpp, 1, 1, true, false, 1, 0, false},  {kOpLogp, 1, 1, true, false, 1, 0, false},
    {kOpCmp, 1, 3, false, true, 0, 1, false},   {kOpDp2Add, 1, 3, false, true, 0, 2, false},
};

// Returns null for an opcode that the table does not have, which the reader treats as a bad
// stream.
const OpInfo* op_info(uint16_t opcode) {
  for (const OpInfo& o : kOps)
    if (o.opcode == opcode) return &o;
  return nullptr;
}

constexpr DWORD kEndToken = 0x0000FFFFu;
constexpr int kVsSlots = 128;
constexpr int kPsArithmeticSlots = 64;
constexpr int kPsTextureSlots = 32;

// The register type is split in the token: bits 28 to 30 hold its low three bits, and bits 11 and
// 12 its high two. For 0x20000800 that gives 2 | 8 = 10.
inline uint8_t reg_type(DWORD t) {
  return static_cast<uint8_t>(((t >> 28) & 7) | ((t >> 8) & 0x18));
}
inline uint16_t reg_number(DWORD t) {
  return static_cast<uint16_t>(t & 0x7FF);
}

// Decodes one stream into prog_, with at as the index of the current instruction token. Its
// counters and masks build up over the walk, so a Reader is good for a single run, and after a
// failed run prog_ may be half filled.
class Reader {
 public:
  Reader(const DWORD* t, size_t n, ShaderKind k, ShaderProgram& p) : tok_(t), max_(n), kind_(k), prog_(p) {}

  bool run() {
    // The shortest stream the walk can handle has a version token and an end token.
    if (max_ < 2) return false;
    DWORD version = tok_[0];
    DWORD want = kind_ == ShaderKind::vertex ? D3DVS_VERSION(1, 1) : D3DPS_VERSION(2, 0);
    if (version != want) return false;
    lengths_ = kind_ == ShaderKind::pixel;  // 2.0 streams carry instruction lengths
    size_t at = 1;
    for (;;) {
      // Proves that the token read next lies inside the bound, and keeps max_ - at - 1 from
      // wrapping in the length checks that follow.
      if (at >= max_) return false;
      DWORD t = tok_[at];
      if (t == kEndToken) {
        ++at;
        break;
      }
      uint16_t opcode = static_cast<uint16_t>(t & 0xFFFF);
      if (opcode == kOpComment) {
        if (t & 0x80000000u) return false;
        size_t len = (t >> 16) & 0x7FFF;
        // Compares with the words left, so no sum can overflow: with max_ 10 and at 7, a comment
        // may hold at most 2 words. If it uses them all, the loop then fails for lack of an end
        // token.
        if (len > max_ - at - 1) return false;
        at += 1 + len;
        continue;
      }
      if (t & 0x80000000u) return false;  // a parameter where an instruction belongs
      size_t len;
      if (!instruction(at, len)) return false;
      at += 1 + len;
    }
    // A vertex shader must write the position register somewhere; dst notes it when it sees that
    // write.
    if (kind_ == ShaderKind::vertex && !wrote_position_) return false;
    prog_.kind = kind_;
    prog_.version = version;
    // at is now one past the end token, so the copy holds the stream as it was given, comments and
    // end token included.
    prog_.tokens.assign(tok_, tok_ + at);
    prog_.slots = slots_ + texture_slots_;
    return true;
  }

 private:
  bool vs() const { return kind_ == ShaderKind::vertex; }

  // The parameter tokens of the instruction at `at`; checks the count a 2.0
  // stream states against the one the opcode has, and the bound.
  bool params(size_t at, size_t expected, size_t& len) {
    DWORD t = tok_[at];
    if (lengths_) {
      // Only 2.0 streams state a length. For 1.x the count from the table is the sole source, and
      // instruction refuses a length field that is not zero.
      size_t stated = (t >> 24) & 0xF;
      if (stated != expected) return false;
    }
    // Must come before the loop, which reads all of the expected words.
    if (expected > max_ - at - 1) return false;
    for (size_t i = 0; i < expected; ++i) {
      // def's values are plain floats; everything else is a parameter token.
      if (!def_values_ || i == 0) {
        // Bit 31 marks a parameter token. In a def only the register is one: the value 1.0 is
        // 0x3F800000, without that bit, and would be refused if it were tested.
        if (!(tok_[at + 1 + i] & 0x80000000u)) return false;
      }
    }
    len = expected;
    return true;
  }

  bool instruction(size_t at, size_t& len) {
    DWORD t = tok_[at];
    uint16_t opcode = static_cast<uint16_t>(t & 0xFFFF);
    uint8_t control = static_cast<uint8_t>((t >> 16) & 0xFF);
    // Predication, co-issue and, in 1.x streams, the length field are not
    // part of these models.
    if (t & 0x70000000u) return false;
    if (!lengths_ && (t & 0x0F000000u)) return false;
    // dcl and def go their own way because they are not in the table. They use no slots and add
    // nothing to prog_.ops.
    if (opcode == kOpDcl) return dcl(at, control, len);
    if (opcode == kOpDef) return def(at, control, len);
    const OpInfo* info = op_info(opcode);
    if (!info || !(vs() ? info->vs : info->ps)) return false;
    if (opcode == kOpTex) {
      // Only texld has variants in its control bits; for any other instruction they must be zero.
      if (control != kTexldPlain && control != kTexldProject && control != kTexldBias) return false;
    } else if (control != 0) {
      return false;
    }
    // Proves that the parameter words exist before p is used to read them.
    if (!params(at, info->dst + info->srcs, len)) return false;
    ShaderOp op;
    op.opcode = opcode;
    op.control = control;
    op.src_count = info->srcs;
    op.has_dst = info->dst != 0;
    const DWORD* p = tok_ + at + 1;
    // The destination token comes first in the stream and the sources follow it. Besides checking,
    // dst also notes in prog_ which outputs the shader writes.
    if (op.has_dst && !dst(p[0], op, op.dst)) return false;
    for (int i = 0; i < info->srcs; ++i)
      if (!src(p[info->dst + i], op, i, op.src[i])) return false;
    if (!operands(op)) return false;
    if (!vs() && !dependency(op)) return false;
    // A vertex shader has one budget, while a pixel shader counts texture and arithmetic
    // instructions apart. Twelve vertex exp instructions take 120 of the 128 slots; a thirteenth
    // would make 130 and is refused.
    if (vs()) {
      slots_ += info->vs_slots;
      if (slots_ > kVsSlots) return false;
    } else if (info->texture) {
      if (++texture_slots_ > kPsTextureSlots) return false;
    } else {
      slots_ += info->ps_slots;
      if (slots_ > kPsArithmeticSlots) return false;
    }
    prog_.ops.push_back(op);
    return true;
  }

  bool dcl(size_t at, uint8_t control, size_t& len) {
    if (control != 0) return false;
    if (!params(at, 2, len)) return false;
    DWORD usage = tok_[at + 1], reg = tok_[at + 2];
    ShaderDcl d;
    d.type = reg_type(reg);
    d.index = reg_number(reg);
    d.mask = static_cast<uint8_t>((reg >> 16) & 0xF);
    // A declaration's register token carries only its register and mask.
    if (reg & 0x0FF0E000u) return false;
    if (vs()) {
      // A vertex input is declared with all four components; a partial mask is refused.
      if (d.type != kRegInput || d.index >= kVsInputs || d.mask != 0xF) return false;
      // Apart from the parameter bit, only the usage (bits 0 to 4) and its index (bits 16 to 19)
      // may be set.
      if (usage & 0x7FF0FFE0u) return false;
      d.usage = static_cast<uint8_t>(usage & 0x1F);
      d.usage_index = static_cast<uint8_t>((usage >> 16) & 0xF);
      if (d.usage > D3DDECLUSAGE_SAMPLE) return false;
      if (prog_.input_mask & (1u << d.index)) return false;
      // Two input registers may not claim the same usage and index, or the link from vertex
      // element to register would be ambiguous.
      for (const ShaderDcl& e : prog_.dcls)
        if (e.usage == d.usage && e.usage_index == d.usage_index) return false;
      prog_.input_mask |= static_cast<uint16_t>(1u << d.index);
    } else if (d.type == kRegSampler) {
      if (d.index >= 16 || d.mask != 0xF) return false;
      DWORD kind = (usage >> 27) & 0xF;
      if ((usage & 0x07FFFFFFu) || (kind != 2 && kind != 3 && kind != 4)) return false;
      if (prog_.sampler_mask & (1u << d.index)) return false;
      d.sampler_type = static_cast<uint8_t>(kind);
      prog_.sampler_mask |= static_cast<uint16_t>(1u << d.index);
    } else {
      // Pixel inputs carry no usage, so apart from the parameter bit this word must be zero.
      if (usage & 0x7FFFFFFFu) return false;
      if (d.mask == 0) return false;
      if (d.type == kRegTexture && d.index < 8) {
        // In a pixel shader this mask holds the coordinate sets declared for reading; in a vertex
        // shader dst sets the same mask for the sets it writes.
        if (prog_.texcoord_mask & (1u << d.index)) return false;
        prog_.texcoord_mask |= static_cast<uint16_t>(1u << d.index);
        prog_.texcoord_comps[d.index] = d.mask;
      } else if (d.type == kRegInput && d.index < 2) {
        if (prog_.input_mask & (1u << d.index)) return false;
        prog_.input_mask |= static_cast<uint16_t>(1u << d.index);
        prog_.colour_comps[d.index] = d.mask;
      } else {
        return false;
      }
    }
    // Declarations come before the instructions they describe.
    if (!prog_.ops.empty()) return false;
    prog_.dcls.push_back(d);
    return true;
  }

  bool def(size_t at, uint8_t control, size_t& len) {
    if (control != 0) return false;
    // Switched on for this one call only, so that params skips the bit 31 test on the four values.
    def_values_ = true;
    bool ok = params(at, 5, len);
    def_values_ = false;
    if (!ok) return false;
    DWORD reg = tok_[at + 1];
    if (reg_type(reg) != kRegConst || (reg & 0x0FF0E000u) || ((reg >> 16) & 0xF) != 0xF) return false;
    uint16_t index = reg_number(reg);
    if (index >= (vs() ? kVsFloatConsts : kPsFloatConsts)) return false;
    ShaderDef d;
    d.index = index;
    // Copies the words as bit patterns, since they are floats already and not integers to convert.
    std::memcpy(d.value, tok_ + at + 2, sizeof d.value);
    // A later def of the same register replaces the earlier one, so the list has at most one entry
    // per register.
    for (ShaderDef& e : prog_.defs)
      if (e.index == index) {
        e = d;
        return true;
      }
    prog_.defs.push_back(d);
    return true;
  }

  bool dst(DWORD t, const ShaderOp& op, ShaderDst& d) {
    d.type = reg_type(t);
    d.index = reg_number(t);
    d.mask = static_cast<uint8_t>((t >> 16) & 0xF);
    DWORD mods = (t >> 20) & 0xF;
    DWORD shift = (t >> 24) & 0xF;
    if (t & 0x2000u) return false;  // relative destinations are not in these models
    if (shift != 0 || d.mask == 0) return false;
    if (vs()) {
      if (mods != 0) return false;
    } else {
      // Keeps the three low modifier bits. Saturate and partial precision are decoded; the third
      // is accepted but not stored.
      if (mods & ~7u) return false;  // saturate, partial precision, centroid
      d.saturate = (mods & 1) != 0;
      d.partial = (mods & 2) != 0;
    }
    if (vs()) {
      switch (d.type) {
        case kRegTemp:
          return d.index < kTemps;
        case kRegAddr:
          // a0.x is written with mov only.
          return d.index == 0 && d.mask == 1 && op.opcode == kOpMov;
        case kRegRastOut:
          // The index picks the output: 0 is the position that run insists on, 1 is fog and 2 is
          // point size.
          if (d.index == 0) wrote_position_ = true;
          if (d.index == 1) prog_.writes_fog = true;
          if (d.index == 2) prog_.writes_psize = true;
          return d.index <= 2;
        case kRegAttrOut:
          if (d.index > 1) return false;
          prog_.colour_out_mask |= static_cast<uint8_t>(1u << d.index);
          return true;
        case kRegTexCrdOut:
          if (d.index > 7) return false;
          prog_.texcoord_mask |= static_cast<uint16_t>(1u << d.index);
          return true;
        default:
          return false;
      }
    }
    // texkill reads the register in this position, so a texture coordinate is allowed here but
    // must have been declared, as for a source.
    if (op.opcode == kOpTexKill) return (d.type == kRegTemp && d.index < kTemps) ||
                                          (d.type == kRegTexture && d.index < 8 && declared_texcoord(d.index));
    switch (d.type) {
      case kRegTemp:
        return d.index < kTemps;
      case kRegColorOut:
        if (d.index > 3 || op.opcode == kOpTex) return false;
        prog_.colour_out_mask |= static_cast<uint8_t>(1u << d.index);
        return true;
      case kRegDepthOut:
        // Depth may be written only by a mov to its x component.
        if (d.index != 0 || op.opcode != kOpMov || d.mask != 1) return false;
        prog_.writes_depth = true;
        return true;
      default:
        return false;
    }
  }

  bool declared_texcoord(int i) const { return (prog_.texcoord_mask >> i) & 1; }

  bool src(DWORD t, const ShaderOp& op, int which, ShaderSrc& s) {
    s.type = reg_type(t);
    s.index = reg_number(t);
    DWORD sw = (t >> 16) & 0xFF;
    // Two bits per component, lowest first: 0xE4 unpacks to 0, 1, 2, 3, which leaves the order
    // unchanged.
    for (int k = 0; k < 4; ++k) s.swizzle[k] = static_cast<uint8_t>((sw >> (2 * k)) & 3);
    DWORD mod = (t >> 24) & 0xF;
    if (mod > 1) return false;  // only negation in these models
    s.negate = mod == 1;
    s.relative = (t & 0x2000u) != 0;
    if (vs()) {
      if (s.relative && s.type != kRegConst) return false;
      switch (s.type) {
        case kRegTemp:
          return s.index < kTemps;
        case kRegInput:
          // An input has to be declared before it can be read, and the same holds for pixel
          // inputs, coordinates and samplers.
          return s.index < kVsInputs && ((prog_.input_mask >> s.index) & 1);
        case kRegConst:
          // A relative read is checked when it runs (out of range reads 0).
          return s.relative || s.index < kVsFloatConsts;
        default:
          return false;
      }
    }
    if (s.relative) return false;
    // texld takes its coordinates first and its sampler second, neither of them negated. No other
    // instruction may name a sampler.
    if (op.opcode == kOpTex) {
      if (which == 1) return s.type == kRegSampler && s.index < 16 && ((prog_.sampler_mask >> s.index) & 1) &&
                             !s.negate;
      if (s.negate) return false;
    } else if (s.type == kRegSampler) {
      return false;
    }
    switch (s.type) {
      case kRegTemp:
        return s.index < kTemps;
      case kRegInput:
        return s.index < 2 && ((prog_.input_mask >> s.index) & 1);
      case kRegConst:
        return s.index < kPsFloatConsts;
      case kRegTexture:
        return s.index < 8 && declared_texcoord(s.index);
      default:
        return false;
    }
  }

  // Checks that depend on the whole instruction.
  bool operands(const ShaderOp& op) {
    // The matrix macros read consecutive registers from their second source.
    int rows = 0;
    switch (op.opcode) {
      case kOpM4x4:
      case kOpM3x4:
        rows = 4;
        break;
      case kOpM4x3:
      case kOpM3x3:
        rows = 3;
        break;
      case kOpM3x2:
        rows = 2;
        break;
      default:
        break;
    }
    if (rows) {
      const ShaderSrc& m = op.src[1];
      int limit = m.type == kRegTemp ? kTemps
                  : m.type == kRegConst ? (vs() ? kVsFloatConsts : kPsFloatConsts)
                  : m.type == kRegInput ? (vs() ? kVsInputs : 2)
                                        : 8;
      // The last row must still lie in the register file: with the limit of 8 for coordinates, a
      // four-row macro may start at register 4 but not at 5. A relative start is not known yet, so
      // it is left to run time.
      if (!m.relative && m.index + rows > limit) return false;
      if (m.type == kRegInput || m.type == kRegTexture) {
        uint16_t mask = m.type == kRegTexture ? prog_.texcoord_mask : prog_.input_mask;
        // Each row is a read of its own register, while src has checked only the first one.
        for (int r = 0; r < rows; ++r)
          if (!((mask >> (m.index + r)) & 1)) return false;
      }
      // The result has as many components as the macro has rows.
      if (op.dst.mask != (1u << rows) - 1) return false;
    }
    // sincos may write only x and y, and crs may not write w.
    if (op.opcode == kOpSinCos && (op.dst.mask & ~3u)) return false;
    if (op.opcode == kOpCrs && (op.dst.mask & 8u)) return false;
    if (op.opcode == kOpTex && op.dst.type != kRegTemp) return false;
    return true;
  }

  // Dependent reads: a texld whose coordinates come from an earlier read's
  // result is one level deeper; ps_2_0 allows four levels.
  bool dependency(const ShaderOp& op) {
    // Takes the deepest level among the temporaries read, so arithmetic passes on the level of its
    // inputs. A texld from t0 into r0 gives r0 level 1, and a texld through r0 gives level 2; the
    // fifth in such a chain is refused.
    int level = 0;
    for (int i = 0; i < op.src_count; ++i)
      if (op.src[i].type == kRegTemp) level = std::max(level, temp_level_[op.src[i].index]);
    if (op.opcode == kOpTex) {
      if (++level > 4) return false;
    }
    if (op.has_dst && op.dst.type == kRegTemp) {
      // A write of every component replaces the register's level; a partial
      // one keeps the deeper of the two.
      int& t = temp_level_[op.dst.index];
      // If r0 is at level 3 and only its x is written with a level 1 result, r0 stays at 3,
      // because its other components still depend on the deeper read.
      t = op.dst.mask == 0xF ? level : std::max(t, level);
    }
    return true;
  }

  const DWORD* tok_;
  size_t max_;
  // Texture read depth of each temporary register, 0 until a result that depends on a texld
  // reaches it.
  int temp_level_[kTemps] = {};
  ShaderKind kind_;
  ShaderProgram& prog_;
  bool lengths_ = false;
  bool def_values_ = false;
  bool wrote_position_ = false;
  // Holds the whole count for a vertex shader, but only the arithmetic instructions for a pixel
  // shader.
  int slots_ = 0;
  int texture_slots_ = 0;
};

}  // namespace

HRESULT shader_read(const DWORD* tokens, size_t max_tokens, ShaderKind kind, ShaderProgram& program) {
  // Cleared before any check, so a failed call leaves an empty program and never the previous
  // contents.
  program = ShaderProgram{};
  if (!tokens) return D3DERR_INVALIDCALL;
  // The reader fills this scratch program, and it is moved out only after a complete run; a stream
  // that fails halfway never reaches the caller.
  ShaderProgram decoded;
  Reader reader(tokens, max_tokens, kind, decoded);
  if (!reader.run()) return D3DERR_INVALIDCALL;
  program = std::move(decoded);
  return D3D_OK;
}

}  // namespace d3d9sw
