#include "scene/billboard.h"

// Entry points kept empty until the module is built.
void bb_register_type() {}
void bb_term() {}
