// Device creation, resources, clears, frames and device loss.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "compat/win32/sdl_bridge.h"
#include "compat/win32/windows.h"
#include "support/d3d9_fixtures.h"

namespace {

// Fills the parameters for creation, Reset and the window test. Zeroing first leaves the automatic
// depth surface off and hDeviceWindow null, so a caller that presents to a window sets it
// afterwards. The lockable flag is what lets a test call LockRect on the back buffer.
D3DPRESENT_PARAMETERS windowed_params(UINT w, UINT h) {
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = w;
  pp.BackBufferHeight = h;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return pp;
}

TEST(D3d9Device, CreationOnlyOnTheReferenceDevice) {
  D3dRef<IDirect3D9> d3d(Direct3DCreate9(D3D_SDK_VERSION));
  ASSERT_NE(d3d, nullptr);
  // D3D_SDK_VERSION is 32 in the Direct3D 9 headers, so 31 stands for a caller built against
  // another interface version and gets null, not an object.
  EXPECT_EQ(Direct3DCreate9(31), nullptr);

  D3DDISPLAYMODE mode{};
  ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
  EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);

  // Caps are answered for the HAL type even though creating a HAL device fails below.
  D3DCAPS9 caps{};
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(1, 1));
  EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(2, 0));
  EXPECT_EQ(caps.MaxVertexShaderConst, 256u);
  EXPECT_EQ(caps.NumSimultaneousRTs, 1u);
  EXPECT_EQ(caps.MaxTextureWidth, 8192u);

  D3DPRESENT_PARAMETERS pp = windowed_params(64, 32);
  D3dRef<IDirect3DDevice9> device;
  // Two HAL attempts with different vertex processing flags, then REF with the same flags and
  // parameters as the second: only the device type differs between that refusal and the success.
  EXPECT_TRUE(FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
                                       D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE, &pp,
                                       device.out())));
  EXPECT_TRUE(FAILED(
      d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, device.out())));
  // A failed CreateDevice must leave the out pointer null.
  EXPECT_EQ(device, nullptr);
  ASSERT_EQ(
      d3d->CreateDevice(0, D3DDEVTYPE_REF, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, device.out()),
      D3D_OK);
  ASSERT_NE(device, nullptr);

  // The usage rows the display layer checks.
  EXPECT_EQ(d3d->CheckDeviceFormat(
                0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8,
                D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_QUERY_FILTER | D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING,
                D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8),
            D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                                   D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8),
            D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL,
                                   D3DRTYPE_SURFACE, D3DFMT_D24S8),
            D3D_OK);
  // The same query passes for A8R8G8B8 above, so it is the block-compressed format that is refused
  // as a render target.
  EXPECT_TRUE(FAILED(d3d->CheckDeviceFormat(0, D3DDEVTYPE_REF, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                                            D3DRTYPE_TEXTURE, D3DFMT_DXT1)));
}

TEST(D3d9Device, ClearIsBoundedByViewportAndScissorAndPresentKeepsTheBackBuffer) {
  D3dRef<IDirect3DDevice9> device(d3d9_test_create_device(16, 8));
  ASSERT_NE(device, nullptr);
  D3dRef<IDirect3DSurface9> bb;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out()), D3D_OK);
  // Runs before the viewport and scissor are set, so it gives all 16x8 pixels the background
  // colour that the later check expects outside the rectangle.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0), D3D_OK);
  D3DVIEWPORT9 vp{2, 1, 10, 6, 0.0f, 1.0f};
  ASSERT_EQ(device->SetViewport(&vp), D3D_OK);
  // The viewport covers x 2 to 11 and y 1 to 6, the scissor x 4 to 19 and y 0 to 2. Their overlap
  // is x 4 to 11 and y 1 to 2, so 16 pixels turn white.
  RECT sc{4, 0, 20, 3};
  device->SetScissorRect(&sc);
  device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0), D3D_OK);
  // A z clear without a depth surface is refused.
  EXPECT_TRUE(FAILED(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0)));
  // Presenting before the lock makes the read below also prove that the copy swap effect left the
  // back buffer's contents alone.
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

  D3DLOCKED_RECT lr{};
  ASSERT_EQ(bb->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (UINT y = 0; y < 8; ++y)
    for (UINT x = 0; x < 16; ++x) {
      // Pitch counts bytes, so the row is stepped on a byte pointer and only then indexed as
      // 32-bit pixels.
      uint32_t v = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch)[x];
      bool inside = x >= 4 && x < 12 && y >= 1 && y < 3;
      // The top byte of X8R8G8B8 carries no colour and is masked off before comparing.
      EXPECT_EQ(v & 0xFFFFFF, inside ? 0xFFFFFFu : 0x102030u) << x << "," << y;
    }
  bb->UnlockRect();
}

