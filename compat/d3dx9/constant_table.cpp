// The constant table of a compiled shader: the CTAB records read into a tree
// of constants (members and elements made when first asked for), and the
// Set calls that turn values into register writes on the device.
#include "compat/d3dx9/constant_table.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// Struct types nest at most this deep; deeper (or cyclic) type records make
// the table invalid.
constexpr int kMaxTypeDepth = 8;
// Register sizes saturate here, far above any register file, so that sums
// over hostile member counts cannot overflow.
constexpr uint64_t kSizeCap = 1u << 24;

struct Member;

struct Type {
  D3DXPARAMETER_CLASS cls = D3DXPC_SCALAR;
  D3DXPARAMETER_TYPE type = D3DXPT_FLOAT;
  UINT rows = 1, columns = 1, elements = 1;
  std::vector<Member> members;
  UINT scalars = 0;  // numeric values in one element
};

struct Member {
  std::string name;
  const Type* type;
};

bool numeric(const Type& t) {
  return t.cls <= D3DXPC_MATRIX_COLUMNS;
}

// Registers one element of the type takes in the given register set.
uint64_t element_registers(const Type& t, D3DXREGISTER_SET set) {
  if (t.cls == D3DXPC_STRUCT) {
    uint64_t sum = 0;
    for (const Member& m : t.members)
      sum = std::min(kSizeCap, sum + element_registers(*m.type, set) * m.type->elements);
    return sum;
  }
  if (t.cls == D3DXPC_OBJECT) return 1;
  if (set == D3DXRS_BOOL) return uint64_t{t.rows} * t.columns;  // one bool per register
  if (t.cls == D3DXPC_MATRIX_ROWS) return t.rows;
  if (t.cls == D3DXPC_MATRIX_COLUMNS) return t.columns;
  return 1;
}

// The CTAB data read with every offset checked against its size.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool fits(uint64_t offset, uint64_t bytes) const { return offset <= size_ && bytes <= size_ - offset; }

  template <class T>
  bool record(uint64_t offset, T* out) const {
    if (!fits(offset, sizeof(T))) return false;
    std::memcpy(out, data_ + offset, sizeof(T));
    return true;
  }

  // A NUL-terminated string inside the data.
  bool string(uint64_t offset, std::string* out) const {
    if (offset >= size_) return false;
    const void* end = std::memchr(data_ + offset, 0, size_ - offset);
    if (!end) return false;
    const char* begin = reinterpret_cast<const char*>(data_ + offset);
    out->assign(begin, static_cast<const char*>(end));
    return true;
  }

  // The type record at `offset`, read once however many constants share it.
  const Type* type(DWORD offset, int depth) {
    auto it = types_.find(offset);
    if (it != types_.end()) return it->second;  // null while it is being read: a cycle
    if (depth > kMaxTypeDepth) return nullptr;
    types_[offset] = nullptr;
    D3DXSHADER_TYPEINFO info;
    if (!record(offset, &info)) return nullptr;
    Type t;
    t.cls = static_cast<D3DXPARAMETER_CLASS>(info.Class);
    t.type = static_cast<D3DXPARAMETER_TYPE>(info.Type);
    t.rows = info.Rows;
    t.columns = info.Columns;
    t.elements = info.Elements ? info.Elements : 1;
    if (info.Class > D3DXPC_STRUCT) return nullptr;
    if (numeric(t)) {
      if (t.type < D3DXPT_BOOL || t.type > D3DXPT_FLOAT) return nullptr;
      if (t.rows < 1 || t.rows > 4 || t.columns < 1 || t.columns > 4) return nullptr;
      if (t.cls == D3DXPC_SCALAR && (t.rows != 1 || t.columns != 1)) return nullptr;
      if (t.cls == D3DXPC_VECTOR && t.rows != 1) return nullptr;
      t.scalars = t.rows * t.columns;
    } else if (t.cls == D3DXPC_OBJECT) {
      if (t.type < D3DXPT_STRING || t.type > D3DXPT_VERTEXFRAGMENT) return nullptr;
    } else {
      if (info.StructMembers == 0) return nullptr;
      uint64_t scalars = 0;
      for (UINT i = 0; i < info.StructMembers; ++i) {
        D3DXSHADER_STRUCTMEMBERINFO m;
        if (!record(uint64_t{info.StructMemberInfo} + uint64_t{i} * sizeof m, &m)) return nullptr;
        Member member;
        if (!string(m.Name, &member.name)) return nullptr;
        member.type = type(m.TypeInfo, depth + 1);
        if (!member.type) return nullptr;
        scalars = std::min(kSizeCap, scalars + uint64_t{member.type->scalars} * member.type->elements);
        t.members.push_back(std::move(member));
      }
      t.scalars = static_cast<UINT>(scalars);
    }
    store_.push_back(std::move(t));
    types_[offset] = &store_.back();
    return &store_.back();
  }

  std::deque<Type> take_types() { return std::move(store_); }

 private:
  const uint8_t* data_;
  size_t size_;
  std::unordered_map<DWORD, const Type*> types_;
  std::deque<Type> store_;
};

