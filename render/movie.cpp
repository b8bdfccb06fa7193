// Movie textures. Each playing movie has a decoder thread that writes every
// new frame into the texture not in front and flips under the player's
// lock; the main thread reads the front image to draw and acknowledges one
// new frame per engine frame, so the decoder never writes the texture being
// shown and writes at most one frame per engine frame.
#include "render/movie.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "compat/win32/crt.h"
#include "platform/config.h"
#include "render/texture.h"
#include "resources/registry.h"
#include "resources/texture_pool.h"
#include "render/movie_internal.h"

MoviePlayerPool g_movie_players;
MovieObject g_movie_object;

namespace {

constexpr const char* kMovieGroup = "mot";
constexpr const char* kDefaultFolder = ".\\bin\\";
constexpr int kTextureFormatX8R8G8B8 = 1;

// The words the two threads share outside the lock.
int32_t shared_get(const int32_t& word) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(word)).load(std::memory_order_acquire);
}
void shared_set(int32_t& word, int32_t value) {
  std::atomic_ref<int32_t>(word).store(value, std::memory_order_release);
}
uint32_t shared_get(const uint32_t& word) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(std::memory_order_acquire);
}
void shared_set(uint32_t& word, uint32_t value) {
  std::atomic_ref<uint32_t>(word).store(value, std::memory_order_release);
}

void unlink_active(MoviePlayer* p) {
  MoviePlayerPool& pool = g_movie_players;
  if (p->prev) p->prev->next = p->next;
  if (p->next) p->next->prev = p->prev;
  if (pool.active_head == p) pool.active_head = p->next;
  p->prev = p->next = nullptr;
}

void push_front(MoviePlayer** head, MoviePlayer* p) {
  p->prev = nullptr;
  p->next = *head;
  if (*head) (*head)->prev = p;
  *head = p;
}

// Writes the current frame into texture buffer, row by row when the frame's
// rows carry padding (24-bit rows of a width that is not a multiple of 4).
bool write_frame(MovieDecoder* d, int buffer) {
  TextureObject* t = d->texture_objects[buffer];
  const uint8_t* pixels = reinterpret_cast<const uint8_t*>(d->current_frame) + sizeof(BITMAPINFOHEADER);
  if (!t) return false;
  if (d->stride == d->width * d->bytes_per_pixel)
    return gres_write_rgb(t, 0, 0, d->width, d->height, pixels, d->bytes_per_pixel);
  for (int row = 0; row < d->height; ++row) {
    if (!gres_write_rgb(t, 0, row, d->width, 1, pixels + static_cast<size_t>(row) * d->stride,
                        d->bytes_per_pixel))
      return false;
  }
  return true;
}

}  // namespace

// ------------------------------------------------------------------ module

void mov_init() {
  MoviePlayerPool& pool = g_movie_players;
  std::memset(&pool, 0, sizeof pool);
  const char* folder = cfg_get("MVDATAP");
  pool.folder = folder ? folder : kDefaultFolder;
  res_mark(&pool.mark);
  for (int i = 0; i < MOV_PLAYER_COUNT; ++i) {
    MovieDecoder& d = pool.players[i].decoder;
    for (int j = 0; j < 2; ++j) {
      char name[16];
      std::snprintf(name, sizeof name, "mt%d%d", i, j);
      d.textures[j] = tex_create(kMovieGroup, name, 1, 1, kTextureFormatX8R8G8B8);
      d.images[j] = tex_image_create_px(kMovieGroup, name, 0, 0, 0, 0, d.textures[j]);
    }
  }
  mov_build_pool();
}

void mov_term() {
  mov_stop_all();
  res_release(&g_movie_players.mark);
}

void mov_reset() {
  mov_stop_all();
  mov_build_pool();
}

void mov_build_pool() {
  MoviePlayerPool& pool = g_movie_players;
  // The object manager's full reset rebuilds the pool without stopping the
  // players first: a decoder left running would keep writing textures that
  // a later release frees. Halt any first.
  for (MoviePlayer& p : pool.players)
    if (p.thread) mov_halt_thread(&p);
  pool.active_head = nullptr;
  pool.free_head = nullptr;
  for (int i = MOV_PLAYER_COUNT - 1; i >= 0; --i) {
    MoviePlayer* p = &pool.players[i];
    p->flags = 0;
    push_front(&pool.free_head, p);
  }
  pool.active_count = 0;
}

