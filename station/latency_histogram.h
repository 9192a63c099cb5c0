// The read latencies of a timed window: a log-linear histogram of nanosecond values in fixed
// memory, bucketed as HdrHistogram buckets them, so that counting a read costs one shift, one
// add and one increment, and any percentile it gives is within 1% of the value it stands for.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>

namespace station {

// min, p50, p90, p99, p99.9 and max.
using LatencySummary = std::array<uint64_t, 6>;

class LatencyHistogram {
 public:
  // Values below 2^8 have a bucket each. Above, every power of two is cut into 2^7 buckets of
  // equal width, so a bucket is never wider than 1/128 of its lowest value: its midpoint lies
  // within 0.4% of anything counted in it.
  static constexpr int kSubBucketBits = 7;
  static constexpr int kExactBits = kSubBucketBits + 1;
  // The highest shift is 64 - kExactBits; its buckets end at index (shift + 2) x 2^7.
  static constexpr size_t kBucketCount = size_t{64 - kExactBits + 2} << kSubBucketBits;

  // Counts one value. No branch: the timed loop calls it once per read.
  void record(uint64_t value) {
    const auto shift = static_cast<unsigned>(std::bit_width(value | kExactMask) - kExactBits);
    ++buckets_[(static_cast<size_t>(shift) << kSubBucketBits) + (value >> shift)];
  }

  // The number of values counted.
  uint64_t count() const;
  // What was counted: min and max are the lowest and the highest value that their buckets hold,
  // each percentile the midpoint of the bucket that holds the value of its rank (the smallest
  // value with at least that share counted at or below it). So each is within 1% of the value
  // it stands for, and none is below min or above max. Nothing when nothing was counted.
  std::optional<LatencySummary> summary() const;
  // The percentile of `per_mille` thousandths (1 to 1000) as summary() gives it; 0 when empty.
  uint64_t value_at_per_mille(uint32_t per_mille) const;

  // The lowest value that falls into bucket `index`, and the bucket's width.
  static uint64_t bucket_low(size_t index);
  static uint64_t bucket_width(size_t index);

 private:
  static constexpr uint64_t kExactMask = (uint64_t{1} << kExactBits) - 1;
  // The bucket that holds the value of rank `rank` (1 to count()).
  size_t bucket_of_rank(uint64_t rank) const;

  std::array<uint64_t, kBucketCount> buckets_{};
};

}  // namespace station
