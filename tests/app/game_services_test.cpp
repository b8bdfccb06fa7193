// The game-side services without a window: the random generator, effect
// requests with their cooldowns and culling, the frame throttle and the
// character table and name helpers.
#include "app/game_services.h"

#include <gtest/gtest.h>

#include <vector>

#include "scene/camera.h"
#include "scene/object.h"

namespace {

TEST(GameRandom, FollowsTheLinearCongruentialSequence) {
  gt_init();
  // seed 1: the generator's well-known first outputs.
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  for (int v : expected) EXPECT_EQ(gt_rand(), v);
  // A reseed restarts the sequence; a negative seed wraps as 32 bits.
  gt_seed(1);
  EXPECT_EQ(gt_rand(), 41);
  gt_seed(-1);
  const uint32_t next = 0xFFFFFFFFu * 214013u + 2531011u;
  EXPECT_EQ(gt_rand(), static_cast<int>((next >> 16) & 0x7FFF));
}

TEST(GameServices, SerialsFramesAndCountersOfKindZeroOnly) {
  gt_init();
  EXPECT_EQ(gt_next_serial(), 0);
  EXPECT_EQ(gt_next_serial(), 1);
  gt_frame();
  gt_frame();
  EXPECT_EQ(gt_frame_number(), 2);
  gt_counter_inc(0);
  gt_counter_inc(0);
  gt_counter_dec(0);
  EXPECT_EQ(gt_counter(0), 1);
  // There is one counter: other kinds neither read nor write past it.
  for (int kind : {-1, 1, 7}) {
    gt_counter_inc(kind);
    gt_counters_clear(kind);
    EXPECT_EQ(gt_counter(kind), 0);
  }
  EXPECT_EQ(gt_counter(0), 1);
  gt_counters_clear(0);
  EXPECT_EQ(gt_counter(0), 0);
}

class GameEffects : public ::testing::Test {
 protected:
  void SetUp() override {
    cam_defaults();
    cam_set_mode(0, CAM_MODE_LOOK_AT);
    const Vector3 eye{100, 0, 0}, at{0, 0, 0}, up{0, 1, 0};
    cam_set_look_at(0, &eye, &at, &up);
    gt_init();
  }
  static Vector3 at_distance(float d) { return {100.0f + d, 0.0f, 0.0f}; }
};

TEST_F(GameEffects, RangeAndCooldownDecideWhatIsKept) {
  const Vector3 far = at_distance(700.0f), edge = at_distance(600.0f), near = at_distance(10.0f);
  // 700 units away: dropped, and no cooldown starts.
  EXPECT_EQ(gt_queue_effect0(1, &far), 0);
  EXPECT_EQ(gt_effect_cooldown(1), 0);
  EXPECT_EQ(gt_effect_count(), 0);
  // Exactly 600 units is still kept; a second request of the id in the same
  // frame too (cooldown 4).
  EXPECT_EQ(gt_queue_effect0(1, &edge), 1);
  EXPECT_EQ(gt_effect_cooldown(1), GT_EFFECT_COOLDOWN);
  EXPECT_EQ(gt_queue_effect1(1, &near), 1);
  // Without a position the request is at the camera.
  EXPECT_EQ(gt_queue_effect2(0, nullptr), 1);
  EXPECT_EQ(gt_effect_count(), 3);

  // After a frame id 0 counts down and waits three frames; the others keep
  // their cooldown of 4 and so stay open.
  gt_frame();
  EXPECT_EQ(gt_effect_count(), 0);
  EXPECT_EQ(gt_effect_cooldown(0), 3);
  EXPECT_EQ(gt_queue_effect0(0, &near), 0);
  EXPECT_EQ(gt_queue_effect0(1, &near), 1);
  gt_frame();
  gt_frame();
  gt_frame();
  EXPECT_EQ(gt_effect_cooldown(0), 0);
  EXPECT_EQ(gt_queue_effect0(0, &near), 1);
}

TEST_F(GameEffects, BadIdsAndKindsAndAFullQueueAreRefused) {
  const Vector3 near = at_distance(1.0f);
  for (int id : {-1, 4, 1000}) EXPECT_EQ(gt_queue_effect(id, &near, 0), 0) << id;
  for (int kind : {-1, 3}) EXPECT_EQ(gt_queue_effect(1, &near, kind), 0) << kind;
  EXPECT_EQ(gt_effect_count(), 0);
  EXPECT_EQ(gt_effect_cooldown(4), 0);
  for (int k = 0; k < GT_EFFECT_QUEUE; ++k) EXPECT_EQ(gt_queue_effect0(k % GT_EFFECT_IDS, &near), 1);
  EXPECT_EQ(gt_queue_effect0(2, &near), 0);
  EXPECT_EQ(gt_effect_count(), GT_EFFECT_QUEUE);
}

TEST_F(GameEffects, TheNearestRequestOfEveryIdIsChosen) {
  // Ids out of order, several per id, some at equal distances.
  struct Req {
    int id;
    float d;
  } reqs[] = {{3, 50}, {1, 20}, {3, 5}, {0, 9},  {1, 20}, {2, 40},
              {3, 5},  {1, 30}, {0, 8}, {2, 41}, {1, 25}, {0, 300}};
  Vector3 where[sizeof reqs / sizeof reqs[0]];
  int n = 0;
  for (const Req& r : reqs) {
    where[n] = at_distance(r.d);
    ASSERT_EQ(gt_queue_effect(r.id, &where[n], r.id == 2 ? 2 : 0), 1);
    ++n;
  }
  const EffectRequest* chosen[GT_EFFECT_QUEUE];
  ASSERT_EQ(gt_process_effects(chosen), 4);
  const float nearest[] = {8, 20, 40, 5};
  for (int id = 0; id < 4; ++id) {
    EXPECT_EQ(chosen[id]->id, id);
    EXPECT_FLOAT_EQ(chosen[id]->dist_sq, nearest[id] * nearest[id]) << id;
  }
  EXPECT_EQ(chosen[2]->kind, 2);
  EXPECT_EQ(gt_effect_count(), 0);
}

TEST(GameEffectSort, SortsLongRunsOfFewIds) {
  std::vector<EffectRequest> reqs(GT_EFFECT_QUEUE);
  std::vector<EffectRequest*> order;
  gt_init();
  for (EffectRequest& r : reqs) {
    r.id = gt_rand() % 4;
    order.push_back(&r);
  }
  gt_sort_effects(order.data(), static_cast<int>(order.size()));
  for (size_t k = 1; k < order.size(); ++k) EXPECT_LE(order[k - 1]->id, order[k]->id);
  // Every request is still there once.
  std::vector<int> seen(reqs.size(), 0);
  for (EffectRequest* r : order) ++seen[static_cast<size_t>(r - reqs.data())];
  for (int s : seen) EXPECT_EQ(s, 1);
}

class GameThrottle : public ::testing::Test {
 protected:
  void SetUp() override { obj_init(); }
  void TearDown() override { obj_term(); }
  void objects(int n) {
    for (int k = 0; k < n; ++k) ASSERT_NE(obj_create(0), nullptr);
    obj_update_all();
    ASSERT_EQ(obj_pass_count(), n);
  }
};

TEST_F(GameThrottle, AnswersByTheObjectCount) {
  struct Case {
    int objects;
    std::vector<int> answers;
  } cases[] = {
      {3095, {1, 1, 1, 1}}, {3096, {1, 0, 1, 0}}, {3500, {1, 1, 1, 0}}, {3800, {1, 1, 1, 1, 1, 1, 1, 0}},
      {3896, {0, 0}},
  };
  for (const Case& c : cases) {
    obj_reset_all();
    objects(c.objects);
    gt_init();
    for (size_t k = 0; k < c.answers.size(); ++k)
      EXPECT_EQ(gt_should_update(), c.answers[k]) << c.objects << " " << k;
  }
}

TEST(GameCharacters, TableRowsAndTheirBounds) {
  ASSERT_EQ(gt_character_count(), 2);
  const CharacterDef* t = gt_character_def("T");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->skeleton, "B1");
  ASSERT_EQ(t->attachment_count, 1);
  EXPECT_STREQ(t->attachments[0].bone, "Bd");
  EXPECT_EQ(gt_character_def_at(1), t);
  EXPECT_STREQ(gt_character_def_at(0)->name, "mo");
  for (int bad : {-1, 2, -2147483647 - 1}) EXPECT_EQ(gt_character_def_at(bad), nullptr) << bad;
  EXPECT_EQ(gt_character_def("t"), nullptr);
  EXPECT_EQ(gt_character_def(nullptr), nullptr);
}

TEST(GameNames, PrefixAndSuffixCuts) {
  EXPECT_EQ(gt_name_prefix("T_s0_x"), "T");
  EXPECT_EQ(gt_strip_suffix("T_s0_x"), "T_s0");
  EXPECT_EQ(gt_name_prefix("plain"), "plain");
  EXPECT_EQ(gt_strip_suffix("plain"), "plain");
  EXPECT_EQ(gt_name_prefix("_x"), "");
  EXPECT_EQ(gt_strip_suffix(nullptr), "");
  // No fixed buffer: a long name is cut, not overrun.
  const std::string longer = std::string(600, 'a') + "_b";
  EXPECT_EQ(gt_name_prefix(longer.c_str()), std::string(600, 'a'));
}

}  // namespace
