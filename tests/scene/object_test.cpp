/*
 * Exercises the scene object manager: class registration, sort keys, the draw list, updates,
 * groups and reaping. The manager keeps global state, so the fixture calls obj_init around each
 * test to make ids and counts start afresh. Objects get a class and a layer, obj_build_draw_list
 * orders them, and obj_draw_layers hands runs of one class to the batch callbacks. Those callbacks
 * write to g_calls, and the free and detach callbacks to g_events, which the tests compare with
 * the expected order.
 */
#include "scene/object.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Records every batch call: the class and the objects of the run in order.
struct BatchCall {
  int class_id;
  std::vector<ObjectRec*> run;
};
std::vector<BatchCall> g_calls;
std::vector<std::string> g_events;

// A batch callback receives just the run and its length, so the class id is baked in as a template
// argument. The pointers are copied out, so the record does not depend on the array passed in.
template <int Id>
void record_batch(ObjectRec** run, int count) {
  g_calls.push_back({Id, std::vector<ObjectRec*>(run, run + count)});
}

void detach_log(ObjectRec*) {
  g_events.push_back("detach");
}
void free_log(ObjectRec*) {
  g_events.push_back("free");
}

// Sort callback of class 4: returns the full 32 bits stored at the start of the user area, which
// lets a test see how many of them reach the key.
uint32_t sort_from_user(ObjectRec* o) {
  return *reinterpret_cast<uint32_t*>(o->user);
}

class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    obj_init();
    g_calls.clear();
    g_events.clear();
  }
  void TearDown() override { obj_init(); }

  // Registers classes 1..n, each drawing through record_batch with its id.
  void register_classes() {
    // Ids are handed out from 1 in order of registration, so the template argument must match the
    // id returned or g_calls would name the wrong class.
    ASSERT_EQ(obj_register_class(record_batch<1>, nullptr, nullptr, nullptr, 36), 1);
    ASSERT_EQ(obj_register_class(record_batch<2>, nullptr, nullptr, nullptr, 52), 2);
    ASSERT_EQ(obj_register_class(record_batch<3>, nullptr, detach_log, nullptr, 256), 3);
    ASSERT_EQ(obj_register_class(record_batch<4>, nullptr, nullptr, sort_from_user, 172), 4);
  }

  // The class is set before the layer because the class bits enter sort_key only when the layer is
  // set. OBJ_VISIBLE is needed for the object to be collected.
  static ObjectRec* make(int class_id, int layer, int group = 0) {
    ObjectRec* o = obj_create(group);
    obj_set_class(o, class_id);
    obj_set_layer(o, layer);
    o->flags |= OBJ_VISIBLE;
    return o;
  }

  // Copies the entries, so a result stays comparable after the list is built again.
  static std::vector<ObjectRec*> draw_order() {
    const ObjectDrawList* dl = obj_draw_list();
    return std::vector<ObjectRec*>(dl->entries, dl->entries + dl->count);
  }
};

TEST_F(ObjectTest, SortKeyLayout) {
  register_classes();
  ObjectRec* o = make(3, 21);
  obj_set_sub_priority(o, 0x1A);  // only the low four bits reach the key
  // Layer from bit 24, sub-priority in bits 20 to 23, class from bit 16: 21, 0xA and 3 give
  // 0x15A30000.
  EXPECT_EQ(o->sort_key, (21u << 24) | (0xAu << 20) | (3u << 16));
  EXPECT_EQ(o->base_key, o->sort_key);
  // The field keeps the full value; the cut to four bits happens only in the key.
  EXPECT_EQ(o->sub_priority, 0x1A);

  // Fresh objects: layer 0, sub-priority 7, no class bits.
  ObjectRec* fresh = obj_create(0);
  EXPECT_EQ(fresh->sort_key, 7u << 20);
  // The class bits reach the sort key only at the next layer set.
  obj_set_class(fresh, 4);
  EXPECT_EQ(fresh->base_key, (7u << 20) | (4u << 16));
  EXPECT_EQ(fresh->sort_key, 7u << 20);

  // The sorted collection adds the class's 16-bit value.
  ObjectRec* s = make(4, 30);
  *reinterpret_cast<uint32_t*>(s->user) = 0x12345;
  // Building the list writes the class value into the low 16 bits of sort_key. 0x12345 is cut to
  // 0x2345, giving 0x1E742345, so the excess bit cannot spill into the class bits.
  obj_build_draw_list();
  EXPECT_EQ(s->sort_key, (30u << 24) | (7u << 20) | (4u << 16) | 0x2345u);
}

