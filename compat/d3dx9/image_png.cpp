// PNG reader over libpng: 1- to 16-bit grey, palette, true colour, with or
// without alpha or a transparency chunk, interlaced or not; delivered as
// ARGB. libpng reports errors by longjmp, so the frames that call it hold
// only plain data; the vectors live in the caller.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "compat/d3dx9/image.h"
#include "compat/d3dx9/image_bytes.h"

namespace {

struct Source {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void read_fn(png_structp png, png_bytep out, size_t length) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  if (length > src->size - src->pos) png_error(png, "read past end of data");
  std::memcpy(out, src->data + src->pos, length);
  src->pos += length;
}

void error_fn(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void warning_fn(png_structp, png_const_charp) {}

struct Header {
  png_uint_32 width, height;
  int alpha;
  int interlaced;
};

// Reads the header and sets the transformations to 8-bit BGRA. 0 on error.
int read_header(png_structp png, png_infop info, Header* h) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_set_user_limits(png, kDxImgMaxSide, kDxImgMaxSide);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), hgt = png_get_image_height(png, info);
  int type = png_get_color_type(png, info);
  int depth = png_get_bit_depth(png, info);
  int trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // The pixel count is the business of whoever holds the picture whole.
  if (!dximg_sides_ok(w, hgt)) return 0;
  h->width = w;
  h->height = hgt;
  h->alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || trns;
  h->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;

  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (trns) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  if (!h->alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(w) * 4) return 0;
  return 1;
}

int read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return 0;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return 1;
}

// Row by row into the sink. 0 on error.
int read_rows_into(png_structp png, png_uint_32 height, DxRowSink* sink) {
  if (setjmp(png_jmpbuf(png))) return 0;
  for (png_uint_32 y = 0; y < height; ++y) {
    uint32_t* row = sink->row(y);
    if (!row) return 0;
    png_read_row(png, reinterpret_cast<png_bytep>(row), nullptr);
    // The last row counts only once the end of the data has been checked.
    if (y + 1 < height) sink->rows_done(y + 1);
  }
  png_read_end(png, nullptr);
  sink->rows_done(height);
  return 1;
}

// The reader's two structures, destroyed with it.
struct Reader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Source src{};
  ~Reader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
  bool open(const uint8_t* data, size_t size) {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, error_fn, warning_fn);
    if (!png) return false;
    info = png_create_info_struct(png);
    if (!info) return false;
    src = Source{data, size, 0};
    png_set_read_fn(png, &src, read_fn);
    return true;
  }
};

}  // namespace

DxImgStatus dximg_decode_png_rows(const uint8_t* data, size_t size, DxRowSink* sink) {
  if (!data || !sink || size < 8 || png_sig_cmp(data, 0, 8) != 0) return DxImgStatus::invalid_data;
  Reader r;
  if (!r.open(data, size)) return DxImgStatus::no_memory;
  Header h{};
  if (!read_header(r.png, r.info, &h)) return DxImgStatus::invalid_data;
  if (h.interlaced) {
    // The passes of an interlaced file fill the whole picture over and over:
    // it is decoded whole (within the pixel limit) and handed on by rows.
    DxImage image;
    DxImgStatus st = dximg_decode_png(data, size, &image);
    if (st != DxImgStatus::ok) return st;
    if (!sink->begin(image.width, image.height, image.alpha)) return DxImgStatus::no_memory;
    for (uint32_t y = 0; y < image.height; ++y) {
      uint32_t* row = sink->row(y);
      if (!row) return DxImgStatus::no_memory;
      std::memcpy(row, image.argb.data() + size_t(y) * image.width, size_t(image.width) * 4);
      sink->rows_done(y + 1);
    }
    return DxImgStatus::ok;
  }
  if (!sink->begin(h.width, h.height, h.alpha != 0)) return DxImgStatus::no_memory;
  return read_rows_into(r.png, h.height, sink) ? DxImgStatus::ok : DxImgStatus::invalid_data;
}

DxImgStatus dximg_decode_png(const uint8_t* data, size_t size, DxImage* out) {
  if (!data || !out || size < 8 || png_sig_cmp(data, 0, 8) != 0) return DxImgStatus::invalid_data;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, error_fn, warning_fn);
  if (!png) return DxImgStatus::no_memory;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return DxImgStatus::no_memory;
  }
  Source src{data, size, 0};
  png_set_read_fn(png, &src, read_fn);

  DxImgStatus st = DxImgStatus::invalid_data;
  Header h{};
  if (read_header(png, info, &h)) {
    st = dximg_alloc(out, h.width, h.height);
    if (st == DxImgStatus::ok) {
      std::vector<png_bytep> rows;
      try {
        rows.resize(h.height);
      } catch (const std::bad_alloc&) {
        st = DxImgStatus::no_memory;
      }
      if (st == DxImgStatus::ok) {
        for (png_uint_32 y = 0; y < h.height; ++y)
          rows[y] = reinterpret_cast<png_bytep>(out->argb.data() + size_t(y) * h.width);
        if (read_rows(png, rows.data())) {
          out->alpha = h.alpha != 0;
        } else {
          st = DxImgStatus::invalid_data;
        }
      }
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (st != DxImgStatus::ok) *out = DxImage{};
  return st;
}
