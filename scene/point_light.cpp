#include "scene/point_light.h"

// Entry points kept empty until the module is built.
void plight_update() {}
void plight_remove_once() {}
void plight_reset() {}
void plight_destroy_owner(int) {}
void plight_cull_views() {}
