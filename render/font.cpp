#include "render/font.h"

// Entry points kept empty until the module is built.
int font_init() { return 0; }
void font_term() {}
