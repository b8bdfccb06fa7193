#pragma once
// The share of a render target's pixels that are not its clear colour, in
// percent: a benchmark reports it so that a scene drawn out of sight would
// show.
#include <cstdint>
#include <vector>

#include "compat/d3d9/d3d9_test_hooks.h"
#include "render/render_target.h"
#include "render/texture.h"
#include "resources/registry.h"

inline double bench_target_covered_pct(const RenderTarget* target) {
  std::vector<uint32_t> px;
  UINT w = 0, h = 0;
  const TextureObject* t = res_texture_object(target->texture);
  if (!t || !d3d9_test_read_surface(t->surface, &px, &w, &h) || px.empty()) return 0.0;
  int covered = 0;
  const uint32_t clear = target->clear_colour & 0xFFFFFFu;
  for (uint32_t c : px) covered += (c & 0xFFFFFFu) != clear;
  return 100.0 * covered / static_cast<double>(px.size());
}
