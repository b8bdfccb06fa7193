#pragma once
// Takes every waiting window message, dispatching all but WM_QUIT, and
// returns them in order.
#include <vector>

#include "compat/win32/windows.h"

std::vector<MSG> pump_messages();
