// Temporary: stand-ins for the neighbouring modules' operations declared in
// render/pending_deps.h, replaced by the real ones as they land (a weak
// definition gives way to the module's own).
#include "render/pending_deps.h"

#define PENDING __attribute__((weak))

PENDING void res_init() {}
PENDING void res_shutdown() {}
PENDING TextureObject* res_texture_object(ResourceId) { return nullptr; }
PENDING ResourceId tex_create_target(const char*, const char*, int, int, int) { return 0; }
PENDING void tex_on_device_lost() {}
PENDING void tex_on_device_reset() {}
PENDING float cam_shake_x(int) { return 0.0f; }
PENDING float cam_shake_y(int) { return 0.0f; }
PENDING void cam_viewport(int, int*, int*, int*, int*) {}
PENDING ObjectRec* spr_draw_texture(int, ResourceId, uint32_t, float, float, float, float, float,
                                    float, int) {
  return nullptr;
}
PENDING void spr_set_blend(ObjectRec*, int) {}
PENDING void spr_frame_end() {}
PENDING void r3d_reset_stats() {}
PENDING void plight_cull_views() {}
PENDING int font_create_gdi() { return 0; }
PENDING void font_release_gdi() {}
PENDING void font_draw_bitmap_list(int, IDirect3DDevice9*, int) {}
PENDING void font_draw_gdi_list(int, IDirect3DDevice9*, int) {}
PENDING ShaderState* shd_select(int, const void*, int, int, const Matrix4*, const Material*,
                                const MeshBuffers*, const AnimInstance*, float, PointLight* const*,
                                int) {
  return nullptr;
}
PENDING void shd_update_fog() {}
PENDING int shd_fvf_index(uint32_t) { return 0; }
PENDING void rt_render_all() {}
