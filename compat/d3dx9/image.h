#pragma once
// Image readers behind the texture loader. Each reader takes the whole file in
// memory, checks every size, offset and count against it before reading, and
// answers a status; a file it cannot read never gets further than that.
// The decoded picture is 32-bit ARGB, top row first; DDS files keep their own
// pixel format and mip levels.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

enum class DxImgStatus { ok, invalid_data, too_large, no_memory };

// File kinds, numbered as the image-information record reports them.
enum class DxImgFile : uint32_t { bmp = 0, jpg = 1, tga = 2, png = 3, dds = 4, unknown = 0xFFFFFFFFu };

// Format codes of the pixel layouts the readers know, with the device's values.
namespace dxfmt {
constexpr uint32_t fourcc(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t unknown = 0;
constexpr uint32_t r8g8b8 = 20;
constexpr uint32_t a8r8g8b8 = 21;
constexpr uint32_t x8r8g8b8 = 22;
constexpr uint32_t r5g6b5 = 23;
constexpr uint32_t x1r5g5b5 = 24;
constexpr uint32_t a1r5g5b5 = 25;
constexpr uint32_t a4r4g4b4 = 26;
constexpr uint32_t a8 = 28;
constexpr uint32_t x4r4g4b4 = 30;
constexpr uint32_t l8 = 50;
constexpr uint32_t a8l8 = 51;
constexpr uint32_t dxt1 = fourcc('D', 'X', 'T', '1');
constexpr uint32_t dxt2 = fourcc('D', 'X', 'T', '2');
constexpr uint32_t dxt3 = fourcc('D', 'X', 'T', '3');
constexpr uint32_t dxt4 = fourcc('D', 'X', 'T', '4');
constexpr uint32_t dxt5 = fourcc('D', 'X', 'T', '5');
}  // namespace dxfmt

// Guards against files that declare huge pictures: no side above this, and
// no more pixels than this in one picture held whole in memory. A picture
// streamed row by row (dximg_decode_jpeg_rows, dximg_decode_png_rows) is
// never held whole and has only the side limit.
constexpr uint32_t kDxImgMaxSide = 65535;
constexpr uint64_t kDxImgMaxPixels = uint64_t(1) << 26;

// Pixel words are written by the readers before anyone reads them, so their
// storage is not cleared first (a photograph's 48 MB would be written twice).
template <typename T>
struct DxNoInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = DxNoInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
  }
};
using DxPixels = std::vector<uint32_t, DxNoInitAllocator<uint32_t>>;

// A large pixel buffer straight from the system (VirtualAlloc), backed by
// huge pages where the system offers them: a photograph's rows then cost a
// few dozen page faults instead of tens of thousands.
class DxBigBuffer {
 public:
  DxBigBuffer() = default;
  ~DxBigBuffer();
  DxBigBuffer(const DxBigBuffer&) = delete;
  DxBigBuffer& operator=(const DxBigBuffer&) = delete;
  // Room for `words` pixel words; false when it cannot be had.
  bool allocate(size_t words);
  // Gives the memory back.
  void release();
  uint32_t* data() const { return data_; }

 private:
  uint32_t* data_ = nullptr;  // from VirtualAlloc
};

struct DxImage {
  uint32_t width = 0;
  uint32_t height = 0;
  bool alpha = false;  // the picture carries its own alpha channel
  DxPixels argb;       // width * height words, 0xAARRGGBB
};

struct DxDdsLevel {
  uint32_t width = 0, height = 0;
  size_t offset = 0;   // into the file bytes
  size_t size = 0;     // bytes of this level
  uint32_t pitch = 0;  // bytes per row (per row of 4x4 blocks for DXT)
};

struct DxDdsImage {
  uint32_t width = 0, height = 0;
  uint32_t format = 0;  // dxfmt code
  uint32_t levels = 0;
  DxDdsLevel level[16];
};

// True when both sides and the pixel count are within the limits above.
bool dximg_size_ok(uint64_t width, uint64_t height);
// True when both sides are within the side limit.
bool dximg_sides_ok(uint64_t width, uint64_t height);

// The file kind by its leading bytes; TGA has no signature and is the fallback.
DxImgFile dximg_sniff(const uint8_t* data, size_t size);

DxImgStatus dximg_decode_bmp(const uint8_t* data, size_t size, DxImage* out);
DxImgStatus dximg_decode_tga(const uint8_t* data, size_t size, DxImage* out);
DxImgStatus dximg_decode_png(const uint8_t* data, size_t size, DxImage* out);
DxImgStatus dximg_decode_jpeg(const uint8_t* data, size_t size, DxImage* out);

