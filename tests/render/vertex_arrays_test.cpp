/*
 * Builds meshes from small hand-made descriptions and checks the resulting Direct3D 9 buffers,
 * vertex layouts, subset ranges and refusals, along with the shared quad indices, the index counts
 * per primitive type and a screen quad. Most tests start from a base description, add the arrays
 * they care about, call gres_build_mesh and then read fields or locked buffer bytes back. The mesh
 * under test and the subset and bone arrays it fills live in the fixture, which releases the mesh
 * before the device goes. Two tests go further and draw, so that placement and index width are
 * proved by pixels rather than by fields alone.
 */
#include "render/vertex_arrays.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/shader.h"
#include "render/vertex_arrays_internal.h"  // reaches into g_gres
#include "resources/texture_pool.h"
#include "support/render_fixtures.h"

namespace {

// Holds one mesh for each test and the caller-owned storage that a build writes into. The mesh
// keeps a pointer to the bone array rather than a copy of it, so that array has to live at least
// as long as the mesh.
class VertexArraysTest : public render_test::DeviceTest {
 protected:
  void TearDown() override {
    // Buffers go before the device that made them. This also runs after refused builds and after a
    // test that has already released its mesh, so gres_release_mesh has to accept a mesh without
    // buffers.
    gres_release_mesh(&mesh_);
    DeviceTest::TearDown();
  }
  // The vertex buffer's bytes.
  std::vector<uint8_t> vertex_bytes() {
    // The count is widened before the multiplication, so the byte size is computed in size_t.
    std::vector<uint8_t> out(static_cast<size_t>(mesh_.vertex_count) * mesh_.stride);
    void* data = nullptr;
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
    // returning a vector cannot do.
    EXPECT_EQ(mesh_.vertex_buffer->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(out.data(), data, out.size());
    mesh_.vertex_buffer->Unlock();
    return out;
  }

  MeshBuffers mesh_{};
  MeshSubset subsets_[4]{};
  MeshBone bones_[2]{};
  // Both counts start at -1, which no build reports, so a result of 0 shows that the build really
  // wrote it.
  int kept_ = -1;
  int bone_count_ = -1;
};

const Vector3 kPositions[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}};

// Everything not set here stays zero or null, meaning no indices, weights, colours, uv sets or
// subsets. The positions array holds six points, so a test asking for more vertices must supply
// its own. The box is set by hand and not computed from the points: the elongation tests depend on
// it alone.
MeshDesc base_desc(int vertices) {
  MeshDesc d{};
  d.positions = kPositions;
  d.vertex_count = vertices;
  d.box_min = {0, 0, 0};
  d.box_max = {1, 1, 1};
  return d;
}

// Both triangle numbers are inclusive: subset(0, 0) is one triangle, subset(1, 2) is two, and a
// last below the first, as in subset(2, 1), is empty.
MeshSubsetDesc subset(int first, int last) {
  MeshSubsetDesc s{};
  s.first_triangle = first;
  s.last_triangle = last;
  s.layer_count = 1;
  s.layer_groups[0] = "grp";
  s.layer_names[0] = "tex";
  return s;
}

// Quad n uses vertices 4n to 4n + 3 in the order 0, 1, 2 and 3, 2, 1. Quad 4095 therefore starts
// at index 6 * 4095 and names vertices from 4 * 4095 = 16380 up to 16383, the last scratch vertex
// sampled below.
TEST_F(VertexArraysTest, QuadIndexListAndScratchStart) {
  const uint16_t* q = gres_quad_indices();
  const uint16_t first[6] = {0, 1, 2, 3, 2, 1};
  EXPECT_EQ(std::memcmp(q, first, sizeof first), 0);
  const uint16_t last[6] = {16380, 16381, 16382, 16383, 16382, 16381};
  EXPECT_EQ(std::memcmp(q + 6 * 4095, last, sizeof last), 0);
  for (int i : {0, 1, 8191, 16383}) {
    EXPECT_EQ(gres_screen_vertices()[i].z, 0.0f);
    EXPECT_EQ(gres_screen_vertices()[i].rhw, 1.0f);
  }
  EXPECT_EQ(gres_world_vertices(), g_gres.world_vertices);
}

// Lists multiply and strips add: three separate lines need 3 * 2 = 6 indices but a strip of three
// needs 3 + 1 = 4, and a strip or fan of two triangles needs 2 + 2 = 4.
TEST(IndexCount, PerPrimitiveType) {
  EXPECT_EQ(gres_index_count(D3DPT_LINELIST, 3), 6);
  EXPECT_EQ(gres_index_count(D3DPT_LINESTRIP, 3), 4);
  EXPECT_EQ(gres_index_count(D3DPT_TRIANGLELIST, 3), 9);
  EXPECT_EQ(gres_index_count(D3DPT_TRIANGLESTRIP, 2), 4);
  EXPECT_EQ(gres_index_count(D3DPT_TRIANGLEFAN, 2), 4);
  EXPECT_EQ(gres_index_count(D3DPT_POINTLIST, 5), 5);
}

TEST_F(VertexArraysTest, MeshWithoutIndicesHasAVertexBufferOnly) {
  MeshDesc d = base_desc(3);
  const MeshSubsetDesc subs[1] = {subset(0, 0)};
  d.subsets = subs;
  d.subset_count = 1;
  ASSERT_TRUE(gres_build_mesh(&mesh_, &d, subsets_, 4, nullptr, 0, &kept_, &bone_count_, 0x55));
  EXPECT_NE(mesh_.vertex_buffer, nullptr);
  EXPECT_EQ(mesh_.index_buffer, nullptr);
  EXPECT_EQ(mesh_.fvf, static_cast<uint32_t>(D3DFVF_XYZ));
  EXPECT_EQ(mesh_.stride, 12u);
  EXPECT_EQ(kept_, 1);
  EXPECT_EQ(bone_count_, 0);
  EXPECT_EQ(mesh_.bones, nullptr);
  EXPECT_EQ(subsets_[0].primitive_type, static_cast<uint32_t>(D3DPT_TRIANGLELIST));
  EXPECT_EQ(subsets_[0].primitive_count, 1u);
  // Without an index list there is no index range to measure, so both values stay 0 although the
  // triangle uses three vertices.
  EXPECT_EQ(subsets_[0].min_index, 0u);
  EXPECT_EQ(subsets_[0].vertex_span, 0u);
  EXPECT_STREQ(subsets_[0].layer_names[0], "tex");
  EXPECT_EQ(mesh_.primitive_count, 1);
  EXPECT_EQ(mesh_.build_flags, 0x55u);
  EXPECT_EQ(mesh_.mesh_bits & MESH_BIT_ELONGATED, 0u);  // a unit cube
}

TEST_F(VertexArraysTest, SubsetRangesAndEmptySubsets) {
  MeshDesc d = base_desc(6);
  const uint32_t indices[9] = {0, 1, 2, 5, 4, 3, 1, 3, 2};
  d.indices = indices;
  d.index_count = 9;
  // Triangles 1 and 2; nothing; triangle 1 alone (indices 5, 4, 3).
  const MeshSubsetDesc subs[3] = {subset(1, 2), subset(2, 1), subset(1, 1)};
  d.subsets = subs;
  d.subset_count = 3;
  d.box_max = {10, 0, 10};  // flat: elongated
  ASSERT_TRUE(gres_build_mesh(&mesh_, &d, subsets_, 3, nullptr, 0, &kept_, nullptr, 0));
  EXPECT_NE(mesh_.index_buffer, nullptr);
  // The empty middle subset is dropped and the third moves down into slot 1, so positions in the
  // output array need not match those in the description.
  EXPECT_EQ(kept_, 2);
  EXPECT_EQ(mesh_.mesh_bits & 0xFF, 2u);
  // Triangle 1 starts at index 1 * 3 = 3. The two triangles read 5, 4, 3, 1, 3, 2, so the lowest
  // vertex is 1, the highest 5, and the span 5 - 1 + 1 = 5.
  EXPECT_EQ(subsets_[0].start_index, 3u);
  EXPECT_EQ(subsets_[0].primitive_count, 2u);
  EXPECT_EQ(subsets_[0].min_index, 1u);
  EXPECT_EQ(subsets_[0].vertex_span, 5u);
  EXPECT_EQ(subsets_[1].start_index, 3u);
  EXPECT_EQ(subsets_[1].primitive_count, 1u);
  EXPECT_EQ(subsets_[1].min_index, 3u);
  EXPECT_EQ(subsets_[1].vertex_span, 3u);
  // The sum over the kept subsets, 2 + 1: triangle 1 belongs to both and counts twice.
  EXPECT_EQ(mesh_.primitive_count, 3);
  EXPECT_NE(mesh_.mesh_bits & MESH_BIT_ELONGATED, 0u);

  void* data = nullptr;
  ASSERT_EQ(mesh_.index_buffer->Lock(0, 0, &data, 0), D3D_OK);
  // Six vertices: the buffer keeps the indices in 16 bits.
  const uint16_t narrow[9] = {0, 1, 2, 5, 4, 3, 1, 3, 2};
  EXPECT_EQ(std::memcmp(data, narrow, sizeof narrow), 0);
  mesh_.index_buffer->Unlock();
  D3DINDEXBUFFER_DESC ib{};
  ASSERT_EQ(mesh_.index_buffer->GetDesc(&ib), D3D_OK);
  EXPECT_EQ(ib.Format, D3DFMT_INDEX16);
  EXPECT_EQ(gres_mesh_bytes(&mesh_), 6 * 12 + 9 * 2);
}

TEST_F(VertexArraysTest, SkinnedLayoutWithOneWeight) {
  MeshDesc d = base_desc(2);
  // The source has four floats per vertex whatever the weight count, so vertex 1's weight is
  // element 4. The nines are filler that must not reach the vertex buffer.
  const float weights[8] = {0.25f, 9, 9, 9, 0.75f, 9, 9, 9};
  const uint32_t bone_idx[2] = {0x00000100u, 0x00000002u};
  const uint32_t colours[2] = {0xFF112233u, 0x80445566u};
  const float uv[4] = {0.5f, 0.25f, 1.0f, 0.0f};
  const MeshUvSet sets[1] = {{uv, 2}};
  Matrix4 m{};
  m.m[3][0] = 7.0f;
  const MeshBoneDesc bone_descs[1] = {{"root", 0x1234u, &m}};
  d.blend_weights = weights;
  d.blend_indices = bone_idx;
  d.weights_per_vertex = 1;
  d.colors = colours;
  d.uv_sets = sets;
  d.uv_set_count = 1;
  d.bones = bone_descs;
  d.bone_count = 1;
  ASSERT_TRUE(gres_build_mesh(&mesh_, &d, subsets_, 0, bones_, 2, &kept_, &bone_count_, 0));
  // XYZB2 with LASTBETA_UBYTE4 means one float weight followed by four packed index bytes. That
  // gives 12 + 4 + 4 = 20 bytes, then 4 for the colour and 8 for the uv pair, 32 in all.
  EXPECT_EQ(mesh_.fvf,
            static_cast<uint32_t>(D3DFVF_XYZB2 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_DIFFUSE | D3DFVF_TEX1));
  EXPECT_EQ(mesh_.stride, 20u + 4 + 8);
  EXPECT_EQ(bone_count_, 1);
  EXPECT_EQ((mesh_.mesh_bits >> 16) & 15, 1u);
  EXPECT_NE(mesh_.mesh_bits & MESH_BIT_COLORS, 0u);
  EXPECT_STREQ(bones_[0].name, "root");
  EXPECT_EQ(bones_[0].matrix.m[3][0], 7.0f);
  EXPECT_EQ(mesh_.bones, bones_);

  // Vertex 1: position, its one weight, the index word, colour, uv.
  const std::vector<uint8_t> bytes = vertex_bytes();
  const uint8_t* v = bytes.data() + mesh_.stride;
  float f[3];
  std::memcpy(f, v, 12);
  EXPECT_EQ(f[0], 1.0f);
  std::memcpy(f, v + 12, 4);
  EXPECT_EQ(f[0], 0.75f);
  uint32_t w;
  std::memcpy(&w, v + 16, 4);
  EXPECT_EQ(w, 2u);
  std::memcpy(&w, v + 20, 4);
  EXPECT_EQ(w, 0x80445566u);
  std::memcpy(f, v + 24, 8);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], 0.0f);
}

