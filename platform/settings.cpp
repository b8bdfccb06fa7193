#include "platform/settings.h"

#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/win32/crt.h"
#include "compat/win32/windows.h"
#include "platform/settings_internal.h"

// One value of a setting. The type of the node says which member holds it;
// each member has its own storage, so a node whose type changes can never
// read a value through the wrong size.
struct OptValue {
  bool present = false;
  int32_t i = 0;
  float f = 0.0f;
  std::string s;
};

struct OptNode {
  std::string name;
  int32_t type = OPT_INT;
  OptValue current;
  OptValue fallback;  // the default value
  OptNode* next = nullptr;
};

namespace {

struct SettingsStore {
  std::string cfg_name[2];
  std::string crc_name[2];
  OptNode* head = nullptr;
  OptNode* tail = nullptr;
};

SettingsStore g_settings;

// The defaults table's values.
struct DefaultRow {
  const char* name;
  int32_t value;
  int32_t reset_flag;
};

constexpr DefaultRow kDefaultRows[] = {
    {"sndvol", 16, 1},     {"sndvold", 12, 1},    {"seltime", 0, 1},   {"ioacmax", 44000, 0},
    {"ioacmin", 26000, 0}, {"iobrmax", 47000, 0}, {"iobrmin", 28000, 0}, {"iostmax", 64000, 0},
    {"iostmin", 4000, 0},  {"ioabcflag", 0, 0},   {"iostcflag", 0, 0}, {"coinfree", 0, 1},
    {"coincpc", 1, 1},     {"coinstart", 1, 1},   {"coinconti", 1, 1}, {"networkid", 0, 0},
    {"al0", 0, 0},         {"al1", 0, 0},         {"al2", 0, 0},       {"al3", 0, 0},
    {"godiff", 3, 1},      {"dfdec", 15, 1},      {"gocontt", 30, 1},  {"gosst", 30, 1},
    {"goss", 1, 1},        {"goett", 20, 1},      {"gopet", 80, 1},    {"godemo", 1, 1},
    {"goslot", 0, 1},      {"life", 7, 1},        {"gospd", 0, 1},     {"golng", 0, 1},
    {"gomcgunnr", 100, 1}, {"bslf1", 10, 1},      {"bslf2", 16, 1},    {"bslf3", 10, 1},
    {"bslf4", 10, 1},      {"bslf5", 10, 1},      {"bslf6", 10, 1},    {"mgstk", 0, 1},
    {"bcmin", 100, 1},     {"bcmax", 100, 1},     {"scnst", 0, 1},     {"gunf", 0, 0},
    {"c1f", 0, 0},         {"c2f", 0, 0},         {"c11x", 0, 0},      {"c11y", 0, 0},
    {"c12x", 0, 0},        {"c12y", 0, 0},        {"c13x", 0, 0},      {"c13y", 0, 0},
    {"c14x", 0, 0},        {"c14y", 0, 0},        {"c15x", 0, 0},      {"c15y", 0, 0},
    {"c21x", 0, 0},        {"c21y", 0, 0},        {"c22x", 0, 0},      {"c22y", 0, 0},
    {"c23x", 0, 0},        {"c23y", 0, 0},        {"c24x", 0, 0},      {"c24y", 0, 0},
    {"c25x", 0, 0},        {"c25y", 0, 0},
};
constexpr int32_t kDefaultCount = static_cast<int32_t>(sizeof kDefaultRows / sizeof kDefaultRows[0]);
static_assert(kDefaultCount == 66);


// Finds or adds the node of a setting and gives it the setter's type. A
// node of another type (a foreign or edited file can hold "sndvol" as a
// string) keeps no value of its old type: storage of one type is never read
// as another. Answers whether the type changed.
OptNode* find_or_add(const char* name, int32_t type, bool* retyped) {
  OptNode* node = opt_find(name);
  if (!node) node = opt_add(name);
  *retyped = node->type != type && (node->current.present || node->fallback.present);
  node->type = type;
  if (*retyped) {
    node->current = OptValue{};
    node->fallback = OptValue{};
  }
  return node;
}

// Stores a current value; after a change of type the old default is gone.
template <typename Member, typename T>
void store_current(const char* name, int32_t type, Member member, const T& value) {
  bool retyped = false;
  OptNode* node = find_or_add(name, type, &retyped);
  node->current.present = true;
  node->current.*member = value;
}

// Stores a default value; after a change of type the current value becomes
// the default as well, so the setting keeps a value of its own type.
template <typename Member, typename T>
void store_default(const char* name, int32_t type, Member member, const T& value) {
  bool retyped = false;
  OptNode* node = find_or_add(name, type, &retyped);
  node->fallback.present = true;
  node->fallback.*member = value;
  if (retyped) node->current = node->fallback;
}

// A value the line format can carry: one non-empty token without spaces.
bool is_single_token(const char* text) {
  if (!text || !*text) return false;
  size_t n = 0;
  for (const char* p = text; *p; ++p, ++n) {
    if (std::isspace(static_cast<unsigned char>(*p))) return false;
  }
  return n <= kOptMaxToken;
}

// Reads one whitespace-delimited word of at most kOptMaxToken characters.
// Answers 1 for a word, 0 at end of file and -1 for a word the store cannot
// have written (too long, or holding a zero byte).
int read_word(FILE* f, std::string* out) {
  int c;
  do {
    c = std::fgetc(f);
  } while (c != EOF && std::isspace(c));
  if (c == EOF) return 0;
  out->clear();
  for (; c != EOF && !std::isspace(c); c = std::fgetc(f)) {
    // A zero byte would cut the word short as a text: no such word was written.
    if (c == '\0' || out->size() == kOptMaxToken) return -1;
    out->push_back(static_cast<char>(c));
  }
  return 1;
}

void set_from_default_row(const OptDefault& row, bool current, bool fallback) {
  switch (row.type) {
    case OPT_INT: {
      int32_t v = *static_cast<const int32_t*>(row.value);
      if (current) opt_set_int(row.name, v);
      if (fallback) opt_set_default_int(row.name, v);
      break;
    }
    case OPT_FLOAT: {
      float v = *static_cast<const float*>(row.value);
      if (current) opt_set_float(row.name, v);
      if (fallback) opt_set_default_float(row.name, v);
      break;
    }
    case OPT_STRING: {
      const char* v = static_cast<const char*>(row.value);
      if (current) opt_set_string(row.name, v);
      if (fallback) opt_set_default_string(row.name, v);
      break;
    }
    default:
      break;
  }
}

struct LoadedLine {
  std::string name;
  int32_t type;
  std::string value;
};

// Reads one copy of the settings file. A copy whose CRC matched but whose
// text the store cannot have written (an over-long token, a type that is not
// a number) is corrupt: nothing of it is taken.
bool read_copy(const char* path, std::vector<LoadedLine>* lines) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(win_fopen(path, "rt"), std::fclose);
  if (!f) return false;
  for (;;) {
    LoadedLine line;
    int r = read_word(f.get(), &line.name);
    if (r == 0) break;
    if (r < 0) return false;
    std::string type_word;
    r = read_word(f.get(), &type_word);
    if (r == 0) break;
    if (r < 0) return false;
    char* end = nullptr;
    long type = std::strtol(type_word.c_str(), &end, 10);
    if (end == type_word.c_str() || *end != '\0') return false;
    line.type = static_cast<int32_t>(type);
    if (line.type == OPT_INT || line.type == OPT_FLOAT || line.type == OPT_STRING) {
      r = read_word(f.get(), &line.value);
      if (r < 0) return false;
      if (r == 0) break;
    }
    lines->push_back(line);
  }
  return true;
}

