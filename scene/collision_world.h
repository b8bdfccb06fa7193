#pragma once
// Collision world: bodies, probes and queries.

void cm_init();
void cm_term();
void cm_reset();
void cm_reset2();
void cm_update();
