// The software device: swap chain, state with Direct3D 9's defaults and
// persistence, resource creation, clears, frames and device loss.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "compat/d3d9/d3d9_pipeline.h"

namespace d3d9sw {

namespace {

// Render states are DWORD slots, so a float state is kept as its bit pattern: 1.0f is stored as
// 0x3F800000, not as 1. memcpy does this without breaking the aliasing rules.
DWORD fbits(float f) {
  DWORD d;
  std::memcpy(&d, &f, 4);
  return d;
}

D3DMATRIX identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

// Packs four coordinates into one call-log value, 16 bits each with a lowest. Each is cut to its
// low 16 bits, so -1 is logged as 0xFFFF. The widening to 64 bits must come before the shifts.
// Example: (0, 0, 640, 480) gives 0x01E0028000000000.
uint64_t pack_rect(LONG a, LONG b, LONG c, LONG d) {
  return (static_cast<uint64_t>(static_cast<uint16_t>(a))) |
         (static_cast<uint64_t>(static_cast<uint16_t>(b)) << 16) |
         (static_cast<uint64_t>(static_cast<uint16_t>(c)) << 32) |
         (static_cast<uint64_t>(static_cast<uint16_t>(d)) << 48);
}

// Gives the call log a number that identifies an object. It holds no reference, so a logged value
// may outlive what it pointed to.
uint64_t addr(const void* p) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace

// Puts everything except the target, depth surface, viewport and scissor back to defaults;
// create_swap_chain sets those four itself. It runs for the first swap chain and again on a
// successful Reset, so no state set by the application survives a Reset.
void state_defaults(State& s, bool auto_depth) {
  s.rs.fill(0);
  auto& rs = s.rs;
  // Depth testing starts enabled only when the swap chain brings its own depth surface.
  rs[D3DRS_ZENABLE] = auto_depth ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  // Float-valued states must go through fbits; assigning 1.0f directly would convert it to the
  // integer 1, which reads back as a tiny denormal float.
  rs[D3DRS_FOGSTART] = fbits(0.0f);
  rs[D3DRS_FOGEND] = fbits(1.0f);
  rs[D3DRS_FOGDENSITY] = fbits(1.0f);
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFFu;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
  rs[D3DRS_POINTSIZE] = fbits(1.0f);
  rs[D3DRS_POINTSIZE_MIN] = fbits(1.0f);
  rs[D3DRS_POINTSCALE_A] = fbits(1.0f);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFFu;
  rs[D3DRS_POINTSIZE_MAX] = fbits(kMaxPointSize);
  rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] =
      rs[D3DRS_COLORWRITEENABLE3] = 0xF;
  rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  rs[D3DRS_POSITIONDEGREE] = 3;  // cubic
  rs[D3DRS_NORMALDEGREE] = 1;    // linear
  rs[D3DRS_MINTESSELLATIONLEVEL] = rs[D3DRS_MAXTESSELLATIONLEVEL] = fbits(1.0f);
  rs[D3DRS_ADAPTIVETESS_W] = fbits(1.0f);
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFFu;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

