// The parser: tokens to the syntax tree of structs, globals and functions.
// Names are resolved later by the checker; the parser only needs to know
// which identifiers name types (the built-in ones and declared structs).
// Recursion is bounded so a deeply nested source fails instead of
// overflowing the stack.
#include <cmath>
#include <cstring>

#include "compat/d3dx9/hlsl/hlsl_internal.h"

namespace hlsl {

namespace {

// Reads a token vector from front to back and fills a Program with structs, global variables and
// functions. parse() runs a Parser, whose top_level() takes one declaration at a time and passes
// it to struct_def(), declarators() or function(), which descend into statements and expressions.
// The methods share a position, a nesting counter and an error flag. A method that fails answers
// false or null, and a caller further up resynchronises with recover(). A struct name counts as a
// type once its definition has been read, so declaration order matters.
constexpr int kMaxDepth = 256;

// Qualifiers gathered in front of a type. When in and out are both false the source named no
// direction, which function() then treats as an input.
struct Modifiers {
  bool is_const = false, is_static = false, is_uniform = false, extern_ = false;
  bool row_major = false, column_major = false;
  bool in = false, out = false;
};

// Methods leave pos on the first token they did not consume, so a caller can test the next token
// directly. Lookahead is done by indexing toks[pos + 1] after a bounds check, and the cast test in
// unary_inner() goes back by restoring a saved pos.
class Parser {
 public:
  Parser(const std::vector<Token>& t, Program& p, Diag& d) : toks(t), prog(p), diag(d) {}

  void run() {
    while (!at_end() && !diag.full()) {
      size_t before = pos;
      top_level();
      if (pos == before) ++pos;  // never stall on a bad token
    }
  }

 private:
  // ---- token access ----
  const Token& cur() const {
    static const Token end_tok;
    // Past the end this answers the last token, so loc() still gives a usable place for a message.
    // That token looks like real input, which is why code that reads its kind or text tests
    // at_end() first.
    return pos < toks.size() ? toks[pos] : (toks.empty() ? end_tok : toks.back());
  }
  bool at_end() const { return pos >= toks.size(); }
  bool at_ident() const { return !at_end() && toks[pos].kind == Tok::ident; }
  // The kind is compared as well as the text, so a string token that happens to contain a brace
  // does not count as punctuation.
  bool is(const char* p) const { return !at_end() && toks[pos].kind == Tok::punct && toks[pos].text == p; }
  bool is_word(const char* w) const { return !at_end() && toks[pos].kind == Tok::ident && toks[pos].text == w; }
  bool accept(const char* p) {
    if (!is(p)) return false;
    ++pos;
    return true;
  }
  bool accept_word(const char* w) {
    if (!is_word(w)) return false;
    ++pos;
    return true;
  }
  Loc loc() const { return cur().loc; }

  // Reports at the current token without consuming it. failed_here stays set until the next
  // top_level() call, and type() uses it to avoid a second message for the same failure.
  void syntax_error() {
    if (at_end())
      diag.error(toks.empty() ? Loc{} : toks.back().loc, 3000, "syntax error: unexpected end of file");
    else
      diag.error(cur().loc, 3000, "syntax error: unexpected token '" + cur().text + "'");
    failed_here = true;
  }
  bool expect(const char* p) {
    if (accept(p)) return true;
    syntax_error();
    return false;
  }
  // After an error, skip to a likely statement end.
  void recover() {
    // Counts braces opened during the skip and hides the member of the same name. After a bad
    // parameter in "f(bad x) { a; b; }" the ';' inside the body are passed over at depth 1, and
    // the skip ends just behind the matching '}'.
    int depth = 0;
    while (!at_end()) {
      if (is("{")) ++depth;
      if (is("}")) {
        // A '}' that was not opened during the skip belongs to an enclosing block, so it is left
        // for that block's own loop to see.
        if (depth-- <= 0) return;
        if (depth == 0) {
          ++pos;
          return;
        }
      }
      if (depth == 0 && is(";")) {
        ++pos;
        return;
      }
      ++pos;
    }
  }

  // ---- types ----
  const StructDef* find_struct(const std::string& n) const {
    auto it = structs_by_name.find(n);
    return it == structs_by_name.end() ? nullptr : it->second;
  }

  // Matches a scalar name at the start of the word and gives its length, so "float4x3" yields
  // float_ and 5, leaving "4x3" to the caller. No name in the table is a prefix of another, so
  // their order does not matter.
  static bool base_of(const std::string& w, Base& b, size_t& len) {
    static const std::pair<const char*, Base> bases[] = {
        {"bool", Base::bool_}, {"int", Base::int_}, {"uint", Base::uint_}, {"dword", Base::uint_},
        {"half", Base::half_}, {"float", Base::float_}, {"double", Base::double_}};
    for (auto& p : bases) {
      size_t l = std::strlen(p.first);
      if (w.compare(0, l, p.first) == 0) {
        b = p.second;
        len = l;
        return true;
      }
    }
    return false;
  }

