// Device state: defaults, persistence, the call log, and the pipeline
// features the 2D tests do not reach (culling, fill modes, shading,
// perspective, formats, mip levels, write mask, lights, fog, lines).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "support/d3d9_fixtures.h"
#include "support/d3d9_quads.h"

namespace {

// Drives a small software-checked Direct3D 9 device and compares state values, result codes and
// single pixels with figures worked out by hand. Each test builds its own Dev, whose constructor
// creates the device and keeps a reference to the back buffer, and px() reads pixels through that
// reference. begin_2d() turns lighting off, clears to opaque black and opens a scene that the test
// must close with EndScene. Tests of transformed geometry call it first, then replace the vertex
// format and call set_camera().
struct Dev {
  D3dRef<IDirect3DDevice9> d;
  D3dRef<IDirect3DSurface9> bb;
  explicit Dev(UINT w = 16, UINT h = 16, bool depth = false) : d(d3d9_test_create_device(w, h, depth)) {
    d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out());
  }
  uint32_t px(UINT x, UINT y) { return d3d9_test_pixel(bb, x, y); }
  void begin_2d() {
    d->SetFVF(kQuadFvf);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
    d->BeginScene();
  }
};

DWORD rs(IDirect3DDevice9* d, D3DRENDERSTATETYPE s) {
  // The start value matches none of the defaults in the table below, so a query that writes
  // nothing shows up as a mismatch.
  DWORD v = 0xDEADBEEF;
  d->GetRenderState(s, &v);
  return v;
}

