#pragma once
// Skeletal animation.
#include <cstdint>

#include "math/types.h"

struct MeshBuffers;
struct SwingNode;

// One bone of an animation instance's chain.
struct BoneState {
  Matrix4 world;
  Matrix4 pose;
  Matrix4 skin;
  Matrix4 prev_pose;
  Matrix4 override_matrix;
  float weight;
  uint32_t flags;
  int8_t track;
  int8_t mirror_track;
  uint8_t palette_index;  // slot in the bone table of the instance's skin_mesh; 255 none
  const char* name;
  uint32_t hash;
  SwingNode* swing;
  BoneState* parent;
  BoneState* prev;
  BoneState* next;
};

struct AnimInstance {
  int32_t skeleton;
  int32_t motion;
  uint32_t flags;
  uint32_t speed;
  uint32_t start_time;
  uint32_t loop_time;
  uint32_t time;
  uint32_t loop_count;
  int32_t loop_limit;
  uint32_t length;
  uint32_t blend_frames;
  uint32_t blend_left;
  Vector3 root_pos;
  Vector3 root_prev;
  const Matrix4* root_bind;
  BoneState* bones;
  BoneState* bones_tail;
  const MeshBuffers* skin_mesh;
  AnimInstance* prev;
  AnimInstance* next;
};

void anim_module_init();
void anim_module_term();
