#include "resources/loader.h"

// Entry points kept empty until the module is built.
void ldr_init() {}
void ldr_shutdown() {}
void ldr_reset() {}
