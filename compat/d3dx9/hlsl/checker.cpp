// The checker: resolves names through nested scopes, gives every expression
// its type with the implicit conversions these compilers accept (scalars
// widen to any shape, vectors and matrices truncate with a warning, float
// array indices), resolves user-function overloads and the intrinsics, and
// reports what is wrong, one line per error.
#include <algorithm>
#include <cstring>

#include "compat/d3dx9/hlsl/hlsl_internal.h"

namespace hlsl {

// Walks a parsed HLSL program once and writes its findings into the tree: a type on expressions,
// the variable behind a name, the component or field picked by a member, the function or intrinsic
// behind a call. check() builds a Checker, whose run() handles the globals, then registers the
// functions, then checks their bodies. stmt() drives expr(), which works bottom-up, so an operand
// has its type before its parent looks at it. Scopes, the current function and the loop depth are
// shared state that follows the walk. Errors go to the shared Diag, and the walk mostly carries on
// after one, giving the broken expression a float type.
bool is_float_base(Base b) { return b == Base::half_ || b == Base::float_ || b == Base::double_; }

// Spells a type as the messages show it, suffixes in a fixed order: base, then columns or rows x
// columns, then the array length. A float 4x3 matrix in an array of 2 reads "float4x3[2]".
std::string type_name(const Type& t) {
  // Indexed by the numeric value of Base, so the order must follow that enum; a base added there
  // needs its name at the same position here.
  static const char* const names[] = {"void",      "bool",      "int",       "uint",      "half",
                                      "float",     "double",    "sampler",   "sampler1D", "sampler2D",
                                      "sampler3D", "samplerCUBE", "struct",  "string"};
  // A structure shows its own name; one whose definition is not attached falls back to the plain
  // word "struct".
  std::string n = t.base == Base::struct_ && t.st ? t.st->name : names[int(t.base)];
  if (t.shape == Shape::vector) n += std::to_string(t.cols);
  if (t.shape == Shape::matrix) n += std::to_string(t.rows) + "x" + std::to_string(t.cols);
  if (t.array) n += "[" + std::to_string(t.array) + "]";
  return n;
}

// Counts scalar components, members summed and arrays multiplied out. A struct of a float4 and a
// float3x3[2] gives 4 + 18 = 22, and an array of 3 of them 66.
int type_comps(const Type& t) {
  // Saturates far above anything a value may hold (the checker refuses
  // those), so nesting cannot overflow the count.
  int64_t one = 0;
  if (t.shape == Shape::structure && t.st) {
    for (const Field& f : t.st->fields) one = std::min<int64_t>(one + type_comps(f.type), 1 << 30);
  } else {
    one = t.dim();
  }
  // An array length of 0 means "not an array" and counts as one. The multiplication runs in 64
  // bits on a value already capped at 2^30 for structures, and is capped again before it narrows
  // to int.
  return int(std::min<int64_t>(one * (t.array ? t.array : 1), 1 << 30));
}

// Answers the i_ enumerator's value for a name, or -1 when there is none. Matching is exact and
// case-sensitive, so "tex2d" is not found.
int intrinsic_by_name(const std::string& name) {
  // The position in this table is the answer, so the order must be that of the i_ enumerators. A
  // name left out would shift those after it and leave a null pointer at the end for the
  // comparison to read.
  static const char* const names[i_count] = {
      "abs",   "clamp",    "cos",      "sin",      "sincos",    "cross",  "degrees",   "radians",
      "distance", "dot",   "exp",      "exp2",     "floor",     "ceil",   "fmod",      "frac",
      "length", "lerp",    "lit",      "log",      "log2",      "log10",  "max",       "min",
      "mul",   "normalize", "pow",     "reflect",  "rsqrt",     "saturate", "sign",    "smoothstep",
      "sqrt",  "step",     "tex2D",    "tex2Dproj", "tex2Dbias", "texCUBE", "transpose", "all",
      "any",   "round",    "trunc",    "tan"};
  for (int i = 0; i < i_count; ++i)
    if (name == names[i]) return i;
  return -1;
}

namespace {

// The base an operator's result gets. Any floating operand gives float, half and double included;
// two bools give int, so true + true can be 2; two uints stay uint; every other mix is int.
Base arith_base(Base a, Base b) {
  if (is_float_base(a) || is_float_base(b)) return Base::float_;
  if (a == Base::bool_ && b == Base::bool_) return Base::int_;
  return (a == Base::uint_ && b == Base::uint_) ? Base::uint_ : Base::int_;
}

// Takes the type by value, so the caller's own stays as it was; shape, sizes and array length
// carry over and just the base changes.
Type with_base(Type t, Base b) {
  t.base = b;
  return t;
}

// The test most operators and intrinsics start with: a scalar, vector or matrix that is not an
// array. Arrays and structures have no component-wise arithmetic here.
bool numeric_single(const Type& t) { return t.numeric() && !t.array; }

class Checker {
 public:
  // Program, target and diagnostics are held by reference and must outlive the checker.
  Checker(Program& p, const Target& t, Diag& d) : prog(p), target(t), diag(d) {}

