#pragma once
// Fonts and text drawing.

int font_init();
void font_term();