// Run on a fresh device and again after Reset. The D3DRS_ZENABLE entry fits only a device without
// an automatic depth surface, since Direct3D starts that state at D3DZB_TRUE when there is one.
void expect_defaults(IDirect3DDevice9* d) {
  const struct {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } render[] = {{D3DRS_ZENABLE, D3DZB_FALSE},
                {D3DRS_ZWRITEENABLE, TRUE},
                {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
                {D3DRS_CULLMODE, D3DCULL_CCW},
                {D3DRS_FILLMODE, D3DFILL_SOLID},
                {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
                {D3DRS_ALPHATESTENABLE, FALSE},
                {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
                {D3DRS_ALPHAREF, 0},
                {D3DRS_ALPHABLENDENABLE, FALSE},
                {D3DRS_SRCBLEND, D3DBLEND_ONE},
                {D3DRS_DESTBLEND, D3DBLEND_ZERO},
                {D3DRS_BLENDOP, D3DBLENDOP_ADD},
                {D3DRS_SEPARATEALPHABLENDENABLE, FALSE},
                {D3DRS_LIGHTING, TRUE},
                {D3DRS_FOGENABLE, FALSE},
                {D3DRS_FOGEND, float_bits(1.0f)},
                {D3DRS_STENCILENABLE, FALSE},
                {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
                {D3DRS_STENCILMASK, 0xFFFFFFFFu},
                {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
                {D3DRS_COLORWRITEENABLE, 0xF},
                {D3DRS_SCISSORTESTENABLE, FALSE},
                {D3DRS_CLIPPLANEENABLE, 0},
                {D3DRS_COLORVERTEX, TRUE},
                {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
                {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
                {D3DRS_NORMALIZENORMALS, FALSE},
                {D3DRS_LOCALVIEWER, TRUE},
                {D3DRS_VERTEXBLEND, D3DVBF_DISABLE}};
  for (const auto& r : render) EXPECT_EQ(rs(d, r.state), r.value) << "render state " << r.state;
  DWORD v = 0;
  d->GetTextureStageState(0, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_MODULATE));
  d->GetTextureStageState(0, D3DTSS_ALPHAOP, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_SELECTARG1));
  d->GetTextureStageState(0, D3DTSS_COLORARG2, &v);
  EXPECT_EQ(v, D3DTA_CURRENT);
  // Stage 0 alone starts out active. Later stages are disabled, yet each already points at the
  // coordinate set of its own number, so stage 3 reads back 3.
  for (DWORD s = 1; s < 8; ++s) {
    d->GetTextureStageState(s, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_DISABLE)) << s;
    d->GetTextureStageState(s, D3DTSS_TEXCOORDINDEX, &v);
    EXPECT_EQ(v, s);
  }
  d->GetSamplerState(0, D3DSAMP_ADDRESSU, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTADDRESS_WRAP));
  d->GetSamplerState(0, D3DSAMP_MAGFILTER, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_POINT));
  d->GetSamplerState(0, D3DSAMP_MIPFILTER, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTEXF_NONE));
}

TEST(D3d9State, DefaultsPersistAcrossFramesAndComeBackAfterReset) {
  Dev dev;
  expect_defaults(dev.d);
  // One state of each family (render, texture stage, sampler) is moved off its default. All three
  // are in expect_defaults(), so the call at the end fails if Reset leaves one of them behind.
  dev.d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  dev.d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
  dev.d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
  dev.d->BeginScene();
  dev.d->EndScene();
  dev.d->Present(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(rs(dev.d, D3DRS_ALPHAFUNC), static_cast<DWORD>(D3DCMP_GREATER));
  DWORD v = 0;
  dev.d->GetTextureStageState(1, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, static_cast<DWORD>(D3DTOP_MODULATE));

  // Zeroed parameters leave EnableAutoDepthStencil false, which is what keeps D3DZB_FALSE the
  // expected default after the reset.
  D3DPRESENT_PARAMETERS pp{};
  pp.BackBufferWidth = pp.BackBufferHeight = 16;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_COPY;
  pp.Windowed = TRUE;
  // A reference to the back buffer held across the reset makes it fail.
  EXPECT_TRUE(FAILED(dev.d->Reset(&pp)));
  dev.bb.reset();
  ASSERT_EQ(dev.d->Reset(&pp), D3D_OK);
  // px() reads through bb, which was emptied to let Reset succeed, so it is fetched again to make
  // dev whole.
  dev.d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, dev.bb.out());
  expect_defaults(dev.d);
}

TEST(D3d9State, CallLogRecordsEveryCallIncludingRepeats) {
  Dev dev;
  // Recording starts once Dev is built, so the log holds just the four calls that follow.
  d3d9_test_record_calls(dev.d, true);
  dev.d->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  dev.d->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  dev.d->SetSamplerState(2, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  dev.d->SetTexture(0, nullptr);
  const auto& calls = d3d9_test_calls(dev.d);
  ASSERT_EQ(calls.size(), 4u);
  // Entry 1 is the repeated call. A log that dropped sets which change nothing would hold three
  // entries and have the sampler call here.
  EXPECT_EQ(calls[1].kind, D3D9CallKind::SetRenderState);
  EXPECT_EQ(calls[1].index, static_cast<uint32_t>(D3DRS_ZFUNC));
  EXPECT_EQ(calls[1].value, static_cast<uint64_t>(D3DCMP_ALWAYS));
  // The fields depend on the kind of call: a render state puts the state in index, while a sampler
  // call puts the sampler number there and the state in type.
  EXPECT_EQ(calls[2].index, 2u);
  EXPECT_EQ(calls[2].type, static_cast<uint32_t>(D3DSAMP_ADDRESSV));
  EXPECT_EQ(d3d9_test_count_calls(dev.d, D3D9CallKind::SetRenderState), 2u);
  // Clearing comes before recording is switched off, so the empty log at the end shows that the
  // last SetRenderState was not recorded, not just that old entries were removed.
  d3d9_test_clear_calls(dev.d);
  d3d9_test_record_calls(dev.d, false);
  dev.d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  EXPECT_TRUE(d3d9_test_calls(dev.d).empty());
}

TEST(D3d9State, DrawsAreRefusedOutsideASceneAndWithBadIndices) {
  Dev dev;
  // The format is set before the first draw so that the absence of a scene is what is left to make
  // it fail.
  dev.d->SetFVF(kQuadFvf);
  EXPECT_TRUE(FAILED(draw_quad(dev.d, 0, 0, 4, 4, 0xFFFFFFFFu)));
  dev.d->BeginScene();
  QuadVertex v[3] = {};
  // The draw declares three vertices, so 0 to 2 are valid indices and 5 is out of range.
  const WORD bad[3] = {0, 1, 5};
  EXPECT_TRUE(FAILED(dev.d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 3, 1, bad, D3DFMT_INDEX16, v,
                                                   sizeof(QuadVertex))));
  EXPECT_EQ(dev.d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 0, v, sizeof(QuadVertex)), D3D_OK);  // count 0
  // Only the width is out of bounds: 8 + 10 = 18 exceeds the 16-pixel target, while 8 + 4 = 12
  // fits its height.
  D3DVIEWPORT9 vp{8, 8, 10, 4, 0, 1};
  EXPECT_TRUE(FAILED(dev.d->SetViewport(&vp)));  // beyond the target
  dev.d->EndScene();
}

