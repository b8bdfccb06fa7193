// Malformed and unloadable sets: each ends the program through the fatal
// exit with its sub-code, without reading outside the file or the payload.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/config.h"
#include "resources/loader.h"
#include "resources/model_pool.h"
#include "resources/model_skeleton.h"
#include "resources/names.h"
#include "resources/texture_pool.h"
#include "support/collision_fixtures.h"
#include "support/resources_fixtures.h"
#include "support/resset_builder.h"

namespace {

using resset::Bytes;

uint32_t key() {
  return fixture::data_key();
}

Bytes tex_payload() {
  return resset::Writer::tex_payload("t.png", fixture::png_solid(2, 2, 0xFFFFFFFF), key());
}

Bytes set_of(uint32_t tag, uint32_t version, const Bytes& payload) {
  resset::Writer w(key());
  w.chunk(tag, version, payload);
  return w.bytes();
}

// A chunk header is three words: the tag XORed with the key, the version and the payload size.
// Writing it by hand allows a size that no payload backs up.
Bytes header_only(uint32_t tag, uint32_t version, uint32_t size) {
  Bytes b;
  resset::put_u32(b, tag ^ key());
  resset::put_u32(b, version);
  resset::put_u32(b, size);
  return b;
}

Bytes words(std::initializer_list<uint32_t> ws) {
  Bytes b;
  for (uint32_t w : ws) resset::put_u32(b, w);
  return b;
}

// A CROP payload with one record and names at the given offsets.
Bytes crop_with(uint32_t count, uint32_t image_at, uint32_t texture_at) {
  // The count and one record of eight words take 4 + 32 = 36 bytes, so the names lie at 36 and 38,
  // the offsets that a valid payload passes in.
  Bytes p = words({count, image_at, texture_at, 0, 0, 0, 0, 0, 0});
  p.insert(p.end(), {'a', 0, 'b', 0});
  return p;
}

class LoaderFatal : public DeviceRegistry {
 protected:
  void SetUp() override { start(large_capacities()); }
  // Takes the capacities as a parameter so that a derived fixture can run the same set-up with
  // other pools. The mark comes last and is the state that load_bytes goes back to.
  void start(const RegistryCapacities& caps) {
    open(caps);
    cfg_parse("/nonexistent/QX01.CF");
    root_ = fixture::scratch_dir("fatal");
    ldr_init();
    ldr_set_root(root_.c_str(), 0);
    ldr_set_root(root_.c_str(), 1);
    res_mark(&clean_);
  }
  void TearDown() override {
    ldr_shutdown();
    close();
  }
  // Loads one set from a clean registry (what an earlier case left behind,
  // its group included, is released first).
  int load_bytes(const char* name, const Bytes& bytes) {
    fixture::write_file(root_ + name + ".bin", bytes);
    res_release(&clean_);
    EXPECT_EQ(ldr_queue(name, 0), 1);
    // Gives the sub-code of a fatal exit, or -1 when the steps end without one. The guard gives up
    // after 1000 steps so that a load that does not finish cannot hang the test.
    return fatal_sub_code([] {
      for (int guard = 0; ldr_step() != 0 && guard < 1000; ++guard) {
      }
    });
  }
  std::string root_;
  PoolMark clean_;
};

struct FatalCase {
  const char* what;
  Bytes file;
  int sub_code;
};

}  // namespace

