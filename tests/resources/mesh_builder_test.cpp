#include "resources/mesh_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "resources/names.h"
#include "tools/respack/mdl_writer.h"

namespace {

using resset::Bytes;
using resset::MdlModel;

// A triangle list with one index per corner for every stream given.
MdlModel triangles(const std::vector<Vector3>& positions, const std::vector<uint16_t>& position_indices) {
  MdlModel m;
  m.name = "model";
  m.triangle_count = static_cast<uint32_t>(position_indices.size() / 3);
  m.positions = positions;
  m.position_indices = position_indices;
  return m;
}

// A build with the payload it points into (names and bone matrices stay in it).
struct Built {
  Bytes payload;
  MeshDesc desc{};
  bool ok = false;
  Built(Bytes bytes, bool indexed, uint32_t parameter = 0, uint32_t flags = 0) : payload(std::move(bytes)) {
    ok = (indexed ? mesh_build_indexed : mesh_build_flat)(&desc, "set", payload.data(), payload.size(),
                                                          parameter, flags) != nullptr;
  }
  ~Built() { mesh_free_build(&desc); }
};

TEST(MeshBuilder, OneTexturedTriangle) {
  MdlModel m = triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  m.uvs = {{0, 0}, {1, 0}, {0, 1}};
  m.uv_indices = {0, 1, 2};
  m.materials = {{"icons", 7, 0, 0}};
  resset::mdl_fill_bounds(&m);
  const Bytes payload = resset::mdl_payload(m);
  for (bool indexed : {true, false}) {
    Built b(payload, indexed);
    ASSERT_TRUE(b.ok);
    const MeshDesc& d = b.desc;
    EXPECT_EQ(d.vertex_count, 3);
    EXPECT_EQ(d.index_count, indexed ? 3 : 0);
    EXPECT_EQ(d.indices != nullptr, indexed);
    EXPECT_EQ(d.positions[1].x, 1.0f);
    EXPECT_EQ(d.normals, nullptr);
    EXPECT_EQ(d.uv_set_count, 1);
    EXPECT_EQ(d.uv_sets[0].components, 2);
    EXPECT_EQ(d.uv_sets[0].data[5], 1.0f);
    ASSERT_EQ(d.subset_count, 1);
    EXPECT_EQ(d.subsets[0].material, 7u);
    EXPECT_STREQ(d.subsets[0].layer_names[0], "icons");
    EXPECT_STREQ(d.subsets[0].layer_groups[0], "set");
    EXPECT_EQ(d.subsets[0].layer_count, 1);
    EXPECT_EQ(d.box_max.x, 1.0f);
    EXPECT_EQ(d.sphere_center.y, 0.5f);
    EXPECT_FLOAT_EQ(d.origin_radius_sq, d.origin_radius * d.origin_radius);
  }
}

TEST(MeshBuilder, SharedCornersWeldOnlyWhenEveryIndexMatches) {
  // Two triangles over a quad sharing the edge 1-2; every corner uses normal 0.
  MdlModel m = triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 2, 1, 3});
  m.normals = {{0, 0, -1}};
  m.normal_indices = std::vector<uint16_t>(6, 0);
  m.uvs = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5f, 0.5f}};
  m.uv_indices = {0, 1, 2, 2, 1, 3};
  {
    Built b(resset::mdl_payload(m), true);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.desc.vertex_count, 4);
    ASSERT_EQ(b.desc.index_count, 6);
    const std::vector<uint16_t> expected = {0, 1, 2, 2, 1, 3};
    EXPECT_EQ(std::vector<uint16_t>(b.desc.indices, b.desc.indices + 6), expected);
  }
  m.uv_indices[3] = 4;  // one shared corner takes other texture coordinates
  Built b(resset::mdl_payload(m), true);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.desc.vertex_count, 5);
  EXPECT_EQ(b.desc.indices[0], 0);
}

