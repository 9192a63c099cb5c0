#include "station/scale.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/graph_format.h"

namespace station {
namespace {

TEST(VerticalScale, V161TableAndItsContinuation) {
  struct Case {
    int64_t peak, y_max;
  };
  const Case cases[] = {
      {0, 100},
      {90, 100},
      {91, 200},
      {250, 300},
      {310, 400},
      {909, 1000},
      {910, 2000},
      {1234, 2000},
      {9090, 10000},
      {9091, 20000},
      {27272, 30000},
      // past the 1.61 16-bit range, in the same pattern
      {27273, 40000},
      {32767, 40000},
      {32768, 40000},
      {90908, 100000},
      {90909, 100000},
      {90910, 200000},
      {1'100'000, 2'000'000},
      {2'147'484, 3'000'000},
      {-5, 100},
  };
  for (const Case& c : cases) {
    VerticalScale s = vertical_scale(c.peak);
    EXPECT_EQ(s.y_max, c.y_max) << "peak " << c.peak;
    EXPECT_EQ(s.y_step, c.y_max / 10) << "peak " << c.peak;
    EXPECT_EQ(s.y_divisions, 10) << "peak " << c.peak;
  }
}

// Every top is d x 10^k with d in 1..10 and k >= 2, and lies above 1.1 x the peak.
TEST(VerticalScale, TopAlwaysAboveElevenTenthsOfThePeak) {
  for (int64_t peak = 0; peak < 40'000'000'000LL; peak = peak * 3 / 2 + 7) {
    int64_t top = vertical_scale(peak).y_max;
    EXPECT_GT(top * 10, 11 * peak) << "peak " << peak;
    int64_t u = 100;
    while (top > 10 * u) u *= 10;
    EXPECT_EQ(top % u, 0) << "peak " << peak;
  }
}

TEST(VerticalScale, HugePeakDoesNotOverflow) {
  VerticalScale s = vertical_scale(std::numeric_limits<int64_t>::max());
  EXPECT_GT(s.y_max, 0);
  EXPECT_EQ(s.y_step, s.y_max / 10);
}

// Wide scales in the unit the chart shows (1024 KBps to the MiB/s): the step is the smallest of
// 1, 2, 5, ... 1000 units that reaches above 1.1 x the peak within 10 steps.
TEST(WideScale, RoundStepsInTheUnitShown) {
  constexpr int64_t kMiB = 1024, kGiB = int64_t{1} << 20;
  struct Case {
    int64_t peak, y_max, y_step;
    int16_t steps;
  };
  const Case cases[] = {
      {27273, 30 * kMiB, 5 * kMiB, 6},     // 1.1 x: 30000 KBps, 29.3 MiB/s
      {40000, 45 * kMiB, 5 * kMiB, 9},     // 44000 KBps: 42.97 MiB/s
      {90909, 100 * kMiB, 10 * kMiB, 10},  // 99999 KBps, just below 100 MiB/s
      {93092, 120 * kMiB, 20 * kMiB, 6},   // 102401 KBps, just above
      {1'100'000, 1200 * kMiB, 200 * kMiB, 6},
      {3'500'000, 4000 * kMiB, 500 * kMiB, 8},
      {9'000'000, 10000 * kMiB, 1000 * kMiB, 10},  // five figures, the widest label
      {10'000'000, 12 * kGiB, 2 * kGiB, 6},        // 11 x 10^6 KBps: 10.5 GiB/s
      {-5, 1, 1, 1},
  };
  for (const Case& c : cases) {
    const VerticalScale s = wide_scale(c.peak);
    EXPECT_EQ(s.y_max, c.y_max) << "peak " << c.peak;
    EXPECT_EQ(s.y_step, c.y_step) << "peak " << c.peak;
    EXPECT_EQ(s.y_divisions, c.steps) << "peak " << c.peak;
  }
}

// For any peak: the step is 1, 2 or 5 x 10^e units of the unit that the viewer takes from
// y_max, y_max is the first multiple of it above 1.1 x the peak, within 10 steps and 1.25 x.
TEST(WideScale, EveryTickIsARoundMultipleInTheViewersUnit) {
  const int64_t largest = std::numeric_limits<int64_t>::max() / 110;
  for (int64_t peak = 27273; peak <= largest; peak = peak + peak / 7 + 13) {
    const VerticalScale s = wide_scale(peak);
    const int64_t target = 11 * peak / 10;
    const int64_t unit =
        graph::wide_unit_kbps(graph::wide_unit_power(static_cast<uint64_t>(s.y_max)));
    ASSERT_EQ(s.y_step % unit, 0) << "peak " << peak;
    int64_t units = s.y_step / unit;
    while (units % 10 == 0) units /= 10;
    EXPECT_TRUE(units == 1 || units == 2 || units == 5) << "peak " << peak << " step " << s.y_step;
    EXPECT_LE(s.y_step / unit, 1000) << "peak " << peak;
    EXPECT_EQ(s.y_max, s.y_step * s.y_divisions) << "peak " << peak;
    EXPECT_GT(s.y_max, target) << "peak " << peak;
    EXPECT_LE(s.y_max - s.y_step, target) << "peak " << peak;
    EXPECT_GE(s.y_divisions, 1);
    EXPECT_LE(s.y_divisions, 10);
    EXPECT_LE(s.y_max * 4, target * 5 + 4) << "peak " << peak;
  }
  const VerticalScale huge = wide_scale(std::numeric_limits<int64_t>::max());
  EXPECT_GT(huge.y_max, 0);
  EXPECT_EQ(huge.y_max, huge.y_step * huge.y_divisions);
}

}  // namespace
}  // namespace station