  // A built-in type name spelled as one word ("float", "half3", "float4x3").
  static bool word_type(const std::string& w, Type& t) {
    static const std::pair<const char*, Base> objects[] = {
        {"sampler", Base::sampler},     {"sampler1D", Base::sampler1d},     {"sampler2D", Base::sampler2d},
        {"sampler3D", Base::sampler3d}, {"samplerCUBE", Base::samplercube}, {"string", Base::string_},
        {"texture", Base::string_},     {"Texture", Base::string_},         {"texture2D", Base::string_},
        {"textureCUBE", Base::string_}, {"sampler_state", Base::string_}};
    for (auto& o : objects)
      if (w == o.first) {
        t = Type{o.second, Shape::object, 1, 1, 0, nullptr};
        // sampler_state is refused as a type although it is in the table, so it cannot start a
        // declaration. declarators() looks for the word after '='.
        return w != "sampler_state";
      }
    if (w == "void") {
      t = Type{};
      return true;
    }
    // Without "<...>" these two words mean float4 and float4x4. type() tests for the '<' form
    // before it calls word_type().
    if (w == "vector") {
      t = Type::vector(Base::float_, 4);
      return true;
    }
    if (w == "matrix") {
      t = Type::matrix(Base::float_, 4, 4);
      return true;
    }
    Base b;
    size_t l;
    if (!base_of(w, b, l)) return false;
    std::string rest = w.substr(l);
    if (rest.empty()) {
      t = Type::scalar(b);
      return true;
    }
    // Sizes are single digits from 1 to 4. "half3" leaves "3" and becomes a vector of 3,
    // "float4x3" leaves "4x3" and becomes matrix(float_, 4, 3), while "float5" and "integer" are
    // not types.
    auto d = [](char c) { return c >= '1' && c <= '4'; };
    if (rest.size() == 1 && d(rest[0])) {
      t = Type::vector(b, rest[0] - '0');
      return true;
    }
    if (rest.size() == 3 && d(rest[0]) && rest[1] == 'x' && d(rest[2])) {
      t = Type::matrix(b, rest[0] - '0', rest[2] - '0');
      return true;
    }
    return false;
  }

  // Looks without consuming or reporting, so callers can choose between a declaration or cast and
  // an expression.
  bool starts_type() const {
    if (at_end() || !at_ident()) return false;
    Type t;
    const std::string& w = cur().text;
    if (w == "struct") return true;
    return word_type(w, t) || find_struct(w) != nullptr;
  }

  // Some of these words, such as "linear", "precise" and "inline", are accepted here but have no
  // member in Modifiers, so modifiers() consumes them without a trace in the tree.
  static bool modifier_word(const std::string& w) {
    static const char* const mods[] = {"const",  "static",  "uniform",  "extern", "shared", "volatile",
                                       "inline", "in",      "out",      "inout",  "row_major",
                                       "column_major", "nointerpolation", "linear", "centroid", "precise"};
    for (const char* m : mods)
      if (w == m) return true;
    return false;
  }

  // Takes qualifiers in any order and number; a repeated one changes nothing. Callers that need to
  // know whether there were any compare pos before and after, because the ignored words leave the
  // result at its defaults.
  Modifiers modifiers() {
    Modifiers m;
    while (at_ident() && modifier_word(cur().text)) {
      const std::string& w = cur().text;
      if (w == "const") m.is_const = true;
      if (w == "static") m.is_static = true;
      if (w == "uniform") m.is_uniform = true;
      if (w == "extern") m.extern_ = true;
      if (w == "row_major") m.row_major = true;
      if (w == "column_major") m.column_major = true;
      if (w == "in") m.in = true;
      if (w == "out") m.out = true;
      if (w == "inout") m.in = m.out = true;
      ++pos;
    }
    return m;
  }