  // Answers the entry function, or null when diag holds any error, so a caller that gets a
  // function also gets a tree that passed every check.
  Func* run(const std::string& entry) {
    // The outermost scope, which holds the globals and stays open for the whole run. Function
    // scopes are pushed on top of it, so lookup() reaches it last.
    scopes.emplace_back();
    for (Var* g : prog.globals) {
      // The declaration is checked before its name enters the scope, so an initializer cannot see
      // the variable it initializes; the same name inside it resolves to an outer one or fails.
      check_var_decl(g);
      declare(g);
    }
    for (auto& f : prog.funcs) {
      // All functions are registered before any body is checked, so a body may call a function
      // defined further down.
      std::vector<Func*>& same_name = funcs_by_name[f->name];
      // Overloads share a name and differ in parameter types. Two of them with the same types
      // clash when both have a body; a declaration without one does not. The return type plays no
      // part.
      for (Func* o : same_name)
        if (same_params(o, f.get()) && o->body && f->body)
          diag.error(f->loc, 3003, "redefinition of '" + f->name + "'");
      same_name.push_back(f.get());
    }
    for (auto& f : prog.funcs)
      if (f->body) check_function(f.get());
    Func* found = nullptr;
    for (auto& f : prog.funcs)
      if (f->name == entry && f->body) {
        // A second body under the entry's name makes the choice ambiguous, whatever its
        // parameters, as nothing here tells which one is meant.
        if (found) {
          diag.error(f->loc, 3501, "'" + entry + "': the entry point is overloaded");
          return nullptr;
        }
        found = f.get();
      }
    // Reported just when nothing else went wrong: after an earlier error a missing entry may be no
    // more than its consequence.
    if (!found && !diag.errors) diag.error_here(3501, "'" + entry + "': entrypoint not found");
    return diag.errors ? nullptr : found;
  }

 private:
  static bool same_params(const Func* a, const Func* b) {
    if (a->params.size() != b->params.size()) return false;
    for (size_t i = 0; i < a->params.size(); ++i)
      if (a->params[i]->type != b->params[i]->type) return false;
    return true;
  }

  // Values past this many components are refused, so no source can make
  // the compiler hold more than a few megabytes per value.
  static bool too_large(const Type& t) {
    // Counted in double, so huge array lengths cannot wrap round to a small number.
    double n = t.array ? t.array : 1;
    if (t.shape == Shape::structure && t.st) {
      double one = 0;
      // An oversized member counts as 1e9, which pushes the enclosing structure over the limit as
      // well, even as a single element.
      for (const Field& f : t.st->fields) one += too_large(f.type) ? 1e9 : type_comps(f.type);
      n *= one;
    } else {
      n *= t.dim();
    }
    // 65536 components still pass: a float4 array of 16384 is accepted, one of 16385 refused.
    return n > 65536;
  }

  // ---- scopes ----
  void declare(Var* v) {
    // Looks at the innermost scope alone, so an inner block may hide an outer name. On a clash
    // emplace leaves the first declaration in place, and later uses resolve to that one.
    if (!scopes.back().emplace(v->name, v).second) diag.error(v->loc, 3003, "redefinition of '" + v->name + "'");
  }
  Var* lookup(const std::string& n) {
    // Searches from the innermost scope outwards, so the nearest declaration wins.
    for (auto s = scopes.rbegin(); s != scopes.rend(); ++s) {
      auto it = s->find(n);
      if (it != s->end()) return it->second;
    }
    return nullptr;
  }

  // ---- conversions ----
  // Whether `from` converts to `to` without a cast; warns on a truncation.
  bool convertible(const Type& from, const Type& to, Loc at, bool warn = true) {
    // Identical types must be accepted before the next tests, since arrays and structures convert
    // to nothing but their own type.
    if (from == to) return true;
    if (from.array || to.array) return false;
    if (from.shape == Shape::structure || to.shape == Shape::structure) return false;
    // A sampler goes with any other sampler type, such as the generic one with sampler2D, but
    // never with a number.
    if (!from.numeric() || !to.numeric()) return from.is_sampler() && to.is_sampler();
    if (from.shape == Shape::scalar) return true;
    if (to.shape == Shape::scalar) {
      if (warn) diag.warning(at, 3206, "implicit truncation of vector type");
      return true;
    }
    if (from.shape == Shape::vector && to.shape == Shape::vector) {
      // Vectors shrink but do not grow: float4 to float3 drops w with a warning, float3 to float4
      // is refused.
      if (to.cols > from.cols) return false;
      if (to.cols < from.cols && warn) diag.warning(at, 3206, "implicit truncation of vector type");
      return true;
    }
    if (from.shape == Shape::matrix && to.shape == Shape::matrix) {
      // Both sides must fit: float4x4 to float3x3 passes, while float4x3 to float3x4 fails on the
      // columns although both hold 12 components.
      if (to.rows > from.rows || to.cols > from.cols) return false;
      if ((to.rows < from.rows || to.cols < from.cols) && warn)
        diag.warning(at, 3206, "implicit truncation of vector type");
      return true;
    }
    // A vector and a matrix of as many components.
    return from.dim() == to.dim();
  }

  bool require(const Expr* e, const Type& to) {
    if (convertible(e->type, to, e->loc)) return true;
    diag.error(e->loc, 3017, "cannot implicitly convert from '" + type_name(e->type) + "' to '" + type_name(to) + "'");
    return false;
  }

