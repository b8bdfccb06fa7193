// AVIFile over FFmpeg. The headers (hdrl) are read here, bounds-checked, so
// that the stream information is the file's own; libavformat demuxes and
// seeks, libavcodec decodes and libswscale writes the bottom-up DIB.
//
// The FFmpeg libraries are loaded when the first file is opened, not linked:
// they pull in about 160 shared libraries and run static initialisers, which a
// program that plays no movie would pay for at every start.
#include "compat/vfw/vfw.h"

#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/win32/crt.h"

namespace {

// Headers past this size are not believed: no real header list is larger.
constexpr uint32_t kMaxHeaderListBytes = 1u << 20;

struct StreamHeader {
  AVISTREAMINFOA info{};
  bool has_format = false;
  int32_t width = 0, height = 0;
};

uint32_t rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint16_t rd16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
int16_t rds16(const uint8_t* p) {
  return static_cast<int16_t>(rd16(p));
}

void read_strh(const uint8_t* p, uint32_t size, AVISTREAMINFOA* info) {
  if (size < 48) return;
  info->fccType = rd32(p);
  info->fccHandler = rd32(p + 4);
  info->dwFlags = rd32(p + 8);
  info->wPriority = rd16(p + 12);
  info->wLanguage = rd16(p + 14);
  info->dwInitialFrames = rd32(p + 16);
  info->dwScale = rd32(p + 20);
  info->dwRate = rd32(p + 24);
  info->dwStart = rd32(p + 28);
  info->dwLength = rd32(p + 32);
  info->dwSuggestedBufferSize = rd32(p + 36);
  info->dwQuality = rd32(p + 40);
  info->dwSampleSize = rd32(p + 44);
  if (size >= 56) {
    info->rcFrame = {rds16(p + 48), rds16(p + 50), rds16(p + 52), rds16(p + 54)};
  }
}

// One 'strl' list: its stream header, format and name.
StreamHeader read_strl(const uint8_t* p, uint32_t size) {
  StreamHeader s;
  uint32_t at = 0;
  while (size - at >= 8) {
    const uint32_t id = rd32(p + at), n = rd32(p + at + 4);
    if (n > size - at - 8) break;
    const uint8_t* body = p + at + 8;
    if (id == mmioFOURCC('s', 't', 'r', 'h')) {
      read_strh(body, n, &s.info);
    } else if (id == mmioFOURCC('s', 't', 'r', 'f') && n >= 12) {
      s.has_format = true;
      s.width = static_cast<int32_t>(rd32(body + 4));
      s.height = static_cast<int32_t>(rd32(body + 8));
    } else if (id == mmioFOURCC('s', 't', 'r', 'n')) {
      size_t len = std::min<size_t>(n, sizeof s.info.szName - 1);
      std::memcpy(s.info.szName, body, len);
      s.info.szName[len] = '\0';
    }
    at += 8 + n + (n & 1);
    if (at > size) break;
  }
  return s;
}

// Reads the RIFF AVI header list of the file; AVIERR_OK with the streams.
HRESULT read_headers(const std::string& path, std::vector<StreamHeader>* streams) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return AVIERR_FILEOPEN;
  uint8_t riff[12];
  size_t got = std::fread(riff, 1, sizeof riff, f.get());
  if (got < 4) return AVIERR_FILEREAD;
  if (rd32(riff) != mmioFOURCC('R', 'I', 'F', 'F')) return AVIERR_BADFORMAT;
  if (got < 12) return AVIERR_FILEREAD;
  if (rd32(riff + 8) != mmioFOURCC('A', 'V', 'I', ' ')) return AVIERR_BADFORMAT;
  // The first chunk is the header list.
  uint8_t head[12];
  if (std::fread(head, 1, sizeof head, f.get()) != sizeof head) return AVIERR_FILEREAD;
  if (rd32(head) != mmioFOURCC('L', 'I', 'S', 'T') || rd32(head + 8) != mmioFOURCC('h', 'd', 'r', 'l'))
    return AVIERR_BADFORMAT;
  const uint32_t list_size = rd32(head + 4);
  if (list_size < 4 || list_size > kMaxHeaderListBytes) return AVIERR_BADFORMAT;
  std::vector<uint8_t> list(list_size - 4);
  if (std::fread(list.data(), 1, list.size(), f.get()) != list.size()) return AVIERR_FILEREAD;

