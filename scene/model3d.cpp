#include "scene/model3d.h"

// Entry points kept empty until the module is built.
void r3d_register_types() {}
void r3d_term() {}
void r3d_reset_attachments() {}
void r3d_reset2() {}
void r3d_update() {}
void r3d_reset_stats() {}
