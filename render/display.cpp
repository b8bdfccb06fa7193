/*
 * Sets up the Direct3D 9 device, presents finished frames and brings the device back after a loss
 * or a mode change. The functions work on the shared g_display record: gfx_init fills it,
 * gfx_request_mode leaves a new size or screen mode in it, and gfx_present picks that up, rebuilds
 * the present parameters and resets the device between the on_lost and on_reset callbacks. Frames
 * are drawn directly by gfx_frame_handoff or, when threading is on, by gfx_render_thread_step, and
 * the two sides keep in step through a pair of counters guarded by the record's lock. gfx_init has
 * to succeed before frames are drawn, and gfx_term releases what it made.
 */
#include "render/display.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/engine.h"
#include "platform/semaphore.h"
#include "platform/window.h"
#include "render/capture.h"
#include "render/display_internal.h"
#include "render/drawlist.h"
#include "render/font.h"
#include "render/frame.h"
#include "render/shader.h"
#include "render/texture.h"
#include "render/vertex_arrays.h"
#include "resources/texture_pool.h"

DisplayState g_display;

namespace {

GfxDirect3DCreateFn g_create_d3d = nullptr;

struct FormatRow {
  D3DRESOURCETYPE type;
  std::array<DWORD, 3> usages;
  int usage_count;
};

// The index is the usage_row of gfx_format_supported: 0 for plain textures, 1 for render-target
// textures, 2 for depth-stencil surfaces. The zeros in row 2 are padding that usage_count keeps
// out of the loop.
constexpr std::array<FormatRow, 3> kFormatRows = {{
    {D3DRTYPE_TEXTURE,
     {D3DUSAGE_AUTOGENMIPMAP, D3DUSAGE_QUERY_FILTER, D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING},
     3},
    {D3DRTYPE_TEXTURE,
     {D3DUSAGE_RENDERTARGET, D3DUSAGE_QUERY_FILTER, D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING},
     3},
    {D3DRTYPE_SURFACE, {D3DUSAGE_DEPTHSTENCIL, 0, 0}, 1},
}};

bool is_stencil_format(D3DFORMAT f) {
  return f == D3DFMT_D15S1 || f == D3DFMT_D24S8 || f == D3DFMT_D24X4S4 || f == D3DFMT_D24FS8;
}

// The hand-off counters are read and written one short hold at a time.
struct LockHold {
  // Does nothing while the lock is null, as it is before gfx_init and after gfx_term. Holds must
  // not be nested on one thread: the semaphore is created with a count of 1, so an inner hold
  // would wait for the outer one.
  LockHold() {
    if (g_display.lock) sem_wait(g_display.lock, -1);
  }
  ~LockHold() {
    if (g_display.lock) sem_release(g_display.lock, 1, nullptr);
  }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;
};

// The return value is copied before the hold's destructor runs, so the read itself happens under
// the lock. The value may be out of date as soon as the caller has it.
template <typename T>
T locked_read(const T& field) {
  LockHold hold;
  return field;
}

// Gives up the rest of the time slice between polls of the counters. Each timeBeginPeriod needs
// its matching timeEndPeriod with the same value.
void handoff_yield() {
  timeBeginPeriod(1);
  Sleep(0);
  timeEndPeriod(1);
}

// Scissor and viewport are opened to the full size first because a Direct3D clear is clipped to
// them. The scene must be ended before the present.
void start_frame_black() {
  IDirect3DDevice9* dev = g_display.device;
  dev->BeginScene();
  gfx_set_scissor(0, 0, g_display.width, g_display.height);
  gfx_set_viewport(0, 0, g_display.width, g_display.height);
  gfx_clear(GFX_CLEAR_ALL, 0);
  dev->EndScene();
  gfx_present();
}

}  // namespace

