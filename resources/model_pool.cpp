/*
 * Validates binary model payloads and keeps them as records in fixed-capacity pools, named by ids
 * that start at 1, with 0 meaning failure. The skeleton, motion, collision, hit-sphere and camera
 * registrations share one path: look the entry up, check the caller's bytes, copy them into an
 * arena, then patch or measure the copy. Later walks do no bounds tests of their own, so they
 * depend on the check having accepted exactly the layout they read. Meshes go through a descriptor
 * instead, whose names move into arenas before the GPU buffers are built. State lives in
 * g_registry, whose pools must be allocated first.
 */
#include "resources/model_pool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "resources/names.h"
#include "resources/registry_internal.h"
#include "resources/texture_pool.h"

namespace {

// Copies the bytes instead of casting, so the offset needs no alignment. There is no bounds test
// here: the caller must have checked that four bytes exist at the offset.
uint32_t word_at(const uint8_t* p, uint64_t offset) {
  uint32_t w;
  std::memcpy(&w, p + offset, 4);
  return w;
}

void set_word(uint8_t* p, uint64_t offset, uint32_t w) {
  std::memcpy(p + offset, &w, 4);
}

float float_at(const uint8_t* p, uint64_t offset) {
  float f;
  std::memcpy(&f, p + offset, 4);
  return f;
}

// A count read from a file as i32: negative counts hold nothing.
uint64_t count_of(uint32_t word) {
  // The result is at most 0x7FFFFFFF, so multiplying it by a record size such as 80 cannot wrap in
  // 64 bits. A word of 0xFFFFFFFF reads as -1 and gives 0.
  return static_cast<int32_t>(word) < 0 ? 0 : word;
}

// Strips the flag tokens of the names of a payload copy in place and hashes
// them. A name that several entries share is stripped once: stripping it
// again could take off a second token and leave the first hash stale.
class NameStripper {
 public:
  // The base must be the writable arena copy, since names are changed in place. Use one stripper
  // per copy: the set of finished offsets means nothing for another payload.
  explicit NameStripper(uint8_t* base) : base_(base) {}
  uint32_t strip_and_hash(uint32_t offset) {
    char* text = reinterpret_cast<char*>(base_ + offset);
    // The insert reports true only the first time an offset is seen. Later callers skip the strip
    // and hash the already stripped text, so entries that share a name get equal hashes.
    if (done_.insert(offset).second) name_strip_flags(text, text);
    return name_hash(text);
  }

