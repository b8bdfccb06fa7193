/*
 * Turns the engine's small state indices into Direct3D 9 render states, and sets viewport,
 * scissor, clip plane, colour mask, stencil and clears. The states of a draw pass through
 * g_display.state_cache, so gfx_set_state_group sends just those that differ from the previous
 * call, while the other setters go to the device each time. The cache does not see states changed
 * directly on the device, so gfx_invalidate_states has to run after such a change and before the
 * next group call. Without a device the calls are dropped, yet the cache and the stored viewport
 * are still updated.
 */
#include "render/states.h"

#include <array>

#include "platform/engine.h"
#include "render/display.h"
#include "render/display_internal.h"
#include "render/texture.h"
#include "scene/camera.h"

namespace {

struct BlendPair {
  DWORD src;
  DWORD dest;
};

// Indexed by blend mode; row 0 overwrites the destination and doubles as the fallback. With the
// default add operation, row 1 at source alpha 0.25 gives 0.25 * source + 0.75 * destination.
constexpr std::array<BlendPair, GFX_BLEND_MODE_COUNT> kBlendModes = {{
    {D3DBLEND_ONE, D3DBLEND_ZERO},
    {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
    {D3DBLEND_SRCALPHA, D3DBLEND_ONE},
    {D3DBLEND_ONE, D3DBLEND_ONE},
    {D3DBLEND_INVDESTCOLOR, D3DBLEND_ONE},
    {D3DBLEND_SRCCOLOR, D3DBLEND_ONE},
    {D3DBLEND_SRCCOLOR, D3DBLEND_INVSRCCOLOR},
    {D3DBLEND_ONE, D3DBLEND_INVSRCALPHA},
    {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
    {D3DBLEND_DESTCOLOR, D3DBLEND_ONE},
    {D3DBLEND_DESTCOLOR, D3DBLEND_SRCALPHA},
    {D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO},
    {D3DBLEND_INVDESTALPHA, D3DBLEND_DESTALPHA},
}};

constexpr std::array<DWORD, 3> kCull = {D3DCULL_CCW, D3DCULL_CW, D3DCULL_NONE};
constexpr std::array<DWORD, 3> kFill = {D3DFILL_SOLID, D3DFILL_WIREFRAME, D3DFILL_POINT};
constexpr std::array<DWORD, 2> kFilter = {D3DTEXF_POINT, D3DTEXF_LINEAR};
// Not in ascending order: index 5 gives 0, while an out-of-range index falls back to row 0 and
// gives 1.
constexpr std::array<DWORD, 6> kAlphaRef = {1, 48, 129, 192, 254, 0};
// Rows follow the D3DCMPFUNC order, which starts at 1, so index 3 yields D3DCMP_LESSEQUAL, whose
// value is 4. An index is therefore not interchangeable with the Direct3D value.
constexpr std::array<DWORD, 8> kCompare = {D3DCMP_NEVER,        D3DCMP_LESS,    D3DCMP_EQUAL,
                                           D3DCMP_LESSEQUAL,    D3DCMP_GREATER, D3DCMP_NOTEQUAL,
                                           D3DCMP_GREATEREQUAL, D3DCMP_ALWAYS};
constexpr std::array<DWORD, 8> kStencilOp = {D3DSTENCILOP_KEEP,    D3DSTENCILOP_ZERO,    D3DSTENCILOP_REPLACE,
                                             D3DSTENCILOP_INCRSAT, D3DSTENCILOP_DECRSAT, D3DSTENCILOP_INVERT,
                                             D3DSTENCILOP_INCR,    D3DSTENCILOP_DECR};
constexpr std::array<DWORD, 6> kClearMask = {
    D3DCLEAR_TARGET,
    D3DCLEAR_ZBUFFER,
    D3DCLEAR_STENCIL,
    D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
    D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
    D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
};

// Indices are compared unsigned, so negative ones fall to the default row.
template <size_t N>
DWORD lookup(const std::array<DWORD, N>& table, int index, size_t fallback) {
  size_t i = static_cast<unsigned>(index);
  return i < N ? table[i] : table[fallback];
}

RenderStateCache& cache() {
  return g_display.state_cache;
}

// An out-of-range index stands for its table's default row. It is cached as
// that row: a raw -1 would look like "not set" and never be sent after the
// cache was invalidated.
int normalised(int index, size_t rows, int fallback) {
  return static_cast<unsigned>(index) < rows ? index : fallback;
}

// Callers store the new value in the cache before this call, so a state dropped for lack of a
// device is not sent again until the cache is invalidated.
void set_rs(D3DRENDERSTATETYPE state, DWORD value) {
  if (IDirect3DDevice9* dev = gfx_device()) dev->SetRenderState(state, value);
}

void apply_viewport(int x, int y, int width, int height) {
  D3DVIEWPORT9& vp = g_display.viewport;
  vp.X = static_cast<DWORD>(x);
  vp.Y = static_cast<DWORD>(y);
  vp.Width = static_cast<DWORD>(width);
  vp.Height = static_cast<DWORD>(height);
  vp.MinZ = 0.0f;
  vp.MaxZ = 1.0f;
  if (IDirect3DDevice9* dev = gfx_device()) dev->SetViewport(&vp);
}

// Takes edges rather than sizes; right and bottom are exclusive, as in any RECT.
void apply_scissor(int left, int top, int right, int bottom) {
  RECT r;
  r.left = left;
  r.top = top;
  r.right = right;
  r.bottom = bottom;
  if (IDirect3DDevice9* dev = gfx_device()) dev->SetScissorRect(&r);
}

// The rectangle a view index stands for: its camera's viewport, or the
// client size measured at start for -1.
void view_rect(int view, int* x, int* y, int* width, int* height) {
  if (view == -1) {
    *x = 0;
    *y = 0;
    *width = g_display.default_viewport_width;
    *height = g_display.default_viewport_height;
    return;
  }
  *x = *y = *width = *height = 0;
  // The zeros set above remain the result if cam_viewport writes nothing.
  cam_viewport(view, x, y, width, height);
}

const TextureObject* texture_of(ResourceId id) {
  return res_texture_object(id);
}

}  // namespace

// Returns 1 when the effective lighting, the fog or the shader mode changed, and 0 otherwise, even
// if other states were sent.
int gfx_set_state_group(int lighting, int zwrite, int zfunc_index, int fog, int blend_mode, int cull_index,
                        int fill_index, int alpha_ref_index, int shader_mode) {
  RenderStateCache& c = cache();
  // Stored before the shader override below: lighting 1 with shader mode 2 leaves
  // lighting_requested at 1 but lighting at 0.
  c.lighting_requested = lighting;
  c.fog_requested = fog;
  if (shader_mode != 0) lighting = 0;  // the shader lights the draw
  // These fallbacks must match the ones in the gfx_ lookup functions, or the cached row would
  // differ from the value sent. A zfunc_index of 9 is cached as 1 and sent as D3DCMP_LESS, so a
  // following call with 1 sends nothing.
  zfunc_index = normalised(zfunc_index, kCompare.size(), 1);
  blend_mode = normalised(blend_mode, kBlendModes.size(), 0);
  cull_index = normalised(cull_index, kCull.size(), 0);
  fill_index = normalised(fill_index, kFill.size(), 0);
  alpha_ref_index = normalised(alpha_ref_index, kAlphaRef.size(), 0);

  int changed = 0;
  if (lighting != c.lighting) {
    c.lighting = lighting;
    set_rs(D3DRS_LIGHTING, static_cast<DWORD>(lighting));
    changed = 1;
  }
  // Lighting, zwrite and fog are compared as passed, without normalising, so -1 would match the
  // invalidated marker and not be sent.
  if (zwrite != c.zwrite) {
    c.zwrite = zwrite;
    set_rs(D3DRS_ZWRITEENABLE, static_cast<DWORD>(zwrite));
  }
  if (zfunc_index != c.zfunc) {
    c.zfunc = zfunc_index;
    set_rs(D3DRS_ZFUNC, gfx_compare_func(zfunc_index));
  }
  if (fog != c.fog) {
    c.fog = fog;
    set_rs(D3DRS_FOGENABLE, static_cast<DWORD>(fog));
    changed = 1;
  }
  if (blend_mode != c.blend) {
    c.blend = blend_mode;
    DWORD src, dest;
    gfx_blend_factors(blend_mode, &src, &dest);
    set_rs(D3DRS_SRCBLEND, src);
    set_rs(D3DRS_DESTBLEND, dest);
  }
  if (cull_index != c.cull) {
    c.cull = cull_index;
    set_rs(D3DRS_CULLMODE, gfx_cull_mode(cull_index));
  }
  if (fill_index != c.fill) {
    c.fill = fill_index;
    set_rs(D3DRS_FILLMODE, gfx_fill_mode(fill_index));
  }
  if (alpha_ref_index != c.alpha_level) {
    c.alpha_level = alpha_ref_index;
    set_rs(D3DRS_ALPHAREF, gfx_alpha_ref(alpha_ref_index));
  }
  // No render state belongs to the shader mode; a change is just reported to the caller.
  if (shader_mode != c.shader_mode) changed = 1;
  c.shader_mode = shader_mode;
  return changed;
}

// Sends nothing itself. Since -1 equals no normalised index, the next group call sends its states
// again; until then the getters answer -1.
void gfx_invalidate_states() {
  RenderStateCache& c = cache();
  c.lighting_requested = c.fog_requested = c.lighting = c.zwrite = c.zfunc = c.fog = -1;
  c.blend = c.cull = c.fill = c.alpha_level = c.shader_mode = -1;
}

int gfx_state_lighting_requested() {
  return cache().lighting_requested;
}
int gfx_state_fog_requested() {
  return cache().fog_requested;
}
int gfx_state_lighting() {
  return cache().lighting;
}
int gfx_state_zwrite() {
  return cache().zwrite;
}
// Answers the table row after normalising, not the Direct3D value; gfx_compare_func converts it.
int gfx_state_zfunc() {
  return cache().zfunc;
}
int gfx_state_fog() {
  return cache().fog;
}
int gfx_state_blend() {
  return cache().blend;
}
int gfx_state_cull() {
  return cache().cull;
}
int gfx_state_fill() {
  return cache().fill;
}
int gfx_state_alpha_level() {
  return cache().alpha_level;
}

void gfx_blend_factors(int mode, DWORD* src, DWORD* dest) {
  size_t i = static_cast<unsigned>(mode);
  const BlendPair& pair = i < kBlendModes.size() ? kBlendModes[i] : kBlendModes[0];
  if (src) *src = pair.src;
  if (dest) *dest = pair.dest;
}

DWORD gfx_cull_mode(int index) {
  return lookup(kCull, index, 0);
}
DWORD gfx_fill_mode(int index) {
  return lookup(kFill, index, 0);
}
// Falls back to row 1, linear, where most of these lookups fall back to row 0.
DWORD gfx_filter_mode(int index) {
  return lookup(kFilter, index, 1);
}
DWORD gfx_alpha_ref(int index) {
  return lookup(kAlphaRef, index, 0);
}
DWORD gfx_compare_func(int index) {
  return lookup(kCompare, index, 1);
}
DWORD gfx_stencil_op(int index) {
  return lookup(kStencilOp, index, 0);
}

void gfx_clear(int mask_index, uint32_t argb) {
  const DepthSurface* depth = gres_current_depth();
  // Runs before the range check, so without a depth surface even a depth-only or out-of-range
  // request becomes GFX_CLEAR_TARGET.
  if (!depth || !depth->surface) mask_index = GFX_CLEAR_TARGET;
  if (mask_index < 0 || mask_index >= static_cast<int>(kClearMask.size())) return;
  DWORD flags = kClearMask[static_cast<size_t>(mask_index)];
  // Direct3D rejects a stencil clear when the depth buffer has no stencil bits, which would lose
  // the colour and depth clear too.
  if (!g_display.has_stencil) flags &= ~static_cast<DWORD>(D3DCLEAR_STENCIL);
  // No rectangles means the whole current viewport, so the viewport must be set first. Depth is
  // cleared to 1.0, the far end of the range.
  if (IDirect3DDevice9* dev = gfx_device()) dev->Clear(0, nullptr, flags, argb, 1.0f, 0);
}

void gfx_set_viewport(int x, int y, int width, int height) {
  apply_viewport(x, y, width, height);
}

void gfx_set_viewport_view(int view) {
  int x, y, w, h;
  view_rect(view, &x, &y, &w, &h);
  apply_viewport(x, y, w, h);
}

void gfx_set_viewport_texture(ResourceId texture_id) {
  const TextureObject* tex = texture_of(texture_id);
  // An unknown texture leaves the previous viewport in force.
  if (!tex) return;
  apply_viewport(0, 0, tex->width, tex->height);
}

void gfx_set_viewport_texture_part(ResourceId texture_id, float fx, float fy, float fw, float fh) {
  const TextureObject* tex = texture_of(texture_id);
  if (!tex) return;
  float w = tex->width, h = tex->height;
  // Position and size are fractions of the texture, each truncated on its own: width 5 with fx 0.5
  // and fw 0.5 gives x 2 and width 2, ending at 4.
  apply_viewport(static_cast<int>(w * fx), static_cast<int>(h * fy), static_cast<int>(w * fw),
                 static_cast<int>(h * fh));
}

void gfx_set_scissor(int x, int y, int width, int height) {
  apply_scissor(x, y, x + width, y + height);
}

void gfx_set_scissor_view(int view) {
  int x, y, w, h;
  view_rect(view, &x, &y, &w, &h);
  apply_scissor(x, y, x + w, y + h);
}

void gfx_set_scissor_texture(ResourceId texture_id) {
  const TextureObject* tex = texture_of(texture_id);
  if (!tex) return;
  apply_scissor(0, 0, tex->width, tex->height);
}

void gfx_set_scissor_texture_part(ResourceId texture_id, float fx, float fy, float fw, float fh) {
  const TextureObject* tex = texture_of(texture_id);
  if (!tex) return;
  float w = tex->width, h = tex->height;
  // The far edge is summed before truncation, so the same width 5, fx 0.5 and fw 0.5 give edges 2
  // and 5, one pixel beyond the viewport version.
  apply_scissor(static_cast<int>(w * fx), static_cast<int>(h * fy), static_cast<int>(w * (fx + fw)),
                static_cast<int>(h * (fy + fh)));
}

void gfx_get_scissor(int* x, int* y, int* width, int* height) {
  // Zeroed so that all four results are 0 without a device.
  RECT r{};
  if (IDirect3DDevice9* dev = gfx_device()) dev->GetScissorRect(&r);
  if (x) *x = r.left;
  if (y) *y = r.top;
  if (width) *width = r.right - r.left;
  if (height) *height = r.bottom - r.top;
}

void gfx_set_color_write(int red, int green, int blue, int alpha) {
  // The bits match D3DCOLORWRITEENABLE; red and alpha together give 9.
  DWORD mask = (red ? 1u : 0u) | (green ? 2u : 0u) | (blue ? 4u : 0u) | (alpha ? 8u : 0u);
  set_rs(D3DRS_COLORWRITEENABLE, mask);
}

void gfx_set_clip_plane(int index, const Plane* plane, int on) {
  IDirect3DDevice9* dev = gfx_device();
  if (!dev) return;
  // Switches off all clip planes, whatever the index.
  if (!on) {
    dev->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    return;
  }
  // A null plane keeps the coefficients the device already holds for this index and just enables
  // it.
  if (plane) {
    const float abcd[4] = {plane->a, plane->b, plane->c, plane->d};
    dev->SetClipPlane(static_cast<DWORD>(index), abcd);
  }
  // The mask replaces the previous one, so this plane becomes the sole enabled one: index 2 writes
  // 4. Masking with 31 keeps the shift defined.
  dev->SetRenderState(D3DRS_CLIPPLANEENABLE, 1u << (static_cast<unsigned>(index) & 31u));
}

void gfx_set_stencil_enable(int flag) {
  set_rs(D3DRS_STENCILENABLE, static_cast<DWORD>(flag));
}

// Here compare is a raw D3DCMP value, unlike the table indices taken by gfx_set_stencil_ops.
void gfx_set_stencil_func(DWORD reference, DWORD mask, DWORD write_mask, DWORD compare) {
  set_rs(D3DRS_STENCILREF, reference);
  set_rs(D3DRS_STENCILMASK, mask);
  set_rs(D3DRS_STENCILWRITEMASK, write_mask);
  set_rs(D3DRS_STENCILFUNC, compare);
}

// The three cases are stencil test failed, stencil passed but depth failed, and both passed. An
// out-of-range index means keep.
void gfx_set_stencil_ops(int fail_index, int zfail_index, int pass_index) {
  set_rs(D3DRS_STENCILFAIL, gfx_stencil_op(fail_index));
  set_rs(D3DRS_STENCILZFAIL, gfx_stencil_op(zfail_index));
  set_rs(D3DRS_STENCILPASS, gfx_stencil_op(pass_index));
}

// The renderer's names for the engine's colour helpers.
uint32_t gfx_argb_alpha(uint32_t argb) { return eng_argb_alpha(argb); }
uint32_t gfx_argb_red(uint32_t argb) { return eng_argb_red(argb); }
uint32_t gfx_argb_green(uint32_t argb) { return eng_argb_green(argb); }
uint32_t gfx_argb_blue(uint32_t argb) { return eng_argb_blue(argb); }

// The shift discards alpha bits above the low eight, so 0x1FF acts as 0xFF.
uint32_t gfx_argb_set_alpha(uint32_t argb, uint32_t alpha) {
  return (alpha << 24) | (argb & 0x00FFFFFFu);
}

// Channels are shifted separately so that no bits spill into the neighbour, and alpha is kept:
// 0xFF804020 by 1 gives 0xFF402010. The count wraps at 32, so 32 changes nothing.
uint32_t gfx_argb_shift(uint32_t argb, int n) {
  unsigned s = static_cast<unsigned>(n) & 31u;
  uint32_t r = gfx_argb_red(argb) >> s;
  uint32_t g = gfx_argb_green(argb) >> s;
  uint32_t b = gfx_argb_blue(argb) >> s;
  return (argb & 0xFF000000u) | (r << 16) | (g << 8) | b;
}