int gfx_init(const DisplayInitParams* params) {
  // Wipes pointers without releasing them, so a second gfx_init needs a gfx_term before it.
  std::memset(&g_display, 0, sizeof g_display);
  g_display.lock = sem_create(1, 1, "disp");
  if (!params) return 0;

  g_display.window = params->window;
  g_display.d3d = (g_create_d3d ? g_create_d3d : Direct3DCreate9)(D3D_SDK_VERSION);

  g_display.on_lost = params->on_lost ? params->on_lost : gfx_default_on_lost;
  g_display.on_reset = params->on_reset ? params->on_reset : gfx_default_on_reset;
  // A negative size is taken by its magnitude: -640 becomes 640.
  g_display.width = std::abs(params->width);
  g_display.height = std::abs(params->height);
  g_display.color_depth = params->color_depth;
  g_display.spare = params->spare;
  g_display.fullscreen = 0;
  g_display.lockable_back_buffer = 1;

  if (!g_display.d3d) return 0;
  // gfx_create_device reads the pixel shader version from these caps, so they must be filled
  // before it is called.
  if (FAILED(g_display.d3d->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &g_display.caps))) return 0;

  if (!gfx_create_device(g_display.width, g_display.height, g_display.fullscreen)) return 0;

  g_display.has_stencil = is_stencil_format(g_display.present_params.AutoDepthStencilFormat);
  if (!g_display.device) {
    gres_release_com(&g_display.d3d);
    return 0;
  }
  // Replaces the adapter's caps with those of the device really created, which may be a software
  // vertex processing or reference device.
  g_display.device->GetDeviceCaps(&g_display.caps);
  // The engine's vertex rows are vs_1_1 programs, so a device that runs
  // vs_1_1 runs them; the pixel rows read what those rows hand them and
  // are of no use without them.
  g_display.vs_supported = g_display.caps.VertexShaderVersion >= D3DVS_VERSION(1, 1) ? 1 : 0;
  g_display.ps_supported = g_display.caps.PixelShaderVersion >= D3DPS_VERSION(2, 0) ? 1 : 0;
  g_display.max_targets = static_cast<int32_t>(g_display.caps.NumSimultaneousRTs);

  // Two black frames before anything else exists.
  start_frame_black();
  start_frame_black();

  gfx_set_viewport(0, 0, eng_screen_width(), eng_screen_height());

  gfx_invalidate_states();
  gres_init();
  res_init();

  g_display.default_viewport_width = eng_client_width();
  g_display.default_viewport_height = eng_client_height();
  g_display.spare2 = 0;

  tgt_init();

  g_display.initialised = 1;
  return 1;
}

// Resources go before the device and the device before the Direct3D object that made it. The lock
// goes last and is set to null so that later holds skip it.
void gfx_term() {
  g_display.initialised = 0;
  // A save still capturing when the program stops leaves no file behind.
  gfx_bmp_cancel();
  tgt_term();
  res_shutdown();
  gres_term();
  gres_release_com(&g_display.device);
  gres_release_com(&g_display.d3d);
  if (g_display.lock) {
    sem_destroy(g_display.lock);
    g_display.lock = nullptr;
  }
}

IDirect3DDevice9* gfx_device() {
  return g_display.device;
}
IDirect3DDevice9* gfx_get_device() {
  return g_display.device;
}
int gfx_vs_supported() {
  return g_display.vs_supported;
}
int gfx_ps_supported() {
  return g_display.ps_supported;
}
int gfx_max_targets() {
  return g_display.max_targets;
}
int gfx_is_fullscreen() {
  return g_display.fullscreen;
}
ResourceId gfx_screen_target_id() {
  return gres_back_buffer_id();
}

// Zero or negative sizes and a negative fullscreen keep the present value, so (0, 0, 1) changes
// just the screen mode. The device is untouched until the next gfx_present; a request made while
// device_lost is 1 is dropped.
void gfx_request_mode(int width, int height, int fullscreen) {
  if (g_display.device_lost == 1) return;
  g_display.mode_change_pending = 1;
  if (width > 0) g_display.width = width;
  if (height > 0) g_display.height = height;
  if (fullscreen >= 0) g_display.fullscreen = fullscreen;
}

