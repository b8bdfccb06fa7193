#include "scene/camera.h"

// Entry points kept empty until the module is built.
void cam_defaults() {}
