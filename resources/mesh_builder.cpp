/*
 * Turns a model chunk's payload into a MeshDesc, either with one vertex per triangle corner or
 * with equal corners welded behind an index list. Both builds check the payload through
 * open_source, describe their vertices as a Layout, then run fill_streams and finish in that
 * order, because finish reads the arrays that fill_streams made. The vertex arrays, subsets and
 * bone records are heap memory released by mesh_free_build. Bone names, bone matrices and layer
 * names stay pointers into the payload, which must outlive the description. A failed build returns
 * null and keeps nothing allocated.
 */
#include "resources/mesh_builder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "math/scalar.h"
#include "math/vec3.h"
#include "resources/names.h"

namespace {

// The highest header word read is 27, so 28 words of 4 bytes make 112. The material records start
// right behind them.
constexpr size_t kHeaderBytes = 112;
constexpr size_t kMaterialBytes = 16;
constexpr size_t kBoneMatrixBytes = 64;
constexpr size_t kWeightEntryBytes = 20;
// The square of 0.005, so that distances can be compared without a square root.
constexpr float kPoolDistanceSq = 0.000025f;

// Header words.
enum : int {
  kWordTriangles = 0,
  // Words 2 to 6 are byte offsets of the streams from the payload start, and words 7 to 11 are the
  // offsets of their index lists in the same order: positions pair 2 with 7, colours 6 with 11. A
  // zero in either word of a pair makes that stream absent.
  kWordPositions = 2,
  kWordNormals = 3,
  kWordUvs = 4,
  kWordWeights = 5,
  kWordColours = 6,
  kWordPositionIndices = 7,
  kWordNormalIndices = 8,
  kWordUvIndices = 9,
  kWordWeightIndices = 10,
  kWordColourIndices = 11,
  kWordBoneCount = 12,
  kWordSkinned = 13,
  kWordBoneNames = 14,
  kWordBoneMatrices = 15,
  // First of eleven floats, words 16 to 26, read by mesh_copy_bounds.
  kWordBounds = 16,
  kWordMaterialCount = 27,
};

// Copies the bytes out instead of casting the pointer, so the address needs no alignment. There is
// no bounds check here; the caller must have checked the range.
uint32_t word(const uint8_t* payload, size_t index) {
  uint32_t v;
  std::memcpy(&v, payload + 4 * index, 4);
  return v;
}

float fword(const uint8_t* payload, size_t index) {
  float f;
  std::memcpy(&f, payload + 4 * index, 4);
  return f;
}

// One vertex stream: its entries and its index list, both inside the payload.
struct Stream {
  const uint8_t* data = nullptr;
  const uint8_t* indices = nullptr;
  // Size in bytes of one entry.
  size_t entry = 0;
  // Highest entry that the index list names. It is the stream's only measure of length, as the
  // header holds no entry counts.
  uint32_t max_index = 0;

