#pragma once
// Point lights.
#include <cstdint>

#include "math/types.h"

struct PointLight {
  uint32_t flags;  // bit 0 live, bit 1 on, bit 2 one-frame
  int32_t group;
  Vector3 position;
  float radius;
  float strength;
  float radius_sq;
  float sort_distance;
  float rgba[4];
  uint32_t colour;
  int (*update)(PointLight* light);
  void (*remove)(PointLight* light);
  PointLight* prev;
  PointLight* next;
};

void plight_update();
void plight_remove_once();
void plight_reset();
void plight_destroy_owner(int group);
void plight_cull_views();
