// The KBps formula (the worked examples, equality with the count x size form, the ranges of
// today's speeds) and the measurement on the fake clock.
#include "station/measure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "station/screen_layout.h"
#include "station/station_testing.h"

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

TEST(ThroughputTest, BytesGiveTheCountTimesSizeFormulaWhenEveryReadIsFull) {
  struct Case {
    uint32_t size;
    uint64_t count;
    int64_t elapsed;
  };
  const Case cases[] = {{1, 65535, 1200},
                        {512, 12000000, 1203},
                        {65535, 2700000, 1200},
                        {4064, 777, 6553500},
                        {3, 1, 1}};
  for (const Case& c : cases) {
    const float seconds = static_cast<float>(static_cast<double>(c.elapsed) * 0.01);
    const double by_count = static_cast<double>(c.size) * static_cast<double>(c.count) *
                            (1.0 / 1024) / static_cast<double>(seconds);
    const Throughput t = throughput(static_cast<uint64_t>(c.size) * c.count, c.elapsed);
    EXPECT_EQ(t.kbps, static_cast<float>(by_count)) << c.size << " x " << c.count;
    EXPECT_EQ(t.result, static_cast<int64_t>(by_count * 1000.0)) << c.size << " x " << c.count;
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

// --- The measurement on the fake clock.

namespace station {
namespace {

// A station with the test file, its buffer and its read handle on an in-memory Env whose clock
// moves 10 ms at every reading (the loops on the fake then end).
struct MeasureRig : StationRig {
  explicit MeasureRig(uint16_t stations_in_test, uint32_t file_size = 4096) {
    st.params.stop_size = 4096;
    st.stations_in_test = stations_in_test;
    st.transfer_buffer = env.allocate(4096);
    env.plant_file("TALVORIX.DAT", std::vector<uint8_t>(file_size, 0x5A));
    EXPECT_EQ(open_measurement_handles(st), std::nullopt);
    env.set_clock_ms(86'398'390);  // 23:59:58.39: the first reading shows .40
    env.advance_per_read_ms = 10;
    env.calls.clear();
  }
  int test_reads(uint32_t size) const {
    return env.count_calls("read TALVORIX.DAT " + std::to_string(size) + "@0");
  }
};

TEST(MeasureTest, OneStationTimesFromEntryWithoutPauseOrTail) {
  MeasureRig rig(1);
  const Measurement m = measure_throughput(rig.st, 4096);
  // Entry .40; window reads at B = .41 + 2j, A = .42 + 2j until A reaches entry + 12 s.
  EXPECT_TRUE(rig.env.calls_starting("sleep").empty());
  EXPECT_EQ(m.reads, 600u);  // the read that ends the window counts
  EXPECT_EQ(rig.test_reads(4096), 600);
  EXPECT_EQ(m.elapsed_hundredths, 1200);  // up to that read's after-read point
  const Throughput expected = throughput(4096ull * 600, 1200);
  EXPECT_EQ(m.throughput.kbps, expected.kbps);
  EXPECT_EQ(m.throughput.result, expected.result);
  EXPECT_EQ(m.request_bytes, 4096u);
  // Without a warm-up or a tail the station reads from its entry to the end of the read that
  // ends the window, which lands on its nominal end; each read took the 10 ms between its two
  // readings.
  EXPECT_EQ(m.reading_start_ns, m.window_start_ns);
  EXPECT_EQ(m.window_end_ns - m.window_start_ns, 12'000'000'000);
  EXPECT_EQ(m.reading_end_ns, m.window_end_ns);
  EXPECT_EQ(m.overrun_ns, 0);
  ASSERT_TRUE(m.latency_ns);
  for (uint64_t figure : *m.latency_ns) EXPECT_NEAR(figure, 10'000'000.0, 100'000.0);
}

TEST(MeasureTest, SeveralStationsEndTheWindowFromTheTargetNotFromTheStart) {
  MeasureRig rig(2);
  // After the 2 s pause (clock at day 16, 00:00:00.40) the first warm-up reading jumps 5 s
  // past the 6 s target: S = 00:00:05.41, but the window still ends at T + 12 s = 16.40.
  bool jumped = false;
  rig.env.on_clock_read = [&jumped](platform::FakeEnv& env) {
    if (!jumped && env.slept_ms() > 0) {
      jumped = true;
      env.advance_ms(5000);
    }
  };
  const Measurement m = measure_throughput(rig.st, 512);
  EXPECT_EQ(rig.env.calls_starting("sleep"), std::vector<std::string>{"sleep 2000"});
  EXPECT_EQ(m.elapsed_hundredths, 1100);  // S + 11 s: the window lost what S overshot
  EXPECT_EQ(m.reads, 550u);
  // 1 warm-up read (made before any clock test), 550 window reads, then the tail until
  // F + 4 s = 20.40 from the last after-read point 16.41: 399 reads.
  EXPECT_EQ(rig.test_reads(512), 1 + 550 + 399);
  EXPECT_EQ(m.throughput.result, throughput(512ull * 550, 1100).result);
  // It read from S (the reading after its one warm-up read) to 20.40; the window ran from S
  // to the after-read point 16.41 of the read that ended it, 10 ms past its nominal end.
  EXPECT_EQ(m.window_start_ns, m.reading_start_ns);
  EXPECT_EQ(m.window_end_ns - m.window_start_ns, 11'000'000'000);
  EXPECT_EQ(m.reading_end_ns - m.window_end_ns, 3'990'000'000);
  EXPECT_EQ(m.overrun_ns, 10'000'000);
  ASSERT_TRUE(m.latency_ns);
  EXPECT_NEAR((*m.latency_ns)[3], 10'000'000.0, 100'000.0) << "p99";
}

// A read that stalls across the window's end is counted with its whole time: the figure, the
// window, the latencies and the overrun all show the stall, and the note row names it.
TEST(MeasureTest, AReadThatStallsAcrossTheEndCountsWithItsTime) {
  MeasureRig rig(1);
  // The clock's readings: the entry .40, then B = .41 + .02j and A = .42 + .02j of read j from
  // 0. Read 499 takes 20 s more: it begins at 10.39 and returns at 30.40.
  int readings = 0;
  rig.env.on_clock_read = [&readings](platform::FakeEnv& env) {
    if (++readings == 1 + 2 * 500) env.advance_ms(20'000);
  };
  const Measurement m = measure_throughput(rig.st, 4096);
  EXPECT_EQ(m.reads, 500u);
  EXPECT_EQ(m.bytes, 4096ull * 500);
  EXPECT_EQ(m.elapsed_hundredths, 3000);
  EXPECT_EQ(m.throughput.result, throughput(4096ull * 500, 3000).result);
  EXPECT_EQ(m.overrun_ns, 18'000'000'000);  // 30.40 against the nominal 12.40
  ASSERT_TRUE(m.latency_ns);
  EXPECT_NEAR((*m.latency_ns)[5], 20'000'000'000.0, 200'000'000.0) << "max";
  show_measurement_note(rig.st, 4096, m);
  EXPECT_EQ(rig.screen.row_trimmed(layout::kNoteRow),
            "  Window at 4096 bytes ended 18.0 s late: a read stalled, and KBps counts it.");
  // Under a time scale the overrun is named by its real length: 18 clock seconds at 20 times
  // the speed are 0.9 s, below the 1 s that a note takes; the next pass clears the note.
  rig.st.options.time_scale = 20;
  show_measurement_note(rig.st, 4096, m);
  EXPECT_EQ(rig.screen.row_trimmed(layout::kNoteRow), "");
}

TEST(MeasureTest, WindowsOfOneRead) {
  {
    // The first read already ends past the end (each reading moves the clock 13 s: B 13.40,
    // A 26.40): it is the window, counted with its time.
    MeasureRig rig(1);
    rig.env.advance_per_read_ms = 13000;
    const Measurement m = measure_throughput(rig.st, 4096);
    EXPECT_EQ(m.reads, 1u);
    EXPECT_EQ(m.elapsed_hundredths, 2600);
    EXPECT_EQ(m.throughput.result, throughput(4096, 2600).result);
    EXPECT_GT(m.throughput.kbps, 0.0f);
    EXPECT_EQ(m.overrun_ns, 14'000'000'000);
    ASSERT_TRUE(m.latency_ns);
  }
  {
    // A station stopped in its warm-up past the window's end: the window is its one read,
    // which took no time on this clock, so 0 elapsed and 0 KBps without a division; the
    // overrun names how late it ended.
    MeasureRig rig(2);
    rig.env.advance_per_read_ms = 0;
    bool stopped = false;
    rig.env.on_clock_read = [&stopped](platform::FakeEnv& env) {
      if (!stopped && env.slept_ms() > 0) {
        stopped = true;
        env.advance_ms(60'000);
      }
    };
    const Measurement m = measure_throughput(rig.st, 4096);
    EXPECT_EQ(m.reads, 1u);
    EXPECT_EQ(m.elapsed_hundredths, 0);
    EXPECT_EQ(m.throughput.kbps, 0.0f);
    EXPECT_EQ(m.throughput.result, 0);
    EXPECT_GE(m.overrun_ns, 40'000'000'000);
  }
}

TEST(MeasureTest, FailedAndShortReadsCountOnlyTheirBytesAndLeaveANote) {
  struct Case {
    const char* name;
    uint32_t file_size;
    int failing_reads;
    uint64_t expected_bytes;
  };
  // 600 window reads of 4096 bytes, as in the one-station case above.
  const Case cases[] = {
      {"every read full", 4096, 0, 4096ull * 600},
      {"truncated test file", 1000, 0, 1000ull * 600},
      {"100 reads fail", 4096, 100, 4096ull * 500},
  };
  for (const Case& c : cases) {
    MeasureRig rig(1, c.file_size);
    if (c.failing_reads) rig.env.fail("read TALVORIX.DAT", EIO, c.failing_reads);
    const Measurement m = measure_throughput(rig.st, 4096);
    EXPECT_EQ(m.reads, 600u) << c.name;  // a failing read does not stop anything
    EXPECT_EQ(m.bytes, c.expected_bytes) << c.name;
    EXPECT_EQ(m.throughput.result, throughput(c.expected_bytes, 1200).result) << c.name;
    show_measurement_note(rig.st, 4096, m);
    const std::string note = rig.screen.row_trimmed(layout::kNoteRow);
    if (c.expected_bytes == 4096ull * 600) {
      EXPECT_EQ(note, "") << c.name;
    } else {
      EXPECT_EQ(note, "  Failed or short test reads at 4096 bytes; KBps counts only bytes read.")
          << c.name;
    }
  }
}

// Fails the `n`th open (1-based) with `rc`.
class FailNthOpen : public HookedEnv {
 public:
  using HookedEnv::HookedEnv;
  platform::Rc open(const std::string& name, platform::OpenFlags flags, uint32_t size,
                    const platform::OpenOptions& options, platform::FileHandle* out) override {
    if (++opens_ == n) return rc;
    return target_.open(name, flags, size, options, out);
  }
  int n = 0;
  platform::Rc rc = 0;

 private:
  int opens_ = 0;
};

std::string read_call(uint32_t count) {
  return "read TALVORIX.DAT " + std::to_string(count) + "@0";
}

// The reads of the probe for the alignment that a drive taking whole sectors has: 2, 4, ...,
// up to `last` bytes.
std::vector<std::string> alignment_probe(uint32_t last) {
  std::vector<std::string> calls;
  for (uint32_t a = 2; a <= last; a *= 2) calls.push_back(read_call(a));
  return calls;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MeasureTest, HandlesAndTheCacheBypassProbe) {
  const std::string note =
      "  Cache bypass refused: the mount decides about caching; figures may be cached.";
  const std::string direct = "open TALVORIX.DAT existing 4096 direct";
  const std::string plain = "open TALVORIX.DAT existing 4096";
  const std::string probe = "read TALVORIX.DAT 1@0";
  struct Case {
    const char* name;
    bool bypass_wanted;
    bool direct_supported;
    uint32_t alignment;  // of the fake's uncached transfers; 0: any
    platform::Rc probe_rc;
    std::vector<std::string> calls;
    bool refused;
  };
  const Case cases[] = {
      {.name = "taken for every size",
       .bypass_wanted = true,
       .direct_supported = true,
       .alignment = 0,
       .probe_rc = 0,
       .calls = {direct, probe, direct},
       .refused = false},
      {.name = "refused at the open",
       .bypass_wanted = true,
       .direct_supported = false,
       .alignment = 0,
       .probe_rc = 0,
       .calls = {direct, plain, plain},
       .refused = true},
      {.name = "refused for every request up to a page",
       .bypass_wanted = true,
       .direct_supported = true,
       .alignment = 8192,
       .probe_rc = 0,
       .calls = joined(joined({direct, probe}, alignment_probe(4096)),
                       {"close TALVORIX.DAT", plain, plain}),
       .refused = true},
      {.name = "taken in whole sectors: the size is one",
       .bypass_wanted = true,
       .direct_supported = true,
       .alignment = 512,
       .probe_rc = 0,
       .calls = joined(joined({direct, probe}, alignment_probe(512)),
                       {"read TALVORIX.DAT 4096@0", direct}),
       .refused = false},
      {.name = "probe fails otherwise: bypass kept",
       .bypass_wanted = true,
       .direct_supported = true,
       .alignment = 0,
       .probe_rc = EIO,
       .calls = {direct, probe, direct},
       .refused = false},
      {.name = "turned off by the option",
       .bypass_wanted = false,
       .direct_supported = true,
       .alignment = 0,
       .probe_rc = 0,
       .calls = {plain, plain},
       .refused = false},
  };
  for (const Case& c : cases) {
    StationRig rig;
    rig.st.params = TestParameters{12, 4096, 4096, 1};  // one pass size to probe
    rig.st.options.cache_bypass = c.bypass_wanted;
    rig.st.transfer_buffer = rig.env.allocate(4096);
    rig.env.plant_file("TALVORIX.DAT", std::vector<uint8_t>(4096, 1));
    rig.env.direct_supported = c.direct_supported;
    rig.env.direct_alignment = c.alignment;
    if (c.probe_rc) rig.env.fail("read TALVORIX.DAT", c.probe_rc, 1);
    rig.env.calls.clear();
    EXPECT_EQ(open_measurement_handles(rig.st), std::nullopt) << c.name;
    EXPECT_EQ(rig.env.calls, c.calls) << c.name;
    EXPECT_EQ(rig.st.test_file.bypass_refused, c.refused) << c.name;
    EXPECT_EQ(rig.screen.row_trimmed(layout::kNoteRow), c.refused ? note : "") << c.name;
    EXPECT_EQ(rig.env.open_handle_count(), 2) << c.name;
    EXPECT_NE(rig.st.test_file.read, rig.st.test_file.second) << c.name;
  }
}

// A file system that takes the bypass for whole sectors only (GlusterFS, local disks): a size
// that is no whole number of sectors reads past the cache too, in one request rounded up to
// whole sectors that covers it from offset 0, and counts its own size per read; row 4 names the
// request. Only a size that no request serves reads through a handle without the bypass.
TEST(MeasureTest, SizesTheBypassTakesOnlyInWholeSectors) {
  // Passes of 4095 and 512 bytes; the drive refuses 4096-byte requests once, at the probe of
  // 4095's request, so that no request serves 4095 there.
  struct Run {
    const char* name;
    bool refuse_covering;
    std::vector<std::string> probe;
    const char* note_4095;
    int handles;
  };
  const std::string sent = "  4095-byte reads sent as 4096-byte requests past the cache.";
  const std::string cached =
      "  Cache bypass refused for 4095-byte reads: the mount decides about caching.";
  const Run runs[] = {
      {"covered by a larger request",
       false,
       {"read TALVORIX.DAT 4095@0", "read TALVORIX.DAT 4096@0", "read TALVORIX.DAT 512@0"},
       sent.c_str(),
       2},
      {"no request serves it",
       true,
       {"read TALVORIX.DAT 4095@0", "read TALVORIX.DAT 4096@0", "read TALVORIX.DAT 512@0",
        "open TALVORIX.DAT existing 4095"},
       cached.c_str(),
       3},
  };
  for (const Run& run : runs) {
    StationRig r;
    r.st.params = TestParameters{12, 512, 4095, 3583};
    r.st.stations_in_test = 1;
    r.st.transfer_buffer = r.env.allocate(4095);
    r.env.plant_file("TALVORIX.DAT", std::vector<uint8_t>(4095, 1));
    r.env.direct_alignment = 512;
    r.env.advance_per_read_ms = 10;
    if (run.refuse_covering) r.env.fail("read TALVORIX.DAT 4096@0", platform::kRcRefused, 1);
    r.env.calls.clear();
    ASSERT_EQ(open_measurement_handles(r.st), std::nullopt) << run.name;
    const std::vector<std::string> expected =
        joined(joined({"open TALVORIX.DAT existing 4095 direct", "read TALVORIX.DAT 1@0"},
                      alignment_probe(512)),
               joined(run.probe, {"open TALVORIX.DAT existing 4095 direct"}));
    EXPECT_EQ(r.env.calls, expected) << run.name;
    EXPECT_FALSE(r.st.test_file.bypass_refused) << run.name;
    EXPECT_EQ(r.env.open_handle_count(), run.handles) << run.name;

    struct Step {
      uint16_t size;
      uint32_t request;
      bool bypass;
      const char* note;
    };
    const bool covered = !run.refuse_covering;
    for (const Step& step :
         {Step{4095, covered ? 4096u : 4095u, covered, run.note_4095}, Step{512, 512, true, ""},
          Step{4095, covered ? 4096u : 4095u, covered, run.note_4095}}) {
      r.env.calls.clear();
      const Measurement m = measure_throughput(r.st, step.size);
      show_measurement_note(r.st, step.size, m);
      // Every read counted its size: the file holds 4095 bytes, a 4096-byte request gets them.
      EXPECT_EQ(m.bytes, m.reads * step.size) << run.name << " " << step.size;
      EXPECT_GT(m.reads, 0u) << run.name;
      EXPECT_EQ(m.request_bytes, step.request) << run.name << " " << step.size;
      EXPECT_EQ(m.bypass, step.bypass) << run.name << " " << step.size;
      EXPECT_EQ(r.env.count_calls(read_call(step.request)), static_cast<int>(m.reads))
          << run.name << " " << step.size;
      EXPECT_EQ(r.screen.row_trimmed(layout::kNoteRow), step.note) << run.name << " " << step.size;
    }
  }
}

// Where the shared directory is this PC's own memory or disk, the note row says so before the
// first pass; a network drive gets no word.
TEST(MeasureTest, ALocalDriveIsNamedBeforeTheFirstPass) {
  struct Case {
    platform::FileSystem fs;
    const char* note;
  };
  const Case cases[] = {
      {{"tmpfs", platform::Locality::kMemory},
       "  TALVORIX.SYN is on tmpfs, this PC's memory: figures are not a network drive's"},
      {{"ext4", platform::Locality::kDisk},
       "  TALVORIX.SYN is on ext4, a disk of this PC: figures are not a network drive's"},
      {{"NTFS", platform::Locality::kDisk},
       "  TALVORIX.SYN is on NTFS, a disk of this PC: figures are not a network drive's"},
      {{"fuse.sshfs", platform::Locality::kElsewhere}, ""},
      {{"remote:NTFS", platform::Locality::kElsewhere}, ""},
  };
  for (const Case& c : cases) {
    StationRig rig;
    rig.st.params = TestParameters{12, 4096, 4096, 1};
    rig.st.transfer_buffer = rig.env.allocate(4096);
    rig.env.plant_file("TALVORIX.DAT", std::vector<uint8_t>(4096, 1));
    rig.env.drive = c.fs;
    EXPECT_EQ(open_measurement_handles(rig.st), std::nullopt) << c.fs.type;
    EXPECT_EQ(rig.screen.row_trimmed(layout::kNoteRow), c.note) << c.fs.type;
  }
}

TEST(MeasureTest, AFailedOpenEndsTheStation) {
  for (int failing : {1, 2}) {
    BasicRig<FailNthOpen> rig;
    rig.hooks.n = failing;
    rig.hooks.rc = ENOENT;
    rig.keys.push("x");
    rig.st.params.stop_size = 4096;
    rig.st.options.cache_bypass = false;
    rig.env.plant_file("TALVORIX.DAT", std::vector<uint8_t>(4096, 1));
    rig.env.calls.clear();
    const Outcome end = open_measurement_handles(rig.st);
    ASSERT_TRUE(end.has_value()) << failing;
    EXPECT_EQ(end->exit_code, kExitFailure);
    EXPECT_EQ(rig.screen.row_trimmed(0), "TALVORIX.DAT  Fail during open for read, 2") << failing;
    EXPECT_EQ(rig.keys.reads, 1);
    // A failure of the first open skips the second.
    EXPECT_EQ(rig.env.calls_starting("open").size(), failing == 1 ? 0u : 1u) << failing;
  }
}

}  // namespace
}  // namespace station
