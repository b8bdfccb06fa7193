// Shader objects, their constant registers and vertex declarations: the
// device calls that create, bind and read them back.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "compat/d3d9/d3d9_program.h"

namespace d3d9sw {

namespace {

// Turns an object's address into the 64-bit argument that the setters below hand to record, so a
// bound object can be told apart by its pointer.
uint64_t addr(const void* p) {
  return reinterpret_cast<uint64_t>(p);
}

// Reads the whole stream: the end token bounds it, and a shader longer than
// any these models allow is refused.
constexpr size_t kMaxStreamWords = 1u << 16;

// Whether count registers from start lie in a file of N: a range beyond
// the file is refused whole.
template <size_t N>
bool in_file(UINT start, UINT count, const void* data) {
  // Comparing count with N - start avoids start + count, which could wrap: start 1 with count
  // 0xFFFFFFFF would add up to 0. With N = 256 and start = 254, a count of 2 passes and 3 is
  // refused. Null data is accepted only when nothing is to be copied.
  return (data || !count) && start <= N && count <= N - start;
}

// Shared body of the six constant setters; the register array's type supplies both the entry size
// and N. count is in whole registers, not in scalars.
template <class T, size_t N>
HRESULT store(std::array<T, N>& regs, UINT start, const void* data, UINT count) {
  if (!in_file<N>(start, count, data)) return D3DERR_INVALIDCALL;
  // A zero count passes in_file with null data, and also with start equal to N, where regs[start]
  // would be past the end. The test keeps both out of the copy.
  if (count) std::memcpy(&regs[start], data, sizeof(T) * count);
  return D3D_OK;
}

// Mirror of store for the six getters. On refusal the caller's buffer is left untouched.
template <class T, size_t N>
HRESULT load(const std::array<T, N>& regs, UINT start, void* data, UINT count) {
  if (!in_file<N>(start, count, data)) return D3DERR_INVALIDCALL;
  if (count) std::memcpy(data, &regs[start], sizeof(T) * count);
  return D3D_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
template <class Interface>
HRESULT ShaderObject<Interface>::GetFunction(void* data, UINT* size) {
  // size is required in both uses: with null data the call only reports the byte count, and with a
  // buffer it gives the room available.
  if (!size) return D3DERR_INVALIDCALL;
  UINT bytes = static_cast<UINT>(program.tokens.size() * sizeof(DWORD));
  if (data) {
    // A short buffer is refused before anything is copied, and *size keeps the caller's value. The
    // byte count covers every word the reader kept, from the version token through the end token,
    // comments included.
    if (*size < bytes) return D3DERR_INVALIDCALL;
    std::memcpy(data, program.tokens.data(), bytes);
  }
  *size = bytes;
  return D3D_OK;
}
// GetFunction's body is in this source file, so the template has to be instantiated here for other
// translation units to link against it. A further interface type would need its own line.
template class ShaderObject<IDirect3DVertexShader9>;
template class ShaderObject<IDirect3DPixelShader9>;

// The setters store a shader pointer without AddRef, so a binding does not keep its shader alive.
// This clears whichever binding names the object, which would otherwise be left dangling once it
// is freed.
void program_forget(State& state, IUnknown* object) {
  if (state.vshader && static_cast<IUnknown*>(state.vshader) == object) state.vshader = nullptr;
  if (state.pshader && static_cast<IUnknown*>(state.pshader) == object) state.pshader = nullptr;
}

// Cuts a shader's back pointer to its device. The dynamic casts find out which kind of shader it
// is, and an object of neither kind is left as it was.
void program_orphan(IUnknown* object) {
  if (auto* v = dynamic_cast<VertexShader*>(object)) v->device = nullptr;
  if (auto* p = dynamic_cast<PixelShader*>(object)) p->device = nullptr;
}

// ---------------------------------------------------------------------------
namespace {

// Reads and checks the stream, then makes the shader object.
template <class Shader, class Interface>
HRESULT create_shader(Device* device, const DWORD* function, ShaderKind kind, Interface** out) {
  // The checks run in this order so that any failure after the first one leaves the caller with a
  // null pointer and not an old value.
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  ShaderProgram program;
  // The kind decides which version token the reader accepts: vs_1_1 for vertex, ps_2_0 for pixel.
  // A null function is refused inside shader_read, so it needs no test here.
  if (FAILED(shader_read(function, kMaxStreamWords, kind, program))) return D3DERR_INVALIDCALL;
  auto* shader = new Shader(device, std::move(program));
  device->track(static_cast<IUnknown*>(shader), D3DPOOL_MANAGED, false);
  *out = shader;
  return D3D_OK;
}

}  // namespace

HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** out) {
  return create_shader<VertexShader>(this, function, ShaderKind::vertex, out);
}

HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** out) {
  return create_shader<PixelShader>(this, function, ShaderKind::pixel, out);
}

// Null unbinds the current shader. The downcast has no run-time check, so the pointer must be one
// that CreateVertexShader handed out.
HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
  record(D3D9CallKind::SetVertexShader, 0, 0, addr(shader));
  state.vshader = static_cast<VertexShader*>(shader);
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = state.vshader;
  // The caller receives a reference of its own and must release it. With nothing bound the call
  // still succeeds and returns null.
  if (state.vshader) state.vshader->AddRef();
  return D3D_OK;
}