  // Parses a type; answers false (after an error) when there is none.
  bool type(Type& t) {
    if (at_end() || !at_ident()) {
      syntax_error();
      return false;
    }
    std::string w = cur().text;
    if (w == "struct") {
      ++pos;
      return struct_def(t);
    }
    // Handles the spelled-out forms: "vector<float, 3>" gives the same type as "float3", and
    // "matrix<float, 4, 3>" the same as "float4x3". A vector reads one size and a matrix two.
    if ((w == "vector" || w == "matrix") && pos + 1 < toks.size() && toks[pos + 1].text == "<") {
      pos += 2;
      Type b;
      // The element has to be a scalar, so "vector<float2, 3>" is refused. type(b) may already
      // have reported its own failure, in which case the flag keeps this from adding another
      // message.
      if (!type(b) || b.shape != Shape::scalar) {
        if (!failed_here) syntax_error();
        return false;
      }
      int dims[2] = {1, 1};
      int nd = w == "vector" ? 1 : 2;
      for (int i = 0; i < nd; ++i) {
        if (!expect(",")) return false;
        if (at_end() || cur().kind != Tok::integer || cur().num < 1 || cur().num > 4) {
          diag.error(loc(), 3051, "vector and matrix sizes must be 1 to 4");
          return false;
        }
        dims[i] = int(cur().num);
        ++pos;
      }
      if (!expect(">")) return false;
      t = nd == 1 ? Type::vector(b.base, dims[0]) : Type::matrix(b.base, dims[0], dims[1]);
      return true;
    }
    if (word_type(w, t)) {
      ++pos;
      return true;
    }
    if (const StructDef* s = find_struct(w)) {
      ++pos;
      t = Type{Base::struct_, Shape::structure, 1, 1, 0, s};
      return true;
    }
    diag.error(loc(), 3000, "unknown type '" + w + "'");
    failed_here = true;
    return false;
  }

  // Entered with "struct" already consumed. It accepts a definition, with or without a name, and
  // also "struct S" as a reference to a struct read earlier.
  bool struct_def(Type& t) {
    std::string name;
    if (at_ident()) name = toks[pos++].text;
    if (!is("{")) {
      if (const StructDef* s = find_struct(name)) {
        t = Type{Base::struct_, Shape::structure, 1, 1, 0, s};
        return true;
      }
      syntax_error();
      return false;
    }
    ++pos;
    // The definition is built apart from the program and stored after its closing brace. A failure
    // on the way drops it, and a member cannot use the name of the struct it is part of, because
    // that name is not registered yet.
    auto def = std::make_unique<StructDef>();
    def->name = name;
    while (!at_end() && !is("}")) {
      Modifiers m = modifiers();
      Type ft;
      if (!type(ft)) return false;
      do {
        Field f;
        f.loc = loc();
        if (!at_ident()) {
          syntax_error();
          return false;
        }
        f.name = toks[pos++].text;
        // Each name starts from the shared type ft, so in "float a[3], b;" the array size of a
        // does not carry over to b.
        f.type = ft;
        f.row_major = m.row_major;
        f.column_major = m.column_major;
        if (!array_suffix(f.type)) return false;
        if (accept(":")) {
          if (!at_ident()) {
            syntax_error();
            return false;
          }
          f.semantic = toks[pos++].text;
        }
        // A duplicate member is reported but still added, so parsing continues and later errors
        // can be reported in the same run.
        for (auto& o : def->fields)
          if (o.name == f.name) diag.error(f.loc, 3003, "redefinition of '" + f.name + "'");
        def->fields.push_back(std::move(f));
      } while (accept(","));
      if (!expect(";")) return false;
    }
    if (!expect("}")) return false;
    if (def->fields.empty()) diag.error(loc(), 3000, "a struct needs at least one member");
    prog.structs.push_back(std::move(def));
    // emplace keeps an existing entry, so after a redefinition lookups by name still find the
    // first struct, while t below refers to the new one. The raw pointers stay valid when
    // prog.structs grows, since the vector holds owning pointers and the definitions themselves do
    // not move.
    structs_by_name.emplace(prog.structs.back()->name, prog.structs.back().get());
    t = Type{Base::struct_, Shape::structure, 1, 1, 0, prog.structs.back().get()};
    return true;
  }

  // Having no '[' is a success and leaves t as it was, so callers can call this after a name
  // without testing first.
  bool array_suffix(Type& t) {
    if (!accept("[")) return true;
    if (t.array) {
      diag.error(loc(), 3000, "arrays of arrays are not supported");
      return false;
    }
    ExprP n = expression(0);
    if (!n) return false;
    if (!expect("]")) return false;
    double v;
    // The range test is written as a negated conjunction, so a NaN would be refused too. On a bad
    // size the array gets length 1 and the answer is true, since the brackets were read completely
    // and the declaration can go on.
    if (!const_int(n.get(), v) || !(v >= 1 && v <= 65536)) {
      diag.error(n->loc, 3058, "array dimensions must be literal positive integers");
      t.array = 1;
      return true;
    }
    t.array = int(v);
    return true;
  }

  // Array sizes are folded here from literals and their arithmetic.
  static bool const_int(const Expr* e, double& v) {
    if (e->kind == Ex::literal) {
      v = e->num;
      return true;
    }
    // Folds both operands first: "[2*3+1]" gives 7, and "[7/2]" gives trunc(3.5), which is 3.
    // Division by zero, other operators, names and a unary minus answer false, which
    // array_suffix() reports.
    if (e->kind == Ex::binary && e->args.size() == 2) {
      double a, b;
      if (!const_int(e->args[0].get(), a) || !const_int(e->args[1].get(), b)) return false;
      if (e->op == "+") v = a + b;
      else if (e->op == "-") v = a - b;
      else if (e->op == "*") v = a * b;
      else if (e->op == "/" && b != 0) v = std::trunc(a / b);
      else return false;
      return true;
    }
    return false;
  }

