/*
 * Hands out engine objects from a fixed pool and threads each live one through an active list, one
 * of 64 layer lists and, when asked, an update list. Creation takes a record from the free list;
 * obj_free runs the owner's and the class's callbacks, unlinks the record everywhere and puts it
 * back. Per frame, obj_update_all runs the update callbacks, obj_reap frees objects marked for the
 * end of the frame, and obj_build_draw_list flattens the layers into one array that the draw calls
 * cut into batches for the class callbacks. The array holds plain record pointers, so it is
 * current only until objects are freed or changed. Group ids tie objects, blocks, movies, lights
 * and render targets together so that one call ends them all. All state is file-level and has no
 * locking.
 */
#include "scene/object.h"

#include <cstring>

#include "render/movie.h"
#include "render/render_target.h"
#include "scene/point_light.h"

namespace {

// Walks over the active and update lists register their cursor (the next
// object to visit) here. Whenever an object leaves a list, every cursor that
// points at it moves on to its successor, so a callback that frees other
// objects (or kills their group) never leaves a walk holding a freed record.
constexpr int kMaxCursors = 32;

struct CursorSet {
  ObjectRec** slots[kMaxCursors];
  int count;
};

// A record's prev and next serve either the free list or the active list, never both, and
// OBJ_ALLOCATED tells which one it is on. The update and layer lists have link fields of their
// own.
struct ObjectPool {
  ObjectRec records[OBJ_POOL_SIZE];
  ObjectRec* free_head;
  ObjectRec* active_head;
  ObjectRec* update_head;
  ObjectRec* layer_heads[OBJ_LAYERS];
  int32_t frame_counter;
  int32_t live_count;
  int32_t pass_count;
  int32_t update_count;
  int32_t skip_next_update;
  int32_t hidden[OBJ_VIS_GROUPS];
};

struct GroupTable {
  int32_t count;
  uint8_t flags[OBJ_GROUP_IDS];
};

struct BlockPool {
  GroupBlock blocks[OBJ_BLOCK_COUNT];
  GroupBlock* active_head;
  GroupBlock* free_head;
  int32_t count;
};

// Scratch shared by every sort, so a class's sort_value callback must not start another draw list
// build.
struct SortScratch {
  ObjectRec* items[OBJ_POOL_SIZE];
  int32_t lo_stack[OBJ_POOL_SIZE / 2];
  int32_t hi_stack[OBJ_POOL_SIZE / 2];
};

constexpr uint8_t kGroupUsed = 0x01;
constexpr uint8_t kGroupKept = 0x02;

ObjectPool g_objects;
ObjectClass g_object_classes[OBJ_CLASS_SLOTS];
GroupTable g_object_groups;
ObjectDrawList g_object_draw_list;
BlockPool g_object_blocks;
SortScratch g_sort;
CursorSet g_active_cursors;
CursorSet g_update_cursors;

// Registers the address of a walk's local cursor for the length of a scope. Guards are dropped
// last in, first out, which the nesting of walks gives. When all 32 slots are taken the cursor is
// not registered, and ok_ keeps the destructor from removing another guard's entry.
class CursorGuard {
 public:
  CursorGuard(CursorSet& set, ObjectRec** slot) : set_(set), ok_(set.count < kMaxCursors) {
    if (ok_) set_.slots[set_.count++] = slot;
  }
  ~CursorGuard() {
    if (ok_) --set_.count;
  }
  CursorGuard(const CursorGuard&) = delete;
  CursorGuard& operator=(const CursorGuard&) = delete;

