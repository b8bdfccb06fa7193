// Lowering: the checked tree of the entry point to straight-line code over
// virtual registers. Every value is a list of components, each a constant or
// one lane of a register, so swizzles, write masks, constructors and
// truncations cost nothing and constants fold as they meet. User functions
// are inlined; if/else becomes predicated assignment (a select per assigned
// value) and loops unroll while their condition folds to a constant, since
// neither model branches. A backward pass then drops what no output needs,
// and with it the uniforms only dead code read.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>

#include "compat/d3dx9/hlsl/hlsl_internal.h"

namespace hlsl {

namespace {

// Counted in push, so instructions that dead_code would later drop still use up the allowance. It
// bounds memory when unrolling and inlining multiply the code.
constexpr size_t kMaxCode = 1 << 16;      // instructions before dead-code removal
constexpr int kMaxIterations = 4096;      // of one loop
// A limit on work and not on output: nested loops multiply, so loops that each stay under
// kMaxIterations can still reach this total of 2097152 steps, even when everything folds and no
// instruction is emitted.
constexpr long kMaxSteps = 1 << 21;       // statements and expressions lowered, in all

// One scalar of a value. A konst uses v; a reg uses r, lane and neg; a sampler uses r for the
// uniform and lane for the element of a sampler array. neg has no meaning on a konst, because
// negate changes v itself.
struct Comp {
  enum K : uint8_t { konst, reg, sampler } k = konst;
  bool neg = false;
  uint8_t lane = 0;
  float v = 0;
  uint32_t r = 0;  // index into Lower::regs, or the sampler uniform
};

using Comps = std::vector<Comp>;

Comp K(float v) {
  Comp c;
  c.v = v;
  return c;
}

// Compares by value, so -0.0 matches 0 and a NaN matches nothing. Register components answer false
// even if they would hold v at run time.
bool is_k(const Comp& c, float v) { return c.k == Comp::konst && c.v == v; }
// An empty list answers true, so a caller for which a missing operand matters must test for that
// first, as reduce does.
bool all_k(const Comps& c) {
  for (const Comp& x : c)
    if (x.k != Comp::konst) return false;
  return true;
}

struct Semantic {
  std::string name;  // upper case, without the index
  int index = 0;
};

// "texcoord3" gives TEXCOORD and 3; "COLOR" gives COLOR and 0. More than five trailing digits give
// index 0, which keeps atoi within the range of int.
Semantic split_semantic(const std::string& s) {
  Semantic r;
  size_t e = s.size();
  while (e > 0 && s[e - 1] >= '0' && s[e - 1] <= '9') --e;
  for (size_t i = 0; i < e; ++i) r.name += char(std::toupper(uint8_t(s[i])));
  r.index = e < s.size() && s.size() - e < 6 ? std::atoi(s.c_str() + e) : 0;
  return r;
}

// The position in the table is the D3DDECLUSAGE number itself (POSITION 0, TEXCOORD 5, COLOR 10),
// so the order must not change. Answers -1 for a name that is not listed. The name must already be
// upper case, as split_semantic leaves it.
int vs_input_usage(const std::string& n) {
  static const char* const names[] = {"POSITION", "BLENDWEIGHT", "BLENDINDICES", "NORMAL",   "PSIZE",
                                      "TEXCOORD", "TANGENT",     "BINORMAL",     "TESSFACTOR", "POSITIONT",
                                      "COLOR",    "FOG",         "DEPTH",        "SAMPLE"};
  for (int i = 0; i < 14; ++i)
    if (n == names[i]) return i;
  return -1;
}

// D3DSPR register types.
enum : int { spr_temp = 0, spr_input = 1, spr_const = 2, spr_addr = 3, spr_texture = 3, spr_rastout = 4,
             // The address register and the texture register share the number 3; the kind of
             // shader decides which of them it means.
             spr_attrout = 5, spr_texcrdout = 6, spr_colorout = 8, spr_depthout = 9, spr_sampler = 10 };

// Holds the state of lowering one shader. vals maps a variable to its current components; an
// assignment replaces the list there and leaves registers alone, so components handed out earlier
// stay valid. Expressions return such lists and instructions are made only where an operation
// cannot fold. Because the code is straight-line, a result made once can be read by anything after
// it, which is what lets the tables of earlier results work.
class Lower {
 public:
  Lower(Program& p, const Target& t, Lowered& o, Diag& d) : prog(p), target(t), out(o), diag(d) {}

  // An inlined call, and an unrolled loop, with their predicates.
  struct Frame {
    // ret holds the value merged from the return statements met so far, and has_ret tells whether
    // there was one. Without one, the readers of the frame use zeros.
    Func* func = nullptr;
    Comps ret;
    bool has_ret = false;
    // 1.0 while the call has not returned. For an inlined call it starts as the caller's predicate
    // instead of 1, so the body's stores are masked by what masks the call.
    Comp alive = K(1);
  };
  struct Loop {
    // alive falls to 0 at a break and stays there for the remaining passes. cont falls at a
    // continue and goes back to 1 for the next pass.
    Comp alive = K(1);
    Comp cont = K(1);
  };


  // The order matters. Uniforms are registered before any initialiser is evaluated, since an
  // expression may read them. Outputs are bound after the body, from the final values. mark_used
  // comes last because it renumbers relative indices that dead_code and forward_moves still look
  // up in regs. Each stage stops on errors, as later ones rely on complete tables.
  bool run(Func* entry) {
    // Uniforms: the globals first, then the entry point's uniform parameters.
    for (Var* g : prog.globals)
      if (g->storage == Storage::global_uniform && (g->type.numeric() || g->type.is_sampler() ||
                                                    g->type.shape == Shape::structure))
        add_uniform(g, g->name);
    // The "$" keeps an entry point parameter apart from a global of the same name in the uniform
    // list.
    for (Var* p : entry->params)
      if (p->uniform) add_uniform(p, "$" + p->name);
    for (size_t u = 0; u < out.uniforms.size(); ++u) uniform_default(int(u));
    if (diag.errors) return false;
    // Statics take their initial values.
    for (Var* g : prog.globals)
      if (g->storage == Storage::global_static) init_var(g);
    if (diag.errors) return false;
    bind_inputs(entry);
    if (diag.errors) return false;
    Frame f;
    f.func = entry;
    // frames holds plain pointers, so a frame must be popped before it goes out of scope. f itself
    // is still read after the pop, by bind_outputs.
    frames.push_back(&f);
    stmt(entry->body.get());
    frames.pop_back();
    if (diag.errors) return false;
    bind_outputs(entry, f);
    if (diag.errors) return false;
    // Dead code goes first: a copy is forwarded only if its source is read exactly once, and a
    // read from a dead instruction would spoil that count.
    if (!(target.flags & D3DXSHADER_SKIPOPTIMIZATION)) {
      dead_code();
      forward_moves();
    }
    // The pool stops at 512 registers, so the message then speaks of more than 512 * 4 = 2048
    // values.
    if (literal_overflow) {
      diag.error_here(5589, "the shader needs more than " + std::to_string(out.literals.size() * 4) +
                                " literal values; " + target.profile + " has " +
                                std::to_string(target.pixel ? 32 : 256) + " constant registers");
      return false;
    }
    // Checked after dead code is gone, so with optimisation on, a texture read whose result is
    // unused does not count towards the depth.
    if (target.pixel && !dependent_reads_ok()) return false;
    mark_used();
    out.temps = temps;
    return !diag.errors;
  }

 private:
  // ---- registers and instructions ----
  uint32_t reg_of(const RegRef& r) {
    // Gives equal references the same index, so two components read the same register exactly when
    // their r values match; one_source and fit_ports depend on it. rel_comp enters the key only
    // for a relative read, in line with RegRef's own comparison.
    auto key = std::make_tuple(int(r.file), r.index, r.rel, r.rel >= 0 ? int(r.rel_comp) : 0);
    auto [it, fresh] = reg_index.try_emplace(key, uint32_t(regs.size()));
    if (fresh) regs.push_back(r);
    return it->second;
  }
  // Answers an index into regs, not the virtual register number. With five entries in regs and two
  // temps among them, the new temp has number 2 but the result is 5. pinned_temps grows with the
  // temp count and is indexed by the virtual number.
  uint32_t new_temp(bool pinned = false) {
    RegRef r;
    r.file = File::temp;
    r.index = temps++;
    pinned_temps.push_back(pinned);
    regs.push_back(r);
    return uint32_t(regs.size() - 1);
  }

  bool too_big() {
    if (out.code.size() < kMaxCode) return false;
    // The flag keeps this to one message, however many more pushes are refused.
    if (!code_overflow) diag.error(cur_loc, 5608, "the shader is too large to compile");
    code_overflow = true;
    return true;
  }

  // The literal pool register holding all of `vals`, as a source.
  Src literal(const float* vals, int n) {
    // Finds the distinct values wanted, then the first pool register that holds them or has room
    // for the missing ones. If register 0 holds 0, 1, 2 and the request is {1, 5}, one value is
    // missing, 5 goes to lane 3 and the swizzle starts 1, 3. Values compare by their bits, so 0.0
    // and -0.0 take separate lanes and a NaN finds itself again.
    auto& pool = out.literals;
    auto& used = literal_used;
    float need[4];
    int nn = 0;
    for (int i = 0; i < n; ++i) {
      bool dup = false;
      for (int j = 0; j < nn; ++j) dup = dup || std::memcmp(&need[j], &vals[i], 4) == 0;
      if (!dup) need[nn++] = vals[i];
    }
    int pick = -1;
    for (size_t p = 0; p < pool.size() && pick < 0; ++p) {
      int missing = 0;
      for (int j = 0; j < nn; ++j) {
        bool have = false;
        for (int l = 0; l < used[p]; ++l) have = have || std::memcmp(&pool[p][l], &need[j], 4) == 0;
        missing += !have;
      }
      if (used[p] + missing <= 4) pick = int(p);
    }
    if (pick < 0 && pool.size() >= 512) {
      // Far past any model's constants: allocation refuses the shader with
      // the count; the pool stops growing here.
      pick = 0;
      // Lowering carries on with wrong lanes from here, which does no harm because a non-zero
      // count makes run fail with an error.
      ++literal_overflow;
    }
    if (pick < 0) {
      pool.push_back({0, 0, 0, 0});
      used.push_back(0);
      pick = int(pool.size() - 1);
    }
    Src s;
    for (int i = 0; i < n; ++i) {
      int lane = -1;
      for (int l = 0; l < used[pick]; ++l)
        if (std::memcmp(&pool[pick][l], &vals[i], 4) == 0) lane = l;
      if (lane < 0 && used[pick] == 4) lane = 0;  // only past the pool's cap
      if (lane < 0) {
        lane = used[pick]++;
        pool[pick][lane] = vals[i];
      }
      s.swz[i] = uint8_t(lane);
    }
    // Repeats the last lane in the unused places, so a single value becomes a replicated swizzle
    // that any destination lane can read.
    for (int i = n; i < 4; ++i) s.swz[i] = s.swz[n - 1];
    RegRef r;
    r.file = File::literal;
    r.index = uint32_t(pick);
    s.reg = r;
    return s;
  }

  // Whether the components (n of them) read as one source.
  bool one_source(const Comp* c, int n) const {
    // Up to four constants count as one source whatever their values, since literal puts them in
    // one pool register. Register components must share register and sign, because a source has
    // one negate flag, but their lanes may be in any order. Samplers never qualify.
    if (c[0].k == Comp::konst) {
      for (int i = 1; i < n; ++i)
        if (c[i].k != Comp::konst) return false;
      return true;
    }
    for (int i = 1; i < n; ++i)
      if (c[i].k != Comp::reg || c[i].r != c[0].r || c[i].neg != c[0].neg) return false;
    return c[0].k == Comp::reg;
  }

  // Needs a list for which one_source holds, with n from 1 to 4: the register and the sign are
  // taken from c[0] alone. For constants the call also adds to the literal pool.
  Src src_of(const Comp* c, int n) {
    if (c[0].k == Comp::konst) {
      float v[4];
      for (int i = 0; i < n; ++i) v[i] = c[i].v;
      return literal(v, n);
    }
    Src s;
    s.reg = regs[c[0].r];
    s.neg = c[0].neg;
    for (int i = 0; i < n; ++i) s.swz[i] = c[i].lane;
    for (int i = n; i < 4; ++i) s.swz[i] = c[n - 1].lane;
    return s;
  }

  // Copies mixed components into a fresh register (a mov per source register).
  static std::string key_of(const Comps& c, bool pinned) {
    // A byte image of the list that takes in each field of Comp, so equal keys mean equal lists.
    // The leading letter keeps pinned copies apart from others: a request for a pinned register
    // must not be answered with one whose lanes may move.
    std::string k(1, pinned ? 'p' : 'u');
    for (const Comp& x : c) {
      k.push_back(char(x.k));
      k.push_back(char(x.neg));
      k.push_back(char(x.lane));
      k.append(reinterpret_cast<const char*>(&x.v), 4);
      k.append(reinterpret_cast<const char*>(&x.r), 4);
    }
    return k;
  }

  // Values never change once made, so a list of components gathered once
  // is reused.
  Comps materialize(const Comps& c, bool pinned = false) {
    // The cached register was written earlier in straight-line code, so it holds its value at any
    // later point. A caller that needs the instructions emitted again must use gather, as
    // write_output does.
    std::string key = key_of(c, pinned);
    auto hit = gathered.find(key);
    if (hit != gathered.end()) return hit->second;
    Comps r = gather(c, pinned);
    gathered.emplace(std::move(key), r);
    return r;
  }

