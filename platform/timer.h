#pragma once
// Frame pacing (the frame limiter), the frame-load meter and the
// millisecond clock.
#include <cstdint>
#include "compat/win32/windows.h"

struct FrameLimiter {
  int32_t enabled;
  TIMECAPS caps;
  uint32_t previous_ms, current_ms;
  int64_t previous_stamp, current_stamp;
  uint32_t frame_count;
  int32_t target_fps;
  float period_us;
  float period_ms_f;
  int32_t period_ms;
  float measured_fps;
  uint32_t window_frames;
  uint32_t window_ms;
  int64_t window_stamp;
};

struct FrameLoadMeter {
  int32_t fps;
  int32_t initialised;
  int32_t available;
  int64_t frequency;
  int64_t frame_start;
  int64_t mark_a;
  int64_t mark_b;
};

extern FrameLimiter g_frame_limiter;
extern FrameLoadMeter g_load_meter;

void tmr_init(int fps);
void tmr_set_fps(int fps);
void tmr_wait_frame();
void tmr_term();
void tmr_get_fps(float* out_fps, int32_t* out_target);
int32_t tmr_target_fps();
uint32_t tmr_frame_count();
void tmr_set_enabled(int flag);
int tmr_enabled();
void tmr_stamp(int64_t* out);
float tmr_stamp_percent(const int64_t* stamp);
uint32_t tmr_ms_precise(UINT period);
uint32_t tmr_elapsed32(uint32_t earlier, uint32_t later);
int64_t tmr_elapsed64(int64_t earlier, int64_t later);

void tmr_load_init(int fps);
void tmr_load_term();
int64_t tmr_qpc();
int64_t tmr_qpc_frequency();
void tmr_frame_begin();
void tmr_mark_a();
void tmr_mark_b();
float tmr_load_fraction(int64_t stamp);
float tmr_load_percent();
float tmr_mark_a_percent();
float tmr_mark_b_percent();

uint32_t tmr_now_ms();
uint32_t tmr_clock_ms();
uint32_t tmr_ms_since(uint32_t t0);

// Test seam: the platform calls the clocks use (counter, frequency,
// millisecond clock, sleep). Null restores the Win32 calls.
struct TimerPlatform {
  BOOL (*query_counter)(LARGE_INTEGER*);
  BOOL (*query_frequency)(LARGE_INTEGER*);
  DWORD (*time_get_time)();
  void (*sleep)(DWORD);
};
void tmr_set_platform(const TimerPlatform* platform);
