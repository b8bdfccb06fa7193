/*
 * Creates, fills, reads and binds Direct3D 9 textures, render targets and depth surfaces,
 * described by plain records. Creators and loaders zero the record before doing anything else, so
 * a failure leaves an empty one. Binding goes through g_gres, which caches the sampler state of
 * each stage and remembers the current target 0 and depth surface, so that unchanged state is not
 * sent again. Around a device reset the on_lost functions release surfaces but keep sizes and
 * formats, and the on_reset functions rebuild from those.
 */
#include "render/texture.h"

#include <array>
#include <cstring>

#include "compat/d3dx9/d3dx9.h"
#include "render/display.h"
#include "render/states.h"
#include "render/vertex_arrays.h"
#include "render/vertex_arrays_internal.h"

namespace {

// The position in this table is the engine's format index, so reordering or inserting an entry
// changes the format an existing index selects in gfx_format_from_index.
constexpr std::array<D3DFORMAT, 24> kFormatIndex = {
    D3DFMT_A8R8G8B8,    D3DFMT_X8R8G8B8,      D3DFMT_A1R5G5B5, D3DFMT_X1R5G5B5,
    D3DFMT_R5G6B5,      D3DFMT_R8G8B8,        D3DFMT_A4R4G4B4, D3DFMT_A16B16G16R16,
    D3DFMT_A2R10G10B10, D3DFMT_A2B10G10R10,   D3DFMT_A8,       D3DFMT_L8,
    D3DFMT_A8L8,        D3DFMT_DXT1,          D3DFMT_DXT2,     D3DFMT_DXT3,
    D3DFMT_DXT4,        D3DFMT_DXT5,          D3DFMT_R16F,     D3DFMT_R32F,
    D3DFMT_G16R16F,     D3DFMT_A16B16G16R16F, D3DFMT_G32R32F,  D3DFMT_A32B32G32R32F,
};

// One row of the lookup in gfx_format_bits. Bits are per texel, also for block formats: a 4x4 DXT1
// block takes 8 bytes, which is 64 / 16 = 4 bits.
struct FormatBits {
  D3DFORMAT format;
  int bits;
};

constexpr std::array<FormatBits, 52> kFormatBits = {{
    {D3DFMT_D16_LOCKABLE, 16},
    {D3DFMT_D32, 32},
    {D3DFMT_D15S1, 16},
    {D3DFMT_D24S8, 32},
    {D3DFMT_D24X8, 32},
    {D3DFMT_D24X4S4, 32},
    {D3DFMT_D32F_LOCKABLE, 32},
    {D3DFMT_D24FS8, 32},
    {D3DFMT_D16, 16},
    {D3DFMT_INDEX16, 16},
    {D3DFMT_INDEX32, 32},
    {D3DFMT_DXT1, 4},
    {D3DFMT_DXT2, 8},
    {D3DFMT_DXT3, 8},
    {D3DFMT_DXT4, 8},
    {D3DFMT_DXT5, 8},
    {D3DFMT_R16F, 16},
    {D3DFMT_G16R16F, 32},
    {D3DFMT_A16B16G16R16F, 64},
    {D3DFMT_R32F, 32},
    {D3DFMT_G32R32F, 64},
    {D3DFMT_A32B32G32R32F, 128},
    {D3DFMT_L6V5U5, 16},
    {D3DFMT_X8L8V8U8, 32},
    {D3DFMT_A2W10V10U10, 32},
    {D3DFMT_V8U8, 16},
    {D3DFMT_Q8W8V8U8, 32},
    {D3DFMT_V16U16, 32},
    {D3DFMT_Q16W16V16U16, 64},
    {D3DFMT_R8G8B8, 24},
    {D3DFMT_A8R8G8B8, 32},
    {D3DFMT_X8R8G8B8, 32},
    {D3DFMT_R5G6B5, 16},
    {D3DFMT_X1R5G5B5, 16},
    {D3DFMT_A1R5G5B5, 16},
    {D3DFMT_A4R4G4B4, 16},
    {D3DFMT_R3G3B2, 8},
    {D3DFMT_A8, 8},
    {D3DFMT_A8R3G3B2, 16},
    {D3DFMT_X4R4G4B4, 16},
    {D3DFMT_A2B10G10R10, 32},
    {D3DFMT_A8B8G8R8, 32},
    {D3DFMT_X8B8G8R8, 32},
    {D3DFMT_G16R16, 32},
    {D3DFMT_A2R10G10B10, 32},
    {D3DFMT_A16B16G16R16, 64},
    {D3DFMT_A8P8, 16},
    {D3DFMT_P8, 8},
    {D3DFMT_L8, 8},
    {D3DFMT_L16, 16},
    {D3DFMT_A8L8, 16},
    {D3DFMT_A4L4, 16},
}};

// Stands in the sampler cache for "unknown": no record matches it.
const TextureObject kUnknownTexture{};

// Indexed by TEX_ADDRESS_WRAP (0) and TEX_ADDRESS_CLAMP (1), so the order must match those
// constants.
constexpr std::array<DWORD, 2> kAddress = {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP};

// With clamp = 1 and shifts 1 and 4 this is 0x02 | 0x10 = 0x12; the mip bit stays clear.
constexpr uint8_t kClampClampFlags =
    (TEX_ADDRESS_CLAMP << TEX_FLAG_ADDRESS_U_SHIFT) | (TEX_ADDRESS_CLAMP << TEX_FLAG_ADDRESS_V_SHIFT);

// The flags give three bits per axis but only two modes exist, so indices 2 to 7 fall back to
// wrap. The unsigned cast turns a negative index into a huge one, which takes the same fallback.
DWORD address_mode(int index) {
  size_t i = static_cast<unsigned>(index);
  return i < kAddress.size() ? kAddress[i] : kAddress[0];
}

int address_u(const TextureObject* tex) {
  return (tex->flags >> TEX_FLAG_ADDRESS_U_SHIFT) & 7;
}
int address_v(const TextureObject* tex) {
  return (tex->flags >> TEX_FLAG_ADDRESS_V_SHIFT) & 7;
}

// Bytes per texel that raw row writes copy; 0 for formats they do not know.
int raw_bytes_per_pixel(uint8_t format) {
  // The stored format is only the low byte of the D3DFORMAT. The DXT formats are four-character
  // codes starting with 'D', so they all arrive here as the same byte and end in the default case.
  switch (static_cast<D3DFORMAT>(format)) {
    case D3DFMT_R8G8B8:
      return 3;
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R32F:
      return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
    case D3DFMT_A4R4G4B4:
    case D3DFMT_A8L8:
      return 2;
    case D3DFMT_A8:
    case D3DFMT_L8:
      return 1;
    default:
      return 0;
  }
}

// One texel as 32-bit ARGB; the expanded channels keep their low bits 0.
// Only the texel's own bytes are read.
uint32_t decode_texel(D3DFORMAT format, const uint8_t* p) {
  // Each byte is widened to 32 bits before shifting, and 16-bit texels are put together from two
  // bytes, so the pointer needs no alignment.
  const auto b = [p](int i) { return static_cast<uint32_t>(p[i]); };
  switch (format) {
    case D3DFMT_R8G8B8:
      return 0xFF000000u | b(2) << 16 | b(1) << 8 | b(0);
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      // The top byte is passed on as stored, for X8R8G8B8 too.
      return b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0);
    case D3DFMT_R5G6B5: {
      const uint32_t v = b(0) | b(1) << 8;
      // Each channel moves to the top of its 8-bit slot. Pure red 0xF800 gives 31 << 19 =
      // 0xF80000, so the result is 0xFFF80000 and full red reads as 0xF8, not 0xFF.
      return 0xFF000000u | ((v >> 11) & 0x1F) << 19 | ((v >> 5) & 0x3F) << 10 | (v & 0x1F) << 3;
    }
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5: {
      const uint32_t v = b(0) | b(1) << 8;
      // Bit 15 becomes alpha 0x80 or 0, for the X format as well: 0xFC00 gives 0x80F80000 and
      // 0x7C00 gives 0x00F80000.
      return ((v & 0x8000) ? 0x80000000u : 0u) | ((v >> 10) & 0x1F) << 19 | ((v >> 5) & 0x1F) << 11 |
             (v & 0x1F) << 3;
    }
    case D3DFMT_A4R4G4B4: {
      const uint32_t v = b(0) | b(1) << 8;
      // Each nibble lands in the high half of its byte: 0xF00F gives 0xF00000F0.
      return ((v >> 12) & 0xF) << 28 | ((v >> 8) & 0xF) << 20 | ((v >> 4) & 0xF) << 12 | (v & 0xF) << 4;
    }
    case D3DFMT_A8:
      // Alpha-only texels read as white with the stored alpha.
      return b(0) << 24 | 0x00FFFFFFu;
    case D3DFMT_L8:
      // The multiplication copies the luminance into red, green and blue: 0x80 gives 0xFF808080.
      return 0xFF000000u | b(0) * 0x010101u;
    case D3DFMT_A8L8:
      return b(1) << 24 | b(0) * 0x010101u;
    default:
      return 0;
  }
}