  // The shape two operands of a component-wise operator meet in.
  bool common(const Type& a, const Type& b, Type& out, Loc at) {
    // Answers false without a message, so that each caller can report the mismatch in its own
    // words.
    if (!numeric_single(a) || !numeric_single(b)) return false;
    Base base = arith_base(a.base, b.base);
    // A scalar takes the other operand's shape: int with float3 gives float3. This comes before
    // the shape comparisons, which then deal with vectors and matrices alone.
    if (a.shape == Shape::scalar) {
      out = with_base(b, base);
      return true;
    }
    if (b.shape == Shape::scalar) {
      out = with_base(a, base);
      return true;
    }
    if (a.shape == Shape::vector && b.shape == Shape::vector) {
      if (a.cols != b.cols) diag.warning(at, 3206, "implicit truncation of vector type");
      // Operands of different widths meet in the smaller one: float4 + float3 is float3, with a
      // warning and no error.
      out = Type::vector(base, std::min(a.cols, b.cols));
      return true;
    }
    if (a.shape == Shape::matrix && b.shape == Shape::matrix) {
      if (a.rows != b.rows || a.cols != b.cols) diag.warning(at, 3206, "implicit truncation of vector type");
      out = Type::matrix(base, std::min(a.rows, b.rows), std::min(a.cols, b.cols));
      return true;
    }
    // A vector meets a matrix with as many components, and the left operand's shape wins: float4 +
    // float2x2 is float4, the other way round float2x2.
    if (a.dim() == b.dim()) {
      out = with_base(a, base);
      return true;
    }
    return false;
  }

  // ---- declarations ----
  void check_var_decl(Var* v) {
    const Type& t = v->type;
    if (t.is_void()) diag.error(v->loc, 3038, "'" + v->name + "': variables cannot be void");
    if (too_large(t)) {
      diag.error(v->loc, 3059, "'" + v->name + "': the variable is too large");
      // The type is replaced by a plain float once reported, so later uses of the name do not work
      // with the huge type again.
      v->type = Type::scalar(Base::float_);
      return;
    }
    if (v->reg_kind == 's' && !t.is_sampler())
      diag.error(v->loc, 3530, "'" + v->name + "': register(s#) is for samplers");
    if (v->reg_kind == 'c' && t.is_sampler())
      diag.error(v->loc, 3530, "'" + v->name + "': a sampler takes register(s#)");
    if (v->init) {
      if (v->init->kind == Ex::init_list) {
        int have = 0;
        check_init_list(v->init.get(), have);
        // Lists count by flattened components and must match exactly: float2x2 takes {{1, 2}, {3,
        // 4}} as well as {v.xy, 3, 4}, where v.xy counts for two.
        if (have != type_comps(t))
          diag.error(v->init->loc, 3017, "'" + v->name + "': the initializer has " + std::to_string(have) +
                                             " values for " + std::to_string(type_comps(t)));
      } else {
        expr(v->init.get());
        if (v->init->type.numeric() && t.numeric() && !t.array) {
          require(v->init.get(), t);
        } else if (v->init->type != t && !(v->init->type.numeric() && t.numeric() && type_comps(v->init->type) == type_comps(t))) {
          diag.error(v->init->loc, 3017, "cannot implicitly convert from '" + type_name(v->init->type) + "' to '" +
                                             type_name(t) + "'");
        }
      }
    } else if (v->is_const && v->storage != Storage::global_uniform && v->storage != Storage::param) {
      diag.error(v->loc, 3012, "'" + v->name + "': missing initial value of a const variable");
    }
  }

  // Adds to the caller's count, so nested lists flatten into one sum; the caller has to start it
  // at 0.
  void check_init_list(Expr* e, int& count) {
    for (auto& a : e->args) {
      if (a->kind == Ex::init_list) {
        check_init_list(a.get(), count);
        continue;
      }
      expr(a.get());
      if (!a->type.numeric() && a->type.shape != Shape::structure)
        diag.error(a->loc, 3017, "an initializer takes numeric values");
      count += type_comps(a->type);
    }
    e->type = Type::scalar(Base::float_);
  }

  void check_function(Func* f) {
    cur_func = f;
    scopes.emplace_back();
    for (Var* p : f->params) {
      if (too_large(p->type)) {
        diag.error(p->loc, 3059, "'" + p->name + "': the parameter is too large");
        p->type = Type::scalar(Base::float_);
      }
      // The default value is checked before its parameter is declared, so it can name earlier
      // parameters but not itself.
      if (p->init) expr(p->init.get());
      declare(p);
      if (p->type.is_void()) diag.error(p->loc, 3038, "parameters cannot be void");
    }
    loop_depth = 0;
    stmt(f->body.get());
    scopes.pop_back();
    cur_func = nullptr;
  }