TEST(D3d9State, CullModesFollowScreenWinding) {
  // Clockwise on screen (y down): (0,0) (8,0) (0,8).
  const struct {
    DWORD cull;
    // The cull mode names the winding that is removed, so D3DCULL_CCW keeps the clockwise triangle
    // and D3DCULL_CW keeps the other.
    bool cw_drawn, ccw_drawn;
  } cases[] = {{D3DCULL_NONE, true, true}, {D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}};
  for (const auto& c : cases) {
    // A new device for each mode gives a black target, so a pixel drawn under an earlier mode
    // cannot count for this one.
    Dev dev;
    dev.begin_2d();
    dev.d->SetRenderState(D3DRS_CULLMODE, c.cull);
    QuadVertex cw[3] = {{0, 0, 0, 1, 0xFFFF0000u, 0, 0, 0, 0},
                        {8, 0, 0, 1, 0xFFFF0000u, 0, 0, 0, 0},
                        {0, 8, 0, 1, 0xFFFF0000u, 0, 0, 0, 0}};
    // This triangle sits in the opposite corner and its edges turn the other way: the cross
    // product of the first two edge vectors is -64 here and +64 for cw. The two do not overlap, so
    // each can be probed alone.
    QuadVertex ccw[3] = {{16, 16, 0, 1, 0xFF00FF00u, 0, 0, 0, 0},
                         {16, 8, 0, 1, 0xFF00FF00u, 0, 0, 0, 0},
                         {8, 16, 0, 1, 0xFF00FF00u, 0, 0, 0, 0}};
    dev.d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, cw, sizeof(QuadVertex));
    dev.d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, ccw, sizeof(QuadVertex));
    dev.d->EndScene();
    // Both sides are booleans: a culled triangle leaves the black clear colour, which must compare
    // unequal just when the table says it is not drawn.
    EXPECT_EQ(dev.px(1, 1) == 0xFFFF0000u, c.cw_drawn) << c.cull;
    EXPECT_EQ(dev.px(14, 14) == 0xFF00FF00u, c.ccw_drawn) << c.cull;
  }
}

TEST(D3d9State, WireframePointAndLineRasterisation) {
  Dev dev;
  dev.begin_2d();
  dev.d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  dev.d->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  draw_quad(dev.d, 2, 2, 12, 12, 0xFFFFFFFFu);
  EXPECT_EQ(dev.px(6, 2), 0xFFFFFFFFu);  // top edge
  EXPECT_EQ(dev.px(2, 6), 0xFFFFFFFFu);  // left edge
  // The two triangles meet on the line from (12, 2) to (2, 12), where x + y = 14, so (7, 7) lies
  // on it.
  EXPECT_EQ(dev.px(7, 7), 0xFFFFFFFFu);  // the shared diagonal
  // Here x + y = 13, one pixel off the diagonal and clear of the edges, so a line that is too
  // thick or a filled triangle would be caught.
  EXPECT_EQ(dev.px(9, 4), 0xFF000000u);  // interior
  dev.d->SetRenderState(D3DRS_FILLMODE, D3DFILL_POINT);
  // Wipes the wireframe, since the count below takes in the whole target.
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
  draw_quad(dev.d, 2, 2, 12, 12, 0xFFFFFFFFu);
  int lit = 0;
  for (UINT y = 0; y < 16; ++y)
    for (UINT x = 0; x < 16; ++x) lit += dev.px(x, y) == 0xFFFFFFFFu;
  // Two triangles submit six corners, but two of them are shared, so four distinct pixels light
  // up.
  EXPECT_EQ(lit, 4);
  // Points light the bottom-right corner itself, which a solid fill of the same quad would leave
  // out as its right and bottom edges are exclusive.
  EXPECT_EQ(dev.px(12, 12), 0xFFFFFFFFu);
  // A line from (2, 3) to (10, 3) lights 2..9: the end pixel is left out.
  dev.d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
  QuadVertex line[2] = {{2, 3, 0, 1, 0xFF00FF00u, 0, 0, 0, 0}, {10, 3, 0, 1, 0xFF00FF00u, 0, 0, 0, 0}};
  dev.d->DrawPrimitiveUP(D3DPT_LINELIST, 1, line, sizeof(QuadVertex));
  for (UINT x = 0; x < 16; ++x) EXPECT_EQ(dev.px(x, 3) == 0xFF00FF00u, x >= 2 && x < 10) << x;
  dev.d->EndScene();
}

TEST(D3d9State, GouraudAndFlatShading) {
  Dev dev;
  dev.begin_2d();
  dev.d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Red on the left edge, blue on the right, over pixel centres 0..8: the
  // pixel at x has (8 - x) / 8 red.
  QuadVertex v[4] = {{0, 0, 0, 1, 0xFFFF0000u, 0, 0, 0, 0},
                     {8, 0, 0, 1, 0xFF0000FFu, 0, 0, 0, 0},
                     {0, 4, 0, 1, 0xFFFF0000u, 0, 0, 0, 0},
                     {8, 4, 0, 1, 0xFF0000FFu, 0, 0, 0, 0}};
  // The second triangle begins at vertex 3 because flat shading takes the colour of a triangle's
  // first vertex. Beginning at vertex 2 would turn it red and break the last check.
  const WORD idx[6] = {0, 1, 2, 3, 2, 1};
  dev.d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx, D3DFMT_INDEX16, v, sizeof(QuadVertex));
  for (UINT x = 0; x < 8; ++x) {
    // At x = 2 this is 255 * 6 / 8 = 191.25, so 191 red and 64 blue. At x = 4 both channels are
    // 127.5 and may round the same way, giving 128 and 128 against a wanted 128 and 127, which is
    // why the checks allow a difference of 1.
    int want_red = static_cast<int>(std::floor(255.0 * (8 - x) / 8 + 0.5));
    EXPECT_NEAR(static_cast<int>((dev.px(x, 1) >> 16) & 0xFF), want_red, 1) << x;
    EXPECT_NEAR(static_cast<int>(dev.px(x, 1) & 0xFF), 255 - want_red, 1) << x;
  }
  dev.d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
  dev.d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx, D3DFMT_INDEX16, v, sizeof(QuadVertex));
  EXPECT_EQ(dev.px(1, 1), 0xFFFF0000u);  // first triangle: vertex 0's colour
  EXPECT_EQ(dev.px(7, 3), 0xFF0000FFu);  // second triangle: vertex 3's colour
  dev.d->EndScene();
}

