// Constant tables read from hand-built CTAB data: descriptions and handles,
// every Set's conversion into register writes, and data that does not read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compat/d3dx9/constant_table.h"
#include "compat/d3dx9/d3dx9.h"
#include "support/ctab_builder.h"
#include "support/shader_fakes.h"

namespace {

using ctab::ConstantSpec;

// One register write the device received.
struct Write {
  char kind;    // 'F', 'I' or 'B'
  bool vertex;  // vertex or pixel side
  UINT start;
  UINT count;
  std::vector<uint32_t> words;  // 4 a register (1 for bools)

  // Compares the raw words, so floats are equal only when their bits are: a register holding -0.0f
  // differs from one holding 0.0f. The start, the count and the side must match too.
  bool operator==(const Write&) const = default;
};

// Google Test finds this through argument-dependent lookup and prints both lists of writes when a
// comparison fails. Words are shown as floats for 'F' and as signed integers otherwise, so
// 0xFFFFFFFE in an 'I' write reads as -2.
std::ostream& operator<<(std::ostream& os, const Write& w) {
  os << (w.vertex ? "vs " : "ps ") << w.kind << "(" << w.start << ", " << w.count << ") {";
  for (size_t i = 0; i < w.words.size(); ++i) {
    float f;
    std::memcpy(&f, &w.words[i], 4);
    os << (i ? ", " : "") << (w.kind == 'F' ? std::to_string(f) : std::to_string(int32_t(w.words[i])));
  }
  return os << "}";
}

// Overrides the six constant setters and funnels them all into add(), which keeps a copy of what
// arrived. The setters differ in kind, side and words per register: four for float and int
// registers, one for bools.
class ConstantDevice : public shader_test::FakeShaderDevice {
 public:
  HRESULT SetVertexShaderConstantF(UINT s, const float* d, UINT n) override {
    return add('F', true, s, d, n, 4);
  }
  HRESULT SetVertexShaderConstantI(UINT s, const int* d, UINT n) override {
    return add('I', true, s, d, n, 4);
  }
  HRESULT SetVertexShaderConstantB(UINT s, const BOOL* d, UINT n) override {
    return add('B', true, s, d, n, 1);
  }
  HRESULT SetPixelShaderConstantF(UINT s, const float* d, UINT n) override {
    return add('F', false, s, d, n, 4);
  }
  HRESULT SetPixelShaderConstantI(UINT s, const int* d, UINT n) override {
    return add('I', false, s, d, n, 4);
  }
  HRESULT SetPixelShaderConstantB(UINT s, const BOOL* d, UINT n) override {
    return add('B', false, s, d, n, 1);
  }

  // In call order, one entry per call. A Set that split its registers over two calls would
  // therefore not match a single expected write, even with the same values.
  std::vector<Write> writes;