  // Emits its moves on each call. A list longer than four is cut into groups of four, each in a
  // register of its own, so the result can span several registers.
  Comps gather(const Comps& c, bool pinned) {
    if (c.size() > 4) {
      Comps r;
      for (size_t at = 0; at < c.size(); at += 4) {
        Comps part(c.begin() + long(at), c.begin() + long(std::min(c.size(), at + 4)));
        for (const Comp& x : gather(part, pinned)) r.push_back(x);
      }
      return r;
    }
    uint32_t t = new_temp(pinned);
    int n = int(c.size());
    std::vector<bool> done(n, false);
    for (int i = 0; i < n; ++i) {
      if (done[i]) continue;
      Ins ins;
      ins.op = Op::mov;
      ins.dst = regs[t];
      ins.mask = 0;
      ins.nsrc = 1;
      Comp lanes[4];
      // Collects the lanes that one mov can fill: the constants together, or the components of one
      // register with one sign. {a.x, 0, a.y, 1} becomes two moves, the first writing lanes 0 and
      // 2 from a, the second lanes 1 and 3 from a literal.
      for (int j = i; j < n; ++j) {
        if (done[j]) continue;
        bool same = c[j].k == Comp::konst ? c[i].k == Comp::konst
                                          : (c[i].k == Comp::reg && c[j].r == c[i].r && c[j].neg == c[i].neg);
        if (!same) continue;
        done[j] = true;
        ins.mask |= uint8_t(1 << j);
        lanes[j] = c[j];
      }
      // The source swizzle is indexed by destination lane.
      Comp packed[4];
      int k = 0;
      for (int j = 0; j < 4; ++j)
        if (ins.mask & (1 << j)) packed[k++] = lanes[j];
      Src s = src_of(packed, k);
      Src lane_src = s;
      k = 0;
      // Spreads the packed swizzle over the destination lanes. For a.x and a.y going to lanes 0
      // and 2 the packed form is 0, 1 and the result is 0, 0, 1, 0; lanes outside the mask repeat
      // the first entry and are not read.
      for (int j = 0; j < 4; ++j) lane_src.swz[j] = (ins.mask & (1 << j)) ? s.swz[k++] : s.swz[0];
      ins.s[0] = lane_src;
      push(ins);
    }
    Comps r(n);
    for (int i = 0; i < n; ++i) {
      r[i].k = Comp::reg;
      r[i].r = t;
      r[i].lane = uint8_t(i);
    }
    return r;
  }

  // Past the cap the instruction is dropped without a sign to the caller, so code that patches
  // what it has just pushed must look at code_overflow first.
  void push(const Ins& ins) {
    if (too_big()) return;
    out.code.push_back(ins);
  }

  // Distinct registers of one file an instruction may read: vs_1_1 reads
  // one constant and one input register; ps_2_0 two constants, one t# and
  // one v#.
  int port_limit(File f) const {
    if (f == File::constant) return target.pixel ? 2 : 1;
    if (f == File::input) return 1;
    // An instruction has at most three sources, so this is no limit at all.
    return 3;
  }

  // Sources of one instruction, respecting the read ports: a register file
  // read through more distinct registers than it has ports gets the extra
  // operands copied to temporaries first.
  void fit_ports(std::vector<Comps*>& args) {
    // Lists that are not one source are skipped, because the callers copy them to a temp
    // afterwards anyway. The first registers met keep their ports and later ones move to temps.
    // Another pass then looks at the changed lists, and the work ends when a pass changes nothing.
    for (int pass = 0; pass < 3; ++pass) {
      struct Port {
        File file;
        uint32_t kind, id;
      };
      std::vector<Port> seen;
      bool changed = false;
      for (Comps* a : args) {
        if (!one_source(a->data(), int(a->size()))) continue;
        const Comp& c0 = (*a)[0];
        Port p;
        if (c0.k == Comp::konst) {
          // Literals count by the pool register they will be read from.
          p = {File::constant, 1, src_of(a->data(), int(a->size())).reg.index};
        } else {
          const RegRef& r = regs[c0.r];
          File f = r.file == File::literal ? File::constant : r.file;
          // For inputs the kind is the register type stored in the high half of the index, so a v#
          // and a t# are counted apart. For constants the kind is 0 here and 1 for literals, so
          // their ids, which index different tables, cannot be confused.
          p = {f, f == File::input ? (r.index >> 16) : 0, c0.r};
        }
        int distinct = 0;
        bool dup = false;
        for (const Port& s : seen)
          if (s.file == p.file && (p.file != File::input || s.kind == p.kind)) {
            ++distinct;
            dup = dup || (s.kind == p.kind && s.id == p.id);
          }
        // In vs_1_1 an add of two different uniform registers finds one already seen against a
        // limit of 1, so the second is copied to a temp. Reading the same register twice takes one
        // port.
        if (!dup && distinct >= port_limit(p.file)) {
          *a = materialize(*a);
          changed = true;
          continue;
        }
        seen.push_back(p);
      }
      if (!changed) break;
    }
  }

  // Evaluates an operation on constants. rsq, log and pow take the absolute value of their first
  // operand, as the instructions do. The dot products are summed in reduce, and operations that
  // never arrive here with constants fall to the default.
  static float fold(Op op, float a, float b, float c) {
    switch (op) {
      case Op::mov: return a;
      case Op::add: return a + b;
      case Op::mul: return a * b;
      case Op::mad: return a * b + c;
      case Op::rcp: return a == 1.0f ? 1.0f : 1.0f / a;
      case Op::rsq: return a == 1.0f ? 1.0f : 1.0f / std::sqrt(std::fabs(a));
      case Op::exp: return std::exp2(a);
      case Op::log: return a == 0.0f ? -INFINITY : std::log2(std::fabs(a));
      case Op::min: return a < b ? a : b;
      case Op::max: return a >= b ? a : b;
      case Op::slt: return a < b ? 1.0f : 0.0f;
      case Op::sge: return a >= b ? 1.0f : 0.0f;
      case Op::frc: return a - std::floor(a);
      case Op::cmp: return a >= 0 ? b : c;
      case Op::lrp: return a * (b - c) + c;
      case Op::pow: return std::pow(std::fabs(a), b);
      default: return 0;
    }
  }

  // A component-wise operation over `n` lanes; arguments of one component
  // are splatted. Folds lanes whose inputs are all constants.
  Comps op(Op o, int n, Comps a, Comps b = {}, Comps c = {}, bool sat = false) {
    Comps* args[3] = {&a, &b, &c};
    // The number of operands is read from which lists are empty, so a call with a third operand
    // must also give the second.
    int nargs = c.empty() ? (b.empty() ? 1 : 2) : 3;
    for (int i = 0; i < nargs; ++i)
      if (args[i]->size() == 1 && n > 1) args[i]->assign(n, (*args[i])[0]);
    if (n > 4) {
      // Matrices go up to four lanes at a time, the lanes of a group read
      // from the same registers (a column-major matrix by its columns).
      Comps r(static_cast<size_t>(n));
      std::vector<bool> done(size_t(n), false);
      // Constants match whatever their values, as four of them fit one literal register.
      auto same = [&](int i, int j) {
        for (int k = 0; k < nargs; ++k) {
          const Comp &x = (*args[k])[size_t(i)], &y = (*args[k])[size_t(j)];
          if (x.k != y.k || (x.k == Comp::reg && (x.r != y.r || x.neg != y.neg))) return false;
        }
        return true;
      };
      // Components are flattened by rows, so in a column-major 4x4 uniform the lanes 0, 4, 8 and
      // 12 share a register and form the first group. Each group goes through op again with at
      // most four lanes, and its results return to their original places.
      for (int i = 0; i < n; ++i) {
        if (done[size_t(i)]) continue;
        std::vector<int> lanes{i};
        for (int j = i + 1; j < n && lanes.size() < 4; ++j)
          if (!done[size_t(j)] && same(i, j)) lanes.push_back(j);
        Comps part[3];
        for (int l : lanes) {
          done[size_t(l)] = true;
          for (int k = 0; k < nargs; ++k) part[k].push_back((*args[k])[size_t(l)]);
        }
        Comps got = op(o, int(lanes.size()), part[0], part[1], part[2], sat);
        for (size_t q = 0; q < lanes.size(); ++q) r[size_t(lanes[q])] = got[q];
      }
      return r;
    }
    Comps r(n);
    bool all_const = true;
    for (int l = 0; l < n; ++l)
      for (int i = 0; i < nargs; ++i) all_const = all_const && (*args[i])[l].k == Comp::konst;
    if (all_const) {
      for (int l = 0; l < n; ++l) {
        float v[3] = {0, 0, 0};
        for (int i = 0; i < nargs; ++i) v[i] = (*args[i])[l].v;
        float x = fold(o, v[0], v[1], v[2]);
        if (sat) x = std::min(1.0f, std::max(0.0f, x));
        r[l] = K(x);
      }
      return r;
    }
    // Identities that need no instruction.
    if (!sat) {
      // These rewrites give up an instruction only when nothing is to be clamped, since a
      // saturating operation still changes its input. Negation is free because a source carries a
      // sign flag. The mad cases call op again, so the simpler operation gets its own chance to
      // vanish.
      auto every = [&](int arg, float v) {
        for (int l = 0; l < n; ++l)
          if (!is_k((*args[arg])[l], v)) return false;
        return true;
      };
      if (o == Op::mov) return a;
      if (o == Op::add && every(1, 0)) return a;
      if (o == Op::add && every(0, 0)) return b;
      if (o == Op::mul && every(1, 1)) return a;
      if (o == Op::mul && every(0, 1)) return b;
      if (o == Op::mul && every(1, -1)) return negate(a);
      if (o == Op::mul && every(0, -1)) return negate(b);
      if (o == Op::mad && every(1, 1)) return op(Op::add, n, a, c);
      if (o == Op::mad && every(0, 1)) return op(Op::add, n, b, c);
      if (o == Op::mad && every(2, 0)) return op(Op::mul, n, a, b);
      if (o == Op::mad && (every(0, 0) || every(1, 0))) return c;
      // By IEEE rules 0 times infinity or NaN is not 0, so this product is folded only when
      // strictness was not asked for.
      if (o == Op::mul && !(target.flags & D3DXSHADER_IEEE_STRICTNESS) && (every(0, 0) || every(1, 0)))
        return Comps(n, K(0));
    }
    // The same operation on the same values was made before: reuse it.
    std::string key = value_key(o, sat, {&a, &b, &c}, nargs);
    auto hit = computed.find(key);
    if (hit != computed.end()) return hit->second;
    std::vector<Comps*> list(args, args + nargs);
    fit_ports(list);
    for (int i = 0; i < nargs; ++i)
      if (!one_source(args[i]->data(), n)) *args[i] = materialize(*args[i]);
    uint32_t t = new_temp();
    Ins ins;
    ins.op = o;
    ins.dst = regs[t];
    // The results fill the lanes from x upwards: three of them give mask 7.
    ins.mask = uint8_t((1 << n) - 1);
    ins.nsrc = uint8_t(nargs);
    ins.sat = sat;
    for (int i = 0; i < nargs; ++i) ins.s[i] = src_of(args[i]->data(), n);
    push(ins);
    for (int l = 0; l < n; ++l) {
      r[l].k = Comp::reg;
      r[l].r = t;
      r[l].lane = uint8_t(l);
    }
    computed.emplace(std::move(key), r);
    return r;
  }

  // The operation, the saturate flag, then each operand's key closed by a bar. nargs is needed
  // because op passes pointers to all three lists, used or not. op and reduce share the table
  // these keys index.
  std::string value_key(Op o, bool sat, std::initializer_list<const Comps*> args, int nargs) {
    std::string k;
    k.push_back(char(o));
    k.push_back(char(sat));
    int i = 0;
    for (const Comps* a : args) {
      if (i++ >= nargs) break;
      k += key_of(*a, false);
      k.push_back('|');
    }
    return k;
  }

  // Compares constants by bits, so a NaN equals itself. With the ordinary comparison, loop would
  // take an untouched NaN for a variable changed by the step.
  static bool same_comps(const Comps& a, const Comps& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i].k != b[i].k || a[i].neg != b[i].neg || a[i].lane != b[i].lane || a[i].r != b[i].r ||
          std::memcmp(&a[i].v, &b[i].v, 4) != 0)
        return false;
    return true;
  }

  // Costs no instruction. Negating twice brings back the original list, so the tables of earlier
  // results still match it.
  static Comps negate(Comps a) {
    for (Comp& c : a) {
      if (c.k == Comp::konst)
        c.v = -c.v;
      else
        c.neg = !c.neg;
    }
    return a;
  }

  // An instruction whose result is one value (dp3, dp4, and the scalar
  // ones): written to one lane of a register per call.
  Comp reduce(Op o, const Comps& a, const Comps& b = {}, uint32_t into = UINT32_MAX, int lane = 0) {
    // A fourth lane of zero on either side makes a dp4 a dp3.
    if (o == Op::dp4 && a.size() == 4 && b.size() == 4 && (is_k(a[3], 0) || is_k(b[3], 0))) o = Op::dp3;
    // The number of components each operand supplies: the dot products read three or four, other
    // operations one. Shorter operands are padded with 0, and y stays empty for an operation with
    // a single operand.
    int n = o == Op::dp3 ? 3 : o == Op::dp4 ? 4 : 1;
    Comps x = a, y = b;
    x.resize(n, K(0));
    if (!b.empty()) y.resize(n, K(0));
    if (all_k(x) && (y.empty() || all_k(y))) {
      if (o == Op::dp3 || o == Op::dp4) {
        float s = 0;
        for (int i = 0; i < n; ++i) s += x[i].v * y[i].v;
        return K(s);
      }
      return K(fold(o, x[0].v, y.empty() ? 0 : y[0].v, 0));
    }
    std::string key = value_key(o, false, {&x, &y}, y.empty() ? 1 : 2);
    auto hit = computed.find(key);
    // The earlier result may sit in another register than `into`. Callers must read the register
    // and lane from the returned component and not assume that `into` was written.
    if (hit != computed.end()) return hit->second[0];
    std::vector<Comps*> list{&x};
    if (!y.empty()) list.push_back(&y);
    fit_ports(list);
    if (!one_source(x.data(), n)) x = materialize(x);
    if (!y.empty() && !one_source(y.data(), n)) y = materialize(y);
    // `into` lets several calls write different lanes of one register, each with its own
    // single-bit mask.
    uint32_t t = into == UINT32_MAX ? new_temp() : into;
    Ins ins;
    ins.op = o;
    ins.dst = regs[t];
    ins.mask = uint8_t(1 << lane);
    ins.nsrc = y.empty() ? 1 : 2;
    ins.s[0] = src_of(x.data(), n);
    if (n == 1) std::fill(ins.s[0].swz, ins.s[0].swz + 4, ins.s[0].swz[0]);
    if (!y.empty()) {
      ins.s[1] = src_of(y.data(), n);
      if (n == 1) std::fill(ins.s[1].swz, ins.s[1].swz + 4, ins.s[1].swz[0]);
    }
    push(ins);
    Comp r;
    r.k = Comp::reg;
    r.r = t;
    r.lane = uint8_t(lane);
    computed.emplace(std::move(key), Comps{r});
    return r;
  }