D3DMATRIX identity() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1;
  return m;
}

// Laid out for row vectors. _34 copies eye depth into w, and the third column maps zn to depth 0
// and zf to depth 1 after the divide: with 1 and 100, z = 100 gives (10000 - 100) / 99 / 100 = 1.
// zn and zf must differ.
D3DMATRIX perspective(float zn, float zf) {  // 90 degrees, aspect 1
  D3DMATRIX m{};
  m._11 = m._22 = 1;
  m._33 = zf / (zf - zn);
  m._34 = 1;
  m._43 = -zn * zf / (zf - zn);
  return m;
}

// With world and view left as identity, vertex and light positions are already in eye space,
// looking along +z. Geometry nearer than z = 1 would be clipped by the near plane.
void set_camera(IDirect3DDevice9* d) {
  D3DMATRIX id = identity(), p = perspective(1, 100);
  d->SetTransform(D3DTS_WORLD, &id);
  d->SetTransform(D3DTS_VIEW, &id);
  d->SetTransform(D3DTS_PROJECTION, &p);
}

TEST(D3d9State, TextureCoordinatesArePerspectiveCorrect) {
  Dev dev(64, 64);
  dev.begin_2d();
  // Field order must follow the vertex format set below, because the device reads the fields by
  // offset: position first, then one pair of texture coordinates.
  struct V {
    float x, y, z;
    float u, v;
  };
  // Replaces the pretransformed format from begin_2d(), so the matrices now apply. The format has
  // no colour, and Direct3D then takes white, which leaves the texels unchanged when modulated.
  dev.d->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
  dev.d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  set_camera(dev.d);
  D3dRef<IDirect3DTexture9> t;
  // Two texels put a hard colour change at u = 0.5. The default point filter keeps it sharp;
  // linear filtering would blend the colours and the search below would find no red pixel directly
  // beside a blue one.
  dev.d->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr);
  D3DLOCKED_RECT lr{};
  t->LockRect(0, &lr, nullptr, 0);
  static_cast<uint32_t*>(lr.pBits)[0] = 0xFFFF0000u;
  static_cast<uint32_t*>(lr.pBits)[1] = 0xFF0000FFu;
  t->UnlockRect(0);
  dev.d->SetTexture(0, t);
  // A floor strip from x = -1 at depth 1 to x = 3 at depth 5 (y = -1): the
  // texture's middle (world x 1, depth 3) lands at screen x 32 + 32 / 3,
  // not at the strip's screen middle.
  V v[4] = {{-1, -0.2f, 1, 0, 0}, {3, -0.2f, 5, 1, 0}, {-1, -1, 1, 0, 1}, {3, -1, 5, 1, 1}};
  const WORD idx[6] = {0, 1, 2, 3, 2, 1};
  dev.d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, idx, D3DFMT_INDEX16, v, sizeof(V));
  dev.d->EndScene();
  // Row 40 (ndc y -0.266): find where red turns blue.
  int edge = -1;
  for (UINT x = 1; x < 64; ++x)
    if (dev.px(x - 1, 40) == 0xFFFF0000u && dev.px(x, 40) == 0xFF0000FFu) edge = static_cast<int>(x);
  // Interpolating linearly on screen would put the change near x = 25.6, halfway between the
  // strip's ends at 0 and 51.2, well outside the tolerance. If no change is found, edge stays -1
  // and the check fails too.
  EXPECT_NEAR(edge, 32 + 32.0 / 3, 1.0);
}

