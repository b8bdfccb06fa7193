#include "scene/object.h"

// Entry points kept empty until the module is built.
void obj_init() {}
void obj_term() {}
void obj_group_reset() {}
void obj_reset_all() {}
void obj_update_all() {}
void obj_reap() {}
