// Point lights: the pool, the per-frame steps, view culling and the
// nearest-light choice.
#include "scene/point_light.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/engine3d_fixture.h"

using engine3d_test::Engine3DTest;

TEST_F(Engine3DTest, PoolHoldsOneHundredTwentyEightAndGroupsTakeTheirOwnLights) {
  plight_reset();
  for (int i = 0; i < PLIGHT_COUNT; ++i)
    ASSERT_NE(plight_create(i % 2 ? 7 : 8, nullptr, 1, 0xFFFFFFFF), nullptr);
  EXPECT_EQ(plight_create(7, nullptr, 1, 0), nullptr);
  EXPECT_EQ(plight_count(), PLIGHT_COUNT);
  plight_destroy_owner(0);
  EXPECT_EQ(plight_count(), PLIGHT_COUNT);
  obj_kill_group(7);  // the object manager's group kill reaches the lights
  EXPECT_EQ(plight_count(), PLIGHT_COUNT / 2);
  // One-frame lights go after the frame; an update callback retiring every
  // light empties the list in one pass, each light visited once.
  static int visits;
  visits = 0;
  plight_create_once(9, nullptr, 1, 0);
  frame();
  EXPECT_EQ(plight_count(), PLIGHT_COUNT / 2);
  PointLight* l = plight_create(9, nullptr, 1, 0xFF336699);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->strength, 1.0f);
  EXPECT_FLOAT_EQ(l->rgba[2], 0x99 / 255.0f);
  plight_reset();
  for (int i = 0; i < 5; ++i) {
    PointLight* p = plight_create(1, nullptr, 1, 0);
    p->update = [](PointLight*) { return ++visits, 1; };
  }
  plight_update();
  EXPECT_EQ(visits, 5);
  EXPECT_EQ(plight_count(), 0);
}

TEST_F(Engine3DTest, ViewCullingListsALightTouchingAPlaneFromOutside) {
  plight_reset();
  // The camera at (0, 0, -10) looks along +z; a light behind the near
  // plane whose sphere just reaches it is listed, a hair further it is not.
  const Plane& near = cam_cull_frustum(0)->plane[FRUSTUM_NEAR];
  const Vector3 behind{0, 0, -11};
  const float touch = -(near.a * behind.x + near.b * behind.y + near.c * behind.z + near.d);
  PointLight* touching = plight_create(1, &behind, touch, 0);
  PointLight* short_of_it = plight_create(1, &behind, touch * 0.99f, 0);
  const Vector3 far_away{0, 0, 1000};
  plight_create(1, &far_away, 1, 0);
  plight_cull_views();
  std::vector<PointLight*> listed;
  for (int i = 0; i < plight_view_count(0); ++i) listed.push_back(plight_view_light(0, i));
  EXPECT_EQ(listed, std::vector<PointLight*>{touching});
  EXPECT_FLOAT_EQ(touching->radius_sq, touch * touch);
  (void)short_of_it;
}

TEST_F(Engine3DTest, NearestLightsAreTheClosestToEyeAndObjectTogether) {
  plight_reset();
  // An object at the eye; lights at squared distances 9, 1 and 4 from it.
  const Vector3 eye{0, 0, -10};
  const Vector3 p9{0, 0, -7}, p1{0, 0, -9}, p4{0, 0, -8};
  PointLight* l9 = plight_create(1, &p9, 100, 0);
  PointLight* l1 = plight_create(1, &p1, 100, 0);
  PointLight* l4 = plight_create(1, &p4, 100, 0);
  // A light whose radius reaches exactly the centre of a radius-0 object.
  const Vector3 p_edge{0, 3, 30};
  PointLight* edge = plight_create(1, &p_edge, 3, 0);
  plight_cull_views();
  PointLight* out[3] = {};
  ASSERT_EQ(plight_nearest(out, 2, 0, &eye, 1.0f), 2);
  EXPECT_EQ(out[0], l1);
  EXPECT_EQ(out[1], l4);
  const Vector3 centre{0, 0, 30};
  ASSERT_EQ(plight_nearest(out, 3, 0, &centre, 0.0f), 3);  // four reach it, three are asked for
  l1->radius = l4->radius = l9->radius = 1;
  plight_cull_views();
  ASSERT_EQ(plight_nearest(out, 3, 0, &centre, 0.0f), 1);
  EXPECT_EQ(out[0], edge);
}

TEST_F(Engine3DTest, DebugDiscIsAFanOfFiveTrianglesOnTheOverlayLayer) {
  const Vector3 at{0, 0, 0};
  plight_debug_draw(kGroup, &at, 2.0f, 0x80FFFFFFu);
  d3d9_test_record_calls(dev(), true);
  d3d9_test_clear_calls(dev());
  frame();
  d3d9_test_record_calls(dev(), false);
  std::vector<uint64_t> counts;
  for (const D3D9Call& c : d3d9_test_calls(dev()))
    if (c.kind == D3D9CallKind::Draw && c.type == D3DPT_TRIANGLELIST) counts.push_back(c.value);
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.front(), 5u);
  // The disc, white at half alpha added over black, lies about the centre.
  EXPECT_NE(pixel(32, 32) & 0xFFFFFFu, 0u);
  EXPECT_EQ(pixel(2, 2) & 0xFFFFFFu, 0u);
}
