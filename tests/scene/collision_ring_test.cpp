// The segment query's candidate ring on a tree wider than it: a long
// segment through a row of 1024 cells passes every node, and the nodes of
// the lowest level name more cells than the ring holds.
#include <gtest/gtest.h>

#include "scene/collision_mesh.h"
#include "scene/collision_world.h"
#include "support/collision_fixtures.h"

namespace {

using resset::CollTriangle;

class CollisionRing : public ::testing::Test {
 protected:
  void SetUp() override {
    res_init_with(fixture::collision_capacities());
    cm_reset();
  }
  void TearDown() override { res_shutdown(); }
};

// A triangle across the middle line of every cell of a row of n unit cells,
// facing +x (so a segment running +x passes every cell's box and hits none
// of them), and one facing -x at x = hit_x.
std::vector<CollTriangle> row(int n, float hit_x) {
  std::vector<CollTriangle> tris;
  for (int i = 0; i < n; ++i) {
    const float x = static_cast<float>(i) + 0.5f;
    tris.push_back({{{x, 0.05f, 0.05f}, {x, 0.95f, 0.05f}, {x, 0.05f, 0.95f}}, 1});
  }
  tris.push_back({{{hit_x, 0.05f, 0.05f}, {hit_x, 0.05f, 0.95f}, {hit_x, 0.95f, 0.05f}}, 4});
  return tris;
}

}  // namespace

TEST_F(CollisionRing, LongSegmentThroughAWideTreeFindsTheFarHit) {
  resset::CollOptions options{1024, 1, 1};
  options.max_root_nodes = 64;
  options.repeat_limit = 1;
  for (float hit_x : {1023.6f, 3.6f}) {
    // The arena holds the mesh and no more, so a read past it is one past
    // the allocation (what ASan sees).
    const resset::Bytes payload = resset::coll_payload("row", row(1024, hit_x), options);
    res_shutdown();
    res_init_with(fixture::collision_capacities(static_cast<int32_t>(payload.size()) + 8));
    ResourceId id = mdl_coll_register("coll", "row", payload.data(), payload.size());
    ASSERT_NE(id, 0);
    const CollisionMeshRecord* rec = res_coll_record(id);
    const CollisionMesh* h = cm_mesh_header(rec);
    // 256 leaf nodes under a root of 64: every root node passes and names
    // four leaves, every leaf names four cells.
    ASSERT_EQ(h->level_count, 2);
    // Along the row off the triangles' long edges (a line through an edge
    // goes through the triangle on one side of it only).
    const Vector3 start{0, 0.4f, 0.4f}, along{1024, 0, 0};
    float t = 0;
    int32_t attribute = 0;
    ASSERT_EQ(cm_mesh_segment(rec, nullptr, &start, &along, &t, nullptr, &attribute), 1) << hit_x;
    EXPECT_EQ(attribute, 4);
    EXPECT_NEAR(t, hit_x / 1024.0f, 1e-5f);
    // A short segment stays within the ring and takes the tree.
    const Vector3 near_start{hit_x - 1.0f, 0.4f, 0.4f}, short_along{2, 0, 0};
    ASSERT_EQ(cm_mesh_segment(rec, nullptr, &near_start, &short_along, &t, nullptr, &attribute), 1);
    EXPECT_NEAR(t, 0.5f, 1e-5f);
  }
}