MoviePlayer* mov_start(int group, const char* name, int loop_mode) {
  MoviePlayerPool& pool = g_movie_players;
  MoviePlayer* p = pool.free_head;
  if (!p) return nullptr;
  pool.free_head = p->next;
  if (pool.free_head) pool.free_head->prev = nullptr;
  push_front(&pool.active_head, p);
  p->flags = MOV_FLAG_IN_USE;
  p->group = group;
  mov_launch(p, name, loop_mode);  // a failed launch still leaves the player active
  ++pool.active_count;
  return p;
}

void mov_stop(MoviePlayer* player) {
  // A player that is not in use is on the free list: stopping it again
  // must not unlink it from the active list.
  if (!player || !(player->flags & MOV_FLAG_IN_USE)) return;
  mov_halt_thread(player);
  player->flags &= ~MOV_FLAG_IN_USE;
  unlink_active(player);
  push_front(&g_movie_players.free_head, player);
  --g_movie_players.active_count;
}

void mov_stop_all() {
  while (g_movie_players.active_head) mov_stop(g_movie_players.active_head);
}

void mov_stop_group(int group) {
  if (group == 0) return;
  MoviePlayer* p = g_movie_players.active_head;
  while (p) {
    MoviePlayer* next = p->next;
    if (p->group == group) mov_stop(p);
    p = next;
  }
}

int mov_launch(MoviePlayer* player, const char* name, int loop_mode) {
  if (!name) return 0;
  if (player->thread) mov_halt_thread(player);
  MovieDecoder* d = &player->decoder;
  const std::string path = std::string(g_movie_players.folder) + name;
  if (shared_get(d->state) != MOV_STOPPED || !mov_open(d, path.c_str())) return 0;
  shared_set(d->loop_mode, loop_mode);
  // Set before the thread exists: a halt that comes before the thread's
  // first step must still end it.
  shared_set(player->run, 1);
  player->thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, mov_thread, player, 0, nullptr));
  if (!player->thread) {
    shared_set(player->run, 0);
    mov_close(d);
    return 0;
  }
  shared_set(d->state, MOV_PLAYING);
  player->flags |= MOV_FLAG_THREAD;
  return 1;
}

void mov_halt_thread(MoviePlayer* player) {
  shared_set(player->decoder.state, MOV_STOPPED);
  shared_set(player->run, 0);
  if (player->thread) {
    DWORD r = WaitForSingleObject(player->thread, 100);
    while (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
      r = WaitForSingleObject(player->thread, 160);
      Sleep(0);
    }
    CloseHandle(player->thread);
    player->thread = nullptr;
    mov_close(&player->decoder);
  }
  player->flags &= ~MOV_FLAG_THREAD;
}

void mov_frame_tick() {
  for (MoviePlayer* p = g_movie_players.active_head; p; p = p->next)
    if (mov_new_frame(&p->decoder)) mov_set_new_frame(&p->decoder, 0);
}

MoviePlayer* mov_last() {
  MoviePlayer* p = g_movie_players.active_head;
  if (!p) return &g_movie_players.players[0];
  while (p->next) p = p->next;
  return p;
}

int mov_active_count() {
  return g_movie_players.active_count;
}

// --------------------------------------------------------------- controls

void mov_play(MoviePlayer* player) {
  mov_set_state(&player->decoder, MOV_PLAYING);
}
void mov_pause(MoviePlayer* player) {
  mov_set_state(&player->decoder, MOV_PAUSED);
}
void mov_rewind(MoviePlayer* player) {
  mov_set_state(&player->decoder, MOV_REWIND);
}
void mov_set_state(MovieDecoder* decoder, int state) {
  shared_set(decoder->state, state);
}
int mov_state(const MovieDecoder* decoder) {
  return shared_get(decoder->state);
}
void mov_set_loop_mode(MovieDecoder* decoder, int mode) {
  shared_set(decoder->loop_mode, mode);
}
int mov_loop_mode(const MovieDecoder* decoder) {
  return shared_get(decoder->loop_mode);
}
void mov_set_loop(MoviePlayer* player, int mode) {
  mov_set_loop_mode(&player->decoder, mode);
}

int mov_seek(MoviePlayer* player, uint32_t frame) {
  MovieDecoder* d = &player->decoder;
  if (mov_loop_mode(d) != MOV_FRAME_BY_FRAME) return 1;
  mov_set_frame(d, frame);
  return mov_frame_past_end(d, frame) ? 0 : 1;
}

