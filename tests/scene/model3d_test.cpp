// The 3D core, the shared sorts and the custom-draw kind, on the whole
// engine and the software device.
#include "scene/model3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "math/matrix.h"
#include "render/shader.h"
#include "scene/collision_world.h"
#include "scene/custom_draw.h"
#include "scene/model3d_internal.h"
#include "scene/model_draw.h"
#include "support/engine3d_fixture.h"

using engine3d_test::Engine3DTest;

namespace {

// Draw calls recorded so far, (primitive type, primitive count), up to the
// second binding of colour target 0: in a frame, what was drawn into the
// render target and not the screen quads drawn after it.
std::vector<std::pair<uint32_t, uint64_t>> draws(IDirect3DDevice9* dev) {
  std::vector<std::pair<uint32_t, uint64_t>> out;
  int bindings = 0;
  for (const D3D9Call& c : d3d9_test_calls(dev)) {
    if (c.kind == D3D9CallKind::SetRenderTarget && c.index == 0 && ++bindings == 2) break;
    if (c.kind == D3D9CallKind::Draw) out.emplace_back(c.type, c.value);
  }
  return out;
}

using Draws = std::vector<std::pair<uint32_t, uint64_t>>;

}  // namespace

TEST(Render3DWords, DefaultsAndMaterialComparison) {
  // The model default without the frustum-cull bit, z-compare still 3.
  EXPECT_EQ(CDRAW_DEFAULT_FLAGS, 0x02C0009Eu);
  uint32_t word = 0xFFFFFFFFu;
  cdraw_default_flags(&word);
  EXPECT_EQ(word, 0xE0000000u | mrf::kDefault);  // bits 29-31 kept
  EXPECT_EQ(r3d_with_field(0, mrf::kBlendShift, mrf::kBlendBits, 0x3F), 0x1Fu << mrf::kBlendShift);  // masked

  Material m = kDefaultMaterial;
  EXPECT_TRUE(material_is_default(&m));
  m.ambient = 0xFFFFFFFF;  // the default ambient has alpha 0
  EXPECT_FALSE(material_is_default(&m));
  material_set(&m, 0x00FFFFFF, 0xFFFFFFFF, 0, 0, 0.0f, 1.0f);
  EXPECT_TRUE(material_is_default(&m));
  m.power = -0.0f;  // floats compare exactly, and -0 equals 0
  EXPECT_TRUE(material_is_default(&m));
}

// The quicksort with its explicit stacks: every order of input, ties and a
// full 4096-entry run, compared with a reference sort.
TEST(ModelDrawSort, SortsEveryShapeOfInputWithinTheStacks) {
  std::vector<ObjectRec> objs(MDRAW_BUCKET_SIZE);
  std::mt19937 rng(7);
  const std::vector<std::pair<const char*, int>> shapes = {
      {"random", 0}, {"ascending", 1}, {"descending", 2}, {"all equal", 3}, {"two values", 4}};
  for (auto [name, shape] : shapes) {
    for (int n : {0, 1, 2, 11, 12, 100, MDRAW_BUCKET_SIZE}) {
      SCOPED_TRACE(testing::Message() << name << " n=" << n);
      std::vector<ObjectRec*> items;
      for (int i = 0; i < n; ++i) {
        float d = shape == 0   ? static_cast<float>(rng() % 1000)
                  : shape == 1 ? static_cast<float>(i)
                  : shape == 2 ? static_cast<float>(n - i)
                  : shape == 3 ? 5.0f
                               : static_cast<float>(i % 2);
        mdraw_set_scratch_dist(&objs[i], d);
        items.push_back(&objs[i]);
      }
      std::vector<ObjectRec*> asc = items, desc = items;
      mdraw_sort_asc_dist(asc.data(), n);
      mdraw_sort_desc_dist(desc.data(), n);
      EXPECT_TRUE(std::is_sorted(asc.begin(), asc.end(), [](ObjectRec* a, ObjectRec* b) {
        return mdraw_scratch_dist(a) < mdraw_scratch_dist(b);
      }));
      EXPECT_TRUE(std::is_sorted(desc.begin(), desc.end(), [](ObjectRec* a, ObjectRec* b) {
        return mdraw_scratch_dist(a) > mdraw_scratch_dist(b);
      }));
      std::sort(items.begin(), items.end());
      std::sort(asc.begin(), asc.end());
      EXPECT_EQ(items, asc);  // a permutation: nothing lost or doubled
    }
  }
  // Keys compare unsigned: the key with the top bit set is the greatest.
  ObjectRec a{}, b{}, c{};
  a.scratch = 0x80000000u;
  b.scratch = 1;
  c.scratch = 0x7FFFFFFFu;
  ObjectRec* keys[3] = {&b, &a, &c};
  mdraw_sort_desc_key(keys, 3);
  EXPECT_EQ(keys[0], &a);
  EXPECT_EQ(keys[2], &b);
}

