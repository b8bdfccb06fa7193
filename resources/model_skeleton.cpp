/*
 * Reads bone programs and motion payloads in place and answers queries about their nodes, matrices
 * and tracks. Skeleton walks share one cursor that checks each step against the payload size,
 * while a depth counter or the shared transform stack follows PUSH and POP. Motion queries go
 * through a table of track offsets in the payload copy. Names and keys handed out point into that
 * copy, so they last no longer than its record. Debug drawing runs the same cursor and turns bones
 * into 3D lines.
 */
#include "resources/model_skeleton.h"

#include <cstring>

#include "math/matrix.h"
#include "resources/model_pool.h"
#include "resources/names.h"
#include "resources/transform_stack.h"
#include "scene/anim.h"
#include "scene/line3d.h"

namespace {

// Copies the word out because a payload offset need not be a multiple of four. There is no range
// check here: the caller must know that offset + 4 lies inside the payload.
uint32_t word_at(const uint8_t* p, uint64_t offset) {
  uint32_t w;
  std::memcpy(&w, p + offset, 4);
  return w;
}

// The NODE that the query names, with its depth; walks until it is found.
struct NodeSearch {
  const SkeletonRecord* rec = nullptr;
  // Byte position of the next command, kept so that a walk can resume right after the node found.
  uint32_t at = 0;
  int32_t depth = 0;
};

// Finds the named node; on success s->at is just past it and s->depth its depth.
bool find_node(NodeSearch* s, ResourceId id, const char* name) {
  s->rec = id >= 1 && name ? res_skeleton_record(id) : nullptr;
  if (!s->rec || !s->rec->program) return false;
  const uint32_t hash = name_hash(name);
  BoneOp op;
  while (mdl_bone_next(s->rec, &s->at, &op)) {
    if (op.cmd == BONE_PUSH) ++s->depth;
    if (op.cmd == BONE_POP) --s->depth;
    if (mdl_bone_op_is(op, name, hash)) return true;
  }
  return false;
}

// Calls visit(name) for every NODE below the named one that levels admits,
// until it returns true; the number of nodes visited.
template <class Visit>
int32_t walk_below(ResourceId id, const char* name, int32_t levels, Visit visit) {
  NodeSearch s;
  if (!find_node(&s, id, name)) return 0;
  const int32_t top = s.depth;
  int32_t depth = top, count = 0;
  BoneOp op;
  while (mdl_bone_next(s.rec, &s.at, &op)) {
    if (op.cmd == BONE_PUSH) ++depth;
    if (op.cmd == BONE_POP) --depth;
    if (op.cmd != BONE_NODE) continue;
    // A NODE at the starting depth or above is a sibling or belongs to an ancestor, so the subtree
    // is over. With a at depth 1, b at 2, c at 3, d at 2 and e at 1, a walk from a visits b, c and
    // d and stops at e.
    if (depth <= top) break;
    // Too deep is skipped, not ended, because an admitted node may still follow: levels 1 in that
    // example passes over c and still reaches d. A negative levels admits nothing.
    if (levels != 0 && depth > top + levels) continue;
    if (visit(op.name)) return count + 1;
    ++count;
  }
  return count;
}

// The hash rules out most tracks cheaply and strcmp settles collisions; the first match wins. The
// view is overwritten for each track tried, so it means nothing when the result is null.
const MotionTrackView* find_track(ResourceId id, const char* name, MotionTrackView* view) {
  const MotionRecord* rec = id >= 1 && name ? res_motion_record(id) : nullptr;
  if (!rec) return nullptr;
  const uint32_t hash = name_hash(name);
  for (uint32_t t = 0; mdl_motion_track_view(rec, t, view); ++t)
    if (view->hash == hash && view->name && std::strcmp(view->name, name) == 0) return view;
  return nullptr;
}

}  // namespace

bool mdl_bone_next(const SkeletonRecord* rec, uint32_t* at, BoneOp* op) {
  if (!rec || !rec->program || rec->size < 0) return false;
  const auto* base = reinterpret_cast<const uint8_t*>(rec->program);
  const uint64_t size = static_cast<uint64_t>(rec->size);
  // Positions are widened to 64 bits so that the additions below cannot wrap. When false is
  // returned *at has not moved, so a further call ends again at the same command.
  const uint64_t pos = *at;
  if (pos + 4 > size) return false;
  *op = {word_at(base, pos), nullptr, 0, nullptr};
  switch (op->cmd) {
    case BONE_END:
      return false;
    case BONE_NODE: {
      if (pos + 12 > size) return false;
      const uint32_t name = word_at(base, pos + 4);
      // Only the start of the name is checked here; its terminating NUL inside the payload is a
      // matter of registration. An offset of 0 or past the end leaves the name null, and such a
      // node matches no query.
      if (name != 0 && name < size) op->name = reinterpret_cast<const char*>(base + name);
      op->hash = word_at(base, pos + 8);
      *at = static_cast<uint32_t>(pos + 12);
      return true;
    }
    case BONE_MATRIX:
      if (pos + 68 > size) return false;
      // The program lies 4-aligned in its arena, so its floats do too.
      op->matrix = reinterpret_cast<const Matrix4*>(base + pos + 4);
      *at = static_cast<uint32_t>(pos + 68);
      return true;
    // PUSH, POP and unknown commands are a single word without operands.
    default:
      *at = static_cast<uint32_t>(pos + 4);
      return true;
  }
}