// Works as SetVertexShader does: the call is recorded, the pointer is stored without a reference,
// and null unbinds.
HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) {
  record(D3D9CallKind::SetPixelShader, 0, 0, addr(shader));
  state.pshader = static_cast<PixelShader*>(shader);
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = state.pshader;
  if (state.pshader) state.pshader->AddRef();
  return D3D_OK;
}

// Constant writes go straight into the device state through store. Unlike the shader, declaration
// and FVF setters, they make no record call.
HRESULT Device::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
  return store(state.vs_const_f, start, data, count);
}
HRESULT Device::SetVertexShaderConstantI(UINT start, const int* data, UINT count) {
  return store(state.vs_const_i, start, data, count);
}
// The values are copied bit for bit and are not reduced to 0 or 1, so the getter returns the same
// words that were set.
HRESULT Device::SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) {
  return store(state.vs_const_b, start, data, count);
}
HRESULT Device::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
  return store(state.ps_const_f, start, data, count);
}
HRESULT Device::SetPixelShaderConstantI(UINT start, const int* data, UINT count) {
  return store(state.ps_const_i, start, data, count);
}
HRESULT Device::SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) {
  return store(state.ps_const_b, start, data, count);
}
HRESULT Device::GetVertexShaderConstantF(UINT start, float* data, UINT count) {
  return load(state.vs_const_f, start, data, count);
}
HRESULT Device::GetVertexShaderConstantI(UINT start, int* data, UINT count) {
  return load(state.vs_const_i, start, data, count);
}
HRESULT Device::GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) {
  return load(state.vs_const_b, start, data, count);
}
HRESULT Device::GetPixelShaderConstantF(UINT start, float* data, UINT count) {
  return load(state.ps_const_f, start, data, count);
}
HRESULT Device::GetPixelShaderConstantI(UINT start, int* data, UINT count) {
  return load(state.ps_const_i, start, data, count);
}
HRESULT Device::GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) {
  return load(state.ps_const_b, start, data, count);
}

// ---------------------------------------------------------------------------
// Vertex declarations.

