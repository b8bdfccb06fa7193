#pragma once
// Draw-command lists: byte buffers of printf-formatted text commands, drawn
// and emptied by the text renderer at the end of a frame.
#include <cstdint>

constexpr int DL_MAX_LISTS = 16;
constexpr int DL_HEADER_SIZE = 40;
constexpr int DL_TEXT_MAX = 2047;
constexpr uint8_t DL_KIND_TEXT = 'H';
constexpr uint8_t DL_END = 'E';

// Alignment flags of a text command.
constexpr int32_t DL_ALIGN_RIGHT = 1;
constexpr int32_t DL_ALIGN_HCENTER = 2;
constexpr int32_t DL_ALIGN_BOTTOM = 4;
constexpr int32_t DL_ALIGN_VCENTER = 8;

// The 40-byte head of a text command; the padded text follows it.
struct TextCommand {
  uint8_t kind;  // 'H'
  uint8_t zero0;
  uint8_t header_length;  // 40
  uint8_t zero1;
  int32_t font;
  uint32_t colour;
  int32_t alignment;
  int32_t size;
  int32_t size2;  // the copy the bitmap-font reader uses
  int32_t x;
  int32_t y;
  int32_t length;         // text bytes without the terminating zero
  int32_t padded_length;  // (length & ~3) + 4
};
static_assert(sizeof(TextCommand) == DL_HEADER_SIZE);

struct DrawList {
  int32_t id;
  int32_t active;
  int32_t reserved;
  int32_t capacity;
  uint8_t* base;
  uint8_t* write;
};

int dl_create(int capacity);
void dl_destroy(int id);
void dl_reset(int id);
const uint8_t* dl_base(int id);
void dl_clear_all();
void dl_free_all();

void dl_printf_ex(int id, int alignment, int font, int size, int x, int y, uint32_t colour,
                  const char* format, ...) __attribute__((format(printf, 8, 9)));
void dl_printf(int id, const char* format, ...) __attribute__((format(printf, 2, 3)));
void dl_printf_at(int id, int x, int y, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void dl_printf_font(int id, int font, int x, int y, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
void dl_printf0_color(int x, int y, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void dl_printf0(int x, int y, const char* format, ...) __attribute__((format(printf, 3, 4)));