  // ": SEMANTIC", ": register(c4)" (several may follow one another), and
  // annotations "< ... >", which are skipped.
  bool decl_suffixes(Var* v) {
    while (accept(":")) {
      if (!at_ident()) {
        syntax_error();
        return false;
      }
      if (cur().text == "register") {
        ++pos;
        if (!expect("(")) return false;
        // Skips the first two tokens in a form such as "register(vs_3_0, c4)", leaving pos on c4.
        // The profile is not recorded.
        if (at_ident() && pos + 1 < toks.size() && toks[pos + 1].text == ",")
          pos += 2;  // a profile name before the register
        if (!at_ident() || cur().text.size() < 2 ||
            (cur().text[0] != 'c' && cur().text[0] != 's')) {
          diag.error(loc(), 3530, "register(...) takes a c# or s# register");
          return false;
        }
        const std::string& r = cur().text;
        int idx = 0;
        for (size_t i = 1; i < r.size(); ++i) {
          // The limit is tested before the multiplication, so idx reaches at most 100000 * 10 + 9
          // and cannot overflow an int. For "c12" it goes 0, 1, 12.
          if (r[i] < '0' || r[i] > '9' || idx > 100000) {
            diag.error(loc(), 3530, "invalid register '" + r + "'");
            return false;
          }
          idx = idx * 10 + (r[i] - '0');
        }
        v->reg_kind = r[0];
        v->reg_index = idx;
        ++pos;
        if (!expect(")")) return false;
      } else {
        // With several suffixes of the same sort, the last one read is kept.
        v->semantic = toks[pos++].text;
      }
    }
    if (is("<")) {
      int depth = 0;
      while (!at_end()) {
        if (is("<")) ++depth;
        // --depth is evaluated at a '>' only, thanks to the short circuit, so nested angle
        // brackets pair up and the skip ends behind the outermost one.
        if (is(">") && --depth == 0) {
          ++pos;
          break;
        }
        ++pos;
      }
    }
    return true;
  }

  // ---- top level ----
  void top_level() {
    // Both are reset for every declaration. Error paths may leave depth raised, and without the
    // reset one bad declaration would use up the nesting allowance of those after it.
    failed_here = false;
    depth = 0;
    if (accept(";")) return;
    if (accept_word("typedef")) {
      diag.error(loc(), 3000, "typedef is not supported");
      recover();
      return;
    }
    Loc start = loc();
    Modifiers m = modifiers();
    Type t;
    if (!type(t)) {
      recover();
      return;
    }
    if (t.base == Base::struct_ && accept(";")) return;  // a struct definition alone
    if (at_end() || !at_ident()) {
      syntax_error();
      recover();
      return;
    }
    std::string name = toks[pos].text;
    Loc nloc = loc();
    // A '(' right after the name is what separates a function from a variable. Skipping two tokens
    // puts pos on the first parameter or the ')', where function() expects it.
    if (pos + 1 < toks.size() && toks[pos + 1].text == "(") {
      pos += 2;
      function(t, name, nloc, m);
      return;
    }
    (void)start;
    declarators(t, m, true, nullptr);
  }

  // "a, b[3] : SEM = init, ..." up to and with the ';'.
  void declarators(const Type& t, const Modifiers& m, bool global, std::vector<Var*>* list) {
    do {
      if (at_end() || !at_ident()) {
        syntax_error();
        recover();
        return;
      }
      Var* v = prog.new_var();
      v->name = toks[pos].text;
      v->loc = loc();
      ++pos;
      // Copies the shared type for each name, because array_suffix() changes it.
      v->type = t;
      v->is_const = m.is_const;
      v->row_major = m.row_major;
      v->column_major = m.column_major;
      // A global without static is a uniform even when it is const. A static local gets the same
      // storage class as a static global.
      if (global)
        v->storage = m.is_static ? Storage::global_static : Storage::global_uniform;
      else
        v->storage = m.is_static ? Storage::global_static : Storage::local;
      if (!array_suffix(v->type) || !decl_suffixes(v)) {
        recover();
        return;
      }
      if (accept("=")) {
        // Sampler state and compile expressions are skipped, so such a variable keeps an empty
        // init.
        if (is_word("sampler_state") || is_word("compile")) {
          skip_state_block();
        } else {
          v->init = initializer();
          if (!v->init) {
            recover();
            return;
          }
        }
      } else if (is("{") && v->type.is_sampler()) {
        skip_state_block();
      }
      if (global)
        prog.globals.push_back(v);
      else if (list)
        list->push_back(v);
    } while (accept(","));
    if (!expect(";")) recover();
  }

