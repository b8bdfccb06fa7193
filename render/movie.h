#pragma once
// Movie textures: up to four AVI movies play at once, each decoded on a
// thread of its own into the back one of two textures; the atlas image over
// the front texture is the picture to draw.
// Prefixes: mov_; movobj_ (the older single movie player).
#include <cstdint>

#include "compat/vfw/vfw.h"
#include "compat/win32/windows.h"
#include "resources/registry.h"

struct TextureObject;

constexpr int MOV_PLAYER_COUNT = 4;

enum MovieState : int32_t { MOV_STOPPED = 0, MOV_REWIND = 1, MOV_PAUSED = 2, MOV_PLAYING = 3 };
// Loop modes; any other value plays once.
constexpr int32_t MOV_LOOP = 1;
constexpr int32_t MOV_FRAME_BY_FRAME = 2;

constexpr uint32_t MOV_FLAG_IN_USE = 1u << 0;
constexpr uint32_t MOV_FLAG_THREAD = 1u << 1;

// The decoding part of a player. new_frame and front are only touched under
// lock; state, loop_mode, frame and the player's run flag are words the main
// thread writes and the decoder thread polls.
struct MovieDecoder {
  int32_t reserved0;
  int32_t new_frame;  // the decoder flipped to a frame the main thread has not acknowledged
  int32_t active;     // 1 while frames are coming
  int32_t state;      // MovieState
  int32_t loop_mode;
  uint32_t frame;
  int32_t resync;  // re-base the start time on frame before the next timed step
  uint32_t shown_frame;
  int32_t reserved1;
  int32_t frame_count;  // 1 before a file is open
  int32_t width, height;
  int32_t texture_width, texture_height;
  ResourceId textures[2];
  ResourceId images[2];
  int32_t front;
  float fps;
  int32_t stride;  // bytes of a frame row, padded to 4
  PAVIFILE file;
  PAVISTREAM stream;
  AVISTREAMINFOA info;
  PGETFRAME frames;
  BITMAPINFOHEADER* current_frame;  // header followed by the pixels
  BITMAPINFOHEADER* first_frame;
  int32_t bytes_per_pixel;
  uint32_t start_time;  // timeGetTime milliseconds
  CRITICAL_SECTION lock;
  // Set while the lock exists and AVIFile is entered, so a second close
  // does nothing.
  int32_t opened;
  // The two textures' objects, taken on the main thread at open, so the
  // decoder thread writes pixels without looking into the registry.
  TextureObject* texture_objects[2];
};

struct MoviePlayer {
  uint32_t flags;
  int32_t group;
  MovieDecoder decoder;
  int32_t run;  // keeps the decoder thread looping
  HANDLE thread;
  MoviePlayer* prev;
  MoviePlayer* next;
};

void mov_init();
void mov_term();
void mov_reset();
void mov_build_pool();
MoviePlayer* mov_start(int group, const char* name, int loop_mode);
void mov_stop(MoviePlayer* player);
void mov_stop_all();
void mov_stop_group(int group);
int mov_launch(MoviePlayer* player, const char* name, int loop_mode);
void mov_halt_thread(MoviePlayer* player);
void mov_frame_tick();
MoviePlayer* mov_last();
int mov_active_count();

void mov_play(MoviePlayer* player);
void mov_pause(MoviePlayer* player);
void mov_rewind(MoviePlayer* player);
void mov_set_state(MovieDecoder* decoder, int state);
int mov_state(const MovieDecoder* decoder);
void mov_set_loop_mode(MovieDecoder* decoder, int mode);
int mov_loop_mode(const MovieDecoder* decoder);
void mov_set_loop(MoviePlayer* player, int mode);
int mov_seek(MoviePlayer* player, uint32_t frame);
void mov_set_frame(MovieDecoder* decoder, uint32_t frame);
int mov_frame_past_end(const MovieDecoder* decoder, uint32_t frame);
int mov_frame_count(const MoviePlayer* player);
int mov_frame_count_of(const MovieDecoder* decoder);
ResourceId mov_front_image(MoviePlayer* player);
ResourceId mov_front_image_of(MovieDecoder* decoder);
int mov_front_index(MovieDecoder* decoder);
int mov_new_frame(MovieDecoder* decoder);
void mov_set_new_frame(MovieDecoder* decoder, int value);
void mov_flip(MovieDecoder* decoder);

int mov_open(MovieDecoder* decoder, const char* path);
void mov_close(MovieDecoder* decoder);
int mov_pow2(int n);
// The decoder thread's entry (argument: the player).
unsigned mov_thread(void* player);
int mov_step(MovieDecoder* decoder);

// The older single movie player: made when the program starts (texture ids
// -1, state clear) and gone at exit; it never plays.
struct MovieObject {
  ResourceId textures[2];
  int32_t state;
  MovieObject();
  ~MovieObject();
};
void movobj_create_textures(MovieObject* movie);
void movobj_start(MovieObject* movie, const char* name);
void movobj_stop(MovieObject* movie);
