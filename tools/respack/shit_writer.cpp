/*
 * Appends spheres and then the name behind a zeroed 12-byte header, which is patched last because
 * the name's offset depends on the sphere count.
 */
#include "tools/respack/shit_writer.h"

namespace resset {

Bytes shit_payload(const std::string& name, const std::vector<HitSphereSpec>& spheres) {
  Bytes p(12, 0);
  // Read before any sphere is appended, so it is 12 even for an empty set.
  const uint32_t spheres_at = static_cast<uint32_t>(p.size());
  for (const HitSphereSpec& s : spheres) {
    put_f32(p, s.radius);
    put_f32(p, s.centre.x);
    put_f32(p, s.centre.y);
    put_f32(p, s.centre.z);
  }
  const uint32_t name_at = put_text(p, name);
  pad4(p);
  set_u32(p, 0, name_at);
  set_u32(p, 4, spheres_at);
  set_u32(p, 8, static_cast<uint32_t>(spheres.size()));
  return p;
}

}  // namespace resset
