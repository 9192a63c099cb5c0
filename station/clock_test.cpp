// Clock point arithmetic: the worked phase examples, the carries, and the equivalence of
// "has reached" with the stamp comparison that the timed loop makes.
#include "station/clock.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace station {
namespace {

ClockPoint at(int64_t day, int h, int m, int s, int hs) { return ClockPoint{day, h, m, s, hs}; }

std::string show(const ClockPoint& p) {
  char text[64];
  std::snprintf(text, sizeof text, "day %lld %02d:%02d:%02d.%02d", static_cast<long long>(p.day),
                p.hours, p.minutes, p.seconds, p.hundredths);
  return text;
}

TEST(ClockTest, PhasesOfTheWorkedExample) {
  // Several stations, test_seconds 12, entry day 15, 23:59:58.40.
  const ClockPoint entry = at(15, 23, 59, 58, 40);
  const ClockPoint warmup_end = advance_single_step(entry, 6);
  EXPECT_EQ(show(warmup_end), show(at(16, 0, 0, 4, 40)));
  const ClockPoint window = window_end(warmup_end, 12);
  EXPECT_EQ(show(window), show(at(16, 0, 0, 16, 40)));
  EXPECT_EQ(show(advance_single_step(window, 4)), show(at(16, 0, 0, 20, 40)));

  // One station: the window runs from the entry; its last read began at day 16, 00:00:10.35.
  const ClockPoint alone = window_end(entry, 12);
  EXPECT_EQ(show(alone), show(at(16, 0, 0, 10, 40)));
  EXPECT_EQ(clock_stamp(at(16, 0, 0, 10, 35)) - clock_stamp(entry), 1195);
}

TEST(ClockTest, AdvancesAndEndPoints) {
  struct Case {
    const char* name;
    ClockPoint from;
    int single_step;     // seconds for advance_single_step, or -1
    int window_seconds;  // test_seconds for window_end, or -1
    ClockPoint expected;
  };
  const Case cases[] = {
      {"no carry", at(3, 10, 20, 30, 5), 6, -1, at(3, 10, 20, 36, 5)},
      {"carry into minutes only", at(3, 10, 20, 57, 99), 4, -1, at(3, 10, 21, 1, 99)},
      {"carry into hours", at(3, 10, 59, 55, 0), 6, -1, at(3, 11, 0, 1, 0)},
      {"month's last day counts on", at(31, 23, 59, 58, 40), 6, -1, at(32, 0, 0, 4, 40)},
      {"65535 s is 18:12:15 later", at(15, 0, 0, 0, 7), -1, 65535, at(15, 18, 12, 15, 7)},
      {"65535 s across midnight", at(15, 23, 59, 59, 99), -1, 65535, at(16, 18, 12, 14, 99)},
      {"minimum window", at(15, 23, 59, 50, 0), -1, 12, at(16, 0, 0, 2, 0)},
      {"window past the month", at(31, 23, 59, 59, 0), -1, 3600, at(32, 0, 59, 59, 0)},
  };
  for (const Case& c : cases) {
    const ClockPoint got = c.single_step >= 0 ? advance_single_step(c.from, c.single_step)
                                              : window_end(c.from, c.window_seconds);
    EXPECT_EQ(show(got), show(c.expected)) << c.name;
  }
}

TEST(ClockTest, EveryTestTimeEndsExactlyThatManySecondsLater) {
  for (const ClockPoint& t : {at(15, 23, 59, 58, 40), at(1, 0, 0, 0, 0), at(31, 12, 34, 56, 78)}) {
    for (int s = 0; s <= 65535; ++s) {
      const ClockPoint end = window_end(t, static_cast<uint16_t>(s));
      ASSERT_EQ(clock_stamp(end), clock_stamp(t) + 100LL * s) << show(t) << " + " << s;
      ASSERT_EQ(end, clock_point_of_stamp(clock_stamp(end))) << "not normalised: " << show(end);
    }
  }
}

TEST(ClockTest, SingleStepAdvanceOfNormalisedPointsIsExact) {
  // The carries are single steps, which is enough for 6 s and 4 s from any normalised point.
  for (int h : {0, 22, 23}) {
    for (int m : {0, 58, 59}) {
      for (int s = 0; s < 60; ++s) {
        const ClockPoint p = at(31, h, m, s, 40);
        for (int add : {4, 6}) {
          ASSERT_EQ(clock_stamp(advance_single_step(p, add)), clock_stamp(p) + 100 * add)
              << show(p) << " + " << add;
        }
      }
    }
  }
}

TEST(ClockTest, HasReachedIsTheStampComparison) {
  // Pairs close together (where fields differ in one place) and far apart, with day counts
  // past any month's length.
  std::mt19937_64 random(1234);
  std::uniform_int_distribution<int64_t> stamp(1 * kHundredthsPerDay, 70 * kHundredthsPerDay);
  std::uniform_int_distribution<int64_t> near(-kHundredthsPerDay - 2, kHundredthsPerDay + 2);
  for (int i = 0; i < 200000; ++i) {
    const int64_t a = stamp(random);
    const int64_t b = i % 2 ? stamp(random) : a + near(random);
    const ClockPoint p = clock_point_of_stamp(a);
    const ClockPoint t = clock_point_of_stamp(b);
    ASSERT_EQ(clock_stamp(p), a);
    ASSERT_EQ(has_reached(p, t), a >= b) << show(p) << " vs " << show(t);
  }
  // Field by field at the boundaries.
  EXPECT_TRUE(has_reached(at(16, 0, 0, 0, 0), at(15, 23, 59, 59, 99)));
  EXPECT_FALSE(has_reached(at(15, 23, 59, 59, 99), at(16, 0, 0, 0, 0)));
  EXPECT_TRUE(has_reached(at(16, 0, 0, 10, 40), at(16, 0, 0, 10, 40)));
  EXPECT_FALSE(has_reached(at(16, 0, 0, 10, 39), at(16, 0, 0, 10, 40)));
  EXPECT_TRUE(has_reached(at(32, 0, 0, 0, 0), at(31, 23, 59, 59, 99)));
}

TEST(ClockTest, ReadingBecomesAPoint) {
  const platform::DateTime reading{15, 23, 59, 58, 40};
  EXPECT_EQ(clock_point(reading), at(15, 23, 59, 58, 40));
  EXPECT_EQ(clock_stamp(at(31, 23, 59, 59, 99)), 276479999);
}

}  // namespace
}  // namespace station
