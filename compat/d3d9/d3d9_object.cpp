// The Direct3D object: one adapter with an X8R8G8B8 desktop, the software
// reference device type, and the formats that device can create.
#include <cstring>

#include "compat/d3d9/d3d9_internal.h"
#include "compat/d3d9/d3d9_shader.h"

namespace d3d9sw {

namespace {
// Only GetAdapterDisplayMode reads the two sizes, and EnumAdapterModes answers through it, so a
// change here reaches both.
constexpr UINT kDesktopWidth = 1024;
constexpr UINT kDesktopHeight = 768;

// HAL counts as a known type although CreateDevice refuses it. Callers thus get NOTAVAILABLE for
// HAL there, and INVALIDCALL for a type outside these two.
bool is_device_type(D3DDEVTYPE type) {
  return type == D3DDEVTYPE_HAL || type == D3DDEVTYPE_REF;
}
}  // namespace

// Writes through caps unchecked, so GetDeviceCaps tests the pointer first. The type is only echoed
// into DeviceType: HAL and REF report the same limits.
void fill_caps(D3DCAPS9* caps, D3DDEVTYPE type) {
  // Has to come before the assignments. A field not set below stays 0, which reads as a capability
  // the device lacks.
  std::memset(caps, 0, sizeof *caps);
  caps->DeviceType = type;
  caps->AdapterOrdinal = 0;
  caps->PresentationIntervals = D3DPRESENT_INTERVAL_ONE | D3DPRESENT_INTERVAL_IMMEDIATE;
  caps->ZCmpCaps = caps->AlphaCmpCaps = 0xFF;  // every compare function
  caps->SrcBlendCaps = caps->DestBlendCaps = 0x1FFF;
  caps->ShadeCaps = 0xFFFFFFFFu;
  caps->TextureFilterCaps = 0x03030300u;  // point and linear for min, mag and mip
  caps->TextureAddressCaps = 0x1Fu;
  caps->StencilCaps = 0xFFu;
  caps->MaxTextureWidth = caps->MaxTextureHeight = kMaxTextureSize;
  caps->MaxTextureRepeat = 8192;
  // Equal to the size limit, so it rules out no texture that fits: the extreme case,
  // kMaxTextureSize by 1, has exactly this ratio.
  caps->MaxTextureAspectRatio = kMaxTextureSize;
  caps->MaxAnisotropy = 1;
  caps->MaxVertexW = 1e10f;
  caps->FVFCaps = 8;  // texture coordinate sets
  caps->TextureOpCaps = 0xFFFFFFFFu;
  // The same constant sizes DrawSetup::stages, so every stage below the reported limit has a slot
  // there.
  caps->MaxTextureBlendStages = D3D9_STAGE_COUNT;
  caps->MaxSimultaneousTextures = D3D9_STAGE_COUNT;
  caps->MaxActiveLights = 8;
  // Must not exceed the six entries of ClipVertex::user_clip and VertexSetup::clip_planes.
  caps->MaxUserClipPlanes = 6;
  caps->MaxVertexBlendMatrices = 0;
  // PrimitiveSetup::point_max starts from the same constant, which keeps the reported limit and
  // the clamp in step.
  caps->MaxPointSize = kMaxPointSize;
  // As a triangle list this many primitives take 3 * 0x555555 = 0xFFFFFF indices, the same number
  // as MaxVertexIndex.
  caps->MaxPrimitiveCount = 0x555555;
  // A value above 0xFFFF tells applications that 32-bit indices are accepted.
  caps->MaxVertexIndex = 0xFFFFFF;
  caps->MaxStreams = 1;
  caps->MaxStreamStride = 255;
  // Programmable stages: vs_1_1 vertex programs and ps_2_0 pixel programs
  // (d3d9_shader.h), with the register files those models define.
  caps->VertexShaderVersion = D3DVS_VERSION(1, 1);
  caps->MaxVertexShaderConst = kVsFloatConsts;
  caps->PixelShaderVersion = D3DPS_VERSION(2, 0);
  caps->PixelShader1xMaxValue = 1.0f;
  caps->PS20Caps.NumTemps = kTemps;
  caps->PS20Caps.NumInstructionSlots = 96;  // 64 arithmetic and 32 texture
  // Neither vs_1_1 nor ps_2_0 has loops, so the executed counts need be no larger than the
  // instruction slots.
  caps->MaxVShaderInstructionsExecuted = 128;
  caps->MaxPShaderInstructionsExecuted = 96;
  caps->NumSimultaneousRTs = 1;
}

// An unknown adapter or format yields 0 modes, not an error. The count must agree with
// EnumAdapterModes, which accepts index 0 alone.
UINT Direct3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
  return adapter == 0 && format == D3DFMT_X8R8G8B8 ? 1 : 0;
}

