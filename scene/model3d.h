#pragma once
// 3D core: model classes, attachments and the 3D pass.
#include <cstdint>

// Colours as ARGB words, the specular power and a factor on every colour.
struct Material {
  uint32_t ambient;
  uint32_t diffuse;
  uint32_t emissive;
  uint32_t specular;
  float power;
  float intensity;
};

void r3d_register_types();
void r3d_term();
void r3d_reset_attachments();
void r3d_reset2();
void r3d_update();
void r3d_reset_stats();
