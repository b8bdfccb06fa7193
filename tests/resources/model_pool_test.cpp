/*
 * Checks how mesh descriptions become registered models, and when the registry refuses them.
 * Creation stores texture layers by group and name; a separate resolve pass turns the names into
 * texture ids and can be run again as textures arrive. The capacity tests close the registry the
 * fixture opened and open their own, since the sizes are fixed at opening. The rest covers blank
 * models, the shared cube tables and reading collision triangles back one by one.
 */
#include "resources/model_pool.h"

#include <gtest/gtest.h>

#include <vector>

#include "resources/texture_pool.h"
#include "support/collision_fixtures.h"
#include "support/resources_fixtures.h"

namespace {

// One triangle with one subset whose layer 0 is the texture "wood".
struct Triangle {
  Vector3 positions[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  MeshSubsetDesc subset = {};
  MeshDesc desc = {};
  // desc points at the positions and subset of this same object, so a copied Triangle would still
  // refer to the one it was copied from.
  Triangle() {
    subset.first_triangle = 0;
    // The last triangle is inclusive: 0 to 0 is one triangle.
    subset.last_triangle = 0;
    subset.layer_count = 1;
    subset.layer_names[0] = "maps\\wood.png";
    desc.positions = positions;
    desc.vertex_count = 3;
    desc.subsets = &subset;
    desc.subset_count = 1;
    desc.sphere_radius = 1.5f;
  }
};

using ModelPool = DeviceRegistry;

}  // namespace

TEST_F(ModelPool, NormalMapLayersAndTheirFallback) {
  Triangle tri;
  PoolMark mark;
  res_mark(&mark);
  ResourceId id = mdl_create("props", "dir/crate.mdl", &tri.desc, 1);
  ASSERT_NE(id, 0);
  EXPECT_STREQ(res_model_name(id), "crate");
  EXPECT_EQ(res_model_flags(id), 1u);
  // Directory and extension are dropped, so this is the same model in the same group: the existing
  // id comes back and no second model is made.
  EXPECT_EQ(mdl_create("props", "crate", &tri.desc, 0), id);
  EXPECT_EQ(res_model_record(id)->bounds, &res_model_buffers(id)->sphere_center);
  EXPECT_FLOAT_EQ(res_model_record(id)->bounds[1].x, 1.5f);  // the radius follows the centre
  // Three vertices holding only a position of three floats, 12 bytes each.
  EXPECT_EQ(res_model_bytes(), 3 * 12);
  EXPECT_NE(res_find_group("props_thg"), 0);

  const MeshSubset& s = res_model_buffers(id)->subsets[0];
  // The description gave one layer. The second was added for the normal map, named after the first
  // with "_normal" and looked up in the group with "_thg" appended.
  ASSERT_EQ(s.layer_count, 2);
  EXPECT_STREQ(s.layer_names[0], "wood");
  EXPECT_STREQ(s.layer_groups[1], "props_thg");
  EXPECT_STREQ(s.layer_names[1], "wood_normal");

  mdl_resolve_textures();
  // The fallbacks differ: a missing colour texture stays 0 and is tried again by the next resolve,
  // while a missing normal map gets the flat one at once. That id is not 0, so the real
  // "wood_normal" created below no longer replaces it.
  EXPECT_EQ(s.texture_ids[0], 0);
  EXPECT_EQ(s.texture_ids[1], tex_flat_normal());
  // A texture that arrives later fills the layer still at 0; a resolved one stays.
  ResourceId wood = tex_create("props", "wood", 2, 2, 0);
  tex_create("props_thg", "wood_normal", 2, 2, 0);
  mdl_resolve_textures();
  EXPECT_EQ(s.texture_ids[0], wood);
  EXPECT_EQ(s.texture_ids[1], tex_flat_normal());
  EXPECT_EQ(res_model_buffers(id)->main_texture, wood);

  res_release(&mark);
  EXPECT_EQ(res_model_count(), 0);
  EXPECT_EQ(res_model_bytes(), 0);
}

namespace {
void raise_models(RegistryCapacities* caps) {
  *caps = large_capacities();
}
}  // namespace

// The program's own start (res_init, no boot hook) keeps the shipped sizes
// and refuses every model; only a boot hook, which the scene harness sets,
// gives the 3D pools room.
TEST_F(ModelPool, ProgramStartRefusesEveryModelUnlessABootHookRaisesTheCapacities) {
  close();
  Triangle tri;
  for (bool hooked : {false, true}) {
    SCOPED_TRACE(hooked);
    // Set before res_init, which is where the hook gets to change the capacities.
    res_set_boot_hook(hooked ? raise_models : nullptr);
    open_device();
    res_init();
    EXPECT_EQ(mdl_create("props", "crate", &tri.desc, 0) != 0, hooked);
    close();
  }
  // The hook outlives this registry, so it is cleared for the tests that follow, and the fixture
  // gets an open registry back.
  res_set_boot_hook(nullptr);
  open(large_capacities());
}

TEST_F(ModelPool, ShippedCapacitiesRefuseAnyModelWithASubset) {
  close();
  open(kRegistryCapacities);
  Triangle tri;
  EXPECT_EQ(mdl_create("props", "crate", &tri.desc, 0), 0);
  EXPECT_EQ(res_model_count(), 0);
  EXPECT_NE(res_find_group("props"), 0);  // the group stays interned
}

TEST_F(ModelPool, EmptyModelsAndTheCubeTables) {
  const ResourceId empty = mdl_create_empty("gen", "blank", 4);
  ASSERT_NE(empty, 0);
  const MeshBuffers* b = res_model_buffers(empty);
  // Room for four triangles of three corners each, with no index list. The single subset covers
  // all four and has one layer without a name.
  EXPECT_EQ(b->vertex_count, 12);
  EXPECT_EQ(b->index_count, 0);
  EXPECT_EQ(b->fvf, static_cast<uint32_t>(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
  ASSERT_EQ(b->mesh_bits & MESH_BITS_SUBSETS_MASK, 1u);
  EXPECT_EQ(b->subsets[0].primitive_count, 4u);
  EXPECT_EQ(b->subsets[0].layer_count, 1);
  EXPECT_EQ(b->subsets[0].layer_names[0], nullptr);
  EXPECT_EQ(b->sphere_radius, 0.0f);
  EXPECT_EQ(mdl_create_empty("gen", "none", 0), 0);

  const MeshDesc* cube = mdl_cube_tables();
  ASSERT_EQ(cube, mdl_cube_tables());
  // Six faces of two triangles, three corners each, with no sharing. Triangle numbers therefore
  // run from 0 to 11.
  EXPECT_EQ(cube->vertex_count, 36);
  EXPECT_EQ(cube->index_count, 0);
  EXPECT_EQ(cube->origin_radius_sq, 0.0f);
  EXPECT_EQ(cube->subsets[0].last_triangle, 11);
  // Every triangle turns the same way about its face normal (clockwise seen
  // from outside, the device's front faces), corners on the face, and the
  // texture corners run (0,0) (1,0) (1,1) / (1,1) (0,1) (0,0).
  const float* uv = cube->uv_sets[0].data;
  for (int t = 0; t < 12; ++t) {
    const Vector3* p = &cube->positions[3 * t];
    const Vector3 n = cube->normals[3 * t];
    const Vector3 e1{p[1].x - p[0].x, p[1].y - p[0].y, p[1].z - p[0].z};
    const Vector3 e2{p[2].x - p[0].x, p[2].y - p[0].y, p[2].z - p[0].z};
    const Vector3 c{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    // The cross product of the two edges must point the same way as the stored normal; a triangle
    // with two corners swapped would give a negative value.
    EXPECT_GT(c.x * n.x + c.y * n.y + c.z * n.z, 0.0f) << t;
    // Each corner lies half a unit from the centre along its face normal. On the -X face the first
    // corner gives -0.5 * -1 = 0.5.
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(p[k].x * n.x + p[k].y * n.y + p[k].z * n.z, 0.5f) << t;
  }
  EXPECT_EQ(cube->positions[0].x, -0.5f);  // -X face, corner (-, +, +)
  EXPECT_EQ(cube->positions[0].y, 0.5f);
  EXPECT_EQ(cube->positions[0].z, 0.5f);
  const float first_face_uv[12] = {0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 0};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(uv[i], first_face_uv[i]) << i;
  EXPECT_NE(mdl_create("gen", "cube", cube, 0), 0);
}

TEST_F(ModelPool, CollisionTrianglesCountedCellByCell) {
  std::vector<resset::CollTriangle> tris;
  fixture::add_floor_quad(&tris, 0, 0, 2, 4, 1.0f);  // one quad in each of the two cells
  fixture::add_floor_quad(&tris, 6, 0, 8, 4, 2.0f);
  // Two cells along the first axis: the floor spans x from 0 to 8, and the quads lie at 0 to 2 and
  // 6 to 8, so an index past the first cell's triangles has to carry on into the second.
  resset::CollOptions options{2, 1, 1};
  const ResourceId id = fixture::register_mesh("floor", tris, options);
  ASSERT_NE(id, 0);
  ASSERT_EQ(mdl_coll_triangle_count(id), 4);
  float heights = 0.0f;
  for (int n = 0; n < 4; ++n) {
    CollTriangleInfo t{};
    ASSERT_TRUE(mdl_coll_triangle(id, n, &t)) << n;
    EXPECT_FLOAT_EQ(t.centroid.y, t.corners[0].y);
    EXPECT_FLOAT_EQ(t.centroid.x, (t.corners[0].x + t.corners[1].x + t.corners[2].x) * 0.33333334f);
    EXPECT_NEAR(t.normal.y, 1.0f, 1e-6f);
    EXPECT_GT(t.radius, 0.0f);
    heights += t.corners[0].y;
  }
  // Two triangles at height 1 and two at height 2. A repeated or skipped triangle that upset this
  // balance would change the sum.
  EXPECT_FLOAT_EQ(heights, 6.0f);  // each triangle handed out once
  CollTriangleInfo t{};
  // Valid indices are 0 to 3. Indices outside that range, a null output and an id with no model
  // behind it all return false.
  EXPECT_FALSE(mdl_coll_triangle(id, 4, &t));
  EXPECT_FALSE(mdl_coll_triangle(id, -1, &t));
  EXPECT_FALSE(mdl_coll_triangle(id, 0, nullptr));
  EXPECT_FALSE(mdl_coll_triangle(id + 1, 0, &t));
  EXPECT_EQ(mdl_coll_triangle_count(0), 0);
}
