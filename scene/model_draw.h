#pragma once
// Model draw callbacks: the class behaviour of the 3D model kinds (attach,
// detach, batch draw), the working arrays and sorts they share with the
// billboards, and the shader-binder calls of the model draws.
#include <cstdint>

#include "math/types.h"
#include "scene/object.h"

struct Material;
struct PointLight;
struct MeshEntry;

constexpr int MDRAW_BUCKET_SIZE = 4096;
constexpr int MDRAW_SORT_STACK = 12;

int32_t* mdraw_sort_stack_lo();
int32_t* mdraw_sort_stack_hi();
ObjectRec** mdraw_cull_list();

// The object's scratch word as the draws use it: a float squared distance
// or an unsigned state key.
float mdraw_scratch_dist(const ObjectRec* obj);
void mdraw_set_scratch_dist(ObjectRec* obj, float d);

// Sorts over pointer arrays, by the object's scratch word (distance as
// float, or key as unsigned) or by a mesh entry's sort value.
void mdraw_sort_desc_dist(ObjectRec** items, int count);
void mdraw_sort_desc_key(ObjectRec** items, int count);
void mdraw_sort_asc_dist(ObjectRec** items, int count);
void mdraw_sort_mesh_dist(MeshEntry** items, int count);
void mdraw_sort_mesh_key(MeshEntry** items, int count);

float mdraw_dist_sq(const Vector3* a, const Vector3* b);

// Shader-binder calls without mesh buffers or animation, scalar 1.0.
void mdraw_bind_shader(int mode, const void* params, int pass, int decl_index, const Matrix4* world);
void mdraw_bind_shader_lit(int mode, const void* params, int pass, int decl_index, const Matrix4* world,
                           const Material* material, PointLight* const* lights, int light_count);

// What every batch draw of a 3D kind reads first: the pass flags of the 3D
// core, the current view and its fog switch, and the pass's eye, culling
// planes and squared far distance.
struct MdrawPass {
  int cull_override_on, cull_override;
  int fog_override_on, fog_override;
  int alpha_test_pass, first_stage_only, shadow_pass, mirror_pass;
  int pass;
  int view;
  int view_fog;
  Vector3 eye;
  const FrustumPlanes* planes;
  float far_sq;
};
void mdraw_pass_setup(MdrawPass* out);
// True when the point lies more than radius outside any of the planes.
bool mdraw_outside(const FrustumPlanes* planes, const Vector3* p, float radius);

// The custom-draw kind.
void mdraw_custom_attach(ObjectRec* obj);
void mdraw_custom_detach(ObjectRec* obj);
void mdraw_custom_draw(ObjectRec** run, int count);
