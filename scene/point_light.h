#pragma once
// Point lights.

void plight_update();
void plight_remove_once();
void plight_reset();
void plight_destroy_owner(int group);
