// The debug menu at its row of the program's scene table, with the
// program's own entries ("debug_menu") or with two more entries that end at
// once, so that the cursor keys have somewhere to go ("debug_menu_three").
#include "app/debug_menu.h"
#include "harness.h"

namespace {

constexpr int32_t kDebugMenuRow = 2;

void nothing(void*, int) {}
int32_t ends_at_once(void*, int) {
  return 1;
}

constexpr DebugMenuEntry kThreeEntries[] = {
    {"GM", dbg_gm_init, dbg_gm_update, dbg_gm_exit, nullptr},
    {"ONE", nothing, ends_at_once, nothing, nullptr},
    {"NO UPDATE", nothing, nullptr, nullptr, nullptr},
};

void three_entries() {
  dbg_menu_set_entries(kThreeEntries, 3);
}

const HarnessSceneRegistrar menu{{"debug_menu", nullptr, nullptr, nullptr, kDebugMenuRow}};
const HarnessSceneRegistrar menu_three{
    {"debug_menu_three", nullptr, nullptr, nullptr, kDebugMenuRow, three_entries}};

}  // namespace
