#pragma once
// Stage builder: turns a loaded stage (a skeleton whose nodes name the
// stage's parts, a model per part, collision meshes) into engine objects of
// one object group: one static model object per node, or all nodes merged
// into one mesh-list object. Callers attach behaviour to nodes through name
// patterns. The stage's wall collision mesh answers segment queries.
// Reaches up into scene/ (object.h): the stage's parts are engine objects,
// which the builder creates and hands to the callers' rules.
#include <cstdint>

#include "math/types.h"
#include "resources/registry.h"
#include "scene/object.h"

struct MeshEntry;

constexpr int STAGE_ENTRY_COUNT = 16;

// Build flags.
constexpr uint32_t STAGE_MERGE = 0x001;
constexpr uint32_t STAGE_NO_ZWRITE = 0x002;
constexpr uint32_t STAGE_BILLBOARD = 0x004;
constexpr uint32_t STAGE_NO_CULL = 0x008;
constexpr uint32_t STAGE_UNLIT = 0x010;
constexpr uint32_t STAGE_NO_FOG = 0x020;
constexpr uint32_t STAGE_ALPHA_CUT = 0x040;
constexpr uint32_t STAGE_COLLISION = 0x080;
constexpr uint32_t STAGE_SHADOW_MIRROR = 0x100;

using StageCreateFn = void (*)(ObjectRec* obj, ResourceId model, const char* node);
using StageMergeFn = void (*)(uint32_t* mesh_flags, ResourceId model, const char* node);

// A caller's rule; a table ends with a null pattern.
struct StageNodeRule {
  const char* pattern;
  StageCreateFn on_create;
  ObjUpdateFn update;
  ObjFreeFn free_fn;
  StageMergeFn merge;
};

void stage_init();
void stage_free();
// Builds base + "_s" (base: the name up to its last '_') merged with
// collision, and answers the wall mesh base + "_wall" (0 when none).
ResourceId stage_load(const char* group, const char* name, const StageNodeRule* rules, int32_t category);
// The merged object, or null (per-node mode, nothing built, or all 16 build
// entries used since stage_init: a further build is refused).
ObjectRec* stage_build_set(const char* group, const char* set, const StageNodeRule* rules, uint32_t flags,
                           int32_t category);
int stage_object_group();
ObjectRec* stage_object_by_suffix(const char* suffix);
int32_t stage_parts_flags0();
int32_t stage_parts_flags1();
int32_t stage_parts_flags2();
int32_t stage_parts_flags3();
int32_t stage_parts_flags6();
int32_t stage_entries_used();
ResourceId stage_wall();
uint8_t stage_wall_segment(const Vector3* start, const Vector3* delta, Vector3* hit_out, Vector3* normal_out,
                           int32_t* attribute_out);
uint8_t stage_wall_slide(const Vector3* start, const Vector3* delta, Vector3* hit_out, Vector3* slide_out,
                         Vector3* normal_out, int32_t* attribute_out);

bool stage_name_has_suffix(const char* name, const char* suffix);
const StageNodeRule* stage_find_rule(const char* name, const StageNodeRule* rules, bool merge);
// 0 for a match, 1 otherwise. '#' eats a run of digits (at the pattern's end
// at least one), '*' accepts the rest (at least one character).
int stage_name_match(const char* name, const char* pattern);
ObjectRec* stage_create_node_object(const char* group, const char* node, uint32_t flags,
                                    const StageNodeRule* rule, const Matrix4* matrix, int32_t category);
ObjectRec* stage_create_merged_object(MeshEntry* list, uint32_t flags, ResourceId coll, int32_t category);
bool stage_add_merged_part(const char* group, const char* node, const StageNodeRule* rule, uint32_t flags);
ResourceId stage_find_skeleton(const char* group, const char* name);
ResourceId stage_find_coll(const char* group, const char* name);
ResourceId stage_find_model(const char* group, const char* name);
void stage_show(ObjectRec* obj);
void stage_hide(ObjectRec* obj);
void stage_set_free_callback(ObjectRec* obj, ObjFreeFn fn);