HRESULT Direct3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE* out) {
  if (adapter != 0 || format != D3DFMT_X8R8G8B8 || mode != 0 || !out) return D3DERR_INVALIDCALL;
  // Cannot fail here, since the adapter and the pointer have passed the same tests above.
  return GetAdapterDisplayMode(0, out);
}

HRESULT Direct3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
  if (adapter != 0 || !mode) return D3DERR_INVALIDCALL;
  mode->Width = kDesktopWidth;
  mode->Height = kDesktopHeight;
  mode->RefreshRate = 60;
  mode->Format = D3DFMT_X8R8G8B8;
  return D3D_OK;
}

HRESULT Direct3D::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT display_format,
                                  D3DFORMAT back_buffer_format, BOOL) {
  if (adapter != 0 || !is_device_type(type)) return D3DERR_INVALIDCALL;
  // Tested after the argument check, so HAL is reported as absent and not as a bad call.
  if (type == D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
  if (display_format != D3DFMT_X8R8G8B8) return D3DERR_NOTAVAILABLE;
  // UNKNOWN passes too: in Direct3D 9 it stands for the current display format.
  if (back_buffer_format != D3DFMT_X8R8G8B8 && back_buffer_format != D3DFMT_A8R8G8B8 &&
      back_buffer_format != D3DFMT_UNKNOWN)
    return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

HRESULT Direct3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapter_format, DWORD usage,
                                    D3DRESOURCETYPE rtype, D3DFORMAT check) {
  if (adapter != 0 || !is_device_type(type)) return D3DERR_INVALIDCALL;
  if (adapter_format != D3DFMT_X8R8G8B8) return D3DERR_NOTAVAILABLE;
  const FormatInfo* info = format_info(check);
  // A null entry means an unsupported format; the tests below dereference info and rely on this
  // return.
  if (!info) return D3DERR_NOTAVAILABLE;
  // Depth use is settled entirely in this branch, so a depth format need not be sampleable to
  // pass.
  if (usage & D3DUSAGE_DEPTHSTENCIL) {
    if (info->kind != FormatKind::depth || rtype != D3DRTYPE_SURFACE) return D3DERR_NOTAVAILABLE;
    return D3D_OK;
  }
  if (rtype != D3DRTYPE_TEXTURE && rtype != D3DRTYPE_SURFACE) return D3DERR_NOTAVAILABLE;
  if (!info->sampleable) return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_RENDERTARGET) && !info->render_target) return D3DERR_NOTAVAILABLE;
  // Blending after the pixel stage needs a target the device can blend into.
  if ((usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && !info->render_target) return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_AUTOGENMIPMAP) && info->kind == FormatKind::block) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

// Each format is judged on its own: any render target format matches any depth format, and the
// adapter format is not read.
HRESULT Direct3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT, D3DFORMAT target_format,
                                         D3DFORMAT depth_format) {
  if (adapter != 0 || !is_device_type(type)) return D3DERR_INVALIDCALL;
  const FormatInfo* t = format_info(target_format);
  const FormatInfo* d = format_info(depth_format);
  if (!t || !t->render_target || !d || d->kind != FormatKind::depth) return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

HRESULT Direct3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
  if (adapter != 0 || !is_device_type(type) || !caps) return D3DERR_INVALIDCALL;
  fill_caps(caps, type);
  return D3D_OK;
}

HRESULT Direct3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags,
                               D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** out) {
  // Comes first because the next statement writes through out. Later failures then leave the
  // caller a null device.
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (adapter != 0 || !params || !is_device_type(type)) return D3DERR_INVALIDCALL;
  // There is no hardware back end: only the reference device exists.
  if (type != D3DDEVTYPE_REF) return D3DERR_NOTAVAILABLE;
  if (!(flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                 D3DCREATE_MIXED_VERTEXPROCESSING)))
    return D3DERR_INVALIDCALL;
  Device* device = new Device(this, type, focus, flags, *params);
  // Setup that can fail is done here, where an HRESULT can report it, before the caller sees the
  // device.
  HRESULT hr = device->init();
  if (FAILED(hr)) {
    // Gives up the reference made by new. The copy back to *params is skipped and *out stays null.
    device->Release();
    return hr;
  }
  *params = device->params;
  *out = device;
  // The caller now owns the device reference, and *params shows the parameters as the device holds
  // them after init.
  return D3D_OK;
}

}  // namespace d3d9sw

IDirect3D9* Direct3DCreate9(UINT sdk_version) {
  // A caller built against another SDK version gets null, so the result has to be tested before
  // use.
  if (sdk_version != D3D_SDK_VERSION) return nullptr;
  return new d3d9sw::Direct3D();
}