  // Stage 0 starts by modulating its texture with the current colour and taking alpha from the
  // texture. The later stages start disabled, so a single texture works with no stage setup.
  for (DWORD i = 0; i < D3D9_STAGE_COUNT; ++i) {
    auto& t = s.tss[i];
    t.fill(0);
    t[D3DTSS_COLOROP] = i == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    t[D3DTSS_ALPHAOP] = i == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    // Stage i reads texture coordinate set i until told otherwise.
    t[D3DTSS_TEXCOORDINDEX] = i;
    t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
  }
  for (auto& smp : s.samp) {
    smp.fill(0);
    smp[D3DSAMP_ADDRESSU] = smp[D3DSAMP_ADDRESSV] = smp[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    smp[D3DSAMP_MAGFILTER] = smp[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    smp[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    smp[D3DSAMP_MAXANISOTROPY] = 1;
  }
  for (auto& m : s.transforms) m = identity();
  s.material = D3DMATERIAL9{};
  // Dropping the slots also forgets which lights were set, so GetLight fails for each index until
  // it is set or enabled again.
  s.lights.clear();
  for (auto& p : s.clip_planes) p = {0, 0, 0, 0};
  s.fvf = 0;
  s.decl = nullptr;
  s.vshader = nullptr;
  s.pshader = nullptr;
  // Bound objects are cleared without a Release because the setters here take no reference; the
  // same holds for the stream and the indices.
  s.textures.fill(nullptr);
  s.stream = nullptr;
  s.stream_offset = s.stream_stride = 0;
  s.indices = nullptr;
}

// ---------------------------------------------------------------------------
Device::Device(Direct3D* d3d_, D3DDEVTYPE type_, HWND focus_, DWORD flags_, const D3DPRESENT_PARAMETERS& p)
    : d3d(d3d_), type(type_), focus(focus_), flags(flags_), params(p) {
  // The device keeps its parent alive; the matching Release is the last step of the destructor.
  d3d->AddRef();
  // Before any resource exists: a decoder thread locking a texture reads it.
  frame_create(*this);
}

// Tears down in dependency order: surviving resources are cut loose first, then the frame data,
// swap chain, scratch memory and cached declarations go, and the parent reference is dropped last.
Device::~Device() {
  {
    // The lock covers the whole walk, so no other thread can add or remove an entry while the
    // device pointers are being cleared.
    std::lock_guard<std::mutex> guard(registry_mutex);
    for (Tracked& t : registry) {
      // Resources outliving the device keep working as memory only.
      auto* unknown = static_cast<IUnknown*>(t.object);
      // The registry stores void pointers that were made from IUnknown pointers, so the cast back
      // is exact and dynamic_cast can then find the concrete type. Whatever matches none of these
      // types is handed to program_orphan.
      if (auto* tex = dynamic_cast<Texture*>(unknown))
        tex->device = nullptr;
      else if (auto* s = dynamic_cast<Surface*>(unknown))
        s->device = nullptr;
      else if (auto* vb = dynamic_cast<VertexBuffer*>(unknown))
        vb->device = nullptr;
      else if (auto* ib = dynamic_cast<IndexBuffer*>(unknown))
        ib->device = nullptr;
      else if (auto* vd = dynamic_cast<VertexDeclaration*>(unknown))
        vd->device = nullptr;
      else
        program_orphan(unknown);
    }
    registry.clear();
  }
  frame_destroy(*this);
  drop_swap_chain();
  destroy_scratch(scratch);
  // The device owns one reference to each declaration in this cache.
  for (auto& d : fvf_decls) d.second->Release();
  d3d->Release();
}

// Builds the back buffer and optional depth surface from params, filling in missing values there
// as it goes. Each check that can return an error comes before drop_swap_chain, so a refused
// request leaves the old surfaces and state in place. Reset relies on this, and restores params
// itself.
HRESULT Device::create_swap_chain() {
  D3DPRESENT_PARAMETERS& p = params;
  // A copy swap allows just one back buffer.
  if (p.BackBufferCount > 1 && p.SwapEffect == D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
  if (p.MultiSampleType != D3DMULTISAMPLE_NONE) return D3DERR_NOTAVAILABLE;
  HWND window = p.hDeviceWindow ? p.hDeviceWindow : focus;
  // In windowed mode each zero side is taken from the window's client area on its own: a request
  // of 0 x 600 with an 800 x 450 client area becomes 800 x 600.
  if (p.Windowed && (p.BackBufferWidth == 0 || p.BackBufferHeight == 0)) {
    UINT w = 0, h = 0;
    if (!window_client_size(window, &w, &h)) return D3DERR_INVALIDCALL;
    if (p.BackBufferWidth == 0) p.BackBufferWidth = w;
    if (p.BackBufferHeight == 0) p.BackBufferHeight = h;
  }
  // This catches full-screen requests with a zero side, as well as a window whose client area is
  // empty, since only windowed sizes are filled in above.
  if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0 || p.BackBufferWidth > 16384 ||
      p.BackBufferHeight > 16384)
    return D3DERR_INVALIDCALL;
  // An unknown format is a request for the default, which only windowed mode allows.
  if (p.BackBufferFormat == D3DFMT_UNKNOWN) {
    if (!p.Windowed) return D3DERR_INVALIDCALL;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
  }
  if (p.BackBufferFormat != D3DFMT_X8R8G8B8 && p.BackBufferFormat != D3DFMT_A8R8G8B8)
    return D3DERR_NOTAVAILABLE;
  // Zero counts as one. The adjusted count reaches the caller when Reset copies params back.
  if (p.BackBufferCount == 0) p.BackBufferCount = 1;
  const FormatInfo* depth_info = nullptr;
  if (p.EnableAutoDepthStencil) {
    depth_info = format_info(p.AutoDepthStencilFormat);
    if (!depth_info || depth_info->kind != FormatKind::depth) return D3DERR_INVALIDCALL;
  }
  // No error is returned past this point, so the old surfaces can go.
  drop_swap_chain();
  back_buffer = new Surface(this, nullptr, 0, p.BackBufferFormat, p.BackBufferWidth, p.BackBufferHeight,
                            D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                            (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
  // Neither swap chain surface is passed to track here, so Reset looks at their reference counts
  // separately.
  back_buffer->implicit = true;
  if (depth_info) {
    auto_depth = new Surface(this, nullptr, 0, p.AutoDepthStencilFormat, p.BackBufferWidth,
                             p.BackBufferHeight, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, false);
    auto_depth->implicit = true;
  }
  // The defaults come first, then the bindings and areas that state_defaults leaves alone.
  // auto_depth is null when no depth surface was asked for, because drop_swap_chain cleared it.
  state_defaults(state, depth_info != nullptr);
  state.target = back_buffer;
  state.depth = auto_depth;
  state.viewport = {0, 0, p.BackBufferWidth, p.BackBufferHeight, 0.0f, 1.0f};
  state.scissor = {0, 0, static_cast<LONG>(p.BackBufferWidth), static_cast<LONG>(p.BackBufferHeight)};
  // A scene left open before a Reset does not carry over; the next BeginScene succeeds.
  in_scene = false;
  return D3D_OK;
}

HRESULT Device::init() {
  return create_swap_chain();
}

// Deletes the surfaces outright, whatever their reference count, so outside references must be
// gone first; Reset checks for them. The device pointer is cleared before each delete so the
// surface has no link back while it is destroyed. The bindings are nulled too, and
// create_swap_chain must bind new ones before target is used.
void Device::drop_swap_chain() {
  for (Surface* s : {back_buffer, auto_depth}) {
    if (!s) continue;
    s->device = nullptr;
    delete s;
  }
  back_buffer = auto_depth = nullptr;
  state.target = state.depth = nullptr;
}

// The object must be passed as an IUnknown pointer, because the destructor casts the void pointer
// straight back to that type. An entry blocks Reset only when counts_for_reset is set and its pool
// is D3DPOOL_DEFAULT.
void Device::track(void* object, D3DPOOL pool, bool counts_for_reset) {
  std::lock_guard<std::mutex> guard(registry_mutex);
  registry.push_back({object, pool, counts_for_reset});
}

// Removes an object from the registry and from each binding that names it. Bindings hold plain
// pointers without references, so one left behind would dangle once the object is freed. The
// dynamic_cast below needs the object's type intact, so this must run no later than the body of
// its own destructor.
void Device::forget(void* object) {
  frame_forget(*this);
  {
    // The lock is released before the bindings are touched; it guards only the registry.
    std::lock_guard<std::mutex> guard(registry_mutex);
    registry.erase(std::remove_if(registry.begin(), registry.end(),
                                  [&](const Tracked& t) { return t.object == object; }),
                   registry.end());
  }
  auto* unknown = static_cast<IUnknown*>(object);
  // One texture may be bound to several stages, so the loop does not stop at the first match.
  // Comparing as IUnknown makes pointers to different base classes of one object comparable.
  for (auto& t : state.textures)
    if (t && static_cast<IUnknown*>(t) == unknown) t = nullptr;
  if (state.decl && static_cast<IUnknown*>(state.decl) == unknown) state.decl = nullptr;
  program_forget(state, unknown);
  if (state.stream && static_cast<IUnknown*>(state.stream) == unknown) state.stream = nullptr;
  if (state.indices && static_cast<IUnknown*>(state.indices) == unknown) state.indices = nullptr;
  if (auto* tex = dynamic_cast<Texture*>(unknown)) {
    // The bound surface may be a level of the texture rather than the texture itself, so each
    // level is compared with the target and depth bindings.
    for (Surface* s : tex->levels) {
      // Falling back through SetRenderTarget also resets the viewport and scissor to the back
      // buffer's size, and adds an entry to the call log while recording.
      if (state.target == s) SetRenderTarget(0, back_buffer);
      if (state.depth == s) state.depth = nullptr;
    }
  }
  if (state.target && static_cast<IUnknown*>(state.target) == unknown) SetRenderTarget(0, back_buffer);
  // Depth falls back to none, not to auto_depth, so a later Clear that asks for depth fails until
  // a surface is bound.
  if (state.depth && static_cast<IUnknown*>(state.depth) == unknown) state.depth = nullptr;
}

// Appends one call to the log when recording is on. Most entry points call this before they check
// their arguments, so the log also holds calls that were refused.
void Device::record(D3D9CallKind kind, uint32_t index, uint32_t t, uint64_t value) {
  if (!recording) return;
  std::lock_guard<std::mutex> guard(calls_mutex);
  calls.push_back({kind, index, t, value});
}

// ---------------------------------------------------------------------------
HRESULT Device::TestCooperativeLevel() {
  // lost_answers counts how many more times the device answers that it is lost. With 2, this call
  // and the next return D3DERR_DEVICELOST and the one after returns D3DERR_DEVICENOTRESET. With 0
  // the countdown is off and the device stays lost. Present uses up the same count.
  if (loss == Loss::lost) {
    if (lost_answers > 0 && --lost_answers == 0) {
      loss = Loss::not_reset;
    }
    return D3DERR_DEVICELOST;
  }
  if (loss == Loss::not_reset) return D3DERR_DEVICENOTRESET;
  return D3D_OK;
}

// A fixed answer of 536870912 bytes; it does not shrink as resources are created.
UINT Device::GetAvailableTextureMem() {
  return 512u << 20;
}

HRESULT Device::GetDirect3D(IDirect3D9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  // The caller receives its own reference and must release it.
  d3d->AddRef();
  *out = d3d;
  return D3D_OK;
}

HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
  if (!caps) return D3DERR_INVALIDCALL;
  fill_caps(caps, type);
  return D3D_OK;
}

HRESULT Device::GetDisplayMode(UINT swap_chain, D3DDISPLAYMODE* mode) {
  if (swap_chain != 0) return D3DERR_INVALIDCALL;
  return d3d->GetAdapterDisplayMode(0, mode);
}

// Replaces the swap chain and returns all state to defaults. A device still in the lost state is
// refused without change; other failures past the null check leave it in not_reset, where Present
// fails until a Reset succeeds. On success the caller's structure receives the sizes, format and
// count actually used.
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* p) {
  if (!p) return D3DERR_INVALIDCALL;
  if (loss == Loss::lost) return D3DERR_DEVICELOST;
  // As on the real runtime, every default-pool resource and every extra
  // reference to the swap chain must be gone before a reset.
  {
    std::lock_guard<std::mutex> guard(registry_mutex);
    for (const Tracked& t : registry)
      if (t.counts_for_reset && t.pool == D3DPOOL_DEFAULT) {
        loss = Loss::not_reset;
        return D3DERR_INVALIDCALL;
      }
  }
  // A count of 1 is the device's own. Anything higher means the application still holds a surface
  // that drop_swap_chain would delete under it.
  if ((back_buffer && back_buffer->refs > 1) || (auto_depth && auto_depth->refs > 1)) {
    loss = Loss::not_reset;
    return D3DERR_INVALIDCALL;
  }
  // Called while the old surfaces still exist, since create_swap_chain deletes them.
  frame_forget(*this);
  D3DPRESENT_PARAMETERS saved = params;
  params = *p;
  HRESULT hr = create_swap_chain();
  // create_swap_chain may have filled in part of params before failing, so the earlier values are
  // put back to match the surfaces that are still in use.
  if (FAILED(hr)) {
    params = saved;
    loss = Loss::not_reset;
    return hr;
  }
  *p = params;
  loss = Loss::none;
  lost_answers = 0;
  return D3D_OK;
}

// Shows the whole back buffer; the source and destination rectangles and the dirty region are
// ignored. Logging, frame_present and the dump come before the loss and scene checks, so they also
// happen for calls that return an error.
HRESULT Device::Present(const RECT*, const RECT*, HWND override_window, const void*) {
  record(D3D9CallKind::Present, 0, 0, 0);
  // Every Present is a frame for the test facility, shown or not.
  bool changed = frame_present(*this);
  present_dump(back_buffer->px);
  // This call may itself be the last lost answer; it still returns D3DERR_DEVICELOST after moving
  // the state on.
  if (loss == Loss::lost) {
    if (lost_answers > 0 && --lost_answers == 0) loss = Loss::not_reset;
    return D3DERR_DEVICELOST;
  }
  // Present does not tell the two loss states apart; only TestCooperativeLevel reports that a
  // Reset is now possible.
  if (loss == Loss::not_reset) return D3DERR_DEVICELOST;
  if (in_scene) return D3DERR_INVALIDCALL;
  // The window given in the call wins, then the one in the parameters, then the focus window.
  HWND window = override_window ? override_window : params.hDeviceWindow ? params.hDeviceWindow : focus;
  // A raster_threads value of 0 selects the default thread count.
  present_to_window(window, back_buffer->px, changed,
                    raster_threads ? raster_threads : default_raster_threads());
  // Copy swap: the back buffer keeps its contents.
  return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT swap_chain, UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** out) {
  // There is a single back buffer surface, so index 0 is the only one accepted, whatever
  // BackBufferCount says.
  if (!out || swap_chain != 0 || index != 0) return D3DERR_INVALIDCALL;
  back_buffer->AddRef();
  *out = back_buffer;
  return D3D_OK;
}

HRESULT Device::BeginScene() {
  record(D3D9CallKind::BeginScene, 0, 0, 0);
  // Scenes do not nest. An open scene also makes Present fail.
  if (in_scene) return D3DERR_INVALIDCALL;
  in_scene = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  record(D3D9CallKind::EndScene, 0, 0, 0);
  if (!in_scene) return D3DERR_INVALIDCALL;
  in_scene = false;
  return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD clear_flags, D3DCOLOR colour, float z,
                      DWORD stencil) {
  record(D3D9CallKind::Clear, count, clear_flags, colour);
  // The count and the pointer must agree: no rectangles with a null pointer, or some rectangles
  // with a valid one.
  if ((count != 0 && !rects) || (count == 0 && rects)) return D3DERR_INVALIDCALL;
  Surface* depth = state.depth;
  if ((clear_flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depth) return D3DERR_INVALIDCALL;
  if ((clear_flags & D3DCLEAR_STENCIL) && !depth->px.has_stencil) return D3DERR_INVALIDCALL;
  if (!(clear_flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return D3DERR_INVALIDCALL;
  if (z < 0.0f || z > 1.0f) return D3DERR_INVALIDCALL;
  // Arguments are checked first, so a bad call fails even on a lost device, while a valid one
  // succeeds and draws nothing.
  if (loss != Loss::none) return D3D_OK;
  Surface* target = state.target;
  // The cleared region: the viewport, within the scissor when it is on,
  // within each given rectangle.
  LONG x0 = static_cast<LONG>(state.viewport.X), y0 = static_cast<LONG>(state.viewport.Y);
  LONG x1 = x0 + static_cast<LONG>(state.viewport.Width);
  LONG y1 = y0 + static_cast<LONG>(state.viewport.Height);
  // With a 640 x 480 viewport at the origin and a scissor of (100, 50, 200, 150), the region
  // becomes x 100 to 200 and y 50 to 150. If the two do not overlap it ends up inverted, which
  // fill treats as empty.
  if (state.rs[D3DRS_SCISSORTESTENABLE]) {
    x0 = std::max(x0, state.scissor.left), y0 = std::max(y0, state.scissor.top);
    x1 = std::min(x1, state.scissor.right), y1 = std::min(y1, state.scissor.bottom);
  }
  x1 = std::min(x1, static_cast<LONG>(target->px.width));
  y1 = std::min(y1, static_cast<LONG>(target->px.height));
  // A target without alpha gets its unused byte set to 0xFF, so its pixels read as opaque whatever
  // alpha the caller passed.
  uint32_t value = target->px.info->format == D3DFMT_X8R8G8B8 ? (colour | 0xFF000000u) : colour;
  // Scales z to the depth format's integer range in double and rounds to nearest, halves away from
  // zero. With a depth_max of 65535, z = 0.5 gives 32767.5 and is stored as 32768.
  uint32_t dv = depth ? static_cast<uint32_t>(std::lround(static_cast<double>(z) * depth->px.depth_max)) : 0;
  // Cuts one rectangle down to the allowed region, with right and bottom edges exclusive.
  // Rectangles that are empty, inverted or fully outside are skipped without an error.
  auto fill = [&](LONG a0, LONG b0, LONG a1, LONG b1) {
    a0 = std::max(a0, x0), b0 = std::max(b0, y0), a1 = std::min(a1, x1), b1 = std::min(b1, y1);
    if (a0 >= a1 || b0 >= b1) return;
    if (depth) {
      a1 = std::min(a1, static_cast<LONG>(depth->px.width));
      b1 = std::min(b1, static_cast<LONG>(depth->px.height));
    }
    // Only the low 8 bits of the stencil value are used: 0x1FF clears to 0xFF.
    frame_clear(*this, target, depth, clear_flags, value, dv, static_cast<uint8_t>(stencil), a0, b0, a1, b1);
  };
  if (count == 0) {
    fill(x0, y0, x1, y1);
  } else {
    // Overlapping rectangles are harmless, as each writes the same values.
    for (DWORD i = 0; i < count; ++i) fill(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
  }
  return D3D_OK;
}

// ---------------------------------------------------------------------------
HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DTexture9** out, HANDLE*) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const FormatInfo* info = format_info(format);
  if (width == 0 || height == 0 || width > kMaxTextureSize || height > kMaxTextureSize)
    return D3DERR_INVALIDCALL;
  if (!info || !info->sampleable) return D3DERR_INVALIDCALL;
  // Scratch textures cannot be bound for rendering. Depth-stencil usage is then refused for
  // textures in every pool.
  if (pool == D3DPOOL_SCRATCH && (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)))
    return D3DERR_INVALIDCALL;
  if (usage & D3DUSAGE_DEPTHSTENCIL) return D3DERR_INVALIDCALL;
  if (usage & D3DUSAGE_RENDERTARGET) {
    if (pool != D3DPOOL_DEFAULT || !info->render_target) return D3DERR_INVALIDCALL;
  }
  if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
  // With generated mipmaps the caller may ask for 0 or 1 levels only.
  if ((usage & D3DUSAGE_AUTOGENMIPMAP) && levels > 1) return D3DERR_INVALIDCALL;
  // Block formats need sides that are multiples of the block (or a whole
  // single block for the small levels).
  if (info->kind == FormatKind::block && ((width & 3) || (height & 3))) return D3DERR_INVALIDCALL;
  auto* tex = new Texture(this, width, height, levels, usage, format, pool);
  // The explicit cast matters: track takes a void pointer, and the registry later reads it back as
  // IUnknown. The new object is handed out without AddRef, so its initial reference belongs to the
  // caller.
  track(static_cast<IUnknown*>(tex), pool, true);
  *out = tex;
  return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** out, HANDLE*) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  // A buffer with a vertex format must hold at least one whole vertex: position plus diffuse takes
  // 16 bytes, so a length of 15 is refused. A format of 0 accepts any non-zero length.
  if (length == 0 || (fvf && length < fvf_stride(fvf))) return D3DERR_INVALIDCALL;
  auto* vb = new VertexBuffer(this, length, usage, fvf, pool);
  track(static_cast<IUnknown*>(vb), pool, true);
  *out = vb;
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** out, HANDLE*) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (length == 0 || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32)) return D3DERR_INVALIDCALL;
  auto* ib = new IndexBuffer(this, length, usage, format, pool);
  track(static_cast<IUnknown*>(ib), pool, true);
  *out = ib;
  return D3D_OK;
}

HRESULT Device::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multisample,
                                   DWORD, BOOL lockable, IDirect3DSurface9** out, HANDLE*) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const FormatInfo* info = format_info(format);
  // An unknown format and one that cannot be rendered to both give D3DERR_INVALIDCALL, as does any
  // multisampling.
  if (!info || !info->render_target || width == 0 || height == 0 || width > 16384 || height > 16384 ||
      multisample != D3DMULTISAMPLE_NONE)
    return D3DERR_INVALIDCALL;
  auto* s = new Surface(this, nullptr, 0, format, width, height, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                        lockable != 0);
  // These surfaces live in the default pool, so each must be released before Reset can succeed.
  track(static_cast<IUnknown*>(s), D3DPOOL_DEFAULT, true);
  *out = s;
  return D3D_OK;
}

