/*
 * Hashes names and cuts, joins and tests them as plain byte text. The functions that build a name
 * empty the destination, then append pieces through one bounded helper, so a long result is cut
 * but still ends in a NUL. Because of that early emptying, source and destination must be
 * different buffers there; flag stripping and lower-casing do work in place.
 */
#include "resources/names.h"

#include <cstring>

#include "render/texture.h"

namespace {

constexpr uint32_t kHashPoly = 0x04C11DB7u;

// Shifts in the low six bits of the character, lowest first, and folds in the polynomial whenever
// a set bit leaves the top. From 0, 'A' (0x41) gives 32 and 'a' (0x61) gives 33. Bits 6 and 7 are
// left out, so '!' (0x21) hashes like 'a', and equal hashes still need a text comparison.
uint32_t hash_step(uint32_t reg, unsigned char c) {
  for (int i = 0; i < 6; ++i) {
    uint32_t top = reg >> 31;
    reg = (reg << 1) | ((c >> i) & 1u);
    if (top) reg ^= kHashPoly;
  }
  return reg;
}

unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

bool is_sep(char c) { return c == '\\' || c == '/'; }

// Appends [src, src + len) at dst[*pos], never past size - 1; keeps it NUL-terminated.
void put(char* dst, size_t size, size_t* pos, const char* src, size_t len) {
  while (len-- > 0 && *pos + 1 < size) dst[(*pos)++] = *src++;
  // The position stops at size - 1 at the latest, which leaves room for the NUL. Callers must rule
  // out size 0 first.
  dst[*pos] = '\0';
}

}  // namespace

uint32_t name_hash(const char* text) {
  uint32_t reg = 0;
  if (!text) return 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) reg = hash_step(reg, *p);
  return reg;
}

// Equals name_hash of the lower-cased text, so it can't be compared with a name_hash of a text
// holding capitals.
uint32_t name_hash_nocase(const char* text) {
  uint32_t reg = 0;
  if (!text) return 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) reg = hash_step(reg, lower(*p));
  return reg;
}

bool name_base(char* dst, const char* src, size_t dst_size) {
  if (!dst || dst_size == 0) return false;
  size_t pos = 0;
  dst[0] = '\0';
  if (!src) return true;
  // Finding the last separator first keeps dots in folder names from ending the result:
  // "a.b/door.x.y" gives "door".
  const char* start = src;
  for (const char* p = src; *p; ++p)
    if (is_sep(*p)) start = p + 1;
  const char* end = start;
  while (*end && *end != '.') ++end;
  size_t len = static_cast<size_t>(end - start);
  put(dst, dst_size, &pos, start, len);
  return pos == len;
}

void name_dir(char* dst, const char* src, size_t dst_size) {
  if (!dst || dst_size == 0) return;
  size_t pos = 0;
  dst[0] = '\0';
  if (!src) return;
  const char* last = nullptr;
  for (const char* p = src; *p; ++p)
    if (is_sep(*p)) last = p;
  // Without a separator there is no folder part: the empty text.
  if (last) put(dst, dst_size, &pos, src, static_cast<size_t>(last - src) + 1);
}

char* name_join(char* dst, const char* a, const char* b, size_t dst_size) {
  if (!dst || dst_size == 0) return dst;
  size_t pos = 0;
  dst[0] = '\0';
  if (!a) return dst;
  put(dst, dst_size, &pos, a, std::strlen(a));
  put(dst, dst_size, &pos, "_", 1);
  if (b) put(dst, dst_size, &pos, b, std::strlen(b));
  return dst + pos;
}

void name_replace_suffix(char* dst, const char* src, const char* suffix, size_t dst_size) {
  if (!dst || dst_size == 0) return;
  size_t pos = 0;
  dst[0] = '\0';
  if (!src) return;
  // The cut is at the first '_', so "door_open_2" with suffix "shut" becomes "door_shut".
  const char* cut = std::strchr(src, '_');
  put(dst, dst_size, &pos, src, cut ? static_cast<size_t>(cut - src) : std::strlen(src));
  put(dst, dst_size, &pos, "_", 1);
  if (suffix) put(dst, dst_size, &pos, suffix, std::strlen(suffix));
}

bool name_has_token(const char* name, const char* token) {
  // A token with '_' is refused because the scan treats each '_' as a boundary. "box_NRx_2" holds
  // NRx, "box_NRx2" does not.
  if (!name || !token || std::strchr(token, '_')) return false;
  size_t len = std::strlen(token);
  for (const char* p = std::strchr(name, '_'); p; p = std::strchr(p + 1, '_')) {
    if (std::strncmp(p + 1, token, len) == 0 && (p[1 + len] == '_' || p[1 + len] == '\0')) return true;
  }
  return false;
}

uint32_t name_strip_flags(char* out, const char* in) {
  static constexpr const char* kTokens[2] = {"NRx", "SPx"};
  if (!out) return 0;
  if (!in) {
    out[0] = '\0';
    return 0;
  }
  // The result is never longer than the input, and the write position never
  // passes the read position, so the copy works in place without a buffer.
  uint32_t flags = 0;
  size_t r = 0, w = 0;
  for (;;) {
    // The second token is tested at the position the first one left, so "a_NRx_SPx" loses both in
    // one round and gives "a" with flags 3.
    for (int t = 0; t < 2; ++t) {
      if (in[r] == '_' && std::strncmp(in + r + 1, kTokens[t], 3) == 0 && (in[r + 4] == '_' || in[r + 4] == '\0')) {
        flags |= 1u << t;
        r += 4;
      }
    }
    if (in[r] == '\0') break;
    out[w++] = in[r++];
  }
  out[w] = '\0';
  return flags;
}

void name_apply_clamp(TextureObject* texture, const char* name) {
  if (!texture || !name || !std::strstr(name, "_clp")) return;
  // The mask clears bits 1 to 6 before the address modes are set and keeps bits 0 and 7.
  texture->flags = static_cast<uint8_t>((texture->flags & ~0x7Eu) | (TEX_ADDRESS_CLAMP << TEX_FLAG_ADDRESS_U_SHIFT) |
                                        (TEX_ADDRESS_CLAMP << TEX_FLAG_ADDRESS_V_SHIFT));
}

const char* name_strstr(const char* text, const char* part) {
  if (!text || !part) return nullptr;
  return std::strstr(text, part);
}

void name_lower_copy(char* dst, const char* src, size_t dst_size) {
  if (!dst || dst_size == 0) return;
  size_t pos = 0;
  if (src)
    for (; src[pos] && pos + 1 < dst_size; ++pos) dst[pos] = static_cast<char>(lower(static_cast<unsigned char>(src[pos])));
  dst[pos] = '\0';
}

int name_icmp(const char* a, const char* b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a ? a : "");
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b ? b : "");
  for (;; ++p, ++q) {
    // Case is ignored only in deciding equality. "a" against "B" returns 97 - 66 = 31, so the sign
    // is no case-blind sort order.
    if (lower(*p) != lower(*q)) return static_cast<int>(*p) - static_cast<int>(*q);
    if (*p == '\0') return 0;
  }
}