TEST_F(ObjectTest, DrawOrderByLayerSubPriorityAndClass) {
  register_classes();
  ObjectRec* front = make(1, 10);
  ObjectRec* back = make(4, 39);
  ObjectRec* text = make(3, 20);
  ObjectRec* sprite_a = make(4, 20);
  ObjectRec* sprite_b = make(4, 20);
  ObjectRec* line_hi = make(1, 20);
  obj_set_sub_priority(line_hi, 9);  // above the sprites despite its class

  obj_build_draw_list();
  // Higher keys come first: layer 39, then layer 20, then layer 10. Within layer 20, sub-priority
  // 9 beats the default 7, then class 4 beats class 3. The two sprites have equal keys and come
  // out newest first.
  const std::vector<ObjectRec*> expect = {back, line_hi, sprite_b, sprite_a, text, front};
  EXPECT_EQ(draw_order(), expect);

  obj_draw_layers(20, 20);
  // Neighbours of one class share a call, so the four objects of layer 20 need three calls.
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0].class_id, 1);
  EXPECT_EQ(g_calls[1].class_id, 4);
  EXPECT_EQ(g_calls[1].run, (std::vector<ObjectRec*>{sprite_b, sprite_a}));
  EXPECT_EQ(g_calls[2].class_id, 3);

  // Layers outside the range are not drawn; both ends are inclusive.
  g_calls.clear();
  obj_draw_layers(11, 38);
  EXPECT_EQ(g_calls.size(), 3u);
  g_calls.clear();
  obj_draw_layers(0, 63);
  // The class 4 object on layer 39 is cut off from the two sprites by line_hi, so class 4 is
  // called twice: 1 + 3 + 1 calls.
  EXPECT_EQ(g_calls.size(), 5u);
}

TEST_F(ObjectTest, InvisibleAndHiddenObjectsAreNotCollected) {
  register_classes();
  ObjectRec* shown = make(4, 20);
  ObjectRec* unshown = make(4, 20);
  unshown->flags &= ~OBJ_VISIBLE;
  ObjectRec* grouped = make(4, 20);
  grouped->flags |= 0x20;  // visibility group 2
  obj_set_vis_group_shown(2, 0);
  obj_build_draw_list();
  // One object fails on its own flag and the other through its hidden group. Showing all groups
  // below brings back only the second.
  EXPECT_EQ(draw_order(), std::vector<ObjectRec*>{shown});
  obj_show_all_vis_groups(1);
  obj_build_draw_list();
  EXPECT_EQ(draw_order(), (std::vector<ObjectRec*>{grouped, shown}));
}

// Equal keys come out in the order the partition steps leave them.
TEST_F(ObjectTest, EqualKeysKeepTheQuicksortOrder) {
  register_classes();
  struct Case {
    int n;
    std::vector<int> placed_order;  // indices in placement order, front of list first
  };
  auto newest_first = [](int n) {
    std::vector<int> v;
    for (int i = n - 1; i >= 0; --i) v.push_back(i);
    return v;
  };
  auto oldest_first = [](int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(i);
    return v;
  };
  // 24: collection c0..c23 (newest first) comes out c12..c23, c0..c11.
  std::vector<int> mixed24;
  // The collection is newest first, so c[k] is placed[23 - k]. The expected list is therefore
  // placed 11 down to 0, followed by 23 down to 12.
  for (int k = 12; k < 24; ++k) mixed24.push_back(23 - k);
  for (int k = 0; k < 12; ++k) mixed24.push_back(23 - k);
  const Case cases[] = {{2, newest_first(2)},
                        {11, newest_first(11)},
                        {12, oldest_first(12)},
                        {23, oldest_first(23)},
                        {24, mixed24}};
  for (const Case& c : cases) {
    // The reset keeps the registered classes, so registering once before the loop is enough.
    obj_reset_all();
    std::vector<ObjectRec*> placed;
    for (int i = 0; i < c.n; ++i) placed.push_back(make(4, 20));
    obj_build_draw_list();
    std::vector<ObjectRec*> expect;
    for (int idx : c.placed_order) expect.push_back(placed[idx]);
    EXPECT_EQ(draw_order(), expect) << "n = " << c.n;
  }
}

