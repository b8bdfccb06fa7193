// The stage builder on the whole engine and the software device, with the
// sample stage set: name patterns, the merged build with its "_nd" and
// "_ad" rules, per-node objects, the build limit, the wall and the mesh-list
// draw.
#include "resources/stage_builder.h"

#include <gtest/gtest.h>

#include "resources/mesh_list.h"
#include "resources/transform_stack.h"
#include "scene/collision_world.h"
#include "scene/mesh_list_object.h"
#include "scene/model3d.h"
#include "scene/static_model.h"
#include "support/character_fixtures.h"
#include "support/engine3d_fixture.h"
#include "support/resources_fixtures.h"

namespace {

TEST(StageNames, PatternsAndSuffixes) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"lamp1", "lamp#", true},  {"lamp12", "lamp#", true},   {"lamp", "lamp#", false},
      {"lampA", "lamp#", false}, {"lamp1a", "lamp#", false},  {"lamp1a", "lamp#a", true},
      {"lampa", "lamp#a", true}, {"tree_big", "tree*", true}, {"tree", "tree*", false},
      {"rock", "rock", true},    {"rocks", "rock", false},    {"", "*", false},
      {nullptr, "rock", false},  {"rock", nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(stage_name_match(c.name, c.pattern) == 0, c.match)
        << (c.name ? c.name : "null") << " " << (c.pattern ? c.pattern : "null");
  EXPECT_TRUE(stage_name_has_suffix("rock_nd", "_nd"));
  EXPECT_FALSE(stage_name_has_suffix("rock_nd_x", "_nd"));
  EXPECT_TRUE(stage_name_has_suffix("plain", "plain"));

  // The default mesh render word keeps the word's top six bits.
  uint32_t word = 0xFFFFFFFFu;
  stg_default_mesh_flags(&word);
  EXPECT_EQ(word, 0xFC000000u | meshrf::kDefault);

  const StageNodeRule rules[] = {
      {"lamp#", nullptr, nullptr, nullptr, nullptr},  // no callback: never chosen
      {"lamp#", nullptr, [](ObjectRec*) { return 0; }, nullptr, nullptr},
      {"*", nullptr, nullptr, nullptr, [](uint32_t*, ResourceId, const char*) {}},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  EXPECT_EQ(stage_find_rule("lamp3", rules, false), &rules[1]);
  EXPECT_EQ(stage_find_rule("lamp3", rules, true), &rules[2]);
  EXPECT_EQ(stage_find_rule("floor", rules, false), nullptr);
  EXPECT_EQ(stage_find_rule(nullptr, rules, true), nullptr);
  EXPECT_EQ(stage_find_rule("floor", nullptr, true), nullptr);
}

void room_for_stages(RegistryCapacities* caps) {
  *caps = large_capacities();
  caps->models = caps->subsets = 32;
  caps->skeletons = caps->colls = 16;
  caps->skeleton_data = caps->coll_data = 1 << 16;
}

class Stages : public engine3d_test::Engine3DTest {
 protected:
  void SetUp() override {
    res_set_boot_hook(room_for_stages);
    Engine3DTest::SetUp();
    ASSERT_TRUE(fixture::load_stage_set());
    stage_init();
  }
  void TearDown() override {
    stage_free();
    Engine3DTest::TearDown();
    res_set_boot_hook(nullptr);
  }
  static int count_entries(ObjectRec* obj) {
    int n = 0;
    for (MeshEntry* e = obj_body<MeshListBody>(obj)->list; e; e = e->next) ++n;
    return n;
  }
};

TEST_F(Stages, LoadMergesTheNodesSkipsNdAndBlendsAd) {
  const ResourceId wall = stage_load("stg", "town_x", nullptr, 4);
  EXPECT_EQ(wall, res_find_coll("stg", "town_wall"));
  ObjectRec* merged = stage_object_by_suffix("_s");
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(stage_object_by_suffix("_t"), nullptr);
  EXPECT_TRUE(stg_is_mesh_list(merged));
  EXPECT_EQ(merged->layer, 53);
  EXPECT_EQ(merged->group, stage_object_group());
  EXPECT_EQ(stage_parts_flags1(), 3);  // floor, glass_ad, lamp1
  EXPECT_EQ(stage_parts_flags0(), 0);
  ASSERT_EQ(count_entries(merged), 3);
  for (MeshEntry* e = obj_body<MeshListBody>(merged)->list; e; e = e->next) {
    EXPECT_EQ(r3d_field(e->flags, meshrf::kAlphaRefShift, meshrf::kAlphaRefBits), 2u);
    const bool ad = e->model == res_find_model("stg", "glass_ad");
    EXPECT_EQ(r3d_field(e->flags, meshrf::kBlendShift, meshrf::kBlendBits), ad ? 2u : 1u);
    EXPECT_NE(e->model, res_find_model("stg", "rock_nd"));
  }
  CollisionWorldBody* ground = stg_collision_body(merged);
  ASSERT_NE(ground, nullptr);
  EXPECT_EQ(ground->category, 4);
  EXPECT_NE(ground->flags & CM_BODY_GROUND, 0u);
  float height = 0;
  const Vector3 above{0.3f, 3, 0.6f};
  ASSERT_EQ(cm_ground_height(&above, &height, nullptr, nullptr, 0, -1), 1);
  EXPECT_FLOAT_EQ(height, fixture::kFloorY);

  // Re-initialising the body keeps its key and flags; collidable clears the
  // ground query, which can be set again.
  const uint16_t key = stg_collision_key(merged);
  stg_set_collision_mesh(merged, res_find_coll("stg", "town_wall"), 1);
  EXPECT_EQ(stg_collision_key(merged), key);
  EXPECT_NE(ground->flags & CM_BODY_GROUND, 0u);
  stg_set_collidable(merged, 1);
  EXPECT_EQ(ground->flags & CM_BODY_GROUND, 0u);
  stg_set_ground_query(merged, 1);
  EXPECT_NE(ground->flags & CM_BODY_GROUND, 0u);

  // The wall answers segments.
  Vector3 hit{}, normal{};
  int32_t attribute = 0;
  const Vector3 start{-4, 0, 0}, through{0, 0, 5}, short_of{0, 0, 1};
  ASSERT_EQ(stage_wall_segment(&start, &through, &hit, &normal, &attribute), 1);
  EXPECT_NEAR(hit.z, fixture::kWallZ, 1e-4f);
  EXPECT_EQ(attribute, 7);
  EXPECT_EQ(stage_wall_segment(&start, &short_of, &hit, &normal, &attribute), 0);
}

TEST_F(Stages, TheMergedStageDrawsItsEntriesAndNotTheSkippedNode) {
  const Vector3 eye{0, 0, -10}, at{0, 0, 0}, up{0, 1, 0};
  cam_set_look_at(0, &eye, &at, &up);
  stage_load("stg", "town", nullptr, 0);
  frame();
  // 3.2 pixels a unit at depth 10 around pixel 32.
  EXPECT_EQ(pixel(32, 32 + 3 + 7), fixture::kFloorColour);  // the slab's front, y from -3 to -2
  EXPECT_EQ(pixel(32 - 10, 32), 0xFF000000u);               // rock_nd at x = -3: not drawn
  // glass_ad at x = 3, added to black at three quarters of its colour.
  const uint32_t glass = pixel(32 + 10, 32);
  EXPECT_NEAR(static_cast<int>((glass >> 16) & 0xFF), 0xC0, 4) << std::hex << glass;
  EXPECT_NEAR(static_cast<int>((glass >> 8) & 0xFF), 0x30, 4) << std::hex << glass;
  EXPECT_EQ(pixel(32, 32 - 9), fixture::kLampColour);  // lamp1 at y = 2.5
  // A chain handed to further objects gathers no further than the scratch.
  // Four objects offer 12 entries to the 10-slot scratch.
  ObjectRec* more[3];
  for (ObjectRec*& obj : more) {
    obj = obj_create(stage_object_group());
    obj_set_class(obj, stg_type_id());
    stg_set_mesh_list(obj, obj_body<MeshListBody>(stage_object_by_suffix("_s"))->list);
  }
  frame();
  EXPECT_EQ(pixel(32, 32 - 9), fixture::kLampColour);
  for (ObjectRec* obj : more) stg_set_mesh_list(obj, nullptr);
}

TEST_F(Stages, PerNodeObjectsWithRulesAndTheNdNodeHidden) {
  static int created;
  created = 0;
  const StageNodeRule rules[] = {
      {"lamp#", [](ObjectRec*, ResourceId, const char*) { ++created; }, [](ObjectRec*) { return 0; }, nullptr,
       nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  EXPECT_EQ(stage_build_set("stg", "town_s", rules, STAGE_COLLISION | STAGE_ALPHA_CUT, 2), nullptr);
  EXPECT_EQ(stage_parts_flags6(), 0);
  EXPECT_EQ(stage_entries_used(), 1);
  EXPECT_EQ(created, 1);
  int objects = 0, hidden = 0;
  for (ObjectRec* obj = obj_layer_head(51); obj; obj = obj->layer_next) {
    if (!mobj_is_static(obj) || obj->group != stage_object_group()) continue;
    ++objects;
    if (!(obj->flags & OBJ_VISIBLE)) {
      ++hidden;
      EXPECT_EQ(mobj_collision_body(obj), nullptr);  // "_nd": no drawing, no body
    }
    const StaticModelBody* b = mobj_body(obj);
    EXPECT_NE(b->render_flags & mrf::kDepthSorted, 0u);
    EXPECT_EQ(r3d_field(b->render_flags, mrf::kAlphaRefShift, mrf::kAlphaRefBits), 3u);
    const bool ad = b->lods[0].model == res_find_model("stg", "glass_ad");
    EXPECT_EQ(r3d_field(b->render_flags, mrf::kBlendShift, mrf::kBlendBits), ad ? 2u : 1u);
  }
  EXPECT_EQ(objects, 4);  // floor, glass_ad, rock_nd, lamp1
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(xfs_depth(), 0);
  // A missing set builds nothing and uses no entry.
  EXPECT_EQ(stage_build_set("stg", "nowhere_s", nullptr, 0, 0), nullptr);
  EXPECT_EQ(stage_entries_used(), 1);
}

TEST_F(Stages, ASeventeenthBuildIsRefused) {
  for (int k = 0; k < STAGE_ENTRY_COUNT; ++k) stage_build_set("stg", "town_s", nullptr, STAGE_NO_ZWRITE, 0);
  EXPECT_EQ(stage_entries_used(), STAGE_ENTRY_COUNT);
  EXPECT_EQ(stage_parts_flags2(), 4);
  EXPECT_EQ(stage_build_set("stg", "town_s", nullptr, STAGE_MERGE, 0), nullptr);
  EXPECT_EQ(stage_entries_used(), STAGE_ENTRY_COUNT);
  EXPECT_EQ(stage_parts_flags1(), 0);
  // stage_free starts the count again.
  stage_free();
  stage_init();
  EXPECT_NE(stage_build_set("stg", "town_s", nullptr, STAGE_MERGE, 0), nullptr);
}

}  // namespace
