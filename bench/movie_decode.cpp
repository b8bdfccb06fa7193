// Playing a 640 x 480 compressed movie (MPEG-4 part 2, a key frame every 12
// frames) into its texture: the player's own step (decode through AVIFile,
// the bottom-up DIB, the write into the back texture, the flip), against
// FFmpeg's bare decode of the same file in the same run. Each iteration
// plays the whole clip from frame 0; the times printed at the end are per
// frame, with the ratio of the two.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/config.h"
#include "render/movie.h"
#include "render/movie_internal.h"  // reaches into the player pool
#include "render/vertex_arrays.h"
#include "resources/registry.h"
#include "support/display_fixture.h"
// The fixture writers are shared with the tests; the benchmark programs do
// not link the test support library, so they are compiled in here.
#include "support/avi_fixtures.cpp"
#include "support/temp_dir.cpp"

namespace {

constexpr int kFrames = 60;

const std::string& clip() {
  static TempDir dir;
  static const std::string path = [] {
    std::string p = dir.file("clip640.avi");
    AviClipSpec spec{640, 480, 30, 1, kFrames};
    spec.textured = true;
    if (!avi_write_encoded(p, spec, 12)) p.clear();
    return p;
  }();
  return path;
}

std::vector<double> g_bare, g_player;  // seconds per frame

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// libavformat and libavcodec alone: every frame decoded, nothing converted.
void BM_BareDecode(benchmark::State& state) {
  AVFormatContext* fmt = nullptr;
  if (clip().empty() || avformat_open_input(&fmt, clip().c_str(), nullptr, nullptr) < 0) {
    state.SkipWithError("no clip");
    return;
  }
  const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(ctx, fmt->streams[index]->codecpar);
  ctx->thread_count = 1;  // as the player decodes
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    av_seek_frame(fmt, index, 0, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(ctx);
    int decoded = 0;
    while (av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == index && avcodec_send_packet(ctx, pkt) >= 0)
        while (avcodec_receive_frame(ctx, frame) == 0) ++decoded;
      av_packet_unref(pkt);
    }
    avcodec_send_packet(ctx, nullptr);
    while (avcodec_receive_frame(ctx, frame) == 0) ++decoded;
    benchmark::DoNotOptimize(decoded);
    g_bare.push_back(seconds_since(t0) / kFrames);
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
}

// The decoder thread's step, frame by frame so that every frame is shown,
// with the main thread's acknowledgement after each.
void BM_PlayerDecodeAndUpload(benchmark::State& state) {
  IDirect3DDevice9* dev = display_fixture_open(64, 64);
  if (clip().empty() || !dev) {
    state.SkipWithError("no clip or device");
    return;
  }
  res_init();
  gres_init();
  mov_init();
  MovieDecoder* d = &g_movie_players.players[0].decoder;
  if (!mov_open(d, clip().c_str())) {
    state.SkipWithError("the player cannot open the clip");
  } else {
    mov_set_loop_mode(d, MOV_FRAME_BY_FRAME);
    mov_set_state(d, MOV_PLAYING);
    for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      for (int n = 0; n < kFrames; ++n) {
        mov_set_frame(d, static_cast<uint32_t>(n));
        d->shown_frame = static_cast<uint32_t>(n == 0 ? kFrames : n - 1);
        mov_step(d);
        mov_set_new_frame(d, 0);
      }
      g_player.push_back(seconds_since(t0) / kFrames);
    }
    mov_close(d);
  }
  mov_term();
  gres_term();
  res_shutdown();
  display_fixture_close(dev);
}

BENCHMARK(BM_BareDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlayerDecodeAndUpload)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  clip();  // the file is made once, outside the timings
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_bare.empty() && !g_player.empty()) {
    const double bb = *std::min_element(g_bare.begin(), g_bare.end());
    const double bp = *std::min_element(g_player.begin(), g_player.end());
    const double mb = median(g_bare), mp = median(g_player);
    std::printf("per frame: bare decode best %.3f ms, median %.3f ms; player best %.3f ms, median %.3f ms\n",
                bb * 1e3, mb * 1e3, bp * 1e3, mp * 1e3);
    std::printf("player / bare decode ratio: best %.2f, median %.2f\n", bp / bb, mp / mb);
  }
  return 0;
}
