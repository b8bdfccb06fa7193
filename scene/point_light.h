#pragma once
// Point lights.

void plight_update();
void plight_remove_once();
