#pragma once
// Direct3D extension library stand-in: textures from image files (BMP, TGA,
// PNG, JPEG, DDS), fonts drawn into the device's render target, and the
// shader-compiler entry with its buffer and constant-table interfaces.
//
// Images: JPEG through libjpeg, PNG through libpng, BMP, TGA and DDS through
// our own readers, which check every size, offset and count against the data;
// a file that cannot be read fails the call with D3DXERR_INVALIDDATA. With
// D3DX_DEFAULT sizes each side of the texture is the image's side rounded up
// to a power of two (clamped to the device's maximum), and the image is
// stretched over it; the image's own size comes back in D3DXIMAGE_INFO.
//
// Fonts: FreeType faces found through fontconfig (a face with Japanese
// coverage is preferred, so the usual Japanese face names resolve); text is
// UTF-8, anti-aliased, and blended straight into the pixels of the device's
// current render target through a lock, so no device state changes. The
// target must be lockable (the engine's back buffer is); text aimed at one
// that is not is measured but not drawn.
//
// Shaders: D3DXCompileShaderFromFileA and D3DXCompileShader compile HLSL
// (compat/d3dx9/hlsl/) for vs_1_1 and ps_2_0. The buffer and constant-table
// interfaces are abstract, so tests can supply their own.
#include <cstddef>
#include <cstdint>

#include "compat/d3d9/d3d9.h"
#include "compat/d3dx9/d3dx9math.h"

// ---------------------------------------------------------------------------
// Results.
#define D3DXERR_CANNOTMODIFYINDEXBUFFER (static_cast<HRESULT>(0x88760B54u))
#define D3DXERR_INVALIDMESH (static_cast<HRESULT>(0x88760B55u))
#define D3DXERR_CANNOTATTRSORT (static_cast<HRESULT>(0x88760B56u))
#define D3DXERR_SKINNINGNOTSUPPORTED (static_cast<HRESULT>(0x88760B57u))
#define D3DXERR_TOOMANYINFLUENCES (static_cast<HRESULT>(0x88760B58u))
#define D3DXERR_INVALIDDATA (static_cast<HRESULT>(0x88760B59u))
#define D3DXERR_LOADEDMESHASNODATA (static_cast<HRESULT>(0x88760B5Au))
#define D3DXERR_DUPLICATENAMEDFRAGMENT (static_cast<HRESULT>(0x88760B5Bu))
#define D3DXERR_CANNOTREMOVELASTITEM (static_cast<HRESULT>(0x88760B5Cu))

// ---------------------------------------------------------------------------
// Sizes, filters and image information.
#define D3DX_DEFAULT (static_cast<UINT>(-1))
#define D3DX_DEFAULT_NONPOW2 (static_cast<UINT>(-2))
#define D3DX_FROM_FILE (static_cast<UINT>(-3))
#define D3DFMT_FROM_FILE (static_cast<D3DFORMAT>(-3))

#define D3DX_FILTER_NONE (1u << 0)
#define D3DX_FILTER_POINT (2u << 0)
#define D3DX_FILTER_LINEAR (3u << 0)
#define D3DX_FILTER_TRIANGLE (4u << 0)
#define D3DX_FILTER_BOX (5u << 0)
#define D3DX_FILTER_MIRROR_U (1u << 16)
#define D3DX_FILTER_MIRROR_V (2u << 16)
#define D3DX_FILTER_MIRROR_W (4u << 16)
#define D3DX_FILTER_MIRROR (7u << 16)
#define D3DX_FILTER_DITHER (1u << 19)
#define D3DX_FILTER_DITHER_DIFFUSION (2u << 19)
#define D3DX_FILTER_SRGB_IN (1u << 21)
#define D3DX_FILTER_SRGB_OUT (2u << 21)
#define D3DX_FILTER_SRGB (3u << 21)

