// Movie players: the pool, the decoder thread under the virtual clock, the
// frames that reach the textures, and every way a movie stops.
#include "render/movie.h"
#include "render/movie_internal.h"  // reaches into the player pool

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "compat/win32/test_facility.h"
#include "resources/registry.h"
#include "resources/texture_pool.h"
#include "support/avi_fixtures.h"
#include "support/render_fixtures.h"
#include "support/temp_dir.h"

namespace {

class MovieTest : public render_test::DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // Time is the test's: the decoder threads run only while it sleeps.
    script_ = tmp_.file("script.txt");
    std::ofstream(script_) << "# virtual clock\n";
    tf_load_script(script_.c_str());
    res_init();
    mov_init();
    folder_ = tmp_.path().string() + "/";
    g_movie_players.folder = folder_.c_str();
    ASSERT_TRUE(avi_write_uncompressed(tmp_.file("clip.avi"), AviClipSpec{}));
  }
  void TearDown() override {
    mov_term();
    res_shutdown();
    tf_load_script(nullptr);
    DeviceTest::TearDown();
  }

  // The texture behind a player's front image and the image's rectangle.
  ResourceId front_texture(MoviePlayer* p) {
    const AtlasImage* img = res_image_record(mov_front_image(p));
    return img ? img->texture : 0;
  }
  // The frame code the front image shows, read at the picture's centre;
  // -1 when it shows nothing.
  int shown_code(MoviePlayer* p) {
    const ResourceId t = front_texture(p);
    if (!t) return -1;
    const MovieDecoder& d = p->decoder;
    return avi_code_of(tex_read_pixel(t, d.width / 2, d.height / 2) & 0xFFFFFF);
  }
  // One engine frame as the main loop runs it: draw (read the front), the
  // end-of-frame acknowledgement, then the frame limiter's wait.
  std::vector<int> run_frames(MoviePlayer* p, int frames) {
    std::vector<int> codes;
    for (int i = 0; i < frames; ++i) {
      Sleep(16);
      Sleep(0);
      codes.push_back(shown_code(p));
      mov_frame_tick();
    }
    return codes;
  }

  TempDir tmp_;
  std::string script_, folder_;
};

}  // namespace

TEST_F(MovieTest, InitMakesEveryPlayersTexturesAndAFreePool) {
  for (int i = 0; i < MOV_PLAYER_COUNT; ++i) {
    for (int j = 0; j < 2; ++j) {
      const std::string name = "mt" + std::to_string(i) + std::to_string(j);
      const ResourceId t = res_find_texture("mot", name.c_str());
      ASSERT_GT(t, 0) << name;
      EXPECT_EQ(g_movie_players.players[i].decoder.textures[j], t);
      const TextureObject* obj = res_texture_object(t);
      EXPECT_EQ(obj->width, 1);
      EXPECT_EQ(obj->format, static_cast<uint8_t>(D3DFMT_X8R8G8B8));
      EXPECT_GT(g_movie_players.players[i].decoder.images[j], 0);
    }
  }
  EXPECT_EQ(mov_active_count(), 0);
  EXPECT_EQ(mov_last(), &g_movie_players.players[0]);
  EXPECT_EQ(g_movie_players.free_head, &g_movie_players.players[0]);
  const int pow2[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {240, 256}, {320, 512}, {512, 512}, {513, 1024}};
  for (auto [n, p] : pow2) EXPECT_EQ(mov_pow2(n), p) << n;
}