 private:
  uint8_t* base_;
  std::unordered_set<uint32_t> done_;
};

// The shared create steps of the payload pools: intern, find, capacity,
// then the build (check and copy), then the header.
template <class R, class Build>
ResourceId register_entry(Pool<R>* pool, Arena* names, const char* group, const char* name, Build build) {
  const char* g = res_intern_group(group);
  // An entry that is already registered wins before the build runs, so the new payload is neither
  // checked nor copied and the old data stays.
  if (ResourceId found = res_find_pool(*pool, g, name)) return found;
  if (pool->count >= pool->capacity) return 0;
  // The slot is claimed before the build so that the build can fill it in place. On failure it is
  // cleared and the count goes back, which leaves the pool as it was.
  R* rec = &pool->records[pool->count++];
  *rec = {};
  if (!build(rec)) {
    *rec = {};
    --pool->count;
    return 0;
  }
  // A null names arena means that the build has filled the header itself, as the hit-sphere
  // registration does.
  if (names) res_fill_header(&rec->header, g, names, name);
  res_pool_peak(pool);
  // The count after the increment is the id: the first record, at index 0, gets id 1, which leaves
  // 0 free to mean failure.
  return pool->count;
}

// ---- payload structure checks ----

// Registration writes into its payload copy in place (name hashes, names
// stripped of their flag tokens) after the checks below have passed, and
// the walks after it trust what was checked. So a payload whose written
// bytes lie over bytes that are trusted is refused: the byte ranges named
// here (structure words and texts) must not overlap. One range named twice
// (two tracks sharing a header, two nodes sharing a name) is one range; a
// text and a structure word are never one range, even over the same bytes.
enum class SpanKind { structure, text };

// A half-open byte range: end is one past the last byte, so {0, 20} and {20, 32} touch without
// overlapping.
struct Span {
  uint64_t start, end;
  SpanKind kind;
};

// Sorts the ranges, which reorders the caller's vector, then sweeps them while remembering where
// the last one ended. {0, 20} followed by {16, 28} fails because 16 < 20. Kind is part of the key,
// so a text and a structure word over the same bytes are not taken as duplicates and fail the same
// test.
bool spans_disjoint(std::vector<Span>* spans) {
  auto key = [](const Span& s) { return std::tuple(s.start, s.end, s.kind); };
  std::sort(spans->begin(), spans->end(), [&](const Span& a, const Span& b) { return key(a) < key(b); });
  uint64_t reach = 0;
  for (size_t i = 0; i < spans->size(); ++i) {
    const Span& s = (*spans)[i];
    // An empty range covers no byte and may lie anywhere, for example the table of a motion with
    // no tracks.
    if (s.start == s.end) continue;
    // Sorting puts equal ranges side by side, so comparing with the previous one is enough to find
    // a range named twice.
    if (i > 0 && key(s) == key((*spans)[i - 1])) continue;
    if (s.start < reach) return false;
    reach = s.end;
  }
  return true;
}

// The bytes of the text at offset with its terminator (checked to be there).
Span text_span(const uint8_t* p, uint64_t offset) {
  return {offset, offset + std::strlen(reinterpret_cast<const char*>(p + offset)) + 1, SpanKind::text};
}

// The run-time reads keys as matrices, and collision records as records of
// 32-bit fields, in place.
bool aligned4(uint64_t offset) {
  return offset % 4 == 0;
}

// Accepts a motion whose 20-byte header, track table, track headers, names and keys all lie inside
// the payload. A track header is three words: name offset, hash, key count. The keys follow it
// directly at 64 bytes each, so a track with 2 keys needs 12 + 128 = 140 bytes.
bool motion_check(const uint8_t* p, size_t size) {
  if (!mdl_payload_range(size, 0, 20)) return false;
  // Held in 64 bits so that tracks * 4 cannot wrap for a huge count; the range test then refuses
  // it.
  uint64_t tracks = word_at(p, 0);
  uint64_t table = word_at(p, 12);
  if (!mdl_payload_range(size, table, tracks * 4)) return false;
  if (tracks > 0 && !aligned4(table)) return false;
  std::vector<Span> spans = {{0, 20, SpanKind::structure}, {table, table + 4 * tracks, SpanKind::structure}};
  for (uint64_t t = 0; t < tracks; ++t) {
    uint64_t track = word_at(p, table + 4 * t);
    if (!aligned4(track) || !mdl_payload_range(size, track, 12)) return false;
    // This has to come before text_span below, whose strlen relies on a terminator being inside
    // the payload.
    if (!mdl_payload_text(p, size, word_at(p, track))) return false;
    if (!mdl_payload_range(size, track + 12, count_of(word_at(p, track + 8)) * 64)) return false;
    // The header's hash word is written, its name and key count trusted;
    // the keys are only read.
    spans.push_back({track, track + 12, SpanKind::structure});
    spans.push_back(text_span(p, word_at(p, track)));
  }
  return spans_disjoint(&spans);
}

// The segment query's candidate ring (entries).
constexpr uint64_t kCollRingSize = 256;

// Walks the grid cells, the large records and the level tree in that order. Each array's range is
// tested before its elements are read, and the last pass uses the node strides that the pass
// before it has validated.
bool coll_check(const uint8_t* p, size_t size) {
  if (!mdl_payload_range(size, 0, 88)) return false;
  if (!mdl_payload_text(p, size, word_at(p, 0))) return false;
  int64_t cells = static_cast<int32_t>(word_at(p, 4));
  // Sizes 2, 3 and 4 need exactly 24 cells: 24 divides by 4, and 24 / 4 equals 2 * 3. With the
  // height held to 256, the product cx * cy fits easily in 64 bits.
  int64_t cx = static_cast<int32_t>(word_at(p, 8)), cy = static_cast<int32_t>(word_at(p, 12)),
          cz = static_cast<int32_t>(word_at(p, 16));
  // The grid is indexed through its three sizes, so the cell array must hold
  // exactly their product; a column is walked whole, so its height is bounded.
  if (cells < 0 || cx < 0 || cy < 0 || cz < 0 || cy > 256) return false;
  // Compared by division: the product of three file-given sizes can pass 64 bits.
  if (cz == 0 ? cells != 0 : (cells % cz != 0 || cells / cz != cx * cy)) return false;
  // The vertical ray divides by the box's widths in x and z.
  if (cells > 0) {
    // The conditions are negated as a whole so that a NaN width fails too, since every comparison
    // with NaN is false. The upper limit turns away an infinite width.
    float wx = float_at(p, 32) - float_at(p, 20), wz = float_at(p, 40) - float_at(p, 28);
    if (!(wx > 0.0f && wx <= 3.4e38f) || !(wz > 0.0f && wz <= 3.4e38f)) return false;
  }
  // Every record is read in place as 32-bit fields: each array that is read
  // starts on a multiple of 4 (the copy itself does).
  uint64_t cell_base = word_at(p, 64);
  if (!mdl_payload_range(size, cell_base, static_cast<uint64_t>(cells) * 48)) return false;
  if (cells > 0 && !aligned4(cell_base)) return false;
  for (int64_t i = 0; i < cells; ++i) {
    uint64_t cell = cell_base + static_cast<uint64_t>(i) * 48;
    // A cell record is 48 bytes, with the triangle count in its first word and the offset of its
    // 72-byte triangles in the second. A cell without triangles may have an unaligned offset,
    // though it must still lie within the payload.
    uint64_t tris = word_at(p, cell + 4), count = count_of(word_at(p, cell));
    if (!mdl_payload_range(size, tris, count * 72) || (count > 0 && !aligned4(tris))) return false;
  }
  uint64_t large = word_at(p, 72), large_count = count_of(word_at(p, 76));
  if (!mdl_payload_range(size, large, large_count * 80)) return false;
  if (large_count > 0 && !aligned4(large)) return false;
  for (uint64_t i = 0; i < large_count; ++i) {
    uint64_t rec = large + i * 80;
    // A large record starts with a count and holds, at byte 76, the offset of a list of cell
    // indices.
    uint64_t n = count_of(word_at(p, rec)), list = word_at(p, rec + 76);
    if (!mdl_payload_range(size, list, n * 4) || (n > 0 && !aligned4(list))) return false;
    for (uint64_t k = 0; k < n; ++k) {
      // Read as signed, so that 0xFFFFFFFF becomes -1 and is refused instead of passing as a large
      // index.
      int64_t c = static_cast<int32_t>(word_at(p, list + 4 * k));
      if (c < 0 || c >= cells) return false;
    }
  }
  uint64_t levels = word_at(p, 80), level_count = count_of(word_at(p, 84));
  if (!mdl_payload_range(size, levels, level_count * 28)) return false;
  if (level_count > 0 && !aligned4(levels)) return false;
  // Every node of the root is examined and a passing one names four
  // candidates in the segment query's ring of 256: more than 64 root nodes
  // would run the ring over itself before the level below is read.
  if (level_count > 0 && count_of(word_at(p, levels + (level_count - 1) * 28)) > kCollRingSize / 4)
    return false;
  for (uint64_t i = 0; i < level_count; ++i) {
    uint64_t level = levels + i * 28;
    uint64_t nodes = word_at(p, level + 24), node_count = count_of(word_at(p, level));
    if (node_count == 0) continue;
    // The first node's fixed 44 bytes must be present before its child count can be read, and the
    // stride is worked out from that count.
    if (!aligned4(nodes) || !mdl_payload_range(size, nodes, 44)) return false;
    // Every node of a level has the stride of the level's first node, and
    // the descent reads four children of each: fewer would read the next node.
    uint64_t k = count_of(word_at(p, nodes));
    if (k < 4) return false;
    uint64_t stride = 44 + 4 * k;
    // Tested by division because node_count * stride could pass 64 bits with counts near the
    // 32-bit limit. Four children give a stride of 44 + 16 = 60 bytes.
    if (stride > size || node_count > size / stride) return false;
    if (!mdl_payload_range(size, nodes, node_count * stride)) return false;
  }
  // The children the descent reads name nodes of the level below, or cells
  // on the level where it ends (level 0, or the first one marked -1).
  for (uint64_t u = level_count; u-- > 0;) {
    uint64_t level = levels + u * 28;
    // With three levels and level 1 marked -1, children on level 2 must be below level 1's node
    // count and children on level 1 below the cell count. Level 0 is then not visited.
    bool last = u == 0 || word_at(p, level + 16) == 0xFFFFFFFFu;
    int64_t below = last ? cells : static_cast<int64_t>(count_of(word_at(p, levels + (u - 1) * 28)));
    uint64_t nodes = word_at(p, level + 24), node_count = count_of(word_at(p, level));
    // A level without nodes was skipped above and its node offset never checked, so its first node
    // must not be read here.
    uint64_t stride = node_count ? 44 + 4 * count_of(word_at(p, nodes)) : 0;
    for (uint64_t n = 0; n < node_count; ++n)
      for (uint64_t c = 0; c < 4; ++c) {
        int64_t child = static_cast<int32_t>(word_at(p, nodes + n * stride + 44 + 4 * c));
        if (child < 0 || child >= below) return false;
      }
    if (last) break;
  }
  return true;
}

// Needs a 12-byte header of name offset, sphere offset and sphere count, a terminated name, and 16
// bytes per sphere.
bool hits_check(const uint8_t* p, size_t size) {
  if (!mdl_payload_range(size, 0, 12)) return false;
  if (!mdl_payload_text(p, size, word_at(p, 0))) return false;
  return mdl_payload_range(size, word_at(p, 4), count_of(word_at(p, 8)) * 16);
}

// Checks only the 24-byte header and the 16-byte keys. No text is looked at, because the camera's
// name comes from the caller.
bool camera_check(const uint8_t* p, size_t size) {
  if (!mdl_payload_range(size, 0, 24)) return false;
  return mdl_payload_range(size, word_at(p, 4), count_of(word_at(p, 8)) * 16);
}

}  // namespace

