#include "scene/cylinder.h"

// Entry points kept empty until the module is built.
void col_init() {}
void col_term() {}
void col_reset() {}
void col_reset2() {}
void col_update() {}