void gfx_present() {
  IDirect3DDevice9* dev = g_display.device;
  if (!dev) return;
  const bool pending = g_display.mode_change_pending != 0;
  g_display.mode_change_pending = 0;

  HRESULT hr = dev->Present(nullptr, nullptr, nullptr, nullptr);
  bool lost = hr == D3DERR_DEVICELOST;
  // A mode change takes the same road as a lost device, since new present parameters take effect
  // through Reset.
  if (pending) {
    gfx_build_present_params(g_display.width, g_display.height, g_display.fullscreen);
    lost = true;
  }
  if (!lost) {
    g_display.device_lost = 0;
    return;
  }

  Sleep(100);
  if (!pending) {
    hr = dev->TestCooperativeLevel();
    if (hr == D3D_OK) {
      g_display.device_lost = 1;
      return;
    }
  }
  // A device that is still lost cannot be reset yet. Parameters rebuilt for a mode change stay in
  // g_display, so the reset on a later frame uses them.
  if (hr == D3DERR_DEVICELOST) return;
  if (!pending && hr != D3DERR_DEVICENOTRESET) return;

  // Reset fails while default-pool resources are alive, so on_lost has to free them first. If
  // Reset fails, on_reset is skipped and on_lost may run again on a later frame, so it must bear
  // repeated calls.
  if (g_display.on_lost) g_display.on_lost();
  if (FAILED(dev->Reset(&g_display.present_params))) return;
  // A reset puts every render state, sampler state and texture binding back
  // to the device defaults: the caches must not claim otherwise.
  gfx_invalidate_states();
  gres_invalidate_samplers();
  if (g_display.on_reset) g_display.on_reset();
  win_restore_windowed(0);
}

// Returns once the frame is drawn, in either mode. With both counters at 4, the threaded path
// raises frames_requested to 5 and polls until the render thread has raised frames_rendered to 5.
void gfx_frame_handoff(int frame, int reserved) {
  if (!locked_read(g_display.threaded)) {
    gfx_render_frame(frame, reserved);
    return;
  }
  int32_t wanted;
  {
    // The block ends this hold before the polling loop, which takes the lock again for each read
    // and must let the render thread in to count its frame.
    LockHold hold;
    wanted = ++g_display.frames_requested;
  }
  while (locked_read(g_display.frames_rendered) != wanted) handoff_yield();
}

void gfx_idle_frame(int /*frame*/, int /*reserved*/) {
  dl_reset(eng_bitmap_text_list());
  dl_reset(eng_gdi_text_list());
  Sleep(0);
}

void gfx_set_threaded(int flag) {
  LockHold hold;
  g_display.threaded = flag;
  g_display.frames_requested = 0;
  g_display.frames_rendered = 0;
}

// Equal counters mean no frame is wanted, so the loop polls until they differ or threading is
// switched off. The count goes up after the drawing, because that is what releases the waiting
// gfx_frame_handoff.
void gfx_render_thread_step(int frame) {
  if (!locked_read(g_display.threaded)) return;
  for (;;) {
    if (!locked_read(g_display.threaded)) break;
    int32_t requested = locked_read(g_display.frames_requested);
    if (requested != locked_read(g_display.frames_rendered)) break;
    handoff_yield();
  }
  gfx_render_frame(frame, 0);
  LockHold hold;
  ++g_display.frames_rendered;
}

