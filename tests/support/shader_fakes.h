/*
 * Replaces the Direct3D 9 and D3DX objects a shader manager talks to with doubles that only
 * record. CompileDouble::compile() answers a compile request with a FakeBuffer and a
 * RecordingConstantTable; FakeShaderDevice then creates shader and declaration objects and logs
 * each bind. Constants set through the table land in its own call list, so a test reads binds from
 * the device and values from the table. g_live_objects and the static members of CompileDouble are
 * shared by all tests in the program, so CompileDouble::reset() has to run between tests that use
 * it.
 */
#pragma once
// Stand-ins for the shader tests: a device that creates shaders (the
// software device runs none), a recording constant table, and a compile
// call that hands out such tables instead of running an HLSL compiler.
#include <cstring>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "compat/d3d9/d3d9.h"
#include "compat/d3dx9/d3dx9.h"

namespace shader_test {

// Objects the fakes hand out count themselves, so that a test can see that
// the manager released everything it was given.
inline int g_live_objects = 0;

// Reference counting for a COM-style interface given as Base. An object starts with one reference,
// which belongs to whoever asked for it, and it must come from new because the last Release
// deletes it.
template <class Base>
class Counted : public Base {
 public:
  Counted() { ++g_live_objects; }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is copied to a local because refs_ no longer exists once the object has deleted
    // itself.
    const ULONG left = --refs_;
    if (left == 0) {
      // Taken down just before the delete, so g_live_objects returns to its earlier value only
      // when every counted object has lost its last reference.
      --g_live_objects;
      delete this;
    }
    return left;
  }

 protected:
  // Virtual, so that the delete in Release also destroys the derived part, such as the string in
  // FakeBuffer.
  virtual ~Counted() = default;

 private:
  ULONG refs_ = 1;
};

// Owns its bytes, and the pointer it gives out is valid only while a reference is held. The size
// leaves out the terminating zero, though std::string keeps one behind the data, so an error text
// can also be read as a C string.
class FakeBuffer : public Counted<ID3DXBuffer> {
 public:
  explicit FakeBuffer(std::string bytes) : bytes_(std::move(bytes)) {}
  void* GetBufferPointer() override { return bytes_.data(); }
  DWORD GetBufferSize() override { return static_cast<DWORD>(bytes_.size()); }

 private:
  std::string bytes_;
};

// Carries no bytecode and no device. Its address is its whole identity, and that is what
// FakeShaderDevice records when it is bound.
class FakeVertexShader : public Counted<IDirect3DVertexShader9> {
 public:
  HRESULT GetDevice(IDirect3DDevice9**) override { return D3DERR_INVALIDCALL; }
  HRESULT GetFunction(void*, UINT*) override { return D3DERR_INVALIDCALL; }
};

// The pixel counterpart, a separate type because it has to implement another interface.
class FakePixelShader : public Counted<IDirect3DPixelShader9> {
 public:
  HRESULT GetDevice(IDirect3DDevice9**) override { return D3DERR_INVALIDCALL; }
  HRESULT GetFunction(void*, UINT*) override { return D3DERR_INVALIDCALL; }
};

// Keeps a copy of the element list it was created from, so a test can inspect the layout after the
// caller's array is gone.
class FakeDeclaration : public Counted<IDirect3DVertexDeclaration9> {
 public:
  explicit FakeDeclaration(const D3DVERTEXELEMENT9* e) {
    // Each element is copied before it is tested, so the end marker with stream 0xFF is stored as
    // well: two elements and the marker give a size of 3. The array must contain that marker, as
    // nothing else stops the loop.
    do elements.push_back(*e);
    while ((e++)->Stream != 0xFF);
  }
  HRESULT GetDevice(IDirect3DDevice9**) override { return D3DERR_INVALIDCALL; }
  HRESULT GetDeclaration(D3DVERTEXELEMENT9*, UINT*) override { return D3DERR_INVALIDCALL; }
  std::vector<D3DVERTEXELEMENT9> elements;
};

// One call the constant table received: the operation, the constant's name
// and the values (ints as one value).
struct ConstantCall {
  // The name of the set method, such as "SetVector" or "SetMatrixArray".
  std::string op;
  std::string name;
  // The floats laid end to end in memory order: 4 for a vector, 16 for a matrix, times the count
  // for arrays. Empty after SetInt.
  std::vector<float> values;
  // Filled by SetInt alone; the float calls leave it at 0.
  int int_value = 0;
};

