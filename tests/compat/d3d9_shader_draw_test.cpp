// Programs in draws: the same geometry through fixed function and through
// an equivalent program pair (and either program with the other half fixed),
// the pixel tail after a pixel program, def precedence, declarations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "support/d3d9_fixtures.h"
#include "support/d3d9_quads.h"
#include "support/shader_asm.h"

namespace {

// One vertex is 36 bytes: position at 0, normal at 12, colour at 24, uv at 28. kGridFvf and
// kGridDecl both describe this layout and sizeof(GridVertex) is the stride of the draws, so a
// change to the fields has to be carried into both.
struct GridVertex {
  float x, y, z;
  float nx, ny, nz;
  D3DCOLOR colour;
  float u, v;
};
constexpr DWORD kGridFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;
// The same layout as kGridFvf, element for element and in FVF order. The declaration test compares
// this array byte by byte with what SetFVF(kGridFvf) implies, so reordering the elements would
// fail that test even though the draws would still work.
const D3DVERTEXELEMENT9 kGridDecl[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    {0, 28, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END()};

// Direct3D multiplies row vectors from the left, so the result applies a first and then b:
// multiply(world, proj) takes a model position straight to clip space. The sum accumulates into r,
// which is why r starts zeroed.
D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  D3DMATRIX r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}

// The columns of m as four constant registers (what m4x4 reads).
std::vector<float> columns(const D3DMATRIX& m) {
  // For a row vector v, component j of v * m is the dot product of v with column j, and m4x4
  // computes its outputs as dot products with consecutive registers. Register 1, for example,
  // receives _12, _22, _32, _42. The result holds 16 floats.
  std::vector<float> c;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) c.push_back(m.m[i][j]);
  return c;
}

// Assembles the text and creates the shader of the kind named by the template argument. The
// function returns a value, so a failure is recorded with EXPECT, along with the program's text,
// and the test carries on with whatever s holds.
template <class Shader>
D3dRef<Shader> make(IDirect3DDevice9* d, const std::string& text) {
  std::vector<uint32_t> t = shader_asm::assemble(text);
  D3dRef<Shader> s;
  HRESULT hr;
  // The choice has to be made at compile time: s.out() fits one of the two create calls, and the
  // other branch would not compile for the same Shader.
  if constexpr (std::is_same_v<Shader, IDirect3DVertexShader9>)
    hr = d->CreateVertexShader(reinterpret_cast<const DWORD*>(t.data()), s.out());
  else
    hr = d->CreatePixelShader(reinterpret_cast<const DWORD*>(t.data()), s.out());
  EXPECT_EQ(hr, D3D_OK) << text;
  return s;
}

// A lit, textured, fogged grid tilted away from the eye, with a small quad
// in front of part of it.
class ShadedScene {
 public:
  static constexpr UINT kW = 64, kH = 48;
  // Declared first, so the device exists before the constructor body creates resources on it and
  // is destroyed after tex and decl.
  D3dRef<IDirect3DDevice9> d{d3d9_test_create_device(kW, kH, true)};
  D3dRef<IDirect3DTexture9> tex;
  D3dRef<IDirect3DVertexDeclaration9> decl;
  std::vector<GridVertex> verts;
  std::vector<WORD> indices;
  D3DMATRIX world{}, proj{};
  // Unit vector along which the light travels. The fixed-function light takes it as it is, while
  // the vertex program needs it negated.
  float light[3];
  // Fog range in view-space depth. Both the render states in draw() and constant c9 of the vertex
  // program derive from this pair, so the two paths stay in agreement when it changes.
  const float fog_start = 4.0f, fog_end = 9.0f;

