#pragma once
// Internals of the software device, shared by its source files only.
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_formats.h"
#include "compat/d3d9/d3d9_test_hooks.h"

namespace d3d9sw {

class Device;

// ---------------------------------------------------------------------------
// Reference counting shared by every object. Objects that live inside a
// container (texture levels) forward their count to it.
template <class Base>
class Counted : public Base {
 public:
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override {
    long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left < 0 ? 0 : left);
  }

 protected:
  std::atomic<long> refs_{1};
};

// Zero-filled bytes from calloc. A large block comes straight from the
// kernel's zeroed pages, so a new texture costs nothing until it is written
// (a full-size photograph's texture is 64 MB, which a fill would walk once
// for nothing).
class ZeroedBytes {
 public:
  ZeroedBytes() = default;
  ZeroedBytes(const ZeroedBytes& other) { copy_from(other); }
  ZeroedBytes(ZeroedBytes&& other) noexcept { take(other); }
  ZeroedBytes& operator=(const ZeroedBytes& other) {
    if (this != &other) {
      release();
      copy_from(other);
    }
    return *this;
  }
  ZeroedBytes& operator=(ZeroedBytes&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~ZeroedBytes() { release(); }

  // n zero bytes; on allocation failure the buffer is empty. Large blocks
  // are mapped on huge pages where the system allows it, so that sampling a
  // big texture across its rows (turned or scaled down) does not miss the
  // address translation cache at every row.
  void assign_zero(size_t n);
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void release();
  void copy_from(const ZeroedBytes& other) {
    if (other.size_ == 0) return;
    assign_zero(other.size_);
    if (data_) std::memcpy(data_, other.data_, other.size_);
  }
  void take(ZeroedBytes& other) {
    data_ = other.data_, size_ = other.size_, mapped_ = other.mapped_;
    other.data_ = nullptr, other.size_ = 0, other.mapped_ = false;
  }
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;  // a large block from VirtualAlloc, else calloc's
};

// Where a level's alpha is all 0 or all 255, row by row, so that a mostly
// transparent layer can skip its holes and copy its opaque parts. Each run
// is two words: its first texel and its end (exclusive), the end's top bit
// set for an opaque run. Runs shorter than a few texels are left out.
struct AlphaRuns {
  uint64_t version = 0;             // the version of the pixels they describe
  std::vector<uint32_t> row_start;  // height + 1 offsets into runs, in runs
  std::vector<uint32_t> runs;
};

// The colour bytes of a large level without alpha of its own (X8R8G8B8),
// three a texel (blue, green, red) and rows of pitch bytes, followed by a
// few bytes of padding: a turned copy of such a level reads every texel
// row it crosses, and reads a quarter less memory from these. They are made
// for levels drawn turned, once a level stays unchanged from one pass to
// the next.
struct PackedRgb {
  uint64_t version = 0;  // the version of the pixels they hold (0: none)
  uint64_t seen = 0;     // the version the last pass found
  size_t pitch = 0;
  ZeroedBytes bytes;
};

// Pixel storage of one surface: a texture level, the back buffer, an
// off-screen surface or a depth-stencil surface.
struct Pixels {
  const FormatInfo* info = nullptr;
  UINT width = 0;
  UINT height = 0;
  UINT pitch = 0;               // bytes per row of raw
  ZeroedBytes raw;              // colour formats: the format's own layout
  std::vector<uint32_t> argb;   // ARGB copy for formats not sampled in place
  std::vector<uint32_t> depth;  // depth formats: one integer depth per pixel
  std::vector<uint8_t> stencil;
  uint32_t depth_max = 0;  // largest depth value (65535 or 2^24 - 1)
  bool has_stencil = false;
  // Changes whenever the contents may have changed; unique across all
  // surfaces, so that a new surface at a freed one's address differs.
  std::atomic<uint64_t> version{next_version()};

  Pixels() = default;
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;
  static uint64_t next_version() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
  }
  void touch() { version.store(next_version(), std::memory_order_release); }
  std::unique_ptr<AlphaRuns> alpha_runs;           // built on demand; current when versions match
  std::unique_ptr<PackedRgb> packed_rgb;           // likewise
  mutable std::atomic<bool> packed_wanted{false};  // a turned copy of it would read them