  void stmt(Stmt* s) {
    // A null statement is accepted, which lets callers pass optional parts unchecked. Once the
    // diagnostics are full the rest of the walk falls through here and in expr().
    if (!s || diag.full()) return;
    switch (s->kind) {
      case St::block:
        scopes.emplace_back();
        for (auto& b : s->body) stmt(b.get());
        scopes.pop_back();
        break;
      case St::expr:
        expr(s->e.get());
        break;
      case St::decl:
        for (Var* v : s->vars) {
          check_var_decl(v);
          declare(v);
        }
        break;
      case St::if_:
        condition(s->e.get());
        for (auto& b : s->body) {
          // Each branch gets its own scope, so a declaration that is a branch without braces does
          // not leak into the other one or past the if.
          scopes.emplace_back();
          stmt(b.get());
          scopes.pop_back();
        }
        break;
      case St::for_:
        // The scope opens before the first part, body[0], so a variable declared there is visible
        // in the condition, the step and the loop body, and gone after the loop.
        scopes.emplace_back();
        stmt(s->body[0].get());
        if (s->e) condition(s->e.get());
        if (s->e3) expr(s->e3.get());
        ++loop_depth;
        stmt(s->body[1].get());
        --loop_depth;
        scopes.pop_back();
        break;
      case St::while_:
      case St::do_:
        // Checked outside the body's scope, for do loops too: the condition cannot name a variable
        // declared in the body.
        condition(s->e.get());
        ++loop_depth;
        scopes.emplace_back();
        stmt(s->body[0].get());
        scopes.pop_back();
        --loop_depth;
        break;
      case St::ret:
        if (s->e) {
          expr(s->e.get());
          if (cur_func->ret.is_void())
            diag.error(s->loc, 3079, "void functions cannot return a value");
          else if (s->e->type.shape == Shape::structure || cur_func->ret.shape == Shape::structure)
            assignable(s->e.get(), cur_func->ret);
          else
            require(s->e.get(), cur_func->ret);
        } else if (!cur_func->ret.is_void()) {
          diag.error(s->loc, 3080, "'" + cur_func->name + "': function must return a value");
        }
        break;
      case St::brk:
      case St::cont:
        if (!loop_depth) diag.error(s->loc, 3518, std::string(s->kind == St::brk ? "break" : "continue") +
                                                     " must be inside a loop");
        break;
      case St::discard:
        if (!target.pixel) diag.error(s->loc, 3550, "discard is only valid in a pixel shader");
        break;
      case St::empty:
        break;
    }
  }

  bool assignable(const Expr* e, const Type& to) {
    if (e->type == to) return true;
    // Numeric values other than arrays follow the implicit conversions; arrays and structures have
    // to match exactly, which the line above has settled.
    if (e->type.numeric() && to.numeric() && !to.array && !e->type.array) return require(e, to);
    diag.error(e->loc, 3017, "cannot implicitly convert from '" + type_name(e->type) + "' to '" + type_name(to) + "'");
    return false;
  }

  void condition(Expr* e) {
    expr(e);
    // Vectors are let through as conditions, matrices are not.
    if (!numeric_single(e->type) || e->type.shape == Shape::matrix)
      diag.error(e->loc, 3019, "a condition must be a scalar or a vector");
  }

  // ---- lvalues ----
  bool lvalue(const Expr* e, bool report = true) {
    // Follows members and indices down to the variable at the root, which decides whether writing
    // is allowed: for s.f[2].x that is s. expr() must have run on the expression first, since the
    // variable and the picked components are read from its results.
    switch (e->kind) {
      case Ex::name:
        // The name did not resolve and expr() has already said so; a second message would add
        // nothing.
        if (!e->var) return false;
        if (e->var->is_const || e->var->storage == Storage::global_uniform ||
            e->var->storage == Storage::entry_uniform || (e->var->storage == Storage::param && e->var->uniform)) {
          if (report) diag.error(e->loc, 3025, "l-value specifies const object");
          return false;
        }
        return true;
      case Ex::member:
        if (e->nswz) {
          // Every pair is compared, so v.xyx is refused as a target: x would receive two values.
          // Reading it stays allowed.
          for (int i = 0; i < e->nswz; ++i)
            for (int j = 0; j < i; ++j)
              if (e->swz[i] == e->swz[j]) {
                if (report) diag.error(e->loc, 3025, "l-value specifies a component more than once");
                return false;
              }
        }
        return lvalue(e->args[0].get(), report);
      case Ex::index:
        return lvalue(e->args[0].get(), report);
      default:
        if (report) diag.error(e->loc, 3025, "l-value required");
        return false;
    }
  }

  // ---- expressions ----
  void expr(Expr* e) {
    if (!e || diag.full()) return;
    // Bounds the recursion, so a long chain of nested operators ends in an error and not in an
    // exhausted stack. Every way out has to lower the depth again.
    if (++depth > 400) {
      diag.error(e->loc, 3000, "the expression nests too deeply");
      e->type = Type::scalar(Base::float_);
      --depth;
      return;
    }
    expr_inner(e);
    --depth;
  }

  // Reports and leaves a scalar float behind. That type converts to any numeric shape, so the
  // enclosing expression rarely adds errors of its own.
  void bad(Expr* e, const std::string& msg, int code = 3020) {
    diag.error(e->loc, code, msg);
    e->type = Type::scalar(Base::float_);
  }