bool mdl_bone_op_is(const BoneOp& op, const char* name, uint32_t hash) {
  return op.cmd == BONE_NODE && op.name && name && op.hash == hash && std::strcmp(op.name, name) == 0;
}

uint32_t mdl_motion_frames(const MotionRecord* rec) {
  return rec && rec->data ? word_at(rec->data, 4) : 0;
}

uint32_t mdl_motion_tracks(const MotionRecord* rec) {
  return rec && rec->data ? word_at(rec->data, 0) : 0;
}

bool mdl_motion_track_view(const MotionRecord* rec, uint32_t index, MotionTrackView* out) {
  if (!rec || !rec->data || index >= mdl_motion_tracks(rec)) return false;
  // Registration checked every table entry, name and key run against the payload.
  const uint8_t* p = rec->data;
  // Word 3 of the payload is the offset of the track table, whose 4-byte entries are themselves
  // payload offsets. With the table at 16, index 2 reads its track offset from byte 24. A track is
  // three words (name offset, hash, key count) with the keys right behind them.
  const uint32_t track = word_at(p, word_at(p, 12) + 4ull * index);
  const uint32_t name = word_at(p, track);
  out->name = name ? reinterpret_cast<const char*>(p + name) : nullptr;
  out->hash = word_at(p, track + 4ull);
  out->key_count = static_cast<int32_t>(word_at(p, track + 8ull));
  out->keys = p + track + 12;
  return true;
}

int32_t mdl_skeleton_count_below(ResourceId id, const char* node, int32_t levels) {
  return walk_below(id, node, levels, [](const char*) { return false; });
}

const char* mdl_skeleton_nth_below(ResourceId id, const char* node, int32_t k, int32_t levels) {
  const char* found = nullptr;
  int32_t seen = 0;
  walk_below(id, node, levels, [&](const char* name) {
    // Lets k nodes pass in program order and stops at the next, so k = 0 takes the first. Null can
    // mean too few nodes or that the k-th one is unnamed.
    if (seen++ < k) return false;
    found = name;
    return true;
  });
  return k >= 0 ? found : nullptr;
}

bool mdl_skeleton_node_matrix(ResourceId id, const char* node, Matrix4* out) {
  const SkeletonRecord* rec = id >= 1 && node && out ? res_skeleton_record(id) : nullptr;
  if (!rec) return false;
  const int32_t entry_depth = xfs_depth();
  // The first push spares the caller's top matrix from the load; the second gives the program a
  // level of its own above the loaded matrix.
  xfs_push();
  xfs_load(nullptr);
  xfs_push();
  const uint32_t hash = name_hash(node);
  bool found = false;
  uint32_t at = 0;
  BoneOp op;
  while (!found && mdl_bone_next(rec, &at, &op)) {
    if (op.cmd == BONE_MATRIX) xfs_multiply(op.matrix);
    if (op.cmd == BONE_PUSH) xfs_push();
    if (op.cmd == BONE_POP) xfs_pop();
    if (mdl_bone_op_is(op, node, hash)) {
      *out = *xfs_top();
      found = true;
    }
  }
  // Back to where the caller left the stack, also after an unbalanced program.
  while (xfs_depth() > entry_depth) xfs_pop();
  return found;
}

bool mdl_skeleton_node_local(ResourceId id, const char* node, Matrix4* out) {
  const SkeletonRecord* rec = id >= 1 && node && out ? res_skeleton_record(id) : nullptr;
  if (!rec) return false;
  const uint32_t hash = name_hash(node);
  const Matrix4* last = nullptr;
  uint32_t at = 0;
  BoneOp op;
  while (mdl_bone_next(rec, &at, &op)) {
    if (op.cmd == BONE_MATRIX) last = op.matrix;
    // A matrix from another level is not this node's own: MATRIX, PUSH, NODE yields false, while
    // PUSH, MATRIX, NODE yields that matrix. A NODE does not clear it, so two nodes in a row share
    // one.
    if (op.cmd == BONE_PUSH || op.cmd == BONE_POP) last = nullptr;
    if (mdl_bone_op_is(op, node, hash)) {
      if (!last) return false;
      *out = *last;
      return true;
    }
  }
  return false;
}

int32_t mdl_motion_length(ResourceId id) {
  return static_cast<int32_t>(mdl_motion_frames(id >= 1 ? res_motion_record(id) : nullptr));
}

int32_t mdl_motion_track_count(ResourceId id) {
  return static_cast<int32_t>(mdl_motion_tracks(id >= 1 ? res_motion_record(id) : nullptr));
}

