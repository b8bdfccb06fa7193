/*
 * Finds the CTAB comment in a token stream, copies its data out and decodes it into plain structs.
 * Small readers fetch words, half-words and strings by byte offset; a bad offset sets the error
 * and yields zero or a short string. The loops over constants and member names stop on that error,
 * so a table can come back partly filled and callers must check error first.
 */
#include "support/shader_tokens.h"

#include <cstring>

namespace shader_tokens {

const CtabConstant* Ctab::find(const std::string& name) const {
  for (const CtabConstant& c : constants)
    if (c.name == name) return &c;
  return nullptr;
}

Ctab read_ctab(const std::vector<uint32_t>& tok) {
  Ctab t;
  std::vector<uint8_t> d;
  // Comments sit between the version token and the first instruction.
  for (size_t i = 1; i < tok.size();) {
    // A low half of 0xFFFE marks a comment, and bits 16 to 30 give its length in words: after
    // 0x0003FFFE, i moves on by four.
    if ((tok[i] & 0xFFFF) != 0xFFFE) break;
    size_t len = (tok[i] >> 16) & 0x7FFF;
    if (i + 1 + len > tok.size()) break;
    if (len >= 1 && tok[i + 1] == 0x42415443u) {
      d.resize((len - 1) * 4);
      std::memcpy(d.data(), &tok[i + 2], d.size());
      break;
    }
    i += 1 + len;
  }
  if (d.empty()) {
    t.error = "no CTAB comment";
    return t;
  }
  auto dw = [&](size_t at) -> uint32_t {
    if (at + 4 > d.size()) {
      t.error = "offset past the data";
      return 0;
    }
    uint32_t v;
    std::memcpy(&v, &d[at], 4);
    return v;
  };
  auto w = [&](size_t at) -> uint32_t {
    if (at + 2 > d.size()) {
      t.error = "offset past the data";
      return 0;
    }
    uint16_t v;
    std::memcpy(&v, &d[at], 2);
    return v;
  };
  auto str = [&](size_t at) {
    std::string s;
    while (at < d.size() && d[at]) s += char(d[at++]);
    // Stopping at the end of the data means no closing NUL was found.
    if (at >= d.size()) t.error = "string past the data";
    return s;
  };
  if (dw(0) != 28) t.error = "bad header size";
  t.creator = str(dw(4));
  t.version = dw(8);
  uint32_t n = dw(12);
  size_t info = dw(16);
  t.flags = dw(20);
  t.target = str(dw(24));
  for (uint32_t k = 0; k < n && t.error.empty(); ++k) {
    // Records are 20 bytes apart: with info 28, the third starts at 68.
    size_t p = info + 20 * k;
    CtabConstant c;
    c.name = str(dw(p));
    c.set = int(w(p + 4));
    c.index = int(w(p + 6));
    c.count = int(w(p + 8));
    size_t ti = dw(p + 12);
    c.cls = int(w(ti));
    c.type = int(w(ti + 2));
    c.rows = int(w(ti + 4));
    c.cols = int(w(ti + 6));
    c.elements = int(w(ti + 8));
    c.members = int(w(ti + 10));
    size_t mi = dw(ti + 12);
    for (int m = 0; m < c.members && t.error.empty(); ++m) c.member_names.push_back(str(dw(mi + 8 * size_t(m))));
    size_t def = dw(p + 16);
    if (def) {
      // Four floats per register: a count of 2 reads eight.
      for (int r = 0; r < c.count * 4; ++r) {
        uint32_t v = dw(def + 4 * size_t(r));
        float f;
        std::memcpy(&f, &v, 4);
        c.defaults.push_back(f);
      }
    }
    t.constants.push_back(c);
  }
  return t;
}

}  // namespace shader_tokens
