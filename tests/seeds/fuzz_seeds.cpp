// Writes the seed inputs of the fuzz targets that need made-up files into
// their corpus folders: resource sets for scene3d_fuzz from the packer's
// writers (a rig with its skinned model and motions, a stage with
// collision meshes and hit spheres, a camera path), and small movies for
// movie_fuzz, one written by hand and some encoded with FFmpeg's libraries.
//   fuzz-seeds <repository>/fuzz/corpus
#include <cstdio>
#include <string>
#include <vector>

#include "support/anim_fixtures.h"
#include "support/avi_fixtures.h"
#include "support/collision_fixtures.h"
#include "support/model_fixtures.h"
#include "support/resset_builder.h"
#include "tools/respack/anim_writer.h"
#include "tools/respack/bone_writer.h"
#include "tools/respack/coll_writer.h"
#include "tools/respack/mdl_writer.h"
#include "tools/respack/shit_writer.h"

namespace {

using resset::Bytes;
using namespace fixture;

constexpr uint32_t kAnimVersion = 0x02000000;

// The model's bone table and the motion tracks refer to nodes by name; leg1 and leg2 come from
// bone_chain, which makes leg0, leg1 and leg2.
Bytes rig_set() {
  resset::Writer w(data_key());
  const resset::BoneNode root = bone(
      "hip", identity(),
      {bone("spine", translation(0, 1, 0), {bone("head_NRx", translation(0, 1, 0))}), bone_chain("leg", 3)});
  w.chunk(resset::kTagBone, resset::kVersion1, resset::bone_payload({root}));
  resset::MdlModel body = mdl_cube("body", 1.0f, "skin");
  body.skinned = true;
  // Each matrix undoes its node's place in the skeleton: the spine stands at y = 1 and gets -1,
  // and leg1, one unit along x from leg0, gets -1 in x. A node moved above needs its matrix
  // changed here.
  body.bones = {{"hip", identity()}, {"spine", translation(0, -1, 0)}, {"leg1", translation(-1, 0, 0)}};
  // One weight row serves every corner, as all the indices below are 0: half to hip and a quarter
  // each to spine and leg1, adding up to 1.
  body.weights = {{{0, 1, 2, 0}, {0.5f, 0.25f, 0.25f, 0}}};
  body.weight_indices.assign(body.position_indices.size(), 0);
  w.chunk(resset::kTagMdl, resset::kMdlVersion, resset::mdl_payload(body));
  // Tracks are functions of the frame: at frame 5 the hip is 0.5 along x and the spine is turned
  // by 0.25 radians at its height of 1.
  w.chunk(
      resset::kTagAnim, kAnimVersion,
      resset::anim_payload("walk", 12,
                           {{"hip", [](int f) { return translation(0.1f * static_cast<float>(f), 0, 0); }},
                            {"spine", [](int f) { return turn_z(0.05f * static_cast<float>(f), 0, 1, 0); }},
                            {"leg1", [](int f) { return turn_z(-0.1f * static_cast<float>(f), 1, 0, 0); }},
                            {"head", [](int) { return translation(0, 1, 0); }, 3}}));
  w.chunk(resset::kTagAnim, kAnimVersion,
          resset::anim_payload("pose", 1, {{"leg2", [](int) { return translation(1, 0, 0); }}}));
  return w.bytes();
}

// Takes the mesh writer through three settings: its default options, the wide ones, and no tree at
// all.
Bytes stage_set() {
  resset::Writer w(data_key());
  w.chunk(resset::kTagBone, resset::kVersion1,
          resset::bone_payload(
              {bone("town", identity(), {bone("floor", identity()), bone("lamp_nd", identity())})}));
  w.chunk(resset::kTagColl, resset::kVersion1, resset::coll_payload("town", terrain(6, 6, 12.0f)));
  resset::CollOptions wide{8, 2, 8};
  wide.max_root_nodes = 64;
  wide.repeat_limit = 1;
  // 128 triangles in cells one unit wide; the triangle added next spans all 8 units in x and has
  // attribute 5, apart from the terrain's 1 and 2.
  std::vector<resset::CollTriangle> box_walls = terrain(8, 8, 8.0f);
  box_walls.push_back({{{0, 0, 4}, {0, 3, 4}, {8, 3, 4}}, 5});  // across many cells: a large triangle
  w.chunk(resset::kTagColl, resset::kVersion1, resset::coll_payload("walls", box_walls, wide));
  resset::CollOptions flat;
  flat.tree = false;
  std::vector<resset::CollTriangle> pad;
  add_floor_quad(&pad, -1, -1, 1, 1, 0, 3);
  w.chunk(resset::kTagColl, resset::kVersion1, resset::coll_payload("pad", pad, flat));
  w.chunk(
      resset::kTagShit, resset::kVersion1,
      resset::shit_payload("body", {{0.5f, {0, 0.5f, 0}}, {0.4f, {0, 1.2f, 0}}, {0.3f, {0.3f, 1.6f, 0}}}));
  w.chunk(resset::kTagShit, resset::kVersion1, resset::shit_payload("ball", {{1.0f, {0, 0, 0}}}));
  return w.bytes();
}

Bytes camera_set() {
  Bytes camera;
  // Six words take 24 bytes, so the four-byte name starts at 24 and the floats at 28, which are
  // the values of the first two words. A change of layout has to keep them in step.
  for (uint32_t v : {24u, 28u, 2u, 7u, 0u, 0u}) resset::put_u32(camera, v);
  camera.insert(camera.end(), {'c', 'a', 'm', 0});
  for (int i = 0; i < 8; ++i) resset::put_f32(camera, static_cast<float>(i));
  resset::Writer w(data_key());
  w.chunk(0x524D4143 /* "CAMR" */, resset::kVersion1, camera);
  return w.bytes();
}

bool write(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed after a short write too; its result counts
  // because buffered bytes may only be written, and fail, at that point.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fuzz-seeds <corpus folder>\n");
    return 2;
  }
  const std::string corpus = argv[1];
  const std::string sets = corpus + "/scene3d_fuzz/", movies = corpus + "/movie_fuzz/";
  // The first failure stops the chain and ok carries it on, so later seeds are skipped while those
  // already written stay.
  bool ok = write(sets + "seed-rig.bin", rig_set()) && write(sets + "seed-stage.bin", stage_set()) &&
            write(sets + "seed-camera.bin", camera_set());
  Bytes all = rig_set();
  const Bytes stage = stage_set();
  all.insert(all.end(), stage.begin(), stage.end());
  ok = ok && write(sets + "seed-rig-and-stage.bin", all);

