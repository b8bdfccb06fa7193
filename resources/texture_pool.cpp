/*
 * Creates, finds, resizes and frees the registry's textures, atlas images and depth surfaces. A
 * create call interns the group, answers an existing entry of the same name, and otherwise takes
 * the next slot of the pool; the id it returns is the count after that, so ids start at 1 and 0
 * means failure. Pools, name arenas and the byte total live in g_registry, and texture_bytes must
 * rise and fall by the same sizes. An atlas image holds a texture's id, so its texture is created
 * first. After a device loss, tex_on_device_lost runs before tex_on_device_reset.
 */
#include "resources/texture_pool.h"

#include <cstring>

#include "resources/names.h"
#include "resources/registry_internal.h"

namespace {

constexpr int kBaseNameSize = 256;

// In 64 bits: an 8192 x 8192 texture at 32 bits is 2^31 bits, past what the
// 32-bit product holds.
int64_t texture_size(const TextureObject& t, bool with_mips) {
  // The first cast widens the whole product. A mip chain is counted as three eighths on top: 256 x
  // 256 at 32 bits is 262144 bytes, and 360448 with mips.
  int64_t d = static_cast<int64_t>(t.width) * t.height * t.bits / 8;
  return with_mips ? d + d * 3 / 8 : d;
}

int64_t depth_size(const DepthSurface& s) {
  return static_cast<int64_t>(s.width) * s.height * s.bits / 8;
}

bool has_mips(const TextureObject& t) {
  return (t.flags & TEX_FLAG_MIP) != 0;
}

// The create steps every texture creation shares; `build` makes the device
// object. `name` is the entry name as it is to be stored and found.
template <class Build>
ResourceId texture_entry(const char* group, const char* name, bool mip_size, Build build) {
  ResourceRegistry& r = g_registry;
  const char* g = res_intern_group(group);
  // A texture of this group and name is returned as it stands: build does not run, and the size or
  // format asked for now has no effect.
  if (ResourceId found = res_find_pool(r.textures, g, name)) return found;
  if (r.textures.count >= r.textures.capacity) return 0;
  TextureRecord* rec = &r.textures.records[r.textures.count++];
  *rec = {};
  // The name is stored only after the device object exists, so a failed build has just the slot to
  // give back and leaves no name behind in the arena.
  if (!build(&rec->texture)) {
    *rec = {};
    --r.textures.count;
    return 0;
  }
  res_fill_header(&rec->header, g, &r.texture_names, name);
  rec->object = &rec->texture.width;
  // Comes after the header is filled because it works from the stored name.
  name_apply_clamp(&rec->texture, rec->header.name);
  r.texture_bytes += texture_size(rec->texture, mip_size);
  res_pool_peak(&r.textures);
  return r.textures.count;
}

// The create steps of an atlas image; *created tells a new entry from an
// existing one (whose values stay as they are).
ResourceId image_entry(const char* group, const char* name, bool* created, const char* texture_name) {
  ResourceRegistry& r = g_registry;
  char base[kBaseNameSize];
  *created = false;
  if (!name_base(base, name)) return 0;
  const char* g = res_intern_group(group);
  if (ResourceId found = res_find_pool(r.images, g, base)) return found;
  if (r.images.count >= r.images.capacity) return 0;
  AtlasImage* rec = &r.images.records[r.images.count++];
  *rec = {};
  res_fill_header(&rec->header, g, &r.image_names, base);
  // The texture is looked up in the image's own group. When it is not found the image is still
  // created, with texture 0.
  if (texture_name) {
    char tex_base[kBaseNameSize];
    if (name_base(tex_base, texture_name)) rec->texture = res_find_texture(g, tex_base);
  }
  res_pool_peak(&r.images);
  *created = true;
  return r.images.count;
}

// A texture a rectangle in pixels can be measured against: valid and not empty.
const TextureObject* measurable(ResourceId texture) {
  const TextureObject* t = res_texture_object(texture);
  return (t && t->width > 0 && t->height > 0) ? t : nullptr;
}

// Pixels become fractions of the texture: x = 64 and w = 32 on a width of 256 give u = 0.25 and du
// = 0.125. The division needs a size above 0, which measurable has checked.
void set_rect(AtlasImage* img, const TextureObject& t, ResourceId texture, int x, int y, int w, int h) {
  float tw = static_cast<float>(t.width), th = static_cast<float>(t.height);
  img->texture = texture;
  img->u = static_cast<float>(x) / tw;
  img->v = static_cast<float>(y) / th;
  img->du = static_cast<float>(w) / tw;
  img->dv = static_cast<float>(h) / th;
}

}  // namespace

