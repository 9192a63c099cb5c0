// The measurement's time: the Env's one time line in nanoseconds, counted by the station in
// whole hundredths of a second, the unit of its phases and of the elapsed time that KBps
// divides by. The measurement is defined in hundredths (a window of N hundredths, KBps per its
// seconds), so every figure is derived from whole hundredths and never from finer time.
#pragma once

#include <cstdint>

namespace station {

inline constexpr int64_t kNsPerHundredth = 10'000'000;
inline constexpr int64_t kHundredthsPerSecond = 100;

// The whole hundredths of a reading of Env::now_ns() (never negative).
constexpr int64_t hundredths_of(int64_t ns) { return ns / kNsPerHundredth; }
// The first nanosecond of hundredth `h`: a reading has reached hundredth h exactly when it is
// at least this, so a loop can compare raw readings.
constexpr int64_t first_ns_of(int64_t hundredths) { return hundredths * kNsPerHundredth; }

// Several stations warm up for 6 s, so that all are reading when the windows open, and read on
// for a 4 s tail, so that none finishes its window while another still counts. A station alone
// has neither: its window opens at the entry.
inline constexpr int64_t kWarmupSeconds = 6;
inline constexpr int64_t kTailSeconds = 4;

// The phases of one measurement, in hundredths, from the reading at its entry.
struct Phases {
  int64_t warmup_end;  // entry + 6 s (several stations) or the entry itself (one station)
  int64_t window_end;  // warmup_end + the test time
  int64_t tail_end;    // window_end + 4 s
};

// The phases from an entry: warm-up, window and tail as above.
Phases measurement_phases(int64_t entry_hundredths, uint16_t test_seconds, bool several);

}  // namespace station