  ShadedScene() {
    const int n = 8;
    // 9 x 9 vertices span 8 x 8 cells, giving 81 vertices and, with two triangles a cell, 384
    // indices.
    for (int y = 0; y <= n; ++y)
      for (int x = 0; x <= n; ++x) {
        float fx = static_cast<float>(x) / n, fy = static_cast<float>(y) / n;
        // Red rises from 80 to 250 along x and green falls from 200 to 80 along y, so both stay
        // inside a byte and the shifted channels cannot spill into their neighbours.
        D3DCOLOR c = 0xFF000000u | (static_cast<uint32_t>(80 + 170 * fx) << 16) |
                     (static_cast<uint32_t>(200 - 120 * fy) << 8) | 0x90u;
        // A slight bulge, so that normals differ across the grid.
        float nx = (fx - 0.5f) * 0.6f, ny = (fy - 0.5f) * 0.6f, nz = -1.0f;
        float l = std::sqrt(nx * nx + ny * ny + nz * nz);
        // The uv run from 0 to 2, so the texture repeats twice each way under the default wrap
        // addressing. The normal is divided by its length here because neither path normalises it
        // later.
        verts.push_back({-3.2f + 6.4f * fx, -2.6f + 5.2f * fy, 0.0f, nx / l, ny / l, nz / l, c, 2.0f * fx, 2.0f * fy});
      }
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // The corners of one cell: a and b on one row, c and e on the next. The cell at (0, 0) has
        // a = 0, b = 1, c = 9, e = 10 and gives the triangles (0, 1, 9) and (1, 10, 9).
        WORD a = static_cast<WORD>(y * (n + 1) + x), b = static_cast<WORD>(a + 1), c = static_cast<WORD>(a + n + 1),
             e = static_cast<WORD>(c + 1);
        indices.insert(indices.end(), {a, b, c, b, e, c});
      }
    std::vector<uint32_t> texels(16 * 16);
    // Multiplication binds tighter than the shift, so the product wraps at 32 bits and its upper
    // 24 bits become the colour under an opaque alpha. Neighbouring texels differ strongly, which
    // makes a wrong texel read visible.
    for (UINT i = 0; i < texels.size(); ++i) texels[i] = 0xFF000000u | (i * 0x9E3779B1u >> 8);
    EXPECT_EQ(d->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, tex.out(), nullptr), D3D_OK);
    D3DLOCKED_RECT lr{};
    tex->LockRect(0, &lr, nullptr, 0);
    // Copied row by row because the locked pitch may be larger than the 64 bytes of 16 texels.
    for (UINT y = 0; y < 16; ++y) std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &texels[y * 16], 64);
    tex->UnlockRect(0);
    EXPECT_EQ(d->CreateVertexDeclaration(kGridDecl, decl.out()), D3D_OK);

    float a = 0.6f;
    world._11 = 1;
    // A turn of 0.6 radians about x, followed by a move of 6 along z. For the grid, view depth is
    // 6 + y * sin(0.6), which runs from about 4.5 to 7.5. That lies inside the fog range, so the
    // fog is partial over the whole grid.
    world._22 = std::cos(a), world._23 = std::sin(a);
    world._32 = -std::sin(a), world._33 = std::cos(a);
    world._43 = 6.0f, world._44 = 1;
    // A perspective projection with a vertical half angle of 0.5 radians, xs being narrowed by
    // 48/64 for the target's shape. _34 = 1 copies view depth into w, and _33 with _43 maps depth
    // 1 to 0 and depth 20 to 1 after the divide.
    float ys = 1.0f / std::tan(0.5f), xs = ys * kH / kW, zn = 1.0f, zf = 20.0f;
    proj._11 = xs, proj._22 = ys, proj._33 = zf / (zf - zn), proj._34 = 1, proj._43 = -zn * zf / (zf - zn);
    float dir[3] = {0.3f, -0.5f, 1.0f};
    float l = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    for (int i = 0; i < 3; ++i) light[i] = dir[i] / l;
  }

  // Describes the transform, light, material and vertex fog for the fixed pipeline. draw() calls
  // it for program draws too, so the state around the two paths is identical. vertex_program() has
  // to mirror any change made here.
  void fixed_vertex_state() {
    D3DMATRIX id{};
    id._11 = id._22 = id._33 = id._44 = 1;
    d->SetTransform(D3DTS_WORLD, &world);
    // With an identity view, world space is view space: world * proj is the whole transform, and
    // the light direction needs no conversion.
    d->SetTransform(D3DTS_VIEW, &id);
    d->SetTransform(D3DTS_PROJECTION, &proj);
    d->SetRenderState(D3DRS_LIGHTING, TRUE);
    d->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    d->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    d->SetRenderState(D3DRS_AMBIENT, 0xFF202020u);
    // Diffuse comes from the vertex colour through the material source set above, so the zeroed
    // material diffuse is not used. Ambient of 1 lets the 0x20 of D3DRS_AMBIENT through unscaled,
    // and the zero emissive adds nothing.
    D3DMATERIAL9 mat{};
    mat.Ambient = {1, 1, 1, 1};
    d->SetMaterial(&mat);
    D3DLIGHT9 li{};
    li.Type = D3DLIGHT_DIRECTIONAL;
    li.Diffuse = {1, 1, 1, 1};
    li.Direction = {light[0], light[1], light[2]};
    d->SetLight(0, &li);
    d->LightEnable(0, TRUE);
    // The fog factor is worked out per vertex and interpolated, which is what a program writing
    // oFog does as well.
    d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  }

  // The vertex program doing what fixed_vertex_state asks.
  D3dRef<IDirect3DVertexShader9> vertex_program() {
    std::vector<float> c = columns(multiply(world, proj));  // c0..c3
    std::vector<float> wv = columns(world);                  // c4..c7 (the normals take the 3x3 part)
    c.insert(c.end(), wv.begin(), wv.end());
    // dp3 with the normal needs the direction towards the light, hence the negation.
    c.insert(c.end(), {-light[0], -light[1], -light[2], 0});           // c8
    // Linear fog, (end - z) / (end - start), rewritten as z * y + z-component for a single mad.
    // With 4 and 9 the constants are -0.2 and 1.8, so depth 4 gives 1, depth 6 gives 0.6 and depth
    // 9 gives 0. The x component is the zero that max uses to cut off light from behind.
    c.insert(c.end(), {0, -1.0f / (fog_end - fog_start), fog_end / (fog_end - fog_start), 0});  // c9
    float amb = 0x20 / 255.0f;
    c.insert(c.end(), {amb, amb, amb, 0});  // c10
    EXPECT_EQ(d->SetVertexShaderConstantF(0, c.data(), static_cast<UINT>(c.size() / 4)), D3D_OK);
    // The normal is not normalised after m3x3 because world is a rotation plus a move, which keeps
    // its length. Diffuse colour is vertex colour * max(N.L, 0) + ambient, with alpha taken from
    // the vertex. The second m4x4 yields the view-space position, whose z feeds the fog.
    return make<IDirect3DVertexShader9>(d, R"(vs_1_1
        dcl_position v0
        dcl_normal v1
        dcl_color v2
        dcl_texcoord v3
        m4x4 oPos, v0, c0
        m3x3 r0.xyz, v1, c4
        dp3 r1.x, r0, c8
        max r1.x, r1.x, c9.x
        mad oD0.xyz, v2, r1.x, c10
        mov oD0.w, v2.w
        mov oT0.xy, v3
        m4x4 r2, v0, c4
        mad oFog, r2.z, c9.y, c9.z)");
  }

  // The pixel program doing what stage 0's defaults ask: texture times
  // diffuse, the texture's alpha.
  D3dRef<IDirect3DPixelShader9> pixel_program() {
    // Alpha is moved separately because the default alpha operation of stage 0 selects the
    // texture's alpha, whereas the colour operation modulates. Fog is absent here: it is applied
    // to the program's output afterwards.
    return make<IDirect3DPixelShader9>(d, R"(ps_2_0
        dcl t0.xy
        dcl v0
        dcl_2d s0
        texld r0, t0, s0
        mul r1.xyz, r0, v0
        mov r1.w, r0.w
        mov oC0, r1)");
  }

  // Renders one whole frame and returns its pixels. vp and pp choose independently between a
  // program and the fixed half, and use_decl chooses how the vertex layout is given. State is set
  // again on each call, so frames can be drawn in any order on the one device.
  std::vector<uint32_t> draw(bool vp, bool pp, bool use_decl) {
    d->BeginScene();
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030u, 1.0f, 0);
    fixed_vertex_state();
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d->SetRenderState(D3DRS_FOGENABLE, TRUE);
    d->SetRenderState(D3DRS_FOGCOLOR, 0xFF4080C0u);
    // Render states are DWORDs, so a float value is passed as its bit pattern and not converted to
    // an integer.
    d->SetRenderState(D3DRS_FOGSTART, float_bits(fog_start));
    d->SetRenderState(D3DRS_FOGEND, float_bits(fog_end));
    d->SetTexture(0, tex);
    d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    D3dRef<IDirect3DVertexShader9> vs;
    D3dRef<IDirect3DPixelShader9> ps;
    if (vp) vs = vertex_program();
    if (pp) ps = pixel_program();
    // A reference left empty above binds null, which selects fixed function for that half.
    d->SetVertexShader(vs);
    d->SetPixelShader(ps);
    if (use_decl)
      d->SetVertexDeclaration(decl);
    else
      d->SetFVF(kGridFvf);
    EXPECT_EQ(d->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(verts.size()),
                                        static_cast<UINT>(indices.size() / 3), indices.data(), D3DFMT_INDEX16,
                                        verts.data(), sizeof(GridVertex)),
              D3D_OK);
    // A nearer quad over part of it: the depth test decides what shows.
    GridVertex q[4] = {{-0.6f, -0.4f, -0.8f, 0, 0, -1, 0xFFFFFFFFu, 0, 0},
                       {0.4f, -0.4f, -0.8f, 0, 0, -1, 0xFFFFFFFFu, 1, 0},
                       {-0.6f, 0.5f, -0.8f, 0, 0, -1, 0xFFFFFFFFu, 0, 1},
                       {0.4f, 0.5f, -0.8f, 0, 0, -1, 0xFFFFFFFFu, 1, 1}};
    // The quad shares the world matrix with the grid. Its z of -0.8 brings it 0.8 * cos(0.6),
    // about 0.66, nearer in view depth at the same y, so it should win the depth test where it
    // overlaps.
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(GridVertex)), D3D_OK);
    d->EndScene();
    // The programs are unbound before vs and ps go out of scope, so the next frame starts from
    // fixed function.
    d->SetVertexShader(nullptr);
    d->SetPixelShader(nullptr);
    D3dRef<IDirect3DSurface9> bb;
    d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out());
    std::vector<uint32_t> px;
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9_test_read_surface(bb, &px, &w, &h));
    return px;
  }
};

