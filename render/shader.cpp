#include "render/shader.h"

// Entry points kept empty until the module is built.
int shd_init() { return 0; }
void shd_release() {}
