#pragma once
// 3D core: the records the 3D model kinds share (render words, material,
// the class-body head, attachments), their class registration, the pass
// overrides and the 3D pass that brackets every 3D drawing.
// Prefixes: r3d_; material_ (the Material helpers).
#include <cstdint>

#include "compat/d3d9/d3d9.h"
#include "math/types.h"
#include "resources/registry.h"

struct ObjectRec;

// Colours as ARGB words, the specular power and a factor on every colour.
struct Material {
  uint32_t ambient;
  uint32_t diffuse;
  uint32_t emissive;
  uint32_t specular;
  float power;
  float intensity;
};

// The render word of static, animated and custom-draw objects and of
// attachments (ModelRenderFlags): bit fields and their positions.
namespace mrf {
constexpr uint32_t kDepthSorted = 1u << 0;
constexpr uint32_t kLighting = 1u << 1;
constexpr uint32_t kPointLights = 1u << 2;
constexpr uint32_t kZWrite = 1u << 3;
constexpr uint32_t kFog = 1u << 4;
constexpr uint32_t kShadowPass = 1u << 5;
constexpr uint32_t kMirrorPass = 1u << 6;
constexpr int kBlendShift = 7, kBlendBits = 5;
constexpr int kCullShift = 12, kCullBits = 3;
constexpr int kBillboardShift = 15, kBillboardBits = 3;
constexpr uint32_t kFrustumCull = 1u << 18;
constexpr int kAlphaRefShift = 19, kAlphaRefBits = 3;
constexpr int kZFuncShift = 22, kZFuncBits = 3;
constexpr int kFilterShift = 25, kFilterBits = 2;
constexpr int kFillShift = 27, kFillBits = 2;
constexpr uint32_t kDefault = 0x02C4009E;
}  // namespace mrf

// The render word of one mesh entry (MeshRenderFlags): its own layout.
namespace meshrf {
constexpr uint32_t kVisible = 1u << 0;
constexpr uint32_t kDepthSorted = 1u << 1;
constexpr uint32_t kLighting = 1u << 2;
constexpr uint32_t kPointLights = 1u << 3;
constexpr uint32_t kZWrite = 1u << 4;
constexpr uint32_t kFog = 1u << 5;
constexpr uint32_t kShadowPass = 1u << 6;
constexpr uint32_t kMirrorPass = 1u << 7;
constexpr int kBlendShift = 8, kBlendBits = 5;
constexpr int kCullShift = 13, kCullBits = 3;
constexpr int kAlphaRefShift = 16, kAlphaRefBits = 3;
constexpr int kZFuncShift = 19, kZFuncBits = 3;
constexpr int kFilterShift = 22, kFilterBits = 2;
constexpr int kFillShift = 24, kFillBits = 2;
constexpr uint32_t kDefault = 0x0058013D;
}  // namespace meshrf

// A field of a render word.
constexpr uint32_t r3d_field(uint32_t word, int shift, int bits) {
  return (word >> shift) & ((1u << bits) - 1u);
}
// The word with one field replaced by value masked to the field's width.
constexpr uint32_t r3d_with_field(uint32_t word, int shift, int bits, uint32_t value) {
  const uint32_t mask = ((1u << bits) - 1u) << shift;
  return (word & ~mask) | ((value << shift) & mask);
}
// The word with one bit set (on != 0) or cleared.
constexpr uint32_t r3d_with_bit(uint32_t word, uint32_t bit, int on) {
  return on ? (word | bit) : (word & ~bit);
}

constexpr Material kDefaultMaterial = {0x00FFFFFF, 0xFFFFFFFF, 0, 0, 0.0f, 1.0f};
constexpr int R3D_SHADER_PARAM_BYTES = 40;

// Head of the class body of the static, mesh-list, animated and custom-draw
// kinds; each kind's own fields follow it.
struct ModelBody {
  int16_t shader_id;
  int16_t material_is_default;
  uint8_t shader_params[R3D_SHADER_PARAM_BYTES];
  Material material;
  float shader_scalar;
  Matrix4 world;
};

// A model hung on an animated model's bone or on a matrix.
constexpr uint32_t R3D_ATTACH_SHOWN = 1u << 0;
constexpr uint32_t R3D_ATTACH_SKINNED = 1u << 1;
constexpr uint32_t R3D_ATTACH_EVERY_PASS = 1u << 2;
constexpr int R3D_ATTACHMENT_COUNT = 256;

struct Attachment {
  int16_t shader_id;
  int16_t material_is_default;
  uint8_t shader_params[R3D_SHADER_PARAM_BYTES];
  Material material;
  float shader_scalar;
  ResourceId model;
  uint32_t render_flags;
  uint32_t flags;
  const Matrix4* matrix;  // null: the owner's world matrix
  ObjectRec* owner;
  int32_t in_use;
  // The bone the matrix follows (empty: none), so that a rebind of the
  // owner's skeleton can find the bone's new state. A longer name is kept
  // as the bound skeleton's own copy of it (bone_long), found at the attach.
  char bone[64];
  const char* bone_long;
  Attachment* prev;
  Attachment* next;
};

// The layer the model kinds start on.
constexpr int R3D_MODEL_LAYER = 52;

// Materials.
int material_is_default(const Material* m);
Material* material_set(Material* m, uint32_t ambient, uint32_t diffuse, uint32_t emissive, uint32_t specular,
                       float power, float intensity);
// The ModelBody head as the attach callbacks of the model kinds set it.
void r3d_body_defaults(ModelBody* body);
// The shader id and, when length is above 0, min(length, 40) parameter bytes.
void r3d_body_set_shader(ModelBody* body, int shader, const void* params, int length);

// Module hooks.
void r3d_register_types();
void r3d_term();
void r3d_reset_attachments();
void r3d_reset2();
void r3d_update();
void r3d_reset_stats();
void r3d_draw_stats();

// Class ids (0 when the class is not registered).
int r3d_custom_class();

// The 3D pass.
void r3d_begin_view(int view, int pass);
void r3d_end_view();
void r3d_set_default_material(IDirect3DDevice9* device);
void r3d_set_material_argb(IDirect3DDevice9* device, uint32_t ambient, uint32_t diffuse, uint32_t emissive,
                           uint32_t specular, float power);
void r3d_set_fog(int view);
void r3d_unbind_textures(IDirect3DDevice9* device);

// Overrides: cull and fog are on at any value but -1, the other five at 1.
struct Render3DContext;
Render3DContext* r3d_set_cull_override(int32_t value);
Render3DContext* r3d_set_fog_override(int32_t value);
Render3DContext* r3d_set_alpha_test_pass(int32_t value);
Render3DContext* r3d_set_premultiplied(int32_t value);
Render3DContext* r3d_set_first_stage_only(int32_t value);
Render3DContext* r3d_set_shadow_pass(int32_t value);
Render3DContext* r3d_set_mirror_pass(int32_t value);
int32_t r3d_alpha_test_pass();
int32_t r3d_premultiplied();
int32_t r3d_shadow_pass();
int32_t r3d_mirror_pass();
int32_t r3d_pass();

// The fog switch of a 3D draw: the override value when it is on, else the
// view's fog switch and the object's own fog bit together.
int r3d_object_fog(int view_fog, int object_fog);
