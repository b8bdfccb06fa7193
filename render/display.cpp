#include "render/display.h"
int gfx_init(const DisplayInitParams*) { return 0; }

// Entry points kept empty until the module is built.
void gfx_term() {}
void gfx_frame_handoff(int a, int b) {}
void gfx_idle_frame(int a, int b) {}
void gfx_request_mode(int width, int height, int fullscreen) {}
int gfx_is_fullscreen() { return 0; }
