// The measurement's phases: their lengths, and the hundredths that the time line's
// nanoseconds count as.
#include "station/phases.h"

#include <gtest/gtest.h>

namespace station {
namespace {

TEST(PhasesTest, PhasesOfTheWorkedExample) {
  // Entry 23:59:58.40, test time 12 s. Several stations: 6 s warm-up, the window, 4 s tail,
  // straight across midnight.
  const int64_t entry = 8'639'840;
  const Phases several = measurement_phases(entry, 12, true);
  EXPECT_EQ(several.warmup_end, entry + 600);
  EXPECT_EQ(several.window_end, entry + 1800);
  EXPECT_EQ(several.tail_end, entry + 2200);
  // One station: the window opens at the entry.
  const Phases alone = measurement_phases(entry, 12, false);
  EXPECT_EQ(alone.warmup_end, entry);
  EXPECT_EQ(alone.window_end, entry + 1200);
}

TEST(PhasesTest, EveryTestTimeGivesAWindowOfItsNominalLength) {
  for (int64_t entry : {int64_t{0}, int64_t{8'639'999}, int64_t{276'479'999}}) {
    for (int s = 0; s <= 65535; ++s) {
      const Phases p = measurement_phases(entry, static_cast<uint16_t>(s), true);
      ASSERT_EQ(p.window_end - p.warmup_end, 100LL * s) << entry << " + " << s;
    }
  }
}

TEST(PhasesTest, AReadingCountsItsWholeHundredths) {
  EXPECT_EQ(hundredths_of(0), 0);
  EXPECT_EQ(hundredths_of(9'999'999), 0);
  EXPECT_EQ(hundredths_of(10'000'000), 1);
  EXPECT_EQ(hundredths_of(first_ns_of(1234)), 1234);
  EXPECT_EQ(hundredths_of(first_ns_of(1234) - 1), 1233);
}

}  // namespace
}  // namespace station