  void expr_inner(Expr* e) {
    // Set up front, so a path that leaves without choosing a type still has a usable one.
    e->type = Type::scalar(Base::float_);
    switch (e->kind) {
      case Ex::literal:
        e->type = e->lit_type;
        return;
      case Ex::name: {
        Var* v = lookup(e->op);
        if (!v) {
          // Tells a function named without a call apart from a name nobody declared.
          if (funcs_by_name.count(e->op)) return bad(e, "'" + e->op + "': a function used as a value", 3004);
          return bad(e, "undeclared identifier '" + e->op + "'", 3004);
        }
        e->var = v;
        e->type = v->type;
        return;
      }
      case Ex::comma:
        expr(e->args[0].get());
        expr(e->args[1].get());
        e->type = e->args[1]->type;
        return;
      case Ex::init_list:
        return bad(e, "an initializer list is only valid in a declaration", 3000);
      case Ex::unary: {
        Expr* a = e->args[0].get();
        expr(a);
        if (!numeric_single(a->type)) return bad(e, "invalid operand of '" + e->op + "'");
        if (e->op == "~") return bad(e, "bitwise operations are not supported by these targets", 3082);
        // "!" gives bools in the operand's shape. The other operators keep the base, except that a
        // bool becomes int, so that -true is -1.
        e->type = e->op == "!" ? with_base(a->type, Base::bool_)
                               : with_base(a->type, a->type.base == Base::bool_ ? Base::int_ : a->type.base);
        return;
      }
      case Ex::pre_inc:
      case Ex::pre_dec:
      case Ex::post_inc:
      case Ex::post_dec: {
        Expr* a = e->args[0].get();
        expr(a);
        if (!numeric_single(a->type)) return bad(e, "invalid operand of '++' / '--'");
        lvalue(a);
        e->type = a->type;
        return;
      }
      case Ex::binary: {
        Expr* a = e->args[0].get();
        Expr* b = e->args[1].get();
        expr(a);
        expr(b);
        const std::string& op = e->op;
        if (op == "|" || op == "&" || op == "^" || op == "<<" || op == ">>")
          return bad(e, "bitwise operations are not supported by these targets", 3082);
        Type c;
        if (!common(a->type, b->type, c, e->loc))
          return bad(e, "type mismatch between '" + type_name(a->type) + "' and '" + type_name(b->type) + "'");
        bool logic = op == "&&" || op == "||" || op == "<" || op == ">" || op == "<=" || op == ">=" ||
                     op == "==" || op == "!=";
        // Comparisons and && or || work per component: float3 < float3 gives bool3, and a scalar
        // on one side is spread over the other's shape.
        e->type = logic ? with_base(c, Base::bool_) : c;
        return;
      }
      case Ex::assign: {
        Expr* a = e->args[0].get();
        Expr* b = e->args[1].get();
        expr(a);
        expr(b);
        lvalue(a);
        const std::string& op = e->op;
        if (op == "<<=" || op == ">>=" || op == "&=" || op == "|=" || op == "^=")
          return bad(e, "bitwise operations are not supported by these targets", 3082);
        if (op == "=") {
          assignable(b, a->type);
        } else {
          if (!numeric_single(a->type) || !numeric_single(b->type)) return bad(e, "invalid compound assignment");
          require(b, a->type);
        }
        // An assignment has the type of its target, not of the value: with an int i, the value of
        // i = 1.5 is an int.
        e->type = a->type;
        return;
      }
      case Ex::ternary: {
        for (auto& x : e->args) expr(x.get());
        Expr* c = e->args[0].get();
        if (!numeric_single(c->type) || c->type.shape == Shape::matrix)
          return bad(e, "the condition of '?:' must be a scalar or a vector");
        Type t;
        Expr* a = e->args[1].get();
        Expr* b = e->args[2].get();
        if (a->type == b->type) {
          t = a->type;
        } else if (!common(a->type, b->type, t, e->loc)) {
          return bad(e, "type mismatch between '" + type_name(a->type) + "' and '" + type_name(b->type) + "'");
        }
        // A vector condition picks per component, so the values need its width. Scalar values are
        // widened: a bool3 condition with 1.0 and 0.0 gives float3, while float4 values are
        // refused.
        if (c->type.shape == Shape::vector && t.numeric() && !t.array) {
          if (t.shape == Shape::scalar) t = Type::vector(t.base, c->type.cols);
          if (t.shape != Shape::vector || t.cols != c->type.cols)
            return bad(e, "the condition and the values of '?:' differ in size");
        }
        e->type = t;
        return;
      }
      case Ex::construct: {
        int have = 0;
        for (auto& x : e->args) {
          expr(x.get());
          if (!numeric_single(x->type)) return bad(e, "a constructor takes numeric values", 3014);
          have += x->type.dim();
        }
        int want = e->lit_type.dim();
        // Components have to add up exactly: float4(v.xyz, 1) has 3 + 1. The one exception is a
        // single scalar, as in float4(0), which is accepted for any size.
        if (have != want && !(have == 1 && e->args.size() == 1))
          return bad(e, "'" + type_name(e->lit_type) + "' constructor takes " + std::to_string(want) +
                            " values, not " + std::to_string(have), 3014);
        e->type = e->lit_type;
        return;
      }
      case Ex::cast: {
        Expr* a = e->args[0].get();
        expr(a);
        const Type& to = e->lit_type;
        bool ok = false;
        if (a->type == to) ok = true;
        else if (to.numeric() && !to.array && numeric_single(a->type))
          ok = a->type.shape == Shape::scalar || a->type.dim() >= to.dim() ||
               (to.shape == Shape::scalar);
        else if (to.shape == Shape::structure && !to.array && a->type.shape == Shape::scalar && a->type.numeric())
          ok = true;
        if (!ok) return bad(e, "cannot convert from '" + type_name(a->type) + "' to '" + type_name(to) + "'", 3017);
        if (to.numeric() && a->type.shape == Shape::vector && to.shape == Shape::vector && to.cols > a->type.cols)
          return bad(e, "cannot convert from '" + type_name(a->type) + "' to '" + type_name(to) + "'", 3017);
        e->type = to;
        return;
      }
      case Ex::member:
        return member(e);
      case Ex::index: {
        Expr* a = e->args[0].get();
        Expr* i = e->args[1].get();
        expr(a);
        expr(i);
        if (!numeric_single(i->type) || i->type.shape != Shape::scalar)
          return bad(e, "an array index must be a scalar", 3121);
        // The array is peeled off first, because its type also carries the element's shape:
        // indexing a float4[3] gives a float4, and indexing that again a float.
        if (a->type.array) {
          e->type = a->type.elem();
        } else if (a->type.shape == Shape::vector) {
          e->type = Type::scalar(a->type.base);
        } else if (a->type.shape == Shape::matrix) {
          // Indexing a matrix gives a row, as wide as the matrix has columns: m[1] of a float4x3
          // is a float3.
          e->type = Type::vector(a->type.base, a->type.cols);
        } else {
          return bad(e, "'[]' applies to arrays, vectors and matrices", 3121);
        }
        return;
      }
      case Ex::call:
        return call(e);
    }
  }

