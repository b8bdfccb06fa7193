// The HLSL compiler's shared records: source positions and diagnostics,
// tokens, the syntax tree, and the stages that pass them along
// (preprocessor -> parser -> checker -> lowering -> register allocation ->
// emitter). Only compat/d3dx9 includes this.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "compat/d3dx9/d3dx9.h"

namespace hlsl {

// ---- positions and diagnostics ----
struct Loc {
  uint16_t file = 0;
  int line = 1, col = 1;
};

// Collects "FILE(LINE,COL): error XNNNN: text" lines, one per error.
// Compiling stops adding errors after a cap, so a hostile source cannot grow
// the buffer without end.
struct Diag {
  std::vector<std::string> files;
  std::string text;
  int errors = 0;
  int warnings = 0;
  void error(Loc at, int code, const std::string& msg);
  void warning(Loc at, int code, const std::string& msg);
  // An error with no position (a missing entry point, a bad profile).
  void error_here(int code, const std::string& msg);
  bool full() const { return errors >= 64; }
};

// ---- tokens ----
enum class Tok : uint8_t { end, ident, integer, floating, string, punct };

struct Token {
  Tok kind = Tok::end;
  bool space_before = false;  // for the stringizing operator
  std::vector<uint16_t> hide;  // macros that may not expand this token again
  std::string text;
  double num = 0;
  Loc loc;
};

// Runs the preprocessor over a whole source: macros from `defines` first,
// then the text. #include goes through `include` (an error when null).
// Answers the tokens with directives done and macros expanded.
std::vector<Token> preprocess(const std::string& source, const std::string& file_name, const D3DXMACRO* defines,
                              LPD3DXINCLUDE include, Diag& diag);

// ---- types ----
enum class Base : uint8_t { void_, bool_, int_, uint_, half_, float_, double_, sampler, sampler1d, sampler2d,
                            sampler3d, samplercube, struct_, string_ };
enum class Shape : uint8_t { scalar, vector, matrix, object, structure };

struct StructDef;

struct Type {
  Base base = Base::void_;
  Shape shape = Shape::scalar;
  uint8_t rows = 1, cols = 1;  // vectors: rows 1, cols n
  int array = 0;               // 0: not an array
  const StructDef* st = nullptr;