// A constant table that knows the names it is built with (others are not
// found) and records every set call. It belongs to the test: Release only
// counts.
class RecordingConstantTable : public ID3DXConstantTable {
 public:
  explicit RecordingConstantTable(const std::vector<std::string>& names)
      : names_(names.begin(), names.end()) {}
  ULONG AddRef() override { return ++refs; }
  // Deletes nothing, so the table can still be read after the code under test has let go of it.
  ULONG Release() override { return --refs; }
  D3DXHANDLE GetConstantByName(D3DXHANDLE, const char* name) override {
    // Logged before the search, so names that are not found show up too, and repeated lookups show
    // up repeatedly.
    lookups.push_back(name);
    const auto it = names_.find(name);
    // The handle is the text of the stored name itself. It stays valid as long as the table,
    // because names_ is not changed after construction, and it lets the set calls recover the
    // constant's name from the handle alone.
    return it == names_.end() ? nullptr : it->c_str();
  }
  HRESULT SetInt(IDirect3DDevice9*, D3DXHANDLE h, INT v) override {
    // The handle is turned into a string here and in record(), so it must be one that
    // GetConstantByName found; a null handle is not allowed.
    calls.push_back({"SetInt", h, {}, v});
    return S_OK;
  }
  HRESULT SetVector(IDirect3DDevice9*, D3DXHANDLE h, const D3DXVECTOR4* v) override {
    // Reads x, y, z and w as four consecutive floats.
    return record("SetVector", h, &v->x, 4);
  }
  HRESULT SetVectorArray(IDirect3DDevice9*, D3DXHANDLE h, const D3DXVECTOR4* v, UINT n) override {
    // The count is in vectors while record() wants floats, so 3 vectors are stored as 12 values.
    return record("SetVectorArray", h, &v->x, 4 * n);
  }
  HRESULT SetMatrix(IDirect3DDevice9*, D3DXHANDLE h, const D3DXMATRIX* m) override {
    // Stored in memory order without transposing, so a test compares against the matrix as the
    // caller laid it out.
    return record("SetMatrix", h, reinterpret_cast<const float*>(m), 16);
  }
  HRESULT SetMatrixArray(IDirect3DDevice9*, D3DXHANDLE h, const D3DXMATRIX* m, UINT n) override {
    // Sixteen floats for each matrix; two matrices give 32 values in one recorded call.
    return record("SetMatrixArray", h, reinterpret_cast<const float*>(m), 16 * n);
  }

