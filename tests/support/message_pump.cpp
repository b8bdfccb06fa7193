/*
 * Peeking never waits, and messages posted during dispatch are taken too.
 */
#include "support/message_pump.h"

std::vector<MSG> pump_messages() {
  std::vector<MSG> out;
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    out.push_back(m);
    if (m.message != WM_QUIT) DispatchMessageA(&m);
  }
  return out;
}
