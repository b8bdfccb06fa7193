#pragma once
// Point lights: a pool of 128 coloured lights owned by object groups, culled
// per view every rendered frame; the model draws ask for the nearest three.
#include <cstdint>

#include "math/types.h"

constexpr int PLIGHT_COUNT = 128;
constexpr uint32_t PLIGHT_LIVE = 1u << 0;
constexpr uint32_t PLIGHT_ON = 1u << 1;
constexpr uint32_t PLIGHT_ONE_FRAME = 1u << 2;
constexpr int PLIGHT_DEBUG_KEY = 120;  // F9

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

void plight_reset();
PointLight* plight_create(int group, const Vector3* position, float radius, uint32_t argb);
PointLight* plight_create_once(int group, const Vector3* position, float radius, uint32_t argb);
void plight_mark_once(PointLight* light);
void plight_destroy(PointLight* light);
void plight_destroy_owner(int group);
int plight_count();
void plight_update();
void plight_cull_views();
void plight_remove_once();
int plight_nearest(PointLight** out, int max, int view, const Vector3* centre, float radius);
void plight_debug_toggle();
void plight_debug_draw(int group, const Vector3* position, float radius, uint32_t argb);

// The lights view culling listed for a view this frame.
int plight_view_count(int view);
PointLight* plight_view_light(int view, int index);