  // ARGB words as sampled (OR them with alpha_or(): X8R8G8B8 read in
  // place has no alpha of its own).
  const uint32_t* texels() const {
    return argb.empty() ? reinterpret_cast<const uint32_t*>(raw.data()) : argb.data();
  }
  UINT texel_pitch() const { return argb.empty() ? pitch / 4 : width; }
  uint32_t alpha_or() const;
  void refresh_argb(UINT x0, UINT y0, UINT x1, UINT y1);
};

class Texture;

class Surface : public IDirect3DSurface9 {
 public:
  Surface(Device* device, Texture* container, UINT level, D3DFORMAT format, UINT width, UINT height,
          DWORD usage, D3DPOOL pool, bool lockable);
  ~Surface() override;

  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  DWORD SetPriority(DWORD priority) override;
  DWORD GetPriority() override;
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

  Device* device;
  Texture* container;  // null for a standalone surface
  UINT level;
  DWORD usage;
  D3DPOOL pool;
  bool lockable;
  bool implicit = false;  // the device's own back buffer
  Pixels px;
  std::recursive_mutex* lock_mutex();  // the container's, or its own
  std::recursive_mutex own_mutex;
  bool locked = false;
  RECT locked_rect{};
  DWORD locked_flags = 0;
  std::atomic<long> refs{1};  // standalone surfaces only; levels count on the texture
};

class Texture : public Counted<IDirect3DTexture9> {
 public:
  Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~Texture() override;

  HRESULT GetDevice(IDirect3DDevice9** device) override;
  DWORD SetPriority(DWORD priority) override;
  DWORD GetPriority() override;
  void PreLoad() override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD SetLOD(DWORD lod) override;
  DWORD GetLOD() override { return lod_; }
  DWORD GetLevelCount() override;
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) override;
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return autogen_filter_; }
  void GenerateMipSubLevels() override;
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;
  HRESULT AddDirtyRect(const RECT* rect) override;

  Device* device;
  DWORD usage;
  D3DPOOL pool;
  D3DFORMAT format;
  std::vector<Surface*> levels;  // level 0 first; with AUTOGENMIPMAP the whole chain
  std::recursive_mutex mutex;    // held while a level is locked and while drawing
  bool autogen = false;
  bool mips_dirty = false;  // autogen chain needs rebuilding from level 0
  void rebuild_mips();

 private:
  DWORD lod_ = 0;
  DWORD priority_ = 0;
  D3DTEXTUREFILTERTYPE autogen_filter_ = D3DTEXF_LINEAR;
};

class VertexBuffer : public Counted<IDirect3DVertexBuffer9> {
 public:
  VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
  ~VertexBuffer() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

  Device* device;
  DWORD usage;
  DWORD fvf;
  D3DPOOL pool;
  std::vector<uint8_t> data;
  std::recursive_mutex mutex;
};

class IndexBuffer : public Counted<IDirect3DIndexBuffer9> {
 public:
  IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~IndexBuffer() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
  HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;

  Device* device;
  DWORD usage;
  D3DFORMAT format;
  D3DPOOL pool;
  std::vector<uint8_t> data;
  std::recursive_mutex mutex;
};

// The parsed vertex layout every draw works from, whether it came from an
// FVF code or a declaration.
struct VertexLayout {
  bool valid = false;
  bool pretransformed = false;  // XYZRHW / POSITIONT
  int position = -1;            // byte offsets, -1 when absent
  int position_type = D3DDECLTYPE_FLOAT3;
  int weights = -1;
  int weight_count = 0;
  int normal = -1;
  int diffuse = -1;
  int specular = -1;
  int psize = -1;
  int texcoord[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int texcoord_size[8] = {};
  int texcoord_type[8] = {};
  UINT stride = 0;
};

// Bytes of each D3DDECLTYPE.
inline constexpr int kDeclTypeSize[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8, 0};

VertexLayout layout_from_fvf(DWORD fvf);
// The FVF code whose declaration the elements are, or 0.
DWORD fvf_from_elements(const D3DVERTEXELEMENT9* elements);
VertexLayout layout_from_elements(const D3DVERTEXELEMENT9* elements);
UINT fvf_stride(DWORD fvf);

class VertexDeclaration : public Counted<IDirect3DVertexDeclaration9> {
 public:
  VertexDeclaration(Device* device, const D3DVERTEXELEMENT9* elements, UINT count);
  ~VertexDeclaration() override;
  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;

