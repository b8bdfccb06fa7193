#pragma once
// Temporary: the neighbouring modules' operations this renderer calls, for
// as long as their own headers have not landed. Each line repeats the
// declaration of the module that owns it; remove a line once that header
// declares it.
#include <cstdint>

#include "compat/d3d9/d3d9.h"
#include "math/types.h"
#include "resources/registry.h"

struct TextureObject;
struct ObjectRec;
struct ShaderState;
struct Material;
struct MeshBuffers;
struct AnimInstance;
struct PointLight;

void res_init();
void res_shutdown();
TextureObject* res_texture_object(ResourceId id);
ResourceId tex_create_target(const char* group, const char* name, int width, int height,
                             int format_index);
void tex_on_device_lost();
void tex_on_device_reset();

float cam_shake_x(int view);
float cam_shake_y(int view);
void cam_viewport(int view, int* x, int* y, int* width, int* height);
ObjectRec* spr_draw_texture(int group, ResourceId texture, uint32_t colour, float x, float y,
                            float anchor_x, float anchor_y, float scale_x, float scale_y,
                            int layer);
void spr_set_blend(ObjectRec* obj, int blend);
void spr_frame_end();
void r3d_reset_stats();
void plight_cull_views();

int font_create_gdi();
void font_release_gdi();
void font_draw_bitmap_list(int draw, IDirect3DDevice9* device, int list);
void font_draw_gdi_list(int draw, IDirect3DDevice9* device, int list);

ShaderState* shd_select(int mode, const void* params, int count, int decl_index,
                        const Matrix4* world, const Material* material, const MeshBuffers* mesh,
                        const AnimInstance* anim, float scalar, PointLight* const* lights,
                        int light_count);
void shd_update_fog();
int shd_fvf_index(uint32_t fvf);

void rt_render_all();
