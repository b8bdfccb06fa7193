#pragma once
// The constant table of a compiled shader as tests read it: the first CTAB
// comment of a token stream and its records (header, constant infos, type
// infos, default values), every offset counted from the byte after 'CTAB'
// and checked against the data's end.
#include <cstdint>
#include <string>
#include <vector>

namespace shader_tokens {

struct CtabConstant {
  std::string name;
  int set = 0, index = 0, count = 0;
  int cls = 0, type = 0, rows = 0, cols = 0, elements = 0, members = 0;
  std::vector<std::string> member_names;
  std::vector<float> defaults;  // empty when there are none
};

struct Ctab {
  std::string creator, target;
  uint32_t version = 0, flags = 0;
  std::vector<CtabConstant> constants;
  std::string error;  // why the table does not read; empty when it does
  const CtabConstant* find(const std::string& name) const;
};

// The table of the stream's first CTAB comment (error set when there is none).
Ctab read_ctab(const std::vector<uint32_t>& tokens);

}  // namespace shader_tokens
