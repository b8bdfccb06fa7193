#pragma once
// Cylinder collision.

void col_init();
void col_term();
void col_reset();
void col_reset2();
void col_update();
