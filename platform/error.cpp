// Fatal errors and the per-region tables.
#include "platform/error.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/engine.h"
#include "platform/error_internal.h"
#include "platform/settings.h"
#include "platform/settings_internal.h"
#include "platform/shell.h"
#include "render/drawlist.h"

// Ends the process on a fatal error and looks up titles, messages and settings defaults by region.
// err_fatal stores the codes in g_fatal_error, prints one line to standard error and hands over to
// a replaceable terminator. The halt screen reads that same record and draws nothing while its
// code is 0. Region numbers pass through clamp_region before they index a table, so an unknown
// region gets region 0's answers.
FatalErrorRecord g_fatal_error;

namespace {

const char* g_halt_titles[ERR_REGION_COUNT];

constexpr HaltMessage kMessagesShared[ERR_HALT_MESSAGE_ROWS] = {
    {"", "", 600}, {"", "", 600}, {"", "", 600}, {"", "", 600}, {"", "", 600}, {"", "", 600},
    {"", "", 600}, {"", "", 600}, {"", "", 600}, {"", "", 600}, {"", "", 600}, {"", "", 600},
};
// From row 4 on the second line is null, which the halt screen skips without moving down.
constexpr HaltMessage kMessagesRegion2[ERR_HALT_MESSAGE_ROWS] = {
    {"", "", 600},      {"", "", 600},      {"", "", 600},      {"", "", 600},
    {"", nullptr, 600}, {"", nullptr, 600}, {"", nullptr, 600}, {"", nullptr, 600},
    {"", nullptr, 600}, {"", nullptr, 600}, {"", nullptr, 600}, {"", nullptr, 600},
};

void default_terminator(int exit_code) {
  std::exit(exit_code);
}
// Must stay non-null, because err_fatal calls it unchecked; err_set_terminator swaps null for the
// default.
void (*g_terminate)(int) = default_terminator;
std::string g_fatal_words;

// Runs before WinMain, as the region titles are part of the program image.
struct TitleInit {
  TitleInit() { err_init_region_titles(); }
} g_title_init;

int clamp_region(int region) {
  return region >= 0 && region < ERR_REGION_COUNT ? region : 0;
}

}  // namespace

void err_clear() {
  std::memset(&g_fatal_error, 0, sizeof g_fatal_error);
}

void err_fatal_words(const std::string& words) {
  g_fatal_words = words;
}

void err_fatal(int code, int detail, int sub_code, const char* text) {
  // The three codes are narrowed to 16 bits, so 70000 is stored and printed as 4464.
  g_fatal_error.code = static_cast<int16_t>(code);
  g_fatal_error.detail = static_cast<int16_t>(detail);
  g_fatal_error.sub_code = static_cast<int16_t>(sub_code);
  // The codes, then what they mean for the person at the terminal.
  const std::string words = !g_fatal_words.empty() ? g_fatal_words : text ? text : "";
  std::fprintf(stderr, "%d %d %d%s%s\n", g_fatal_error.code, g_fatal_error.detail, g_fatal_error.sub_code,
               words.empty() ? "" : ": ", words.c_str());
  // Cleared before the terminator runs: a hook that throws would otherwise leave these words for
  // the next, unrelated error.
  g_fatal_words.clear();
  std::fflush(stderr);
  g_terminate(1);
  // Reached when the hook returns; the function is declared noreturn and must not fall back into
  // its caller.
  std::exit(1);
}

void err_set_terminator(void (*terminate)(int exit_code)) {
  g_terminate = terminate ? terminate : default_terminator;
}

void err_set_extra(int32_t value) {
  g_fatal_error.extra = value;
}
int32_t err_extra() {
  return g_fatal_error.extra;
}
int err_halt_active() {
  return 0;
}

namespace {
struct RegionDefaults {
  // Must equal the number of rows in table, since callers fetch the pointer and the count
  // separately.
  int32_t count;
  const OptDefault* table;
};
// Every region uses the engine's one defaults table.
const RegionDefaults kRegionDefaults[ERR_REGION_COUNT] = {
    {66, g_opt_defaults}, {66, g_opt_defaults}, {66, g_opt_defaults}, {66, g_opt_defaults}};
}  // namespace

const OptDefault* err_region_defaults_table() {
  return kRegionDefaults[clamp_region(shell_region())].table;
}
int err_region_defaults_count() {
  return kRegionDefaults[clamp_region(shell_region())].count;
}

void err_init_region_titles() {
  g_halt_titles[0] = "ERROR";
  g_halt_titles[1] = "ERROR";
  g_halt_titles[2] = "お店の人を呼んで下さい。";
  g_halt_titles[3] = "ERROR";
}

const char* err_halt_title(int region) {
  return g_halt_titles[clamp_region(region)];
}

const HaltMessage* err_halt_message(int region, int code) {
  // Only codes 0 to 11 have a row.
  if (code < 0 || code >= ERR_HALT_MESSAGE_ROWS) return nullptr;
  return clamp_region(region) == 2 ? &kMessagesRegion2[code] : &kMessagesShared[code];
}

void err_draw_halt_screen() {
  const FatalErrorRecord& e = g_fatal_error;
  if (e.code == 0) return;
  const int list = eng_gdi_text_list();
  const int cw = shell_client_width(), ch = shell_client_height();
  const int region = shell_region();
  constexpr uint32_t kWhite = 0xFFFFFFFFu;
  constexpr int kCentred = 2;
  dl_printf_ex(list, kCentred, 1, 32, cw / 2, ch / 2 - 100, kWhite, "%s", err_halt_title(region));
  // With a client height of 480 the title sits at 140 and the message lines at 214 and 238, which
  // puts the record's text at 262. Without a row, the text itself moves up to 214.
  int y = ch / 2 - 26;
  // A code without a row (outside 0..11) shows no message lines.
  if (const HaltMessage* row = err_halt_message(region, e.code)) {
    for (const char* line : {row->line1, row->line2}) {
      if (!line) continue;
      dl_printf_ex(list, kCentred, 0, 16, cw / 2, y, kWhite, "%s", line);
      y += 24;
    }
  }
  dl_printf_ex(list, kCentred, 0, 16, cw / 2, y, kWhite, "%s", e.text);
}

void err_term() {}
