// Models past what 16-bit mesh buffers hold (tests/harness/scene_large_models.cpp):
// a flat model of 100 000 triangles and an indexed one of 65 534 triangles
// with more vertices than 16-bit indices reach register and draw, block for
// block, and the two damaged model chunks between them leave their lines in
// the log. A point (x, y) of the models' plane lands on pixel
// (128 + 12.8 x, 128 - 12.8 y).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "resources/loader.h"
#include "resources/names.h"
#include "support/e2e_run.h"

namespace {

constexpr uint32_t kBackground = 0x000040;

struct Checker {
  const char* what;
  float centre_x;
  int columns, rows, block;
  float cell;
  uint32_t a, b;
};

int pixel_x(float x) {
  return static_cast<int>(std::lround(128.0f + 12.8f * x - 0.5f));
}
int pixel_y(float y) {
  return static_cast<int>(std::lround(128.0f - 12.8f * y - 0.5f));
}

// Every whole block's centre shows the block's colour.
void expect_blocks(const E2ePicture& p, const Checker& c) {
  const float left = c.centre_x - 0.5f * c.cell * static_cast<float>(c.columns);
  const float top = 0.5f * c.cell * static_cast<float>(c.rows);
  const float side = c.cell * static_cast<float>(c.block);
  int checked = 0;
  for (int by = 0; (by + 1) * c.block <= c.rows; ++by)
    for (int bx = 0; (bx + 1) * c.block <= c.columns; ++bx) {
      const int x = pixel_x(left + (static_cast<float>(bx) + 0.5f) * side);
      const int y = pixel_y(top - (static_cast<float>(by) + 0.5f) * side);
      EXPECT_EQ(p.at(x, y), ((bx + by) & 1) ? c.b : c.a) << c.what << " block " << bx << ", " << by;
      ++checked;
    }
  EXPECT_GT(checked, 20) << c.what;
}

}  // namespace

TEST(LargeModels, HundredThousandFlatAndSixtyFiveThousandIndexedTrianglesRegisterAndDraw) {
  const std::string dir = e2e_temp_dir();
  const std::string frame = dir + "/frame.png", log = dir + "/models.log";
  E2eOptions options;
  options.extra_env = {"LARGE_MODELS_LOG=" + log};
  E2eResult r = e2e_run_scene("large_models", E2eScript().dump_at(10, frame).quit_at(10), options);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("flat: 300000 vertices, 0 indices of 0 bytes, 100000 triangles"), std::string::npos)
      << r.err;
  // Welded, the indexed model keeps more vertices than 16 bits number, so its
  // indices are 32-bit.
  int vertices = 0, indices = 0, index_bytes = 0, triangles = 0;
  const size_t at = r.err.find("indexed: ");
  ASSERT_NE(at, std::string::npos) << r.err;
  ASSERT_EQ(std::sscanf(r.err.c_str() + at, "indexed: %d vertices, %d indices of %d bytes, %d triangles",
                        &vertices, &indices, &index_bytes, &triangles),
            4)
      << r.err;
  EXPECT_GT(vertices, 65536);
  EXPECT_EQ(indices, 3 * 65534);
  EXPECT_EQ(index_bytes, 4);
  EXPECT_EQ(triangles, 65534);

  const E2ePicture p = e2e_read_png(frame);
  ASSERT_FALSE(p.empty());
  expect_blocks(p, {"flat", -4.8f, 250, 200, 25, 0.036f, 0xFF0000, 0xFFFFFF});
  expect_blocks(p, {"indexed", 4.8f, 217, 151, 31, 0.04f, 0x0000FF, 0xFFFF00});
  EXPECT_EQ(p.at(128, 128), kBackground);  // between the two
  EXPECT_EQ(p.at(128, 30), kBackground);   // above them

  // One line per damaged chunk: date, time, the model chunk's sub-code, the
  // name hash (0: the name could not be read) and why.
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  char want[64];
  std::snprintf(want, sizeof want, "\t%08x\t%08x\t%08x", LDR_ERR_MDL, 0u, LDR_MDL_SKIP_NAME);
  EXPECT_NE(lines[0].find(want), std::string::npos) << lines[0];
  std::snprintf(want, sizeof want, "\t%08x\t%08x\t%08x", LDR_ERR_MDL, name_hash("broken"),
                LDR_MDL_SKIP_STREAMS);
  EXPECT_NE(lines[1].find(want), std::string::npos) << lines[1];
}
