/*
 * Creates billboard objects and edits them by writing straight into the body that bb_body returns.
 * A creator makes the object, runs the shape's initialiser for a beam or quad, applies the setters
 * and ends by storing the blend and the visible flag. Image ids are resolved to a texture id plus
 * a rectangle of texture coordinates, laid out in the corner order of the shape. The quad builders
 * compute world corners once and store them. The projection functions read the current view
 * matrices and store where the shape falls on the screen, so their result holds only for the view
 * and geometry of that call.
 */
#include <cstring>

#include "math/matrix.h"
#include "math/scalar.h"
#include "math/vec3.h"
#include "math/vector.h"
#include "resources/registry.h"
#include "resources/texture_pool.h"
#include "scene/billboard.h"
#include "scene/billboard_internal.h"
#include "scene/camera.h"
#include "scene/object.h"

// The billboards' programming surface: creators, the setters and getters of
// every field and the geometry builders. The class and its draw are in
// billboard.cpp.

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;

// Every accessor goes through here and dereferences the result without a null test, so the object
// passed in must already have a billboard body.
BillboardBody* body(ObjectRec* obj) {
  return bb_body(obj);
}
BillboardSprite& sprite(ObjectRec* obj) {
  return body(obj)->sprite;
}
BillboardBeam& beam(ObjectRec* obj) {
  return body(obj)->beam;
}
BillboardQuad& quad(ObjectRec* obj) {
  return body(obj)->quad;
}

// Both bounds are tested because the index is signed: -1 fails the first test and 4 the second, so
// neither reaches the four-element arrays.
bool corner_ok(int corner) {
  return corner >= 0 && corner < 4;
}

void set_pair(float pair[2], float u, float v) {
  pair[0] = u;
  pair[1] = v;
}

// The four corners of a texture rectangle in the given corner order.
void set_corner_pairs(float pairs[4][2], const float (&order)[4][2]) {
  for (int i = 0; i < 4; ++i) set_pair(pairs[i], order[i][0], order[i][1]);
}

// The class is set before any creator touches the body, since every setter reaches its fields
// through bb_body. A null from obj_create is passed on, and each creator returns it before its
// first write.
ObjectRec* make_billboard(int group) {
  ObjectRec* obj = obj_create(group);
  if (obj) obj_set_class(obj, bb_type_id());
  return obj;
}

// Common tail of the creators. The one-frame mark is passed as true only by
// bb_create_sprite_offset and bb_create_beam_once; the other objects are left unmarked.
void finish(ObjectRec* obj, int blend, bool one_frame) {
  bb_set_blend(obj, blend);
  bb_show(obj);
  if (one_frame) obj_mark_one_frame(obj);
}

}  // namespace

// ---------------------------------------------------------------- creators

namespace {

// No initialiser runs here, unlike for beams and quads: anchor, scale, shading and the second
// texture keep the values the body had once its class was set.
ObjectRec* create_sprite(int group, const Vector3* position, float angle, float size, ResourceId image,
                         uint32_t colour, int blend, float depth_offset, bool one_frame) {
  ObjectRec* obj = make_billboard(group);
  if (!obj) return nullptr;
  bb_sprite_set_position_v(obj, position);
  bb_sprite_set_angle(obj, angle);
  // One size serves both sides, so a new sprite is square until bb_sprite_set_size or
  // bb_sprite_set_scale changes it.
  bb_sprite_set_size(obj, size, size);
  bb_sprite_set_colour(obj, colour);
  bb_sprite_set_cell(obj, image);
  bb_sprite_set_depth_offset(obj, depth_offset);
  finish(obj, blend, one_frame);
  return obj;
}

}  // namespace

ObjectRec* bb_create_sprite(int group, const Vector3* position, float angle, float size, ResourceId image,
                            uint32_t colour, int blend) {
  return create_sprite(group, position, angle, size, image, colour, blend, 0.0f, false);
}

ObjectRec* bb_create_sprite_offset(int group, const Vector3* position, float angle, float size,
                                   ResourceId image, uint32_t colour, int blend, float depth_offset) {
  return create_sprite(group, position, angle, size, image, colour, blend, depth_offset, true);
}

namespace {

ObjectRec* create_beam(int group, const Vector3* start, const Vector3* end, float width,
                       uint32_t start_colour, uint32_t end_colour, ResourceId image, int blend,
                       bool one_frame) {
  ObjectRec* obj = make_billboard(group);
  if (!obj) return nullptr;
  // The initialiser comes first because it resets width, colours, texture and coordinates; run
  // after the setters it would wipe what they stored.
  bb_beam_init(obj);
  bb_beam_set_start_v(obj, start);
  bb_beam_set_end_v(obj, end);
  // The cap is set equal to the width, so the strip reaches as far past each end point as it does
  // to each side: a width of 8 gives 2 units in both directions.
  bb_beam_set_width_cap(obj, width, width);
  bb_beam_set_colours(obj, start_colour, end_colour);
  bb_beam_set_cell(obj, image);
  finish(obj, blend, one_frame);
  return obj;
}

}  // namespace

ObjectRec* bb_create_beam(int group, const Vector3* start, const Vector3* end, float width,
                          uint32_t start_colour, uint32_t end_colour, ResourceId image, int blend) {
  return create_beam(group, start, end, width, start_colour, end_colour, image, blend, false);
}

ObjectRec* bb_create_beam_once(int group, const Vector3* start, const Vector3* end, float width,
                               uint32_t start_colour, uint32_t end_colour, ResourceId image, int blend) {
  return create_beam(group, start, end, width, start_colour, end_colour, image, blend, true);
}