TEST(MeshBuilder, LargestModelsBuildFlatAndIndexedPastSixteenBitsOfVertices) {
  const uint32_t tris = 65535;
  MdlModel m = triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
  m.triangle_count = tris;
  for (uint32_t c = 0; c < 3 * tris; ++c) m.position_indices.push_back(static_cast<uint16_t>(c % 3));
  const Bytes flat = resset::mdl_payload(m);
  {
    Built b(flat, false);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.desc.vertex_count, 3 * 65535);
    EXPECT_EQ(b.desc.indices, nullptr);
    EXPECT_EQ(b.desc.positions[3 * 65535 - 1].y, 1.0f);
  }
  EXPECT_FALSE(Built(flat, true).ok);  // more triangles than the indexed build takes

  // 65538 distinct corners: more vertices than 16-bit indices reach, taken
  // whole by the 32-bit index list.
  MdlModel wide;
  wide.name = "wide";
  wide.triangle_count = 21846;
  wide.positions.resize(65536, Vector3{0, 0, 0});
  wide.uvs = {{0, 0}, {1, 1}};
  for (uint32_t c = 0; c < 3 * wide.triangle_count; ++c) {
    wide.position_indices.push_back(static_cast<uint16_t>(c % 65536));
    wide.uv_indices.push_back(static_cast<uint16_t>(c / 65536));
  }
  {
    Built b(resset::mdl_payload(wide), true);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.desc.vertex_count, 65538);  // every corner its own vertex
    EXPECT_EQ(b.desc.indices[65537], 65537u);
  }
  wide.triangle_count = 21845;
  wide.position_indices.resize(3 * 21845);
  wide.uv_indices.resize(3 * 21845);
  Built fits(resset::mdl_payload(wide), true);
  ASSERT_TRUE(fits.ok);
  EXPECT_EQ(fits.desc.vertex_count, 65535);
}

TEST(MeshBuilder, SmoothedNormalsPoolCloseLyingPositions) {
  // Two triangles side by side whose touching corners lie d apart, with
  // opposite tilts: pooled, both corners get the normalised sum.
  for (float d : {0.004f, 0.006f}) {
    SCOPED_TRACE(d);
    MdlModel m =
        triangles({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1 + d, 0, 0}, {2, 0, 0}, {2, 1, 0}}, {0, 1, 2, 3, 4, 5});
    m.normals = {{1, 0, 1}, {-1, 0, 1}};
    m.normal_indices = {0, 0, 0, 1, 1, 1};
    m.uvs = {{0, 0}};
    m.uv_indices = std::vector<uint16_t>(6, 0);
    Built b(resset::mdl_payload(m), false, MESH_PARAM_SMOOTH_NORMALS);
    ASSERT_TRUE(b.ok);
    ASSERT_EQ(b.desc.uv_set_count, 2);
    ASSERT_EQ(b.desc.uv_sets[1].components, 3);
    const float* n = b.desc.uv_sets[1].data;
    const bool pooled = d < 0.005f;
    // Corner 1 (position 1) and corner 3 (position 3) touch.
    EXPECT_NEAR(n[3 * 1 + 0], pooled ? 0.0f : 0.70710677f, 1e-6f);
    EXPECT_NEAR(n[3 * 1 + 2], pooled ? 1.0f : 0.70710677f, 1e-6f);
    EXPECT_NEAR(n[3 * 3 + 0], pooled ? 0.0f : -0.70710677f, 1e-6f);
    EXPECT_NEAR(n[3 * 0 + 0], 0.70710677f, 1e-6f);  // far from everything: its own normal
  }
}

TEST(MeshBuilder, TangentsFromTheEdges) {
  MdlModel m = triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  m.normals = {{0, 0, -1}};
  m.normal_indices = {0, 0, 0};
  m.uvs = {{0, 0}, {1, 0}, {0, 1}};
  m.uv_indices = {0, 1, 2};
  {
    Built b(resset::mdl_payload(m), true, 0, MESH_NAME_FLAG_NORMAL_MAP);
    ASSERT_TRUE(b.ok);
    ASSERT_NE(b.desc.tangents, nullptr);
    EXPECT_FLOAT_EQ(b.desc.tangents[0].x, 1.0f);  // u grows along x
    EXPECT_FLOAT_EQ(b.desc.tangents[0].y, 0.0f);
    EXPECT_FLOAT_EQ(b.desc.tangents[0].w, -1.0f);  // (n x t) . b = (0,-1,0) . (0,1,0)
  }
  // A degenerate mapping (every corner at one texel): r is 1, and the
  // summed tangent is zero, so the tangent is zero with w +1.
  m.uv_indices = {0, 0, 0};
  {
    Built b(resset::mdl_payload(m), true, 0, MESH_NAME_FLAG_NORMAL_MAP);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.desc.tangents[1].x, 0.0f);
    EXPECT_EQ(b.desc.tangents[1].w, 1.0f);
  }
  // A tangent along the normal leaves nothing after the projection.
  m.normals = {{1, 0, 0}};
  m.uv_indices = {0, 1, 2};
  Built b(resset::mdl_payload(m), false, 0, MESH_NAME_FLAG_NORMAL_MAP);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.desc.tangents[2].x, 0.0f);
  EXPECT_EQ(b.desc.tangents[2].w, 1.0f);
  // Without normals there is nothing to build tangents against.
  m.normals.clear();
  Built none(resset::mdl_payload(m), true, 0, MESH_NAME_FLAG_NORMAL_MAP);
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.desc.tangents, nullptr);
}

