// Frame pacing at the target rate, the frame-load meter and the
// millisecond clock.
#include "platform/timer.h"

#include <cstring>

#include "platform/timer_internal.h"

FrameLimiter g_frame_limiter;
FrameLoadMeter g_load_meter;

namespace {
const TimerPlatform kWin32Clock = {QueryPerformanceCounter, QueryPerformanceFrequency, timeGetTime, Sleep};
const TimerPlatform* g_clock = &kWin32Clock;

// fps must be above zero, as it divides. The whole-millisecond period has 0.5 taken off before
// truncation, so it falls at or just under the true one: 60 fps gives 16.67, then 16.17, then 16,
// and 50 fps gives 20, then 19.5, then 19.
void set_periods(FrameLimiter& l, int fps) {
  l.target_fps = fps;
  l.period_us = 1000000.0f / static_cast<float>(fps);
  l.period_ms_f = 1000.0f / static_cast<float>(fps);
  l.period_ms = static_cast<int32_t>(l.period_ms_f - 0.5f);
}
}  // namespace

// ---- frame limiter --------------------------------------------------------

void tmr_init(int fps) {
  FrameLimiter& l = g_frame_limiter;
  std::memset(&l, 0, sizeof l);
  timeGetDevCaps(&l.caps, sizeof l.caps);
  // timeGetDevCaps has to come first, since wPeriodMin is its result.
  uint32_t ms = tmr_ms_precise(l.caps.wPeriodMin);
  l.previous_ms = l.current_ms = l.window_ms = ms;
  // This reads 0 until tmr_load_init has run. If the load meter starts only afterwards, the first
  // wait sees the counter's whole value as elapsed ticks and will usually end at once.
  int64_t stamp = tmr_qpc();
  l.previous_stamp = l.current_stamp = stamp;
  set_periods(l, fps);
  l.enabled = 1;
}

void tmr_set_platform(const TimerPlatform* platform) {
  // The pointer is kept, not copied, so the table must outlive its use. The stored counter
  // frequency is not read again here; tmr_load_init does that.
  g_clock = platform ? platform : &kWin32Clock;
}

void tmr_set_fps(int fps) {
  // The load meter keeps the rate given to tmr_load_init, so its percentages do not follow this
  // change.
  set_periods(g_frame_limiter, fps);
}

void tmr_wait_frame() {
  FrameLimiter& l = g_frame_limiter;
  bool first = true;
  for (;;) {
    // Both clocks are read before the enabled test, so a disabled limiter still counts frames and
    // measures the rate.
    l.current_stamp = tmr_qpc();
    l.current_ms = tmr_ms_precise(l.caps.wPeriodMin);
    if (!l.enabled) break;
    // Signed: a frame that overran must not turn into a huge sleep.
    int64_t elapsed_ms = tmr_elapsed32(l.previous_ms, l.current_ms);
    int64_t ticks = tmr_elapsed64(l.previous_stamp, l.current_stamp);
    // A frequency of 0 leaves only the millisecond test. With a 10 MHz counter at 60 fps, the
    // counter test passes from about 166,667 ticks.
    int64_t frequency = g_load_meter.frequency;
    // The counter test compares an integer product with a float product,
    // as written; the millisecond test catches a frame the counter misses.
    // A gap too long for the product (days, after a suspend) is over too.
    bool over = (frequency != 0 &&
                 (ticks > INT64_MAX / 1000000 ||
                  static_cast<float>(ticks * 1000000) >= static_cast<float>(frequency) * l.period_us)) ||
                elapsed_ms > l.period_ms;
    if (over) {
      // A frame that is late on its first check still gives up its time slice once, so other
      // threads get a turn.
      if (first) g_clock->sleep(0);
      break;
    }
    first = false;
    // The sleep stops 3 ms short because Sleep can overshoot; the rest is polled with Sleep(0). At
    // 60 fps with 5 ms gone, 16 - 5 - 3 sleeps 8 ms. Negative rests become 0, as the cast to DWORD
    // would make them enormous.
    int64_t rest = static_cast<int64_t>(l.period_ms) - elapsed_ms - 3;
    g_clock->sleep(static_cast<DWORD>(rest > 0 ? rest : 0));
  }
  ++l.frame_count;
  ++l.window_frames;
  // The rate is measured once per target_fps frames, about every second: 60 frames in 1200 ms read
  // as 50. If no millisecond has passed, the old figure stays.
  if (l.window_frames >= static_cast<uint32_t>(l.target_fps)) {
    uint32_t e = tmr_elapsed32(l.window_ms, l.current_ms);
    if (e != 0) l.measured_fps = static_cast<float>(l.window_frames * 1000.0 / e);
    l.window_ms = l.current_ms;
    l.window_stamp = l.current_stamp;
    l.window_frames = 0;
  }
  // The next period starts from the actual time, so a late frame is not made up by shorter ones.
  l.previous_ms = l.current_ms;
  l.previous_stamp = l.current_stamp;
}

