#pragma once
// 3D lines and triangles.

void l3d_line_register();
void l3d_tri_register();
void l3d_line_term();
void l3d_tri_term();
