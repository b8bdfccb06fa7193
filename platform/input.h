/*
 * Declares the keyboard and mouse calls and a record holding two key snapshots, so a key's present
 * state can be compared with its previous one.
 */
#pragma once
// Keyboard and mouse snapshots, taken once per frame.
// Prefixes: key_, mouse_.
#include <cstdint>

struct KeyboardState {
  uint8_t current[256];
  uint8_t previous[256];
  uint8_t* current_ptr;
  uint8_t* previous_ptr;
};

// Counted in frames, not time: 300 frames last 5 seconds at 60 frames per second.
constexpr uint32_t MOUSE_IDLE_FRAMES = 300;

void key_init();
void key_poll();
void key_snapshot(KeyboardState* state);
int key_held(int vk);
int key_pressed(int vk);
int key_async_held(int vk);
void key_term();

void mouse_init();
void mouse_set_cursor_mode(int mode);
void mouse_on_move(intptr_t lparam);
void mouse_on_wheel(uintptr_t wparam, intptr_t lparam);
void mouse_update();
void mouse_get_screen_pos(int32_t* out_x, int32_t* out_y);
void mouse_get_prev_pos(int32_t* out_x, int32_t* out_y);
int mouse_get_wheel();
int mouse_cursor_hidden();
void mouse_term();