  Device* device;
  std::vector<D3DVERTEXELEMENT9> elements;  // with the end marker
  VertexLayout layout;
  DWORD fvf = 0;  // the FVF code with the same layout, 0 when none has it
};

class VertexShader;
class PixelShader;

// ---------------------------------------------------------------------------
// Device state.
struct LightSlot {
  D3DLIGHT9 light{};
  bool set = false;
  bool enabled = false;
};

struct State {
  std::array<DWORD, D3D9_RENDERSTATE_COUNT> rs{};
  std::array<std::array<DWORD, D3D9_STAGESTATE_COUNT>, D3D9_STAGE_COUNT> tss{};
  std::array<std::array<DWORD, D3D9_SAMPLERSTATE_COUNT>, D3D9_SAMPLER_COUNT> samp{};
  std::array<D3DMATRIX, 512> transforms{};  // index = D3DTRANSFORMSTATETYPE
  D3DMATERIAL9 material{};
  std::vector<LightSlot> lights;
  std::array<std::array<float, 4>, D3DMAXUSERCLIPPLANES> clip_planes{};
  D3DVIEWPORT9 viewport{};
  RECT scissor{};
  DWORD fvf = 0;
  VertexDeclaration* decl = nullptr;
  // Programs and their constant registers (d3d9_program.h).
  VertexShader* vshader = nullptr;
  PixelShader* pshader = nullptr;
  std::array<std::array<float, 4>, 256> vs_const_f{};
  std::array<std::array<int, 4>, 16> vs_const_i{};
  std::array<BOOL, 16> vs_const_b{};
  std::array<std::array<float, 4>, 32> ps_const_f{};
  std::array<std::array<int, 4>, 16> ps_const_i{};
  std::array<BOOL, 16> ps_const_b{};
  std::array<IDirect3DBaseTexture9*, D3D9_SAMPLER_COUNT> textures{};
  VertexBuffer* stream = nullptr;
  UINT stream_offset = 0;
  UINT stream_stride = 0;
  IndexBuffer* indices = nullptr;
  Surface* target = nullptr;
  Surface* depth = nullptr;
};

void state_defaults(State& state, bool auto_depth);

class Direct3D;
struct DrawScratch;
struct FrameQueue;

class Device : public Counted<IDirect3DDevice9> {
 public:
  Device(Direct3D* d3d, D3DDEVTYPE type, HWND focus, DWORD flags, const D3DPRESENT_PARAMETERS& params);
  ~Device() override;
  HRESULT init();

  HRESULT TestCooperativeLevel() override;
  UINT GetAvailableTextureMem() override;
  HRESULT GetDirect3D(IDirect3D9** d3d) override;
  HRESULT GetDeviceCaps(D3DCAPS9* caps) override;
  HRESULT GetDisplayMode(UINT swap_chain, D3DDISPLAYMODE* mode) override;
  HRESULT Reset(D3DPRESENT_PARAMETERS* params) override;
  HRESULT Present(const RECT* source, const RECT* dest, HWND override_window,
                  const void* dirty_region) override;
  HRESULT GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE type,
                        IDirect3DSurface9** surface) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                DWORD stencil) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* shared) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                             IDirect3DVertexBuffer9** buffer, HANDLE* shared) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer9** buffer, HANDLE* shared) override;
  HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample,
                             DWORD quality, BOOL lockable, IDirect3DSurface9** surface,
                             HANDLE* shared) override;
  HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                    D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL discard,
                                    IDirect3DSurface9** surface, HANDLE* shared) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, HANDLE* shared) override;
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
  HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
  HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT SetMaterial(const D3DMATERIAL9* material) override;
  HRESULT GetMaterial(D3DMATERIAL9* material) override;
  HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
  HRESULT GetLight(DWORD index, D3DLIGHT9* light) override;
  HRESULT LightEnable(DWORD index, BOOL enable) override;
  HRESULT GetLightEnable(DWORD index, BOOL* enable) override;
  HRESULT SetClipPlane(DWORD index, const float* plane) override;
  HRESULT GetClipPlane(DWORD index, float* plane) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetScissorRect(const RECT* rect) override;
  HRESULT GetScissorRect(RECT* rect) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start_vertex, UINT primitive_count) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base_vertex, UINT min_index, UINT vertex_count,
                               UINT start_index, UINT primitive_count) override;
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitive_count, const void* vertices,
                          UINT stride) override;
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT min_index, UINT vertex_count,
                                 UINT primitive_count, const void* indices, D3DFORMAT index_format,
                                 const void* vertices, UINT stride) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                  IDirect3DVertexDeclaration9** decl) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD* fvf) override;
  HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
  HRESULT GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;
  HRESULT GetIndices(IDirect3DIndexBuffer9** buffer) override;
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override;
  HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override;
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override;
  HRESULT GetVertexShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT GetVertexShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) override;
  HRESULT GetPixelShaderConstantF(UINT start, float* data, UINT count) override;
  HRESULT GetPixelShaderConstantI(UINT start, int* data, UINT count) override;
  HRESULT GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) override;

  // Resources tell the device they are going so that no binding dangles.
  void forget(void* object);
  void track(void* object, D3DPOOL pool, bool counts_for_reset);

  // Draw entry shared by the four draw calls: vertices come from memory
  // (user pointer or locked stream) with optional 16/32-bit indices.
  HRESULT draw(D3DPRIMITIVETYPE type, UINT primitive_count, const uint8_t* vertices, UINT stride,
               UINT vertex_limit, const void* indices, bool index32, INT base_vertex);

  void record(D3D9CallKind kind, uint32_t index, uint32_t type, uint64_t value);

  Direct3D* d3d;
  D3DDEVTYPE type;
  HWND focus;
  DWORD flags;
  D3DPRESENT_PARAMETERS params{};
  State state;
  Surface* back_buffer = nullptr;
  Surface* auto_depth = nullptr;
  bool in_scene = false;

  // Device loss on demand (test hook).
  enum class Loss { none, lost, not_reset };
  Loss loss = Loss::none;
  unsigned lost_answers = 0;

  // The call log may be written from any thread that uses the device (a
  // movie's decoder thread writes textures while the main thread draws).
  std::atomic<bool> recording{false};
  std::mutex calls_mutex;
  std::vector<D3D9Call> calls;

  std::mutex registry_mutex;
  struct Tracked {
    void* object;
    D3DPOOL pool;
    bool counts_for_reset;
  };
  std::vector<Tracked> registry;

  unsigned raster_threads = 0;  // 0 = choose automatically
  bool fast_paths = true;
  DrawScratch* scratch = nullptr;
  // The declarations GetVertexDeclaration hands out for FVF codes, one a
  // code, held until the device goes.
  std::vector<std::pair<DWORD, VertexDeclaration*>> fvf_decls;
  FrameQueue* frame = nullptr;

 private:
  HRESULT create_swap_chain();
  void drop_swap_chain();
};

