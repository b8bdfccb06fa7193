// Point lights: the pool, the per-frame steps, the view lists and the
// nearest-light query, and the debug discs.
#include "scene/point_light.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "math/matrix.h"
#include "platform/input.h"
#include "resources/texture_pool.h"
#include "scene/camera.h"
#include "scene/custom_draw.h"
#include "scene/model_draw.h"
#include "scene/object.h"
#include "scene/view_state.h"

namespace {

// Keeps a fixed pool of point lights on two linked lists, live and free, which share each light's
// prev and next links, so a light sits on one list at a time. plight_reset must run first, because
// a zeroed pool has an empty free list and hands out nothing. plight_update runs the callbacks and
// refreshes the float colours; plight_cull_views fills the view lists and squared radii that
// plight_nearest reads, so culling must come before the query. One-frame lights stay live until
// plight_remove_once.
struct PointLightPool {
  PointLight lights[PLIGHT_COUNT];
  PointLight* live;
  PointLight* free;
  PointLight* view_lists[ENG_VIEW_COUNT][PLIGHT_COUNT];
  int32_t view_counts[ENG_VIEW_COUNT];
  PointLight* candidates[PLIGHT_COUNT];
  int32_t count;
  int32_t debug;
};

PointLightPool g_plights;

// Unpacks ARGB into floats in red, green, blue, alpha order: 0x80FF0000 gives 1, 0, 0 and about
// 0.502.
void refresh_rgba(PointLight* l) {
  const uint32_t c = l->colour;
  l->rgba[0] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
  l->rgba[1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
  l->rgba[2] = static_cast<float>(c & 0xFF) / 255.0f;
  l->rgba[3] = static_cast<float>(c >> 24) / 255.0f;
}

}  // namespace

void plight_reset() {
  PointLightPool& p = g_plights;
  // Lights still live are dropped here without a call to their remove callback.
  std::memset(&p, 0, sizeof p);
  for (int i = 0; i < PLIGHT_COUNT; ++i) {
    p.lights[i].prev = i > 0 ? &p.lights[i - 1] : nullptr;
    p.lights[i].next = i + 1 < PLIGHT_COUNT ? &p.lights[i + 1] : nullptr;
  }
  p.free = &p.lights[0];
}

PointLight* plight_create(int group, const Vector3* position, float radius, uint32_t argb) {
  PointLightPool& p = g_plights;
  PointLight* l = p.free;
  // With all PLIGHT_COUNT lights live the caller gets null.
  if (!l) return nullptr;
  p.free = l->next;
  if (p.free) p.free->prev = nullptr;
  // Must follow the read of l->next above, which it wipes along with callbacks left from the
  // light's last use.
  std::memset(l, 0, sizeof *l);
  l->next = p.live;
  if (p.live) p.live->prev = l;
  p.live = l;
  l->flags = PLIGHT_LIVE | PLIGHT_ON;
  l->group = group;
  l->position = position ? *position : Vector3{0, 0, 0};
  l->radius = radius;
  l->strength = 1.0f;
  l->colour = argb;
  refresh_rgba(l);
  ++p.count;
  return l;
}

PointLight* plight_create_once(int group, const Vector3* position, float radius, uint32_t argb) {
  PointLight* l = plight_create(group, position, radius, argb);
  plight_mark_once(l);
  return l;
}

void plight_mark_once(PointLight* light) {
  if (light) light->flags |= PLIGHT_ONE_FRAME;
}

void plight_destroy(PointLight* light) {
  // Only a live light is on the live list; destroying one twice must not
  // push it onto the free list twice.
  if (!light || !(light->flags & PLIGHT_LIVE)) return;
  PointLightPool& p = g_plights;
  light->flags &= ~PLIGHT_LIVE;
  if (light->prev) light->prev->next = light->next;
  if (light->next) light->next->prev = light->prev;
  // The head has no predecessor to relink, so the list head itself moves on.
  if (p.live == light) p.live = light->next;
  light->prev = nullptr;
  light->next = p.free;
  if (p.free) p.free->prev = light;
  p.free = light;
  --p.count;
}

void plight_destroy_owner(int group) {
  // Group 0 does not count as an owner: its lights are left alone.
  if (group == 0) return;
  for (PointLight* l = g_plights.live; l;) {
    // Read before the destroy, which points l->next into the free list; following it afterwards
    // would walk free lights.
    PointLight* next = l->next;
    if (l->group == group) plight_destroy(l);
    l = next;
  }
}

int plight_count() {
  return g_plights.count;
}

void plight_update() {
  for (PointLight* l = g_plights.live; l;) {
    PointLight* next = l->next;
    const bool retire = l->update && l->update(l) != 0;
    // Done after the callback, so a colour it changes shows in rgba in the same pass.
    refresh_rgba(l);
    if (retire) {
      // The light is still live and linked here, so the callback can read its fields.
      if (l->remove) l->remove(l);
      plight_destroy(l);
    }
    l = next;
  }
}

void plight_cull_views() {
  PointLightPool& p = g_plights;
  p.view_counts[0] = p.view_counts[1] = 0;
  if (!p.live) return;
  for (int view = 0; view < ENG_VIEW_COUNT; ++view) {
    const FrustumPlanes* planes = cam_cull_frustum(view);
    for (PointLight* l = p.live; l; l = l->next) {
      if (planes && mdraw_outside(planes, &l->position, l->radius)) continue;
      // plight_nearest uses this stored square, so a radius changed later counts there only after
      // the next cull.
      l->radius_sq = l->radius * l->radius;
      p.view_lists[view][p.view_counts[view]++] = l;
    }
  }
}

void plight_remove_once() {
  for (PointLight* l = g_plights.live; l;) {
    PointLight* next = l->next;
    if (l->flags & PLIGHT_ONE_FRAME) plight_destroy(l);
    l = next;
  }
}

int plight_nearest(PointLight** out, int max, int view, const Vector3* centre, float radius) {
  PointLightPool& p = g_plights;
  if (!out || !centre || max <= 0 || view < 0 || view >= ENG_VIEW_COUNT) return 0;
  const float r_sq = radius * radius;
  const Vector3* eye = cam_position(view);
  int n = 0;
  for (int i = 0; i < p.view_counts[view]; ++i) {
    PointLight* l = p.view_lists[view][i];
    const float to_centre = mdraw_dist_sq(centre, &l->position);
    l->sort_distance = to_centre;
    // Compares squares: a query radius of 3 and a light radius of 4 keep lights up to distance 5,
    // as 9 + 16 = 25.
    if (to_centre > r_sq + l->radius_sq) continue;
    // Ranks by squared distance to the eye plus that to the centre: 50 + 9 comes before 100 + 4,
    // though the second light is nearer the centre.
    l->sort_distance = mdraw_dist_sq(eye, &l->position) + to_centre;
    p.candidates[n++] = l;
  }
  if (n == 0) return 0;
  // A strict ordering: equal distances keep no fixed order, but the sort
  // stays well defined.
  if (n > 1) {
    std::sort(p.candidates, p.candidates + n,
              [](const PointLight* a, const PointLight* b) { return a->sort_distance < b->sort_distance; });
  }
  // The cut comes after sorting all candidates, so a small max still gets the lowest-ranked ones.
  const int written = std::min(n, max);
  for (int i = 0; i < written; ++i) out[i] = p.candidates[i];
  return written;
}

void plight_debug_toggle() {
  PointLightPool& p = g_plights;
  if (key_pressed(PLIGHT_DEBUG_KEY)) p.debug = !p.debug;
  if (!p.debug) return;
  for (PointLight* l = p.live; l; l = l->next) {
    // Lights that are on show their own colour at half alpha, 0xFF00FF00 becoming 0x8000FF00; the
    // others show translucent red.
    const uint32_t colour = (l->flags & PLIGHT_ON) ? ((l->colour & 0x00FFFFFFu) | 0x80000000u) : 0x60FF0000u;
    plight_debug_draw(l->group, &l->position, l->radius, colour);
  }
}

void plight_debug_draw(int group, const Vector3* position, float radius, uint32_t argb) {
  // A seven-sided disc facing the camera: lighting, z-write, fog, culling
  // and frustum cull off, coloured by its material.
  ObjectRec* obj = cdraw_draw_disc(group, position, radius, argb, 7);
  if (!obj) return;
  cdraw_set_blend(obj, 2);
  cdraw_set_texture(obj, tex_white());
  cdraw_set_shader(obj, 0, nullptr, 0);
}

int plight_view_count(int view) {
  return view >= 0 && view < ENG_VIEW_COUNT ? g_plights.view_counts[view] : 0;
}

PointLight* plight_view_light(int view, int index) {
  if (view < 0 || view >= ENG_VIEW_COUNT || index < 0 || index >= g_plights.view_counts[view]) return nullptr;
  return g_plights.view_lists[view][index];
}
