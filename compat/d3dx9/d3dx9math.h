#pragma once
// The matrix type and general 4×4 inverse of the extension library stand-in.
//
// D3DXMATRIX is our own record: sixteen floats, row-major (m[r][c], also
// named _11.._44), the same layout as the engine's Matrix4. compat never sees
// the engine's types, so the engine converts by copying the 64 bytes (its
// mtx_inverse does exactly that) rather than by pointer reinterpretation.

struct D3DXMATRIX {
  union {
    struct {
      float _11, _12, _13, _14;
      float _21, _22, _23, _24;
      float _31, _32, _33, _34;
      float _41, _42, _43, _44;
    };
    float m[4][4];
  };
};
static_assert(sizeof(D3DXMATRIX) == 64);

// pOut = pM⁻¹. pDeterminant, when given, receives the determinant. A singular
// matrix (determinant 0, or a reciprocal that is not a finite float) leaves
// pOut untouched and answers null; otherwise answers pOut. pOut may be pM.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* pOut, float* pDeterminant, const D3DXMATRIX* pM);
