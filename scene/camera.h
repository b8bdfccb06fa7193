#pragma once
// View cameras and matrix slots.

void cam_defaults();
