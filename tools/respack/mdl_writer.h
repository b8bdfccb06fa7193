#pragma once
// Writer of "MDL " payloads from triangle lists: a 28-word header, the
// material records, then every stream with its own index list of three
// 16-bit indices per triangle, the bone table and the names. A stream left
// empty is written as absent (both its offsets 0).
#include <cstdint>
#include <string>
#include <vector>

#include "math/types.h"
#include "tools/respack/resset_writer.h"

namespace resset {

constexpr uint32_t kTagMdl = 0x204C444D;
constexpr uint32_t kMdlVersion = 0x02000000;

struct MdlMaterial {
  std::string texture;  // empty: no texture
  uint32_t value = 0;
  uint32_t first_triangle = 0;
  uint32_t last_triangle = 0;  // inclusive
};

struct MdlWeight {
  uint8_t bones[4];
  float weights[4];
};

struct MdlBone {
  std::string name;
  Matrix4 matrix;
};

struct MdlModel {
  std::string name;  // may carry the flag tokens "_NRx" and "_SPx"
  uint32_t triangle_count = 0;
  std::vector<Vector3> positions;
  std::vector<Vector3> normals;
  std::vector<Vector2> uvs;
  std::vector<MdlWeight> weights;
  std::vector<uint32_t> colours;
  // Three indices per triangle into the stream of the same name.
  std::vector<uint16_t> position_indices, normal_indices, uv_indices, weight_indices, colour_indices;
  bool skinned = false;  // the skinning switch; weights are read only with it
  std::vector<MdlBone> bones;
  std::vector<MdlMaterial> materials;
  Vector3 box_min{0, 0, 0}, box_max{0, 0, 0};
  Vector3 sphere_center{0, 0, 0};
  float sphere_radius = 0.0f;
  float origin_radius = 0.0f;
};

// The bounds (box, sphere about the box centre, radius about the origin)
// computed from the positions.
void mdl_fill_bounds(MdlModel* model);

Bytes mdl_payload(const MdlModel& model);

}  // namespace resset
