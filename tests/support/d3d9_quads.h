#pragma once
// Screen quads drawn through the software device as the engine's 2D draws
// send them: FVF XYZRHW | DIFFUSE | TEX2 vertices, indexed quad lists.
#include <vector>

#include "compat/d3d9/d3d9.h"

struct QuadVertex {
  float x, y, z, rhw;
  D3DCOLOR colour;
  float u0, v0, u1, v1;
};
static_assert(sizeof(QuadVertex) == 36);
constexpr DWORD kQuadFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2;

// Corners (x0, y0)-(x1, y1), texture coordinates (u0, v0)-(u1, v1) on both
// sets; the engine's index order 0, 1, 2, 3, 2, 1.
inline HRESULT draw_quad(IDirect3DDevice9* d, float x0, float y0, float x1, float y1, D3DCOLOR c,
                         float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
  QuadVertex v[4] = {{x0, y0, 0, 1, c, u0, v0, u0, v0},
                     {x1, y0, 0, 1, c, u1, v0, u1, v0},
                     {x0, y1, 0, 1, c, u0, v1, u0, v1},
                     {x1, y1, 0, 1, c, u1, v1, u1, v1}};
  static const WORD idx[6] = {0, 1, 2, 3, 2, 1};
  return d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx, D3DFMT_INDEX16, v, sizeof(QuadVertex));
}