 private:
  CursorSet& set_;
  bool ok_;
};

// Must run while the leaving record's links are still intact, because the successor is read from
// them.
void cursors_skip(CursorSet& set, ObjectRec* leaving, ObjectRec* successor) {
  for (int i = 0; i < set.count; ++i) {
    if (*set.slots[i] == leaving) *set.slots[i] = successor;
  }
}

// Links records into a free list in index order (record 0 at the head).
template <class T>
T* chain_in_order(T* items, int n) {
  // n must be at least 1, since the head returned is always items[0].
  for (int i = 0; i < n; ++i) {
    items[i].prev = i > 0 ? &items[i - 1] : nullptr;
    items[i].next = i + 1 < n ? &items[i + 1] : nullptr;
  }
  return &items[0];
}

bool is_live(const ObjectRec* obj) {
  return obj && (obj->flags & OBJ_ALLOCATED);
}

bool layer_ok(int layer) {
  return layer >= 0 && layer < OBJ_LAYERS;
}

bool group_id_ok(int id) {
  return id > 0 && id < OBJ_GROUP_IDS;
}

bool vis_group_hidden(const ObjectRec* obj) {
  // Bits 4 to 6 of the flags hold the group number: flags 0x29 give 0x20 >> 4 = group 2.
  return g_objects.hidden[(obj->flags & OBJ_VIS_GROUP_MASK) >> 4] != 0;
}

void active_unlink(ObjectRec* obj) {
  cursors_skip(g_active_cursors, obj, obj->next);
  if (obj->prev) obj->prev->next = obj->next;
  if (obj->next) obj->next->prev = obj->prev;
  if (g_objects.active_head == obj) g_objects.active_head = obj->next;
  obj->prev = obj->next = nullptr;
}

void free_push(ObjectRec* obj) {
  obj->prev = nullptr;
  obj->next = g_objects.free_head;
  if (g_objects.free_head) g_objects.free_head->prev = obj;
  g_objects.free_head = obj;
}

// Descending unsigned key order: a quicksort with an explicit stack that
// leaves parts of up to 11 elements alone, then one stable insertion pass.
// The exact steps matter: they decide the drawing order of equal keys.
void sort_by_key_desc(ObjectRec** a, int n) {
  int lo = 0;
  int hi = n - 1;
  int top = 0;
  for (;;) {
    // hi - lo is one less than the element count, so 10 here means 11 elements. Small parts wait
    // for the insertion pass at the end, and an empty stack ends the partitioning.
    if (hi - lo <= 10) {
      if (top == 0) break;
      --top;
      lo = g_sort.lo_stack[top];
      hi = g_sort.hi_stack[top];
      continue;
    }
    // The pivot's own element stops both scans in the first round; after that the swapped elements
    // do, so neither index needs a bounds check.
    const uint32_t pivot = a[(lo + hi) / 2]->sort_key;
    int i = lo;
    int j = hi;
    for (;;) {
      while (a[i]->sort_key > pivot) ++i;
      while (pivot > a[j]->sort_key) --j;
      if (i >= j) break;
      ObjectRec* t = a[i];
      a[i] = a[j];
      a[j] = t;
      ++i;
      --j;
    }
    // The larger part goes on the stack and the loop goes on with the smaller one. Each step at
    // least halves the part in hand, so the stack stays near log2(n) deep, about 12 for a full
    // pool.
    if (i - lo > hi - j) {
      if (i - lo > 10) {
        g_sort.lo_stack[top] = lo;
        g_sort.hi_stack[top] = i - 1;
        ++top;
      }
      lo = j + 1;
    } else {
      if (hi - j > 10) {
        g_sort.lo_stack[top] = j + 1;
        g_sort.hi_stack[top] = hi;
        ++top;
      }
      hi = i - 1;
    }
  }
  for (int k = 1; k < n; ++k) {
    ObjectRec* item = a[k];
    int m = k;
    // The strict comparison keeps equal keys in the order the partitioning left them.
    while (m > 0 && a[m - 1]->sort_key < item->sort_key) {
      a[m] = a[m - 1];
      --m;
    }
    a[m] = item;
  }
}

// Cuts the draw list into runs of neighbours whose keys agree under run_mask and passes each run
// to the class of its first object. Only adjacent entries join, so the list order decides the
// batch sizes. first and last, both inclusive, count only when check_layers is set. Runs without a
// class or a batch_draw are skipped.
void draw_runs(uint32_t run_mask, int first, int last, bool check_layers) {
  ObjectDrawList& dl = g_object_draw_list;
  int start = 0;
  while (start < dl.count) {
    const uint32_t key = dl.entries[start]->sort_key & run_mask;
    int end = start + 1;
    while (end < dl.count && (dl.entries[end]->sort_key & run_mask) == key) ++end;
    ObjectRec* head = dl.entries[start];
    const bool in_range = !check_layers || (head->layer >= first && head->layer <= last);
    if (in_range && head->class_id > 0 && head->class_id < OBJ_CLASS_SLOTS) {
      const ObjectClass& cls = g_object_classes[head->class_id];
      if (cls.batch_draw) cls.batch_draw(&dl.entries[start], end - start);
    }
    start = end;
  }
}

}  // namespace

// ---------------------------------------------------------------- lifecycle

void obj_init() {
  std::memset(g_object_classes, 0, sizeof g_object_classes);
  obj_reset_all();
}

// Leaves the manager empty but usable, with the class table cleared.
void obj_term() {
  obj_init();
}