HRESULT Device::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                          D3DMULTISAMPLE_TYPE multisample, DWORD, BOOL,
                                          IDirect3DSurface9** out, HANDLE*) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const FormatInfo* info = format_info(format);
  if (!info || info->kind != FormatKind::depth || width == 0 || height == 0 || width > 16384 ||
      height > 16384 || multisample != D3DMULTISAMPLE_NONE)
    return D3DERR_INVALIDCALL;
  // The discard and lockable-style arguments are ignored; the surface is created as not lockable.
  auto* s =
      new Surface(this, nullptr, 0, format, width, height, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, false);
  track(static_cast<IUnknown*>(s), D3DPOOL_DEFAULT, true);
  *out = s;
  return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                            IDirect3DSurface9** out, HANDLE*) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  const FormatInfo* info = format_info(format);
  if (!info || !info->sampleable || width == 0 || height == 0 || width > 16384 || height > 16384 ||
      pool == D3DPOOL_MANAGED)
    return D3DERR_INVALIDCALL;
  if (info->kind == FormatKind::block && ((width & 3) || (height & 3))) return D3DERR_INVALIDCALL;
  // Usage is 0, so SetRenderTarget refuses this surface even if its format could be rendered to.
  auto* s = new Surface(this, nullptr, 0, format, width, height, 0, pool, true);
  // The surface blocks Reset only when the caller chose the default pool.
  track(static_cast<IUnknown*>(s), pool, true);
  *out = s;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  record(D3D9CallKind::SetRenderTarget, index, 0, addr(surface));
  // There is one render target. Setting a higher index to null is accepted as a no-op, so code
  // that clears the extra targets still works.
  if (index >= 1) return surface ? D3DERR_INVALIDCALL : D3D_OK;
  auto* s = static_cast<Surface*>(surface);
  // Target 0 cannot be unbound: null is refused, and the old target, viewport and scissor stay as
  // they were.
  if (!s || !(s->usage & D3DUSAGE_RENDERTARGET) || !s->px.info || !s->px.info->render_target)
    return D3DERR_INVALIDCALL;
  // No reference is taken; forget moves the target back to the back buffer when the bound surface
  // goes away.
  state.target = s;
  // Binding target 0 makes the viewport and the scissor its whole area.
  state.viewport = {0, 0, s->px.width, s->px.height, 0.0f, 1.0f};
  state.scissor = {0, 0, static_cast<LONG>(s->px.width), static_cast<LONG>(s->px.height)};
  return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (index >= 1) return D3DERR_NOTFOUND;
  if (!state.target) return D3DERR_NOTFOUND;
  state.target->AddRef();
  *out = state.target;
  return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  record(D3D9CallKind::SetDepthStencilSurface, 0, 0, addr(surface));
  auto* s = static_cast<Surface*>(surface);
  // Null is valid and unbinds depth. A surface of another kind is refused and the old binding
  // stays.
  if (s && (!s->px.info || s->px.info->kind != FormatKind::depth)) return D3DERR_INVALIDCALL;
  state.depth = s;
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** out) {
  // The null binding is written to the output before the error return, so the caller never keeps a
  // stale pointer.
  if (!out) return D3DERR_INVALIDCALL;
  *out = state.depth;
  if (!state.depth) return D3DERR_NOTFOUND;
  state.depth->AddRef();
  return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX* m) {
  record(D3D9CallKind::SetTransform, 0, t, 0);
  // The transform type is used directly as an array index, so the bound check protects the table.
  if (!m || t >= state.transforms.size()) return D3DERR_INVALIDCALL;
  state.transforms[t] = *m;
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE t, D3DMATRIX* m) {
  if (!m || t >= state.transforms.size()) return D3DERR_INVALIDCALL;
  *m = state.transforms[t];
  return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* v) {
  if (!v) return D3DERR_INVALIDCALL;
  // Logged only after the null check, because packing reads the structure.
  record(D3D9CallKind::SetViewport, 0, 0, pack_rect(v->X, v->Y, v->Width, v->Height));
  // The sums below are made in 64 bits: X = 0xFFFFFFFF with Width = 2 would wrap to 1 in 32 bits
  // and pass the test.
  Surface* t = state.target;
  // A viewport must lie inside the render target.
  if (static_cast<uint64_t>(v->X) + v->Width > t->px.width ||
      static_cast<uint64_t>(v->Y) + v->Height > t->px.height || v->Width == 0 || v->Height == 0)
    return D3DERR_INVALIDCALL;
  // Written as a negated condition so that NaN, which fails each comparison, is refused too. MinZ
  // may be greater than MaxZ.
  if (!(v->MinZ >= 0.0f && v->MinZ <= 1.0f && v->MaxZ >= 0.0f && v->MaxZ <= 1.0f)) return D3DERR_INVALIDCALL;
  state.viewport = *v;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* v) {
  if (!v) return D3DERR_INVALIDCALL;
  *v = state.viewport;
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* m) {
  record(D3D9CallKind::SetMaterial, 0, 0, 0);
  if (!m) return D3DERR_INVALIDCALL;
  state.material = *m;
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* m) {
  if (!m) return D3DERR_INVALIDCALL;
  *m = state.material;
  return D3D_OK;
}

