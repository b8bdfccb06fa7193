#pragma once
// The model pool's readers of skeleton and motion payloads: a bounded
// cursor over a bone program, a view of one motion track, the node and
// track queries. Payload copies keep their file offsets; every reader here
// resolves them against the copy and never steps past its byte size.
// Reaches up into scene/ by name only (AnimInstance): the skeleton debug
// lines draw an animation instance's bones where it posed them.
// Prefixes: mdl_ (also in model_pool.h).
#include <cstdint>

#include "math/types.h"
#include "resources/registry.h"

struct SkeletonRecord;
struct MotionRecord;
struct AnimInstance;

// One command of a bone program. name and hash are set for NODE (name null
// for an unnamed node), matrix for MATRIX.
struct BoneOp {
  uint32_t cmd;
  const char* name;
  uint32_t hash;
  const Matrix4* matrix;
};

// Reads the command at byte *at and moves *at past it; false at END or when
// the program's bytes run out (a command cut short counts as the end).
bool mdl_bone_next(const SkeletonRecord* rec, uint32_t* at, BoneOp* op);
// True when a NODE's name equals the given name and its hash (a null or
// unnamed node never matches).
bool mdl_bone_op_is(const BoneOp& op, const char* name, uint32_t hash);

// One track of a motion. keys points at key_count matrices of 64 bytes,
// stored at the payload's alignment (read them by copy).
struct MotionTrackView {
  const char* name;
  uint32_t hash;
  int32_t key_count;
  const uint8_t* keys;
};

uint32_t mdl_motion_frames(const MotionRecord* rec);
uint32_t mdl_motion_tracks(const MotionRecord* rec);
// False for a null record or an index past the track table.
bool mdl_motion_track_view(const MotionRecord* rec, uint32_t index, MotionTrackView* out);

// Skeleton queries: a bad id, a null name or a null out gives 0, null or
// false. Depths count PUSH +1 and POP -1; levels 0 counts the whole subtree.
int32_t mdl_skeleton_count_below(ResourceId id, const char* node, int32_t levels);
const char* mdl_skeleton_nth_below(ResourceId id, const char* node, int32_t k, int32_t levels);
// The node's accumulated matrix, walked on the transform stack, which is
// left at the depth it had on entry.
bool mdl_skeleton_node_matrix(ResourceId id, const char* node, Matrix4* out);
// The MATRIX right before the node's NODE (no PUSH or POP between them).
bool mdl_skeleton_node_local(ResourceId id, const char* node, Matrix4* out);

// Motion queries; names compare by hash, then byte for byte.
int32_t mdl_motion_length(ResourceId id);
int32_t mdl_motion_track_count(ResourceId id);
const char* mdl_motion_track_name(ResourceId id, int32_t n);
int32_t mdl_motion_track_keys(ResourceId id, const char* name);
// Null when no track has the name, its key count is 0 or less, or its keys
// are not 4-byte aligned in the copy.
const Matrix4* mdl_motion_track_data(ResourceId id, const char* name);

// Skeleton debug lines: one-frame 3D lines of the object group, without
// z-write. A bone is a line from its parent's translation (red) to its own
// (green) with the bone's three axes 0.1 long (red, green, blue). Without an
// instance the program's bind pose is drawn under the base matrix; with one,
// the instance's bones at their world matrices. The label flag shows nothing.
void mdl_skeleton_debug_draw(int32_t group, const SkeletonRecord* rec, const Matrix4* base, int32_t label,
                             const AnimInstance* inst);
void mdl_draw_bone(int32_t group, const Matrix4* parent, const Matrix4* child);
void mdl_draw_axis(int32_t group, const Matrix4* m, int32_t axis, float length);
