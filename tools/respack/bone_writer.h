#pragma once
// Writer of "BONE" payloads: a bone program from a tree of named nodes. Each
// node is written as its MATRIX followed by its NODE, and each of its
// children follows in a PUSH ... POP bracket of its own; END closes the program and the names follow
// it, each NUL-terminated.
#include <cstdint>
#include <string>
#include <vector>

#include "math/types.h"
#include "tools/respack/resset_writer.h"

namespace resset {

constexpr uint32_t kTagBone = 0x454E4F42;
constexpr uint32_t kBoneVersion = 0x01000000;

struct BoneNode {
  std::string name;  // empty: an unnamed node
  Matrix4 matrix;
  std::vector<BoneNode> children;
};

// The program of the given top nodes, in order.
Bytes bone_payload(const std::vector<BoneNode>& top_nodes);

}  // namespace resset
