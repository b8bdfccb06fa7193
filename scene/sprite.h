#pragma once
// Sprites.

void spr_register_types();
void spr_term();
