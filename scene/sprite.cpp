#include "scene/sprite.h"

// Entry points kept empty until the module is built.
void spr_register_types() {}
void spr_term() {}
