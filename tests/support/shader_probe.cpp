/*
 * Compiles two tiny shaders through D3DX and reports what worked. Each source goes through a
 * scratch file into one helper, whose returned buffer the caller must release. One probe stops at
 * the compiler's answer; the other also hands the bytecode to a 16x16 test device, so it needs
 * both halves to work.
 */
#include "support/shader_probe.h"

#include <string>

#include "compat/d3d9/d3d9_test_hooks.h"
#include "compat/d3dx9/d3dx9.h"
#include "support/temp_dir.h"

namespace shader_probe {

namespace {

// The compiled code of a one-line source, or null.
ID3DXBuffer* compile(const char* source, const char* entry, const char* profile, std::string* errors_out) {
  TempDir dir;
  write_file_bytes(dir.file("probe"), source);
  LPD3DXBUFFER code = nullptr, errors = nullptr;
  const HRESULT hr = D3DXCompileShaderFromFileA(dir.file("probe").c_str(), nullptr, nullptr, entry, profile,
                                                0, &code, &errors, nullptr);
  if (errors) {
    // The text belongs to the buffer, so it is copied out before the release.
    if (errors_out) *errors_out = static_cast<const char*>(errors->GetBufferPointer());
    errors->Release();
  }
  // Dropping any buffer that came with a failed result leaves callers one test: null means
  // failure.
  if (FAILED(hr) && code) {
    code->Release();
    code = nullptr;
  }
  return code;
}

constexpr const char* kVertex = "float4 VM(float4 p : POSITION) : POSITION { return p; }";
constexpr const char* kPixel = "float4 PM() : COLOR { return float4(1, 0, 0, 1); }";

}  // namespace

bool compiler_present() {
  std::string errors;
  ID3DXBuffer* code = compile(kVertex, "VM", "vs_1_1", &errors);
  if (code) code->Release();
  // A failure with any other message, even an empty one, still counts as a compiler being present.
  return code || errors.find("no HLSL compiler is available") == std::string::npos;
}

bool shaders_run() {
  ID3DXBuffer* vs = compile(kVertex, "VM", "vs_1_1", nullptr);
  ID3DXBuffer* ps = compile(kPixel, "PM", "ps_2_0", nullptr);
  bool ok = false;
  if (vs && ps) {
    if (IDirect3DDevice9* device = d3d9_test_create_device(16, 16)) {
      IDirect3DVertexShader9* v = nullptr;
      IDirect3DPixelShader9* p = nullptr;
      ok = SUCCEEDED(device->CreateVertexShader(static_cast<const DWORD*>(vs->GetBufferPointer()), &v)) &&
           SUCCEEDED(device->CreatePixelShader(static_cast<const DWORD*>(ps->GetBufferPointer()), &p));
      if (v) v->Release();
      if (p) p->Release();
      device->Release();
    }
  }
  if (vs) vs->Release();
  if (ps) ps->Release();
  return ok;
}

}  // namespace shader_probe