// A null corner pointer is skipped by bb_quad_set_corner_v. As bb_quad_init writes no corners,
// such a corner keeps whatever the shared bytes held before.
ObjectRec* bb_create_quad(int group, const Vector3* c0, const Vector3* c1, const Vector3* c2,
                          const Vector3* c3, uint32_t colour0, uint32_t colour1, uint32_t colour2,
                          uint32_t colour3, ResourceId image, int blend) {
  ObjectRec* obj = make_billboard(group);
  if (!obj) return nullptr;
  bb_quad_init(obj);
  const Vector3* corners[4] = {c0, c1, c2, c3};
  const uint32_t colours[4] = {colour0, colour1, colour2, colour3};
  for (int i = 0; i < 4; ++i) {
    bb_quad_set_corner_v(obj, corners[i], i);
    bb_quad_set_colour(obj, colours[i], i);
  }
  bb_quad_set_cell(obj, image);
  finish(obj, blend, false);
  return obj;
}

// The array must hold four vectors in corner order. The colours stay at the white that
// bb_quad_init wrote.
ObjectRec* bb_create_quad_array(int group, const Vector3* corners, ResourceId image, int blend) {
  ObjectRec* obj = make_billboard(group);
  if (!obj) return nullptr;
  bb_quad_init(obj);
  // The array is tested here as a whole because the address of element 1, 2 or 3 taken from a null
  // base would not be null, so the setter's own test could not catch it.
  if (corners) {
    for (int i = 0; i < 4; ++i) bb_quad_set_corner_v(obj, &corners[i], i);
  }
  bb_quad_set_cell(obj, image);
  finish(obj, blend, false);
  return obj;
}

// The corners are not filled in, so the caller sets them afterwards, one by one or with one of the
// geometry builders.
ObjectRec* bb_create_quad_empty(int group, ResourceId image, int blend) {
  return bb_create_quad_array(group, nullptr, image, blend);
}

// ------------------------------------------------------------------ header

void bb_set_blend(ObjectRec* obj, int index) {
  // The index is narrowed to one byte with no range check, so 256 would be stored as 0 and -1 as
  // 255. The depth function below is narrowed the same way.
  body(obj)->blend = static_cast<uint8_t>(index);
}
void bb_set_depth_func(ObjectRec* obj, int index) {
  body(obj)->depth_func = static_cast<uint8_t>(index);
}
void bb_set_mirror(ObjectRec* obj, int flag) {
  body(obj)->mirror = static_cast<uint8_t>(flag);
}

// The mode is stored even when no parameters are copied. A short block replaces only the front of
// the stored one: with a length of 16, bytes 16 to 39 keep their earlier values.
void bb_set_shader(ObjectRec* obj, int mode, const void* params, int length) {
  BillboardBody* b = body(obj);
  b->shader_mode = mode;
  // A negative length copies nothing rather than a huge block.
  if (length > 0 && params) {
    // The limit keeps the copy inside shader_params: a length of 64 copies 40 bytes. The cast to
    // size_t is sound because the length is known to be positive here.
    const int n = length < BB_SHADER_PARAMS_SIZE ? length : BB_SHADER_PARAMS_SIZE;
    std::memcpy(b->shader_params, params, static_cast<size_t>(n));
  }
}

void bb_set_shader_u(ObjectRec* obj, float u) {
  body(obj)->shader_u = u;
}
void bb_set_shader_v(ObjectRec* obj, float v) {
  // Only v is limited; u above is stored as given. A v of 2.5 becomes 1 and -0.5 becomes 0.
  body(obj)->shader_v = math_clamp01(v);
}
void bb_set_texture(ObjectRec* obj, ResourceId id) {
  // Changes the texture id alone and leaves the texture coordinates as they are. The set_cell
  // functions change both together.
  body(obj)->texture = id;
}
ResourceId bb_texture(ObjectRec* obj) {
  return body(obj)->texture;
}
void bb_set_texture2(ObjectRec* obj, ResourceId id) {
  body(obj)->texture2 = id;
}
ResourceId bb_texture2(ObjectRec* obj) {
  return body(obj)->texture2;
}
void bb_show(ObjectRec* obj) {
  // Sets the one bit and keeps the object's other flags.
  obj->flags |= OBJ_VISIBLE;
}

// ----------------------------------------------------------------- sprites

