#pragma once
// Frame pacing (the frame limiter), the frame-load meter and the
// millisecond clock.
#include <cstdint>

#include "compat/win32/windows.h"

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