TEST_F(MovieTest, APlayingLoopShowsEachFrameForTwoScreenFramesUprightAndWrapsToZero) {
  std::vector<int> first;
  for (int run = 0; run < 2; ++run) {
    tf_load_script(script_.c_str());  // the clock starts again at 0
    MoviePlayer* p = mov_start(5, "clip.avi", MOV_LOOP);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->flags, MOV_FLAG_IN_USE | MOV_FLAG_THREAD);
    EXPECT_EQ(mov_state(&p->decoder), MOV_PLAYING);
    EXPECT_EQ(mov_frame_count(p), 30);
    EXPECT_EQ(p->decoder.texture_width, 512);
    EXPECT_EQ(p->decoder.texture_height, 256);
    // The image covers 320 x 240 of the texture from its bottom edge up.
    const AtlasImage* img = res_image_record(mov_front_image(p));
    EXPECT_FLOAT_EQ(img->v, 240.0f / 256.0f);
    EXPECT_FLOAT_EQ(img->du, 320.0f / 512.0f);
    EXPECT_FLOAT_EQ(img->dv, -240.0f / 256.0f);

    std::vector<int> codes = run_frames(p, 75);
    EXPECT_EQ(codes.front(), 0);  // the movie starts at its first frame
    // 30 movie frames a second over 60 screen frames: every frame code for
    // about two screen frames, in order, and past 29 back to 0.
    int wraps = 0, longest = 0, run_length = 0;
    for (size_t i = 1; i < codes.size(); ++i) {
      if (codes[i] == codes[i - 1]) {
        longest = std::max(longest, ++run_length + 1);
        continue;
      }
      run_length = 0;
      if (codes[i] == 0 && codes[i - 1] == 29)
        ++wraps;
      else
        EXPECT_EQ(codes[i], codes[i - 1] + 1) << "screen frame " << i;
    }
    EXPECT_EQ(wraps, 1);
    EXPECT_LE(longest, 3);
    EXPECT_GE(codes.back(), 6);

    // Upright: the picture's top-left marker is at the texture's last rows,
    // and the rows are the frame's own (black right column on every row).
    const ResourceId t = front_texture(p);
    EXPECT_EQ(tex_read_pixel(t, 10, 239) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_NE(tex_read_pixel(t, 10, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(tex_read_pixel(t, 319, 100) & 0xFFFFFF, 0u);

    if (run == 0) first = codes;
    EXPECT_EQ(codes, first) << "the same frames on every run";
    mov_stop(p);
  }
}

TEST_F(MovieTest, PlayedOnceItStopsOnItsLastFrame) {
  MoviePlayer* p = mov_start(1, "clip.avi", 0);
  ASSERT_NE(p, nullptr);
  std::vector<int> codes = run_frames(p, 70);
  EXPECT_EQ(codes.back(), 29);
  EXPECT_EQ(p->decoder.active, 0);
  EXPECT_EQ(p->decoder.frame, 29u);
  EXPECT_EQ(mov_state(&p->decoder), MOV_PLAYING);  // it keeps its state; only the frames stop
}

TEST_F(MovieTest, PauseHoldsTheFrameAndPlayResumesAfterIt) {
  MoviePlayer* p = mov_start(1, "clip.avi", MOV_LOOP);
  ASSERT_NE(p, nullptr);
  run_frames(p, 15);
  mov_pause(p);
  run_frames(p, 2);  // the step in progress settles
  const int held = shown_code(p);
  EXPECT_EQ(run_frames(p, 20), std::vector<int>(20, held));
  mov_play(p);
  std::vector<int> after = run_frames(p, 6);
  // The clock is re-based: the next new frame is the one after the held one.
  size_t i = 0;
  while (i < after.size() && after[i] == held) ++i;
  ASSERT_LT(i, after.size());
  EXPECT_EQ(after[i], held + 1);

  mov_rewind(p);
  EXPECT_EQ(run_frames(p, 3).back(), 0);
  EXPECT_EQ(run_frames(p, 3).back(), 0);  // rewound, it holds frame 0
}

TEST_F(MovieTest, FrameByFrameShowsTheFrameSetFromOutside) {
  MoviePlayer* p = mov_start(1, "clip.avi", MOV_LOOP);
  ASSERT_NE(p, nullptr);
  run_frames(p, 2);
  const uint32_t before = p->decoder.frame;
  EXPECT_EQ(mov_seek(p, 20), 1);  // not frame by frame: nothing changes
  EXPECT_EQ(p->decoder.frame, before);

  mov_set_loop(p, MOV_FRAME_BY_FRAME);
  EXPECT_EQ(mov_loop_mode(&p->decoder), MOV_FRAME_BY_FRAME);
  EXPECT_EQ(mov_seek(p, 17), 1);
  EXPECT_EQ(run_frames(p, 4), std::vector<int>(4, 17));
  EXPECT_EQ(mov_seek(p, 3), 1);
  EXPECT_EQ(run_frames(p, 2).back(), 3);
  EXPECT_EQ(mov_seek(p, 30), 1);  // the count itself is not past the end
  EXPECT_EQ(mov_seek(p, 31), 0);
  EXPECT_EQ(run_frames(p, 2).back(), 29);  // beyond the end: the last frame
  EXPECT_EQ(mov_frame_past_end(&p->decoder, 31), 1);
  EXPECT_EQ(mov_frame_past_end(&p->decoder, 30), 0);
}

TEST_F(MovieTest, AFrameIsDroppedUntilTheLastFlipIsAcknowledged) {
  MoviePlayer* p = mov_start(1, "clip.avi", MOV_LOOP);
  ASSERT_NE(p, nullptr);
  Sleep(40);  // the first flip happens, no frame acknowledges it
  EXPECT_EQ(mov_new_frame(&p->decoder), 1);
  const int front = mov_front_index(&p->decoder);
  const int code = shown_code(p);
  Sleep(200);
  EXPECT_EQ(mov_front_index(&p->decoder), front);
  EXPECT_EQ(shown_code(p), code);
  mov_frame_tick();
  EXPECT_EQ(mov_new_frame(&p->decoder), 0);
  Sleep(40);
  EXPECT_NE(mov_front_index(&p->decoder), front);
  EXPECT_GT(shown_code(p), code);
}

TEST_F(MovieTest, FilesThatCannotPlayGiveAPlayerWithNoThread) {
  ASSERT_TRUE(avi_write_uncompressed(tmp_.file("rate0.avi"), AviClipSpec{64, 32, 0, 1, 4}));
  ASSERT_TRUE(avi_write_uncompressed(tmp_.file("scale0.avi"), AviClipSpec{64, 32, 30, 0, 4}));
  write_file_bytes(tmp_.file("text.avi"), "not a movie");
  for (const char* name : {"missing.avi", "rate0.avi", "scale0.avi", "text.avi"}) {
    SCOPED_TRACE(name);
    MoviePlayer* p = mov_start(2, name, MOV_LOOP);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->flags, MOV_FLAG_IN_USE);
    EXPECT_EQ(p->thread, nullptr);
    EXPECT_EQ(mov_state(&p->decoder), MOV_STOPPED);
    EXPECT_EQ(front_texture(p), 0);  // its image shows nothing
    EXPECT_EQ(res_texture_object(p->decoder.textures[0])->texture, nullptr);
    EXPECT_EQ(p->decoder.opened, 0);
    mov_close(&p->decoder);  // closing again is harmless
    mov_stop(p);
  }
  EXPECT_EQ(mov_start(2, nullptr, 0)->thread, nullptr);
}

TEST_F(MovieTest, StopsByPlayerGroupAndResetFreeThePoolAndTheTextures) {
  MoviePlayer* a = mov_start(7, "clip.avi", MOV_LOOP);
  MoviePlayer* b = mov_start(8, "clip.avi", MOV_LOOP);
  MoviePlayer* c = mov_start(7, "clip.avi", MOV_LOOP);
  MoviePlayer* d = mov_start(0, "clip.avi", MOV_LOOP);
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(mov_start(9, "clip.avi", MOV_LOOP), nullptr);  // a fifth
  EXPECT_EQ(mov_active_count(), 4);
  EXPECT_EQ(mov_last(), a);  // the oldest
  run_frames(a, 4);
  EXPECT_GT(shown_code(b), 0);

  mov_stop_group(0);  // group 0 is never killed
  EXPECT_EQ(mov_active_count(), 4);
  mov_stop_group(7);
  EXPECT_EQ(mov_active_count(), 2);
  for (MoviePlayer* p : {a, c}) {
    EXPECT_EQ(p->flags, 0u);
    EXPECT_EQ(p->thread, nullptr);
    EXPECT_EQ(front_texture(p), 0);
    EXPECT_EQ(res_texture_object(p->decoder.textures[1])->texture, nullptr);
  }
  EXPECT_EQ(g_movie_players.free_head, a);  // stopped last, freed first... in stop order
  EXPECT_EQ(mov_state(&b->decoder), MOV_PLAYING);

  mov_stop(b);
  mov_stop(b);  // a second stop leaves the lists alone
  EXPECT_EQ(mov_active_count(), 1);
  EXPECT_EQ(g_movie_players.active_head, d);
  EXPECT_EQ(d->next, nullptr);
  mov_stop(nullptr);

  // The object manager's full reset rebuilds the pool: no decoder survives it.
  mov_build_pool();
  EXPECT_EQ(d->thread, nullptr);
  EXPECT_EQ(mov_active_count(), 0);
  MoviePlayer* again = mov_start(3, "clip.avi", MOV_LOOP);
  EXPECT_EQ(again, &g_movie_players.players[0]);
  mov_reset();
  EXPECT_EQ(again->thread, nullptr);
  EXPECT_EQ(mov_active_count(), 0);
}

TEST_F(MovieTest, OddWidthTruncatedAndCompressedClipsPlay) {
  AviClipSpec odd{37, 21, 30, 1, 10};
  ASSERT_TRUE(avi_write_uncompressed(tmp_.file("odd.avi"), odd));
  MoviePlayer* p = mov_start(1, "odd.avi", 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->decoder.stride, 112);
  run_frames(p, 9);
  const int n = shown_code(p);
  const ResourceId t = front_texture(p);
  // Rows read with their padding: every texel is the frame's own.
  for (int y = 0; y < odd.height; ++y)
    for (int x = 0; x < odd.width; ++x)
      ASSERT_EQ(tex_read_pixel(t, x, odd.height - 1 - y) & 0xFFFFFF, avi_fixture_pixel(odd, n, x, y))
          << x << "," << y;
  mov_stop(p);

  AviClipSpec cut{64, 32, 30, 1, 20};
  cut.keep_bytes = avi_build_uncompressed(cut).size() / 2;
  ASSERT_TRUE(avi_write_uncompressed(tmp_.file("cut.avi"), cut));
  p = mov_start(1, "cut.avi", MOV_LOOP);
  ASSERT_NE(p, nullptr);
  std::vector<int> codes = run_frames(p, 40);
  // The frames run out where the file does, and the last one stays.
  EXPECT_EQ(codes[20], codes.back());
  EXPECT_LT(codes.back(), 10);
  EXPECT_GE(codes.back(), 8);
  mov_stop(p);

  AviClipSpec packed{160, 120, 30, 1, 24};
  ASSERT_TRUE(avi_write_encoded(tmp_.file("mpeg4.avi"), packed, 8));
  p = mov_start(1, "mpeg4.avi", MOV_LOOP);
  ASSERT_NE(p, nullptr);
  codes = run_frames(p, 30);
  EXPECT_GE(codes.back(), 12);
  for (size_t i = 1; i < codes.size(); ++i) EXPECT_LE(codes[i] - codes[i - 1], 1) << i;
}
