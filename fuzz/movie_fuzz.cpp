// Fuzz target of movie files through the AVIFile stand-in: the input is a
// movie file, opened the way the movie player opens one, its streams looked
// up and described, its frames decoded forward (play), at jumps back and
// forth and past the end (seeks), in both frame formats, then everything
// closed. Every decoded frame is read through, header and pixels. Refusing
// a file is an expected outcome; reading or writing out of bounds is not.
#include <cstdint>
#include <cstdio>
#include <string>

#include "compat/vfw/vfw.h"
#include "fuzz/fuzz_support.h"

namespace {

volatile uint32_t g_sink;

// The frame's header and every row of its pixels.
void read_frame(const void* frame) {
  if (!frame) return;
  const auto* h = static_cast<const BITMAPINFOHEADER*>(frame);
  const uint64_t width = h->biWidth < 0 ? 0 : static_cast<uint64_t>(h->biWidth);
  const uint64_t height =
      static_cast<uint64_t>(h->biHeight < 0 ? -static_cast<int64_t>(h->biHeight) : h->biHeight);
  const uint64_t stride = (width * h->biBitCount / 8 + 3) & ~uint64_t{3};
  const auto* pixels = static_cast<const uint8_t*>(frame) + h->biSize;
  uint32_t sum = 0;
  for (uint64_t i = 0; i < stride * height; ++i) sum += pixels[i];
  g_sink = g_sink + sum;
}

void play_and_seek(PAVISTREAM stream, LPBITMAPINFOHEADER wanted, LONG length) {
  PGETFRAME frames = AVIStreamGetFrameOpen(stream, wanted);
  if (!frames) return;
  // Play: frame after frame from the start.
  const LONG played = length < 12 ? length : 12;
  for (LONG f = 0; f < played; ++f) read_frame(AVIStreamGetFrame(frames, f));
  // Seeks: the end, the middle, back to the start, past the end, before it.
  const LONG seeks[] = {length - 1, length / 2, 0, length, length + 5, -1, 1};
  for (LONG f : seeks) read_frame(AVIStreamGetFrame(frames, f));
  AVIStreamGetFrameClose(frames);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz_scratch_path("movie_fuzz") + ".avi";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  AVIFileInit();
  PAVIFILE file = nullptr;
  if (AVIFileOpenA(&file, path.c_str(), OF_SHARE_DENY_WRITE, nullptr) == AVIERR_OK) {
    // The first stream of any kind, described, then the first video stream.
    PAVISTREAM any = nullptr;
    AVISTREAMINFOA info{};
    if (AVIFileGetStream(file, &any, 0, 0) == AVIERR_OK) {
      AVIStreamInfoA(any, &info, sizeof info);
      AVIStreamRelease(any);
    }
    PAVISTREAM stream = nullptr;
    if (AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == AVIERR_OK) {
      info = {};
      if (AVIStreamInfoA(stream, &info, sizeof info) == AVIERR_OK) {
        // A length the file states may be anything; the seeks stay near it.
        const LONG length = info.dwLength > 100000 ? 100000 : static_cast<LONG>(info.dwLength);
        play_and_seek(stream, AVIGETFRAMEF_BESTDISPLAYFMT, length);
        BITMAPINFOHEADER wanted{};
        wanted.biSize = sizeof wanted;
        wanted.biPlanes = 1;
        wanted.biBitCount = 32;
        wanted.biCompression = BI_RGB;
        play_and_seek(stream, &wanted, length);
      }
      AVIStreamRelease(stream);
    }
    AVIFileRelease(file);
  }
  AVIFileExit();
  return 0;
}