// Drops every object without calling free_fn or detach, and keeps the registered classes. Zeroing
// also shows all visibility groups again and restarts the frame counter.
void obj_reset_all() {
  std::memset(&g_objects, 0, sizeof g_objects);
  std::memset(&g_object_draw_list, 0, sizeof g_object_draw_list);
  g_objects.free_head = chain_in_order(g_objects.records, OBJ_POOL_SIZE);
  // Walks in progress lose their objects with the pool.
  for (int i = 0; i < g_active_cursors.count; ++i) *g_active_cursors.slots[i] = nullptr;
  for (int i = 0; i < g_update_cursors.count; ++i) *g_update_cursors.slots[i] = nullptr;
  obj_group_reset();
  obj_block_reset();
  rt_build_pool();
  plight_reset();
  mov_build_pool();
}

void obj_update_all() {
  // A skipped call leaves the frame counter and the last pass count as they were.
  if (g_objects.skip_next_update) {
    g_objects.skip_next_update = 0;
    return;
  }
  g_objects.pass_count = 0;
  // Objects enter the update list at its head, behind the cursor, so one added by a callback is
  // first visited in the next pass.
  ObjectRec* next = g_objects.update_head;
  CursorGuard guard(g_update_cursors, &next);
  while (next) {
    ObjectRec* obj = next;
    next = obj->update_next;
    // A nonzero result asks for the object to be freed. The callback may be null, as
    // obj_mark_one_frame lists objects without one.
    if (obj->update && obj->update(obj) != 0) {
      obj_free(obj);
      ++g_objects.pass_count;
    }
  }
  // Adds the survivors to the objects ended in this pass: with 10 live and 2 ending, 2 + 8 = 10.
  g_objects.pass_count += g_objects.live_count;
  ++g_objects.frame_counter;
}

void obj_reap() {
  ObjectRec* next = g_objects.active_head;
  CursorGuard guard(g_active_cursors, &next);
  while (next) {
    ObjectRec* obj = next;
    next = obj->next;
    if (obj->flags & OBJ_END_OF_FRAME_MASK) obj_free(obj);
  }
}

void obj_skip_next_update() {
  g_objects.skip_next_update = 1;
}
int obj_frame_count() {
  return g_objects.frame_counter;
}
int obj_pass_count() {
  return g_objects.pass_count;
}
int obj_update_list_count() {
  return g_objects.update_count;
}
int obj_live_count() {
  return g_objects.live_count;
}

// ------------------------------------------------------ classes and objects

int obj_register_class(ObjBatchFn batch_draw, ObjAttachFn attach, ObjDetachFn detach, ObjSortFn sort_value,
                       size_t body_size) {
  // The size is only checked against the body slot, not stored. A result of 0 means failure,
  // either an oversized body or all 15 usable slots taken; id 0 stands for "no class".
  if (body_size > OBJ_BODY_MAX) return 0;
  for (int id = 1; id < OBJ_CLASS_SLOTS; ++id) {
    ObjectClass& c = g_object_classes[id];
    if (c.used) continue;
    c.used = 1;
    c.batch_draw = batch_draw;
    c.attach = attach;
    c.detach = detach;
    c.sort_value = sort_value;
    return id;
  }
  return 0;
}

const ObjectClass* obj_class(int class_id) {
  if (class_id <= 0 || class_id >= OBJ_CLASS_SLOTS || !g_object_classes[class_id].used) return nullptr;
  return &g_object_classes[class_id];
}

// Returns null when the pool is empty. The record is zeroed, so nothing of its former use
// survives, and starts invisible, without a class, in layer 0 with a base key of 0x00700000.
ObjectRec* obj_create(int group) {
  ObjectRec* obj = g_objects.free_head;
  if (!obj) return nullptr;
  g_objects.free_head = obj->next;
  if (g_objects.free_head) g_objects.free_head->prev = nullptr;
  std::memset(obj, 0, sizeof *obj);
  obj->next = g_objects.active_head;
  if (g_objects.active_head) g_objects.active_head->prev = obj;
  g_objects.active_head = obj;
  obj->flags = OBJ_ALLOCATED;
  obj->group = group;
  // obj_layer_link does not record the layer in the object, so the field is set beside it.
  obj_layer_link(obj, 0);
  obj->layer = 0;
  obj_set_sub_priority(obj, OBJ_DEFAULT_SUB_PRIORITY);
  ++g_objects.live_count;
  return obj;
}

