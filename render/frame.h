#pragma once
// Frame render sequence and the screen target "tgt".
// Prefixes: gfx_ (also in capture.h, display.h, states.h, texture.h, vertex_arrays.h); tgt_.
#include "resources/registry.h"

// The screen target: layers 10 to 39 are drawn into it, then it is shown as
// an opaque full-screen sprite on layer 7 of the back buffer.
struct ScreenTarget {
  PoolMark mark;       // taken just before the target texture is created
  ResourceId texture;  // group "tgt", name "1"
};

// Layers of the main frame.
constexpr int TGT_LAYER_FIRST = 10;
constexpr int TGT_LAYER_LAST = 39;
constexpr int TGT_SPRITE_LAYER = 7;
constexpr int FRAME_BACK_LAYER_FIRST = 5;
constexpr int FRAME_BACK_LAYER_LAST = 9;

// Both words are passed through by the hand-off and not read.
void gfx_render_frame(int frame, int reserved);

int tgt_init();
void tgt_term();
void tgt_reset();
void tgt_queue_sprite();
void tgt_render();
void tgt_pre_hook();
void tgt_post_hook();
ResourceId tgt_texture();
