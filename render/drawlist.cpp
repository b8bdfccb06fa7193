#include "render/drawlist.h"

// Entry points kept empty until the module is built.
int dl_create(int capacity) { return 0; }
void dl_destroy(int id) {}
