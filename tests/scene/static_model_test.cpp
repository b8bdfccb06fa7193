// Static model objects on the whole engine and the software device: their
// settings, the draw order, levels of detail, culling, billboards and the
// binder and world-transform rules of the per-model draw.
#include "scene/static_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "math/matrix.h"
#include "render/texture.h"
#include "resources/model_pool.h"
#include "resources/texture_pool.h"
#include "scene/billboard.h"
#include "scene/collision_world.h"
#include "support/collision_fixtures.h"
#include "support/engine3d_fixture.h"
#include "support/resources_fixtures.h"

namespace {

void room_for_models(RegistryCapacities* caps) {
  *caps = large_capacities();
  caps->models = caps->subsets = 32;
  caps->coll_data = 1 << 16;
}

class StaticModels : public engine3d_test::Engine3DTest {
 protected:
  void SetUp() override {
    res_set_boot_hook(room_for_models);
    Engine3DTest::SetUp();
  }
  void TearDown() override {
    Engine3DTest::TearDown();
    res_set_boot_hook(nullptr);
  }
  // The unit cube of the model pool, with every vertex in one colour when
  // colour is not 0 (a format with vertex colours), under the name flags.
  ResourceId cube(const char* name, uint32_t colour = 0, uint32_t flags = 0) {
    MeshDesc d = *mdl_cube_tables();
    colours_.emplace_back(36, colour);
    if (colour) d.colors = colours_.back().data();
    return mdl_create("t", name, &d, flags);
  }
  // A static object of the cube scaled by side at (x, y, z), unlit.
  ObjectRec* place(ResourceId model, float side, float x, float y, float z, int layer = 50) {
    Matrix4 m;
    mtx_identity(&m);
    m.m[0][0] = m.m[1][1] = m.m[2][2] = side;
    m.m[3][0] = x;
    m.m[3][1] = y;
    m.m[3][2] = z;
    ObjectRec* obj = mobj_create(kGroup, &m, model, layer);
    mobj_set_lighting(obj, 0);
    return obj;
  }
  // A 1 x 1 texture of one colour.
  ResourceId texel(const char* name, uint32_t argb) {
    const ResourceId id = tex_create("t", name, 1, 1, 0);
    tex_write_pixels(id, 0, 0, 1, 1, &argb);
    return id;
  }
  std::vector<std::vector<uint32_t>> colours_;
};

}  // namespace

