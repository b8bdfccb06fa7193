/*
 * Produces small AVI clips whose pixels encode the frame number, by two routes that share one
 * pixel function. The uncompressed route appends RIFF chunks to a byte vector, patching each size
 * once its contents are known, and then writes the vector out. The encoded route turns the same
 * bottom-up rows into YUV frames and passes them through an FFmpeg encoder and muxer. Decoding a
 * colour reverses the coding, so a reader's output can be matched to a frame.
 */
#include "support/avi_fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>

namespace {

// RIFF numbers are little-endian; shifting out the bytes keeps the result independent of the
// host's byte order.
void put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v));
  out->push_back(static_cast<uint8_t>(v >> 8));
}
void put_fcc(std::vector<uint8_t>* out, const char* fcc) {
  out->insert(out->end(), fcc, fcc + 4);
}
void patch32(std::vector<uint8_t>* out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Opens a chunk (or a list, with its type); answers where its size goes.
size_t open_chunk(std::vector<uint8_t>* out, const char* id, const char* list_type = nullptr) {
  put_fcc(out, id);
  size_t at = out->size();
  // Placeholder that close_chunk overwrites; every open needs its matching close, inner chunks
  // before outer ones.
  put32(out, 0);
  if (list_type) put_fcc(out, list_type);
  return at;
}
void close_chunk(std::vector<uint8_t>* out, size_t size_at) {
  // The size leaves out the id and the size field itself but counts a list type, so a list holding
  // nothing else has size 4.
  patch32(out, size_at, static_cast<uint32_t>(out->size() - size_at - 4));
  // RIFF chunks start on even offsets. The pad byte comes after the patch because a chunk's own
  // size must not count it, though the enclosing list's size does.
  if (out->size() & 1) out->push_back(0);
}

int row_bytes(int width) {
  // Rounds up to a multiple of 4: width 5 gives 15 bytes, stored as 16, while width 320 gives 960
  // and needs no padding.
  return (width * 3 + 3) & ~3;
}

// Frame n as 24-bit rows, bottom row first, padded.
std::vector<uint8_t> bottom_up_frame(const AviClipSpec& spec, int n) {
  const int stride = row_bytes(spec.width);
  std::vector<uint8_t> px(static_cast<size_t>(stride) * spec.height, 0);
  for (int y = 0; y < spec.height; ++y) {
    // Image row 0 lands in the last stored row, and row height - 1 at the start of the buffer.
    uint8_t* row = px.data() + static_cast<size_t>(spec.height - 1 - y) * stride;
    for (int x = 0; x < spec.width; ++x) {
      uint32_t c = avi_fixture_pixel(spec, n, x, y);
      // Bytes go out blue, green, red, the order of 24-bit DIB rows and of FFmpeg's BGR24.
      row[3 * x] = static_cast<uint8_t>(c);
      row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(c >> 16);
    }
  }
  return px;
}

}  // namespace

uint32_t avi_code_colour(int n) {
  // Red takes the low three bits. For n = 10 they are 2, 1 and 0, giving 80, 48 and 16, or
  // 0x503010.
  const uint32_t r = 32u * (n & 7) + 16, g = 32u * ((n >> 3) & 7) + 16, b = 32u * ((n >> 6) & 7) + 16;
  return r << 16 | g << 8 | b;
}

int avi_code_of(uint32_t rgb) {
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  // Dropping five bits undoes the step of 32: 80 >> 5 is 2 and 48 >> 5 is 1, so 2 | 1 << 3 gives
  // 10 again. Any red from 64 to 95 still reads as 2.
  return (r >> 5) | (g >> 5) << 3 | (b >> 5) << 6;
}

uint32_t avi_fixture_pixel(const AviClipSpec& spec, int n, int x, int y) {
  // Tested before the white block so the column stays black over its full height; a clip one pixel
  // wide has no such column.
  if (spec.width > 1 && x == spec.width - 1) return 0;
  if (x < spec.width / 4 && y < spec.height / 4) return 0xFFFFFF;
  uint32_t c = avi_code_colour(n);
  if (spec.textured) {
    // The offset runs from -8 to 7, negative values wrapping as unsigned. Channels lie between 16
    // and 240, so sums stay within 8 to 247: nothing carries into a neighbouring channel and
    // avi_code_of still finds n. The diagonal pattern repeats every four frames.
    const uint32_t t = static_cast<uint32_t>((x + y + 4 * n) & 15) - 8;
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) out |= ((((c >> shift) & 0xFF) + t) & 0xFF) << shift;
    c = out;
  }
  return c;
}