HRESULT check_declaration(const D3DVERTEXELEMENT9* e, UINT* count) {
  // n counts the elements before the end marker, and *count receives it only on success. The
  // caller adds one when it needs the marker too.
  UINT n = 0;
  for (; e[n].Stream != 0xFF; ++n) {
    // Bounds the walk over a list that has no end marker. MAXD3DDECLLENGTH is 64, so 64 elements
    // followed by the marker pass, while a 65th element is refused.
    if (n >= MAXD3DDECLLENGTH) return D3DERR_INVALIDCALL;
    const D3DVERTEXELEMENT9& el = e[n];
    // The type has to be in range before the offset test below, which uses it as an index into
    // kDeclTypeSize.
    if (el.Stream >= 16 || el.Usage > D3DDECLUSAGE_SAMPLE || el.UsageIndex >= 16 ||
        el.Method > D3DDECLMETHOD_LOOKUPPRESAMPLED || el.Type > D3DDECLTYPE_UNUSED)
      return D3DERR_INVALIDCALL;
    // Elements start on a word and lie inside the largest stride.
    if (el.Offset % 4 != 0 || el.Offset + kDeclTypeSize[el.Type] > 255) return D3DERR_INVALIDCALL;
    bool lookup = el.Method == D3DDECLMETHOD_LOOKUP || el.Method == D3DDECLMETHOD_LOOKUPPRESAMPLED;
    // Only the tessellator's generated values carry no data of their own.
    if ((el.Type == D3DDECLTYPE_UNUSED) != (el.Method == D3DDECLMETHOD_UV || lookup))
      return D3DERR_INVALIDCALL;
    // The two lookup methods and the SAMPLE usage must come together; either one without the other
    // is refused.
    if (lookup != (el.Usage == D3DDECLUSAGE_SAMPLE)) return D3DERR_INVALIDCALL;
    if (el.Usage == D3DDECLUSAGE_POSITIONT && el.UsageIndex != 0) return D3DERR_INVALIDCALL;
    // A usage and index pair may occur once in the whole declaration, whatever the stream:
    // TEXCOORD 0 in stream 0 and again in stream 1 is refused.
    for (UINT k = 0; k < n; ++k)
      if (e[k].Usage == el.Usage && e[k].UsageIndex == el.UsageIndex) return D3DERR_INVALIDCALL;
  }
  if (e[n].Offset != 0 || e[n].Type != D3DDECLTYPE_UNUSED || e[n].Method != 0 || e[n].Usage != 0 ||
      e[n].UsageIndex != 0)
    return D3DERR_INVALIDCALL;  // the end marker is D3DDECL_END() exactly
  *count = n;
  return D3D_OK;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!elements) return D3DERR_INVALIDCALL;
  UINT n = 0;
  if (FAILED(check_declaration(elements, &n))) return D3DERR_INVALIDCALL;
  // n leaves out the end marker, so n + 1 passes the marker along with the elements.
  auto* decl = new VertexDeclaration(this, elements, n + 1);
  track(static_cast<IUnknown*>(decl), D3DPOOL_MANAGED, false);
  *out = decl;
  return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) {
  record(D3D9CallKind::SetVertexDeclaration, 0, 0, addr(decl));
  // Null is accepted and clears both the declaration and the FVF, since fvf then becomes 0.
  state.decl = static_cast<VertexDeclaration*>(decl);
  // A declaration replaces the FVF; one an FVF code describes reads back as
  // that code.
  state.fvf = state.decl ? state.decl->fvf : 0;
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) {
  if (!decl) return D3DERR_INVALIDCALL;
  // This state arises after SetFVF, which stores a code and nulls the declaration. state.decl
  // stays null here too, so asking for the declaration does not change what is bound.
  if (!state.decl && state.fvf) {
    // After SetFVF the device reads back the declaration the code stands
    // for, the same object for the same code.
    VertexDeclaration* found = nullptr;
    for (auto& d : fvf_decls)
      if (d.first == state.fvf) found = d.second;
    if (!found) {
      // The list already ends with its marker, so e.size() corresponds to the n + 1 of
      // CreateVertexDeclaration.
      std::vector<D3DVERTEXELEMENT9> e = elements_from_fvf(state.fvf);
      found = new VertexDeclaration(this, e.data(), static_cast<UINT>(e.size()));
      track(static_cast<IUnknown*>(found), D3DPOOL_MANAGED, false);
      // Remembering the object under its code is what lets the search above find it on the next
      // call.
      fvf_decls.emplace_back(state.fvf, found);
    }
    *decl = found;
    (*decl)->AddRef();
    return D3D_OK;
  }
  *decl = state.decl;
  // Reached with a declaration bound, or with neither a declaration nor an FVF; the latter returns
  // null with D3D_OK.
  if (state.decl) state.decl->AddRef();
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf) {
  // The code is stored as given, without a check of its layout. That happens when the code is
  // expanded: elements_from_fvf yields only the end marker for one that has no valid layout.
  record(D3D9CallKind::SetFVF, 0, 0, fvf);
  state.fvf = fvf;
  // An FVF replaces the declaration, as a declaration built from it would.
  state.decl = nullptr;
  return D3D_OK;
}

