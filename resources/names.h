#pragma once
// Name helpers: the engine's one name hash and the text helpers that turn
// paths into resource names, strip name-flag tokens and test suffixes.
#include <cstddef>
#include <cstdint>

struct TextureObject;

uint32_t name_hash(const char* text);
uint32_t name_hash_nocase(const char* text);

// Base name: after the last '\' or '/', up to the first '.' after it.
// dst_size bounds the copy (the result is cut to dst_size - 1 bytes); false
// when the base name had to be cut.
bool name_base(char* dst, const char* src, size_t dst_size);
// Everything up to and including the last separator.
void name_dir(char* dst, const char* src, size_t dst_size);
// a + "_" + b; returns a pointer to the terminating NUL written.
char* name_join(char* dst, const char* a, const char* b, size_t dst_size);
// src up to its first '_' (or all of it), then "_" and the suffix.
void name_replace_suffix(char* dst, const char* src, const char* suffix, size_t dst_size);
// True when name holds "_" + token followed by '_' or the end.
bool name_has_token(const char* name, const char* token);
// Removes the "_NRx" and "_SPx" flag tokens; bit 0 for NRx, bit 1 for SPx.
// out may equal in; out must hold strlen(in) + 1 bytes (the result is never
// longer than the input).
uint32_t name_strip_flags(char* out, const char* in);
// A name holding "_clp" gives the texture clamp addressing on U and V.
void name_apply_clamp(TextureObject* texture, const char* name);
const char* name_strstr(const char* text, const char* part);
// Copies src with 'A'..'Z' folded to lower case, NUL included.
void name_lower_copy(char* dst, const char* src, size_t dst_size);
// 0 when equal ignoring ASCII case, else the raw difference of the first
// differing bytes (unsigned).
int name_icmp(const char* a, const char* b);

// Array forms: the destination's size is taken from its type, so a fixed
// name buffer can never be overrun.
template <size_t N> bool name_base(char (&dst)[N], const char* src) { return name_base(dst, src, N); }
template <size_t N> void name_dir(char (&dst)[N], const char* src) { name_dir(dst, src, N); }
template <size_t N> char* name_join(char (&dst)[N], const char* a, const char* b) {
  return name_join(dst, a, b, N);
}
template <size_t N> void name_replace_suffix(char (&dst)[N], const char* src, const char* suffix) {
  name_replace_suffix(dst, src, suffix, N);
}
template <size_t N> void name_lower_copy(char (&dst)[N], const char* src) { name_lower_copy(dst, src, N); }
