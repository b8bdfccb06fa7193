// Test hooks of the software device.
#include <algorithm>

#include "compat/d3d9/d3d9_fast.h"
#include "compat/d3d9/d3d9_internal.h"

using d3d9sw::Device;
using d3d9sw::Surface;

namespace {
// The cast is unchecked, so every hook that goes through here needs a non-null device made by this
// library.
Device* dev(IDirect3DDevice9* device) {
  return static_cast<Device*>(device);
}
}  // namespace

IDirect3DDevice9* d3d9_test_create_device(UINT width, UINT height, bool depth) {
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (!d3d) return nullptr;
  // Value-initialised, so each field not set below is zero or null. The window handle is one of
  // them, which is why the back buffer size is given explicitly.
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  pp.EnableAutoDepthStencil = depth ? TRUE : FALSE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  // The HRESULT of CreateDevice is not looked at: the pointer starts null, and a creation that
  // leaves it unwritten comes back to the caller as null.
  IDirect3DDevice9* device = nullptr;
  d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_REF, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                    &device);
  d3d->Release();  // the device keeps its own reference
  return device;
}

void d3d9_test_lose_device(IDirect3DDevice9* device, unsigned lost_answers) {
  Device* d = dev(device);
  // With lost_answers 0 the lost stage is skipped and the device starts at not_reset; with 2 it
  // starts as lost with two answers to give.
  d->loss = lost_answers ? Device::Loss::lost : Device::Loss::not_reset;
  d->lost_answers = lost_answers;
}

void d3d9_test_record_calls(IDirect3DDevice9* device, bool on) {
  // Only the flag changes. Entries logged earlier stay until d3d9_test_clear_calls.
  dev(device)->recording = on;
}

const std::vector<D3D9Call>& d3d9_test_calls(IDirect3DDevice9* device) {
  // This is the device's own vector, not a copy: later logging can move its elements and clearing
  // empties it, so copy an entry that must outlast either.
  return dev(device)->calls;
}

void d3d9_test_clear_calls(IDirect3DDevice9* device) {
  std::lock_guard<std::mutex> guard(dev(device)->calls_mutex);
  dev(device)->calls.clear();
}

size_t d3d9_test_count_calls(IDirect3DDevice9* device, D3D9CallKind kind) {
  std::lock_guard<std::mutex> guard(dev(device)->calls_mutex);
  const auto& calls = dev(device)->calls;
  return static_cast<size_t>(
      std::count_if(calls.begin(), calls.end(), [&](const D3D9Call& c) { return c.kind == kind; }));
}

bool d3d9_test_read_surface(IDirect3DSurface9* surface, std::vector<uint32_t>* argb, UINT* width,
                            UINT* height) {
  auto* s = static_cast<Surface*>(surface);
  if (!s || !s->px.info || s->px.info->kind == d3d9sw::FormatKind::depth) return false;
  d3d9sw::frame_sync(s->device, &s->px);
  std::lock_guard<std::recursive_mutex> guard(*s->lock_mutex());
  const d3d9sw::Pixels& px = s->px;
  if (width) *width = px.width;
  if (height) *height = px.height;
  // A null argb makes this a size query: width and height are already filled in.
  if (!argb) return true;
  argb->resize(static_cast<size_t>(px.width) * px.height);
  const uint32_t* t = px.texels();
  UINT pitch = px.texel_pitch();
  uint32_t aor = px.alpha_or();
  // The source steps by the pitch in texels, the result by the width. With width 3 and pitch 4,
  // pixel (2, 1) is read from index 6 and written to index 5.
  for (UINT y = 0; y < px.height; ++y)
    for (UINT x = 0; x < px.width; ++x) (*argb)[y * px.width + x] = t[y * pitch + x] | aor;
  return true;
}

uint32_t d3d9_test_pixel(IDirect3DSurface9* surface, UINT x, UINT y) {
  auto* s = static_cast<Surface*>(surface);
  if (!s || !s->px.info || s->px.info->kind == d3d9sw::FormatKind::depth) return 0;
  const d3d9sw::Pixels& px = s->px;
  // Out-of-range coordinates give 0, as a null or depth surface does, so 0 alone does not prove
  // that a pixel was read.
  if (x >= px.width || y >= px.height) return 0;
  d3d9sw::frame_sync(s->device, &s->px);
  std::lock_guard<std::recursive_mutex> guard(*s->lock_mutex());
  return px.texels()[y * px.texel_pitch() + x] | px.alpha_or();
}

float d3d9_test_depth(IDirect3DSurface9* surface, UINT x, UINT y) {
  auto* s = static_cast<Surface*>(surface);
  // Failure is -1, outside the 0..1 range of a real depth.
  if (!s || s->px.depth.empty() || x >= s->px.width || y >= s->px.height) return -1.0f;
  d3d9sw::frame_sync(s->device, &s->px);
  return static_cast<float>(static_cast<double>(s->px.depth[y * s->px.width + x]) / s->px.depth_max);
}

uint8_t d3d9_test_stencil(IDirect3DSurface9* surface, UINT x, UINT y) {
  auto* s = static_cast<Surface*>(surface);
  // A surface without a stencil plane reads as 0, the same as a stencil value of 0.
  if (!s || s->px.stencil.empty() || x >= s->px.width || y >= s->px.height) return 0;
  d3d9sw::frame_sync(s->device, &s->px);
  return s->px.stencil[y * s->px.width + x];
}

void d3d9_test_set_raster_threads(IDirect3DDevice9* device, unsigned threads) {
  dev(device)->raster_threads = threads;
}

unsigned d3d9_test_default_raster_threads() {
  return d3d9sw::default_raster_threads();
}

void d3d9_test_set_fast_paths(IDirect3DDevice9* device, bool on) {
  dev(device)->fast_paths = on;
}

void d3d9_test_set_avx2(bool on) {
  d3d9sw::fast_allow_avx2(on);
}

void d3d9_test_set_turned_pieces(bool on) {
  d3d9sw::fast_allow_turned_pieces(on);
}

unsigned d3d9_test_frames_reused(IDirect3DDevice9* device) {
  return d3d9sw::frame_reused_count(*dev(device));
}