  // One reduction per lane, the results in the lanes of one register.
  Comps reduce_each(Op o, const std::vector<Comps>& as, const std::vector<Comps>& bs) {
    // Three reductions land in x, y and z of one temp, so a later instruction can read them as one
    // source. A single result leaves the choice of register to reduce.
    uint32_t t = as.size() > 1 ? new_temp() : UINT32_MAX;
    Comps r;
    for (size_t i = 0; i < as.size(); ++i)
      r.push_back(reduce(o, as[i], bs.empty() ? Comps{} : bs[i], t, t == UINT32_MAX ? 0 : int(i)));
    return r;
  }

  // For operations that yield one value per instruction: a three-component input costs three
  // instructions. A second operand of one component serves each lane.
  Comps per_lane(Op o, const Comps& a, const Comps& b = {}) {
    std::vector<Comps> as, bs;
    for (size_t i = 0; i < a.size(); ++i) {
      as.push_back({a[i]});
      if (!b.empty()) bs.push_back({b.size() == 1 ? b[0] : b[i]});
    }
    return reduce_each(o, as, bs);
  }

  // ---- arithmetic helpers ----
  int width(const Comps& a, const Comps& b) { return int(std::max(a.size(), b.size())); }
  Comps add(const Comps& a, const Comps& b) { return op(Op::add, width(a, b), a, b); }
  Comps sub(const Comps& a, const Comps& b) { return op(Op::add, width(a, b), a, negate(b)); }
  Comps mul(const Comps& a, const Comps& b) { return op(Op::mul, width(a, b), a, b); }
  Comps mad(const Comps& a, const Comps& b, const Comps& c) {
    return op(Op::mad, int(std::max({a.size(), b.size(), c.size()})), a, b, c);
  }
  Comps vmin(const Comps& a, const Comps& b) { return op(Op::min, width(a, b), a, b); }
  Comps vmax(const Comps& a, const Comps& b) { return op(Op::max, width(a, b), a, b); }
  // 1 / (1 / x) is x: lengths made by rcp(rsq(...)) divide for free.
  Comps rcp(const Comps& a) {
    // Looks up each component on its own and computes just the ones not found. sqrt_(d) makes t =
    // rsq(d) and u = rcp(t), and records that u inverts t; a later division by u then multiplies
    // by t without another rcp. Negated components are left out because the key does not hold the
    // sign.
    Comps r(a.size()), rest;
    std::vector<size_t> at;
    for (size_t i = 0; i < a.size(); ++i) {
      auto hit = a[i].k == Comp::reg && !a[i].neg ? reciprocal.find(comp_key(a[i])) : reciprocal.end();
      if (hit != reciprocal.end()) {
        r[i] = hit->second;
      } else {
        rest.push_back(a[i]);
        at.push_back(i);
      }
    }
    Comps got = per_lane(Op::rcp, rest);
    for (size_t j = 0; j < at.size(); ++j) {
      r[at[j]] = got[j];
      if (got[j].k == Comp::reg && rest[j].k == Comp::reg && !rest[j].neg)
        reciprocal.emplace(comp_key(got[j]), rest[j]);
    }
    return r;
  }
  // The lane takes the low two bits, so each lane of each register has its own key. Meant for
  // register components alone.
  static uint64_t comp_key(const Comp& c) { return (uint64_t(c.r) << 2) | c.lane; }
  Comps rsq(const Comps& a) { return per_lane(Op::rsq, a); }
  Comps splat(const Comps& a, int n) { return a.size() == 1 ? Comps(n, a[0]) : a; }

  // 1.0 where a >= b, else 0.0.
  Comps ge(const Comps& a, const Comps& b) {
    int n = width(a, b);
    if (!target.pixel) return op(Op::sge, n, a, b);
    // A pixel shader has cmp in place of sge: it picks the second operand where the first is at or
    // above 0, so a - b >= 0 gives 1 and otherwise 0. lt uses the same difference with the two
    // results swapped.
    return op(Op::cmp, n, sub(a, b), {K(1)}, {K(0)});
  }
  Comps lt(const Comps& a, const Comps& b) {
    int n = width(a, b);
    if (!target.pixel) return op(Op::slt, n, a, b);
    return op(Op::cmp, n, sub(a, b), {K(0)}, {K(1)});
  }
  Comps eq(const Comps& a, const Comps& b) {
    int n = width(a, b);
    // Both a >= b and b >= a hold just when the two are equal, so the product of the two flags is
    // the answer.
    if (!target.pixel) return mul(ge(a, b), ge(b, a));
    Comps d = sub(a, b);
    // -(d * d) reaches 0 only when d is 0. A difference of 0.5 gives -0.25 and so 0.0; no
    // difference gives 1.0.
    return op(Op::cmp, n, negate(mul(d, d)), {K(1)}, {K(0)});
  }
  // Takes flags of exactly 0.0 or 1.0; another number would not come out as a flag. to_bool makes
  // such flags out of ordinary numbers.
  Comps not01(const Comps& a) { return sub({K(1)}, a); }
  Comps to_bool(const Comps& a) { return not01(eq(a, {K(0)})); }

  // p ? a : b, lane by lane, for p of 0.0 / 1.0 values.
  Comps select(const Comps& p, const Comps& a, const Comps& b) {
    int n = int(std::max({p.size(), a.size(), b.size()}));
    Comps pp = splat(p, n), aa = splat(a, n), bb = splat(b, n);
    // A known predicate picks each lane without an instruction, even when its lanes differ. The
    // next test does the same for equal arms, which is common when an assignment leaves a value as
    // it was.
    if (all_k(pp)) {
      Comps r(n);
      for (int i = 0; i < n; ++i) r[i] = pp[i].v != 0 ? aa[i] : bb[i];
      return r;
    }
    bool same = true;
    for (int i = 0; i < n; ++i)
      same = same && aa[i].k == bb[i].k && aa[i].neg == bb[i].neg && aa[i].lane == bb[i].lane &&
             aa[i].r == bb[i].r && aa[i].v == bb[i].v;
    if (same) return aa;
    // cmp tests for at or above 0, so the predicate is negated and the arms are swapped: p = 1
    // gives -1 and picks a, p = 0 gives zero and picks b.
    if (target.pixel) return op(Op::cmp, n, negate(pp), bb, aa);
    // p * (a - b) + b: p = 1 leaves a and p = 0 leaves b.
    return mad(pp, sub(aa, bb), bb);
  }

  Comps frac(const Comps& a) {
    if (target.pixel) return op(Op::frc, int(a.size()), a);
    // vs_1_1: expp writes the fraction of its source to .y.
    Comps r;
    for (const Comp& c : a) {
      if (c.k == Comp::konst) {
        r.push_back(K(c.v - std::floor(c.v)));
        continue;
      }
      Comps x{c};
      std::vector<Comps*> list{&x};
      fit_ports(list);
      // Pinned because expp leaves the fraction in y: neither forwarding nor allocation may move
      // it to another lane. For the same reason each component needs its own instruction and
      // register.
      uint32_t t = new_temp(true);
      Ins ins;
      ins.op = Op::expp;
      ins.dst = regs[t];
      ins.mask = 2;
      ins.nsrc = 1;
      ins.s[0] = src_of(x.data(), 1);
      std::fill(ins.s[0].swz, ins.s[0].swz + 4, ins.s[0].swz[0]);
      push(ins);
      Comp y;
      y.k = Comp::reg;
      y.r = t;
      y.lane = 1;
      r.push_back(y);
    }
    return r;
  }
  // The fraction is measured from the floor, so it is never negative: -1.25 has fraction 0.75 and
  // gives -2.
  Comps floor_(const Comps& a) { return sub(a, frac(a)); }
  Comps trunc_(const Comps& a) {
    // Rounds toward zero by taking the floor for values at or above 0 and the ceiling below. For
    // -1.25 the floor is -2, the ceiling is -floor(1.25) = -1, and the select takes -1.
    Comps f = floor_(a);
    Comps c = negate(floor_(negate(a)));
    return select(ge(a, {K(0)}), f, c);
  }
  Comps dot(const Comps& a, const Comps& b) {
    // A longer operand is cut to the shorter one. Two components take a mul and a mad, and the dp
    // instructions start at three.
    size_t n = std::min(a.size(), b.size());
    if (n == 1) return mul({a[0]}, {b[0]});
    if (n == 2) return mad({a[1]}, {b[1]}, mul({a[0]}, {b[0]}));
    return {reduce(n == 3 ? Op::dp3 : Op::dp4, Comps(a.begin(), a.begin() + long(n)),
                   Comps(b.begin(), b.begin() + long(n)))};
  }
  // Folding gives the right answer at zero too: rsq(0) is infinity, and 1 / infinity is 0.
  Comps sqrt_(const Comps& a) { return rcp(rsq(a)); }
  Comps saturate(const Comps& a) {
    // A pixel shader clamps through the saturate modifier on a mov, which forward_moves can later
    // fold into the instruction that made the value. A vertex shader gets an explicit max and min.
    if (target.pixel) return op(Op::mov, int(a.size()), a, {}, {}, true);
    return vmin(vmax(a, {K(0)}), {K(1)});
  }
  Comps exp2_(const Comps& a) { return per_lane(Op::exp, a); }
  Comps log2_(const Comps& a) { return per_lane(Op::log, a); }
  Comps pow_(const Comps& a, const Comps& b) {
    int n = width(a, b);
    Comps aa = splat(a, n), bb = splat(b, n);
    if (target.pixel) return per_lane(Op::pow, aa, bb);
    // a^b as 2^(b * log2(a)): for 2 and 3 the log is 1, the product 3 and the result 8.
    return exp2_(mul(bb, log2_(aa)));
  }
  // sin of x by a reduction to [-pi, pi) and an odd polynomial.
  Comps sin_(const Comps& x) {
    const float two_pi = 6.28318530717958647692f;
    // Adding a half turn before the fraction and taking pi off afterwards centres the range on
    // zero. For x = 3pi/2 the turns are 0.75 + 0.5 = 1.25, the fraction 0.25, and y = pi/2 - pi =
    // -pi/2, whose sine is -1.
    Comps y = mad(frac(mad(x, {K(1.0f / two_pi)}, {K(0.5f)})), {K(two_pi)}, {K(-3.14159265358979323846f)});
    Comps y2 = mul(y, y);
    // y = x less whole turns; sin(y) = y - y^3/3! + ... - y^15/15!.
    static const float c[] = {-7.6471637318198164759e-13f, 1.6059043836821614599e-10f, -2.5052108385441718775e-8f,
                              2.7557319223985890653e-6f,   -1.9841269841269841270e-4f, 8.3333333333333333333e-3f,
                              -1.6666666666666666667e-1f,  1.0f};
    // Horner's scheme in y squared, from the highest power down, one mad per coefficient. The last
    // multiplication by y makes the polynomial odd.
    Comps p = {K(c[0])};
    for (int i = 1; i < 8; ++i) p = mad(p, y2, {K(c[i])});
    return mul(p, y);
  }
  Comps cos_(const Comps& x) { return sin_(add(x, {K(1.57079632679489661923f)})); }

  // ---- types and conversions ----
  Comps convert(const Comps& v, const Type& from, const Type& to) {
    // Arrays and non-numeric values pass through unchanged, apart from a scalar given to a
    // structure, which fills its components.
    if (from == to || !to.numeric() || !from.numeric() || to.array || from.array) {
      if (to.shape == Shape::structure && from.shape == Shape::scalar) return Comps(type_comps(to), v[0]);
      return v;
    }
    Comps r;
    if (from.shape == Shape::scalar) {
      r.assign(to.dim(), v[0]);
    } else if (from.shape == Shape::matrix && to.shape == Shape::matrix) {
      // Keeps the top left corner. From 4x4 to 3x3 the source components are 0, 1, 2, 4, 5, 6, 8,
      // 9, 10, which is why the source's column count is the stride. The target must not be larger
      // than the source.
      for (int i = 0; i < to.rows; ++i)
        for (int j = 0; j < to.cols; ++j) r.push_back(v[i * from.cols + j]);
    } else {
      r.assign(v.begin(), v.begin() + std::min<long>(long(v.size()), to.dim()));
      if (r.size() < size_t(to.dim())) r.resize(to.dim(), r.empty() ? K(0) : r.back());
    }
    return convert_base(r, from.base, to.base);
  }

  // Ints and bools are held as floats. Conversion to bool gives 0.0 or 1.0, float to int drops the
  // fraction, and int to float needs no work.
  Comps convert_base(const Comps& r, Base from, Base to) {
    if (to == Base::bool_ && from != Base::bool_) return to_bool(r);
    if ((to == Base::int_ || to == Base::uint_) && is_float_base(from)) return trunc_(r);
    return r;
  }