// Returns the largest difference over the three colour channels and leaves out alpha, which sits
// above bit 23. Comparing 0x102030 with 0x112233 gives differences of 1, 2 and 3, so the result is
// 3.
int channel_step(uint32_t a, uint32_t b) {
  int worst = 0;
  for (int s = 0; s < 24; s += 8)
    worst = std::max(worst, std::abs(static_cast<int>((a >> s) & 0xFF) - static_cast<int>((b >> s) & 0xFF)));
  return worst;
}

TEST(D3d9ShaderDraw, ProgramsMatchFixedFunctionWithinAStep) {
  ShadedScene scene;
  std::vector<uint32_t> fixed = scene.draw(false, false, false);
  int drawn = 0;
  // Counts pixels that differ from the clear colour. Without this check two empty frames would
  // match and the comparisons below would prove nothing.
  for (uint32_t p : fixed) drawn += (p & 0xFFFFFF) != 0x102030u;
  ASSERT_GT(drawn, 1000);  // most of the 3072 pixels are covered
  struct Case {
    const char* what;
    bool vp, pp, decl;
  };
  const Case cases[] = {{"both programs, declaration", true, true, true},
                        {"vertex program, fixed stages, FVF", true, false, false},
                        {"fixed vertex stage, pixel program", false, true, false},
                        {"fixed function through the declaration", false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Compared with the fixed-function frame from the same scene and device. One step per channel
    // is tolerated because the two paths may round their arithmetic differently; off tells a few
    // stray pixels from a frame that is wrong throughout.
    std::vector<uint32_t> got = scene.draw(c.vp, c.pp, c.decl);
    ASSERT_EQ(got.size(), fixed.size());
    int worst = 0, off = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      int s = channel_step(got[i], fixed[i]);
      worst = std::max(worst, s);
      off += s > 1;
    }
    EXPECT_LE(worst, 1) << off << " pixels differ by more than a step";
  }
}

