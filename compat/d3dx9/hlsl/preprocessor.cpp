// The preprocessor: splits the source into tokens line by line, runs the
// directives (#define with and without parameters, #undef, #if / #ifdef /
// #ifndef / #elif / #else / #endif, #error, #include, #line, #pragma) and
// expands macros. Expansion tracks, per token, the macros it came out of, so
// a macro never expands inside its own expansion; counts cap the work so no
// source can make it run away.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "compat/d3dx9/hlsl/hlsl_internal.h"

namespace hlsl {

// Formats one message per line, as in "a.fx(3,7): error X1004: ...". A location whose file index
// is past the name table gets an empty name instead of reading beyond the vector. Once full()
// holds, further errors are dropped and not counted.
void Diag::error(Loc at, int code, const std::string& msg) {
  if (full()) return;
  ++errors;
  const std::string& f = at.file < files.size() ? files[at.file] : std::string();
  text += f + "(" + std::to_string(at.line) + "," + std::to_string(at.col) + "): error X" + std::to_string(code) +
          ": " + msg + "\n";
}

// Warnings have a count of their own: after 64 of them the rest are dropped silently, and none of
// them touches the error count.
void Diag::warning(Loc at, int code, const std::string& msg) {
  if (warnings >= 64) return;
  ++warnings;
  const std::string& f = at.file < files.size() ? files[at.file] : std::string();
  text += f + "(" + std::to_string(at.line) + "," + std::to_string(at.col) + "): warning X" +
          std::to_string(code) + ": " + msg + "\n";
}

// For errors with no position in the source. The message is put under the first file name, or
// under no name when none has been registered.
void Diag::error_here(int code, const std::string& msg) {
  if (full()) return;
  ++errors;
  text += (files.empty() ? std::string() : files[0]) + ": error X" + std::to_string(code) + ": " + msg + "\n";
}

namespace {

constexpr size_t kMaxTokens = 1 << 20;       // after expansion
constexpr size_t kMaxExpansions = 1 << 18;   // macro expansions in one compile
// Tokens that substitution may make in one compile, counting those of
// arguments used more than once and those later dropped: a macro whose
// arguments feed each other grows exponentially long before its output is
// counted.
constexpr size_t kMaxMadeTokens = 1 << 20;
// Macros one token may sit inside (its paint), and arguments inside
// arguments being expanded (each a level of recursion here).
constexpr size_t kMaxNesting = 64;
// The main source runs at depth 0, so an #include is still followed from depth 15 and refused from
// depth 16.
constexpr int kMaxIncludeDepth = 16;

bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// lex() takes the first entry that matches, so longer operators must stand before their own
// prefixes: with "<<" ahead of "<<=", the text "<<=" would split into "<<" and "=".
const char* const kPuncts[] = {"<<=", ">>=", "...", "->", "++", "--", "<<", ">>", "<=", ">=", "==", "!=",
                               "&&",  "||",  "+=",  "-=", "*=", "/=", "%=", "&=", "|=", "^=", "##", "::"};

// One logical line. On a directive line the '#' itself is not stored in toks, so toks[0] is the
// directive's name and its operands start at index 1. Blank lines are kept as entries with no
// tokens.
struct Line {
  std::vector<Token> toks;
  bool directive = false;
  Loc hash;  // where a directive's '#' is
};

// Splits `src` into logical lines of tokens. Comments become spaces; a
// backslash before a line break joins the lines.
void lex(const std::string& src, uint16_t file, std::vector<Line>& lines, Diag& diag) {
  size_t i = 0, n = src.size();
  int line = 1;
  size_t line_start = 0;
  Line cur;
  bool space = false;
  bool at_line_start = true;
  // Columns start at 1 and count from the current physical line, because line_start also moves on
  // after a joined line and inside block comments.
  auto loc = [&](size_t p) { return Loc{file, line, int(p - line_start) + 1}; };
  auto newline = [&]() {
    lines.push_back(std::move(cur));
    cur = Line();
    at_line_start = true;
    space = false;
  };
  while (i < n) {
    char c = src[i];
    // The line counter goes up but newline() is not called, so the tokens that follow land in the
    // same Line; this is what lets a #define run over several physical lines. The join also counts
    // as a space, so it separates tokens. A CR LF pair makes the step three characters instead of
    // two.
    if (c == '\\' && i + 1 < n && (src[i + 1] == '\n' || src[i + 1] == '\r')) {
      i += (src[i + 1] == '\r' && i + 2 < n && src[i + 2] == '\n') ? 3 : 2;
      ++line;
      line_start = i;
      space = true;
      continue;
    }
    if (c == '\n' || c == '\r') {
      i += (c == '\r' && i + 1 < n && src[i + 1] == '\n') ? 2 : 1;
      newline();
      ++line;
      line_start = i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\0') {
      ++i;
      space = true;
      continue;
    }
    if (c == '/' && i + 1 < n && src[i + 1] == '/') {
      while (i < n && src[i] != '\n' && src[i] != '\r') {
        // A line comment stops at a joining backslash and leaves it to the main loop. The next
        // physical line is then read as code of the same logical line, so a macro body goes on
        // after a comment that ends in a backslash.
        if (src[i] == '\\' && i + 1 < n && (src[i + 1] == '\n' || src[i + 1] == '\r')) break;
        ++i;
      }
      space = true;
      continue;
    }
    if (c == '/' && i + 1 < n && src[i + 1] == '*') {
      Loc at = loc(i);
      i += 2;
      bool closed = false;
      while (i < n) {
        if (src[i] == '*' && i + 1 < n && src[i + 1] == '/') {
          i += 2;
          closed = true;
          break;
        }
        // In a CR LF pair the CR is passed over and the LF does the counting, so the pair adds one
        // line. No newline() here either: a directive continues after a block comment that spans
        // lines.
        if (src[i] == '\n' || (src[i] == '\r' && !(i + 1 < n && src[i + 1] == '\n'))) {
          ++line;
          line_start = i + 1;
        }
        ++i;
      }
      if (!closed) diag.error(at, 1004, "unexpected end of file in a comment");
      space = true;
      continue;
    }
    Token t;
    t.loc = loc(i);
    t.space_before = space;
    space = false;
    // Spaces and comments leave at_line_start set, so a '#' after them still opens a directive. A
    // '#' later in the line falls through to the punctuation case, where substitute() looks for it
    // as the stringizing operator.
    if (at_line_start && c == '#') {
      cur.directive = true;
      cur.hash = t.loc;
      at_line_start = false;
      ++i;
      continue;
    }
    at_line_start = false;
    if (ident_start(c)) {
      size_t s = i;
      while (i < n && ident_char(src[i])) ++i;
      t.kind = Tok::ident;
      t.text = src.substr(s, i - s);
    } else if (digit(c) || (c == '.' && i + 1 < n && digit(src[i + 1]))) {
      size_t s = i;
      bool is_float = false;
      // The hex loop takes every hex digit before suffixes are looked at, so the F of 0x1F is a
      // digit (31) and not a float suffix.
      if (c == '0' && i + 1 < n && (src[i + 1] == 'x' || src[i + 1] == 'X')) {
        i += 2;
        while (i < n && std::isxdigit(uint8_t(src[i]))) ++i;
        t.num = double(std::strtoull(src.substr(s, i - s).c_str(), nullptr, 16));
      } else {
        while (i < n && digit(src[i])) ++i;
        if (i < n && src[i] == '.') {
          is_float = true;
          ++i;
          while (i < n && digit(src[i])) ++i;
        }
        // An 'e' counts as an exponent when at least one digit follows it, after an optional sign.
        // For "1e" the index stays on the 'e', and the check after the suffixes then reports the
        // number as invalid.
        if (i < n && (src[i] == 'e' || src[i] == 'E')) {
          size_t e = i + 1;
          if (e < n && (src[e] == '+' || src[e] == '-')) ++e;
          if (e < n && digit(src[e])) {
            is_float = true;
            i = e;
            while (i < n && digit(src[i])) ++i;
          }
        }
        std::string num = src.substr(s, i - s);
        // A leading zero on a number without point or exponent means octal: 010 gives 8. A single
        // "0" and forms like "0.5" take the decimal path.
        if (!is_float && num.size() > 1 && num[0] == '0')
          t.num = double(std::strtoull(num.c_str(), nullptr, 8));
        else
          t.num = std::strtod(num.c_str(), nullptr);
      }
      // An f or h suffix turns even a plain digit run into a float, so "2f" is a floating token.
      // The u and l suffixes leave the kind alone.
      if (i < n && (src[i] == 'f' || src[i] == 'F' || src[i] == 'h' || src[i] == 'H')) {
        is_float = true;
        ++i;
      } else {
        while (i < n && (src[i] == 'u' || src[i] == 'U' || src[i] == 'l' || src[i] == 'L')) ++i;
      }
      t.kind = is_float ? Tok::floating : Tok::integer;
      t.text = src.substr(s, i - s);
      // Letters or digits stuck to a number are an error, and the whole run is skipped so that
      // "12abc" gives one message and no stray identifier "abc".
      if (i < n && ident_char(src[i])) {
        diag.error(t.loc, 1002, "invalid number '" + t.text + src[i] + "'");
        while (i < n && ident_char(src[i])) ++i;
      }
    } else if (c == '"') {
      // The text is stored without its quotes and with escapes as written; a backslash just makes
      // the scan step over the next character, so \" does not end the string. spelled() puts the
      // quotes back.
      size_t s = ++i;
      while (i < n && src[i] != '"' && src[i] != '\n' && src[i] != '\r') i += (src[i] == '\\' && i + 1 < n) ? 2 : 1;
      i = std::min(i, n);
      t.kind = Tok::string;
      t.text = src.substr(s, i - s);
      if (i < n && src[i] == '"')
        ++i;
      else
        diag.error(t.loc, 1003, "newline in a string");
    } else {
      t.kind = Tok::punct;
      for (const char* p : kPuncts) {
        size_t len = std::strlen(p);
        if (src.compare(i, len, p) == 0) {
          t.text = p;
          break;
        }
      }
      // A character that fits nothing else becomes a one-character punct token, so the loop moves
      // forward on any input and leaves judging the character to later stages.
      if (t.text.empty()) t.text = std::string(1, c);
      i += t.text.size();
    }
    cur.toks.push_back(std::move(t));
  }
  // Closes the last line even when the text has no final line break, so the result holds at least
  // one Line, also for empty input.
  newline();
}

// A macro as define() stores it. A variadic one has "__VA_ARGS__" among its params, so
// substitution treats the extra arguments like any named parameter. The id is what tokens carry in
// their paint instead of the name.
struct Macro {
  bool function = false;
  bool variadic = false;
  std::vector<std::string> params;
  std::vector<Token> body;
  uint16_t id = 0;
};

// The state of one compile, shared by the main source and the files it includes: macros, open
// conditionals and the work counters carry across. define_from_api() goes before run(), and the
// expanded tokens collect in out.
class Pre {
 public:
  Pre(Diag& d, LPD3DXINCLUDE inc) : diag(d), include(inc) {}

