#pragma once
// Off-screen render targets.

void rt_init();
void rt_term();
void rt_reset();
void rt_reset2();
void rt_build_pool();
void rt_free_group(int group);
void rt_render_all();
