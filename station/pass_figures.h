// The figures of a pass beyond its aggregate, for the run's record: the spread of the stations'
// KBps with Jain's fairness index, and the common window, how far the stations' timed windows
// lay inside every other station's reading. Pure arithmetic on what the coordinator collected.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace station {

struct Spread {
  std::optional<int64_t> min_milli;  // KBps x 1000, as in the slots
  std::optional<int64_t> max_milli;
  std::optional<double> jain;  // (sum x)^2 / (n * sum x^2), 1/n to 1
};

// Over the slots that were read (nullopt: a slot that could not be read, left out). All
// nullopt when none was read; jain also when every value is 0, where the index is undefined.
Spread spread_of(const std::vector<std::optional<int64_t>>& slots_milli);

// When one station read, in real nanoseconds relative to the moment it saw the go signal, and
// how late that moment may have been: the go signal was written at most go_late_ns before it.
struct ReadingTimes {
  int64_t reading_start_ns = 0;  // its first warm-up read (its window's start without warm-up)
  int64_t reading_end_ns = 0;    // the end of its tail
  int64_t window_start_ns = 0;
  int64_t window_end_ns = 0;
  uint64_t go_late_ns = 0;
};

struct CommonWindow {
  // Per station: the share of its window, in tenths of a percent rounded down, during which
  // every other station was certainly reading.
  std::vector<int64_t> share_tenths;
  int64_t percent_tenths = 1000;  // the smallest share
  std::vector<uint16_t> outside;  // station numbers (index + 1) whose share is below 100 %
};

// The common window of the stations in test, or nothing when any of them gave no times: a
// station whose reading is unknown could have read at any time, so no share is certain.
// "Certainly" takes every go-signal moment within each station's error bar: the signal went
// out between (seen - go_late) and seen, on every station's clock alike.
std::optional<CommonWindow> common_window(const std::vector<std::optional<ReadingTimes>>& times);

}  // namespace station