TEST_F(VertexArraysTest, TangentsWidenTheVertexButLeaveTheFvf) {
  MeshDesc d = base_desc(3);
  const Vector4 tangents[3] = {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, -1}};
  d.tangents = tangents;
  ASSERT_TRUE(gres_build_mesh(&mesh_, &d, nullptr, 0, nullptr, 0, nullptr, nullptr, 0));
  EXPECT_EQ(mesh_.fvf, static_cast<uint32_t>(D3DFVF_XYZ));
  // 12 bytes of position plus 16 of tangent. The vertex format does not mention the tangent, so a
  // size worked out from it would be 12 and step wrongly through the buffer; the stride field is
  // the one to use.
  EXPECT_EQ(mesh_.stride, 28u);
}

TEST_F(VertexArraysTest, BuildRefusals) {
  MeshDesc d = base_desc(3);
  EXPECT_FALSE(gres_build_mesh(&mesh_, nullptr, subsets_, 4, nullptr, 0, nullptr, nullptr, 0));
  MeshDesc empty = base_desc(0);
  EXPECT_FALSE(gres_build_mesh(&mesh_, &empty, subsets_, 4, nullptr, 0, nullptr, nullptr, 0));
  MeshDesc no_positions = base_desc(3);
  no_positions.positions = nullptr;
  EXPECT_FALSE(gres_build_mesh(&mesh_, &no_positions, subsets_, 4, nullptr, 0, nullptr, nullptr, 0));

  const float weights[12] = {};
  const uint32_t idx[3] = {};
  // Both blend arrays are present, which leaves the count of five as the only fault in this
  // description.
  MeshDesc five = base_desc(3);
  five.blend_weights = weights;
  five.blend_indices = idx;
  five.weights_per_vertex = 5;
  EXPECT_FALSE(gres_build_mesh(&mesh_, &five, subsets_, 4, nullptr, 0, nullptr, nullptr, 0));

  const MeshSubsetDesc subs[2] = {subset(0, 0), subset(0, 0)};
  d.subsets = subs;
  d.subset_count = 2;
  // Two non-empty subsets against room for one: the build is refused outright instead of keeping
  // the first.
  EXPECT_FALSE(gres_build_mesh(&mesh_, &d, subsets_, 1, nullptr, 0, nullptr, nullptr, 0));
  EXPECT_EQ(mesh_.vertex_buffer, nullptr);  // nothing left behind
  EXPECT_EQ(mesh_.index_buffer, nullptr);
}

}  // namespace