  // Register layout of a uniform: per flattened component, its register
  // offset and lane; answers the registers the whole value takes.
  int layout(const Type& t, bool row_major, std::vector<std::pair<int, int>>& at, int base) {
    // Appends one (register, lane) pair per component and calls itself for structure fields. Each
    // field, array element and matrix row or column starts on a new register, so a scalar takes a
    // whole one. The components are listed by rows whatever the packing, which lets the other code
    // ignore how a matrix is stored.
    int elems = t.array ? t.array : 1;
    int regs_used = 0;
    for (int e = 0; e < elems; ++e) {
      int start = base + regs_used;
      int n = 0;
      if (t.shape == Shape::structure && t.st) {
        for (const Field& f : t.st->fields) {
          // A field's own packing word wins; otherwise it takes the packing of the value around
          // it.
          bool rm = f.row_major || (!f.column_major && row_major);
          n += layout(f.type, rm, at, start + n);
        }
      } else if (t.shape == Shape::matrix) {
        // A column-major 4x3 matrix takes three registers, and its component at row 1, column 2 is
        // lane 1 of the third. With row-major packing it takes four, and the same component is
        // lane 2 of the second.
        for (int r = 0; r < t.rows; ++r)
          for (int c = 0; c < t.cols; ++c)
            at.push_back(row_major ? std::make_pair(start + r, c) : std::make_pair(start + c, r));
        n = row_major ? t.rows : t.cols;
      } else {
        for (int i = 0; i < t.dim(); ++i) at.push_back({start, i});
        n = 1;
      }
      regs_used += n;
    }
    return regs_used;
  }

  bool row_major_of(const Var* v) const {
    // The declaration's own word beats the compile flag, and with neither the matrix is
    // column-major.
    if (v->row_major) return true;
    if (v->column_major) return false;
    return (target.flags & D3DXSHADER_PACKMATRIX_ROWMAJOR) != 0;
  }

  // uniform_layout and out.uniforms share one index, so each accepted uniform adds an entry to
  // both, samplers an empty one. A refused constant returns before touching either list.
  void add_uniform(Var* v, const std::string& name) {
    Uniform u;
    u.var = v;
    u.name = name;
    u.sampler = v->type.is_sampler();
    if (u.sampler) {
      u.regs = v->type.array ? v->type.array : 1;
    } else {
      std::vector<std::pair<int, int>> at;
      u.regs = layout(v->type, row_major_of(v), at, 0);
      // Stops an oversized constant early, and keeps register offsets far inside the 16 bits that
      // uniform_value gives them.
      if (u.regs > 4096) {
        diag.error(v->loc, 5589, "'" + v->name + "': the constant is too large");
        return;
      }
      uniform_layout.push_back(std::move(at));
    }
    if (!u.sampler) uniform_of_var[v->id] = int(out.uniforms.size());
    if (u.sampler) uniform_of_var[v->id] = int(out.uniforms.size());
    if (u.sampler) uniform_layout.emplace_back();
    out.uniforms.push_back(std::move(u));
  }

  // The register image of a uniform's initial value, which must fold.
  void uniform_default(int u) {
    Uniform& un = out.uniforms[u];
    Var* v = un.var;
    if (!v->init || un.sampler) return;
    Comps c = initial(v->init.get(), v->type);
    if (!all_k(c)) {
      diag.error(v->init->loc, 3011, "'" + v->name + "': the initial value must be a literal expression");
      return;
    }
    // Four floats per register, with zeros in the lanes no component uses: a float3 fills the
    // first three of its register and leaves the fourth at 0.
    un.defaults.assign(size_t(un.regs) * 4, 0.0f);
    const auto& lay = uniform_layout[u];
    for (size_t i = 0; i < lay.size() && i < c.size(); ++i)
      un.defaults[size_t(lay[i].first) * 4 + size_t(lay[i].second)] = c[i].v;
  }

  Comps uniform_value(int u) {
    Uniform& un = out.uniforms[u];
    Comps r;
    if (un.sampler) {
      for (int i = 0; i < un.regs; ++i) {
        Comp c;
        c.k = Comp::sampler;
        c.r = uint32_t(u);
        c.lane = uint8_t(i);
        r.push_back(c);
      }
      return r;
    }
    for (auto& [reg, lane] : uniform_layout[u]) {
      RegRef rr;
      rr.file = File::constant;
      // Packs the uniform's number above the register's offset within it, as c# numbers are not
      // assigned yet. mark_used gets the uniform back by shifting right 16 bits.
      rr.index = (uint32_t(u) << 16) | uint32_t(reg);
      Comp c;
      c.k = Comp::reg;
      c.r = reg_of(rr);
      c.lane = uint8_t(lane);
      r.push_back(c);
    }
    return r;
  }

  // Writes the value without regard to the predicate, since a variable just declared has no
  // earlier value to keep. With no initialiser it starts at zero, and a local declared in a loop
  // body starts anew on each pass.
  void init_var(Var* v) {
    Comps val;
    if (v->init) {
      val = initial(v->init.get(), v->type);
    } else {
      val.assign(type_comps(v->type), K(0));
    }
    vals[v->id] = val;
  }

  Comps initial(Expr* e, const Type& t) {
    if (e->kind == Ex::init_list) {
      Comps flat;
      flatten_init(e, flat);
      // Values fill the components in order, converted per scalar when the
      // type is a plain numeric one.
      flat.resize(type_comps(t), K(0));
      return flat;
    }
    Comps v = expr(e);
    if (t.numeric() && e->type.numeric() && !t.array) return convert(v, e->type, t);
    v.resize(type_comps(t), K(0));
    return v;
  }

  // Goes through nested braces depth first, so the values come out in the order they are written,
  // with the nesting forgotten.
  void flatten_init(Expr* e, Comps& flat) {
    for (auto& a : e->args) {
      if (a->kind == Ex::init_list) {
        flatten_init(a.get(), flat);
        continue;
      }
      Comps v = expr(a.get());
      for (Comp& c : v) flat.push_back(c);
    }
  }

  // ---- inputs and outputs ----
  struct IoLeaf {
    std::string semantic;
    Type type;
    int offset;  // into the flattened value
    Loc loc;
  };

  void leaves(const Type& t, const std::string& sem, int offset, Loc at, std::vector<IoLeaf>& outl,
              const std::string& what) {
    // Walks a structure down to the values that each have a semantic, keeping their offsets in the
    // flattened value. A field without its own semantic takes the one from outside.
    if (t.shape == Shape::structure && t.st && !t.array) {
      int off = offset;
      for (const Field& f : t.st->fields) {
        leaves(f.type, f.semantic.empty() ? sem : f.semantic, off, f.loc, outl, what + "." + f.name);
        off += type_comps(f.type);
      }
      return;
    }
    if (sem.empty()) {
      diag.error(at, 4502, "'" + what + "': missing semantic");
      return;
    }
    if (t.array) {
      // An array spreads over consecutive indices: float2 a[3] with TEXCOORD2 gives TEXCOORD2, 3
      // and 4 at offsets 0, 2 and 4.
      Semantic s = split_semantic(sem);
      Type e = t.elem();
      for (int i = 0; i < t.array; ++i)
        outl.push_back({s.name + std::to_string(s.index + i), e, offset + i * type_comps(e), at});
      return;
    }
    if (!t.numeric()) {
      diag.error(at, 4502, "'" + what + "': only numeric values pass between stages");
      return;
    }
    outl.push_back({sem, t, offset, at});
  }

  void bind_inputs(Func* entry) {
    int next_v = 0;
    for (Var* p : entry->params) {
      if (p->uniform) {
        vals[p->id] = uniform_value(uniform_of_var[p->id]);
        continue;
      }
      // A parameter that is not an input starts at zero, so reading it before it is written gives
      // a defined value.
      Comps v(type_comps(p->type), K(0));
      if (p->in) {
        std::vector<IoLeaf> ls;
        leaves(p->type, p->semantic, 0, p->loc, ls, p->name);
        for (IoLeaf& l : ls) {
          Semantic s = split_semantic(l.semantic);
          IoReg io;
          int n = l.type.dim();
          if (n > 4) {
            diag.error(l.loc, 4502, "'" + l.semantic + "': an input takes at most four components");
            continue;
          }
          if (!target.pixel) {
            io.usage = vs_input_usage(s.name);
            if (io.usage < 0) {
              diag.error(l.loc, 4502, "invalid vs_1_1 input semantic '" + l.semantic + "'");
              continue;
            }
            io.usage_index = s.index;
            io.type = spr_input;
            // Marks that no register is chosen yet. Vertex inputs get v0, v1 and so on as new
            // semantics turn up, and a semantic seen before shares the register it already has.
            io.reg = 0xFFFFFFFF;
            for (auto& o : out.inputs)
              if (o.usage == io.usage && o.usage_index == io.usage_index) io.reg = o.reg;
            if (io.reg == 0xFFFFFFFF) {
              if (next_v >= 16) {
                diag.error(l.loc, 5500, "too many vertex inputs (vs_1_1 has v0 to v15)");
                continue;
              }
              io.reg = uint32_t(next_v++);
            }
          } else if (s.name == "COLOR" && s.index < 2) {
            io.type = spr_input;
            io.reg = uint32_t(s.index);
            // 10 here and 5 below are the usage numbers of COLOR and TEXCOORD, as placed in the
            // table of vs_input_usage.
            io.usage = 10;
          } else if (s.name == "TEXCOORD" && s.index < 8) {
            io.type = spr_texture;
            io.reg = uint32_t(s.index);
            io.usage = 5;
          } else {
            diag.error(l.loc, 4502, "invalid ps_2_0 input semantic '" + l.semantic + "'");
            continue;
          }
          io.usage_index = s.index;
          // A pixel input records just the components it declares, so a float3 gives mask 7. If
          // two parameters name the same register, their masks are joined in the one entry.
          io.mask = uint8_t(target.pixel ? (1 << n) - 1 : 0xF);
          bool found = false;
          for (auto& o : out.inputs)
            if (o.type == io.type && o.reg == io.reg) {
              o.mask |= io.mask;
              found = true;
            }
          if (!found) out.inputs.push_back(io);
          RegRef rr;
          rr.file = File::input;
          // The register type goes above the number, so v0 and t0 are different registers to
          // reg_of. fit_ports and texture read the type back from the high half.
          rr.index = (uint32_t(io.type) << 16) | io.reg;
          uint32_t r = reg_of(rr);
          for (int i = 0; i < n; ++i) {
            Comp c;
            c.k = Comp::reg;
            c.r = r;
            c.lane = uint8_t(i);
            v[l.offset + i] = c;
          }
          // Bools and ints arrive as floats and are kept as they come.
        }
      }
      vals[p->id] = v;
    }
  }

  bool output_reg(const std::string& semantic, Loc at, IoReg& io) {
    // The braces fill usage, usage index, register number, register type and mask, in that order.
    // A mask of 1 marks the outputs that take one scalar, which write_output tests.
    Semantic s = split_semantic(semantic);
    io.usage_index = s.index;
    if (!target.pixel) {
      if (s.name == "POSITION" && s.index == 0) io = {0, 0, 0, spr_rastout, 0xF};
      else if (s.name == "FOG" && s.index == 0) io = {11, 0, 1, spr_rastout, 1};
      else if (s.name == "PSIZE" && s.index == 0) io = {4, 0, 2, spr_rastout, 1};
      else if (s.name == "COLOR" && s.index < 2) io = {10, s.index, uint32_t(s.index), spr_attrout, 0xF};
      else if (s.name == "TEXCOORD" && s.index < 8) io = {5, s.index, uint32_t(s.index), spr_texcrdout, 0xF};
      else {
        diag.error(at, 4502, "invalid vs_1_1 output semantic '" + semantic + "'");
        return false;
      }
    } else {
      if (s.name == "COLOR" && s.index < 4) io = {10, s.index, uint32_t(s.index), spr_colorout, 0xF};
      else if (s.name == "DEPTH" && s.index == 0) io = {12, 0, 0, spr_depthout, 1};
      else {
        diag.error(at, 4502, "invalid ps_2_0 output semantic '" + semantic + "'");
        return false;
      }
    }
    return true;
  }

  void write_output(const IoLeaf& l, const Comps& v) {
    IoReg io;
    if (!output_reg(l.semantic, l.loc, io)) return;
    // An output register belongs to one leaf: two fields that name the same semantic are refused,
    // not merged.
    for (auto& o : out.outputs)
      if (o.type == io.type && o.reg == io.reg) {
        diag.error(l.loc, 4504, "the output '" + l.semantic + "' is written twice");
        return;
      }
    int n = std::min(l.type.dim(), 4);
    Comps c(v.begin() + l.offset, v.begin() + l.offset + n);
    if (io.mask == 1) {
      c.resize(1);
    } else if (target.pixel) {
      // Colour outputs are written whole.
      while (c.size() < 4) c.push_back(K(c.size() == 3 ? 1.0f : 0.0f));
    }
    // The mask follows the components really written: a float2 texture coordinate from a vertex
    // shader gives 3.
    io.mask = uint8_t((1 << c.size()) - 1);
    out.outputs.push_back(io);
    RegRef dst;
    dst.file = File::output;
    dst.index = uint32_t(out.outputs.size() - 1);
    // A pixel shader's colour is written by one whole mov; a vertex shader's
    // outputs take a mov per source register of the value.
    if (target.pixel && !one_source(c.data(), int(c.size()))) c = materialize(c);
    size_t first = out.code.size();
    // gather and not materialize: a cached answer would emit no moves, and these moves are what
    // gets turned into writes of the output. The temp it allocates is then no longer written.
    Comps m = gather(c, false);
    if (code_overflow) return;
    for (size_t k = first; k < out.code.size(); ++k) out.code[k].dst = dst;
    (void)m;
  }

  void bind_outputs(Func* entry, Frame& f) {
    std::vector<IoLeaf> ls;
    if (!entry->ret.is_void()) {
      leaves(entry->ret, entry->semantic, 0, entry->loc, ls, entry->name);
      // A body that never returned a value yields zeros.
      Comps v = f.has_ret ? f.ret : Comps(type_comps(entry->ret), K(0));
      for (IoLeaf& l : ls) write_output(l, v);
    }
    for (Var* p : entry->params) {
      if (!p->out || p->uniform) continue;
      ls.clear();
      leaves(p->type, p->semantic, 0, p->loc, ls, p->name);
      for (IoLeaf& l : ls) write_output(l, vals[p->id]);
    }
    if (out.outputs.empty()) diag.error(entry->loc, 4502, "'" + entry->name + "': the shader writes no output");
  }

