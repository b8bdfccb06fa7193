#pragma once
// Billboards: flat textured quads in the 3D world, drawn in a render target's
// 3D pass. Three shapes share one object class and one body: camera-facing
// sprites, beams between two points that keep their flat side to the camera,
// and free quads of four world corners. The batch draw culls a run against the
// view frustum, sorts it far to near and draws up to 4096 quads per call.
//
// Prefixes: bb_ (this module), bb_sprite_, bb_beam_, bb_quad_ (the setters,
// getters and builders of each shape; none checks the body's shape, so a
// setter of one shape applied to another writes the shared bytes).
#include <cstdint>

#include "math/types.h"
#include "resources/registry.h"

struct ObjectRec;
struct IDirect3DDevice9;

enum BillboardShape : uint8_t {
  BB_SHAPE_SPRITE = 0,
  BB_SHAPE_BEAM = 1,
  BB_SHAPE_QUAD = 2,
};

constexpr int BB_MAX_QUADS = 4096;
constexpr int BB_SHADER_PARAMS_SIZE = 40;
constexpr int BB_DEFAULT_LAYER = 47;

struct BillboardSprite {
  Vector3 position;
  float width, height;
  float depth_offset;
  float depth_bias;  // depth_offset squared, with its sign
  float uv[4];       // left, top, right, bottom
  float uv2[4];
  float anchor_x, anchor_y;  // 0..1 from the left and from the bottom
  float scale_x, scale_y;
  float angle;
  uint32_t colour;
  int32_t shaded;
};

struct BillboardBeam {
  Vector3 start, end;
  float width;     // the strip reaches width / 4 to each side of the line
  float cap;       // and cap / 4 beyond each end point
  float uv[4][2];  // corners: start side A, end side A, start side B, end side B
  float uv2[4][2];
  uint32_t start_colour, end_colour;
  int32_t option;
};

struct BillboardQuad {
  Vector3 corners[4];
  float uv[4][2];
  float uv2[4][2];
  uint32_t colours[4];
  Vector3 position;
  EulerAngles angles;
  Vector3 scale;
  int32_t transformed;
};

// The shapes overlay the same bytes on purpose: a new beam or quad keeps, in
// the fields its initialiser leaves alone, what the sprite defaults wrote.
struct BillboardBody {
  uint8_t shape;
  uint8_t mirror;
  uint8_t blend;
  uint8_t depth_func;
  int32_t shader_mode;
  uint8_t shader_params[BB_SHADER_PARAMS_SIZE];
  ResourceId texture;
  ResourceId texture2;
  float shader_u, shader_v;
  union {
    BillboardSprite sprite;
    BillboardBeam beam;
    BillboardQuad quad;
  };
};
static_assert(sizeof(BillboardSprite) == 88);
static_assert(sizeof(BillboardBeam) == 108);
static_assert(sizeof(BillboardQuad) == 168);
static_assert(sizeof(BillboardBody) == 232);

struct BillboardState {
  int32_t class_id;
  int32_t objects_drawn;  // billboards that passed culling since the counters were reset
  int32_t draw_calls;     // indexed draws issued since then
};

// ---------------------------------------------------------- class and draw
int bb_register_type();
void bb_term();
int bb_type_id();
BillboardState* bb_reset_counters();
int bb_objects_drawn();
int bb_draw_calls();
BillboardBody* bb_body(ObjectRec* obj);
void bb_attach(ObjectRec* obj);
void bb_draw_batch(ObjectRec** objects, int count);
void bb_view_matrices(Matrix4* view_proj, Matrix4* camera);
void bb_select_shader(int mode, const void* params, int pass, int fvf_row, const Matrix4* world);
void bb_unbind_textures(IDirect3DDevice9* device);
void bb_sort_far_to_near(float** keys, int count);
uint32_t argb_shift_rgb(uint32_t argb, int n);

// ------------------------------------------------------------------ creators
// Each returns null when the object pool is full. A null vector leaves that
// field at its default. The "_offset" and "_once" creators make one-frame objects.
ObjectRec* bb_create_sprite(int group, const Vector3* position, float angle, float size, ResourceId image,
                            uint32_t colour, int blend);