// One handle: a constant of the table, an element of an array or a member
// of a struct.
struct Node {
  std::string name;
  const Type* type;
  UINT elements;  // the type's elements for a whole array, 1 for one element
  D3DXREGISTER_SET set;
  UINT reg_index;
  UINT reg_count;                            // registers it may write, after trimming
  const uint8_t* defaults;                   // its part of the register image, or null
  std::unordered_map<UINT, Node*> children;  // elements or members, made on demand
};

// A value on its way into a register: one of the three numeric kinds.
struct Value {
  D3DXPARAMETER_TYPE kind;
  union {
    float f;
    INT i;
  };
};

Value from_float(float f) {
  Value v{D3DXPT_FLOAT, {}};
  v.f = f;
  return v;
}
Value from_int(INT i) {
  Value v{D3DXPT_INT, {}};
  v.i = i;
  return v;
}
Value from_bool(BOOL b) {
  Value v{D3DXPT_BOOL, {}};
  v.i = b != 0;
  return v;
}

// A float to an int truncates towards zero; values beyond the int range
// stop at its ends and NaN gives 0.
INT float_to_int(float f) {
  if (std::isnan(f)) return 0;
  if (f >= 2147483648.0f) return INT_MAX;
  if (f <= -2147483648.0f) return INT_MIN;
  return static_cast<INT>(f);
}

// The value in the constant's own type.
Value convert(Value v, D3DXPARAMETER_TYPE to) {
  if (v.kind == to) return v;
  switch (to) {
    case D3DXPT_BOOL:
      return from_bool(v.kind == D3DXPT_FLOAT ? v.f != 0.0f : v.i != 0);
    case D3DXPT_INT:
      return from_int(v.kind == D3DXPT_FLOAT ? float_to_int(v.f) : v.i);
    default:
      return from_float(static_cast<float>(v.i));
  }
}

// The 32-bit word a register of the set holds for the value.
uint32_t register_word(Value v, D3DXREGISTER_SET set) {
  uint32_t w;
  if (set == D3DXRS_FLOAT4) {
    const float f = convert(v, D3DXPT_FLOAT).f;
    std::memcpy(&w, &f, 4);
  } else if (set == D3DXRS_INT4) {
    w = static_cast<uint32_t>(convert(v, D3DXPT_INT).i);
  } else {
    w = convert(v, D3DXPT_BOOL).i ? 1u : 0u;
  }
  return w;
}

UINT words_per_register(D3DXREGISTER_SET set) {
  return set == D3DXRS_BOOL ? 1 : 4;
}

