#include "scene/billboard.h"

#include <gtest/gtest.h>

#include <cstring>

#include "resources/registry.h"
#include "resources/texture_pool.h"
#include "scene/object.h"

namespace {

// The billboard class on its own: the object manager and the registry, no
// device. Enough for the creators, setters and geometry builders.
class BillboardRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    res_init();
    obj_init();
    ASSERT_GT(bb_register_type(), 0);
  }
  void TearDown() override {
    obj_init();
    res_shutdown();
  }

  static void expect_vec(const Vector3* v, float x, float y, float z) {
    ASSERT_NE(v, nullptr);
    EXPECT_FLOAT_EQ(v->x, x);
    EXPECT_FLOAT_EQ(v->y, y);
    EXPECT_FLOAT_EQ(v->z, z);
  }
};

TEST_F(BillboardRecordTest, SpriteDefaultsLayerAndVisibility) {
  ObjectRec* obj = bb_create_sprite(0, nullptr, 0.0f, 2.0f, 0, 0xFF102030u, 3);
  ASSERT_NE(obj, nullptr);
  const BillboardBody* b = bb_body(obj);
  EXPECT_EQ(obj->layer, BB_DEFAULT_LAYER);
  EXPECT_TRUE(obj->flags & OBJ_VISIBLE);
  EXPECT_FALSE(obj->flags & OBJ_ONE_FRAME);
  EXPECT_EQ(b->shape, BB_SHAPE_SPRITE);
  EXPECT_EQ(b->blend, 3);
  EXPECT_EQ(b->depth_func, 3);
  EXPECT_EQ(b->mirror, 0);
  EXPECT_EQ(b->texture, 0);
  EXPECT_FLOAT_EQ(b->shader_u, 1.0f);
  EXPECT_FLOAT_EQ(b->shader_v, 0.0f);
  expect_vec(bb_sprite_position(obj), 0, 0, 0);
  EXPECT_FLOAT_EQ(bb_sprite_width(obj), 2.0f);
  EXPECT_FLOAT_EQ(bb_sprite_height(obj), 2.0f);
  EXPECT_FLOAT_EQ(bb_sprite_anchor_x(obj), 0.5f);
  EXPECT_FLOAT_EQ(bb_sprite_scale_y(obj), 1.0f);
  EXPECT_EQ(bb_sprite_colour(obj), 0xFF102030u);
  // An image without a record gives the whole texture and no texture.
  EXPECT_FLOAT_EQ(bb_sprite_uv_left(obj), 0.0f);
  EXPECT_FLOAT_EQ(bb_sprite_uv_bottom(obj), 1.0f);
  EXPECT_FLOAT_EQ(bb_sprite_uv2_right(obj), 0.0f);

  ObjectRec* once = bb_create_sprite_offset(0, nullptr, 0.0f, 1.0f, 0, 0xFFFFFFFFu, 1, 2.0f);
  ASSERT_NE(once, nullptr);
  EXPECT_TRUE(once->flags & OBJ_ONE_FRAME);
  EXPECT_FLOAT_EQ(bb_sprite_depth_offset(once), 2.0f);
}

TEST_F(BillboardRecordTest, HeaderSettersClampAndBound) {
  ObjectRec* obj = bb_create_sprite(0, nullptr, 0.0f, 1.0f, 0, 0xFFFFFFFFu, 1);
  BillboardBody* b = bb_body(obj);

  struct DepthCase {
    float offset, bias;
  };
  for (const DepthCase& c : {DepthCase{-3, -9}, DepthCase{0, 0}, DepthCase{2, 4}, DepthCase{-2, -4}}) {
    bb_sprite_set_depth_offset(obj, c.offset);
    EXPECT_FLOAT_EQ(b->sprite.depth_bias, c.bias) << c.offset;
  }

  uint8_t params[100];
  for (int i = 0; i < 100; ++i) params[i] = static_cast<uint8_t>(i + 1);
  const uint8_t guard = obj->body[offsetof(BillboardBody, texture)];
  bb_set_shader(obj, 5, params, 100);
  EXPECT_EQ(b->shader_mode, 5);
  EXPECT_EQ(std::memcmp(b->shader_params, params, BB_SHADER_PARAMS_SIZE), 0);
  EXPECT_EQ(obj->body[offsetof(BillboardBody, texture)], guard);  // no byte past the 40

  uint8_t other[40] = {};
  bb_set_shader(obj, 6, other, 0);  // the mode only
  EXPECT_EQ(b->shader_mode, 6);
  EXPECT_EQ(b->shader_params[0], 1);
  bb_set_shader(obj, 7, other, -8);  // a negative length copies nothing
  EXPECT_EQ(b->shader_mode, 7);
  EXPECT_EQ(b->shader_params[0], 1);

  bb_set_shader_v(obj, 1.5f);
  EXPECT_FLOAT_EQ(b->shader_v, 1.0f);
  bb_set_shader_v(obj, -2.0f);
  EXPECT_FLOAT_EQ(b->shader_v, 0.0f);
  bb_set_shader_u(obj, 7.5f);
  EXPECT_FLOAT_EQ(b->shader_u, 7.5f);

  bb_set_blend(obj, 0x107);  // low 8 bits
  EXPECT_EQ(b->blend, 7);
  bb_set_depth_func(obj, 7);
  bb_set_mirror(obj, 1);
  EXPECT_EQ(b->depth_func, 7);
  EXPECT_EQ(b->mirror, 1);
  bb_set_texture(obj, 12);
  bb_set_texture2(obj, 13);
  EXPECT_EQ(bb_texture(obj), 12);
  EXPECT_EQ(bb_texture2(obj), 13);
}