// A few screen quads through a pixel program: what follows it is the fixed
// tail, and def values hold inside their program.
class QuadScene {
 public:
  // The scene is begun and cleared once in the constructor and ended in the destructor, so quads
  // accumulate on the target and render states set by a test hold for its later quads. px() reads
  // between quads while the scene is still open.
  D3dRef<IDirect3DDevice9> d{d3d9_test_create_device(16, 16, false)};
  D3dRef<IDirect3DSurface9> bb;
  QuadScene() {
    d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out());
    d->SetFVF(kQuadFvf);
    d->SetRenderState(D3DRS_LIGHTING, FALSE);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->BeginScene();
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  }
  ~QuadScene() { d->EndScene(); }
  uint32_t px(UINT x, UINT y) { return d3d9_test_pixel(bb, x, y); }
  // The quad over the whole target with uv from (u0, v0) to (u1, v1).
  void quad(const std::string& program, float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
    // Returns void because the ASSERT macros need that. The program lives for this one draw and is
    // unbound before its reference goes.
    D3dRef<IDirect3DPixelShader9> ps = make<IDirect3DPixelShader9>(d, program);
    d->SetPixelShader(ps);
    // Pixel centres lie on whole coordinates in Direct3D 9, so corners at -0.5 and 15.5 cover
    // exactly 16 x 16 pixels, and u at pixel x is u0 + (u1 - u0) * (x + 0.5) / 16.
    ASSERT_EQ(draw_quad(d, -0.5f, -0.5f, 15.5f, 15.5f, 0xFF808080u, u0, v0, u1, v1), D3D_OK);
    d->SetPixelShader(nullptr);
  }
};

// texld reads the texels the fixed-function stage reads, under each filter
// and address mode, on levels of powers of two and not.
TEST(D3d9ShaderDraw, TexldReadsWhatTheTextureStageReads) {
  for (UINT size : {16u, 12u})
    for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR})
      for (DWORD address : {D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP, D3DTADDRESS_MIRROR}) {
        SCOPED_TRACE(testing::Message() << size << " texels, filter " << filter << ", address " << address);
        // A fresh device for each combination keeps sampler and stage state from carrying over.
        D3dRef<IDirect3DDevice9> d(d3d9_test_create_device(40, 30, false));
        std::vector<uint32_t> texels(size * size);
        for (UINT i = 0; i < texels.size(); ++i) texels[i] = 0x80000000u ^ (i * 0x9E3779B1u);
        D3dRef<IDirect3DTexture9> t;
        ASSERT_EQ(d->CreateTexture(size, size, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr), D3D_OK);
        D3DLOCKED_RECT lr{};
        t->LockRect(0, &lr, nullptr, 0);
        for (UINT y = 0; y < size; ++y)
          std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &texels[y * size], size * 4);
        t->UnlockRect(0);
        d->SetFVF(kQuadFvf);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        d->SetTexture(0, t);
        // Both filters are set because the sizes fall on different sides: the uv span of 3 covers
        // 48 texels of the 16-texel texture, more than the 39.3 pixels drawn, but 36 texels of the
        // 12-texel one, which is fewer.
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
        d->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
        d->SetSamplerState(0, D3DSAMP_ADDRESSU, address);
        d->SetSamplerState(0, D3DSAMP_ADDRESSV, address);
        // The fixed stage passes the texel on by itself, so the vertex colour does not enter and
        // the result can be compared with a bare texld.
        d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        D3dRef<IDirect3DPixelShader9> ps = make<IDirect3DPixelShader9>(d, "ps_2_0\ndcl t0.xy\ndcl_2d s0\n"
                                                                          "texld r0, t0, s0\nmov oC0, r0");
        D3dRef<IDirect3DSurface9> bb;
        d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out());
        std::vector<uint32_t> frames[2];
        for (int pass = 0; pass < 2; ++pass) {
          // Pass 0 uses the fixed stage and pass 1 the program; geometry, texture and sampler
          // state are the same for both.
          d->SetPixelShader(pass ? ps.get() : nullptr);
          d->BeginScene();
          d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
          // Magnified and across the edges of the texture: from -0.7 to 2.3.
          ASSERT_EQ(draw_quad(d, 0.3f, 0.1f, 39.6f, 29.7f, 0xFFFFFFFFu, -0.7f, -0.45f, 2.3f, 1.9f), D3D_OK);
          d->EndScene();
          UINT w = 0, h = 0;
          ASSERT_TRUE(d3d9_test_read_surface(bb, &frames[pass], &w, &h));
        }
        d->SetPixelShader(nullptr);
        int differ = 0;
        for (size_t i = 0; i < frames[0].size(); ++i) differ += (frames[0][i] & 0xFFFFFF) != (frames[1][i] & 0xFFFFFF);
        // No tolerance here, unlike the lit scene: both routes have to read and filter to
        // identical colours. Alpha is masked out of the comparison.
        EXPECT_EQ(differ, 0);
      }
}

