// The vertical-scale rule, carried on past the 1.61 16-bit range in the same pattern.
#include "station/scale.h"

#include <limits>

namespace station {

VerticalScale vertical_scale(int64_t whole_peak) {
  // 11 x peak must not overflow; peaks that large are not KBps of any real drive.
  constexpr int64_t kMaxPeak = std::numeric_limits<int64_t>::max() / 110;
  int64_t peak = whole_peak < 0 ? 0 : (whole_peak > kMaxPeak ? kMaxPeak : whole_peak);
  // Whole numbers throughout: for peaks up to 32767 this equals the whole part of 1.1 x peak,
  // and above that it keeps the rule exact where a float product would round.
  int64_t v = 11 * peak / 10;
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

}  // namespace station