void mov_set_frame(MovieDecoder* decoder, uint32_t frame) {
  shared_set(decoder->frame, frame);
}
int mov_frame_past_end(const MovieDecoder* decoder, uint32_t frame) {
  return static_cast<int64_t>(decoder->frame_count) < static_cast<int64_t>(frame) ? 1 : 0;
}
int mov_frame_count(const MoviePlayer* player) {
  return player->decoder.frame_count;
}
int mov_frame_count_of(const MovieDecoder* decoder) {
  return decoder->frame_count;
}

ResourceId mov_front_image(MoviePlayer* player) {
  return mov_front_image_of(&player->decoder);
}
ResourceId mov_front_image_of(MovieDecoder* decoder) {
  return decoder->images[mov_front_index(decoder)];
}

int mov_front_index(MovieDecoder* decoder) {
  EnterCriticalSection(&decoder->lock);
  int front = decoder->front;
  LeaveCriticalSection(&decoder->lock);
  return front;
}

int mov_new_frame(MovieDecoder* decoder) {
  EnterCriticalSection(&decoder->lock);
  int value = decoder->new_frame;
  LeaveCriticalSection(&decoder->lock);
  return value;
}

void mov_set_new_frame(MovieDecoder* decoder, int value) {
  EnterCriticalSection(&decoder->lock);
  decoder->new_frame = value;
  LeaveCriticalSection(&decoder->lock);
}

void mov_flip(MovieDecoder* decoder) {
  EnterCriticalSection(&decoder->lock);
  decoder->new_frame = 1;
  decoder->front = 1 - decoder->front;
  LeaveCriticalSection(&decoder->lock);
}

// ---------------------------------------------------------------- the file

int mov_open(MovieDecoder* d, const char* path) {
  d->reserved0 = 0;
  d->new_frame = 0;
  d->active = 0;
  shared_set(d->frame, 0u);
  d->resync = 0;
  shared_set(d->state, MOV_STOPPED);
  d->frame_count = 1;
  InitializeCriticalSection(&d->lock);
  AVIFileInit();
  d->opened = 1;
  bool ok = AVIFileOpenA(&d->file, path, OF_SHARE_DENY_WRITE, nullptr) == AVIERR_OK &&
            AVIFileGetStream(d->file, &d->stream, streamtypeVIDEO, 0) == AVIERR_OK &&
            AVIStreamInfoA(d->stream, &d->info, sizeof d->info) == AVIERR_OK;
  // A rate or scale of 0 has no frame rate: refused rather than divided by.
  ok = ok && d->info.dwRate != 0 && d->info.dwScale != 0;
  if (ok) d->frames = AVIStreamGetFrameOpen(d->stream, AVIGETFRAMEF_BESTDISPLAYFMT);
  if (d->frames) d->current_frame = static_cast<BITMAPINFOHEADER*>(AVIStreamGetFrame(d->frames, 0));
  const BITMAPINFOHEADER* h = d->current_frame;
  // Only 24- and 32-bit frames have a texture write.
  if (!h || h->biWidth <= 0 || h->biHeight <= 0 || (h->biBitCount != 24 && h->biBitCount != 32)) {
    mov_close(d);
    return 0;
  }
  d->first_frame = d->current_frame;
  shared_set(d->frame, 0u);
  d->bytes_per_pixel = h->biBitCount / 8;
  d->width = h->biWidth;
  d->height = h->biHeight;
  d->texture_width = mov_pow2(d->width);
  d->texture_height = mov_pow2(d->height);
  d->stride = (d->bytes_per_pixel * d->width + 3) & ~3;
  d->fps = static_cast<float>(d->info.dwRate) / static_cast<float>(d->info.dwScale);
  d->frame_count = static_cast<int32_t>(d->info.dwLength);
  d->start_time = timeGetTime();
  d->active = 1;
  // Nothing is shown yet, and the clock starts at the first step, which
  // shows frame 0: timed from the open, frame 0 would count as shown and
  // the movie would start at frame 1.
  shared_set(d->shown_frame, UINT32_MAX);
  d->resync = 1;
  for (int j = 0; j < 2; ++j) {
    tex_resize(d->textures[j], d->texture_width, d->texture_height, kTextureFormatX8R8G8B8);
    // Height negative from the bottom edge: the bottom-up frame shows upright.
    tex_image_set_rect(d->images[j], 0, d->height, d->width, -d->height, d->textures[j]);
    d->texture_objects[j] = res_texture_object(d->textures[j]);
  }
  return 1;
}

