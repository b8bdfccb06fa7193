// Drawing: the fixed-function pipeline from vertex memory to pixels.
#include "compat/d3d9/d3d9_internal.h"

namespace d3d9sw {

HRESULT Device::draw(D3DPRIMITIVETYPE, UINT, const uint8_t*, UINT, UINT, const void*, bool, INT) {
  if (!in_scene) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

}  // namespace d3d9sw