// Asks layout_from_fvf where each part of the vertex lies and writes one element per part that is
// present, all in stream 0. A negative offset means that the part is absent.
std::vector<D3DVERTEXELEMENT9> elements_from_fvf(DWORD fvf) {
  std::vector<D3DVERTEXELEMENT9> e;
  auto add = [&](WORD offset, BYTE type, BYTE usage, BYTE index) {
    e.push_back({0, offset, type, D3DDECLMETHOD_DEFAULT, usage, index});
  };
  VertexLayout l = layout_from_fvf(fvf);
  if (l.valid) {
    DWORD pos = fvf & D3DFVF_POSITION_MASK;
    if (l.pretransformed)
      add(0, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITIONT, 0);
    else
      add(0, pos == D3DFVF_XYZW ? D3DDECLTYPE_FLOAT4 : D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0);
    if (pos >= D3DFVF_XYZB1 && pos <= D3DFVF_XYZB5) {
      // The XYZB codes go up in steps of 2 from 6, so XYZB3 (10) gives (10 - 6) / 2 + 1 = 3 betas.
      // XYZW is a larger value than XYZB5 and falls outside the range test.
      int betas = static_cast<int>((pos - D3DFVF_XYZB1) / 2) + 1;
      if (l.weight_count > 0)
        add(static_cast<WORD>(l.weights), static_cast<BYTE>(D3DDECLTYPE_FLOAT1 + l.weight_count - 1),
            D3DDECLUSAGE_BLENDWEIGHT, 0);
      // Fewer weights than betas means that the last beta holds blend indices, which follow the
      // weights at 4 bytes each. For XYZB4 with three weights at offset 12, the indices lie at 12
      // + 4 * 3 = 24.
      if (l.weight_count < betas)
        add(static_cast<WORD>(l.weights + 4 * l.weight_count),
            (fvf & D3DFVF_LASTBETA_UBYTE4) ? D3DDECLTYPE_UBYTE4 : D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDINDICES,
            0);
    }
    if (l.normal >= 0) add(static_cast<WORD>(l.normal), D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0);
    if (l.psize >= 0) add(static_cast<WORD>(l.psize), D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_PSIZE, 0);
    if (l.diffuse >= 0) add(static_cast<WORD>(l.diffuse), D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0);
    if (l.specular >= 0) add(static_cast<WORD>(l.specular), D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1);
    for (int i = 0; i < 8; ++i)
      if (l.texcoord[i] >= 0)
        add(static_cast<WORD>(l.texcoord[i]), static_cast<BYTE>(l.texcoord_type[i]), D3DDECLUSAGE_TEXCOORD,
            static_cast<BYTE>(i));
  }
  e.push_back(D3DVERTEXELEMENT9 D3DDECL_END());
  return e;
}

