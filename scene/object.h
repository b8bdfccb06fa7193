#pragma once
// Object manager.

void obj_init();
void obj_term();
void obj_group_reset();
void obj_reset_all();
void obj_update_all();
void obj_reap();