TEST_F(Engine3DTest, PassSetsTransformsLightMaterialAndFogInOrderAndEndsEveryOverride) {
  r3d_set_fog_override(1);
  r3d_set_cull_override(2);
  d3d9_test_record_calls(dev(), true);
  d3d9_test_clear_calls(dev());
  r3d_begin_view(0, 3);
  std::vector<std::pair<D3D9CallKind, uint32_t>> seen;
  for (const D3D9Call& c : d3d9_test_calls(dev())) {
    const uint32_t what = c.kind == D3D9CallKind::SetTransform ? c.type : c.index;
    seen.emplace_back(c.kind, what);
  }
  using K = D3D9CallKind;
  const std::vector<std::pair<D3D9CallKind, uint32_t>> expected = {{K::SetTransform, D3DTS_PROJECTION},
                                                                   {K::SetTransform, D3DTS_VIEW},
                                                                   {K::SetRenderState, D3DRS_LIGHTING},
                                                                   {K::SetRenderState, D3DRS_SHADEMODE},
                                                                   {K::SetRenderState, D3DRS_AMBIENT},
                                                                   {K::LightEnable, 0},
                                                                   {K::SetLight, 0},
                                                                   {K::SetMaterial, 0},
                                                                   {K::SetRenderState, D3DRS_FOGCOLOR},
                                                                   {K::SetRenderState, D3DRS_FOGSTART},
                                                                   {K::SetRenderState, D3DRS_FOGEND},
                                                                   {K::SetRenderState, D3DRS_FOGTABLEMODE},
                                                                   {K::SetRenderState, D3DRS_FOGVERTEXMODE},
                                                                   {K::SetRenderState, D3DRS_RANGEFOGENABLE}};
  EXPECT_EQ(seen, expected);
  // The camera constants in the binder's order: view, camera-to-world,
  // projection, P x V, V x P.
  const ShaderState* s = shd_state();
  EXPECT_EQ(s->view, cam_view_mtx(0));
  EXPECT_EQ(s->camera, cam_camera_mtx(0));
  EXPECT_EQ(s->proj, cam_proj_mtx(0));
  EXPECT_EQ(s->proj_view, cam_proj_view_mtx(0));
  EXPECT_EQ(s->view_proj, cam_view_proj_mtx(0));
  D3DMATERIAL9 mat{};
  dev()->GetMaterial(&mat);
  EXPECT_EQ(mat.Ambient.a, 0.0f);
  EXPECT_EQ(mat.Diffuse.r, 1.0f);

  r3d_end_view();
  EXPECT_EQ(g_r3d.fog_override, -1);
  EXPECT_EQ(g_r3d.cull_override, -1);
  EXPECT_EQ(r3d_pass(), 3);  // the pass index keeps its value
  DWORD fog = 1, lighting = 1;
  dev()->GetRenderState(D3DRS_FOGENABLE, &fog);
  dev()->GetRenderState(D3DRS_LIGHTING, &lighting);
  EXPECT_EQ(fog, 0u);
  EXPECT_EQ(lighting, 0u);

  // Shadow wins over mirror when both are asked for.
  r3d_set_shadow_pass(1);
  r3d_set_mirror_pass(1);
  r3d_begin_view(0, 0);
  EXPECT_EQ(shd_state()->view, cam_light_view_mtx(0, env_current_shadow()));
  r3d_end_view();
  d3d9_test_record_calls(dev(), false);
}

TEST_F(Engine3DTest, AttachmentPoolIsLinkedInIndexOrderAfterAReset) {
  eng_reset();
  const AttachmentPool& p = g_r3d_attachments;
  EXPECT_EQ(p.used, nullptr);
  EXPECT_EQ(p.used_count, 0);
  int n = 0;
  for (const Attachment* a = p.free; a; a = a->next, ++n) EXPECT_EQ(a, &p.nodes[n]);
  EXPECT_EQ(n, R3D_ATTACHMENT_COUNT);
}

