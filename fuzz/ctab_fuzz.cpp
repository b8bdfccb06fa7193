// Fuzz entry of the constant-table reader: any CTAB data either reads into a
// table whose every constant, element and member can be described and set,
// or is refused, without touching memory outside the input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compat/d3d9/d3d9_test_hooks.h"
#include "compat/d3dx9/constant_table.h"

namespace {

IDirect3DDevice9* device() {
  static IDirect3DDevice9* d = d3d9_test_create_device(16, 16);
  return d;
}

// Describes and sets the constant and a few of its parts, two levels down.
void exercise(ID3DXConstantTable* t, D3DXHANDLE h, int depth) {
  if (!h) return;
  D3DXCONSTANT_DESC d;
  UINT n = 1;
  if (t->GetConstantDesc(h, &d, &n) != D3D_OK) __builtin_trap();
  t->GetSamplerIndex(h);
  static float values[4096 * 4];
  static D3DXMATRIX matrices[64];
  t->SetFloatArray(device(), h, values, 4096 * 4);
  t->SetValue(device(), h, values, sizeof values);
  t->SetMatrixArray(device(), h, matrices, 64);
  t->SetVectorArray(device(), h, reinterpret_cast<const D3DXVECTOR4*>(values), 4096);
  t->SetInt(device(), h, 3);
  if (depth >= 2) return;
  for (UINT i = 0; i < 3; ++i) {
    exercise(t, t->GetConstantElement(h, i), depth + 1);
    exercise(t, t->GetConstant(h, i), depth + 1);
  }
  if (d.Elements > 1) exercise(t, t->GetConstantElement(h, d.Elements - 1), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ID3DXConstantTable* t = nullptr;
  const HRESULT hr = d3dx_constant_table_create(data, size, &t);
  if (FAILED(hr)) {
    if (t) __builtin_trap();
    return 0;
  }
  D3DXCONSTANTTABLE_DESC desc;
  t->GetDesc(&desc);
  if (std::strlen(desc.Creator) >= size) __builtin_trap();
  for (UINT i = 0; i < desc.Constants && i < 64; ++i) exercise(t, t->GetConstant(nullptr, i), 0);
  t->SetDefaults(device());
  t->Release();
  return 0;
}
