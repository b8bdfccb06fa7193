#pragma once
// Boot configuration: whitespace-separated key/value tokens read once at
// start-up from "QX01.CF".
#include <cstdint>

constexpr int CFG_MAX_ENTRIES = 64;
constexpr int CFG_FIELD_SIZE = 128;

void cfg_parse(const char* path);
// The first non-empty value stored under key (case-sensitive), or null.
const char* cfg_get(const char* key);
// Sets *out to 0; when key is present converts its value (a '-' anywhere
// negates, every other character c adds c - '0' to value * 10, wrapping in
// 32 bits), stores it and returns 1; returns 0 when the key is absent.
int cfg_get_int(const char* key, int32_t* out);
int32_t cfg_get_int_or(const char* key, int32_t fallback);
void cfg_term();
