// Boot configuration: the key/value table read from "QX01.CF".
#include "platform/config.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "compat/win32/crt.h"
#include "platform/config_internal.h"

ConfigEntry g_boot_config[CFG_MAX_ENTRIES];

namespace {

// The token limit: a token this long or longer ends the parsing.
constexpr size_t kTokenLimit = 1024;
// Longest key or value the table keeps.
constexpr size_t kFieldLimit = 126;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Characters of a file opened in text mode: 0x1A ends the text, as the
// Windows runtime's text mode reads it.
struct TextReader {
  FILE* file;
  bool ended = false;
  int pending = EOF;
  int get() {
    if (pending != EOF) {
      int c = pending;
      pending = EOF;
      return c;
    }
    if (ended) return EOF;
    int c = std::getc(file);
    if (c == EOF || c == 0x1A) {
      ended = true;
      return EOF;
    }
    return c;
  }
};

bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

enum class Token { None, Ok, TooLong };

// One whitespace-separated token, as a "%s" read takes it; the buffer keeps
// its previous text when there is none.
Token read_token(TextReader& in, char (&buf)[kTokenLimit + 1]) {
  int c = in.get();
  while (c != EOF && is_space(c)) c = in.get();
  if (c == EOF) return Token::None;
  size_t n = 0;
  while (c != EOF && !is_space(c)) {
    if (n == kTokenLimit) return Token::TooLong;
    buf[n++] = static_cast<char>(c);
    c = in.get();
  }
  // The character that ended the token stays unread, as with "%s".
  in.pending = c;
  buf[n] = '\0';
  return n >= kTokenLimit ? Token::TooLong : Token::Ok;
}

void skip_comment(TextReader& in) {
  for (;;) {
    int c = in.get();
    if (c == EOF || c == '\n' || c == '\r' || c == '\0') return;
  }
}

}  // namespace

void cfg_parse(const char* path) {
  for (ConfigEntry& e : g_boot_config) {
    e.key[0] = '\0';
    e.value[0] = '\0';
  }
  std::unique_ptr<FILE, FileCloser> file(win_fopen(path, "r"));
  if (!file) return;
  TextReader in{file.get()};
  char token[kTokenLimit + 1] = {};
  int pairs = 0;
  while (pairs < CFG_MAX_ENTRIES) {
    if (read_token(in, token) != Token::Ok) return;
    if (token[0] == '#') {
      skip_comment(in);
      continue;
    }
    if (std::strlen(token) > kFieldLimit) return;
    ConfigEntry& e = g_boot_config[pairs];
    std::strcpy(e.key, token);
    // At the end of the file the buffer still holds the key, which then
    // becomes its own value.
    Token v = read_token(in, token);
    if (v == Token::TooLong || std::strlen(token) > kFieldLimit) return;
    std::strcpy(e.value, token);
    ++pairs;
  }
}

const char* cfg_get(const char* key) {
  if (!key) return nullptr;
  for (const ConfigEntry& e : g_boot_config)
    if (e.key[0] && e.value[0] && std::strcmp(e.key, key) == 0) return e.value;
  return nullptr;
}

int cfg_get_int(const char* key, int32_t* out) {
  *out = 0;
  const char* v = cfg_get(key);
  if (!v) return 0;
  // Unchecked decimal conversion; the arithmetic wraps in 32 bits instead of
  // overflowing.
  uint32_t value = 0;
  uint32_t sign = 1;
  for (const char* c = v; *c; ++c) {
    if (*c == '-')
      sign = static_cast<uint32_t>(-1);
    else
      value = value * 10u + static_cast<uint32_t>(static_cast<int32_t>(*c) - '0');
  }
  *out = static_cast<int32_t>(value * sign);
  return 1;
}

int32_t cfg_get_int_or(const char* key, int32_t fallback) {
  int32_t v = 0;
  return cfg_get_int(key, &v) ? v : fallback;
}

void cfg_term() {}