enum D3DXIMAGE_FILEFORMAT : DWORD {
  D3DXIFF_BMP = 0,
  D3DXIFF_JPG = 1,
  D3DXIFF_TGA = 2,
  D3DXIFF_PNG = 3,
  D3DXIFF_DDS = 4,
  D3DXIFF_PPM = 5,
  D3DXIFF_DIB = 6,
  D3DXIFF_HDR = 7,
  D3DXIFF_PFM = 8,
  D3DXIFF_FORCE_DWORD = 0x7FFFFFFF
};

// What the file held: its own size and mip count (1 except for DDS files),
// the pixel format it was read as (A8R8G8B8 with alpha, X8R8G8B8 without;
// DDS files their own), and its kind.
struct D3DXIMAGE_INFO {
  UINT Width;
  UINT Height;
  UINT Depth;
  UINT MipLevels;
  D3DFORMAT Format;
  D3DRESOURCETYPE ResourceType;
  D3DXIMAGE_FILEFORMAT ImageFileFormat;
};

#ifndef COMPAT_PALETTEENTRY_DEFINED
#define COMPAT_PALETTEENTRY_DEFINED
struct PALETTEENTRY {
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
};
#endif

// ---------------------------------------------------------------------------
// Buffers, constant tables and the shader compiler.
class ID3DXBuffer : public IUnknown {
 public:
  virtual void* GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;
};
using LPD3DXBUFFER = ID3DXBuffer*;

// A zeroed buffer of `size` bytes with one reference.
HRESULT D3DXCreateBuffer(DWORD size, LPD3DXBUFFER* buffer);

// ---------------------------------------------------------------------------
// Constant tables.
//
// A compiled shader carries its constant table in a comment token whose data
// starts with the FOURCC 'CTAB'; every offset in the records below counts
// from the first byte after that FOURCC. The table is read strictly: any
// offset, count or string that leaves the data makes the whole table invalid.

// Constant handles are opaque; null means "not found". A handle that is not
// one the table gave out is read as a constant's name ("name", "name[i]",
// "a.b").
using D3DXHANDLE = const char*;

struct D3DXVECTOR4 {
  float x, y, z, w;
};

enum D3DXREGISTER_SET : DWORD {
  D3DXRS_BOOL = 0,
  D3DXRS_INT4 = 1,
  D3DXRS_FLOAT4 = 2,
  D3DXRS_SAMPLER = 3,
  D3DXRS_FORCE_DWORD = 0x7FFFFFFF
};

enum D3DXPARAMETER_CLASS : DWORD {
  D3DXPC_SCALAR = 0,
  D3DXPC_VECTOR = 1,
  D3DXPC_MATRIX_ROWS = 2,
  D3DXPC_MATRIX_COLUMNS = 3,
  D3DXPC_OBJECT = 4,
  D3DXPC_STRUCT = 5,
  D3DXPC_FORCE_DWORD = 0x7FFFFFFF
};

enum D3DXPARAMETER_TYPE : DWORD {
  D3DXPT_VOID = 0,
  D3DXPT_BOOL = 1,
  D3DXPT_INT = 2,
  D3DXPT_FLOAT = 3,
  D3DXPT_STRING = 4,
  D3DXPT_TEXTURE = 5,
  D3DXPT_TEXTURE1D = 6,
  D3DXPT_TEXTURE2D = 7,
  D3DXPT_TEXTURE3D = 8,
  D3DXPT_TEXTURECUBE = 9,
  D3DXPT_SAMPLER = 10,
  D3DXPT_SAMPLER1D = 11,
  D3DXPT_SAMPLER2D = 12,
  D3DXPT_SAMPLER3D = 13,
  D3DXPT_SAMPLERCUBE = 14,
  D3DXPT_PIXELSHADER = 15,
  D3DXPT_VERTEXSHADER = 16,
  D3DXPT_PIXELFRAGMENT = 17,
  D3DXPT_VERTEXFRAGMENT = 18,
  D3DXPT_UNSUPPORTED = 19,
  D3DXPT_FORCE_DWORD = 0x7FFFFFFF
};