TEST_F(ObjectTest, FullLayerOfRandomClassValuesSortsDescending) {
  register_classes();
  // A fixed seed repeats the same values on each run with the same C library.
  std::srand(7);
  for (int i = 0; i < OBJ_POOL_SIZE; ++i) {
    ObjectRec* o = make(4, 33);
    ASSERT_NE(o, nullptr);
    *reinterpret_cast<uint32_t*>(o->user) = static_cast<uint32_t>(std::rand() % 50);
  }
  obj_build_draw_list();
  std::vector<ObjectRec*> order = draw_order();
  ASSERT_EQ(order.size(), static_cast<size_t>(OBJ_POOL_SIZE));
  // Values 0 to 49 may repeat, so neighbours may be equal; only a rising key is an error.
  for (size_t i = 1; i < order.size(); ++i) ASSERT_GE(order[i - 1]->sort_key, order[i]->sort_key) << i;
}

TEST_F(ObjectTest, UnsortedLayerZeroKeepsListOrder) {
  register_classes();
  ObjectRec* a = obj_create(0);
  a->flags |= OBJ_VISIBLE;
  ObjectRec* b = obj_create(0);
  b->flags |= OBJ_VISIBLE;
  // Layer 0, sub-priority 0 and no class make the key 0. Sorting would put a first, since its key
  // is 7 << 20; getting b first shows that the list order was kept.
  obj_set_sub_priority(b, 0);  // head with key 0: the layer is taken unsorted
  obj_build_draw_list();
  EXPECT_EQ(draw_order(), (std::vector<ObjectRec*>{b, a}));
}

TEST_F(ObjectTest, FullPoolAnswersNull) {
  for (int i = 0; i < OBJ_POOL_SIZE; ++i) ASSERT_NE(obj_create(0), nullptr);
  EXPECT_EQ(obj_create(0), nullptr);
  EXPECT_EQ(obj_live_count(), OBJ_POOL_SIZE);
}

TEST_F(ObjectTest, ResetDropsObjectsSilentlyAndKeepsClasses) {
  register_classes();
  ObjectRec* o = make(3, 20);
  o->free_fn = free_log;
  make(3, 20);
  obj_reset_all();
  // Neither the object's free callback nor the class's detach callback runs on a reset, unlike on
  // a free.
  EXPECT_TRUE(g_events.empty());
  EXPECT_EQ(obj_live_count(), 0);
  // After a reset the pool hands out records from index 0 again.
  EXPECT_EQ(obj_index(obj_create(0)), 0);
  EXPECT_NE(obj_class(3), nullptr);
}

TEST_F(ObjectTest, CallersCannotIndexPastTheTables) {
  register_classes();
  ObjectRec* o = make(4, 20);
  obj_set_layer(o, 64);
  obj_set_layer(o, -1);
  obj_set_layer(o, 255);
  // Out-of-range layers are ignored, so the object stays linked where it was.
  EXPECT_EQ(o->layer, 20);
  EXPECT_EQ(obj_layer_head(20), o);

  for (int bad : {0, 5, 15, 16, 200, -3}) {  // 5..15 are not registered here
    ObjectRec* n = obj_create(0);
    obj_set_class(n, bad);
    EXPECT_EQ(n->class_id, 0) << bad;
    obj_free(n);
  }
  // One byte over the body limit is refused with 0, the same answer as for a full class table.
  EXPECT_EQ(obj_register_class(nullptr, nullptr, nullptr, nullptr, OBJ_BODY_MAX + 1), 0);

  const int id = obj_group_alloc();
  obj_group_free(8192);
  obj_group_free(-1);
  obj_group_keep(100000);
  // Out-of-range ids change nothing: the one allocated group is still counted.
  EXPECT_EQ(obj_group_count(), 1);
  obj_group_free(id);
  EXPECT_EQ(obj_group_count(), 0);
}

