// Buffers and the shader-compiler entries: the HLSL compiler of
// compat/d3dx9/hlsl/ behind D3DX's calls, its errors in a text buffer and its
// token stream in another.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "compat/d3dx9/d3dx9.h"
#include "compat/d3dx9/hlsl/hlsl_internal.h"
#include "compat/win32/crt.h"

namespace {

// A block of bytes freed by its own reference count. A new one starts at 1, the creator's
// reference, and the private destructor leaves Release as the way to destroy it.
class Buffer final : public ID3DXBuffer {
 public:
  // Size 0 still allocates one byte, so the pointer is not null while GetBufferSize answers 0. The
  // trailing () zeroes the bytes.
  explicit Buffer(DWORD size) : size_(size), data_(new uint8_t[size ? size : 1]()) {}
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because the object's members are gone after delete this.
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

// Null selects the built-in compiler. Atomic, so it may be set while another thread compiles.
std::atomic<D3DXCompileShaderHook> g_compile_hook{nullptr};

// Succeeds without doing anything when the caller wants no messages. The buffer includes the
// terminating NUL: a text of 5 characters gives 6 bytes.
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
  // Covers both the object and its byte array, so a failed allocation becomes a result code and
  // *buffer stays null.
  try {
    *buffer = new Buffer(size);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

void d3dx_set_compile_shader_hook(D3DXCompileShaderHook hook) { g_compile_hook.store(hook); }

namespace {

// Shared by both entries, which clear the outputs first; each output is therefore null unless its
// step here succeeded.
HRESULT compile_text(const std::string& text, const std::string& name, const D3DXMACRO* defines,
                     LPD3DXINCLUDE include, const char* function_name, const char* profile, DWORD flags,
                     LPD3DXBUFFER* shader, LPD3DXBUFFER* error_messages, LPD3DXCONSTANTTABLE* constant_table) {
  hlsl::Diag diag;
  std::vector<DWORD> code;
  try {
    code = hlsl::compile(text, name, defines, include, function_name, profile, flags, diag);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Warnings alone also fill the message buffer, and the compile then goes on. If that buffer
  // cannot be made, its failure is returned in place of the compile's result.
  if (!diag.text.empty() || diag.errors) {
    HRESULT hr = error_text(diag.text, error_messages);
    if (FAILED(hr)) return hr;
  }
  if (diag.errors || code.empty()) return E_FAIL;
  if (constant_table) {
    // The table is the stream's own CTAB comment, read back by its reader.
    HRESULT hr = D3DXGetShaderConstantTable(code.data(), constant_table);
    if (FAILED(hr)) return hr;
  }
  if (shader) {
    LPD3DXBUFFER buf = nullptr;
    // The size is in bytes: 10 tokens make a 40-byte buffer.
    HRESULT hr = D3DXCreateBuffer(DWORD(code.size() * sizeof(DWORD)), &buf);
    if (FAILED(hr)) {
      // The table was already handed out, so it is taken back: a failed call must not leave the
      // caller a reference to release.
      if (constant_table && *constant_table) {
        (*constant_table)->Release();
        *constant_table = nullptr;
      }
      return hr;
    }
    std::memcpy(buf->GetBufferPointer(), code.data(), code.size() * sizeof(DWORD));
    *shader = buf;
  }
  return S_OK;
}

// Runs before the argument checks, so even a rejected call leaves null outputs.
void clear_outs(LPD3DXBUFFER* shader, LPD3DXBUFFER* error_messages, LPD3DXCONSTANTTABLE* constant_table) {
  if (shader) *shader = nullptr;
  if (error_messages) *error_messages = nullptr;
  if (constant_table) *constant_table = nullptr;
}

}  // namespace

HRESULT D3DXCompileShaderFromFileA(const char* source_file, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                                   const char* function_name, const char* profile, DWORD flags,
                                   LPD3DXBUFFER* shader, LPD3DXBUFFER* error_messages,
                                   LPD3DXCONSTANTTABLE* constant_table) {
  // The hook takes over the whole call, with outputs not yet cleared and arguments unchecked. One
  // load serves both test and call, so a concurrent change cannot make it null in between.
  if (D3DXCompileShaderHook hook = g_compile_hook.load())
    return hook(source_file, defines, include, function_name, profile, flags, shader, error_messages,
                constant_table);
  clear_outs(shader, error_messages, constant_table);
  if (!source_file || !function_name || !profile) return D3DERR_INVALIDCALL;
  std::string text;
  std::FILE* f = win_fopen(source_file, "rb");
  if (!f) {
    HRESULT hr = error_text(std::string(source_file) + ": error X1507: failed to open source file", error_messages);
    return FAILED(hr) ? hr : E_FAIL;
  }
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
  std::fclose(f);
  // The path also serves as the source name given to the compiler.
  return compile_text(text, source_file, defines, include, function_name, profile, flags, shader, error_messages,
                      constant_table);
}

HRESULT D3DXCompileShader(const char* source, UINT length, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                          const char* function_name, const char* profile, DWORD flags, LPD3DXBUFFER* shader,
                          LPD3DXBUFFER* error_messages, LPD3DXCONSTANTTABLE* constant_table) {
  clear_outs(shader, error_messages, constant_table);
  // A null source is accepted with length 0 and compiles as empty text.
  if ((!source && length) || !function_name || !profile) return D3DERR_INVALIDCALL;
  // The length bounds the copy, so the source needs no terminating NUL.
  std::string text(source ? source : "", length);
  return compile_text(text, "memory", defines, include, function_name, profile, flags, shader, error_messages,
                      constant_table);
}
