#pragma once
// Texture, atlas-image and depth-surface pools of the registry. The device
// objects are made and released by the renderer's texture functions; these
// pools keep names, groups, ids and the texture memory total.
#include <cstddef>
#include <cstdint>

#include "render/texture.h"
#include "resources/registry.h"

struct TextureRecord {
  ResourceHeader header;
  int32_t* object;  // &texture.width while the record holds a texture, else null
  TextureObject texture;
};

// A named rectangle of a texture, in texture coordinates. Negative sizes
// describe a mirrored or flipped rectangle.
struct AtlasImage {
  ResourceHeader header;
  ResourceId texture;  // 0 when the texture was not found
  float u, v;
  float du, dv;
};

struct DepthRecord {
  ResourceHeader header;
  DepthSurface surface;
};

ResourceId tex_create(const char* group, const char* name, int width, int height, int format_index);
ResourceId tex_create_target(const char* group, const char* name, int width, int height, int format_index);
ResourceId tex_load_memory(const char* group, const char* source_name, const void* bytes, size_t size,
                           int mip);
ResourceId tex_load_file(const char* group, const char* path, int mip);

bool tex_write_pixels(ResourceId id, int x, int y, int w, int h, const void* pixels);
bool tex_write_rgb(ResourceId id, int x, int y, int w, int h, const void* pixels, int bytes_per_pixel);
uint32_t tex_read_pixel(ResourceId id, int x, int y);
bool tex_set_address(ResourceId id, int u_index, int v_index);
void tex_resize(ResourceId id, int width, int height, int format_index);
// Renames a texture or an atlas image in the storage its name already takes,
// so that names keep their arena places and marks and releases are not
// disturbed. room is the size of that storage: the caller created the
// record with a name of room - 1 characters. False, and nothing changes, for
// a bad id or a name that does not fit.
bool tex_rename(ResourceId id, const char* name, size_t room);
bool tex_image_rename(ResourceId id, const char* name, size_t room);
void tex_free(ResourceId id);

ResourceId tex_image_create(const char* group, const char* name, float u, float v, float du, float dv,
                            const char* texture_name);
ResourceId tex_image_create_px(const char* group, const char* name, int x, int y, int w, int h,
                               ResourceId texture);
void tex_image_set_rect(ResourceId image, int x, int y, int w, int h, ResourceId texture);
void tex_image_free(ResourceId id);

ResourceId tex_depth_create(const char* group, const char* name, int width, int height,
                            int depth_format_index);
void tex_depth_resize(ResourceId id, int width, int height, int depth_format_index);
void tex_depth_free(ResourceId id);

// The built-in 1 x 1 textures of group "disp".
ResourceId tex_white();
ResourceId tex_black();
ResourceId tex_green();
ResourceId tex_cyan();
ResourceId tex_magenta();
ResourceId tex_flat_normal();

void tex_on_device_lost();
void tex_on_device_reset();