TEST_F(BillboardRecordTest, ShapesShareTheSpriteDefaults) {
  // A new beam keeps what the sprite defaults wrote into the shared bytes.
  ObjectRec* beam = bb_create_beam(0, nullptr, nullptr, 0.0f, 0xFF0000FFu, 0xFF00FF00u, 0, 1);
  ASSERT_NE(beam, nullptr);
  EXPECT_EQ(bb_body(beam)->shape, BB_SHAPE_BEAM);
  expect_vec(bb_beam_start(beam), 0, 0, 0);
  expect_vec(bb_beam_end(beam), 1, 1, 0);
  EXPECT_EQ(bb_beam_start_colour(beam), 0xFF0000FFu);
  EXPECT_EQ(bb_beam_end_colour(beam), 0xFF00FF00u);

  ObjectRec* fresh = obj_create(0);
  obj_set_class(fresh, bb_type_id());
  bb_beam_init(fresh);
  EXPECT_FLOAT_EQ(bb_beam_width(fresh), 1.0f);
  EXPECT_FLOAT_EQ(bb_beam_cap(fresh), 0.0f);
  EXPECT_FLOAT_EQ(bb_beam_uv_right(fresh), 1.0f);
  EXPECT_FLOAT_EQ(bb_beam_uv_bottom(fresh), 1.0f);

  ObjectRec* quad = bb_create_quad_empty(0, 0, 1);
  ASSERT_NE(quad, nullptr);
  expect_vec(bb_quad_corner0(quad), 0, 0, 0);
  expect_vec(bb_quad_corner1(quad), 1, 1, 0);
  expect_vec(bb_quad_corner2(quad), 0, 0, 0);
  expect_vec(bb_quad_corner3(quad), 1, 1, 0);
  expect_vec(bb_quad_scale(quad), 1, 1, 1);
  EXPECT_FLOAT_EQ(bb_quad_uv_c1(quad)[1], 1.0f);  // (0, 1): transposed against the beam
  EXPECT_FLOAT_EQ(bb_quad_uv_c2(quad)[0], 1.0f);
  EXPECT_EQ(bb_quad_colour3(quad), 0xFFFFFFFFu);
}

TEST_F(BillboardRecordTest, AtlasCellsPerShape) {
  const ResourceId tex = tex_create("atlas", "sheet", 64, 64, 0);
  ASSERT_GT(tex, 0);
  const ResourceId image = tex_image_create("atlas", "cell", 0.25f, 0.5f, 0.125f, 0.25f, "sheet");
  ASSERT_GT(image, 0);

  ObjectRec* s = bb_create_sprite(0, nullptr, 0.0f, 1.0f, image, 0xFFFFFFFFu, 1);
  EXPECT_EQ(bb_texture(s), tex);
  EXPECT_FLOAT_EQ(bb_sprite_uv_left(s), 0.25f);
  EXPECT_FLOAT_EQ(bb_sprite_uv_top(s), 0.5f);
  EXPECT_FLOAT_EQ(bb_sprite_uv_right(s), 0.375f);
  EXPECT_FLOAT_EQ(bb_sprite_uv_bottom(s), 0.75f);
  bb_sprite_set_cell2(s, image);
  EXPECT_EQ(bb_texture2(s), tex);
  EXPECT_FLOAT_EQ(bb_sprite_uv2_right(s), 0.375f);

  ObjectRec* b = bb_create_beam(0, nullptr, nullptr, 1.0f, 0, 0, image, 1);
  const BillboardBeam& bm = bb_body(b)->beam;
  EXPECT_FLOAT_EQ(bm.uv[1][0], 0.375f);  // (u + du, v)
  EXPECT_FLOAT_EQ(bm.uv[1][1], 0.5f);
  EXPECT_FLOAT_EQ(bm.uv[2][0], 0.25f);  // (u, v + dv)
  EXPECT_FLOAT_EQ(bm.uv[2][1], 0.75f);

  ObjectRec* q = bb_create_quad_empty(0, image, 1);
  EXPECT_FLOAT_EQ(bb_quad_uv_c1(q)[0], 0.25f);  // (u, v + dv)
  EXPECT_FLOAT_EQ(bb_quad_uv_c1(q)[1], 0.75f);
  EXPECT_FLOAT_EQ(bb_quad_uv_c2(q)[0], 0.375f);  // (u + du, v)
  EXPECT_FLOAT_EQ(bb_quad_uv_c2(q)[1], 0.5f);
}

