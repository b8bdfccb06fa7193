#pragma once
// Temporary: the neighbouring modules' operations this renderer calls, for
// as long as their own headers have not landed. Each line repeats the
// declaration of the module that owns it; remove a line once that header
// declares it.
void r3d_reset_stats();
void plight_cull_views();

void rt_render_all();
