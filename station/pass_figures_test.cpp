// Tests of a pass's spread and common window.
#include "station/pass_figures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace station {
namespace {

TEST(Spread, MinMaxAndJainOverTheSlotsRead) {
  struct Case {
    const char* name;
    std::vector<std::optional<int64_t>> slots;
    std::optional<int64_t> min, max;
    std::optional<double> jain;
  };
  const Case cases[] = {
      {"equal stations are fair", {100'000, 100'000, 100'000}, 100'000, 100'000, 1.0},
      // (1 + 3)^2 / (2 * (1 + 9)) = 0.8
      {"one station three times the other", {1000, 3000}, 1000, 3000, 0.8},
      // one station takes everything: 1/n
      {"one of four reads", {0, 0, 8000, 0}, 0, 8000, 0.25},
      {"an unread slot is left out, not taken as 0", {2000, std::nullopt, 2000}, 2000, 2000, 1.0},
      {"nothing read", {std::nullopt, std::nullopt}, std::nullopt, std::nullopt, std::nullopt},
      {"all zero: no index", {0, 0}, 0, 0, std::nullopt},
      // squares of the 64-bit slot values would overflow an integer sum
      {"the largest slots", {INT64_MAX, INT64_MAX}, INT64_MAX, INT64_MAX, 1.0},
  };
  for (const Case& c : cases) {
    const Spread s = spread_of(c.slots);
    EXPECT_EQ(s.min_milli, c.min) << c.name;
    EXPECT_EQ(s.max_milli, c.max) << c.name;
    ASSERT_EQ(s.jain.has_value(), c.jain.has_value()) << c.name;
    if (c.jain) {
      EXPECT_NEAR(*s.jain, *c.jain, 1e-12) << c.name;
    }
  }
}

constexpr int64_t kMs = 1'000'000;

// A station of a 12 s test: reading from 2 s to 24 s after its go signal, its window from 8 s
// to 20 s, shifted by `late_ms` (it entered that much later), `go_late_ms` its error bar.
ReadingTimes station(int64_t late_ms = 0, int64_t go_late_ms = 0) {
  const int64_t d = late_ms * kMs;
  return {2000 * kMs + d, 24000 * kMs + d, 8000 * kMs + d, 20000 * kMs + d,
          static_cast<uint64_t>(go_late_ms * kMs)};
}

TEST(CommonWindow, SharesOfEachWindowInsideTheOthersCertainReading) {
  struct Case {
    const char* name;
    std::vector<ReadingTimes> stations;
    std::vector<int64_t> shares;  // tenths of a percent
    std::vector<uint16_t> outside;
  };
  const Case cases[] = {
      {"one station alone", {station()}, {1000}, {}},
      {"in step", {station(), station(), station()}, {1000, 1000, 1000}, {}},
      // the tail (4 s) and the warm-up (6 s) absorb a start 3.9 s late
      {"late within the tail", {station(), station(3900)}, {1000, 1000}, {}},
      // 5 s late: its window runs 1 s past the first station's reading (24 s), and the first
      // station's window is still inside the late one's reading (from 7 s)
      {"late past the tail", {station(), station(5000)}, {1000, 916}, {2}},
      // 7 s late: the late one starts reading at 9 s, 1 s into the first window; its window ends
      // 3 s after the first reading ended
      {"late past both margins", {station(), station(7000)}, {916, 750}, {1, 2}},
      // 3 s late fits the tail, but the second station may have seen the go signal 1.5 s late:
      // the first one's reading (to 24 s) then certainly covers its window only to 22.5 s
      {"error bars", {station(0, 500), station(3000, 1500)}, {1000, 958}, {2}},
      // a window that lies wholly outside every other reading
      {"disjoint", {station(), station(60000)}, {0, 0}, {1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<std::optional<ReadingTimes>> times(c.stations.begin(), c.stations.end());
    const std::optional<CommonWindow> w = common_window(times);
    ASSERT_TRUE(w) << c.name;
    EXPECT_EQ(w->share_tenths, c.shares) << c.name;
    EXPECT_EQ(w->outside, c.outside) << c.name;
    EXPECT_EQ(w->percent_tenths, *std::min_element(c.shares.begin(), c.shares.end())) << c.name;
  }
}

TEST(CommonWindow, RoundsDownSoThatOnlyAFullWindowIsAHundred) {
  // 1 ns of a 12 s window outside: 99.99999... %, never shown as 100
  ReadingTimes late = station();
  late.reading_end_ns = 20000 * kMs - 1;  // ends 1 ns before the other window does
  const std::optional<CommonWindow> w = common_window({station(), late});
  ASSERT_TRUE(w);
  EXPECT_EQ(w->share_tenths[0], 999);
}

TEST(CommonWindow, AStationWithoutTimesLeavesNoFigure) {
  EXPECT_FALSE(common_window({station(), std::nullopt, station()}));
}

TEST(CommonWindow, TimesFromAForeignFileCannotOverflow) {
  ReadingTimes wild{INT64_MIN, INT64_MAX, INT64_MIN, INT64_MAX, UINT64_MAX};
  const std::optional<CommonWindow> w = common_window({wild, station()});
  ASSERT_TRUE(w);
  for (int64_t share : w->share_tenths) {
    EXPECT_GE(share, 0);
    EXPECT_LE(share, 1000);
  }
}

}  // namespace
}  // namespace station