  // ---- statements ----
  Comp and01(Comp a, Comp b) {
    // Works on flags of 0.0 and 1.0. The known cases are settled here so that unmasked code costs
    // nothing and callers can test the result with is_k; the zero case cannot be left to op, which
    // keeps x * 0 under IEEE strictness.
    if (is_k(a, 1)) return b;
    if (is_k(b, 1)) return a;
    if (is_k(a, 0) || is_k(b, 0)) return K(0);
    return mul({a}, {b})[0];
  }

  // The flag under which the current statement takes effect. It folds to the constant 1 when
  // nothing conditional is in force, and store then writes without a select. It needs at least one
  // frame on the stack.
  Comp pred() {
    Comp p = if_pred;
    p = and01(p, frames.back()->alive);
    if (!loops.empty()) {
      p = and01(p, loops.back().alive);
      p = and01(p, loops.back().cont);
    }
    return p;
  }

  bool step() {
    // Called for each statement and expression. It also answers false once the code is too large,
    // so the walk of the tree winds down instead of going on for nothing.
    if (++steps > kMaxSteps) {
      if (!step_overflow) diag.error(cur_loc, 3511, "the shader takes too long to unroll");
      step_overflow = true;
      return false;
    }
    return !code_overflow;
  }

  void stmt(Stmt* s) {
    if (!s || diag.errors || !step()) return;
    cur_loc = s->loc;
    // Code under a predicate known false is dead.
    if (is_k(pred(), 0)) return;
    switch (s->kind) {
      case St::block:
        for (auto& b : s->body) stmt(b.get());
        return;
      case St::expr:
        expr(s->e.get());
        return;
      case St::decl:
        for (Var* v : s->vars) {
          if (v->storage == Storage::global_static) {
            // A static local keeps one value; it is set up once, here.
            if (!vals.count(v->id)) init_var(v);
          } else {
            init_var(v);
          }
        }
        return;
      case St::if_: {
        // A condition known now lowers one branch and leaves no trace of the other. Otherwise both
        // branches are lowered one after the other and their stores are masked by p and by 1 - p.
        Comps c = scalar_cond(s->e.get());
        if (c.empty()) return;
        Comp p = c[0];
        if (p.k == Comp::konst) {
          if (p.v != 0)
            stmt(s->body[0].get());
          else if (s->body.size() > 1)
            stmt(s->body[1].get());
          return;
        }
        Comp saved = if_pred;
        if_pred = and01(saved, p);
        stmt(s->body[0].get());
        if (s->body.size() > 1) {
          // p is still the value tested at the start, even if the first branch assigned to a
          // variable in the condition, because components refer to registers that are not
          // rewritten.
          if_pred = and01(saved, not01({p})[0]);
          stmt(s->body[1].get());
        }
        if_pred = saved;
        return;
      }
      case St::for_:
      case St::while_:
      case St::do_:
        return loop(s);
      case St::ret: {
        Frame& f = *frames.back();
        Comp p = pred();
        if (s->e) {
          Comps v = expr(s->e.get());
          Comps conv = f.func->ret.numeric() && s->e->type.numeric() ? convert(v, s->e->type, f.func->ret) : v;
          // The first return is stored as it is, since there is nothing to choose against. For "if
          // (c) return a; return b;" ret is a and alive becomes 1 - c; the second return then runs
          // under 1 - c and makes select(1 - c, b, a).
          if (!f.has_ret || is_k(p, 1))
            f.ret = f.has_ret ? select({p}, conv, f.ret) : conv;
          else
            f.ret = select({p}, conv, f.ret);
          f.has_ret = true;
        }
        // p contains alive as a factor, so it is never the larger of the two and the difference
        // stays 0 or 1.
        f.alive = is_k(p, 1) ? K(0) : sub({f.alive}, {p})[0];
        return;
      }
      case St::brk:
      case St::cont: {
        Comp p = pred();
        Loop& l = loops.back();
        // A break masks the rest of this pass and the passes after it, a continue just the rest of
        // this pass. The flag falls by the predicate, which already has the flag as a factor, so
        // it stays 0 or 1.
        Comp& flag = s->kind == St::brk ? l.alive : l.cont;
        flag = is_k(p, 1) ? K(0) : sub({flag}, {p})[0];
        return;
      }
      case St::discard: {
        Comp p = pred();
        // texkill kills the pixel when any of x, y, z is below zero.
        Comps v = materialize({negate({p})[0], negate({p})[0], negate({p})[0], K(0)}, true);
        Ins ins;
        ins.op = Op::texkill;
        // texkill names the register it tests as its destination and has no sources, so dead_code
        // and forward_moves treat it apart from the instructions that write theirs. The copy is
        // pinned because the test reads fixed lanes.
        ins.dst = regs[v[0].r];
        ins.mask = 0xF;
        ins.nsrc = 0;
        push(ins);
        return;
      }
      case St::empty:
        return;
    }
  }

  Comps scalar_cond(Expr* e) {
    Comps c = expr(e);
    // An empty list means the error has been reported, so callers must check for it before they
    // read the first component.
    if (c.size() != 1) {
      diag.error(e->loc, 3019, "a condition must be a scalar");
      return {};
    }
    if (e->type.base != Base::bool_) c = to_bool(c);
    return c;
  }

  void loop(Stmt* s) {
    // A for loop keeps its initialiser in body[0] and its body in body[1]; the others have the
    // body alone. The initialiser runs before the new Loop is pushed and is therefore not subject
    // to its flags.
    Stmt* body = s->kind == St::for_ ? s->body[1].get() : s->body[0].get();
    if (s->kind == St::for_) stmt(s->body[0].get());
    loops.push_back(Loop());
    std::unordered_map<int, Comps> exit_vals;  // the step's variables as a run-time break leaves them
    bool first = true;
    for (int iter = 0;; ++iter) {
      if (diag.errors || !step()) break;
      // Tested before the condition: 4095 passes can end normally, but a loop that comes back here
      // after 4096 is refused without another look at its condition.
      if (iter >= kMaxIterations) {
        diag.error(s->loc, 3511, "unable to unroll loop, loop does not appear to terminate in a timely manner");
        break;
      }
      // The condition and the step run as if no break had happened: the
      // count of iterations is what the unrolling needs, and a break under a
      // run-time condition only masks the iterations after it.
      Comp broke = loops.back().alive;
      loops.back().alive = K(1);
      // A do loop skips the test on its first pass. A loop with no condition goes on until a break
      // or return is certain.
      if (!(s->kind == St::do_ && first) && s->e) {
        Comps c = scalar_cond(s->e.get());
        loops.back().alive = broke;
        if (c.empty()) break;
        if (c[0].k != Comp::konst) {
          diag.error(s->e->loc, 3511,
                     "unable to unroll loop: its condition is not known when compiling (these targets have no "
                     "branches)");
          break;
        }
        if (c[0].v == 0) break;
      }
      loops.back().alive = broke;
      first = false;
      loops.back().cont = K(1);
      stmt(body);
      // Leaves early when a break or return is certain. If it depends on a run-time value, the
      // remaining passes are still unrolled, with their stores masked.
      if (is_k(loops.back().alive, 0) || is_k(frames.back()->alive, 0)) break;
      // A continue skips the rest of the body but not the step, so its flag is lifted first.
      loops.back().cont = K(1);
      if (s->kind == St::for_ && s->e3) {
        // The step runs unmasked, so the count stays known; what it changes
        // after a run-time break keeps, as the loop's result, the value it
        // had when the break came.
        Comp b = loops.back().alive;
        const bool masked = !is_k(b, 1);
        std::unordered_map<int, Comps> before;
        // Copies the table of values to see afterwards which variables the step changed; it is
        // needed only once a run-time break has been met.
        if (masked) before = vals;
        loops.back().alive = K(1);
        expr(s->e3.get());
        loops.back().alive = b;
        if (masked)
          for (auto& [id, now] : vals) {
            auto was = before.find(id);
            if (was == before.end() || same_comps(was->second, now)) continue;
            auto ex = exit_vals.try_emplace(id, was->second).first;
            // Follows the step while the loop is alive and then stays put. If i counts up from 0
            // and the break comes in the pass with i = 1, the first step runs with b = 1 and
            // records 1; at the later steps b is 0 and the record remains 1, although the
            // unrolling counts on.
            ex->second = select({b}, now, ex->second);
          }
      }
      if (s->kind == St::do_ && !s->e) break;
    }
    // Done after the last pass: putting these values back sooner would make the count a run-time
    // value, and the condition would no longer fold.
    for (auto& [id, v] : exit_vals) vals[id] = v;
    loops.pop_back();
  }

  // ---- expressions ----
  Comps expr(Expr* e) {
    // After an error or at the step limit the result is still a list of the right width and never
    // empty, so callers can index into it without a check of their own.
    if (!e || diag.errors || !step()) return Comps(std::max(1, type_comps(e ? e->type : Type{})), K(0));
    Comps r = expr_inner(e);
    int want = type_comps(e->type);
    // Brings the list to the width of the checked type, repeating the last component if it is
    // short, because members and indices are computed from types.
    if (int(r.size()) != want && want > 0) r.resize(want, r.empty() ? K(0) : r.back());
    return r;
  }

  Comps operand(Expr* e, const Type& to) { return convert(expr(e), e->type, to); }

  Comps expr_inner(Expr* e) {
    cur_loc = e->loc;
    switch (e->kind) {
      case Ex::literal:
        return {K(float(e->num))};
      case Ex::name:
        return read_var(e->var);
      case Ex::comma:
        expr(e->args[0].get());
        return expr(e->args[1].get());
      case Ex::init_list:
        return Comps(1, K(0));
      case Ex::unary: {
        Comps a = expr(e->args[0].get());
        if (e->op == "-") return negate(a);
        if (e->op == "!") {
          if (e->args[0]->type.base == Base::bool_) return not01(a);
          return eq(a, {K(0)});
        }
        return a;
      }
      case Ex::pre_inc:
      case Ex::pre_dec:
      case Ex::post_inc:
      case Ex::post_dec: {
        Expr* t = e->args[0].get();
        // old is a copy of the component list, so the postfix forms can return it after the store
        // has replaced the variable's value.
        Comps old = expr(t);
        Comps nv = add(old, {K(e->kind == Ex::pre_inc || e->kind == Ex::post_inc ? 1.0f : -1.0f)});
        store(t, nv);
        return (e->kind == Ex::pre_inc || e->kind == Ex::pre_dec) ? nv : old;
      }
      case Ex::binary:
        return binary(e);
      case Ex::assign: {
        Expr* t = e->args[0].get();
        Expr* v = e->args[1].get();
        Comps val;
        if (e->op == "=") {
          val = expr(v);
          if (t->type.numeric() && v->type.numeric() && !t->type.array) val = convert(val, v->type, t->type);
        } else {
          Comps cur = expr(t);
          Comps m1, m2;
          // x += a * b becomes one mad, and -= negates one factor. This needs a float target and a
          // product of exactly the target's type; other cases apply the operator's first character
          // through arith.
          if ((e->op == "+=" || e->op == "-=") && is_float_base(t->type.base) && mul_operands(v, t->type, m1, m2)) {
            val = mad(e->op == "+=" ? m1 : negate(m1), m2, cur);
          } else {
            Comps rhs = operand(v, t->type);
            val = arith(e->op.substr(0, 1), cur, rhs, t->type);
          }
        }
        store(t, val);
        return val;
      }
      case Ex::ternary: {
        Comps c = expr(e->args[0].get());
        if (e->args[0]->type.base != Base::bool_) c = to_bool(c);
        // Both arms are lowered whatever the condition, so stores inside either of them take
        // place; the condition picks just the resulting value.
        Comps a = operand(e->args[1].get(), e->type);
        Comps b = operand(e->args[2].get(), e->type);
        return select(c, a, b);
      }
      case Ex::construct: {
        Comps r;
        for (auto& a : e->args) {
          Comps v = expr(a.get());
          v = convert_base(v, a->type.base, e->lit_type.base);
          for (Comp& c : v) r.push_back(c);
        }
        // One component fills the whole target, as in a vector built from a single scalar.
        if (r.size() == 1) r.assign(e->lit_type.dim(), r[0]);
        return r;
      }
      case Ex::cast: {
        Expr* a = e->args[0].get();
        Comps v = expr(a);
        const Type& to = e->lit_type;
        if (to.numeric() && a->type.numeric() && !to.array && !a->type.array) {
          if (a->type.shape != Shape::scalar && to.shape != Shape::scalar && a->type.shape != to.shape &&
              a->type.dim() >= to.dim()) {
            // vector <-> matrix: components in order.
            Comps r(v.begin(), v.begin() + to.dim());
            return convert_base(r, a->type.base, to.base);
          }
          if (to.shape == Shape::scalar) return convert_base({v[0]}, a->type.base, to.base);
          return convert(v, a->type, to);
        }
        if (to.shape == Shape::structure) return Comps(type_comps(to), v[0]);
        return v;
      }
      case Ex::member: {
        Expr* a = e->args[0].get();
        Comps v = expr(a);
        if (e->field >= 0) {
          int off = 0;
          // A field starts after the flattened widths of the fields before it.
          for (int i = 0; i < e->field; ++i) off += type_comps(a->type.st->fields[i].type);
          int n = type_comps(e->type);
          return Comps(v.begin() + off, v.begin() + off + n);
        }
        Comps r;
        int cols = a->type.shape == Shape::matrix ? a->type.cols : 1;
        for (int i = 0; i < e->nswz; ++i) {
          // Turns the fixed stride of four into the matrix's own. For row 1, column 2 of a 3x3
          // matrix swz is 6, and 6 / 4 * 3 + 6 % 4 = 5. The clamp on the next line lets a scalar
          // be swizzled.
          int idx = a->type.shape == Shape::matrix ? (e->swz[i] / 4) * cols + (e->swz[i] % 4) : e->swz[i];
          r.push_back(v[std::min<size_t>(size_t(idx), v.size() - 1)]);
        }
        return r;
      }
      case Ex::index:
        return index(e);
      case Ex::call:
        if (e->func) return user_call(e);
        return intrinsic(e);
    }
    return {K(0)};
  }