  const uint32_t size = static_cast<uint32_t>(list.size());
  const uint8_t* p = list.data();
  uint32_t at = 0;
  while (size - at >= 8) {
    const uint32_t id = rd32(p + at), n = rd32(p + at + 4);
    if (n > size - at - 8) return AVIERR_FILEREAD;
    if (id == mmioFOURCC('L', 'I', 'S', 'T') && n >= 4 && rd32(p + at + 8) == mmioFOURCC('s', 't', 'r', 'l'))
      streams->push_back(read_strl(p + at + 12, n - 4));
    at += 8 + n + (n & 1);
    if (at > size) break;
  }
  return AVIERR_OK;
}

std::atomic<int> g_init_count{0};

// Every FFmpeg function this file calls, with the library that holds it.
#define VFW_AV_FUNCTIONS(X)                                                                            \
  X(avutil, av_log_set_level)                                                                          \
  X(avutil, av_frame_alloc)                                                                            \
  X(avutil, av_frame_free)                                                                             \
  X(avutil, av_frame_unref)                                                                            \
  X(avutil, av_frame_move_ref)                                                                         \
  X(avcodec, avcodec_find_decoder)                                                                     \
  X(avcodec, avcodec_alloc_context3)                                                                   \
  X(avcodec, avcodec_parameters_to_context)                                                            \
  X(avcodec, avcodec_free_context)                                                                     \
  X(avcodec, avcodec_open2)                                                                            \
  X(avcodec, avcodec_flush_buffers)                                                                    \
  X(avcodec, avcodec_receive_frame)                                                                    \
  X(avcodec, avcodec_send_packet)                                                                      \
  X(avcodec, av_packet_alloc)                                                                          \
  X(avcodec, av_packet_free)                                                                           \
  X(avcodec, av_packet_unref)                                                                          \
  X(avformat, av_find_input_format)                                                                    \
  X(avformat, avformat_open_input)                                                                     \
  X(avformat, avformat_close_input)                                                                    \
  X(avformat, av_index_search_timestamp)                                                               \
  X(avformat, avformat_index_get_entry)                                                                \
  X(avformat, av_seek_frame)                                                                           \
  X(avformat, av_read_frame)                                                                           \
  X(swscale, sws_getCachedContext)                                                                     \
  X(swscale, sws_scale)                                                                                \
  X(swscale, sws_freeContext)

struct AvFunctions {
#define VFW_AV_MEMBER(lib, name) decltype(&::name) name = nullptr;
  VFW_AV_FUNCTIONS(VFW_AV_MEMBER)
#undef VFW_AV_MEMBER
};

// Filled once by load_av; read only after it succeeded (every object that
// reaches FFmpeg comes from an AVIFileOpenA that loaded it).
AvFunctions g_av;

#define VFW_STR2(x) #x
#define VFW_STR(x) VFW_STR2(x)
// The sonames of the versions the headers describe: a library of another
// major version has another ABI.
struct AvLibrary {
  const char* soname;
  void* handle;
};
AvLibrary g_libs[] = {
    {"libavutil.so." VFW_STR(LIBAVUTIL_VERSION_MAJOR), nullptr},
    {"libavcodec.so." VFW_STR(LIBAVCODEC_VERSION_MAJOR), nullptr},
    {"libavformat.so." VFW_STR(LIBAVFORMAT_VERSION_MAJOR), nullptr},
    {"libswscale.so." VFW_STR(LIBSWSCALE_VERSION_MAJOR), nullptr},
};
enum { avutil, avcodec, avformat, swscale };