void apply_line(const LoadedLine& line) {
  const char* text = line.value.c_str();
  char* end = nullptr;
  switch (line.type) {
    case OPT_INT: {
      long v = std::strtol(text, &end, 10);
      if (end != text) opt_set_int(line.name.c_str(), static_cast<int32_t>(v));
      break;
    }
    case OPT_FLOAT: {
      float v = std::strtof(text, &end);
      if (end != text) opt_set_float(line.name.c_str(), v);
      break;
    }
    case OPT_STRING:
      opt_set_string(line.name.c_str(), text);
      break;
    default:
      break;
  }
}

bool read_companion(const char* path, uint32_t* crc) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(win_fopen(path, "rb"), std::fclose);
  if (!f) return false;
  unsigned char bytes[5];
  // Exactly four bytes: a short companion must not match by its low bytes,
  // nor a longer one by its first four.
  if (std::fread(bytes, 1, 5, f.get()) != 4) return false;
  *crc = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

void append_node(std::string* text, const OptNode* node) {
  // A node that only has a default (set through a default setter) is written
  // with that value; a node with neither has nothing to write.
  const OptValue& v = node->current.present ? node->current : node->fallback;
  if (!v.present) return;
  // A name the line format cannot carry (empty, or with white space) would
  // make the whole copy unreadable: such a setting lives in memory only.
  if (!is_single_token(node->name.c_str())) return;
  char number[64];
  switch (node->type) {
    case OPT_INT: std::snprintf(number, sizeof number, "%d", v.i); break;
    case OPT_FLOAT: std::snprintf(number, sizeof number, "%f", static_cast<double>(v.f)); break;
    default: number[0] = '\0'; break;
  }
  *text += node->name;
  *text += '\t';
  *text += std::to_string(node->type);
  *text += '\t';
  *text += node->type == OPT_INT || node->type == OPT_FLOAT ? std::string(number) : v.s;
  *text += '\n';
}