// The registers of one write: a node's registers, zero where no value
// falls, sent from its first register up to the last one a value reached.
class RegisterImage {
 public:
  explicit RegisterImage(const Node& node)
      : node_(node), wpr_(words_per_register(node.set)), words_(size_t{node.reg_count} * wpr_, 0u) {}

  void put(uint64_t reg, UINT component, Value v) {
    if (reg >= node_.reg_count) return;
    words_[reg * wpr_ + component] = register_word(v, node_.set);
    used_ = std::max<uint64_t>(used_, reg + 1);
  }
  bool full(uint64_t reg) const { return reg >= node_.reg_count; }

  HRESULT send(IDirect3DDevice9* device, bool vertex) const {
    if (used_ == 0) return D3D_OK;
    return send_words(device, vertex, node_.set, node_.reg_index, words_.data(), static_cast<UINT>(used_));
  }

  static HRESULT send_words(IDirect3DDevice9* device, bool vertex, D3DXREGISTER_SET set, UINT start,
                            const uint32_t* words, UINT count) {
    switch (set) {
      case D3DXRS_FLOAT4: {
        std::vector<float> f(size_t{count} * 4);
        std::memcpy(f.data(), words, f.size() * 4);
        return vertex ? device->SetVertexShaderConstantF(start, f.data(), count)
                      : device->SetPixelShaderConstantF(start, f.data(), count);
      }
      case D3DXRS_INT4: {
        std::vector<int> i(size_t{count} * 4);
        std::memcpy(i.data(), words, i.size() * 4);
        return vertex ? device->SetVertexShaderConstantI(start, i.data(), count)
                      : device->SetPixelShaderConstantI(start, i.data(), count);
      }
      default: {
        std::vector<BOOL> b(count);
        std::memcpy(b.data(), words, b.size() * 4);
        return vertex ? device->SetVertexShaderConstantB(start, b.data(), count)
                      : device->SetPixelShaderConstantB(start, b.data(), count);
      }
    }
  }

 private:
  const Node& node_;
  UINT wpr_;
  std::vector<uint32_t> words_;
  uint64_t used_ = 0;
};

// Lays a run of values over the elements of a node in the constant's own
// order (element by element, row by row, members in turn), converting each
// into the register and component its class packs it to. Stops when the
// values or the node's registers run out.
class Layout {
 public:
  Layout(const Value* values, size_t count, RegisterImage* image)
      : values_(values), count_(count), image_(image) {}

  void node(const Node& n) {
    const uint64_t size = element_registers(*n.type, n.set);
    for (UINT e = 0; e < n.elements && more(); ++e) element(*n.type, n.set, e * size);
  }

 private:
  bool more() const { return pos_ < count_; }

  void element(const Type& t, D3DXREGISTER_SET set, uint64_t base) {
    if (image_->full(base)) {
      pos_ = count_;
      return;
    }
    if (t.cls == D3DXPC_STRUCT) {
      for (const Member& m : t.members) {
        const uint64_t size = element_registers(*m.type, set);
        for (UINT e = 0; e < m.type->elements && more(); ++e) element(*m.type, set, base + e * size);
        base += size * m.type->elements;
        if (!more()) return;
      }
      return;
    }
    if (!numeric(t)) return;
    for (UINT r = 0; r < t.rows; ++r) {
      for (UINT c = 0; c < t.columns; ++c) {
        if (!more()) return;
        const Value v = convert(values_[pos_++], t.type);
        if (set == D3DXRS_BOOL)
          image_->put(base + r * t.columns + c, 0, v);
        else if (t.cls == D3DXPC_MATRIX_COLUMNS)
          image_->put(base + c, r, v);
        else
          image_->put(base + r, c, v);  // rows, vectors and scalars
      }
    }
  }

  const Value* values_;
  size_t count_;
  size_t pos_ = 0;
  RegisterImage* image_;
};

