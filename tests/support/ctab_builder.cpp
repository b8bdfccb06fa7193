/*
 * Builds D3DX constant tables in memory and wraps them into shader token streams. The TypeSpec
 * helpers describe a constant's type, table_bytes lays the constants out through Writer, and
 * shader_tokens puts the result into a comment block between the version and end tokens. Records
 * refer to each other by byte offset from the start of the table, so each is reserved first and
 * filled in once the offsets it holds are known.
 */
#include "ctab_builder.h"

#include <cstring>

namespace ctab {

TypeSpec scalar(D3DXPARAMETER_TYPE type, WORD elements) {
  return TypeSpec{D3DXPC_SCALAR, type, 1, 1, elements, {}};
}

TypeSpec vector(WORD columns, D3DXPARAMETER_TYPE type, WORD elements) {
  return TypeSpec{D3DXPC_VECTOR, type, 1, columns, elements, {}};
}

TypeSpec matrix(WORD rows, WORD columns, bool row_major, WORD elements) {
  return TypeSpec{
      row_major ? D3DXPC_MATRIX_ROWS : D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, rows, columns, elements, {}};
}

TypeSpec structure(std::vector<std::pair<std::string, TypeSpec>> members, WORD elements) {
  return TypeSpec{D3DXPC_STRUCT, D3DXPT_VOID, 1, 1, elements, std::move(members)};
}

TypeSpec sampler(D3DXPARAMETER_TYPE type) {
  return TypeSpec{D3DXPC_OBJECT, type, 1, 1, 1, {}};
}

namespace {

class Writer {
 public:
  DWORD here() const { return static_cast<DWORD>(bytes.size()); }

  template <class T>
  void put_at(DWORD at, const T& value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
  }

  // Appends n zero bytes and hands back their offset, not a pointer, because later growth may move
  // the buffer.
  DWORD reserve(size_t n) {
    const DWORD at = here();
    bytes.resize(bytes.size() + n, 0);
    return at;
  }

  DWORD string(const std::string& s) {
    const DWORD at = reserve(s.size() + 1);
    std::memcpy(bytes.data() + at, s.c_str(), s.size() + 1);
    // Padding after the text keeps the next record on a 4-byte boundary.
    align();
    return at;
  }

  DWORD words(const std::vector<uint32_t>& w) {
    const DWORD at = reserve(w.size() * 4);
    if (!w.empty()) std::memcpy(bytes.data() + at, w.data(), w.size() * 4);
    return at;
  }

  // Recurses for struct members, and writes its own record last because the member list's offset
  // is only known by then.
  DWORD type(const TypeSpec& t) {
    const DWORD at = reserve(sizeof(D3DXSHADER_TYPEINFO));
    D3DXSHADER_TYPEINFO info{static_cast<WORD>(t.cls),
                             static_cast<WORD>(t.type),
                             t.rows,
                             t.columns,
                             t.elements,
                             static_cast<WORD>(t.members.size()),
                             0};
    if (!t.members.empty()) {
      // The whole list is reserved before any name or nested type is appended, which keeps its
      // entries contiguous.
      const DWORD list = reserve(t.members.size() * sizeof(D3DXSHADER_STRUCTMEMBERINFO));
      for (size_t i = 0; i < t.members.size(); ++i) {
        const DWORD name = string(t.members[i].first);
        const DWORD member_type = type(t.members[i].second);
        put_at(static_cast<DWORD>(list + i * sizeof(D3DXSHADER_STRUCTMEMBERINFO)),
               D3DXSHADER_STRUCTMEMBERINFO{name, member_type});
      }
      info.StructMemberInfo = list;
    }
    put_at(at, info);
    return at;
  }

  void align() {
    while (bytes.size() % 4) bytes.push_back(0);
  }

  std::vector<uint8_t> bytes;
};

}  // namespace

std::vector<uint8_t> table_bytes(const std::vector<ConstantSpec>& constants, DWORD version,
                                 const std::string& creator, const std::string& target) {
  Writer w;
  const DWORD head = w.reserve(sizeof(D3DXSHADER_CONSTANTTABLE));
  const DWORD infos = w.reserve(constants.size() * sizeof(D3DXSHADER_CONSTANTINFO));
  for (size_t i = 0; i < constants.size(); ++i) {
    const ConstantSpec& c = constants[i];
    D3DXSHADER_CONSTANTINFO info{};
    info.Name = w.string(c.name);
    info.RegisterSet = static_cast<WORD>(c.set);
    info.RegisterIndex = c.index;
    info.RegisterCount = c.count;
    info.TypeInfo = w.type(c.type);
    // Offset 0 can mean "no default" because the table header occupies it.
    info.DefaultValue = c.defaults.empty() ? 0 : w.words(c.defaults);
    w.put_at(static_cast<DWORD>(infos + i * sizeof info), info);
  }
  // Braced initialisers run left to right, so creator is appended before target.
  D3DXSHADER_CONSTANTTABLE table{sizeof(D3DXSHADER_CONSTANTTABLE),
                                 w.string(creator),
                                 version,
                                 static_cast<DWORD>(constants.size()),
                                 infos,
                                 0,
                                 w.string(target)};
  w.put_at(head, table);
  return w.bytes;
}

std::vector<DWORD> shader_tokens(const std::vector<uint8_t>& table, DWORD version,
                                 const std::vector<DWORD>& before) {
  std::vector<DWORD> out{version};
  out.insert(out.end(), before.begin(), before.end());
  // Rounds up to whole tokens; the resize below zeroes the padding.
  const size_t words = (table.size() + 3) / 4;
  // The comment length, from bit 16 up, counts the CTAB tag as well as the table: 36 bytes are 9
  // words, giving length 10 and token 0x000AFFFE.
  out.push_back(0xFFFEu | static_cast<DWORD>((words + 1) << 16));
  out.push_back(D3DX_CTAB_FOURCC);
  const size_t at = out.size();
  out.resize(at + words, 0);
  std::memcpy(out.data() + at, table.data(), table.size());
  out.push_back(0x0000FFFFu);
  return out;
}

// Copies bit patterns, not values: 1.0f becomes 0x3F800000, the form ConstantSpec defaults are
// stored in.
std::vector<uint32_t> float_words(const std::vector<float>& values) {
  std::vector<uint32_t> out(values.size());
  std::memcpy(out.data(), values.data(), values.size() * 4);
  return out;
}

}  // namespace ctab