// Tries the fastest device first and falls back to software vertex processing, then to the
// reference device. vp_mode keeps the attempt that worked, and gfx_format_supported reads it. When
// all fail, the Direct3D object is released here, so the caller need not do it.
int gfx_create_device(int width, int height, int fullscreen) {
  IDirect3D9* d3d = g_display.d3d;
  if (!d3d) return 0;
  gfx_build_present_params(width, height, fullscreen);

  struct Attempt {
    int32_t mode;
    D3DDEVTYPE type;
    DWORD flags;
  };
  constexpr Attempt kAttempts[3] = {
      {GFX_VP_HAL_PURE, D3DDEVTYPE_HAL, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE},
      {GFX_VP_HAL_SOFTWARE, D3DDEVTYPE_HAL, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
      {GFX_VP_REF_SOFTWARE, D3DDEVTYPE_REF, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
  };
  // A pure hardware device is only worth trying on an adapter with pixel
  // shader 2.0.
  const bool try_pure = g_display.caps.PixelShaderVersion >= D3DPS_VERSION(2, 0);
  for (const Attempt& a : kAttempts) {
    if (a.mode == GFX_VP_HAL_PURE && !try_pure) continue;
    g_display.vp_mode = a.mode;
    IDirect3DDevice9* dev = nullptr;
    if (SUCCEEDED(d3d->CreateDevice(D3DADAPTER_DEFAULT, a.type, g_display.window, a.flags,
                                    &g_display.present_params, &dev)) &&
        dev) {
      g_display.device = dev;
      return 1;
    }
  }
  gres_release_com(&g_display.d3d);
  return 0;
}

void gfx_build_present_params(int width, int height, int fullscreen) {
  D3DDISPLAYMODE mode{};
  if (g_display.d3d) g_display.d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
  D3DPRESENT_PARAMETERS& pp = g_display.present_params;
  std::memset(&pp, 0, sizeof pp);
  if (!fullscreen) {
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    // A zero size in windowed mode makes Direct3D use the client area of the device window; width
    // and height count for full screen alone.
    pp.BackBufferWidth = 0;
    pp.BackBufferHeight = 0;
  } else {
    pp.Windowed = FALSE;
    pp.SwapEffect = D3DSWAPEFFECT_FLIP;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    pp.FullScreen_RefreshRateInHz = 60;
    pp.BackBufferWidth = static_cast<UINT>(width);
    pp.BackBufferHeight = static_cast<UINT>(height);
  }
  pp.BackBufferFormat = mode.Format;
  pp.BackBufferCount = 1;
  pp.MultiSampleType = D3DMULTISAMPLE_NONE;
  pp.MultiSampleQuality = 0;
  pp.hDeviceWindow = g_display.window;
  pp.EnableAutoDepthStencil = FALSE;
  // Direct3D refuses LockRect on a back buffer created without this flag.
  pp.Flags =
      (gfx_force_lockable() || g_display.lockable_back_buffer == 1) ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0u;
}

int gfx_default_on_lost() {
  font_release_gdi();
  shd_release();
  tex_on_device_lost();
  return 0;
}

int gfx_default_on_reset() {
  font_create_gdi();
  shd_init();
  tex_on_device_reset();
  return 0;
}

// Answers 1 when the format passes for every usage in the row; a row outside 0 to 2 or a missing
// Direct3D object gives 0.
int gfx_format_supported(D3DFORMAT format, int usage_row) {
  if (!g_display.d3d || usage_row < 0 || usage_row >= static_cast<int>(kFormatRows.size())) return 0;
  const FormatRow& row = kFormatRows[static_cast<size_t>(usage_row)];
  const D3DDEVTYPE type = g_display.vp_mode == GFX_VP_REF_SOFTWARE ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL;
  for (int i = 0; i < row.usage_count; ++i) {
    if (FAILED(g_display.d3d->CheckDeviceFormat(D3DADAPTER_DEFAULT, type,
                                                g_display.present_params.BackBufferFormat,
                                                row.usages[static_cast<size_t>(i)], row.type, format)))
      return 0;
  }
  return 1;
}

int gfx_texture_format_supported(ResourceId texture_id) {
  const TextureObject* tex = res_texture_object(texture_id);
  if (!tex) return 0;
  return gfx_format_supported(static_cast<D3DFORMAT>(tex->format), tex->render_target ? 1 : 0);
}

int gfx_force_lockable() {
  return 0;
}

// Takes effect at the next gfx_init; null brings back Direct3DCreate9.
void gfx_set_direct3d_create(GfxDirect3DCreateFn fn) {
  g_create_d3d = fn;
}
