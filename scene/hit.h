#pragma once
// Sphere collision bodies.

void hit_init();
void hit_term();
void hit_reset();
void hit_reset2();
void hit_step();