void tex_pools_alloc(const RegistryCapacities& caps) {
  ResourceRegistry& r = g_registry;
  res_pool_alloc(&r.textures, caps.textures);
  arena_alloc(&r.texture_names, caps.texture_names);
  res_pool_alloc(&r.images, caps.images);
  arena_alloc(&r.image_names, caps.image_names);
  res_pool_alloc(&r.depths, caps.depths);
  arena_alloc(&r.depth_names, caps.depth_names);
}

// Releases in the exact reverse of the order in tex_pools_alloc; keep the two in step when adding
// a pool.
void tex_pools_free() {
  ResourceRegistry& r = g_registry;
  arena_free(&r.depth_names);
  res_pool_free(&r.depths);
  arena_free(&r.image_names);
  res_pool_free(&r.images);
  arena_free(&r.texture_names);
  res_pool_free(&r.textures);
}

// ---- creation ----

ResourceId tex_create(const char* group, const char* name, int width, int height, int format_index) {
  return texture_entry(group, name, false, [&](TextureObject* t) {
    return gres_create_texture(t, gfx_format_from_index(format_index), width, height);
  });
}

ResourceId tex_create_target(const char* group, const char* name, int width, int height, int format_index) {
  return texture_entry(group, name, false, [&](TextureObject* t) {
    return gres_create_target(t, gfx_format_from_index(format_index), width, height);
  });
}

ResourceId tex_load_memory(const char* group, const char* source_name, const void* bytes, size_t size,
                           int mip) {
  char base[kBaseNameSize];
  // A name cut to fit could stand for another file: refused.
  if (!name_base(base, source_name)) return 0;
  // The same mip choice goes to the loader and to the byte total, so that the total includes the
  // chain that was asked for.
  return texture_entry(group, base, mip != 0, [&](TextureObject* t) {
    return gres_load_texture_memory(t, bytes, size, mip ? 1u : 0u);
  });
}

ResourceId tex_load_file(const char* group, const char* path, int mip) {
  char base[kBaseNameSize];
  if (!name_base(base, path)) return 0;
  return texture_entry(group, base, mip != 0, [&](TextureObject* t) {
    return path && gres_load_texture_file(t, path, mip ? 1u : 0u);
  });
}

// ---- pixels and addressing ----

bool tex_write_pixels(ResourceId id, int x, int y, int w, int h, const void* pixels) {
  TextureObject* t = res_texture_object(id);
  return t && gres_write_pixels(t, x, y, w, h, pixels);
}

bool tex_write_rgb(ResourceId id, int x, int y, int w, int h, const void* pixels, int bytes_per_pixel) {
  TextureObject* t = res_texture_object(id);
  return t && gres_write_rgb(t, x, y, w, h, pixels, bytes_per_pixel);
}

uint32_t tex_read_pixel(ResourceId id, int x, int y) {
  TextureObject* t = res_texture_object(id);
  return t ? gres_read_pixel(t, x, y) : 0;
}

bool tex_set_address(ResourceId id, int u_index, int v_index) {
  TextureObject* t = res_texture_object(id);
  if (!t) return false;
  // Bits 1 to 6 hold two 3-bit address modes and are replaced together; bits 0 and 7 keep their
  // values. An index above 7 is cut to its low three bits, so 9 acts as 1.
  t->flags = static_cast<uint8_t>((t->flags & ~0x7Eu) | ((u_index & 7) << TEX_FLAG_ADDRESS_U_SHIFT) |
                                  ((v_index & 7) << TEX_FLAG_ADDRESS_V_SHIFT));
  return true;
}

