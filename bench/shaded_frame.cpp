// The shaded, skinned scene of the gl_shaded peer drawn through the software
// device with a vs_1_1 vertex program and a ps_2_0 pixel program written to
// do what the peer's shaders do: three 64 x 64 grids (24 576 triangles)
// skinned by two of sixteen bones per vertex, a 256 x 256 bilinear texture,
// ambient, a directional light with Blinn specular, three point lights and
// linear fog on view depth, in a 1024 x 768 target with a depth buffer.
//
// BM_ShadedFrame times the frame at 1, 4 and all threads; then the frame is
// timed against gl_shaded (FRAME_PEERS names its folder) at each thread
// count in interleaved rounds, and the medians and the median of the
// rounds' ratios are printed. SHADED_DUMP=out.ppm writes the device's first
// frame there and the peer's (GL_SHADED_DUMP) beside it as out-gl.ppm.
// SHADED_COMPARE=0 leaves the comparison out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/frame_peers.h"
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/d3d9_test_hooks.h"
#include "compat/d3dx9/d3dx9.h"
#include "support/shader_asm.h"

namespace {

constexpr UINT kW = 1024, kH = 768;
// Cells along one side of a grid, so a grid has 65 x 65 = 4225 vertices and 64 x 64 x 2 = 8192
// triangles. Raising it past 254 would push the vertex count beyond what the 16-bit indices can
// address.
constexpr int kGrid = 64;
// Each bone takes three constant registers, so the set fills c16 to c63. The 16 is repeated in the
// HLSL array size and in the bone number limit of the vertex builder, which must change with it.
constexpr int kBones = 16;

// Vertex: position, normal, uv, then the two bones and the first's weight.
struct SkinVertex {
  // Eleven packed floats, 44 bytes. The byte offsets in kSkinDecl and the stride given to
  // SetStreamSource both depend on this order.
  float x, y, z, nx, ny, nz, u, v, b0, b1, w;
};
// The two bone numbers and the weight travel as one FLOAT3 at offset 32 under the BLENDWEIGHT
// usage, so the programs read the bones from v3.x and v3.y and the weight from v3.z.
const D3DVERTEXELEMENT9 kSkinDecl[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 32, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_BLENDWEIGHT, 0},
    D3DDECL_END()};

// c0-c3 rows of model-view-projection, c6 row 2 of model-view, c9 the fog
// line, c16 on three rows per bone.
const char* kVertexProgram = R"(vs_1_1
    dcl_position v0
    dcl_normal v1
    dcl_texcoord v2
    dcl_blendweight v3
    def c8, 3, 1, 0, 0
    mul r0.xy, v3, c8.x
    mov a0.x, r0.x
    dp4 r2.x, v0, c[a0.x + 16]
    dp4 r2.y, v0, c[a0.x + 17]
    dp4 r2.z, v0, c[a0.x + 18]
    dp3 r3.x, v1, c[a0.x + 16]
    dp3 r3.y, v1, c[a0.x + 17]
    dp3 r3.z, v1, c[a0.x + 18]
    mov a0.x, r0.y
    dp4 r4.x, v0, c[a0.x + 16]
    dp4 r4.y, v0, c[a0.x + 17]
    dp4 r4.z, v0, c[a0.x + 18]
    dp3 r5.x, v1, c[a0.x + 16]
    dp3 r5.y, v1, c[a0.x + 17]
    dp3 r5.z, v1, c[a0.x + 18]
    add r2.xyz, r2, -r4
    mad r2.xyz, r2, v3.z, r4
    add r3.xyz, r3, -r5
    mad r3.xyz, r3, v3.z, r5
    mov r2.w, c8.y
    m4x4 oPos, r2, c0
    mov oT0.xy, v2
    mov oT1.xyz, r3
    mov oT2.xyz, r2
    dp4 r6.x, r2, c6
    mad r6.x, r6.x, c9.x, c9.y
    max r6.x, r6.x, c8.z
    min oT3.x, r6.x, c8.y)";

