#include "render/render_target.h"

// Entry points kept empty until the module is built.
void rt_init() {}
void rt_term() {}
void rt_reset() {}
void rt_reset2() {}
void rt_build_pool() {}
void rt_free_group(int) {}
void rt_render_all() {}
