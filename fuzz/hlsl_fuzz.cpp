// Fuzz entry of the HLSL compiler: the first byte picks the profile and a
// few flags, the rest is the source. Any input either fails with an error
// text or compiles to a stream the device's own reader accepts, without a
// read outside the input, a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compat/d3d9/d3d9_shader.h"
#include "compat/d3dx9/d3dx9.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool pixel = data[0] & 1;
  DWORD flags = 0;
  if (data[0] & 2) flags |= D3DXSHADER_SKIPOPTIMIZATION;
  if (data[0] & 4) flags |= D3DXSHADER_PACKMATRIX_ROWMAJOR;
  if (data[0] & 8) flags |= D3DXSHADER_PARTIALPRECISION;
  // An exact-size copy, so that the sanitizer sees any read past the text.
  std::vector<char> text(data + 1, data + size);
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  HRESULT hr = D3DXCompileShader(text.data(), UINT(text.size()), nullptr, nullptr, "main",
                                 pixel ? "ps_2_0" : "vs_1_1", flags, &code, &errors, nullptr);
  if (SUCCEEDED(hr)) {
    if (!code) __builtin_trap();
    std::vector<DWORD> words(code->GetBufferSize() / 4);
    std::memcpy(words.data(), code->GetBufferPointer(), words.size() * 4);
    d3d9sw::ShaderProgram program;
    if (d3d9sw::shader_read(words.data(), words.size(),
                            pixel ? d3d9sw::ShaderKind::pixel : d3d9sw::ShaderKind::vertex, program) != D3D_OK)
      __builtin_trap();
    code->Release();
  } else {
    // A failure always says why.
    if (code || !errors || errors->GetBufferSize() < 2) __builtin_trap();
  }
  if (errors) errors->Release();
  return 0;
}
