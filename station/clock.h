// Clock points of the throughput measurement: the five-field reading, its stamp in hundredths,
// the "has reached" test, and the two ways a target point is moved forward.
//
// The platform clock counts days on past the end of a month (day 32, 33, ... after day 31 of
// the anchor month), so every point here is a plain position on one time line. Within a month
// all results are those of the classic day-of-month arithmetic; across a month's end each phase
// still lasts its nominal length, because a target day beyond the month is reached by readings
// that keep counting instead of starting again at 1.
#pragma once

#include <cstdint>

#include "platform/os/env.h"

namespace station {

inline constexpr int64_t kHundredthsPerSecond = 100;
inline constexpr int64_t kHundredthsPerMinute = 6000;
inline constexpr int64_t kHundredthsPerHour = 360000;
inline constexpr int64_t kHundredthsPerDay = 8640000;

// day (1 and up), hours 0-23, minutes 0-59, seconds 0-59, hundredths 0-99. A target point may
// hold a day beyond the month's length; its other fields are always normalised.
struct ClockPoint {
  int64_t day = 1;
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int hundredths = 0;

  friend bool operator==(const ClockPoint&, const ClockPoint&) = default;
};

ClockPoint clock_point(const platform::DateTime& reading);

// day x 8640000 + hours x 360000 + minutes x 6000 + seconds x 100 + hundredths: the same
// scale as Env::now_hundredths(). 64-bit, so a day count past the month cannot overflow it.
int64_t clock_stamp(const ClockPoint& p);
// The normalised point of a non-negative stamp (inverse of clock_stamp).
ClockPoint clock_point_of_stamp(int64_t stamp);

// True when (day, hours, minutes, seconds, hundredths) of `p` is not less than that of `target`
// in lexicographic order. For normalised fields this is exactly
// clock_stamp(p) >= clock_stamp(target), which is what the timed loop compares.
bool has_reached(const ClockPoint& p, const ClockPoint& target);

// Seconds + `seconds` (at most 59), then one carry step each into minutes, hours and day. The
// hundredths stay. Used for the warm-up's 6 s and the tail's 4 s.
ClockPoint advance_single_step(ClockPoint p, int seconds);

// The window's end point: seconds + `test_seconds`, then minutes, hours and day each take the
// quotient of the field below by its base and keep the remainder. Exactly `test_seconds`
// seconds after `t` for every value 0 to 65535. The hundredths stay.
ClockPoint window_end(ClockPoint t, uint16_t test_seconds);

}  // namespace station