bool resolve_av() {
  for (AvLibrary& l : g_libs) {
    l.handle = dlopen(l.soname, RTLD_NOW | RTLD_LOCAL);
    if (!l.handle) {
      const char* why = dlerror();
      std::fprintf(stderr, "movie: cannot load %s: %s\n", l.soname, why ? why : "not found");
      return false;
    }
  }
  AvFunctions f;
#define VFW_AV_RESOLVE(lib, name)                                                                     \
  f.name = reinterpret_cast<decltype(f.name)>(dlsym(g_libs[lib].handle, #name));                       \
  if (!f.name) {                                                                                       \
    std::fprintf(stderr, "movie: %s has no %s\n", g_libs[lib].soname, #name);                          \
    return false;                                                                                      \
  }
  VFW_AV_FUNCTIONS(VFW_AV_RESOLVE)
#undef VFW_AV_RESOLVE
  g_av = f;
  g_av.av_log_set_level(AV_LOG_QUIET);
  return true;
}

// Loads the libraries on first use; false (told once on stderr) when they or
// a function are missing. The handles stay open for the process.
bool load_av() {
  static const bool loaded = resolve_av();
  return loaded;
}

}  // namespace

struct IAVIFile {
  std::atomic<long> refs{1};
  std::string path;  // mapped
  std::vector<StreamHeader> streams;
};

struct IAVIStream {
  std::atomic<long> refs{1};
  IAVIFile* file = nullptr;
  int ordinal = 0;       // among the file's streams
  int type_ordinal = 0;  // among the streams of its type
  StreamHeader header;
};

struct IGetFrame {
  IAVIStream* stream = nullptr;
  AVFormatContext* format = nullptr;
  int index = -1;  // the demuxer's stream
  AVCodecContext* codec = nullptr;
  SwsContext* scaler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* last = nullptr;   // the latest frame out of the decoder
  AVFrame* ahead = nullptr;  // a frame decoded past the one asked for
  int64_t last_number = -1, ahead_number = -1;
  bool drained = false;  // the decoder was told the data ended
  int width = 0, height = 0, bit_count = 24;
  std::vector<uint8_t> dib;
  // What the scaler writes into before the rows are copied into dib: its
  // SIMD paths may store whole blocks past the end of a row, so its rows
  // have room to spare, and so has the buffer after the last one.
  std::vector<uint8_t> scaled;
  int scaled_stride = 0;
  int64_t shown = -1;  // the frame now in dib
};

namespace {

void release_file(IAVIFile* f) {
  if (f && --f->refs == 0) delete f;
}

void close_demuxer(IGetFrame* g) {
  g_av.avformat_close_input(&g->format);
  g->index = -1;
}

// Opens the file for reading and finds the demuxer's stream for ours: the
// same ordinal among the video streams.
bool open_demuxer(IGetFrame* g) {
  const AVInputFormat* avi = g_av.av_find_input_format("avi");
  if (g_av.avformat_open_input(&g->format, g->stream->file->path.c_str(), avi, nullptr) < 0) return false;
  int seen = 0;
  for (unsigned i = 0; i < g->format->nb_streams; ++i) {
    if (g->format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (seen++ == g->stream->type_ordinal) {
      g->index = static_cast<int>(i);
      break;
    }
  }
  if (g->index < 0) close_demuxer(g);
  return g->index >= 0;
}

void forget_decoded(IGetFrame* g) {
  g_av.av_frame_unref(g->last);
  g_av.av_frame_unref(g->ahead);
  g->last_number = g->ahead_number = -1;
  g->drained = false;
}

// Video timestamps in an AVI file count frames.
int64_t frame_number(const AVFrame* f) {
  int64_t ts = f->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = f->pts;
  if (ts == AV_NOPTS_VALUE) ts = f->pkt_dts;
  return ts;
}

// The key frame at or before position, from the demuxer's index; 0 when
// the index does not know.
int64_t key_frame_before(IGetFrame* g, int64_t position) {
  AVStream* st = g->format->streams[g->index];
  int i = g_av.av_index_search_timestamp(st, position, AVSEEK_FLAG_BACKWARD);
  if (i < 0) return 0;
  const AVIndexEntry* e = g_av.avformat_index_get_entry(st, i);
  return e ? e->timestamp : 0;
}

// Positions the demuxer at the key frame at or before position, with the
// decoder emptied; reopens the file when the demuxer cannot seek.
bool seek_before(IGetFrame* g, int64_t position) {
  forget_decoded(g);
  g_av.avcodec_flush_buffers(g->codec);
  if (g_av.av_seek_frame(g->format, g->index, key_frame_before(g, position), AVSEEK_FLAG_BACKWARD) >= 0)
    return true;
  close_demuxer(g);
  return open_demuxer(g);
}

// Decodes forward until the decoder has passed position or the data ends.
// Afterwards g->last is the latest frame at or before position, if any.
void decode_to(IGetFrame* g, int64_t position) {
  for (;;) {
    if (g->ahead_number >= 0) {
      if (g->ahead_number > position) return;
      g_av.av_frame_unref(g->last);
      g_av.av_frame_move_ref(g->last, g->ahead);
      g->last_number = g->ahead_number;
      g->ahead_number = -1;
      if (g->last_number == position) return;
      continue;
    }
    int r = g_av.avcodec_receive_frame(g->codec, g->ahead);
    if (r == 0) {
      g->ahead_number = frame_number(g->ahead);
      if (g->ahead_number < 0) {  // no timestamp: it follows the last one
        g->ahead_number = g->last_number + 1;
      }
      if (g->last_number < 0 && g->ahead_number > position) {
        // Nothing earlier came out: the frame asked for is not in the data.
        g_av.av_frame_unref(g->ahead);
        g->ahead_number = -1;
        return;
      }
      continue;
    }
    if (r != AVERROR(EAGAIN) || g->drained) return;
    r = g_av.av_read_frame(g->format, g->packet);
    if (r < 0) {
      g->drained = true;
      g_av.avcodec_send_packet(g->codec, nullptr);
      continue;
    }
    if (g->packet->stream_index == g->index)
      g_av.avcodec_send_packet(g->codec, g->packet);  // a bad packet is skipped
    g_av.av_packet_unref(g->packet);
  }
}

bool convert(IGetFrame* g, const AVFrame* f) {
  if (f->width != g->width || f->height != g->height) return false;
  const AVPixelFormat out = g->bit_count == 32 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
  g->scaler = g_av.sws_getCachedContext(g->scaler, f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                   g->width, g->height, out, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!g->scaler) return false;
  const size_t row_bytes = static_cast<size_t>(g->width) * static_cast<size_t>(g->bit_count / 8);
  const size_t stride = (row_bytes + 3) & ~size_t{3};
  uint8_t* rows[4] = {g->scaled.data()};
  int steps[4] = {g->scaled_stride};
  g_av.sws_scale(g->scaler, f->data, f->linesize, 0, f->height, rows, steps);
  // The last row first: the DIB is bottom-up.
  uint8_t* pixels = g->dib.data() + sizeof(BITMAPINFOHEADER);
  for (int y = 0; y < g->height; ++y)
    std::memcpy(pixels + static_cast<size_t>(g->height - 1 - y) * stride,
                g->scaled.data() + static_cast<size_t>(y) * static_cast<size_t>(g->scaled_stride), row_bytes);
  return true;
}

void free_get_frame(IGetFrame* g) {
  g_av.sws_freeContext(g->scaler);
  g_av.av_frame_free(&g->last);
  g_av.av_frame_free(&g->ahead);
  g_av.av_packet_free(&g->packet);
  g_av.avcodec_free_context(&g->codec);
  close_demuxer(g);
  if (g->stream) AVIStreamRelease(g->stream);
  delete g;
}

}  // namespace

void AVIFileInit() {
  ++g_init_count;
}

void AVIFileExit() {
  int n = g_init_count.load();
  while (n > 0 && !g_init_count.compare_exchange_weak(n, n - 1)) {
  }
}

HRESULT AVIFileOpenA(PAVIFILE* file, LPCSTR path, UINT mode, CLSID*) {
  if (!file) return AVIERR_BADPARAM;
  *file = nullptr;
  if (!path || !*path) return AVIERR_BADPARAM;
  if (mode & (OF_WRITE | OF_READWRITE | OF_CREATE)) return AVIERR_READONLY;
  if (!load_av()) return AVIERR_FILEOPEN;  // no decoder: as a file that cannot be read
  auto f = std::make_unique<IAVIFile>();
  f->path = win_map_path(path);
  HRESULT hr = read_headers(f->path, &f->streams);
  if (hr != AVIERR_OK) return hr;
  *file = f.release();
  return AVIERR_OK;
}

ULONG AVIFileRelease(PAVIFILE file) {
  if (!file) return 0;
  long left = --file->refs;
  if (left == 0) delete file;
  return static_cast<ULONG>(left < 0 ? 0 : left);
}

HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD fcc_type, LONG index) {
  if (!stream) return AVIERR_BADPARAM;
  *stream = nullptr;
  if (!file) return AVIERR_BADHANDLE;
  int seen = 0;
  for (size_t i = 0; i < file->streams.size(); ++i) {
    const StreamHeader& h = file->streams[i];
    if (fcc_type != 0 && h.info.fccType != fcc_type) continue;
    if (seen++ != index) continue;
    auto* s = new IAVIStream;
    s->file = file;
    ++file->refs;
    s->ordinal = static_cast<int>(i);
    for (size_t j = 0; j < i; ++j) s->type_ordinal += file->streams[j].info.fccType == h.info.fccType;
    s->header = h;
    *stream = s;
    return AVIERR_OK;
  }
  return AVIERR_NODATA;
}

ULONG AVIStreamRelease(PAVISTREAM stream) {
  if (!stream) return 0;
  long left = --stream->refs;
  if (left == 0) {
    release_file(stream->file);
    delete stream;
  }
  return static_cast<ULONG>(left < 0 ? 0 : left);
}

HRESULT AVIStreamInfoA(PAVISTREAM stream, LPAVISTREAMINFOA info, LONG size) {
  if (!stream) return AVIERR_BADHANDLE;
  if (!info || size < 0) return AVIERR_BADPARAM;
  std::memcpy(info, &stream->header.info,
              std::min<size_t>(static_cast<size_t>(size), sizeof(AVISTREAMINFOA)));
  return AVIERR_OK;
}

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, LPBITMAPINFOHEADER wanted) {
  if (!stream || stream->header.info.fccType != streamtypeVIDEO) return nullptr;
  auto* g = new IGetFrame;
  g->stream = stream;
  ++stream->refs;
  if (wanted && wanted != AVIGETFRAMEF_BESTDISPLAYFMT) {
    if (wanted->biCompression != BI_RGB || (wanted->biBitCount != 24 && wanted->biBitCount != 32)) {
      free_get_frame(g);
      return nullptr;
    }
    g->bit_count = wanted->biBitCount;
  }
  const AVCodec* decoder = nullptr;
  if (open_demuxer(g)) {
    const AVCodecParameters* par = g->format->streams[g->index]->codecpar;
    g->width = par->width;
    g->height = par->height;
    decoder = g_av.avcodec_find_decoder(par->codec_id);
    if (decoder) g->codec = g_av.avcodec_alloc_context3(decoder);
    if (g->codec && g_av.avcodec_parameters_to_context(g->codec, par) < 0) g_av.avcodec_free_context(&g->codec);
  }
  const bool size_ok = wanted == nullptr || wanted == AVIGETFRAMEF_BESTDISPLAYFMT ||
                       ((wanted->biWidth == 0 || wanted->biWidth == g->width) &&
                        (wanted->biHeight == 0 || wanted->biHeight == g->height));
  if (g->codec) g->codec->thread_count = 1;  // the same frames on every run, one decoder per movie
  if (!g->codec || !size_ok || g->width <= 0 || g->height <= 0 || g->width > 16384 || g->height > 16384 ||
      g_av.avcodec_open2(g->codec, decoder, nullptr) < 0) {
    free_get_frame(g);
    return nullptr;
  }
  g->packet = g_av.av_packet_alloc();
  g->last = g_av.av_frame_alloc();
  g->ahead = g_av.av_frame_alloc();
  if (!g->packet || !g->last || !g->ahead) {
    free_get_frame(g);
    return nullptr;
  }
  const int stride = ((g->width * g->bit_count / 8) + 3) & ~3;
  g->dib.assign(sizeof(BITMAPINFOHEADER) + static_cast<size_t>(stride) * g->height, 0);
  // 64 bytes of room at the end of every row, the stride a multiple of 64.
  g->scaled_stride = (g->width * g->bit_count / 8 + 64 + 63) & ~63;
  g->scaled.assign(static_cast<size_t>(g->scaled_stride) * (static_cast<size_t>(g->height) + 1), 0);
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = g->width;
  h.biHeight = g->height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<WORD>(g->bit_count);
  h.biCompression = BI_RGB;
  h.biSizeImage = static_cast<DWORD>(stride) * static_cast<DWORD>(g->height);
  std::memcpy(g->dib.data(), &h, sizeof h);
  return g;
}

LPVOID AVIStreamGetFrame(PGETFRAME g, LONG position) {
  if (!g || position < 0 || static_cast<DWORD>(position) >= g->stream->header.info.dwLength) return nullptr;
  if (position == g->shown) return g->dib.data();
  // Forward from what the decoder holds when no key frame lies between.
  const bool forward = g->format && g->last_number >= 0 && position >= g->last_number &&
                       key_frame_before(g, position) <= g->last_number;
  if (!forward && (!g->format || !seek_before(g, position))) return nullptr;
  decode_to(g, position);
  // A frame missing between two others (a dropped frame) shows the one
  // before; past the data (a file cut short) or a decoding error, nothing.
  const bool reached = g->last_number == position ||
                       (g->last_number >= 0 && g->last_number < position && g->ahead_number > position);
  if (!reached || !convert(g, g->last)) {
    g->shown = -1;
    return nullptr;
  }
  g->shown = position;
  return g->dib.data();
}

HRESULT AVIStreamGetFrameClose(PGETFRAME g) {
  if (!g) return AVIERR_BADHANDLE;
  free_get_frame(g);
  return AVIERR_OK;
}
