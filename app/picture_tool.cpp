#include "app/picture_tool.h"

// Entry points kept empty until the module is built.
void app_scene_init() {}
int app_scene_update() { return 0; }
void app_scene_exit() {}