namespace {
// A white directional light shining along +z, which LightEnable uses for slots that were never
// set.
D3DLIGHT9 default_light() {
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_DIRECTIONAL;
  l.Diffuse = {1, 1, 1, 0};
  l.Direction = {0, 0, 1};
  return l;
}
}  // namespace

HRESULT Device::SetLight(DWORD index, const D3DLIGHT9* light) {
  record(D3D9CallKind::SetLight, index, 0, 0);
  // Bounding the index keeps one call from growing the light list without limit; 4096 itself is
  // still accepted.
  if (!light || index > 4096) return D3DERR_INVALIDCALL;
  if (light->Type < D3DLIGHT_POINT || light->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
  // Spot and directional lights need a direction; a point light may leave it zero.
  if (light->Type != D3DLIGHT_POINT) {
    const D3DVECTOR& d = light->Direction;
    if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f) return D3DERR_INVALIDCALL;
  }
  // The negated test refuses a NaN range as well as a negative one. Directional lights have no use
  // for a range, so theirs is not checked.
  if (light->Type != D3DLIGHT_DIRECTIONAL && !(light->Range >= 0.0f)) return D3DERR_INVALIDCALL;
  // The list grows to fit the index: setting light 5 in an empty list makes six slots, and slots 0
  // to 4 stay unset, so the getters refuse them.
  if (index >= state.lights.size()) state.lights.resize(index + 1);
  state.lights[index].light = *light;
  // The enabled flag is left alone, so redefining a lit light keeps it lit.
  state.lights[index].set = true;
  return D3D_OK;
}