// c0 the light's reversed direction, c1 the eye, c2 ambient, c3 the
// light's colour, c4 specular, c5-c7 point light positions, c8-c10 their
// colours, c12 their reciprocal radii, c13 the fog colour. The fog factor
// comes in t3.x and fog is mixed in before the colour is clamped, as the
// peer's shader does.
const char* kPixelProgram = R"(ps_2_0
    dcl t0.xy
    dcl t1.xyz
    dcl t2.xyz
    dcl t3.x
    dcl_2d s0
    def c11, 0, 1, 16, 0
    texld r0, t0, s0
    nrm r1.xyz, t1
    dp3 r2.x, r1, c0
    max r2.x, r2.x, c11.x
    mad r3.xyz, c3, r2.x, c2

    add r4.xyz, c5, -t2
    dp3 r5.x, r4, r4
    rsq r5.y, r5.x
    mul r4.xyz, r4, r5.y
    rcp r5.z, r5.y
    mad_sat r5.w, r5.z, -c12.x, c11.y
    dp3 r6.x, r1, r4
    max r6.x, r6.x, c11.x
    mul r6.x, r6.x, r5.w
    mad r3.xyz, c8, r6.x, r3

    add r4.xyz, c6, -t2
    dp3 r5.x, r4, r4
    rsq r5.y, r5.x
    mul r4.xyz, r4, r5.y
    rcp r5.z, r5.y
    mad_sat r5.w, r5.z, -c12.y, c11.y
    dp3 r6.x, r1, r4
    max r6.x, r6.x, c11.x
    mul r6.x, r6.x, r5.w
    mad r3.xyz, c9, r6.x, r3

    add r4.xyz, c7, -t2
    dp3 r5.x, r4, r4
    rsq r5.y, r5.x
    mul r4.xyz, r4, r5.y
    rcp r5.z, r5.y
    mad_sat r5.w, r5.z, -c12.z, c11.y
    dp3 r6.x, r1, r4
    max r6.x, r6.x, c11.x
    mul r6.x, r6.x, r5.w
    mad r3.xyz, c10, r6.x, r3

    add r4.xyz, c1, -t2
    nrm r5.xyz, r4
    add r5.xyz, r5, c0
    nrm r6.xyz, r5
    dp3 r7.x, r1, r6
    max r7.x, r7.x, c11.x
    pow r7.x, r7.x, c11.z
    mul r7.xyz, r7.x, c4
    mad r0.xyz, r0, r3, r7
    lrp r0.xyz, t3.x, r0, c13
    mov oC0, r0)";

// The same two programs in HLSL, for the compiler's figure: the constants
// are bound to the registers the hand-assembled programs read.
const char* kVertexHlsl = R"(
float4x4 mvp : register(c0);
float4 mv_z : register(c6);
float4 fog_line : register(c9);
float4x3 bones[16] : register(c16);
struct VsIn { float4 pos : POSITION; float3 normal : NORMAL; float2 uv : TEXCOORD0; float3 skin : BLENDWEIGHT; };
struct VsOut {
  float4 pos : POSITION;
  float2 uv : TEXCOORD0;
  float3 normal : TEXCOORD1;
  float3 at : TEXCOORD2;
  float fog : TEXCOORD3;
};
VsOut main(VsIn i) {
  VsOut o;
  float3 p0 = mul(i.pos, bones[i.skin.x]), n0 = mul(i.normal, (float3x3)bones[i.skin.x]);
  float3 p1 = mul(i.pos, bones[i.skin.y]), n1 = mul(i.normal, (float3x3)bones[i.skin.y]);
  float4 p = float4(lerp(p1, p0, i.skin.z), 1);
  o.pos = mul(p, mvp);
  o.uv = i.uv;
  o.normal = lerp(n1, n0, i.skin.z);
  o.at = p.xyz;
  o.fog = saturate(dot(p, mv_z) * fog_line.x + fog_line.y);
  return o;
})";

// The register bindings must agree with the constant upload in ShadedFrame's constructor: the
// arrays spread over c5-c7 and c8-c10, and the three reciprocal radii share c12. ps_2_0 has no
// loop instructions, so the light loop has to keep a fixed count that the compiler can unroll.
const char* kPixelHlsl = R"(
float3 to_light : register(c0);
float3 eye : register(c1);
float3 ambient : register(c2);
float3 light_colour : register(c3);
float3 specular : register(c4);
float3 point_at[3] : register(c5);
float3 point_colour[3] : register(c8);
float3 inv_radius : register(c12);
float3 fog_colour : register(c13);
sampler2D tex : register(s0);
struct PsIn { float2 uv : TEXCOORD0; float3 normal : TEXCOORD1; float3 at : TEXCOORD2; float fog : TEXCOORD3; };
float4 main(PsIn i) : COLOR {
  float4 texel = tex2D(tex, i.uv);
  float3 n = normalize(i.normal);
  float3 light = ambient + light_colour * max(dot(n, to_light), 0);
  for (int k = 0; k < 3; k++) {
    float3 d = point_at[k] - i.at;
    float len = length(d);
    light += point_colour[k] * (max(dot(n, d / len), 0) * saturate(1 - len * inv_radius[k]));
  }
  float3 h = normalize(normalize(eye - i.at) + to_light);
  float3 c = texel.rgb * light + specular * pow(max(dot(n, h), 0), 16);
  return float4(lerp(fog_colour, c, i.fog), texel.a);
})";