// Returns 0 when no FVF code describes the elements. The list must end with a marker in stream
// 0xFF, because both walks over it stop only there.
DWORD fvf_from_elements(const D3DVERTEXELEMENT9* e) {
  // Builds the code the elements would have, then keeps it only if that
  // code lays its vertex out exactly as the elements do.
  DWORD fvf = 0;
  int weights = 0;
  bool indices = false, ubyte4 = false;
  int tex_count = 0;
  DWORD sizes = 0;
  for (const D3DVERTEXELEMENT9* p = e; p->Stream != 0xFF; ++p) {
    switch (p->Usage) {
      case D3DDECLUSAGE_POSITION:
        fvf |= p->Type == D3DDECLTYPE_FLOAT4 ? D3DFVF_XYZW : D3DFVF_XYZ;
        break;
      case D3DDECLUSAGE_POSITIONT:
        fvf |= D3DFVF_XYZRHW;
        break;
      case D3DDECLUSAGE_BLENDWEIGHT:
        // The float types count up from FLOAT1 = 0, so the type plus one is the number of weights.
        // Other types count as none, and the comparison at the end then rejects the list.
        weights = p->Type <= D3DDECLTYPE_FLOAT4 ? p->Type + 1 : 0;
        break;
      case D3DDECLUSAGE_BLENDINDICES:
        indices = true;
        ubyte4 = p->Type == D3DDECLTYPE_UBYTE4;
        break;
      case D3DDECLUSAGE_NORMAL:
        fvf |= D3DFVF_NORMAL;
        break;
      case D3DDECLUSAGE_PSIZE:
        fvf |= D3DFVF_PSIZE;
        break;
      case D3DDECLUSAGE_COLOR:
        // An index above 1 also sets the specular bit here, but the rebuilt element has index 1,
        // so the comparison below finds no match and the result is 0.
        fvf |= p->UsageIndex == 0 ? D3DFVF_DIFFUSE : D3DFVF_SPECULAR;
        break;
      case D3DDECLUSAGE_TEXCOORD:
        if (p->Type <= D3DDECLTYPE_FLOAT4) {
          // FVF size codes are not in order of size: FLOAT1 is 3, FLOAT2 is 0, FLOAT3 is 1 and
          // FLOAT4 is 2. The table is indexed by the declaration type.
          static constexpr DWORD kCode[] = {3, 0, 1, 2};
          sizes |= kCode[p->Type] << (16 + 2 * p->UsageIndex);
          tex_count = std::max(tex_count, p->UsageIndex + 1);
        }
        break;
      // A usage that an FVF cannot express, such as a tangent, ends the attempt at once.
      default:
        return 0;
    }
  }
  int betas = weights + (indices ? 1 : 0);
  if (betas > 0) {
    // Betas share the position field with the other position codes and exist only for a plain XYZ
    // position, at most five of them. Three weights plus indices make 4 betas, hence XYZB4.
    if ((fvf & D3DFVF_POSITION_MASK) != D3DFVF_XYZ || betas > 5) return 0;
    fvf = (fvf & ~D3DFVF_POSITION_MASK) | static_cast<DWORD>(D3DFVF_XYZB1 + 2 * (betas - 1));
    if (indices) fvf |= ubyte4 ? D3DFVF_LASTBETA_UBYTE4 : D3DFVF_LASTBETA_D3DCOLOR;
  }
  fvf |= static_cast<DWORD>(tex_count) << D3DFVF_TEXCOUNT_SHIFT;
  fvf |= sizes;
  std::vector<D3DVERTEXELEMENT9> back = elements_from_fvf(fvf);
  size_t n = 0;
  while (e[n].Stream != 0xFF) ++n;
  // back includes its end marker while n does not. A part that was skipped above, such as a SHORT2
  // texture coordinate, shows up here as a difference in size.
  if (back.size() != n + 1) return 0;
  // The order of the elements does not matter; each rebuilt one must have an exact twin, offset
  // included. Padding or a second stream therefore gives 0.
  for (size_t i = 0; i < n; ++i) {
    bool found = false;
    for (size_t k = 0; k < n && !found; ++k)
      found = back[i].Stream == e[k].Stream && back[i].Offset == e[k].Offset && back[i].Type == e[k].Type &&
              back[i].Method == e[k].Method && back[i].Usage == e[k].Usage &&
              back[i].UsageIndex == e[k].UsageIndex;
    if (!found) return 0;
  }
  return fvf;
}

