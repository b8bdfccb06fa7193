/*
 * Lays out a model payload by filling a zeroed header as the data behind it grows. mdl_payload
 * appends the name, streams, index lists and bone tables to one buffer, and the helpers return the
 * offset where their data began for a header word to hold. The bounds are copied from the model as
 * they stand, so mdl_fill_bounds has to run first if they are to be computed from the positions.
 */
#include "tools/respack/mdl_writer.h"

#include <cmath>

namespace resset {

namespace {

constexpr size_t kHeaderWords = 28;
constexpr size_t kMaterialBytes = 16;

// Offset 0 can stand for an absent stream because the header occupies it. Padding comes first, as
// a name or an index list can end off a word boundary.
template <class T, class Put>
uint32_t put_stream(Bytes& out, const std::vector<T>& data, Put put) {
  if (data.empty()) return 0;
  pad4(out);
  const uint32_t at = static_cast<uint32_t>(out.size());
  for (const T& v : data) put(out, v);
  return at;
}

// Indices whose stream is empty are dropped with it. One triangle's three indices take 6 bytes,
// low byte first, so whatever needs alignment next pads for itself.
uint32_t put_indices(Bytes& out, const std::vector<uint16_t>& indices, bool present) {
  if (!present || indices.empty()) return 0;
  pad4(out);
  const uint32_t at = static_cast<uint32_t>(out.size());
  for (uint16_t i : indices) {
    out.push_back(static_cast<uint8_t>(i));
    out.push_back(static_cast<uint8_t>(i >> 8));
  }
  return at;
}

void put_vec3(Bytes& out, const Vector3& v) {
  put_f32(out, v.x);
  put_f32(out, v.y);
  put_f32(out, v.z);
}

}  // namespace

void mdl_fill_bounds(MdlModel* m) {
  if (m->positions.empty()) return;
  Vector3 lo = m->positions[0], hi = m->positions[0];
  for (const Vector3& p : m->positions) {
    lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
    hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
  }
  m->box_min = lo;
  m->box_max = hi;
  m->sphere_center = {(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f};
  float r = 0.0f, o = 0.0f;
  // The radius is measured to the farthest position, not to a box corner. For (0, 0, 0) and (2, 0,
  // 0) the centre is (1, 0, 0), the radius 1 and the origin radius 2.
  for (const Vector3& p : m->positions) {
    const float dx = p.x - m->sphere_center.x, dy = p.y - m->sphere_center.y, dz = p.z - m->sphere_center.z;
    r = std::fmax(r, std::sqrt(dx * dx + dy * dy + dz * dz));
    o = std::fmax(o, std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
  }
  m->sphere_radius = r;
  m->origin_radius = o;
}

Bytes mdl_payload(const MdlModel& m) {
  Bytes out(kHeaderWords * 4 + m.materials.size() * kMaterialBytes, 0);
  auto word = [&](size_t w, uint32_t v) { set_u32(out, w * 4, v); };
  auto fword = [&](size_t w, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    word(w, v);
  };
  word(0, m.triangle_count);
  word(1, put_text(out, m.name));
  word(2, put_stream(out, m.positions, put_vec3));
  word(3, put_stream(out, m.normals, put_vec3));
  word(4, put_stream(out, m.uvs, [](Bytes& o, const Vector2& uv) {
         put_f32(o, uv.x);
         put_f32(o, uv.y);
       }));
  word(5, put_stream(out, m.weights, [](Bytes& o, const MdlWeight& w) {
         for (uint8_t b : w.bones) o.push_back(b);
         for (float f : w.weights) put_f32(o, f);
       }));
  word(6, put_stream(out, m.colours, put_u32));
  word(7, put_indices(out, m.position_indices, !m.positions.empty()));
  word(8, put_indices(out, m.normal_indices, !m.normals.empty()));
  word(9, put_indices(out, m.uv_indices, !m.uvs.empty()));
  word(10, put_indices(out, m.weight_indices, !m.weights.empty()));
  word(11, put_indices(out, m.colour_indices, !m.colours.empty()));
  word(12, static_cast<uint32_t>(m.bones.size()));
  word(13, m.skinned ? 1u : 0u);
  if (!m.bones.empty()) {
    std::vector<uint32_t> names;
    // The names go in first so that the offset table and then the matrices can follow unbroken.
    // Without bones, words 14 and 15 stay 0.
    for (const MdlBone& b : m.bones) names.push_back(put_text(out, b.name));
    pad4(out);
    word(14, static_cast<uint32_t>(out.size()));
    for (uint32_t n : names) put_u32(out, n);
    word(15, static_cast<uint32_t>(out.size()));
    for (const MdlBone& b : m.bones)
      for (const auto& row : b.matrix.m)
        for (float f : row) put_f32(out, f);
  }
  fword(16, m.box_min.x);
  fword(17, m.box_max.x);
  fword(18, m.box_min.y);
  fword(19, m.box_max.y);
  fword(20, m.box_min.z);
  fword(21, m.box_max.z);
  fword(22, m.sphere_center.x);
  fword(23, m.sphere_center.y);
  fword(24, m.sphere_center.z);
  fword(25, m.sphere_radius);
  fword(26, m.origin_radius);
  word(27, static_cast<uint32_t>(m.materials.size()));
  for (size_t i = 0; i < m.materials.size(); ++i) {
    const MdlMaterial& mat = m.materials[i];
    const size_t at = kHeaderWords * 4 + i * kMaterialBytes;
    // put_text is evaluated before set_u32 runs, so the record is written into the buffer as
    // already grown.
    set_u32(out, at, mat.texture.empty() ? 0u : put_text(out, mat.texture));
    set_u32(out, at + 4, mat.value);
    set_u32(out, at + 8, mat.first_triangle);
    set_u32(out, at + 12, mat.last_triangle);
  }
  pad4(out);
  return out;
}

}  // namespace resset
