// Model chunks through the loader: built by the mesh builder and registered,
// or skipped without ending the set when they cannot be built.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/config.h"
#include "platform/log.h"
#include "resources/loader.h"
#include "resources/model_pool.h"
#include "resources/names.h"
#include "resources/texture_pool.h"
#include "support/model_fixtures.h"
#include "support/resources_fixtures.h"
#include "support/resset_builder.h"

namespace {

using resset::Bytes;

class LoaderModels : public DeviceRegistry {
 protected:
  void SetUp() override {
    RegistryCapacities caps = large_capacities();
    caps.subsets = 16;
    open(caps);
    cfg_parse("/nonexistent/QX01.CF");
    root_ = fixture::scratch_dir("models");
    ldr_init();
    ldr_set_root(root_.c_str(), 0);
    ldr_set_root(root_.c_str(), 1);
  }
  void TearDown() override {
    ldr_shutdown();
    close();
  }
  // Writes the set and loads it to the end; the fatal sub-code, -1 for none.
  int load(const char* name, const resset::Writer& w, int parameter = 0) {
    fixture::write_file(root_ + name + ".bin", w.bytes());
    EXPECT_EQ(ldr_queue(name, parameter), 1);
    return fatal_sub_code([] {
      for (int guard = 0; ldr_step() != 0 && guard < 1000; ++guard) {
      }
    });
  }
  std::string root_;
};

uint32_t key() {
  return fixture::data_key();
}

}  // namespace

