#pragma once
// Draw-command lists.

int dl_create(int capacity);
void dl_destroy(int id);
