// The measurement's timed loop, apart from the measurement so that the cost benchmark can run
// the very loop the station runs, with and without the count of each read's time.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/os/env.h"
#include "station/phases.h"

namespace station {

struct TimedWindow {
  uint64_t reads = 0;          // reads counted in the window, the one that ended it included
  uint64_t bytes = 0;          // bytes those reads returned, at most `size` each
  int64_t last_before_ns = 0;  // the before-read reading of the read that ended the window
  int64_t last_after_ns = 0;   // ... and its after-read reading: the window's end
};

// What the cost benchmark puts in place of the histogram: the loop without the count.
struct NoLatencies {
  void record(uint64_t) {}
};

// The timed loop. Per read: two clock readings, one positioned read at offset 0 of `request`
// bytes, one comparison, one increment, the returned count (at most `size`, the transfer size
// that the figure stands for) added without a branch, and the read's time (from its two
// readings) counted in `latencies` (a LatencyHistogram). A reading has reached hundredth `end`
// when it is at least the first nanosecond of it, so the loop compares raw readings.
//
// The read whose after-read reading reaches the end ends the window and is counted with the
// others: its bytes, its time and its end belong to the window, so a read that stalls across
// the end shows in every figure instead of vanishing. `request` is `size` wherever the drive
// takes that size past the cache, else that size rounded up to the alignment it takes.
template <typename Latencies>
TimedWindow timed_window(platform::Env& env, platform::FileHandle file, uint8_t* buffer,
                         uint32_t size, uint32_t request, int64_t end, Latencies& latencies) {
  const int64_t end_ns = first_ns_of(end);
  uint64_t reads = 0;
  uint64_t bytes = 0;
  platform::Env::TimedRead r;
  do {
    r = env.timed_read(file, buffer, request, 0);
    bytes += std::min(r.got, size);
    ++reads;
    latencies.record(static_cast<uint64_t>(r.after_ns - r.before_ns));
  } while (r.after_ns < end_ns);
  return TimedWindow{reads, bytes, r.before_ns, r.after_ns};
}

}  // namespace station