// ---- payload checks ----

bool mdl_payload_range(size_t size, uint64_t offset, uint64_t bytes) {
  // Written without offset + bytes, which could wrap. The first test keeps size - offset from
  // underflowing. With size 100 and offset 90, 10 bytes pass and 11 fail; offset 100 passes with 0
  // bytes.
  return offset <= size && bytes <= size - offset;
}

bool mdl_payload_text(const void* payload, size_t size, uint64_t offset) {
  // Offset 0 is refused as a text, which lets the skeleton program use 0 for a node without a
  // name.
  if (!payload || offset == 0 || offset >= size) return false;
  const uint8_t* p = static_cast<const uint8_t*>(payload);
  return std::memchr(p + offset, 0, size - offset) != nullptr;
}

// Walks the command words up to BONE_END. A node takes 12 bytes (command, name offset, hash slot),
// a matrix 68 (command and 64 bytes), and other words are stepped over singly. A program that runs
// out before its end word is refused, which matters because the walk in mdl_skeleton_register has
// no limit but that word.
bool mdl_bone_check(const void* payload, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(payload);
  if (!p) return false;
  // The names are stripped in place and the program is walked again after
  // that: no name may lie over the program's words or over another name.
  std::vector<Span> spans;
  for (uint64_t at = 0; mdl_payload_range(size, at, 4);) {
    switch (word_at(p, at)) {
      case BONE_NODE: {
        if (!mdl_payload_range(size, at, 12)) return false;
        uint32_t name = word_at(p, at + 4);
        if (name != 0 && !mdl_payload_text(p, size, name)) return false;
        if (name != 0) spans.push_back(text_span(p, name));
        at += 12;
        break;
      }
      case BONE_MATRIX:
        if (!mdl_payload_range(size, at, 68)) return false;
        at += 68;
        break;
      case BONE_END:
        // The whole program counts as one range starting at 0, so each name has to begin after the
        // end word.
        spans.push_back({0, at + 4, SpanKind::structure});
        return spans_disjoint(&spans);
      default:
        at += 4;
        break;
    }
  }
  return false;
}