namespace {

// Adds the resource and shader set-up that the quad drawing relies on, and takes it down in the
// reverse order while the device still exists.
class ScreenQuadTest : public render_test::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    res_init();
    shd_init();  // fixed function: it sets the vertex format of each draw
  }
  void TearDown() override {
    shd_release();
    res_shutdown();
    DeviceTest::TearDown();
  }
};

// The corners are shifted by half a pixel, so a quad at (2, 3) of 4 x 2
// covers exactly those pixels; afterwards no state is believed cached.
TEST_F(ScreenQuadTest, QuadCoversItsPixelsAndForgetsTheStates) {
  if (!render_test::device_rasterises()) GTEST_SKIP() << "device does not rasterise yet";
  dev_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  dev_->BeginScene();
  gfx_draw_quad(2, 3, 4, 2, tex_white(), 0, 0xFF00FF00u, 0, GFX_CMP_ALWAYS, GFX_BLEND_OPAQUE,
                GFX_ALPHA_REF_OFF, 0, 0, nullptr, 0, 1);
  dev_->EndScene();
  std::vector<uint32_t> px;
  UINT w = 0, h = 0;
  ASSERT_TRUE(d3d9_test_read_surface(gres_back_buffer()->surface, &px, &w, &h));
  for (UINT y = 0; y < 8; ++y)
    for (UINT x = 0; x < 8; ++x) {
      // Columns 2 to 5 and rows 3 to 4, eight pixels. The 8 x 8 window also takes in the
      // neighbours on every side, so a quad shifted or grown by one pixel fails.
      const bool inside = x >= 2 && x < 6 && y >= 3 && y < 5;
      EXPECT_EQ(px[y * w + x] & 0xFFFFFFu, inside ? 0x00FF00u : 0u) << x << "," << y;
    }
  EXPECT_EQ(count(D3D9CallKind::Draw), 1u);
  // With -1 as the remembered blend, a later request cannot be mistaken for one already set on the
  // device.
  EXPECT_EQ(gfx_state_blend(), -1);
  EXPECT_EQ(g_gres.samplers[0].texture, nullptr);  // stages unbound again
}

}  // namespace

