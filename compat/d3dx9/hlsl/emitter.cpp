// The emitter: the allocated program as a Direct3D 9 token stream. The
// version token, the constant table in a comment token ("CTAB", offsets
// counted from the byte after it), the declarations, the literal
// definitions, the instructions and the end token.
#include <algorithm>
#include <cstring>

#include "compat/d3dx9/hlsl/hlsl_internal.h"

namespace hlsl {

namespace {

// These values are fixed by the Direct3D 9 token format. An opcode fills the low 16 bits of its
// token, which leaves the upper half for control bits and the instruction length.
enum : DWORD {
  op_mov = 1, op_add = 2, op_mad = 4, op_mul = 5, op_rcp = 6, op_rsq = 7, op_dp3 = 8, op_dp4 = 9,
  op_min = 10, op_max = 11, op_slt = 12, op_sge = 13, op_exp = 14, op_log = 15, op_lit = 16, op_lrp = 18,
  op_frc = 19, op_dcl = 31, op_pow = 32, op_texkill = 65, op_tex = 66, op_expp = 78, op_def = 81, op_cmp = 88, op_comment = 0xFFFE, op_end = 0xFFFF
};

DWORD opcode(Op op) {
  switch (op) {
    case Op::mov: return op_mov;
    case Op::add: return op_add;
    case Op::mul: return op_mul;
    case Op::mad: return op_mad;
    case Op::dp3: return op_dp3;
    case Op::dp4: return op_dp4;
    case Op::rcp: return op_rcp;
    case Op::rsq: return op_rsq;
    case Op::exp: return op_exp;
    case Op::log: return op_log;
    case Op::min: return op_min;
    case Op::max: return op_max;
    case Op::slt: return op_slt;
    case Op::sge: return op_sge;
    case Op::frc: return op_frc;
    case Op::expp: return op_expp;
    case Op::lit: return op_lit;
    case Op::cmp: return op_cmp;
    case Op::lrp: return op_lrp;
    case Op::pow: return op_pow;
    case Op::texld: return op_tex;
    // Projection and bias are not separate opcodes: they are a control value in bits 16 and up of
    // the tex token, so texldp yields 0x10042 and texldb 0x20042.
    case Op::texldp: return op_tex | (1u << 16);
    case Op::texldb: return op_tex | (2u << 16);
    case Op::texkill: return op_texkill;
    // vs_1_1 has no mova instruction; the address register is loaded with a plain mov, and the
    // destination's register type makes the difference.
    case Op::mova: return op_mov;
  }
  return op_mov;
}

// The format splits the five-bit register type: its low three bits go to bits 28-30, its upper two
// to bits 11-12. A sampler, type 10, becomes 0x20000000 | 0x800.
DWORD reg_type_bits(int type) { return (DWORD(type & 7) << 28) | (DWORD(type & 0x18) << 8); }

constexpr int spr_temp = 0, spr_const = 2, spr_addr = 3, spr_sampler = 10;

class Emitter {
 public:
  Emitter(const Lowered& l, const Target& t) : low(l), target(t) {}

  // Order matters: the version must come first, and declarations and definitions precede the
  // instructions. The result is moved out of the emitter, so an Emitter serves for one run.
  std::vector<DWORD> run() {
    out.push_back(target.version);
    ctab();
    decls();
    for (const Ins& ins : low.code) instruction(ins);
    out.push_back(op_end);
    return std::move(out);
  }

 private:
  // ---- operands ----
  void reg_of(const RegRef& r, int& type, DWORD& num) const {
    switch (r.file) {
      case File::temp: type = spr_temp; num = r.index; return;
      // An input index carries two values, the register type in the upper 16 bits and the number
      // in the lower 16. decls() packs its inputs the same way.
      case File::input: type = int(r.index >> 16); num = r.index & 0xFFFF; return;
      case File::constant:
      case File::literal: type = spr_const; num = r.index; return;
      case File::sampler: type = spr_sampler; num = r.index; return;
      case File::addr: type = spr_addr; num = 0; return;
      // For an output, the index is a position in low.outputs, not a register number; the entry
      // there supplies both type and number.
      case File::output: {
        const IoReg& io = low.outputs[r.index];
        type = io.type;
        num = io.reg;
        return;
      }
    }
  }

