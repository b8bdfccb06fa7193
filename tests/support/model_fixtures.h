#pragma once
// Model chunks for tests, harness scenes and benchmarks, built from
// triangle lists with the packer's own writer (tools/respack/mdl_writer.h).
#include <cmath>
#include <cstdint>
#include <string>

#include "tools/respack/mdl_writer.h"

namespace fixture {

// A cube of the given side centred on the origin: 8 positions, 6 face
// normals and 4 texture corners, each face two triangles, clockwise seen
// from outside (the front faces of the default cull); one material over all
// 12 triangles with the texture name (empty: untextured). The bounds are
// filled in.
inline resset::MdlModel mdl_cube(const std::string& name, float side, const std::string& texture) {
  resset::MdlModel m;
  m.name = name;
  const float h = side * 0.5f;
  for (int i = 0; i < 8; ++i) m.positions.push_back({i & 1 ? h : -h, i & 2 ? h : -h, i & 4 ? h : -h});
  m.normals = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  m.uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // Each face's corners from its top-left, clockwise seen from outside (the
  // device's front faces with the default cull), texture corners 0 to 3.
  const uint16_t faces[6][4] = {
      {6, 2, 0, 4},  // -x
      {3, 7, 5, 1},  // +x
      {5, 4, 0, 1},  // -y
      {6, 7, 3, 2},  // +y
      {2, 3, 1, 0},  // -z
      {7, 6, 4, 5},  // +z
  };
  for (uint16_t f = 0; f < 6; ++f) {
    const uint16_t corner_order[6] = {0, 1, 2, 0, 2, 3};
    for (uint16_t k : corner_order) {
      m.position_indices.push_back(faces[f][k]);
      m.normal_indices.push_back(f);
      m.uv_indices.push_back(k);
    }
  }
  m.triangle_count = 12;
  m.materials = {{texture, 0, 0, 11}};
  resset::mdl_fill_bounds(&m);
  return m;
}

// A flat grid in the z = 0 plane facing -z, of about the given number of
// triangles (cells x cells x 2, cells rounded down), side long, with
// positions, one normal and texture coordinates; one untextured material.
inline resset::MdlModel mdl_grid(const std::string& name, int triangles, float side) {
  resset::MdlModel m;
  m.name = name;
  int cells = static_cast<int>(std::sqrt(static_cast<double>(triangles) / 2.0));
  if (cells < 1) cells = 1;
  const float step = side / static_cast<float>(cells);
  const float h = side * 0.5f;
  for (int y = 0; y <= cells; ++y)
    for (int x = 0; x <= cells; ++x) {
      m.positions.push_back({-h + step * static_cast<float>(x), h - step * static_cast<float>(y), 0.0f});
      m.uvs.push_back({static_cast<float>(x) / static_cast<float>(cells),
                       static_cast<float>(y) / static_cast<float>(cells)});
    }
  m.normals = {{0, 0, -1}};
  const auto at = [cells](int x, int y) { return static_cast<uint16_t>(y * (cells + 1) + x); };
  for (int y = 0; y < cells; ++y)
    for (int x = 0; x < cells; ++x) {
      // Clockwise seen from -z: top-left, top-right, bottom-right, bottom-left.
      const uint16_t q[4] = {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)};
      for (int k : {0, 1, 2, 0, 2, 3}) {
        m.position_indices.push_back(q[k]);
        m.uv_indices.push_back(q[k]);
        m.normal_indices.push_back(0);
      }
    }
  m.triangle_count = static_cast<uint32_t>(cells * cells * 2);
  m.materials = {{"", 0, 0, m.triangle_count - 1}};
  resset::mdl_fill_bounds(&m);
  return m;
}

// A flat rectangle in the plane z = 0, centred on the origin, of columns x
// rows square cells of the given side (clockwise seen from -z), coloured in
// blocks of block x block cells as a checkerboard: the top-left block takes
// colour a, its neighbours colour b. Two equal normals (0, 0, -1) alternate
// from cell to cell, so that cells next to each other share no vertex: the
// indexed build makes about two vertices of every position.
inline resset::MdlModel mdl_checker(const std::string& name, int columns, int rows, float cell, int block,
                                    uint32_t a, uint32_t b) {
  resset::MdlModel m;
  m.name = name;
  const float left = -0.5f * cell * static_cast<float>(columns), top = 0.5f * cell * static_cast<float>(rows);
  for (int y = 0; y <= rows; ++y)
    for (int x = 0; x <= columns; ++x)
      m.positions.push_back({left + cell * static_cast<float>(x), top - cell * static_cast<float>(y), 0.0f});
  m.colours = {a, b};
  m.normals = {{0, 0, -1}, {0, 0, -1}};
  const auto at = [columns](int x, int y) { return static_cast<uint16_t>(y * (columns + 1) + x); };
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x) {
      const uint16_t q[4] = {at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)};
      for (int k : {0, 1, 2, 0, 2, 3}) {
        m.position_indices.push_back(q[k]);
        m.colour_indices.push_back(static_cast<uint16_t>((x / block + y / block) & 1));
        m.normal_indices.push_back(static_cast<uint16_t>((x + y) & 1));
      }
    }
  m.triangle_count = static_cast<uint32_t>(columns * rows * 2);
  m.materials = {{"", 0, 0, m.triangle_count - 1}};
  resset::mdl_fill_bounds(&m);
  return m;
}

}  // namespace fixture