// ---- pools ----

void mdl_pools_alloc(const RegistryCapacities& caps) {
  ResourceRegistry& r = g_registry;
  res_pool_alloc(&r.models, caps.models);
  res_pool_alloc(&r.subsets, caps.subsets);
  res_pool_alloc(&r.bones, caps.bones);
  arena_alloc(&r.model_names, caps.model_names);
  arena_alloc(&r.layer_names, caps.layer_names);
  arena_alloc(&r.bone_names, caps.bone_names);
  res_pool_alloc(&r.skeletons, caps.skeletons);
  arena_alloc(&r.skeleton_data, caps.skeleton_data);
  arena_alloc(&r.skeleton_names, caps.skeleton_names);
  res_pool_alloc(&r.motions, caps.motions);
  arena_alloc(&r.motion_data, caps.motion_data);
  arena_alloc(&r.motion_names, caps.motion_names);
  res_pool_alloc(&r.colls, caps.colls);
  arena_alloc(&r.coll_data, caps.coll_data);
  arena_alloc(&r.coll_names, caps.coll_names);
  res_pool_alloc(&r.hits, caps.hits);
  arena_alloc(&r.hits_data, caps.hits_data);
  arena_alloc(&r.hits_names, caps.hits_names);
  res_pool_alloc(&r.cameras, caps.cameras);
  arena_alloc(&r.camera_data, caps.camera_data);
  arena_alloc(&r.camera_names, caps.camera_names);
}

// Releases everything in the exact reverse of the order in mdl_pools_alloc.
void mdl_pools_free() {
  ResourceRegistry& r = g_registry;
  arena_free(&r.camera_names);
  arena_free(&r.camera_data);
  res_pool_free(&r.cameras);
  arena_free(&r.hits_names);
  arena_free(&r.hits_data);
  res_pool_free(&r.hits);
  arena_free(&r.coll_names);
  arena_free(&r.coll_data);
  res_pool_free(&r.colls);
  arena_free(&r.motion_names);
  arena_free(&r.motion_data);
  res_pool_free(&r.motions);
  arena_free(&r.skeleton_names);
  arena_free(&r.skeleton_data);
  res_pool_free(&r.skeletons);
  arena_free(&r.bone_names);
  arena_free(&r.layer_names);
  arena_free(&r.model_names);
  res_pool_free(&r.bones);
  res_pool_free(&r.subsets);
  res_pool_free(&r.models);
}

// ---- models ----

ResourceId mdl_create(const char* group, const char* name, const MeshDesc* desc, uint32_t name_flags) {
  ResourceRegistry& r = g_registry;
  char base[256];
  if (!name_base(base, name)) return 0;
  const char* g = res_intern_group(group);
  if (ResourceId found = res_find_pool(r.models, g, base)) return found;
  if (!desc || r.models.count >= r.models.capacity || r.subsets.count >= r.subsets.capacity ||
      r.bones.count >= r.bones.capacity)
    return 0;

  // Works on copies because layer counts, names and groups are rewritten below and the caller's
  // descriptor is const. A null array or a negative count gives no subsets.
  std::vector<MeshSubsetDesc> subsets(
      desc->subsets ? static_cast<size_t>(desc->subset_count > 0 ? desc->subset_count : 0) : 0);
  const char* thg = nullptr;
  // Bit 0 of the name flags asks for a normal layer, looked up in a companion group: group "hero"
  // uses "hero_thg".
  if (name_flags & 1u) {
    char thg_name[256];
    std::snprintf(thg_name, sizeof thg_name, "%s_thg", g ? g : "");
    thg = res_intern_group(thg_name);
  }
  for (size_t i = 0; i < subsets.size(); ++i) {
    MeshSubsetDesc s = desc->subsets[i];
    int32_t layers = s.layer_count < 0 ? 0 : (s.layer_count > 4 ? 4 : s.layer_count);
    s.layer_count = layers;
    for (int32_t l = 0; l < layers; ++l) {
      char layer[256];
      name_base(layer, s.layer_names[l]);
      s.layer_groups[l] = g;
      s.layer_names[l] = s.layer_names[l] ? arena_put_text(&r.layer_names, layer) : nullptr;
    }
    if (name_flags & 1u) {
      char joined[256];
      // The layer count is set, not raised: a subset that came with 4 layers ends with 2, or with
      // 3 when the specular bit is set. That bit has an effect only together with the normal bit.
      s.layer_count = 2;
      name_join(joined, s.layer_names[0], "normal");
      s.layer_groups[1] = thg;
      s.layer_names[1] = arena_put_text(&r.layer_names, joined);
      if (name_flags & 2u) {
        s.layer_count = 3;
        name_join(joined, s.layer_names[0], "specular");
        s.layer_groups[2] = thg;
        s.layer_names[2] = arena_put_text(&r.layer_names, joined);
      }
    }
    subsets[i] = s;
  }
  std::vector<MeshBoneDesc> bones(
      desc->bones ? static_cast<size_t>(desc->bone_count > 0 ? desc->bone_count : 0) : 0);
  for (size_t i = 0; i < bones.size(); ++i) {
    bones[i] = desc->bones[i];
    // The hash is taken from the stored copy of the name, so the two belong together.
    bones[i].name = arena_put_text(&r.bone_names, desc->bones[i].name);
    bones[i].name_hash = name_hash(bones[i].name);
  }
  MeshDesc built = *desc;
  // These point into the local vectors, so the rewritten descriptor is valid only until this
  // function returns.
  built.subsets = subsets.empty() ? nullptr : subsets.data();
  built.bones = bones.empty() ? nullptr : bones.data();

  ModelRecord* rec = &r.models.records[r.models.count++];
  *rec = {};
  int kept_subsets = 0, kept_bones = 0;
  // The builder writes subsets and bones into the unused tail of their pools. Those slots are
  // claimed only when the counts are raised after success, so a failed build leaves them free. The
  // limit passed is one below the free space: capacity 100 with 40 used allows 59.
  if (!gres_build_mesh(&rec->buffers, &built, &r.subsets.records[r.subsets.count],
                       r.subsets.capacity - r.subsets.count - 1, &r.bones.records[r.bones.count],
                       r.bones.capacity - r.bones.count - 1, &kept_subsets, &kept_bones, name_flags)) {
    *rec = {};
    --r.models.count;
    return 0;
  }
  res_fill_header(&rec->header, g, &r.model_names, base);
  // The bounds point into this same record, so records must stay at their address while the model
  // is in use.
  rec->bounds = &rec->buffers.sphere_center;
  // mdl_free subtracts the same measure, so the buffers' size must not change in between or the
  // total drifts.
  r.model_bytes += static_cast<int32_t>(gres_mesh_bytes(&rec->buffers));
  r.subsets.count += kept_subsets;
  r.bones.count += kept_bones;
  res_pool_peak(&r.models);
  res_pool_peak(&r.subsets);
  res_pool_peak(&r.bones);
  return r.models.count;
}

