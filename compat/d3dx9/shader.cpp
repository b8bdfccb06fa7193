// Buffers and the shader-compiler entry. There is no HLSL compiler here, so
// compiling always fails with a readable reason; the engine then draws with
// the fixed-function pipeline, as it does on a device without shaders.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "compat/d3dx9/d3dx9.h"
#include "compat/win32/crt.h"

namespace {

// Starts with one reference, which belongs to the creator. The private destructor leaves Release
// as the way for callers to destroy it.
class Buffer final : public ID3DXBuffer {
 public:
  // A size of 0 still allocates one byte, while GetBufferSize reports 0. The contents start
  // zeroed.
  explicit Buffer(DWORD size) : size_(size), data_(new uint8_t[size ? size : 1]()) {}
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because the members are gone after the delete.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  void* GetBufferPointer() override { return data_; }
  DWORD GetBufferSize() override { return size_; }

 private:
  ~Buffer() override { delete[] data_; }
  std::atomic<ULONG> refs_{1};
  DWORD size_;
  uint8_t* data_;
};

std::atomic<D3DXCompileShaderHook> g_compile_hook{nullptr};

// Having nowhere to put the text counts as success. The buffer's size includes the closing zero.
HRESULT error_text(const std::string& text, LPD3DXBUFFER* out) {
  if (!out) return S_OK;
  LPD3DXBUFFER buf = nullptr;
  HRESULT hr = D3DXCreateBuffer(DWORD(text.size() + 1), &buf);
  if (FAILED(hr)) return hr;
  std::memcpy(buf->GetBufferPointer(), text.c_str(), text.size() + 1);
  *out = buf;
  return S_OK;
}

}  // namespace

HRESULT D3DXCreateBuffer(DWORD size, LPD3DXBUFFER* buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  try {
    *buffer = new Buffer(size);
  } catch (const std::bad_alloc&) {
    // The caller's pointer was cleared before the attempt, so it is null here.
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void d3dx_set_compile_shader_hook(D3DXCompileShaderHook hook) { g_compile_hook.store(hook); }

HRESULT D3DXCompileShaderFromFileA(const char* source_file, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                                   const char* function_name, const char* profile, DWORD flags,
                                   LPD3DXBUFFER* shader, LPD3DXBUFFER* error_messages,
                                   LPD3DXCONSTANTTABLE* constant_table) {
  // Loaded once, so the pointer tested is the one called even if another thread changes the hook.
  // The hook takes over entirely, and the output pointers reach it uncleared.
  if (D3DXCompileShaderHook hook = g_compile_hook.load())
    return hook(source_file, defines, include, function_name, profile, flags, shader, error_messages,
                constant_table);
  if (shader) *shader = nullptr;
  if (error_messages) *error_messages = nullptr;
  if (constant_table) *constant_table = nullptr;
  if (!source_file) return D3DERR_INVALIDCALL;
  std::string name = source_file;
  std::string text;
  // Opened only to tell a missing file from one that cannot be compiled; nothing is read.
  if (std::FILE* f = win_fopen(source_file, "rb")) {
    std::fclose(f);
    text = name + ": cannot compile " + (function_name ? function_name : "(no entry point)") + " for " +
           (profile ? profile : "(no profile)") + ": no HLSL compiler is available";
  } else {
    text = name + ": cannot open the shader source";
  }
  HRESULT hr = error_text(text, error_messages);
  // Fails either way: running out of memory for the message takes the place of E_FAIL.
  return FAILED(hr) ? hr : E_FAIL;
}
