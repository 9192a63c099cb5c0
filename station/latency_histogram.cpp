// The read latencies of a timed window: see latency_histogram.h.
#include "station/latency_histogram.h"

namespace station {
namespace {

// The shift of bucket `index`: the first 2^8 buckets hold one value each (shift 0), then each
// run of 2^7 buckets doubles the width.
unsigned shift_of(size_t index) {
  const size_t run = index >> LatencyHistogram::kSubBucketBits;
  return run > 1 ? static_cast<unsigned>(run - 1) : 0;
}

uint64_t midpoint(size_t index) {
  return LatencyHistogram::bucket_low(index) + (LatencyHistogram::bucket_width(index) - 1) / 2;
}

}  // namespace

uint64_t LatencyHistogram::bucket_low(size_t index) {
  const unsigned shift = shift_of(index);
  return static_cast<uint64_t>(index - (size_t{shift} << kSubBucketBits)) << shift;
}

uint64_t LatencyHistogram::bucket_width(size_t index) { return uint64_t{1} << shift_of(index); }

uint64_t LatencyHistogram::count() const {
  uint64_t total = 0;
  for (uint64_t n : buckets_) total += n;
  return total;
}

size_t LatencyHistogram::bucket_of_rank(uint64_t rank) const {
  uint64_t below = 0;
  for (size_t i = 0; i < buckets_.size(); ++i) {
    below += buckets_[i];
    if (below >= rank) return i;
  }
  return buckets_.size() - 1;
}

uint64_t LatencyHistogram::value_at_per_mille(uint32_t per_mille) const {
  const uint64_t total = count();
  if (total == 0) return 0;
  // ceil(total x per_mille / 1000) without an overflow, and at least the first value.
  const uint64_t rank = total / 1000 * per_mille + ((total % 1000) * per_mille + 999) / 1000;
  return midpoint(bucket_of_rank(rank > 0 ? rank : 1));
}

std::optional<LatencySummary> LatencyHistogram::summary() const {
  const uint64_t total = count();
  if (total == 0) return std::nullopt;
  const size_t lowest = bucket_of_rank(1);
  const size_t highest = bucket_of_rank(total);
  return LatencySummary{bucket_low(lowest),      value_at_per_mille(500),
                        value_at_per_mille(900), value_at_per_mille(990),
                        value_at_per_mille(999), bucket_low(highest) + (bucket_width(highest) - 1)};
}

}  // namespace station