// Gives back a model's names and buffers but keeps its slot: the count is not lowered, so the ids
// of later models stay valid. An id without a record is ignored.
void mdl_free(ResourceId id) {
  ResourceRegistry& r = g_registry;
  ModelRecord* rec = res_pool_record(r.models, id);
  if (!rec) return;
  MeshBuffers& b = rec->buffers;
  // Measured first, while the buffers still exist; after the release there would be nothing to
  // measure.
  r.model_bytes -= static_cast<int32_t>(gres_mesh_bytes(&b));
  // mesh_bits packs the subset count and, further up, an 8-bit bone count. Names are rolled back
  // from last to first, the reverse of the order in which mdl_create stored them.
  int kept = static_cast<int>(b.mesh_bits & MESH_BITS_SUBSETS_MASK);
  for (int i = kept - 1; i >= 0 && b.subsets; --i)
    for (int l = b.subsets[i].layer_count - 1; l >= 0; --l)
      if (l < 4) arena_rollback(&r.layer_names, b.subsets[i].layer_names[l]);
  int nbones = static_cast<int>((b.mesh_bits >> MESH_BITS_BONES_SHIFT) & 0xFF);
  for (int i = nbones - 1; i >= 0 && b.bones; --i) arena_rollback(&r.bone_names, b.bones[i].name);
  arena_rollback(&r.model_names, rec->header.name);
  // Comes after the loops above, which still read the subset and bone arrays through the buffers.
  gres_release_mesh(&rec->buffers);
  rec->header = {};
  rec->bounds = nullptr;
}

// Fills in texture ids by group and name for all models. It can be called again after more
// textures are registered: ids already found are kept, and layers still at 0 are searched again.
void mdl_resolve_textures() {
  ResourceRegistry& r = g_registry;
  for (int32_t m = 0; m < r.models.count; ++m) {
    MeshBuffers& b = r.models.records[m].buffers;
    int kept = static_cast<int>(b.mesh_bits & MESH_BITS_SUBSETS_MASK);
    ResourceId main_texture = 0;
    for (int i = 0; i < kept && b.subsets; ++i) {
      MeshSubset& s = b.subsets[i];
      for (int l = 0; l < s.layer_count && l < 4; ++l) {
        const char* ln = s.layer_names[l];
        if (!ln || !*ln) {
          s.texture_ids[l] = 0;
          continue;
        }
        if (s.texture_ids[l] != 0) continue;
        s.texture_ids[l] = res_find_texture(s.layer_groups[l], ln);
        if (s.texture_ids[l] == 0) {
          if (l == 1 && (b.build_flags & 1u)) s.texture_ids[l] = tex_flat_normal();
          if (l == 2 && (b.build_flags & 2u)) s.texture_ids[l] = tex_black();
        }
      }
      // The model's main texture is the first nonzero base-layer id among its subsets, so a first
      // subset without a texture does not leave the model without one.
      if (!main_texture && s.layer_count > 0) main_texture = s.texture_ids[0];
    }
    b.main_texture = static_cast<uint16_t>(main_texture);
  }
}

