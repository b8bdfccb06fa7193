/*
 * Holds the single g_registry and the rules that its pools share: bump arenas for texts and
 * payloads, lookup by group and name, ids that are an index plus one, and release back to a mark.
 * Start-up zeroes the registry, allocates pools and arenas, takes its own mark and then creates
 * the built-in textures. A lookup compares hashes first and texts second, and its id leads back to
 * the record through the getters. Freeing depends on stack order: res_release walks each pool from
 * its newest entry down to the marked count, because an arena can only be cut back at its end.
 */
#include "resources/registry.h"

#include <cstring>

#include "compat/win32/windows.h"
#include "resources/loader.h"
#include "resources/model_pool.h"
#include "resources/names.h"
#include "resources/registry_internal.h"
#include "resources/texture_pool.h"

ResourceRegistry g_registry;

namespace {

struct Builtin {
  const char* name;
  uint32_t colour;
};
// The position matters: entry i ends up in builtin_ids[i], and the loop in res_init_with runs over
// exactly these six.
constexpr Builtin kBuiltins[6] = {
    {"wh", 0xFFFFFFFFu}, {"bl", 0xFF000000u},  {"gr", 0xFF00FF00u},
    {"cy", 0xFF00FFFFu}, {"mag", 0xFFFF00FFu}, {"nrm", 0xFF8080FFu},
};

void arena_note_peak(Arena* arena) {
  int32_t use = static_cast<int32_t>(arena->cursor - arena->start);
  if (use > arena->peak_use) arena->peak_use = use;
}

// Rounds an address up to the next multiple of 4: 5 becomes 8, while 8 stays 8.
uintptr_t align4(uintptr_t p) {
  return (p + 3u) & ~static_cast<uintptr_t>(3u);
}

// A header matches (group, name) as the finds specify: hashes first, then
// texts; a record without a name matches nothing.
bool header_matches(const ResourceHeader* h, const char* group, uint32_t group_hash, const char* name,
                    uint32_t name_hash_value) {
  if (!h->name || h->name_hash != name_hash_value || std::strcmp(h->name, name) != 0) return false;
  // A null group accepts a record of any group, so the name alone decides.
  if (!group) return true;
  if (h->group_hash != group_hash) return false;
  // Equal hashes of 0 match without comparing texts, which lets a record without a group text be
  // found; any other hash needs a stored group text that is equal byte for byte.
  return h->group_hash == 0 || (h->group && std::strcmp(h->group, group) == 0);
}

// Hands out the address of the count, not its value, because res_mark and res_release write
// through it. Any index not listed falls to the cameras.
int32_t* pool_count(int pool) {
  ResourceRegistry& r = g_registry;
  switch (pool) {
    case RES_POOL_GROUPS:
      return &r.groups.count;
    case RES_POOL_TEXTURES:
      return &r.textures.count;
    case RES_POOL_IMAGES:
      return &r.images.count;
    case RES_POOL_DEPTHS:
      return &r.depths.count;
    case RES_POOL_MODELS:
      return &r.models.count;
    case RES_POOL_SUBSETS:
      return &r.subsets.count;
    case RES_POOL_BONES:
      return &r.bones.count;
    case RES_POOL_SKELETONS:
      return &r.skeletons.count;
    case RES_POOL_MOTIONS:
      return &r.motions.count;
    case RES_POOL_COLLS:
      return &r.colls.count;
    case RES_POOL_HITS:
      return &r.hits.count;
    default:
      return &r.cameras.count;
  }
}

void free_entry(int pool, ResourceId id) {
  switch (pool) {
    case RES_POOL_GROUPS:
      res_free_group(id);
      break;
    case RES_POOL_TEXTURES:
      tex_free(id);
      break;
    case RES_POOL_IMAGES:
      tex_image_free(id);
      break;
    case RES_POOL_DEPTHS:
      tex_depth_free(id);
      break;
    case RES_POOL_MODELS:
      mdl_free(id);
      break;
    case RES_POOL_SKELETONS:
      mdl_skeleton_free(id);
      break;
    case RES_POOL_MOTIONS:
      mdl_motion_free(id);
      break;
    case RES_POOL_COLLS:
      mdl_coll_free(id);
      break;
    case RES_POOL_HITS:
      mdl_hits_free(id);
      break;
    case RES_POOL_CAMERAS:
      mdl_camera_free(id);
      break;
    default:
      break;  // subsets and bone slots belong to the models
  }
}

// Looks up each id from 1 to the count and discards the record; the result is just the count.
template <class R>
int32_t walk(const Pool<R>& pool) {
  for (ResourceId id = 1; id <= pool.count; ++id) (void)res_pool_record(pool, id);
  return pool.count;
}

}  // namespace

