/*
 * Builds bone trees, matrices, skeletons and motions for tests. Matrices start as identity and
 * take a translation or turn, bones nest them by value, and the finished tree or track list is
 * serialised into a payload that the model pool registers.
 */
#include "support/anim_fixtures.h"

#include <cmath>

#include "math/matrix.h"
#include "resources/model_pool.h"

namespace fixture {

Matrix4 identity() {
  Matrix4 m;
  mtx_identity(&m);
  return m;
}

Matrix4 translation(float x, float y, float z) {
  Matrix4 m = identity();
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

// Vectors multiply as rows, so row 0 is where the x axis lands: a quarter turn sends (1, 0, 0) to
// (0, 1, 0).
Matrix4 turn_z(float angle, float x, float y, float z) {
  Matrix4 m = translation(x, y, z);
  m.m[0][0] = std::cos(angle);
  m.m[0][1] = std::sin(angle);
  m.m[1][0] = -std::sin(angle);
  m.m[1][1] = std::cos(angle);
  return m;
}

resset::BoneNode bone(const std::string& name, const Matrix4& matrix,
                      std::vector<resset::BoneNode> children) {
  return {name, matrix, std::move(children)};
}

resset::BoneNode bone_chain(const std::string& prefix, int n) {
  resset::BoneNode tip = bone(prefix + std::to_string(n - 1), n > 1 ? translation(1, 0, 0) : identity());
  // Builds from the tip inwards, since a parent takes a finished copy of its child; for n = 3 it
  // makes 2, then 1, then 0. Needs n of at least 1.
  for (int i = n - 2; i >= 0; --i)
    tip = bone(prefix + std::to_string(i), i > 0 ? translation(1, 0, 0) : identity(), {tip});
  return tip;
}

ResourceId skeleton(const char* group, const std::vector<resset::BoneNode>& top_nodes) {
  resset::Bytes payload = resset::bone_payload(top_nodes);
  std::string first;
  std::vector<const resset::BoneNode*> todo;
  // Pushed in reverse so the stack pops nodes in preorder, parents before children and siblings in
  // list order.
  for (auto it = top_nodes.rbegin(); it != top_nodes.rend(); ++it) todo.push_back(&*it);
  while (!todo.empty() && first.empty()) {
    const resset::BoneNode* n = todo.back();
    todo.pop_back();
    first = n->name;
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) todo.push_back(&*it);
  }
  return mdl_skeleton_register(group, first.c_str(), payload.data(), payload.size());
}

ResourceId motion(const char* group, const char* name, uint32_t frames,
                  const std::vector<resset::MotionTrackDesc>& tracks) {
  resset::Bytes payload = resset::anim_payload(name, frames, tracks);
  return mdl_motion_register(group, name, payload.data(), payload.size());
}

}  // namespace fixture