TEST(D3d9State, FormatsReadThroughTheArgbCopy) {
  Dev dev;
  // Multi-byte texels are listed low byte first: {0x5A, 0xC3} is 0xC35A, and repeating each 4-bit
  // digit gives 0xCC3355AA. In the same way R8G8B8 starts with blue and A8L8 starts with
  // luminance.
  const struct {
    D3DFORMAT format;
    UINT w, h;
    std::vector<uint8_t> bytes;  // level 0, rows packed
    // The texel to read. In the first DXT1 block the index byte 0x24 is 00 10 01 00 in binary,
    // with texel 0 in the lowest two bits, so texel 1 has index 1 and texel 2 has index 2.
    UINT x, y;
    uint32_t want;
  } cases[] = {
      {D3DFMT_A4R4G4B4, 1, 1, {0x5A, 0xC3}, 0, 0, 0xCC3355AAu},
      {D3DFMT_A1R5G5B5, 1, 1, {0x1F, 0x00}, 0, 0, 0x000000FFu},
      {D3DFMT_L8, 1, 1, {0x40}, 0, 0, 0xFF404040u},
      {D3DFMT_A8, 1, 1, {0x40}, 0, 0, 0x40000000u},
      {D3DFMT_A8L8, 1, 1, {0x10, 0x80}, 0, 0, 0x80101010u},
      {D3DFMT_R8G8B8, 1, 1, {0x10, 0x20, 0x30}, 0, 0, 0xFF302010u},
      // DXT1: colour 0 pure red, colour 1 pure blue, four-colour mode;
      // texel (1, 0) index 1 (blue), texel (2, 0) index 2 (2/3 red).
      {D3DFMT_DXT1, 4, 4, {0x00, 0xF8, 0x1F, 0x00, 0x24, 0x00, 0x00, 0x00}, 1, 0, 0xFF0000FFu},
      {D3DFMT_DXT1, 4, 4, {0x00, 0xF8, 0x1F, 0x00, 0x24, 0x00, 0x00, 0x00}, 2, 0, 0xFFAA0055u},
      // DXT1 three-colour mode (c0 <= c1): index 3 is transparent black.
      {D3DFMT_DXT1, 4, 4, {0x1F, 0x00, 0x00, 0xF8, 0x03, 0x00, 0x00, 0x00}, 0, 0, 0x00000000u},
      // DXT5: alphas 255 and 0 with 8-step interpolation; texel 0 index 2
      // (6/7 of 255 = 218.57, rounded to nearest), white colour.
      {D3DFMT_DXT5,
       4,
       4,
       {0xFF, 0x00, 0x02, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
       0,
       0,
       0xDBFFFFFFu},
      // DXT3: explicit 4-bit alpha 0x8 on texel 0.
      {D3DFMT_DXT3, 4, 4, {0x08, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 0, 0, 0x88FFFFFFu},
  };
  for (const auto& c : cases) {
    D3dRef<IDirect3DTexture9> t;
    ASSERT_EQ(dev.d->CreateTexture(c.w, c.h, 1, 0, c.format, D3DPOOL_MANAGED, t.out(), nullptr), D3D_OK)
        << c.format;
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    // One copy is enough without looking at lr.Pitch because every case is a single row of data:
    // one texel, or one 4x4 compressed block.
    std::memcpy(lr.pBits, c.bytes.data(), c.bytes.size());
    t->UnlockRect(0);
    D3dRef<IDirect3DSurface9> s;
    t->GetSurfaceLevel(0, s.out());
    EXPECT_EQ(d3d9_test_pixel(s, c.x, c.y), c.want) << "format " << c.format;
  }
}

TEST(D3d9State, MipLevelsFollowTheFootprint) {
  // Each level is filled with one colour of its own, so the colour of a pixel tells which level
  // was sampled.
  const uint32_t level_colours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  const struct {
    DWORD mip;
    uint32_t want;
  } cases[] = {{D3DTEXF_NONE, 0xFFFF0000u}, {D3DTEXF_POINT, 0xFF0000FFu}};
  for (const auto& c : cases) {
    Dev dev;
    dev.begin_2d();
    D3dRef<IDirect3DTexture9> t;
    // A level count of 0 asks for the full chain: 8, 4, 2 and 1 texels a side, hence four levels.
    ASSERT_EQ(dev.d->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr), D3D_OK);
    ASSERT_EQ(t->GetLevelCount(), 4u);
    for (UINT level = 0; level < 4; ++level) {
      D3DLOCKED_RECT lr{};
      t->LockRect(level, &lr, nullptr, 0);
      UINT side = 8 >> level;
      // Rows are stepped by lr.Pitch bytes, since a locked row may be longer than its texels.
      for (UINT y = 0; y < side; ++y)
        for (UINT x = 0; x < side; ++x)
          reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
              level_colours[level];
      t->UnlockRect(level);
    }
    dev.d->SetTexture(0, t);
    dev.d->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mip);
    // 8 texels over 2 pixels: a footprint of 4 texels, level 2.
    draw_quad(dev.d, -0.5f, -0.5f, 1.5f, 1.5f, 0xFFFFFFFFu);
    EXPECT_EQ(dev.px(0, 0), c.want) << c.mip;
    dev.d->EndScene();
  }
}