// ---- arenas ----

const char* arena_put_text(Arena* arena, const char* text) {
  if (!arena->start || !text) return nullptr;
  size_t len = std::strlen(text);
  const char* result = nullptr;
  // The room is strict: text plus NUL must be smaller than what is left, so the last byte of the
  // arena stays unused. In an empty arena of 128 bytes a text of 126 characters fits (127 < 128)
  // and one of 127 does not; a one-byte arena takes no text at all.
  size_t room = static_cast<size_t>(arena->start + arena->size - arena->cursor);
  if (len + 1 < room) {
    std::memcpy(arena->cursor, text, len + 1);
    result = reinterpret_cast<const char*>(arena->cursor);
    arena->cursor += len + 1;
  }
  arena_note_peak(arena);
  return result;
}

void* arena_put_data(Arena* arena, const void* bytes, size_t size) {
  if (!arena->start) return nullptr;
  uintptr_t base = reinterpret_cast<uintptr_t>(arena->start);
  uintptr_t block = align4(reinterpret_cast<uintptr_t>(arena->cursor));
  uintptr_t end = base + static_cast<uintptr_t>(arena->size);
  void* result = nullptr;
  // block < end has to be tested first: the aligned cursor may already lie past the end, and the
  // unsigned end - block would then wrap to a huge room.
  if (block < end && size < end - block) {
    uint8_t* p = arena->start + (block - base);
    // A size of 0 copies nothing but still returns a non-null block.
    if (size) std::memcpy(p, bytes, size);
    arena->cursor = arena->start + (align4(block + size) - base);
    // Rounding up can overshoot the end. In an arena of 11 bytes a 10-byte block fits, its end
    // rounds to 12 and the cursor is pulled back to 11.
    if (arena->cursor > arena->start + arena->size) arena->cursor = arena->start + arena->size;
    result = p;
  }
  arena_note_peak(arena);
  return result;
}

// Moves the cursor back to p, which drops p's block and everything stored after it; frees must
// therefore run newest first. A null pointer or one outside the arena changes nothing, and
// peak_use keeps its high mark.
void arena_rollback(Arena* arena, const void* p) {
  const uint8_t* q = static_cast<const uint8_t*>(p);
  if (!q || !arena->start) return;
  if (q >= arena->start && q < arena->start + arena->size) arena->cursor = const_cast<uint8_t*>(q);
}

// Arenas come zeroed from the system, a large one on huge pages where the
// system has them: a query through a large payload (a collision mesh of
// many megabytes) reads a few records anywhere in it, and with small pages
// each would first wait for its page's address translation.
void arena_alloc(Arena* arena, int32_t size) {
  arena->start = size > 0 ? static_cast<uint8_t*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(size),
                                                               MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))
                          : nullptr;
  // A failed allocation is recorded as size 0 with a null start, which the put functions answer
  // with null.
  arena->size = arena->start ? size : 0;
  arena->cursor = arena->start;
  arena->peak_use = 0;
}

void arena_free(Arena* arena) {
  // MEM_RELEASE requires a size of 0 and the base address that VirtualAlloc returned, so start
  // must never be moved.
  if (arena->start) VirtualFree(arena->start, 0, MEM_RELEASE);
  *arena = {};
}

// ---- shared pool rules ----

ResourceId res_find_in(const void* records, size_t stride, int32_t count, const char* group,
                       const char* name) {
  if (!records || !name) return 0;
  uint32_t gh = name_hash(group);
  uint32_t nh = name_hash(name);
  // Steps by the record size and reads each record through its leading ResourceHeader, so the
  // header must stay the first member of every record type searched this way. With duplicates the
  // lowest id wins.
  const uint8_t* p = static_cast<const uint8_t*>(records);
  for (int32_t i = 0; i < count; ++i, p += stride) {
    if (header_matches(reinterpret_cast<const ResourceHeader*>(p), group, gh, name, nh)) return res_id_of(i);
  }
  return 0;
}

void res_fill_header(ResourceHeader* header, const char* group, Arena* names, const char* name) {
  // The group pointer is kept, not copied, so its text must outlive the record; only the name goes
  // into the arena.
  header->group = group;
  header->group_hash = name_hash(group);
  header->name = names ? arena_put_text(names, name) : nullptr;
  // Hashes the stored copy, not the argument, so text and hash agree. A name that did not fit
  // leaves null here, and header_matches then never finds the record; it stays reachable by id.
  header->name_hash = name_hash(header->name);
}

// ---- life cycle ----

namespace {
RegistryBootHook g_boot_hook = nullptr;
}  // namespace