HRESULT Device::GetLight(DWORD index, D3DLIGHT9* light) {
  if (!light || index >= state.lights.size() || !state.lights[index].set) return D3DERR_INVALIDCALL;
  *light = state.lights[index].light;
  return D3D_OK;
}

HRESULT Device::LightEnable(DWORD index, BOOL enable) {
  record(D3D9CallKind::LightEnable, index, 0, enable ? 1 : 0);
  if (index > 4096) return D3DERR_INVALIDCALL;
  // Growth and the default fill happen for disabling too, so after LightEnable(3, FALSE) the
  // getters succeed for light 3.
  if (index >= state.lights.size()) state.lights.resize(index + 1);
  LightSlot& slot = state.lights[index];
  // Enabling a light never set gives it the default light.
  if (!slot.set) slot.light = default_light(), slot.set = true;
  slot.enabled = enable != 0;
  return D3D_OK;
}

HRESULT Device::GetLightEnable(DWORD index, BOOL* enable) {
  // An enabled light is reported as 128, so callers must test for non-zero and not compare with
  // TRUE.
  if (!enable || index >= state.lights.size() || !state.lights[index].set) return D3DERR_INVALIDCALL;
  *enable = state.lights[index].enabled ? 128 : 0;
  return D3D_OK;
}

HRESULT Device::SetClipPlane(DWORD index, const float* plane) {
  record(D3D9CallKind::SetClipPlane, index, 0, 0);
  if (!plane || index >= D3DMAXUSERCLIPPLANES) return D3DERR_INVALIDCALL;
  for (int i = 0; i < 4; ++i) state.clip_planes[index][i] = plane[i];
  return D3D_OK;
}