  Comps read_var(Var* v) {
    // A value in vals comes first. A uniform gets its entry there on first reading, so a store to
    // the variable afterwards replaces that entry and later reads see the new value.
    auto it = vals.find(v->id);
    if (it != vals.end()) return it->second;
    auto u = uniform_of_var.find(v->id);
    if (u != uniform_of_var.end()) {
      Comps c = uniform_value(u->second);
      vals[v->id] = c;
      return c;
    }
    // A variable read before any value reached it.
    return Comps(std::max(1, type_comps(v->type)), K(0));
  }

  Comps arith(const std::string& op1, const Comps& a, const Comps& b, const Type& t) {
    Comps r;
    if (op1 == "+") r = add(a, b);
    else if (op1 == "-") r = sub(a, b);
    else if (op1 == "*") r = mul(a, b);
    else if (op1 == "/") r = mul(a, rcp(b));
    else if (op1 == "%") return fmod_(a, b);
    else r = a;
    // Integer division goes through the reciprocal and then drops the fraction: 7 / 2 is 7 * 0.5 =
    // 3.5 and gives 3.
    if (op1 == "/" && (t.base == Base::int_ || t.base == Base::uint_)) r = trunc_(r);
    return r;
  }

  Comps fmod_(const Comps& a, const Comps& b) {
    int n = width(a, b);
    Comps bb = splat(b, n);
    // The result has the sign of a: for -7 and 3 the quotient is -2.33, less its whole part -2
    // leaves -0.33, and times 3 that is about -1.
    Comps q = mul(splat(a, n), rcp(bb));
    return mul(sub(q, trunc_(q)), bb);
  }

  Type common_of(const Type& a, const Type& b) {
    // The result is float if either side is a floating type, else int, even for two bools. A
    // scalar takes the other side's shape, and unequal vectors or matrices are cut to the smaller
    // size, so float4 with float3 gives float3.
    Base base = (is_float_base(a.base) || is_float_base(b.base)) ? Base::float_ : Base::int_;
    Type t;
    if (a.shape == Shape::scalar) t = b;
    else if (b.shape == Shape::scalar) t = a;
    else if (a.shape == Shape::vector && b.shape == Shape::vector) t = Type::vector(base, std::min(a.cols, b.cols));
    else if (a.shape == Shape::matrix && b.shape == Shape::matrix)
      t = Type::matrix(base, std::min(a.rows, b.rows), std::min(a.cols, b.cols));
    else t = a;
    t.base = base;
    return t;
  }

  Comps binary(Expr* e) {
    Expr* a = e->args[0].get();
    Expr* b = e->args[1].get();
    const std::string& o = e->op;
    if (o == "&&" || o == "||") {
      Type bt = e->type;
      Comps x = expr(a);
      if (a->type.base != Base::bool_) x = to_bool(x);
      // Short-circuit when the left side is known.
      if (all_k(x) && x.size() == 1 && ((o == "&&" && x[0].v == 0) || (o == "||" && x[0].v != 0)))
        return Comps(bt.dim(), x[0]);
      Comps y = expr(b);
      if (b->type.base != Base::bool_) y = to_bool(y);
      // The values are flags by now, so the type is relabelled as bool and convert changes just
      // the shape.
      x = convert(x, with_shape(a->type, Base::bool_), bt);
      y = convert(y, with_shape(b->type, Base::bool_), bt);
      return o == "&&" ? mul(x, y) : vmax(x, y);
    }
    Type c = common_of(a->type, b->type);
    if ((o == "+" || o == "-") && is_float_base(c.base)) {
      // a * b + c and its mirror images are one mad.
      Comps m1, m2;
      if (mul_operands(a, c, m1, m2)) {
        Comps y = operand(b, c);
        // a * b - c becomes mad(a, b, -c). In the mirrored case below, c - a * b becomes mad(-a,
        // b, c).
        return mad(m1, m2, o == "+" ? y : negate(y));
      }
      if (mul_operands(b, c, m1, m2)) {
        Comps x = operand(a, c);
        return mad(o == "+" ? m1 : negate(m1), m2, x);
      }
    }
    Comps x = operand(a, c);
    Comps y = operand(b, c);
    if (o == "<") return lt(x, y);
    // The two comparison helpers cover four operators by swapping sides: x > y is y < x, and x <=
    // y is y >= x.
    if (o == ">") return lt(y, x);
    if (o == "<=") return ge(y, x);
    if (o == ">=") return ge(x, y);
    if (o == "==") return eq(x, y);
    if (o == "!=") return not01(eq(x, y));
    return arith(o, x, y, c);
  }

  // The operands of a float multiplication `e`, converted to `t`.
  bool mul_operands(Expr* e, const Type& t, Comps& x, Comps& y) {
    // Answers false before lowering anything, so the caller can still lower e the ordinary way
    // without doubling its side effects. The types must match exactly, since a conversion between
    // the product and the sum would have no place in a mad.
    if (e->kind != Ex::binary || e->op != "*" || !is_float_base(e->type.base) || e->type != t) return false;
    Type c = common_of(e->args[0]->type, e->args[1]->type);
    if (c != t) return false;
    x = operand(e->args[0].get(), c);
    y = operand(e->args[1].get(), c);
    return true;
  }

  static Type with_shape(Type t, Base b) {
    t.base = b;
    return t;
  }

  // ---- indexing ----
  Comps index(Expr* e) {
    Expr* a = e->args[0].get();
    Expr* i = e->args[1].get();
    Comps idx = expr(i);
    int elem = type_comps(e->type);
    // What is indexed is, in this order, the array's elements, a matrix's rows or a vector's
    // components.
    int count = a->type.array ? a->type.array : (a->type.shape == Shape::matrix ? a->type.rows : a->type.cols);
    if (idx[0].k == Comp::konst) {
      float fk = std::floor(idx[0].v);
      // The range is tested as a float before the cast, so a huge value cannot overflow the int,
      // and a NaN fails the test and is reported as out of bounds.
      int k = fk >= 0 && fk < float(count) ? int(fk) : -1;
      if (k < 0) {
        diag.error(i->loc, 3504, "array index out of bounds");
        return Comps(elem, K(0));
      }
      Comps v = expr(a);
      return Comps(v.begin() + k * elem, v.begin() + (k + 1) * elem);
    }
    // A uniform array indexed at run time reads through a0.x.
    if (!target.pixel && a->kind == Ex::name && a->var && uniform_of_var.count(a->var->id) && a->type.array &&
        !a->type.is_sampler()) {
      int u = uniform_of_var[a->var->id];
      Uniform& un = out.uniforms[u];
      // Registers per element: 12 registers for an array of four give 3, and the index must be
      // multiplied by that.
      int per = un.regs / a->type.array;
      // A float index goes to a0.x as it is, which rounds it to the nearest
      // whole register (the model's own conversion).
      Comps ix = idx;
      Comps scaled;
      if (per != 1 && ix[0].k == Comp::reg && regs[ix[0].r].file == File::input) {
        // Indices usually come four to an input register (BLENDINDICES):
        // scaling all of its lanes at once serves the other three reads too.
        Comps lanes(4, ix[0]);
        for (int l = 0; l < 4; ++l) lanes[size_t(l)].lane = uint8_t(l);
        // With three registers per element, an index in lane z makes one mul of all four lanes by
        // 3 and uses lane z of it. An index in lane x of the same input later finds that mul in
        // the computed table.
        scaled = {mul(lanes, {K(float(per))})[ix[0].lane]};
      } else {
        scaled = per == 1 ? ix : mul(ix, {K(float(per))});
      }
      // A relative read names a temp and a lane and has no room for a sign, so an index in an
      // input or constant register, or a negated one, is copied first.
      if (scaled[0].k != Comp::reg || regs[scaled[0].r].file != File::temp || scaled[0].neg)
        scaled = materialize(scaled);
      Comp at = scaled[0];
      // Each component of element 0, read relative to the index.
      Comps r;
      const auto& lay = uniform_layout[u];
      for (int c = 0; c < elem; ++c) {
        RegRef rr;
        rr.file = File::constant;
        rr.index = (uint32_t(u) << 16) | uint32_t(lay[c].first);
        // An index into regs for now, which dead_code and forward_moves rely on; mark_used turns
        // it into the virtual register number at the end.
        rr.rel = int32_t(at.r);
        rr.rel_comp = at.lane;
        Comp x;
        x.k = Comp::reg;
        x.r = reg_of(rr);
        x.lane = uint8_t(lay[c].second);
        r.push_back(x);
      }
      un.used = true;
      return r;
    }
    if (target.pixel && a->kind == Ex::name && a->var && uniform_of_var.count(a->var->id) && a->type.array) {
      diag.error(i->loc, 3500, "ps_2_0 cannot index a uniform array at run time");
      return Comps(elem, K(0));
    }
    // Anything else: a select per element.
    Comps v = expr(a);
    Comps ix = idx;
    Comps r(v.begin(), v.begin() + elem);
    for (int k = 1; k < count; ++k) {
      // The last element whose number does not exceed the index wins. With four elements and index
      // 2, the tests for 1 and 2 pass and the one for 3 fails, leaving element 2. An index below 1
      // gives element 0, one past the end the last element.
      Comps p = ge(ix, {K(float(k))});
      r = select(p, Comps(v.begin() + k * elem, v.begin() + (k + 1) * elem), r);
    }
    return r;
  }

  // ---- stores ----
  struct Alt {
    // Positions in the variable's flattened value, and the flag under which this alternative is
    // the one written.
    std::vector<int> slots;
    Comp when = K(1);
  };

  // The variable's components an l-value names, one alternative per
  // element a run-time index may pick.
  Var* lv_slots(Expr* e, std::vector<Alt>& alts) {
    // Starts at the variable with the positions of all its components and narrows them at each
    // member or index on the way out. For m[1].x on a 3x3 matrix the nine positions become 3, 4, 5
    // and then 3. An expression that names no variable gives null, and store then does nothing.
    switch (e->kind) {
      case Ex::name: {
        Alt a;
        int n = type_comps(e->type);
        for (int i = 0; i < n; ++i) a.slots.push_back(i);
        alts.push_back(a);
        return e->var;
      }
      case Ex::member: {
        Expr* p = e->args[0].get();
        Var* v = lv_slots(p, alts);
        for (Alt& a : alts) {
          std::vector<int> s;
          if (e->field >= 0) {
            int off = 0;
            for (int i = 0; i < e->field; ++i) off += type_comps(p->type.st->fields[i].type);
            for (int i = 0; i < type_comps(e->type); ++i) s.push_back(a.slots[off + i]);
          } else {
            int cols = p->type.shape == Shape::matrix ? p->type.cols : 1;
            for (int i = 0; i < e->nswz; ++i) {
              int idx = p->type.shape == Shape::matrix ? (e->swz[i] / 4) * cols + (e->swz[i] % 4) : e->swz[i];
              s.push_back(a.slots[std::min<size_t>(size_t(idx), a.slots.size() - 1)]);
            }
          }
          a.slots = s;
        }
        return v;
      }
      case Ex::index: {
        Expr* p = e->args[0].get();
        Var* v = lv_slots(p, alts);
        Comps idx = expr(e->args[1].get());
        int elem = type_comps(e->type);
        int count = p->type.array ? p->type.array : (p->type.shape == Shape::matrix ? p->type.rows : p->type.cols);
        std::vector<Alt> next;
        for (Alt& a : alts) {
          if (idx[0].k == Comp::konst) {
            float fk = std::floor(idx[0].v);
            int k = fk >= 0 && fk < float(count) ? int(fk) : -1;
            if (k < 0) {
              diag.error(e->loc, 3504, "array index out of bounds");
              return v;
            }
            next.push_back({std::vector<int>(a.slots.begin() + k * elem, a.slots.begin() + (k + 1) * elem), a.when});
            continue;
          }
          for (int k = 0; k < count; ++k) {
            // True for the element with k <= index < k + 1, the same choice as a floor, so at most
            // one alternative is written; an index outside the range writes none. Two run-time
            // indices in one l-value multiply the alternatives.
            Comp hit = mul(ge(idx, {K(float(k))}), lt(idx, {K(float(k + 1))}))[0];
            next.push_back(
                {std::vector<int>(a.slots.begin() + k * elem, a.slots.begin() + (k + 1) * elem), and01(a.when, hit)});
          }
        }
        alts = next;
        return v;
      }
      default:
        return nullptr;
    }
  }

  void store(Expr* target_e, const Comps& value) {
    std::vector<Alt> alts;
    Var* v = lv_slots(target_e, alts);
    if (!v) return;
    // Reads the whole value, replaces the named components and puts the whole back, so components
    // the l-value does not name are kept.
    Comps cur = read_var(v);
    Comp p = pred();
    for (Alt& a : alts) {
      Comp w = and01(p, a.when);
      if (is_k(w, 0)) continue;
      Comps old, nv;
      for (size_t i = 0; i < a.slots.size(); ++i) {
        old.push_back(cur[a.slots[i]]);
        nv.push_back(value[std::min(i, value.size() - 1)]);
      }
      // Under a run-time flag the old component is the other arm of the select: this is how an
      // assignment inside an if keeps the earlier value when the condition fails.
      Comps res = is_k(w, 1) ? nv : select({w}, nv, old);
      for (size_t i = 0; i < a.slots.size(); ++i) cur[a.slots[i]] = res[i];
    }
    vals[v->id] = cur;
  }