TEST_F(StaticModels, AttachDefaultsLodRowsShaderParametersAndRenderWord) {
  const ResourceId a = cube("a"), b = cube("b"), normal_mapped = cube("n", 0, 1);
  ASSERT_NE(a, 0);
  ASSERT_NE(normal_mapped, 0);
  ObjectRec* obj = mobj_create(kGroup, nullptr, a, 47);
  ASSERT_NE(obj, nullptr);
  EXPECT_TRUE(mobj_is_static(obj));
  // The engine's class order: custom draw 8, animated 9, static 10, mesh list 11.
  EXPECT_EQ(r3d_custom_class(), 8);
  EXPECT_EQ(mobj_type_id(), 10);
  EXPECT_EQ(obj->layer, 47);
  EXPECT_NE(obj->flags & OBJ_VISIBLE, 0u);
  StaticModelBody* body = mobj_body(obj);
  EXPECT_EQ(body->render_flags, mrf::kDefault);
  EXPECT_EQ(body->head.material_is_default, 1);
  EXPECT_EQ(body->head.shader_scalar, 1.0f);
  EXPECT_EQ(body->collision, nullptr);

  struct LodCase {
    MdrawLodRow in[2];
    MdrawLodRow out[2];
    int shader;
  };
  const LodCase lods[] = {
      {{{a, 100.0f}, {b, 25.0f}}, {{b, 25.0f}, {a, 100.0f}}, 0},
      {{{0, 5.0f}, {b, 9.0f}}, {{b, 9.0f}, {0, 0.0f}}, 0},
      {{{a, 4.0f}, {b, 4.0f}}, {{a, 4.0f}, {b, 4.0f}}, 0},  // equal thresholds keep their order
      {{{normal_mapped, 0.0f}, {0, 0.0f}}, {{normal_mapped, 0.0f}, {0, 0.0f}}, 2},
  };
  for (const LodCase& c : lods) {
    mobj_set_lods(obj, c.in);
    for (int r = 0; r < 2; ++r) {
      EXPECT_EQ(body->lods[r].model, c.out[r].model);
      EXPECT_EQ(body->lods[r].threshold, c.out[r].threshold);
    }
    EXPECT_EQ(body->head.shader_id, c.shader);
  }
  mobj_set_lods(obj, nullptr);  // changes nothing
  EXPECT_EQ(mobj_lod_model(obj), normal_mapped);

  // Parameters: at most the record's 40 bytes; 0 or a negative length keeps them.
  uint8_t params[64];
  for (int i = 0; i < 64; ++i) params[i] = static_cast<uint8_t>(i + 1);
  mobj_set_shader(obj, 3, params, 64);
  EXPECT_EQ(body->head.shader_id, 3);
  EXPECT_EQ(std::memcmp(body->head.shader_params, params, 40), 0);
  const uint8_t zeros[64] = {};
  mobj_set_shader(obj, 1, zeros, 0);
  mobj_set_shader(obj, 1, zeros, -8);
  EXPECT_EQ(body->head.shader_params[39], 40);
  mobj_reset_shader(obj);
  EXPECT_EQ(body->head.shader_id, 2);

  // Each setter replaces only its field, masked to the field's width.
  body->render_flags = 0;
  mobj_set_blend(obj, 0x3F);
  mobj_set_billboard(obj, 9);
  mobj_set_fill(obj, 7);
  mobj_set_zwrite(obj, 5);
  EXPECT_EQ(body->render_flags, (0x1Fu << 7) | (1u << 15) | (3u << 27) | mrf::kZWrite);
  mobj_set_zwrite(obj, 0);
  mobj_set_blend(obj, 0);
  EXPECT_EQ(body->render_flags, (1u << 15) | (3u << 27));

  mobj_set_ambient(obj, 0xFFFFFFFF);
  EXPECT_EQ(body->head.material_is_default, 0);
  mobj_set_material(obj, 0x00FFFFFF, 0xFFFFFFFF, 0, 0, 0.0f, 1.0f);
  EXPECT_EQ(body->head.material_is_default, 1);
}

// Opaque objects in state-key order (higher shader ids first), then the
// depth-sorted ones and then those without z-write, each far to near; an
// object without a model, or culled, takes no place.
TEST_F(StaticModels, DrawOrderAndWhatIsLeftOut) {
  const ResourceId m = cube("m");
  ObjectRec* opaque_low = place(m, 1, -3, 0, 0);
  ObjectRec* opaque_high = place(m, 1, 3, 0, 0);
  mobj_set_shader(opaque_high, 1, nullptr, 0);
  ObjectRec* sorted_near = place(m, 1, 0, 2, -2);
  ObjectRec* sorted_far = place(m, 1, 0, 2, 4);
  mobj_set_depth_sorted(sorted_near, 1);
  mobj_set_depth_sorted(sorted_far, 1);
  ObjectRec* nozw_near = place(m, 1, 0, -2, -3);
  ObjectRec* nozw_far = place(m, 1, 0, -2, 5);
  mobj_set_zwrite(nozw_near, 0);
  mobj_set_zwrite(nozw_far, 0);
  place(0, 1, 0, 0, 0);    // no model
  place(m, 1, 0, 0, -20);  // behind the camera
  place(m, 1, 0, 0, 500);  // past the far distance
  frame();
  ObjectRec* const expected[] = {opaque_high, opaque_low, sorted_far, sorted_near, nozw_far, nozw_near};
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(mdraw_cull_list()[i], expected[i]) << i;
  EXPECT_EQ(mobj_body(nozw_near)->current_model, m);
  // The culled objects still picked their model; the draw skipped them.
  EXPECT_EQ(mdraw_state_key(mrf::kDefault, 1) >> 18, 1u);
}