void bb_sprite_set_position(ObjectRec* obj, float x, float y, float z) {
  sprite(obj).position = Vector3{x, y, z};
}
void bb_sprite_set_position_v(ObjectRec* obj, const Vector3* v) {
  // A null vector leaves the field unchanged. The vector setters of beams and quads do the same,
  // which is what lets the creators hand their pointers on untested.
  if (v) sprite(obj).position = *v;
}
Vector3* bb_sprite_position(ObjectRec* obj) {
  // Points into the body itself, so a write through it moves the sprite. The other getters that
  // return a pointer work the same way.
  return &sprite(obj).position;
}
void bb_sprite_set_angle(ObjectRec* obj, float angle) {
  sprite(obj).angle = angle;
}
float bb_sprite_angle(ObjectRec* obj) {
  return sprite(obj).angle;
}
void bb_sprite_set_size(ObjectRec* obj, float width, float height) {
  sprite(obj).width = width;
  sprite(obj).height = height;
}
float bb_sprite_width(ObjectRec* obj) {
  return sprite(obj).width;
}
float bb_sprite_height(ObjectRec* obj) {
  return sprite(obj).height;
}
void bb_sprite_set_depth_offset(ObjectRec* obj, float offset) {
  BillboardSprite& s = sprite(obj);
  s.depth_offset = offset;
  // Squaring alone would lose the sign, so it is put back: 3 gives 9 and -3 gives -9. The bias is
  // derived from the offset, and a direct write to one field would leave the two out of step.
  s.depth_bias = offset < 0.0f ? -(offset * offset) : offset * offset;
}
float bb_sprite_depth_offset(ObjectRec* obj) {
  return sprite(obj).depth_offset;
}
void bb_sprite_set_anchor(ObjectRec* obj, float x, float y) {
  sprite(obj).anchor_x = x;
  sprite(obj).anchor_y = y;
}
float bb_sprite_anchor_x(ObjectRec* obj) {
  return sprite(obj).anchor_x;
}
float bb_sprite_anchor_y(ObjectRec* obj) {
  return sprite(obj).anchor_y;
}
// The scale is kept apart from the size and multiplied in when the screen rectangle is computed,
// so width and height still read back as they were set.
void bb_sprite_set_scale(ObjectRec* obj, float x, float y) {
  sprite(obj).scale_x = x;
  sprite(obj).scale_y = y;
}
float bb_sprite_scale_x(ObjectRec* obj) {
  return sprite(obj).scale_x;
}
float bb_sprite_scale_y(ObjectRec* obj) {
  return sprite(obj).scale_y;
}
void bb_sprite_set_colour(ObjectRec* obj, uint32_t colour) {
  sprite(obj).colour = colour;
}
uint32_t bb_sprite_colour(ObjectRec* obj) {
  return sprite(obj).colour;
}
void bb_sprite_set_shaded(ObjectRec* obj, int flag) {
  sprite(obj).shaded = flag;
}
int bb_sprite_shaded(ObjectRec* obj) {
  return sprite(obj).shaded;
}

namespace {

void set_rect(float rect[4], float left, float top, float right, float bottom) {
  rect[0] = left;
  rect[1] = top;
  rect[2] = right;
  rect[3] = bottom;
}

// An atlas cell as a texture id and its rectangle; the whole texture and no
// texture when the image has no record.
ResourceId cell_of(ResourceId image, float* u, float* v, float* du, float* dv) {
  const AtlasImage* img = res_image_record(image);
  if (!img) {
    *u = *v = 0.0f;
    *du = *dv = 1.0f;
    return 0;
  }
  *u = img->u;
  *v = img->v;
  *du = img->du;
  *dv = img->dv;
  return img->texture;
}

// Turns the cell's origin and extent into edges: u 0.25 with du 0.5 gives left 0.25 and right
// 0.75. The texture id is overwritten even when the image has no record, and becomes 0.
void sprite_cell(ResourceId image, ResourceId* texture, float rect[4]) {
  float u, v, du, dv;
  *texture = cell_of(image, &u, &v, &du, &dv);
  set_rect(rect, u, v, u + du, v + dv);
}

}  // namespace

void bb_sprite_set_uv(ObjectRec* obj, float left, float top, float right, float bottom) {
  set_rect(sprite(obj).uv, left, top, right, bottom);
}
float bb_sprite_uv_left(ObjectRec* obj) {
  return sprite(obj).uv[0];
}
float bb_sprite_uv_top(ObjectRec* obj) {
  return sprite(obj).uv[1];
}
float bb_sprite_uv_right(ObjectRec* obj) {
  return sprite(obj).uv[2];
}
float bb_sprite_uv_bottom(ObjectRec* obj) {
  return sprite(obj).uv[3];
}
void bb_sprite_set_uv2(ObjectRec* obj, float left, float top, float right, float bottom) {
  set_rect(sprite(obj).uv2, left, top, right, bottom);
}
float bb_sprite_uv2_left(ObjectRec* obj) {
  return sprite(obj).uv2[0];
}
float bb_sprite_uv2_top(ObjectRec* obj) {
  return sprite(obj).uv2[1];
}
float bb_sprite_uv2_right(ObjectRec* obj) {
  return sprite(obj).uv2[2];
}
float bb_sprite_uv2_bottom(ObjectRec* obj) {
  return sprite(obj).uv2[3];
}
// Replaces the whole uv rectangle along with the texture, so custom coordinates have to be set
// after this call, not before it.
void bb_sprite_set_cell(ObjectRec* obj, ResourceId image) {
  sprite_cell(image, &body(obj)->texture, sprite(obj).uv);
}
void bb_sprite_set_cell2(ObjectRec* obj, ResourceId image) {
  sprite_cell(image, &body(obj)->texture2, sprite(obj).uv2);
}