// Writes a whole file; every step that can meet a full disk is checked: the
// open, the write, the flush of the runtime's buffer and the close.
bool write_file_checked(const char* path, const char* mode, const void* bytes, size_t size) {
  FILE* f = win_fopen(path, mode);
  if (!f) return false;
  bool ok = std::fwrite(bytes, 1, size, f) == size;
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

bool remove_companion(const char* path) {
  return std::remove(win_map_path(path).c_str()) == 0 || errno == ENOENT;
}

void crc_bytes(uint32_t crc, unsigned char bytes[4]) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(crc >> (8 * i));
}

// One copy and its companion. The old companion goes first: from then until
// the new one is complete, no state of the settings file, however cut,
// carries a matching CRC.
bool save_copy(const char* cfg, const char* companion, const std::string& text) {
  if (!remove_companion(companion)) return false;
  if (!write_file_checked(cfg, "wt", text.data(), text.size()) || !opt_force_to_disk(cfg)) return false;
  unsigned char bytes[4];
  crc_bytes(crc32_update(text.data(), text.size()), bytes);
  if (!write_file_checked(companion, "wb", bytes, sizeof bytes) || !opt_force_to_disk(companion)) {
    remove_companion(companion);
    return false;
  }
  return true;
}

bool read_whole_file(const char* path, std::vector<unsigned char>* bytes) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(win_fopen(path, "rb"), std::fclose);
  if (!f) return false;
  unsigned char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
  return !std::ferror(f.get());
}

}  // namespace

const OptDefault g_opt_defaults[66] = {
#define ROW(i) {kDefaultRows[i].name, OPT_INT, &kDefaultRows[i].value, kDefaultRows[i].reset_flag}
    ROW(0),  ROW(1),  ROW(2),  ROW(3),  ROW(4),  ROW(5),  ROW(6),  ROW(7),  ROW(8),  ROW(9),  ROW(10),
    ROW(11), ROW(12), ROW(13), ROW(14), ROW(15), ROW(16), ROW(17), ROW(18), ROW(19), ROW(20), ROW(21),
    ROW(22), ROW(23), ROW(24), ROW(25), ROW(26), ROW(27), ROW(28), ROW(29), ROW(30), ROW(31), ROW(32),
    ROW(33), ROW(34), ROW(35), ROW(36), ROW(37), ROW(38), ROW(39), ROW(40), ROW(41), ROW(42), ROW(43),
    ROW(44), ROW(45), ROW(46), ROW(47), ROW(48), ROW(49), ROW(50), ROW(51), ROW(52), ROW(53), ROW(54),
    ROW(55), ROW(56), ROW(57), ROW(58), ROW(59), ROW(60), ROW(61), ROW(62), ROW(63), ROW(64), ROW(65),
#undef ROW
};
const int32_t g_opt_default_count = kDefaultCount;

void opt_load(const char* base_name, const OptDefault* defaults, int32_t count) {
  for (int k = 0; k < 2; ++k) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%d", k);
    g_settings.cfg_name[k] = std::string(base_name ? base_name : "") + suffix + ".CFG";
    g_settings.crc_name[k] = std::string(base_name ? base_name : "") + suffix + ".CRC";
  }
  for (int k = 0; k < 2; ++k) {
    uint32_t crc = opt_file_crc(g_settings.cfg_name[k].c_str());
    uint32_t stored = 0;
    if (!read_companion(g_settings.crc_name[k].c_str(), &stored) || stored != crc) continue;
    std::vector<LoadedLine> lines;
    if (!read_copy(g_settings.cfg_name[k].c_str(), &lines)) continue;
    for (const LoadedLine& line : lines) apply_line(line);
    break;
  }
  for (int32_t i = 0; i < count; ++i) {
    const OptDefault& row = defaults[i];
    set_from_default_row(row, opt_find(row.name) == nullptr, true);
  }
  opt_save();
}

void opt_save() {
  // The whole text is formed first, so that each companion carries the CRC
  // of what was meant to reach the disk, never of what did.
  std::string text;
  for (const OptNode* node = g_settings.head; node; node = node->next) append_node(&text, node);
  for (int k = 0; k < 2; ++k) {
    if (g_settings.cfg_name[k].empty()) continue;
    // A copy that could not be written whole is left without a companion
    // and the other copy is not touched: it still holds the last good text.
    if (!save_copy(g_settings.cfg_name[k].c_str(), g_settings.crc_name[k].c_str(), text)) return;
  }
}

void opt_free() {
  OptNode* node = g_settings.head;
  while (node) {
    OptNode* next = node->next;
    delete node;
    node = next;
  }
  g_settings = SettingsStore{};
}