TEST_F(LoaderFatal, MalformedSetsEndWithTheirSubCode) {
  Bytes tex = tex_payload();
  Bytes good_tex = set_of(LDR_TAG_TEX, 0x01000000, tex);

  Bytes truncated_header = good_tex;
  truncated_header.resize(5);
  Bytes second_header_cut = good_tex;
  second_header_cut.insert(second_header_cut.end(), {1, 2, 3, 4, 5});
  Bytes payload_cut = good_tex;
  payload_cut.resize(payload_cut.size() - 1);

  Bytes unknown;
  {
    resset::Writer w(key());
    w.chunk(0x4B4E554A /* "JUNK" */, 0x01000000, {});
    unknown = w.bytes();
  }
  Bytes plain_tag;  // a tag written without scrambling is not a tag
  {
    resset::Writer w(key());
    w.chunk(LDR_TAG_TEX, 0x01000000, tex, true);
    plain_tag = w.bytes();
  }

  Bytes tex_image_past_end = tex;
  // A TEX payload starts with the name offset, the image offset and the image size. The image lies
  // behind that header, so a size equal to the whole payload runs past the end.
  resset::set_u32(tex_image_past_end, 8, static_cast<uint32_t>(tex.size()));  // image size
  Bytes tex_offset_wrap = tex;
  // Added in 32 bits, 0xFFFFFFF0 and an image size of 16 or more wrap round to a small number, so
  // a check on the plain sum would let it pass.
  resset::set_u32(tex_offset_wrap, 4, 0xFFFFFFF0u);
  Bytes tex_name_unterminated = words({12, 12, 4, 0x41414141});
  Bytes tex_name_outside = tex;
  resset::set_u32(tex_name_outside, 0, 0x7FFFFFFF);
  Bytes tex_not_an_image = resset::Writer::tex_payload("t.png", Bytes(16, 0x55), key());

  // The first image name lies over the second record's image-name offset:
  // unscrambling it would turn that checked offset into one far outside.
  Bytes crop_names_over_records = words({2, 36, 68, 0, 0, 0, 0, 0, 0, 0x0148, 70, 0, 0, 0, 0, 0, 0});
  // Record 0 lies at bytes 4 to 35 and record 1 at 36 to 67. Record 0 names its image at 36, where
  // 0x0148 reads as two characters and a zero. Record 1 names its image at 0x0148 = 328, inside
  // the padding that ends with a zero at 339. Each offset passes on its own, so the overlap is the
  // fault.
  crop_names_over_records.insert(crop_names_over_records.end(), {'a', 0, 'b', 0});
  crop_names_over_records.resize(340, 'c');
  crop_names_over_records.back() = 0;
  Bytes crop_name_over_count = crop_with(1, 0, 38);
  Bytes tex_image_over_header = tex;  // the image would unscramble the offsets
  resset::set_u32(tex_image_over_header, 4, 0);

  Bytes bone_runs_off = words({2, 0, 0});  // MATRIX with 2 of its 16 floats
  Bytes bone_no_end = words({3, 3, 3, 4});
  Bytes bone_bad_name = words({1, 999, 0, 5});

  // Short headers, short payloads, unknown tags and wrong versions have their own sub-codes, while
  // faults inside a payload share the one of their chunk type. The CROP count 0x08000000 times 32
  // bytes per record is 2^32, which wraps to 0 in 32 bits and would make the table seem to fit.
  std::vector<FatalCase> cases = {
      {"header cut after 5 bytes", truncated_header, LDR_ERR_SHORT_HEADER},
      {"second header cut", second_header_cut, LDR_ERR_SHORT_HEADER},
      {"payload one byte short", payload_cut, LDR_ERR_SHORT_PAYLOAD},
      {"payload size larger than the file", header_only(LDR_TAG_TEX, 0x01000000, 0xFFFFFFF0u),
       LDR_ERR_SHORT_PAYLOAD},
      {"unknown tag", unknown, LDR_ERR_TAG},
      {"unscrambled tag", plain_tag, key() == 0 ? -1 : LDR_ERR_TAG},
      {"COLL version 2", set_of(LDR_TAG_COLL, 0x02000000, {}), LDR_ERR_COLL_VERSION},
      {"TEX version 2", set_of(LDR_TAG_TEX, 0x02000000, tex), LDR_ERR_TEX_VERSION},
      {"CROP version 0", set_of(LDR_TAG_CROP, 0, crop_with(1, 36, 38)), LDR_ERR_CROP_VERSION},
      {"MDL version 1", set_of(LDR_TAG_MDL, 0x01000000, {}), LDR_ERR_MDL_VERSION},
      {"CAMR version 2", set_of(LDR_TAG_CAMR, 0x02000000, {}), LDR_ERR_CAMR_VERSION},
      {"TEX image past the payload", set_of(LDR_TAG_TEX, 0x01000000, tex_image_past_end), LDR_ERR_TEX},
      {"TEX image offset wrapping", set_of(LDR_TAG_TEX, 0x01000000, tex_offset_wrap), LDR_ERR_TEX},
      {"TEX name without an end", set_of(LDR_TAG_TEX, 0x01000000, tex_name_unterminated), LDR_ERR_TEX},
      {"TEX name outside", set_of(LDR_TAG_TEX, 0x01000000, tex_name_outside), LDR_ERR_TEX},
      {"TEX payload of 4 bytes", set_of(LDR_TAG_TEX, 0x01000000, words({0})), LDR_ERR_TEX},
      {"TEX image that does not decode", set_of(LDR_TAG_TEX, 0x01000000, tex_not_an_image), LDR_ERR_TEX},
      {"CROP count past the payload", set_of(LDR_TAG_CROP, 0x01000000, crop_with(1000000, 36, 38)),
       LDR_ERR_CROP},
      {"CROP count wrapping", set_of(LDR_TAG_CROP, 0x01000000, crop_with(0x08000000u, 36, 38)), LDR_ERR_CROP},
      {"CROP name outside", set_of(LDR_TAG_CROP, 0x01000000, crop_with(1, 36, 4000)), LDR_ERR_CROP},
      {"CROP names over the records", set_of(LDR_TAG_CROP, 0x01000000, crop_names_over_records),
       LDR_ERR_CROP},
      {"CROP name over the count", set_of(LDR_TAG_CROP, 0x01000000, crop_name_over_count), LDR_ERR_CROP},
      {"TEX image over the header", set_of(LDR_TAG_TEX, 0x01000000, tex_image_over_header), LDR_ERR_TEX},
      {"CROP empty payload", set_of(LDR_TAG_CROP, 0x01000000, {}), LDR_ERR_CROP},
      {"MDL shorter than its header (skipped)", set_of(LDR_TAG_MDL, 0x02000000, Bytes(100, 0)), -1},
      {"BONE matrix past the end", set_of(LDR_TAG_BONE, 0x01000000, bone_runs_off), LDR_ERR_BONE},
      {"BONE without END", set_of(LDR_TAG_BONE, 0x01000000, bone_no_end), LDR_ERR_BONE},
      {"BONE name outside", set_of(LDR_TAG_BONE, 0x01000000, bone_bad_name), LDR_ERR_BONE},
      {"ANIM too short", set_of(LDR_TAG_ANIM, 0x02000000, words({0, 0})), LDR_ERR_ANIM},
      {"COLL too short", set_of(LDR_TAG_COLL, 0x01000000, words({4, 0})), LDR_ERR_COLL},
      {"CAMR header cut", set_of(LDR_TAG_CAMR, 0x01000000, words({12, 0, 0})), LDR_ERR_CAMR},
      {"SHIT name outside", set_of(LDR_TAG_SHIT, 0x01000000, words({400, 0, 0})), LDR_ERR_SHIT},
  };
  int n = 0;
  for (const FatalCase& c : cases) {
    std::string name = "bad" + std::to_string(n++);
    EXPECT_EQ(load_bytes(name.c_str(), c.file), c.sub_code) << c.what;
  }
  // Nothing from the broken sets stays half-made.
  EXPECT_EQ(res_find_image(nullptr, "a"), 0);
}