// Projects two opposite corners of the sprite, top left and bottom right, and treats the result as
// an upright rectangle. The sprite's angle takes no part in it. The stored uv is not read, which
// lets callers pass its elements as the outputs.
void bb_sprite_project_rect(ObjectRec* obj, float du, float dv, float zoom, int flip_u, int flip_v,
                            float* left, float* top, float* right, float* bottom) {
  alignas(16) Matrix4 view_proj;
  Matrix4 camera;
  bb_view_matrices(&view_proj, &camera);
  const BillboardSprite& s = sprite(obj);
  // Offsets from the anchor point in camera axes. With width 4 and scale 1, an anchor_x of 0.5
  // puts the edges at -2 and 2, and an anchor_x of 0 puts them at 0 and 4. As anchor_y counts from
  // the bottom, the top edge takes 1 - anchor_y and the bottom edge takes -anchor_y.
  const Vector3 tl_offset{-s.width * s.anchor_x * s.scale_x, (1.0f - s.anchor_y) * s.height * s.scale_y,
                          s.depth_offset};
  const Vector3 br_offset{(1.0f - s.anchor_x) * s.width * s.scale_x, -s.height * s.anchor_y * s.scale_y,
                          s.depth_offset};
  Vector3 tl;
  Vector3 br;
  // The offsets are turned into world axes as directions, and only then is the sprite's world
  // position added, so the position itself is not rotated.
  mtx_transform_dir(&tl, &camera, &tl_offset);
  mtx_transform_dir(&br, &camera, &br_offset);
  tl = vec3_add(tl, s.position);
  br = vec3_add(br, s.position);
  Vector3 a;
  Vector3 b;
  mtx_project_point(&a, &view_proj, &tl);
  mtx_project_point(&b, &view_proj, &br);
  // Signed half extents, with zoom applied here so that the centre stays put. For an upright
  // sprite hh is negative, because b is the lower corner and clip y grows upwards.
  const float hw = (b.x - a.x) * zoom * 0.5f;
  const float hh = (b.y - a.y) * zoom * 0.5f;
  const float cx = (a.x + b.x) * 0.5f;
  const float cy = (a.y + b.y) * 0.5f;
  // Maps clip -1..1 to texture 0..1. With a.x = -0.5, b.x = 0.5, zoom 1 and du 0, hw is 0.5 and
  // the edges are 0.25 and 0.75. A du of 0.5 moves both by 0.25.
  float l = (du + cx - hw) * 0.5f + 0.5f;
  float r = (du + cx + hw) * 0.5f + 0.5f;
  // Texture v grows downwards, hence the subtraction. With a.y = 0.5 and b.y = -0.5, hh is -0.5,
  // so the top becomes 0.25 and the bottom 0.75. A positive dv moves the rectangle up the screen,
  // to smaller v.
  float t = 0.5f - (dv + cy - hh) * 0.5f;
  float bt = 0.5f - (dv + cy + hh) * 0.5f;
  // Swapping the two edges mirrors the image while covering the same area of the texture.
  if (flip_u) {
    const float x = l;
    l = r;
    r = x;
  }
  if (flip_v) {
    const float x = t;
    t = bt;
    bt = x;
  }
  // Each output is optional; a null pointer skips that edge.
  if (left) *left = l;
  if (top) *top = t;
  if (right) *right = r;
  if (bottom) *bottom = bt;
}

// Only the coordinates are written, not the texture id, so the screen-sized texture is set
// separately with bb_set_texture. A later bb_sprite_set_cell would overwrite this rectangle.
void bb_sprite_project_uv(ObjectRec* obj, float du, float dv, float zoom, int flip_u, int flip_v) {
  float* uv = sprite(obj).uv;
  bb_sprite_project_rect(obj, du, dv, zoom, flip_u, flip_v, &uv[0], &uv[1], &uv[2], &uv[3]);
}

void bb_sprite_project_uv2(ObjectRec* obj, float du, float dv, float zoom, int flip_u, int flip_v) {
  float* uv = sprite(obj).uv2;
  bb_sprite_project_rect(obj, du, dv, zoom, flip_u, flip_v, &uv[0], &uv[1], &uv[2], &uv[3]);
}

// ------------------------------------------------------------------- beams

