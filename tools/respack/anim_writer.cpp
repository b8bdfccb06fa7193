/*
 * Builds the payload front to back, leaving zero words where an offset is not yet known and
 * patching them once the tracks and then the names are appended.
 */
#include "tools/respack/anim_writer.h"

namespace resset {

Bytes anim_payload(const std::string& name, uint32_t frames, const std::vector<MotionTrackDesc>& tracks) {
  Bytes out;
  const uint32_t table = 20;
  put_u32(out, static_cast<uint32_t>(tracks.size()));
  put_u32(out, frames);
  put_u32(out, 0);  // name offset, patched below
  put_u32(out, table);
  put_u32(out, table);
  // Room for one offset per track: two tracks fill bytes 20 to 27, so the first track starts at
  // 28.
  out.resize(table + 4 * tracks.size(), 0);
  std::vector<size_t> name_words;
  for (size_t t = 0; t < tracks.size(); ++t) {
    const MotionTrackDesc& track = tracks[t];
    set_u32(out, table + 4 * t, static_cast<uint32_t>(out.size()));
    // Kept as a position, since out may move as it grows.
    name_words.push_back(out.size());
    put_u32(out, 0);
    put_u32(out, 0);
    int32_t keys = track.key_count < 0 ? static_cast<int32_t>(frames) : track.key_count;
    put_u32(out, static_cast<uint32_t>(keys));
    for (int32_t f = 0; f < keys; ++f) {
      Matrix4 m = track.key(f);
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) put_f32(out, m.m[r][c]);
    }
  }
  set_u32(out, 8, put_text(out, name));
  for (size_t t = 0; t < tracks.size(); ++t) set_u32(out, name_words[t], put_text(out, tracks[t].name));
  pad4(out);
  return out;
}

}  // namespace resset