// Null and already freed objects are ignored. Both callbacks still see a fully linked object, and
// liveness is tested again after each because either may free the object itself.
void obj_free(ObjectRec* obj) {
  if (!is_live(obj)) return;
  if (ObjFreeFn fn = obj->free_fn) {
    // Cleared while it runs so that a callback freeing its own object does
    // not run again.
    obj->free_fn = nullptr;
    fn(obj);
    obj->free_fn = fn;
    if (!is_live(obj)) return;
  }
  const ObjectClass* cls = obj_class(obj->class_id);
  if (cls && cls->detach) cls->detach(obj);
  if (!is_live(obj)) return;
  obj_layer_unlink(obj);
  obj_leave_update_list(obj);
  // Clearing the flag before the record reaches the free list makes a repeated obj_free do
  // nothing.
  obj->flags &= ~OBJ_ALLOCATED;
  active_unlink(obj);
  free_push(obj);
  --g_objects.live_count;
}

// A class can be set only once; later calls return the object unchanged. attach runs with class_id
// already set but before the key gets its class bits.
ObjectRec* obj_set_class(ObjectRec* obj, int class_id) {
  if (!obj || obj->class_id != 0) return obj;
  // Only registered classes: the id indexes the class table.
  const ObjectClass* cls = obj_class(class_id);
  if (!cls) return obj;
  obj->class_id = static_cast<uint8_t>(class_id);
  if (cls->attach) cls->attach(obj);
  // Class ids stay below 16 and so fit bits 16 to 19: class 5 turns 0x00700000 into 0x00750000.
  // sort_key follows when the layer is collected for sorting.
  obj->base_key = (obj->base_key & ~0x000F0000u) | (static_cast<uint32_t>(class_id & 15) << 16);
  return obj;
}

ObjectRec* obj_set_layer(ObjectRec* obj, int layer) {
  // There are only 64 layer lists: a layer outside them leaves the object
  // where it is.
  if (!obj || !layer_ok(layer)) return obj;
  // Unlinking finds the list head through obj->layer, so it has to come before the new number is
  // stored.
  obj_layer_unlink(obj);
  obj_layer_link(obj, layer);
  obj->layer = static_cast<uint8_t>(layer);
  // The layer fills the top byte and outranks the rest of the key: layer 3, sub-priority 7, class
  // 2 give 0x03720000.
  obj->base_key = (obj->base_key & 0x00FFFFFFu) | (static_cast<uint32_t>(layer) << 24);
  obj->sort_key = obj->base_key;
  return obj;
}

ObjectRec* obj_set_sub_priority(ObjectRec* obj, int value) {
  if (!obj) return obj;
  obj->sub_priority = static_cast<uint8_t>(value);
  // Only the low four bits order the object: 18 is stored whole but sorts as 2.
  obj->base_key = (obj->base_key & ~0x00F00000u) | (static_cast<uint32_t>(value & 15) << 20);
  obj->sort_key = obj->base_key;
  return obj;
}

void obj_set_update(ObjectRec* obj, ObjUpdateFn fn) {
  if (!obj || !fn) return;
  obj->update = fn;
  obj_enter_update_list(obj);
}

void obj_enter_update_list(ObjectRec* obj) {
  if (!obj || (obj->flags & OBJ_IN_UPDATE_LIST)) return;
  obj->update_prev = nullptr;
  obj->update_next = g_objects.update_head;
  if (g_objects.update_head) g_objects.update_head->update_prev = obj;
  g_objects.update_head = obj;
  obj->flags |= OBJ_IN_UPDATE_LIST;
  ++g_objects.update_count;
}

// Moves any update walk off the object before its links are cleared, so a callback may take any
// object off the list, its own included.
void obj_leave_update_list(ObjectRec* obj) {
  if (!obj || !(obj->flags & OBJ_IN_UPDATE_LIST)) return;
  cursors_skip(g_update_cursors, obj, obj->update_next);
  if (obj->update_prev) obj->update_prev->update_next = obj->update_next;
  if (obj->update_next) obj->update_next->update_prev = obj->update_prev;
  if (g_objects.update_head == obj) g_objects.update_head = obj->update_next;
  obj->update_prev = obj->update_next = nullptr;
  obj->flags &= ~OBJ_IN_UPDATE_LIST;
  --g_objects.update_count;
}

// Replaces any earlier end-of-frame mark; the next obj_reap frees the object.
void obj_mark_one_frame(ObjectRec* obj) {
  if (!obj) return;
  obj->flags = (obj->flags & ~OBJ_END_OF_FRAME_MASK) | OBJ_ONE_FRAME;
  obj_enter_update_list(obj);
}