HRESULT Device::GetClipPlane(DWORD index, float* plane) {
  if (!plane || index >= D3DMAXUSERCLIPPLANES) return D3DERR_INVALIDCALL;
  for (int i = 0; i < 4; ++i) plane[i] = state.clip_planes[index][i];
  return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE s, DWORD value) {
  record(D3D9CallKind::SetRenderState, s, 0, value);
  // Only the index is checked; the value is stored as given, with float states arriving as bit
  // patterns.
  if (s >= D3D9_RENDERSTATE_COUNT) return D3DERR_INVALIDCALL;
  state.rs[s] = value;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE s, DWORD* value) {
  if (!value || s >= D3D9_RENDERSTATE_COUNT) return D3DERR_INVALIDCALL;
  *value = state.rs[s];
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  record(D3D9CallKind::SetTexture, stage, 0, addr(texture));
  if (stage >= D3D9_SAMPLER_COUNT) return D3DERR_INVALIDCALL;
  // Null unbinds the stage. The cast refuses any texture object that is not this device's Texture
  // class, so code reading the slot can rely on the type.
  if (texture && !dynamic_cast<Texture*>(texture)) return D3DERR_INVALIDCALL;
  // No reference is taken; forget clears the slot when the texture goes away.
  state.textures[stage] = texture;
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  if (!texture || stage >= D3D9_SAMPLER_COUNT) return D3DERR_INVALIDCALL;
  *texture = state.textures[stage];
  // An empty stage is a success with a null result; otherwise the caller owns the added reference.
  if (*texture) (*texture)->AddRef();
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE t, DWORD value) {
  record(D3D9CallKind::SetTextureStageState, stage, t, value);
  // Both indexes are bounded before the nested table is written. Samplers are checked against
  // their own count in SetSamplerState.
  if (stage >= D3D9_STAGE_COUNT || t >= D3D9_STAGESTATE_COUNT) return D3DERR_INVALIDCALL;
  state.tss[stage][t] = value;
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE t, DWORD* value) {
  if (!value || stage >= D3D9_STAGE_COUNT || t >= D3D9_STAGESTATE_COUNT) return D3DERR_INVALIDCALL;
  *value = state.tss[stage][t];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE t, DWORD value) {
  record(D3D9CallKind::SetSamplerState, sampler, t, value);
  if (sampler >= D3D9_SAMPLER_COUNT || t >= D3D9_SAMPLERSTATE_COUNT) return D3DERR_INVALIDCALL;
  state.samp[sampler][t] = value;
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE t, DWORD* value) {
  if (!value || sampler >= D3D9_SAMPLER_COUNT || t >= D3D9_SAMPLERSTATE_COUNT) return D3DERR_INVALIDCALL;
  *value = state.samp[sampler][t];
  return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* r) {
  if (!r) return D3DERR_INVALIDCALL;
  record(D3D9CallKind::SetScissorRect, 0, 0, pack_rect(r->left, r->top, r->right, r->bottom));
  // Equal edges are allowed and make an empty scissor, which clears nothing when the scissor test
  // is on. The rectangle is not checked against the target; Clear does its own clamping.
  if (r->left > r->right || r->top > r->bottom) return D3DERR_INVALIDCALL;
  state.scissor = *r;
  return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* r) {
  if (!r) return D3DERR_INVALIDCALL;
  *r = state.scissor;
  return D3D_OK;
}