// ---- re-sizing and freeing ----

void tex_resize(ResourceId id, int width, int height, int format_index) {
  ResourceRegistry& r = g_registry;
  TextureRecord* rec = res_texture_record(id);
  if (!rec) return;
  // The size is read from the texture itself, so it must leave the total before the release.
  if (rec->object) r.texture_bytes -= texture_size(rec->texture, has_mips(rec->texture));
  uint8_t target = rec->texture.render_target;
  gres_release_texture(&rec->texture);
  // Carried over the release, so that this call and later ones know whether to build a target or a
  // plain texture again.
  rec->texture.render_target = target;
  // A size of 0 or less only releases: the id and the name stay valid for a later resize.
  if (width <= 0 || height <= 0) return;
  D3DFORMAT format = gfx_format_from_index(format_index);
  bool ok = target ? gres_create_target(&rec->texture, format, width, height)
                   : gres_create_texture(&rec->texture, format, width, height);
  if (!ok) {
    rec->texture.render_target = target;
    return;
  }
  name_apply_clamp(&rec->texture, rec->header.name);
  // Counted without a chain, since neither create call above was asked for mips.
  r.texture_bytes += texture_size(rec->texture, false);
  res_pool_peak(&r.textures);
}

namespace {
bool rename_in_place(ResourceHeader* header, const char* name, size_t room) {
  if (!header || !header->name || !name) return false;
  const size_t length = std::strlen(name);
  // The terminator needs a byte too: a room of 8 takes at most 7 characters. A longer name would
  // run into the next one in the arena.
  if (length + 1 > room) return false;
  // The name lives in the registry's own arena; the header only lends it out
  // as const.
  std::memcpy(const_cast<char*>(header->name), name, length + 1);
  // The hash belongs to the text, so it is renewed with it; a lookup that compares hashes would
  // otherwise miss the new name.
  header->name_hash = name_hash(header->name);
  return true;
}
}  // namespace

bool tex_rename(ResourceId id, const char* name, size_t room) {
  TextureRecord* rec = res_texture_record(id);
  return rec && rename_in_place(&rec->header, name, room);
}

bool tex_image_rename(ResourceId id, const char* name, size_t room) {
  AtlasImage* img = res_image_record(id);
  return img && rename_in_place(&img->header, name, room);
}

void tex_free(ResourceId id) {
  ResourceRegistry& r = g_registry;
  TextureRecord* rec = res_texture_record(id);
  if (!rec) return;
  if (rec->object) r.texture_bytes -= texture_size(rec->texture, has_mips(rec->texture));
  // The rollback needs the name pointer, so it runs before the header is wiped. The slot itself
  // stays in the pool and count is not lowered, so the ids of later textures remain right.
  arena_rollback(&r.texture_names, rec->header.name);
  gres_release_texture(&rec->texture);
  rec->header = {};
  rec->object = nullptr;
}

// ---- atlas images ----

ResourceId tex_image_create(const char* group, const char* name, float u, float v, float du, float dv,
                            const char* texture_name) {
  bool created;
  ResourceId id = image_entry(group, name, &created, texture_name);
  // An image that already existed keeps its rectangle; the arguments count only for a new one.
  if (created) {
    AtlasImage* img = res_image_record(id);
    img->u = u;
    img->v = v;
    img->du = du;
    img->dv = dv;
  }
  return id;
}

ResourceId tex_image_create_px(const char* group, const char* name, int x, int y, int w, int h,
                               ResourceId texture) {
  // A texture without a size would give infinite coordinates: refused as invalid.
  const TextureObject* t = measurable(texture);
  if (!t) return 0;
  bool created;
  ResourceId id = image_entry(group, name, &created, nullptr);
  if (created) set_rect(res_image_record(id), *t, texture, x, y, w, h);
  return id;
}

