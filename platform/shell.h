#pragma once
// The application shell: process entry, window procedure and main loop.
#include <cstdint>
#include <string>

#include "compat/win32/windows.h"

struct AppRecord {
  HINSTANCE instance;
  MSG message;
  HANDLE mutex;
  int32_t paused;
  int32_t client_width;
  int32_t client_height;
  int32_t quit;
};

constexpr int32_t SHELL_DEFAULT_CLIENT_WIDTH = 1024;
constexpr int32_t SHELL_DEFAULT_CLIENT_HEIGHT = 768;
// Configured sizes outside this range fall back to the defaults.
constexpr int32_t SHELL_MAX_CLIENT_SIZE = 16384;

LRESULT shell_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
int shell_client_width();
int shell_client_height();
MSG* shell_message();
void shell_request_quit();
void shell_release_mutex(AppRecord* record);
void shell_save_dir();
const char* shell_saved_dir();
void shell_restore_dir();
int shell_messagebox_enabled();
void shell_error_box(const char* message, const char* source_file, int line);
void shell_set_region(int index);
int shell_region();
void shell_input_start();
void shell_input_frame();
void shell_input_stop();

// Start-up steps that read the boot configuration (after cfg_parse).
int shell_region_from_config();
void shell_client_size_from_config(int32_t* width, int32_t* height);
