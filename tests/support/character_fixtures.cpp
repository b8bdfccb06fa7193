/*
 * Loads a small character and a small stage into the registry through the loader's chunk handlers.
 * Each piece is described in memory, serialised by a packer writer and handed to its handler under
 * a group name. Results are gathered with &=, which does not short-circuit, so a refused chunk
 * does not keep the later ones from being fed.
 */
#include "support/character_fixtures.h"

#include <string>
#include <vector>

#include "resources/loader.h"
#include "support/anim_fixtures.h"
#include "support/model_fixtures.h"
#include "tools/respack/anim_writer.h"
#include "tools/respack/bone_writer.h"
#include "tools/respack/coll_writer.h"
#include "tools/respack/mdl_writer.h"

namespace fixture {

namespace {

// A box from lo to hi in one vertex colour.
resset::MdlModel box(const std::string& name, Vector3 lo, Vector3 hi, uint32_t colour) {
  resset::MdlModel m = mdl_cube(name, 1.0f, "");
  // Only the sign of each cube coordinate matters: negative ones move to lo and the rest to hi.
  // The box may therefore lie anywhere, such as z from 4.5 to 5.5.
  for (Vector3& p : m.positions) {
    p.x = p.x < 0 ? lo.x : hi.x;
    p.y = p.y < 0 ? lo.y : hi.y;
    p.z = p.z < 0 ? lo.z : hi.z;
  }
  m.colours = {colour};
  // Every corner points at the single colour entry, so the index list must be as long as the
  // position indices.
  m.colour_indices.assign(m.position_indices.size(), 0);
  // Runs after the corners have moved, so the bounds describe the box and not the cube it came
  // from.
  resset::mdl_fill_bounds(&m);
  return m;
}

// Takes the payload by value because handlers want writable bytes; the buffer lives only until
// this call returns.
bool feed(bool (*handler)(const char*, uint8_t*, size_t, int32_t), const char* group, resset::Bytes payload) {
  return handler(group, payload.data(), payload.size(), 0);
}

bool model(const char* group, const resset::MdlModel& m) {
  return feed(ldr_chunk_mdl, group, resset::mdl_payload(m));
}

// Two triangles over the square [x0, x1] x [z0, z1] at height y, facing up.
void floor_square(std::vector<resset::CollTriangle>* out, float x0, float z0, float x1, float z1, float y) {
  // The two triangles share the diagonal from (x0, z0) to (x1, z1) and carry attribute 0.
  out->push_back({{{x0, y, z0}, {x0, y, z1}, {x1, y, z1}}, 0});
  out->push_back({{{x0, y, z0}, {x1, y, z1}, {x1, y, z0}}, 0});
}

bool coll(const char* group, const std::string& name, const std::vector<resset::CollTriangle>& tris) {
  return feed(ldr_chunk_coll, group, resset::coll_payload(name, tris));
}

}  // namespace

bool load_character_set() {
  bool ok = true;
  const resset::BoneNode skeleton =
      bone("B1", identity(), {bone("Bd", translation(0, 1, 0), {bone("Bh", translation(0, 1, 0))})});
  ok &= feed(ldr_chunk_bone, "T", resset::bone_payload({skeleton}));

  resset::MdlModel body = box("Tdy", {-0.5f, 0, -0.5f}, {0.5f, 2, 0.5f}, kBodyColour);
  body.skinned = true;
  // Each matrix undoes its node's rest position in model space: Bd rests at y = 1 and Bh at 1 + 1
  // = 2, hence -1 and -2.
  body.bones = {{"B1", identity()}, {"Bd", translation(0, -1, 0)}, {"Bh", translation(0, -2, 0)}};
  body.weights = {{{0, 0, 0, 0}, {1, 0, 0, 0}}};
  // All corners share the one weight record at index 0.
  body.weight_indices.assign(body.position_indices.size(), 0);
  ok &= model("T", body);
  ok &= model("T", box("s0", {-0.25f, -0.25f, -0.25f}, {0.25f, 0.25f, 0.25f}, kAttachmentColour));

  // Frame 0 puts Bd at x = -2, frame 20 at 0 and the last frame, 39, at about 1.9.
  ok &= feed(ldr_chunk_anim, "Tme",
             resset::anim_payload(
                 "walk", 40,
                 {{"Bd", [](int f) { return translation(-2.0f + 0.1f * static_cast<float>(f), 0, 0); }}}));
  // The offset adds to Bd's rest height of 1, so the last frame, 19, reaches about 1.95.
  ok &=
      feed(ldr_chunk_anim, "Tme",
           resset::anim_payload(
               "lift", 20, {{"Bd", [](int f) { return translation(0, 0.05f * static_cast<float>(f), 0); }}}));
  // Companion node models of the body and its pad motion (after the
  // character's own motions, so those come first).
  ok &= model("T", box("Tdy_swnod", {-0.5f, 2.5f, -0.5f}, {0.5f, 3.5f, 0.5f}, kBodyColour));
  ok &= model("T", box("Tdy_lnd", {-0.5f, -0.5f, 4.5f}, {0.5f, 0.5f, 5.5f}, kBodyColour));
  ok &=
      feed(ldr_chunk_anim, "T", resset::anim_payload("Tdy_pad", 1, {{"B1", [](int) { return identity(); }}}));
  // The squares are centred on their own origin at height 0.
  for (const char* node : {"CM_Bd", "CM_Bh"}) {
    std::vector<resset::CollTriangle> tris;
    floor_square(&tris, -0.5f, -0.5f, 0.5f, 0.5f, 0.0f);
    ok &= coll("T", node, tris);
  }
  return ok;
}

bool load_stage_set() {
  bool ok = true;
  // All nodes are identity, so each model's place in the stage comes from its box corners alone.
  const resset::BoneNode skeleton = bone("town_s", identity(),
                                         {bone("floor", identity()), bone("glass_ad", identity()),
                                          bone("rock_nd", identity()), bone("lamp1", identity())});
  ok &= feed(ldr_chunk_bone, "stg", resset::bone_payload({skeleton}));
  ok &= model("stg", box("floor", {-5, kFloorY - 1, -5}, {5, kFloorY, 5}, kFloorColour));
  ok &= model("stg", box("glass_ad", {2.5f, -0.5f, -0.5f}, {3.5f, 0.5f, 0.5f}, kGlassColour));
  ok &= model("stg", box("rock_nd", {-3.5f, -0.5f, -0.5f}, {-2.5f, 0.5f, 0.5f}, kRockColour));
  ok &= model("stg", box("lamp1", {-0.25f, 2.25f, -0.25f}, {0.25f, 2.75f, 0.25f}, kLampColour));

  // Unit squares, so that every triangle fits the mesh's cells.
  std::vector<resset::CollTriangle> ground;
  // Ten by ten squares, i and j running from -5 to 4, make 200 triangles that cover the slab's top
  // exactly.
  for (int i = -5; i < 5; ++i)
    for (int j = -5; j < 5; ++j)
      floor_square(&ground, static_cast<float>(i), static_cast<float>(j), static_cast<float>(i + 1),
                   static_cast<float>(j + 1), kFloorY);
  ok &= coll("stg", "town_s", ground);
  // The wall faces the camera (-z): counter-clockwise seen from there.
  const std::vector<resset::CollTriangle> wall = {
      {{{-5, -5, kWallZ}, {-5, 5, kWallZ}, {5, 5, kWallZ}}, 7},
      {{{-5, -5, kWallZ}, {5, 5, kWallZ}, {5, -5, kWallZ}}, 7},
  };
  // The wall's triangles carry attribute 7 and the ground's 0, so the two surfaces differ by
  // attribute as well as by mesh name.
  ok &= coll("stg", "town_wall", wall);
  return ok;
}

}  // namespace fixture
