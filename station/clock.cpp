// Clock point arithmetic of the measurement: stamps, "has reached", and the target advances.
#include "station/clock.h"

#include <tuple>

namespace station {

ClockPoint clock_point(const platform::DateTime& r) {
  return ClockPoint{r.day, r.hours, r.minutes, r.seconds, r.hundredths};
}

int64_t clock_stamp(const ClockPoint& p) {
  return p.day * kHundredthsPerDay + p.hours * kHundredthsPerHour +
         p.minutes * kHundredthsPerMinute + p.seconds * kHundredthsPerSecond + p.hundredths;
}

// Peels off the largest unit first, leaving the remainder for the next. Stamp 276479999 gives day
// 31 and rest 8639999, which splits into 23:59:59.99.
ClockPoint clock_point_of_stamp(int64_t stamp) {
  ClockPoint p;
  p.day = stamp / kHundredthsPerDay;
  int64_t rest = stamp % kHundredthsPerDay;
  p.hours = static_cast<int>(rest / kHundredthsPerHour);
  rest %= kHundredthsPerHour;
  p.minutes = static_cast<int>(rest / kHundredthsPerMinute);
  rest %= kHundredthsPerMinute;
  p.seconds = static_cast<int>(rest / kHundredthsPerSecond);
  p.hundredths = static_cast<int>(rest % kHundredthsPerSecond);
  return p;
}

bool has_reached(const ClockPoint& p, const ClockPoint& t) {
  return std::tie(p.day, p.hours, p.minutes, p.seconds, p.hundredths) >=
         std::tie(t.day, t.hours, t.minutes, t.seconds, t.hundredths);
}

ClockPoint advance_single_step(ClockPoint p, int seconds) {
  p.seconds += seconds;
  if (p.seconds > 59) {
    p.seconds -= 60;
    p.minutes += 1;
  }
  // Runs after the seconds' carry, which may just have made the minutes 60: 23:59:58 plus 6 s
  // ripples through here and the hours to 00:00:04 on the next day.
  if (p.minutes > 59) {
    p.minutes -= 60;
    p.hours += 1;
  }
  if (p.hours > 23) {
    p.hours -= 24;
    p.day += 1;
  }
  return p;
}

ClockPoint window_end(ClockPoint t, uint16_t test_seconds) {
  // Summed as int, since 59 + 65535 exceeds 16 bits. From 23:59:59 that sum, 65594, carries 1093
  // minutes and leaves 14 s.
  int seconds = t.seconds + test_seconds;
  int minutes = t.minutes + seconds / 60;
  int hours = t.hours + minutes / 60;
  t.day += hours / 24;
  t.hours = hours % 24;
  t.minutes = minutes % 60;
  t.seconds = seconds % 60;
  return t;
}

}  // namespace station
