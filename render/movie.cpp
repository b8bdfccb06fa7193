#include "render/movie.h"

// Entry points kept empty until the module is built.
void mov_init() {}
void mov_term() {}
void mov_reset() {}
void mov_stop_all() {}
void mov_frame_tick() {}
void mov_build_pool() {}
void mov_stop_group(int) {}
