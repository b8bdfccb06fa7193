#pragma once
// Fatal errors and the per-region tables (halt titles, halt messages, the
// settings defaults each region uses).
#include <cstdint>
#include <string>

// One row of a region's halt messages: two lines (the second may be null)
// and a word nothing reads.
struct HaltMessage {
  const char* line1;
  const char* line2;
  int32_t unused;
};

constexpr int ERR_HALT_MESSAGE_ROWS = 12;
constexpr int ERR_REGION_COUNT = 4;

void err_clear();
// Records code, detail and sub-code and ends the process with exit code 1.
// One line "code detail sub-code: words" goes to standard error first, the
// words given by err_fatal_words, else the text. The text is not kept.
[[noreturn]] void err_fatal(int code, int detail, int sub_code, const char* text);
// What failed and where, in words, for the line the next err_fatal prints
// (the module that finds the error knows them best).
void err_fatal_words(const std::string& words);
void err_set_extra(int32_t value);
int32_t err_extra();
int err_halt_active();
void err_draw_halt_screen();
struct OptDefault;
// The current region's settings defaults (the engine's table) and its rows.
const OptDefault* err_region_defaults_table();
int err_region_defaults_count();
void err_init_region_titles();
const char* err_halt_title(int region);
// The halt-message row of code in a region's table; null outside 0..11.
const HaltMessage* err_halt_message(int region, int code);
void err_term();

// Test seam: replaces the process ending of err_fatal. The hook receives
// the exit code (1); it may throw or longjmp. When it returns, the process
// exits with that code anyway. Null restores the default (exit).
void err_set_terminator(void (*terminate)(int exit_code));
