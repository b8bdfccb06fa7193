#pragma once
// 3D core: model classes, attachments and the 3D pass.

void r3d_register_types();
void r3d_term();
void r3d_reset_attachments();
void r3d_reset2();
void r3d_update();