void tmr_term() {}

void tmr_get_fps(float* out_fps, int32_t* out_target) {
  float fps = g_frame_limiter.measured_fps;
  // Capped at 60 whatever the target is; 0 until the first measuring window closes.
  if (out_fps) *out_fps = fps > 60.0f ? 60.0f : fps;
  if (out_target) *out_target = g_frame_limiter.target_fps;
}

int32_t tmr_target_fps() {
  return g_frame_limiter.target_fps;
}
uint32_t tmr_frame_count() {
  return g_frame_limiter.frame_count;
}
void tmr_set_enabled(int flag) {
  g_frame_limiter.enabled = flag;
}
int tmr_enabled() {
  return g_frame_limiter.enabled;
}

void tmr_stamp(int64_t* out) {
  if (out) *out = tmr_qpc();
}

float tmr_stamp_percent(const int64_t* stamp) {
  if (!stamp) return 0.0f;
  // This is the ticks in one frame times 1000. At 10 MHz and 60 fps, 83,333 ticks since the stamp
  // give 50 percent.
  double denom = static_cast<double>(g_load_meter.frequency) * g_frame_limiter.period_us / 1000.0;
  if (denom == 0.0) return 0.0f;
  int64_t ticks = tmr_elapsed64(*stamp, tmr_qpc());
  return static_cast<float>(static_cast<double>(ticks) * 1000.0 * 100.0 / denom);
}

uint32_t tmr_ms_precise(UINT period) {
  // The finer resolution lasts only for this read, and the closing call must pass the same period.
  timeBeginPeriod(period);
  uint32_t ms = g_clock->time_get_time();
  timeEndPeriod(period);
  return ms;
}

uint32_t tmr_elapsed32(uint32_t earlier, uint32_t later) {
  // Unsigned subtraction stays right across the wrap at 2^32 ms: from 0xFFFFFFF0 to 0x10 is 32 ms.
  return later - earlier;
}

int64_t tmr_elapsed64(int64_t earlier, int64_t later) {
  // An earlier value that is larger counts as a wrap, so swapped arguments give a huge span, not a
  // negative one.
  if (later >= earlier) return later - earlier;
  // The counter wrapped at 2^63.
  return (INT64_MAX - earlier) + later + 1;
}

// ---- frame-load meter -----------------------------------------------------

void tmr_load_init(int fps) {
  FrameLoadMeter& m = g_load_meter;
  std::memset(&m, 0, sizeof m);
  m.fps = fps;
  LARGE_INTEGER f{};
  m.available = g_clock->query_frequency(&f) ? 1 : 0;
  m.frequency = m.available ? f.QuadPart : 0;
  // Must be set before the next line, because tmr_qpc answers 0 until it is.
  m.initialised = 1;
  m.frame_start = tmr_qpc();
}

void tmr_load_term() {}

int64_t tmr_qpc() {
  if (!g_load_meter.available || !g_load_meter.initialised) return 0;
  LARGE_INTEGER c{};
  g_clock->query_counter(&c);
  return c.QuadPart;
}

int64_t tmr_qpc_frequency() {
  return g_load_meter.frequency;
}
void tmr_frame_begin() {
  g_load_meter.frame_start = tmr_qpc();
}
void tmr_mark_a() {
  g_load_meter.mark_a = tmr_qpc();
}
void tmr_mark_b() {
  g_load_meter.mark_b = tmr_qpc();
}

// Without a counter there is no fraction to measure; 0 reads as "the frame
// has just begun", which lets a time-sliced caller carry on.
float tmr_load_fraction(int64_t stamp) {
  if (g_load_meter.frequency == 0) return 0.0f;
  int64_t ticks = tmr_elapsed64(g_load_meter.frame_start, stamp);
  // 1.0 is one whole frame at the meter's rate, and an overrun goes above it. Stamps must be taken
  // after tmr_frame_begin, or tmr_elapsed64 treats them as wrapped.
  return static_cast<float>(static_cast<double>(ticks) * g_load_meter.fps /
                            static_cast<double>(g_load_meter.frequency));
}

float tmr_load_percent() {
  return 100.0f * tmr_load_fraction(tmr_qpc());
}
float tmr_mark_a_percent() {
  return 100.0f * tmr_load_fraction(g_load_meter.mark_a);
}
float tmr_mark_b_percent() {
  return 100.0f * tmr_load_fraction(g_load_meter.mark_b);
}

// ---- millisecond clock ----------------------------------------------------

uint32_t tmr_now_ms() {
  return tmr_ms_precise(1);
}
uint32_t tmr_clock_ms() {
  return tmr_now_ms();
}
uint32_t tmr_ms_since(uint32_t t0) {
  return tmr_elapsed32(t0, tmr_now_ms());
}
