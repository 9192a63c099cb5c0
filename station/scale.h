// The vertical scale of the chart: from the run's whole peak to y_max, y_step and y_divisions.
#pragma once

#include <cstdint>

namespace station {

struct VerticalScale {
  int64_t y_max = 0;
  int64_t y_step = 0;
  int16_t y_divisions = 0;
};

// The scale rule of the 1.61 layout: v = 11 x peak / 10 and u = 1, then v /= 10 and u *= 10
// while v > 9 or u < 100; y_max = (v + 1) x u, cut into 10 steps. The tops run 100, 200, ...,
// 1000, 2000, ..., 10000, 20000, 30000 within the 16-bit fields, and on in the same pattern in
// 64 bits. A negative peak counts as 0.
VerticalScale vertical_scale(int64_t whole_peak);

// The scale of a wide file, whose chart shows its labels in the binary unit that
// graph::wide_unit_power gives for y_max: the step is 1, 2 or 5 times a power of ten of that
// unit (1 to 1000 units), the smallest such step that reaches above 1.1 x the peak within 10
// steps, and y_max the first multiple of it above 1.1 x the peak. So every label is a whole
// number of units, and y_max stays within 1.25 x 1.1 x the peak (the next smaller step gives
// more than 10 steps), so that the peak's bar stands above 7/10 of the plot. A negative peak
// counts as 0.
VerticalScale wide_scale(int64_t whole_peak);

// The peak up to which y_max still fits the signed 16-bit fields of the 1.61 layout (y_max
// 30000).
inline constexpr int64_t kV161PeakLimit = 27272;

}  // namespace station
