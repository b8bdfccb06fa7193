#pragma once
// Off-screen render targets.

void rt_init();
void rt_term();
void rt_reset();
void rt_reset2();