std::vector<uint8_t> avi_build_uncompressed(const AviClipSpec& spec) {
  const int stride = row_bytes(spec.width);
  const uint32_t frame_bytes = static_cast<uint32_t>(stride * spec.height);
  std::vector<uint8_t> out;
  size_t riff = open_chunk(&out, "RIFF", "AVI ");
  size_t hdrl = open_chunk(&out, "LIST", "hdrl");
  size_t avih = open_chunk(&out, "avih");
  // The product is taken in 64 bits, as a large scale would overflow 32. 30 / 1 gives 33333
  // microseconds; a zero rate gives 0 rather than a division by zero.
  const uint32_t us_per_frame = spec.rate ? static_cast<uint32_t>(1000000ull * spec.scale / spec.rate) : 0;
  put32(&out, us_per_frame);
  put32(&out, frame_bytes * (spec.scale ? spec.rate / spec.scale : 0));
  put32(&out, 0);
  put32(&out, 0x10);  // has an index
  put32(&out, static_cast<uint32_t>(spec.frames));
  put32(&out, 0);
  put32(&out, 1);
  put32(&out, frame_bytes);
  put32(&out, static_cast<uint32_t>(spec.width));
  put32(&out, static_cast<uint32_t>(spec.height));
  for (int i = 0; i < 4; ++i) put32(&out, 0);
  close_chunk(&out, avih);
  size_t strl = open_chunk(&out, "LIST", "strl");
  size_t strh = open_chunk(&out, "strh");
  put_fcc(&out, "vids");
  put_fcc(&out, "DIB ");
  put32(&out, 0);
  put16(&out, 0);
  put16(&out, 0);
  put32(&out, 0);
  put32(&out, spec.scale);
  // The rate and scale pair keeps the exact frame rate, which the rounded microseconds in avih
  // cannot.
  put32(&out, spec.rate);
  put32(&out, 0);
  put32(&out, static_cast<uint32_t>(spec.frames));
  put32(&out, frame_bytes);
  put32(&out, 0xFFFFFFFFu);
  put32(&out, 0);
  put16(&out, 0);
  put16(&out, 0);
  put16(&out, static_cast<uint16_t>(spec.width));
  put16(&out, static_cast<uint16_t>(spec.height));
  close_chunk(&out, strh);
  size_t strf = open_chunk(&out, "strf");
  put32(&out, 40);
  put32(&out, static_cast<uint32_t>(spec.width));
  // A positive height in a BITMAPINFOHEADER means bottom-up rows, matching bottom_up_frame.
  put32(&out, static_cast<uint32_t>(spec.height));
  put16(&out, 1);
  put16(&out, 24);
  put32(&out, 0);
  put32(&out, frame_bytes);
  for (int i = 0; i < 4; ++i) put32(&out, 0);
  close_chunk(&out, strf);
  close_chunk(&out, strl);
  close_chunk(&out, hdrl);

  size_t movi = open_chunk(&out, "LIST", "movi");
  // Index offsets count from the "movi" type code, which sits just after the size field, so the
  // first frame's offset is 4.
  const size_t movi_fcc = movi + 4;
  std::vector<uint32_t> offsets;
  for (int n = 0; n < spec.frames; ++n) {
    // Taken before the chunk opens, because an index entry points at the chunk's id and not at its
    // pixels.
    offsets.push_back(static_cast<uint32_t>(out.size() - movi_fcc));
    size_t chunk = open_chunk(&out, "00db");
    std::vector<uint8_t> px = bottom_up_frame(spec, n);
    out.insert(out.end(), px.begin(), px.end());
    close_chunk(&out, chunk);
  }
  close_chunk(&out, movi);
  size_t idx1 = open_chunk(&out, "idx1");
  for (uint32_t off : offsets) {
    put_fcc(&out, "00db");
    put32(&out, 0x10);  // key frame
    put32(&out, off);
    put32(&out, frame_bytes);
  }
  close_chunk(&out, idx1);
  close_chunk(&out, riff);
  // Cut only after all sizes are patched, so a truncated copy still declares the full lengths. A
  // keep_bytes at or beyond the file's length changes nothing.
  if (spec.keep_bytes && spec.keep_bytes < out.size()) out.resize(spec.keep_bytes);
  return out;
}

bool avi_write_uncompressed(const std::string& path, const AviClipSpec& spec) {
  std::vector<uint8_t> bytes = avi_build_uncompressed(spec);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // The close comes first in the condition so it runs even after a short write; its own failure
  // counts too, as buffered data may be flushed there.
  return std::fclose(f) == 0 && ok;
}

