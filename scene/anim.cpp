#include "scene/anim.h"

// Entry points kept empty until the module is built.
void anim_module_init() {}
void anim_module_term() {}
