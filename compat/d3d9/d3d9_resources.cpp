// Resources of the software device: surfaces, textures with their mip
// chains, vertex and index buffers, vertex declarations.
#include <algorithm>
#include <cstring>

#include "compat/d3d9/d3d9_internal.h"

namespace d3d9sw {
namespace {

// Fills in size and storage for one image. An unknown format leaves px.info null and allocates
// nothing; lock_pixels and Surface::GetDesc test that pointer and refuse such an image. Depth
// formats use the depth and stencil arrays, the others raw bytes.
void init_pixels(Pixels& px, D3DFORMAT format, UINT width, UINT height) {
  px.info = format_info(format);
  px.width = width;
  px.height = height;
  if (!px.info) return;
  if (px.info->kind == FormatKind::depth) {
    px.depth.assign(static_cast<size_t>(width) * height, 0);
    // The largest stored depth, by which the 3D spans scale a z clamped to 0..1: in a two-byte
    // format z = 0.5 becomes 0.5 * 65535 + 0.5 = 32768.
    px.depth_max = px.info->bytes == 2 ? 0xFFFFu : 0xFFFFFFu;
    px.has_stencil = format == D3DFMT_D24S8 || format == D3DFMT_D24X4S4 || format == D3DFMT_D15S1 ||
                     format == D3DFMT_D24FS8;
    if (px.has_stencil) px.stencil.assign(static_cast<size_t>(width) * height, 0);
    return;
  }
  // For block formats one pitch spans a row of 4x4 blocks, not a row of pixels, which is why
  // lock_pixels divides the top by 4.
  px.pitch = format_pitch(*px.info, width);
  px.raw.assign_zero(static_cast<size_t>(px.pitch) * format_rows(*px.info, height));
  // Only the two 32-bit RGB layouts are sampled in place; everything else is
  // read through an ARGB copy kept up to date at unlock.
  if (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) {
    // The copy is packed, one word per pixel without row padding, and is converted at once so that
    // it agrees with the zeroed raw bytes before the first lock.
    px.argb.assign(static_cast<size_t>(width) * height, 0);
    px.refresh_argb(0, 0, width, height);
  }
}

// Checks a lock request and turns it into a pointer into raw. It changes no lock state, and used
// is written only on success. Depth images are refused, as their values are not kept in raw.
HRESULT lock_pixels(Pixels& px, D3DLOCKED_RECT* locked, const RECT* rect, RECT* used) {
  if (!locked || !px.info || px.info->kind == FormatKind::depth) return D3DERR_INVALIDCALL;
  RECT r = rect ? *rect : RECT{0, 0, static_cast<LONG>(px.width), static_cast<LONG>(px.height)};
  // Empty and inverted rectangles fail as well as those reaching outside the image, so UnlockRect
  // later refreshes a region that is in bounds.
  if (r.left < 0 || r.top < 0 || r.right > static_cast<LONG>(px.width) ||
      r.bottom > static_cast<LONG>(px.height) || r.left >= r.right || r.top >= r.bottom)
    return D3DERR_INVALIDCALL;
  size_t offset;
  if (px.info->kind == FormatKind::block) {
    // Only the left and top corner must lie on a block boundary; right and bottom may end inside a
    // block, as they must for levels smaller than 4 pixels.
    if ((r.left & 3) || (r.top & 3)) return D3DERR_INVALIDCALL;
    // With 16-byte blocks, left 8 and top 4 give one pitch plus 2 * 16 = 32 bytes.
    offset = static_cast<size_t>(r.top / 4) * px.pitch + static_cast<size_t>(r.left / 4) * px.info->bytes;
  } else {
    offset = static_cast<size_t>(r.top) * px.pitch + static_cast<size_t>(r.left) * px.info->bytes;
  }
  locked->Pitch = static_cast<INT>(px.pitch);
  locked->pBits = px.raw.data() + offset;
  *used = r;
  return D3D_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
void ZeroedBytes::assign_zero(size_t n) {
  // Frees what was held before, so the object can be sized again; n = 0 then leaves it empty with
  // a null pointer.
  release();
  if (n == 0) return;
  // 8 MiB, which a 2048 x 1024 image of 32-bit pixels just reaches.
  constexpr size_t kLarge = size_t{8} << 20;
  if (n >= kLarge) {
    // Fresh pages from the system read as zero and cost nothing until
    // written.
    if (void* m = VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)) {
      // Remembers which allocator owns the block, since release() must hand it back to the same
      // one.
      mapped_ = true;
      data_ = static_cast<uint8_t*>(m);
      size_ = n;
      return;
    }
  }
  // Small sizes come here, and large ones too when VirtualAlloc fails.
  data_ = static_cast<uint8_t*>(std::calloc(n, 1));
  size_ = data_ ? n : 0;
}

// Works on an empty object too, as free accepts null; the reset fields make a second call
// harmless.
void ZeroedBytes::release() {
  if (mapped_)
    VirtualFree(data_, 0, MEM_RELEASE);
  else
    std::free(data_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

// ---------------------------------------------------------------------------
Surface::Surface(Device* device_, Texture* container_, UINT level_, D3DFORMAT format, UINT width, UINT height,
                 DWORD usage_, D3DPOOL pool_, bool lockable_)
    : device(device_), container(container_), level(level_), usage(usage_), pool(pool_), lockable(lockable_) {
  init_pixels(px, format, width, height);
}

Surface::~Surface() {
  // Only a surface of its own reports its end to the device. A texture's level does not: ~Texture
  // clears its device pointer before deleting it.
  if (device && !container) device->forget(this);
}

// All levels of a texture share the texture's mutex, so a lock held on one level keeps other
// threads out of the whole chain, mip rebuilds included. Being recursive, it lets one thread hold
// several levels locked.
std::recursive_mutex* Surface::lock_mutex() {
  return container ? &container->mutex : &own_mutex;
}

// A level has no life of its own: its references count on the texture, so holding a level keeps
// the whole texture alive.
ULONG Surface::AddRef() {
  if (container) return container->AddRef();
  return static_cast<ULONG>(++refs);
}

ULONG Surface::Release() {
  if (container) return container->Release();
  long left = --refs;
  // An implicit surface outlives a count of zero and is not deleted here.
  if (left == 0 && !implicit) delete this;
  return static_cast<ULONG>(left < 0 ? 0 : left);
}

HRESULT Surface::GetDevice(IDirect3DDevice9** out) {
  if (!out || !device) return D3DERR_INVALIDCALL;
  device->AddRef();
  *out = device;
  return D3D_OK;
}

DWORD Surface::SetPriority(DWORD) {
  return 0;
}
DWORD Surface::GetPriority() {
  return 0;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (!desc || !px.info) return D3DERR_INVALIDCALL;
  desc->Format = px.info->format;
  desc->Type = D3DRTYPE_SURFACE;
  desc->Usage = usage;
  desc->Pool = pool;
  desc->MultiSampleType = D3DMULTISAMPLE_NONE;
  desc->MultiSampleQuality = 0;
  desc->Width = px.width;
  desc->Height = px.height;
  return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* locked_out, const RECT* rect, DWORD flags) {
  if (!lockable) return D3DERR_INVALIDCALL;
  // Queued draws that read or write these pixels run first.
  frame_sync(device, &px);
  std::recursive_mutex* m = lock_mutex();
  m->lock();
  // The mutex is recursive and lets its owner in again, so this flag is what refuses a second lock
  // of the same surface. The extra hold just taken is given back.
  if (locked) {
    m->unlock();
    return D3DERR_INVALIDCALL;
  }
  HRESULT hr = lock_pixels(px, locked_out, rect, &locked_rect);
  if (FAILED(hr)) {
    // A failed lock keeps no hold, so it needs no UnlockRect.
    m->unlock();
    return hr;
  }
  locked = true;
  locked_flags = flags;
  return D3D_OK;  // the mutex stays held until UnlockRect
}

// Must run on the thread that called LockRect, which owns the mutex.
HRESULT Surface::UnlockRect() {
  std::recursive_mutex* m = lock_mutex();
  {
    // A second hold beside the one LockRect left. It ends with this block, also on the early
    // return; the unlock after the block then gives up LockRect's own hold.
    std::lock_guard<std::recursive_mutex> guard(*m);
    if (!locked) return D3DERR_INVALIDCALL;
    locked = false;
    if (!(locked_flags & D3DLOCK_READONLY)) {
      px.touch();
      px.refresh_argb(locked_rect.left, locked_rect.top, locked_rect.right, locked_rect.bottom);
      // New contents in level 0 make the generated levels stale; they are rebuilt later, not here.
      if (container && container->autogen && level == 0) container->mips_dirty = true;
    }
  }
  m->unlock();
  return D3D_OK;
}

// ---------------------------------------------------------------------------
Texture::Texture(Device* device_, UINT width, UINT height, UINT level_count, DWORD usage_, D3DFORMAT format_,
                 D3DPOOL pool_)
    : device(device_), usage(usage_), pool(pool_), format(format_) {
  autogen = (usage & D3DUSAGE_AUTOGENMIPMAP) != 0;
  UINT full = 1;
  // Counts the levels down to 1x1, halving each side but never below 1: 8x2, 4x1, 2x1, 1x1 makes
  // 4.
  for (UINT w = width, h = height; w > 1 || h > 1; w = std::max(1u, w / 2), h = std::max(1u, h / 2)) ++full;
  UINT n = (level_count == 0 || autogen) ? full : std::min(level_count, full);
  // Textures in the default pool can be locked only when they are dynamic.
  bool lockable = pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
  for (UINT i = 0; i < n; ++i) {
    UINT w = std::max(1u, width >> i), h = std::max(1u, height >> i);
    // The levels do not carry the autogen flag; GetLevelDesc reports the texture's own usage
    // instead.
    levels.push_back(
        new Surface(device, this, i, format, w, h, usage & ~D3DUSAGE_AUTOGENMIPMAP, pool, lockable));
  }
}

Texture::~Texture() {
  if (device) device->forget(this);
  // Levels are deleted directly, because their Release would count on this texture. Clearing both
  // pointers first keeps ~Surface from calling the device.
  for (Surface* s : levels) {
    s->container = nullptr;
    s->device = nullptr;
    delete s;
  }
}

HRESULT Texture::GetDevice(IDirect3DDevice9** out) {
  if (!out || !device) return D3DERR_INVALIDCALL;
  device->AddRef();
  *out = device;
  return D3D_OK;
}

DWORD Texture::SetPriority(DWORD priority) {
  DWORD old = priority_;
  priority_ = priority;
  return old;
}
DWORD Texture::GetPriority() {
  return priority_;
}

void Texture::PreLoad() {
  std::lock_guard<std::recursive_mutex> guard(mutex);
  if (mips_dirty) rebuild_mips();
}

DWORD Texture::SetLOD(DWORD lod) {
  DWORD old = lod_;
  // Only managed textures take a level of detail, held to the last level: with 4 levels, 9 becomes
  // 3. For other pools the value stays as it was.
  if (pool == D3DPOOL_MANAGED) lod_ = std::min<DWORD>(lod, static_cast<DWORD>(levels.size() - 1));
  return old;
}

DWORD Texture::GetLevelCount() {
  // An autogen texture shows only its top level, so the calls below that check against this count
  // refuse the generated ones.
  return autogen ? 1 : static_cast<DWORD>(levels.size());
}

HRESULT Texture::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE filter) {
  if (filter != D3DTEXF_POINT && filter != D3DTEXF_LINEAR) return D3DERR_INVALIDCALL;
  autogen_filter_ = filter;
  if (autogen) mips_dirty = true;
  return D3D_OK;
}

void Texture::GenerateMipSubLevels() {
  std::lock_guard<std::recursive_mutex> guard(mutex);
  // Rebuilds even when the chain is not marked stale, unlike PreLoad.
  if (autogen) rebuild_mips();
}

// Box-filters each level from the one above, on the ARGB words.
void Texture::rebuild_mips() {
  mips_dirty = false;
  // Runs from large to small, since each level reads the one finished just before it.
  for (size_t i = 1; i < levels.size(); ++i) {
    const Pixels& src = levels[i - 1]->px;
    Pixels& dst = levels[i]->px;
    const uint32_t* s = src.texels();
    UINT sp = src.texel_pitch();
    uint32_t aor = src.alpha_or();
    std::vector<uint32_t> out(static_cast<size_t>(dst.width) * dst.height);
    for (UINT y = 0; y < dst.height; ++y) {
      // The clamp serves sides that are already 1: from a 4x1 level both rows are row 0, so each
      // texel counts twice and the average stays right.
      UINT y0 = std::min(src.height - 1, y * 2), y1 = std::min(src.height - 1, y * 2 + 1);
      for (UINT x = 0; x < dst.width; ++x) {
        UINT x0 = std::min(src.width - 1, x * 2), x1 = std::min(src.width - 1, x * 2 + 1);
        uint32_t t[4] = {s[y0 * sp + x0] | aor, s[y0 * sp + x1] | aor, s[y1 * sp + x0] | aor,
                         s[y1 * sp + x1] | aor};
        uint32_t v = 0;
        for (int c = 0; c < 32; c += 8) {
          uint32_t sum = 0;
          for (uint32_t w : t) sum += (w >> c) & 0xFF;
          // Adding 2 rounds to nearest: 1, 2, 2, 2 sum to 7 and give 9 / 4 = 2. Four times 255
          // gives 1022 / 4 = 255, so no channel spills into the next.
          v |= ((sum + 2) / 4) << c;
        }
        out[y * dst.width + x] = v;
      }
    }
    // Formats sampled through the ARGB copy take the result whole. The two layouts sampled in
    // place are written row by row, since raw steps by its own pitch.
    if (!dst.argb.empty()) {
      dst.argb = std::move(out);
    } else {
      for (UINT y = 0; y < dst.height; ++y)
        std::memcpy(dst.raw.data() + y * dst.pitch, out.data() + y * dst.width, dst.width * 4);
    }
  }
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (level >= GetLevelCount()) return D3DERR_INVALIDCALL;
  HRESULT hr = levels[level]->GetDesc(desc);
  if (SUCCEEDED(hr)) desc->Usage = usage;
  return hr;
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
  if (!surface || level >= GetLevelCount()) return D3DERR_INVALIDCALL;
  // The reference goes to the texture, where the level's Release will return it.
  AddRef();
  *surface = levels[level];
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  if (level >= GetLevelCount()) return D3DERR_INVALIDCALL;
  return levels[level]->LockRect(locked, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level) {
  if (level >= GetLevelCount()) return D3DERR_INVALIDCALL;
  return levels[level]->UnlockRect();
}

HRESULT Texture::AddDirtyRect(const RECT*) {
  return D3D_OK;
}

// ---------------------------------------------------------------------------
VertexBuffer::VertexBuffer(Device* device_, UINT length, DWORD usage_, DWORD fvf_, D3DPOOL pool_)
    : device(device_), usage(usage_), fvf(fvf_), pool(pool_), data(length, 0) {}

VertexBuffer::~VertexBuffer() {
  if (device) device->forget(this);
}

HRESULT VertexBuffer::GetDevice(IDirect3DDevice9** out) {
  if (!out || !device) return D3DERR_INVALIDCALL;
  device->AddRef();
  *out = device;
  return D3D_OK;
}

HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** out, DWORD) {
  // An offset equal to the buffer's size passes.
  if (!out || offset > data.size()) return D3DERR_INVALIDCALL;
  // Comparing with the remainder avoids a 32-bit overflow of offset + size. In a 100-byte buffer
  // at offset 60, size 40 passes and 41 fails; size 0 skips the check.
  if (size != 0 && size > data.size() - offset) return D3DERR_INVALIDCALL;
  *out = data.data() + offset;
  return D3D_OK;
}

HRESULT VertexBuffer::Unlock() {
  // Lock gave out the storage itself, so there is nothing to copy back.
  return D3D_OK;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  desc->Format = D3DFMT_VERTEXDATA;
  desc->Type = D3DRTYPE_VERTEXBUFFER;
  desc->Usage = usage;
  desc->Pool = pool;
  desc->Size = static_cast<UINT>(data.size());
  desc->FVF = fvf;
  return D3D_OK;
}

IndexBuffer::IndexBuffer(Device* device_, UINT length, DWORD usage_, D3DFORMAT format_, D3DPOOL pool_)
    : device(device_), usage(usage_), format(format_), pool(pool_), data(length, 0) {}

IndexBuffer::~IndexBuffer() {
  if (device) device->forget(this);
}

HRESULT IndexBuffer::GetDevice(IDirect3DDevice9** out) {
  if (!out || !device) return D3DERR_INVALIDCALL;
  device->AddRef();
  *out = device;
  return D3D_OK;
}

HRESULT IndexBuffer::Lock(UINT offset, UINT size, void** out, DWORD) {
  if (!out || offset > data.size()) return D3DERR_INVALIDCALL;
  // Same bounds rule as VertexBuffer::Lock, in bytes and not in indices.
  if (size != 0 && size > data.size() - offset) return D3DERR_INVALIDCALL;
  *out = data.data() + offset;
  return D3D_OK;
}

HRESULT IndexBuffer::Unlock() {
  return D3D_OK;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
  if (!desc) return D3DERR_INVALIDCALL;
  desc->Format = format;
  desc->Type = D3DRTYPE_INDEXBUFFER;
  desc->Usage = usage;
  desc->Pool = pool;
  desc->Size = static_cast<UINT>(data.size());
  return D3D_OK;
}

// ---------------------------------------------------------------------------
// Vertex layouts.

UINT fvf_stride(DWORD fvf) {
  return layout_from_fvf(fvf).stride;
}

// Lays the components out in the fixed order of FVF vertices, with off running along as the next
// free byte. Position, normal and one 2D coordinate set give offsets 0, 12 and 24 and a stride of
// 32. The early returns leave before stride and valid are set.
VertexLayout layout_from_fvf(DWORD fvf) {
  VertexLayout l;
  int off = 0;
  DWORD pos = fvf & D3DFVF_POSITION_MASK;
  switch (pos) {
    case D3DFVF_XYZ:
      l.position = 0;
      off = 12;
      break;
    case D3DFVF_XYZRHW:
      l.position = 0;
      l.pretransformed = true;
      l.position_type = D3DDECLTYPE_FLOAT4;
      off = 16;
      break;
    case D3DFVF_XYZW:
      l.position = 0;
      l.position_type = D3DDECLTYPE_FLOAT4;
      off = 16;
      break;
    case D3DFVF_XYZB1:
    case D3DFVF_XYZB2:
    case D3DFVF_XYZB3:
    case D3DFVF_XYZB4:
    case D3DFVF_XYZB5: {
      l.position = 0;
      off = 12;
      // XYZB1 (0x006) carries one beta, each next code one more.
      int betas = static_cast<int>((pos - D3DFVF_XYZB1) / 2) + 1;
      l.weights = off;
      // With LASTBETA_UBYTE4 the last beta holds the packed bone indices.
      l.weight_count = (fvf & (D3DFVF_LASTBETA_UBYTE4 | D3DFVF_LASTBETA_D3DCOLOR)) ? betas - 1 : betas;
      // The packed indices still take their 4 bytes: XYZB3 with LASTBETA_UBYTE4 has 2 weights but
      // moves off from 12 to 24.
      off += betas * 4;
      break;
    }
    case 0:
      break;
    default:
      return l;  // not a position layout the device knows
  }
  if (fvf & D3DFVF_NORMAL) l.normal = off, off += 12;
  if (fvf & D3DFVF_PSIZE) l.psize = off, off += 4;
  if (fvf & D3DFVF_DIFFUSE) l.diffuse = off, off += 4;
  if (fvf & D3DFVF_SPECULAR) l.specular = off, off += 4;
  int count = static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
  if (count > 8) return l;
  for (int i = 0; i < count; ++i) {
    // Each set has a two-bit size code from bit 16 up; codes 0, 1, 2, 3 mean 2, 3, 4, 1 floats.
    DWORD code = (fvf >> (16 + 2 * i)) & 3;
    int size = code == 0 ? 2 : code == 1 ? 3 : code == 2 ? 4 : 1;
    l.texcoord[i] = off;
    l.texcoord_size[i] = size;
    // D3DDECLTYPE_FLOAT1 to FLOAT4 are 0 to 3, so the type is the float count less one.
    l.texcoord_type[i] = size - 1;
    off += size * 4;
  }
  l.stride = static_cast<UINT>(off);
  l.valid = l.position >= 0;
  return l;
}

// Reads up to the element with stream 0xFF, so the array must contain that end marker.
VertexLayout layout_from_elements(const D3DVERTEXELEMENT9* e) {
  VertexLayout l;
  int end = 0;
  for (; e->Stream != 0xFF; ++e) {
    // Only stream 0 feeds the layout; elements of other streams count neither for offsets nor for
    // the stride.
    if (e->Stream != 0 || e->Type >= D3DDECLTYPE_UNUSED) continue;
    int off = e->Offset;
    // The stride is the furthest end of an element, not a sum, so order and gaps do not matter: a
    // FLOAT2 at offset 16 makes it at least 24.
    end = std::max(end, off + kDeclTypeSize[e->Type]);
    switch (e->Usage) {
      case D3DDECLUSAGE_POSITION:
        if (e->UsageIndex == 0) l.position = off, l.position_type = e->Type;
        break;
      case D3DDECLUSAGE_POSITIONT:
        l.position = off, l.position_type = e->Type, l.pretransformed = true;
        break;
      case D3DDECLUSAGE_BLENDWEIGHT:
        // Weights of a type other than FLOAT1 to FLOAT4 get a count of 0.
        l.weights = off, l.weight_count = e->Type <= D3DDECLTYPE_FLOAT4 ? e->Type + 1 : 0;
        break;
      case D3DDECLUSAGE_NORMAL:
        if (e->UsageIndex == 0) l.normal = off;
        break;
      case D3DDECLUSAGE_PSIZE:
        l.psize = off;
        break;
      case D3DDECLUSAGE_COLOR:
        if (e->UsageIndex == 0) l.diffuse = off;
        if (e->UsageIndex == 1) l.specular = off;
        break;
      case D3DDECLUSAGE_TEXCOORD:
        // Coordinate sets past the eighth, or not made of floats, are left out of the layout but
        // have already counted for the stride.
        if (e->UsageIndex < 8 && e->Type <= D3DDECLTYPE_FLOAT4) {
          l.texcoord[e->UsageIndex] = off;
          l.texcoord_size[e->UsageIndex] = e->Type + 1;
          l.texcoord_type[e->UsageIndex] = e->Type;
        }
        break;
      default:
        break;
    }
  }
  l.stride = static_cast<UINT>(end);
  l.valid = l.position >= 0;
  return l;
}

// The count must include the end marker, because layout_from_elements gets only a pointer and
// stops there.
VertexDeclaration::VertexDeclaration(Device* device_, const D3DVERTEXELEMENT9* e, UINT count)
    : device(device_), elements(e, e + count) {
  layout = layout_from_elements(elements.data());
  fvf = fvf_from_elements(elements.data());
}

VertexDeclaration::~VertexDeclaration() {
  if (device) device->forget(this);
}

HRESULT VertexDeclaration::GetDevice(IDirect3DDevice9** out) {
  if (!out || !device) return D3DERR_INVALIDCALL;
  device->AddRef();
  *out = device;
  return D3D_OK;
}

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* out, UINT* count) {
  if (!count) return D3DERR_INVALIDCALL;
  // With a null out only the count is returned, so a caller can ask for the size first. The count
  // includes the end marker as stored, and out must have room for that many elements.
  if (out) std::copy(elements.begin(), elements.end(), out);
  *count = static_cast<UINT>(elements.size());
  return D3D_OK;
}

}  // namespace d3d9sw