TEST_F(ObjectTest, ClassTableHoldsFifteen) {
  // Slot 0 is never handed out, as 0 reports failure, so one id fewer than OBJ_CLASS_SLOTS is
  // available.
  for (int i = 1; i < OBJ_CLASS_SLOTS; ++i)
    EXPECT_EQ(obj_register_class(nullptr, nullptr, nullptr, nullptr, 0), i);
  EXPECT_EQ(obj_register_class(nullptr, nullptr, nullptr, nullptr, 0), 0);
}

TEST_F(ObjectTest, OneFrameObjectsAreReapedAfterTheFrameThatDrewThem) {
  register_classes();
  ObjectRec* persistent = make(4, 20);
  ObjectRec* once = make(4, 20);
  obj_mark_one_frame(once);
  obj_update_all();
  obj_build_draw_list();
  ObjectRec* late = make(4, 20);  // created after the list was built
  obj_mark_one_frame(late);
  obj_draw_layers(0, 63);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].run, (std::vector<ObjectRec*>{once, persistent}));
  obj_reap();
  EXPECT_FALSE(once->flags & OBJ_ALLOCATED);
  // Reaping goes by the one-frame mark and not by whether the object was drawn: late missed the
  // list and is freed too.
  EXPECT_FALSE(late->flags & OBJ_ALLOCATED);
  EXPECT_TRUE(persistent->flags & OBJ_ALLOCATED);
  EXPECT_EQ(obj_live_count(), 1);
  EXPECT_EQ(obj_update_list_count(), 0);
}

TEST_F(ObjectTest, UpdateReturningNonZeroFreesWithCallbacksInOrder) {
  register_classes();
  ObjectRec* o = make(3, 20);
  o->free_fn = free_log;
  obj_set_update(o, [](ObjectRec*) { return 1; });
  make(3, 20);
  obj_update_all();
  // The object's own free callback runs before the class's detach. The second object has no update
  // callback and stays alive, so it logs nothing.
  EXPECT_EQ(g_events, (std::vector<std::string>{"free", "detach"}));
  EXPECT_FALSE(o->flags & OBJ_ALLOCATED);
  EXPECT_EQ(obj_pass_count(), 2);  // one freed + one still live
  EXPECT_EQ(obj_frame_count(), 1);
  EXPECT_EQ(obj_create(0), o);  // back at the head of the free list
}

// Callbacks are plain function pointers, so their lambdas cannot capture and share state through
// these globals. A test that counts runs sets g_runs to 0 first.
int g_runs;
ObjectRec* g_victim;

TEST_F(ObjectTest, UpdateCreatedDuringThePassRunsNextFrame) {
  g_runs = 0;
  ObjectRec* spawner = obj_create(0);
  obj_set_update(spawner, [](ObjectRec*) {
    ObjectRec* child = obj_create(0);
    obj_set_update(child, [](ObjectRec*) {
      ++g_runs;
      return 1;
    });
    return 1;
  });
  obj_update_all();
  // The child enters the update list while the pass is under way and is left for the next one.
  EXPECT_EQ(g_runs, 0);
  obj_update_all();
  EXPECT_EQ(g_runs, 1);
}

TEST_F(ObjectTest, UpdateThatFreesTheNextObjectKeepsTheWalkValid) {
  g_runs = 0;
  // Update list is newest first: killer runs before victim.
  g_victim = obj_create(0);
  obj_set_update(g_victim, [](ObjectRec*) {
    ++g_runs;
    return 0;
  });
  ObjectRec* after = obj_create(0);
  obj_set_update(after, [](ObjectRec*) {
    // The weights 1, 10 and 100 tell from the sum which callbacks ran.
    g_runs += 10;
    return 0;
  });
  // Put the victim right behind the killer in the walk.
  obj_leave_update_list(g_victim);
  ObjectRec* killer = obj_create(0);
  // The victim enters again after the other object and before the killer, so the walk meets
  // killer, victim, after.
  obj_enter_update_list(g_victim);
  obj_set_update(killer, [](ObjectRec*) {
    obj_free(g_victim);
    ObjectRec* reborn = obj_create(0);  // takes the freed record again
    obj_set_update(reborn, [](ObjectRec*) {
      g_runs += 100;
      return 0;
    });
    return 0;
  });
  obj_update_all();
  EXPECT_EQ(g_runs, 10);  // victim skipped, its reborn record waits a frame
}