  bool present() const { return data != nullptr; }
  uint32_t index(uint32_t corner) const {
    // An absent stream gives index 0 for every corner, so the weld and the smoothed normals can
    // ask for an index without testing for presence first.
    if (!indices) return 0;
    uint16_t i;
    std::memcpy(&i, indices + 2 * static_cast<size_t>(corner), 2);
    return i;
  }
  const uint8_t* at(uint32_t i) const { return data + entry * i; }
};

// A model chunk after its checks: every stream and text lies inside it.
struct Source {
  const uint8_t* payload;
  size_t size;
  uint32_t triangles;
  uint32_t corners;
  Stream position, normal, uv, weight, colour;
};

// Compares against the space left instead of adding offset and bytes, which could wrap. With size
// 100 and offset 90, 10 bytes fit and 20 do not.
bool fits(size_t size, uint64_t offset, uint64_t bytes) {
  return offset <= size && bytes <= size - offset;
}

// A NUL-terminated text that starts and ends inside the payload.
bool text_ok(const Source& s, uint32_t offset) {
  return offset < s.size && std::memchr(s.payload + offset, 0, s.size - offset) != nullptr;
}

// Returns true for an absent stream too, with data left null; false means that the stream is named
// but reaches outside the payload.
bool open_stream(Source& s, Stream& st, int data_word, int index_word, size_t entry, bool enabled) {
  const uint32_t data = word(s.payload, static_cast<size_t>(data_word));
  const uint32_t list = word(s.payload, static_cast<size_t>(index_word));
  if (!enabled || data == 0 || list == 0) return true;  // absent
  // The index list has to be checked before it is scanned, and the scan has to come before the
  // data check, because the highest index sets how much data is needed. Two triangles need 6
  // indices, 12 bytes; if the highest is 3, a UV stream needs 4 entries of 8 bytes, 32 in all.
  if (!fits(s.size, list, 2ull * s.corners)) return false;
  st.indices = s.payload + list;
  st.entry = entry;
  for (uint32_t c = 0; c < s.corners; ++c) st.max_index = std::max(st.max_index, st.index(c));
  if (!fits(s.size, data, static_cast<uint64_t>(entry) * (st.max_index + 1ull))) return false;
  st.data = s.payload + data;
  return true;
}

// Everything the later steps read by offset is checked here, so they dereference without testing
// again. A new offset read in fill_streams or finish needs its check added here.
bool open_source(Source* s, const uint8_t* payload, size_t size) {
  *s = Source{};
  s->payload = payload;
  s->size = size;
  if (!payload || size < kHeaderBytes) return false;
  s->triangles = word(payload, kWordTriangles);
  // Keeps the multiplication by 3 below from wrapping to a small corner count that would pass the
  // index list checks.
  if (s->triangles > std::numeric_limits<uint32_t>::max() / 3) return false;
  s->corners = 3 * s->triangles;
  const uint32_t materials = word(payload, kWordMaterialCount);
  if (!fits(size, kHeaderBytes, static_cast<uint64_t>(materials) * kMaterialBytes)) return false;
  for (uint32_t i = 0; i < materials; ++i) {
    // Offset 0 marks a material without a name, which finish turns into a subset with no layer.
    const uint32_t name = word(payload + kHeaderBytes + kMaterialBytes * i, 0);
    if (name != 0 && !text_ok(*s, name)) return false;
  }
  const uint32_t bones = word(payload, kWordBoneCount);
  const uint32_t names = word(payload, kWordBoneNames);
  const uint32_t matrices = word(payload, kWordBoneMatrices);
  // finish repeats this same condition before it reads the bones. The two must stay alike, or it
  // would follow offsets that were not checked.
  if (bones != 0 && names != 0 && matrices != 0) {
    // finish hands the matrices out in place as Matrix4 pointers rather than copying them, hence
    // the demand for a multiple of 4.
    if (matrices % 4 != 0 || !fits(size, matrices, static_cast<uint64_t>(bones) * kBoneMatrixBytes))
      return false;
    if (!fits(size, names, 4ull * bones)) return false;
    for (uint32_t i = 0; i < bones; ++i)
      if (!text_ok(*s, word(payload + names, i))) return false;
  }
  // Without this flag the weight stream counts as absent, even when its offsets are set.
  const bool skinned = word(payload, kWordSkinned) != 0;
  if (!(open_stream(*s, s->position, kWordPositions, kWordPositionIndices, sizeof(Vector3), true) &&
        open_stream(*s, s->normal, kWordNormals, kWordNormalIndices, sizeof(Vector3), true) &&
        open_stream(*s, s->uv, kWordUvs, kWordUvIndices, 2 * sizeof(float), true) &&
        open_stream(*s, s->weight, kWordWeights, kWordWeightIndices, kWeightEntryBytes, skinned) &&
        open_stream(*s, s->colour, kWordColours, kWordColourIndices, sizeof(uint32_t), true)))
    return false;
  // Only an index list ties the triangle count to the payload: a model with
  // no stream at all would size its buffers by a count nothing bounds.
  return s->position.present() || s->normal.present() || s->uv.present() || s->weight.present() ||
         s->colour.present();
}

// Zero-filled memory for the caller to free. Null means a count of zero, a byte size that would
// overflow, or no memory. The zeros matter: the normal and tangent sums start from them, and unset
// pointers can be freed.
template <class T>
T* alloc_array(size_t count) {
  if (count == 0 || count > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
  return static_cast<T*>(std::calloc(count, sizeof(T)));
}

Vector3 vec3_at(const Stream& st, uint32_t i) {
  Vector3 v;
  std::memcpy(&v, st.at(i), sizeof v);
  return v;
}

// Which corner each output vertex takes its attributes from, and which
// vertices make each triangle: both builds fill the streams through these.
struct Layout {
  const uint32_t* vertex_corner;  // per output vertex
  const uint32_t* indices;        // null: triangle t is vertices 3t, 3t + 1, 3t + 2
  uint32_t vertex_count;

  uint32_t triangle_vertex(uint32_t t, int k) const {
    const uint32_t c = 3 * t + static_cast<uint32_t>(k);
    return indices ? indices[c] : c;
  }
};

// Each array goes into the description once it is made, so after a false return the caller's
// fail() can free what was built so far.
bool fill_streams(MeshDesc* d, const Source& s, const Layout& l) {
  const size_t n = l.vertex_count;
  if (s.position.present()) {
    Vector3* out = alloc_array<Vector3>(n);
    if (!out) return false;
    for (size_t v = 0; v < n; ++v) out[v] = vec3_at(s.position, s.position.index(l.vertex_corner[v]));
    d->positions = out;
  }
  if (s.normal.present()) {
    Vector3* out = alloc_array<Vector3>(n);
    if (!out) return false;
    for (size_t v = 0; v < n; ++v) out[v] = vec3_at(s.normal, s.normal.index(l.vertex_corner[v]));
    d->normals = out;
  }
  if (s.colour.present()) {
    uint32_t* out = alloc_array<uint32_t>(n);
    if (!out) return false;
    for (size_t v = 0; v < n; ++v) std::memcpy(&out[v], s.colour.at(s.colour.index(l.vertex_corner[v])), 4);
    d->colors = out;
  }
  if (s.weight.present()) {
    float* weights = alloc_array<float>(4 * n);
    uint32_t* bones = alloc_array<uint32_t>(n);
    // Both pointers are stored before the test, so if one allocation fails the other is still
    // released with the description.
    d->blend_weights = weights;
    d->blend_indices = bones;
    if (!weights || !bones) return false;
    for (size_t v = 0; v < n; ++v) {
      // A weight entry is 20 bytes: one 4-byte word of bone indices, kept packed, followed by four
      // float weights.
      const uint8_t* e = s.weight.at(s.weight.index(l.vertex_corner[v]));
      std::memcpy(&bones[v], e, 4);
      std::memcpy(&weights[4 * v], e + 4, 16);
    }
    d->weights_per_vertex = 4;
  }
  if (s.uv.present()) {
    float* uv = alloc_array<float>(2 * n);
    if (!uv) return false;
    for (size_t v = 0; v < n; ++v) std::memcpy(&uv[2 * v], s.uv.at(s.uv.index(l.vertex_corner[v])), 8);
    // Room for two sets, since fill_smoothed_normals puts its normals in the second. Until then
    // that entry holds a null pointer, which mesh_free_build can pass to free.
    MeshUvSet* sets = alloc_array<MeshUvSet>(2);
    if (!sets) {
      // The UV array is not yet reachable from the description, so it has to be freed here.
      std::free(uv);
      return false;
    }
    sets[0] = MeshUvSet{uv, 2};
    d->uv_sets = sets;
    d->uv_set_count = 1;
  }
  d->vertex_count = static_cast<int32_t>(n);
  return true;
}

// Texture set 1: normals summed per position and pooled between positions
// that (almost) coincide, so that a seam in the other streams does not show
// in the smoothed normal.
bool fill_smoothed_normals(MeshDesc* d, const Source& s, const Layout& l) {
  // Without positions every corner has position index 0, so a single sum takes all the normals.
  const uint32_t positions = s.position.present() ? s.position.max_index + 1 : 1;
  Vector3* sums = alloc_array<Vector3>(positions);
  float* set1 = alloc_array<float>(3 * static_cast<size_t>(l.vertex_count));
  if (!sums || !set1) {
    std::free(sums);
    std::free(set1);
    return false;
  }
  if (s.normal.present()) {
    for (uint32_t c = 0; c < s.corners; ++c) {
      const Vector3 n = vec3_at(s.normal, s.normal.index(c));
      // Summed over corners, not output vertices, so welding does not change how often a normal
      // counts.
      Vector3& sum = sums[s.position.index(c)];
      sum = Vector3{sum.x + n.x, sum.y + n.y, sum.z + n.z};
    }
  }
  if (s.position.present()) {
    for (uint32_t i = 0; i < positions; ++i) {
      const Vector3 a = vec3_at(s.position, i);
      // Compares every position with every other, so the cost grows with the square of the
      // position count.
      for (uint32_t j = 0; j < positions; ++j) {
        if (j == i) continue;
        const Vector3 b = vec3_at(s.position, j);
        const double dx = static_cast<double>(a.x) - b.x;
        const double dy = static_cast<double>(a.y) - b.y;
        const double dz = static_cast<double>(a.z) - b.z;
        if (dx * dx + dy * dy + dz * dz < static_cast<double>(kPoolDistanceSq)) {
          // A close pair is met twice, once from each side. Sums A and B first both become A + B,
          // then both 2(A + B); the normalising below removes the factor.
          sums[i] = Vector3{sums[i].x + sums[j].x, sums[i].y + sums[j].y, sums[i].z + sums[j].z};
          sums[j] = sums[i];
        }
      }
    }
  }
  for (uint32_t i = 0; i < positions; ++i) mesh_normalize(&sums[i], &sums[i]);
  for (uint32_t v = 0; v < l.vertex_count; ++v) {
    const Vector3& n = sums[s.position.index(l.vertex_corner[v])];
    set1[3 * v] = n.x;
    set1[3 * v + 1] = n.y;
    set1[3 * v + 2] = n.z;
  }
  std::free(sums);
  // The sets were allocated by fill_streams, so writing through the const pointer is allowed. This
  // needs a UV stream, which finish tests before calling.
  MeshUvSet* sets = const_cast<MeshUvSet*>(d->uv_sets);
  sets[1] = MeshUvSet{set1, 3};
  d->uv_set_count = 2;
  return true;
}

// Needs positions, normals and UVs already in the description. Each triangle adds its tangent and
// bitangent to its three vertices, so welded vertices blend over their triangles while flat ones
// keep those of their own.
bool fill_tangents(MeshDesc* d, const Source& s, const Layout& l) {
  const size_t n = l.vertex_count;
  Vector4* tangents = alloc_array<Vector4>(n);
  Vector3* t_sum = alloc_array<Vector3>(n);
  Vector3* b_sum = alloc_array<Vector3>(n);
  if (!tangents || !t_sum || !b_sum) {
    std::free(tangents);
    std::free(t_sum);
    std::free(b_sum);
    return false;
  }
  const Vector3* pos = d->positions;
  const float* uv = d->uv_sets[0].data;
  for (uint32_t t = 0; t < s.triangles; ++t) {
    const uint32_t a = l.triangle_vertex(t, 0), b = l.triangle_vertex(t, 1), c = l.triangle_vertex(t, 2);
    const Vector3 e1 = vec3_sub(pos[b], pos[a]);
    const Vector3 e2 = vec3_sub(pos[c], pos[a]);
    const float du1 = uv[2 * b] - uv[2 * a], dv1 = uv[2 * b + 1] - uv[2 * a + 1];
    const float du2 = uv[2 * c] - uv[2 * a], dv2 = uv[2 * c + 1] - uv[2 * a + 1];
    const float det = du1 * dv2 - du2 * dv1;
    // A triangle with no area in UV space has determinant 0; a factor of 1 avoids the division by
    // zero.
    const float r = det == 0.0f ? 1.0f : 1.0f / det;
    // With edges (1,0,0) and (0,1,0) and UV steps (1,0) and (0,1), the determinant is 1, the
    // tangent (1,0,0) and the bitangent (0,1,0).
    const Vector3 tan = vec3_scaled(vec3_sub(vec3_scaled(e1, dv2), vec3_scaled(e2, dv1)), r);
    const Vector3 bit = vec3_scaled(vec3_sub(vec3_scaled(e2, du1), vec3_scaled(e1, du2)), r);
    for (uint32_t v : {a, b, c}) {
      t_sum[v] = vec3_add(t_sum[v], tan);
      b_sum[v] = vec3_add(b_sum[v], bit);
    }
  }
  for (size_t v = 0; v < n; ++v) {
    const Vector3& nrm = d->normals[v];
    // Takes out the part along the normal, so that the tangent lies in the surface before it is
    // scaled to unit length.
    Vector3 t = vec3_sub(t_sum[v], vec3_scaled(nrm, vec3_dot(nrm, t_sum[v])));
    mesh_normalize(&t, &t);
    // Records the handedness. With normal (0,0,1), tangent (1,0,0) and bitangent (0,1,0) it is 1;
    // mirroring U turns the tangent to (-1,0,0), the dot product to -1 and w to -1.
    const float w = vec3_dot(vec3_cross(nrm, t_sum[v]), b_sum[v]) < 0.0f ? -1.0f : 1.0f;
    tangents[v] = Vector4{t.x, t.y, t.z, w};
  }
  std::free(t_sum);
  std::free(b_sum);
  d->tangents = tangents;
  return true;
}

// What both builds share after the vertex streams: the optional channels,
// the subsets, the bones and the bounds.
bool finish(MeshDesc* d, const Source& s, const Layout& l, const char* group, uint32_t parameter,
            uint32_t name_flags) {
  if ((parameter & MESH_PARAM_SMOOTH_NORMALS) && s.uv.present() && !fill_smoothed_normals(d, s, l))
    return false;
  if ((name_flags & MESH_NAME_FLAG_NORMAL_MAP) && s.uv.present() && s.position.present() &&
      s.normal.present() && !fill_tangents(d, s, l))
    return false;

  const uint32_t materials = word(s.payload, kWordMaterialCount);
  if (materials > 0) {
    MeshSubsetDesc* subsets = alloc_array<MeshSubsetDesc>(materials);
    if (!subsets) return false;
    for (uint32_t i = 0; i < materials; ++i) {
      const uint8_t* rec = s.payload + kHeaderBytes + kMaterialBytes * i;
      MeshSubsetDesc& sub = subsets[i];
      const uint32_t name = word(rec, 0);
      sub.material = word(rec, 1);
      sub.first_triangle = static_cast<int32_t>(word(rec, 2));
      sub.last_triangle = static_cast<int32_t>(word(rec, 3));
      sub.layer_groups[0] = group;
      // Points into the payload; open_source has checked that the text ends inside it.
      sub.layer_names[0] = name ? reinterpret_cast<const char*>(s.payload + name) : nullptr;
      sub.layer_reserved[0] = 0;
      sub.layer_count = name ? 1 : 0;
    }
    d->subsets = subsets;
    d->subset_count = static_cast<int32_t>(materials);
  }

  const uint32_t bones = word(s.payload, kWordBoneCount);
  const uint32_t names = word(s.payload, kWordBoneNames);
  const uint32_t matrices = word(s.payload, kWordBoneMatrices);
  if (bones != 0 && names != 0 && matrices != 0) {
    MeshBoneDesc* out = alloc_array<MeshBoneDesc>(bones);
    if (!out) return false;
    for (uint32_t i = 0; i < bones; ++i) {
      const char* name = reinterpret_cast<const char*>(s.payload + word(s.payload + names, i));
      out[i] = MeshBoneDesc{name, name_hash(name),
                            reinterpret_cast<const Matrix4*>(s.payload + matrices + kBoneMatrixBytes * i)};
    }
    d->bones = out;
    d->bone_count = static_cast<int32_t>(bones);
  }
  mesh_copy_bounds(d, s.payload);
  return true;
}

// Lets a build free its partial description and return null in one expression.
MeshDesc* fail(MeshDesc* d) {
  mesh_free_build(d);
  return nullptr;
}

}  // namespace

// Leaves the index list null, so triangle t uses vertices 3t to 3t + 2 and two triangles give six
// vertices, shared or not. Returns desc, or null on failure or when there are no triangles.
MeshDesc* mesh_build_flat(MeshDesc* desc, const char* group, const uint8_t* payload, size_t size,
                          uint32_t parameter, uint32_t name_flags) {
  if (!desc) return nullptr;
  *desc = MeshDesc{};
  Source s;
  if (!open_source(&s, payload, size) || s.corners == 0) return nullptr;
  uint32_t* corner_of = alloc_array<uint32_t>(s.corners);
  if (!corner_of) return nullptr;
  // Vertex and corner are the same here; the identity table lets the flat build share the filling
  // code with the indexed one.
  for (uint32_t c = 0; c < s.corners; ++c) corner_of[c] = c;
  const Layout l{corner_of, nullptr, s.corners};
  const bool ok = fill_streams(desc, s, l) && finish(desc, s, l, group, parameter, name_flags);
  std::free(corner_of);
  return ok ? desc : fail(desc);
}

// Welds corners whose five stream indices all match. It compares indices, not values, so equal
// data stored under two indices stays two vertices.
MeshDesc* mesh_build_indexed(MeshDesc* desc, const char* group, const uint8_t* payload, size_t size,
                             uint32_t parameter, uint32_t name_flags) {
  if (!desc) return nullptr;
  *desc = MeshDesc{};
  Source s;
  if (!open_source(&s, payload, size) || s.corners == 0 || s.triangles > MESH_MAX_INDEXED_TRIANGLES)
    return nullptr;
  const uint32_t n = s.corners;
  WeldCorner* corners = alloc_array<WeldCorner>(n);
  WeldCorner** sorted = alloc_array<WeldCorner*>(n);
  uint32_t* vertex_of = alloc_array<uint32_t>(n);
  uint32_t* vertex_corner = alloc_array<uint32_t>(n);
  uint32_t* indices = alloc_array<uint32_t>(n);
  // Leaves out the index array, which passes to the description once the weld is done; until then
  // it is freed separately.
  auto release = [&] {
    std::free(corners);
    std::free(sorted);
    std::free(vertex_of);
    std::free(vertex_corner);
  };
  if (!corners || !sorted || !vertex_of || !vertex_corner || !indices) {
    release();
    std::free(indices);
    return nullptr;
  }
  for (uint32_t c = 0; c < n; ++c) {
    WeldCorner& w = corners[c];
    w.corner = w.representative = c;
    w.position = s.position.index(c);
    w.normal = s.normal.index(c);
    w.colour = s.colour.index(c);
    w.uv = s.uv.index(c);
    w.weight = s.weight.index(c);
    // The key only orders the sort and is not unique: position 2 with normal 1 and position 1 with
    // normal 2 both give 3 * 32768.
    w.key = (w.position + w.normal) * 32768u + w.colour * 256u + w.uv * 16u + w.weight;
    // Sorting pointers leaves the corners array itself in corner order, which the numbering pass
    // below relies on.
    sorted[c] = &w;
  }
  std::sort(sorted, sorted + n, mesh_corner_compare);
  // Compares the indices themselves, so that corners whose keys merely collide are not merged.
  auto same = [](const WeldCorner* a, const WeldCorner* b) {
    return a->position == b->position && a->normal == b->normal && a->colour == b->colour && a->uv == b->uv &&
           a->weight == b->weight;
  };
  for (uint32_t i = 0; i < n;) {
    uint32_t j = i + 1;
    // The sort does not keep equal keys in corner order, so the smallest corner of a run has to be
    // searched for.
    uint32_t smallest = sorted[i]->corner;
    while (j < n && same(sorted[j], sorted[i])) smallest = std::min(smallest, sorted[j++]->corner);
    for (uint32_t k = i; k < j; ++k) sorted[k]->representative = smallest;
    i = j;
  }
  // Vertices are numbered in the order of their first use.
  // The indices are 32-bit, so any number of distinct vertices is taken; the
  // mesh buffers store them in 16 bits when the vertices allow it.
  uint32_t vertices = 0;
  // A representative is the smallest corner of its run, so its vertex number is already set when a
  // later corner looks it up. If corner 3 matches 0 and corner 4 matches 2, the corners 0 to 5 get
  // the indices 0, 1, 2, 0, 2, 3.
  for (uint32_t c = 0; c < n; ++c) {
    const uint32_t rep = corners[c].representative;
    if (rep == c) {
      vertex_corner[vertices] = c;
      vertex_of[c] = vertices++;
    } else {
      vertex_of[c] = vertex_of[rep];
    }
    indices[c] = vertex_of[c];
  }
  desc->indices = indices;
  desc->index_count = static_cast<int32_t>(n);
  const Layout l{vertex_corner, indices, vertices};
  const bool ok = fill_streams(desc, s, l) && finish(desc, s, l, group, parameter, name_flags);
  release();
  return ok ? desc : fail(desc);
}

// Frees only the arrays the builds allocated, not the payload that names and matrices point into.
// The description is cleared at the end, so no freed pointer remains in it.
void mesh_free_build(MeshDesc* d) {
  if (!d) return;
  std::free(const_cast<Vector3*>(d->positions));
  std::free(const_cast<Vector3*>(d->normals));
  std::free(const_cast<uint32_t*>(d->colors));
  if (d->uv_sets) {
    // Goes over both slots rather than uv_set_count; an unused one is null.
    for (int i = 0; i < 2; ++i) std::free(const_cast<float*>(d->uv_sets[i].data));
    std::free(const_cast<MeshUvSet*>(d->uv_sets));
  }
  std::free(const_cast<float*>(d->blend_weights));
  std::free(const_cast<uint32_t*>(d->blend_indices));
  std::free(const_cast<Vector4*>(d->tangents));
  std::free(const_cast<MeshSubsetDesc*>(d->subsets));
  std::free(const_cast<MeshBoneDesc*>(d->bones));
  std::free(const_cast<uint32_t*>(d->indices));
  *d = MeshDesc{};
}

// The box is stored as minimum and maximum per axis: words 16 and 17 are x, 18 and 19 y, 20 and 21
// z. Reads up to word 26 without a size check, so the payload must hold at least 108 bytes.
void mesh_copy_bounds(MeshDesc* d, const uint8_t* payload) {
  d->box_min =
      Vector3{fword(payload, kWordBounds), fword(payload, kWordBounds + 2), fword(payload, kWordBounds + 4)};
  d->box_max = Vector3{fword(payload, kWordBounds + 1), fword(payload, kWordBounds + 3),
                       fword(payload, kWordBounds + 5)};
  d->sphere_center = Vector3{fword(payload, kWordBounds + 6), fword(payload, kWordBounds + 7),
                             fword(payload, kWordBounds + 8)};
  d->sphere_radius = fword(payload, kWordBounds + 9);
  d->origin_radius = fword(payload, kWordBounds + 10);
  d->origin_radius_sq = d->origin_radius * d->origin_radius;
}

bool mesh_corner_compare(const WeldCorner* a, const WeldCorner* b) {
  return a->key < b->key;
}

// Both pointers may name the same vector, as the callers here do, because the input is read in
// full before the result is stored.
Vector3* mesh_normalize(Vector3* out, const Vector3* v) {
  const float len_sq = v->x * v->x + v->y * v->y + v->z * v->z;
  // A zero vector stays zero instead of causing a division by zero. Sums that cancel out, or that
  // no corner added to, end up here.
  if (len_sq == 0.0f) {
    *out = Vector3{0.0f, 0.0f, 0.0f};
    return out;
  }
  const float inv = 1.0f / math_sqrtf(len_sq);
  *out = Vector3{v->x * inv, v->y * inv, v->z * inv};
  return out;
}
