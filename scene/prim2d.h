#pragma once
// 2D lines and triangles.

void p2d_line_register();
void p2d_tri_register();
void p2d_line_term();
void p2d_tri_term();