// texldp divides by w; texldb adds w to the level the footprint picks.
TEST(D3d9ShaderDraw, ProjectedAndBiasedReads) {
  D3dRef<IDirect3DDevice9> d(d3d9_test_create_device(16, 16, false));
  D3dRef<IDirect3DSurface9> bb;
  d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out());
  // Two levels: a 16 x 16 pattern, then a 8 x 8 of plain green.
  D3dRef<IDirect3DTexture9> t;
  ASSERT_EQ(d->CreateTexture(16, 16, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, t.out(), nullptr), D3D_OK);
  for (UINT level = 0; level < 2; ++level) {
    UINT n = 16 >> level;
    D3DLOCKED_RECT lr{};
    t->LockRect(level, &lr, nullptr, 0);
    for (UINT y = 0; y < n; ++y)
      for (UINT x = 0; x < n; ++x)
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch)[x] =
            level ? 0xFF00FF00u : 0xFF000000u | (x * 16) << 16 | (y * 16);
    t->UnlockRect(level);
  }
  d->SetTexture(0, t);
  // Mip filtering is off by default, which would keep all reads on level 0 and leave the bias of
  // texldb without effect.
  d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
  // Clip-space corners straight through; t0 = (2u, 2v, 0, 2) for texldp.
  D3dRef<IDirect3DVertexShader9> vs = make<IDirect3DVertexShader9>(d, R"(vs_1_1
      dcl_position v0
      dcl_texcoord v1
      def c0, 2, 2, 0, 2
      def c1, 0, 0, 0, 1
      mov oPos, v0
      mul oT0, v1.xyww, c0
      mov oT1.xy, v1
      mov oT1.zw, c1)");
  struct V {
    float x, y, z, u, v;
  };
  // A 16-pixel quad over the target, uv 0..1: one texel a pixel.
  const V quad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
  // Draws one frame with the shared vertex program and the given pixel program and returns its
  // pixels. Both programs are unbound afterwards, before ps is released.
  auto frame = [&](const char* program) {
    D3dRef<IDirect3DPixelShader9> ps = make<IDirect3DPixelShader9>(d, program);
    d->SetVertexShader(vs);
    d->SetPixelShader(ps);
    d->BeginScene();
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), D3D_OK);
    d->EndScene();
    d->SetVertexShader(nullptr);
    d->SetPixelShader(nullptr);
    std::vector<uint32_t> px;
    UINT w = 0, h = 0;
    EXPECT_TRUE(d3d9_test_read_surface(bb, &px, &w, &h));
    return px;
  };
  std::vector<uint32_t> plain = frame("ps_2_0\ndcl t1.xy\ndcl_2d s0\ntexld r0, t1, s0\nmov oC0, r0");
  // A two-float texcoord reads as (u, v, 0, 1), so v1.xyww * c0 is (2u, 2v, 0, 2) and the divide
  // by w gives back (u, v). A read that skipped the divide would sample at twice the coordinates
  // and differ from plain.
  std::vector<uint32_t> projected = frame("ps_2_0\ndcl t0\ndcl_2d s0\ntexldp r0, t0, s0\nmov oC0, r0");
  EXPECT_EQ(plain, projected);
  // Pixel (9, 5) has u = 9/16 and v = 5/16, which is texel (9, 5): red 144 and blue 80. Green is
  // zero throughout level 0, so the green of level 1 cannot be mistaken for it.
  EXPECT_EQ(plain[5 * 16 + 9] & 0xFFFFFF, (9u * 16) << 16 | (5u * 16));  // level 0, one texel a pixel
  // t1.w is 1: a bias of one level reads the green level.
  std::vector<uint32_t> biased = frame("ps_2_0\ndcl t1\ndcl_2d s0\ntexldb r0, t1, s0\nmov oC0, r0");
  EXPECT_EQ(biased[5 * 16 + 9] & 0xFFFFFF, 0x00FF00u);
}

TEST(D3d9ShaderDraw, DefValuesWinOverSetConstantsInTheirProgram) {
  QuadScene s;
  const float green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
  s.d->SetPixelShaderConstantF(0, green, 1);
  s.d->SetPixelShaderConstantF(1, blue, 1);
  // The program's own c0 is red and c1 is the blue set on the device, so the sum is magenta. Had
  // the green set for c0 won, the pixel would be cyan.
  s.quad("ps_2_0\ndef c0, 1, 0, 0, 1\nadd oC0, c0, c1");
  EXPECT_EQ(s.px(3, 3) & 0xFFFFFF, 0xFF00FFu);
  // Another program reads the constant as set.
  s.quad("ps_2_0\nmov oC0, c0");
  // Green shows that the def of the previous program did not overwrite the device's constant c0.
  EXPECT_EQ(s.px(3, 3) & 0xFFFFFF, 0x00FF00u);
}

TEST(D3d9ShaderDraw, TexkillAlphaTestAndBlendFollowTheProgram) {
  QuadScene s;
  // u runs from -1 to 1 across: the left half is killed.
  s.quad("ps_2_0\ndcl t0\ntexkill t0\ndef c0, 1, 1, 1, 1\nmov oC0, c0", -1, 0, 1, 1);
  // At pixel 2, u is -1 + 2 * 2.5/16 = -0.69, and texkill drops a pixel when a tested component is
  // negative, so the black of the clear remains. Pixel 13 has u = +0.69 and turns white.
  EXPECT_EQ(s.px(2, 8) & 0xFFFFFF, 0u);
  EXPECT_EQ(s.px(13, 8) & 0xFFFFFF, 0xFFFFFFu);
  // Alpha 0.25 fails GREATER 0x80; 0.75 passes and blends over the white.
  s.d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  // These states stay on for the next two quads, which draw over the black left half and the white
  // right half made above.
  s.d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  s.d->SetRenderState(D3DRS_ALPHAREF, 0x80);
  s.d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  s.d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  s.d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  s.quad("ps_2_0\ndef c0, 0, 0, 1, 0.25\nmov oC0, c0");
  EXPECT_EQ(s.px(13, 8) & 0xFFFFFF, 0xFFFFFFu);
  s.quad("ps_2_0\ndef c0, 0, 0, 1, 0.75\nmov oC0, c0");
  // 0.75 of blue over white: red and green 255 * 0.25 (alpha 191 of 255).
  EXPECT_EQ(s.px(13, 8) & 0xFFFFFF, 0x4040FFu);
  // The same quad over black: 0.75 of blue gives 191 = 0xBF, with nothing added from the
  // destination.
  EXPECT_EQ(s.px(2, 8) & 0xFFFFFF, 0x0000BFu);
  // The colour write mask still applies.
  s.d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  s.d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  s.d->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED);
  s.quad("ps_2_0\ndef c0, 1, 1, 0, 1\nmov_sat oC0, c0");
  // The program outputs yellow, but the mask lets red alone through. Green 0 and blue 0xBF remain
  // from the blended quad.
  EXPECT_EQ(s.px(2, 8) & 0xFFFFFF, 0xFF00BFu);
}

