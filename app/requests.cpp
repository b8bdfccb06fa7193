/*
 * Queues named resource sets with the loader and looks up registered resources by group and name.
 * Queuing only hands the names over; the caller has to step the loader, as app_scene_init does,
 * before lookups can rely on the entries.
 */
#include "app/requests.h"

#include <string>

#include "resources/loader.h"
#include "resources/texture_pool.h"

namespace {

// With the prefix asked for, "CM_" plus the name is tried first and the plain name is the
// fallback. The result is 0 when neither exists or an argument is null.
ResourceId find_prefixed(ResourceId (*find)(const char*, const char*), const char* group, const char* name,
                         int prefixed) {
  if (!group || !name) return 0;
  if (prefixed) {
    if (ResourceId id = find(group, ("CM_" + std::string(name)).c_str())) return id;
  }
  return find(group, name);
}

}  // namespace

// For "icon" the companion is "icon_tgh", queued only if it exists. A refused companion lowers the
// result to 0 but does not stop the main set from being queued.
int gt_queue_resource_set(const char* name, int32_t parameter) {
  if (!name) return 0;
  int accepted = 1;
  // The companion set's entries are registered first.
  const std::string companion = std::string(name) + "_tgh";
  if (ldr_bin_exists(companion.c_str())) accepted &= ldr_queue(companion.c_str(), parameter) ? 1 : 0;
  accepted &= ldr_queue(name, parameter) ? 1 : 0;
  return accepted;
}

// Null names are skipped, and the result is 1 even if a set was refused.
int gt_queue_resource_sets(const char* const* names, int count) {
  if (!names || count < 1) return 0;
  for (int i = 0; i < count; ++i) {
    if (names[i]) gt_queue_resource_set(names[i], 0);
  }
  return 1;
}

ResourceId gt_find_model(const char* group, const char* name, int prefixed) {
  return find_prefixed(res_find_model, group, name, prefixed);
}

ResourceId gt_find_coll(const char* group, const char* name, int prefixed) {
  return find_prefixed(res_find_coll, group, name, prefixed);
}

ResourceId gt_find_model_plain(const char* group, const char* name) { return res_find_model(group, name); }
ResourceId gt_find_coll_plain(const char* group, const char* name) { return res_find_coll(group, name); }
ResourceId gt_find_texture(const char* group, const char* name) { return res_find_texture(group, name); }

void gt_set_textures_clamp(const char* group, const char* const* names, int count) {
  if (!names) return;
  for (int i = 0; i < count; ++i) {
    if (ResourceId id = res_find_texture(group, names[i])) tex_set_address(id, 1, 1);
  }
}
