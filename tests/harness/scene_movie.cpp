// A movie on a sprite: the clip "clip.avi" of the movie folder plays in a
// loop on a 320 x 240 sprite at (100, 100); it is paused, played again and
// finally stopped by killing its object group, at fixed screen frames. A
// second player is started on a file that does not exist. Square markers
// at y 600 show the players' states: at x 100 the missing file's player
// (green: in use, no thread, stopped), at x 200 the movie's player (white
// while its decoder thread runs; blue once the group kill has freed it).
#include "compat/win32/test_facility.h"
#include "harness.h"
#include "render/movie.h"
#include "scene/object.h"
#include "scene/sprite.h"

namespace {

constexpr uint32_t kPauseFrame = 80, kPlayFrame = 100, kKillFrame = 130;

struct MovieScene {
  int group;
  MoviePlayer* movie;
  MoviePlayer* missing;
  ObjectRec* sprite;
};
MovieScene g_scene;

void marker(float x, uint32_t argb) {
  spr_draw_plain(0, argb, x, 600, 32, 32, 0, 0, 1, 1, 20);
}

void init() {
  MovieScene& s = g_scene;
  s.group = obj_group_alloc();
  s.movie = mov_start(s.group, "clip.avi", MOV_LOOP);
  s.missing = mov_start(0, "missing.avi", MOV_LOOP);
  s.sprite = s.movie
                 ? spr_create_image(s.group, mov_front_image(s.movie), 0xFFFFFFFFu, 100, 100, 0, 0, 1, 1, 20)
                 : nullptr;
  if (s.sprite) spr_set_blend(s.sprite, 0);
}

int32_t update() {
  MovieScene& s = g_scene;
  if (!s.movie || !s.missing) return 0;
  const uint32_t frame = tf_frame() + 1;  // the Present this update leads to
  if (frame == kPauseFrame) mov_pause(s.movie);
  if (frame == kPlayFrame) mov_play(s.movie);
  if (frame == kKillFrame) {
    obj_kill_group(s.group);  // the sprite and the player go with it
    s.sprite = nullptr;
  }
  if (s.sprite) spr_set_image(s.sprite, mov_front_image(s.movie));

  const bool missing_idle = s.missing->flags == MOV_FLAG_IN_USE && !s.missing->thread &&
                            mov_state(&s.missing->decoder) == MOV_STOPPED;
  marker(100, missing_idle ? 0xFF00FF00u : 0xFFFF0000u);
  uint32_t movie_colour = 0xFFFF0000u;
  if (s.movie->thread && (s.movie->flags & MOV_FLAG_THREAD)) movie_colour = 0xFFFFFFFFu;
  if (!s.movie->thread && s.movie->flags == 0) movie_colour = 0xFF0000FFu;
  marker(200, movie_colour);
  return 0;
}

void exit() {
  mov_stop(g_scene.missing);
  g_scene = {};
}

const HarnessSceneRegistrar reg{{"movie", init, update, exit}};

}  // namespace