// Fills size, format, bits and the level-0 surface (kept or released) from
// a freshly created texture.
void describe(TextureObject* tex, IDirect3DTexture9* texture, bool keep_surface) {
  tex->texture = texture;
  IDirect3DSurface9* level0 = nullptr;
  // GetSurfaceLevel adds a reference. It is either handed to the record, which must release it
  // later, or dropped below. If the call fails, size, format and bits keep the zeros the caller
  // put there.
  if (SUCCEEDED(texture->GetSurfaceLevel(0, &level0)) && level0) {
    D3DSURFACE_DESC desc{};
    level0->GetDesc(&desc);
    tex->width = static_cast<int32_t>(desc.Width);
    tex->height = static_cast<int32_t>(desc.Height);
    tex->format = static_cast<uint8_t>(desc.Format & 0xFF);
    tex->bits = static_cast<uint8_t>(gfx_format_bits(desc.Format));
    if (keep_surface)
      tex->surface = level0;
    else
      level0->Release();
  }
}

// Common end of both loaders. On failure the record stays as the loader zeroed it. The address
// bits are left at 0, so loaded textures wrap in both directions.
bool finish_load(TextureObject* tex, HRESULT hr, IDirect3DTexture9* texture, UINT source_width,
                 UINT source_height, uint32_t flags) {
  if (FAILED(hr) || !texture) return false;
  describe(tex, texture, false);
  tex->render_target = 0;
  tex->flags = static_cast<uint8_t>(flags & TEX_FLAG_MIP);
  // The size of the image itself, which can differ from the texture size read by describe:
  // D3DX_DEFAULT rounds up to powers of two, so a 100x50 image gets a 128x64 texture.
  tex->source_width = static_cast<int32_t>(source_width);
  tex->source_height = static_cast<int32_t>(source_height);
  texture->PreLoad();
  return true;
}