// Registers a mesh of the given size with all positions, normals and texture coordinates at zero,
// three vertices per triangle.
ResourceId mdl_create_empty(const char* group, const char* name, int32_t triangles) {
  // The upper limit keeps triangles * 3 within int32_t: 715827882 triangles give 2147483646
  // vertices, which still fits vertex_count.
  if (triangles < 1 || triangles > INT32_MAX / 3) return 0;
  const size_t vertices = static_cast<size_t>(triangles) * 3;
  std::vector<Vector3> positions(vertices, Vector3{0, 0, 0});
  std::vector<Vector3> normals(vertices, Vector3{0, 0, 0});
  std::vector<float> uvs(vertices * 2, 0.0f);
  const MeshUvSet uv_set{uvs.data(), 2};
  MeshSubsetDesc subset{};
  subset.first_triangle = 0;
  subset.last_triangle = triangles - 1;
  subset.layer_count = 1;
  MeshDesc desc{};
  desc.positions = positions.data();
  desc.normals = normals.data();
  desc.uv_sets = &uv_set;
  desc.uv_set_count = 1;
  desc.subsets = &subset;
  desc.subset_count = 1;
  desc.vertex_count = static_cast<int32_t>(vertices);
  return mdl_create(group, name, &desc, 0);
}

namespace {

// The descriptor inside points at the arrays beside it, so a copied or moved CubeTables would
// still refer to the old one.
struct CubeTables {
  Vector3 positions[36];
  Vector3 normals[36];
  float uvs[72];
  MeshUvSet uv_set;
  MeshSubsetDesc subset;
  MeshDesc desc;
};

// Writes a unit cube centred on the origin as 36 separate corners: 6 faces of 2 triangles. Corners
// are not shared, so each face keeps its own flat normal and full texture square.
void fill_cube(CubeTables* t) {
  // Corner signs of each face, c0 to c3, and its normal.
  struct Face {
    int8_t c[4][3];
    Vector3 normal;
  };
  constexpr Face kFaces[6] = {
      {{{-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}}, {-1, 0, 0}},
      {{{1, 1, 1}, {1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}}, {0, 1, 0}},
      {{{1, 1, -1}, {1, 1, 1}, {1, -1, 1}, {1, -1, -1}}, {1, 0, 0}},
      {{{-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}, {1, -1, 1}}, {0, -1, 0}},
      {{{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}}, {0, 0, -1}},
      {{{1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}, {1, -1, 1}}, {0, 0, 1}},
  };
  constexpr float kUv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  constexpr int kCorners[6] = {0, 1, 2, 2, 3, 0};  // c0 c1 c2, then c2 c3 c0
  int v = 0;
  for (const Face& f : kFaces) {
    for (int c : kCorners) {
      // The tables hold signs, and half of a sign is a coordinate: (-1, 1, 1) becomes (-0.5, 0.5,
      // 0.5).
      t->positions[v] = {0.5f * f.c[c][0], 0.5f * f.c[c][1], 0.5f * f.c[c][2]};
      t->normals[v] = f.normal;
      t->uvs[2 * v] = kUv[c][0];
      t->uvs[2 * v + 1] = kUv[c][1];
      ++v;
    }
  }
  t->uv_set = {t->uvs, 2};
  t->subset.first_triangle = 0;
  // The last triangle is inclusive, so 12 triangles end at 11.
  t->subset.last_triangle = 11;
  t->subset.layer_count = 1;
  MeshDesc& d = t->desc;
  d.positions = t->positions;
  d.normals = t->normals;
  d.uv_sets = &t->uv_set;
  d.uv_set_count = 1;
  d.subsets = &t->subset;
  d.subset_count = 1;
  d.vertex_count = 36;
  d.sphere_center = {0, 0, 0};
  // Larger than needed: a corner lies about 0.866 from the centre, the square root of 0.75.
  d.sphere_radius = 1.0f;
  d.origin_radius = 1.0f;
  d.origin_radius_sq = 0.0f;  // as the tables always had it, not the square of the radius
  d.box_min = {-0.5f, -0.5f, -0.5f};
  d.box_max = {0.5f, 0.5f, 0.5f};
}

}  // namespace

const MeshDesc* mdl_cube_tables() {
  static CubeTables tables;
  // The static initializer runs the fill once, on the first call, and the language makes
  // concurrent first calls wait for it. The returned pointer stays valid for the whole program.
  static const bool filled = (fill_cube(&tables), true);
  (void)filled;
  return &tables.desc;
}

// ---- collision-mesh triangles ----

namespace {

// The first two are byte offsets of header words, the others record sizes. They must match the
// layout that coll_check accepts, because the readers below do no range tests.
constexpr uint64_t kCollCells = 64, kCollCellCount = 4, kCellBytes = 48, kTriangleBytes = 72;

Vector3 vec_at(const uint8_t* p, uint64_t offset) {
  return {float_at(p, offset), float_at(p, offset + 4), float_at(p, offset + 8)};
}

}  // namespace

// Adds up the cells' counts, so a triangle stored under two cells is counted twice. An unknown or
// freed id gives 0, and a total beyond int32_t is held at its maximum.
int32_t mdl_coll_triangle_count(ResourceId id) {
  const CollisionMeshRecord* rec = res_coll_record(id);
  if (!rec || !rec->mesh) return 0;
  const uint8_t* p = rec->mesh;
  const uint64_t cells = count_of(word_at(p, kCollCellCount)), base = word_at(p, kCollCells);
  int64_t total = 0;
  for (uint64_t c = 0; c < cells; ++c)
    total += static_cast<int64_t>(count_of(word_at(p, base + c * kCellBytes)));
  return total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
}

