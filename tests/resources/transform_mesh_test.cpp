#include <gtest/gtest.h>

#include <cstring>

#include "math/matrix.h"
#include "resources/mesh_list.h"
#include "resources/model_pool.h"
#include "resources/registry_internal.h"
#include "resources/transform_stack.h"
#include "support/resources_fixtures.h"

namespace {

Matrix4 translation(float x) {
  Matrix4 m;
  Vector3 v = {x, 0, 0};
  return *mtx_translation(mtx_identity(&m), &v);
}

bool same(const Matrix4& a, const Matrix4& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

class MeshEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    res_init_with(large_capacities());
    for (const char* n : {"m1", "m2", "m3", "m4"}) put_model("stage", n);
  }
  void TearDown() override {
    g_registry.models.count = 0;  // the stand-in models own no mesh to release
    res_shutdown();
  }
  // A registered model without a mesh: all the mesh entries look at is the
  // registration and the bounds block.
  static void put_model(const char* group, const char* name) {
    ResourceRegistry& r = g_registry;
    ModelRecord* rec = &r.models.records[r.models.count++];
    res_fill_header(&rec->header, res_intern_group(group), &r.model_names, name);
    rec->bounds = &rec->buffers.sphere_center;
  }
};

}  // namespace

TEST(TransformStack, PushPopBoundsAndOrder) {
  res_init_with(large_capacities());
  Matrix4 t1 = translation(1);
  xfs_load(&t1);
  for (int i = 0; i < 70; ++i) xfs_push();
  EXPECT_EQ(xfs_depth(), 63);
  EXPECT_TRUE(same(*xfs_top(), t1));
  EXPECT_TRUE(same(*xfs_parent(), t1));
  for (int i = 0; i < 70; ++i) xfs_pop();
  EXPECT_EQ(xfs_depth(), 0);
  EXPECT_EQ(xfs_parent(), nullptr);

  // load(null) then multiply(M) leaves M; a further multiply applies M first.
  Matrix4 scale;
  mtx_identity(&scale);
  scale.m[0][0] = 2;
  xfs_load(nullptr);
  xfs_multiply(&scale);
  EXPECT_TRUE(same(*xfs_top(), scale));
  Matrix4 t3 = translation(3);
  xfs_multiply(&t3);
  // v × T × S: the translation is scaled too.
  EXPECT_FLOAT_EQ(xfs_top()->m[3][0], 6.0f);
  xfs_reset();
  Matrix4 id;
  EXPECT_TRUE(same(*xfs_top(), *mtx_identity(&id)));
  res_shutdown();
}

TEST_F(MeshEntries, ChainsInOrderAndReuseReleasedNodes) {
  uint32_t flags = 0x0058013D;
  mlist_begin();
  EXPECT_TRUE(mlist_add("stage", "m1", &flags));
  EXPECT_TRUE(mlist_add("stage", "m2", nullptr));
  EXPECT_TRUE(mlist_add(nullptr, "m3", nullptr));
  EXPECT_FALSE(mlist_add("stage", "nope", nullptr));
  MeshEntry* list = nullptr;
  ASSERT_TRUE(mlist_end(&list));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->model, res_find_model("stage", "m1"));
  EXPECT_EQ(list->flags, flags);
  EXPECT_EQ(list->bounds, &res_model_record(list->model)->buffers.sphere_center);
  EXPECT_EQ(list->next->model, res_find_model("stage", "m2"));
  EXPECT_EQ(list->next->flags, 0u);
  ASSERT_NE(list->next->next, nullptr);
  EXPECT_EQ(list->next->next->next, nullptr);
  EXPECT_EQ(g_registry.mesh_entries.handed_out, 3);

  MeshEntry* first = list;
  MeshEntry* second = list->next;
  mlist_release(list);
  EXPECT_EQ(g_registry.mesh_entries.handed_out, 0);
  mlist_begin();
  mlist_add("stage", "m4", nullptr);
  mlist_add("stage", "m4", nullptr);
  MeshEntry* again = nullptr;
  ASSERT_TRUE(mlist_end(&again));
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->next, second);
  EXPECT_EQ(again->next->next, nullptr);
}

TEST_F(MeshEntries, OpenListRules) {
  EXPECT_FALSE(mlist_add("stage", "m1", nullptr));  // no list open
  mlist_begin();
  mlist_add("stage", "m1", nullptr);
  mlist_begin();  // starts over at the same free nodes
  mlist_add("stage", "m2", nullptr);
  MeshEntry* list = nullptr;
  ASSERT_TRUE(mlist_end(&list));
  EXPECT_EQ(list->model, res_find_model("stage", "m2"));
  EXPECT_EQ(list->next, nullptr);
  EXPECT_FALSE(mlist_add("stage", "m1", nullptr));  // closed again

  MeshEntry* empty = list;
  mlist_begin();
  EXPECT_FALSE(mlist_end(&empty));
  EXPECT_EQ(empty, nullptr);
  EXPECT_FALSE(mlist_end(nullptr));

  // Ten nodes in all: one is out, nine more fit, the eleventh does not.
  mlist_begin();
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(mlist_add("stage", "m1", nullptr));
  EXPECT_FALSE(mlist_add("stage", "m1", nullptr));
}
