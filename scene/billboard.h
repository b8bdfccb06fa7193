#pragma once
// Billboards.

void bb_register_type();
void bb_term();