namespace {

// Owns the FFmpeg objects so that each early return in avi_write_encoded releases whatever was
// made so far. The stream belongs to the format context and is freed with it.
struct Encoder {
  AVFormatContext* out = nullptr;
  AVCodecContext* codec = nullptr;
  AVStream* stream = nullptr;
  SwsContext* sws = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  ~Encoder() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    sws_freeContext(sws);
    avcodec_free_context(&codec);
    if (out) {
      // The file handle is reached through the context, so it has to be closed before the context
      // is freed.
      if (out->pb) avio_closep(&out->pb);
      avformat_free_context(out);
    }
  }
  bool drain() {
    for (;;) {
      int r = avcodec_receive_packet(codec, packet);
      // EAGAIN means the encoder wants another frame and EOF that flushing is complete; both end
      // the drain successfully.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      // Packets are stamped in the codec's time base, but writing the header may have given the
      // stream another one.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (av_interleaved_write_frame(out, packet) < 0) return false;
    }
  }
};

}  // namespace

bool avi_write_encoded(const std::string& path, const AviClipSpec& spec, int key_interval) {
  Encoder e;
  const AVCodec* mpeg4 = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!mpeg4 || spec.rate == 0 || spec.scale == 0) return false;
  if (avformat_alloc_output_context2(&e.out, nullptr, "avi", path.c_str()) < 0) return false;
  e.stream = avformat_new_stream(e.out, nullptr);
  e.codec = avcodec_alloc_context3(mpeg4);
  if (!e.stream || !e.codec) return false;
  e.codec->width = spec.width;
  e.codec->height = spec.height;
  e.codec->time_base = AVRational{static_cast<int>(spec.scale), static_cast<int>(spec.rate)};
  e.codec->framerate = AVRational{static_cast<int>(spec.rate), static_cast<int>(spec.scale)};
  e.codec->pix_fmt = AV_PIX_FMT_YUV420P;
  e.codec->gop_size = key_interval;
  e.codec->max_b_frames = 0;
  e.codec->thread_count = 1;
  // Asks for a constant quantiser of 2 instead of a target bit rate, which keeps decoded colours
  // close to the source.
  e.codec->flags |= AV_CODEC_FLAG_QSCALE;
  e.codec->global_quality = FF_QP2LAMBDA * 2;
  // Codec flags have to be set before avcodec_open2, which reads them.
  if (e.out->oformat->flags & AVFMT_GLOBALHEADER) e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(e.codec, mpeg4, nullptr) < 0) return false;
  if (avcodec_parameters_from_context(e.stream->codecpar, e.codec) < 0) return false;
  e.stream->time_base = e.codec->time_base;
  if (avio_open(&e.out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
  if (avformat_write_header(e.out, nullptr) < 0) return false;

  e.frame = av_frame_alloc();
  e.packet = av_packet_alloc();
  if (!e.frame || !e.packet) return false;
  // av_frame_get_buffer sizes its planes from these three fields, so they must be filled in first.
  e.frame->format = AV_PIX_FMT_YUV420P;
  e.frame->width = spec.width;
  e.frame->height = spec.height;
  if (av_frame_get_buffer(e.frame, 0) < 0) return false;
  e.sws = sws_getContext(spec.width, spec.height, AV_PIX_FMT_BGR24, spec.width, spec.height,
                         AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!e.sws) return false;
  const int stride = row_bytes(spec.width);
  for (int n = 0; n < spec.frames; ++n) {
    std::vector<uint8_t> px = bottom_up_frame(spec, n);
    // Top row first for the encoder: start at the last stored row, step back.
    const uint8_t* src[4] = {px.data() + static_cast<size_t>(spec.height - 1) * stride};
    const int steps[4] = {-stride};
    // The encoder may still hold a reference to the previous frame's buffer, which must not be
    // overwritten.
    if (av_frame_make_writable(e.frame) < 0) return false;
    sws_scale(e.sws, src, steps, 0, spec.height, e.frame->data, e.frame->linesize);
    // Counted in the codec's time base of scale / rate seconds, so frame n is shown at n * scale /
    // rate.
    e.frame->pts = n;
    if (avcodec_send_frame(e.codec, e.frame) < 0 || !e.drain()) return false;
  }
  // A null frame starts the flush; the last drain then collects the delayed packets before the
  // trailer is written.
  if (avcodec_send_frame(e.codec, nullptr) < 0 || !e.drain()) return false;
  return av_write_trailer(e.out) == 0;
}