TEST_F(LoaderModels, ATexturedSetBuildsItsModelsAndResolvesTheirLayers) {
  resset::Writer w(key());
  w.chunk(LDR_TAG_TEX, 0x01000000,
          resset::Writer::tex_payload("wood.png", fixture::png_solid(2, 2, 0xFF804020), key()));
  w.chunk(resset::kTagMdl, resset::kMdlVersion,
          resset::mdl_payload(fixture::mdl_cube("box", 1.0f, "wood.png")));
  // A normal-mapped model whose companion set was never loaded.
  w.chunk(resset::kTagMdl, resset::kMdlVersion,
          resset::mdl_payload(fixture::mdl_cube("crate_NRx", 2.0f, "wood.png")));
  ASSERT_EQ(load("props", w), -1);

  const ResourceId box = res_find_model("props", "box");
  ASSERT_NE(box, 0);
  const MeshBuffers* b = res_model_buffers(box);
  // 6 faces x 4 corners welded; one index per corner.
  EXPECT_EQ(b->vertex_count, 24);
  EXPECT_EQ(b->index_count, 36);
  EXPECT_EQ(b->primitive_count, 12);
  EXPECT_EQ(b->fvf, static_cast<uint32_t>(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
  const ResourceId wood = res_find_texture("props", "wood");
  ASSERT_NE(wood, 0);
  EXPECT_EQ(b->subsets[0].texture_ids[0], wood);
  EXPECT_EQ(b->main_texture, wood);
  EXPECT_FLOAT_EQ(b->box_max.x, 0.5f);

  // The flag token is gone from the name and kept as the build flag; the
  // tangents widen the vertex, and the normal layer falls back to "nrm".
  const ResourceId crate = res_find_model("props", "crate");
  ASSERT_NE(crate, 0);
  EXPECT_EQ(res_model_flags(crate), 1u);
  EXPECT_EQ(res_model_buffers(crate)->stride, 32u + 16u);
  const MeshSubset& s = res_model_buffers(crate)->subsets[0];
  ASSERT_EQ(s.layer_count, 2);
  EXPECT_STREQ(s.layer_groups[1], "props_thg");
  EXPECT_STREQ(s.layer_names[1], "wood_normal");
  EXPECT_EQ(s.texture_ids[1], tex_flat_normal());
}

// Every way a model chunk can fail to become a model ends with the handler
// answering success and no model, nothing allocated left behind (the
// sanitizer build checks the leaks), a line in the log that names the model
// by its name hash and says why, and the set going on to its next chunk.
TEST_F(LoaderModels, AModelThatCannotBeBuiltIsSkippedWithItsLogLine) {
  const Bytes good = resset::mdl_payload(fixture::mdl_cube("box", 1.0f, "t"));
  auto with_word = [&](int word, uint32_t value) {
    Bytes b = good;
    resset::set_u32(b, static_cast<size_t>(word) * 4, value);
    return b;
  };
  resset::MdlModel past = fixture::mdl_cube("past", 1.0f, "t");
  past.materials[0].last_triangle = 12;  // one triangle more than the model has
  Bytes open_name = with_word(1, static_cast<uint32_t>(good.size() - 4));
  std::fill(open_name.end() - 4, open_name.end(), 'x');
  const uint32_t box = name_hash("box"), none = 0;
  const struct {
    const char* what;
    Bytes payload;
    uint32_t name, why;
  } cases[] = {
      {"shorter than the header", Bytes(good.begin(), good.begin() + 100), none, LDR_MDL_SKIP_HEADER},
      {"name outside the payload", with_word(1, 0x7FFFFFF0u), none, LDR_MDL_SKIP_NAME},
      {"name without its end", open_name, none, LDR_MDL_SKIP_NAME},
      {"no triangles", with_word(0, 0), box, LDR_MDL_SKIP_STREAMS},
      {"positions past the end", with_word(2, static_cast<uint32_t>(good.size() - 4)), box,
       LDR_MDL_SKIP_STREAMS},
      {"more triangles than the index lists hold", with_word(0, 5000), box, LDR_MDL_SKIP_STREAMS},
      {"materials past the end", with_word(27, 100000), box, LDR_MDL_SKIP_STREAMS},
      {"no positions stream", with_word(7, 0), box, LDR_MDL_SKIP_REFUSED},
      {"a material past the triangles", resset::mdl_payload(past), name_hash("past"), LDR_MDL_SKIP_REFUSED},
  };
  const std::string log = root_ + "models.log";
  log_set_path(log.c_str());
  for (const auto& c : cases) {
    Bytes payload = c.payload;
    EXPECT_TRUE(ldr_chunk_mdl("g", payload.data(), payload.size(), 0)) << c.what;
    EXPECT_EQ(res_model_count(), 0) << c.what;
  }
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    char want[40];
    std::snprintf(want, sizeof want, "\t%08x\t%08x\t%08x", LDR_ERR_MDL, cases[i].name, cases[i].why);
    EXPECT_NE(lines[i].find(want), std::string::npos) << cases[i].what << ": " << lines[i];
  }
  log_free_path();

  // Through the loader: the broken chunk, then a good one of the same set.
  resset::Writer w(key());
  w.chunk(resset::kTagMdl, resset::kMdlVersion, cases[4].payload);
  w.chunk(resset::kTagMdl, resset::kMdlVersion, good);
  ASSERT_EQ(load("mixed", w), -1);
  EXPECT_EQ(res_model_count(), 1);
  EXPECT_NE(res_find_model("mixed", "box"), 0);
}

// Models past 16-bit counts register: an indexed one with more indices than
// 16 bits count, a flat one (past 65 534 triangles) with 3 vertices a
// triangle, and an indexed one with more vertices than 16-bit indices number.
TEST_F(LoaderModels, ModelsPastSixteenBitCountsRegister) {
  resset::Writer w(key());
  const resset::MdlModel models[] = {
      fixture::mdl_grid("big", 11100, 1.0f), fixture::mdl_grid("flat", 70000, 1.0f),
      fixture::mdl_checker("wide", 200, 100, 0.01f, 10, 0xFF000000u, 0xFFFFFFFFu)};
  for (const resset::MdlModel& m : models)
    w.chunk(resset::kTagMdl, resset::kMdlVersion, resset::mdl_payload(m));
  ASSERT_EQ(load("large", w), -1);

  const MeshBuffers* big = res_model_buffers(res_find_model("large", "big"));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->primitive_count, 2 * 74 * 74);
  EXPECT_EQ(big->index_count, 3 * 2 * 74 * 74);
  EXPECT_EQ(gres_mesh_index_size(big), 2);
  const MeshBuffers* flat = res_model_buffers(res_find_model("large", "flat"));
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat->primitive_count, 2 * 187 * 187);
  EXPECT_EQ(flat->vertex_count, 3 * 2 * 187 * 187);
  EXPECT_EQ(flat->index_buffer, nullptr);
  const MeshBuffers* wide = res_model_buffers(res_find_model("large", "wide"));
  ASSERT_NE(wide, nullptr);
  EXPECT_GT(wide->vertex_count, 65536);
  EXPECT_EQ(gres_mesh_index_size(wide), 4);
}