TEST_F(StaticModels, LevelOfDetailFollowsTheSquaredEyeDistance) {
  const ResourceId red = cube("red", 0xFFFF0000u), green = cube("green", 0xFF00FF00u);
  ObjectRec* obj = place(red, 4, 0, 0, 0);
  // From 12 units away (144 squared) on, the green model.
  const MdrawLodRow rows[2] = {{green, 144.0f}, {red, 0.0f}};
  mobj_set_lods(obj, rows);
  frame();
  EXPECT_EQ(pixel(32, 32), 0xFFFF0000u);  // 10 units from the eye
  Matrix4* world = mobj_world_matrix(obj);
  world->m[3][2] = 3.0f;  // 13 units
  frame();
  EXPECT_EQ(pixel(32, 32), 0xFF00FF00u);
  // In a shadow or mirror pass the forced model would be drawn instead; the
  // normal pass keeps the pick.
  mobj_set_forced_lod(obj, red);
  frame();
  EXPECT_EQ(pixel(32, 32), 0xFF00FF00u);
  // Out of the frustum: nothing drawn.
  world->m[3][0] = 40.0f;
  frame();
  EXPECT_EQ(pixel(32, 32), 0xFF000000u);
}

// Two models of different vertex formats drawn with equal states: the
// second must be drawn through its own format, not the first one's, also
// under a shader id the shader table has no row for.
TEST_F(StaticModels, AVertexFormatChangeRebindsTheFormat) {
  const ResourceId plain = cube("plain"), coloured = cube("coloured", 0xFF0000FFu);
  ObjectRec* left = place(plain, 2, -4, 0, 0);
  ObjectRec* right = place(coloured, 2, 4, 0, 0);
  mobj_set_texture_override(right, 0);
  for (int shader : {0, 5}) {
    SCOPED_TRACE(shader);
    mobj_set_shader(left, shader, nullptr, 0);
    mobj_set_shader(right, shader, nullptr, 0);
    frame();
    EXPECT_EQ(pixel(19, 32), 0xFFFFFFFFu);  // untextured, unlit: white
    EXPECT_EQ(pixel(45, 32), 0xFF0000FFu);
  }
}

// A normal-mapped model asks for shader 2, which the device cannot run: the
// fixed-function draw must still see each object's own world transform.
TEST_F(StaticModels, EveryObjectDrawsAtItsOwnMatrixWhateverItsShader) {
  const ResourceId left = cube("left", 0xFFFF0000u), nrm = cube("nrm", 0xFF00FF00u, 1);
  place(left, 2, -4, 0, 0);
  ObjectRec* right = place(nrm, 2, 4, 0, 0);
  EXPECT_EQ(mobj_body(right)->head.shader_id, 2);
  frame();
  EXPECT_EQ(pixel(19, 32), 0xFFFF0000u);
  EXPECT_EQ(pixel(45, 32), 0xFF00FF00u);
}

// A billboard drawn earlier in the pass leaves stage 1 modulating; the
// normal layer a normal-mapped model binds there must not colour the
// fixed-function draw, whichever kind drew before it.
TEST_F(StaticModels, LayerStagesDoNotColourTheModelWhateverDrewBefore) {
  const ResourceId nrm = cube("nrm", 0xFF00FF00u, 1);
  MeshSubset& subset = res_model_buffers(nrm)->subsets[0];
  ASSERT_GE(subset.layer_count, 2);
  subset.texture_ids[1] = tex_flat_normal();
  ObjectRec* obj = place(nrm, 2, 4, 0, 0, BB_DEFAULT_LAYER - 1);  // a lower layer: drawn after the billboards
  mobj_set_shader(obj, 0, nullptr, 0);  // fixed function, whether or not shaders compile

  const Vector3 at{-4, 0, 0};
  ASSERT_NE(bb_create_sprite(kGroup, &at, 0.0f, 2.0f, 0, 0xFFFFFFFFu, 1), nullptr);
  frame();
  EXPECT_EQ(pixel(19, 32), 0xFFFFFFFFu);  // the billboard, drawn first
  EXPECT_EQ(pixel(45, 32), 0xFF00FF00u);
}