  void skip_state_block() {
    while (!at_end() && !is("{") && !is(";")) ++pos;
    // Without a block, as in "compile vs_3_0 main();", the skip stops in front of the ';', which
    // declarators() then consumes.
    if (!accept("{")) return;
    int depth = 1;
    while (!at_end() && depth > 0) {
      if (is("{")) ++depth;
      if (is("}")) --depth;
      ++pos;
    }
  }

  // Lists may nest, may be empty and may end in a comma: in "{1, {2, 3},}" the loop test sees the
  // last '}' after the comma and stops. Elements are read with assignment(), so a comma separates
  // them and does not become an operator.
  ExprP initializer() {
    if (is("{")) {
      auto e = std::make_unique<Expr>();
      e->kind = Ex::init_list;
      e->loc = loc();
      ++pos;
      if (++depth > kMaxDepth) return too_deep();
      while (!at_end() && !is("}")) {
        ExprP a = initializer();
        if (!a) return nullptr;
        e->args.push_back(std::move(a));
        if (!accept(",")) break;
      }
      --depth;
      if (!expect("}")) return nullptr;
      return e;
    }
    return assignment();
  }

  void function(const Type& ret, const std::string& name, Loc at, const Modifiers&) {
    auto f = std::make_unique<Func>();
    f->name = name;
    f->ret = ret;
    f->loc = at;
    if (!is(")")) {
      do {
        // "void" is taken as an empty parameter list only when ')' follows directly; otherwise it
        // goes through type() like another type name.
        if (is_word("void") && pos + 1 < toks.size() && toks[pos + 1].text == ")") {
          ++pos;
          break;
        }
        Modifiers m = modifiers();
        Type t;
        if (!type(t)) {
          recover();
          return;
        }
        Var* p = prog.new_var();
        p->storage = Storage::param;
        p->type = t;
        p->loc = loc();
        // No direction means in, "out" alone clears in, and "inout" sets both.
        p->in = m.in || !m.out;
        p->out = m.out;
        p->uniform = m.is_uniform;
        p->is_const = m.is_const;
        p->row_major = m.row_major;
        p->column_major = m.column_major;
        if (!at_ident()) {
          syntax_error();
          recover();
          return;
        }
        p->name = toks[pos++].text;
        if (!array_suffix(p->type) || !decl_suffixes(p)) {
          recover();
          return;
        }
        if (accept("=")) {
          p->init = assignment();
          if (!p->init) {
            recover();
            return;
          }
        }
        f->params.push_back(p);
      } while (accept(","));
    }
    if (!expect(")")) {
      recover();
      return;
    }
    if (accept(":")) {
      if (!at_ident()) {
        syntax_error();
        recover();
        return;
      }
      f->semantic = toks[pos++].text;
    }
    // A prototype is stored as a Func with a null body, so readers of prog.funcs have to expect
    // one.
    if (accept(";")) {
      prog.funcs.push_back(std::move(f));
      return;
    }
    if (!is("{")) {
      syntax_error();
      recover();
      return;
    }
    f->body = statement();
    // No recover() is needed here. The body is a block, which recovers from errors inside it and
    // gives up only at the end of the input or when diag is full.
    if (!f->body) return;
    prog.funcs.push_back(std::move(f));
  }

  // ---- statements ----
  StmtP too_deep_stmt() {
    diag.error(loc(), 3000, "the source nests too deeply");
    // Jumping to the end makes the loops that test at_end() stop while the calls unwind, so the
    // rest of the source is not parsed from the middle of an abandoned construct.
    pos = toks.size();
    return nullptr;
  }

  // Takes its location from the current token, so the keyword statements call it before they step
  // over their keyword.
  StmtP make(St k) {
    auto s = std::make_unique<Stmt>();
    s->kind = k;
    s->loc = loc();
    return s;
  }

  void attributes() {
    // A statement cannot otherwise begin with '[', so "[unroll(4)]" and the like are recognised by
    // the identifier that follows and dropped.
    while (is("[") && pos + 1 < toks.size() && toks[pos + 1].kind == Tok::ident) {
      while (!at_end() && !is("]")) ++pos;
      accept("]");
    }
  }

  // The counting sits in this wrapper because statement_inner() has many returns; here one
  // decrement covers them.
  StmtP statement() {
    if (++depth > kMaxDepth) return too_deep_stmt();
    StmtP s = statement_inner();
    --depth;
    return s;
  }