TEST_F(BillboardRecordTest, CornerIndicesOutsideTheQuadAreIgnored) {
  ObjectRec* q = bb_create_quad_empty(0, 0, 1);
  const uint8_t before_user = q->user[0];
  for (int corner : {-1, 4, 1000}) {
    bb_quad_set_corner(q, 9, 9, 9, corner);
    bb_quad_set_uv(q, 9, 9, corner);
    bb_quad_set_uv2(q, 9, 9, corner);
    bb_quad_set_colour(q, 0x12345678u, corner);
    EXPECT_EQ(bb_quad_corner(q, corner), nullptr);
    EXPECT_EQ(bb_quad_uv(q, corner), nullptr);
    EXPECT_EQ(bb_quad_colour(q, corner), 0u);
  }
  EXPECT_EQ(q->user[0], before_user);
  expect_vec(bb_quad_corner3(q), 1, 1, 0);
  bb_quad_set_corner(q, 4, 5, 6, 2);
  expect_vec(bb_quad_corner2(q), 4, 5, 6);
  bb_quad_set_colours(q, 0xFF00FF00u);
  EXPECT_EQ(bb_quad_colour(q, 1), 0xFF00FF00u);
}

TEST_F(BillboardRecordTest, GeometryBuilders) {
  ObjectRec* q = bb_create_quad_empty(0, 0, 1);
  const Vector3 origin{0, 0, 0};
  bb_quad_plane(q, &origin, nullptr, 2.0f, 4.0f);
  expect_vec(bb_quad_corner0(q), -1, 0, 2);
  expect_vec(bb_quad_corner1(q), -1, 0, -2);
  expect_vec(bb_quad_corner2(q), 1, 0, 2);
  expect_vec(bb_quad_corner3(q), 1, 0, -2);

  // A plane laid with the up axis along +z and moved: the height goes along z.
  const Vector3 up{0, 0, 1};
  const Vector3 at{10, 0, 0};
  bb_quad_plane_up(q, &at, &up, 2.0f, 2.0f, 0.0f, 3.0f);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(bb_quad_corner(q, i)->z, 3.0f, 1e-5f) << i;

  // A segment along x, widened along the cross product of the axis and the direction.
  const Vector3 a{0, 0, 0};
  const Vector3 b{4, 0, 0};
  const Vector3 axis{0, 1, 0};
  bb_quad_from_segment(q, &a, &axis, 2.0f, 1.0f, 0.0f, &b, &axis, 2.0f, 1.0f, 0.0f, 1);
  expect_vec(bb_quad_corner0(q), -1, 0, 1);
  expect_vec(bb_quad_corner1(q), -1, 0, -1);
  expect_vec(bb_quad_corner2(q), 5, 0, 1);
  expect_vec(bb_quad_corner3(q), 5, 0, -1);
  bb_quad_from_segment(q, &a, &axis, 2.0f, 0.0f, 0.0f, &b, &axis, 2.0f, 0.0f, 0.0f, 0);
  expect_vec(bb_quad_corner1(q), 4, 0, 1);
  expect_vec(bb_quad_corner2(q), 0, 0, -1);

  const Vector3 off{0, 1, 0};
  bb_quad_ribbon(q, &a, &off, 2.0f, 0.0f, &b, &off, 3.0f, 0.0f, 0);
  expect_vec(bb_quad_corner0(q), 0, 2, 0);
  expect_vec(bb_quad_corner1(q), 4, 3, 0);
  expect_vec(bb_quad_corner2(q), 0, 0, 0);
  expect_vec(bb_quad_corner3(q), 4, 0, 0);

  // Baking places the corners once: scale, then rotation, then translation.
  const Vector3 pos{1, 2, 3};
  const Vector3 scale{2, 1, 1};
  bb_quad_plane(q, &origin, nullptr, 2.0f, 4.0f);
  bb_quad_set_placement(q, &pos, nullptr);
  bb_quad_set_scale(q, &scale);
  bb_quad_set_transformed(q, 1);
  bb_quad_bake_transform(q);
  EXPECT_EQ(bb_quad_transformed(q), 0);
  expect_vec(bb_quad_corner0(q), -1, 2, 5);
  expect_vec(bb_quad_corner3(q), 3, 2, 1);
}

}  // namespace
