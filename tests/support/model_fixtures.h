#pragma once
// Model chunks for tests and harness scenes, built from triangle lists with
// the packer's own writer (tools/respack/mdl_writer.h).
#include <cstdint>
#include <string>

#include "tools/respack/mdl_writer.h"

namespace fixture {

// A cube of the given side centred on the origin: 8 positions, 6 face
// normals and 4 texture corners, each face two triangles, counter-clockwise
// seen from outside; one material over all 12 triangles with the texture
// name (empty: untextured). The bounds are filled in.
resset::MdlModel mdl_cube(const std::string& name, float side, const std::string& texture);

// A flat grid in the z = 0 plane facing -z, of about the given number of
// triangles (cells x cells x 2, cells rounded down), side long, with
// positions, one normal and texture coordinates; one untextured material.
resset::MdlModel mdl_grid(const std::string& name, int triangles, float side);

}  // namespace fixture
