#pragma once
// Resource-set requests with their optional companion set, and lookups of
// models and collision meshes under the optional "CM_" prefix.
// Prefixes: gt_ (also in game_services.h).
#include <cstdint>

#include "resources/registry.h"

int gt_queue_resource_set(const char* name, int32_t parameter);
int gt_queue_resource_sets(const char* const* names, int count);
ResourceId gt_find_model(const char* group, const char* name, int prefixed);
ResourceId gt_find_coll(const char* group, const char* name, int prefixed);
ResourceId gt_find_model_plain(const char* group, const char* name);
ResourceId gt_find_coll_plain(const char* group, const char* name);
ResourceId gt_find_texture(const char* group, const char* name);
void gt_set_textures_clamp(const char* group, const char* const* names, int count);
