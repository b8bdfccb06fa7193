// Render targets: the pool of eight, their resources and their passes.
#include "render/render_target.h"

#include <cstdio>
#include <cstring>

#include "render/states.h"
#include "render/texture.h"
#include "resources/texture_pool.h"
#include "scene/camera.h"
#include "scene/model3d.h"
#include "scene/object.h"

namespace {

// A target is linked into one of two lists, active or free, through its own prev and next, so
// taking or freeing one allocates nothing. New targets go to the head of the active list, which
// therefore runs from newest to oldest.
struct RenderTargetPool {
  RenderTarget targets[RT_COUNT];
  RenderTarget* active;
  RenderTarget* free;
  int32_t count;
  // Taken before the targets' resources are made, so that releasing back to it in rt_term gives
  // them up together.
  PoolMark mark;
};

RenderTargetPool g_render_targets;

// Registry names of a target's texture and image hold this much, so that
// rt_create can rename them in place to any target name.
constexpr size_t kNameRoom = RT_NAME_LENGTH + 1;

// The resources every target owns from the start: a 0 x 0 render-target
// texture, a depth surface and an atlas image over the texture. The
// registry cannot make them empty, so they are made at 1 x 1 and emptied at
// once; their names are padded to the full name length so that the texture
// and the image can carry any target name later.
void make_resources(RenderTarget* t, int index) {
  // Index 3 prints as n_00000003, ten characters; 22 underscores bring it to 32 and the terminator
  // takes the last of the 33 bytes.
  char name[kNameRoom];
  std::snprintf(name, sizeof name, "n_%08d", index);
  const size_t used = std::strlen(name);
  std::memset(name + used, '_', RT_NAME_LENGTH - used);
  name[RT_NAME_LENGTH] = '\0';
  t->texture = tex_create_target(RT_RESOURCE_GROUP, name, 1, 1, 0);
  t->depth = tex_depth_create(RT_RESOURCE_GROUP, name, 1, 1, 0);
  t->image = t->texture ? tex_image_create_px(RT_RESOURCE_GROUP, name, 0, 0, 1, 1, t->texture) : 0;
}

bool range_on(const RenderTarget* t, int range) {
  return t->layers[range][0] != -1;
}

void draw_range(const RenderTarget* t, int range) {
  obj_draw_layers(t->layers[range][0], t->layers[range][1]);
}

}  // namespace

void rt_init() {
  std::memset(&g_render_targets, 0, sizeof g_render_targets);
  // The handles are still zero here, so the release inside rt_build_pool does nothing. The loop at
  // the end, run once the resources exist, is what empties them.
  rt_build_pool();
  res_mark(&g_render_targets.mark);
  for (int i = 0; i < RT_COUNT; ++i) make_resources(&g_render_targets.targets[i], i);
  for (RenderTarget& t : g_render_targets.targets) rt_release_resources(&t);
}

void rt_term() {
  res_release(&g_render_targets.mark);
  for (RenderTarget& t : g_render_targets.targets) t.texture = t.depth = t.image = 0;
}

void rt_build_pool() {
  RenderTargetPool& p = g_render_targets;
  p.active = nullptr;
  for (int i = 0; i < RT_COUNT; ++i) {
    RenderTarget& t = p.targets[i];
    t.active = 0;
    t.prev = i > 0 ? &p.targets[i - 1] : nullptr;
    t.next = i + 1 < RT_COUNT ? &p.targets[i + 1] : nullptr;
    rt_release_resources(&t);
  }
  p.free = &p.targets[0];
  p.count = 0;
}

void rt_reset() {
  for (RenderTarget* t = g_render_targets.active; t;) {
    // Read before rt_free, which relinks the target into the free list; following t->next
    // afterwards would walk the wrong list.
    RenderTarget* next = t->next;
    rt_free(t);
    t = next;
  }
  // Frees push targets back in any order; rebuilding makes target 0 the next one handed out again.
  rt_build_pool();
}

void rt_reset2() {
  rt_reset();
}

// Moves the head of the free list to the head of the active list and resizes the resources that
// target already owns. Answers null when the eight are in use or name is null. Names are not
// checked for duplicates: rt_find then answers the newest holder.
RenderTarget* rt_create(int group, int width, int height, const char* name) {
  RenderTargetPool& p = g_render_targets;
  RenderTarget* t = p.free;
  if (!t || !name) return nullptr;
  p.free = t->next;
  if (p.free) p.free->prev = nullptr;
  t->prev = nullptr;
  t->next = p.active;
  if (p.active) p.active->prev = t;
  p.active = t;

  std::memset(t->name, 0, sizeof t->name);
  t->active = 1;
  t->enabled = 1;
  t->group = group;
  t->reserved = 0;
  t->width = width;
  t->height = height;
  t->view = 0;
  t->clear_colour = 0;
  for (auto& range : t->layers) range[0] = range[1] = -1;
  t->viewport[0] = t->viewport[1] = 0;
  t->viewport[2] = width;
  t->viewport[3] = height;
  std::memcpy(t->scissor, t->viewport, sizeof t->scissor);
  // Without both resources the target is still handed out, but its name stays empty, so rt_find
  // does not match it by the requested name.
  if (t->texture && t->image) {
    std::snprintf(t->name, sizeof t->name, "%s", name);
    tex_rename(t->texture, t->name, kNameRoom);
    tex_image_rename(t->image, t->name, kNameRoom);
    tex_resize(t->texture, width, height, 0);
    tex_depth_resize(t->depth, width, height, 0);
    tex_image_set_rect(t->image, 0, 0, width, height, t->texture);
  }
  ++p.count;
  return t;
}