// The records of the CTAB data, as the compiler writes them.
struct D3DXSHADER_CONSTANTTABLE {
  DWORD Size;          // sizeof(D3DXSHADER_CONSTANTTABLE)
  DWORD Creator;       // offset of the creator's name
  DWORD Version;       // the shader's version token
  DWORD Constants;     // number of D3DXSHADER_CONSTANTINFO records
  DWORD ConstantInfo;  // offset of the first of them
  DWORD Flags;         // the compile flags
  DWORD Target;        // offset of the profile's name
};

struct D3DXSHADER_CONSTANTINFO {
  DWORD Name;  // offset of the name
  WORD RegisterSet;
  WORD RegisterIndex;
  WORD RegisterCount;  // registers the code reads, at most the type's full size
  WORD Reserved;
  DWORD TypeInfo;      // offset of its D3DXSHADER_TYPEINFO
  DWORD DefaultValue;  // offset of the register image of its initial value, 0 for none
};

struct D3DXSHADER_TYPEINFO {
  WORD Class;
  WORD Type;
  WORD Rows;
  WORD Columns;
  WORD Elements;
  WORD StructMembers;
  DWORD StructMemberInfo;  // offset of StructMembers D3DXSHADER_STRUCTMEMBERINFO records
};

struct D3DXSHADER_STRUCTMEMBERINFO {
  DWORD Name;
  DWORD TypeInfo;
};

static_assert(sizeof(D3DXSHADER_CONSTANTTABLE) == 28 && sizeof(D3DXSHADER_CONSTANTINFO) == 20 &&
              sizeof(D3DXSHADER_TYPEINFO) == 16 && sizeof(D3DXSHADER_STRUCTMEMBERINFO) == 8);

#define D3DX_CTAB_FOURCC 0x42415443u  // 'C', 'T', 'A', 'B'

struct D3DXCONSTANTTABLE_DESC {
  const char* Creator;
  DWORD Version;
  UINT Constants;
};

// Bytes is the size of the value in its own type (rows x columns x elements
// x 4 bytes, members summed for a struct); DefaultValue points to the
// register image of the initial value (RegisterCount registers of 16 bytes,
// 4 bytes each for bools), or is null.
struct D3DXCONSTANT_DESC {
  const char* Name;
  D3DXREGISTER_SET RegisterSet;
  UINT RegisterIndex;
  UINT RegisterCount;
  D3DXPARAMETER_CLASS Class;
  D3DXPARAMETER_TYPE Type;
  UINT Rows;
  UINT Columns;
  UINT Elements;
  UINT StructMembers;
  UINT Bytes;
  const void* DefaultValue;
};