  void define_from_api(const D3DXMACRO* defines) {
    for (const D3DXMACRO* m = defines; m && m->Name; ++m) {
      std::vector<Line> lines;
      // The space keeps a definition that starts with '(' from being read as a parameter list:
      // name "N" with "(1)" becomes "N (1)", a plain macro. A null definition stands for 1, and an
      // entry with a null name ends the array.
      std::string text = std::string(m->Name) + " " + (m->Definition ? m->Definition : "1");
      lex(text, 0, lines, diag);
      if (!lines.empty() && !lines[0].toks.empty()) define(lines[0].toks, 0);
    }
  }

  void run(const std::string& text, uint16_t file, int depth) {
    std::vector<Line> lines;
    lex(text, file, lines, diag);
    std::vector<Token> pending;
    // #line renumbers (and renames) what follows it in this file.
    Renumber saved = renumber;
    renumber = Renumber{};
    renumber.file = file;
    for (Line& ln : lines) {
      if (diag.full() || failed) break;
      // The physical line must be read before the shift below, because a new #line is worked out
      // from it and not from a number an earlier #line has already changed.
      const int phys = ln.hash.line;
      if (renumber.active) {
        for (Token& t : ln.toks) {
          t.loc.line += renumber.delta;
          t.loc.file = renumber.file;
        }
        ln.hash.line += renumber.delta;
        ln.hash.file = renumber.file;
      }
      // Text lines pile up in pending across line breaks, so the arguments of a macro call may
      // span several lines.
      if (!ln.directive) {
        if (active())
          for (Token& t : ln.toks) pending.push_back(std::move(t));
        continue;
      }
      // The text so far is expanded with the macros as they stand before this directive, so a
      // #define or #undef does not reach back. It also means a macro call must close its
      // parentheses before the next directive line.
      flush(pending);
      line_set = false;
      directive(ln.toks, ln.hash, depth);
      if (line_set) {
        // The line after the directive takes the number given.
        renumber.active = true;
        renumber.delta = line_to - phys - 1;
        if (line_file >= 0) renumber.file = uint16_t(line_file);
      }
    }
    renumber = saved;
    flush(pending);
    // The conditional stack is shared with included files, so it has to be empty just at the end
    // of the outermost source.
    if (depth == 0 && !conds.empty()) diag.error(conds.back().at, 1020, "#if without #endif");
  }

