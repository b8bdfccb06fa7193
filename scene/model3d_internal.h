/*
 * Holds the state that the 3D pass and the model draws share: class ids, the current pass with its
 * overrides and counters, and a fixed pool of attachments linked into a free and a used list.
 */
#pragma once
// The 3D core's records, read directly by the model draws of this folder.
#include <cstdint>

#include "scene/model3d.h"

struct Render3DContext {
  int32_t static_class;
  int32_t meshlist_class;
  int32_t anim_class;
  int32_t custom_class;
  int32_t pass;
  int32_t cull_override;
  int32_t fog_override;
  int32_t alpha_test_pass;
  int32_t premultiplied;
  int32_t first_stage_only;
  int32_t shadow_pass;
  int32_t mirror_pass;
  int32_t draw_calls;
  int32_t custom_batches;
  int32_t primitives;
};
static_assert(sizeof(Render3DContext) == 15 * 4);

struct AttachmentPool {
  Attachment nodes[R3D_ATTACHMENT_COUNT];
  Attachment* used;
  Attachment* free;
  int32_t used_count;
};

extern Render3DContext g_r3d;
extern AttachmentPool g_r3d_attachments;