ObjectRec* bb_create_sprite_offset(int group, const Vector3* position, float angle, float size,
                                   ResourceId image, uint32_t colour, int blend, float depth_offset);
ObjectRec* bb_create_beam(int group, const Vector3* start, const Vector3* end, float width,
                          uint32_t start_colour, uint32_t end_colour, ResourceId image, int blend);
ObjectRec* bb_create_beam_once(int group, const Vector3* start, const Vector3* end, float width,
                               uint32_t start_colour, uint32_t end_colour, ResourceId image, int blend);
ObjectRec* bb_create_quad(int group, const Vector3* c0, const Vector3* c1, const Vector3* c2,
                          const Vector3* c3, uint32_t colour0, uint32_t colour1, uint32_t colour2,
                          uint32_t colour3, ResourceId image, int blend);
ObjectRec* bb_create_quad_array(int group, const Vector3* corners, ResourceId image, int blend);
ObjectRec* bb_create_quad_empty(int group, ResourceId image, int blend);

// ------------------------------------------------------- header, any shape
void bb_set_blend(ObjectRec* obj, int index);
void bb_set_depth_func(ObjectRec* obj, int index);
void bb_set_mirror(ObjectRec* obj, int flag);
// Copies min(length, 40) bytes of the parameters when length is positive.
void bb_set_shader(ObjectRec* obj, int mode, const void* params, int length);
void bb_set_shader_u(ObjectRec* obj, float u);
void bb_set_shader_v(ObjectRec* obj, float v);  // clamped to [0, 1]
void bb_set_texture(ObjectRec* obj, ResourceId id);
ResourceId bb_texture(ObjectRec* obj);
void bb_set_texture2(ObjectRec* obj, ResourceId id);
ResourceId bb_texture2(ObjectRec* obj);
void bb_show(ObjectRec* obj);

// ------------------------------------------------------------------ sprites
void bb_sprite_set_position(ObjectRec* obj, float x, float y, float z);
void bb_sprite_set_position_v(ObjectRec* obj, const Vector3* v);
Vector3* bb_sprite_position(ObjectRec* obj);
void bb_sprite_set_angle(ObjectRec* obj, float angle);
float bb_sprite_angle(ObjectRec* obj);
void bb_sprite_set_size(ObjectRec* obj, float width, float height);
float bb_sprite_width(ObjectRec* obj);
float bb_sprite_height(ObjectRec* obj);
void bb_sprite_set_depth_offset(ObjectRec* obj, float offset);
float bb_sprite_depth_offset(ObjectRec* obj);
void bb_sprite_set_anchor(ObjectRec* obj, float x, float y);
float bb_sprite_anchor_x(ObjectRec* obj);
float bb_sprite_anchor_y(ObjectRec* obj);
void bb_sprite_set_scale(ObjectRec* obj, float x, float y);
float bb_sprite_scale_x(ObjectRec* obj);
float bb_sprite_scale_y(ObjectRec* obj);
void bb_sprite_set_colour(ObjectRec* obj, uint32_t colour);
uint32_t bb_sprite_colour(ObjectRec* obj);
void bb_sprite_set_shaded(ObjectRec* obj, int flag);
int bb_sprite_shaded(ObjectRec* obj);
void bb_sprite_set_uv(ObjectRec* obj, float left, float top, float right, float bottom);
float bb_sprite_uv_left(ObjectRec* obj);
float bb_sprite_uv_top(ObjectRec* obj);
float bb_sprite_uv_right(ObjectRec* obj);
float bb_sprite_uv_bottom(ObjectRec* obj);
void bb_sprite_set_uv2(ObjectRec* obj, float left, float top, float right, float bottom);
float bb_sprite_uv2_left(ObjectRec* obj);
float bb_sprite_uv2_top(ObjectRec* obj);
float bb_sprite_uv2_right(ObjectRec* obj);
float bb_sprite_uv2_bottom(ObjectRec* obj);
void bb_sprite_set_cell(ObjectRec* obj, ResourceId image);
void bb_sprite_set_cell2(ObjectRec* obj, ResourceId image);
// The sprite's screen footprint as coordinates of a screen-sized texture;
// (du, dv) shift it in clip units, zoom scales it about its centre.
void bb_sprite_project_rect(ObjectRec* obj, float du, float dv, float zoom, int flip_u, int flip_v,
                            float* left, float* top, float* right, float* bottom);