  std::vector<Token> out;

 private:
  struct Cond {
    bool taking;      // this branch's text is kept
    bool was_taken;   // some branch of this #if was kept
    bool outer;       // the enclosing text is kept
    bool seen_else;
    Loc at;
  };

  // Looking at the innermost entry is enough, since its taking flag already includes whether the
  // enclosing text is kept.
  bool active() const { return conds.empty() || conds.back().taking; }

  void flush(std::vector<Token>& pending) {
    if (pending.empty()) return;
    std::vector<Token> done = expand(std::move(pending));
    pending.clear();
    if (out.size() + done.size() > kMaxTokens) {
      fail(done.empty() ? Loc{} : done[0].loc, "the source expands to too many tokens");
      return;
    }
    for (Token& t : done) out.push_back(std::move(t));
  }

  // Stops the whole compile, unlike diag.error(), after which work goes on. The flag is tested by
  // the loops in run() and expand() and after nested calls, so they unwind quickly and the reason
  // is reported once.
  void fail(Loc at, const std::string& msg) {
    if (!failed) diag.error(at, 1006, msg);
    failed = true;
  }

  // An id belongs to a name and outlives #undef: a macro defined again under the same name gets
  // the same id.
  uint16_t macro_id(const std::string& name) {
    auto it = ids.find(name);
    if (it != ids.end()) return it->second;
    uint16_t id = uint16_t(ids.size() + 1);
    ids.emplace(name, id);
    return id;
  }