TEST_F(LoaderFatal, MissingFile) {
  ldr_reset();
  // Queueing a name without a file still answers 1; the fault shows when the loader steps.
  ASSERT_EQ(ldr_queue("nowhere", 0), 1);
  EXPECT_EQ(fatal_sub_code([] {
              while (ldr_step()) {
              }
            }),
            LDR_ERR_MISSING);
}

TEST_F(LoaderFatal, PayloadPoolsWithRoom) {
  // The BONE example program: M N(a) PUSH M N(b) PUSH M N(c) POP POP END.
  Bytes bone;
  // One code word and 16 floats, 17 words. i % 5 picks elements 0, 5, 10 and 15, the diagonal of
  // an identity matrix.
  auto matrix = [&] {
    resset::put_u32(bone, BONE_MATRIX);
    for (int i = 0; i < 16; ++i) resset::put_f32(bone, i % 5 == 0 ? 1.0f : 0.0f);
  };
  // Three words: the code, the name offset and a hash left 0 for the loader to fill in. After the
  // first matrix the code is word 17, so the hash checked below is word 17 + 2.
  auto node = [&](uint32_t name_at) {
    resset::put_u32(bone, BONE_NODE);
    resset::put_u32(bone, name_at);
    resset::put_u32(bone, 0);
  };
  matrix();
  // The names follow the program, whose length is 3 * 17 + 3 * 3 + 5 = 65 words or 260 bytes. The
  // size assertion below guards the offsets 260, 262 and 264.
  node(260);
  resset::put_u32(bone, BONE_PUSH);
  matrix();
  node(262);
  resset::put_u32(bone, BONE_PUSH);
  matrix();
  node(264);
  resset::put_u32(bone, BONE_POP);
  resset::put_u32(bone, BONE_POP);
  resset::put_u32(bone, BONE_END);
  ASSERT_EQ(bone.size(), 260u);
  bone.insert(bone.end(), {'a', 0, 'b', 0, 'c', 0, 0, 0});

  // Two spheres of four floats from byte 12, radius first: radius 1 at (3, 4, 0) and radius 2 at
  // the origin. The first reaches 5 + 1 = 6 from the origin, which is the radius expected of the
  // record.
  Bytes hits = words({12 + 32, 12, 2, 0x3F800000, 0x40400000, 0x40800000, 0, 0x40000000, 0, 0, 0});
  hits.insert(hits.end(), {'h', '_', 'N', 'R', 'x', 0, 0, 0});
  Bytes camera = words({28, 24, 1, 7, 0, 0});
  camera.insert(camera.end(), {'c', 0, 0, 0});
  Bytes key_bytes = words({1, 2, 3, 4});
  // The key goes in at 24, between header and name, and moves the name to 40. The name offset has
  // to be set again after that.
  camera.insert(camera.begin() + 24, key_bytes.begin(), key_bytes.end());
  resset::set_u32(camera, 0, 40);

  // One track of one key; the track's name carries a flag token.
  Bytes anim = words({1, 1, 100, 20, 0, 24, 102, 0, 1});
  // Nine words take 36 bytes and the key 64, so the names start at 100, with the track's own at
  // 102. The track entry has its name offset at 24, its hash at 28 and its key count at 32.
  for (int i = 0; i < 16; ++i) resset::put_f32(anim, 0);
  anim.insert(anim.end(), {'w', 0, 't', '_', 'N', 'R', 'x', 0});
  // One cell of one triangle.
  Bytes coll(88, 0);
  for (uint32_t at : {4u, 8u, 12u, 16u}) resset::set_u32(coll, at, 1);
  resset::set_u32(coll, 0, 208);
  resset::set_u32(coll, 64, 88);
  resset::set_u32(coll, 32, 0x3F800000);  // box_max x and z 1: the grid needs a width
  resset::set_u32(coll, 40, 0x3F800000);
  // The cell takes 48 bytes from 88, so its triangle starts at 136 and takes 72 bytes up to 208,
  // where the name lies. The cell count has to equal the product of the grid sizes, here 1.
  Bytes cell = words({1, 136});
  cell.resize(48, 0);
  coll.insert(coll.end(), cell.begin(), cell.end());
  coll.resize(208, 0);
  coll.insert(coll.end(), {'m', 0, 0, 0});

  resset::Writer w(key());
  w.chunk(LDR_TAG_BONE, 0x01000000, bone);
  w.chunk(LDR_TAG_SHIT, 0x01000000, hits);
  w.chunk(LDR_TAG_CAMR, 0x01000000, camera);
  w.chunk(LDR_TAG_ANIM, 0x02000000, anim);
  w.chunk(LDR_TAG_COLL, 0x01000000, coll);
  ASSERT_EQ(load_bytes("rig", w.bytes()), -1);

  ResourceId motion = res_find_motion("rig", "w");
  ASSERT_NE(motion, 0);
  // The copy's track name lost its flag token and got its hash.
  const uint8_t* data = res_motion_record(motion)->data;
  EXPECT_STREQ(reinterpret_cast<const char*>(data + 102), "t");
  uint32_t track_hash;
  std::memcpy(&track_hash, data + 28, 4);
  EXPECT_EQ(track_hash, name_hash("t"));
  EXPECT_NE(res_find_coll("rig", "m"), 0);

  // A cell array that the grid sizes do not match is refused.
  resset::set_u32(coll, 8, 2);
  resset::Writer bad(key());
  bad.chunk(LDR_TAG_COLL, 0x01000000, coll);
  EXPECT_EQ(load_bytes("badcoll", bad.bytes()), LDR_ERR_COLL);
  // A track whose keys run past the payload is refused.
  resset::set_u32(anim, 32, 2);
  // Two keys would take 128 bytes from byte 36, up to 164, but the payload ends at 108.
  resset::Writer bad_anim(key());
  bad_anim.chunk(LDR_TAG_ANIM, 0x02000000, anim);
  EXPECT_EQ(load_bytes("badanim", bad_anim.bytes()), LDR_ERR_ANIM);
  // The refused loads released the first set, so it is loaded again for the lookups below.
  ASSERT_EQ(load_bytes("rig", w.bytes()), -1);

  ResourceId skel = res_find_skeleton("rig", "a");
  ASSERT_NE(skel, 0);
  EXPECT_EQ(res_skeleton_record(skel)->named_nodes, 3);
  // The copy's NODE hash words are filled in.
  EXPECT_EQ(res_skeleton_record(skel)->program[17 + 2], name_hash("a"));
  ResourceId h = res_find_hits("rig", "h_NRx");  // hit-sphere names keep their flags
  ASSERT_NE(h, 0);
  EXPECT_FLOAT_EQ(res_hits_record(h)->radius, 6.0f);
  ResourceId cam = res_find_camera("rig", "c");
  ASSERT_NE(cam, 0);
  EXPECT_EQ(res_camera_record(cam)->key_count, 1);
  EXPECT_EQ(res_camera_record(cam)->word3, 7u);
  EXPECT_EQ(res_camera_record(cam)->keys[4], 2);
}