// A subset past the end of its index list (or, without one, of the vertices)
// would be read out of bounds: each is refused with nothing left behind.
// Counts past 16 bits are kept whole.
TEST_F(VertexArraysTest, SubsetRangesOutsideTheListsAreRefusedAndLargeCountsKept) {
  // All elements are zero: only the counts matter here, and index 0 is valid even for the
  // six-vertex mesh.
  static std::vector<Vector3> many(140000);
  static std::vector<uint32_t> many_indices(140000);
  const uint32_t indices[6] = {0, 1, 2, 3, 4, 5};
  struct Case {
    const char* what;
    int vertices, index_count;
    MeshSubsetDesc sub;
    bool ok;
  };
  // Six indices make triangles 0 and 1, so a range ending at 2 would need nine. 140000 vertices
  // make 46666 whole triangles with two left over: triangle 46665 ends at vertex 139997, while
  // 46666 would need vertex 140000, one past the last. 32768 is the first count that a signed
  // 16-bit field cannot hold. The empty range (9, 3) lies outside the list but reads nothing, so
  // it is accepted.
  const Case cases[] = {
      {"indexed, inside", 6, 6, subset(0, 1), true},
      {"indexed, one triangle past", 6, 6, subset(1, 2), false},
      {"indexed, far past", 6, 6, subset(5000, 5000), false},
      {"negative first triangle", 6, 6, subset(-1, 0), false},
      {"flat, inside", 6, 0, subset(1, 1), true},
      {"flat, past the vertices", 6, 0, subset(0, 2), false},
      {"empty subset anywhere", 6, 6, subset(9, 3), true},
      {"32768 vertices", 32768, 0, subset(0, 0), true},
      {"140000 vertices, 46666 triangles", 140000, 0, subset(0, 46665), true},
      {"140000 vertices, one triangle past", 140000, 0, subset(0, 46666), false},
      {"140000 indices", 6, 140000, subset(0, 0), true},
  };
  for (const Case& c : cases) {
    MeshDesc d = base_desc(c.vertices);
    if (c.vertices > 6) d.positions = many.data();
    if (c.index_count) d.indices = c.index_count > 6 ? many_indices.data() : indices;
    d.index_count = c.index_count;
    d.subsets = &c.sub;
    d.subset_count = 1;
    EXPECT_EQ(gres_build_mesh(&mesh_, &d, subsets_, 4, nullptr, 0, nullptr, nullptr, 0), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(mesh_.vertex_buffer, nullptr) << c.what;
    } else {
      EXPECT_EQ(mesh_.vertex_count, c.vertices) << c.what;
      EXPECT_EQ(mesh_.index_count, c.index_count) << c.what;
      EXPECT_EQ(mesh_.primitive_count, static_cast<int32_t>(subsets_[0].primitive_count)) << c.what;
    }
    // Releasing on each pass keeps an accepted mesh from leaking into the next case, where its
    // buffer would make a refusal look as if it had left something behind.
    gres_release_mesh(&mesh_);
  }
}

