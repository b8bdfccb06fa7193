#pragma once
// The record the immediate-mode drawing shares, used by the render folder's
// files only.
#include "render/vertex_arrays.h"

// Everything the immediate-mode drawing shares.
struct RenderResources {
  uint16_t quad_indices[GRES_MAX_QUADS][6];
  ScreenVertex screen_vertices[GRES_MAX_VERTICES];
  WorldVertex world_vertices[GRES_MAX_VERTICES];
  DepthSurface saved_back_buffer;  // only surface set
  DepthSurface saved_depth;        // only surface set; null without a device depth buffer
  TextureObject white;             // 1 x 1, 0xFFFFFFFF
  SamplerCacheEntry samplers[GFX_STAGE_COUNT];
  TargetBinding target;
  DepthSurface* current_depth;
};

extern RenderResources g_gres;