// Chooses the source of both shaders. Geometry, constants and device state are the same for either
// choice, so a difference in time or picture comes from the shader code.
enum class Programs { assembled, hlsl };

// Turns HLSL into shader tokens for the given profile, with "main" as the entry point. A failed
// compile gives an empty vector, which the constructor turns into ok() == false; the compiler's
// messages are not collected.
std::vector<uint32_t> compiled(const char* text, const char* profile) {
  LPD3DXBUFFER code = nullptr;
  if (FAILED(D3DXCompileShader(text, static_cast<UINT>(std::strlen(text)), nullptr, nullptr, "main", profile,
                               0, &code, nullptr, nullptr)))
    return {};
  const auto* p = static_cast<const uint32_t*>(code->GetBufferPointer());
  // The buffer size is in bytes and a token is four bytes. The tokens are copied out here because
  // p points into the buffer released on the next line.
  std::vector<uint32_t> out(p, p + code->GetBufferSize() / 4);
  code->Release();
  return out;
}

// Column-major 4x4 product, as the peer builds its matrices.
void mat_mul(float* o, const float* a, const float* b) {
  // The product is built in a local array, so o may be the same matrix as a or b.
  float r[16];
  for (int c = 0; c < 4; c++)
    for (int rr = 0; rr < 4; rr++) {
      float s = 0;
      // Element (row rr, column c) lives at index c * 4 + rr, so this sums row rr of a against
      // column c of b. With column vectors, b is therefore applied first and a second.
      for (int k = 0; k < 4; k++) s += a[k * 4 + rr] * b[c * 4 + k];
      r[c * 4 + rr] = s;
    }
  std::memcpy(o, r, sizeof r);
}

// Row r of a column-major matrix into a constant register.
void row_of(const float* m, int r, float* out) {
  // Row 2, for example, is gathered from m[2], m[6], m[10] and m[14]. With a whole row in one
  // register, a single dp4 yields one component of the transformed vector.
  for (int c = 0; c < 4; ++c) out[c] = m[c * 4 + r];
}

std::vector<uint32_t> assembled(const char* text) {
  return shader_asm::assemble(text);
}

// Owns one software device with everything needed to draw the scene. The constructor sets all
// state that stays fixed, and frame() uploads only constants before drawing. Each instance has its
// own device, so two can be alive together, as dump_frames needs for its comparison. Check ok()
// before drawing.
class ShadedFrame {
 public:
  // Builds texture, mesh, shaders, constants and render state in one pass. A refused shader does
  // not stop the construction; it only leaves ok_ false and one or both shader pointers null.
  explicit ShadedFrame(unsigned threads, Programs programs = Programs::assembled) {
    d_ = d3d9_test_create_device(kW, kH, true);
    d3d9_test_set_raster_threads(d_, threads);
    d_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb_);