  // Movies: by hand (a clip, one of odd sizes and rate, one cut short), and
  // encoded (key frames every third frame, every frame a key frame).
  struct Movie {
    const char* name;
    int width, height, frames;
    uint32_t rate, scale;
    size_t keep_bytes;
    int key_interval;  // 0: written by hand
  };
  // The odd clip has rows of 13 * 3 = 39 bytes, padded to 40, and runs at 25 / 2 = 12.5 frames per
  // second.
  const Movie clips[] = {
      {"seed-raw.avi", 16, 8, 4, 30, 1, 0, 0},         {"seed-raw-odd.avi", 13, 5, 4, 25, 2, 0, 0},
      {"seed-raw-cut.avi", 16, 8, 4, 30, 1, 600, 0},   {"seed-mpeg4.avi", 32, 16, 6, 30, 1, 0, 3},
      {"seed-mpeg4-keys.avi", 32, 16, 3, 30, 1, 0, 1},
  };
  for (const Movie& m : clips) {
    AviClipSpec spec;
    spec.width = m.width;
    spec.height = m.height;
    spec.frames = m.frames;
    spec.rate = m.rate;
    spec.scale = m.scale;
    spec.keep_bytes = m.keep_bytes;
    const std::string path = movies + m.name;
    // avi_write_encoded also answers false when the encoder cannot be had; the program then ends
    // with 1 although the earlier seeds exist.
    ok = ok && (m.key_interval ? avi_write_encoded(path, spec, m.key_interval)
                               : write(path, avi_build_uncompressed(spec)));
  }
  if (!ok) std::fprintf(stderr, "fuzz-seeds: a seed could not be written under %s\n", corpus.c_str());
  return ok ? 0 : 1;
}
