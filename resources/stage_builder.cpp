/*
 * Turns a named skeleton's bone program into stage objects, and keeps the stage's wall mesh for
 * collision queries. stage_build_set walks the program and either merges the named parts into one
 * mesh-list object or creates one object per node, placed by the transform stack. Flags pick the
 * render settings in both ways, and name-pattern rules can then adjust them through callbacks. The
 * single g_stage record holds the object group, the wall and one entry per built set; stage_init
 * must run before a load, and stage_free kills the objects with their group.
 */
#include "resources/stage_builder.h"

#include <cstring>
#include <string>

#include "resources/mesh_list.h"
#include "resources/model_pool.h"
#include "resources/model_skeleton.h"
#include "resources/transform_stack.h"
#include "scene/collision_world.h"
#include "scene/mesh_list_object.h"
#include "scene/model3d.h"
#include "scene/static_model.h"

namespace {

struct StageEntry {
  uint32_t flags;
  int32_t part_count;
};

// entries fills from the front and entries_used is the next free slot. A wall of 0 means the stage
// has none.
struct StageRecord {
  StageEntry entries[STAGE_ENTRY_COUNT];
  ObjectRec* stage_object;
  ResourceId wall;
  int32_t entries_used;
  int32_t group;
};

StageRecord g_stage;

struct StageSuffix {
  const char* suffix;
  uint32_t flags;
};
constexpr StageSuffix kSuffixes[] = {{"_s", STAGE_MERGE | STAGE_COLLISION}};

// The layer the flags put a stage object on.
int stage_layer(uint32_t flags) {
  // The test order matters: with both flags set, no-z-write wins. The node and merged paths below
  // test the flags in the same order, so layer and render settings agree.
  if (flags & STAGE_NO_ZWRITE) return 50;
  if (flags & STAGE_ALPHA_CUT) return 51;
  return 53;
}

int32_t parts_with_flags(uint32_t flags) {
  for (int32_t k = 0; k < g_stage.entries_used; ++k) {
    // Compares the whole flag word apart from the collision bit, and the first matching entry
    // decides; later sets with the same flags are not added. A result of 0 can also mean a set
    // that produced no parts.
    if ((g_stage.entries[k].flags & ~STAGE_COLLISION) == flags) return g_stage.entries[k].part_count;
  }
  return 0;
}

}  // namespace

void stage_init() {
  // Overwrites the record without killing anything, so an earlier stage has to go through
  // stage_free first.
  g_stage = StageRecord{};
  g_stage.group = obj_group_alloc();
}

void stage_free() {
  // The objects die before their group number is given back, so a later owner of that number does
  // not inherit them.
  obj_kill_group(g_stage.group);
  obj_group_free(g_stage.group);
  g_stage.group = 0;
  g_stage.entries_used = 0;
  // The objects are gone with their group: nothing may hand them out.
  g_stage.stage_object = nullptr;
  g_stage.wall = 0;
}

ResourceId stage_load(const char* group, const char* name, const StageNodeRule* rules, int32_t category) {
  if (!name) return 0;
  // The last underscore and what follows are replaced: "hall_b_x" gives the base "hall_b", then
  // the set "hall_b_s" and the wall "hall_b_wall". A name without an underscore is the base as it
  // stands.
  const char* cut = std::strrchr(name, '_');
  const std::string base = cut ? std::string(name, cut) : std::string(name);
  for (const StageSuffix& row : kSuffixes)
    g_stage.stage_object = stage_build_set(group, (base + row.suffix).c_str(), rules, row.flags, category);
  g_stage.wall = res_find_coll(group, (base + "_wall").c_str());
  // The result speaks for the wall alone; whether the set was built shows in
  // stage_object_by_suffix.
  return g_stage.wall;
}