    // The peer's texels: bytes 3, 2, 1 of each step of the generator as
    // red, green, blue; opaque.
    d_->CreateTexture(256, 256, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture_, nullptr);
    D3DLOCKED_RECT lr{};
    texture_->LockRect(0, &lr, nullptr, 0);
    // A fixed seed makes the texture identical in every run. The first step gives 0xCC6C5534,
    // which is stored as the texel 0xFFCC6C55: the top three bytes become red, green and blue, and
    // the lowest byte is dropped.
    uint32_t seed = 7;
    for (int y = 0; y < 256; ++y) {
      // Pitch counts bytes and may exceed 256 * 4, so the row address is worked out on a byte
      // pointer before it is cast to texels.
      auto* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(lr.pBits) + y * lr.Pitch);
      for (int x = 0; x < 256; ++x) {
        seed = seed * 1103515245u + 12345u;
        row[x] = 0xFF000000u | ((seed >> 24) << 16) | (((seed >> 16) & 0xFF) << 8) | ((seed >> 8) & 0xFF);
      }
    }
    texture_->UnlockRect(0);

    std::vector<SkinVertex> vertices;
    // Both loops include kGrid itself, because 64 cells need 65 vertices along each side.
    for (int y = 0; y <= kGrid; y++)
      for (int x = 0; x <= kGrid; x++) {
        // k spreads the sixteen bones along x: 0 at the left edge, 15 at the right. Its whole part
        // picks the first bone and its fraction the blend towards the next.
        float fx = static_cast<float>(x) / kGrid, fy = static_cast<float>(y) / kGrid, k = fx * 15.0f;
        // The cap at 14 keeps b + 1 a valid bone. At x = 64, k is 15, so b is 14 and the weight is
        // 1 - (15 - 14) = 0, which leaves the vertex wholly to bone 15. At x = 32, k is 7.5, and
        // bones 7 and 8 share the vertex equally.
        int b = std::min(static_cast<int>(k), 14);
        // The grid is flat at z = 0 with its normal along +z and spans -1 to 1 in x and y. The uv
        // runs from 0 to 4, so the texture repeats four times each way under the device's default
        // wrap addressing.
        vertices.push_back({fx * 2 - 1, fy * 2 - 1, 0, 0, 0, 1, fx * 4, fy * 4, static_cast<float>(b),
                            static_cast<float>(b + 1), 1.0f - (k - static_cast<float>(b))});
      }
    std::vector<WORD> indices;
    for (int y = 0; y < kGrid; y++)
      for (int x = 0; x < kGrid; x++) {
        // a and b are neighbours in one row of vertices, c and e the ones in the next row. For the
        // first cell they are 0, 1, 65 and 66, giving the triangles 0 1 65 and 1 66 65, both wound
        // the same way.
        WORD a = static_cast<WORD>(y * (kGrid + 1) + x), b = static_cast<WORD>(a + 1),
             c = static_cast<WORD>(a + kGrid + 1), e = static_cast<WORD>(c + 1);
        indices.insert(indices.end(), {a, b, c, b, e, c});
      }
    vertex_count_ = static_cast<UINT>(vertices.size());
    triangle_count_ = static_cast<UINT>(indices.size() / 3);
    void* p = nullptr;
    d_->CreateVertexBuffer(static_cast<UINT>(vertices.size() * sizeof(SkinVertex)), 0, 0, D3DPOOL_MANAGED,
                           &vb_, nullptr);
    vb_->Lock(0, 0, &p, 0);
    std::memcpy(p, vertices.data(), vertices.size() * sizeof(SkinVertex));
    vb_->Unlock();
    d_->CreateIndexBuffer(static_cast<UINT>(indices.size() * 2), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib_,
                          nullptr);
    ib_->Lock(0, 0, &p, 0);
    std::memcpy(p, indices.data(), indices.size() * 2);
    ib_->Unlock();

    d_->CreateVertexDeclaration(kSkinDecl, &decl_);
    std::vector<uint32_t> vs =
        programs == Programs::hlsl ? compiled(kVertexHlsl, "vs_1_1") : assembled(kVertexProgram);
    std::vector<uint32_t> ps =
        programs == Programs::hlsl ? compiled(kPixelHlsl, "ps_2_0") : assembled(kPixelProgram);
    // The checks stop at the first failure, so CreateVertexShader never sees an empty token
    // vector, and ps_ stays null when the vertex program is refused.
    ok_ = !vs.empty() && !ps.empty() &&
          d_->CreateVertexShader(reinterpret_cast<const DWORD*>(vs.data()), &vs_) == D3D_OK &&
          d_->CreatePixelShader(reinterpret_cast<const DWORD*>(ps.data()), &ps_) == D3D_OK;

    // The pixel program's constants, as the peer's uniforms.
    const float dir[3] = {0.3f, -0.5f, -0.81f};
    const float dl = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    // Three lights of four values each: position x, y, z, then radius.
    const float lp[12] = {-0.6f, 0.4f, 0.8f, 1.5f, 0.7f, -0.3f, 0.6f, 1.2f, 0.0f, 0.0f, 1.0f, 2.0f};
    const float lc[9] = {1, 0.3f, 0.2f, 0.2f, 1, 0.3f, 0.3f, 0.4f, 1};
    // pc[n] is the image of pixel constant register cn. It starts as zeros, so components not set
    // below are uploaded as 0.
    float pc[14][4] = {};
    // The direction is normalised and negated because the programs dot the normal with a vector
    // pointing towards the light.
    for (int i = 0; i < 3; ++i) pc[0][i] = -dir[i] / dl;
    // The eye, like the lights, is compared with positions that have been skinned but not yet
    // moved by a grid's model matrix. That is why one upload here serves all three grids.
    pc[1][2] = 4.0f;
    pc[2][0] = 0.2f, pc[2][1] = 0.2f, pc[2][2] = 0.25f;
    pc[3][0] = 0.8f, pc[3][1] = 0.8f, pc[3][2] = 0.7f;
    pc[4][0] = pc[4][1] = pc[4][2] = 0.5f;
    for (int i = 0; i < 3; ++i) {
      for (int k = 0; k < 4; ++k) pc[5 + i][k] = lp[4 * i + k];
      for (int k = 0; k < 3; ++k) pc[8 + i][k] = lc[3 * i + k];
      // The programs dim a point light by 1 - distance / radius, clamped to 0..1. With radius 1.5
      // the factor is 0.5 at distance 0.75 and 0 from 1.5 outwards. The reciprocal saves a
      // division per pixel.
      pc[12][i] = 1.0f / lp[4 * i + 3];
    }
    // Sends c0 to c10 and stops short of c11, which the assembled pixel program defines for
    // itself; c12 and c13 follow in a second call.
    d_->SetPixelShaderConstantF(0, &pc[0][0], 11);
    pc[13][0] = 0.1f, pc[13][1] = 0.1f, pc[13][2] = 0.2f;
    d_->SetPixelShaderConstantF(12, &pc[12][0], 2);

    // The peer's camera: at (0, 0, 4) looking down -z, 60 degrees, 4:3,
    // near 0.5, far 20; depth mapped to 0..1 as the device takes it.
    const float f = 1.0f / std::tan(30.0f * 3.14159265f / 180.0f), zn = 0.5f, zf = 20.0f;
    // Column-major, as mat_mul expects. View z = -0.5 comes out at depth 0 and z = -20 at depth 1,
    // and w becomes -z.
    const float proj[16] = {f / (4.0f / 3.0f),   0, 0, 0, 0, f, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0,
                            zn * zf / (zn - zf), 0};
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -4, 1};
    // The three grids share one mesh and differ only in these matrices. Each is scaled by 1.3,
    // tilted 25 degrees about x and then moved; x goes through -0.3, 0, 0.3 and z through -1.2,
    // -0.6, 0, so later grids sit nearer the camera.
    for (int i = 0; i < 3; i++) {
      const float t = 25.0f * 3.14159265f / 180.0f, ct = std::cos(t), st = std::sin(t);
      const float model[16] = {1.3f,
                               0,
                               0,
                               0,
                               0,
                               1.3f * ct,
                               1.3f * st,
                               0,
                               0,
                               -st,
                               ct,
                               0,
                               -0.3f + 0.3f * static_cast<float>(i),
                               0,
                               -1.2f + 0.6f * static_cast<float>(i),
                               1};
      float mv[16], mvp[16];
      // The view matrix is combined with the model first because mv is also needed alone, for the
      // fog depth below.
      mat_mul(mv, view, model);
      mat_mul(mvp, proj, mv);
      // The peer samples pixels at their centres (x + 0.5, y + 0.5), the
      // device at whole coordinates: shifting the picture by half a pixel
      // makes each pixel sample the same point of the scene.
      for (int c = 0; c < 4; ++c) {
        // Clip space is 2 units wide for 1024 pixels, so half a pixel is 1 / 1024. Taking that
        // share of the w row from the x row makes the shift survive the perspective divide. The y
        // row gets the opposite sign because clip y points up. Both must happen before the rows
        // are copied out.
        mvp[c * 4 + 0] -= mvp[c * 4 + 3] / static_cast<float>(kW);
        mvp[c * 4 + 1] += mvp[c * 4 + 3] / static_cast<float>(kH);
      }
      for (int r = 0; r < 4; ++r) row_of(mvp, r, grid_consts_[i][r]);
      // Dotting this row with a position gives its view z, which the fog line scales by 1/6 and
      // raises by 8/6. At z = -5 that is -5/6 + 8/6 = 0.5, an even mix of surface and fog.
      row_of(mv, 2, grid_consts_[i][6]);
      // Fog 1 at depth 2, 0 at depth 8, on the view z (negative ahead).
      grid_consts_[i][9][0] = 1.0f / 6.0f, grid_consts_[i][9][1] = 8.0f / 6.0f;
    }

    // From here on the state is set once and stays bound, since frame() changes nothing but vertex
    // constants.
    d_->SetRenderState(D3DRS_LIGHTING, FALSE);
    // With culling off, the winding of the triangles does not affect what is drawn.
    d_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    d_->SetTexture(0, texture_);
    d_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    d_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    d_->SetVertexDeclaration(decl_);
    d_->SetVertexShader(vs_);
    d_->SetPixelShader(ps_);
    d_->SetStreamSource(0, vb_, 0, sizeof(SkinVertex));
    d_->SetIndices(ib_);
  }
  // The shaders are unbound before their references are dropped, and the device goes last, after
  // everything created from it. Only the shaders are tested for null, as they are what a refused
  // program leaves unset.
  ~ShadedFrame() {
    d_->SetVertexShader(nullptr);
    d_->SetPixelShader(nullptr);
    if (ps_) ps_->Release();
    if (vs_) vs_->Release();
    decl_->Release();
    ib_->Release();
    vb_->Release();
    texture_->Release();
    bb_->Release();
    d_->Release();
  }

  bool ok() const { return ok_; }

  // Mean absolute difference per channel between this frame and another's.
  double difference(const ShadedFrame& other) const {
    // Returns -1 when either target cannot be read or the sizes differ, which no real mean can be.
    // Alpha is left out: the shifts are 0, 8 and 16, hence the division by three channels per
    // pixel.
    std::vector<uint32_t> a, b;
    UINT w = 0, h = 0;
    if (!d3d9_test_read_surface(bb_, &a, &w, &h) || !d3d9_test_read_surface(other.bb_, &b, &w, &h) ||
        a.size() != b.size() || a.empty())
      return -1;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
      for (int sh = 0; sh < 24; sh += 8) sum += std::abs(int((a[i] >> sh) & 0xFF) - int((b[i] >> sh) & 0xFF));
    return sum / (3.0 * double(a.size()));
  }

  // Frame n of the peer's animation.
  void frame(int n) {
    // The pose depends on n alone, so two scenes asked for the same frame can be compared pixel by
    // pixel.
    float bones[kBones * 3][4];
    for (int b = 0; b < kBones; b++) {
      // Each bone swings by at most 0.15 radians and runs 0.4 radians of phase ahead of the one
      // before, which sends a wave across the grid.
      const float a = 0.15f * std::sin(0.05f * static_cast<float>(n) + 0.4f * static_cast<float>(b));
      const float cs = std::cos(a), sn = std::sin(a);
      // Three rows of four: a rotation about z with no translation. Bone b fills registers 16 + 3
      // * b to 18 + 3 * b, which is why the vertex program multiplies the bone number by 3.
      const float m[12] = {cs, -sn, 0, 0, sn, cs, 0, 0, 0, 0, 1, 0};
      std::memcpy(bones[3 * b], m, sizeof m);
    }
    d_->SetVertexShaderConstantF(16, &bones[0][0], kBones * 3);
    d_->BeginScene();
    // The clear colour is the fog colour (0.1, 0.1, 0.2) in bytes, so distant surfaces fade into
    // the background. covered_pct() tests for the same value, and the three should change
    // together.
    d_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF1A1A33u, 1.0f, 0);
    for (int i = 0; i < 3; i++) {
      // Sends c0 to c9 in one call, including unused registers that hold zeros. c8 is among them,
      // but the def in the assembled program takes precedence over a value set from outside.
      d_->SetVertexShaderConstantF(0, &grid_consts_[i][0][0], 10);
      d_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertex_count_, 0, triangle_count_);
    }
    d_->EndScene();
    d_->Present(nullptr, nullptr, nullptr, nullptr);
  }
  // Advances the animation on every call, so successive timed frames differ. Calling frame(n)
  // directly leaves the counter alone.
  void frame() { frame(frames_++); }

  // Share of the target not the clear colour, in percent.
  double covered_pct() {
    std::vector<uint32_t> px;
    UINT w = 0, h = 0;
    if (!d3d9_test_read_surface(bb_, &px, &w, &h) || px.empty()) return 0;
    int covered = 0;
    // Alpha is masked off before the comparison. A surface pixel fogged completely to the
    // background colour counts as uncovered.
    for (uint32_t c : px) covered += (c & 0xFFFFFFu) != 0x1A1A33u;
    return 100.0 * covered / static_cast<double>(px.size());
  }

  // Writes the target as a binary PPM without alpha, so a pixel 0xFF1A1A33 becomes the bytes 1A 1A
  // 33. Returns false if the target cannot be read or the file cannot be opened.
  bool dump(const char* path) {
    std::vector<uint32_t> px;
    UINT w = 0, h = 0;
    if (!d3d9_test_read_surface(bb_, &px, &w, &h)) return false;
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%u %u\n255\n", w, h);
    for (uint32_t c : px) {
      const unsigned char rgb[3] = {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                                    static_cast<unsigned char>(c)};
      std::fwrite(rgb, 1, 3, f);
    }
    // Buffered data may reach the disk only at the close, so its result is part of the answer.
    return std::fclose(f) == 0;
  }

 private:
  IDirect3DDevice9* d_ = nullptr;
  IDirect3DSurface9* bb_ = nullptr;
  IDirect3DTexture9* texture_ = nullptr;
  IDirect3DVertexBuffer9* vb_ = nullptr;
  IDirect3DIndexBuffer9* ib_ = nullptr;
  IDirect3DVertexDeclaration9* decl_ = nullptr;
  IDirect3DVertexShader9* vs_ = nullptr;
  IDirect3DPixelShader9* ps_ = nullptr;
  UINT vertex_count_ = 0, triangle_count_ = 0;
  // Indexed by grid, then vertex register c0 to c9, then component. Filled once in the
  // constructor, as the camera and the grids do not move.
  float grid_consts_[3][10][4] = {};
  int frames_ = 0;
  bool ok_ = false;
};

