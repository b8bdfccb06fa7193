#include "scene/hit.h"

// Entry points kept empty until the module is built.
void hit_init() {}
void hit_term() {}
void hit_reset() {}
void hit_reset2() {}
void hit_step() {}
