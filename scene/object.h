#pragma once
// Object manager: the fixed pool of engine objects, their layer lists, the
// update list, the registered object classes, object groups, group blocks
// and the per-frame sorted draw list.
#include <cstddef>
#include <cstdint>

struct ObjectRec;

using ObjUpdateFn = int (*)(ObjectRec*);
using ObjFreeFn = void (*)(ObjectRec*);
using ObjBatchFn = void (*)(ObjectRec** run, int count);
using ObjAttachFn = void (*)(ObjectRec*);
using ObjDetachFn = void (*)(ObjectRec*);
using ObjSortFn = uint32_t (*)(ObjectRec*);

constexpr int OBJ_POOL_SIZE = 4096;
constexpr int OBJ_LAYERS = 64;
constexpr int OBJ_CLASS_SLOTS = 16;
constexpr int OBJ_VIS_GROUPS = 8;
constexpr int OBJ_GROUP_IDS = 8192;
constexpr int OBJ_BLOCK_COUNT = 1024;
constexpr int OBJ_BLOCK_PAYLOAD = 128;
constexpr int OBJ_USER_SIZE = 256;
constexpr int OBJ_DEFAULT_SUB_PRIORITY = 7;
// The class bodies were laid out for 4-byte pointers; on the 64-bit build the
// bodies that hold pointers grow past 256 bytes, so the slot is sized for the
// largest of them (each class checks its body against it at compile time).
constexpr size_t OBJ_BODY_MAX = 320;

constexpr uint32_t OBJ_ALLOCATED = 0x01;
constexpr uint32_t OBJ_END_OF_FRAME_MASK = 0x06;
constexpr uint32_t OBJ_ONE_FRAME = 0x04;
constexpr uint32_t OBJ_VISIBLE = 0x08;
constexpr uint32_t OBJ_VIS_GROUP_MASK = 0x70;
constexpr uint32_t OBJ_IN_UPDATE_LIST = 0x80;

struct ObjectRec {
  uint32_t scratch;
  uint32_t flags;
  uint8_t class_id;
  uint8_t layer;
  uint8_t sub_priority;
  uint32_t sort_key;
  int32_t group;
  uint32_t base_key;
  ObjUpdateFn update;
  ObjFreeFn free_fn;  // written directly by the object's owner
  ObjectRec* prev;
  ObjectRec* next;
  ObjectRec* update_prev;
  ObjectRec* update_next;
  ObjectRec* layer_prev;
  ObjectRec* layer_next;
  alignas(8) uint8_t body[OBJ_BODY_MAX];
  uint8_t user[OBJ_USER_SIZE];
};

// The class body of an object, seen as the class's own record.
template <class T>
inline T* obj_body(ObjectRec* obj) {
  static_assert(sizeof(T) <= OBJ_BODY_MAX, "class body exceeds the object's body slot");
  static_assert(alignof(T) <= 8, "class body needs a stronger alignment than the slot gives");
  return reinterpret_cast<T*>(obj->body);
}

struct ObjectClass {
  int32_t used;
  ObjBatchFn batch_draw;
  ObjAttachFn attach;
  ObjDetachFn detach;
  ObjSortFn sort_value;
};

struct GroupBlock {
  int32_t group;
  uint8_t payload[OBJ_BLOCK_PAYLOAD];
  GroupBlock* prev;
  GroupBlock* next;
};

struct ObjectDrawList {
  int32_t count;
  ObjectRec* entries[OBJ_POOL_SIZE];
};

// Lifecycle.
void obj_init();
void obj_term();
void obj_reset_all();
void obj_update_all();
void obj_reap();
void obj_skip_next_update();
int obj_frame_count();
int obj_pass_count();
int obj_update_list_count();
int obj_live_count();

// Classes and objects.
int obj_register_class(ObjBatchFn batch_draw, ObjAttachFn attach, ObjDetachFn detach, ObjSortFn sort_value,
                       size_t body_size);
const ObjectClass* obj_class(int class_id);
ObjectRec* obj_create(int group);
void obj_free(ObjectRec* obj);
ObjectRec* obj_set_class(ObjectRec* obj, int class_id);
ObjectRec* obj_set_layer(ObjectRec* obj, int layer);
ObjectRec* obj_set_sub_priority(ObjectRec* obj, int value);
void obj_set_update(ObjectRec* obj, ObjUpdateFn fn);
void obj_enter_update_list(ObjectRec* obj);
void obj_leave_update_list(ObjectRec* obj);
void obj_mark_one_frame(ObjectRec* obj);
void obj_layer_link(ObjectRec* obj, int layer);
void obj_layer_unlink(ObjectRec* obj);
void obj_for_each(void (*fn)(ObjectRec*));
int obj_index(const ObjectRec* obj);

// Object groups.
void obj_group_reset();
int obj_group_alloc();
void obj_group_free(int id);
void obj_group_keep(int id);
void obj_group_kill_unkept();
int obj_group_count();
void obj_group_noop();
void obj_kill_group(int id);

// Group blocks.
void obj_block_reset();
GroupBlock* obj_block_alloc(int group);
void obj_block_free(GroupBlock* block);
void obj_block_free_group(int group);
int obj_block_count();

// Draw list and drawing.
void obj_build_draw_list();
int obj_collect_sorted(ObjectRec* head, ObjectRec** out);
int obj_collect_unsorted(ObjectRec* head, ObjectRec** out);
void obj_draw_layers(int first, int last);
void obj_draw_all();
const ObjectDrawList* obj_draw_list();
ObjectRec* obj_layer_head(int layer);
void obj_set_vis_group_shown(int group, int shown);
void obj_show_all_vis_groups(int shown);
