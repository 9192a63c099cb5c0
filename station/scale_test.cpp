#include "station/scale.h"

#include <gtest/gtest.h>

#include <limits>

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

}  // namespace
}  // namespace station