  StmtP statement_inner() {
    attributes();
    if (at_end()) {
      syntax_error();
      return nullptr;
    }
    if (is("{")) {
      StmtP b = make(St::block);
      ++pos;
      while (!at_end() && !is("}")) {
        size_t before = pos;
        StmtP s = statement();
        // When the input has run out after an error, the block stops quietly instead of adding an
        // "unexpected end of file" message. With no error so far, the expect("}") below reports
        // the missing brace.
        if (at_end() && diag.errors) return nullptr;
        if (s)
          b->body.push_back(std::move(s));
        else
          recover();
        // Guarantees progress, so a token that neither the statement nor recover() consumed cannot
        // hold the loop in place.
        if (pos == before) ++pos;
        if (diag.full()) return nullptr;
      }
      if (!expect("}")) return nullptr;
      return b;
    }
    if (accept(";")) return make(St::empty);
    if (is_word("if")) {
      StmtP s = make(St::if_);
      ++pos;
      if (!expect("(")) return nullptr;
      s->e = expression(0);
      if (!s->e || !expect(")")) return nullptr;
      StmtP then = statement();
      if (!then) return nullptr;
      // body[0] is the taken branch and body[1] the optional else branch. An else joins the
      // nearest if, because the inner statement() sees it first.
      s->body.push_back(std::move(then));
      if (accept_word("else")) {
        StmtP els = statement();
        if (!els) return nullptr;
        s->body.push_back(std::move(els));
      }
      return s;
    }
    if (is_word("for")) {
      StmtP s = make(St::for_);
      ++pos;
      if (!expect("(")) return nullptr;
      if (!accept(";")) {
        // simple_statement() consumes the ';' after the init part, so none is expected here. The
        // init may be a declaration or an expression.
        StmtP init = simple_statement();
        if (!init) return nullptr;
        s->body.push_back(std::move(init));
      } else {
        // An empty statement fills the slot, so body[0] is the init part and body[1] the loop body
        // in both cases. A missing condition or step is left as a null e or e3.
        s->body.push_back(make(St::empty));
      }
      if (!is(";")) {
        s->e = expression(0);
        if (!s->e) return nullptr;
      }
      if (!expect(";")) return nullptr;
      if (!is(")")) {
        s->e3 = expression(0);
        if (!s->e3) return nullptr;
      }
      if (!expect(")")) return nullptr;
      StmtP body = statement();
      if (!body) return nullptr;
      s->body.push_back(std::move(body));
      return s;
    }
    if (is_word("while")) {
      StmtP s = make(St::while_);
      ++pos;
      if (!expect("(")) return nullptr;
      s->e = expression(0);
      if (!s->e || !expect(")")) return nullptr;
      StmtP body = statement();
      if (!body) return nullptr;
      s->body.push_back(std::move(body));
      return s;
    }
    if (is_word("do")) {
      StmtP s = make(St::do_);
      ++pos;
      StmtP body = statement();
      if (!body) return nullptr;
      s->body.push_back(std::move(body));
      if (!accept_word("while")) {
        syntax_error();
        return nullptr;
      }
      if (!expect("(")) return nullptr;
      s->e = expression(0);
      if (!s->e || !expect(")") || !expect(";")) return nullptr;
      return s;
    }
    if (is_word("return")) {
      StmtP s = make(St::ret);
      ++pos;
      // A bare "return;" leaves e null.
      if (!is(";")) {
        s->e = expression(0);
        if (!s->e) return nullptr;
      }
      if (!expect(";")) return nullptr;
      return s;
    }
    if (is_word("break") || is_word("continue") || is_word("discard")) {
      StmtP s = make(is_word("break") ? St::brk : is_word("continue") ? St::cont : St::discard);
      ++pos;
      if (!expect(";")) return nullptr;
      return s;
    }
    StmtP s = simple_statement();
    return s;
  }

  // A declaration or an expression, with its ';'.
  StmtP simple_statement() {
    size_t save = pos;
    Modifiers m = modifiers();
    bool has_mods = pos != save;
    // A type followed by '(' is a constructor expression, as in "float3(1, 2, 3);", and not a
    // declaration. A leading qualifier settles it as a declaration without that test.
    if (has_mods || (starts_type() && !(pos + 1 < toks.size() && toks[pos + 1].text == "("))) {
      StmtP s = make(St::decl);
      Type t;
      if (!type(t)) return nullptr;
      // A struct defined inside a function is registered for the whole program by struct_def(), so
      // no declaration remains and an empty statement stands in its place.
      if (t.base == Base::struct_ && accept(";")) return make(St::empty);
      size_t before = prog.vars.size();
      declarators(t, m, false, &s->vars);
      if (failed_here && s->vars.empty() && prog.vars.size() == before) return nullptr;
      return s;
    }
    StmtP s = make(St::expr);
    s->e = expression(0);
    if (!s->e) return nullptr;
    if (!expect(";")) return nullptr;
    return s;
  }

  // ---- expressions ----
  ExprP too_deep() {
    diag.error(loc(), 3000, "the source nests too deeply");
    pos = toks.size();
    return nullptr;
  }

  ExprP node(Ex k, Loc at, std::string op = {}) {
    auto e = std::make_unique<Expr>();
    e->kind = k;
    e->loc = at;
    e->op = std::move(op);
    return e;
  }