bool has_texture(const TextureObject* tex) {
  return tex && tex->texture;
}

// Edges are inclusive: on a 64 wide texture x = 60 with w = 4 passes and w = 5 does not. Empty
// rectangles pass, so callers must cope with a width or height of 0.
bool rect_inside(const TextureObject* tex, int x, int y, int w, int h) {
  return x >= 0 && y >= 0 && w >= 0 && h >= 0 && x + w <= tex->width && y + h <= tex->height;
}

}  // namespace

// Makes a single-level texture in the managed pool, which Direct3D restores by itself after a
// device reset; that is why plain textures have no on_reset function.
bool gres_create_texture(TextureObject* tex, D3DFORMAT format, int width, int height) {
  if (!tex) return false;
  // Old interface pointers are overwritten, not released, so a record in use has to go through
  // gres_release_texture first.
  std::memset(tex, 0, sizeof *tex);
  // A zero size is a success and needs no device: the record stays empty, and has_texture then
  // reports false for it.
  if (width == 0 || height == 0) return true;
  IDirect3DDevice9* dev = gfx_device();
  if (!dev || width < 0 || height < 0) return false;
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(dev->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, 0, format,
                                D3DPOOL_MANAGED, &texture, nullptr)) ||
      !texture)
    return false;
  describe(tex, texture, false);
  tex->render_target = 0;
  tex->flags = 0;
  texture->PreLoad();
  return true;
}

