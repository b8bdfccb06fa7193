#pragma once
// Skeletal animation.

void anim_module_init();
void anim_module_term();