  // Builds the comma operator from the left, so "a, b, c" becomes ((a, b), c). Argument and
  // initializer lists call assignment() instead, to keep their commas as separators.
  ExprP expression(int) {
    ExprP e = assignment();
    while (e && is(",")) {
      Loc at = loc();
      ++pos;
      ExprP r = assignment();
      if (!r) return nullptr;
      ExprP c = node(Ex::comma, at);
      c->args.push_back(std::move(e));
      c->args.push_back(std::move(r));
      e = std::move(c);
    }
    return e;
  }

  ExprP assignment() {
    if (++depth > kMaxDepth) return too_deep();
    ExprP l = conditional();
    static const char* const ops[] = {"=", "+=", "-=", "*=", "/=", "%=", "<<=", ">>=", "&=", "|=", "^="};
    if (l) {
      for (const char* op : ops) {
        // is() compares whole tokens, so "=" does not match "==" and the order of the table does
        // not matter.
        if (is(op)) {
          Loc at = loc();
          ++pos;
          // The right side recurses, which makes "a = b = c" group as a = (b = c). Whether the
          // left side can be assigned to is not tested here.
          ExprP r = assignment();
          if (!r) return nullptr;
          ExprP a = node(Ex::assign, at, op);
          a->args.push_back(std::move(l));
          a->args.push_back(std::move(r));
          --depth;
          return a;
        }
      }
    }
    --depth;
    return l;
  }

  ExprP conditional() {
    ExprP c = binary(1);
    if (!c || !is("?")) return c;
    Loc at = loc();
    ++pos;
    ExprP a = assignment();
    if (!a || !expect(":")) return nullptr;
    // Reading the last operand with assignment() makes chains group to the right: "a ? b : c ? d :
    // e" becomes a ? b : (c ? d : e).
    ExprP b = assignment();
    if (!b) return nullptr;
    ExprP t = node(Ex::ternary, at);
    t->args.push_back(std::move(c));
    t->args.push_back(std::move(a));
    t->args.push_back(std::move(b));
    return t;
  }

  // A higher number binds tighter. 0 means the token is no binary operator, so '=', '?', ',' and
  // closing brackets end the operand loop in binary().
  static int prec(const Token& t) {
    if (t.kind != Tok::punct) return 0;
    static const std::pair<const char*, int> table[] = {
        {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4}, {"&", 5}, {"==", 6}, {"!=", 6}, {"<", 7}, {">", 7},
        {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9}, {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10}};
    for (auto& p : table)
      if (t.text == p.first) return p.second;
    return 0;
  }

  // Precedence climbing: consumes operators of at least min_prec. In "1 - 2 * 3 - 4" the first '-'
  // (9) reads its right side with binary(10), which takes 2 * 3 but stops at the second '-'. The
  // result is ((1 - (2 * 3)) - 4).
  ExprP binary(int min_prec) {
    if (++depth > kMaxDepth) return too_deep();
    ExprP l = unary();
    while (l && !at_end()) {
      int p = prec(cur());
      if (p == 0 || p < min_prec) break;
      Loc at = loc();
      std::string op = toks[pos++].text;
      // p + 1 leaves a following operator of equal precedence to this loop, which is what makes
      // operators group to the left.
      ExprP r = binary(p + 1);
      if (!r) return nullptr;
      ExprP b = node(Ex::binary, at, op);
      b->args.push_back(std::move(l));
      b->args.push_back(std::move(r));
      l = std::move(b);
    }
    --depth;
    return l;
  }

  ExprP unary() {
    if (++depth > kMaxDepth) return too_deep();
    ExprP r = unary_inner();
    --depth;
    return r;
  }

  ExprP unary_inner() {
    Loc at = loc();
    for (const char* op : {"-", "+", "!", "~"}) {
      if (accept(op)) {
        ExprP a = unary();
        if (!a) return nullptr;
        ExprP u = node(Ex::unary, at, op);
        u->args.push_back(std::move(a));
        return u;
      }
    }
    if (is("++") || is("--")) {
      Ex k = is("++") ? Ex::pre_inc : Ex::pre_dec;
      ++pos;
      ExprP a = unary();
      if (!a) return nullptr;
      ExprP u = node(k, at);
      u->args.push_back(std::move(a));
      return u;
    }
    // A cast: "(type) unary".
    if (is("(") && pos + 1 < toks.size()) {
      size_t save = pos;
      ++pos;
      size_t mods = pos;
      Modifiers m = modifiers();
      (void)m;
      // A type after '(' is only a hint, since "(float3(1, 2, 3) * s)" begins the same way. There
      // the ')' is missing after float3, so pos is restored and the parentheses are read again by
      // primary().
      if (starts_type() || pos != mods) {
        Type t;
        if (type(t)) {
          array_suffix(t);
          if (accept(")")) {
            // The operand is a unary expression, so "(float)a * b" casts a alone and then
            // multiplies.
            ExprP a = unary();
            if (!a) return nullptr;
            ExprP c = node(Ex::cast, at);
            c->lit_type = t;
            c->args.push_back(std::move(a));
            return c;
          }
        }
      }
      pos = save;
    }
    // primary() may answer null; postfix() passes that through, so no test is needed in between.
    return postfix(primary());
  }