// The shipped capacities: one entry and a one-byte arena per 3D pool.
class LoaderShipped : public LoaderFatal {
 protected:
  void SetUp() override { start(kRegistryCapacities); }
};

TEST_F(LoaderShipped, ThreeDChunksEndAsTheCapacitiesDecide) {
  Bytes named_bone = words({1, 16, 0, 5});
  named_bone.insert(named_bone.end(), {'r', 'o', 'o', 't', 0, 0, 0, 0});
  Bytes unnamed_bone = words({1, 0, 0, 5});
  Bytes anim = words({0, 0, 20, 0, 0});
  anim.insert(anim.end(), {'w', 0, 0, 0});
  Bytes coll(88, 0);
  resset::set_u32(coll, 0, 88);
  coll.insert(coll.end(), {'m', 0, 0, 0});
  // Without keys there is nothing for the one-byte arena, but the path still takes the pool's one
  // entry. The keyed variant brings 16 bytes of keys, more than the arena holds.
  Bytes keyless = words({24, 0, 0, 0, 0, 0});
  keyless.insert(keyless.end(), {'k', 0, 0, 0});
  Bytes keyed = words({40, 24, 1, 0, 0, 0, 1, 2, 3, 4});
  keyed.insert(keyed.end(), {'k', 0, 0, 0});
  Bytes hits = words({12, 16, 0});
  hits.insert(hits.end(), {'h', 0, 0, 0});
  Bytes mdl(112, 0);
  resset::set_u32(mdl, 4, 112);
  mdl.insert(mdl.end(), {'m', 0, 0, 0});

  struct Case {
    const char* what;
    Bytes file;
    int sub_code;
  };
  const Case cases[] = {
      {"named BONE", set_of(LDR_TAG_BONE, 0x01000000, named_bone), LDR_ERR_BONE},
      {"unnamed BONE", set_of(LDR_TAG_BONE, 0x01000000, unnamed_bone), -1},
      {"short BONE", set_of(LDR_TAG_BONE, 0x01000000, words({1})), -1},
      {"ANIM", set_of(LDR_TAG_ANIM, 0x02000000, anim), LDR_ERR_ANIM},
      {"COLL", set_of(LDR_TAG_COLL, 0x01000000, coll), LDR_ERR_COLL},
      {"CAMR with keys", set_of(LDR_TAG_CAMR, 0x01000000, keyed), LDR_ERR_CAMR},
      {"empty CAMR", set_of(LDR_TAG_CAMR, 0x01000000, {}), -1},
      {"keyless CAMR", set_of(LDR_TAG_CAMR, 0x01000000, keyless), -1},
      {"second keyless CAMR", set_of(LDR_TAG_CAMR, 0x01000000, keyless), LDR_ERR_CAMR},
      {"SHIT", set_of(LDR_TAG_SHIT, 0x01000000, hits), -1},
      {"MDL", set_of(LDR_TAG_MDL, 0x02000000, mdl), -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string name = "s" + std::to_string(i);
    // The index is tied to the table: entry 8 has to come right after the first keyless camera.
    // load_bytes is avoided because it would release that camera first.
    if (i == 8) {
      // The second keyless camera path must meet the first in one registry.
      fixture::write_file(root_ + name + ".bin", c.file);
      ASSERT_EQ(ldr_queue(name.c_str(), 0), 1);
      EXPECT_EQ(fatal_sub_code([] {
                  while (ldr_step()) {
                  }
                }),
                c.sub_code)
          << c.what;
      EXPECT_EQ(res_camera_count(), 1);
      continue;
    }
    EXPECT_EQ(load_bytes(name.c_str(), c.file), c.sub_code) << c.what;
  }
}

// Every index, offset and width the collision queries rely on is checked
// when the COLL chunk is registered; each fault ends the load with the COLL
// sub-code instead of reaching a query.
TEST_F(LoaderFatal, MalformedCollisionMeshesAreRefused) {
  // 32 triangles over a 4 x 1 x 4 grid; the root (one node) names the four
  // nodes of level 0, which name cells.
  resset::CollOptions options{4, 1, 4};
  options.max_root_nodes = 1;
  options.repeat_limit = 1;  // keeps the payload small and makes large triangles
  std::vector<resset::CollTriangle> tris = fixture::terrain(4, 4, 4.0f);
  tris.push_back({{{0.1f, 3, 0.1f}, {0.1f, 3, 3.9f}, {3.9f, 3, 0.1f}}, 9});  // a large triangle
  const Bytes good = resset::coll_payload("mesh", tris, options);
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, good.data() + at, 4);
    return v;
  };
  // The level table's offset is at 80 and the level count at 84. A level entry takes 28 bytes with
  // its node offset at 24, so the root level is one entry after level 0.
  const size_t levels = u32(80);
  ASSERT_EQ(u32(84), 2u);
  ASSERT_GE(u32(76), 1u);
  const size_t leaf_nodes = u32(levels + 24), root_nodes = u32(levels + 28 + 24);
  // Cells take 48 bytes and start with their triangle count. The case that moves a cell's
  // triangles needs a cell that has some.
  size_t full_cell = u32(64);  // the first cell holding triangles
  while (u32(full_cell) == 0) full_cell += 48;
  const size_t large = u32(72);
  auto with = [&](size_t at, uint32_t value) {
    Bytes b = good;
    resset::set_u32(b, at, value);
    return b;
  };
  auto with_f32 = [&](size_t at, float value) {
    uint32_t v;
    std::memcpy(&v, &value, 4);
    return with(at, v);
  };
  // Level 0 has nodes 0 to 3, so child 4 is the first bad one; cells run from 0 to 15, so 16 is.
  // 0xFFFFFFFE is -2 when read as signed. Ordered comparisons with NaN are false, so a test like
  // max <= min would not catch that box.
  const struct {
    const char* what;
    Bytes payload;
  } cases[] = {
      {"root child past the level below", with(root_nodes + 44, 4)},
      {"negative root child", with(root_nodes + 44 + 12, 0xFFFFFFFEu)},
      {"leaf child past the cells", with(leaf_nodes + 44 + 4, 16)},
      {"node naming three children", with(leaf_nodes, 3)},
      {"root level without nodes below", with(levels, 0)},
      {"level nodes outside", with(levels + 24, static_cast<uint32_t>(good.size()))},
      {"level count past the payload", with(84, 0x10000000u)},
      {"grid of 257 cells high", with(12, 257)},
      {"cell count not the grid's", with(4, 15)},
      {"zero-width box in x", with(32, u32(20))},
      {"box width not a number", with_f32(28, NAN)},
      {"cell triangles outside", with(full_cell + 4, static_cast<uint32_t>(good.size()) - 8)},
      {"large triangle naming no cell", with(u32(large + 76), 16)},
      {"large triangle cell list outside", with(large + 76, 0xFFFFFFF0u)},
      {"name outside", with(0, static_cast<uint32_t>(good.size()))},
  };
  // The unedited payload has to load first; otherwise the refusals below might come from the
  // builder's output and not from the edits.
  EXPECT_EQ(load_bytes("goodcoll", set_of(LDR_TAG_COLL, 0x01000000, good)), -1);
  EXPECT_NE(res_find_coll("goodcoll", "mesh"), 0);
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "coll" + std::to_string(n++);
    EXPECT_EQ(load_bytes(name.c_str(), set_of(LDR_TAG_COLL, 0x01000000, c.payload)), LDR_ERR_COLL) << c.what;
  }
}