using frame_peers::all_threads;

// The scene is built before the timed loop, so device creation and shader loading are not
// measured. The coverage is read after the loop and shows that the frames really drew something.
void BM_ShadedFrame(benchmark::State& state) {
  ShadedFrame scene(static_cast<unsigned>(state.range(0)));
  if (!scene.ok()) {
    state.SkipWithError("the programs were refused");
    return;
  }
  for (auto _ : state) scene.frame();
  state.counters["covered_pct"] = scene.covered_pct();
}
void BM_ShadedFrameHlsl(benchmark::State& state) {
  ShadedFrame scene(static_cast<unsigned>(state.range(0)), Programs::hlsl);
  if (!scene.ok()) {
    state.SkipWithError("the HLSL programs did not compile or were refused");
    return;
  }
  for (auto _ : state) scene.frame();
  state.counters["covered_pct"] = scene.covered_pct();
}
// 1, 4 and all threads, timed by the clock.
void thread_counts(benchmark::internal::Benchmark* b) {
  // On a machine whose full thread count is 1 or 4, that count is registered twice.
  b->Arg(1)->Arg(4)->Arg(static_cast<int64_t>(all_threads()))->ArgName("threads");
  // Real time is used because raster threads can do work that the calling thread's CPU time would
  // not include.
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_ShadedFrameHlsl)->Apply(thread_counts);
BENCHMARK(BM_ShadedFrame)->Apply(thread_counts);

