/*
 * Turns shader assembly text into the 32-bit tokens of a Direct3D 9 program. Assembler::assemble()
 * walks the text line by line and hands each stripped line to statement(), which chooses a form by
 * the first word, encodes the operands through dst() and src(), and appends to out_. The version
 * line has to come first: it emits the opening token and sets pixel_, which decides whether
 * instruction() writes operand counts. The end token is added after the last line, so the text
 * itself carries none. Errors found by the parser's own checks go through fail().
 */
#pragma once
// A small assembler for vs_1_1 and ps_2_0 token streams, for tests and
// benchmarks that hand the device programs without a compiler. One
// instruction a line, in the usual assembly syntax:
//
//   vs_1_1                      ps_2_0
//   dcl_position v0             dcl t0.xy
//   def c8, 1, 0, 0.5, 2        dcl_2d s0
//   m4x4 oPos, v0, c0           texld r0, t0, s0
//   mov a0.x, v1.x              mul_sat r0, r0, -c1.wzyx
//   mov oD0, c[a0.x + 10]       mov oC0, r0
//
// plus "comment N" for an N-word comment block. Anything it cannot read
// throws std::invalid_argument naming the line.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace shader_asm {

// One row of the mnemonic table. The control value separates instructions that share a code:
// texld, texldp and texldb are all 66, with control 0, 1 and 2.
struct Opcode {
  const char* name;
  uint16_t code;
  uint8_t control;
};

// Exact, case-sensitive match on the bare mnemonic, so suffixes such as _sat must be cut off
// first. def and dcl are not in the table because statement() encodes them itself. The pointer
// stays valid, as the table is static.
inline const Opcode* find_opcode(const std::string& name) {
  static const Opcode kOps[] = {
      {"nop", 0, 0},     {"mov", 1, 0},     {"add", 2, 0},     {"sub", 3, 0},       {"mad", 4, 0},
      {"mul", 5, 0},     {"rcp", 6, 0},     {"rsq", 7, 0},     {"dp3", 8, 0},       {"dp4", 9, 0},
      {"min", 10, 0},    {"max", 11, 0},    {"slt", 12, 0},    {"sge", 13, 0},      {"exp", 14, 0},
      {"log", 15, 0},    {"lit", 16, 0},    {"dst", 17, 0},    {"lrp", 18, 0},      {"frc", 19, 0},
      {"m4x4", 20, 0},   {"m4x3", 21, 0},   {"m3x4", 22, 0},   {"m3x3", 23, 0},     {"m3x2", 24, 0},
      {"pow", 32, 0},    {"crs", 33, 0},    {"abs", 35, 0},    {"nrm", 36, 0},      {"sincos", 37, 0},
      {"texkill", 65, 0}, {"texld", 66, 0}, {"texldp", 66, 1}, {"texldb", 66, 2},   {"expp", 78, 0},
      {"logp", 79, 0},   {"cmp", 88, 0},    {"dp2add", 90, 0},
  };
  for (const Opcode& o : kOps)
    if (name == o.name) return &o;
  return nullptr;
}

// The position in the table is the usage number written into the dcl token, so the order of the
// names must not change: texcoord gives 5, color gives 10. A new name also needs the loop bound
// raised.
inline int usage_code(const std::string& name) {
  static const char* kUsages[] = {"position", "blendweight", "blendindices", "normal",   "psize",
                                  "texcoord", "tangent",     "binormal",     "tessfactor", "positiont",
                                  "color",    "fog",         "depth",        "sample"};
  for (int i = 0; i < 14; ++i)
    if (name == kUsages[i]) return i;
  return -1;
}

class Assembler {
 public:
  // Output and line count start afresh on each call. Blank lines are counted too, so the number in
  // an error matches the caller's text.
  std::vector<uint32_t> assemble(const std::string& text) {
    out_.clear();
    std::istringstream in(text);
    std::string line;
    line_no_ = 0;
    while (std::getline(in, line)) {
      ++line_no_;
      // Both comment styles are cut before parsing, so a comma or bracket inside a comment never
      // reaches operands().
      auto cut = line.find("//");
      if (cut != std::string::npos) line.resize(cut);
      cut = line.find(';');
      if (cut != std::string::npos) line.resize(cut);
      statement(trim(line));
    }
    out_.push_back(0x0000FFFFu);
    return out_;
  }