 private:
  // Copies the data at once, because the caller's buffer may be a temporary that is gone by the
  // time the test compares. It reads exactly count * per words, so three 'F' registers take 12
  // words or 48 bytes. It reports success on every call, so failures seen by a test come from the
  // table.
  HRESULT add(char kind, bool vertex, UINT start, const void* data, UINT count, UINT per) {
    Write w{kind, vertex, start, count, std::vector<uint32_t>(size_t{count} * per)};
    std::memcpy(w.words.data(), data, w.words.size() * 4);
    writes.push_back(std::move(w));
    return D3D_OK;
  }
};

// The bit pattern of a float, not its value converted to an integer: fw(1.0f) is 0x3F800000.
// memcpy avoids reading a float through an integer pointer.
uint32_t fw(float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

// Float register words.
std::vector<uint32_t> F(std::initializer_list<float> values) {
  std::vector<uint32_t> out;
  for (float f : values) out.push_back(fw(f));
  return out;
}

// A matrix whose element (r, c) is 10 r + c + 1, so every position shows.
D3DXMATRIX numbered(float offset = 0) {
  // Row 2, column 1 holds 10 * 2 + 1 + 1 = 22, and 122 with an offset of 100. Values run from 1 to
  // 34, so offsets 100 apart give matrices with no element in common.
  D3DXMATRIX m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = 10.0f * r + c + 1 + offset;
  return m;
}

// Owns one reference to a table made from the given constants and releases it at the end of the
// scope. Copying a Table would release the same reference twice, so keep it as a local. The high
// word of the version picks the side the table writes to: 0xFFFE is a vertex shader, 0xFFFF a
// pixel shader.
struct Table {
  explicit Table(const std::vector<ConstantSpec>& constants, DWORD version = 0xFFFE0101) {
    // These bytes die with the constructor, so everything the tests ask later has to come from
    // data the table keeps itself.
    const std::vector<uint8_t> bytes = ctab::table_bytes(constants, version);
    // EXPECT rather than ASSERT, since a fatal assertion returns and cannot be used in a
    // constructor. On failure the pointer stays null, which the destructor allows for.
    EXPECT_EQ(d3dx_constant_table_create(bytes.data(), bytes.size(), &table), D3D_OK);
  }
  ~Table() {
    if (table) table->Release();
  }
  ID3DXConstantTable* operator->() const { return table; }
  ID3DXConstantTable* table = nullptr;
};

// The constants of the description and lookup tests: a vector, the
// engine's two matrix shapes, a trimmed palette, a sampler and an array of
// structs.
std::vector<ConstantSpec> sample_constants() {
  // The tests use these by position as well as by name, so keep the order. The palette m3 declares
  // 26 matrices of three registers, 78 in all, but is given only 6. Each L element takes two
  // registers: pos at 20 and col at 21, then pos at 22 and col at 23.
  return {
      {"v", D3DXRS_FLOAT4, 2, 1, ctab::vector(4), {}},
      {"m1", D3DXRS_FLOAT4, 4, 4, ctab::matrix(4, 4), {}},
      {"m3", D3DXRS_FLOAT4, 8, 6, ctab::matrix(4, 3, false, 26), {}},
      {"tex", D3DXRS_SAMPLER, 1, 1, ctab::sampler(), {}},
      {"L",
       D3DXRS_FLOAT4,
       20,
       4,
       ctab::structure({{"pos", ctab::vector(3)}, {"col", ctab::vector(4)}}, 2),
       {}},
  };
}

// n goes in as the room available, one description, and comes out as the number found. If the call
// fails, the test is marked failed and the caller gets a zeroed description instead of stray
// values.
D3DXCONSTANT_DESC desc_of(ID3DXConstantTable* t, D3DXHANDLE h) {
  D3DXCONSTANT_DESC d{};
  UINT n = 1;
  EXPECT_EQ(t->GetConstantDesc(h, &d, &n), D3D_OK);
  EXPECT_EQ(n, 1u);
  return d;
}

TEST(ConstantTable, DescribesTheTableAndEachConstant) {
  Table t(sample_constants());
  D3DXCONSTANTTABLE_DESC td{};
  ASSERT_EQ(t->GetDesc(&td), D3D_OK);
  EXPECT_STREQ(td.Creator, "test builder");
  EXPECT_EQ(td.Version, 0xFFFE0101u);
  EXPECT_EQ(td.Constants, 5u);
  // Indices run from 0 to 4, so 5 is the first one past the end.
  EXPECT_EQ(t->GetConstant(nullptr, 5), nullptr);

  const D3DXCONSTANT_DESC m3 = desc_of(t.table, t->GetConstant(nullptr, 2));
  EXPECT_STREQ(m3.Name, "m3");
  EXPECT_EQ(m3.RegisterSet, D3DXRS_FLOAT4);
  EXPECT_EQ(m3.RegisterIndex, 8u);
  // The registers really assigned, not the 78 that 26 matrices would fill.
  EXPECT_EQ(m3.RegisterCount, 6u);
  EXPECT_EQ(m3.Class, D3DXPC_MATRIX_COLUMNS);
  EXPECT_EQ(m3.Type, D3DXPT_FLOAT);
  EXPECT_EQ(m3.Rows, 4u);
  EXPECT_EQ(m3.Columns, 3u);
  EXPECT_EQ(m3.Elements, 26u);
  // Bytes follows the declared type, not the registers: 4 * 3 floats are 48 bytes, times 26
  // elements.
  EXPECT_EQ(m3.Bytes, 26u * 48);
  EXPECT_EQ(m3.DefaultValue, nullptr);

  const D3DXCONSTANT_DESC l = desc_of(t.table, t->GetConstantByName(nullptr, "L"));
  EXPECT_EQ(l.Class, D3DXPC_STRUCT);
  EXPECT_EQ(l.StructMembers, 2u);
  // One element is packed as 3 + 4 floats, or 28 bytes, without the padding that pos has in its
  // register.
  EXPECT_EQ(l.Bytes, 2u * 28);

  // The count alone, without room for a description.
  UINT n = 0;
  EXPECT_EQ(t->GetConstantDesc(t->GetConstant(nullptr, 0), nullptr, &n), D3D_OK);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(t->GetConstantDesc(nullptr, nullptr, &n), D3DERR_INVALIDCALL);

  EXPECT_EQ(t->GetSamplerIndex(t->GetConstantByName(nullptr, "tex")), 1u);
  // A constant outside the sampler set has no sampler index; the answer is -1 as an unsigned
  // number, so it cannot be mistaken for sampler 0.
  EXPECT_EQ(t->GetSamplerIndex(t->GetConstantByName(nullptr, "v")), UINT(-1));

  // The buffer is the CTAB data itself.
  const std::vector<uint8_t> bytes = ctab::table_bytes(sample_constants());
  // Must be an ASSERT: the comparison below reads bytes.size() bytes from the table's buffer,
  // which would overrun a shorter one.
  ASSERT_EQ(t->GetBufferSize(), bytes.size());
  EXPECT_EQ(std::memcmp(t->GetBufferPointer(), bytes.data(), bytes.size()), 0);
}

TEST(ConstantTable, FindsElementsAndMembersByPath) {
  Table t(sample_constants());
  const D3DXHANDLE m3 = t->GetConstantByName(nullptr, "m3");
  ASSERT_NE(m3, nullptr);
  const D3DXHANDLE m3_1 = t->GetConstantElement(m3, 1);
  ASSERT_NE(m3_1, nullptr);
  // Compares the pointers, not text. Callers may hold on to a handle, so the index route and the
  // path route have to lead to the same one.
  EXPECT_EQ(t->GetConstantByName(nullptr, "m3[1]"), m3_1);  // one handle per element
  const D3DXCONSTANT_DESC e1 = desc_of(t.table, m3_1);
  EXPECT_STREQ(e1.Name, "m3");
  EXPECT_EQ(e1.Elements, 1u);
  // Element 1 starts one matrix further on: 8 + 1 * 3 = 11.
  EXPECT_EQ(e1.RegisterIndex, 11u);
  EXPECT_EQ(e1.RegisterCount, 3u);
  // The code reads two matrices of the palette: the third is cut off.
  EXPECT_EQ(desc_of(t.table, t->GetConstantElement(m3, 2)).RegisterCount, 0u);
  // Elements 2 to 25 have handles though no registers are left for them; only an index past the
  // declared count gives null.
  EXPECT_EQ(t->GetConstantElement(m3, 26), nullptr);
  // A non-array is its own element 0.
  const D3DXHANDLE v = t->GetConstantByName(nullptr, "v");
  EXPECT_EQ(t->GetConstantElement(v, 0), v);
  EXPECT_EQ(t->GetConstantElement(v, 1), nullptr);

  const D3DXHANDLE col = t->GetConstantByName(nullptr, "L[1].col");
  ASSERT_NE(col, nullptr);
  const D3DXCONSTANT_DESC c = desc_of(t.table, col);
  EXPECT_STREQ(c.Name, "col");
  // L starts at 20, element 1 skips two registers, and col follows pos by one: 20 + 2 + 1 = 23.
  EXPECT_EQ(c.RegisterIndex, 23u);
  EXPECT_EQ(c.RegisterCount, 1u);
  EXPECT_EQ(c.Columns, 4u);
  const D3DXHANDLE l1 = t->GetConstantByName(nullptr, "L[1]");
  // With a parent handle the name is looked up among that element's members, and so is the index
  // in the next call. Both must reach the handle the full path gave.
  EXPECT_EQ(t->GetConstantByName(l1, "col"), col);
  EXPECT_EQ(t->GetConstant(l1, 1), col);
  EXPECT_EQ(t->GetConstant(l1, 2), nullptr);

  // Covers an unknown or empty name, brackets left open or holding no number, a member of
  // something that is not a struct, an array member without an index (L.pos), indices past the
  // end, a missing member name, a missing dot, an index too large for 32 bits, and an index with
  // no name before it.
  for (const char* bad : {"nope", "", "v[", "v[0", "v[x]", "v.x", "L.pos", "L[2].pos", "m3[26]", "L[1].",
                          "L[1]col", "m3[99999999999]", "[0]"})
    EXPECT_EQ(t->GetConstantByName(nullptr, bad), nullptr) << bad;
  EXPECT_EQ(t->GetConstantByName(nullptr, nullptr), nullptr);
}

// A row of the conversion table: one constant, one Set, the writes.
struct Conversion {
  const char* what;
  ConstantSpec constant;
  // Receives the table, the device and the handle of the row's constant, and returns what the Set
  // returned. Rows that look up an element or pass a name ignore the handle.
  std::function<HRESULT(ID3DXConstantTable*, IDirect3DDevice9*, D3DXHANDLE)> set;
  std::vector<Write> writes;
  // Comes last and has a default so that rows for the vertex side can leave it out.
  DWORD version = 0xFFFE0101;
};

// Expected float write on the vertex side, the form nearly every row needs.
Write VF(UINT start, UINT count, std::vector<uint32_t> words) {
  return {'F', true, start, count, std::move(words)};
}

TEST(ConstantTable, ConvertsEverySetIntoRegisterWrites) {
  const D3DXMATRIX m = numbered();
  const D3DXMATRIX pal[3] = {numbered(0), numbered(100), numbered(200)};
  const D3DXMATRIX* pal_ptrs[3] = {&pal[0], &pal[1], &pal[2]};
  const D3DXVECTOR4 vecs[5] = {
      {1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}, {17, 18, 19, 20}};
  // Four more than the 26 elements of the palette, to show that the surplus is dropped.
  std::vector<D3DXMATRIX> many(30, numbered());
  // Column c of the numbered matrix, and its row r.
  auto col = [](const D3DXMATRIX& a, int c, int rows = 4) {
    // Yields a whole register, with zeros for the rows the type does not have: col(m, 1, 3) is {2,
    // 12, 22, 0}.
    std::vector<uint32_t> w;
    for (int r = 0; r < 4; ++r) w.push_back(fw(r < rows ? a.m[r][c] : 0));
    return w;
  };
  auto row = [](const D3DXMATRIX& a, int r, int cols = 4) {
    // The same for a row: row(m, 2, 3) is {21, 22, 23, 0}.
    std::vector<uint32_t> w;
    for (int c = 0; c < 4; ++c) w.push_back(fw(c < cols ? a.m[r][c] : 0));
    return w;
  };
  auto cat = [](std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> w;
    for (const auto& p : parts) w.insert(w.end(), p.begin(), p.end());
    return w;
  };
  std::vector<uint32_t> palette30;
  // Three columns for each of 26 matrices, so 78 registers or 312 words.
  for (int e = 0; e < 26; ++e) palette30 = cat({palette30, col(m, 0), col(m, 1), col(m, 2)});

  // Each constant reads name, register set, first register, register count, type. A type stored by
  // columns takes one register per column, so a float4x3 needs three; stored row_major it takes
  // one per row, so four. The register count caps the write: the trimmed palette has 4 registers,
  // so it gets the three columns of pal[0] and the first of pal[1], and pal[2] is ignored. Giving
  // fewer elements shortens the write instead: 2 matrices out of 26 write 6 registers, not 78. The
  // [&] lambdas refer to locals above, so the rows must run inside this test.
  const std::
      vector<Conversion>
          table =
              {
                  {"float from SetFloat",
                   {"f", D3DXRS_FLOAT4, 3, 1, ctab::scalar()},
                   [](auto t, auto d, auto h) { return t->SetFloat(d, h, 2.5f); },
                   {VF(3, 1, F({2.5f, 0, 0, 0}))}},
                  {"float3 from SetVector",
                   {"v", D3DXRS_FLOAT4, 0, 1, ctab::vector(3)},
                   [&](auto t, auto d, auto h) { return t->SetVector(d, h, &vecs[0]); },
                   {VF(0, 1, F({1, 2, 3, 0}))}},
                  {"float from SetVector takes x",
                   {"f", D3DXRS_FLOAT4, 7, 1, ctab::scalar()},
                   [&](auto t, auto d, auto h) { return t->SetVector(d, h, &vecs[1]); },
                   {VF(7, 1, F({5, 0, 0, 0}))}},
                  {"float4x4 by columns",
                   {"m", D3DXRS_FLOAT4, 4, 4, ctab::matrix(4, 4)},
                   [&](auto t, auto d, auto h) { return t->SetMatrix(d, h, &m); },
                   {VF(4, 4, cat({col(m, 0), col(m, 1), col(m, 2), col(m, 3)}))}},
                  {"float4x4 row_major",
                   {"m", D3DXRS_FLOAT4, 4, 4, ctab::matrix(4, 4, true)},
                   [&](auto t, auto d, auto h) { return t->SetMatrix(d, h, &m); },
                   {VF(4, 4, cat({row(m, 0), row(m, 1), row(m, 2), row(m, 3)}))}},
                  {"float4x3 takes three registers",
                   {"m", D3DXRS_FLOAT4, 0, 3, ctab::matrix(4, 3)},
                   [&](auto t, auto d, auto h) { return t->SetMatrix(d, h, &m); },
                   {VF(0, 3, cat({col(m, 0), col(m, 1), col(m, 2)}))}},
                  {"row_major float4x3 takes four",
                   {"m", D3DXRS_FLOAT4, 0, 4, ctab::matrix(4, 3, true)},
                   [&](auto t, auto d, auto h) { return t->SetMatrix(d, h, &m); },
                   {VF(0, 4, cat({row(m, 0, 3), row(m, 1, 3), row(m, 2, 3), row(m, 3, 3)}))}},
                  {"float3x4 by columns",
                   {"m", D3DXRS_FLOAT4, 0, 4, ctab::matrix(3, 4)},
                   [&](auto t, auto d, auto h) { return t->SetMatrix(d, h, &m); },
                   {VF(0, 4, cat({col(m, 0, 3), col(m, 1, 3), col(m, 2, 3), col(m, 3, 3)}))}},
                  {"transpose by columns gives the rows",
                   {"m", D3DXRS_FLOAT4, 0, 4, ctab::matrix(4, 4)},
                   [&](auto t, auto d, auto h) { return t->SetMatrixTranspose(d, h, &m); },
                   {VF(0, 4, cat({row(m, 0), row(m, 1), row(m, 2), row(m, 3)}))}},
                  {"trimmed matrix writes what the code reads",
                   {"m", D3DXRS_FLOAT4, 0, 2, ctab::matrix(4, 4)},
                   [&](auto t, auto d, auto h) { return t->SetMatrix(d, h, &m); },
                   {VF(0, 2, cat({col(m, 0), col(m, 1)}))}},
                  {"palette set with fewer matrices",
                   {"m3", D3DXRS_FLOAT4, 10, 78, ctab::matrix(4, 3, false, 26)},
                   [&](auto t, auto d, auto h) { return t->SetMatrixArray(d, h, pal, 2); },
                   {VF(10, 6,
                       cat({col(pal[0], 0), col(pal[0], 1), col(pal[0], 2), col(pal[1], 0), col(pal[1], 1),
                            col(pal[1], 2)}))}},
                  {"palette set with more matrices",
                   {"m3", D3DXRS_FLOAT4, 10, 78, ctab::matrix(4, 3, false, 26)},
                   [&](auto t, auto d, auto h) { return t->SetMatrixArray(d, h, many.data(), 30); },
                   {VF(10, 78, palette30)}},
                  {"trimmed palette",
                   {"m3", D3DXRS_FLOAT4, 10, 4, ctab::matrix(4, 3, false, 26)},
                   [&](auto t, auto d, auto h) { return t->SetMatrixArray(d, h, pal, 3); },
                   {VF(10, 4, cat({col(pal[0], 0), col(pal[0], 1), col(pal[0], 2), col(pal[1], 0)}))}},
                  {"pointer array",
                   {"m3", D3DXRS_FLOAT4, 0, 6, ctab::matrix(4, 3, false, 2)},
                   [&](auto t, auto d, auto h) { return t->SetMatrixPointerArray(d, h, pal_ptrs + 1, 2); },
                   {VF(0, 6,
                       cat({col(pal[1], 0), col(pal[1], 1), col(pal[1], 2), col(pal[2], 0), col(pal[2], 1),
                            col(pal[2], 2)}))}},
                  {"transpose array",
                   {"m", D3DXRS_FLOAT4, 0, 4, ctab::matrix(2, 2, false, 2)},
                   [&](auto t, auto d, auto h) { return t->SetMatrixTransposeArray(d, h, pal, 2); },
                   {VF(0, 4,
                       cat({row(pal[0], 0, 2), row(pal[0], 1, 2), row(pal[1], 0, 2), row(pal[1], 1, 2)}))}},
                  {"transpose pointer array",
                   {"m", D3DXRS_FLOAT4, 0, 2, ctab::matrix(2, 2, true, 1)},
                   [&](auto t, auto d, auto h) {
                     // row_major alone would put rows in the registers; the transpose swaps them
                     // back to columns. Starting at the third pointer leaves pal[2], so the first
                     // register holds 201, 211, 0, 0.
                     return t->SetMatrixTransposePointerArray(d, h, pal_ptrs + 2, 1);
                   },
                   {VF(0, 2, cat({col(pal[2], 0, 2), col(pal[2], 1, 2)}))}},
                  {"int kept in a float register",
                   {"i", D3DXRS_FLOAT4, 9, 1, ctab::scalar(D3DXPT_INT)},
                   [](auto t, auto d, auto h) { return t->SetInt(d, h, 3); },
                   {VF(9, 1, F({3, 0, 0, 0}))}},
                  {"float into an int truncates",
                   {"i", D3DXRS_FLOAT4, 9, 1, ctab::vector(2, D3DXPT_INT)},
                   [](auto t, auto d, auto h) {
                     // The negative value tells truncation from rounding down: -2.75 must become
                     // -2, not -3. The register still holds floats, 2.0 and -2.0.
                     const float f[2] = {2.75f, -2.75f};
                     return t->SetFloatArray(d, h, f, 2);
                   },
                   {VF(9, 1, F({2, -2, 0, 0}))}},
                  {"bool kept in a float register",
                   {"b", D3DXRS_FLOAT4, 1, 1, ctab::scalar(D3DXPT_BOOL)},
                   [](auto t, auto d, auto h) { return t->SetBool(d, h, 7); },
                   {VF(1, 1, F({1, 0, 0, 0}))}},
                  {"int into a float",
                   {"f", D3DXRS_FLOAT4, 0, 1, ctab::vector(4)},
                   [](auto t, auto d, auto h) {
                     // Three numbers for a four-component vector: the register is still written
                     // whole, with 0 in the last component.
                     const INT i[3] = {-4, 0, 9};
                     return t->SetIntArray(d, h, i, 3);
                   },
                   {VF(0, 1, F({-4, 0, 9, 0}))}},
                  {"int4 registers",
                   {"i", D3DXRS_INT4, 2, 1, ctab::vector(4, D3DXPT_INT)},
                   [](auto t, auto d, auto h) {
                     // Integer registers take the numbers unconverted, so -2 arrives as the word
                     // 0xFFFFFFFE and not as float bits.
                     const INT i[4] = {1, -2, 3, 4};
                     return t->SetIntArray(d, h, i, 4);
                   },
                   {{'I', true, 2, 1, {1, uint32_t(-2), 3, 4}}}},
                  {"bool registers",
                   {"b", D3DXRS_BOOL, 3, 3, ctab::scalar(D3DXPT_BOOL, 3)},
                   [](auto t, auto d, auto h) {
                     // Anything other than zero counts as true. 0.5f catches a conversion that
                     // goes through int first, which would turn it into 0.
                     const float f[3] = {0.5f, 0.0f, -1.0f};
                     return t->SetFloatArray(d, h, f, 3);
                   },
                   {{'B', true, 3, 3, {1, 0, 1}}}},
                  {"float array over vectors",
                   {"v", D3DXRS_FLOAT4, 0, 3, ctab::vector(4, D3DXPT_FLOAT, 3)},
                   [](auto t, auto d, auto h) {
                     // Six floats fill register 0 and half of register 1, whose rest becomes zero.
                     // Register 2 gets no data and is left out of the write, hence a count of 2
                     // out of 3.
                     const float f[6] = {1, 2, 3, 4, 5, 6};
                     return t->SetFloatArray(d, h, f, 6);
                   },
                   {VF(0, 2, F({1, 2, 3, 4, 5, 6, 0, 0}))}},
                  {"floats past the constant ignored",
                   {"v", D3DXRS_FLOAT4, 0, 2, ctab::vector(2, D3DXPT_FLOAT, 2)},
                   [](auto t, auto d, auto h) {
                     // Each float2 element starts its own register, so the third float goes to the
                     // x of register 1, not the z of register 0. Two elements hold four floats; 5,
                     // 6 and 7 have no place.
                     const float f[7] = {1, 2, 3, 4, 5, 6, 7};
                     return t->SetFloatArray(d, h, f, 7);
                   },
                   {VF(0, 2, F({1, 2, 0, 0, 3, 4, 0, 0}))}},
                  {"float array over a matrix, row by row",
                   {"m", D3DXRS_FLOAT4, 0, 2, ctab::matrix(2, 2)},
                   [](auto t, auto d, auto h) {
                     // The floats are read as rows, {1, 2} and {3, 4}, but the matrix is stored by
                     // columns, so the registers start with 1, 3 and 2, 4.
                     const float f[4] = {1, 2, 3, 4};
                     return t->SetFloatArray(d, h, f, 4);
                   },
                   {VF(0, 2, F({1, 3, 0, 0, 2, 4, 0, 0}))}},
                  {"vector array set with fewer",
                   {"va", D3DXRS_FLOAT4, 5, 3, ctab::vector(4, D3DXPT_FLOAT, 3)},
                   [&](auto t, auto d, auto h) { return t->SetVectorArray(d, h, vecs, 2); },
                   {VF(5, 2, F({1, 2, 3, 4, 5, 6, 7, 8}))}},
                  {"vector array set with more",
                   {"va", D3DXRS_FLOAT4, 5, 3, ctab::vector(3, D3DXPT_FLOAT, 3)},
                   [&](auto t, auto d, auto h) { return t->SetVectorArray(d, h, vecs, 5); },
                   {VF(5, 3, F({1, 2, 3, 0, 5, 6, 7, 0, 9, 10, 11, 0}))}},
                  {"element handle",
                   {"va", D3DXRS_FLOAT4, 5, 3, ctab::vector(4, D3DXPT_FLOAT, 3)},
                   [&](auto t, auto d, auto) {
                     // An element handle moves the start: 5 + 2 = 7, and one register is written,
                     // not the whole array.
                     return t->SetVector(d, t->GetConstantByName(nullptr, "va[2]"), &vecs[4]);
                   },
                   {VF(7, 1, F({17, 18, 19, 20}))}},
                  {"a name as the handle",
                   {"va", D3DXRS_FLOAT4, 5, 3, ctab::vector(4, D3DXPT_FLOAT, 3)},
                   [&](auto t, auto d, auto) { return t->SetVector(d, "va[1]", &vecs[3]); },
                   {VF(6, 1, F({13, 14, 15, 16}))}},
                  {"struct by value, each member in its type",
                   {"s", D3DXRS_FLOAT4, 12, 3,
                    ctab::structure(
                        {{"p", ctab::vector(3)}, {"n", ctab::scalar(D3DXPT_INT)}, {"k", ctab::vector(2)}})},
                   [](auto t, auto d, auto h) {
                     // The input is packed with no padding: p takes words 0 to 2, n word 3, k word
                     // 4. Each member then starts a register of its own, 12, 13 and 14. The 4 is
                     // an integer in the data and becomes 4.0f in the register. The struct would
                     // need six words; the fifth is the last given, so k's second component
                     // becomes zero.
                     uint32_t data[5] = {fw(1), fw(2), fw(3), 4u, fw(0.5f)};
                     return t->SetValue(d, h, data, sizeof data);
                   },
                   {VF(12, 3, F({1, 2, 3, 0, 4, 0, 0, 0, 0.5f, 0, 0, 0}))}},
                  {"struct member",
                   {"L", D3DXRS_FLOAT4, 20, 4,
                    ctab::structure({{"pos", ctab::vector(3)}, {"col", ctab::vector(4)}}, 2)},
                   [&](auto t, auto d, auto) {
                     // Element 1 begins at 20 + 2 = 22 and pos is its first member. pos has three
                     // components, so the vector's w is dropped.
                     return t->SetVector(d, t->GetConstantByName(nullptr, "L[1].pos"), &vecs[0]);
                   },
                   {VF(22, 1, F({1, 2, 3, 0}))}},
                  {"pixel side",
                   {"c", D3DXRS_FLOAT4, 1, 1, ctab::vector(4)},
                   [&](auto t, auto d, auto h) { return t->SetVector(d, h, &vecs[2]); },
                   {{'F', false, 1, 1, F({9, 10, 11, 12})}},
                   0xFFFF0200},
                  {"nothing given writes nothing",
                   {"v", D3DXRS_FLOAT4, 0, 3, ctab::vector(4, D3DXPT_FLOAT, 3)},
                   [&](auto t, auto d, auto h) { return t->SetVectorArray(d, h, vecs, 0); },
                   {}},
              };

  for (const Conversion& c : table) {
    SCOPED_TRACE(c.what);
    // A new table and a new device for each row, so no write carries over into the next
    // comparison.
    Table t({c.constant}, c.version);
    ASSERT_NE(t.table, nullptr);
    ConstantDevice device;
    // Every row expects success, including the one that gives no elements and writes nothing.
    EXPECT_EQ(c.set(t.table, &device, t->GetConstant(nullptr, 0)), D3D_OK);
    EXPECT_EQ(device.writes, c.writes);
  }
}

TEST(ConstantTable, RefusesSetsTheConstantCannotTake) {
  // Constants are named directly in the calls below, as a name is accepted where a handle is. The
  // struct s holds one float4 and would fit a vector, yet SetVector must still refuse it.
  Table t({{"v", D3DXRS_FLOAT4, 0, 1, ctab::vector(4)},
           {"m", D3DXRS_FLOAT4, 1, 4, ctab::matrix(4, 4)},
           {"tex", D3DXRS_SAMPLER, 0, 1, ctab::sampler()},
           {"s", D3DXRS_FLOAT4, 5, 1, ctab::structure({{"a", ctab::vector(4)}})}});
  // One device serves all the calls; the check that it stayed empty at the end shows that none of
  // them wrote before refusing.
  ConstantDevice device;
  const D3DXMATRIX m = numbered();
  const D3DXVECTOR4 v{1, 2, 3, 4};
  const float f = 1;
  EXPECT_EQ(t->SetMatrix(&device, "v", &m), D3DERR_INVALIDCALL);
  EXPECT_EQ(t->SetVector(&device, "m", &v), D3DERR_INVALIDCALL);
  EXPECT_EQ(t->SetVector(&device, "s", &v), D3DERR_INVALIDCALL);
  EXPECT_EQ(t->SetFloat(&device, "tex", f), D3DERR_INVALIDCALL);
  EXPECT_EQ(t->SetValue(&device, "tex", &f, 4), D3DERR_INVALIDCALL);
  EXPECT_EQ(t->SetFloat(&device, "absent", f), D3DERR_INVALIDCALL);
  EXPECT_EQ(t->SetFloat(nullptr, "v", f), D3DERR_INVALIDCALL);
  EXPECT_EQ(t->SetVectorArray(&device, "v", nullptr, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(t->SetMatrixArray(&device, "m", nullptr, 1), D3DERR_INVALIDCALL);
  // The list itself is not null but its one entry is, so the entries have to be checked too.
  const D3DXMATRIX* none[1] = {nullptr};
  EXPECT_EQ(t->SetMatrixPointerArray(&device, "m", none, 1), D3DERR_INVALIDCALL);
  EXPECT_TRUE(device.writes.empty());
}

TEST(ConstantTable, SetDefaultsWritesTheInitialValues) {
  // The last field of a constant is its initial value: float bits for a, plain integers for i and
  // b. The one called none has no initial value and must be skipped, not written as zeros.
  Table t({{"a", D3DXRS_FLOAT4, 3, 2, ctab::vector(4, D3DXPT_FLOAT, 2),
            ctab::float_words({1, 2, 3, 4, 5, 6, 7, 8})},
           {"none", D3DXRS_FLOAT4, 0, 1, ctab::vector(4)},
           {"i", D3DXRS_INT4, 1, 1, ctab::vector(4, D3DXPT_INT), {7, 8, 9, 10}},
           {"b", D3DXRS_BOOL, 4, 2, ctab::scalar(D3DXPT_BOOL, 2), {1, 0}}},
          0xFFFF0200);
  ConstantDevice device;
  EXPECT_EQ(t->SetDefaults(&device), D3D_OK);
  // Writes come in the order of the table, not of the registers, one for each constant with an
  // initial value. The version names a pixel shader, so all land on that side.
  const std::vector<Write> want = {{'F', false, 3, 2, F({1, 2, 3, 4, 5, 6, 7, 8})},
                                   {'I', false, 1, 1, {7, 8, 9, 10}},
                                   {'B', false, 4, 2, {1, 0}}};
  EXPECT_EQ(device.writes, want);
  // An element's description points into the image.
  const D3DXCONSTANT_DESC e = desc_of(t.table, t->GetConstantByName(nullptr, "a[1]"));
  // Stops the test before the copy below would read through null.
  ASSERT_NE(e.DefaultValue, nullptr);
  float first;
  std::memcpy(&first, e.DefaultValue, 4);
  // Element 1 begins four floats into the array's values, at the 5.
  EXPECT_EQ(first, 5.0f);
}

// Offsets of the pieces of a one-constant table, as table_bytes lays it out.
constexpr size_t kInfo = sizeof(D3DXSHADER_CONSTANTTABLE);

// Overwrites sizeof(T) bytes at an offset, which must lie inside the data as nothing checks it.
// Name T at the call: a plain 4 is an int and would also overwrite the WORD that follows a WORD
// field.
template <class T>
void poke(std::vector<uint8_t>* bytes, size_t at, T value) {
  std::memcpy(bytes->data() + at, &value, sizeof value);
}

// Returns only the result; a table that was made is released at once. A failed read must also
// leave the out pointer null, which is checked here for each damaged copy.
HRESULT read(const std::vector<uint8_t>& bytes) {
  ID3DXConstantTable* t = nullptr;
  const HRESULT hr = d3dx_constant_table_create(bytes.data(), bytes.size(), &t);
  if (t) t->Release();
  if (FAILED(hr)) {
    EXPECT_EQ(t, nullptr);
  }
  return hr;
}

TEST(ConstantTable, RefusesDataThatDoesNotRead) {
  // A struct with two members and initial values, so that the header, a constant record, type
  // records, a member list, names and defaults are all present to be damaged.
  const std::vector<ConstantSpec> one = {{"s", D3DXRS_FLOAT4, 0, 2,
                                          ctab::structure({{"a", ctab::vector(4)}, {"b", ctab::scalar()}}),
                                          ctab::float_words({1, 2, 3, 4, 5, 6, 7, 8})}};
  const std::vector<uint8_t> good = ctab::table_bytes(one);
  // The undamaged data has to read first, or the refusals below would prove nothing.
  ASSERT_EQ(read(good), D3D_OK);

  // Every shorter piece of it leaves some record or string outside (the
  // last byte is the padding after the profile's name).
  for (size_t n = 1; n + 1 < good.size(); ++n) {
    const std::vector<uint8_t> cut(good.begin(), good.begin() + n);
    EXPECT_EQ(read(cut), D3DXERR_INVALIDDATA) << n << " bytes";
  }

  // The records are copied out because their offsets into a byte vector promise no alignment for a
  // cast. Offsets count from the start of the data.
  D3DXSHADER_CONSTANTINFO info;
  std::memcpy(&info, good.data() + kInfo, sizeof info);
  D3DXSHADER_TYPEINFO type;
  std::memcpy(&type, good.data() + info.TypeInfo, sizeof type);
  // Offset of the first member's record: its name offset comes first, its type offset 4 bytes
  // later.
  const size_t member0 = type.StructMemberInfo;

  struct Break {
    const char* what;
    std::function<void(std::vector<uint8_t>*)> edit;
  };
  // Each entry breaks one field of the good data. Offsets below kInfo fall in the header, kInfo
  // plus something in the constant's record, info.TypeInfo plus something in its type record.
  // Register set 4 and class 6 are the first values past their enums. A register count of 200 asks
  // for 200 * 16 = 3200 bytes of defaults. The huge constant count times the 20-byte record does
  // not fit in 32 bits, so the range check must not wrap. A struct listed as its own member would
  // send a recursive reader round without end.
  const std::vector<Break> breaks = {
      {"header size", [](auto b) { poke<DWORD>(b, 0, 20); }},
      {"not a shader version", [](auto b) { poke<DWORD>(b, 8, 0x01010101); }},
      {"creator outside", [&](auto b) { poke<DWORD>(b, 4, DWORD(good.size())); }},
      {"constant count past the data", [](auto b) { poke<DWORD>(b, 12, 0x10000000); }},
      {"constant records outside", [&](auto b) { poke<DWORD>(b, 16, DWORD(good.size() - 4)); }},
      {"name without its end",
       [&](auto b) {
         // The name now starts at the last byte, and the 'x' there leaves no terminator before the
         // data ends.
         poke<DWORD>(b, kInfo, DWORD(good.size() - 1));
         b->back() = 'x';
       }},
      {"register set", [](auto b) { poke<WORD>(b, kInfo + 4, 4); }},
      {"float constant in sampler registers", [](auto b) { poke<WORD>(b, kInfo + 4, D3DXRS_SAMPLER); }},
      {"type outside", [](auto b) { poke<DWORD>(b, kInfo + 12, 0xFFFFFFF0u); }},
      {"defaults past the end", [](auto b) { poke<WORD>(b, kInfo + 8, 200); }},
      {"class", [&](auto b) { poke<WORD>(b, info.TypeInfo, 6); }},
      {"struct without members", [&](auto b) { poke<WORD>(b, info.TypeInfo + 10, 0); }},
      {"member list outside", [&](auto b) { poke<WORD>(b, info.TypeInfo + 10, 0x7FFF); }},
      {"member is its own struct", [&](auto b) { poke<DWORD>(b, member0 + 4, info.TypeInfo); }},
      {"five rows",
       [&](auto b) {
         // Follows the first member's record to its type, a float4, whose row count sits at offset
         // 4. Five is more than a register matrix can have.
         D3DXSHADER_STRUCTMEMBERINFO m;
         std::memcpy(&m, b->data() + member0, sizeof m);
         poke<WORD>(b, m.TypeInfo + 4, 5);
       }},
      {"vector of two rows",
       [&](auto b) {
         // The row count itself is in range here; it is wrong only together with the class, since
         // a vector has one row.
         D3DXSHADER_STRUCTMEMBERINFO m;
         std::memcpy(&m, b->data() + member0, sizeof m);
         poke<WORD>(b, m.TypeInfo + 4, 2);
       }},
      {"string type as a number",
       [&](auto b) {
         // Offset 2 is the type. The class still says vector, but strings have no numeric
         // components to put in registers.
         D3DXSHADER_STRUCTMEMBERINFO m;
         std::memcpy(&m, b->data() + member0, sizeof m);
         poke<WORD>(b, m.TypeInfo + 2, D3DXPT_STRING);
       }},
  };
  for (const Break& br : breaks) {
    // Starts from the good data each time, so a refusal can only come from this one edit.
    std::vector<uint8_t> bytes = good;
    br.edit(&bytes);
    EXPECT_EQ(read(bytes), D3DXERR_INVALIDDATA) << br.what;
  }
  // A pointer that is not null beforehand, never followed, shows that the call itself sets it to
  // null even when it refuses its arguments.
  ID3DXConstantTable* t = reinterpret_cast<ID3DXConstantTable*>(1);
  EXPECT_EQ(d3dx_constant_table_create(nullptr, 0, &t), D3DERR_INVALIDCALL);
  EXPECT_EQ(t, nullptr);
}

TEST(ConstantTable, FoundInTheTokenStream) {
  const std::vector<uint8_t> bytes = ctab::table_bytes({{"v", D3DXRS_FLOAT4, 2, 1, ctab::vector(4)}});
  // The tokens in before go between the version token and the table. They test how the search
  // steps over instructions until it meets the comment that holds the table.
  struct Stream {
    const char* what;
    DWORD version;
    std::vector<DWORD> before;
    bool found;
  };
  // In vs_1_1 the tokens carry no length, so the search must know each instruction's operands;
  // reading def's values as instructions would stop at 0x0000FFFF, the end token. In ps_2_0 the
  // length sits in the token: 0x05000051 is followed by five more, which takes the search past the
  // same trap. In the last entry the end token comes before the table, so the table must not be
  // found.
  const std::vector<Stream> streams = {
      {"table first", 0xFFFE0101, {}, true},
      // vs_1_1: dcl_position v0 (its usage token has bit 31 set), def c0
      // with values that look like instruction tokens, mov r0, v0, and a
      // comment of another kind.
      {"after vs_1_1 instructions",
       0xFFFE0101,
       {0x0000001F, 0x80000000, 0x900F0000, 0x00000051, 0xA00F0000, 0x3F800000, 0x0000FFFF, 0x00000000,
        0x0000FFFE, 0x00000001, 0x800F0000, 0x90E40000, 0x0001FFFE, 0x12345678},
       true},
      // ps_2_0: instructions carry their length.
      {"after ps_2_0 instructions",
       0xFFFF0200,
       {0x05000051, 0xA00F0000, 0x0000FFFF, 0x0000FFFE, 0x00000000, 0x3F800000, 0x02000001, 0x800F0800,
        0xA0E40000},
       true},
      {"end token first", 0xFFFE0101, {0x0000FFFF}, false},
  };
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.what);
    const std::vector<DWORD> tokens = ctab::shader_tokens(bytes, s.version, s.before);
    ID3DXConstantTable* t = nullptr;
    // No length is passed, so only the tokens themselves can tell the search where to stop.
    const HRESULT hr = D3DXGetShaderConstantTable(tokens.data(), &t);
    if (!s.found) {
      EXPECT_EQ(hr, D3DXERR_INVALIDDATA);
      EXPECT_EQ(t, nullptr);
      continue;
    }
    ASSERT_EQ(hr, D3D_OK);
    ASSERT_NE(t, nullptr);
    // Finding v at register 2 shows that the table was read from the right place in the stream.
    D3DXCONSTANT_DESC d = desc_of(t, t->GetConstantByName(nullptr, "v"));
    EXPECT_EQ(d.RegisterIndex, 2u);
    // Released by hand, because the Table helper builds its own table from bytes and cannot take
    // over this one.
    t->Release();
  }
  // The first token is not a shader version, so the data is refused as invalid; a null pointer is
  // instead refused as a bad call.
  const DWORD not_a_shader[2] = {0x12345678, 0x0000FFFF};
  ID3DXConstantTable* t = nullptr;
  EXPECT_EQ(D3DXGetShaderConstantTable(not_a_shader, &t), D3DXERR_INVALIDDATA);
  EXPECT_EQ(D3DXGetShaderConstantTable(nullptr, &t), D3DERR_INVALIDCALL);
}

}  // namespace