  void define(const std::vector<Token>& t, size_t start) {
    if (start >= t.size() || t[start].kind != Tok::ident) {
      diag.error(start < t.size() ? t[start].loc : Loc{}, 1008, "#define needs a macro name");
      return;
    }
    Macro m;
    m.id = macro_id(t[start].text);
    size_t i = start + 1;
    // What makes a macro function-like is a '(' with no space before it: "F(x)" takes a parameter,
    // while "F (x)" is a plain macro whose body is "(x)".
    if (i < t.size() && t[i].text == "(" && t[i].kind == Tok::punct && !t[i].space_before) {
      m.function = true;
      ++i;
      bool ok = false;
      while (i < t.size()) {
        if (t[i].text == ")") {
          ok = true;
          ++i;
          break;
        }
        if (t[i].text == "...") {
          m.variadic = true;
          m.params.push_back("__VA_ARGS__");
        } else if (t[i].kind == Tok::ident) {
          m.params.push_back(t[i].text);
        } else {
          break;
        }
        ++i;
        if (i < t.size() && t[i].text == ",") ++i;
      }
      if (!ok) {
        diag.error(t[start].loc, 1009, "bad parameter list of macro '" + t[start].text + "'");
        return;
      }
    }
    m.body.assign(t.begin() + long(i), t.end());
    if (!m.body.empty()) m.body[0].space_before = false;
    macros[t[start].text] = std::move(m);
  }

  void directive(std::vector<Token>& t, Loc at, int depth) {
    if (t.empty()) return;  // a lone '#'
    const std::string& d = t[0].text;
    if (d == "if" || d == "ifdef" || d == "ifndef") {
      // Inside skipped text the condition is not evaluated, so nothing in it can raise an error,
      // yet an entry is still pushed so that the matching #endif has something to pop.
      bool outer = active();
      bool take = false;
      if (outer) {
        if (d == "if") {
          take = eval_condition(t, at);
        } else {
          if (t.size() < 2 || t[1].kind != Tok::ident)
            diag.error(at, 1012, "#" + d + " needs a macro name");
          else
            take = (macros.count(t[1].text) != 0) == (d == "ifdef");
        }
      }
      if (conds.size() >= 256) {
        fail(at, "#if nested too deeply");
        return;
      }
      conds.push_back({outer && take, outer && take, outer, false, at});
      return;
    }
    if (d == "elif" || d == "else" || d == "endif") {
      if (conds.empty()) {
        diag.error(at, 1019, "#" + d + " without #if");
        return;
      }
      // At most one branch of a chain is kept. After "#if 1" was_taken is set, so a later #elif is
      // not even evaluated and #else is off. With outer false, no branch can turn on.
      Cond& c = conds.back();
      if (d == "endif") {
        conds.pop_back();
        return;
      }
      if (c.seen_else) {
        diag.error(at, 1018, "#" + d + " after #else");
        return;
      }
      if (d == "else") {
        c.seen_else = true;
        c.taking = c.outer && !c.was_taken;
      } else {
        c.taking = c.outer && !c.was_taken && eval_condition(t, at);
      }
      c.was_taken = c.was_taken || c.taking;
      return;
    }
    // Conditionals are handled above this line because they must be tracked in skipped text too;
    // the directives below have no effect there.
    if (!active()) return;
    if (d == "define") {
      define(t, 1);
    } else if (d == "undef") {
      if (t.size() < 2 || t[1].kind != Tok::ident)
        diag.error(at, 1008, "#undef needs a macro name");
      else
        macros.erase(t[1].text);
    } else if (d == "error") {
      std::string msg;
      for (size_t i = 1; i < t.size(); ++i) msg += (i > 1 && t[i].space_before ? " " : "") + spelled(t[i]);
      diag.error(at, 1050, "#error " + msg);
    } else if (d == "include") {
      do_include(t, at, depth);
    } else if (d == "pragma") {
      // Pragmas (warning control and the like) change nothing here.
    } else if (d == "line") {
      // The bound of 1e9 makes the number fit an int, and the delta computed in run() too. The
      // operands are not macro-expanded, so a literal is needed.
      if (t.size() < 2 || t[1].kind != Tok::integer || !(t[1].num >= 0 && t[1].num < 1e9)) {
        diag.error(at, 1011, "#line expects a line number");
        return;
      }
      line_set = true;
      line_to = int(t[1].num);
      // -1 means that no file name was given, and run() then keeps the current one. A given name
      // becomes a new entry in diag.files, since tokens store a file as a 16-bit index.
      line_file = -1;
      if (t.size() >= 3 && t[2].kind == Tok::string) {
        if (diag.files.size() >= 0xFFFF) {
          fail(at, "too many file names");
          return;
        }
        diag.files.push_back(t[2].text);
        line_file = int(diag.files.size() - 1);
      }
    } else if (t[0].kind == Tok::integer) {
      // A "# 12" line marker: ignored.
    } else {
      diag.error(at, 1021, "invalid preprocessor command '" + d + "'");
    }
  }