TEST(D3d9State, AutoGeneratedMipsAverageLevelZero) {
  Dev dev;
  dev.begin_2d();
  D3dRef<IDirect3DTexture9> t;
  ASSERT_EQ(dev.d->CreateTexture(4, 4, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(),
                                 nullptr),
            D3D_OK);
  // Generated levels are not exposed to the caller, so the texture reports only level 0.
  EXPECT_EQ(t->GetLevelCount(), 1u);
  D3DLOCKED_RECT lr{};
  t->LockRect(0, &lr, nullptr, 0);
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x)
      reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
          ((x + y) & 1) ? 0xFFFFFFFFu : 0xFF000000u;
  t->UnlockRect(0);
  dev.d->SetTexture(0, t);
  dev.d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  draw_quad(dev.d, -0.5f, -0.5f, 0.5f, 0.5f, 0xFFFFFFFFu);  // 4 texels on one pixel
  // Each 2x2 block of the checkerboard has two white and two black texels, averaging 127.5, which
  // rounds up to 0x80; further levels average equal greys. Level 0 holds no grey, so this value
  // can only come from a generated level.
  EXPECT_EQ(dev.px(0, 0), 0xFF808080u);
  dev.d->EndScene();
}

TEST(D3d9State, ColourWriteMaskKeepsMaskedChannels) {
  Dev dev;
  dev.begin_2d();
  // Replaces the black of begin_2d() with a different value in each colour channel, so the channel
  // that was kept can be recognised.
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233u, 1, 0);
  dev.d->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_BLUE);
  draw_quad(dev.d, -0.5f, -0.5f, 3.5f, 3.5f, 0xFFAABBCCu);
  // Red AA and blue CC come from the quad and green 22 from the clear. Alpha is FF in both, so it
  // tells nothing about the mask.
  EXPECT_EQ(dev.px(1, 1), 0xFFAA22CCu);
  dev.d->EndScene();
}

TEST(D3d9State, PointLightWithVertexColourAsDiffuseMaterial) {
  Dev dev(16, 16);
  dev.begin_2d();
  struct V {
    float x, y, z, nx, ny, nz;
    D3DCOLOR c;
  };
  dev.d->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
  // begin_2d() had switched lighting off, so it has to come back on after that call.
  dev.d->SetRenderState(D3DRS_LIGHTING, TRUE);
  dev.d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  set_camera(dev.d);
  D3DMATERIAL9 m{};
  m.Diffuse = {0.1f, 0.1f, 0.1f, 1};  // ignored: the vertex colour is the diffuse source
  dev.d->SetMaterial(&m);
  // Zeroing leaves the light's ambient and specular terms and its quadratic attenuation at 0, so
  // the diffuse term alone decides the result.
  D3DLIGHT9 l{};
  l.Type = D3DLIGHT_POINT;
  l.Diffuse = {1, 1, 1, 1};
  l.Position = {0, 0, 0};  // at the eye
  l.Range = 100;
  l.Attenuation0 = 0;
  l.Attenuation1 = 0.5f;  // 1 / (0.5 d): 0.5 at distance 4
  ASSERT_EQ(dev.d->SetLight(0, &l), D3D_OK);
  dev.d->LightEnable(0, TRUE);
  // A triangle at depth 4 facing the eye with its corners 3 off the axis:
  // each is 5 from the light with N.L = 4/5, so the lit colour is the same
  // at every corner: 0.8 / (0.5 * 5) = 0.32 of the vertex colour.
  V v[3] = {{0, 3, 4, 0, 0, -1, 0xFFFF8000u},
            {-2.5980762f, -1.5f, 4, 0, 0, -1, 0xFFFF8000u},
            {2.5980762f, -1.5f, 4, 0, 0, -1, 0xFFFF8000u}};
  dev.d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(V));
  dev.d->EndScene();
  // Lighting is worked out at the corners and then interpolated. Working it out at the centre
  // pixel would use distance 4 and N.L = 1, giving 0.5 in place of 0.32. The expected channels are
  // 81.6 and 40.96, rounded to 82 and 41.
  double k = 0.32;
  EXPECT_EQ(static_cast<int>((dev.px(8, 8) >> 16) & 0xFF), static_cast<int>(std::floor(k * 255 + 0.5)));
  EXPECT_EQ(static_cast<int>((dev.px(8, 8) >> 8) & 0xFF), static_cast<int>(std::floor(k * 128 + 0.5)));
  EXPECT_EQ(static_cast<int>(dev.px(8, 8) & 0xFF), 0);
  // A zero direction is refused for a directional light.
  D3DLIGHT9 bad{};
  // Direction stays (0, 0, 0) from the zero initialisation, and such a vector cannot be
  // normalised.
  bad.Type = D3DLIGHT_DIRECTIONAL;
  EXPECT_TRUE(FAILED(dev.d->SetLight(1, &bad)));
}