namespace {

// Words at byte offsets of a zeroed payload of size bytes.
Bytes payload_of(size_t size, std::initializer_list<std::pair<size_t, uint32_t>> at) {
  Bytes b(size, 0);
  for (const auto& [offset, w] : at) resset::set_u32(b, offset, w);
  return b;
}

void put_text_at(Bytes* b, size_t at, const char* text) {
  std::memcpy(b->data() + at, text, std::strlen(text) + 1);
}

// A two-track motion of one frame: table at table_at, track headers at t1 and
// t2 (one key each, unless a header says otherwise), the motion's name at
// 240, the tracks' names at 244 ("a_NRx") and 252 ("b").
Bytes two_tracks(uint32_t table_at, uint32_t t1, uint32_t t2) {
  Bytes b = payload_of(260, {{0, 2}, {4, 1}, {8, 240}, {12, table_at}, {16, table_at}});
  resset::set_u32(b, table_at, t1);
  resset::set_u32(b, table_at + 4, t2);
  resset::set_u32(b, t1, 244);
  resset::set_u32(b, t1 + 8, 1);
  resset::set_u32(b, t2, 252);
  resset::set_u32(b, t2 + 8, 1);
  put_text_at(&b, 240, "w");
  put_text_at(&b, 244, "a_NRx");
  put_text_at(&b, 252, "b");
  return b;
}

// A one-cell collision mesh over the unit box with one triangle in the cell,
// one large triangle through the cell and a one-node tree, each record at
// the given offset; every array has 4 spare bytes after it, so an offset
// moved by 2 still lies inside the payload.
struct TinyMesh {
  uint32_t cells = 88, triangles = 140, large = 216, list = 300, levels = 308, nodes = 340;
};

Bytes tiny_mesh(const TinyMesh& at) {
  Bytes b(412, 0);
  auto f32 = [&](size_t offset, float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    resset::set_u32(b, offset, w);
  };
  auto u32 = [&](size_t offset, uint32_t v) { resset::set_u32(b, offset, v); };
  auto box_sphere = [&](size_t offset) {  // box centre, half, sphere centre, radius
    for (int k = 0; k < 9; ++k) f32(offset + 4 * k, 0.5f);
    f32(offset + 36, 1.0f);
  };
  auto triangle = [&](size_t offset) {  // (0,0,0) (0,0,1) (1,0,0), facing up
    f32(offset + 12 + 8, 1.0f);
    f32(offset + 24, 1.0f);
    f32(offset + 36 + 4, 1.0f);
    for (int k = 0; k < 3; ++k) f32(offset + 48 + 4 * k, 0.4f);
    f32(offset + 60, 1.0f);
  };
  u32(0, 404);
  for (size_t o : {4, 8, 12, 16}) u32(o, 1);
  for (size_t o : {32, 36, 40}) f32(o, 1.0f);  // box_max
  for (size_t o : {44, 48, 52}) f32(o, 0.5f);
  f32(60, 1.0f);
  u32(64, at.cells);
  u32(72, at.large);
  u32(76, 1);
  u32(80, at.levels);
  u32(84, 1);
  u32(at.cells, 1);
  u32(at.cells + 4, at.triangles);
  box_sphere(at.cells + 8);
  triangle(at.triangles);
  u32(at.large, 1);
  triangle(at.large + 4);
  u32(at.large + 76, at.list);
  u32(at.list, 0);
  u32(at.levels, 1);
  u32(at.levels + 16, 0xFFFFFFFFu);
  u32(at.levels + 24, at.nodes);
  u32(at.nodes, 4);
  box_sphere(at.nodes + 4);
  put_text_at(&b, 404, "m");
  return b;
}

// A collision mesh of one cell whose single level has n nodes, each naming
// the cell four times.
Bytes wide_root(uint32_t n) {
  const uint32_t nodes = 88 + 48 + 28, stride = 60, name = nodes + n * stride;
  Bytes b = payload_of(name + 4, {{0, name},
                                  {4, 1},
                                  {8, 1},
                                  {12, 1},
                                  {16, 1},
                                  {32, 0x3F800000},
                                  {40, 0x3F800000},
                                  {64, 88},
                                  {80, 136},
                                  {84, 1},
                                  {136, n},
                                  {136 + 16, 0xFFFFFFFFu},
                                  {136 + 24, nodes}});
  for (uint32_t i = 0; i < n; ++i) resset::set_u32(b, nodes + i * stride, 4);
  put_text_at(&b, name, "m");
  return b;
}

}  // namespace