// Puts the object at the head, so the newest comes first. It must not be in a layer list already,
// and the caller sets obj->layer to match, since obj_layer_unlink relies on it.
void obj_layer_link(ObjectRec* obj, int layer) {
  if (!obj || !layer_ok(layer)) return;
  ObjectRec*& head = g_objects.layer_heads[layer];
  obj->layer_prev = nullptr;
  obj->layer_next = head;
  if (head) head->layer_prev = obj;
  head = obj;
}

void obj_layer_unlink(ObjectRec* obj) {
  if (!obj || !layer_ok(obj->layer)) return;
  ObjectRec*& head = g_objects.layer_heads[obj->layer];
  if (obj->layer_prev) {
    obj->layer_prev->layer_next = obj->layer_next;
  } else if (head == obj) {
    head = obj->layer_next;
  } else {
    // No predecessor and not the head means the object is in no list, which makes a second unlink
    // harmless.
    return;  // not linked
  }
  if (obj->layer_next) obj->layer_next->layer_prev = obj->layer_prev;
  obj->layer_prev = obj->layer_next = nullptr;
}

void obj_for_each(void (*fn)(ObjectRec*)) {
  if (!fn) return;
  ObjectRec* next = g_objects.active_head;
  CursorGuard guard(g_active_cursors, &next);
  while (next) {
    ObjectRec* obj = next;
    next = obj->next;
    fn(obj);
  }
}

int obj_index(const ObjectRec* obj) {
  if (!obj || obj < g_objects.records || obj >= g_objects.records + OBJ_POOL_SIZE) return -1;
  return static_cast<int>(obj - g_objects.records);
}

// ------------------------------------------------------------ object groups

void obj_group_reset() {
  std::memset(&g_object_groups, 0, sizeof g_object_groups);
}

// Ids run from 1 to 8191, lowest free one first; 0 means none was left, and is also the id that
// obj_kill_group ignores.
int obj_group_alloc() {
  for (int id = 1; id < OBJ_GROUP_IDS; ++id) {
    if (g_object_groups.flags[id] == 0) {
      g_object_groups.flags[id] = kGroupUsed;
      ++g_object_groups.count;
      return id;
    }
  }
  return 0;
}

void obj_group_free(int id) {
  if (!group_id_ok(id) || g_object_groups.flags[id] == 0) return;
  g_object_groups.flags[id] = 0;
  --g_object_groups.count;
}

// The mark stays until the id is freed or the table is reset; obj_group_kill_unkept does not clear
// it.
void obj_group_keep(int id) {
  if (!group_id_ok(id)) return;
  if (g_object_groups.flags[id] & kGroupUsed) g_object_groups.flags[id] |= kGroupKept;
}

void obj_group_kill_unkept() {
  for (int id = 1; id < OBJ_GROUP_IDS; ++id) {
    const uint8_t f = g_object_groups.flags[id];
    if ((f & kGroupUsed) && !(f & kGroupKept)) {
      obj_kill_group(id);
      obj_group_free(id);
    }
  }
}

int obj_group_count() {
  return g_object_groups.count;
}

void obj_group_noop() {}

// Frees what carries the id but leaves the id itself allocated; obj_group_free releases that.
void obj_kill_group(int id) {
  if (id == 0) return;
  ObjectRec* next = g_objects.active_head;
  {
    // Freeing one object can free others through its callbacks, and the guard then moves next past
    // them. The scope ends the registration before the other pools are emptied.
    CursorGuard guard(g_active_cursors, &next);
    while (next) {
      ObjectRec* obj = next;
      next = obj->next;
      if (obj->group == id) obj_free(obj);
    }
  }
  mov_stop_group(id);
  plight_destroy_owner(id);
  rt_free_group(id);
  obj_block_free_group(id);
}

// ------------------------------------------------------------- group blocks

void obj_block_reset() {
  std::memset(&g_object_blocks, 0, sizeof g_object_blocks);
  g_object_blocks.free_head = chain_in_order(g_object_blocks.blocks, OBJ_BLOCK_COUNT);
}

// Returns a zeroed block, or null when all 1024 are in use.
GroupBlock* obj_block_alloc(int group) {
  GroupBlock* b = g_object_blocks.free_head;
  if (!b) return nullptr;
  g_object_blocks.free_head = b->next;
  if (b->next) b->next->prev = nullptr;
  std::memset(b, 0, sizeof *b);
  b->next = g_object_blocks.active_head;
  if (b->next) b->next->prev = b;
  g_object_blocks.active_head = b;
  b->group = group;
  ++g_object_blocks.count;
  return b;
}