void bb_sprite_project_uv(ObjectRec* obj, float du, float dv, float zoom, int flip_u, int flip_v);
void bb_sprite_project_uv2(ObjectRec* obj, float du, float dv, float zoom, int flip_u, int flip_v);

// -------------------------------------------------------------------- beams
void bb_beam_init(ObjectRec* obj);
void bb_beam_set_start(ObjectRec* obj, float x, float y, float z);
void bb_beam_set_end(ObjectRec* obj, float x, float y, float z);
void bb_beam_set_start_v(ObjectRec* obj, const Vector3* v);
void bb_beam_set_end_v(ObjectRec* obj, const Vector3* v);
Vector3* bb_beam_start(ObjectRec* obj);
Vector3* bb_beam_end(ObjectRec* obj);
void bb_beam_set_width(ObjectRec* obj, float width);
void bb_beam_set_cap(ObjectRec* obj, float cap);
void bb_beam_set_width_cap(ObjectRec* obj, float width, float cap);
float bb_beam_width(ObjectRec* obj);
float bb_beam_cap(ObjectRec* obj);
void bb_beam_set_uv(ObjectRec* obj, float left, float top, float right, float bottom);
float bb_beam_uv_left(ObjectRec* obj);
float bb_beam_uv_top(ObjectRec* obj);
float bb_beam_uv_right(ObjectRec* obj);
float bb_beam_uv_bottom(ObjectRec* obj);
void bb_beam_set_uv2(ObjectRec* obj, float left, float top, float right, float bottom);
float bb_beam_uv2_left(ObjectRec* obj);
float bb_beam_uv2_top(ObjectRec* obj);
float bb_beam_uv2_right(ObjectRec* obj);
float bb_beam_uv2_bottom(ObjectRec* obj);
void bb_beam_set_cell(ObjectRec* obj, ResourceId image);
void bb_beam_set_cell2(ObjectRec* obj, ResourceId image);
void bb_beam_set_start_colour(ObjectRec* obj, uint32_t colour);
void bb_beam_set_end_colour(ObjectRec* obj, uint32_t colour);
void bb_beam_set_colours(ObjectRec* obj, uint32_t start_colour, uint32_t end_colour);
uint32_t bb_beam_start_colour(ObjectRec* obj);
uint32_t bb_beam_end_colour(ObjectRec* obj);
void bb_beam_set_option(ObjectRec* obj, int value);
// The texture coordinates of the beam's four screen corners; (du, dv) in texture units.
void bb_beam_project_corners(ObjectRec* obj, Vector3 out[4], float du, float dv, float zoom);
void bb_beam_project_uv(ObjectRec* obj, float du, float dv, float zoom);
void bb_beam_project_uv2(ObjectRec* obj, float du, float dv, float zoom);

// -------------------------------------------------------------------- quads
void bb_quad_init(ObjectRec* obj);
void bb_quad_set_cell(ObjectRec* obj, ResourceId image);
void bb_quad_set_cell2(ObjectRec* obj, ResourceId image);
void bb_quad_set_transformed(ObjectRec* obj, int flag);
int bb_quad_transformed(ObjectRec* obj);
void bb_quad_set_placement(ObjectRec* obj, const Vector3* position, const EulerAngles* angles);
void bb_quad_set_position(ObjectRec* obj, const Vector3* position);
void bb_quad_set_angles(ObjectRec* obj, const EulerAngles* angles);
void bb_quad_set_scale(ObjectRec* obj, const Vector3* scale);
Vector3* bb_quad_position(ObjectRec* obj);
EulerAngles* bb_quad_angles(ObjectRec* obj);
Vector3* bb_quad_scale(ObjectRec* obj);
void bb_quad_bake_transform(ObjectRec* obj);
void bb_quad_from_segment(ObjectRec* obj, const Vector3* a, const Vector3* axis_a, float width_a,
                          float back_a, float lift_a, const Vector3* b, const Vector3* axis_b, float width_b,
                          float forward_b, float lift_b, int order);
