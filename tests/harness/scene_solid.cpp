// The smallest scene: one red 2D triangle drawn every frame on the empty
// screen, so that a dump shows the harness ran the scene it was asked for.
#include "harness.h"
#include "math/types.h"
#include "render/frame.h"
#include "scene/prim2d.h"

namespace {

void init() {}

int32_t update() {
  const Vector2 a{100, 100}, b{300, 100}, c{100, 300};
  p2d_tri_draw(0, &a, 0xFFFF0000, &b, 0xFFFF0000, &c, 0xFFFF0000, FRAME_BACK_LAYER_FIRST);
  return 0;
}

void exit() {}

const HarnessSceneRegistrar reg{{"solid", init, update, exit}};

}  // namespace
