#include "scene/prim2d.h"

// Entry points kept empty until the module is built.
void p2d_line_register() {}
void p2d_tri_register() {}
void p2d_line_term() {}
void p2d_tri_term() {}
