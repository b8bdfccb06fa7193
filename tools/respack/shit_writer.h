#pragma once
// Writer of "SHIT" chunk payloads: a hit-sphere set, named by the text it
// carries. Layout: name offset, sphere-array offset, sphere count, then the
// spheres {radius, centre x, y, z} and the name.
#include <string>
#include <vector>

#include "math/types.h"
#include "tools/respack/resset_writer.h"

namespace resset {

constexpr uint32_t kTagShit = 0x54494853;

struct HitSphereSpec {
  float radius;
  Vector3 centre;
};

Bytes shit_payload(const std::string& name, const std::vector<HitSphereSpec>& spheres);

}  // namespace resset
