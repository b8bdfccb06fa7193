// Fast spans for the common 2D draws.
#include "compat/d3d9/d3d9_fast.h"

namespace d3d9sw {

bool fast_setup(const DrawSetup&, const ScreenVertex&, const ScreenVertex&, const ScreenVertex&,
                FastTriangle&) {
  return false;
}

void fast_span(const DrawSetup&, const FastTriangle&, int, int, int) {}

}  // namespace d3d9sw