ObjectRec* stage_build_set(const char* group, const char* set, const StageNodeRule* rules, uint32_t flags,
                           int32_t category) {
  // Only stage_init and stage_free reset the entries: a build beyond them
  // is refused rather than written past the record.
  if (g_stage.entries_used >= STAGE_ENTRY_COUNT) return nullptr;
  // The slot is filled in place but counted only at the end, so a missing skeleton leaves it free
  // for the next build.
  StageEntry& entry = g_stage.entries[g_stage.entries_used];
  const ResourceId skeleton = res_find_skeleton(group, set);
  const ResourceId coll = res_find_coll(group, set);
  const SkeletonRecord* rec = res_skeleton_record(skeleton);
  if (!rec) return nullptr;
  entry.flags = flags;
  entry.part_count = 0;

  ObjectRec* result = nullptr;
  uint32_t at = 0;
  BoneOp op;
  if (flags & STAGE_MERGE) {
    // The parts are authored in stage space: MATRIX commands are skipped.
    mlist_begin();
    while (mdl_bone_next(rec, &at, &op)) {
      // Nodes ending in "_nd" add no geometry to the merged list, whereas the other path creates
      // invisible objects for them and counts those as parts.
      if (op.cmd != BONE_NODE || !op.name || stage_name_has_suffix(op.name, "_nd")) continue;
      if (stage_add_merged_part(group, op.name, stage_find_rule(op.name, rules, true), flags))
        ++entry.part_count;
    }
    MeshEntry* list = nullptr;
    mlist_end(&list);
    result = stage_create_merged_object(list, flags, coll, category);
  } else {
    // Noted before the pushes so the stack can be brought back for the caller even if the bone
    // program leaves levels open.
    const int32_t depth = xfs_depth();
    xfs_push();
    xfs_load(nullptr);
    // The second push keeps the loaded base underneath, so matrices multiplied at the program's
    // outer level do not alter it.
    xfs_push();
    while (mdl_bone_next(rec, &at, &op)) {
      if (op.cmd == BONE_MATRIX) {
        Matrix4 m;
        std::memcpy(&m, op.matrix, sizeof m);  // it lies inside the bone program
        xfs_multiply(&m);
      } else if (op.cmd == BONE_PUSH) {
        xfs_push();
      } else if (op.cmd == BONE_POP) {
        xfs_pop();
      } else if (op.cmd == BONE_NODE && op.name) {
        // The matrix on top at this moment places the node, so the commands must be handled
        // strictly in program order.
        if (stage_create_node_object(group, op.name, flags, stage_find_rule(op.name, rules, false), xfs_top(),
                                     category))
          ++entry.part_count;
      }
    }
    // Back to where the walk started, whatever the program's balance.
    while (xfs_depth() > depth) xfs_pop();
  }
  // Counted even if no object came out. In the node path the result stays null, and the objects
  // belong to the stage group.
  ++g_stage.entries_used;
  return result;
}

int stage_object_group() {
  return g_stage.group;
}

// The suffix includes its underscore: "_s" finds the object, "s" gives null.
ObjectRec* stage_object_by_suffix(const char* suffix) {
  return suffix && std::strcmp(suffix, kSuffixes[0].suffix) == 0 ? g_stage.stage_object : nullptr;
}

int32_t stage_parts_flags0() {
  return parts_with_flags(0);
}
int32_t stage_parts_flags1() {
  return parts_with_flags(1);
}
int32_t stage_parts_flags2() {
  return parts_with_flags(2);
}
int32_t stage_parts_flags3() {
  return parts_with_flags(3);
}
int32_t stage_parts_flags6() {
  return parts_with_flags(6);
}
int32_t stage_entries_used() {
  return g_stage.entries_used;
}
ResourceId stage_wall() {
  return g_stage.wall;
}

uint8_t stage_wall_segment(const Vector3* start, const Vector3* delta, Vector3* hit_out, Vector3* normal_out,
                           int32_t* attribute_out) {
  // The id is looked up again on each call, so a wall whose id is past the live count is treated
  // as no wall. The function then returns 0 and leaves the outputs unwritten.
  const CollisionMeshRecord* wall = g_stage.wall ? res_coll_record(g_stage.wall) : nullptr;
  if (!wall) return 0;
  return cm_model_segment(wall, nullptr, start, delta, hit_out, normal_out, attribute_out);
}