  void do_include(const std::vector<Token>& t, Loc at, int depth) {
    std::string name;
    D3DXINCLUDE_TYPE type = D3DXINC_LOCAL;
    if (t.size() >= 2 && t[1].kind == Tok::string) {
      name = t[1].text;
    } else if (t.size() >= 3 && t[1].text == "<") {
      type = D3DXINC_SYSTEM;
      // The name between the angle brackets was already split into tokens, so it is joined again
      // from their texts: a, /, b, ., h give "a/b.h". Spaces inside it are lost.
      for (size_t i = 2; i < t.size() && t[i].text != ">"; ++i) name += t[i].text;
    } else {
      diag.error(at, 1016, "#include expects \"FILENAME\" or <FILENAME>");
      return;
    }
    if (!include) {
      diag.error(at, 1507, "failed to open source file: '" + name + "' (no include handler)");
      return;
    }
    if (depth >= kMaxIncludeDepth) {
      diag.error(at, 1509, "#include nested too deeply");
      return;
    }
    const void* data = nullptr;
    UINT bytes = 0;
    if (FAILED(include->Open(type, name.c_str(), nullptr, &data, &bytes)) || (!data && bytes)) {
      diag.error(at, 1507, "failed to open source file: '" + name + "'");
      return;
    }
    // The text is copied before Close() gives the handler its buffer back, so the recursive run()
    // does not depend on that memory.
    std::string text(static_cast<const char*>(data), bytes);
    include->Close(data);
    if (diag.files.size() >= 0xFFFF) {
      fail(at, "too many included files");
      return;
    }
    // Each inclusion adds its own entry, even for a file seen before, and the new index must exist
    // before run() stamps it on tokens.
    diag.files.push_back(name);
    run(text, uint16_t(diag.files.size() - 1), depth + 1);
  }

  static std::string spelled(const Token& t) { return t.kind == Tok::string ? "\"" + t.text + "\"" : t.text; }

  // ---- expansion ----
  static bool hidden(const Token& t, uint16_t id) { return std::find(t.hide.begin(), t.hide.end(), id) != t.hide.end(); }

  // Paints a token of `name`'s expansion of macro `id`: it keeps its own
  // paint (an argument's tokens keep the macros they came out of), takes the
  // name's, and never expands `id` again. A set, so that tokens passed
  // through many expansions do not grow.
  static void paint(Token& b, const Token& name, uint16_t id) {
    for (uint16_t h : name.hide)
      if (!hidden(b, h)) b.hide.push_back(h);
    if (!hidden(b, id)) b.hide.push_back(id);
  }

  // Counts `n` more tokens made by substitution; false (and the compile
  // failed) past the cap.
  bool make_tokens(size_t n, const Token& name) {
    // The count adds up over the whole compile and is not reset between macros, so many medium
    // expansions reach the cap just as one huge one does.
    made += n;
    if (made <= kMaxMadeTokens) return true;
    fail(name.loc, "macro '" + name.text + "' expands to more than " + std::to_string(kMaxMadeTokens) + " tokens");
    return false;
  }

  // Expands `in` completely. Works on a stack (next token at the back) so an
  // expansion's tokens are rescanned together with what follows them.
  std::vector<Token> expand(std::vector<Token> in) {
    std::vector<Token> stack(std::make_move_iterator(in.rbegin()), std::make_move_iterator(in.rend()));
    std::vector<Token> result;
    while (!stack.empty() && !failed) {
      Token t = std::move(stack.back());
      stack.pop_back();
      // A name that is no macro, or one painted with its own id, is final and goes straight to the
      // result.
      auto it = t.kind == Tok::ident ? macros.find(t.text) : macros.end();
      if (it == macros.end() || hidden(t, it->second.id)) {
        result.push_back(std::move(t));
        continue;
      }
      // This reference stays valid through the nested expansion below, because expanding does not
      // change the macro table; directives do, and they run between calls to expand().
      const Macro& m = it->second;
      if (t.hide.size() >= kMaxNesting) {
        fail(t.loc, "macro '" + t.text + "' nested more than " + std::to_string(kMaxNesting) + " deep");
        return result;
      }
      std::vector<std::vector<Token>> args;
      if (m.function) {
        // A function-like macro named without a following '(' is an ordinary identifier and is
        // passed through.
        if (stack.empty() || stack.back().text != "(" || stack.back().kind != Tok::punct) {
          result.push_back(std::move(t));
          continue;
        }
        stack.pop_back();
        if (!collect_args(stack, args, t)) return result;
        // collect_args() returns one empty argument for "F()". For a macro without parameters that
        // means no arguments at all; for one with a single parameter it stays an empty argument.
        if (args.size() == 1 && args[0].empty() && m.params.empty()) args.clear();
        if (args.size() != m.params.size() && !(m.variadic && args.size() >= m.params.size() - 1)) {
          diag.error(t.loc, 1007, "wrong number of arguments to macro '" + t.text + "'");
          continue;
        }
        // With "#define F(a, ...)", F(1,2,3) collects three arguments for two parameters; they
        // become a = 1 and __VA_ARGS__ = 2,3. F(1) is accepted too and gets an empty __VA_ARGS__
        // below, so args matches params in size when substitute() indexes it.
        if (m.variadic && args.size() > m.params.size()) {
          // Extra arguments join __VA_ARGS__ with their commas.
          for (size_t k = m.params.size(); k < args.size(); ++k) {
            Token comma;
            comma.kind = Tok::punct;
            comma.text = ",";
            args[m.params.size() - 1].push_back(comma);
            for (Token& a : args[k]) args[m.params.size() - 1].push_back(std::move(a));
          }
          args.resize(m.params.size());
        }
        if (m.variadic && args.size() < m.params.size()) args.emplace_back();
      }
      if (++expansions > kMaxExpansions || stack.size() > kMaxTokens) {
        fail(t.loc, "macro expansion does not end");
        return result;
      }
      std::vector<Token> body = substitute(m, args, t);
      if (failed) return result;
      for (Token& b : body) {
        // Tokens from an expansion take the place of the macro's name, so later errors point at
        // the call and not at the #define. As they are painted before going back on the stack, the
        // rescan already sees the new paint.
        b.loc = t.loc;
        paint(b, t, m.id);
      }
      if (!body.empty()) body[0].space_before = t.space_before;
      for (auto r = body.rbegin(); r != body.rend(); ++r) stack.push_back(std::move(*r));
    }
    return result;
  }