// ---------------------------------------------------------------------------
HRESULT Device::GetFVF(DWORD* fvf) {
  if (!fvf) return D3DERR_INVALIDCALL;
  *fvf = state.fvf;
  return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  record(D3D9CallKind::SetStreamSource, stream, stride, addr(buffer));
  // Only stream 0 exists; unlike SetRenderTarget, even a null buffer on another stream is refused.
  if (stream != 0) return D3DERR_INVALIDCALL;
  state.stream = static_cast<VertexBuffer*>(buffer);
  // Offset and stride are stored unchecked; the draw calls test them against the buffer's size.
  state.stream_offset = offset;
  state.stream_stride = stride;
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
  if (stream != 0 || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
  *buffer = state.stream;
  if (state.stream) state.stream->AddRef();
  *offset = state.stream_offset;
  *stride = state.stream_stride;
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* buffer) {
  record(D3D9CallKind::SetIndices, 0, 0, addr(buffer));
  state.indices = static_cast<IndexBuffer*>(buffer);
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = state.indices;
  // The caller owns this reference; the binding itself holds none.
  if (state.indices) state.indices->AddRef();
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Draw entry points: validate, find the vertex memory, hand over to the
// pipeline.
namespace {
// Number of vertices, or of indices for indexed draws, that a primitive count consumes: 4
// triangles take 12 as a list and 6 as a strip or fan. An unknown type gives 0, which callers
// treat as an error. They return early for zero primitives, since a strip of none would still
// count 2 here.
UINT vertex_count_for(D3DPRIMITIVETYPE type, UINT prims) {
  switch (type) {
    case D3DPT_POINTLIST:
      return prims;
    case D3DPT_LINELIST:
      return prims * 2;
    case D3DPT_LINESTRIP:
      return prims + 1;
    case D3DPT_TRIANGLELIST:
      return prims * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
      return prims + 2;
    default:
      return 0;
  }
}
}  // namespace

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE t, UINT start_vertex, UINT prims) {
  record(D3D9CallKind::Draw, 0, t, prims);
  if (!state.stream || state.stream_stride == 0) return D3DERR_INVALIDCALL;
  if (prims == 0) return D3D_OK;
  UINT n = vertex_count_for(t, prims);
  if (n == 0) return D3DERR_INVALIDCALL;
  // Held until draw returns, because base points straight into the buffer's memory.
  std::lock_guard<std::recursive_mutex> guard(state.stream->mutex);
  const auto& data = state.stream->data;
  // End of the last vertex read, computed in 64 bits so large arguments cannot wrap. With offset
  // 0, stride 20, start 4 and 6 vertices it is 200, which just fits a 200-byte buffer; starting at
  // 5 needs 220 and is refused.
  uint64_t end = state.stream_offset +
                 static_cast<uint64_t>(start_vertex + static_cast<uint64_t>(n)) * state.stream_stride;
  if (end > data.size()) return D3DERR_INVALIDCALL;
  const uint8_t* base =
      data.data() + state.stream_offset + static_cast<size_t>(start_vertex) * state.stream_stride;
  // The start vertex is already in base, so vertices are numbered from 0 and n is the limit.
  return draw(t, prims, base, state.stream_stride, n, nullptr, false, 0);
}

// The minimum index and vertex count hints are ignored; the vertex limit comes from the buffer's
// real size.
HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE t, INT base_vertex, UINT, UINT, UINT start_index,
                                     UINT prims) {
  record(D3D9CallKind::Draw, 1, t, prims);
  if (!state.stream || state.stream_stride == 0 || !state.indices) return D3DERR_INVALIDCALL;
  if (prims == 0) return D3D_OK;
  UINT n = vertex_count_for(t, prims);
  if (n == 0) return D3DERR_INVALIDCALL;
  bool idx32 = state.indices->format == D3DFMT_INDEX32;
  UINT isize = idx32 ? 4 : 2;
  // Both buffers stay locked through draw, which receives pointers into each of them.
  std::lock_guard<std::recursive_mutex> g1(state.stream->mutex);
  std::lock_guard<std::recursive_mutex> g2(state.indices->mutex);
  // Here n counts indices. Start 6 with 12 indices of 2 bytes needs a 36-byte buffer.
  if ((static_cast<uint64_t>(start_index) + n) * isize > state.indices->data.size())
    return D3DERR_INVALIDCALL;
  const auto& data = state.stream->data;
  // Must come before the subtraction below, which is unsigned and would wrap to a huge limit.
  if (state.stream_offset > data.size()) return D3DERR_INVALIDCALL;
  // Whole vertices after the offset: 1000 bytes with offset 40 and stride 32 leave 960, so the
  // limit is 30. base_vertex is not applied to the pointer; it goes to draw along with the limit.
  UINT limit = static_cast<UINT>((data.size() - state.stream_offset) / state.stream_stride);
  return draw(t, prims, data.data() + state.stream_offset, state.stream_stride, limit,
              state.indices->data.data() + static_cast<size_t>(start_index) * isize, idx32, base_vertex);
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE t, UINT prims, const void* vertices, UINT stride) {
  record(D3D9CallKind::Draw, 2, t, prims);
  // Failed checks and empty draws return before the unbinding below, so they leave stream 0 as it
  // was.
  if (!vertices || stride == 0) return D3DERR_INVALIDCALL;
  if (prims == 0) return D3D_OK;
  UINT n = vertex_count_for(t, prims);
  if (n == 0) return D3DERR_INVALIDCALL;
  // The user-pointer draws unbind stream 0, as the runtime does.
  state.stream = nullptr;
  state.stream_offset = state.stream_stride = 0;
  // The caller's memory is read in place; its size is unknown here, so it must hold at least n
  // vertices of stride bytes.
  return draw(t, prims, static_cast<const uint8_t*>(vertices), stride, n, nullptr, false, 0);
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE t, UINT min_index, UINT vertex_count, UINT prims,
                                       const void* indices, D3DFORMAT index_format, const void* vertices,
                                       UINT stride) {
  record(D3D9CallKind::Draw, 3, t, prims);
  if (!vertices || !indices || stride == 0 ||
      (index_format != D3DFMT_INDEX16 && index_format != D3DFMT_INDEX32))
    return D3DERR_INVALIDCALL;
  if (prims == 0) return D3D_OK;
  // The count serves only to refuse unknown primitive types; the caller must supply enough
  // indices.
  if (vertex_count_for(t, prims) == 0) return D3DERR_INVALIDCALL;
  // The index buffer is unbound along with stream 0, so a later DrawIndexedPrimitive fails until
  // both are set again.
  state.stream = nullptr;
  state.stream_offset = state.stream_stride = 0;
  state.indices = nullptr;
  // Indices outside [0, min_index + vertex_count) are refused per vertex.
  return draw(t, prims, static_cast<const uint8_t*>(vertices), stride, min_index + vertex_count, indices,
              index_format == D3DFMT_INDEX32, 0);
}

}  // namespace d3d9sw