void bb_quad_ribbon(ObjectRec* obj, const Vector3* a, const Vector3* offset_a, float scale_a, float back_a,
                    const Vector3* b, const Vector3* offset_b, float scale_b, float forward_b, int order);
void bb_quad_plane_up(ObjectRec* obj, const Vector3* position, const Vector3* up, float width, float depth,
                      float turn, float height);
void bb_quad_plane(ObjectRec* obj, const Vector3* position, const EulerAngles* angles, float width,
                   float depth);

// Per-corner accessors. The indexed forms ignore a corner outside 0..3 (the
// getters then answer null or 0).
void bb_quad_set_corner0(ObjectRec* obj, float x, float y, float z);
void bb_quad_set_corner1(ObjectRec* obj, float x, float y, float z);
void bb_quad_set_corner2(ObjectRec* obj, float x, float y, float z);
void bb_quad_set_corner3(ObjectRec* obj, float x, float y, float z);
void bb_quad_set_corner(ObjectRec* obj, float x, float y, float z, int corner);
void bb_quad_set_corner0_v(ObjectRec* obj, const Vector3* v);
void bb_quad_set_corner1_v(ObjectRec* obj, const Vector3* v);
void bb_quad_set_corner2_v(ObjectRec* obj, const Vector3* v);
void bb_quad_set_corner3_v(ObjectRec* obj, const Vector3* v);
void bb_quad_set_corner_v(ObjectRec* obj, const Vector3* v, int corner);
Vector3* bb_quad_corner0(ObjectRec* obj);
Vector3* bb_quad_corner1(ObjectRec* obj);
Vector3* bb_quad_corner2(ObjectRec* obj);
Vector3* bb_quad_corner3(ObjectRec* obj);
Vector3* bb_quad_corner(ObjectRec* obj, int corner);
void bb_quad_set_uv_c0(ObjectRec* obj, float u, float v);
void bb_quad_set_uv_c1(ObjectRec* obj, float u, float v);
void bb_quad_set_uv_c2(ObjectRec* obj, float u, float v);
void bb_quad_set_uv_c3(ObjectRec* obj, float u, float v);
void bb_quad_set_uv(ObjectRec* obj, float u, float v, int corner);
float* bb_quad_uv_c0(ObjectRec* obj);
float* bb_quad_uv_c1(ObjectRec* obj);
float* bb_quad_uv_c2(ObjectRec* obj);
float* bb_quad_uv_c3(ObjectRec* obj);
float* bb_quad_uv(ObjectRec* obj, int corner);
void bb_quad_set_uv2_c0(ObjectRec* obj, float u, float v);
void bb_quad_set_uv2_c1(ObjectRec* obj, float u, float v);
void bb_quad_set_uv2_c2(ObjectRec* obj, float u, float v);
void bb_quad_set_uv2_c3(ObjectRec* obj, float u, float v);
void bb_quad_set_uv2(ObjectRec* obj, float u, float v, int corner);
float* bb_quad_uv2_c0(ObjectRec* obj);
float* bb_quad_uv2_c1(ObjectRec* obj);
float* bb_quad_uv2_c2(ObjectRec* obj);
float* bb_quad_uv2_c3(ObjectRec* obj);
float* bb_quad_uv2(ObjectRec* obj, int corner);
void bb_quad_set_colour0(ObjectRec* obj, uint32_t colour);
void bb_quad_set_colour1(ObjectRec* obj, uint32_t colour);
void bb_quad_set_colour2(ObjectRec* obj, uint32_t colour);
void bb_quad_set_colour3(ObjectRec* obj, uint32_t colour);
void bb_quad_set_colour(ObjectRec* obj, uint32_t colour, int corner);
uint32_t bb_quad_colour0(ObjectRec* obj);
uint32_t bb_quad_colour1(ObjectRec* obj);
uint32_t bb_quad_colour2(ObjectRec* obj);
uint32_t bb_quad_colour3(ObjectRec* obj);
uint32_t bb_quad_colour(ObjectRec* obj, int corner);
void bb_quad_set_colours(ObjectRec* obj, uint32_t colour);