  // Expects the opening '(' to be popped already. Commas inside nested parentheses do not split:
  // F((1,2),3) has the two arguments "(1,2)" and "3". The closing ')' is consumed with them.
  bool collect_args(std::vector<Token>& stack, std::vector<std::vector<Token>>& args, const Token& name) {
    args.emplace_back();
    int depth = 0;
    while (true) {
      if (stack.empty()) {
        diag.error(name.loc, 1004, "unexpected end of file in the arguments of macro '" + name.text + "'");
        return false;
      }
      Token a = std::move(stack.back());
      stack.pop_back();
      if (a.kind == Tok::punct) {
        if (a.text == "(") {
          ++depth;
        } else if (a.text == ")") {
          if (depth-- == 0) return true;
        } else if (a.text == "," && depth == 0) {
          args.emplace_back();
          continue;
        }
      }
      args.back().push_back(std::move(a));
    }
  }

  int param_index(const Macro& m, const Token& t) const {
    if (t.kind != Tok::ident) return -1;
    for (size_t i = 0; i < m.params.size(); ++i)
      if (m.params[i] == t.text) return int(i);
    return -1;
  }

  // The body of `m` with its parameters replaced; `name` is the token that
  // named the macro, for errors.
  std::vector<Token> substitute(const Macro& m, std::vector<std::vector<Token>>& args, const Token& name) {
    std::vector<Token> out_toks;
    std::vector<std::vector<Token>> expanded(args.size());
    std::vector<bool> done(args.size(), false);
    const std::vector<Token>& b = m.body;
    for (size_t i = 0; i < b.size(); ++i) {
      if (m.function && b[i].text == "#" && b[i].kind == Tok::punct && i + 1 < b.size()) {
        int p = param_index(m, b[i + 1]);
        if (p >= 0) {
          // One string token results, but the argument's tokens are counted as well, so
          // stringizing a long argument over and over also uses up the cap.
          if (!make_tokens(args[p].size() + 1, name)) return {};
          Token s;
          s.kind = Tok::string;
          s.loc = b[i].loc;
          // Uses the argument as written, not expanded. Any space between two tokens becomes a
          // single blank and leading space is dropped: "( a   +b )" gives "a +b".
          for (size_t k = 0; k < args[p].size(); ++k)
            s.text += (k && args[p][k].space_before ? " " : "") + spelled(args[p][k]);
          out_toks.push_back(std::move(s));
          ++i;
          continue;
        }
      }
      bool pasted_next = i + 1 < b.size() && b[i + 1].text == "##";
      bool pasted_prev = i > 0 && b[i - 1].text == "##";
      if (b[i].text == "##" && b[i].kind == Tok::punct) {
        // Glue the last token out with the next one in.
        if (i + 1 >= b.size() || out_toks.empty()) continue;
        std::vector<Token> right;
        int p = param_index(m, b[i + 1]);
        if (p >= 0)
          right = args[p];
        else
          right.push_back(b[i + 1]);
        // Steps over the right operand so that a chain works from left to right. For a##b##c with
        // x, 1 and 2, the first paste makes x1, and the next "##" finds x1 as the last token out
        // and makes x12.
        ++i;
        if (!right.empty()) {
          Token& left = out_toks.back();
          std::string joined = left.text + right[0].text;
          std::vector<Line> lines;
          // Lexing the joined text again gives the result its proper kind: "x" and "1" make an
          // identifier that may itself name a macro, "1" and "2" make the integer 12.
          lex(joined, left.loc.file, lines, diag);
          if (!lines.empty() && lines[0].toks.size() == 1) {
            Token j = lines[0].toks[0];
            j.loc = left.loc;
            j.space_before = left.space_before;
            left = j;
          } else {
            left.text = joined;
          }
          if (!make_tokens(right.size(), name)) return {};
          for (size_t k = 1; k < right.size(); ++k) out_toks.push_back(right[k]);
        }
        continue;
      }
      int p = m.function ? param_index(m, b[i]) : -1;
      if (p >= 0) {
        // Next to "##" an argument goes in unexpanded. Elsewhere its expanded form is used, worked
        // out once per call and reused for each further appearance of the parameter; expand() gets
        // a copy, so the raw tokens stay for "#" and "##".
        const std::vector<Token>* use = &args[p];
        if (!pasted_next && !pasted_prev) {
          if (!done[p]) {
            // An argument is expanded on its own before it goes in: one
            // level of recursion per argument inside an argument.
            if (arg_depth >= kMaxNesting) {
              fail(name.loc, "macro arguments nested more than " + std::to_string(kMaxNesting) + " deep");
              return {};
            }
            ++arg_depth;
            expanded[p] = expand(args[p]);
            --arg_depth;
            if (failed) return {};
            done[p] = true;
          }
          use = &expanded[p];
        }
        if (!make_tokens(use->size(), name)) return {};
        bool first = true;
        for (const Token& a : *use) {
          out_toks.push_back(a);
          if (first) out_toks.back().space_before = b[i].space_before;
          first = false;
        }
        continue;
      }
      if (!make_tokens(1, name)) return {};
      out_toks.push_back(b[i]);
    }
    return out_toks;
  }

