#pragma once
// Model draw callbacks: the class behaviour of the 3D model kinds (attach,
// detach, batch draw), the working arrays and sorts they share with the
// billboards, and the shader-binder calls of the model draws.
#include <cstdint>

#include "compat/d3d9/d3d9.h"
#include "math/types.h"
#include "resources/registry.h"
#include "scene/object.h"

struct Material;
struct PointLight;
struct MeshEntry;
struct AnimInstance;
struct MeshBuffers;
struct CollisionWorldBody;
struct CollisionHitRecord;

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

// The probe hits of a model object's collision bodies (chain first, then
// each child): their number, and hit n in that order into out (1), or 0 when
// there is no such hit. chain may be null.
int32_t mdraw_chain_hit_count(const CollisionWorldBody* chain);
int mdraw_chain_hit(const CollisionWorldBody* chain, int32_t n, CollisionHitRecord* out);
// A sphere body's centre in the world: its centre moved by its matrix when
// the centre is local, the matrix's origin when the body has none of its
// own, the centre as it stands without a matrix.
Vector3 mdraw_body_centre(const CollisionWorldBody* body);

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

// The planes a frustum test of the view uses: its culling frustum, or the
// one built from extents and the view matrix into own. Null for a bad view.
const FrustumPlanes* mdraw_test_planes(FrustumPlanes* own, int view, const FrustumExtents* extents);

// A level-of-detail row of the static and animated kinds: the row's model is
// used from a squared eye distance of threshold on.
struct MdrawLodRow {
  ResourceId model;
  float threshold;
};
// The model a draw uses: the forced one in shadow and mirror passes when it
// is set; else the last row (walked in order up to the first without a
// model) whose threshold is at most dist_sq; 0 when none.
ResourceId mdraw_pick_lod(const MdrawPass* p, ResourceId forced, const MdrawLodRow rows[2], float dist_sq);

// The state key that orders opaque objects: lighting, fog, blend, cull,
// alpha reference, z-write, z-compare and point lights of the render word,
// then the shader id.
uint32_t mdraw_state_key(uint32_t render_flags, int shader_id);

// The three buckets of a batch draw: opaque into the cull list, depth-sorted
// from the front of the depth array, no-z-write from its back. mdraw_bucket_add files the object by its
// render word (the caller has put the distance, or for a key-sorted opaque bucket the key, into its scratch
// word); mdraw_bucket_finish sorts the buckets (opaque by key descending or by distance ascending, the others
// far to near), writes the draw order into the cull list (mdraw_cull_list) and answers its length.
struct MdrawBuckets {
  int opaque, depth, nozw;
};
void mdraw_bucket_add(MdrawBuckets* b, ObjectRec* obj, uint32_t render_flags);
int mdraw_bucket_finish(MdrawBuckets* b, bool opaque_by_key);

// The render states every model batch starts with (lighting, alpha test and
// blending on, z on, fog from the override or the view, stage 0 texture x
// diffuse, linear filters on samplers 0 to samplers - 1); CULLMODE is set
// from the override, or when cull_always from cull index 0 without one. The
// state and sampler caches are invalidated.
void mdraw_model_states(IDirect3DDevice9* dev, const MdrawPass* p, bool cull_always, int samplers);
// The closing of every model batch: stages unbound, fixed function with
// position, normal and one texture pair, alpha test off.
void mdraw_close(IDirect3DDevice9* dev, const MdrawPass* p);

// Draws one model: billboard turning (rewrites world), the state group, the
// shader binder, the buffers (bound again only when the binder ran or the
// model differs from *bound_model, which it updates; -1 = none) and every
// subset with its textures. Answers the number of subsets drawn.
int mdraw_model(IDirect3DDevice9* dev, ResourceId model, ResourceId texture_override, Matrix4* world,
                const AnimInstance* anim, const Material* material, const uint32_t* render_flags,
                int shadow_pass, int mirror_pass, int fog_override_on, int cull_override_on,
                int alpha_test_pass, int first_stage_only, int shader_id, const void* params,
                ResourceId* bound_model, float scalar, PointLight* const* lights, int light_count);

// Binds the textures of every subset of the mesh in turn (the override in
// place of the first subset's first texture, at most one stage when
// first_stage_only) and draws it; answers the number of subsets drawn.
int mdraw_draw_subsets(IDirect3DDevice9* dev, const MeshBuffers* mesh, ResourceId texture_override,
                       int filter, int first_stage_only);

// The custom-draw kind.
void mdraw_custom_attach(ObjectRec* obj);
void mdraw_custom_detach(ObjectRec* obj);
void mdraw_custom_draw(ObjectRec** run, int count);