class Direct3D : public Counted<IDirect3D9> {
 public:
  UINT GetAdapterCount() override { return 1; }
  UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
  HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) override;
  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
  HRESULT CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display_format,
                          D3DFORMAT back_buffer_format, BOOL windowed) override;
  HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, DWORD usage,
                            D3DRESOURCETYPE resource_type, D3DFORMAT check_format) override;
  HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format,
                                 D3DFORMAT target_format, D3DFORMAT depth_format) override;
  HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus_window, DWORD flags,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) override;
};

void fill_caps(D3DCAPS9* caps, D3DDEVTYPE type);
// Shader objects (d3d9_shader_objects.cpp): a binding of one that goes
// away is dropped, and one outliving its device forgets it.
void program_forget(State& state, IUnknown* object);
void program_orphan(IUnknown* object);
void destroy_scratch(DrawScratch* scratch);

// The frame queue (see d3d9_pipeline.h). frame_sync runs the queued work
// when it touches px (every surface when px is null); callers hold no
// surface lock when they call it. frame_clear queues a clear of the
// rectangle [x0, x1) x [y0, y1). frame_present resolves the frame and says
// whether the back buffer differs from the one presented last.
void frame_sync(Device* device, const Pixels* px);
void frame_forget(Device& device);
void frame_clear(Device& device, Surface* target, Surface* depth, DWORD flags, uint32_t colour,
                 uint32_t depth_value, uint8_t stencil, LONG x0, LONG y0, LONG x1, LONG y1);
bool frame_present(Device& device);
unsigned frame_reused_count(const Device& device);
void frame_create(Device& device);
void frame_destroy(Device& device);
constexpr UINT kMaxTextureSize = 8192;
constexpr float kMaxPointSize = 64.0f;  // D3DCAPS9::MaxPointSize

// Presentation into the platform window and the test facility's dump.
// changed: the back buffer differs from the one presented last; an
// unchanged one is shown again only when the window needs repainting;
// threads: how many raster threads may share the copy.
void present_to_window(HWND window, const Pixels& back_buffer, bool changed, unsigned threads);
void present_dump(const Pixels& back_buffer);
bool window_client_size(HWND window, UINT* width, UINT* height);

}  // namespace d3d9sw