  static Type scalar(Base b) { return Type{b, Shape::scalar, 1, 1, 0, nullptr}; }
  static Type vector(Base b, int n) { return Type{b, Shape::vector, 1, uint8_t(n), 0, nullptr}; }
  static Type matrix(Base b, int r, int c) { return Type{b, Shape::matrix, uint8_t(r), uint8_t(c), 0, nullptr}; }
  bool numeric() const { return shape == Shape::scalar || shape == Shape::vector || shape == Shape::matrix; }
  bool is_sampler() const { return base >= Base::sampler && base <= Base::samplercube; }
  bool is_void() const { return base == Base::void_ && shape == Shape::scalar && !array; }
  int dim() const { return rows * cols; }  // components of one numeric element
  Type elem() const {
    Type t = *this;
    t.array = 0;
    return t;
  }
  bool operator==(const Type& o) const {
    return base == o.base && shape == o.shape && rows == o.rows && cols == o.cols && array == o.array &&
           st == o.st;
  }
  bool operator!=(const Type& o) const { return !(*this == o); }
};

struct Field {
  std::string name;
  Type type;
  std::string semantic;
  bool row_major = false, column_major = false;
  Loc loc;
};

struct StructDef {
  std::string name;
  std::vector<Field> fields;
};

std::string type_name(const Type& t);
// Components of a whole value of this type (arrays and structs flattened).
int type_comps(const Type& t);
bool is_float_base(Base b);

// ---- syntax tree ----
struct Var;
struct Func;

enum class Ex : uint8_t { literal, name, unary, binary, assign, ternary, call, construct, cast, member, index,
                          pre_inc, pre_dec, post_inc, post_dec, init_list, comma };

struct Expr {
  Ex kind;
  Loc loc;
  std::string op;    // operator text, or the call's / member's name
  double num = 0;    // literal value
  Type lit_type;     // literal's type; construct / cast target
  std::vector<std::unique_ptr<Expr>> args;
  // Filled by the checker.
  Type type;
  Var* var = nullptr;    // name
  Func* func = nullptr;  // call of a user function
  int intrinsic = -1;    // call of an intrinsic
  uint8_t swz[4] = {0, 1, 2, 3};  // member: swizzle, or matrix components (row * 4 + col)
  int nswz = 0;          // member: components of the swizzle (0: a struct field)
  int field = -1;        // member: field index
};
using ExprP = std::unique_ptr<Expr>;

enum class St : uint8_t { block, expr, decl, if_, for_, while_, do_, ret, brk, cont, discard, empty };

struct Stmt {
  St kind;
  Loc loc;
  std::vector<std::unique_ptr<Stmt>> body;  // block; for: [init]; if: [then, else]; loops: [body]
  ExprP e, e2, e3;                          // expr / condition / for's step / return value
  std::vector<Var*> vars;                   // decl
};
using StmtP = std::unique_ptr<Stmt>;

enum class Storage : uint8_t { global_uniform, global_static, local, param, entry_uniform };

struct Var {
  std::string name;
  Type type;
  Loc loc;
  Storage storage = Storage::local;
  bool is_const = false;
  bool row_major = false, column_major = false;
  bool in = true, out = false;  // parameters
  bool uniform = false;         // parameter marked uniform
  std::string semantic;
  char reg_kind = 0;  // 'c' or 's' from register(...), else 0
  int reg_index = -1;
  ExprP init;
  int id = 0;  // index in Program::vars
};

struct Func {
  std::string name;
  Type ret;
  std::string semantic;  // of the return value
  std::vector<Var*> params;
  StmtP body;  // null: a declaration only
  Loc loc;
};

struct Program {
  std::vector<std::unique_ptr<Var>> vars;
  std::vector<std::unique_ptr<Func>> funcs;
  std::vector<std::unique_ptr<StructDef>> structs;
  std::vector<Var*> globals;  // in declaration order
  Var* new_var() {
    vars.push_back(std::make_unique<Var>());
    vars.back()->id = int(vars.size() - 1);
    return vars.back().get();
  }
};

// Parses the tokens into `prog`; errors go to diag.
void parse(const std::vector<Token>& toks, Program& prog, Diag& diag);

// ---- intrinsics ----
enum Intr : int {
  i_abs, i_clamp, i_cos, i_sin, i_sincos, i_cross, i_degrees, i_radians, i_distance, i_dot, i_exp, i_exp2,
  i_floor, i_ceil, i_fmod, i_frac, i_length, i_lerp, i_lit, i_log, i_log2, i_log10, i_max, i_min, i_mul,
  i_normalize, i_pow, i_reflect, i_rsqrt, i_saturate, i_sign, i_smoothstep, i_sqrt, i_step, i_tex2D,
  i_tex2Dproj, i_tex2Dbias, i_texCUBE, i_transpose, i_all, i_any, i_round, i_trunc, i_tan, i_count
};
int intrinsic_by_name(const std::string& name);

// Checks every function and global, gives every expression its type, and
// finds the entry point. Answers it, or null after reporting why.
struct Target {
  bool pixel = false;  // ps_2_0, else vs_1_1
  DWORD version = 0;
  const char* profile = "";
  DWORD flags = 0;
};
Func* check(Program& prog, const std::string& entry, const Target& target, Diag& diag);

// ---- the lowered program ----
// Register files of operands before and after allocation.
enum class File : uint8_t { temp, input, constant, sampler, output, literal, addr };

struct RegRef {
  File file = File::temp;
  uint32_t index = 0;      // temp: virtual register; input/output: slot; constant: uniform register; literal: pool
  int32_t rel = -1;        // constant read through a0.x: the temp holding the index...
  uint8_t rel_comp = 0;    // ...and its component
  bool operator==(const RegRef& o) const {
    return file == o.file && index == o.index && rel == o.rel && (rel < 0 || rel_comp == o.rel_comp);
  }
};

struct Src {
  RegRef reg;
  uint8_t swz[4] = {0, 1, 2, 3};
  bool neg = false;
};

enum class Op : uint8_t { mov, add, mul, mad, dp3, dp4, rcp, rsq, exp, log, min, max, slt, sge, frc, expp, lit,
                          cmp, lrp, pow, texld, texldp, texldb, texkill, mova };

struct Ins {
  Op op;
  RegRef dst;
  uint8_t mask = 0xF;
  uint8_t nsrc = 0;
  bool sat = false;
  Src s[3];
};

// An input or output register with its semantic.
struct IoReg {
  int usage = 0;  // D3DDECLUSAGE
  int usage_index = 0;
  uint32_t reg = 0;   // v#/t#/oT#/oC# number, or the special output (oPos, oFog, ...)
  int type = 0;       // D3DSPR_* of the register
  uint8_t mask = 0;   // components read or written
};

struct Uniform {
  Var* var;
  std::string name;  // as the table names it
  int regs = 0;      // registers of the whole value
  int first = -1;    // allocated register
  bool used = false;
  bool sampler = false;
  std::vector<float> defaults;  // register image of the initial value, or empty
};

struct Lowered {
  std::vector<Ins> code;
  uint32_t temps = 0;  // virtual registers
  std::vector<IoReg> inputs, outputs;
  std::vector<Uniform> uniforms;
  std::vector<std::array<float, 4>> literals;  // pool registers
  std::vector<bool> pinned;                    // temps whose lanes must stay where they are
  std::vector<int> literal_reg;                // filled by allocation: c# of each pool register
};

// Whether each destination lane of the operation reads only the same lane
// of its sources (through their swizzles): such instructions may move lanes.
bool componentwise(Op op);

bool lower(Program& prog, Func* entry, const Target& target, Lowered& out, Diag& diag);

// Maps virtual registers onto r0..r11 (renumbering Ins::dst / Src::reg of
// temps) and constants onto c#/s#; refuses a program over the model's limits.
bool allocate(Lowered& low, const Target& target, Diag& diag);

// Writes the token stream with its CTAB comment.
std::vector<DWORD> emit(const Lowered& low, const Target& target);

// The whole compile: on success the token stream, else empty; diag has the lines.
std::vector<DWORD> compile(const std::string& source, const std::string& file_name, const D3DXMACRO* defines,
                           LPD3DXINCLUDE include, const char* entry, const char* profile, DWORD flags,
                           Diag& diag);

}  // namespace hlsl
