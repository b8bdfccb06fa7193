#pragma once
// The boot configuration's entries.
#include "platform/config.h"

struct ConfigEntry {
  char key[CFG_FIELD_SIZE];
  char value[CFG_FIELD_SIZE];
};

extern ConfigEntry g_boot_config[CFG_MAX_ENTRIES];
