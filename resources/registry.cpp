#include "resources/registry.h"

// Entry points kept empty until the module is built.
void res_mark(PoolMark* mark) { *mark = {}; }
void res_release(const PoolMark*) {}