// Unlike gres_create_texture, a zero size fails here. Render targets must live in the default
// pool, so they have to be released before a device reset and made again after it.
bool gres_create_target(TextureObject* tex, D3DFORMAT format, int width, int height) {
  if (!tex) return false;
  std::memset(tex, 0, sizeof *tex);
  IDirect3DDevice9* dev = gfx_device();
  if (!dev || width <= 0 || height <= 0) return false;
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(dev->CreateTexture(static_cast<UINT>(width), static_cast<UINT>(height), 1, D3DUSAGE_RENDERTARGET,
                                format, D3DPOOL_DEFAULT, &texture, nullptr)) ||
      !texture)
    return false;
  // The level-0 surface is kept because gres_set_target binds it; a record without one is not
  // accepted as a target.
  describe(tex, texture, true);
  tex->render_target = 1;
  tex->flags = kClampClampFlags;
  return true;
}

bool gres_load_texture_memory(TextureObject* tex, const void* bytes, size_t size, uint32_t flags) {
  if (!tex) return false;
  std::memset(tex, 0, sizeof *tex);
  IDirect3DDevice9* dev = gfx_device();
  if (!dev || !bytes) return false;
  // With mips the level count below is 0, which asks D3DX for the full chain; without them it is
  // 1.
  bool mips = (flags & 0xFF) != 0;
  D3DXIMAGE_INFO info{};
  IDirect3DTexture9* texture = nullptr;
  HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
      dev, bytes, static_cast<UINT>(size), D3DX_DEFAULT, D3DX_DEFAULT, mips ? 0 : 1, 0, D3DFMT_UNKNOWN,
      D3DPOOL_MANAGED, D3DX_FILTER_LINEAR, mips ? D3DX_FILTER_LINEAR : D3DX_FILTER_NONE, 0, &info, nullptr,
      &texture);
  return finish_load(tex, hr, texture, info.Width, info.Height, flags);
}

bool gres_load_texture_file(TextureObject* tex, const char* path, uint32_t flags) {
  if (!tex) return false;
  std::memset(tex, 0, sizeof *tex);
  IDirect3DDevice9* dev = gfx_device();
  if (!dev || !path) return false;
  bool mips = (flags & 0xFF) != 0;
  D3DXIMAGE_INFO info{};
  IDirect3DTexture9* texture = nullptr;
  HRESULT hr = D3DXCreateTextureFromFileExA(
      dev, path, D3DX_DEFAULT, D3DX_DEFAULT, mips ? 0 : 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
      D3DX_FILTER_LINEAR, mips ? D3DX_FILTER_LINEAR : D3DX_FILTER_NONE, 0, &info, nullptr, &texture);
  return finish_load(tex, hr, texture, info.Width, info.Height, flags);
}

// Copies tightly packed rows already in the texture's own format. True means the arguments were
// accepted, not that texels changed: rows that fail to lock are skipped, and a format with 0 raw
// bytes copies nothing.
bool gres_write_pixels(TextureObject* tex, int x, int y, int w, int h, const void* source) {
  if (!has_texture(tex) || !source || !rect_inside(tex, x, y, w, h)) return false;
  const int bpp = raw_bytes_per_pixel(tex->format);
  const auto* src = static_cast<const uint8_t*>(source);
  const size_t row_bytes = static_cast<size_t>(w) * static_cast<size_t>(bpp);
  for (int i = 0; i < h; ++i) {
    // Locking one row at a time makes pBits point at the first texel of that row, so the pitch is
    // not needed. For 10 texels of R5G6B5 a row is 20 bytes, and row 1 starts at source byte 20.
    RECT r{x, y + i, x + w, y + i + 1};
    D3DLOCKED_RECT locked{};
    if (FAILED(tex->texture->LockRect(0, &locked, &r, 0))) continue;
    if (row_bytes) std::memcpy(locked.pBits, src + static_cast<size_t>(i) * row_bytes, row_bytes);
    tex->texture->UnlockRect(0);
  }
  return true;
}

