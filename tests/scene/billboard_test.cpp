#include "scene/billboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "math/vector.h"
#include "render/states.h"
#include "render/vertex_arrays.h"
#include "resources/registry.h"
#include "resources/texture_pool.h"
#include "scene/light.h"
#include "scene/model3d.h"
#include "scene/model_draw.h"
#include "scene/object.h"
#include "support/engine3d_fixture.h"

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

TEST_F(BillboardRecordTest, EveryCreatorAnswersNullWhenThePoolIsFull) {
  int made = 0;
  while (obj_create(0)) ++made;
  ASSERT_EQ(made, OBJ_POOL_SIZE);
  const Vector3 p{1, 2, 3};
  const Vector3 corners[4] = {p, p, p, p};
  EXPECT_EQ(bb_create_sprite(0, &p, 0.0f, 1.0f, 0, 0xFFFFFFFFu, 1), nullptr);
  EXPECT_EQ(bb_create_sprite_offset(0, &p, 0.0f, 1.0f, 0, 0xFFFFFFFFu, 1, 2.0f), nullptr);
  EXPECT_EQ(bb_create_beam(0, &p, &p, 1.0f, 0, 0, 0, 1), nullptr);
  EXPECT_EQ(bb_create_beam_once(0, &p, &p, 1.0f, 0, 0, 0, 1), nullptr);
  EXPECT_EQ(bb_create_quad(0, &p, &p, &p, &p, 0, 0, 0, 0, 0, 1), nullptr);
  EXPECT_EQ(bb_create_quad_array(0, corners, 0, 1), nullptr);
  EXPECT_EQ(bb_create_quad_empty(0, 0, 1), nullptr);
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

// ---- the batch draw, on the whole engine and the software device ------------------

using engine3d_test::Engine3DTest;

class BillboardDrawTest : public Engine3DTest {
 protected:
  void SetUp() override {
    Engine3DTest::SetUp();
    ASSERT_EQ(bb_type_id(), 7);
    // Fog far behind everything, so that fogged billboards keep their colour.
    env_set_fog_start(0, 1000.0f);
    env_set_fog_end(0, 2000.0f);
  }

  // Draws one run inside a 3D pass of view 0, recording the device calls.
  void draw_run(std::vector<ObjectRec*> run, void (*overrides)() = nullptr) {
    d3d9_test_record_calls(dev(), true);
    d3d9_test_clear_calls(dev());
    r3d_begin_view(0, 0);
    if (overrides) overrides();
    bb_reset_counters();
    bb_draw_batch(run.data(), static_cast<int>(run.size()));
    r3d_end_view();
    d3d9_test_record_calls(dev(), false);
  }

  std::vector<uint64_t> draws() {
    std::vector<uint64_t> out;
    for (const D3D9Call& c : d3d9_test_calls(dev()))
      if (c.kind == D3D9CallKind::Draw) {
        EXPECT_EQ(c.type, static_cast<uint32_t>(D3DPT_TRIANGLELIST));
        out.push_back(c.value);
      }
    return out;
  }

  // The last value a render state was set to in the recorded calls, before
  // the first draw or in all of them.
  uint32_t last_state(D3DRENDERSTATETYPE state, bool before_draw = false) {
    uint32_t v = 0xDEADBEEFu;
    for (const D3D9Call& c : d3d9_test_calls(dev())) {
      if (before_draw && c.kind == D3D9CallKind::Draw) break;
      if (c.kind == D3D9CallKind::SetRenderState && c.index == static_cast<uint32_t>(state)) v = c.value;
    }
    return v;
  }

  static ObjectRec* sprite_at(float x, float y, float z) {
    const Vector3 p{x, y, z};
    return bb_create_sprite(kGroup, &p, 0.0f, 1.0f, 0, 0xFFFFFFFFu, 1);
  }

  static void expect_vertex(int i, float x, float y, float z) {
    const WorldVertex& v = gres_world_vertices()[i];
    EXPECT_NEAR(v.x, x, 1e-4f) << "vertex " << i;
    EXPECT_NEAR(v.y, y, 1e-4f) << "vertex " << i;
    EXPECT_NEAR(v.z, z, 1e-4f) << "vertex " << i;
  }
};

TEST_F(BillboardDrawTest, EqualStateRunsDrawInBatchesOfFourThousandAndNinetySixQuads) {
  ObjectRec* s = sprite_at(0, 0, 0);
  draw_run(std::vector<ObjectRec*>(4096, s));
  EXPECT_EQ(draws(), std::vector<uint64_t>{8192});
  EXPECT_EQ(bb_draw_calls(), 1);
  EXPECT_EQ(bb_objects_drawn(), 4096);
  // The object pool holds 4096, so no run is longer; a longer one is cut at
  // the shared array's end instead of overrunning it.
  draw_run(std::vector<ObjectRec*>(5000, s));
  EXPECT_EQ(draws(), std::vector<uint64_t>{8192});
  EXPECT_EQ(bb_objects_drawn(), 4096);

  // Alternating blends: one draw per billboard.
  ObjectRec* additive = sprite_at(0, 0, 0);
  bb_set_blend(additive, 3);
  draw_run({s, additive, s, additive});
  EXPECT_EQ(draws().size(), 4u);
}

TEST_F(BillboardDrawTest, PremultipliedOverrideDrawsBlendSevenWithoutFog) {
  ObjectRec* s = sprite_at(0, 0, 0);
  draw_run({s});
  EXPECT_EQ(last_state(D3DRS_FOGENABLE, true), 1u);  // blend 1 is fogged
  DWORD src = 0, dest = 0;
  gfx_blend_factors(7, &src, &dest);
  draw_run({s}, [] { r3d_set_premultiplied(1); });
  EXPECT_EQ(last_state(D3DRS_SRCBLEND, true), src);
  EXPECT_EQ(last_state(D3DRS_DESTBLEND, true), dest);
  EXPECT_EQ(last_state(D3DRS_FOGENABLE, true), 0u);
  // Afterwards the blend pair is back at blend 1.
  EXPECT_EQ(last_state(D3DRS_SRCBLEND), static_cast<uint32_t>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(last_state(D3DRS_DESTBLEND), static_cast<uint32_t>(D3DBLEND_INVSRCALPHA));
  EXPECT_EQ(last_state(D3DRS_ALPHATESTENABLE), 0u);
}

TEST_F(BillboardDrawTest, MirrorPassDrawsOnlyMirroredBillboards) {
  ObjectRec* plain = sprite_at(0, 0, 0);
  ObjectRec* mirrored = sprite_at(0, 0, 0);
  bb_set_mirror(mirrored, 1);
  draw_run({plain, mirrored});
  EXPECT_EQ(bb_objects_drawn(), 2);
  draw_run({plain, mirrored}, [] { r3d_set_mirror_pass(1); });
  EXPECT_EQ(bb_objects_drawn(), 1);
}

TEST_F(BillboardDrawTest, SortedFarToNearWithTheDepthBias) {
  // The camera looks from (0, 0, -10) towards +z.
  ObjectRec* near_one = sprite_at(0, 0, -2);
  ObjectRec* far_one = sprite_at(0, 0, 3);
  draw_run({near_one, far_one});
  expect_vertex(0, -0.5f, -0.5f, 3);  // the far one first, bottom-left corner
  expect_vertex(4, -0.5f, -0.5f, -2);

  // Pushed 2 units along the view ray: drawn at z = 1, sorted as if 4
  // farther in squared distance than it is. Pulled 2: the opposite.
  bb_sprite_set_depth_offset(near_one, 2.0f);
  draw_run({near_one});
  expect_vertex(0, -0.5f, -0.5f, 0);
  EXPECT_FLOAT_EQ(mdraw_scratch_dist(near_one), 64.0f + 4.0f);
  bb_sprite_set_depth_offset(near_one, -2.0f);
  draw_run({near_one});
  expect_vertex(0, -0.5f, -0.5f, -4);
  EXPECT_FLOAT_EQ(mdraw_scratch_dist(near_one), 64.0f - 4.0f);
}

TEST_F(BillboardDrawTest, SpriteAnchorRotationAndShading) {
  ObjectRec* s = sprite_at(1, 2, 0);
  bb_sprite_set_size(s, 4.0f, 2.0f);
  bb_sprite_set_anchor(s, 0.0f, 0.0f);
  bb_sprite_set_angle(s, 1.5707964f);
  draw_run({s});
  // Corners (0, 0), (4, 0), (0, 2), (4, 2) turned to (y, -x).
  expect_vertex(0, 1, 2, 0);
  expect_vertex(1, 1, -2, 0);
  expect_vertex(2, 3, 2, 0);
  expect_vertex(3, 3, -2, 0);

  // An angle below the epsilon leaves the corners, not the shading normals.
  bb_sprite_set_angle(s, 0.000001f);
  bb_sprite_set_shaded(s, 1);
  bb_sprite_set_colour(s, 0x80FFFFFFu);
  draw_run({s});
  expect_vertex(3, 5, 4, 0);
  // Each corner is lit by the view's light along its corner normal, turned
  // into the world by the camera (which looks along +z, up +y).
  Vector3 light;
  vec_normalize(&light, env_light_dir(0));
  const float k = 0.57735026f;
  const float normals[4][2] = {{k, k}, {-k, k}, {k, -k}, {-k, -k}};
  for (int i = 0; i < 4; ++i) {
    const float lit = std::max(0.25f, light.x * normals[i][0] + light.y * normals[i][1] + light.z * k);
    const uint32_t c = gres_world_vertices()[i].colour;
    EXPECT_EQ(c >> 24, 0x80u) << i;
    EXPECT_NEAR(static_cast<int>((c >> 16) & 0xFF), static_cast<int>(lit * 255.0f), 1) << i;
    EXPECT_EQ((c >> 16) & 0xFF, c & 0xFF) << i;
  }
}

TEST_F(BillboardDrawTest, BeamStripsAndTheirDegenerateDirection) {
  const Vector3 a{-3, 0, 0}, b{3, 0, 0};
  ObjectRec* beam = bb_create_beam(kGroup, &a, &b, 4.0f, 0xFFFF0000u, 0xFF0000FFu, 0, 1);
  bb_beam_set_cap(beam, 0.0f);
  draw_run({beam});
  // A strip 2 units wide: 1 to each side of the line, along the camera's up axis.
  expect_vertex(0, -3, 1, 0);
  expect_vertex(1, 3, 1, 0);
  expect_vertex(2, -3, -1, 0);
  expect_vertex(3, 3, -1, 0);
  EXPECT_EQ(gres_world_vertices()[1].colour, 0xFF0000FFu);

  // End points along the view ray project onto one point: direction (1, 0).
  bb_beam_set_start(beam, 0, 0, 0);
  bb_beam_set_end(beam, 0, 0, 5);
  draw_run({beam});
  expect_vertex(0, 0, 1, 0);
  expect_vertex(3, 0, -1, 5);

  // The cap reaches cap / 4 beyond each end.
  bb_beam_set_start(beam, -3, 0, 0);
  bb_beam_set_end(beam, 3, 0, 0);
  bb_beam_set_cap(beam, 4.0f);
  draw_run({beam});
  expect_vertex(0, -4, 1, 0);
  expect_vertex(1, 4, 1, 0);
}

TEST_F(BillboardDrawTest, QuadsPlacedAndCulledWithTheirScale) {
  const Vector3 c[4] = {{-2, 0, 0}, {0, 2, 0}, {0, -2, 0}, {2, 0, 0}};
  ObjectRec* q = bb_create_quad_array(kGroup, c, 0, 1);
  // Centred 13 units right, 2.12 outside the right plane: radius 2 culls it,
  // twice that does not.
  const Vector3 pos{13, 0, 0};
  bb_quad_set_position(q, &pos);
  bb_quad_set_transformed(q, 1);
  draw_run({q});
  EXPECT_EQ(bb_objects_drawn(), 0);
  const Vector3 scale{2, 1, 1};
  bb_quad_set_scale(q, &scale);
  draw_run({q});
  EXPECT_EQ(bb_objects_drawn(), 1);
  expect_vertex(0, 9, 0, 0);

  // Baking the placement gives the corners the transformed draw wrote.
  WorldVertex drawn[4];
  std::memcpy(drawn, gres_world_vertices(), sizeof drawn);
  bb_quad_bake_transform(q);
  EXPECT_EQ(bb_quad_transformed(q), 0);
  draw_run({q});
  for (int i = 0; i < 4; ++i) expect_vertex(i, drawn[i].x, drawn[i].y, drawn[i].z);

  // A turned quad is culled where it is drawn: corners behind the camera,
  // turned half round about the vertical axis, lie in front of it.
  const Vector3 behind[4] = {{-1, 0, -31}, {-1, 1, -29}, {1, 0, -31}, {1, 1, -29}};
  ObjectRec* turned = bb_create_quad_array(kGroup, behind, 0, 1);
  const EulerAngles half_turn{0, 3.14159265f, 0};
  bb_quad_set_angles(turned, &half_turn);
  bb_quad_set_transformed(turned, 1);
  draw_run({turned});
  EXPECT_EQ(bb_objects_drawn(), 1);
  expect_vertex(0, 1, 0, 31);
}

TEST_F(BillboardDrawTest, FootprintOfAScreenFillingSprite) {
  // At 10 units a 90-degree view is 20 units wide.
  ObjectRec* s = sprite_at(0, 0, 0);
  bb_sprite_set_size(s, 20.0f, 20.0f);
  float l, t, r, b;
  bb_sprite_project_rect(s, 0, 0, 1, 0, 0, &l, &t, &r, &b);
  EXPECT_NEAR(l, 0.0f, 1e-5f);
  EXPECT_NEAR(t, 0.0f, 1e-5f);
  EXPECT_NEAR(r, 1.0f, 1e-5f);
  EXPECT_NEAR(b, 1.0f, 1e-5f);
  bb_sprite_project_uv(s, 0, 0, 1, 1, 0);
  EXPECT_NEAR(bb_sprite_uv_left(s), 1.0f, 1e-5f);
  EXPECT_NEAR(bb_sprite_uv_right(s), 0.0f, 1e-5f);

  const Vector3 a{-5, 0, 0}, e{5, 0, 0};
  ObjectRec* beam = bb_create_beam(kGroup, &a, &e, 4.0f, 0, 0, 0, 1);
  bb_beam_set_cap(beam, 0.0f);
  Vector3 one[4], two[4];
  bb_beam_project_corners(beam, one, 0, 0, 1.0f);
  bb_beam_project_corners(beam, two, 0, 0, 2.0f);
  EXPECT_NEAR(one[0].x, 0.25f, 1e-5f);  // x = -5 of 20 units from the centre
  EXPECT_NEAR(one[0].y, 0.45f, 1e-5f);  // 1 unit up
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(two[i].x - 0.5f, (one[i].x - 0.5f) * 2.0f, 1e-5f) << i;
    EXPECT_NEAR(two[i].y - 0.5f, (one[i].y - 0.5f) * 2.0f, 1e-5f) << i;
  }
  bb_beam_project_uv(beam, 0, 0, 1.0f);
  EXPECT_NEAR(bb_beam_uv_left(beam), one[0].x, 1e-6f);
  EXPECT_NEAR(bb_beam_uv_bottom(beam), one[3].y, 1e-6f);
}

TEST_F(BillboardDrawTest, AtlasCellsPerShape) {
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

}  // namespace