OptNode* opt_find(const char* name) {
  if (!name) return nullptr;
  for (OptNode* node = g_settings.head; node; node = node->next) {
    if (node->name == name) return node;
  }
  return nullptr;
}

OptNode* opt_add(const char* name) {
  auto* node = new OptNode;
  node->name = name ? name : "";
  if (g_settings.tail)
    g_settings.tail->next = node;
  else
    g_settings.head = node;
  g_settings.tail = node;
  return node;
}

void opt_set_int(const char* name, int32_t value) { store_current(name, OPT_INT, &OptValue::i, value); }

int32_t opt_set_default_int(const char* name, int32_t value) {
  store_default(name, OPT_INT, &OptValue::i, value);
  return value;
}

int32_t opt_get_int(const char* name, int32_t* out) {
  OptNode* node = opt_find(name);
  if (!node || node->type != OPT_INT || !node->current.present) return 0;
  if (out) *out = node->current.i;
  return 1;
}

int32_t opt_get_int_or(const char* name, int32_t fallback) {
  int32_t v = 0;
  return opt_get_int(name, &v) ? v : fallback;
}

int32_t opt_reset_int(const char* name) {
  OptNode* node = opt_find(name);
  if (!node || node->type != OPT_INT || !node->current.present || !node->fallback.present) return 0;
  node->current.i = node->fallback.i;
  return node->current.i;
}

int32_t opt_default_int(const char* name) {
  OptNode* node = opt_find(name);
  if (!node || node->type != OPT_INT || !node->current.present || !node->fallback.present) return 0;
  return node->fallback.i;
}

void opt_set_float(const char* name, float value) { store_current(name, OPT_FLOAT, &OptValue::f, value); }

float opt_set_default_float(const char* name, float value) {
  store_default(name, OPT_FLOAT, &OptValue::f, value);
  return value;
}

int32_t opt_get_float(const char* name, float* out) {
  OptNode* node = opt_find(name);
  if (!node || node->type != OPT_FLOAT || !node->current.present) return 0;
  if (out) *out = node->current.f;
  return 1;
}

int32_t opt_set_string(const char* name, const char* text) {
  if (!is_single_token(text)) return 0;
  store_current(name, OPT_STRING, &OptValue::s, std::string(text));
  return 1;
}

const char* opt_set_default_string(const char* name, const char* text) {
  if (!is_single_token(text)) return nullptr;
  store_default(name, OPT_STRING, &OptValue::s, std::string(text));
  return text;
}

const char* opt_get_string(const char* name) {
  OptNode* node = opt_find(name);
  if (!node || node->type != OPT_STRING || !node->current.present) return nullptr;
  return node->current.s.c_str();
}

void opt_reset(const OptDefault* defaults, int32_t count, int32_t all) {
  for (int32_t i = 0; i < count; ++i) {
    if (all || defaults[i].reset_flag) set_from_default_row(defaults[i], true, false);
  }
  opt_save();
}

void opt_reset_all(const OptDefault* defaults, int32_t count) { opt_reset(defaults, count, 1); }
void opt_reset_flagged(const OptDefault* defaults, int32_t count) { opt_reset(defaults, count, 0); }

int32_t opt_file_size(const char* path) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(win_fopen(path, "r"), std::fclose);
  if (!f) return 0;
  long start = std::ftell(f.get());
  if (std::fseek(f.get(), 0, SEEK_END) != 0) return 0;
  long end = std::ftell(f.get());
  return end >= start ? static_cast<int32_t>(end - start) : 0;
}

uint32_t opt_file_crc(const char* path) {
  std::vector<unsigned char> bytes;
  if (!read_whole_file(path, &bytes)) return 0;
  return crc32_update(bytes.data(), bytes.size());
}

int32_t opt_write_crc(const char* path, const char* companion) {
  std::vector<unsigned char> text;
  if (!read_whole_file(path, &text)) return 0;
  unsigned char bytes[4];
  crc_bytes(crc32_update(text.data(), text.size()), bytes);
  return write_file_checked(companion, "wb", bytes, sizeof bytes) && opt_force_to_disk(companion) ? 1 : 0;
}

int32_t opt_force_to_disk(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_FLAG_WRITE_THROUGH, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  SetFilePointer(h, 0, nullptr, FILE_END);
  BOOL flushed = FlushFileBuffers(h);
  BOOL closed = CloseHandle(h);
  return flushed && closed ? 1 : 0;
}

uint32_t crc32_update(const void* buffer, size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* p = static_cast<const Bytef*>(buffer);
  // zlib takes lengths as uInt; feed a long buffer in pieces.
  while (length > 0) {
    uInt piece = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
    crc = crc32(crc, p, piece);
    p += piece;
    length -= piece;
  }
  return static_cast<uint32_t>(crc);
}
