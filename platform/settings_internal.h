#pragma once
// The engine's settings defaults, shared with the region tables of error.cpp.
#include "platform/settings.h"

// The engine's defaults table: 66 integer settings shared by every region.

extern const OptDefault g_opt_defaults[];

extern const int32_t g_opt_default_count;