// Converts packed 3 or 4 byte texels, blue first, into a 32-bit texture. A failed lock, or another
// source size, changes nothing and still returns true.
bool gres_write_rgb(TextureObject* tex, int x, int y, int w, int h, const void* source,
                    int source_bytes_per_pixel) {
  if (!has_texture(tex) || !rect_inside(tex, x, y, w, h)) return false;
  auto format = static_cast<D3DFORMAT>(tex->format);
  if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) return false;
  if (!source) return false;
  if (w == 0 || h == 0) return true;
  RECT r{x, y, x + w, y + h};
  D3DLOCKED_RECT locked{};
  if (FAILED(tex->texture->LockRect(0, &locked, &r, 0))) return true;
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dest_row = static_cast<uint8_t*>(locked.pBits);
  if (source_bytes_per_pixel == 3 || source_bytes_per_pixel == 4) {
    // The destination is a 32-bit texture: 4 bytes per texel whatever the
    // row pitch (which may carry padding).
    for (int i = 0; i < h; ++i) {
      // Source rows follow each other without a gap, so src simply runs on, while each destination
      // row restarts from dest_row and advances by the pitch.
      uint8_t* dest = dest_row;
      for (int j = 0; j < w; ++j) {
        uint32_t word;
        if (source_bytes_per_pixel == 3) {
          word =
              0xFF000000u | static_cast<uint32_t>(src[2]) << 16 | static_cast<uint32_t>(src[1]) << 8 | src[0];
        } else {
          std::memcpy(&word, src, 4);
          // Unsigned wrap-around turns a top byte of 0 into 0xFF and leaves the colour alone:
          // 0x00112233 becomes 0xFF112233.
          word -= 0x01000000u;
        }
        std::memcpy(dest, &word, 4);
        dest += 4;
        src += source_bytes_per_pixel;
      }
      dest_row += locked.Pitch;
    }
  }
  tex->texture->UnlockRect(0);
  return true;
}

// Coordinates outside are moved to the nearest edge, so x = 100 on a 64 wide texture reads column
// 63. The answer 0 stands for no texture, a failed lock or a format decode_texel does not handle,
// but also for a texel that really is 0.
uint32_t gres_read_pixel(const TextureObject* tex, int x, int y) {
  if (!has_texture(tex)) return 0;
  x = gres_clamp(x, 0, tex->width - 1);
  y = gres_clamp(y, 0, tex->height - 1);
  RECT r{x, y, x + 1, y + 1};
  D3DLOCKED_RECT locked{};
  if (FAILED(tex->texture->LockRect(0, &locked, &r, 0))) return 0;
  // Decoding has to happen before UnlockRect, since pBits is valid only while the lock is held.
  const uint32_t argb =
      decode_texel(static_cast<D3DFORMAT>(tex->format), static_cast<const uint8_t*>(locked.pBits));
  tex->texture->UnlockRect(0);
  return argb;
}

int gres_clamp(int value, int low, int high) {
  if (value < low) return low;
  if (value > high) return high;
  return value;
}

void gres_release_texture(TextureObject* tex) {
  if (!tex) return;
  gres_release_com(&tex->surface);
  gres_release_com(&tex->texture);
  // Zeroing makes a second release harmless, and also drops the description, so a released target
  // is not rebuilt on reset.
  std::memset(tex, 0, sizeof *tex);
}

// Width, height, format and flags stay in the record, since gres_target_on_reset needs them to
// make the target again. Plain textures are left alone.
void gres_target_on_lost(TextureObject* tex) {
  if (!tex || !tex->render_target) return;
  gres_release_com(&tex->surface);
  gres_release_com(&tex->texture);
}

void gres_target_on_reset(TextureObject* tex) {
  if (!tex || !tex->render_target || tex->width == 0 || tex->height == 0) return;
  gres_target_on_lost(tex);  // nothing to release after a loss; guards a double reset
  // Only the device objects are new; the description survives even a failed
  // re-creation, so that the next reset tries again with the same size and
  // format.
  TextureObject fresh;
  // The result needs no check: gres_create_target zeroes fresh first, so a failure yields two null
  // pointers.
  gres_create_target(&fresh, static_cast<D3DFORMAT>(tex->format), tex->width, tex->height);
  tex->texture = fresh.texture;
  tex->surface = fresh.surface;
}

bool gres_create_depth(DepthSurface* depth, D3DFORMAT format, int width, int height) {
  if (!depth) return false;
  std::memset(depth, 0, sizeof *depth);
  IDirect3DDevice9* dev = gfx_device();
  if (!dev || width <= 0 || height <= 0) return false;
  IDirect3DSurface9* surface = nullptr;
  if (FAILED(dev->CreateDepthStencilSurface(static_cast<UINT>(width), static_cast<UINT>(height), format,
                                            D3DMULTISAMPLE_NONE, 0, TRUE, &surface, nullptr)) ||
      !surface)
    return false;
  depth->surface = surface;
  depth->width = static_cast<int32_t>(width);
  depth->height = static_cast<int32_t>(height);
  depth->format = format;
  depth->bits = static_cast<uint8_t>(gfx_format_bits(format));
  return true;
}