  DWORD dst_token(const RegRef& r, uint8_t mask, bool sat) const {
    int type = 0;
    DWORD num = 0;
    reg_of(r, type, num);
    DWORD t = 0x80000000u | num | reg_type_bits(type) | (DWORD(mask) << 16);
    if (sat) t |= 1u << 20;
    // The partial precision hint is bit 21, next to saturate in bit 20. It is set only on writes
    // to temporaries in pixel shaders, so declarations and output writes stay without it.
    if (target.pixel && (target.flags & D3DXSHADER_PARTIALPRECISION) && r.file == File::temp) t |= 2u << 20;
    return t;
  }

  DWORD src_token(const Src& s) const {
    int type = 0;
    DWORD num = 0;
    reg_of(s.reg, type, num);
    // Two bits per component, x lowest: the identity swizzle 0,1,2,3 packs to 0xE4.
    DWORD swz = DWORD(s.swz[0]) | (DWORD(s.swz[1]) << 2) | (DWORD(s.swz[2]) << 4) | (DWORD(s.swz[3]) << 6);
    DWORD t = 0x80000000u | num | reg_type_bits(type) | (swz << 16);
    if (s.neg) t |= 1u << 24;
    // A negative rel means direct addressing. In vs_1_1 the flag alone selects a0.x as the offset,
    // so no extra token follows the operand.
    if (s.reg.rel >= 0) t |= 1u << 13;
    return t;
  }

  // params counts the tokens after this one and must match what the caller pushes next, or a
  // reader skipping by length loses its place. A ps_2_0 texld has three, giving 0x03000042.
  void op_token(DWORD op, int params) {
    // Streams of 2.0 carry each instruction's length; 1.x streams do not.
    out.push_back(op | (target.pixel ? DWORD(params) << 24 : 0));
  }

  void instruction(const Ins& ins) {
    if (ins.op == Op::texkill) {
      op_token(op_texkill, 1);
      // The register tested by texkill is encoded as a destination, with the full mask, although
      // nothing is written to it.
      out.push_back(dst_token(ins.dst, 0xF, false));
      return;
    }
    if (ins.op == Op::texld || ins.op == Op::texldp || ins.op == Op::texldb) {
      op_token(opcode(ins.op), 3);
      out.push_back(dst_token(ins.dst, 0xF, ins.sat));
      // Texture loads go out with a full write mask and identity swizzles, whatever the
      // instruction holds, because ps_2_0 does not take arbitrary ones here. The coordinate must
      // therefore already lie in component order in its register. The copies are needed since ins
      // is const; negation carries over.
      Src coord = ins.s[0];
      for (int i = 0; i < 4; ++i) coord.swz[i] = uint8_t(i);
      out.push_back(src_token(coord));
      Src samp = ins.s[1];
      for (int i = 0; i < 4; ++i) samp.swz[i] = uint8_t(i);
      out.push_back(src_token(samp));
      return;
    }
    op_token(opcode(ins.op), 1 + ins.nsrc);
    out.push_back(dst_token(ins.dst, ins.mask, ins.sat));
    for (int i = 0; i < ins.nsrc; ++i) out.push_back(src_token(ins.s[i]));
  }

  void decls() {
    for (const IoReg& io : low.inputs) {
      op_token(op_dcl, 2);
      // A ps_2_0 input is identified by its register type, so its usage fields stay zero. A vertex
      // input needs usage and usage index to be matched with the vertex declaration.
      DWORD usage = target.pixel ? 0x80000000u : 0x80000000u | DWORD(io.usage) | (DWORD(io.usage_index) << 16);
      out.push_back(usage);
      RegRef r;
      r.file = File::input;
      r.index = (DWORD(io.type) << 16) | io.reg;
      out.push_back(dst_token(r, target.pixel ? io.mask : 0xF, false));
    }
    for (const Uniform& u : low.uniforms) {
      if (!u.sampler || !u.used) continue;
      // The kind lands in bits 27 and up: 2D gives 0x90000000, cube 0x98000000, volume 0xA0000000.
      // One-dimensional and untyped samplers are declared as 2D.
      DWORD kind = 2;  // 2D
      if (u.var->type.base == Base::samplercube) kind = 3;
      if (u.var->type.base == Base::sampler3d) kind = 4;
      // A sampler array takes one declaration per register, on consecutive numbers from u.first.
      for (int i = 0; i < u.regs; ++i) {
        op_token(op_dcl, 2);
        out.push_back(0x80000000u | (kind << 27));
        RegRef r;
        r.file = File::sampler;
        r.index = uint32_t(u.first + i);
        out.push_back(dst_token(r, 0xF, false));
      }
    }
    // literals and literal_reg run in parallel. Each literal must hold four floats, as the length
    // of 5 counts the destination plus four values; their bits are copied unchanged.
    for (size_t i = 0; i < low.literals.size(); ++i) {
      op_token(op_def, 5);
      RegRef r;
      r.file = File::literal;
      r.index = uint32_t(low.literal_reg[i]);
      out.push_back(dst_token(r, 0xF, false));
      for (float f : low.literals[i]) {
        DWORD d;
        std::memcpy(&d, &f, 4);
        out.push_back(d);
      }
    }
  }