// Expects a block from the active list, as the unlinking and the count both assume it.
void obj_block_free(GroupBlock* block) {
  if (!block) return;
  if (block->prev) block->prev->next = block->next;
  if (block->next) block->next->prev = block->prev;
  if (g_object_blocks.active_head == block) g_object_blocks.active_head = block->next;
  block->prev = nullptr;
  block->next = g_object_blocks.free_head;
  if (block->next) block->next->prev = block;
  g_object_blocks.free_head = block;
  --g_object_blocks.count;
}

void obj_block_free_group(int group) {
  if (group == 0) return;
  GroupBlock* b = g_object_blocks.active_head;
  while (b) {
    // Read first, because obj_block_free points next into the free list.
    GroupBlock* next = b->next;
    if (b->group == group) obj_block_free(b);
    b = next;
  }
}

int obj_block_count() {
  return g_object_blocks.count;
}

// ------------------------------------------------------- draw list, drawing

void obj_build_draw_list() {
  ObjectDrawList& dl = g_object_draw_list;
  dl.count = 0;
  // Going from the highest layer down keeps the keys descending across layers, so higher layers
  // are drawn first. An object sits in one layer list at a time, so the entries cannot outgrow the
  // pool-sized array.
  for (int layer = OBJ_LAYERS - 1; layer >= 0; --layer) {
    ObjectRec* head = g_objects.layer_heads[layer];
    if (!head) continue;
    ObjectRec** out = &dl.entries[dl.count];
    // The head alone decides for its whole layer. A zero key means layer 0 with no sub-priority
    // bits, and the layer then keeps its list order, newest link first.
    dl.count += head->sort_key != 0 ? obj_collect_sorted(head, out) : obj_collect_unsorted(head, out);
  }
}

int obj_collect_unsorted(ObjectRec* head, ObjectRec** out) {
  int n = 0;
  for (ObjectRec* o = head; o; o = o->layer_next) {
    if ((o->flags & OBJ_VISIBLE) && !vis_group_hidden(o)) out[n++] = o;
  }
  return n;
}

int obj_collect_sorted(ObjectRec* head, ObjectRec** out) {
  int n = 0;
  for (ObjectRec* o = head; o; o = o->layer_next) {
    if (!(o->flags & OBJ_VISIBLE) || vis_group_hidden(o)) continue;
    // Rebuilt from base_key each time, so the previous frame's sort value does not linger in the
    // low bits.
    o->sort_key = o->base_key;
    const ObjectClass* cls = obj_class(o->class_id);
    // The mask keeps the class's value out of the class, sub-priority and layer bits: 0x03720000
    // with value 0x1234 becomes 0x03721234.
    if (cls && cls->sort_value) o->sort_key |= cls->sort_value(o) & 0xFFFFu;
    g_sort.items[n++] = o;
  }
  if (n > 1) sort_by_key_desc(g_sort.items, n);
  int m = 0;
  for (int k = 0; k < n; ++k) {
    // Tested again because a sort_value callback can clear the visible flag after the object was
    // gathered.
    if (g_sort.items[k]->flags & OBJ_VISIBLE) out[m++] = g_sort.items[k];
  }
  return m;
}

void obj_draw_layers(int first, int last) {
  // Ignores the sort value, so a batch is all neighbours of one layer, sub-priority and class, in
  // sorted order.
  draw_runs(0xFFFF0000u, first, last, true);
}

void obj_draw_all() {
  // Ignores the layer but not the sort value: neighbours with keys 0x03720010 and 0x02720010 share
  // a batch, while 0x03720011 starts another.
  draw_runs(0x00FFFFFFu, 0, 0, false);
}

const ObjectDrawList* obj_draw_list() {
  return &g_object_draw_list;
}

ObjectRec* obj_layer_head(int layer) {
  return layer_ok(layer) ? g_objects.layer_heads[layer] : nullptr;
}

void obj_set_vis_group_shown(int group, int shown) {
  if (group < 0 || group >= OBJ_VIS_GROUPS) return;
  // Stored inverted, so that a zeroed table means every group is shown.
  g_objects.hidden[group] = shown == 0;
}

void obj_show_all_vis_groups(int shown) {
  for (int g = 0; g < OBJ_VIS_GROUPS; ++g) g_objects.hidden[g] = shown == 0;
}