TEST(D3d9ShaderDraw, VertexProgramOutputsAreSaturatedAndMissingInputsReadWOne) {
  D3dRef<IDirect3DDevice9> d(d3d9_test_create_device(16, 16, false));
  D3dRef<IDirect3DSurface9> bb;
  d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out());
  d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  d->SetRenderState(D3DRS_LIGHTING, FALSE);
  // The vertex carries a position and nothing else, so v1 in the program below has no data behind
  // it.
  d->SetFVF(D3DFVF_XYZ);
  // v1 (COLOR1) is not in the vertex: it reads (0, 0, 0, 1). oD0 = 2 * x
  // saturates to 1.
  D3dRef<IDirect3DVertexShader9> vs = make<IDirect3DVertexShader9>(d, R"(vs_1_1
      dcl_position v0
      dcl_color1 v1
      def c0, 2, 0.5, 0, 0
      mov oPos, v0
      mul oD0.x, v1.w, c0.x
      mov oD0.yz, v1
      mov oD0.w, v1.w
      mad oD1, v1.w, c0.y, c0.z)");
  d->SetVertexShader(vs);
  d->BeginScene();
  d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  // One triangle reaching to 3 on both axes covers the whole clip square, so the sampled pixel is
  // well inside it. Three floats a vertex make the stride of 12.
  float tri[] = {-1, -1, 0.5f, -1, 3, 0.5f, 3, -1, 0.5f};
  ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, 12), D3D_OK);
  d->EndScene();
  // Red is v1.w * 2 = 2, saturated to 1; if the missing input read w as 0, the pixel would be
  // black. The 0.5 written to oD1 does not show because specular is off by default.
  EXPECT_EQ(d3d9_test_pixel(bb, 8, 8) & 0xFFFFFF, 0xFF0000u);
  d->SetVertexShader(nullptr);
}

// Points of several sizes: a vertex program's oPts, or the vertex's own
// PSIZE under fixed vertex processing, sizes each point; D3DRS_POINTSIZE
// serves a vertex without one; every size is clamped to POINTSIZE_MIN and
// the lesser of POINTSIZE_MAX and the caps' MaxPointSize. The expected
// pixels are the centres inside each point's square, half-open on the
// right and bottom, painted in draw order.
TEST(D3d9ShaderDraw, PointsTakeTheSizeOfTheirVertex) {
  constexpr int kSide = 128;
  // Size is at byte 16 and colour at 20, the order XYZRHW, PSIZE, DIFFUSE of the FVF. The
  // declaration below reads three floats of position from the same struct and steps over w.
  struct PointVertex {
    float x, y, z, w;  // w: rhw when pretransformed, skipped otherwise
    float size;
    D3DCOLOR colour;
  };
  // Position (pixels) and size of each point; the last one is larger than
  // the caps allow.
  struct Point {
    float cx, cy, size;
    D3DCOLOR colour;
  };
  const Point points[] = {
      {8, 8, 1, 0xFFFF0000u},   {24.5f, 8, 2, 0xFF00FF00u},          {40.25f, 9.5f, 3.5f, 0xFF0000FFu},
      {10, 30, 6, 0xFFFFFF00u}, {30.75f, 30.25f, 0.5f, 0xFF00FFFFu}, {96, 96, 80, 0xFFFF00FFu}};
  const D3DVERTEXELEMENT9 decl_elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 16, D3DDECLTYPE_FLOAT1, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_PSIZE, 0},
      {0, 20, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
      D3DDECL_END()};
  const char* const from_vertex = R"(vs_1_1
      dcl_position v0
      dcl_psize v1
      dcl_color v2
      mov oPos, v0
      mov oPts.x, v1.x
      mov oD0, v2)";
  const char* const doubled = R"(vs_1_1
      dcl_position v0
      dcl_psize v1
      dcl_color v2
      def c0, 2, 0, 0, 0
      mov oPos, v0
      mul oPts.x, v1.x, c0.x
      mov oD0, v2)";
  const char* const unwritten = R"(vs_1_1
      dcl_position v0
      dcl_psize v1
      dcl_color v2
      mov oPos, v0
      mov oD0, v2)";
  // How the vertices reach the rasterizer: through a program, through fixed processing with a
  // declaration, or already in screen space with or without PSIZE. The first two share the
  // declaration and take clip-space positions.
  enum Path { program, fixed_decl, pretransformed, pretransformed_no_psize };
  struct Case {
    const char* what;
    Path path;
    const char* program;
    // Values for D3DRS_POINTSIZE, POINTSIZE_MIN and POINTSIZE_MAX. In most cases state_size is 3,
    // which matches none of the points' own sizes, so taking the size from the wrong source shows
    // up.
    float state_size, min, max;
    float scale;  // of each vertex's size; 0: state_size instead
  };
  const Case cases[] = {
      {"oPts from the vertex", program, from_vertex, 3, 1, 64, 1},
      {"oPts from the vertex, MIN 2.5 MAX 5", program, from_vertex, 3, 2.5f, 5, 1},
      {"oPts from the vertex, MAX above the caps", program, from_vertex, 3, 1, 100, 1},
      {"oPts computed by the program", program, doubled, 3, 1, 64, 2},
      {"oPts unwritten: the render state", program, unwritten, 3, 1, 64, 0},
      {"oPts unwritten, clamped to MIN", program, unwritten, 3, 4, 64, 0},
      {"fixed function, declaration with PSIZE", fixed_decl, nullptr, 3, 1, 64, 1},
      {"fixed function, declaration with PSIZE, MIN 2.5 MAX 5", fixed_decl, nullptr, 3, 2.5f, 5, 1},
      {"pretransformed FVF with PSIZE", pretransformed, nullptr, 3, 1, 64, 1},
      {"pretransformed FVF without PSIZE, size above MAX", pretransformed_no_psize, nullptr, 7, 1, 6, 0},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      D3dRef<IDirect3DDevice9> d(d3d9_test_create_device(kSide, kSide, false));
      D3dRef<IDirect3DSurface9> bb;
      d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, bb.out());
      // The same picture is expected from one raster thread and from four, so dividing the work
      // must not alter coverage or draw order.
      d3d9_test_set_raster_threads(d, threads);
      d->SetRenderState(D3DRS_LIGHTING, FALSE);
      d->SetRenderState(D3DRS_POINTSIZE, float_bits(c.state_size));
      d->SetRenderState(D3DRS_POINTSIZE_MIN, float_bits(c.min));
      d->SetRenderState(D3DRS_POINTSIZE_MAX, float_bits(c.max));
      // Argument 2 is CURRENT by default, and at stage 0 that is the diffuse colour, so each point
      // shows its vertex colour unchanged.
      d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
      d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
      D3dRef<IDirect3DVertexDeclaration9> decl;
      D3dRef<IDirect3DVertexShader9> vs;
      const bool screen = c.path == pretransformed || c.path == pretransformed_no_psize;
      if (screen) {
        d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | (c.path == pretransformed ? D3DFVF_PSIZE : 0));
      } else {
        ASSERT_EQ(d->CreateVertexDeclaration(decl_elements, decl.out()), D3D_OK);
        d->SetVertexDeclaration(decl);
      }
      if (c.program) {
        vs = make<IDirect3DVertexShader9>(d, c.program);
        d->SetVertexShader(vs);
      }
      // Three times over, so that the draw is binned to bands of rows (a
      // large point reaches past its vertex's band); the FVF without PSIZE
      // has the colour where the others have the size.
      std::vector<PointVertex> v;
      for (int round = 0; round < 3; ++round)
        for (const Point& p : points) {
          PointVertex pv{p.cx, p.cy, 0.5f, 1, p.size, p.colour};
          // Turns pixels into clip coordinates, with y flipped: centre (8, 8) becomes (-0.875,
          // 0.875). The viewport maps it back to 8, so the expected squares can be computed from
          // the same cx and cy on all paths.
          if (!screen) pv.x = p.cx / (kSide / 2) - 1, pv.y = 1 - p.cy / (kSide / 2);
          // Without PSIZE the FVF has its diffuse at byte 16, where the struct keeps size. The
          // colour's bits are copied there; the stride stays 24, so the field at 20 is skipped.
          if (c.path == pretransformed_no_psize) std::memcpy(&pv.size, &p.colour, 4);
          v.push_back(pv);
        }
      d->BeginScene();
      d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
      ASSERT_EQ(
          d->DrawPrimitiveUP(D3DPT_POINTLIST, static_cast<UINT>(v.size()), v.data(), sizeof(PointVertex)),
          D3D_OK);
      d->EndScene();

      // The expected image paints the list once although the draw repeats it three times. The
      // colours replace one another, so the last round alone decides the final picture.
      std::vector<uint32_t> want(kSide * kSide, 0x000000u);
      for (const Point& p : points) {
        float size = c.scale > 0 ? p.size * c.scale : c.state_size;
        // The upper limits come first and MIN last. With MIN 2.5 and MAX 5, size 1 becomes 2.5 and
        // size 6 becomes 5; size 80 under MAX 100 stops at the caps' 64.
        size = std::max(std::min({size, c.max, 64.0f}), c.min);
        // The left and top edges belong to the square, the right and bottom do not. Centre 40.25
        // with size 3.5 spans 38.5 to 42 and covers columns 39, 40 and 41, leaving out 42.
        for (int y = 0; y < kSide; ++y)
          for (int x = 0; x < kSide; ++x)
            if (p.cx - size / 2 <= x && x < p.cx + size / 2 && p.cy - size / 2 <= y && y < p.cy + size / 2)
              want[y * kSide + x] = p.colour & 0xFFFFFF;
      }
      int wrong = 0, first = -1;
      for (int i = 0; i < kSide * kSide; ++i)
        if ((d3d9_test_pixel(bb, i % kSide, i / kSide) & 0xFFFFFF) != want[i]) {
          // Remembers the first differing pixel in row order for the failure message; -1 means
          // that none differed.
          if (first < 0) first = i;
          ++wrong;
        }
      EXPECT_EQ(wrong, 0) << "first at (" << first % kSide << ", " << first / kSide << ")";
      d->SetVertexShader(nullptr);
    }
  }
}

