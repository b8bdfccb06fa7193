#include "render/frame.h"

// Entry points kept empty until the module is built.
void tgt_reset() {}
