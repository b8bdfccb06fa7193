#include "resources/model_pool.h"

#include <gtest/gtest.h>

#include "resources/texture_pool.h"
#include "support/resources_fixtures.h"

namespace {

// One triangle with one subset whose layer 0 is the texture "wood".
struct Triangle {
  Vector3 positions[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  MeshSubsetDesc subset = {};
  MeshDesc desc = {};
  Triangle() {
    subset.first_triangle = 0;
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
  EXPECT_EQ(mdl_create("props", "crate", &tri.desc, 0), id);
  EXPECT_EQ(res_model_record(id)->bounds, &res_model_buffers(id)->sphere_center);
  EXPECT_FLOAT_EQ(res_model_record(id)->bounds[1].x, 1.5f);  // the radius follows the centre
  EXPECT_EQ(res_model_bytes(), 3 * 12);
  EXPECT_NE(res_find_group("props_thg"), 0);

  const MeshSubset& s = res_model_buffers(id)->subsets[0];
  ASSERT_EQ(s.layer_count, 2);
  EXPECT_STREQ(s.layer_names[0], "wood");
  EXPECT_STREQ(s.layer_groups[1], "props_thg");
  EXPECT_STREQ(s.layer_names[1], "wood_normal");

  mdl_resolve_textures();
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
    res_set_boot_hook(hooked ? raise_models : nullptr);
    open_device();
    res_init();
    EXPECT_EQ(mdl_create("props", "crate", &tri.desc, 0) != 0, hooked);
    close();
  }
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
