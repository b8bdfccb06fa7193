// Models lit by the engine's shader rows in running frames
// (tests/harness/scene_shaders.cpp): a 256 x 256 render target at the
// screen's top-left corner, where a point (x, y, 0) lands on pixel
// (128 + 12.8 x, 128 - 12.8 y), pixel centres on whole coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "support/e2e_run.h"

namespace {

struct Rgb {
  double r, g, b;
};

int channel(uint32_t rgb, int shift) {
  return static_cast<int>((rgb >> shift) & 0xFF);
}

void expect_near(uint32_t got, Rgb want, const char* what, double tolerance = 3.0) {
  const double w[3] = {want.r, want.g, want.b};
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(channel(got, 16 - 8 * i), std::clamp(w[i], 0.0, 255.0), tolerance)
        << what << " channel " << i << " of " << std::hex << got;
}

// The point (x, y) of the z = 0 plane under a pixel's centre.
double world_x(int px) {
  return (px - 128) / 12.8;
}
double world_y(int py) {
  return (128 - py) / 12.8;
}

constexpr double kAmbient = 0x20 / 255.0, kDiffuse = 0x80 / 255.0, kFacing = 0.8;

struct V3 {
  double x, y, z;
};
double dot(V3 a, V3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 unit(V3 a) {
  const double l = std::sqrt(dot(a, a));
  return {a.x / l, a.y / l, a.z / l};
}
double sat(double v) {
  return std::clamp(v, 0.0, 1.0);
}

// The normal-layer square at (5, -7), side 4: its lighting at a pixel with
// the light shining along (light_x, 0, 0.8) and the eye at (eye_x, 0, -10).
Rgb bump_pixel(int px, int py, double light_x, double eye_x = 0) {
  const double x = world_x(px) + eye_x, y = world_y(py);
  const double u = (x - 3) / 4.0, v = (-5 - y) / 4.0;
  // Tangent (1, 0, 0), bitangent (0, -1, 0), normal (0, 0, -1): tangent
  // coordinates (a, b, c) of a model vector are (a.x, -a.y, -a.z).
  const V3 n = unit(u < 0.5 ? V3{51 / 127.5 - 1, 128 / 127.5 - 1, 230 / 127.5 - 1}
                            : V3{204 / 127.5 - 1, 128 / 127.5 - 1, 230 / 127.5 - 1});
  const V3 to_light{-light_x, 0, 0.8};
  const V3 eye = unit(V3{eye_x - x, -y, -10});
  const V3 half_way = unit(V3{to_light.x + eye.x, to_light.y - eye.y, to_light.z - eye.z});
  const double gloss = v < 0.5 ? 0x60 / 255.0 : 0.0;  // the material's specular on the layer's white
  const double lit =
      kAmbient + kDiffuse * sat(dot(n, to_light)) + gloss * std::pow(sat(dot(n, half_way)), 16.0);
  return {255 * lit, 255 * lit, 255 * lit};
}

}  // namespace

TEST(ShadersScene, MaterialsPointLightsFogAndTheNormalLayerShowThroughTheShaders) {
  const std::string dir = e2e_temp_dir();
  const std::string first = dir + "/first.png", turned = dir + "/turned.png", moved = dir + "/moved.png";
  E2eResult r = e2e_run_scene(
      "shaders", E2eScript().dump_at(20, first).dump_at(40, turned).dump_at(60, moved).quit_at(60));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const E2ePicture p = e2e_read_png(first), q = e2e_read_png(turned), e = e2e_read_png(moved);
  ASSERT_FALSE(p.empty());
  ASSERT_FALSE(q.empty());
  ASSERT_FALSE(e.empty());

  // Shader mode 1: ambient plus diffuse at N.L 0.8 on a white material, the
  // same as fixed function gives; the tint scales the diffuse part, the
  // emissive adds to it.
  const double plain = 255 * (kAmbient + kDiffuse * kFacing);
  expect_near(p.at(32, 51), {plain, plain, plain}, "mode 1");
  expect_near(p.at(96, 51), {plain, 255 * (kAmbient + kDiffuse * kFacing * 128 / 255.0), 255 * kAmbient},
              "tinted");
  expect_near(p.at(160, 51), {plain, plain + 0x40, plain}, "emissive");
  expect_near(p.at(224, 51), {plain, plain, plain}, "fixed function");

  // The point light: red by its fall-off to its radius and the angle of its
  // direction, near its centre; nothing beyond the radius or on the square
  // without point lights.
  for (int px : {64, 72, 84, 96, 100, 110}) {
    const double dx = world_x(px) + 5, dy = world_y(128);
    const double d2 = dx * dx + dy * dy + 1;
    const double red = 0x60 / 255.0 * sat(1 - d2 / 9.0) / std::sqrt(d2);
    expect_near(p.at(px, 128), {plain + 255 * red, plain, plain}, "point light");
  }
  expect_near(p.at(20, 90), {plain, plain, plain}, "beyond the light's radius");
  expect_near(p.at(192, 128), {plain, plain, plain}, "without point lights");
  EXPECT_GT(channel(p.at(64, 128), 16), channel(p.at(84, 128), 16) + 40);

  // Fog at depth 10, halfway between its start 5 and end 15, alike on the
  // shaded and the fixed-function square.
  const Rgb fogged{plain / 2, plain / 2, (plain + 255) / 2};
  expect_near(p.at(32, 205), fogged, "fog, mode 1");
  expect_near(p.at(96, 205), fogged, "fog, fixed function");
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(channel(p.at(32, 205), 8 * i), channel(p.at(96, 205), 8 * i), 1) << "fog channel " << i;

  // A vertex-coloured model in mode 1 shows its vertex colour, unlit, as
  // fixed function shows it.
  expect_near(p.at(142, 227), {0x33, 0x66, 0xCC}, "vertex colour, mode 1", 2.0);

  // The normal layer: the half whose normals lean towards the light is the
  // brighter, and swaps when the light does; the highlight only where the
  // specular layer is white.
  for (int py : {205, 230})
    for (int px : {179, 205}) {
      expect_near(p.at(px, py), bump_pixel(px, py, -0.6), "normal layer, light from the left");
      expect_near(q.at(px, py), bump_pixel(px, py, 0.6), "normal layer, light from the right");
    }
  EXPECT_GT(channel(p.at(205, 230), 16), channel(p.at(179, 230), 16) + 40);
  EXPECT_GT(channel(q.at(179, 230), 16), channel(q.at(205, 230), 16) + 40);
  // The highlight follows the eye: with the eye 4 to the right the same
  // points of the lit half shine less, the half turned away stays as it was.
  for (int py : {205, 230})
    for (int px : {128, 154})
      expect_near(e.at(px, py), bump_pixel(px, py, 0.6, 4), "normal layer, eye moved");
  EXPECT_GT(channel(q.at(179, 205), 16), channel(e.at(128, 205), 16) + 15);
  EXPECT_NEAR(channel(q.at(205, 205), 16), channel(e.at(154, 205), 16), 3);
}

// A skinned bar bending with its motion (tests/harness/scene_skinned.cpp):
// bars at x = -5, 0 and 5 in shader modes 0, 1 and 2, their front faces 9.5
// from the eye, so a point (x, y) of them lands on pixel
// (128 + 128 x / 9.5, 128 - 128 y / 9.5). The motion slides the bar's top
// to the right and leaves its foot (y = -1.5) where it stands.
TEST(SkinnedScene, TheBodyBendsWithItsMotionInEveryShaderMode) {
  const std::string dir = e2e_temp_dir();
  const std::string early = dir + "/early.png", late = dir + "/late.png";
  E2eResult r = e2e_run_scene("skinned", E2eScript().dump_at(11, early).dump_at(51, late).quit_at(51));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const E2ePicture a = e2e_read_png(early), b = e2e_read_png(late);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());

