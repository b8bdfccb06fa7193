#pragma once
// The shell's record, kept by platform/main.cpp.
#include "platform/shell.h"

extern AppRecord g_shell;
