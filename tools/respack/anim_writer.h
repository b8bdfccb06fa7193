#pragma once
// Writer of "ANIM" payloads: a motion of named tracks holding one matrix per
// frame, each key taken from a function of the frame. Layout: track count,
// frame count, name offset, track-table offset, a further offset (the table
// again); the table of track offsets; the tracks {name offset, hash 0, key
// count, keys}; the names.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "math/types.h"
#include "tools/respack/resset_writer.h"

namespace resset {

constexpr uint32_t kTagAnim = 0x4D494E41;
constexpr uint32_t kAnimVersion = 0x02000000;

struct MotionTrackDesc {
  std::string name;
  std::function<Matrix4(int frame)> key;
  int32_t key_count = -1;  // -1: one key per frame of the motion
};

Bytes anim_payload(const std::string& name, uint32_t frames, const std::vector<MotionTrackDesc>& tracks);

}  // namespace resset