// Finds the n-th triangle as if the cells' lists were joined in cell order, the numbering that
// mdl_coll_triangle_count counts. It returns false without touching out when n is past the end.
bool mdl_coll_triangle(ResourceId id, int32_t n, CollTriangleInfo* out) {
  const CollisionMeshRecord* rec = res_coll_record(id);
  if (!rec || !rec->mesh || !out || n < 0) return false;
  const uint8_t* p = rec->mesh;
  const uint64_t cells = count_of(word_at(p, kCollCellCount)), base = word_at(p, kCollCells);
  uint64_t left = static_cast<uint64_t>(n);
  for (uint64_t c = 0; c < cells; ++c) {
    const uint64_t cell = base + c * kCellBytes;
    const uint64_t count = count_of(word_at(p, cell));
    // With cell counts 3, 0 and 5, n = 4 leaves 1 after the first cell, passes the empty one and
    // picks the second triangle of the third.
    if (left >= count) {
      left -= count;
      continue;
    }
    const uint64_t t = word_at(p, cell + 4) + left * kTriangleBytes;
    // In the 72-byte record the corners start at bytes 0, 12 and 24, the normal at 36, the sphere
    // centre at 48 and its radius at 60. The centroid is not read but averaged from the corners.
    for (int k = 0; k < 3; ++k) out->corners[k] = vec_at(p, t + 12 * static_cast<uint64_t>(k));
    out->normal = vec_at(p, t + 36);
    const float third = 0.33333334f;
    out->centroid = {(out->corners[0].x + out->corners[1].x + out->corners[2].x) * third,
                     (out->corners[0].y + out->corners[1].y + out->corners[2].y) * third,
                     (out->corners[0].z + out->corners[1].z + out->corners[2].z) * third};
    out->sphere_centre = vec_at(p, t + 48);
    out->radius = float_at(p, t + 60);
    return true;
  }
  return false;
}

// ---- payload pools ----

ResourceId mdl_skeleton_register(const char* group, const char* name, const void* payload, size_t size) {
  ResourceRegistry& r = g_registry;
  return register_entry(&r.skeletons, &r.skeleton_names, group, name, [&](SkeletonRecord* rec) {
    // The check reads the caller's bytes before anything is stored, so a refused payload takes no
    // arena space.
    if (!mdl_bone_check(payload, size)) return false;
    auto* copy = static_cast<uint8_t*>(arena_put_data(&r.skeleton_data, payload, size));
    if (!copy) return false;
    rec->program = reinterpret_cast<uint32_t*>(copy);
    rec->size = static_cast<int32_t>(size);
    // The check kept the names off the program's words, so the walk reads
    // what was checked.
    NameStripper names(copy);
    // The steps must stay the same as in mdl_bone_check. A different size for one command would
    // put the walk out of step and past the end word.
    for (uint64_t at = 0;;) {
      uint32_t cmd = word_at(copy, at);
      if (cmd == BONE_END) break;
      if (cmd == BONE_NODE) {
        uint32_t text = word_at(copy, at + 4);
        if (text) {
          set_word(copy, at + 8, names.strip_and_hash(text));
          // Counts nodes, not distinct names: two nodes that share one name add 2.
          ++rec->named_nodes;
        }
        at += 12;
      } else {
        at += cmd == BONE_MATRIX ? 68 : 4;
      }
    }
    return true;
  });
}

ResourceId mdl_motion_register(const char* group, const char* name, const void* payload, size_t size) {
  ResourceRegistry& r = g_registry;
  return register_entry(&r.motions, &r.motion_names, group, name, [&](MotionRecord* rec) {
    if (!payload || !motion_check(static_cast<const uint8_t*>(payload), size)) return false;
    auto* copy = static_cast<uint8_t*>(arena_put_data(&r.motion_data, payload, size));
    if (!copy) return false;
    rec->data = copy;
    rec->size = static_cast<int32_t>(size);
    // The check kept every track header, the table and the names apart, so
    // no hash or stripped name lands on a word read after it.
    NameStripper names(copy);
    uint32_t tracks = word_at(copy, 0), table = word_at(copy, 12);
    for (uint32_t t = 0; t < tracks; ++t) {
      uint32_t track = word_at(copy, table + 4ull * t);
      // The hash goes into the header's second word. Tracks that share a header write the same
      // value again, because the name is stripped only once.
      set_word(copy, track + 4ull, names.strip_and_hash(word_at(copy, track)));
    }
    return true;
  });
}

ResourceId mdl_coll_register(const char* group, const char* name, const void* payload, size_t size) {
  ResourceRegistry& r = g_registry;
  return register_entry(&r.colls, &r.coll_names, group, name, [&](CollisionMeshRecord* rec) {
    if (!payload || !coll_check(static_cast<const uint8_t*>(payload), size)) return false;
    auto* copy = static_cast<uint8_t*>(arena_put_data(&r.coll_data, payload, size));
    if (!copy) return false;
    rec->mesh = copy;
    rec->size = static_cast<int32_t>(size);
    static uint32_t serials;
    // Serials start at 1 and step over 0 when the counter wraps, so 0 is not given to a registered
    // mesh. Registering again yields a new serial even if the data lands at the same address.
    if (++serials == 0) ++serials;
    rec->serial = serials;
    return true;
  });
}