TEST_F(ObjectTest, SkipNextUpdate) {
  g_runs = 0;
  ObjectRec* o = obj_create(0);
  obj_set_update(o, [](ObjectRec*) {
    ++g_runs;
    return 0;
  });
  obj_skip_next_update();
  obj_update_all();
  EXPECT_EQ(g_runs, 0);
  // The skipped call does not count as a frame either, and the skip is used up by one call.
  EXPECT_EQ(obj_frame_count(), 0);
  obj_update_all();
  EXPECT_EQ(g_runs, 1);
  EXPECT_EQ(obj_frame_count(), 1);
}

TEST_F(ObjectTest, KillGroupFreesItsObjectsAndBlocksAndKeepsTheId) {
  register_classes();
  const int g = obj_group_alloc();
  const int other = obj_group_alloc();
  ObjectRec* a = make(4, 20, g);
  ObjectRec* b = make(4, 20, g);
  ObjectRec* c = make(4, 20, other);
  // A free callback that frees its group mate mid-walk.
  g_victim = a;
  // Freeing a from inside b's callback changes the group's list during the walk, which must still
  // end with both objects freed.
  b->free_fn = [](ObjectRec*) { obj_free(g_victim); };
  obj_block_alloc(g);
  obj_block_alloc(other);
  obj_kill_group(0);
  // Group 0 is not killed as a group; its call leaves all three objects alive.
  EXPECT_EQ(obj_live_count(), 3);
  obj_kill_group(g);
  EXPECT_FALSE(a->flags & OBJ_ALLOCATED);
  EXPECT_FALSE(b->flags & OBJ_ALLOCATED);
  EXPECT_TRUE(c->flags & OBJ_ALLOCATED);
  EXPECT_EQ(obj_live_count(), 1);
  EXPECT_EQ(obj_block_count(), 1);
  // The killed group loses its objects and its block, but its id stays allocated until it is
  // freed.
  EXPECT_EQ(obj_group_count(), 2);
}

TEST_F(ObjectTest, GroupIds) {
  for (int i = 1; i < OBJ_GROUP_IDS; ++i) ASSERT_EQ(obj_group_alloc(), i);
  EXPECT_EQ(obj_group_alloc(), 0);
  obj_group_keep(5);
  obj_group_free(5);  // a kept id is freed all the same
  // With the ids used up, 5 is the only free one, so the next allocation must return it.
  EXPECT_EQ(obj_group_alloc(), 5);

  obj_group_reset();
  const int kept = obj_group_alloc();
  const int dropped = obj_group_alloc();
  obj_group_keep(kept);
  ObjectRec* k = obj_create(kept);
  ObjectRec* d = obj_create(dropped);
  obj_group_kill_unkept();
  EXPECT_TRUE(k->flags & OBJ_ALLOCATED);
  EXPECT_FALSE(d->flags & OBJ_ALLOCATED);
  // The unkept group loses its id as well as its objects, leaving just the kept one.
  EXPECT_EQ(obj_group_count(), 1);
}

TEST_F(ObjectTest, ForEachVisitsNewestFirst) {
  ObjectRec* a = obj_create(0);
  ObjectRec* b = obj_create(0);
  // Static storage lets the captureless lambda reach the vector. It outlives the test body, hence
  // the clear.
  static std::vector<ObjectRec*> seen;
  seen.clear();
  obj_for_each([](ObjectRec* o) { seen.push_back(o); });
  EXPECT_EQ(seen, (std::vector<ObjectRec*>{b, a}));
}

}  // namespace
