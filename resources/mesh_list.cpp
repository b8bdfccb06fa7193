#include "resources/mesh_list.h"

// Entry points kept empty until the module is built.
void mlist_reset() {}