  ExprP primary() {
    Loc at = loc();
    if (at_end()) {
      syntax_error();
      return nullptr;
    }
    // Refers to an element of the token vector, so it stays valid after accept() or ++pos moves
    // on.
    const Token& t = cur();
    if (t.kind == Tok::integer || t.kind == Tok::floating) {
      ExprP e = node(Ex::literal, at);
      e->num = t.num;
      e->lit_type = Type::scalar(t.kind == Tok::integer ? Base::int_ : Base::float_);
      ++pos;
      return e;
    }
    if (t.kind == Tok::ident && (t.text == "true" || t.text == "false")) {
      ExprP e = node(Ex::literal, at);
      e->num = t.text == "true" ? 1 : 0;
      e->lit_type = Type::scalar(Base::bool_);
      ++pos;
      return e;
    }
    if (accept("(")) {
      ExprP e = expression(0);
      if (!e || !expect(")")) return nullptr;
      // Parentheses get no node of their own; the grouping is kept by the shape of the tree.
      return e;
    }
    if (t.kind == Tok::ident) {
      Type ty;
      bool is_type = (word_type(t.text, ty) && ty.numeric()) || (t.text == "vector" || t.text == "matrix");
      // Built-in numeric types become constructors here, and type() reads both "float3" and
      // "vector<float, 3>". A struct name followed by '(' does not match and becomes an ordinary
      // call node.
      if (is_type && pos + 1 < toks.size() && (toks[pos + 1].text == "(" || toks[pos + 1].text == "<")) {
        if (!type(ty)) return nullptr;
        if (!expect("(")) return nullptr;
        ExprP e = node(Ex::construct, at);
        e->lit_type = ty;
        if (!arguments(e.get())) return nullptr;
        return e;
      }
      std::string name = t.text;
      ++pos;
      if (is("(")) {
        ++pos;
        ExprP e = node(Ex::call, at, name);
        if (!arguments(e.get())) return nullptr;
        return e;
      }
      return node(Ex::name, at, name);
    }
    syntax_error();
    return nullptr;
  }

  // Entered behind the '(' and leaves pos behind the ')'. An empty list is allowed, but a trailing
  // comma is not, because an expression must follow it.
  bool arguments(Expr* e) {
    if (accept(")")) return true;
    do {
      ExprP a = assignment();
      if (!a) return false;
      e->args.push_back(std::move(a));
    } while (accept(","));
    return expect(")");
  }

  // Wraps e once per suffix, so "m[1].xy" becomes a member node over an index node over m. The
  // operand is args[0], an index is args[1], and a member name is stored in op.
  ExprP postfix(ExprP e) {
    int chain = 0;
    while (e && !at_end()) {
      Loc at = loc();
      if (accept("[")) {
        ExprP i = expression(0);
        if (!i || !expect("]")) return nullptr;
        ExprP x = node(Ex::index, at);
        x->args.push_back(std::move(e));
        x->args.push_back(std::move(i));
        e = std::move(x);
      } else if (accept(".")) {
        if (!at_ident()) {
          syntax_error();
          return nullptr;
        }
        ExprP m = node(Ex::member, at, toks[pos++].text);
        m->args.push_back(std::move(e));
        e = std::move(m);
      } else if (is("++") || is("--")) {
        ExprP p = node(is("++") ? Ex::post_inc : Ex::post_dec, at);
        ++pos;
        p->args.push_back(std::move(e));
        e = std::move(p);
      } else {
        break;
      }
      // A chain such as "a.b.c" is read in a loop, yet each link makes the tree one level taller.
      // The links are therefore counted against the nesting limit and taken off again when the
      // chain ends.
      if (++depth > kMaxDepth) return too_deep();
      ++chain;
    }
    depth -= chain;
    return e;
  }

  // The parser holds references to the tokens, program and diagnostics, so these have to outlive
  // it. parse() ensures this by keeping the Parser as a local.
  const std::vector<Token>& toks;
  Program& prog;
  Diag& diag;
  size_t pos = 0;
  int depth = 0;
  bool failed_here = false;
  std::unordered_map<std::string, const StructDef*> structs_by_name;  // the first of each name
};

}  // namespace

// Results are added to prog as they are read, so after errors it may hold part of the source; diag
// tells whether parsing succeeded.
void parse(const std::vector<Token>& toks, Program& prog, Diag& diag) {
  Parser p(toks, prog, diag);
  p.run();
}

}  // namespace hlsl