 private:
  static std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
  }

  [[noreturn]] void fail(const std::string& what) const {
    throw std::invalid_argument("line " + std::to_string(line_no_) + ": " + what);
  }

  // Splits at commas outside square brackets and trims each piece. An instruction without operands
  // gives an empty list, while an empty piece between two commas is kept and later refused by
  // reg().
  std::vector<std::string> operands(const std::string& rest) const {
    std::vector<std::string> ops;
    std::string cur;
    int depth = 0;
    for (char ch : rest) {
      if (ch == '[') ++depth;
      if (ch == ']') --depth;
      if (ch == ',' && depth == 0) {
        ops.push_back(trim(cur));
        cur.clear();
      } else {
        cur += ch;
      }
    }
    if (!trim(cur).empty()) ops.push_back(trim(cur));
    return ops;
  }

  // The token stores a register type in two places: its low three bits at bit 28 and its next two
  // at bit 11. Type 10, a sampler, becomes 0x20000000 | 0x800.
  static uint32_t type_bits(int type) {
    return (static_cast<uint32_t>(type & 7) << 28) | (static_cast<uint32_t>(type & 0x18) << 8);
  }

  // A register name: its type and number.
  void reg(const std::string& name, int& type, int& index) const {
    struct Named {
      const char* prefix;
      int vs_type, ps_type;
    };
    // Names matched as a whole. oPos, oFog and oPts share one type and differ only in the index.
    static const std::pair<const char*, std::pair<int, int>> kFixed[] = {
        {"oPos", {4, 0}}, {"oFog", {4, 1}}, {"oPts", {4, 2}}, {"oDepth", {9, 0}}, {"a0", {3, 0}}};
    for (const auto& f : kFixed)
      if (name == f.first) {
        type = f.second.first, index = f.second.second;
        return;
      }
    static const Named kPrefixed[] = {{"oD", 5, 5}, {"oT", 6, 6}, {"oC", 8, 8}, {"r", 0, 0}, {"v", 1, 1},
                                      {"c", 2, 2},  {"t", 3, 3},  {"s", 10, 10}, {"i", 7, 7}, {"b", 14, 14}};
    // A digit must follow the prefix, which keeps a name like "oDx" from being read as a colour
    // output.
    for (const Named& p : kPrefixed) {
      size_t n = std::strlen(p.prefix);
      if (name.size() > n && name.compare(0, n, p.prefix) == 0 &&
          std::isdigit(static_cast<unsigned char>(name[n]))) {
        type = pixel_ ? p.ps_type : p.vs_type;
        index = std::stoi(name.substr(n));
        return;
      }
    }
    fail("unknown register " + name);
  }

  // Accepts the xyzw and rgba spellings alike; -1 lets the caller report the bad letter with its
  // own message.
  static int component(char ch) {
    switch (ch) {
      case 'x':
      case 'r':
        return 0;
      case 'y':
      case 'g':
        return 1;
      case 'z':
      case 'b':
        return 2;
      case 'w':
      case 'a':
        return 3;
      default:
        return -1;
    }
  }

  // Encodes a destination. Without a dot the full mask is written; letters are ORed in, so their
  // order does not matter. r0.xz gives 0x80050000 and oPos gives 0xC00F0000 when mods is 0.
  uint32_t dst(const std::string& text, uint32_t mods) const {
    std::string name = text, mask = "xyzw";
    auto dot = text.find('.');
    if (dot != std::string::npos) name = text.substr(0, dot), mask = text.substr(dot + 1);
    int type, index;
    reg(name, type, index);
    uint32_t m = 0;
    for (char ch : mask) {
      int c = component(ch);
      if (c < 0) fail("bad mask " + mask);
      m |= 1u << c;
    }
    return 0x80000000u | type_bits(type) | static_cast<uint32_t>(index) | (m << 16) | (mods << 20);
  }

  // Encodes a source. The sign is taken off first, then the swizzle, and the rest must be a
  // register name. -c1.wzyx gives 0xA11B0001: modifier 1 at bit 24, swizzle 0x1B at bit 16.
  uint32_t src(std::string text) const {
    uint32_t mod = 0;
    if (!text.empty() && text[0] == '-') mod = 1, text = trim(text.substr(1));
    std::string name = text, sw = "xyzw";
    bool relative = false;
    int offset = 0;
    auto bracket = text.find('[');
    // The last dot is only right for plain registers. In c[a0.x + 10] it lies inside the brackets,
    // so the relative branch looks again after the closing one.
    auto dot = text.rfind('.');
    if (bracket != std::string::npos) {
      // c[a0.x] or c[a0.x + n]
      auto close = text.find(']');
      if (close == std::string::npos) fail("bad relative address " + text);
      std::string inside = text.substr(bracket + 1, close - bracket - 1);
      auto plus = inside.find('+');
      if (plus != std::string::npos) offset = std::stoi(trim(inside.substr(plus + 1)));
      relative = true;
      // The constant offset becomes the register number and the 0x2000 flag marks the address as
      // relative, so c[a0.x + 10] encodes as 0xA0E4200A.
      name = "c" + std::to_string(offset);
      dot = text.find('.', close);
      if (dot != std::string::npos) sw = text.substr(dot + 1);
    } else if (dot != std::string::npos) {
      name = text.substr(0, dot), sw = text.substr(dot + 1);
    }
    int type, index;
    reg(name, type, index);
    if (sw.empty() || sw.size() > 4) fail("bad swizzle " + sw);
    uint32_t s = 0;
    for (int k = 0; k < 4; ++k) {
      // A short swizzle repeats its last letter: .x reads as xxxx and .xy as xyyy.
      int c = component(sw[std::min<size_t>(k, sw.size() - 1)]);
      if (c < 0) fail("bad swizzle " + sw);
      s |= static_cast<uint32_t>(c) << (2 * k);
    }
    return 0x80000000u | type_bits(type) | static_cast<uint32_t>(index) | (s << 16) | (mod << 24) |
           (relative ? 0x2000u : 0u);
  }

  void instruction(uint16_t code, uint8_t control, const std::vector<uint32_t>& params) {
    uint32_t t = code | (static_cast<uint32_t>(control) << 16);
    // Pixel programs carry the number of parameter tokens at bit 24, vertex programs here do not:
    // a two-operand mov starts with 0x02000001 in ps_2_0 and 0x00000001 in vs_1_1.
    if (pixel_) t |= static_cast<uint32_t>(params.size()) << 24;
    out_.push_back(t);
    out_.insert(out_.end(), params.begin(), params.end());
  }

  void statement(const std::string& line) {
    if (line.empty()) return;
    auto space = line.find_first_of(" \t");
    std::string word = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space);
    std::vector<std::string> ops = operands(rest);
    if (word == "vs_1_1" || word == "ps_2_0") {
      pixel_ = word[0] == 'p';
      out_.push_back(pixel_ ? 0xFFFF0200u : 0xFFFE0101u);
      return;
    }
    if (word == "comment") {
      int n = ops.empty() ? 0 : std::stoi(ops[0]);
      // The word count sits above the comment code, so "comment 2" writes 0x0002FFFE and two
      // filler words.
      out_.push_back(0xFFFEu | (static_cast<uint32_t>(n) << 16));
      for (int i = 0; i < n; ++i) out_.push_back(0x42415443u + static_cast<uint32_t>(i));
      return;
    }
    if (word == "def") {
      if (ops.size() != 5) fail("def takes a register and four values");
      std::vector<uint32_t> p{dst(ops[0], 0)};
      for (int i = 1; i < 5; ++i) {
        float f = std::stof(ops[i]);
        uint32_t bits;
        // The four values go in as raw float bits, not as register tokens; 1 becomes 0x3F800000.
        std::memcpy(&bits, &f, 4);
        p.push_back(bits);
      }
      instruction(81, 0, p);
      return;
    }
    if (word.compare(0, 3, "dcl") == 0) {
      if (ops.size() != 1) fail("dcl takes one register");
      std::string kind = word.size() > 4 ? word.substr(4) : "";
      uint32_t usage = 0x80000000u;
      if (kind == "2d" || kind == "cube" || kind == "volume") {
        // Samplers put their texture type at bit 27, so dcl_2d yields 0x90000000. Other kinds hold
        // a usage and, from bit 16, its index: dcl_texcoord1 yields 0x80010005. A bare dcl leaves
        // only the top bit.
        usage |= static_cast<uint32_t>(kind == "2d" ? 2 : kind == "cube" ? 3 : 4) << 27;
      } else if (!kind.empty()) {
        size_t digits = kind.find_first_of("0123456789");
        std::string name = kind.substr(0, digits);
        int index = digits == std::string::npos ? 0 : std::stoi(kind.substr(digits));
        int u = usage_code(name);
        if (u < 0) fail("unknown usage " + name);
        usage |= static_cast<uint32_t>(u) | (static_cast<uint32_t>(index) << 16);
      }
      instruction(31, 0, {usage, dst(ops[0], 0)});
      return;
    }
    // opcode_sat_pp ...
    std::string name = word;
    uint32_t mods = 0;
    // Suffixes come off from the right in any order and add up, so mul_sat_pp leaves mul with mods
    // 3. An unknown suffix stays on and makes the lookup below fail.
    for (;;) {
      auto us = name.rfind('_');
      if (us == std::string::npos) break;
      std::string m = name.substr(us + 1);
      if (m == "sat")
        mods |= 1;
      else if (m == "pp")
        mods |= 2;
      else if (m == "centroid")
        mods |= 4;
      else
        break;
      name.resize(us);
    }
    const Opcode* op = find_opcode(name);
    if (!op) fail("unknown instruction " + word);
    std::vector<uint32_t> p;
    // The first operand is encoded as a destination even for texkill, which has no other, and it
    // alone receives the suffix modifiers.
    for (size_t i = 0; i < ops.size(); ++i) p.push_back(i == 0 ? dst(ops[i], mods) : src(ops[i]));
    instruction(op->code, op->control, p);
  }

  std::vector<uint32_t> out_;
  // Set by the version line and kept for all lines after it.
  bool pixel_ = false;
  int line_no_ = 0;
};

// A new Assembler for each call, so no program type carries over from an earlier text.
inline std::vector<uint32_t> assemble(const std::string& text) {
  return Assembler().assemble(text);
}

}  // namespace shader_asm
