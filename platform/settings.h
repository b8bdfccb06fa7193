#pragma once
// Settings store: named integer, float and string settings, each with a
// current and a default value, kept in two copies of a text file ("%s%d.CFG")
// each guarded by a four-byte little-endian CRC-32 companion ("%s%d.CRC").
// Prefixes: opt_.
#include <cstddef>
#include <cstdint>

enum OptType : int32_t { OPT_INT = 0, OPT_FLOAT = 1, OPT_STRING = 2 };

// One row of a defaults table. `value` points at an int32, a float or a
// zero-terminated string, by `type`. Rows with reset_flag 1 are reset by
// opt_reset_flagged.
struct OptDefault {
  const char* name;
  int32_t type;
  const void* value;
  int32_t reset_flag;
};

// The longest name or string value a settings line can carry.
constexpr size_t kOptMaxToken = 4095;

struct OptNode;

void opt_load(const char* base_name, const OptDefault* defaults, int32_t count);
// Writes copy 0, then copy 1, each followed by its companion; a copy that
// cannot be written whole is left without a companion and the other copy is
// left alone, so the next load finds the older intact copy or the defaults.
void opt_save();
void opt_free();
OptNode* opt_find(const char* name);
OptNode* opt_add(const char* name);

void opt_set_int(const char* name, int32_t value);
int32_t opt_set_default_int(const char* name, int32_t value);
int32_t opt_get_int(const char* name, int32_t* out);
int32_t opt_get_int_or(const char* name, int32_t fallback);
int32_t opt_reset_int(const char* name);
int32_t opt_default_int(const char* name);

void opt_set_float(const char* name, float value);
float opt_set_default_float(const char* name, float value);
int32_t opt_get_float(const char* name, float* out);

// A string must be one non-empty token of at most kOptMaxToken characters
// without white space, or a reload would split it; other values are refused
// (the setters answer 0 or null and change nothing).
int32_t opt_set_string(const char* name, const char* text);
const char* opt_set_default_string(const char* name, const char* text);
const char* opt_get_string(const char* name);

void opt_reset(const OptDefault* defaults, int32_t count, int32_t all);
void opt_reset_all(const OptDefault* defaults, int32_t count);
void opt_reset_flagged(const OptDefault* defaults, int32_t count);

int32_t opt_file_size(const char* path);
uint32_t opt_file_crc(const char* path);
// Both answer 1 when every write, the flush and the close succeeded, else 0.
int32_t opt_write_crc(const char* path, const char* companion);
int32_t opt_force_to_disk(const char* path);
uint32_t crc32_update(const void* buffer, size_t length);