// Over 65 536 vertices the index buffer holds 32-bit indices, and the device
// draws a triangle whose vertices lie past what 16 bits reach (cut to 16
// bits they would name vertices 4463 to 4465, all at one point off screen).
TEST_F(VertexArraysTest, MeshOverSixteenBitsOfVerticesDrawsWithThirtyTwoBitIndices) {
  constexpr int kVertices = 70002;
  // Every vertex other than the three set below sits off screen, so a wrongly narrowed index draws
  // nothing visible.
  std::vector<Vector3> positions(kVertices, Vector3{-50, -50, 0.5f});
  // Direct3D 9 puts pixel centres on whole coordinates, so the corners are moved by half a pixel.
  // The triangle covers the upper left half of a 64 x 48 area.
  positions[70000] = {-0.5f, -0.5f, 0.5f};
  positions[70001] = {63.5f, -0.5f, 0.5f};
  positions[69999] = {-0.5f, 47.5f, 0.5f};
  std::vector<uint32_t> colours(kVertices, 0xFF00FF00u);
  const uint32_t indices[3] = {70000, 70001, 69999};
  MeshDesc d = base_desc(kVertices);
  d.positions = positions.data();
  d.colors = colours.data();
  d.indices = indices;
  d.index_count = 3;
  const MeshSubsetDesc sub = subset(0, 0);
  d.subsets = &sub;
  d.subset_count = 1;
  ASSERT_TRUE(gres_build_mesh(&mesh_, &d, subsets_, 4, nullptr, 0, nullptr, nullptr, 0));
  D3DINDEXBUFFER_DESC ib{};
  ASSERT_EQ(mesh_.index_buffer->GetDesc(&ib), D3D_OK);
  EXPECT_EQ(ib.Format, D3DFMT_INDEX32);
  EXPECT_EQ(ib.Size, 12u);
  EXPECT_EQ(gres_mesh_index_size(&mesh_), 4);
  // Each vertex is 12 bytes of position and 4 of colour, so the total is 70002 * 16 + 3 * 4 =
  // 1120044 bytes.
  EXPECT_EQ(gres_mesh_bytes(&mesh_), int64_t{kVertices} * 16 + 12);
  EXPECT_EQ(subsets_[0].min_index, 69999u);
  EXPECT_EQ(subsets_[0].vertex_span, 3u);

  // A projection that takes x and y straight to pixels.
  IDirect3DDevice9* dev = dev_;
  Matrix4 ortho{};
  // Vectors multiply from the left, so row 3 holds the offset: x = 0 maps to -1 and x = kWidth to
  // 1, while the negative y scale makes rows count downwards.
  ortho.m[0][0] = 2.0f / kWidth;
  ortho.m[1][1] = -2.0f / kHeight;
  ortho.m[2][2] = 1.0f;
  ortho.m[3][0] = -1.0f;
  ortho.m[3][1] = 1.0f;
  ortho.m[3][3] = 1.0f;
  Matrix4 identity{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
  dev->SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX*>(&identity));
  dev->SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX*>(&identity));
  dev->SetTransform(D3DTS_PROJECTION, reinterpret_cast<const D3DMATRIX*>(&ortho));
  // The vertices carry no normals, so lighting is off and the vertex colour is shown as it is.
  // With culling and depth off too, neither winding nor depth can hide the triangle.
  dev->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  dev->BeginScene();
  dev->SetFVF(mesh_.fvf);
  dev->SetStreamSource(0, mesh_.vertex_buffer, 0, mesh_.stride);
  dev->SetIndices(mesh_.index_buffer);
  EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, subsets_[0].min_index, subsets_[0].vertex_span,
                                      subsets_[0].start_index, subsets_[0].primitive_count),
            D3D_OK);
  dev->EndScene();
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(dev->GetRenderTarget(0, &back), D3D_OK);
  // A pixel is inside when x / 64 + y / 48 is below 1: (2, 2) gives about 0.07, and (60, 44) about
  // 1.85.
  EXPECT_EQ(d3d9_test_pixel(back, 2, 2), 0xFF00FF00u);
  EXPECT_EQ(d3d9_test_pixel(back, 60, 44), 0xFF000000u);  // the far side of the diagonal
  // GetRenderTarget added a reference to the surface, which has to be given back before the device
  // is torn down.
  back->Release();
}