void gres_release_depth(DepthSurface* depth) {
  if (!depth) return;
  gres_release_com(&depth->surface);
  depth->width = 0;
  depth->height = 0;
  depth->format = D3DFMT_UNKNOWN;
  depth->bits = 0;
}

// Releases first because gres_create_depth zeroes the record and would lose the old pointer. The
// copy is taken for the same reason: without it a failed creation would wipe the size and format.
void gres_depth_on_reset(DepthSurface* depth) {
  if (!depth || depth->width == 0 || depth->height == 0) return;
  gres_release_com(&depth->surface);
  const DepthSurface kept = *depth;
  if (!gres_create_depth(depth, kept.format, kept.width, kept.height)) {
    *depth = kept;  // keep the description for the next reset
    depth->surface = nullptr;
  }
}

// Sends only the differences between the stage's cache entry and the wanted state. Sampler changes
// made on the device by other means leave the cache stale, until gres_invalidate_samplers clears
// it.
void gres_bind_texture(IDirect3DDevice9* device, int stage, const TextureObject* tex, int filter_index) {
  if (!device || stage < 0 || stage >= GFX_STAGE_COUNT) return;
  const auto st = static_cast<DWORD>(stage);
  SamplerCacheEntry& c = g_gres.samplers[stage];
  const auto filter = static_cast<int32_t>(gfx_filter_mode(filter_index));

  if (!has_texture(tex)) {
    // The sampler entries are forgotten even when nothing is sent, so the next real texture on
    // this stage sets its address, filter and mip states anew. That matters for the mip filter,
    // which is switched off just below.
    c.address_u = c.address_v = c.filter = c.mip = -1;
    if (c.texture == tex) return;
    device->SetSamplerState(st, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    // Stage 0 keeps the white texture so that untextured draws show their
    // vertex colour.
    device->SetTexture(st, stage == 0 ? g_gres.white.texture : nullptr);
    c.texture = nullptr;
    return;
  }

  const int u = address_u(tex), v = address_v(tex);
  if (u != c.address_u) {
    c.address_u = u;
    device->SetSamplerState(st, D3DSAMP_ADDRESSU, address_mode(u));
  }
  if (v != c.address_v) {
    c.address_v = v;
    device->SetSamplerState(st, D3DSAMP_ADDRESSV, address_mode(v));
  }
  if (filter != c.filter) {
    c.filter = filter;
    device->SetSamplerState(st, D3DSAMP_MAGFILTER, static_cast<DWORD>(filter));
    device->SetSamplerState(st, D3DSAMP_MINFILTER, static_cast<DWORD>(filter));
  }
  const int mip = tex->flags & TEX_FLAG_MIP;
  if (mip != c.mip) {
    c.mip = mip;
    device->SetSamplerState(st, D3DSAMP_MIPFILTER,
                            mip ? static_cast<DWORD>(filter) : static_cast<DWORD>(D3DTEXF_NONE));
  }
  // Compared by record address, not by interface pointer: a record that got a new texture counts
  // as unchanged until another bind on this stage or gres_invalidate_samplers intervenes.
  if (tex != c.texture) {
    c.texture = tex;
    device->SetTexture(st, tex->texture);
  }
}

void gres_invalidate_samplers() {
  for (SamplerCacheEntry& c : g_gres.samplers) {
    // Real address and mip values are not negative, so -1 makes each comparison in
    // gres_bind_texture fail and the state is sent.
    c.address_u = c.address_v = c.filter = c.mip = -1;
    // The next bind of any record, or of none, is sent to the device.
    c.texture = &kUnknownTexture;
  }
}

void gres_set_targets(ResourceId target0, ResourceId target1, DepthSurface* depth) {
  gres_set_target(0, target0);
  gres_set_target(1, target1);
  gres_set_depth(depth);
}

// Id 0 means no texture: index 0 then goes back to the saved back buffer, and higher indices are
// unbound.
void gres_set_target(int index, ResourceId texture_id) {
  if (index < 0 || index >= gfx_max_targets()) return;
  IDirect3DDevice9* dev = gfx_device();
  if (!dev) return;
  const TextureObject* tex = texture_id ? res_texture_object(texture_id) : nullptr;
  // Plain textures have no kept surface, so they are treated like id 0.
  if (tex && !tex->surface) tex = nullptr;
  IDirect3DSurface9* surface = tex ? tex->surface : (index == 0 ? g_gres.saved_back_buffer.surface : nullptr);
  // Direct3D sets the viewport to the full size of a new target 0, so a custom viewport has to be
  // set after this call.
  dev->SetRenderTarget(static_cast<DWORD>(index), surface);
  if (index != 0) return;
  if (tex) {
    // The record copies the surface pointer without adding a reference; the texture or the saved
    // back buffer remains its owner.
    g_gres.target = {tex->surface, tex->width, tex->height};
  } else {
    g_gres.target = {g_gres.saved_back_buffer.surface, g_gres.saved_back_buffer.width,
                     g_gres.saved_back_buffer.height};
  }
}

// Null detaches the depth surface. The pointer itself is remembered, not a copy, so the record
// must outlive the binding.
void gres_set_depth(DepthSurface* depth) {
  if (IDirect3DDevice9* dev = gfx_device()) dev->SetDepthStencilSurface(depth ? depth->surface : nullptr);
  g_gres.current_depth = depth;
}

// Passing this 0 to gres_set_target at index 0 selects the back buffer.
ResourceId gres_back_buffer_id() {
  return 0;
}
// The back buffer is a colour surface, held in a DepthSurface record for its surface and size.
DepthSurface* gres_back_buffer() {
  return &g_gres.saved_back_buffer;
}
DepthSurface* gres_saved_depth() {
  return &g_gres.saved_depth;
}
// Hands out the same record as gres_saved_depth, so a change through one is seen through the
// other.
DepthSurface* gres_default_depth() {
  return &g_gres.saved_depth;
}
IDirect3DSurface9* gres_target_surface() {
  return g_gres.target.surface;
}
// Reads 0 after a loss that hit while the back buffer was bound, until a reset or a new target
// fills the binding again.
int32_t gres_target_width() {
  return g_gres.target.width;
}
int32_t gres_target_height() {
  return g_gres.target.height;
}
DepthSurface* gres_current_depth() {
  return g_gres.current_depth;
}

void gres_on_lost() {
  // The binding record must not keep pointing at the released back buffer:
  // a capture taken right after a reset reads it.
  if (g_gres.target.surface == g_gres.saved_back_buffer.surface) g_gres.target = {};
  // Must follow the comparison above, as releasing nulls the pointer it tests. Device Reset fails
  // while such surface references are held, so both go before it.
  gres_release_com(&g_gres.saved_back_buffer.surface);
  gres_release_com(&g_gres.saved_depth.surface);
}

void gres_on_reset() {
  IDirect3DDevice9* dev = gfx_device();
  if (!dev) return;
  // Drops references still held when no loss came before, which the two Get calls would otherwise
  // overwrite.
  gres_release_com(&g_gres.saved_back_buffer.surface);
  gres_release_com(&g_gres.saved_depth.surface);
  // Both Get calls add a reference, released by the next gres_on_lost. Only the surfaces are
  // fetched; width and height are used as they already stand in the saved record.
  dev->GetRenderTarget(0, &g_gres.saved_back_buffer.surface);
  if (FAILED(dev->GetDepthStencilSurface(&g_gres.saved_depth.surface))) g_gres.saved_depth.surface = nullptr;
  // After a reset the device draws into its back buffer again.
  g_gres.target = {g_gres.saved_back_buffer.surface, g_gres.saved_back_buffer.width,
                   g_gres.saved_back_buffer.height};
}

// Negative and too large indices both become L8, through the same unsigned cast as in
// address_mode.
D3DFORMAT gfx_format_from_index(int index) {
  size_t i = static_cast<unsigned>(index);
  return i < kFormatIndex.size() ? kFormatIndex[i] : D3DFMT_L8;
}

// Index 1 is the choice with a stencil buffer; other values give 16-bit depth without one.
D3DFORMAT gfx_depth_format(int index) {
  return index == 1 ? D3DFMT_D24S8 : D3DFMT_D16;
}

int gfx_format_bits(D3DFORMAT format) {
  for (const FormatBits& row : kFormatBits)
    if (row.format == format) return row.bits;
  // Formats missing from the table count as 32 bits, so this answer does not prove a format is
  // known.
  return 32;
}
