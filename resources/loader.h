#pragma once
// Resource-set files and the loader.

void ldr_init();
void ldr_shutdown();
void ldr_reset();