TEST(MeshBuilder, WeightsBonesAndTheSkinningSwitch) {
  MdlModel m = triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  m.weights = {{{1, 2, 3, 4}, {0.5f, 0.25f, 0.125f, 0.125f}}};
  m.weight_indices = {0, 0, 0};
  Matrix4 mat{};
  mat.m[3][0] = 9.0f;
  m.bones = {{"hip", mat}, {"knee", mat}};
  {
    Built b(resset::mdl_payload(m), true);  // weights ignored without the switch
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.desc.blend_weights, nullptr);
    ASSERT_EQ(b.desc.bone_count, 2);
    EXPECT_STREQ(b.desc.bones[1].name, "knee");
    EXPECT_EQ(b.desc.bones[1].name_hash, name_hash("knee"));
    EXPECT_EQ(b.desc.bones[0].matrix->m[3][0], 9.0f);
  }
  m.skinned = true;
  Built b(resset::mdl_payload(m), true);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.desc.weights_per_vertex, 4);
  EXPECT_EQ(b.desc.blend_indices[2], 0x04030201u);
  EXPECT_EQ(b.desc.blend_weights[1], 0.25f);
}

// Every way a payload can lie about itself: refused, nothing read past it.
TEST(MeshBuilder, MalformedPayloadsAreRefused) {
  MdlModel m = triangles({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  m.uvs = {{0, 0}};
  m.uv_indices = {0, 0, 0};
  m.materials = {{"tex", 0, 0, 0}};
  m.bones = {{"b", Matrix4{}}};
  const Bytes good = resset::mdl_payload(m);
  ASSERT_TRUE(Built(good, true).ok);
  auto word = [&](const Bytes& p, int w) {
    uint32_t v;
    std::memcpy(&v, p.data() + 4 * w, 4);
    return v;
  };
  struct Case {
    const char* what;
    int word;
    uint32_t value;
  } cases[] = {
      {"positions past the end", 2, static_cast<uint32_t>(good.size() - 8)},
      {"index list past the end", 7, static_cast<uint32_t>(good.size() - 2)},
      {"more triangles than the index lists hold", 0, 1000},
      {"an impossible triangle count", 0, 0x60000000u},
      {"more materials than the payload holds", 27, 1000},
      {"bone names past the end", 14, static_cast<uint32_t>(good.size())},
      {"bone matrices past the end", 15, static_cast<uint32_t>(good.size() - 32)},
      {"a misaligned bone matrix", 15, word(good, 15) + 1},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    resset::set_u32(bad, static_cast<size_t>(c.word) * 4, c.value);
    EXPECT_FALSE(Built(bad, true).ok) << c.what;
    EXPECT_FALSE(Built(bad, false).ok) << c.what;
  }
  // A position index whose entry lies past the payload (the format keeps no
  // entry counts, so the payload's end is the bound).
  MdlModel far = m;
  far.position_indices = {0, 1, 0xFFFF};
  EXPECT_FALSE(Built(resset::mdl_payload(far), true).ok);
  // A material name without its end inside the payload.
  Bytes open = good;
  std::memset(open.data() + word(good, 28), 'x', open.size() - word(good, 28));
  EXPECT_FALSE(Built(open, true).ok);
  // Shorter than the header, and no triangles at all.
  EXPECT_FALSE(Built(Bytes(good.begin(), good.begin() + 100), true).ok);
  MdlModel empty = triangles({}, {});
  EXPECT_FALSE(Built(resset::mdl_payload(empty), true).ok);
  // A count no index list backs: four hundred million triangles with no
  // stream would otherwise be allocated for before anything is read.
  MdlModel bare;
  bare.name = "bare";
  bare.triangle_count = 400000000u;
  EXPECT_FALSE(Built(resset::mdl_payload(bare), false).ok);
  EXPECT_FALSE(Built(resset::mdl_payload(bare), true).ok);
}

}  // namespace