  // ---- #if expressions ----
  bool eval_condition(const std::vector<Token>& t, Loc at) {
    std::vector<Token> e;
    for (size_t i = 1; i < t.size(); ++i) {
      // "defined" is resolved before expansion; otherwise the name it asks about would be replaced
      // by its value first. For "defined ( X )" at index 1, k is 3 and i ends on the ')' at 4.
      if (t[i].kind == Tok::ident && t[i].text == "defined") {
        bool paren = i + 1 < t.size() && t[i + 1].text == "(";
        size_t k = i + (paren ? 2 : 1);
        if (k >= t.size() || t[k].kind != Tok::ident || (paren && (k + 1 >= t.size() || t[k + 1].text != ")"))) {
          diag.error(t[i].loc, 1010, "'defined' needs a macro name");
          return false;
        }
        Token v;
        v.kind = Tok::integer;
        v.num = macros.count(t[k].text) ? 1 : 0;
        v.text = v.num ? "1" : "0";
        v.loc = t[i].loc;
        e.push_back(v);
        i = k + (paren ? 1 : 0);
        continue;
      }
      e.push_back(t[i]);
    }
    e = expand(std::move(e));
    if (e.empty()) {
      diag.error(at, 1017, "#if needs an expression");
      return false;
    }
    pos = 0;
    // The parser reads through a pointer to this function's local vector, so peek(), accept() and
    // the functions built on them may run only during this call.
    expr_toks = &e;
    expr_error = false;
    int64_t v = cond_expr(0);
    // Tokens left after a complete expression are an error, so "#if 1 2" is rejected and not read
    // as 1.
    if (!expr_error && pos < e.size()) {
      diag.error(e[pos].loc, 1017, "unexpected '" + e[pos].text + "' in a #if expression");
      return false;
    }
    return !expr_error && v != 0;
  }

  const Token* peek() const { return pos < expr_toks->size() ? &(*expr_toks)[pos] : nullptr; }
  bool accept(const char* p) {
    const Token* t = peek();
    if (t && t->kind == Tok::punct && t->text == p) {
      ++pos;
      return true;
    }
    return false;
  }
  // Keeps the first error; the callers may go on unwinding and report again without adding
  // messages.
  void expr_fail(const char* what) {
    if (expr_error) return;
    expr_error = true;
    const Token* t = peek();
    diag.error(t ? t->loc : (expr_toks->empty() ? Loc{} : expr_toks->back().loc), 1017, what);
  }

  // Reads one operand with its prefix operators, which therefore bind tighter than any binary one:
  // -1 + 2 is (-1) + 2. The depth limit keeps long runs of '(' or '!' from exhausting the call
  // stack.
  int64_t primary(int depth) {
    if (depth > 200) {
      expr_fail("#if expression nested too deeply");
      return 0;
    }
    const Token* t = peek();
    if (!t) {
      expr_fail("#if expression ends early");
      return 0;
    }
    if (accept("(")) {
      int64_t v = cond_expr(depth + 1);
      if (!accept(")")) expr_fail("missing ')' in a #if expression");
      return v;
    }
    if (accept("!")) return !primary(depth + 1);
    if (accept("~")) return ~primary(depth + 1);
    // Negating as unsigned wraps, where a signed negation of INT64_MIN would be undefined.
    if (accept("-")) return int64_t(0ull - uint64_t(primary(depth + 1)));
    if (accept("+")) return primary(depth + 1);
    ++pos;
    if (t->kind == Tok::integer || t->kind == Tok::floating) {
      // Numbers past the 64-bit range read as its ends.
      if (!(t->num < 9.2e18)) return INT64_MAX;
      if (!(t->num > -9.2e18)) return INT64_MIN;
      // Floats are accepted and cut toward zero, so "#if 0.5" is false.
      return int64_t(t->num);
    }
    if (t->kind == Tok::ident) return 0;  // an undefined name
    // Steps back so that expr_fail() takes its location from the offending token and not from the
    // one after it.
    --pos;
    expr_fail(("unexpected '" + t->text + "' in a #if expression").c_str());
    return 0;
  }

