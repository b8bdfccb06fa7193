#include "scene/collision_world.h"

// Entry points kept empty until the module is built.
void cm_init() {}
void cm_term() {}
void cm_reset() {}
void cm_reset2() {}
void cm_update() {}