  const double scale = 128 / 9.5;
  auto px = [&](double x) { return static_cast<int>(std::lround(128 + scale * x)); };
  auto py = [&](double y) { return static_cast<int>(std::lround(128 - scale * y)); };
  // The first pixel of the bar's front face (lit at N.L 0.8, where the
  // side faces are darker) from the left on a row, within the bar's stretch
  // of the picture; -1 when there is none.
  const double lit = 255 * (kAmbient + kDiffuse * kFacing);
  auto left_edge = [&](const E2ePicture& p, int row, double centre) {
    for (int x = px(centre - 2); x <= px(centre + 3); ++x)
      if (std::abs(channel(p.at(x, row), 8) - lit) < 4) return x;
    return -1;
  };
  const int top = py(1.3), foot = py(-1.3);
  int top_shift[3];
  for (int mode = 0; mode < 3; ++mode) {
    SCOPED_TRACE(mode);
    const double centre = -5.0 + 5.0 * mode;
    const int top_a = left_edge(a, top, centre), top_b = left_edge(b, top, centre);
    const int foot_a = left_edge(a, foot, centre), foot_b = left_edge(b, foot, centre);
    ASSERT_GE(top_a, 0);
    ASSERT_GE(foot_a, 0);
    // Forty frames later the top stands over half a unit further right,
    // the foot where it was.
    top_shift[mode] = top_b - top_a;
    EXPECT_GE(top_shift[mode], static_cast<int>(scale / 2)) << top_a << " " << top_b;
    EXPECT_LE(std::abs(foot_b - foot_a), 1);
    // The moved body keeps its lighting: ambient plus diffuse at N.L 0.8.
    expect_near(b.at(top_b + 4, top), {lit, lit, lit}, "the moved top");
    expect_near(b.at(foot_b + 4, foot), {lit, lit, lit}, "the foot");
  }
  // Vertex row 1 (mode 0) bends the body as the family rows do.
  EXPECT_NEAR(top_shift[0], top_shift[1], 1);
  EXPECT_NEAR(top_shift[2], top_shift[1], 1);
}