void mov_close(MovieDecoder* d) {
  for (int j = 1; j >= 0; --j) {
    tex_image_set_rect(d->images[j], 0, 0, 0, 0, 0);
    tex_resize(d->textures[j], 0, 0, kTextureFormatX8R8G8B8);
    d->texture_objects[j] = nullptr;
  }
  if (d->frames) AVIStreamGetFrameClose(d->frames);
  d->frames = nullptr;
  d->current_frame = d->first_frame = nullptr;
  if (d->stream) AVIStreamRelease(d->stream);
  d->stream = nullptr;
  if (d->file) AVIFileRelease(d->file);
  d->file = nullptr;
  if (!d->opened) return;
  d->opened = 0;
  AVIFileExit();
  DeleteCriticalSection(&d->lock);
}

int mov_pow2(int n) {
  int p = 1;
  while (p < n && p < (1 << 30)) p <<= 1;
  return p;
}

// --------------------------------------------------------- decoder thread

unsigned mov_thread(void* argument) {
  auto* player = static_cast<MoviePlayer*>(argument);
  while (shared_get(player->run)) {
    if (mov_step(&player->decoder) == 0) Sleep(1);
    Sleep(0);
  }
  shared_set(player->run, 0);
  shared_set(player->decoder.state, MOV_STOPPED);
  return 0;
}

int mov_step(MovieDecoder* d) {
  d->active = 1;
  const uint32_t now = timeGetTime();
  const int32_t state = shared_get(d->state);
  if (state == MOV_STOPPED) return 0;
  if (state == MOV_PAUSED) {
    d->resync = 1;
    shared_set(d->frame, shared_get(d->shown_frame) + 1);
    Sleep(5);
    return 0;
  }
  if (state == MOV_REWIND) {
    d->resync = 1;
    shared_set(d->frame, 0u);
    if (shared_get(d->shown_frame) == 0) {
      Sleep(5);
      return 1;
    }
  } else if (state == MOV_PLAYING) {
    const uint32_t frame = shared_get(d->frame);
    if (shared_get(d->loop_mode) == MOV_FRAME_BY_FRAME) {
      if (frame == shared_get(d->shown_frame)) return 1;
    } else {
      if (d->resync) {
        // Re-based so that frame is due now: rounded up, or the due frame
        // would come out as the one before. Frame is not shown yet (after a
        // pause it is the one after the frame shown), so it is shown now.
        d->start_time = now - static_cast<uint32_t>(std::ceil(frame / (d->fps * 0.001)));
        d->resync = 0;
      } else {
        const auto due = static_cast<uint32_t>((now - d->start_time) * d->fps * 0.001);
        if (due == frame) return 1;
        shared_set(d->frame, due);
      }
    }
  } else {
    return 0;
  }

  // Show the frame.
  uint32_t frame = shared_get(d->frame);
  if (frame >= static_cast<uint32_t>(d->frame_count)) {
    if (shared_get(d->loop_mode) != MOV_LOOP) {
      shared_set(d->frame, static_cast<uint32_t>(d->frame_count - 1));
      d->active = 0;
      return 0;
    }
    frame = 0;
    shared_set(d->frame, 0u);
    d->start_time = now;
  }
  // The frame about to be fetched, so that a pause right after the loop
  // wrapped resumes after frame 0 and not past the end.
  shared_set(d->shown_frame, frame);
  d->current_frame = static_cast<BITMAPINFOHEADER*>(AVIStreamGetFrame(d->frames, static_cast<LONG>(frame)));
  if (!d->current_frame) {
    d->active = 0;
    Sleep(5);
    return 0;
  }
  if (mov_new_frame(d)) return 1;  // the last flip is not acknowledged yet: this frame is dropped
  write_frame(d, 1 - mov_front_index(d));
  mov_flip(d);
  return 1;
}

// ------------------------------------------------------- the older player

MovieObject::MovieObject() : textures{-1, -1}, state(0) {}
MovieObject::~MovieObject() = default;

void movobj_create_textures(MovieObject*) {}
void movobj_start(MovieObject*, const char*) {}
void movobj_stop(MovieObject*) {}