  // ---- calls ----
  Comps user_call(Expr* e) {
    Func* f = e->func;
    // Inlining would never end on recursion. Checking the functions still on the stack also
    // catches a function that calls itself through others.
    for (Frame* fr : frames)
      if (fr->func == f) {
        diag.error(e->loc, 3500, "'" + f->name + "': recursive calls are not allowed");
        return Comps(std::max(1, type_comps(e->type)), K(0));
      }
    if (frames.size() > 64) {
      diag.error(e->loc, 3500, "calls nest too deeply");
      return {K(0)};
    }
    std::vector<Comps> args;
    for (size_t i = 0; i < f->params.size(); ++i) {
      Var* p = f->params[i];
      if (i < e->args.size()) {
        // The arguments are all lowered before any parameter is bound. In f(f(x)) the inner call
        // uses the same parameter variables, which would otherwise overwrite values bound for the
        // outer one.
        Comps v = expr(e->args[i].get());
        if (p->type.numeric() && e->args[i]->type.numeric() && !p->type.array)
          v = convert(v, e->args[i]->type, p->type);
        args.push_back(p->in ? v : Comps(type_comps(p->type), K(0)));
      } else {
        args.push_back(p->init ? initial(p->init.get(), p->type) : Comps(type_comps(p->type), K(0)));
      }
    }
    // Parameters may shadow a caller's values of the same variable only in
    // recursion, which is refused, so binding by variable is safe.
    for (size_t i = 0; i < f->params.size(); ++i) vals[f->params[i]->id] = args[i];
    Frame fr;
    fr.func = f;
    frames.push_back(&fr);
    Comp saved_if = if_pred;
    std::vector<Loop> saved_loops;
    // The callee starts with no loops and no if of its own, so a break in it cannot reach the
    // caller's loop flags. What masks the call is carried by the frame's alive flag alone.
    saved_loops.swap(loops);
    if_pred = K(1);
    // The callee's assignments happen under the caller's predicate.
    fr.alive = pred_outside(saved_if, saved_loops);
    stmt(f->body.get());
    frames.pop_back();
    loops.swap(saved_loops);
    if_pred = saved_if;
    // Runs after the caller's state is back, so copying the out values to the arguments obeys the
    // caller's predicate.
    for (size_t i = 0; i < f->params.size() && i < e->args.size(); ++i) {
      Var* p = f->params[i];
      if (!p->out) continue;
      Comps v = vals[p->id];
      if (p->type.numeric() && e->args[i]->type.numeric()) v = convert(v, p->type, e->args[i]->type);
      store(e->args[i].get(), v);
    }
    if (f->ret.is_void()) return {K(0)};
    return fr.has_ret ? fr.ret : Comps(type_comps(f->ret), K(0));
  }

  Comp pred_outside(Comp if_p, const std::vector<Loop>& ls) {
    // The same product as pred, taken from the saved if and loops. The callee's frame is already
    // on the stack, so the caller is the second from the top.
    Comp p = if_p;
    if (frames.size() >= 2) p = and01(p, frames[frames.size() - 2]->alive);
    if (!ls.empty()) {
      p = and01(p, ls.back().alive);
      p = and01(p, ls.back().cont);
    }
    return p;
  }

  // Lowers the argument anew at each call, so each intrinsic asks once per argument and keeps the
  // result.
  Comps arg(Expr* e, size_t i, const Type& to) { return operand(e->args[i].get(), to); }

  Comps intrinsic(Expr* e) {
    const Type& t = e->type;
    // a0 converts the first argument to float in its own shape, while ft has the shape of the
    // result. Arguments taken as ft spread out: the scalar bounds of a clamp on a float3 become
    // three components.
    auto a0 = [&]() { return arg(e, 0, with_shape(e->args[0]->type, Base::float_)); };
    Type ft = with_shape(t, Base::float_);
    switch (e->intrinsic) {
      case i_abs: {
        Comps x = a0();
        return vmax(x, negate(x));
      }
      case i_saturate:
        return saturate(a0());
      case i_clamp:
        return vmin(vmax(arg(e, 0, ft), arg(e, 1, ft)), arg(e, 2, ft));
      case i_min:
        return vmin(arg(e, 0, ft), arg(e, 1, ft));
      case i_max:
        return vmax(arg(e, 0, ft), arg(e, 1, ft));
      case i_cos:
        return cos_(a0());
      case i_sin:
        return sin_(a0());
      case i_tan: {
        Comps x = a0();
        return mul(sin_(x), rcp(cos_(x)));
      }
      case i_sincos: {
        Comps x = a0();
        Comps s, c;
        // Up to two components, the sines and cosines together fit the four lanes of one register
        // and share each instruction of the polynomial. More than that would spill into a second
        // group anyway.
        if (x.size() <= 2) {
          // Both from one polynomial: cos(x) = sin(x + pi/2).
          Comps both = x;
          for (const Comp& v : add(x, {K(1.57079632679489661923f)})) both.push_back(v);
          Comps r = sin_(both);
          s.assign(r.begin(), r.begin() + long(x.size()));
          c.assign(r.begin() + long(x.size()), r.end());
        } else {
          s = sin_(x);
          c = cos_(x);
        }
        Type xt = with_shape(e->args[0]->type, Base::float_);
        store(e->args[1].get(), convert(s, xt, e->args[1]->type));
        store(e->args[2].get(), convert(c, xt, e->args[2]->type));
        // The results have gone out through the second and third arguments; the call itself has no
        // value, so this is a filler.
        return {K(0)};
      }
      case i_degrees:
        return mul(a0(), {K(57.295779513082320876f)});
      case i_radians:
        return mul(a0(), {K(0.017453292519943295769f)});
      case i_exp:
        return exp2_(mul(a0(), {K(1.4426950408889634074f)}));
      case i_exp2:
        return exp2_(a0());
      case i_log:
        return mul(log2_(a0()), {K(0.69314718055994530942f)});
      case i_log2:
        return log2_(a0());
      case i_log10:
        return mul(log2_(a0()), {K(0.30102999566398119521f)});
      case i_floor:
        return floor_(a0());
      case i_ceil:
        return negate(floor_(negate(a0())));
      case i_round:
        // Halves go up: 2.5 gives 3 and -2.5 gives -2.
        return floor_(add(a0(), {K(0.5f)}));
      case i_trunc:
        return trunc_(a0());
      case i_frac:
        return frac(a0());
      case i_fmod:
        return fmod_(arg(e, 0, ft), arg(e, 1, ft));
      case i_pow:
        return pow_(arg(e, 0, ft), arg(e, 1, ft));
      case i_rsqrt:
        return rsq(a0());
      case i_sqrt:
        return sqrt_(a0());
      case i_sign: {
        Comps x = a0();
        // One flag less the other: -3 gives 0 - 1 = -1, 0 gives 0, and 3 gives 1.
        return sub(lt({K(0)}, x), lt(x, {K(0)}));
      }
      case i_step:
        return ge(arg(e, 1, ft), arg(e, 0, ft));
      case i_lerp: {
        Comps a = arg(e, 0, ft), b = arg(e, 1, ft), s = arg(e, 2, ft);
        // lrp computes s * (b - a) + a when given s, b, a in that order, so the ends are passed in
        // reverse.
        if (target.pixel && !(all_k(a) && all_k(b) && all_k(s))) return op(Op::lrp, int(a.size()), s, b, a);
        return mad(s, sub(b, a), a);
      }
      case i_smoothstep: {
        Comps a = arg(e, 0, ft), b = arg(e, 1, ft), x = arg(e, 2, ft);
        Comps s = saturate(mul(sub(x, a), rcp(sub(b, a))));
        // s * s * (3 - 2s): halfway it is 0.25 * 2 = 0.5.
        return mul(mul(s, s), mad({K(-2)}, s, {K(3)}));
      }
      case i_dot: {
        Type c = common_of(e->args[0]->type, e->args[1]->type);
        c.base = Base::float_;
        return dot(arg(e, 0, c), arg(e, 1, c));
      }
      case i_length: {
        Comps x = a0();
        return sqrt_(dot(x, x));
      }
      case i_distance: {
        Type c = common_of(e->args[0]->type, e->args[1]->type);
        c.base = Base::float_;
        Comps d = sub(arg(e, 0, c), arg(e, 1, c));
        return sqrt_(dot(d, d));
      }
      case i_normalize: {
        Comps x = a0();
        return mul(x, rsq(dot(x, x)));
      }
      case i_cross: {
        Type v3 = Type::vector(Base::float_, 3);
        Comps a = arg(e, 0, v3), b = arg(e, 1, v3);
        // Swizzled views of a and b. They cost no instruction while each argument comes from one
        // register, so the cross product is then a mul and a mad.
        Comps ayzx{a[1], a[2], a[0]}, bzxy{b[2], b[0], b[1]}, azxy{a[2], a[0], a[1]}, byzx{b[1], b[2], b[0]};
        return mad(ayzx, bzxy, negate(mul(azxy, byzx)));
      }
      case i_reflect: {
        Type c = common_of(e->args[0]->type, e->args[1]->type);
        c.base = Base::float_;
        Comps i = arg(e, 0, c), n = arg(e, 1, c);
        Comps d = mul(dot(n, i), {K(-2)});
        return mad(d, n, i);
      }
      case i_lit: {
        Type s = Type::scalar(Base::float_);
        Comps l = arg(e, 0, s), h = arg(e, 1, s), m = arg(e, 2, s);
        if (!target.pixel && !(all_k(l) && all_k(h) && all_k(m))) {
          // The lit instruction reads x, y and w of one source, so the third lane is a filler. Its
          // result is pinned because each lane has a fixed meaning.
          Comps src = materialize({l[0], h[0], K(0), m[0]});
          uint32_t t2 = new_temp(true);
          Ins ins;
          ins.op = Op::lit;
          ins.dst = regs[t2];
          ins.mask = 0xF;
          ins.nsrc = 1;
          ins.s[0] = src_of(src.data(), 4);
          push(ins);
          Comps r(4);
          for (int i = 0; i < 4; ++i) {
            r[i].k = Comp::reg;
            r[i].r = t2;
            r[i].lane = uint8_t(i);
          }
          return r;
        }
        Comps diffuse = vmax(l, {K(0)});
        // The highlight counts only when both l and h are at or above 0. The max keeps pow's base
        // from going negative in the case that is then discarded.
        Comps spec = select(mul(ge(l, {K(0)}), ge(h, {K(0)})), pow_(vmax(h, {K(0)}), m), {K(0)});
        return {K(1), diffuse[0], spec[0], K(1)};
      }
      case i_transpose: {
        Comps x = expr(e->args[0].get());
        const Type& at = e->args[0]->type;
        if (at.shape != Shape::matrix) return x;
        Comps r;
        // Reorders the component list without emitting anything; a later operation picks up the
        // new order through its swizzles.
        for (int c = 0; c < at.cols; ++c)
          for (int rr = 0; rr < at.rows; ++rr) r.push_back(x[rr * at.cols + c]);
        return convert_base(r, at.base, t.base);
      }
      case i_all:
      case i_any: {
        Comps x = expr(e->args[0].get());
        if (e->args[0]->type.base != Base::bool_) x = to_bool(x);
        Comps r = {x[0]};
        // On flags the product is 1 only if each is 1, and the maximum is 1 if one of them is.
        for (size_t i = 1; i < x.size(); ++i) r = e->intrinsic == i_all ? mul(r, {x[i]}) : vmax(r, {x[i]});
        return r;
      }
      case i_mul:
        return mul_intr(e);
      case i_tex2D:
      case i_tex2Dproj:
      case i_tex2Dbias:
      case i_texCUBE:
        return texture(e);
    }
    return Comps(std::max(1, type_comps(t)), K(0));
  }

  // True when every component list reads as one source operand.
  bool all_single(const std::vector<Comps>& vs) {
    for (const Comps& v : vs)
      if (!one_source(v.data(), int(v.size()))) return false;
    return true;
  }

  // sum over k of v[k] * rows[k] (rows of m components), or a dot per
  // column, whichever reads the operands straight from their registers.
  Comps vec_mat(const Comps& v, const std::vector<Comps>& rows, int m) {
    int n = int(rows.size());
    std::vector<Comps> cols(m);
    for (int j = 0; j < m; ++j)
      for (int k = 0; k < n; ++k) cols[j].push_back(rows[k][j]);
    // A row vector times a column-major 4x4 uniform finds each column in one register and becomes
    // four dp4. With row-major packing the rows are whole instead, and a mul followed by three
    // mads is used. If neither reads directly, dots are preferred when there are no more columns
    // than rows.
    bool use_dots = all_single(cols) || (!all_single(rows) && n >= m && n >= 3);
    if (use_dots && n >= 3) {
      Comps vv(v.begin(), v.begin() + n);
      return reduce_each(n == 3 ? Op::dp3 : Op::dp4, std::vector<Comps>(size_t(m), vv), cols);
    }
    Comps acc = mul(Comps(m, v[0]), rows[0]);
    for (int k = 1; k < n; ++k) acc = mad(Comps(m, v[k]), rows[k], acc);
    return acc;
  }

  Comps mul_intr(Expr* e) {
    Type at = e->args[0]->type, bt = e->args[1]->type;
    at.base = bt.base = Base::float_;
    Comps a = arg(e, 0, at), b = arg(e, 1, bt);
    if (at.shape == Shape::scalar || bt.shape == Shape::scalar) return mul(a, b);
    auto row = [](const Comps& m, int cols, int r, int n) {
      return Comps(m.begin() + r * cols, m.begin() + r * cols + n);
    };
    if (at.shape == Shape::vector && bt.shape == Shape::vector) return dot(a, b);
    if (at.shape == Shape::vector) {  // v x M
      // A mismatch in size uses the common part and ignores the rest of the longer side.
      int n = std::min<int>(at.cols, bt.rows);
      std::vector<Comps> rows;
      for (int k = 0; k < n; ++k) rows.push_back(row(b, bt.cols, k, bt.cols));
      return vec_mat(Comps(a.begin(), a.begin() + n), rows, bt.cols);
    }
    if (bt.shape == Shape::vector) {  // M x v: rows of M dotted with v, or columns scaled
      int n = std::min<int>(at.cols, bt.cols);
      std::vector<Comps> cols;  // column k of M, as a "row" of the transposed problem
      for (int k = 0; k < n; ++k) {
        Comps c;
        for (int r = 0; r < at.rows; ++r) c.push_back(a[r * at.cols + k]);
        cols.push_back(c);
      }
      return vec_mat(Comps(b.begin(), b.begin() + n), cols, at.rows);
    }
    // Row i of the product is row i of a times b, so each row is a vector times matrix problem,
    // and the results join in row order.
    int n = std::min<int>(at.cols, bt.rows);
    std::vector<Comps> rows;
    for (int k = 0; k < n; ++k) rows.push_back(row(b, bt.cols, k, bt.cols));
    Comps r;
    for (int i = 0; i < at.rows; ++i) {
      Comps v = vec_mat(row(a, at.cols, i, n), rows, bt.cols);
      for (Comp& c : v) r.push_back(c);
    }
    return r;
  }