TEST(D3d9State, TableFogModesOnEyeDepth) {
  // Pretransformed vertices with rhw = 1/4: eye depth 4 everywhere.
  const struct {
    DWORD mode;
    // The share of the vertex colour that remains; the rest is fog colour. The factors are 0.75,
    // about 0.670 and about 0.852, so the expected red values are 191, 171 and 217.
    double factor;
  } cases[] = {{D3DFOG_LINEAR, (10.0 - 4) / (10 - 2)},
               {D3DFOG_EXP, std::exp(-0.1 * 4)},
               {D3DFOG_EXP2, std::exp(-(0.1 * 4) * (0.1 * 4))}};
  for (const auto& c : cases) {
    Dev dev;
    dev.begin_2d();
    dev.d->SetRenderState(D3DRS_FOGENABLE, TRUE);
    dev.d->SetRenderState(D3DRS_FOGTABLEMODE, c.mode);
    // Float-valued render states travel as the bit pattern of the float in a DWORD. Passing the
    // integer 2 directly would be read as a tiny number close to zero.
    dev.d->SetRenderState(D3DRS_FOGSTART, float_bits(2));
    dev.d->SetRenderState(D3DRS_FOGEND, float_bits(10));
    dev.d->SetRenderState(D3DRS_FOGDENSITY, float_bits(0.1f));
    dev.d->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FFu);
    // z is 0.5 while 1 / rhw is 4, so the two sources of depth can be told apart: linear fog on z
    // would lie before the start at 2 and leave red at 255.
    QuadVertex v[3] = {{0, 0, 0.5f, 0.25f, 0xFFFFFFFFu, 0, 0, 0, 0},
                       {16, 0, 0.5f, 0.25f, 0xFFFFFFFFu, 0, 0, 0, 0},
                       {0, 16, 0.5f, 0.25f, 0xFFFFFFFFu, 0, 0, 0, 0}};
    dev.d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(QuadVertex));
    dev.d->EndScene();
    int f = static_cast<int>(std::floor(c.factor * 255 + 0.5));
    // White fades into blue fog, so red falls with the factor while blue stays at 255 from both
    // sides of the blend.
    EXPECT_EQ(static_cast<int>((dev.px(2, 2) >> 16) & 0xFF), f) << c.mode;
    EXPECT_EQ(static_cast<int>(dev.px(2, 2) & 0xFF), 255) << c.mode;
  }
}

TEST(D3d9State, VertexFogMatchesTableFogOnAFlatTriangle) {
  // A transformed triangle at eye depth 4, fogged per vertex and per pixel.
  for (DWORD table : {D3DFOG_NONE, D3DFOG_LINEAR}) {
    Dev dev;
    dev.begin_2d();
    struct V {
      float x, y, z;
      D3DCOLOR c;
    };
    dev.d->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    dev.d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    set_camera(dev.d);
    dev.d->SetRenderState(D3DRS_FOGENABLE, TRUE);
    dev.d->SetRenderState(D3DRS_FOGTABLEMODE, table);
    // Exactly one of the two fog modes is active in each pass, so the passes compare separate
    // paths through the pipeline.
    dev.d->SetRenderState(D3DRS_FOGVERTEXMODE, table == D3DFOG_NONE ? D3DFOG_LINEAR : D3DFOG_NONE);
    dev.d->SetRenderState(D3DRS_FOGSTART, float_bits(2));
    dev.d->SetRenderState(D3DRS_FOGEND, float_bits(10));
    dev.d->SetRenderState(D3DRS_FOGCOLOR, 0xFF000000u);
    // All corners have the same depth, so the interpolated vertex factor equals the per-pixel one
    // everywhere. On a sloping triangle the two could differ.
    V v[3] = {{-8, 8, 4, 0xFFFFFFFFu}, {8, 8, 4, 0xFFFFFFFFu}, {0, -8, 4, 0xFFFFFFFFu}};
    dev.d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(V));
    dev.d->EndScene();
    EXPECT_EQ(dev.px(8, 8), 0xFFBFBFBFu) << table;  // (10 - 4) / 8 = 0.75 of white
  }
}

