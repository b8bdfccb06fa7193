#pragma once
// The device's side of shader programs: the shader objects, the register
// machine the vs_1_1 and ps_2_0 interpreters run over several vertices or
// pixels at a time (one lane each, registers held as structure of arrays),
// and the per-draw records that put a program in the pipeline's place:
// a vertex program where process_vertices runs, a pixel program where
// pixel_colour runs.
#include <memory>

#include "compat/d3d9/d3d9_pipeline.h"
#include "compat/d3d9/d3d9_shader.h"

namespace d3d9sw {

// ---------------------------------------------------------------------------
// The register machine.

constexpr int kLanes = 32;

struct alignas(32) Lanes {
  float v[kLanes];
};
struct Vec4L {
  Lanes c[4];
};

// Samples and coordinates a pixel program's texture reads need besides
// the registers.
struct PixelInputs {
  const SamplerView* samplers = nullptr;  // 16 views, s0 first
  bool need_lod[16] = {};
  // Screen derivatives of the u and v of each t# per lane (for the level a
  // read of t# as it stands takes): du/dx, dv/dx, du/dy, dv/dy.
  Lanes tex_deriv[8][4];
};

struct ShaderMachine {
  Vec4L cslot[kVsFloatConsts];  // each constant the program reads, in every lane
  Vec4L temp[kTemps];
  Vec4L input[kVsInputs];  // vertex: v0..v15; pixel: v0, v1
  Vec4L texcoord[8];       // pixel: t#
  Vec4L rast[3];           // vertex: oPos, oFog, oPts
  Vec4L attr[2];           // vertex: oD0, oD1
  Vec4L texout[8];         // vertex: oT#
  Vec4L colour[4];         // pixel: oC#
  Vec4L depth;             // pixel: oDepth
  Vec4L scratch;           // results that overwrite their own sources
  Vec4L relsrc[3];         // relative constant reads, gathered
  int a0[kLanes];
  bool killed[kLanes];
  const float (*consts)[4] = nullptr;  // float constants as the program sees them
  int const_count = 0;
  const PixelInputs* pixel = nullptr;
};

// A program compiled for the machine: steps whose operands are offsets of
// register components in it.
struct XSrc {
  uint32_t off[4] = {};  // float offsets of the components, swizzle applied
  bool neg = false;
  uint8_t need = 0xF;     // the components the step reads (to negate)
  bool relative = false;  // gathered into relsrc first: c[a0.x + index]
  uint16_t index = 0;
  uint8_t swizzle[4] = {0, 1, 2, 3};
};
struct XOp {
  uint16_t opcode = kOpNop;
  uint8_t control = 0;
  uint8_t mask = 0xF;
  bool sat = false;
  bool to_a0 = false;
  bool via_scratch = false;
  bool direct = false;  // texld of t# as interpolated
  bool relative = false;  // a source reads c[a0.x + n]
  uint8_t src_count = 0;
  uint8_t sampler = 0, coord_index = 0;
  uint32_t dst[4] = {}, scratch[4] = {};
  XSrc src[3];
};
struct CompiledProgram {
  bool vertex = true;
  std::vector<XOp> steps;
  // The constant each slot holds; kNegatedSlot marks one holding it negated.
  std::vector<uint16_t> const_index;
  static constexpr uint16_t kNegatedSlot = 0x8000;
};

void shader_compile(const ShaderProgram& program, CompiledProgram& out);
// Fills the constant slots from the float constants (count registers) and
// points relative reads at them.
void shader_load_constants(const CompiledProgram& program, ShaderMachine& m, const float (*consts)[4], int count);
// Runs the program over every lane of m.
void shader_run(const CompiledProgram& program, ShaderMachine& m);

// The float constants a program reads: the device's, with the program's
// def values in their registers.
void program_constants(const ShaderProgram& program, const float (*device)[4], int count, float (*out)[4]);

// ---------------------------------------------------------------------------
// Shader objects. Each is decoded once, when created.

template <class Interface>
class ShaderObject : public Counted<Interface> {
 public:
  ShaderObject(Device* d, ShaderProgram&& p) : device(d), program(std::move(p)) { shader_compile(program, compiled); }
  ~ShaderObject() override {
    if (device) device->forget(this);
  }
  HRESULT GetDevice(IDirect3DDevice9** out) override {
    if (!out || !device) return D3DERR_INVALIDCALL;
    device->AddRef();
    *out = device;
    return D3D_OK;
  }
  HRESULT GetFunction(void* data, UINT* size) override;
  Device* device;
  ShaderProgram program;
  CompiledProgram compiled;
};

class VertexShader : public ShaderObject<IDirect3DVertexShader9> {
 public:
  using ShaderObject::ShaderObject;
};
class PixelShader : public ShaderObject<IDirect3DPixelShader9> {
 public:
  using ShaderObject::ShaderObject;
};

// ---------------------------------------------------------------------------
// Programs in a draw.

// Where one vertex program input comes from in the vertex.
struct InputBinding {
  int reg = -1;
  int offset = -1;  // -1: the declaration lacks it and it reads (0, 0, 0, 1)
  int type = D3DDECLTYPE_FLOAT4;
};

// A vertex program's per-draw record.
struct VertexProgramRun {
  const ShaderProgram* program = nullptr;
  const CompiledProgram* compiled = nullptr;
  float consts[kVsFloatConsts][4];
  InputBinding inputs[kVsInputs];
  int input_count = 0;
  // Where each component of each oT# goes in ClipVertex::a (-1: nowhere).
  int8_t tex_slot[8][4];
  int attr_count = kAttrTex;
  int clip_plane_count = 0;
  float clip_planes[6][4];
  float point_size = 1.0f;  // of every vertex when the program leaves oPts unwritten
};

enum : int8_t { kInputUnread = -3, kInputOne = -2, kInputZero = -1 };

// A pixel program's per-draw record; it lives as long as the queued draw.
struct PixelProgramRun {
  const ShaderProgram* program = nullptr;
  const CompiledProgram* compiled = nullptr;
  std::vector<DWORD> tokens;  // the program, for the frame log
  float consts[kPsFloatConsts][4];
  SamplerView samplers[16];
  PixelInputs inputs;  // samplers and need_lod; derivatives per span
  // Where each component of v0, v1, t0..t7 (inputs 0 to 9) is in the
  // interpolated attributes: a slot, or kInputZero / kInputOne for one the
  // vertex does not carry, or kInputUnread.
  int8_t input_slot[10][4];
  bool late_depth = false;  // texkill or oDepth: depth after the program
};

// Sets up the bound programs of a draw after setup_draw: the vertex
// program's record (vp null: fixed vertex processing) and the pixel
// program's (ds.pixel_program set; null without one). Fills the textures
// the draw samples. False when the declaration and program cannot draw.
bool program_setup(const State& state, const VertexDeclaration* decl, DWORD fvf, DrawSetup& ds,
                   VertexSetup& vs, VertexProgramRun* vp, std::shared_ptr<PixelProgramRun>& pp,
                   Texture** textures, int& texture_count);

// The vertex program over count vertices from first (the seam of
// process_vertices).
void run_vertex_program(const VertexProgramRun& vp, const uint8_t* first, UINT stride, size_t count,
                        ClipVertex* out);

// Pixels [xs, xe) of row y through the pixel program (the seam of
// span_general), and one pixel of a line or point.
void span_program(const DrawSetup& ds, const Planes& p, int y, int xs, int xe, bool ccw);
void shade_program_interpolated(const DrawSetup& ds, const ScreenVertex& a, const ScreenVertex& b, float t,
                                int x, int y);

// Reads one vertex element of a declaration type as four floats, the
// missing components (0, 0, 0, 1).
void read_element(const uint8_t* p, int type, float out[4]);

// The declaration an FVF code stands for (with the end marker).
std::vector<D3DVERTEXELEMENT9> elements_from_fvf(DWORD fvf);

// Checks a declaration's elements: D3D_OK and the element count (end
// marker excluded), or D3DERR_INVALIDCALL.
HRESULT check_declaration(const D3DVERTEXELEMENT9* elements, UINT* count);

}  // namespace d3d9sw