TEST(D3d9ShaderDraw, DeclarationsAreCheckedAndReplaceTheFvf) {
  D3dRef<IDirect3DDevice9> d(d3d9_test_create_device(8, 8, false));
  using E = D3DVERTEXELEMENT9;
  const E end = D3DDECL_END();
  const E pos{0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0};
  struct Case {
    const char* why;
    std::vector<E> elements;
  };
  // The lists start from a valid position where the rule allows it and then break one thing. At
  // offset 252, for instance, a FLOAT2 ends at byte 260. The last list has nothing after its
  // altered marker, so creation has to refuse it without reading on.
  const Case bad[] = {
      {"type past the last", {pos, {0, 12, 18, 0, D3DDECLUSAGE_NORMAL, 0}, end}},
      {"method past the last", {pos, {0, 12, D3DDECLTYPE_FLOAT3, 7, D3DDECLUSAGE_NORMAL, 0}, end}},
      {"usage past the last", {pos, {0, 12, D3DDECLTYPE_FLOAT3, 0, 14, 0}, end}},
      {"usage index 16", {pos, {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 16}, end}},
      {"stream 16", {{16, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, end}},
      {"offset off a word", {pos, {0, 13, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, end}},
      {"beyond the largest stride", {pos, {0, 252, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, end}},
      {"one usage and index twice", {pos, {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, end}},
      {"data typed UNUSED", {pos, {0, 12, D3DDECLTYPE_UNUSED, 0, D3DDECLUSAGE_NORMAL, 0}, end}},
      {"LOOKUP off a SAMPLE usage", {pos, {0, 12, D3DDECLTYPE_UNUSED, 5, D3DDECLUSAGE_NORMAL, 0}, end}},
      {"POSITIONT index 1", {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITIONT, 1}, end}},
      {"a damaged end marker", {pos, {0xFF, 4, D3DDECLTYPE_UNUSED, 0, 0, 0}}},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.why);
    D3dRef<IDirect3DVertexDeclaration9> decl;
    EXPECT_EQ(d->CreateVertexDeclaration(c.elements.data(), decl.out()), D3DERR_INVALIDCALL);
    EXPECT_EQ(decl.get(), nullptr);
  }
  std::vector<E> many(65, pos);
  // The pairs of usage and index are all distinct, from (0, 0) up to (4, 0) for element 64, so the
  // list is refused for its length of 65 and not for a duplicate.
  for (int i = 0; i < 65; ++i) many[i].UsageIndex = static_cast<BYTE>(i % 16), many[i].Usage = static_cast<BYTE>(i / 16);
  many.push_back(end);
  D3dRef<IDirect3DVertexDeclaration9> decl;
  EXPECT_EQ(d->CreateVertexDeclaration(many.data(), decl.out()), D3DERR_INVALIDCALL);

  // Every type, usage and the methods that take them are accepted.
  std::vector<E> all;
  WORD off = 0;
  // Bytes taken by the types 0 to 16, in the order of their enum values. The running offset places
  // the elements back to back, 108 bytes in all.
  const int sizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
  for (BYTE t = 0; t < D3DDECLTYPE_UNUSED; ++t) {
    all.push_back({0, off, t, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, t < 16 ? t : BYTE{0}});
    // Usage indices end at 15, so the 17th type cannot be another TEXCOORD and goes to COLOR index
    // 0 instead.
    if (t == 16) all.back().Usage = D3DDECLUSAGE_COLOR;
    off = static_cast<WORD>(off + sizes[t]);
  }
  // UNUSED is accepted here because the method is not the default one, and LOOKUP because the
  // usage is SAMPLE; the bad cases above break exactly these conditions.
  all.push_back({0, 0, D3DDECLTYPE_UNUSED, D3DDECLMETHOD_LOOKUP, D3DDECLUSAGE_SAMPLE, 0});
  all.push_back({0, 0, D3DDECLTYPE_UNUSED, D3DDECLMETHOD_UV, D3DDECLUSAGE_BLENDWEIGHT, 0});
  all.push_back(end);
  ASSERT_EQ(d->CreateVertexDeclaration(all.data(), decl.out()), D3D_OK);
  UINT count = 0;
  // Called with null it reports the number of elements, end marker included, which sizes the
  // buffer for the second call.
  ASSERT_EQ(decl->GetDeclaration(nullptr, &count), D3D_OK);
  ASSERT_EQ(count, all.size());
  std::vector<E> back(count);
  ASSERT_EQ(decl->GetDeclaration(back.data(), &count), D3D_OK);
  EXPECT_EQ(std::memcmp(back.data(), all.data(), sizeof(E) * count), 0);

  // SetFVF and SetVertexDeclaration replace each other; a declaration an FVF
  // code describes reads back as that code.
  D3dRef<IDirect3DVertexDeclaration9> grid;
  ASSERT_EQ(d->CreateVertexDeclaration(kGridDecl, grid.out()), D3D_OK);
  ASSERT_EQ(d->SetVertexDeclaration(grid), D3D_OK);
  DWORD fvf = 0;
  d->GetFVF(&fvf);
  EXPECT_EQ(fvf, kGridFvf);
  ASSERT_EQ(d->SetVertexDeclaration(decl), D3D_OK);
  d->GetFVF(&fvf);
  // No FVF code can express the list of all types, so the code reads back as 0 and not as the one
  // of the declaration bound before.
  EXPECT_EQ(fvf, 0u);
  D3dRef<IDirect3DVertexDeclaration9> bound;
  d->GetVertexDeclaration(bound.out());
  EXPECT_EQ(bound.get(), decl.get());
  // After SetFVF the declaration reads back as the one the code stands for.
  ASSERT_EQ(d->SetFVF(kGridFvf), D3D_OK);
  ASSERT_EQ(d->GetVertexDeclaration(bound.out()), D3D_OK);
  ASSERT_NE(bound.get(), nullptr);
  ASSERT_EQ(bound->GetDeclaration(nullptr, &count), D3D_OK);
  // The four elements of the grid vertex and the end marker.
  ASSERT_EQ(count, 5u);
  std::vector<E> implied(count);
  bound->GetDeclaration(implied.data(), &count);
  EXPECT_EQ(std::memcmp(implied.data(), kGridDecl, sizeof(E) * count), 0);
  D3dRef<IDirect3DVertexDeclaration9> again;
  d->GetVertexDeclaration(again.out());
  // Asking twice yields the same object, so the declaration implied by an FVF is not created anew
  // for each query.
  EXPECT_EQ(again.get(), bound.get());
  // The engine's skinned layout: three weights, UBYTE4 indices.
  const D3DVERTEXELEMENT9 skinned[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
      {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_BLENDWEIGHT, 0},
      {0, 24, D3DDECLTYPE_UBYTE4, 0, D3DDECLUSAGE_BLENDINDICES, 0},
      {0, 28, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
      {0, 40, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
      D3DDECL_END()};
  ASSERT_EQ(d->CreateVertexDeclaration(skinned, decl.out()), D3D_OK);
  d->SetVertexDeclaration(decl);
  d->GetFVF(&fvf);
  // In an FVF the indices count as the last beta: three float weights and one UBYTE4 make XYZB4
  // with LASTBETA_UBYTE4. That is 12 + 12 + 4 = 28 bytes ahead of the normal, matching the offsets
  // above.
  EXPECT_EQ(fvf, D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1);
}

}  // namespace