  // Not used by the shader manager.
  void* GetBufferPointer() override { return nullptr; }
  DWORD GetBufferSize() override { return 0; }
  HRESULT GetDesc(D3DXCONSTANTTABLE_DESC*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetConstantDesc(D3DXHANDLE, D3DXCONSTANT_DESC*, UINT*) override { return D3DERR_INVALIDCALL; }
  UINT GetSamplerIndex(D3DXHANDLE) override { return static_cast<UINT>(-1); }
  D3DXHANDLE GetConstant(D3DXHANDLE, UINT) override { return nullptr; }
  D3DXHANDLE GetConstantElement(D3DXHANDLE, UINT) override { return nullptr; }
  HRESULT SetDefaults(IDirect3DDevice9*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetValue(IDirect3DDevice9*, D3DXHANDLE, const void*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT SetBool(IDirect3DDevice9*, D3DXHANDLE, BOOL) override { return D3DERR_INVALIDCALL; }
  HRESULT SetBoolArray(IDirect3DDevice9*, D3DXHANDLE, const BOOL*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT SetIntArray(IDirect3DDevice9*, D3DXHANDLE, const INT*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT SetFloat(IDirect3DDevice9*, D3DXHANDLE, float) override { return D3DERR_INVALIDCALL; }
  HRESULT SetFloatArray(IDirect3DDevice9*, D3DXHANDLE, const float*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT SetMatrixPointerArray(IDirect3DDevice9*, D3DXHANDLE, const D3DXMATRIX**, UINT) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT SetMatrixTranspose(IDirect3DDevice9*, D3DXHANDLE, const D3DXMATRIX*) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT SetMatrixTransposeArray(IDirect3DDevice9*, D3DXHANDLE, const D3DXMATRIX*, UINT) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT SetMatrixTransposePointerArray(IDirect3DDevice9*, D3DXHANDLE, const D3DXMATRIX**, UINT) override {
    return D3DERR_INVALIDCALL;
  }

  // The values of the last call that set the named constant, or null.
  const ConstantCall* last(const std::string& name) const {
    // Searches from the newest call back. The result points into calls, so it must not be used
    // after another constant has been set or the table is gone.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->name == name) return &*it;
    return nullptr;
  }
  int count(const std::string& name) const {
    int n = 0;
    // Counts by name whatever the set method was; each match adds 1.
    for (const ConstantCall& c : calls) n += c.name == name;
    return n;
  }

  std::vector<std::string> lookups;
  std::vector<ConstantCall> calls;
  // Starts at 1 for the reference that compile() hands out, so one Release without any AddRef
  // brings it to 0. A test can compare it to see whether references were balanced.
  long refs = 1;

 private:
  HRESULT record(const char* op, D3DXHANDLE h, const float* v, size_t n) {
    // Copies the floats, so the caller may reuse or free its memory straight after the call.
    calls.push_back({op, h, std::vector<float>(v, v + n), 0});
    return S_OK;
  }
  // Owns the strings whose text serves as handles.
  std::set<std::string> names_;
};

// Every constant name the engine's shader rows look up.
inline const std::vector<std::string> kVertexConstants = {"m1", "m2", "m3", "v4", "v5", "v6",   "v7",
                                                          "v8", "v9", "va", "vb", "ib", "vadf", "iv"};
// Shares only v4, v5 and v6 with the vertex list. Looking up any other pixel name, for instance
// v1, in a vertex table returns null.
inline const std::vector<std::string> kPixelConstants = {"v1", "v2", "v3", "v4",  "v5", "v6",
                                                         "x",  "xd", "zx", "gsg", "gd", "fgs"};

// What was asked of the compiler, copied into strings, so the three arguments must not be null.
// Macros, include handler and flags are not kept.
struct CompileRequest {
  std::string file, entry, profile;
};

// The compile double: succeeds with a code buffer and a recording table
// (vertex or pixel names by profile) unless told to fail, in which case it
// answers an error text as the real call does.
struct CompileDouble {
  // One entry for each compile call in order, including those that were told to fail.
  static inline std::vector<CompileRequest> requests;
  // A deque because appending to it leaves existing elements where they are; the pointers given
  // out by earlier compiles would be lost if a vector grew.
  static inline std::deque<RecordingConstantTable> tables;
  // Stays in force for every later compile until it is cleared or reset() runs.
  static inline bool fail = false;

  // Destroys the tables, so any code still holding one must release it before this is called, not
  // after.
  static void reset() {
    requests.clear();
    tables.clear();
    fail = false;
  }

  // Takes its parameters in the order of D3DXCompileShaderFromFile, so it can stand where that
  // call is expected. The source file is never opened. Each output pointer may be null and is then
  // skipped.
  static HRESULT compile(const char* file, const D3DXMACRO*, LPD3DXINCLUDE, const char* entry,
                         const char* profile, DWORD, LPD3DXBUFFER* code, LPD3DXBUFFER* errors,
                         LPD3DXCONSTANTTABLE* table) {
    requests.push_back({file, entry, profile});
    if (fail) {
      if (code) *code = nullptr;
      if (table) *table = nullptr;
      // The caller owns this buffer; one left unreleased keeps g_live_objects above its starting
      // value.
      if (errors) *errors = new FakeBuffer("no compiler");
      return E_FAIL;
    }
    if (errors) *errors = nullptr;
    // The content is only filler, since FakeShaderDevice ignores the bytecode when it creates a
    // shader.
    if (code) *code = new FakeBuffer(std::string(16, '\x01'));
    // Only the first two letters count: vs_2_0 gets the vertex names, and any profile not starting
    // with vs gets the pixel names.
    const bool vertex = std::strncmp(profile, "vs", 2) == 0;
    // Added even when the caller asked for no table, so tables[i] belongs to the i-th successful
    // compile since the last reset().
    RecordingConstantTable& t = tables.emplace_back(vertex ? kVertexConstants : kPixelConstants);
    if (table) *table = &t;
    return S_OK;
  }
};

enum class ShaderCall { SetFVF, SetVertexDeclaration, SetVertexShader, SetPixelShader };

// One bind, with a single value field for all four kinds so that they fit in one list.
struct DeviceCall {
  ShaderCall kind;
  uint64_t value;  // the FVF code or the object's address
};

// A device that creates shaders and declarations and records how they are
// bound. Every other call fails; the shader manager needs none of them.
class FakeShaderDevice : public IDirect3DDevice9 {
 public:
  // The device is not counted: the test owns it, and no number of Release calls destroys it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

  HRESULT CreateVertexShader(const DWORD*, IDirect3DVertexShader9** s) override {
    // On failure the output pointer is left as it was, so callers have to go by the result code.
    if (fail_shaders) return D3DERR_INVALIDCALL;
    *s = new FakeVertexShader;
    // The new shader carries one reference, which the caller must release.
    return S_OK;
  }
  HRESULT CreatePixelShader(const DWORD*, IDirect3DPixelShader9** s) override {
    if (fail_shaders) return D3DERR_INVALIDCALL;
    *s = new FakePixelShader;
    return S_OK;
  }
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* e, IDirect3DVertexDeclaration9** d) override {
    *d = new FakeDeclaration(e);
    // fail_shaders has no effect on declarations. The counter lets a test tell a reused
    // declaration from one created again.
    ++declarations_created;
    return S_OK;
  }
  HRESULT SetVertexShader(IDirect3DVertexShader9* s) override {
    // Takes no reference, unlike a real Direct3D 9 device, so a bound object lives only as long as
    // its other holders keep it, and the recorded address may outlast it.
    return record(ShaderCall::SetVertexShader, s);
  }
  HRESULT SetPixelShader(IDirect3DPixelShader9* s) override { return record(ShaderCall::SetPixelShader, s); }
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* d) override {
    return record(ShaderCall::SetVertexDeclaration, d);
  }
  HRESULT SetFVF(DWORD fvf) override {
    // Records the code itself, where the other three kinds record an address.
    calls.push_back({ShaderCall::SetFVF, fvf});
    return S_OK;
  }

  int count(ShaderCall kind) const {
    int n = 0;
    for (const DeviceCall& c : calls) n += c.kind == kind;
    return n;
  }
  // The value of the last call of that kind, or ~0 when there was none.
  uint64_t last(ShaderCall kind) const {
    // Walks back from the newest call, so later binds of the same kind win.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (it->kind == kind) return it->value;
    // Zero could not mean "none", because unbinding with a null pointer is recorded as 0.
    return ~uint64_t{0};
  }

  // All four kinds share this list in the order they arrived, so a test can also check the order
  // of binds, such as a declaration before its shader.
  std::vector<DeviceCall> calls;
  // Makes both shader creation calls fail until it is cleared.
  bool fail_shaders = false;
  int declarations_created = 0;

  // Not used by the shader manager.
  HRESULT TestCooperativeLevel() override { return D3DERR_INVALIDCALL; }
  UINT GetAvailableTextureMem() override { return 0; }
  // Like the other failing calls here, this leaves its output pointer untouched, so a caller that
  // ignores the result reads whatever was there before.
  HRESULT GetDirect3D(IDirect3D9**) override { return D3DERR_INVALIDCALL; }
  HRESULT GetDeviceCaps(D3DCAPS9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetDisplayMode(UINT, D3DDISPLAYMODE*) override { return D3DERR_INVALIDCALL; }
  HRESULT Reset(D3DPRESENT_PARAMETERS*) override { return D3DERR_INVALIDCALL; }
  HRESULT Present(const RECT*, const RECT*, HWND, const void*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetBackBuffer(UINT, UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9**) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT BeginScene() override { return D3DERR_INVALIDCALL; }
  HRESULT EndScene() override { return D3DERR_INVALIDCALL; }
  HRESULT Clear(DWORD, const D3DRECT*, DWORD, D3DCOLOR, float, DWORD) override { return D3DERR_INVALIDCALL; }
  HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9**, HANDLE*) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9**, HANDLE*) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer9**, HANDLE*) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT CreateRenderTarget(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL, IDirect3DSurface9**,
                             HANDLE*) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT CreateDepthStencilSurface(UINT, UINT, D3DFORMAT, D3DMULTISAMPLE_TYPE, DWORD, BOOL,
                                    IDirect3DSurface9**, HANDLE*) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT CreateOffscreenPlainSurface(UINT, UINT, D3DFORMAT, D3DPOOL, IDirect3DSurface9**, HANDLE*) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT SetRenderTarget(DWORD, IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetRenderTarget(DWORD, IDirect3DSurface9**) override { return D3DERR_INVALIDCALL; }
  HRESULT SetDepthStencilSurface(IDirect3DSurface9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetDepthStencilSurface(IDirect3DSurface9**) override { return D3DERR_INVALIDCALL; }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE, D3DMATRIX*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetViewport(const D3DVIEWPORT9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetViewport(D3DVIEWPORT9*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetMaterial(const D3DMATERIAL9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetMaterial(D3DMATERIAL9*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetLight(DWORD, const D3DLIGHT9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetLight(DWORD, D3DLIGHT9*) override { return D3DERR_INVALIDCALL; }
  HRESULT LightEnable(DWORD, BOOL) override { return D3DERR_INVALIDCALL; }
  HRESULT GetLightEnable(DWORD, BOOL*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetClipPlane(DWORD, const float*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetClipPlane(DWORD, float*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return D3DERR_INVALIDCALL; }
  HRESULT GetRenderState(D3DRENDERSTATETYPE, DWORD*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetTexture(DWORD, IDirect3DBaseTexture9**) override { return D3DERR_INVALIDCALL; }
  HRESULT SetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD) override { return D3DERR_INVALIDCALL; }
  HRESULT GetTextureStageState(DWORD, D3DTEXTURESTAGESTATETYPE, DWORD*) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return D3DERR_INVALIDCALL; }
  HRESULT GetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetScissorRect(const RECT*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetScissorRect(RECT*) override { return D3DERR_INVALIDCALL; }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT) override {
    return D3DERR_INVALIDCALL;
  }
  // Draws fail and are not recorded; count() and last() know only about binds.
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE, UINT, const void*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE, UINT, UINT, UINT, const void*, D3DFORMAT, const void*,
                                 UINT) override {
    return D3DERR_INVALIDCALL;
  }
  // What is bound cannot be read back from the device; a test uses last() instead.
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9**) override { return D3DERR_INVALIDCALL; }
  HRESULT GetFVF(DWORD*) override { return D3DERR_INVALIDCALL; }
  HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9*, UINT, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetStreamSource(UINT, IDirect3DVertexBuffer9**, UINT*, UINT*) override {
    return D3DERR_INVALIDCALL;
  }
  HRESULT SetIndices(IDirect3DIndexBuffer9*) override { return D3DERR_INVALIDCALL; }
  HRESULT GetIndices(IDirect3DIndexBuffer9**) override { return D3DERR_INVALIDCALL; }
  HRESULT GetVertexShader(IDirect3DVertexShader9**) override { return D3DERR_INVALIDCALL; }
  // Constants sent straight to the device are refused. The tests see them through
  // RecordingConstantTable, whose set methods ignore the device they are given.
  HRESULT SetVertexShaderConstantF(UINT, const float*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT SetVertexShaderConstantI(UINT, const int*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT SetVertexShaderConstantB(UINT, const BOOL*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetVertexShaderConstantF(UINT, float*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetVertexShaderConstantI(UINT, int*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetVertexShaderConstantB(UINT, BOOL*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPixelShader(IDirect3DPixelShader9**) override { return D3DERR_INVALIDCALL; }
  HRESULT SetPixelShaderConstantF(UINT, const float*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT SetPixelShaderConstantI(UINT, const int*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT SetPixelShaderConstantB(UINT, const BOOL*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPixelShaderConstantF(UINT, float*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPixelShaderConstantI(UINT, int*, UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT GetPixelShaderConstantB(UINT, BOOL*, UINT) override { return D3DERR_INVALIDCALL; }

 private:
  HRESULT record(ShaderCall kind, const void* p) {
    // The address serves only for comparison and is never followed again; a null pointer is stored
    // as 0.
    calls.push_back({kind, reinterpret_cast<uint64_t>(p)});
    return S_OK;
  }
};

}  // namespace shader_test