const char* mdl_motion_track_name(ResourceId id, int32_t n) {
  MotionTrackView view;
  if (n < 0 ||
      !mdl_motion_track_view(id >= 1 ? res_motion_record(id) : nullptr, static_cast<uint32_t>(n), &view))
    return nullptr;
  return view.name;
}

int32_t mdl_motion_track_keys(ResourceId id, const char* name) {
  MotionTrackView view;
  return find_track(id, name, &view) ? view.key_count : 0;
}

const Matrix4* mdl_motion_track_data(ResourceId id, const char* name) {
  MotionTrackView view;
  if (!find_track(id, name, &view) || view.key_count <= 0) return nullptr;
  // A misaligned run cannot be read through a Matrix4 pointer; its keys have to be copied out of
  // the track view instead.
  if (reinterpret_cast<uintptr_t>(view.keys) % alignof(Matrix4) != 0) return nullptr;
  return reinterpret_cast<const Matrix4*>(view.keys);
}

// ---- skeleton debug drawing ----

namespace {

constexpr uint32_t kAxisColours[3] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
constexpr uint32_t kBoneParentColour = 0xFFFF0000u, kBoneChildColour = 0xFF00FF00u;
constexpr float kAxisLength = 0.1f;

Vector3 translation_of(const Matrix4& m) {
  return {m.m[3][0], m.m[3][1], m.m[3][2]};
}

void debug_line(int32_t group, const Vector3& a, uint32_t ca, const Vector3& b, uint32_t cb) {
  ObjectRec* line = l3d_line_draw(group, &a, ca, &b, cb);
  if (line) l3d_line_set_zwrite(line, 0);
}

}  // namespace

void mdl_draw_axis(int32_t group, const Matrix4* m, int32_t axis, float length) {
  if (!m || axis < 0 || axis > 2) return;
  const Vector3 from = translation_of(*m);
  const Vector3 to{from.x + m->m[axis][0] * length, from.y + m->m[axis][1] * length,
                   from.z + m->m[axis][2] * length};
  debug_line(group, from, kAxisColours[axis], to, kAxisColours[axis]);
}

void mdl_draw_bone(int32_t group, const Matrix4* parent, const Matrix4* child) {
  if (!parent || !child) return;
  debug_line(group, translation_of(*parent), kBoneParentColour, translation_of(*child), kBoneChildColour);
  for (int32_t axis = 0; axis < 3; ++axis) mdl_draw_axis(group, child, axis, kAxisLength);
}

void mdl_skeleton_debug_draw(int32_t group, const SkeletonRecord* rec, const Matrix4* base, int32_t,
                             const AnimInstance* inst) {
  if (!rec) return;
  uint32_t at = 0;
  BoneOp op;
  if (!inst) {
    const int32_t entry_depth = xfs_depth();
    xfs_push();
    xfs_load(base);
    xfs_push();
    while (mdl_bone_next(rec, &at, &op)) {
      if (op.cmd == BONE_MATRIX) xfs_multiply(op.matrix);
      if (op.cmd == BONE_PUSH) xfs_push();
      if (op.cmd == BONE_POP) {
        // Drawn before the pop, while the bone's finished matrix is still on top and its parent's
        // lies below it.
        mdl_draw_bone(group, xfs_parent(), xfs_top());
        xfs_pop();
      }
    }
    while (xfs_depth() > entry_depth) xfs_pop();
    return;
  }
  // With an instance, its own skeleton is walked and the base matrix is not used, as the bones
  // already hold world matrices.
  const SkeletonRecord* own = inst->skeleton >= 1 ? res_skeleton_record(inst->skeleton) : nullptr;
  if (!own || !own->program || !inst->bones) return;
  // One bone per MATRIX, as the evaluation counts them; a level holds the
  // bone last placed at that depth.
  const BoneState* levels[kTransformStackSlots] = {inst->bones};
  const BoneState* next = inst->bones;
  int32_t depth = 0;
  Matrix4 origin;
  mtx_identity(&origin);
  mdl_draw_bone(group, &origin, &inst->bones->world);
  while (mdl_bone_next(own, &at, &op)) {
    if (op.cmd == BONE_MATRIX) {
      // The bone list advances even at depths beyond the table, which keeps later bones paired
      // with their MATRIX. For MATRIX, PUSH, MATRIX, POP, level 0 gets the first bone, level 1 the
      // second, and the POP draws the line between them.
      if (next && depth < kTransformStackSlots) levels[depth] = next;
      if (next) next = next->next;
    }
    if (op.cmd == BONE_PUSH) {
      ++depth;
      // Clears the bone an earlier sibling left at this depth; a level without a MATRIX would
      // otherwise draw it again.
      if (depth < kTransformStackSlots) levels[depth] = nullptr;
    }
    if (op.cmd == BONE_POP && depth > 0) {
      if (depth < kTransformStackSlots && levels[depth - 1] && levels[depth])
        mdl_draw_bone(group, &levels[depth - 1]->world, &levels[depth]->world);
      --depth;
    }
  }
}