// ---------------------------------------------------------------------------
namespace {

// Exponent 0 covers zero and the subnormals, in units of 2^-24. Otherwise the implied bit is
// added: 0x3C00 has exponent 15 and mantissa 0, giving 1024 * 2^-10 = 1. The sign comes last, so
// negative zero survives.
float half_to_float(uint16_t h) {
  uint32_t sign = (h >> 15) & 1, exp = (h >> 10) & 0x1F, man = h & 0x3FF;
  float v;
  if (exp == 0)
    v = std::ldexp(static_cast<float>(man), -24);
  else if (exp == 31)
    v = man ? NAN : INFINITY;
  else
    v = std::ldexp(static_cast<float>(man | 0x400), static_cast<int>(exp) - 25);
  return sign ? -v : v;
}

// Vertex data may sit at any address, and memcpy reads it without needing the alignment of T.
template <class T>
T load_as(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

void read_element(const uint8_t* p, int type, float out[4]) {
  // Components that a type does not supply keep these defaults, so a FLOAT2 reads as (x, y, 0, 1).
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
  switch (type) {
    case D3DDECLTYPE_FLOAT1:
    case D3DDECLTYPE_FLOAT2:
    case D3DDECLTYPE_FLOAT3:
    case D3DDECLTYPE_FLOAT4:
      // Relies on FLOAT1 to FLOAT4 being 0 to 3: FLOAT3 is 2, so 12 bytes are copied and w stays
      // 1.
      std::memcpy(out, p, 4 * static_cast<size_t>(type + 1));
      break;
    case D3DDECLTYPE_D3DCOLOR: {
      uint32_t c = load_as<uint32_t>(p);
      colour_to_float(c, out);
      break;
    }
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_UBYTE4N: {
      // UBYTE4 keeps its values from 0 to 255; the N form is scaled so that 255 becomes 1.
      float s = type == D3DDECLTYPE_UBYTE4N ? 1.0f / 255.0f : 1.0f;
      for (int k = 0; k < 4; ++k) out[k] = static_cast<float>(p[k]) * s;
      break;
    }
    case D3DDECLTYPE_SHORT2:
    case D3DDECLTYPE_SHORT4:
    case D3DDECLTYPE_SHORT2N:
    case D3DDECLTYPE_SHORT4N: {
      int n = type == D3DDECLTYPE_SHORT2 || type == D3DDECLTYPE_SHORT2N ? 2 : 4;
      bool norm = type == D3DDECLTYPE_SHORT2N || type == D3DDECLTYPE_SHORT4N;
      for (int k = 0; k < n; ++k) {
        float v = static_cast<float>(load_as<int16_t>(p + 2 * k));
        // -32768 and -32767 both stand for -1.
        out[k] = norm ? std::max(v / 32767.0f, -1.0f) : v;
      }
      break;
    }
    case D3DDECLTYPE_USHORT2N:
    case D3DDECLTYPE_USHORT4N: {
      int n = type == D3DDECLTYPE_USHORT2N ? 2 : 4;
      for (int k = 0; k < n; ++k) out[k] = static_cast<float>(load_as<uint16_t>(p + 2 * k)) / 65535.0f;
      break;
    }
    case D3DDECLTYPE_UDEC3: {
      uint32_t v = load_as<uint32_t>(p);
      // The three 10-bit fields stay whole numbers from 0 to 1023. The top two bits are ignored
      // and w stays 1.
      for (int k = 0; k < 3; ++k) out[k] = static_cast<float>((v >> (10 * k)) & 0x3FF);
      break;
    }
    case D3DDECLTYPE_DEC3N: {
      uint32_t v = load_as<uint32_t>(p);
      for (int k = 0; k < 3; ++k) {
        int x = static_cast<int>((v >> (10 * k)) & 0x3FF);
        // Extends the sign of the 10-bit field: 0x3FF becomes 1023 - 1024 = -1. The lowest value,
        // 0x200, becomes -512, and the clamp brings -512 / 511 back to -1.
        if (x & 0x200) x -= 0x400;
        out[k] = std::max(static_cast<float>(x) / 511.0f, -1.0f);
      }
      break;
    }
    case D3DDECLTYPE_FLOAT16_2:
    case D3DDECLTYPE_FLOAT16_4: {
      int n = type == D3DDECLTYPE_FLOAT16_2 ? 2 : 4;
      for (int k = 0; k < n; ++k) out[k] = half_to_float(load_as<uint16_t>(p + 2 * k));
      break;
    }
    // A type that is not handled reads nothing from p and leaves the defaults (0, 0, 0, 1).
    default:
      break;
  }
}

}  // namespace d3d9sw
