// JPEG reader over libjpeg(-turbo): grey, YCbCr and CMYK/YCCK pictures,
// decoded straight into the ARGB rows. libjpeg reports errors by calling
// error_exit, which longjmps here; the frames it unwinds hold plain data only.
#include <csetjmp>
#include <cstdio>
#include <cstring>

// clang-format off
#include <jpeglib.h>  // needs the declarations of <cstdio> first
#include <jerror.h>
// clang-format on

#include "compat/d3dx9/image.h"
#include "compat/d3dx9/image_bytes.h"

namespace {

struct ErrorMgr {
  jpeg_error_mgr base;
  jmp_buf jump;
  int truncated;  // the data ended before the picture did
};

void error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  longjmp(err->jump, 1);
}

void emit_message(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  // A premature end of data makes libjpeg pad the rest with grey and carry
  // on; a file cut short is a broken file here, not a picture.
  if (level < 0 && err->base.msg_code == JWRN_JPEG_EOF) err->truncated = 1;
}

void output_message(j_common_ptr) {}

struct Header {
  JDIMENSION width, height;  // as decoded
  int cmyk;
};

// Reads the header; the sink may ask for a reduced decode (DCT scaling: each
// side times m / 8, rounded up), which libjpeg does far faster than decoding
// in full and stretching.
int read_header(jpeg_decompress_struct* cinfo, ErrorMgr* err, const uint8_t* data, size_t size,
                DxRowSink* sink, Header* h) {
  if (setjmp(err->jump)) return 0;
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return 0;
  if (!dximg_sides_ok(cinfo->image_width, cinfo->image_height)) return -1;
  h->cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
  cinfo->out_color_space = h->cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  cinfo->dct_method = JDCT_ISLOW;
  uint32_t eighths = sink->scale_eighths(cinfo->image_width, cinfo->image_height);
  if (eighths < 1 || eighths > 8) eighths = 8;
  cinfo->scale_num = eighths;
  cinfo->scale_denom = 8;
  jpeg_calc_output_dimensions(cinfo);
  h->width = cinfo->output_width;
  h->height = cinfo->output_height;
  return 1;
}

int read_rows(jpeg_decompress_struct* cinfo, ErrorMgr* err, int cmyk, DxRowSink* sink) {
  if (setjmp(err->jump)) return 0;
  jpeg_start_decompress(cinfo);
  if (cinfo->output_components != 4) return 0;
  const JDIMENSION w = cinfo->output_width;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW rows[8];
    JDIMENSION first = cinfo->output_scanline;
    int want = int(cinfo->output_height - first);
    if (want > 8) want = 8;
    for (int i = 0; i < want; ++i) {
      uint32_t* r = sink->row(first + JDIMENSION(i));
      if (!r) return 0;
      rows[i] = reinterpret_cast<JSAMPROW>(r);
    }
    JDIMENSION got = jpeg_read_scanlines(cinfo, rows, JDIMENSION(want));
    if (got == 0 || err->truncated) return 0;
    if (cmyk) {
      // Adobe writers store CMYK inverted; each channel then scales the white.
      for (JDIMENSION r = 0; r < got; ++r) {
        uint8_t* p = rows[r];
        auto* out = reinterpret_cast<uint32_t*>(rows[r]);
        for (JDIMENSION x = 0; x < w; ++x, p += 4) {
          uint32_t c = p[0], m = p[1], y = p[2], k = p[3];
          if (!cinfo->saw_Adobe_marker) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
          uint32_t rr = (c * k + 127) / 255, gg = (m * k + 127) / 255, bb = (y * k + 127) / 255;
          out[x] = 0xFF000000u | rr << 16 | gg << 8 | bb;
        }
      }
    }
    // The last rows count only once the end of the data has been checked.
    if (first + got < cinfo->output_height) sink->rows_done(first + got);
  }
  jpeg_finish_decompress(cinfo);
  if (err->truncated) return 0;
  sink->rows_done(cinfo->output_height);
  return 1;
}

// Collects the rows into a picture held whole.
class ImageSink final : public DxRowSink {
 public:
  explicit ImageSink(DxImage* out) : out_(out) {}
  bool begin(uint32_t width, uint32_t height, bool) override {
    status = dximg_alloc(out_, width, height);
    return status == DxImgStatus::ok;
  }
  uint32_t* row(uint32_t y) override { return out_->argb.data() + size_t(y) * out_->width; }
  void rows_done(uint32_t) override {}
  DxImgStatus status = DxImgStatus::invalid_data;

 private:
  DxImage* out_;
};

}  // namespace

DxImgStatus dximg_decode_jpeg_rows(const uint8_t* data, size_t size, DxRowSink* sink) {
  if (!data || !sink || size < 4) return DxImgStatus::invalid_data;
  jpeg_decompress_struct cinfo;
  ErrorMgr err;
  std::memset(&err, 0, sizeof err);
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = error_exit;
  err.base.emit_message = emit_message;
  err.base.output_message = output_message;
  jpeg_create_decompress(&cinfo);
  // Bound what libjpeg itself may allocate (progressive files buffer every
  // coefficient) to what a picture of the largest accepted size needs.
  cinfo.mem->max_memory_to_use = long(kDxImgMaxPixels) * 8;

  DxImgStatus st = DxImgStatus::invalid_data;
  Header h{};
  const int header = read_header(&cinfo, &err, data, size, sink, &h);
  if (header < 0) {
    st = DxImgStatus::too_large;
  } else if (header > 0) {
    if (!sink->begin(h.width, h.height, false))
      st = DxImgStatus::no_memory;
    else
      st = read_rows(&cinfo, &err, h.cmyk, sink) ? DxImgStatus::ok : DxImgStatus::invalid_data;
  }
  jpeg_destroy_decompress(&cinfo);
  return st;
}

DxImgStatus dximg_decode_jpeg(const uint8_t* data, size_t size, DxImage* out) {
  if (!out) return DxImgStatus::invalid_data;
  ImageSink sink(out);
  DxImgStatus st = dximg_decode_jpeg_rows(data, size, &sink);
  if (st == DxImgStatus::no_memory && sink.status != DxImgStatus::ok) st = sink.status;
  if (st != DxImgStatus::ok) *out = DxImage{};
  out->alpha = false;
  return st;
}
