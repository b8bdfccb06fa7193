#pragma once
// The movie module's records: the player pool and the older single movie
// player, shared by the module's file with its tests and benchmark.
#include "render/movie.h"

struct MoviePlayerPool {
  MoviePlayer players[MOV_PLAYER_COUNT];
  MoviePlayer* active_head;
  MoviePlayer* free_head;
  int32_t active_count;
  PoolMark mark;
  const char* folder;  // the movie folder, names are appended to it
};

extern MoviePlayerPool g_movie_players;
extern MovieObject g_movie_object;
