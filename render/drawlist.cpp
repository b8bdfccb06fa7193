/*
 * Formats printf-style text into byte buffers that a reader later walks command by command until
 * it meets the end byte. The printf front ends fill in their defaults and share one append
 * routine, which drops a command that does not fit instead of growing the buffer. A list is a slot
 * in one table and must be created before text can reach it; a reset empties it but keeps its
 * memory.
 */
#include "render/drawlist.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

DrawList g_lists[DL_MAX_LISTS];

// The smallest buffer that can hold one command with empty text: the append
// test below needs used + n + 40 < capacity - 8, so anything smaller would
// never take a command, and below 8 the unsigned test would wrap around and
// let appends run past the buffer.
constexpr int kMinCapacity = DL_HEADER_SIZE + 8 + 1;

DrawList* list_at(int id) {
  if (id < 0 || id >= DL_MAX_LISTS) return nullptr;
  return &g_lists[id];
}

// Leaves write pointing at the end byte, not past it, so the next command overwrites that byte and
// the list is terminated after each append.
void append(int id, int alignment, int font, int size, int x, int y, uint32_t colour, const char* format,
            va_list args) {
  DrawList* list = list_at(id);
  if (!list || !list->active || !list->base) return;

  char text[DL_TEXT_MAX + 1];
  int n = vsnprintf(text, sizeof text, format, args);
  if (n < 0) {
    n = 0;
    text[0] = 0;
  }
  // vsnprintf answers the untruncated length: 3000 characters report 3000 although text holds
  // 2047.
  if (n > DL_TEXT_MAX) n = DL_TEXT_MAX;

  uint32_t used = static_cast<uint32_t>(list->write - list->base);
  // The 8 spare bytes cover up to 4 zero bytes and the end byte. With capacity 100 and nothing
  // used, 51 text bytes fit (91 < 92) and 52 do not.
  if (!(used + static_cast<uint32_t>(n) + DL_HEADER_SIZE < static_cast<uint32_t>(list->capacity) - 8u))
    return;

  TextCommand head{};
  head.kind = DL_KIND_TEXT;
  head.header_length = DL_HEADER_SIZE;
  head.font = font;
  head.colour = colour;
  head.alignment = alignment;
  head.size = size;
  head.size2 = size;
  head.x = x;
  head.y = y;
  head.length = n;
  // Counts the terminating zero and the padding: 5 text bytes give 8, and so do 4, since the zero
  // needs room too.
  head.padded_length = (n & ~3) + 4;
  std::memcpy(list->write, &head, sizeof head);
  list->write += DL_HEADER_SIZE;

  std::memcpy(list->write, text, static_cast<size_t>(n));
  list->write += n;
  *list->write++ = 0;
  while ((list->write - list->base) % 4 != 0) *list->write++ = 0;
  *list->write = DL_END;
}

}  // namespace

int dl_create(int capacity) {
  if (capacity < kMinCapacity) return -1;
  for (int i = 0; i < DL_MAX_LISTS; ++i) {
    DrawList& list = g_lists[i];
    // A slot emptied by dl_free_all fails this test until dl_clear_all, because dl_destroy returns
    // early for an inactive list.
    if (list.base || list.capacity != 0) continue;
    // Command starts are kept 4-byte aligned from here.
    auto* base = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(capacity)));
    if (!base) return -1;
    list.id = i;
    list.active = 1;
    list.reserved = 0;
    list.capacity = capacity;
    list.base = base;
    list.write = base;
    *list.write = DL_END;
    return i;
  }
  return -1;
}

void dl_destroy(int id) {
  DrawList* list = list_at(id);
  if (!list || !list->active) return;
  std::free(list->base);
  list->base = nullptr;
  list->write = nullptr;
  list->capacity = 0;
  list->active = 0;
}

void dl_reset(int id) {
  DrawList* list = list_at(id);
  if (!list || !list->base) return;
  list->write = list->base;
  *list->write = DL_END;
}

const uint8_t* dl_base(int id) {
  DrawList* list = list_at(id);
  return list ? list->base : nullptr;
}

void dl_clear_all() {
  // Forgets the buffers without freeing them, so dl_free_all must come first if lists still own
  // memory.
  std::memset(g_lists, 0, sizeof g_lists);
}

void dl_free_all() {
  // The descriptors stay taken (their capacity is kept), but nothing may
  // write into or free the released buffers again.
  for (DrawList& list : g_lists) {
    std::free(list.base);
    list.base = nullptr;
    list.write = nullptr;
    list.active = 0;
  }
}

void dl_printf_ex(int id, int alignment, int font, int size, int x, int y, uint32_t colour,
                  const char* format, ...) {
  va_list args;
  va_start(args, format);
  append(id, alignment, font, size, x, y, colour, format, args);
  va_end(args);
}

void dl_printf(int id, const char* format, ...) {
  va_list args;
  va_start(args, format);
  append(id, 0, 0, 16, 0, 0, 0xFFFFFFFFu, format, args);
  va_end(args);
}

void dl_printf_at(int id, int x, int y, uint32_t colour, const char* format, ...) {
  va_list args;
  va_start(args, format);
  append(id, 0, 0, 16, x, y, colour, format, args);
  va_end(args);
}

void dl_printf_font(int id, int font, int x, int y, uint32_t colour, const char* format, ...) {
  va_list args;
  va_start(args, format);
  append(id, 0, font, 16, x, y, colour, format, args);
  va_end(args);
}

void dl_printf0_color(int x, int y, uint32_t colour, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // List 0 must exist by now, or the text is silently dropped.
  append(0, 0, 0, 16, x, y, colour, format, args);
  va_end(args);
}

void dl_printf0(int x, int y, const char* format, ...) {
  va_list args;
  va_start(args, format);
  append(0, 0, 0, 16, x, y, 0xFFFFFFFFu, format, args);
  va_end(args);
}
