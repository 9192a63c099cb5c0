// The vertical-scale rules: the 1.61 rule, carried on past the 16-bit range in the same pattern,
// and the round steps of the wide layout.
#include "station/scale.h"

#include <limits>

#include "common/graph_format.h"

namespace station {
namespace {

constexpr int64_t kMaxDivisions = 10;

// The whole part of 1.1 x peak, in whole numbers: for peaks up to 32767 it equals the 1.61
// rule's float product, and above that it stays exact where a float would round. Peaks too large
// for 11 x peak are not KBps of any real drive and are held below that.
int64_t eleven_tenths(int64_t whole_peak) {
  constexpr int64_t kMaxPeak = std::numeric_limits<int64_t>::max() / 110;
  const int64_t peak = whole_peak < 0 ? 0 : (whole_peak > kMaxPeak ? kMaxPeak : whole_peak);
  return 11 * peak / 10;
}

}  // namespace

VerticalScale vertical_scale(int64_t whole_peak) {
  int64_t v = eleven_tenths(whole_peak);
  int64_t u = 1;
  while (v > 9 || u < 100) {
    v /= 10;
    u *= 10;
  }
  VerticalScale scale;
  scale.y_max = (v + 1) * u;
  scale.y_step = scale.y_max / 10;
  scale.y_divisions = 10;
  return scale;
}

VerticalScale wide_scale(int64_t whole_peak) {
  const int64_t target = eleven_tenths(whole_peak);
  // The steps in increasing order: 1, 2, 5, ..., 1000 units of each power of 1024. The next
  // unit's 1 (1024) follows its 1000, so the order holds across units too.
  constexpr int64_t kMultiples[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
  int64_t step = 1;
  int64_t steps = 1;
  for (int power = 0; power <= graph::kMaxWideUnitPower; ++power) {
    for (int64_t multiple : kMultiples) {
      step = multiple * graph::wide_unit_kbps(power);
      steps = target / step + 1;  // the first multiple above the target
      if (steps <= kMaxDivisions) return {steps * step, step, static_cast<int16_t>(steps)};
    }
  }
  // The largest step, 1000 units of the largest unit, lies above every target that
  // eleven_tenths gives, so the loop has returned.
  return {steps * step, step, static_cast<int16_t>(steps)};
}

}  // namespace station