TEST_F(StaticModels, TextureOverrideAndBillboards) {
  const ResourceId m = cube("m");
  const ResourceId blue = texel("blue", 0xFF0000FFu);
  ObjectRec* obj = place(m, 4, 0, 0, 0);
  mobj_set_texture_override(obj, blue);
  frame();
  EXPECT_EQ(pixel(32, 32), 0xFF0000FFu);

  // Mode 1: the matrix takes the camera's rotation rows and keeps its place.
  Matrix4* world = mobj_world_matrix(obj);
  mtx_rotate_y(world, world, 0.7f);
  world->m[3][0] = 1.0f;
  mobj_set_billboard(obj, 1);
  frame();
  const Matrix4* camera = cam_camera_mtx(0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(world->m[r][c], camera->m[r][c]) << r << c;
  EXPECT_EQ(world->m[3][0], 1.0f);

  // Other modes turn the yaw towards the camera and keep the row lengths.
  Matrix4 m2;
  mtx_identity(&m2);
  m2.m[0][0] = m2.m[1][1] = m2.m[2][2] = 2.0f;
  m2.m[3][0] = 10.0f;
  *world = m2;
  mobj_set_billboard(obj, 2);
  frame();
  // The camera lies at (0, 0, -10): seen from (10, 0, 0) the yaw is atan2(10, 10).
  EXPECT_NEAR(world->m[2][0], 2.0f * std::sin(0.7853982f), 1e-4f);
  EXPECT_NEAR(world->m[2][2], 2.0f * std::cos(0.7853982f), 1e-4f);
  EXPECT_NEAR(world->m[1][1], 2.0f, 1e-5f);
}

TEST_F(StaticModels, FrustumTestUsesTheModelBoundsOrTheOrigin) {
  const ResourceId m = cube("m");
  ObjectRec* obj = place(m, 1, 0, 0, 0);
  EXPECT_EQ(mobj_frustum_test(obj, 0, nullptr, 1), 0);  // no model picked yet: the origin
  Matrix4* world = mobj_world_matrix(obj);
  // Just outside the right plane (x = z + 10 at 45 degrees) by less than the
  // cube's radius about its origin (1.0 from the tables).
  world->m[3][0] = 10.5f;
  frame();
  EXPECT_EQ(mobj_frustum_test(obj, 0, nullptr, 0), 1);
  EXPECT_EQ(mobj_frustum_test(obj, 0, nullptr, 1), 0);
  // On the plane with a positive radius: inside.
  const Vector3 sphere[2] = {{0, 0, 0}, {1.0f, 1.0f, 0.0f}};
  world->m[3][0] = 10.0f;
  EXPECT_TRUE(mobj_model_in_frustum(cam_cull_frustum(0), world, sphere));
  world->m[3][0] = 12.0f;
  EXPECT_FALSE(mobj_model_in_frustum(cam_cull_frustum(0), world, sphere));
}

// The batch sets the linear filters straight on the device; a bind that
// follows must not trust the cache entries they bypassed.
TEST_F(StaticModels, BatchFiltersInvalidateTheSamplerCache) {
  const ResourceId tex = texel("t", 0xFFFFFFFFu);
  gres_bind_texture(dev(), 1, res_texture_object(tex), 0);  // the cache: point filtering on stage 1
  MdrawPass p;
  mdraw_pass_setup(&p);
  mdraw_model_states(dev(), &p, false, 3);
  d3d9_test_record_calls(dev(), true);
  d3d9_test_clear_calls(dev());
  gres_bind_texture(dev(), 1, res_texture_object(tex), 0);
  bool point_sent = false;
  for (const D3D9Call& c : d3d9_test_calls(dev()))
    if (c.kind == D3D9CallKind::SetSamplerState && c.index == 1 && c.type == D3DSAMP_MINFILTER &&
        c.value == D3DTEXF_POINT)
      point_sent = true;
  d3d9_test_record_calls(dev(), false);
  EXPECT_TRUE(point_sent);
}

// The object's collision body: made without the ground query, re-made in
// place, flags that clear the ground query, probe hits, freed with the object.
TEST_F(StaticModels, CollisionBodyFlagsHitsAndLifetime) {
  std::vector<resset::CollTriangle> tris;
  fixture::add_floor_quad(&tris, -2, -2, 2, 2, 0.0f, 7);
  const ResourceId floor = fixture::register_mesh("floor", tris);
  ASSERT_NE(floor, 0);
  const int bodies = cm_body_count();
  ObjectRec* obj = place(cube("m"), 1, 0, 1, 0);  // the floor lies at y = 1 in the world
  EXPECT_EQ(mobj_collision_key(obj), 0);
  EXPECT_EQ(mobj_set_collidable(obj, 1), 1);  // no body: nothing to do
  mobj_set_collision_mesh(obj, floor, 3);
  CollisionWorldBody* body = mobj_collision_body(obj);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->flags & CM_BODY_GROUND, 0u);
  EXPECT_EQ(body->matrix, mobj_world_matrix(obj));
  EXPECT_STREQ(static_cast<const char*>(body->user_ptr), "floor");
  EXPECT_NE(mobj_collision_key(obj), 0);
  mobj_set_ground_query(obj, 1);
  EXPECT_NE(body->flags & CM_BODY_GROUND, 0u);
  mobj_set_collidable(obj, 1);
  EXPECT_NE(body->flags & CM_BODY_COLLIDABLE, 0u);
  EXPECT_EQ(body->flags & CM_BODY_GROUND, 0u);

  // A probe straight down onto the floor counts as the object's hit.
  const Vector3 start{0.5f, 5, 0.5f}, delta{0, -10, 0};
  ASSERT_NE(cm_probe_create(&start, &delta, 0, 0, 0, -1), nullptr);
  frame();
  ASSERT_EQ(mobj_hit_count(obj), 1);
  CollisionHitRecord hit{};
  ASSERT_EQ(mobj_hit(obj, 0, &hit), 1);
  EXPECT_NEAR(hit.hit_point.y, 1.0f, 1e-4f);
  EXPECT_EQ(hit.hit_attribute, 7);
  EXPECT_EQ(mobj_hit(obj, 1, &hit), 0);

  // A sphere re-made in the same body; the object's end destroys it.
  const Vector3 centre{0, 0, 0};
  mobj_set_collision_sphere(obj, &centre, 2.0f, 0);
  EXPECT_EQ(mobj_collision_body(obj), body);
  EXPECT_EQ(body->mesh, nullptr);
  EXPECT_EQ(cm_body_count(), bodies + 1);
  obj_free(obj);
  EXPECT_EQ(cm_body_count(), bodies);
}