// ---- custom draws ------------------------------------------------------------------

namespace {

struct Emission {
  int kind;
  int vertices;
  bool flush_midway;
};
Emission g_emission;

void emit(ObjectRec* obj, int32_t) {
  cdraw_begin(obj, g_emission.kind, 0);
  for (int i = 0; i < g_emission.vertices; ++i) {
    if (g_emission.flush_midway && i == 6) cdraw_flush(obj);
    cdraw_vertex3f(obj, static_cast<float>(i % 3), static_cast<float>(i % 2), 0.0f);
  }
  cdraw_end(obj);
}

}  // namespace

TEST_F(Engine3DTest, EmitterDrawsWholePrimitivesInBatchesOfTheScratch) {
  struct Case {
    Emission e;
    Draws expected;
  };
  const Case cases[] = {
      {{CDRAW_LINES, 2 * 16384, false}, {{D3DPT_LINELIST, 8192}, {D3DPT_LINELIST, 8192}}},
      // A triangle batch holds 16383 vertices: the 5462nd triangle starts the next.
      {{CDRAW_TRIANGLES, 16386, false}, {{D3DPT_TRIANGLELIST, 5461}, {D3DPT_TRIANGLELIST, 1}}},
      {{CDRAW_TRIANGLES, 7, false}, {{D3DPT_TRIANGLELIST, 2}}},  // the seventh vertex is dropped
      {{CDRAW_POINTS, 16385, false}, {{D3DPT_POINTLIST, 16384}, {D3DPT_POINTLIST, 1}}},
      // A flush in the middle draws the first two triangles once only.
      {{CDRAW_TRIANGLES, 13, true}, {{D3DPT_TRIANGLELIST, 2}, {D3DPT_TRIANGLELIST, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.e.kind << " vertices " << c.e.vertices);
    g_emission = c.e;
    ObjectRec* obj = cdraw_draw(kGroup, nullptr, 50);
    ASSERT_NE(obj, nullptr);
    cdraw_set_callback(obj, emit, 0);
    d3d9_test_record_calls(dev(), true);
    d3d9_test_clear_calls(dev());
    frame();
    d3d9_test_record_calls(dev(), false);
    EXPECT_EQ(draws(dev()), c.expected);
    int prims = 0;
    for (auto& d : c.expected) prims += static_cast<int>(d.second);
    EXPECT_EQ(g_r3d.primitives, prims);
    EXPECT_EQ(g_r3d.custom_batches, 1);
  }
  // An object without a callback costs nothing.
  cdraw_draw(kGroup, nullptr, 50);
  d3d9_test_record_calls(dev(), true);
  d3d9_test_clear_calls(dev());
  frame();
  d3d9_test_record_calls(dev(), false);
  EXPECT_TRUE(draws(dev()).empty());
}

TEST_F(Engine3DTest, ArrayDrawsCountAndTheQuadListIsNotReadPastItsEnd) {
  EXPECT_EQ(cdraw_prim_count(CDRAW_TRIANGLES, 10), 3);
  EXPECT_EQ(cdraw_prim_count(CDRAW_LINES, 5), 2);
  EXPECT_EQ(cdraw_prim_count(CDRAW_POINTS, 5), 5);
  ObjectRec* obj = cdraw_create(kGroup, nullptr, 50);
  std::vector<CustomVertex> v(16384, CustomVertex{0, 0, 0, 0, 1, 0, 0xFFFFFFFF, 0, 0});
  d3d9_test_record_calls(dev(), true);
  d3d9_test_clear_calls(dev());
  const int before = g_r3d.custom_batches;
  EXPECT_EQ(cdraw_draw_array(obj, CDRAW_LINES, 0, v.data(), 7), before + 1);
  EXPECT_EQ(cdraw_draw_indexed(obj, CDRAW_TRIANGLES, 0, v.data(), 16384, nullptr, 24576), before + 2);
  // One index beyond the shared list: refused, nothing drawn or counted.
  EXPECT_EQ(cdraw_draw_indexed(obj, CDRAW_TRIANGLES, 0, v.data(), 16384, nullptr, 24577), before + 2);
  const uint16_t idx[3] = {0, 1, 2};
  EXPECT_EQ(cdraw_draw_indexed(obj, CDRAW_TRIANGLES, 0, v.data(), 3, idx, 3), before + 3);
  d3d9_test_record_calls(dev(), false);
  EXPECT_EQ(draws(dev()), (Draws{{D3DPT_LINELIST, 3}, {D3DPT_TRIANGLELIST, 8192}, {D3DPT_TRIANGLELIST, 1}}));
}

TEST_F(Engine3DTest, ShaderParametersAreCutToTheRecordAndANegativeLengthCopiesNothing) {
  ObjectRec* obj = cdraw_create(kGroup, nullptr, 50);
  uint8_t params[64];
  for (int i = 0; i < 64; ++i) params[i] = static_cast<uint8_t>(i + 1);
  CustomDrawBody* b = cdraw_body(obj);
  cdraw_set_shader(obj, 2, params, 64);
  EXPECT_EQ(b->head.shader_id, 2);
  EXPECT_EQ(std::memcmp(b->head.shader_params, params, R3D_SHADER_PARAM_BYTES), 0);
  EXPECT_EQ(b->head.shader_scalar, 1.0f);  // the field behind the parameters is untouched
  uint8_t other[40] = {};
  cdraw_set_shader(obj, 1, other, -5);
  EXPECT_EQ(b->head.shader_id, 1);
  EXPECT_EQ(b->head.shader_params[0], 1);
  cdraw_reset_shader(obj);
  EXPECT_EQ(b->head.shader_id, 0);
  EXPECT_EQ(b->head.shader_params[39], 40);  // parameters kept
}

// ---- custom draws on pixels ------------------------------------------------------------

namespace {

// A 4 x 4 quad at z = 0 facing the camera (normal towards -z), white.
void quad_cb(ObjectRec* obj, int32_t) {
  cdraw_begin(obj, CDRAW_TRIANGLES, 0);
  cdraw_set_normal3f(obj, 0, 0, -1);
  const Vector3 c[4] = {{-2, -2, 0}, {2, -2, 0}, {-2, 2, 0}, {2, 2, 0}};
  for (int i : {0, 1, 2, 2, 1, 3}) cdraw_vertex(obj, &c[i]);
  cdraw_end(obj);
}

int channel(uint32_t argb, int shift) {
  return static_cast<int>((argb >> shift) & 0xFF);
}

void expect_near_colour(uint32_t got, const int want[3]) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(channel(got, 16 - 8 * i), want[i], 1) << std::hex << got;
}

}  // namespace

// Fixed-function lighting of a custom draw: material (white) x N.L x the
// light's diffuse plus the light's ambient, then linear fog on the eye
// depth when the view's fog and the object's fog bit are both on.
TEST_F(Engine3DTest, LitQuadIsMaterialTimesNDotLPlusAmbientAndFogsAtItsDepth) {
  const Vector3 dir{0.6f, 0.0f, 0.8f};  // N.L = 0.8 for the quad's normal
  env_set_light_dir(0, &dir);
  env_set_diffuse(0, 0xFFC08040u);
  env_set_ambient(0, 0xFF201008u);
  const float fog_start = 4.0f, fog_end = 16.5f;
  env_set_fog_start(0, fog_start);
  env_set_fog_end(0, fog_end);
  env_set_fog_colour(0, 0xFF0000FFu);

  int lit[3];
  const int diffuse[3] = {0xC0, 0x80, 0x40}, ambient[3] = {0x20, 0x10, 0x08};
  for (int i = 0; i < 3; ++i) {
    const double v = std::min(1.0, ambient[i] / 255.0 + 0.8 * diffuse[i] / 255.0);
    lit[i] = static_cast<int>(std::floor(v * 255.0 + 0.5));
  }
  // The quad lies at eye depth 10.
  const double f = (fog_end - 10.0) / (fog_end - fog_start);
  int fogged[3];
  const int fog_colour[3] = {0, 0, 255};
  for (int i = 0; i < 3; ++i)
    fogged[i] = static_cast<int>(std::floor(lit[i] * f + fog_colour[i] * (1 - f) + 0.5));

  struct Case {
    int view_fog, object_fog, override_value;
    bool fogged;
  };
  // The override wins; without it the view's switch and the object's bit
  // must both be on.
  const Case cases[] = {
      {1, 1, -1, true}, {0, 1, -1, false}, {1, 0, -1, false}, {0, 0, 1, true}, {1, 1, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "view " << c.view_fog << " object " << c.object_fog << " override "
                                    << c.override_value);
    env_fog_enable(0, c.view_fog);
    ObjectRec* obj = cdraw_draw(kGroup, nullptr, 50);
    cdraw_set_cull(obj, 2);
    cdraw_set_fog(obj, c.object_fog);
    cdraw_set_callback(obj, quad_cb, 0);
    // The override holds for one pass: set it from an object update that
    // runs before the frame's render.
    static int override_value;
    override_value = c.override_value;
    obj_set_update(obj, [](ObjectRec*) {
      r3d_set_fog_override(override_value);
      return 0;
    });
    frame();
    expect_near_colour(pixel(32, 32), c.fogged ? fogged : lit);
    EXPECT_EQ(pixel(2, 2), 0xFF000000u);  // outside the quad: the clear colour
  }
}

// The material setter takes the six values of the static objects' one; an
// unlit quad then draws in the diffuse colour.
TEST_F(Engine3DTest, MaterialSetterTakesTheSixValuesOfTheStaticOne) {
  ObjectRec* obj = cdraw_draw(kGroup, nullptr, 50);
  cdraw_set_cull(obj, 2);
  cdraw_set_lighting(obj, 0);
  cdraw_set_callback(obj, quad_cb, 0);
  cdraw_set_material(obj, 0x00102030u, 0xFF336699u, 0x01020304u, 0x05060708u, 3.0f, 0.5f);
  const Material* m = cdraw_material(obj);
  EXPECT_EQ(m->ambient, 0x00102030u);
  EXPECT_EQ(m->diffuse, 0xFF336699u);
  EXPECT_EQ(m->emissive, 0x01020304u);
  EXPECT_EQ(m->specular, 0x05060708u);
  EXPECT_EQ(m->power, 3.0f);
  EXPECT_EQ(m->intensity, 0.5f);
  EXPECT_EQ(cdraw_body(obj)->head.material_is_default, 0);
  frame();
  EXPECT_EQ(pixel(32, 32), 0xFF336699u);
  ObjectRec* other = cdraw_create(kGroup, nullptr, 50);
  cdraw_set_material(other, 0x00FFFFFFu, 0xFFFFFFFFu, 0, 0, 0.0f, 1.0f);
  EXPECT_EQ(cdraw_body(other)->head.material_is_default, 1);
}

// The collision overlay's disc of a sphere body made without a centre sits
// at the object, not at the world origin.
TEST_F(Engine3DTest, CollisionDiscOfACentrelessSphereSitsAtTheObject) {
  Matrix4 m;
  mtx_identity(&m);
  m.m[3][0] = 4.0f;  // lands on pixel 32 + 32 x 4 / 10
  ObjectRec* obj = cdraw_create(kGroup, &m, 50);
  cdraw_set_collision_sphere(obj, nullptr, 1.0f, 0);
  cdraw_draw_collision(obj);
  frame();
  EXPECT_NE(pixel(45, 32), 0xFF000000u);
  EXPECT_EQ(pixel(32, 32), 0xFF000000u);
}

TEST_F(Engine3DTest, CollisionSphereFollowsTheObjectAndGoesWithIt) {
  ObjectRec* obj = cdraw_create(kGroup, nullptr, 50);
  EXPECT_EQ(cdraw_set_collidable(obj, 1), 1);  // nothing to do without a body
  const int32_t bodies = cm_body_count();
  const Vector3 centre{0, 1, 0};
  cdraw_set_collision_sphere(obj, &centre, 2.0f, 3);
  CollisionWorldBody* body = cdraw_collision_body(obj);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(cm_body_count(), bodies + 1);
  EXPECT_EQ(body->matrix, cdraw_world_matrix(obj));
  EXPECT_EQ(body->flags & CM_BODY_GROUND, 0u);
  const uint16_t key = cdraw_collision_key(obj);
  EXPECT_NE(key, 0);
  // A second call re-initialises the same body and keeps its key.
  cdraw_set_collision_sphere(obj, &centre, 4.0f, 3);
  EXPECT_EQ(cdraw_collision_body(obj), body);
  EXPECT_EQ(cdraw_collision_key(obj), key);
  EXPECT_EQ(body->radius, 4.0f);
  cdraw_set_ground_query(obj, 1);
  cdraw_set_collidable(obj, 1);
  EXPECT_EQ(body->flags & (CM_BODY_COLLIDABLE | CM_BODY_GROUND), CM_BODY_COLLIDABLE);
  EXPECT_EQ(cdraw_hit_count(obj), 0);
  EXPECT_EQ(cdraw_hit(obj, 0, nullptr), 0);
  obj_free(obj);  // the detach destroys the body
  EXPECT_EQ(cm_body_count(), bodies);
}

namespace {
std::vector<int> g_order;
void note_order(ObjectRec*, int32_t id) {
  g_order.push_back(id);
}
}  // namespace

// Opaque objects draw near to far, then the depth-sorted ones and then those
// without z-write, each far to near; shadow and mirror passes only take the
// objects that ask for them.
TEST_F(Engine3DTest, CustomDrawsDrawInTheirBucketsOrder) {
  struct Obj {
    int id;
    float z;
    bool depth_sorted, zwrite;
  };
  const Obj objs[] = {{1, 20, false, true}, {2, 5, false, true},   {3, 5, true, true},
                      {4, 30, true, true},  {5, 10, false, false}, {6, 40, false, false}};
  auto make_all = [&] {
    for (const Obj& o : objs) {
      Matrix4 m{};
      m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1;
      m.m[3][2] = o.z;
      ObjectRec* obj = cdraw_draw(kGroup, &m, 50);
      cdraw_set_callback(obj, note_order, o.id);
      cdraw_set_depth_sorted(obj, o.depth_sorted);
      cdraw_set_zwrite(obj, o.zwrite);
      cdraw_set_shadow_pass(obj, o.id == 4);
    }
  };
  g_order.clear();
  make_all();
  frame();
  EXPECT_EQ(g_order, (std::vector<int>{2, 1, 4, 3, 6, 5}));

  g_order.clear();
  make_all();
  static bool shadow;
  shadow = true;
  ObjectRec* switcher = cdraw_draw(kGroup, nullptr, 50);
  obj_set_update(switcher, [](ObjectRec*) {
    r3d_set_shadow_pass(shadow ? 1 : -1);
    return 0;
  });
  frame();
  EXPECT_EQ(g_order, (std::vector<int>{4}));
}

TEST_F(Engine3DTest, FrustumTestUsesTheCullingCentreAndRadius) {
  ObjectRec* obj = cdraw_create(kGroup, nullptr, 50);
  Matrix4* m = cdraw_world_matrix(obj);
  m->m[3][0] = 0;
  m->m[3][2] = -12;  // behind the camera
  EXPECT_EQ(cdraw_frustum_test(obj, 0, nullptr, 0), 1);
  cdraw_set_cull_sphere(obj, nullptr, 5.0f);
  EXPECT_EQ(cdraw_frustum_test(obj, 0, nullptr, 1), 0);  // the sphere reaches past the near plane
  const Vector3 ahead{0, 0, 22};
  cdraw_set_cull_sphere(obj, &ahead, 0.0f);  // an offset in the object's space
  EXPECT_EQ(cdraw_frustum_test(obj, 0, nullptr, 1), 0);
  // With extents of the caller's: a narrow frustum misses a point off to the side.
  m->m[3][0] = 8;
  FrustumExtents narrow{-0.1f, 0.1f, -0.1f, 0.1f, 1.0f, 100.0f};
  EXPECT_EQ(cdraw_frustum_test(obj, 0, nullptr, 1), 0);
  EXPECT_EQ(cdraw_frustum_test(obj, 0, &narrow, 1), 1);
  // With frustum cull on, an object outside is not drawn at all.
  m->m[3][0] = 50;
  EXPECT_EQ(cdraw_frustum_test(obj, 0, nullptr, 1), 1);
  cdraw_set_callback(obj, note_order, 9);
  g_order.clear();
  frame();
  EXPECT_EQ(g_order, std::vector<int>{9});  // drawn while frustum cull is off (the default)
  cdraw_set_frustum_cull(obj, 1);
  g_order.clear();
  frame();
  EXPECT_TRUE(g_order.empty());
}