namespace {

// Beam corner order: (l, t), (r, t), (l, b), (r, b).
void beam_rect(float pairs[4][2], float left, float top, float right, float bottom) {
  const float order[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
  set_corner_pairs(pairs, order);
}

// Quad corner order: (l, t), (l, b), (r, t), (r, b), transposed against the beam.
void quad_rect(float pairs[4][2], float left, float top, float right, float bottom) {
  const float order[4][2] = {{left, top}, {left, bottom}, {right, top}, {right, bottom}};
  set_corner_pairs(pairs, order);
}

using CornerLayout = void (*)(float pairs[4][2], float left, float top, float right, float bottom);

// Shared by beams and quads, which differ only in the layout function: corner 1 receives (right,
// top) for a beam but (left, bottom) for a quad. Passing the wrong layout would transpose the
// image.
void cell_pairs(ResourceId image, ResourceId* texture, float pairs[4][2], CornerLayout layout) {
  float u, v, du, dv;
  *texture = cell_of(image, &u, &v, &du, &dv);
  layout(pairs, u, v, u + du, v + dv);
}

}  // namespace

// Start, end and cap are not written here, so code that calls this directly sets them itself.
// Blend, depth function, mirror and shader settings in the header are left alone too.
void bb_beam_init(ObjectRec* obj) {
  BillboardBody* b = body(obj);
  b->shape = BB_SHAPE_BEAM;
  BillboardBeam& bm = b->beam;
  bm.width = 1.0f;
  beam_rect(bm.uv, 0.0f, 0.0f, 1.0f, 1.0f);
  beam_rect(bm.uv2, 0.0f, 0.0f, 1.0f, 1.0f);
  bm.start_colour = bm.end_colour = kWhite;
  bm.option = 0;
  // 0 is the same id that cell_of gives for an image with no record, so it stands for no texture.
  b->texture = 0;
  b->texture2 = 0;
}

void bb_beam_set_start(ObjectRec* obj, float x, float y, float z) {
  beam(obj).start = Vector3{x, y, z};
}
void bb_beam_set_end(ObjectRec* obj, float x, float y, float z) {
  beam(obj).end = Vector3{x, y, z};
}
void bb_beam_set_start_v(ObjectRec* obj, const Vector3* v) {
  if (v) beam(obj).start = *v;
}
void bb_beam_set_end_v(ObjectRec* obj, const Vector3* v) {
  if (v) beam(obj).end = *v;
}
Vector3* bb_beam_start(ObjectRec* obj) {
  return &beam(obj).start;
}
Vector3* bb_beam_end(ObjectRec* obj) {
  return &beam(obj).end;
}
void bb_beam_set_width(ObjectRec* obj, float width) {
  beam(obj).width = width;
}
void bb_beam_set_cap(ObjectRec* obj, float cap) {
  beam(obj).cap = cap;
}
void bb_beam_set_width_cap(ObjectRec* obj, float width, float cap) {
  beam(obj).width = width;
  beam(obj).cap = cap;
}
float bb_beam_width(ObjectRec* obj) {
  return beam(obj).width;
}
float bb_beam_cap(ObjectRec* obj) {
  return beam(obj).cap;
}
void bb_beam_set_uv(ObjectRec* obj, float left, float top, float right, float bottom) {
  beam_rect(beam(obj).uv, left, top, right, bottom);
}
// Left and top come from corner 0, right and bottom from corner 3, the two opposite corners in the
// order beam_rect writes. After bb_beam_project_uv the four pairs need not form a rectangle, and
// these getters then describe those two corners only.
float bb_beam_uv_left(ObjectRec* obj) {
  return beam(obj).uv[0][0];
}
float bb_beam_uv_top(ObjectRec* obj) {
  return beam(obj).uv[0][1];
}
float bb_beam_uv_right(ObjectRec* obj) {
  return beam(obj).uv[3][0];
}
float bb_beam_uv_bottom(ObjectRec* obj) {
  return beam(obj).uv[3][1];
}
void bb_beam_set_uv2(ObjectRec* obj, float left, float top, float right, float bottom) {
  beam_rect(beam(obj).uv2, left, top, right, bottom);
}
float bb_beam_uv2_left(ObjectRec* obj) {
  return beam(obj).uv2[0][0];
}
float bb_beam_uv2_top(ObjectRec* obj) {
  return beam(obj).uv2[0][1];
}
float bb_beam_uv2_right(ObjectRec* obj) {
  return beam(obj).uv2[3][0];
}
float bb_beam_uv2_bottom(ObjectRec* obj) {
  return beam(obj).uv2[3][1];
}
void bb_beam_set_cell(ObjectRec* obj, ResourceId image) {
  cell_pairs(image, &body(obj)->texture, beam(obj).uv, beam_rect);
}
void bb_beam_set_cell2(ObjectRec* obj, ResourceId image) {
  cell_pairs(image, &body(obj)->texture2, beam(obj).uv2, beam_rect);
}
void bb_beam_set_start_colour(ObjectRec* obj, uint32_t colour) {
  beam(obj).start_colour = colour;
}
void bb_beam_set_end_colour(ObjectRec* obj, uint32_t colour) {
  beam(obj).end_colour = colour;
}
void bb_beam_set_colours(ObjectRec* obj, uint32_t start_colour, uint32_t end_colour) {
  beam(obj).start_colour = start_colour;
  beam(obj).end_colour = end_colour;
}
uint32_t bb_beam_start_colour(ObjectRec* obj) {
  return beam(obj).start_colour;
}
uint32_t bb_beam_end_colour(ObjectRec* obj) {
  return beam(obj).end_colour;
}
void bb_beam_set_option(ObjectRec* obj, int value) {
  beam(obj).option = value;
}

// Fills all four entries of out. The shift is added before the zoom, so the centre moves with it
// and the zoom does not magnify it.
void bb_beam_project_corners(ObjectRec* obj, Vector3 out[4], float du, float dv, float zoom) {
  alignas(16) Matrix4 view_proj;
  Matrix4 camera;
  bb_view_matrices(&view_proj, &camera);
  Vector3 corners[4];
  // The very corners the draw builds, degenerate direction included, so that
  // the footprint always matches the strip on the screen.
  bb_beam_corners(beam(obj), view_proj, camera, corners);
  for (int i = 0; i < 4; ++i) {
    Vector3 p;
    mtx_project_point(&p, &view_proj, &corners[i]);
    // Clip x and y become texture coordinates with v pointing down: (0.5, 0.5) gives (0.75, 0.25).
    // Here dv is added after the flip, so a positive value moves down the texture, the reverse of
    // the sprite version. The projected depth stays in z.
    out[i] = Vector3{p.x * 0.5f + 0.5f + du, 0.5f - p.y * 0.5f + dv, p.z};
  }
  if (zoom != 1.0f) {
    Vector3 m03;
    Vector3 m12;
    Vector3 centre;
    // Corners 0 and 3 are opposite, as are 1 and 2, so the midpoint of the two diagonal midpoints
    // is the average of all four corners. It is computed in full before the loop starts to
    // overwrite them.
    vec_lerp(&m03, &out[0], &out[3], 0.5f);
    vec_lerp(&m12, &out[1], &out[2], 0.5f);
    vec_lerp(&centre, &m03, &m12, 0.5f);
    for (int i = 0; i < 4; ++i) {
      Vector3 d;
      vec_sub(&d, &out[i], &centre);
      // Moves each corner along its line from the centre: with centre x 0.5 and zoom 2, a corner
      // at 0.25 goes to 0.
      vec_add_scaled(&out[i], &centre, &d, zoom);
    }
  }
}

namespace {

void beam_project(ObjectRec* obj, float pairs[4][2], float du, float dv, float zoom) {
  Vector3 corners[4];
  bb_beam_project_corners(obj, corners, du, dv, zoom);
  // Only x and y are kept; the depth is dropped. All four pairs are stored one by one because the
  // projected strip may be tilted or tapered, which a left, top, right, bottom rectangle could not
  // express.
  for (int i = 0; i < 4; ++i) set_pair(pairs[i], corners[i].x, corners[i].y);
}

}  // namespace

void bb_beam_project_uv(ObjectRec* obj, float du, float dv, float zoom) {
  beam_project(obj, beam(obj).uv, du, dv, zoom);
}
void bb_beam_project_uv2(ObjectRec* obj, float du, float dv, float zoom) {
  beam_project(obj, beam(obj).uv2, du, dv, zoom);
}

// ------------------------------------------------------------------- quads

void bb_quad_init(ObjectRec* obj) {
  // The corners are left unwritten; the creators or the builders supply them. The rest of the quad
  // is reset, so this has to run before any setter whose value should last.
  BillboardBody* b = body(obj);
  b->shape = BB_SHAPE_QUAD;
  BillboardQuad& q = b->quad;
  quad_rect(q.uv, 0.0f, 0.0f, 1.0f, 1.0f);
  quad_rect(q.uv2, 0.0f, 0.0f, 1.0f, 1.0f);
  for (uint32_t& c : q.colours) c = kWhite;
  q.position = Vector3{0.0f, 0.0f, 0.0f};
  q.angles = EulerAngles{0.0f, 0.0f, 0.0f};
  // Unit scale with zero position and angles is a neutral placement; a zero scale would collapse
  // the corners to a point.
  q.scale = Vector3{1.0f, 1.0f, 1.0f};
  q.transformed = 0;
  b->texture = 0;
  b->texture2 = 0;
}

void bb_quad_set_cell(ObjectRec* obj, ResourceId image) {
  cell_pairs(image, &body(obj)->texture, quad(obj).uv, quad_rect);
}
void bb_quad_set_cell2(ObjectRec* obj, ResourceId image) {
  cell_pairs(image, &body(obj)->texture2, quad(obj).uv2, quad_rect);
}
// The placement setters below store their values without touching this flag, so it is switched on
// separately.
void bb_quad_set_transformed(ObjectRec* obj, int flag) {
  quad(obj).transformed = flag;
}
int bb_quad_transformed(ObjectRec* obj) {
  return quad(obj).transformed;
}
void bb_quad_set_placement(ObjectRec* obj, const Vector3* position, const EulerAngles* angles) {
  bb_quad_set_position(obj, position);
  bb_quad_set_angles(obj, angles);
}
void bb_quad_set_position(ObjectRec* obj, const Vector3* position) {
  if (position) quad(obj).position = *position;
}
void bb_quad_set_angles(ObjectRec* obj, const EulerAngles* angles) {
  if (angles) quad(obj).angles = *angles;
}
void bb_quad_set_scale(ObjectRec* obj, const Vector3* scale) {
  if (scale) quad(obj).scale = *scale;
}
Vector3* bb_quad_position(ObjectRec* obj) {
  return &quad(obj).position;
}
EulerAngles* bb_quad_angles(ObjectRec* obj) {
  return &quad(obj).angles;
}
Vector3* bb_quad_scale(ObjectRec* obj) {
  return &quad(obj).scale;
}

// Applies position, angles and scale to the stored corners for good. The flag is not consulted
// first, so a second call moves the corners by the same placement again.
void bb_quad_bake_transform(ObjectRec* obj) {
  BillboardQuad& q = quad(obj);
  Matrix4 m;
  bb_quad_placement(q, &m);
  bb_place_corners(q.corners, m);
  // The corners now contain the placement, so the flag is cleared to keep it from being applied
  // twice. Position, angles and scale keep their values, and setting the flag again would bring
  // them back on top.
  q.transformed = 0;
}

namespace {

// The corners of a strip from end a to end b: corner 0 at a, corner 3 at b;
// order 1 lays a_second at corner 1 and b_first at corner 2, order 0 swaps them.
void strip_corners(Vector3 c[4], const Vector3& a_first, const Vector3& a_second, const Vector3& b_first,
                   const Vector3& b_second, int order) {
  c[0] = a_first;
  c[3] = b_second;
  // Any nonzero order counts as 1. With the default quad coordinates, order 1 makes u run from a
  // to b, because both a corners get the left edge; order 0 makes v run from a to b, because
  // a_first and b_first share the left edge.
  c[1] = order ? a_second : b_first;
  c[2] = order ? b_first : a_second;
}

}  // namespace

// Builds a strip centred on the segment and writes only the four corners. For a = (0, 0, 0), b =
// (0, 0, 10), both axes (0, 1, 0) and both widths 2, the direction is +z and the side vector (1,
// 0, 0), so the strip spans x from -1 to 1. The points must differ, or there is no direction to
// build on.
void bb_quad_from_segment(ObjectRec* obj, const Vector3* a, const Vector3* axis_a, float width_a,
                          float back_a, float lift_a, const Vector3* b, const Vector3* axis_b, float width_b,
                          float forward_b, float lift_b, int order) {
  Vector3 d;
  vec_sub(&d, b, a);
  vec_normalize(&d, &d);
  Vector3 side_a;
  Vector3 side_b;
  // The cross product has full length only for a unit axis at right angles to the segment. At 30
  // degrees to it the strip comes out half as wide as asked.
  vec_cross(&side_a, axis_a, &d);
  vec_scale(&side_a, &side_a, width_a / 2.0f);
  vec_cross(&side_b, axis_b, &d);
  vec_scale(&side_b, &side_b, width_b / 2.0f);
  Vector3 pa;
  Vector3 pb;
  vec_add_scaled(&pa, a, axis_a, lift_a);
  // The negative sign makes a positive back_a lengthen the strip behind a, just as forward_b
  // lengthens it past b. On a segment from z 0 to 10, back_a 1 and forward_b 2 give -1 to 12.
  vec_add_scaled(&pa, &pa, &d, -back_a);
  vec_add_scaled(&pb, b, axis_b, lift_b);
  vec_add_scaled(&pb, &pb, &d, forward_b);
  Vector3 a_minus;
  Vector3 a_plus;
  Vector3 b_minus;
  Vector3 b_plus;
  vec_sub(&a_minus, &pa, &side_a);
  vec_add(&a_plus, &pa, &side_a);
  vec_sub(&b_minus, &pb, &side_b);
  vec_add(&b_plus, &pb, &side_b);
  strip_corners(quad(obj).corners, a_minus, a_plus, b_minus, b_plus, order);
}

// Unlike bb_quad_from_segment, the strip lies to one side: one edge runs along the segment and the
// other is displaced by the offsets. These are not normalised, so an offset of (0, 2, 0) with
// scale 3 puts the far edge 6 units away.
void bb_quad_ribbon(ObjectRec* obj, const Vector3* a, const Vector3* offset_a, float scale_a, float back_a,
                    const Vector3* b, const Vector3* offset_b, float scale_b, float forward_b, int order) {
  Vector3 d;
  vec_sub(&d, b, a);
  vec_normalize(&d, &d);
  Vector3 pa;
  Vector3 pb;
  vec_add_scaled(&pa, a, &d, -back_a);
  vec_add_scaled(&pb, b, &d, forward_b);
  Vector3 a_out;
  Vector3 b_out;
  vec_add_scaled(&a_out, &pa, offset_a, scale_a);
  vec_add_scaled(&b_out, &pb, offset_b, scale_b);
  strip_corners(quad(obj).corners, a_out, pa, b_out, pb, order);
}

namespace {

// A rectangle in the local xz plane, in the corner order of quad_rect: corners 0 and 1 are the
// left edge, and +z is the top of the texture. Width 4 and depth 2 give corner 0 at (-2, height,
// 1) and corner 3 at (2, height, -1).
void plane_corners(Vector3 c[4], float width, float depth, float height) {
  const float w = width / 2.0f;
  const float h = depth / 2.0f;
  c[0] = Vector3{-w, height, h};
  c[1] = Vector3{-w, height, -h};
  c[2] = Vector3{w, height, h};
  c[3] = Vector3{w, height, -h};
}

}  // namespace

void bb_quad_plane_up(ObjectRec* obj, const Vector3* position, const Vector3* up, float width, float depth,
                      float turn, float height) {
  // The local corners are written straight into the body and then transformed in place, so the
  // earlier corners are lost. The height is part of the local y, so it shifts the plane along the
  // frame's own y axis rather than the world's.
  Vector3* c = quad(obj).corners;
  plane_corners(c, width, depth, height);
  Matrix4 m;
  mtx_frame_from_up(&m, nullptr, up);
  if (turn != 0.0f) mtx_rotate_y(&m, &m, turn);
  if (position) {
    // Row 3 holds the translation. It is written after the turn so that the position is not
    // rotated with the frame. With a null position the matrix keeps the row it already has.
    m.m[3][0] = position->x;
    m.m[3][1] = position->y;
    m.m[3][2] = position->z;
  }
  bb_place_corners(c, m);
}

void bb_quad_plane(ObjectRec* obj, const Vector3* position, const EulerAngles* angles, float width,
                   float depth) {
  Vector3* c = quad(obj).corners;
  plane_corners(c, width, depth, 0.0f);
  Matrix4 m;
  const Vector3 origin{0.0f, 0.0f, 0.0f};
  // A null position means the origin here, and null angles mean a plain shift with no rotation.
  // The placement goes into the corners only; the quad's stored position and angles are neither
  // read nor changed.
  const Vector3* at = position ? position : &origin;
  if (angles) {
    mtx_from_pos_euler(&m, at, angles);
  } else {
    mtx_translation(&m, at);
  }
  bb_place_corners(c, m);
}

// -------------------------------------------------------- per-corner access

void bb_quad_set_corner(ObjectRec* obj, float x, float y, float z, int corner) {
  // The four fixed-corner setters pass through this one test and write. A bad index is dropped
  // silently, with no sign to the caller.
  if (corner_ok(corner)) quad(obj).corners[corner] = Vector3{x, y, z};
}
void bb_quad_set_corner0(ObjectRec* obj, float x, float y, float z) {
  bb_quad_set_corner(obj, x, y, z, 0);
}
void bb_quad_set_corner1(ObjectRec* obj, float x, float y, float z) {
  bb_quad_set_corner(obj, x, y, z, 1);
}
void bb_quad_set_corner2(ObjectRec* obj, float x, float y, float z) {
  bb_quad_set_corner(obj, x, y, z, 2);
}
void bb_quad_set_corner3(ObjectRec* obj, float x, float y, float z) {
  bb_quad_set_corner(obj, x, y, z, 3);
}
void bb_quad_set_corner_v(ObjectRec* obj, const Vector3* v, int corner) {
  if (v && corner_ok(corner)) quad(obj).corners[corner] = *v;
}
void bb_quad_set_corner0_v(ObjectRec* obj, const Vector3* v) {
  bb_quad_set_corner_v(obj, v, 0);
}
void bb_quad_set_corner1_v(ObjectRec* obj, const Vector3* v) {
  bb_quad_set_corner_v(obj, v, 1);
}
void bb_quad_set_corner2_v(ObjectRec* obj, const Vector3* v) {
  bb_quad_set_corner_v(obj, v, 2);
}
void bb_quad_set_corner3_v(ObjectRec* obj, const Vector3* v) {
  bb_quad_set_corner_v(obj, v, 3);
}
Vector3* bb_quad_corner(ObjectRec* obj, int corner) {
  // The pointer leads to the stored corner, so writing through it edits the quad. With an index
  // from outside, the caller has to test for null first.
  return corner_ok(corner) ? &quad(obj).corners[corner] : nullptr;
}
Vector3* bb_quad_corner0(ObjectRec* obj) {
  return bb_quad_corner(obj, 0);
}
Vector3* bb_quad_corner1(ObjectRec* obj) {
  return bb_quad_corner(obj, 1);
}
Vector3* bb_quad_corner2(ObjectRec* obj) {
  return bb_quad_corner(obj, 2);
}
Vector3* bb_quad_corner3(ObjectRec* obj) {
  return bb_quad_corner(obj, 3);
}

void bb_quad_set_uv(ObjectRec* obj, float u, float v, int corner) {
  // Coordinates belong to corners, not edges, so moving one side of the image takes two calls: the
  // left edge is corners 0 and 1 in the default layout.
  if (corner_ok(corner)) set_pair(quad(obj).uv[corner], u, v);
}
void bb_quad_set_uv_c0(ObjectRec* obj, float u, float v) {
  bb_quad_set_uv(obj, u, v, 0);
}
void bb_quad_set_uv_c1(ObjectRec* obj, float u, float v) {
  bb_quad_set_uv(obj, u, v, 1);
}
void bb_quad_set_uv_c2(ObjectRec* obj, float u, float v) {
  bb_quad_set_uv(obj, u, v, 2);
}
void bb_quad_set_uv_c3(ObjectRec* obj, float u, float v) {
  bb_quad_set_uv(obj, u, v, 3);
}
float* bb_quad_uv(ObjectRec* obj, int corner) {
  // Points at two floats in the body, u and then v.
  return corner_ok(corner) ? quad(obj).uv[corner] : nullptr;
}
float* bb_quad_uv_c0(ObjectRec* obj) {
  return bb_quad_uv(obj, 0);
}
float* bb_quad_uv_c1(ObjectRec* obj) {
  return bb_quad_uv(obj, 1);
}
float* bb_quad_uv_c2(ObjectRec* obj) {
  return bb_quad_uv(obj, 2);
}
float* bb_quad_uv_c3(ObjectRec* obj) {
  return bb_quad_uv(obj, 3);
}

void bb_quad_set_uv2(ObjectRec* obj, float u, float v, int corner) {
  // The second set of coordinates is separate from the first; changing one leaves the other as it
  // was.
  if (corner_ok(corner)) set_pair(quad(obj).uv2[corner], u, v);
}
void bb_quad_set_uv2_c0(ObjectRec* obj, float u, float v) {
  bb_quad_set_uv2(obj, u, v, 0);
}
void bb_quad_set_uv2_c1(ObjectRec* obj, float u, float v) {
  bb_quad_set_uv2(obj, u, v, 1);
}
void bb_quad_set_uv2_c2(ObjectRec* obj, float u, float v) {
  bb_quad_set_uv2(obj, u, v, 2);
}
void bb_quad_set_uv2_c3(ObjectRec* obj, float u, float v) {
  bb_quad_set_uv2(obj, u, v, 3);
}
float* bb_quad_uv2(ObjectRec* obj, int corner) {
  return corner_ok(corner) ? quad(obj).uv2[corner] : nullptr;
}
float* bb_quad_uv2_c0(ObjectRec* obj) {
  return bb_quad_uv2(obj, 0);
}
float* bb_quad_uv2_c1(ObjectRec* obj) {
  return bb_quad_uv2(obj, 1);
}
float* bb_quad_uv2_c2(ObjectRec* obj) {
  return bb_quad_uv2(obj, 2);
}
float* bb_quad_uv2_c3(ObjectRec* obj) {
  return bb_quad_uv2(obj, 3);
}

void bb_quad_set_colour(ObjectRec* obj, uint32_t colour, int corner) {
  if (corner_ok(corner)) quad(obj).colours[corner] = colour;
}
void bb_quad_set_colour0(ObjectRec* obj, uint32_t colour) {
  bb_quad_set_colour(obj, colour, 0);
}
void bb_quad_set_colour1(ObjectRec* obj, uint32_t colour) {
  bb_quad_set_colour(obj, colour, 1);
}
void bb_quad_set_colour2(ObjectRec* obj, uint32_t colour) {
  bb_quad_set_colour(obj, colour, 2);
}
void bb_quad_set_colour3(ObjectRec* obj, uint32_t colour) {
  bb_quad_set_colour(obj, colour, 3);
}
uint32_t bb_quad_colour(ObjectRec* obj, int corner) {
  // A stored colour of 0 and a bad index give the same answer, so the result cannot be used to
  // tell whether the index was valid.
  return corner_ok(corner) ? quad(obj).colours[corner] : 0u;
}
uint32_t bb_quad_colour0(ObjectRec* obj) {
  return bb_quad_colour(obj, 0);
}
uint32_t bb_quad_colour1(ObjectRec* obj) {
  return bb_quad_colour(obj, 1);
}
uint32_t bb_quad_colour2(ObjectRec* obj) {
  return bb_quad_colour(obj, 2);
}
uint32_t bb_quad_colour3(ObjectRec* obj) {
  return bb_quad_colour(obj, 3);
}
void bb_quad_set_colours(ObjectRec* obj, uint32_t colour) {
  // The loop variable is a reference; a plain copy would leave the stored colours unchanged.
  for (uint32_t& c : quad(obj).colours) c = colour;
}