// Registration writes name hashes and stripped names into its copy after
// the checks: a payload whose written bytes lie over bytes that the walk or
// the run-time trusts, or whose records are not 4-aligned, is refused with
// the chunk's sub-code (under ASan nothing is read or written outside).
TEST_F(LoaderFatal, HostileMotionsAndSkeletonsAreRefused) {
  // A track header 4 bytes into the first: the first hash would become the
  // second track's name offset (this is the loader fuzz crash).
  Bytes overlapping = two_tracks(20, 28, 32);
  resset::set_u32(overlapping, 32, 252);  // the first's hash word, the second's name
  resset::set_u32(overlapping, 40, 0);    // the second's key count
  put_text_at(&overlapping, 244, "walking");  // a long name: a hash far outside
  // The first track's header over the table (its name the table's first
  // entry, a text of one byte): its hash would move the second track.
  Bytes over_table = two_tracks(20, 20, 104);
  resset::set_u32(over_table, 20, 20);
  // A track header over the motion's header: its hash would move the table.
  Bytes over_header = two_tracks(20, 8, 104);
  resset::set_u32(over_header, 8, 252);
  resset::set_u32(over_header, 16, 0);
  // A track name on another track's hash word.
  Bytes name_on_header = two_tracks(20, 28, 104);
  resset::set_u32(name_on_header, 28, 108);
  // A track name over the table.
  Bytes name_on_table = two_tracks(20, 28, 104);
  resset::set_u32(name_on_table, 28, 24);
  resset::set_u32(name_on_table, 104, 28);

  // A NODE named by the next NODE's hash word, a name over END, two names
  // overlapping.
  Bytes name_on_hash = words({BONE_NODE, 20, 0, BONE_NODE, 28, 0, BONE_END, 0x62});
  Bytes name_on_end = words({BONE_NODE, 12, 0, BONE_END, 0});
  Bytes names_overlapping = words({BONE_NODE, 28, 0, BONE_NODE, 29, 0, BONE_END, 0x00006261});

  const struct {
    const char* what;
    Bytes file;
    int sub_code;
  } cases[] = {
      {"well-formed motion", set_of(LDR_TAG_ANIM, 0x02000000, two_tracks(20, 28, 104)), -1},
      {"track headers overlapping", set_of(LDR_TAG_ANIM, 0x02000000, overlapping), LDR_ERR_ANIM},
      {"track header over the table", set_of(LDR_TAG_ANIM, 0x02000000, over_table), LDR_ERR_ANIM},
      {"track header over the header", set_of(LDR_TAG_ANIM, 0x02000000, over_header), LDR_ERR_ANIM},
      {"track name over a track header", set_of(LDR_TAG_ANIM, 0x02000000, name_on_header), LDR_ERR_ANIM},
      {"track name over the table", set_of(LDR_TAG_ANIM, 0x02000000, name_on_table), LDR_ERR_ANIM},
      {"track at an odd offset", set_of(LDR_TAG_ANIM, 0x02000000, two_tracks(20, 30, 104)), LDR_ERR_ANIM},
      {"table at an odd offset", set_of(LDR_TAG_ANIM, 0x02000000, two_tracks(22, 32, 104)), LDR_ERR_ANIM},
      {"BONE name on a hash word", set_of(LDR_TAG_BONE, 0x01000000, name_on_hash), LDR_ERR_BONE},
      {"BONE name over END", set_of(LDR_TAG_BONE, 0x01000000, name_on_end), LDR_ERR_BONE},
      {"BONE names overlapping", set_of(LDR_TAG_BONE, 0x01000000, names_overlapping), LDR_ERR_BONE},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "hostile" + std::to_string(n++);
    EXPECT_EQ(load_bytes(name.c_str(), c.file), c.sub_code) << c.what;
  }
}