// Row-by-row decoding, for callers that work on rows as they arrive and
// need not hold the whole picture.
class DxRowSink {
 public:
  // The picture's size in the file: the sink may ask for it to be decoded at
  // scale/8 of it (JPEG only; 8 is full size).
  virtual uint32_t scale_eighths(uint32_t /*width*/, uint32_t /*height*/) { return 8; }
  // The size as decoded (each side rounded up after the scale) and whether
  // the picture has its own alpha; false stops the decode.
  virtual bool begin(uint32_t width, uint32_t height, bool alpha) = 0;
  // Where row y (top first) is to be decoded: width words. Rows are asked
  // for in order, a few at a time; a row's words are written before rows_done
  // passes it and are not read by the reader afterwards. Null stops.
  virtual uint32_t* row(uint32_t y) = 0;
  // Rows [0, done) are complete.
  virtual void rows_done(uint32_t done) = 0;

 protected:
  ~DxRowSink() = default;
};
DxImgStatus dximg_decode_jpeg_rows(const uint8_t* data, size_t size, DxRowSink* sink);
DxImgStatus dximg_decode_png_rows(const uint8_t* data, size_t size, DxRowSink* sink);

// Reads the DDS header and locates every level inside the data.
DxImgStatus dximg_parse_dds(const uint8_t* data, size_t size, DxDdsImage* out);
// One level of a parsed DDS file as ARGB.
DxImgStatus dximg_dds_level_argb(const DxDdsImage& dds, const uint8_t* data, uint32_t level, DxImage* out);

// Any of the above by the file's signature; DDS comes back as its top level.
DxImgStatus dximg_decode_any(const uint8_t* data, size_t size, DxImage* out, DxImgFile* kind);

// Pixel layouts: bytes per pixel of an uncompressed format (0 for block or
// unknown formats), bytes of one 4x4 block of a DXT format (0 otherwise).
uint32_t dxfmt_bytes_per_pixel(uint32_t format);
uint32_t dxfmt_block_bytes(uint32_t format);
bool dxfmt_has_alpha(uint32_t format);
// Bytes of one row of pixels (of 4x4 blocks for DXT) and the row count.
uint32_t dxfmt_row_bytes(uint32_t format, uint32_t width);
uint32_t dxfmt_row_count(uint32_t format, uint32_t height);

// Converts n ARGB pixels into the format, and back. Narrow channels widen by
// replicating their top bits, so full scale stays full scale.
void dxfmt_pack_row(uint32_t format, const uint32_t* argb, uint32_t n, uint8_t* out);
void dxfmt_unpack_row(uint32_t format, const uint8_t* in, uint32_t n, uint32_t* argb);
// Encodes 16 ARGB pixels into one DXT block.
void dxfmt_encode_block(uint32_t format, const uint32_t in[16], uint8_t* block);

// Filters of the stretch and of mip generation.
enum class DxFilter { none, point, linear };

// Stretches src over a dst_w x dst_h picture written to dst rows dst_pitch
// bytes apart. `none` places the source at the top left and fills the rest
// with transparent black. Large pictures are split over threads.
void dximg_stretch(const uint32_t* src, uint32_t src_w, uint32_t src_h, uint32_t* dst, uint32_t dst_w,
                   uint32_t dst_h, size_t dst_pitch, DxFilter filter);
// A linear stretch done in bands of output rows, for callers that stretch
// rows while the source is still arriving. Each output texel samples the
// source at (i + 0.5) * src / dst - 0.5, clamped to the edge texels.
struct DxTap {
  uint32_t i0, i1, f;  // source texels and the weight of i1 in 1/256
};
struct DxStretchPlan {
  uint32_t src_w = 0, src_h = 0, dst_w = 0, dst_h = 0;
  std::vector<DxTap> x, y;
  std::vector<uint32_t> x_weights;  // per output column: 256 - f, and f << 16
};
void dximg_stretch_plan(DxStretchPlan* plan, uint32_t src_w, uint32_t src_h, uint32_t dst_w, uint32_t dst_h);
// Output rows [y0, y1) from the source; they read source rows up to
// plan.y[y1 - 1].i1.
void dximg_stretch_rows(const DxStretchPlan& plan, const uint32_t* src, uint32_t* dst, size_t dst_pitch,
                        uint32_t y0, uint32_t y1);
// Output row y, columns [x0, x1), into out. Source row sy is read at
// src + (sy % src_rows) * plan.src_w: the whole source, or a ring of
// src_rows rows. `cache` holds 2 * (x1 - x0) words, the stretched copies of
// the source rows named in have[2] (-1: none), kept from one output row to
// the next. With around_caches the row is written with streaming stores,
// which leave the caches to the work at hand (for a texture too large to be
// read from them again soon), and fenced before the call returns.
void dximg_stretch_out_row(const DxStretchPlan& plan, const uint32_t* src, uint32_t src_rows, uint32_t* cache,
                           int64_t* have, uint32_t x0, uint32_t x1, uint32_t y, uint32_t* out,
                           bool around_caches);

// Halves a picture for the next mip level (each side at least 1).
void dximg_half(const uint32_t* src, uint32_t src_w, uint32_t src_h, uint32_t* dst, DxFilter filter);
