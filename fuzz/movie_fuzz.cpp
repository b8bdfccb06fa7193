// Fuzz target of movie files through the AVIFile stand-in: the input is a
// movie file, opened the way the movie player opens one, its streams looked
// up and described, its frames decoded forward (play), at jumps back and
// forth and past the end (seeks), in both frame formats, then everything
// closed. Every decoded frame is read through, header and pixels. Then the
// movie player's own decoder opens it, steps it frame by frame into its two
// textures, seeks and closes it (on this thread: the player's thread only
// calls the same step). Refusing a file is an expected outcome; reading or
// writing out of bounds is not.
#include <cstdint>
#include <cstdio>
#include <string>

#include "compat/vfw/vfw.h"
#include "fuzz/fuzz_support.h"
#include "render/movie.h"
#include "resources/texture_pool.h"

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

// The player's decoder over the file, stepped by hand: every frame shown is
// written into the back texture and flipped to the front.
void play_in_player(const char* path) {
  static MovieDecoder decoder;
  static bool made = false;
  if (!made) {
    res_init_with(kRegistryCapacities);
    for (int j = 0; j < 2; ++j) {
      const char* name = j ? "mv1" : "mv0";
      decoder.textures[j] = tex_create("movie", name, 1, 1, 1);  // format index 1, as the player's
      decoder.images[j] = tex_image_create_px("movie", name, 0, 0, 0, 0, decoder.textures[j]);
    }
    made = true;
  }
  if (!mov_open(&decoder, path)) return;
  mov_set_loop_mode(&decoder, MOV_FRAME_BY_FRAME);
  mov_set_state(&decoder, MOV_PLAYING);
  const uint32_t count = static_cast<uint32_t>(mov_frame_count_of(&decoder));
  const uint32_t frames[] = {0, 1, 2, 3, count > 0 ? count - 1 : 0, count / 2, count, count + 1, 0};
  for (uint32_t f : frames) {
    mov_set_frame(&decoder, f);
    mov_step(&decoder);
    mov_set_new_frame(&decoder, 0);  // the main thread took the frame
    g_sink = g_sink + static_cast<uint32_t>(mov_front_index(&decoder) + mov_frame_past_end(&decoder, f));
  }
  mov_close(&decoder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool display = (fuzz_start_display(), true);
  (void)display;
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
  play_in_player(path.c_str());
  return 0;
}