TEST(D3d9State, D16DepthSurfaceTestsAndWritesAsSet) {
  Dev dev;
  D3dRef<IDirect3DSurface9> depth;
  ASSERT_EQ(dev.d->CreateDepthStencilSurface(16, 16, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, TRUE, depth.out(),
                                             nullptr),
            D3D_OK);
  // Dev was built without a depth surface, so this one, of the same size as the target, has to be
  // bound before depth can be cleared or tested.
  ASSERT_EQ(dev.d->SetDepthStencilSurface(depth), D3D_OK);
  dev.d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
  // No stencil in D16: a stencil clear is refused.
  EXPECT_TRUE(FAILED(dev.d->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0)));
  dev.d->SetFVF(kQuadFvf);
  dev.d->SetRenderState(D3DRS_LIGHTING, FALSE);
  dev.d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  dev.d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
  dev.d->BeginScene();
  // Draws a right triangle with 12-pixel legs at a constant depth, using whatever depth states are
  // set at the time of the call.
  auto quad_at = [&](float z, D3DCOLOR c, float x0, float y0) {
    QuadVertex v[3] = {{x0, y0, z, 1, c, 0, 0, 0, 0},
                       {x0 + 12, y0, z, 1, c, 0, 0, 0, 0},
                       {x0, y0 + 12, z, 1, c, 0, 0, 0, 0}};
    dev.d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(QuadVertex));
  };
  quad_at(0.5f, 0xFFFF0000u, 0, 0);
  quad_at(0.75f, 0xFF00FF00u, 2, 0);  // behind: hidden where they overlap
  dev.d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  quad_at(0.25f, 0xFF0000FFu, 4, 4);  // in front, but leaves the depth as it was
  dev.d->EndScene();
  EXPECT_EQ(dev.px(3, 1), 0xFFFF0000u);
  // Outside the first triangle (12 + 1 is past its 12-pixel diagonal) but inside the second, which
  // starts at x = 2, so green passes against the cleared depth of 1.
  EXPECT_EQ(dev.px(12, 1), 0xFF00FF00u);
  EXPECT_EQ(dev.px(6, 5), 0xFF0000FFu);
  // All three triangles cover this pixel. The second failed the test and the third drew colour
  // without writing depth, so 0.5 remains, within one step of a 16-bit value.
  EXPECT_NEAR(d3d9_test_depth(depth, 6, 5), 0.5, 1.0 / 65535);
  EXPECT_NEAR(d3d9_test_depth(depth, 12, 1), 0.75, 1.0 / 65535);
  EXPECT_EQ(d3d9_test_depth(depth, 15, 15), 1.0f);
  dev.d->SetDepthStencilSurface(nullptr);
}

TEST(D3d9State, DeclarationWithPositionTDrawsLikeTheFvf) {
  Dev dev;
  dev.begin_2d();
  // The offsets add up as 16 bytes of position, 4 of colour and 8 for each coordinate pair, 36 in
  // all. They must match the field order and size of QuadVertex, since draw_quad() supplies
  // vertices of that type.
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 0},
                                        {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                        {0, 20, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                        {0, 28, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 1},
                                        D3DDECL_END()};
  D3dRef<IDirect3DVertexDeclaration9> decl;
  ASSERT_EQ(dev.d->CreateVertexDeclaration(elements, decl.out()), D3D_OK);
  UINT n = 0;
  // A null array asks for the count alone. It includes the end marker, so four elements give 5.
  decl->GetDeclaration(nullptr, &n);
  EXPECT_EQ(n, 5u);
  dev.d->SetVertexDeclaration(decl);
  draw_quad(dev.d, -0.5f, -0.5f, 3.5f, 3.5f, 0xFF00FF00u);
  EXPECT_EQ(dev.px(2, 2), 0xFF00FF00u);
  dev.d->EndScene();
}

TEST(D3d9State, VertexAndIndexBuffersDraw) {
  Dev dev;
  dev.begin_2d();
  D3dRef<IDirect3DVertexBuffer9> vb;
  D3dRef<IDirect3DIndexBuffer9> ib;
  // Room for vertices 0 to 3. The last draw in this test starts at vertex 2 and needs 2, 3 and 4,
  // one more than the buffer holds.
  ASSERT_EQ(
      dev.d->CreateVertexBuffer(4 * sizeof(QuadVertex), 0, kQuadFvf, D3DPOOL_MANAGED, vb.out(), nullptr),
      D3D_OK);
  ASSERT_EQ(dev.d->CreateIndexBuffer(6 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, ib.out(), nullptr), D3D_OK);
  void* p = nullptr;
  // An offset and size of 0 lock the whole buffer.
  vb->Lock(0, 0, &p, 0);
  QuadVertex v[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFF00FFu, 0, 0, 0, 0},
                     {5.5f, -0.5f, 0, 1, 0xFFFF00FFu, 0, 0, 0, 0},
                     {-0.5f, 5.5f, 0, 1, 0xFFFF00FFu, 0, 0, 0, 0},
                     {5.5f, 5.5f, 0, 1, 0xFFFF00FFu, 0, 0, 0, 0}};
  std::memcpy(p, v, sizeof v);
  vb->Unlock();
  ib->Lock(0, 0, &p, 0);
  const WORD idx[6] = {0, 1, 2, 3, 2, 1};
  std::memcpy(p, idx, sizeof idx);
  ib->Unlock();
  dev.d->SetStreamSource(0, vb, 0, sizeof(QuadVertex));
  dev.d->SetIndices(ib);
  ASSERT_EQ(dev.d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  EXPECT_EQ(dev.px(5, 5), 0xFFFF00FFu);
  // The quad ends at 5.5, so the pixel centre at 5 is covered and the one at 6 is not.
  EXPECT_EQ(dev.px(6, 6), 0xFF000000u);
  // Reading past the buffer is refused.
  EXPECT_TRUE(FAILED(dev.d->DrawPrimitive(D3DPT_TRIANGLELIST, 2, 1)));
  dev.d->EndScene();
}

}  // namespace
