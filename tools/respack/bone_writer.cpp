#include "tools/respack/bone_writer.h"

namespace resset {

namespace {

enum : uint32_t { kNode = 1, kMatrix = 2, kPush = 3, kPop = 4, kEnd = 5 };

struct NamePatch {
  size_t at;  // the NODE's name word
  std::string name;
};

void put_node(Bytes& out, const BoneNode& node, std::vector<NamePatch>& names) {
  put_u32(out, kMatrix);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) put_f32(out, node.matrix.m[r][c]);
  put_u32(out, kNode);
  if (!node.name.empty()) names.push_back({out.size(), node.name});
  put_u32(out, 0);  // name offset, patched below
  put_u32(out, 0);  // hash, filled at registration
  // Each child is bracketed on its own, so every child starts from a copy of
  // this node's transform.
  for (const BoneNode& child : node.children) {
    put_u32(out, kPush);
    put_node(out, child, names);
    put_u32(out, kPop);
  }
}

}  // namespace

Bytes bone_payload(const std::vector<BoneNode>& top_nodes) {
  Bytes out;
  std::vector<NamePatch> names;
  for (const BoneNode& node : top_nodes) put_node(out, node, names);
  put_u32(out, kEnd);
  for (const NamePatch& n : names) set_u32(out, n.at, put_text(out, n.name));
  pad4(out);
  return out;
}

}  // namespace resset