uint8_t stage_wall_slide(const Vector3* start, const Vector3* delta, Vector3* hit_out, Vector3* slide_out,
                         Vector3* normal_out, int32_t* attribute_out) {
  const CollisionMeshRecord* wall = g_stage.wall ? res_coll_record(g_stage.wall) : nullptr;
  if (!wall) return 0;
  return cm_model_segment_slide(wall, nullptr, start, delta, hit_out, slide_out, normal_out, attribute_out);
}

// Compares from the last underscore on: "door_nd" has "_nd", but "door_nd_2" has only "_2". A
// suffix with two underscores can therefore not match.
bool stage_name_has_suffix(const char* name, const char* suffix) {
  if (!name || !suffix) return false;
  const char* cut = std::strrchr(name, '_');
  return std::strcmp(cut ? cut : name, suffix) == 0;
}

// The table ends at a null pattern. A matching row without a callback for the wanted mode is
// passed over, so one table can serve both modes; among usable rows the first wins, and narrow
// patterns belong before broad ones.
const StageNodeRule* stage_find_rule(const char* name, const StageNodeRule* rules, bool merge) {
  if (!name || !rules) return nullptr;
  for (const StageNodeRule* r = rules; r->pattern; ++r) {
    if (stage_name_match(name, r->pattern) != 0) continue;
    if (merge ? r->merge != nullptr : (r->on_create || r->update || r->free_fn)) return r;
  }
  return nullptr;
}

// Returns 0 for a match, as strcmp does. '#' takes a whole run of digits: "door#" matches "door12"
// but not "door", while "door#_s" also matches "door_s". Since the run is greedy, "#3" does not
// match "13".
int stage_name_match(const char* name, const char* pattern) {
  if (!name || !pattern) return 1;
  const char* n = name;
  const char* p = pattern;
  while (*n && *p) {
    if (*p == '#') {
      if (*n >= '0' && *n <= '9') {
        ++n;
        if (!*n && !p[1]) return 0;
      } else {
        ++p;  // the run ends: the same character meets the next pattern character
      }
      continue;
    }
    // '*' accepts the rest of the name but needs at least one character: "door*" matches "doors",
    // not "door". Pattern text after it is ignored.
    if (*p == '*') return 0;
    if (*p != *n) return 1;
    ++p;
    ++n;
    if (!*p && !*n) return 0;
  }
  return 1;
}

ObjectRec* stage_create_node_object(const char* group, const char* node, uint32_t flags,
                                    const StageNodeRule* rule, const Matrix4* matrix, int32_t category) {
  const bool nd = stage_name_has_suffix(node, "_nd");
  const bool ad = stage_name_has_suffix(node, "_ad");
  const ResourceId model = res_find_model(group, node);
  // An "_nd" node may exist without a model; other nodes without one are skipped and not counted.
  if (!nd && !model) return nullptr;
  ObjectRec* obj = obj_create(g_stage.group);
  if (!obj) return nullptr;
  obj_set_class(obj, mobj_type_id());
  if (nd)
    obj->flags &= ~OBJ_VISIBLE;
  else
    obj->flags |= OBJ_VISIBLE;
  obj_set_layer(obj, stage_layer(flags));
  mobj_set_model(obj, model);
  // Copied by value, because the stack slot changes as the walk goes on.
  if (matrix) *mobj_world_matrix(obj) = *matrix;

  if (flags & STAGE_NO_ZWRITE) {
    mobj_set_depth_sorted(obj, 1);
    mobj_set_zwrite(obj, 0);
  } else if (flags & STAGE_ALPHA_CUT) {
    mobj_set_depth_sorted(obj, 1);
    mobj_set_alpha_ref(obj, 3);
  } else {
    mobj_set_alpha_ref(obj, 2);
  }
  if (flags & STAGE_BILLBOARD) mobj_set_billboard(obj, 1);
  if (flags & STAGE_NO_CULL) mobj_set_cull(obj, 2);
  mobj_set_lighting(obj, !(flags & STAGE_UNLIT));
  mobj_set_fog(obj, !(flags & STAGE_NO_FOG));
  if (ad) mobj_set_blend(obj, 2);
  if ((flags & STAGE_COLLISION) && !nd) {
    mobj_set_collision_mesh(obj, res_find_coll(group, node), category);
    mobj_set_ground_query(obj, 1);
  }
  if (flags & STAGE_SHADOW_MIRROR) {
    mobj_set_shadow_pass(obj, 1);
    mobj_set_mirror_pass(obj, 1);
  }
  // The rule comes after the flag settings, so on_create sees a configured object and can override
  // it. free_fn is assigned even when the rule has none.
  if (rule) {
    if (rule->update) obj_set_update(obj, rule->update);
    obj->free_fn = rule->free_fn;
    if (rule->on_create) rule->on_create(obj, model, node);
  }
  return obj;
}

