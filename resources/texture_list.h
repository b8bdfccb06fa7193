#pragma once
// The texture list "tlst": texture groups of loose image files that stand in
// for resource-set files.
// Prefixes: ldr_ (also in loader.h).
#include <cstdio>

struct TlstTexture {
  char* file;  // relative to the texture directory
  TlstTexture* next;
};

struct TlstCrop {
  char* name;
  const char* file;  // the latest texture's file name, shared with its node
  float u, v, du, dv;
  TlstCrop* next;
};

struct TlstGroup {
  char* name;
  TlstTexture* textures;
  TlstCrop* crops;
  TlstGroup* next;
};

// Longest token the list's reader takes; longer runs are split.
constexpr int kTlstTokenMax = 255;

// Reads the whole list and appends its groups to *list. Returns 1.
int ldr_parse_tlst(FILE* file, TlstGroup** list);
// Skips the rest of a comment: up to and including the first NUL, LF, CR
// or 0x1A, or to the end of the file.
void ldr_skip_line(FILE* file);
// Index of the first keyword row whose text equals text, -1 when none.
int ldr_tlst_keyword(const char* text);
char* ldr_tlst_copy_name(const char* token);
TlstGroup* ldr_find_group(TlstGroup* list, const char* name);
int ldr_free_groups(TlstGroup** list);
