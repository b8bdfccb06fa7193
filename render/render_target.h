#pragma once
// Off-screen render targets: up to eight passes drawn before the main
// frame, each into its own colour texture and depth surface, with up to
// three ranges of object layers, the middle one inside a 3D pass.
#include <cstdint>

#include "resources/registry.h"

constexpr int RT_COUNT = 8;
constexpr int RT_NAME_LENGTH = 32;
// The registry group that owns the targets' textures, depth surfaces and
// images.
constexpr const char* RT_RESOURCE_GROUP = "render_target";

struct RenderTarget {
  char name[RT_NAME_LENGTH + 1];
  uint8_t active;
  uint8_t enabled;
  int32_t group;
  int32_t reserved;
  int32_t width, height;
  ResourceId texture, depth, image;
  int32_t view;
  uint32_t clear_colour;
  int32_t layers[3][2];  // before, inside and after the 3D pass; first -1 = off
  int32_t viewport[4];   // x, y, width, height
  int32_t scissor[4];
  RenderTarget* prev;
  RenderTarget* next;
};

void rt_init();
void rt_term();
void rt_build_pool();
void rt_reset();
void rt_reset2();
RenderTarget* rt_create(int group, int width, int height, const char* name);
void rt_free(RenderTarget* target);
void rt_free_group(int group);
RenderTarget* rt_find(const char* name);
int rt_active_count();
RenderTarget* rt_last();
void rt_release_resources(RenderTarget* target);
void rt_render_all();
void rt_render(RenderTarget* target);
void rt_set_camera_viewport(int view, int x, int y, int width, int height);