  void member(Expr* e) {
    Expr* a = e->args[0].get();
    expr(a);
    const Type& t = a->type;
    const std::string& n = e->op;
    if (t.shape == Shape::structure && !t.array && t.st) {
      for (size_t i = 0; i < t.st->fields.size(); ++i)
        if (t.st->fields[i].name == n) {
          e->field = int(i);
          e->type = t.st->fields[i].type;
          return;
        }
      return bad(e, "'" + n + "': not a member of '" + t.st->name + "'", 3018);
    }
    if (t.array || !t.numeric()) return bad(e, "invalid member '" + n + "'", 3018);
    if (t.shape == Shape::matrix) {
      // _m00 (zero-based) or _11 (one-based) components, several in a row.
      size_t i = 0;
      int count = 0;
      while (i < n.size()) {
        // The limit of four is tested before anything is stored, which keeps the write to swz
        // below within four entries.
        if (n[i] != '_' || count == 4) return bad(e, "invalid subscript '" + n + "'", 3018);
        int r, c;
        if (i + 1 < n.size() && n[i + 1] == 'm') {
          // "_m12" takes four characters, so the length is tested before the digits are read;
          // "_m1" is refused.
          if (i + 4 > n.size()) return bad(e, "invalid subscript '" + n + "'", 3018);
          r = n[i + 2] - '0';
          c = n[i + 3] - '0';
          i += 4;
        } else {
          if (i + 3 > n.size()) return bad(e, "invalid subscript '" + n + "'", 3018);
          r = n[i + 1] - '1';
          c = n[i + 2] - '1';
          i += 3;
        }
        // Also catches characters that are no digits: those below the first digit come out
        // negative, those above the last exceed the size.
        if (r < 0 || c < 0 || r >= t.rows || c >= t.cols) return bad(e, "invalid subscript '" + n + "'", 3018);
        // Packed with four columns per row whatever the matrix's width: _m12 and _23 both give 1 *
        // 4 + 2 = 6, and _m20 of a float3x3 is 8, not 6.
        e->swz[count++] = uint8_t(r * 4 + c);
      }
      e->nswz = count;
      e->type = count == 1 ? Type::scalar(t.base) : Type::vector(t.base, count);
      return;
    }
    if (n.empty() || n.size() > 4) return bad(e, "invalid subscript '" + n + "'", 3018);
    int set = -1;
    for (size_t i = 0; i < n.size(); ++i) {
      const char* p1 = std::strchr("xyzw", n[i]);
      const char* p2 = std::strchr("rgba", n[i]);
      // strchr also finds the terminating zero of its string, so a NUL character in the name would
      // pass for a component without the n[i] test.
      int s = p1 && n[i] ? 0 : (p2 && n[i] ? 1 : -1);
      // Names from the two sets do not mix: .xy and .rg are fine, .xg is not.
      if (s < 0 || (set >= 0 && s != set)) return bad(e, "invalid subscript '" + n + "'", 3018);
      set = s;
      int c = int((s == 0 ? p1 - "xyzw" : p2 - "rgba"));
      if (c >= t.cols) return bad(e, "invalid subscript '" + n + "'", 3018);
      e->swz[i] = uint8_t(c);
    }
    e->nswz = int(n.size());
    e->type = n.size() == 1 ? Type::scalar(t.base) : Type::vector(t.base, int(n.size()));
  }

  // ---- calls ----
  void call(Expr* e) {
    // Argument types come first, since both overload choice and intrinsic checks depend on them.
    for (auto& a : e->args) expr(a.get());
    // User functions first: they may overload an intrinsic's name.
    auto cands = funcs_by_name.find(e->op);
    // One user function of that name settles the call: if no overload fits, it fails and the
    // intrinsic is not tried.
    if (cands != funcs_by_name.end()) return user_call(e, cands->second);
    int in = intrinsic_by_name(e->op);
    if (in < 0) return bad(e, "'" + e->op + "': undeclared identifier", 3004);
    e->intrinsic = in;
    intrinsic(e, in);
  }