// The peer gets different arguments for one thread than for more. The caller treats a result of 0
// or less as no measurement.
double gl_shaded_ms(unsigned threads) {
  return frame_peers::run_peer("gl_shaded", {threads == 1 ? "10" : "40", threads == 1 ? "3" : "5"},
                               frame_peers::gl_threads_env(threads));
}

// In each round the assembled device, the HLSL device and the peer run one after another, so a
// change in machine load tends to touch all three, and ratios are taken within a round. Each scene
// lives in its own block and is destroyed before the next measurement.
void compare_with_peer() {
  std::printf("\n%u cores, load average %.2f; gl_shaded from %s\n", all_threads(),
              frame_peers::load_average(),
              frame_peers::folder().empty() ? "(FRAME_PEERS not set)" : frame_peers::folder().c_str());
  constexpr int kRounds = 5;
  for (unsigned threads : {1u, 4u, all_threads()}) {
    std::vector<double> dev, gl, ratio, hlsl, hlsl_ratio, hlsl_peer;
    for (int r = 0; r < kRounds; ++r) {
      double device, compiled_ms;
      {
        ShadedFrame scene(threads);
        device = frame_peers::time_ms(threads == 1 ? 6 : 20, [&] { scene.frame(); });
      }
      {
        ShadedFrame scene(threads, Programs::hlsl);
        compiled_ms = frame_peers::time_ms(threads == 1 ? 6 : 20, [&] { scene.frame(); });
      }
      const double peer = gl_shaded_ms(threads);
      dev.push_back(device);
      hlsl.push_back(compiled_ms);
      // This ratio is above 1 when the compiled programs are slower, whereas the peer ratios below
      // are above 1 when the device is faster. With device 20, compiled 22 and peer 30 ms, they
      // are 1.1, 1.5 and about 1.36.
      hlsl_ratio.push_back(compiled_ms / device);
      // Without a peer time the three peer vectors stay empty, and the printing below leaves those
      // columns out.
      if (peer > 0)
        gl.push_back(peer), ratio.push_back(peer / device), hlsl_peer.push_back(peer / compiled_ms);
    }
    // Sorting makes front() and back() the fastest and slowest round. It has to wait until the
    // rounds are over, when the paired ratios are already stored.
    std::sort(dev.begin(), dev.end());
    std::printf("shaded frame %2u threads: device %7.2f ms (%.2f .. %.2f)", threads, frame_peers::median(dev),
                dev.front(), dev.back());
    if (!gl.empty()) {
      std::sort(ratio.begin(), ratio.end());
      std::printf(" | gl_shaded %7.2f ms, device %.2fx as fast (rounds %.2f .. %.2f; goal 1)",
                  frame_peers::median(gl), frame_peers::median(ratio), ratio.front(), ratio.back());
    }
    std::sort(hlsl.begin(), hlsl.end());
    std::sort(hlsl_ratio.begin(), hlsl_ratio.end());
    std::printf(
        "\n             HLSL-compiled programs %7.2f ms (%.2f .. %.2f), %.2fx the assembled time"
        " (rounds %.2f .. %.2f; goal at most 1.1)",
        frame_peers::median(hlsl), hlsl.front(), hlsl.back(), frame_peers::median(hlsl_ratio),
        hlsl_ratio.front(), hlsl_ratio.back());
    if (!hlsl_peer.empty()) {
      std::sort(hlsl_peer.begin(), hlsl_peer.end());
      std::printf(", %.2fx as fast as gl_shaded (goal 1)", frame_peers::median(hlsl_peer));
    }
    std::printf("\n");
    // Shows the line for this thread count at once, even when the output goes to a pipe or file.
    std::fflush(stdout);
  }
}

