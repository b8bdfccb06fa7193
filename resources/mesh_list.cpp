/*
 * Builds lists of models in place at the head of one chain of free nodes. mlist_begin puts a
 * cursor on the head, mlist_add fills the node under it and steps on, and mlist_end cuts the
 * filled run off by moving the head to the cursor. mlist_release puts a whole chain back at the
 * front. The cursor is shared registry state, so one list can be open at a time and a release must
 * not fall between begin and end.
 */
#include "resources/mesh_list.h"

#include "resources/model_pool.h"
#include "resources/registry_internal.h"

void mlist_reset() {
  MeshEntryBlock& b = g_registry.mesh_entries;
  for (int32_t i = 0; i < kMeshEntryCount; ++i) {
    b.nodes[i] = {};
    b.nodes[i].next = (i + 1 < kMeshEntryCount) ? &b.nodes[i + 1] : nullptr;
  }
  b.free_head = &b.nodes[0];
  b.cursor = nullptr;
  b.last = nullptr;
  b.length = 0;
  b.handed_out = 0;
  b.capacity = kMeshEntryCount;
}

void mlist_begin() {
  MeshEntryBlock& b = g_registry.mesh_entries;
  b.cursor = b.free_head;
  b.last = nullptr;
  b.length = 0;
}

bool mlist_add(const char* group, const char* name, const uint32_t* flags) {
  MeshEntryBlock& b = g_registry.mesh_entries;
  ResourceId model = res_find_model(group, name);
  if (!model || !b.cursor) return false;
  MeshEntry* e = b.cursor;
  ModelRecord* record = res_model_record(model);
  e->model = model;
  e->flags = flags ? *flags : 0;
  e->sort_value = 0;
  e->bounds = record ? record->bounds : nullptr;
  b.last = e;
  b.cursor = e->next;
  ++b.length;
  return true;
}

bool mlist_end(MeshEntry** out) {
  MeshEntryBlock& b = g_registry.mesh_entries;
  bool made = false;
  if (out) {
    if (b.length == 0) {
      *out = nullptr;
    } else {
      *out = b.free_head;
      b.free_head = b.cursor;
      // b.last is set here, since a length above 0 means mlist_add ran.
      b.last->next = nullptr;
      made = true;
    }
  }
  // A list that could not be handed out goes back unused: its nodes are
  // still at the free-list head, which did not move.
  if (made) b.handed_out += b.length;
  if (b.handed_out > b.peak_handed_out) b.peak_handed_out = b.handed_out;
  b.length = 0;
  b.cursor = nullptr;
  b.last = nullptr;
  return made;
}

void mlist_release(MeshEntry* first) {
  MeshEntryBlock& b = g_registry.mesh_entries;
  if (!first) return;
  int32_t n = 1;
  MeshEntry* last = first;
  // The cap ends the walk even on a chain that loops.
  while (last->next && n < kMeshEntryCount) {
    last = last->next;
    ++n;
  }
  last->next = b.free_head;
  b.free_head = first;
  b.handed_out -= n;
}

MeshEntry** mlist_sort_scratch() { return g_registry.mesh_entries.scratch; }