class ConstantTable final : public ID3DXConstantTable {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // Reads the whole table; false when any part of it does not read.
  bool read(const uint8_t* data, size_t size) {
    blob_.assign(data, data + size);
    blob_.push_back(0);  // so that GetBufferPointer's bytes end in a NUL whatever they hold
    Reader in(blob_.data(), size);
    D3DXSHADER_CONSTANTTABLE head;
    if (!in.record(0, &head) || head.Size < sizeof head) return false;
    if (!in.string(head.Creator, &creator_) || !in.string(head.Target, &target_)) return false;
    const DWORD kind = head.Version >> 16;
    if (kind != 0xFFFE && kind != 0xFFFF) return false;
    vertex_ = kind == 0xFFFE;
    version_ = head.Version;
    if (!in.fits(head.ConstantInfo, uint64_t{head.Constants} * sizeof(D3DXSHADER_CONSTANTINFO))) return false;
    for (DWORD i = 0; i < head.Constants; ++i) {
      D3DXSHADER_CONSTANTINFO info;
      in.record(uint64_t{head.ConstantInfo} + uint64_t{i} * sizeof info, &info);
      Node n;
      if (!in.string(info.Name, &n.name)) return false;
      n.type = in.type(info.TypeInfo, 0);
      if (!n.type || info.RegisterSet > D3DXRS_SAMPLER) return false;
      n.set = static_cast<D3DXREGISTER_SET>(info.RegisterSet);
      if ((n.set == D3DXRS_SAMPLER) != (n.type->cls == D3DXPC_OBJECT)) return false;
      n.elements = n.type->elements;
      n.reg_index = info.RegisterIndex;
      n.reg_count = info.RegisterCount;
      n.defaults = nullptr;
      if (info.DefaultValue != 0 && n.set != D3DXRS_SAMPLER) {
        const uint64_t bytes = uint64_t{n.reg_count} * words_per_register(n.set) * 4;
        if (!in.fits(info.DefaultValue, bytes)) return false;
        n.defaults = blob_.data() + info.DefaultValue;
      }
      top_.push_back(add(std::move(n)));
    }
    types_ = in.take_types();
    return true;
  }

  void* GetBufferPointer() override { return blob_.data(); }
  DWORD GetBufferSize() override { return static_cast<DWORD>(blob_.size() - 1); }

  HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* desc) override {
    if (!desc) return D3DERR_INVALIDCALL;
    desc->Creator = creator_.c_str();
    desc->Version = version_;
    desc->Constants = static_cast<UINT>(top_.size());
    return D3D_OK;
  }

  HRESULT GetConstantDesc(D3DXHANDLE constant, D3DXCONSTANT_DESC* desc, UINT* count) override {
    const Node* n = find(constant);
    if (!n || !count) return D3DERR_INVALIDCALL;
    if (desc && *count >= 1) {
      const Type& t = *n->type;
      desc->Name = n->name.c_str();
      desc->RegisterSet = n->set;
      desc->RegisterIndex = n->reg_index;
      desc->RegisterCount = n->reg_count;
      desc->Class = t.cls;
      desc->Type = t.cls == D3DXPC_STRUCT ? D3DXPT_VOID : t.type;
      desc->Rows = t.rows;
      desc->Columns = t.columns;
      desc->Elements = n->elements;
      desc->StructMembers = static_cast<UINT>(t.members.size());
      desc->Bytes = static_cast<UINT>(std::min<uint64_t>(UINT_MAX, uint64_t{t.scalars} * 4 * n->elements));
      desc->DefaultValue = n->defaults;
    }
    *count = 1;
    return D3D_OK;
  }

  UINT GetSamplerIndex(D3DXHANDLE sampler) override {
    const Node* n = find(sampler);
    return n && n->set == D3DXRS_SAMPLER ? n->reg_index : static_cast<UINT>(-1);
  }

  D3DXHANDLE GetConstant(D3DXHANDLE parent, UINT index) override {
    if (!parent) return index < top_.size() ? handle(top_[index]) : nullptr;
    Node* p = find(parent);
    return p ? handle(member(p, index)) : nullptr;
  }

  D3DXHANDLE GetConstantByName(D3DXHANDLE parent, const char* name) override {
    if (!name) return nullptr;
    Node* p = nullptr;
    if (parent && !(p = find(parent))) return nullptr;
    return handle(path(p, name));
  }

  D3DXHANDLE GetConstantElement(D3DXHANDLE constant, UINT index) override {
    Node* n = find(constant);
    return n ? handle(element(n, index)) : nullptr;
  }

  HRESULT SetDefaults(IDirect3DDevice9* device) override {
    if (!device) return D3DERR_INVALIDCALL;
    for (const Node* n : top_) {
      if (!n->defaults || n->reg_count == 0) continue;
      std::vector<uint32_t> words(size_t{n->reg_count} * words_per_register(n->set));
      std::memcpy(words.data(), n->defaults, words.size() * 4);
      const HRESULT hr =
          RegisterImage::send_words(device, vertex_, n->set, n->reg_index, words.data(), n->reg_count);
      if (FAILED(hr)) return hr;
    }
    return D3D_OK;
  }

  HRESULT SetValue(IDirect3DDevice9* device, D3DXHANDLE constant, const void* data, UINT bytes) override {
    const Node* n = find(constant);
    if (!n || !device || (!data && bytes) || !numeric_tree(*n->type)) return D3DERR_INVALIDCALL;
    // Each 4-byte value is read as the type of the scalar it lands in, so
    // a struct of ints and floats takes each in its own form.
    std::vector<const Type*> leaves;
    leaf_types(*n->type, n->elements, bytes / 4, &leaves);
    std::vector<Value> values(leaves.size());
    for (size_t i = 0; i < values.size(); ++i) {
      uint32_t w;
      std::memcpy(&w, static_cast<const uint8_t*>(data) + i * 4, 4);
      if (leaves[i]->type == D3DXPT_FLOAT) {
        float f;
        std::memcpy(&f, &w, 4);
        values[i] = from_float(f);
      } else {
        values[i] = leaves[i]->type == D3DXPT_INT ? from_int(static_cast<INT>(w)) : from_bool(w != 0);
      }
    }
    return write(device, *n, values);
  }

  HRESULT SetBool(IDirect3DDevice9* device, D3DXHANDLE constant, BOOL value) override {
    return SetBoolArray(device, constant, &value, 1);
  }
  HRESULT SetBoolArray(IDirect3DDevice9* device, D3DXHANDLE constant, const BOOL* values,
                       UINT count) override {
    return set_scalars(device, constant, values, count, from_bool);
  }
  HRESULT SetInt(IDirect3DDevice9* device, D3DXHANDLE constant, INT value) override {
    return SetIntArray(device, constant, &value, 1);
  }
  HRESULT SetIntArray(IDirect3DDevice9* device, D3DXHANDLE constant, const INT* values, UINT count) override {
    return set_scalars(device, constant, values, count, from_int);
  }
  HRESULT SetFloat(IDirect3DDevice9* device, D3DXHANDLE constant, float value) override {
    return SetFloatArray(device, constant, &value, 1);
  }
  HRESULT SetFloatArray(IDirect3DDevice9* device, D3DXHANDLE constant, const float* values,
                        UINT count) override {
    return set_scalars(device, constant, values, count, from_float);
  }

  HRESULT SetVector(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXVECTOR4* vector) override {
    return SetVectorArray(device, constant, vector, 1);
  }
  HRESULT SetVectorArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXVECTOR4* vectors,
                         UINT count) override {
    const Node* n = find(constant);
    if (!n || !device || (!vectors && count) || !shaped(*n, false)) return D3DERR_INVALIDCALL;
    const UINT take = std::min(count, n->elements);
    const UINT columns = n->type->columns;
    std::vector<Value> values;
    values.reserve(size_t{take} * columns);
    for (UINT e = 0; e < take; ++e)
      for (UINT c = 0; c < columns; ++c) values.push_back(from_float((&vectors[e].x)[c]));
    return write(device, *n, values);
  }

  HRESULT SetMatrix(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrix) override {
    return set_matrices(device, constant, &matrix, 1, false);
  }
  HRESULT SetMatrixArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrices,
                         UINT count) override {
    return set_matrix_run(device, constant, matrices, count, false);
  }
  HRESULT SetMatrixPointerArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX** matrices,
                                UINT count) override {
    return set_matrices(device, constant, matrices, count, false);
  }
  HRESULT SetMatrixTranspose(IDirect3DDevice9* device, D3DXHANDLE constant,
                             const D3DXMATRIX* matrix) override {
    return set_matrices(device, constant, &matrix, 1, true);
  }
  HRESULT SetMatrixTransposeArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrices,
                                  UINT count) override {
    return set_matrix_run(device, constant, matrices, count, true);
  }
  HRESULT SetMatrixTransposePointerArray(IDirect3DDevice9* device, D3DXHANDLE constant,
                                         const D3DXMATRIX** matrices, UINT count) override {
    return set_matrices(device, constant, matrices, count, true);
  }

 private:
  ~ConstantTable() override = default;

  Node* add(Node n) {
    nodes_.push_back(std::move(n));
    Node* p = &nodes_.back();
    handles_.insert(p);
    return p;
  }

  static D3DXHANDLE handle(const Node* n) { return reinterpret_cast<D3DXHANDLE>(n); }

  // A handle this table gave out, or else a name to look up from the top.
  Node* find(D3DXHANDLE h) {
    if (!h) return nullptr;
    auto it = handles_.find(reinterpret_cast<const Node*>(h));
    if (it != handles_.end()) return const_cast<Node*>(*it);
    return path(nullptr, h);
  }

  // A part of a node: `registers` from `first` on (both relative to the
  // node), cut to what the node may write.
  Node* part(Node* of, UINT key, std::string name, const Type* type, UINT elements, uint64_t first,
             uint64_t registers) {
    auto it = of->children.find(key);
    if (it != of->children.end()) return it->second;
    Node n;
    n.name = std::move(name);
    n.type = type;
    n.elements = elements;
    n.set = of->set;
    n.reg_index = static_cast<UINT>(std::min<uint64_t>(UINT_MAX, of->reg_index + first));
    const uint64_t left = first < of->reg_count ? of->reg_count - first : 0;
    n.reg_count = static_cast<UINT>(std::min(left, registers));
    n.defaults =
        of->defaults && n.reg_count ? of->defaults + first * words_per_register(of->set) * 4 : nullptr;
    Node* p = add(std::move(n));
    of->children.emplace(key, p);
    return p;
  }

  Node* element(Node* n, UINT index) {
    if (n->elements <= 1) return index == 0 ? n : nullptr;
    if (index >= n->elements) return nullptr;
    const uint64_t size = element_registers(*n->type, n->set);
    return part(n, index, n->name, n->type, 1, index * size, size);
  }

  // Members belong to one struct value: a struct, or one element of an
  // array of them.
  Node* member(Node* n, UINT index) {
    const Type& t = *n->type;
    if (t.cls != D3DXPC_STRUCT || n->elements != 1 || index >= t.members.size()) return nullptr;
    uint64_t first = 0;
    for (UINT i = 0; i < index; ++i)
      first += element_registers(*t.members[i].type, n->set) * t.members[i].type->elements;
    const Type* mt = t.members[index].type;
    return part(n, index, t.members[index].name, mt, mt->elements, first,
                element_registers(*mt, n->set) * mt->elements);
  }

  // "a", "a[2]", "a.b", "a[1].b[0]", below `from` (the table's top when null).
  Node* path(Node* from, const char* text) {
    const char* p = text;
    Node* at = from;
    for (bool first = true;; first = false) {
      const char* start = p;
      while (*p && *p != '.' && *p != '[') ++p;
      const std::string name(start, p);
      if (name.empty()) return nullptr;
      at = child(at, first && !from, name);
      if (!at) return nullptr;
      while (*p == '[') {
        ++p;
        uint64_t index = 0;
        if (*p < '0' || *p > '9') return nullptr;
        while (*p >= '0' && *p <= '9') {
          index = index * 10 + static_cast<uint64_t>(*p++ - '0');
          if (index > UINT_MAX) return nullptr;
        }
        if (*p++ != ']') return nullptr;
        at = element(at, static_cast<UINT>(index));
        if (!at) return nullptr;
      }
      if (*p == 0) return at;
      if (*p++ != '.') return nullptr;
    }
  }

  Node* child(Node* of, bool top, const std::string& name) {
    if (top) {
      for (Node* n : top_)
        if (n->name == name) return n;
      return nullptr;
    }
    if (!of) return nullptr;
    const Type& t = *of->type;
    for (UINT i = 0; i < t.members.size(); ++i)
      if (t.members[i].name == name) return member(of, i);
    return nullptr;
  }

  // Whether every scalar below the type is a bool, int or float.
  static bool numeric_tree(const Type& t) {
    if (t.cls == D3DXPC_OBJECT) return false;
    for (const Member& m : t.members)
      if (!numeric_tree(*m.type)) return false;
    return true;
  }

  // The types of the first `limit` scalars of `elements` elements of t.
  static void leaf_types(const Type& t, UINT elements, size_t limit, std::vector<const Type*>* out) {
    for (UINT e = 0; e < elements && out->size() < limit; ++e) {
      if (t.cls == D3DXPC_STRUCT) {
        for (const Member& m : t.members) leaf_types(*m.type, m.type->elements, limit, out);
      } else {
        for (UINT s = 0; s < t.scalars && out->size() < limit; ++s) out->push_back(&t);
      }
    }
  }

  // Vectors go to scalar and vector constants, matrices to matrix ones.
  static bool shaped(const Node& n, bool matrix) {
    const D3DXPARAMETER_CLASS c = n.type->cls;
    return matrix ? (c == D3DXPC_MATRIX_ROWS || c == D3DXPC_MATRIX_COLUMNS)
                  : (c == D3DXPC_SCALAR || c == D3DXPC_VECTOR);
  }

  template <class T>
  HRESULT set_scalars(IDirect3DDevice9* device, D3DXHANDLE constant, const T* data, UINT count,
                      Value (*make)(T)) {
    const Node* n = find(constant);
    if (!n || !device || (!data && count) || !numeric_tree(*n->type)) return D3DERR_INVALIDCALL;
    const size_t take = std::min<uint64_t>(count, uint64_t{n->type->scalars} * n->elements);
    std::vector<Value> values(take);
    for (size_t i = 0; i < take; ++i) values[i] = make(data[i]);
    return write(device, *n, values);
  }

  // A run of matrices side by side, as pointers.
  HRESULT set_matrix_run(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrices,
                         UINT count, bool transpose) {
    if (!matrices && count) return D3DERR_INVALIDCALL;
    // No constant has more elements than a 16-bit count holds; the rest
    // would be ignored anyway.
    count = std::min<UINT>(count, 0xFFFF);
    std::vector<const D3DXMATRIX*> list(count);
    for (size_t i = 0; i < list.size(); ++i) list[i] = &matrices[i];
    return set_matrices(device, constant, list.data(), count, transpose);
  }

  HRESULT set_matrices(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* const* matrices,
                       UINT count, bool transpose) {
    const Node* n = find(constant);
    if (!n || !device || (!matrices && count) || !shaped(*n, true)) return D3DERR_INVALIDCALL;
    const UINT take = std::min(count, n->elements);
    const Type& t = *n->type;
    std::vector<Value> values;
    values.reserve(size_t{take} * t.rows * t.columns);
    for (UINT e = 0; e < take; ++e) {
      const D3DXMATRIX* m = matrices[e];
      if (!m) return D3DERR_INVALIDCALL;
      for (UINT r = 0; r < t.rows; ++r)
        for (UINT c = 0; c < t.columns; ++c)
          values.push_back(from_float(transpose ? m->m[c][r] : m->m[r][c]));
    }
    return write(device, *n, values);
  }

  HRESULT write(IDirect3DDevice9* device, const Node& n, const std::vector<Value>& values) {
    RegisterImage image(n);
    Layout(values.data(), values.size(), &image).node(n);
    return image.send(device, vertex_);
  }

  std::atomic<ULONG> refs_{1};
  std::vector<uint8_t> blob_;
  std::string creator_, target_;
  DWORD version_ = 0;
  bool vertex_ = true;
  std::deque<Type> types_;
  std::deque<Node> nodes_;
  std::unordered_set<const Node*> handles_;
  std::vector<Node*> top_;
};

