#pragma once
// Hand-built constant tables: the CTAB records a compiler writes, laid out
// from a list of constants, for the constant-table tests and the fuzz
// corpus.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "compat/d3dx9/d3dx9.h"

namespace ctab {

struct TypeSpec {
  D3DXPARAMETER_CLASS cls = D3DXPC_SCALAR;
  D3DXPARAMETER_TYPE type = D3DXPT_FLOAT;
  WORD rows = 1, columns = 1, elements = 1;
  std::vector<std::pair<std::string, TypeSpec>> members;  // for structs
};

// The common shapes.
TypeSpec scalar(D3DXPARAMETER_TYPE type = D3DXPT_FLOAT, WORD elements = 1);
TypeSpec vector(WORD columns, D3DXPARAMETER_TYPE type = D3DXPT_FLOAT, WORD elements = 1);
// rows x columns, packed by columns (the default) or by rows.
TypeSpec matrix(WORD rows, WORD columns, bool row_major = false, WORD elements = 1);
TypeSpec structure(std::vector<std::pair<std::string, TypeSpec>> members, WORD elements = 1);
TypeSpec sampler(D3DXPARAMETER_TYPE type = D3DXPT_SAMPLER2D);

struct ConstantSpec {
  ConstantSpec(std::string n, D3DXREGISTER_SET s, WORD i, WORD c, TypeSpec t, std::vector<uint32_t> d = {})
      : name(std::move(n)), set(s), index(i), count(c), type(std::move(t)), defaults(std::move(d)) {}
  std::string name;
  D3DXREGISTER_SET set = D3DXRS_FLOAT4;
  WORD index = 0, count = 1;
  TypeSpec type;
  std::vector<uint32_t> defaults;  // the register image; empty for none
};

// The CTAB data (after the FOURCC) of the constants, in the given order.
std::vector<uint8_t> table_bytes(const std::vector<ConstantSpec>& constants, DWORD version = 0xFFFE0101,
                                 const std::string& creator = "test builder",
                                 const std::string& target = "vs_1_1");

// A whole token stream: the version token, the CTAB comment and the end
// token (`before` goes between the version and the comment).
std::vector<DWORD> shader_tokens(const std::vector<uint8_t>& table, DWORD version = 0xFFFE0101,
                                 const std::vector<DWORD>& before = {});

// Register words of floats, for defaults.
std::vector<uint32_t> float_words(const std::vector<float>& values);

}  // namespace ctab
