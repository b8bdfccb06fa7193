#pragma once
// Collision fixtures: the registry brought up with room for collision
// meshes and hit-sphere sets (no device needed), meshes registered from
// triangle lists through the packer's COLL writer, and common shapes.
#include <string>
#include <vector>

#include "resources/model_pool.h"
#include "resources/registry.h"
#include "tools/respack/coll_writer.h"
#include "tools/respack/shit_writer.h"

namespace fixture {

inline RegistryCapacities collision_capacities(int32_t data_bytes = 8 << 20) {
  RegistryCapacities c = kRegistryCapacities;
  c.colls = c.hits = 64;
  c.coll_data = c.hits_data = data_bytes;
  c.coll_names = c.hits_names = 4096;
  return c;
}

inline ResourceId register_mesh(const std::string& name, const std::vector<resset::CollTriangle>& tris,
                                const resset::CollOptions& options = {}) {
  resset::Bytes p = resset::coll_payload(name, tris, options);
  return mdl_coll_register("coll", name.c_str(), p.data(), p.size());
}

inline ResourceId register_hits(const std::string& name, const std::vector<resset::HitSphereSpec>& spheres) {
  resset::Bytes p = resset::shit_payload(name, spheres);
  return mdl_hits_register("coll", name.c_str(), p.data(), p.size());
}

// Two counter-clockwise (seen from +y) triangles covering the square
// [x0, x1] x [z0, z1] at height y, facing up.
inline void add_floor_quad(std::vector<resset::CollTriangle>* out, float x0, float z0, float x1, float z1,
                           float y, int32_t attribute = 0) {
  // Seen from above (+y) with x to the right and z toward the viewer's
  // bottom, (x0,z0) -> (x0,z1) -> (x1,z1) runs counter-clockwise.
  out->push_back({{{x0, y, z0}, {x0, y, z1}, {x1, y, z1}}, attribute});
  out->push_back({{{x0, y, z0}, {x1, y, z1}, {x1, y, z0}}, attribute});
}

// A terrain of nx x nz quads (2 nx nz triangles) over [0, size] in x and
// [0, size * nz / nx] in z, gently rolling, attributes 1 and 2.
inline std::vector<resset::CollTriangle> terrain(int nx, int nz, float size) {
  std::vector<resset::CollTriangle> tris;
  const float step = size / static_cast<float>(nx);
  auto height = [&](int i, int j) {
    float x = static_cast<float>(i) / static_cast<float>(nx),
          z = static_cast<float>(j) / static_cast<float>(nz);
    return 2.0f * (x * (1 - x) + z * (1 - z)) + 0.25f * static_cast<float>((i * 7 + j * 3) % 5) / 5.0f;
  };
  for (int j = 0; j < nz; ++j)
    for (int i = 0; i < nx; ++i) {
      Vector3 a{i * step, height(i, j), j * step}, b{i * step, height(i, j + 1), (j + 1) * step},
          c{(i + 1) * step, height(i + 1, j + 1), (j + 1) * step},
          d{(i + 1) * step, height(i + 1, j), j * step};
      tris.push_back({{a, b, c}, 1});
      tris.push_back({{a, c, d}, 2});
    }
  return tris;
}

}  // namespace fixture
