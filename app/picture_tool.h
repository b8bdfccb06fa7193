#pragma once
// Picture tool scene.

void app_scene_init();
int app_scene_update();
void app_scene_exit();
