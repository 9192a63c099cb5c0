// The vertical scale of the chart: from the run's whole peak to y_max, y_step and y_divisions.
#pragma once

#include <cstdint>

namespace station {

struct VerticalScale {
  int64_t y_max = 0;
  int64_t y_step = 0;
  int16_t y_divisions = 0;
};

// The scale rule: v = 11 x peak / 10 and u = 1, then v /= 10 and u *= 10 while v > 9 or
// u < 100; y_max = (v + 1) x u. The tops run 100, 200, ..., 1000, 2000, ..., 10000, 20000, ...,
// 100000, 200000, ... in 64 bits, so any peak of today's networks gets a top above 1.1 x peak.
// A negative peak counts as 0.
VerticalScale vertical_scale(int64_t whole_peak);

// The peak up to which y_max still fits the signed 16-bit fields of the 1.61 layout (y_max
// 30000).
inline constexpr int64_t kV161PeakLimit = 27272;

}  // namespace station