void tex_image_set_rect(ResourceId image, int x, int y, int w, int h, ResourceId texture) {
  AtlasImage* img = res_image_record(image);
  if (!img) return;
  if (const TextureObject* t = measurable(texture)) {
    set_rect(img, *t, texture, x, y, w, h);
  } else {
    // Without a usable texture the image keeps its id and name but is emptied: no texture and a
    // zero rectangle.
    img->texture = 0;
    img->u = img->v = img->du = img->dv = 0.0f;
  }
}

void tex_image_free(ResourceId id) {
  AtlasImage* img = res_image_record(id);
  if (!img) return;
  arena_rollback(&g_registry.image_names, img->header.name);
  *img = {};
}

// ---- depth surfaces ----

ResourceId tex_depth_create(const char* group, const char* name, int width, int height,
                            int depth_format_index) {
  ResourceRegistry& r = g_registry;
  char base[kBaseNameSize];
  if (!name_base(base, name)) return 0;
  const char* g = res_intern_group(group);
  if (ResourceId found = res_find_pool(r.depths, g, base)) return found;
  if (r.depths.count >= r.depths.capacity) return 0;
  DepthRecord* rec = &r.depths.records[r.depths.count++];
  *rec = {};
  if (!gres_create_depth(&rec->surface, gfx_depth_format(depth_format_index), width, height)) {
    *rec = {};
    --r.depths.count;
    return 0;
  }
  res_fill_header(&rec->header, g, &r.depth_names, base);
  r.texture_bytes += depth_size(rec->surface);
  res_pool_peak(&r.depths);
  return r.depths.count;
}

void tex_depth_resize(ResourceId id, int width, int height, int depth_format_index) {
  ResourceRegistry& r = g_registry;
  DepthRecord* rec = res_depth_record(id);
  if (!rec) return;
  r.texture_bytes -= depth_size(rec->surface);
  gres_release_depth(&rec->surface);
  if (width <= 0 || height <= 0) return;
  if (!gres_create_depth(&rec->surface, gfx_depth_format(depth_format_index), width, height)) return;
  r.texture_bytes += depth_size(rec->surface);
  res_pool_peak(&r.depths);
}

void tex_depth_free(ResourceId id) {
  ResourceRegistry& r = g_registry;
  DepthRecord* rec = res_depth_record(id);
  if (!rec) return;
  r.texture_bytes -= depth_size(rec->surface);
  arena_rollback(&r.depth_names, rec->header.name);
  gres_release_depth(&rec->surface);
}

// ---- built-ins ----

ResourceId tex_white() {
  // These six accessors share the order of builtin_ids, slots 0 to 5; whatever fills the array has
  // to keep it.
  return g_registry.builtin_ids[0];
}
ResourceId tex_black() {
  return g_registry.builtin_ids[1];
}
ResourceId tex_green() {
  return g_registry.builtin_ids[2];
}
ResourceId tex_cyan() {
  return g_registry.builtin_ids[3];
}
ResourceId tex_magenta() {
  return g_registry.builtin_ids[4];
}
ResourceId tex_flat_normal() {
  return g_registry.builtin_ids[5];
}

// ---- device loss ----

void tex_on_device_lost() {
  ResourceRegistry& r = g_registry;
  gres_on_lost();
  for (int32_t i = r.textures.count - 1; i >= 0; --i) gres_target_on_lost(&r.textures.records[i].texture);
  // Only the device pointer is released; width, height and bits stay in the record, so the byte
  // total needs no change and the reset has the values to build from.
  for (int32_t i = r.depths.count - 1; i >= 0; --i) gres_release_com(&r.depths.records[i].surface.surface);
}

void tex_on_device_reset() {
  ResourceRegistry& r = g_registry;
  gres_on_reset();
  for (int32_t i = r.textures.count - 1; i >= 0; --i) gres_target_on_reset(&r.textures.records[i].texture);
  for (int32_t i = r.depths.count - 1; i >= 0; --i) gres_depth_on_reset(&r.depths.records[i].surface);
}