// Draws frame 0 with both kinds of programs and writes the pictures side by side: out.ppm gives
// out-hlsl.ppm and, when a peer folder is set, out-gl.ppm. A path without a dot is kept whole
// before the suffix. The first scene must stay alive until the difference is computed.
void dump_frames(const std::string& path) {
  ShadedFrame scene(all_threads());
  scene.frame(0);
  std::printf("device frame %s: %s, %.1f%% covered\n", path.c_str(),
              scene.dump(path.c_str()) ? "written" : "failed", scene.covered_pct());
  ShadedFrame compiled_scene(all_threads(), Programs::hlsl);
  compiled_scene.frame(0);
  const std::string hlsl_path = path.substr(0, path.rfind('.')) + "-hlsl.ppm";
  std::printf("HLSL-compiled frame %s: %s, mean difference from the assembled one %.3f per channel\n",
              hlsl_path.c_str(), compiled_scene.dump(hlsl_path.c_str()) ? "written" : "failed",
              scene.difference(compiled_scene));
  if (frame_peers::folder().empty()) return;
  const std::string gl_path = path.substr(0, path.rfind('.')) + "-gl.ppm";
  frame_peers::run_peer("gl_shaded", {"1", "0"}, {"GL_SHADED_DUMP=" + gl_path});
  std::printf("gl_shaded frame %s\n", gl_path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // An unset or empty variable skips the dump. It runs before the benchmarks and outside their
  // timings.
  if (const char* dump = std::getenv("SHADED_DUMP"); dump && *dump) dump_frames(dump);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const char* compare = std::getenv("SHADED_COMPARE");
  // Only the exact value "0" turns the comparison off; an unset variable or other text leaves it
  // on.
  if (!compare || std::strcmp(compare, "0") != 0) compare_with_peer();
  return 0;
}
