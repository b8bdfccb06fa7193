#pragma once
// Mesh-entry chains: the registry's ten MeshEntry nodes, chained into lists
// of models that one mesh-list object draws.
// Reaches up into scene/ by name only (ObjectRec): the draw writes the
// entry's owning object into it.
#include <cstdint>

#include "math/types.h"
#include "resources/registry.h"

struct ObjectRec;

constexpr int32_t kMeshEntryCount = 10;

struct MeshEntry {
  ResourceId model;
  uint32_t flags;          // the entry's MeshRenderFlags word
  uint32_t sort_value;     // written by the mesh-list draw each frame
  const Vector3* bounds;   // the model's bounds block (starts at its sphere centre)
  ObjectRec* owner;        // written by the draw
  MeshEntry* next;
};

void mlist_reset();
void mlist_begin();
// Adds the model (group, name) to the open list; false when it is not
// registered or no node is left.
bool mlist_add(const char* group, const char* name, const uint32_t* flags);
// Hands out the open list through *out; false for a null out or an empty list.
bool mlist_end(MeshEntry** out);
void mlist_release(MeshEntry* first);
MeshEntry** mlist_sort_scratch();