  // ---- the constant table ----
  struct Blob {
    // Positions in the table are offsets, not pointers, because any append may reallocate the
    // bytes.
    std::vector<uint8_t> b;
    size_t at() const { return b.size(); }
    void align() {
      while (b.size() % 4) b.push_back(0);
    }
    size_t dword(DWORD v) {
      align();
      size_t p = b.size();
      b.resize(p + 4);
      std::memcpy(&b[p], &v, 4);
      return p;
    }
    // Patches bytes that already exist; the space must have been reserved with zeros() beforehand.
    void put_dword(size_t p, DWORD v) { std::memcpy(&b[p], &v, 4); }
    void put_word(size_t p, WORD v) { std::memcpy(&b[p], &v, 2); }
    size_t zeros(size_t n) {
      align();
      size_t p = b.size();
      b.resize(p + n, 0);
      return p;
    }
    // Strings are not aligned. The next zeros() pads up to a multiple of four before reserving its
    // record.
    size_t str(const std::string& s) {
      size_t p = b.size();
      b.insert(b.end(), s.begin(), s.end());
      b.push_back(0);
      return p;
    }
  };

  // The numbers are D3DXPARAMETER_TYPE values. Unsigned counts as int, half and double as float,
  // and anything unlisted as void.
  static WORD param_type(const Type& t) {
    switch (t.base) {
      case Base::bool_: return 1;
      case Base::int_:
      case Base::uint_: return 2;
      case Base::half_:
      case Base::float_:
      case Base::double_: return 3;
      case Base::sampler: return 10;
      case Base::sampler1d: return 11;
      case Base::sampler2d: return 12;
      case Base::sampler3d: return 13;
      case Base::samplercube: return 14;
      case Base::string_: return 4;
      default: return 0;
    }
  }

  // Writes a D3DXSHADER_TYPEINFO (and its members') and answers its offset.
  size_t type_info(Blob& blob, const Type& t, bool row_major) {
    size_t p = blob.zeros(16);
    WORD cls = 0;
    switch (t.shape) {
      case Shape::scalar: cls = 0; break;
      case Shape::vector: cls = 1; break;
      case Shape::matrix: cls = row_major ? 2 : 3; break;
      case Shape::object: cls = 4; break;
      case Shape::structure: cls = 5; break;
    }
    blob.put_word(p + 0, cls);
    blob.put_word(p + 2, t.shape == Shape::structure ? 0 : param_type(t));
    blob.put_word(p + 4, WORD(t.rows));
    // For a structure the column field holds the component count of one element, not of the whole
    // array.
    blob.put_word(p + 6, WORD(t.shape == Shape::structure ? type_comps(t.elem()) : t.cols));
    blob.put_word(p + 8, WORD(t.array ? t.array : 1));
    if (t.shape == Shape::structure && t.st) {
      const auto& fs = t.st->fields;
      blob.put_word(p + 10, WORD(fs.size()));
      // The member table is reserved whole before the recursion, so its entries stay contiguous
      // while names and nested type records are appended behind it.
      size_t members = blob.zeros(8 * fs.size());
      blob.put_dword(p + 12, DWORD(members));
      for (size_t i = 0; i < fs.size(); ++i) {
        size_t name = blob.str(fs[i].name);
        // A member's own row_major wins, then its column_major; with neither, it inherits the
        // packing of the enclosing type.
        size_t ti = type_info(blob, fs[i].type, fs[i].row_major || (!fs[i].column_major && row_major));
        blob.put_dword(members + 8 * i, DWORD(name));
        blob.put_dword(members + 8 * i + 4, DWORD(ti));
      }
    }
    return p;
  }

