#include "resources/texture_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

enum TlstDirective { kGroup = 0, kTexture = 1, kSize = 2, kCrop = 3 };

// The keyword table in its order. The crop row shares its text with the group
// row, and the first match wins, so a list never reaches the crop directive.
constexpr const char* kKeywords[4] = {"c", "t", "s", "c"};

// The format's token read: white-space separated, at most kTlstTokenMax
// characters (the bound keeps an over-long token from running past the buffer).
bool read_token(FILE* file, char (&token)[kTlstTokenMax + 1]) {
  return std::fscanf(file, "%255s", token) == 1;
}

template <class Node>
void append(Node** head, Node* node) {
  while (*head) head = &(*head)->next;
  *head = node;
}

}  // namespace

void ldr_skip_line(FILE* file) {
  for (int c; (c = std::fgetc(file)) != EOF;)
    if (c == 0 || c == '\n' || c == '\r' || c == 0x1A) return;
}

int ldr_tlst_keyword(const char* text) {
  if (!text) return -1;
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(kKeywords[i], text) == 0) return i;
  return -1;
}

char* ldr_tlst_copy_name(const char* token) {
  size_t n = std::strlen(token) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy) std::memcpy(copy, token, n);
  return copy;
}

namespace {
int parse_tokens(FILE* file, TlstGroup** list);
}  // namespace

// The list is a text file, and a text-mode read ends at the first 0x1A byte:
// the bytes up to it are parsed and nothing after it.
int ldr_parse_tlst(FILE* file, TlstGroup** list) {
  if (!file || !list) return 1;
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF && c != 0x1A;) text += static_cast<char>(c);
  if (text.empty()) return 1;
  FILE* until_end = fmemopen(text.data(), text.size(), "r");
  if (!until_end) return 1;
  parse_tokens(until_end, list);
  std::fclose(until_end);
  return 1;
}

namespace {
int parse_tokens(FILE* file, TlstGroup** list) {
  char token[kTlstTokenMax + 1];
  TlstGroup* group = nullptr;
  TlstTexture* latest = nullptr;
  int width = 0, height = 0;
  while (read_token(file, token)) {
    if (token[0] == '#') {
      ldr_skip_line(file);
      continue;
    }
    char arg[kTlstTokenMax + 1];
    switch (ldr_tlst_keyword(token + 1)) {
      case kGroup: {
        if (!read_token(file, arg)) return 1;
        auto* g = static_cast<TlstGroup*>(std::calloc(1, sizeof(TlstGroup)));
        if (!g) return 1;
        g->name = ldr_tlst_copy_name(arg);
        append(list, g);
        group = g;
        latest = nullptr;
        break;
      }
      case kTexture: {
        if (!read_token(file, arg)) return 1;
        width = height = 0;
        // Without a current group the line has nowhere to go: ignored.
        if (!group) break;
        auto* t = static_cast<TlstTexture*>(std::calloc(1, sizeof(TlstTexture)));
        if (!t) return 1;
        t->file = ldr_tlst_copy_name(arg);
        append(&group->textures, t);
        latest = t;
        break;
      }
      case kSize:
        // A size that does not parse leaves its text to be read as tokens.
        if (std::fscanf(file, "%d %d", &width, &height) != 2) width = height = 0;
        break;
      case kCrop: {
        float x, y, w, h;
        if (std::fscanf(file, "%f %f %f %f %255s", &x, &y, &w, &h, arg) != 5) break;
        // A crop needs a group, a texture to lie on and a size to divide by.
        if (!group || !latest || width == 0 || height == 0) break;
        auto* c = static_cast<TlstCrop*>(std::calloc(1, sizeof(TlstCrop)));
        if (!c) return 1;
        c->name = ldr_tlst_copy_name(arg);
        c->file = latest->file;
        c->u = x / static_cast<float>(width);
        c->v = y / static_cast<float>(height);
        c->du = w / static_cast<float>(width);
        c->dv = h / static_cast<float>(height);
        append(&group->crops, c);
        break;
      }
      default:
        break;
    }
  }
  return 1;
}
}  // namespace

TlstGroup* ldr_find_group(TlstGroup* list, const char* name) {
  if (!name) return nullptr;
  for (TlstGroup* g = list; g; g = g->next)
    if (g->name && std::strcmp(g->name, name) == 0) return g;
  return nullptr;
}

int ldr_free_groups(TlstGroup** list) {
  if (!list) return 1;
  for (TlstGroup* g = *list; g;) {
    for (TlstTexture* t = g->textures; t;) {
      TlstTexture* next = t->next;
      std::free(t->file);
      std::free(t);
      t = next;
    }
    for (TlstCrop* c = g->crops; c;) {
      TlstCrop* next = c->next;
      std::free(c->name);  // the file name belongs to its texture node
      std::free(c);
      c = next;
    }
    TlstGroup* next = g->next;
    std::free(g->name);
    std::free(g);
    g = next;
  }
  *list = nullptr;
  return 1;
}