  void user_call(Expr* e, const std::vector<Func*>& cands) {
    Func* best = nullptr;
    int best_cost = 1 << 30;
    bool tie = false;
    for (Func* f : cands) {
      size_t need = 0;
      for (Var* p : f->params)
        if (!p->init) ++need;
      // Parameters with a default value may be left out, so the argument count can lie anywhere
      // between the required ones and all of them.
      if (e->args.size() < need || e->args.size() > f->params.size()) continue;
      int cost = 0;
      bool ok = true;
      for (size_t i = 0; i < e->args.size() && ok; ++i) {
        const Type& from = e->args[i]->type;
        const Type& to = f->params[i]->type;
        if (from == to) continue;
        // Tried without warnings, since most candidates are dropped; the truncation warnings come
        // later, for the chosen function alone.
        if (!convertible(from, to, e->loc, false)) ok = false;
        // An exact match costs nothing, a change of base alone 1, a change of shape or size 10. An
        // int argument thus prefers f(float) at 1 over f(float4) at 10.
        cost += (from.dim() == to.dim() && from.shape == to.shape) ? 1 : 10;
      }
      if (!ok) continue;
      if (cost < best_cost) {
        best = f;
        best_cost = cost;
        tie = false;
      } else if (cost == best_cost) {
        // Stands just until a cheaper candidate appears. f(float, int) and f(int, float) called
        // with two ints cost 1 each, so the call is ambiguous.
        tie = true;
      }
    }
    if (!best)
      return bad(e, "'" + e->op + "': no matching " + std::to_string(e->args.size()) + " parameter function", 3013);
    if (tie) return bad(e, "'" + e->op + "': ambiguous function call", 3067);
    for (size_t i = 0; i < e->args.size(); ++i) {
      Var* p = best->params[i];
      if (p->out) {
        lvalue(e->args[i].get());
        // An out parameter is copied back to the argument, so the conversion is tested from
        // parameter to argument, the reverse of the candidate loop above.
        if (e->args[i]->type != p->type && !convertible(p->type, e->args[i]->type, e->loc))
          diag.error(e->args[i]->loc, 3017, "cannot convert an out parameter");
      } else {
        convertible(e->args[i]->type, p->type, e->args[i]->loc);
      }
    }
    // cur_func is the function whose body is being walked, so this is a function that calls
    // itself.
    if (best == cur_func) return bad(e, "'" + e->op + "': recursive calls are not allowed", 3500);
    e->func = best;
    e->type = best->ret;
  }

  Type float_of(const Type& t) { return with_base(t, Base::float_); }

  // Reports by itself, as do the helpers below, so callers just return. It has to come first in
  // each chain: the others read arguments by index.
  bool need(Expr* e, size_t n) {
    if (e->args.size() == n) return true;
    bad(e, "'" + e->op + "': no matching " + std::to_string(e->args.size()) + " parameter intrinsic function", 3013);
    return false;
  }

  bool numeric_args(Expr* e) {
    for (auto& a : e->args)
      if (!numeric_single(a->type)) {
        bad(e, "'" + e->op + "': invalid argument type '" + type_name(a->type) + "'", 3013);
        return false;
      }
    return true;
  }

  // The common shape of all arguments, as float.
  bool all_common(Expr* e, Type& t) {
    t = e->args[0]->type;
    for (size_t i = 1; i < e->args.size(); ++i)
      if (!common(t, e->args[i]->type, t, e->loc)) {
        bad(e, "'" + e->op + "': the arguments differ in size", 3013);
        return false;
      }
    // The result is float even for integer arguments, so max(1, 2) is a float.
    t = float_of(t);
    return true;
  }

  bool sampler_arg(Expr* e, Base want) {
    const Type& t = e->args[0]->type;
    if (!t.is_sampler() || t.array) {
      bad(e, "'" + e->op + "': the first argument must be a sampler", 3013);
      return false;
    }
    (void)want;
    return true;
  }