// Every Set converts what it is given into the constant's type (a float to
// an int truncates towards zero, anything non-zero to a bool is TRUE), then
// packs it into the constant's registers: one register per scalar or vector
// element (unused components 0), a matrix by columns (MATRIX_COLUMNS: a
// float4x3 takes three registers) or by rows (MATRIX_ROWS: four), bools one
// per register. Values go through SetVertexShaderConstant* or
// SetPixelShaderConstant* by the table's shader kind, into float, int or
// bool registers by the constant's register set (ints and bools kept in
// float registers become 0/1 floats). Writes stop at the constant's register
// count; values past its elements are ignored; an array set with fewer
// values than the constant holds writes only the registers those fill.
// A null device, an unknown handle, a sampler, or a value the constant's
// class cannot take (a vector into a matrix, a matrix into a vector) answers
// D3DERR_INVALIDCALL.
class ID3DXConstantTable : public IUnknown {
 public:
  // The CTAB data the table was read from.
  virtual void* GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;
  virtual HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* desc) = 0;
  // *count in: room in desc (ignored when desc is null); out: 1.
  virtual HRESULT GetConstantDesc(D3DXHANDLE constant, D3DXCONSTANT_DESC* desc, UINT* count) = 0;
  // The sampler register of a sampler constant, (UINT)-1 for anything else.
  virtual UINT GetSamplerIndex(D3DXHANDLE sampler) = 0;
  // With no parent the index-th constant of the table, else the index-th
  // member of a struct; null past the end.
  virtual D3DXHANDLE GetConstant(D3DXHANDLE parent, UINT index) = 0;
  // "name", "name[i]" and "a.b" paths, below the parent when one is given.
  virtual D3DXHANDLE GetConstantByName(D3DXHANDLE parent, const char* name) = 0;
  // The index-th element of an array (index 0 of a non-array is itself).
  virtual D3DXHANDLE GetConstantElement(D3DXHANDLE constant, UINT index) = 0;
  // Writes the initial values of every constant that has one.
  virtual HRESULT SetDefaults(IDirect3DDevice9* device) = 0;
  // The value in the constant's own layout: its type's 4-byte values,
  // row by row, element by element; bytes past the constant are ignored.
  virtual HRESULT SetValue(IDirect3DDevice9* device, D3DXHANDLE constant, const void* data, UINT bytes) = 0;
  virtual HRESULT SetBool(IDirect3DDevice9* device, D3DXHANDLE constant, BOOL value) = 0;
  virtual HRESULT SetBoolArray(IDirect3DDevice9* device, D3DXHANDLE constant, const BOOL* values, UINT count) = 0;
  virtual HRESULT SetInt(IDirect3DDevice9* device, D3DXHANDLE constant, INT value) = 0;
  virtual HRESULT SetIntArray(IDirect3DDevice9* device, D3DXHANDLE constant, const INT* values, UINT count) = 0;
  virtual HRESULT SetFloat(IDirect3DDevice9* device, D3DXHANDLE constant, float value) = 0;
  virtual HRESULT SetFloatArray(IDirect3DDevice9* device, D3DXHANDLE constant, const float* values,
                                UINT count) = 0;
  // A vector per element: its first Columns components.
  virtual HRESULT SetVector(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXVECTOR4* vector) = 0;
  virtual HRESULT SetVectorArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXVECTOR4* vectors,
                                 UINT count) = 0;
  // A matrix per element: its top-left Rows x Columns.
  virtual HRESULT SetMatrix(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrix) = 0;
  virtual HRESULT SetMatrixArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrices,
                                 UINT count) = 0;
  virtual HRESULT SetMatrixPointerArray(IDirect3DDevice9* device, D3DXHANDLE constant,
                                        const D3DXMATRIX** matrices, UINT count) = 0;
  virtual HRESULT SetMatrixTranspose(IDirect3DDevice9* device, D3DXHANDLE constant,
                                     const D3DXMATRIX* matrix) = 0;
  virtual HRESULT SetMatrixTransposeArray(IDirect3DDevice9* device, D3DXHANDLE constant,
                                          const D3DXMATRIX* matrices, UINT count) = 0;
  virtual HRESULT SetMatrixTransposePointerArray(IDirect3DDevice9* device, D3DXHANDLE constant,
                                                 const D3DXMATRIX** matrices, UINT count) = 0;
};
using LPD3DXCONSTANTTABLE = ID3DXConstantTable*;

// The constant table of a compiled shader: the first CTAB comment of the
// token stream, which is walked up to its end token 0x0000FFFF. A stream
// without a table, or with one that does not read, answers
// D3DXERR_INVALIDDATA (and a null table); null arguments D3DERR_INVALIDCALL.
HRESULT D3DXGetShaderConstantTable(const DWORD* function, LPD3DXCONSTANTTABLE* table);

struct D3DXMACRO {
  const char* Name;
  const char* Definition;
};

enum D3DXINCLUDE_TYPE : DWORD { D3DXINC_LOCAL = 0, D3DXINC_SYSTEM = 1 };

class ID3DXInclude {
 public:
  virtual HRESULT Open(D3DXINCLUDE_TYPE type, const char* name, const void* parent, const void** data,
                       UINT* bytes) = 0;
  virtual HRESULT Close(const void* data) = 0;

 protected:
  ~ID3DXInclude() = default;
};
using LPD3DXINCLUDE = ID3DXInclude*;

