// The latency histogram: buckets that cover every 64-bit value without a gap, figures exact
// below 256 and within 1% of the true percentiles of a wide spread of values.
#include "station/latency_histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace station {
namespace {

TEST(LatencyHistogram, BucketsTileEveryValueNoWiderThanAHundredAndTwentyEighthOfIt) {
  using H = LatencyHistogram;
  // A start at 0, buckets that each begin where the one before ends, and an end at UINT64_MAX
  // together leave no gap or overlap.
  EXPECT_EQ(H::bucket_low(0), 0u);
  for (size_t i = 0; i + 1 < H::kBucketCount; ++i) {
    ASSERT_EQ(H::bucket_low(i + 1), H::bucket_low(i) + H::bucket_width(i)) << i;
    // Below 128 even width 1 is more than 1/128 of the value. The bound is met exactly at 128
    // (width 1) and at 256 (width 2).
    if (H::bucket_low(i) >= 128) {
      ASSERT_LE(H::bucket_width(i) * 128, H::bucket_low(i)) << i;
    }
  }
  const size_t last = H::kBucketCount - 1;
  // Adding the full width would wrap to 0: this bucket starts at 255 x 2^56 and is 2^56 wide.
  EXPECT_EQ(H::bucket_low(last) + (H::bucket_width(last) - 1), UINT64_MAX);
}

TEST(LatencyHistogram, AValueLandsInTheBucketThatHoldsIt) {
  std::vector<uint64_t> values = {0, UINT64_MAX, UINT64_MAX - 1};
  for (int bit = 1; bit < 64; ++bit) {
    const uint64_t p = uint64_t{1} << bit;
    // From 256 on, bucket widths change at powers of two, so both sides are tried. Even for 2^63,
    // p + p / 3 fits 64 bits.
    values.insert(values.end(), {p - 1, p, p + 1, p + p / 3});
  }
  for (uint64_t v : values) {
    // With a fresh histogram, min and max are the two ends of the one bucket v fell into.
    auto h = std::make_unique<LatencyHistogram>();
    h->record(v);
    std::optional<LatencySummary> s = h->summary();
    ASSERT_TRUE(s) << v;
    EXPECT_LE((*s)[0], v) << v;
    EXPECT_GE((*s)[5], v) << v;
    EXPECT_EQ(h->count(), 1u) << v;
  }
}

TEST(LatencyHistogram, SmallValuesAreExactAndNothingCountedIsNoSummary) {
  auto h = std::make_unique<LatencyHistogram>();
  EXPECT_FALSE(h->summary());
  EXPECT_EQ(h->value_at_per_mille(500), 0u);
  for (uint64_t v : {9, 5, 7, 7, 200}) h->record(v);
  // Sorted: 5, 7, 7, 9, 200. p50 has rank ceil(2.5) = 3, giving 7; p90 has rank ceil(4.5) = 5,
  // giving 200.
  EXPECT_EQ(h->summary(), (LatencySummary{5, 7, 200, 200, 200, 200}));
  EXPECT_EQ(h->value_at_per_mille(400), 7u) << "rank 2 of 5";
  EXPECT_EQ(h->value_at_per_mille(200), 5u) << "rank 1 of 5";
}

// The value of rank ceil(n x per_mille / 1000) of the sorted values.
uint64_t exact(const std::vector<uint64_t>& sorted, uint32_t per_mille) {
  // Adding 999 rounds up: 200003 values at 500 per mille give rank 100002, counted from 1.
  const size_t rank = (sorted.size() * per_mille + 999) / 1000;
  return sorted[std::max<size_t>(rank, 1) - 1];
}

TEST(LatencyHistogram, EveryFigureIsWithinOnePercentOfTheTrueOne) {
  // Read times from 200 ns to 2 s, spread evenly on a log scale, with a few far outliers.
  std::mt19937_64 random(1615);
  std::uniform_real_distribution<double> exponent(std::log(200.0), std::log(2e9));
  std::vector<uint64_t> values;
  values.reserve(200003);
  for (int i = 0; i < 200000; ++i) {
    values.push_back(static_cast<uint64_t>(std::exp(exponent(random))));
  }
  // These make 3 the true min and 10^12 the true max; p99.9, at rank 199803, stays below both
  // large outliers.
  values.insert(values.end(), {1000000000000u, 3, 77777777777u});
  auto h = std::make_unique<LatencyHistogram>();
  for (uint64_t v : values) h->record(v);
  std::sort(values.begin(), values.end());
  const std::optional<LatencySummary> s = h->summary();
  ASSERT_TRUE(s);
  const uint64_t truth[] = {values.front(),     exact(values, 500), exact(values, 900),
                            exact(values, 990), exact(values, 999), values.back()};
  for (size_t i = 0; i < 6; ++i) {
    const double error = std::abs(static_cast<double>((*s)[i]) - static_cast<double>(truth[i]));
    // For the min of 3 this allows only 0.03, so that figure must be exact.
    EXPECT_LE(error, 0.01 * static_cast<double>(truth[i]))
        << "figure " << i << ": " << (*s)[i] << " for " << truth[i];
    if (i > 0) {
      EXPECT_LE((*s)[i - 1], (*s)[i]) << "figure " << i;
    }
  }
  EXPECT_EQ(h->count(), values.size());
}

}  // namespace
}  // namespace station