// Takes over the list: it goes to the new object or is released here, so the caller must not use
// it afterwards.
ObjectRec* stage_create_merged_object(MeshEntry* list, uint32_t flags, ResourceId coll, int32_t category) {
  if (!list) return nullptr;
  ObjectRec* obj = obj_create(g_stage.group);
  if (!obj) {
    // Nobody takes the finished list: its nodes go back at once.
    mlist_release(list);
    return nullptr;
  }
  obj_set_class(obj, stg_type_id());
  obj->flags |= OBJ_VISIBLE;
  obj_set_layer(obj, stage_layer(flags));
  stg_set_mesh_list(obj, list);
  if ((flags & STAGE_COLLISION) && coll > 0) stg_set_collision_mesh(obj, coll, category);
  return obj;
}

// Gives the flags the same meaning as stage_create_node_object, but packed into one word per mesh;
// a change to either belongs in both. STAGE_BILLBOARD has no effect here. Call it between
// mlist_begin and mlist_end.
bool stage_add_merged_part(const char* group, const char* node, const StageNodeRule* rule, uint32_t flags) {
  uint32_t word = 0;
  stg_default_mesh_flags(&word);
  if (flags & STAGE_NO_ZWRITE) {
    word = r3d_with_bit(word, meshrf::kDepthSorted, 1);
    word = r3d_with_bit(word, meshrf::kZWrite, 0);
  } else if (flags & STAGE_ALPHA_CUT) {
    word = r3d_with_bit(word, meshrf::kDepthSorted, 1);
    word = r3d_with_field(word, meshrf::kAlphaRefShift, meshrf::kAlphaRefBits, 3);
  } else {
    word = r3d_with_field(word, meshrf::kAlphaRefShift, meshrf::kAlphaRefBits, 2);
  }
  if (flags & STAGE_NO_CULL) word = r3d_with_field(word, meshrf::kCullShift, meshrf::kCullBits, 2);
  word = r3d_with_bit(word, meshrf::kLighting, !(flags & STAGE_UNLIT));
  word = r3d_with_bit(word, meshrf::kFog, !(flags & STAGE_NO_FOG));
  if (stage_name_has_suffix(node, "_ad"))
    word = r3d_with_field(word, meshrf::kBlendShift, meshrf::kBlendBits, 2);
  // Both pass bits are written either way, so the defaults do not show through.
  word = r3d_with_bit(word, meshrf::kShadowPass, (flags & STAGE_SHADOW_MIRROR) != 0);
  word = r3d_with_bit(word, meshrf::kMirrorPass, (flags & STAGE_SHADOW_MIRROR) != 0);
  // Runs last so that the rule can change any bit chosen above; the model id it receives is 0 if
  // none is found.
  if (rule && rule->merge) rule->merge(&word, res_find_model(group, node), node);
  return mlist_add(group, node, &word);
}

ResourceId stage_find_skeleton(const char* group, const char* name) {
  return res_find_skeleton(group, name);
}
ResourceId stage_find_coll(const char* group, const char* name) {
  return res_find_coll(group, name);
}
ResourceId stage_find_model(const char* group, const char* name) {
  return res_find_model(group, name);
}
// Null is ignored, so the result of stage_object_by_suffix can be passed straight in.
void stage_show(ObjectRec* obj) {
  if (obj) obj->flags |= OBJ_VISIBLE;
}
void stage_hide(ObjectRec* obj) {
  if (obj) obj->flags &= ~OBJ_VISIBLE;
}
// Replaces a callback set by a rule; null removes it.
void stage_set_free_callback(ObjectRec* obj, ObjFreeFn fn) {
  if (obj) obj->free_fn = fn;
}