// The active flag makes a second call on the same target return before it touches the links or the
// count.
void rt_free(RenderTarget* t) {
  if (!t || !t->active) return;
  RenderTargetPool& p = g_render_targets;
  t->active = 0;
  if (t->prev) t->prev->next = t->next;
  if (t->next) t->next->prev = t->prev;
  if (p.active == t) p.active = t->next;
  t->prev = nullptr;
  t->next = p.free;
  if (p.free) p.free->prev = t;
  p.free = t;
  rt_release_resources(t);
  --p.count;
}

void rt_free_group(int group) {
  // Group 0 is exempt from freeing by group; its targets go through rt_free or rt_reset.
  if (group == 0) return;
  for (RenderTarget* t = g_render_targets.active; t;) {
    RenderTarget* next = t->next;
    if (t->group == group) rt_free(t);
    t = next;
  }
}

RenderTarget* rt_find(const char* name) {
  if (!name) return nullptr;
  for (RenderTarget* t = g_render_targets.active; t; t = t->next) {
    if (std::strcmp(t->name, name) == 0) return t;
  }
  return nullptr;
}

int rt_active_count() {
  return g_render_targets.count;
}

RenderTarget* rt_last() {
  RenderTarget* t = g_render_targets.active;
  // With nothing active the answer is the pool's first target, not null, so a result does not
  // prove that a target is active.
  if (!t) return &g_render_targets.targets[0];
  while (t->next) t = t->next;
  return t;
}

// Shrinks the resources to nothing but keeps their handles, so the next rt_create can resize them
// in place.
void rt_release_resources(RenderTarget* t) {
  if (!t) return;
  if (t->image) tex_image_set_rect(t->image, 0, 0, 0, 0, 0);
  if (t->depth) tex_depth_resize(t->depth, 0, 0, 0);
  if (t->texture) tex_resize(t->texture, 0, 0, 0);
}

void rt_render_all() {
  // With no active target the device's current targets are left alone; otherwise the back buffer
  // and saved depth are put back after the last pass.
  if (!g_render_targets.active) return;
  for (RenderTarget* t = g_render_targets.active; t; t = t->next) rt_render(t);
  gres_set_targets(gres_back_buffer_id(), 0, gres_saved_depth());
}

void rt_render(RenderTarget* t) {
  if (!t || !t->enabled) return;
  DepthSurface* depth = t->depth ? res_depth_object(t->depth) : nullptr;
  // An emptied depth surface has no surface object. The pass then runs without depth and clears
  // colour only.
  if (depth && !depth->surface) depth = nullptr;
  gres_set_targets(t->texture, 0, depth);
  gfx_set_viewport(t->viewport[0], t->viewport[1], t->viewport[2], t->viewport[3]);
  gfx_set_scissor(t->scissor[0], t->scissor[1], t->scissor[2], t->scissor[3]);
  gfx_clear(depth ? GFX_CLEAR_TARGET_Z : GFX_CLEAR_TARGET, t->clear_colour);

  if (range_on(t, 0)) draw_range(t, 0);
  if (range_on(t, 1) && cam_is_enabled(t->view)) {
    int x = 0, y = 0, w = 0, h = 0;
    // The camera is borrowed for this pass. Its aspect is saved beside the rectangle because it
    // need not equal width / height, and the main frame needs both back.
    cam_viewport(t->view, &x, &y, &w, &h);
    const float aspect = cam_aspect(t->view);
    rt_set_camera_viewport(t->view, t->viewport[0], t->viewport[1], t->viewport[2], t->viewport[3]);
    r3d_begin_view(t->view, 0);
    draw_range(t, 1);
    r3d_end_view();
    cam_set_viewport(t->view, x, y, w, h, aspect);
  }
  if (range_on(t, 2)) draw_range(t, 2);
}

// 512 by 256 gives an aspect of 2; a height of 0 gives 1 instead of a division by zero.
void rt_set_camera_viewport(int view, int x, int y, int width, int height) {
  const float aspect = height != 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
  cam_set_viewport(view, x, y, width, height, aspect);
}