  void intrinsic(Expr* e, int in) {
    Type t;
    switch (in) {
      case i_abs: case i_cos: case i_sin: case i_degrees: case i_radians: case i_exp: case i_exp2:
      case i_floor: case i_ceil: case i_frac: case i_log: case i_log2: case i_log10: case i_rsqrt:
      case i_saturate: case i_sign: case i_sqrt: case i_round: case i_trunc: case i_tan: case i_normalize:
        if (!need(e, 1) || !numeric_args(e)) return;
        e->type = float_of(e->args[0]->type);
        if (in == i_normalize && e->type.shape == Shape::matrix) return bad(e, "normalize takes a vector", 3013);
        if (in == i_sign) e->type = with_base(e->args[0]->type, Base::int_);
        return;
      case i_all: case i_any:
        if (!need(e, 1) || !numeric_args(e)) return;
        e->type = Type::scalar(Base::bool_);
        return;
      case i_clamp: case i_lerp: case i_smoothstep:
        if (!need(e, 3) || !numeric_args(e) || !all_common(e, t)) return;
        e->type = t;
        return;
      case i_max: case i_min: case i_fmod: case i_pow: case i_step:
        if (!need(e, 2) || !numeric_args(e) || !all_common(e, t)) return;
        e->type = t;
        return;
      case i_sincos:
        if (!need(e, 3) || !numeric_args(e)) return;
        // The two outputs are written to, so they must be assignable and able to take the float
        // result in the input's shape.
        lvalue(e->args[1].get());
        lvalue(e->args[2].get());
        for (int k = 1; k < 3; ++k)
          if (!convertible(float_of(e->args[0]->type), e->args[k]->type, e->loc))
            return bad(e, "sincos: the outputs must take the input's size", 3013);
        e->type = Type{};
        return;
      case i_cross:
        if (!need(e, 2) || !numeric_args(e)) return;
        for (auto& a : e->args)
          if (a->type.shape == Shape::matrix || (a->type.shape == Shape::vector && a->type.cols < 3))
            return bad(e, "cross takes two 3-component vectors", 3013);
        e->type = Type::vector(Base::float_, 3);
        return;
      case i_distance: case i_dot:
        if (!need(e, 2) || !numeric_args(e) || !all_common(e, t)) return;
        if (t.shape == Shape::matrix) return bad(e, "'" + e->op + "' takes vectors", 3013);
        e->type = Type::scalar(Base::float_);
        return;
      case i_length:
        if (!need(e, 1) || !numeric_args(e)) return;
        if (e->args[0]->type.shape == Shape::matrix) return bad(e, "length takes a vector", 3013);
        e->type = Type::scalar(Base::float_);
        return;
      case i_lit:
        if (!need(e, 3) || !numeric_args(e)) return;
        for (auto& a : e->args)
          if (a->type.shape != Shape::scalar) return bad(e, "lit takes three scalars", 3013);
        e->type = Type::vector(Base::float_, 4);
        return;
      case i_reflect:
        if (!need(e, 2) || !numeric_args(e) || !all_common(e, t)) return;
        if (t.shape == Shape::matrix) return bad(e, "reflect takes vectors", 3013);
        e->type = t;
        return;
      case i_transpose:
        if (!need(e, 1) || !numeric_args(e)) return;
        t = e->args[0]->type;
        // Swaps rows and columns and keeps the base, unlike most intrinsics here, which turn to
        // float; scalars and vectors come back unchanged.
        if (t.shape == Shape::matrix) e->type = Type::matrix(t.base, t.cols, t.rows);
        else e->type = t;
        return;
      case i_mul:
        if (!need(e, 2) || !numeric_args(e)) return;
        return mul_type(e);
      case i_tex2D: case i_tex2Dproj: case i_tex2Dbias: case i_texCUBE: {
        if (!target.pixel)
          return bad(e, "'" + e->op + "': texture sampling is not available in vs_1_1", 3004);
        if (!need(e, 2) || !sampler_arg(e, Base::sampler2d)) return;
        const Type& c = e->args[1]->type;
        // Two coordinates for tex2D, three for texCUBE, four for the projected and the biased
        // lookup. Wider ones are cut with a warning, narrower ones refused.
        int want = in == i_tex2D ? 2 : in == i_texCUBE ? 3 : 4;
        if (!numeric_single(c) || c.shape == Shape::matrix || c.dim() < want)
          return bad(e, "'" + e->op + "': the coordinates need " + std::to_string(want) + " components", 3013);
        if (c.dim() > want) diag.warning(e->args[1]->loc, 3206, "implicit truncation of vector type");
        e->type = Type::vector(Base::float_, 4);
        return;
      }
      default:
        return bad(e, "unknown intrinsic", 3004);
    }
  }

  // The shapes decide what mul means. Mismatched inner sizes warn and do not fail, and the base
  // follows the operands, so two int matrices give an int matrix.
  void mul_type(Expr* e) {
    const Type& a = e->args[0]->type;
    const Type& b = e->args[1]->type;
    Base base = arith_base(a.base, b.base);
    if (a.shape == Shape::scalar) {
      e->type = with_base(b, base);
    } else if (b.shape == Shape::scalar) {
      e->type = with_base(a, base);
    } else if (a.shape == Shape::vector && b.shape == Shape::vector) {
      if (a.cols != b.cols) diag.warning(e->loc, 3206, "implicit truncation of vector type");
      // Two vectors make a dot product, hence a scalar.
      e->type = Type::scalar(base);
    } else if (a.shape == Shape::vector && b.shape == Shape::matrix) {
      if (a.cols != b.rows) diag.warning(e->loc, 3206, "implicit truncation of vector type");
      // The vector counts as a row: float4 times float4x3 gives float3. With a single column the
      // result is a scalar.
      e->type = b.cols == 1 ? Type::scalar(base) : Type::vector(base, b.cols);
    } else if (a.shape == Shape::matrix && b.shape == Shape::vector) {
      if (a.cols != b.cols) diag.warning(e->loc, 3206, "implicit truncation of vector type");
      // The vector counts as a column here: float4x3 times float3 gives float4.
      e->type = a.rows == 1 ? Type::scalar(base) : Type::vector(base, a.rows);
    } else {
      if (a.cols != b.rows) diag.warning(e->loc, 3206, "implicit truncation of vector type");
      e->type = Type::matrix(base, a.rows, b.cols);
    }
  }

  Program& prog;
  const Target& target;
  Diag& diag;
  // The globals are at the front, the innermost block at the back. The pointers are not owned; the
  // variables belong to the tree.
  std::vector<std::unordered_map<std::string, Var*>> scopes;
  // Points at the functions that prog.funcs holds, so none may be removed while the checker runs.
  std::unordered_map<std::string, std::vector<Func*>> funcs_by_name;
  Func* cur_func = nullptr;
  int loop_depth = 0;
  int depth = 0;
};

}  // namespace

// The function returned belongs to prog and must not outlive it. Errors already counted in diag
// before the call make the answer null as well.
Func* check(Program& prog, const std::string& entry, const Target& target, Diag& diag) {
  Checker c(prog, target, diag);
  return c.run(entry);
}

}  // namespace hlsl