void res_set_boot_hook(RegistryBootHook hook) {
  g_boot_hook = hook;
}

void res_init() {
  RegistryCapacities caps = kRegistryCapacities;
  if (g_boot_hook) g_boot_hook(&caps);
  res_init_with(caps);
}

void res_init_with(const RegistryCapacities& caps) {
  ResourceRegistry& r = g_registry;
  // Overwrites every pool and arena pointer without freeing it, so a running registry must go
  // through res_shutdown before it is brought up again.
  std::memset(&r, 0, sizeof r);
  res_pool_alloc(&r.groups, caps.groups);
  arena_alloc(&r.group_names, caps.group_names);
  tex_pools_alloc(caps);
  mdl_pools_alloc(caps);
  xfs_reset();
  mlist_reset();
  // Marked before the built-in textures are made, so that the release in res_shutdown covers them
  // as well.
  res_mark(&r.own_mark);
  for (int i = 0; i < 6; ++i) {
    ResourceId id = tex_create("disp", kBuiltins[i].name, 1, 1, 0);
    // A built-in that could not be created is not written to and leaves 0 in its slot.
    if (id) tex_write_pixels(id, 0, 0, 1, 1, &kBuiltins[i].colour);
    r.builtin_ids[i] = id;
  }
}

void res_shutdown() {
  ResourceRegistry& r = g_registry;
  res_release(&r.own_mark);
  // These loops take whatever the release left, highest id first. They must come before the pools
  // are freed, since the entries live in that memory.
  for (ResourceId id = r.depths.count; id >= 1; --id) tex_depth_free(id);
  for (ResourceId id = r.textures.count; id >= 1; --id) tex_free(id);
  for (ResourceId id = r.models.count; id >= 1; --id) mdl_free(id);
  mdl_pools_free();
  tex_pools_free();
  arena_free(&r.group_names);
  res_pool_free(&r.groups);
}

// ---- ids and marks ----

ResourceId res_id_of(int32_t index) {
  return index + 1;
}

// Inverse of res_id_of with a range check: for a count of 3, id 3 gives index 2, while 0 and 4
// give -1.
int32_t res_index_of(ResourceId id, int32_t count) {
  return (id >= 1 && id <= count) ? id - 1 : -1;
}

int res_mark(PoolMark* mark) {
  if (!mark) return 0;
  mark->valid = 1;
  for (int p = 0; p < RES_POOL_COUNT; ++p) {
    int32_t* count = pool_count(p);
    // A negative count is corrected in the pool itself, not just in the mark.
    if (*count < 0) *count = 0;
    mark->counts[p] = *count;
  }
  return 0;
}

// Frees what was added since the mark. With 6 textures marked and 9 live, ids 9, 8 and 7 are freed
// and the count becomes 6. A null mark frees nothing, but the loader is reset either way.
void res_release(PoolMark* mark) {
  if (mark) {
    mark->valid = 0;
    for (int p = 0; p < RES_POOL_COUNT; ++p) {
      int32_t* count = pool_count(p);
      int32_t keep = mark->counts[p];
      // A pool at or below its marked count is left alone, so releasing an older mark after a
      // newer one, or the same one twice, does no harm here.
      if (*count <= keep) continue;
      // The count is set only after the loop, so each id still lies inside the pool while it is
      // freed.
      for (int32_t i = *count - 1; i >= keep && i >= 0; --i) free_entry(p, res_id_of(i));
      *count = keep < 0 ? 0 : keep;
    }
  }
  ldr_reset();
}

// ---- groups ----

const char* res_group_intern_text(const char* text) {
  return arena_put_text(&g_registry.group_names, text);
}

void res_group_text_rollback(const char* text) {
  arena_rollback(&g_registry.group_names, text);
}

ResourceId res_find_group(const char* text) {
  Pool<GroupEntry>& g = g_registry.groups;
  if (!text || !g.records) return 0;
  uint32_t h = name_hash(text);
  for (int32_t i = 0; i < g.count; ++i) {
    const GroupEntry& e = g.records[i];
    if (e.name && e.hash == h && std::strcmp(e.name, text) == 0) return res_id_of(i);
  }
  return 0;
}

const char* res_intern_group(const char* text) {
  Pool<GroupEntry>& g = g_registry.groups;
  // Looking first gives equal texts one shared pointer, and known groups are still found when the
  // pool is full.
  if (ResourceId id = res_find_group(text)) return g.records[id - 1].name;
  if (!text) return nullptr;
  // Tested before the text is stored, so a full pool uses up no arena bytes.
  if (g.count >= g.capacity) return nullptr;
  // A text that does not fit the arena interns nothing: an entry without a
  // text could never be found again and would only use up the pool.
  const char* stored = res_group_intern_text(text);
  if (!stored) return nullptr;
  GroupEntry& e = g.records[g.count++];
  e.name = stored;
  e.hash = name_hash(stored);
  res_pool_peak(&g);
  return stored;
}