TEST_F(LoaderFatal, SharedTrackHeadersAndNamesAreStrippedOnce) {
  // Both track headers name one text with two flag tokens, and the table's
  // third entry names the first header again. One strip takes one token off;
  // a second would take the other and leave the first hashes stale.
  Bytes anim = payload_of(256, {{0, 3}, {4, 1}, {8, 240}, {12, 180}, {180, 28}, {184, 104}, {188, 28},
                                {28, 244}, {36, 1}, {104, 244}, {112, 1}});
  put_text_at(&anim, 240, "w");
  put_text_at(&anim, 244, "a_NRx_NRx");
  // Two NODEs named by one text.
  Bytes bone = words({BONE_NODE, 28, 0, BONE_NODE, 28, 0, BONE_END});
  bone.resize(28);
  bone.insert(bone.end(), {'k', '_', 'N', 'R', 'x', '_', 'N', 'R', 'x', 0, 0, 0});
  resset::Writer w(key());
  w.chunk(LDR_TAG_ANIM, 0x02000000, anim);
  w.chunk(LDR_TAG_BONE, 0x01000000, bone);
  ASSERT_EQ(load_bytes("shared", w.bytes()), -1);
  ResourceId motion = res_find_motion("shared", "w");
  ASSERT_NE(motion, 0);
  EXPECT_EQ(mdl_motion_track_count(motion), 3);
  for (int t = 0; t < 3; ++t) EXPECT_STREQ(mdl_motion_track_name(motion, t), "a_NRx") << t;
  EXPECT_EQ(mdl_motion_track_keys(motion, "a_NRx"), 1);
  ASSERT_EQ(res_skeleton_count(), 1);
  const SkeletonRecord* skel = res_skeleton_record(1);
  const char* node_name = reinterpret_cast<const char*>(skel->program) + 28;
  EXPECT_EQ(skel->named_nodes, 2);
  EXPECT_EQ(skel->program[2], name_hash(node_name));
  EXPECT_EQ(skel->program[5], name_hash(node_name));
}