TEST(D3d9Device, TextureLevelsLockSubRectanglesAndReadThroughTheArgbCopy) {
  D3dRef<IDirect3DDevice9> device(d3d9_test_create_device(8, 8));
  D3dRef<IDirect3DTexture9> tex;
  // A level count of 0 asks for the full chain: 8x4, 4x2, 2x1 and 1x1, hence four levels, with
  // level 2 being 2x1.
  ASSERT_EQ(device->CreateTexture(8, 4, 0, 0, D3DFMT_R5G6B5, D3DPOOL_MANAGED, tex.out(), nullptr), D3D_OK);
  EXPECT_EQ(tex->GetLevelCount(), 4u);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(tex->GetLevelDesc(2, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 2u);
  EXPECT_EQ(desc.Height, 1u);
  // Right and bottom are exclusive, so this locks texels (2,1) and (3,1). pBits points at the
  // rectangle's corner, not the level's, which is why p[0] is read back at (2,1).
  RECT r{2, 1, 4, 2};
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(tex->LockRect(0, &lr, &r, 0), D3D_OK);
  auto* p = static_cast<uint16_t*>(lr.pBits);
  p[0] = 0xF800;                                           // red
  p[1] = 0x001F;                                           // blue
  EXPECT_TRUE(FAILED(tex->LockRect(0, &lr, nullptr, 0)));  // already locked
  ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
  D3dRef<IDirect3DSurface9> s;
  ASSERT_EQ(tex->GetSurfaceLevel(0, s.out()), D3D_OK);
  // The 5-bit red 31 widens to 255, and a format without alpha reads as opaque. The unwritten
  // texel (0,0) therefore reads as opaque black.
  EXPECT_EQ(d3d9_test_pixel(s, 2, 1), 0xFFFF0000u);
  EXPECT_EQ(d3d9_test_pixel(s, 3, 1), 0xFF0000FFu);
  EXPECT_EQ(d3d9_test_pixel(s, 0, 0), 0xFF000000u);
  s.reset();
  // A rectangle outside the level is refused.
  RECT bad{6, 0, 9, 1};
  // The level was unlocked above, so the refusal comes from the rectangle: its right edge 9 passes
  // the width of 8.
  EXPECT_TRUE(FAILED(tex->LockRect(0, &lr, &bad, 0)));
}

TEST(D3d9Device, LostDeviceAnswersUntilReset) {
  D3dRef<IDirect3DDevice9> device(d3d9_test_create_device(8, 8));
  D3dRef<IDirect3DTexture9> target;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                  target.out(), nullptr),
            D3D_OK);
  // With 2 here, Present and the first TestCooperativeLevel report the device lost, and the next
  // call reports that it can be reset. The order of these calls matters.
  d3d9_test_lose_device(device, 2);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  D3DPRESENT_PARAMETERS pp = windowed_params(8, 8);
  // A default-pool texture still alive blocks the reset.
  EXPECT_TRUE(FAILED(device->Reset(&pp)));
  // A refused Reset changes nothing: the device still waits for one, and the same parameters
  // succeed once the texture is released.
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  target.reset();
  EXPECT_EQ(device->Reset(&pp), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

// Present puts the back buffer into the window's surface row for row, on
// one raster thread or several, with the surface's unused byte cleared.
TEST(D3d9Device, PresentCopiesTheBackBufferIntoTheWindowSurface) {
  constexpr UINT kW = 37, kH = 45;  // rows not a multiple of the copy's row groups
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "present-test";
  RegisterClassExA(&wc);
  HWND hwnd = CreateWindowExA(0, "present-test", "present", WS_VISIBLE, 0, 0, kW, kH, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  SDL_Window* window = win32_sdl_window(hwnd);
  ASSERT_NE(window, nullptr);
  // Sets the client area itself, as a size given at window creation may include the frame. The
  // surface checks below need exactly 37x45.
  SDL_SetWindowSize(window, int(kW), int(kH));
  D3dRef<IDirect3D9> d3d(Direct3DCreate9(D3D_SDK_VERSION));
  D3DPRESENT_PARAMETERS pp = windowed_params(kW, kH);
  pp.hDeviceWindow = hwnd;
  D3dRef<IDirect3DDevice9> device;
  ASSERT_EQ(
      d3d->CreateDevice(0, D3DDEVTYPE_REF, hwnd, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, device.out()),
      D3D_OK);
  D3dRef<IDirect3DSurface9> bb;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out()), D3D_OK);
  // The thread count is part of the pixel pattern, so the second pass cannot succeed on an image
  // left by the first.
  for (unsigned threads : {1u, 4u}) {
    d3d9_test_set_raster_threads(device, threads);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(bb->LockRect(&lr, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < kH; ++y)
      for (UINT x = 0; x < kW; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
            (x * 7 + y * 13 + threads) * 0x01030507u;
    bb->UnlockRect();
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    SDL_Surface* shown = SDL_GetWindowSurface(window);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->w, int(kW));
    ASSERT_EQ(shown->h, int(kH));
    ASSERT_EQ(SDL_LockSurface(shown), 0);
    // The mask is applied to the expected value only. On a surface without alpha the shown pixel
    // must therefore hold zero in its top byte, not just matching colours.
    const uint32_t keep = shown->format->Amask ? 0xFFFFFFFFu : 0x00FFFFFFu;
    for (UINT y = 0; y < kH; ++y)
      for (UINT x = 0; x < kW; ++x) {
        // The same formula as the fill, wrapping at 32 bits. For x 1, y 0 and one thread it is 8 *
        // 0x01030507 = 0x08182838, split into alpha 08, red 18, green 28 and blue 38.
        const uint32_t want = (x * 7 + y * 13 + threads) * 0x01030507u;
        ASSERT_EQ(SDL_MapRGBA(shown->format, uint8_t(want >> 16), uint8_t(want >> 8), uint8_t(want),
                              uint8_t(want >> 24)) &
                      keep,
                  reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(shown->pixels) +
                                                    y * size_t(shown->pitch))[x])
            << x << "," << y << " on " << threads << " threads";
      }
    SDL_UnlockSurface(shown);
  }
  // The back buffer and the device are released before the window they present to is destroyed.
  bb.reset();
  device.reset();
  DestroyWindow(hwnd);
}

}  // namespace
