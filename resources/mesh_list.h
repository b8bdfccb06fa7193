#pragma once
// Transform stack, mesh-entry chains and name helpers.

void mlist_reset();