  // A higher number binds tighter. Tokens such as ')', '?' and ':' give 0, which ends the loop in
  // binary() and leaves them for its caller.
  static int prec(const std::string& op) {
    static const std::pair<const char*, int> table[] = {
        {"||", 1}, {"&&", 2}, {"|", 3}, {"^", 4}, {"&", 5}, {"==", 6}, {"!=", 6}, {"<", 7}, {">", 7},
        {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9}, {"-", 9}, {"*", 10}, {"/", 10}, {"%", 10}};
    for (auto& p : table)
      if (op == p.first) return p.second;
    return 0;
  }

  // Precedence climbing: the right side takes just operators that bind tighter than this one,
  // which makes equal ones group to the left. 10 - 4 - 3: the right side of the first '-' stops at
  // the second, giving 6, then 3. In 2 + 3 * 4 the right side takes the '*' and gives 12, then 14.
  int64_t binary(int min_prec, int depth) {
    int64_t l = primary(depth);
    while (!expr_error) {
      const Token* t = peek();
      if (!t || t->kind != Tok::punct) break;
      int p = prec(t->text);
      if (p == 0 || p < min_prec) break;
      std::string op = t->text;
      ++pos;
      int64_t r = binary(p + 1, depth + 1);
      // Addition, subtraction, multiplication and left shift go through unsigned values so that
      // overflow wraps instead of being undefined. Shift counts keep their low six bits: 1 << 65
      // is 2.
      uint64_t ul = uint64_t(l), ur = uint64_t(r);
      if (op == "||") l = l || r;
      else if (op == "&&") l = l && r;
      else if (op == "|") l = l | r;
      else if (op == "^") l = l ^ r;
      else if (op == "&") l = l & r;
      else if (op == "==") l = l == r;
      else if (op == "!=") l = l != r;
      else if (op == "<") l = l < r;
      else if (op == ">") l = l > r;
      else if (op == "<=") l = l <= r;
      else if (op == ">=") l = l >= r;
      else if (op == "<<") l = int64_t(ul << (ur & 63));
      else if (op == ">>") l = l >> (ur & 63);
      else if (op == "+") l = int64_t(ul + ur);
      else if (op == "-") l = int64_t(ul - ur);
      else if (op == "*") l = int64_t(ul * ur);
      else if (r == 0 || (l == INT64_MIN && r == -1)) {
        expr_fail("division by zero in a #if expression");
        return 0;
      } else {
        l = op == "/" ? l / r : l % r;
      }
    }
    return l;
  }

  // Starts at the lowest precedence, so the condition takes in every binary operator before '?'.
  // The last operand calls this function again, which makes a ? b : c ? d : e group to the right.
  int64_t cond_expr(int depth) {
    int64_t c = binary(1, depth);
    if (!expr_error && accept("?")) {
      int64_t a = cond_expr(depth + 1);
      if (!accept(":")) expr_fail("missing ':' in a #if expression");
      int64_t b = cond_expr(depth + 1);
      return c ? a : b;
    }
    return c;
  }

  struct Renumber {
    bool active = false;
    int delta = 0;
    uint16_t file = 0;
  };

  Diag& diag;
  LPD3DXINCLUDE include;
  Renumber renumber;
  bool line_set = false;
  // Filled in by a #line directive and read by run() once directive() returns.
  int line_to = 0, line_file = -1;
  std::unordered_map<std::string, Macro> macros;
  // Kept apart from macros so that #undef, which erases the macro, leaves the id of its name in
  // place.
  std::unordered_map<std::string, uint16_t> ids;
  std::vector<Cond> conds;
  size_t expansions = 0;
  size_t made = 0;       // tokens made by substitution, against kMaxMadeTokens
  size_t arg_depth = 0;  // arguments being expanded inside each other
  bool failed = false;
  const std::vector<Token>* expr_toks = nullptr;
  size_t pos = 0;
  bool expr_error = false;
};

}  // namespace

std::vector<Token> preprocess(const std::string& source, const std::string& file_name, const D3DXMACRO* defines,
                              LPD3DXINCLUDE include, Diag& diag) {
  // The source is lexed as file 0, so that entry has to exist before any token or error refers to
  // it; names the caller has already registered are kept.
  if (diag.files.empty()) diag.files.push_back(file_name);
  Pre p(diag, include);
  p.define_from_api(defines);
  p.run(source, 0, 0);
  // After an error the tokens gathered so far are still returned, so the caller has to look at
  // diag to tell success from failure.
  return std::move(p.out);
}

}  // namespace hlsl
