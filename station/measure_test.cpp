// The KBps formula: the worked examples, equality with the classic count x size form, and the
// ranges of today's speeds.
#include "station/measure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace station {
namespace {

TEST(ThroughputTest, WorkedExamples) {
  const Throughput a = throughput(4096ull * 3000, 1200);
  EXPECT_EQ(a.window_seconds, 12.0f);
  EXPECT_EQ(a.kbps, 1000.0f);
  EXPECT_EQ(a.result, 1000000);

  const Throughput b = throughput(1000ull * 123, 1234);
  EXPECT_EQ(static_cast<double>(b.window_seconds), 12.340000152587891);
  EXPECT_FLOAT_EQ(b.kbps, 9.73397f);
  EXPECT_EQ(b.result, 9733);  // truncated, not rounded to 9734
}

TEST(ThroughputTest, NoTimeOrNoReadsGiveZero) {
  for (int64_t elapsed : {0LL, -5LL}) {
    const Throughput t = throughput(4096, elapsed);
    EXPECT_EQ(t.kbps, 0.0f) << elapsed;
    EXPECT_EQ(t.result, 0) << elapsed;
  }
  EXPECT_EQ(throughput(0, 1200).result, 0);
}

TEST(ThroughputTest, BytesGiveTheClassicFormulaWhenEveryReadIsFull) {
  struct Case {
    uint32_t size;
    uint64_t count;
    int64_t elapsed;
  };
  const Case cases[] = {{1, 65535, 1200}, {512, 12000000, 1203}, {65535, 2700000, 1200},
                        {4064, 777, 6553500}, {3, 1, 1}};
  for (const Case& c : cases) {
    const float seconds = static_cast<float>(static_cast<double>(c.elapsed) * 0.01);
    const double classic = static_cast<double>(c.size) * static_cast<double>(c.count) *
                           (1.0 / 1024) / static_cast<double>(seconds);
    const Throughput t = throughput(static_cast<uint64_t>(c.size) * c.count, c.elapsed);
    EXPECT_EQ(t.kbps, static_cast<float>(classic)) << c.size << " x " << c.count;
    EXPECT_EQ(t.result, static_cast<int64_t>(classic * 1000.0)) << c.size << " x " << c.count;
  }
}

TEST(ThroughputTest, PageCacheSpeedsPassThe32BitRange) {
  // 14 GB/s of 64 KiB reads for 12 s: about 13.7 million KBps, far past a 4-byte slot.
  const Throughput t = throughput(65535ull * 2563000, 1200);
  EXPECT_GT(t.result, int64_t{std::numeric_limits<int32_t>::max()});
  EXPECT_EQ(t.result, static_cast<int64_t>(65535.0 * 2563000 / 1024 / 12.0 * 1000.0));
  // Beyond anything real the result holds at its limit instead of overflowing.
  EXPECT_EQ(throughput(std::numeric_limits<uint64_t>::max(), 1).result,
            std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace station
