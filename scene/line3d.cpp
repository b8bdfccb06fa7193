#include "scene/line3d.h"

// Entry points kept empty until the module is built.
void l3d_line_register() {}
void l3d_tri_register() {}
void l3d_line_term() {}
void l3d_tri_term() {}