ResourceId mdl_hits_register(const char* group, const char* name, const void* payload, size_t size) {
  ResourceRegistry& r = g_registry;
  // Interned here as well because the build below writes the group into the header itself.
  const char* g = res_intern_group(group);
  ResourceId id = register_entry(&r.hits, nullptr, g, name, [&](HitSphereSet* rec) {
    if (!payload || !hits_check(static_cast<const uint8_t*>(payload), size)) return false;
    auto* copy = static_cast<uint8_t*>(arena_put_data(&r.hits_data, payload, size));
    if (!copy) return false;
    rec->data = copy;
    rec->size = static_cast<int32_t>(size);
    uint32_t spheres = word_at(copy, 4);
    uint64_t count = count_of(word_at(copy, 8));
    // Becomes the radius of a sphere around the origin that encloses the whole set. A sphere is
    // stored as radius, then centre: one at (3, 4, 0) with radius 2 reaches 5 + 2 = 7. The largest
    // reach wins, and an empty set keeps 0.
    float radius = 0.0f;
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t s = spheres + 16 * i;
      float cx = float_at(copy, s + 4), cy = float_at(copy, s + 8), cz = float_at(copy, s + 12);
      float sq = cx * cx + cy * cy + cz * cz;
      float reach = (sq < 1e-10f ? 0.0f : std::sqrt(sq)) + float_at(copy, s);
      if (reach > radius) radius = reach;
    }
    rec->radius = radius;
    // The set is named by the text inside its own data.
    const char* own = reinterpret_cast<const char*>(copy + word_at(copy, 0));
    rec->header.group = g;
    rec->header.group_hash = name_hash(g);
    rec->header.name = own;
    rec->header.name_hash = name_hash(own);
    return true;
  });
  return id;
}

ResourceId mdl_camera_register(const char* group, const char* name, const void* payload, size_t size) {
  ResourceRegistry& r = g_registry;
  return register_entry(&r.cameras, &r.camera_names, group, name, [&](CameraPathRecord* rec) {
    const auto* p = static_cast<const uint8_t*>(payload);
    if (!p || !camera_check(p, size)) return false;
    uint64_t count = count_of(word_at(p, 8));
    // Only the keys go into the arena; the header's other values are copied into the record.
    // Offsets from the payload therefore do not apply to rec->keys, which starts at the first key.
    auto* keys = static_cast<uint8_t*>(arena_put_data(&r.camera_data, p + word_at(p, 4), count * 16));
    if (!keys) return false;
    rec->keys = keys;
    rec->key_count = static_cast<int32_t>(count);
    rec->word3 = word_at(p, 12);
    rec->value4 = float_at(p, 16);
    rec->value5 = float_at(p, 20);
    return true;
  });
}

// The rollbacks need the record's pointers, so the record is cleared last. The slot remains in the
// pool: register_entry appends at the count and does not hand it out again.
void mdl_skeleton_free(ResourceId id) {
  ResourceRegistry& r = g_registry;
  SkeletonRecord* rec = res_pool_record(r.skeletons, id);
  if (!rec) return;
  arena_rollback(&r.skeleton_names, rec->header.name);
  arena_rollback(&r.skeleton_data, rec->program);
  *rec = {};
}

void mdl_motion_free(ResourceId id) {
  ResourceRegistry& r = g_registry;
  MotionRecord* rec = res_pool_record(r.motions, id);
  if (!rec) return;
  arena_rollback(&r.motion_names, rec->header.name);
  arena_rollback(&r.motion_data, rec->data);
  *rec = {};
}

void mdl_coll_free(ResourceId id) {
  ResourceRegistry& r = g_registry;
  CollisionMeshRecord* rec = res_pool_record(r.colls, id);
  if (!rec) return;
  arena_rollback(&r.coll_names, rec->header.name);
  arena_rollback(&r.coll_data, rec->mesh);
  *rec = {};
}

void mdl_hits_free(ResourceId id) {
  ResourceRegistry& r = g_registry;
  HitSphereSet* rec = res_pool_record(r.hits, id);
  if (!rec) return;
  // The set's name lies inside this data, so there is no separate name to roll back.
  arena_rollback(&r.hits_data, rec->data);
  *rec = {};
}

void mdl_camera_free(ResourceId id) {
  ResourceRegistry& r = g_registry;
  CameraPathRecord* rec = res_pool_record(r.cameras, id);
  if (!rec) return;
  arena_rollback(&r.camera_names, rec->header.name);
  // Takes the key pointer, which is what the registration stored, as no copy of the payload header
  // exists.
  arena_rollback(&r.camera_data, rec->keys);
  *rec = {};
}

// The pointer leads into the model's record, not to a copy, so changes through it alter the model
// itself.
MeshBuffers* res_model_buffers(ResourceId id) {
  ModelRecord* rec = res_model_record(id);
  return rec ? &rec->buffers : nullptr;
}

uint32_t res_model_flags(ResourceId id) {
  ModelRecord* rec = res_model_record(id);
  // An unknown id gives 0, which a caller cannot tell from a model built without flags.
  return rec ? rec->buffers.build_flags : 0;
}
