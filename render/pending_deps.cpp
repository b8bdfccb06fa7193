// Temporary: stand-ins for the neighbouring modules' operations declared in
// render/pending_deps.h, replaced by the real ones as they land (a weak
// definition gives way to the module's own).
#include "render/pending_deps.h"
#include "scene/sprite.h"

#define PENDING __attribute__((weak))

PENDING ObjectRec* spr_draw_texture(int, ResourceId, uint32_t, float, float, float, float, float, float,
                                    int) {
  return nullptr;
}
PENDING void spr_set_blend(ObjectRec*, int) {}
PENDING void spr_frame_end() {}
PENDING void r3d_reset_stats() {}
PENDING void plight_cull_views() {}
PENDING void rt_render_all() {}
