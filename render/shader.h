#pragma once
// Shader manager.

int shd_init();
void shd_release();