// The segment query reads the collision records in place: a record array at
// an offset that is not a multiple of 4 is refused, and so is a root level
// whose nodes could name more candidates than the query's ring holds.
TEST_F(LoaderFatal, MisalignedAndOverwideCollisionMeshesAreRefused) {
  auto moved = [](uint32_t TinyMesh::*field) {
    TinyMesh at;
    at.*field += 2;
    return tiny_mesh(at);
  };
  const struct {
    const char* what;
    Bytes payload;
    int sub_code;
  } cases[] = {
      {"aligned", tiny_mesh({}), -1},
      {"cells at an odd offset", moved(&TinyMesh::cells), LDR_ERR_COLL},
      {"cell triangles at an odd offset", moved(&TinyMesh::triangles), LDR_ERR_COLL},
      {"large triangles at an odd offset", moved(&TinyMesh::large), LDR_ERR_COLL},
      {"large triangle cell list at an odd offset", moved(&TinyMesh::list), LDR_ERR_COLL},
      {"levels at an odd offset", moved(&TinyMesh::levels), LDR_ERR_COLL},
      {"nodes at an odd offset", moved(&TinyMesh::nodes), LDR_ERR_COLL},
      {"root of 64 nodes", wide_root(64), -1},
      {"root of 65 nodes", wide_root(65), LDR_ERR_COLL},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "odd" + std::to_string(n++);
    EXPECT_EQ(load_bytes(name.c_str(), set_of(LDR_TAG_COLL, 0x01000000, c.payload)), c.sub_code) << c.what;
  }
}
