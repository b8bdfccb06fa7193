/*
 * Keeps the last fatal error's numbers; code 0 means none recorded.
 */
#pragma once
// The fatal-error record.
#include "platform/error.h"

struct FatalErrorRecord {
  int16_t code;
  int16_t detail;
  int16_t sub_code;
  int32_t extra;
  char text[64];
};

extern FatalErrorRecord g_fatal_error;
