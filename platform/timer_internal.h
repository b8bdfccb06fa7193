/*
 * Lays out the pacing and load records behind the clocks; the limiter takes its counter frequency
 * from the load meter, so the two work as a pair.
 */
#pragma once
// The frame limiter's and the load meter's records.
#include "platform/timer.h"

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
  // Ticks per second, or 0 without a counter.
  int64_t frequency;
  int64_t frame_start;
  int64_t mark_a;
  int64_t mark_b;
};

extern FrameLimiter g_frame_limiter;

extern FrameLoadMeter g_load_meter;