  void ctab() {
    std::vector<const Uniform*> list;
    for (const Uniform& u : low.uniforms)
      if (u.used) list.push_back(&u);
    // Sorting pointers leaves low.uniforms in its own order, which decls() still walks.
    std::sort(list.begin(), list.end(), [](const Uniform* a, const Uniform* b) { return a->name < b->name; });
    Blob blob;
    size_t head = blob.zeros(28);
    // Header and constant records are reserved first and patched later. With two constants the
    // records start at 28 and the first name at 68.
    size_t infos = blob.zeros(20 * list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      const Uniform& u = *list[i];
      size_t p = infos + 20 * i;
      blob.put_dword(p, DWORD(blob.str(u.name)));
      // Register set 3 is samplers, 2 is float4 constants.
      blob.put_word(p + 4, u.sampler ? 3 : 2);
      blob.put_word(p + 6, WORD(u.first));
      blob.put_word(p + 8, WORD(u.regs));
      bool rm = u.var->row_major || (!u.var->column_major && (target.flags & D3DXSHADER_PACKMATRIX_ROWMAJOR));
      blob.put_dword(p + 12, DWORD(type_info(blob, u.var->type, rm)));
      // Without defaults the offset stays zero from the reservation, which readers take as no
      // default value.
      if (!u.defaults.empty()) {
        size_t d = blob.zeros(u.defaults.size() * 4);
        std::memcpy(&blob.b[d], u.defaults.data(), u.defaults.size() * 4);
        blob.put_dword(p + 16, DWORD(d));
      }
    }
    size_t creator = blob.str("compat d3dx9 HLSL compiler");
    size_t profile = blob.str(target.profile);
    // The copy below reads four bytes at a time, so the size must be a multiple of four after the
    // last string.
    blob.align();
    blob.put_dword(head + 0, 28);
    blob.put_dword(head + 4, DWORD(creator));
    blob.put_dword(head + 8, target.version);
    blob.put_dword(head + 12, DWORD(list.size()));
    blob.put_dword(head + 16, DWORD(infos));
    blob.put_dword(head + 20, target.flags);
    blob.put_dword(head + 24, DWORD(profile));
    // The comment length counts the CTAB tag but not the comment token itself: a 100-byte table
    // gives 26, hence 0x001AFFFE.
    size_t dwords = 1 + blob.b.size() / 4;
    out.push_back(op_comment | DWORD(dwords << 16));
    out.push_back(0x42415443u);  // 'CTAB'
    for (size_t i = 0; i < blob.b.size(); i += 4) {
      DWORD d;
      std::memcpy(&d, &blob.b[i], 4);
      out.push_back(d);
    }
  }

  // Both are references, so the program and target must outlive the emitter.
  const Lowered& low;
  const Target& target;
  std::vector<DWORD> out;
};

}  // namespace

std::vector<DWORD> emit(const Lowered& low, const Target& target) {
  Emitter e(low, target);
  return e.run();
}

// Runs the stages in order and stops at the first that fails, returning an empty vector with the
// reasons in diag. A successful stream is never empty, since it has at least a version and an end
// token.
std::vector<DWORD> compile(const std::string& source, const std::string& file_name, const D3DXMACRO* defines,
                           LPD3DXINCLUDE include, const char* entry, const char* profile, DWORD flags,
                           Diag& diag) {
  if (diag.files.empty()) diag.files.push_back(file_name);
  Target target;
  // A null profile becomes an empty string and so ends in the invalid target error.
  std::string prof = profile ? profile : "";
  if (prof == "vs_1_1") {
    target.version = 0xFFFE0101u;
  } else if (prof == "ps_2_0") {
    target.pixel = true;
    target.version = 0xFFFF0200u;
  } else {
    diag.error_here(3523, "invalid target '" + prof + "': this compiler takes vs_1_1 and ps_2_0");
    return {};
  }
  target.profile = target.pixel ? "ps_2_0" : "vs_1_1";
  target.flags = flags;
  if (!entry || !*entry) {
    diag.error_here(3501, "no entry point given");
    return {};
  }
  std::vector<Token> toks = preprocess(source, file_name, defines, include, diag);
  if (diag.errors) return {};
  Program prog;
  parse(toks, prog, diag);
  if (diag.errors) return {};
  Func* f = check(prog, entry, target, diag);
  if (!f || diag.errors) return {};
  Lowered low;
  if (!lower(prog, f, target, low, diag)) return {};
  // Must come before emit(), which takes register numbers from low as final.
  if (!allocate(low, target, diag)) return {};
  return emit(low, target);
}

}  // namespace hlsl