// Cuts the text arena back to this entry's text and clears the entry, whose null name makes
// res_find_group skip it. The count is not lowered here; res_release does that.
void res_free_group(ResourceId id) {
  GroupEntry* e = res_pool_record(g_registry.groups, id);
  if (!e) return;
  res_group_text_rollback(e->name);
  *e = {};
}

const GroupEntry* res_group_record(ResourceId id) {
  return res_pool_record(g_registry.groups, id);
}

int32_t res_group_count() {
  return g_registry.groups.count;
}

// ---- finds ----

ResourceId res_find_texture(const char* group, const char* name) {
  return res_find_pool(g_registry.textures, group, name);
}
ResourceId res_find_image(const char* group, const char* name) {
  return res_find_pool(g_registry.images, group, name);
}
ResourceId res_find_depth(const char* group, const char* name) {
  return res_find_pool(g_registry.depths, group, name);
}
ResourceId res_find_model(const char* group, const char* name) {
  return res_find_pool(g_registry.models, group, name);
}
ResourceId res_find_skeleton(const char* group, const char* name) {
  return res_find_pool(g_registry.skeletons, group, name);
}
ResourceId res_find_motion(const char* group, const char* name) {
  return res_find_pool(g_registry.motions, group, name);
}
ResourceId res_find_coll(const char* group, const char* name) {
  return res_find_pool(g_registry.colls, group, name);
}
ResourceId res_find_hits(const char* group, const char* name) {
  return res_find_pool(g_registry.hits, group, name);
}
ResourceId res_find_camera(const char* group, const char* name) {
  return res_find_pool(g_registry.cameras, group, name);
}

// ---- getters ----

#define RES_GETTERS(prefix, Record, pool)             \
  int32_t res_##prefix##_count() {                    \
    return g_registry.pool.count;                     \
  }                                                   \
  Record* res_##prefix##_record(ResourceId id) {      \
    return res_pool_record(g_registry.pool, id);      \
  }                                                   \
  const char* res_##prefix##_name(ResourceId id) {    \
    Record* r = res_pool_record(g_registry.pool, id); \
    return r ? r->header.name : nullptr;              \
  }                                                   \
  const char* res_##prefix##_group(ResourceId id) {   \
    Record* r = res_pool_record(g_registry.pool, id); \
    return r ? r->header.group : nullptr;             \
  }

// Each line defines count, record, name and group getters for one pool. The record type needs a
// member called header, which is why groups are served by functions of their own. A null name
// means either a bad id or a name that was not stored.
RES_GETTERS(texture, TextureRecord, textures)
RES_GETTERS(image, AtlasImage, images)
RES_GETTERS(depth, DepthRecord, depths)
RES_GETTERS(model, ModelRecord, models)
RES_GETTERS(skeleton, SkeletonRecord, skeletons)
RES_GETTERS(motion, MotionRecord, motions)
RES_GETTERS(coll, CollisionMeshRecord, colls)
RES_GETTERS(hits, HitSphereSet, hits)
RES_GETTERS(camera, CameraPathRecord, cameras)
#undef RES_GETTERS

TextureObject* res_texture_object(ResourceId id) {
  // The result points into the pool record itself, so it is valid only as long as that record is.
  TextureRecord* r = res_texture_record(id);
  return r ? &r->texture : nullptr;
}

DepthSurface* res_depth_object(ResourceId id) {
  DepthRecord* r = res_depth_record(id);
  return r ? &r->surface : nullptr;
}

// ---- statistics and walks ----

int64_t res_texture_bytes() {
  return g_registry.texture_bytes;
}
int32_t res_model_bytes() {
  return g_registry.model_bytes;
}
int32_t res_walk_models() {
  return walk(g_registry.models);
}
int32_t res_walk_textures() {
  return walk(g_registry.textures);
}
int32_t res_walk_images() {
  return walk(g_registry.images);
}
int32_t res_walk_skeletons() {
  return walk(g_registry.skeletons);
}
int32_t res_walk_motions() {
  return walk(g_registry.motions);
}
int32_t res_walk_colls() {
  return walk(g_registry.colls);
}
int32_t res_walk_hits() {
  return walk(g_registry.hits);
}
int32_t res_walk_cameras() {
  return walk(g_registry.cameras);
}
void res_debug_hook() {}