// Compile flags. Matrix packing, skipping optimisation or validation and
// partial precision change the code; the others are accepted (neither model
// has flow control, so it is always avoided).
#define D3DXSHADER_DEBUG 0x00000001u
#define D3DXSHADER_SKIPVALIDATION 0x00000002u
#define D3DXSHADER_SKIPOPTIMIZATION 0x00000004u
#define D3DXSHADER_PACKMATRIX_ROWMAJOR 0x00000008u
#define D3DXSHADER_PACKMATRIX_COLUMNMAJOR 0x00000010u
#define D3DXSHADER_PARTIALPRECISION 0x00000020u
#define D3DXSHADER_FORCE_VS_SOFTWARE_NOOPT 0x00000040u
#define D3DXSHADER_FORCE_PS_SOFTWARE_NOOPT 0x00000080u
#define D3DXSHADER_NO_PRESHADER 0x00000100u
#define D3DXSHADER_AVOID_FLOW_CONTROL 0x00000200u
#define D3DXSHADER_PREFER_FLOW_CONTROL 0x00000400u
#define D3DXSHADER_ENABLE_BACKWARDS_COMPATIBILITY 0x00001000u
#define D3DXSHADER_IEEE_STRICTNESS 0x00002000u
#define D3DXSHADER_OPTIMIZATION_LEVEL0 0x00004000u
#define D3DXSHADER_OPTIMIZATION_LEVEL1 0x00000000u
#define D3DXSHADER_OPTIMIZATION_LEVEL2 0x0000C000u
#define D3DXSHADER_OPTIMIZATION_LEVEL3 0x00008000u

// HLSL for vs_1_1 and ps_2_0 into a Direct3D 9 token stream with its
// constant table. On failure E_FAIL (D3DERR_INVALIDCALL for missing
// arguments) with *error_messages holding one "FILE(LINE,COL): error XNNNN:
// text" line per error; warnings may be there on success too. *shader and
// *constant_table are null on failure. Any of the three out pointers may be
// null. #include goes through `include`; without one it is an error.
HRESULT D3DXCompileShaderFromFileA(const char* source_file, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                                   const char* function_name, const char* profile, DWORD flags,
                                   LPD3DXBUFFER* shader, LPD3DXBUFFER* error_messages,
                                   LPD3DXCONSTANTTABLE* constant_table);
// The same for a source in memory (`length` bytes, no terminator needed).
HRESULT D3DXCompileShader(const char* source, UINT length, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                          const char* function_name, const char* profile, DWORD flags, LPD3DXBUFFER* shader,
                          LPD3DXBUFFER* error_messages, LPD3DXCONSTANTTABLE* constant_table);

// Test seam: while set, D3DXCompileShaderFromFileA hands every call to the
// hook instead (null restores the built-in answer).
using D3DXCompileShaderHook = HRESULT (*)(const char* source_file, const D3DXMACRO* defines,
                                          LPD3DXINCLUDE include, const char* function_name, const char* profile,
                                          DWORD flags, LPD3DXBUFFER* shader, LPD3DXBUFFER* error_messages,
                                          LPD3DXCONSTANTTABLE* constant_table);
void d3dx_set_compile_shader_hook(D3DXCompileShaderHook hook);

// ---------------------------------------------------------------------------
// Textures from image files.

// The texture's sides: D3DX_DEFAULT or 0 gives the image's side rounded up
// to a power of two, D3DX_DEFAULT_NONPOW2 and D3DX_FROM_FILE the image's own
// side, anything else that size; each is clamped to the device's maximum.
// Mip levels: 0 or D3DX_DEFAULT a full chain, D3DX_FROM_FILE the file's own
// count, else that many (at most a full chain). Format: D3DFMT_UNKNOWN or
// D3DFMT_FROM_FILE takes the image's; another uncompressed or DXT format
// converts to it. Filter and mip filter: D3DX_FILTER_NONE, POINT, or LINEAR
// (TRIANGLE and BOX, and D3DX_DEFAULT, filter linearly too). A non-zero
// colour key turns the pixels of exactly that ARGB colour transparent black.
// The palette is not used (no palette formats are made).
HRESULT D3DXCreateTextureFromFileExA(IDirect3DDevice9* device, const char* source_file, UINT width, UINT height,
                                     UINT mip_levels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                     DWORD mip_filter, D3DCOLOR color_key, D3DXIMAGE_INFO* source_info,
                                     PALETTEENTRY* palette, IDirect3DTexture9** texture);

HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9* device, const void* source_data,
                                            UINT source_data_size, UINT width, UINT height, UINT mip_levels,
                                            DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                            DWORD mip_filter, D3DCOLOR color_key, D3DXIMAGE_INFO* source_info,
                                            PALETTEENTRY* palette, IDirect3DTexture9** texture);

// ---------------------------------------------------------------------------
// Fonts.
#ifndef DT_TOP
#define DT_TOP 0x00000000u
#define DT_LEFT 0x00000000u
#define DT_CENTER 0x00000001u
#define DT_RIGHT 0x00000002u
#define DT_VCENTER 0x00000004u
#define DT_BOTTOM 0x00000008u
#define DT_WORDBREAK 0x00000010u
#define DT_SINGLELINE 0x00000020u
#define DT_EXPANDTABS 0x00000040u
#define DT_NOCLIP 0x00000100u
#define DT_CALCRECT 0x00000400u
#define DT_NOPREFIX 0x00000800u
#endif

#ifndef FW_NORMAL
#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900
#endif

#ifndef SHIFTJIS_CHARSET
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define SHIFTJIS_CHARSET 128
#endif

#ifndef OUT_DEFAULT_PRECIS
#define OUT_DEFAULT_PRECIS 0
#endif

#ifndef ANTIALIASED_QUALITY
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5
#endif

#ifndef DEFAULT_PITCH
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
#define FF_SCRIPT 0x40
#define FF_DECORATIVE 0x50
#endif

class ID3DXSprite;  // sprites are not offered; fonts draw without one
using LPD3DXSPRITE = ID3DXSprite*;

class ID3DXFont : public IUnknown {
 public:
  // Draws `text` (UTF-8; count -1 for a NUL-terminated text, else that many
  // bytes) into the rectangle of the device's current render target, or with
  // DT_CALCRECT only measures it into the rectangle. Line breaks start new
  // lines unless DT_SINGLELINE; DT_CENTER, DT_RIGHT, DT_VCENTER and DT_BOTTOM
  // align; without DT_NOCLIP the text is clipped to the rectangle. `color` is
  // ARGB; its alpha scales the glyph coverage. Answers the height of the
  // text in pixels, 0 on failure. The sprite must be null.
  virtual INT DrawTextA(LPD3DXSPRITE sprite, const char* text, INT count, RECT* rect, DWORD format,
                        D3DCOLOR color) = 0;
  virtual HRESULT OnLostDevice() = 0;
  virtual HRESULT OnResetDevice() = 0;
  virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;
};
using LPD3DXFONT = ID3DXFont*;

// height: cell height in pixels (negative: em height); width: average
// character width, 0 for the face's own; weight FW_*: 600 and more draw
// bold; mip_levels, output_precision and pitch_and_family are accepted and
// not needed; charset SHIFTJIS_CHARSET asks for Japanese coverage, which is
// preferred anyway; quality NONANTIALIASED_QUALITY draws without
// anti-aliasing. face_name is UTF-8 (a name that is not valid UTF-8 is read
// as code page 932); null or empty takes the default face. Fails with
// D3DERR_INVALIDCALL for a null device or out pointer or a zero height, and
// D3DERR_NOTAVAILABLE when no face can be found.
HRESULT D3DXCreateFontA(IDirect3DDevice9* device, INT height, UINT width, UINT weight, UINT mip_levels,
                        BOOL italic, DWORD charset, DWORD output_precision, DWORD quality, DWORD pitch_and_family,
                        const char* face_name, LPD3DXFONT* font);