  Comps texture(Expr* e) {
    Comps s = expr(e->args[0].get());
    if (s.empty() || s[0].k != Comp::sampler) {
      diag.error(e->loc, 3013, "'" + e->op + "': the first argument must be a sampler");
      return Comps(4, K(0));
    }
    // The plain 2D read uses x and y and the cube read x, y and z. The projected and biased forms
    // need the fourth component as well, for the divisor and the bias.
    int need = e->intrinsic == i_tex2D ? 2 : e->intrinsic == i_texCUBE ? 3 : 4;
    Comps c = expr(e->args[1].get());
    c.resize(need);
    // texld reads its coordinates unswizzled from a t# or r# register.
    bool direct = c[0].k == Comp::reg && !c[0].neg &&
                  (regs[c[0].r].file == File::input || regs[c[0].r].file == File::temp);
    for (int i = 0; i < need && direct; ++i)
      direct = c[i].k == Comp::reg && c[i].r == c[0].r && c[i].lane == i && !c[i].neg;
    // An unpinned temp could have its lanes moved later, and a texture read has no swizzle to
    // follow them. A colour input is also turned away, since coordinates come from t# or r#.
    if (direct && regs[c[0].r].file == File::temp && !pinned_temps[regs[c[0].r].index]) direct = false;
    if (direct && regs[c[0].r].file == File::input && (regs[c[0].r].index >> 16) != uint32_t(spr_texture))
      direct = false;
    uint32_t coord_reg;
    if (direct) {
      coord_reg = c[0].r;
    } else {
      while (c.size() < 4) c.push_back(K(0));
      // Padded to four, so one pinned register holds the complete coordinate; if the same one was
      // gathered before, that register is used again.
      coord_reg = materialize(c, true)[0].r;
    }
    Uniform& un = out.uniforms[s[0].r];
    un.used = true;
    uint32_t t = new_temp(true);
    Ins ins;
    ins.op = e->intrinsic == i_tex2Dproj ? Op::texldp : e->intrinsic == i_tex2Dbias ? Op::texldb : Op::texld;
    ins.dst = regs[t];
    ins.mask = 0xF;
    ins.nsrc = 2;
    ins.s[0].reg = regs[coord_reg];
    RegRef sr;
    sr.file = File::sampler;
    // Laid out like a constant's index: the uniform's number above, the element of a sampler array
    // below.
    sr.index = (s[0].r << 16) | s[0].lane;
    ins.s[1].reg = sr;
    push(ins);
    Comps r(4);
    for (int i = 0; i < 4; ++i) {
      r[i].k = Comp::reg;
      r[i].r = t;
      r[i].lane = uint8_t(i);
    }
    return r;
  }

  // ---- after lowering ----
  // Lanes of source `i` that instruction `ins` reads.
  static uint8_t read_lanes(const Ins& ins, int i) {
    uint8_t m = 0;
    // Dot products and texture reads use fixed source lanes whatever lane they write, and scalar
    // operations use the first swizzle entry. The default reads a lane per written lane, so mask
    // xy with swizzle z, x reads z and x.
    const Src& s = ins.s[i];
    switch (ins.op) {
      case Op::dp3:
        return uint8_t((1 << s.swz[0]) | (1 << s.swz[1]) | (1 << s.swz[2]));
      case Op::dp4:
      case Op::texld:
      case Op::texldp:
      case Op::texldb:
        return uint8_t((1 << s.swz[0]) | (1 << s.swz[1]) | (1 << s.swz[2]) | (1 << s.swz[3]));
      case Op::rcp: case Op::rsq: case Op::exp: case Op::log: case Op::expp: case Op::pow: case Op::mova:
        return uint8_t(1 << s.swz[0]);
      case Op::lit:
        return uint8_t((1 << s.swz[0]) | (1 << s.swz[1]) | (1 << s.swz[3]));
      default:
        for (int c = 0; c < 4; ++c)
          if (ins.mask & (1 << c)) m |= uint8_t(1 << s.swz[c]);
        return m;
    }
  }

  void dead_code() {
    std::vector<uint8_t> need(temps, 0);
    std::vector<bool> keep(out.code.size(), false);
    // Walks backwards, so by the time an instruction is reached its later readers have marked the
    // lanes they need. One needed lane keeps the whole instruction with its mask and sources as
    // they are. Writes to outputs and texkill are the roots.
    for (size_t k = out.code.size(); k-- > 0;) {
      Ins& ins = out.code[k];
      bool live = ins.dst.file != File::temp || ins.op == Op::texkill;
      if (ins.dst.file == File::temp && (need[ins.dst.index] & ins.mask)) live = true;
      if (!live) continue;
      keep[k] = true;
      if (ins.op == Op::texkill) need[ins.dst.index] |= 0x7;
      for (int i = 0; i < ins.nsrc; ++i) {
        const RegRef& r = ins.s[i].reg;
        if (r.file == File::temp) need[r.index] |= read_lanes(ins, i);
        if (r.rel >= 0) {
          // A relative read also depends on the temp that holds the index. Without this mark the
          // instruction computing it would be dropped.
          const RegRef& ar = regs[uint32_t(r.rel)];
          need[ar.index] |= uint8_t(1 << r.rel_comp);
        }
      }
    }
    size_t w = 0;
    for (size_t k = 0; k < out.code.size(); ++k)
      if (keep[k]) out.code[w++] = out.code[k];
    out.code.resize(w);
  }

  // A value made only to be copied is made where the copy goes: for
  // "mov D, T" whose T nothing else reads, the instructions writing T write
  // D's lanes instead (a saturating copy saturates them), and the mov goes.
  // Copies into a pixel shader's outputs stay, as those are written whole.
  void forward_moves() {
    std::vector<int> uses(temps, 0);
    std::vector<std::vector<size_t>> writers(temps);
    for (size_t k = 0; k < out.code.size(); ++k) {
      const Ins& ins = out.code[k];
      for (int i = 0; i < ins.nsrc; ++i) {
        if (ins.s[i].reg.file == File::temp) ++uses[ins.s[i].reg.index];
        // Counts as two, so that a temp used as an index never passes for one with a single
        // reader: its name sits in rel, where forwarding would not rewrite it. texkill's register
        // is treated alike below.
        if (ins.s[i].reg.rel >= 0) uses[regs[uint32_t(ins.s[i].reg.rel)].index] += 2;
      }
      if (ins.dst.file == File::temp) {
        if (ins.op == Op::texkill)
          uses[ins.dst.index] += 2;
        else
          writers[ins.dst.index].push_back(k);
      }
    }
    std::vector<bool> gone(out.code.size(), false);
    for (size_t k = 0; k < out.code.size(); ++k) {
      Ins& mv = out.code[k];
      if (mv.op != Op::mov || mv.s[0].reg.file != File::temp || mv.s[0].neg || mv.s[0].reg.rel >= 0) continue;
      if (mv.dst.file == File::output && target.pixel) continue;
      if (mv.dst.file != File::temp && mv.dst.file != File::output) continue;
      uint32_t t = mv.s[0].reg.index;
      // The one use must be this mov. Pinned temps are left alone because their lanes may not
      // change.
      if (uses[t] != 1 || pinned_temps[t] || writers[t].empty()) continue;
      bool dst_pinned = mv.dst.file == File::temp && pinned_temps[mv.dst.index];
      // T's lane -> D's lane.
      int to[4] = {-1, -1, -1, -1};
      bool ok = true;
      for (int d = 0; d < 4 && ok; ++d) {
        if (!(mv.mask & (1 << d))) continue;
        int l = mv.s[0].swz[d];
        // Refuses a copy that sends one lane to two places, which a single write could not do, and
        // one that would shift lanes inside a pinned destination.
        if (to[l] >= 0 || (dst_pinned && l != d)) ok = false;
        to[l] = d;
      }
      for (size_t w : writers[t]) {
        const Ins& wi = out.code[w];
        if (w > k || wi.op == Op::texld || wi.op == Op::texldp || wi.op == Op::texldb || wi.op == Op::lit ||
            wi.op == Op::expp || (mv.sat && !target.pixel))
          ok = false;
        // Each lane a writer makes must have a place in the destination; a lane the mov does not
        // copy would otherwise overwrite something there.
        for (int l = 0; l < 4 && ok; ++l)
          if ((wi.mask & (1 << l)) && to[l] < 0) ok = false;
      }
      if (!ok) continue;
      for (size_t w : writers[t]) {
        Ins& wi = out.code[w];
        uint8_t mask = 0;
        Src moved[3];
        for (int i = 0; i < wi.nsrc; ++i) moved[i] = wi.s[i];
        for (int l = 0; l < 4; ++l) {
          if (!(wi.mask & (1 << l))) continue;
          mask |= uint8_t(1 << to[l]);
          // If t.xy is copied to o.zw, the writer's mask becomes zw, and the swizzle entries that
          // fed x and y must move to z and w. Dot products and scalar operations put the same
          // result in whichever lane is written, so their sources stay.
          if (componentwise(wi.op))
            for (int i = 0; i < wi.nsrc; ++i) moved[i].swz[to[l]] = wi.s[i].swz[l];
        }
        for (int i = 0; i < wi.nsrc; ++i) wi.s[i] = moved[i];
        wi.mask = mask;
        wi.dst = mv.dst;
        wi.sat = wi.sat || mv.sat;
        // The destination now has this writer too, so if it is itself copied by a later mov, that
        // copy can be forwarded in turn.
        if (mv.dst.file == File::temp) writers[mv.dst.index].push_back(w);
      }
      writers[t].clear();
      gone[k] = true;
    }
    size_t w = 0;
    for (size_t k = 0; k < out.code.size(); ++k)
      if (!gone[k]) out.code[w++] = out.code[k];
    out.code.resize(w);
  }

  bool dependent_reads_ok() {
    // The level of a temp is the number of texture reads on the longest chain leading to it.
    // Ordinary instructions pass on the highest level among their sources and each texture read
    // adds one, so a fifth read in a chain is refused.
    std::vector<int> level(temps, 0);
    for (const Ins& ins : out.code) {
      int l = 0;
      for (int i = 0; i < ins.nsrc; ++i)
        if (ins.s[i].reg.file == File::temp) l = std::max(l, level[ins.s[i].reg.index]);
      if (ins.op == Op::texld || ins.op == Op::texldp || ins.op == Op::texldb) {
        ++l;
        if (l > 4) {
          diag.error(cur_loc, 4532, "the texture reads depend on each other more than 4 levels deep");
          return false;
        }
      }
      // Takes the maximum because several instructions may write different lanes of one temp.
      if (ins.dst.file == File::temp) level[ins.dst.index] = std::max(level[ins.dst.index], l);
    }
    return true;
  }

  void mark_used() {
    for (const Ins& ins : out.code)
      for (int i = 0; i < ins.nsrc; ++i) {
        const RegRef& r = ins.s[i].reg;
        if (r.file == File::constant) out.uniforms[r.index >> 16].used = true;
        if (r.file == File::sampler) out.uniforms[r.index >> 16].used = true;
      }
    if (!(target.flags & D3DXSHADER_SKIPOPTIMIZATION)) {
      // Forgets the marks made while lowering, so that a uniform or sampler read only by code
      // since removed counts as unused. With optimisation skipped those earlier marks stay.
      for (Uniform& u : out.uniforms) u.used = false;
      for (const Ins& ins : out.code)
        for (int i = 0; i < ins.nsrc; ++i) {
          const RegRef& r = ins.s[i].reg;
          if (r.file == File::constant || r.file == File::sampler) out.uniforms[r.index >> 16].used = true;
        }
    }
    // Relative reads name the temp holding the index by its virtual number.
    for (Ins& ins : out.code)
      for (int i = 0; i < ins.nsrc; ++i)
        if (ins.s[i].reg.rel >= 0) ins.s[i].reg.rel = int32_t(regs[uint32_t(ins.s[i].reg.rel)].index);
    out.pinned = pinned_temps;
  }

  Program& prog;
  const Target& target;
  Lowered& out;
  Diag& diag;
  // Grows and is never reordered, so an index held in a component or a cached result stays valid
  // throughout.
  std::vector<RegRef> regs;
  std::map<std::tuple<int, uint32_t, int32_t, int>, uint32_t> reg_index;  // registers other than fresh temps
  std::vector<bool> pinned_temps;
  std::vector<int> literal_used;
  int literal_overflow = 0;
  uint32_t temps = 0;
  // The current flattened value of each variable, by Var::id. Inlined calls share it with their
  // callers, which is why recursion has to be refused.
  std::unordered_map<int, Comps> vals;
  std::unordered_map<std::string, Comps> gathered;
  std::unordered_map<std::string, Comps> computed;  // results of operations, by operation and operands
  std::unordered_map<uint64_t, Comp> reciprocal;     // rcp results and what they invert
  std::unordered_map<int, int> uniform_of_var;
  std::vector<std::vector<std::pair<int, int>>> uniform_layout;
  std::vector<Frame*> frames;
  std::vector<Loop> loops;
  // The product of the conditions of the ifs around the current statement, within the current
  // function alone; user_call puts it aside and restores it.
  Comp if_pred = K(1);
  long steps = 0;
  bool step_overflow = false, code_overflow = false;
  // The place last visited, for errors raised where no tree node is at hand, such as the size and
  // step limits.
  Loc cur_loc;
};

}  // namespace

// Expects the entry point that check answered. On false diag has at least one error, and out may
// be partly filled and should not be passed on.
bool lower(Program& prog, Func* entry, const Target& target, Lowered& out, Diag& diag) {
  Lower l(prog, target, out, diag);
  return l.run(entry);
}

}  // namespace hlsl