constexpr DWORD kEndToken = 0x0000FFFF;
constexpr DWORD kCommentOpcode = 0xFFFE;
// Instructions whose literal values follow the destination token: def,
// defi (four values) and defb (one).
constexpr DWORD kDef = 0x51, kDefI = 0x30, kDefB = 0x2F;
// A stream walked this far without its end token is not a shader.
constexpr size_t kMaxTokens = size_t{1} << 20;

}  // namespace

HRESULT d3dx_constant_table_create(const void* data, size_t size, LPD3DXCONSTANTTABLE* table) {
  if (!table) return D3DERR_INVALIDCALL;
  *table = nullptr;
  if (!data) return D3DERR_INVALIDCALL;
  ConstantTable* t = new (std::nothrow) ConstantTable;
  if (!t) return E_OUTOFMEMORY;
  bool ok;
  try {
    ok = t->read(static_cast<const uint8_t*>(data), size);
  } catch (const std::bad_alloc&) {
    t->Release();
    return E_OUTOFMEMORY;
  }
  if (!ok) {
    t->Release();
    return D3DXERR_INVALIDDATA;
  }
  *table = t;
  return D3D_OK;
}

HRESULT D3DXGetShaderConstantTable(const DWORD* function, LPD3DXCONSTANTTABLE* table) {
  if (!table) return D3DERR_INVALIDCALL;
  *table = nullptr;
  if (!function) return D3DERR_INVALIDCALL;
  const DWORD kind = function[0] >> 16;
  if (kind != 0xFFFE && kind != 0xFFFF) return D3DXERR_INVALIDDATA;
  // Streams of models 2 and up give each instruction's length; below that
  // an instruction's parameter tokens are the ones with bit 31 set.
  const bool sized = ((function[0] >> 8) & 0xFF) >= 2;
  size_t i = 1;
  while (i < kMaxTokens) {
    const DWORD token = function[i];
    if (token == kEndToken) break;
    const DWORD opcode = token & 0xFFFF;
    if (opcode == kCommentOpcode) {
      const DWORD length = (token >> 16) & 0x7FFF;
      if (length >= 1 && function[i + 1] == D3DX_CTAB_FOURCC)
        return d3dx_constant_table_create(&function[i + 2], size_t{length - 1} * 4, table);
      i += 1 + length;
    } else if (sized) {
      i += 1 + ((token >> 24) & 0xF);
    } else {
      ++i;
      if (opcode == kDef || opcode == kDefI)
        i += 5;
      else if (opcode == kDefB)
        i += 2;
      else
        while (i < kMaxTokens && (function[i] & 0x80000000u)) ++i;
    }
  }
  return D3DXERR_INVALIDDATA;
}
