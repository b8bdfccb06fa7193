#pragma once
// Temporary: the neighbouring modules' operations this renderer calls, for
// as long as their own headers have not landed. Each line repeats the
// declaration of the module that owns it; remove a line once that header
// declares it.
#include <cstdint>

#include "compat/d3d9/d3d9.h"
#include "math/types.h"
#include "resources/registry.h"

struct ShaderState;
struct Material;
struct MeshBuffers;
struct AnimInstance;
struct PointLight;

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