// The collision overlay shown as the model of the mesh's name takes the
// overlay colour (0x8000FFFF for a collidable body) over what lies under it,
// as the triangle overlay does: half cyan over the grey model.
TEST_F(StaticModels, CollisionOverlayAsModelTakesTheOverlayColour) {
  std::vector<resset::CollTriangle> tris;
  fixture::add_floor_quad(&tris, -2, -2, 2, 2, 0.0f);
  const ResourceId coll = fixture::register_mesh("pad", tris);
  ASSERT_NE(coll, 0);
  MeshDesc d = *mdl_cube_tables();
  const std::vector<uint32_t> grey(36, 0xFF808080u);
  d.colors = grey.data();
  const ResourceId pad = mdl_create("coll", "pad", &d, 0);  // the model of the mesh's name
  ASSERT_NE(pad, 0);
  ObjectRec* obj = place(pad, 4, 0, 0, 0);
  mobj_set_collision_mesh(obj, coll, 0);
  mobj_set_collidable(obj, 1);
  for (int as_model : {0, 1}) {
    SCOPED_TRACE(as_model);
    mobj_draw_collision(obj, as_model);
    frame();
    const uint32_t got = pixel(32, 32);
    if (as_model) {
      EXPECT_NEAR(static_cast<int>((got >> 16) & 0xFF), 64, 1) << std::hex << got;
      EXPECT_NEAR(static_cast<int>((got >> 8) & 0xFF), 192, 1) << std::hex << got;
      EXPECT_NEAR(static_cast<int>(got & 0xFF), 192, 1) << std::hex << got;
    } else {
      EXPECT_EQ(got, 0xFF808080u);  // the floor quad lies flat, edge-on to the camera
    }
  }
}
