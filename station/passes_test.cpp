// The test passes on the in-memory Env: the call sequence of one pass, the size loop, the
// pass table, the slots, the adopted test time, and every time-out and write failure.
#include "station/passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/screen/signal_files.h"
#include "station/file_barrier.h"
#include "station/report.h"
#include "station/results.h"
#include "station/station_file.h"
#include "station/station_testing.h"
#include "station/status.h"
#include "station/sync.h"
#include "station/sync_header.h"
#include "station/text.h"

namespace station {
namespace {

// The Env the station sees: the rig's hooks at every pause, and header reads of 24 bytes that
// can come back short.
class PassEnv : public HookedEnv {
 public:
  using HookedEnv::HookedEnv;
  platform::Rc read(platform::FileHandle f, void* b, uint32_t c, uint32_t* t) override {
    if (f == sync && c == kSyncHeaderSize && full_header_reads >= 0) {
      if (full_header_reads == 0)
        c = 2;  // only the presence word arrives
      else
        --full_header_reads;
    }
    return target_.read(f, b, c, t);
  }
  // The test reads (the only positioned reads of a pass) return at once, full, when asked.
  platform::Rc read_at(platform::FileHandle f, void* b, uint32_t c, uint64_t o,
                       uint32_t* t) override {
    if (instant_test_reads && f != sync) {
      *t = c;
      return 0;
    }
    return target_.read_at(f, b, c, o, t);
  }

  // Before every open of the run file, with its number from 1: a joining station reads it at
  // the go signal, after its start-barrier wait and before its slot write.
  platform::Rc open(const std::string& n, platform::OpenFlags f, uint32_t s,
                    const platform::OpenOptions& o, platform::FileHandle* out) override {
    if (n == kRunFileName && before_run_file_read) before_run_file_read(++run_file_reads);
    return target_.open(n, f, s, o, out);
  }
  std::function<void(int)> before_run_file_read;
  int run_file_reads = 0;

  platform::FileHandle sync = platform::kNoFile;
  int full_header_reads = -1;  // >= 0: that many full header reads, then short ones
  bool instant_test_reads = false;
};

// One station with its sync file (header published: `station_count` stations, go_flag 0), the
// test file and its buffer. Keys: one press for a failure's key wait. A coordinator collects
// into `results`.
struct PassRig : BasicRig<PassEnv> {
  PassRig(Role role, uint16_t index, uint16_t station_count) {
    keys.push("x");
    st.role = role;
    st.station_index = index;
    st.params = TestParameters{12, 4096, 4096, 32};
    st.stations_in_test = role == Role::kCoordinator ? station_count : 2;
    // Start-up leaves a coordinator holding the lock for its first go signal.
    st.holds_lock = role == Role::kCoordinator;
    if (st.holds_lock) env.plant_dir(kLockDirName);
    st.options.cache_bypass = false;
    st.transfer_buffer = env.allocate(4096);
    env.plant_file("TALVORIX.DAT", std::vector<uint8_t>(4096, 0x5A));
    env.plant_file("TALVORIX.SYN", std::vector<uint8_t>(24 + 6 * station_count, 0));
    SyncHeader h = published_header(station_count);
    h.start_size = 4096;
    put_header(env, h);
    st.image = h;
    open_sync_file();
    hooks.sync = st.sync_file;
    env.advance_per_read_ms = 1000;  // a 12 s window takes a handful of reads
    // The record's station list, as the result files' creation sizes it.
    results.files.record.stations.resize(st.stations_in_test);
    env.calls.clear();
  }

  // The sizes a joining station adopted at registration, as the coordinator published them.
  void adopt(const TestParameters& params) {
    st.params = params;
    SyncHeader h = file_header(env);
    h.start_size = params.start_size;
    h.stop_size = params.stop_size;
    h.step_size = params.step_size;
    put_header(env, h);
    st.image = h;
  }

  Outcome run() { return run_test_passes(st, st.role == Role::kCoordinator ? &results : nullptr); }

  // The calls on the shared objects, without the test reads and the clock.
  std::vector<std::string> protocol_calls() const {
    std::vector<std::string> out;
    for (const std::string& c : env.calls) {
      if (c.find("TALVORIX.DAT") == std::string::npos) out.push_back(c);
    }
    return out;
  }
  int count(const std::string& call) const { return env.count_calls(call); }
  bool screen_shows(const std::string& text) const {
    return screen.dump().find(text) != std::string::npos;
  }

  Results results;
};

// Plays the coordinator for a joining station: gives the go signal with the next test time,
// passes the start barrier, and finishes after the joining station did.
struct PeerCoordinator {
  platform::FakeEnv& fake;
  std::vector<uint16_t> test_seconds;  // one per pass
  uint16_t station_count = 2;
  size_t given = 0;
  bool started = false;

  void step() {
    SyncHeader h = file_header(fake);
    if (h.go_flag == 0 && h.finish_countdown == 0 && given < test_seconds.size() && !started) {
      h.go_flag = 1;
      h.start_countdown = h.finish_countdown = station_count;
      h.test_seconds = test_seconds[given++];
      started = true;
    } else if (started && h.go_flag == 1 && h.start_countdown == station_count) {
      --h.start_countdown;
    } else if (started && h.finish_countdown == 1) {
      h.go_flag = 0;
      h.finish_countdown = 0;
      started = false;
    } else {
      return;
    }
    put_header(fake, h);
  }
};

std::vector<std::string> locked_update() {
  return {"mkdir TALVORIX.$$$",      "sleep 101",          "seek TALVORIX.SYN 0",
          "read TALVORIX.SYN 24@0",  "sleep 111",          "seek TALVORIX.SYN 0",
          "write TALVORIX.SYN 24@0", "flush TALVORIX.SYN", "rmdir TALVORIX.$$$"};
}

TEST(PassesTest, ALoneCoordinatorsPassCallByCall) {
  PassRig rig(Role::kCoordinator, 0, 1);
  rig.st.image.station_count = 0;  // written by another machine: the stations in test count
  ASSERT_EQ(rig.run(), std::nullopt);

  std::vector<std::string> expected = {
      "seek TALVORIX.SYN 0", "write TALVORIX.SYN 24@0", "flush TALVORIX.SYN",
      "rmdir TALVORIX.$$$"};  // go signal, then the start-up lock goes
  for (const std::string& c : locked_update()) expected.push_back(c);  // start barrier
  for (const char* c :
       {"open TALVORIX.T01 replace 0", "write TALVORIX.T01 360@0", "flush TALVORIX.T01",
        "close TALVORIX.T01", "rename TALVORIX.T01 TALVORIX.S01"}) {
    expected.push_back(c);  // its own file, after the window and before the slot
  }
  expected.push_back("write TALVORIX.SYN 4@24");  // result slot
  expected.push_back("write TALVORIX.SYN 2@28");  // its spare bytes, behind the 1 slot
  for (const std::string& c : locked_update()) expected.push_back(c);  // finish barrier
  // Both countdowns fell to 0 by the own updates: no waiting polls; the collection follows.
  std::vector<std::string> got = rig.protocol_calls();
  ASSERT_GE(got.size(), expected.size());
  got.resize(expected.size());
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(rig.st.holds_lock);

  const SyncHeader h = file_header(rig.env);
  EXPECT_EQ(h.present_flag, 1);
  EXPECT_EQ(h.go_flag, 0);
  EXPECT_EQ(h.start_countdown, 0);
  EXPECT_EQ(h.finish_countdown, 0);
  EXPECT_EQ(rig.count("sleep 2000"), 0);  // one station: no warm-up
  EXPECT_FALSE(rig.env.file_exists("TALVORIX.S01")) << "removed after the last collection";
}

// A go signal whose lock release the drive refuses for a moment (an SMB server while another
// machine looks into the lock directory) still gives the lock back, and the pass goes on.
TEST(PassesTest, ARefusedReleaseOfTheGoSignalsLockIsMadeAgain) {
  PassRig rig(Role::kCoordinator, 0, 1);
  rig.env.fail("rmdir TALVORIX.$$$", EBUSY, 2);
  ASSERT_EQ(rig.run(), std::nullopt);
  const std::vector<std::string> calls = rig.protocol_calls();
  const std::vector<std::string> go_release = {
      "flush TALVORIX.SYN", "rmdir TALVORIX.$$$", "sleep 101",         "rmdir TALVORIX.$$$",
      "sleep 101",          "rmdir TALVORIX.$$$", "mkdir TALVORIX.$$$"};
  EXPECT_NE(std::search(calls.begin(), calls.end(), go_release.begin(), go_release.end()),
            calls.end());
  EXPECT_EQ(rig.count("mkdir TALVORIX.$$$"), 2) << "each barrier's lock on its first try";
  EXPECT_FALSE(rig.env.dir_exists(kLockDirName));
}

TEST(PassesTest, TheSizeLoop) {
  struct Case {
    int32_t start, stop, step;
    std::vector<int> sizes;
  };
  std::vector<int> by32;
  for (int s = 4096; s >= 32; s -= 32) by32.push_back(s);
  const Case cases[] = {
      {1, 4096, 32, by32},        // 128 passes; size 1 is not measured
      {1, 10, 3, {10, 7, 4, 1}},  // the start size only when the step divides the span
      {500, 500, 1, {500}},       // start = stop
      {100, 200, 150, {200}},     // a step beyond the span
      {65535, 65535, 1, {65535}},
  };
  for (const Case& c : cases) {
    PassRig rig(Role::kJoining, 1, 2);
    rig.adopt(TestParameters{12, c.start, c.stop, c.step});
    PeerCoordinator peer{rig.env, std::vector<uint16_t>(c.sizes.size(), 12)};
    std::vector<std::string> measured;  // the size line standing when each warm-up pauses
    std::vector<std::string> expected;
    for (int size : c.sizes) expected.push_back(cformat("  %4lu bytes.", size + 0ul));
    rig.hooks.on_sleep = [&](uint32_t) {
      if (rig.hooks.last_sleep_ms == 2000) measured.push_back(rig.screen.row_trimmed(23));
      peer.step();
    };
    rig.env.record_transfers = false;
    ASSERT_EQ(rig.run(), std::nullopt) << c.stop << "/" << c.step;
    for (std::string& line : measured) line = line.substr(0, line.find('.') + 1);
    EXPECT_EQ(measured, expected) << c.stop << "/" << c.step;
  }
}

// The other stations of a joining station's test are through each barrier before it: every
// go signal comes with both countdowns at 1, so the joining station's own updates end them.
void others_ahead(PassRig& rig, size_t passes, uint16_t station_count) {
  rig.hooks.on_sleep = [&rig, passes, station_count, given = size_t{0}](uint32_t) mutable {
    SyncHeader h = file_header(rig.env);
    if (h.go_flag != 0 || h.finish_countdown != 0 || given == passes) return;
    h.go_flag = 1;
    h.start_countdown = 1;
    h.finish_countdown = 1;
    h.station_count = station_count;
    ++given;
    put_header(rig.env, h);
  };
}

TEST(PassesTest, TheTableScrollsUnderFixedHeadings) {
  PassRig rig(Role::kJoining, 2, 3);
  rig.adopt(TestParameters{12, 1, 20, 1});  // 20 passes: sizes 20 down to 1
  others_ahead(rig, 20, 3);
  rig.env.record_transfers = false;
  ASSERT_EQ(rig.run(), std::nullopt);
  EXPECT_EQ(rig.screen.row_trimmed(5), "  File Size                This Station");
  EXPECT_EQ(rig.screen.row_trimmed(24), "");
  // Rows 6 to 23 hold the newest 18 passes, sizes 18 down to 1; 20 and 19 have scrolled off.
  for (int row = 6; row <= 23; ++row) {
    const std::string text = rig.screen.row_trimmed(row);
    EXPECT_EQ(text.substr(0, 13), cformat("  %4lu bytes.", 24ul - row)) << row;
    ASSERT_GE(text.size(), 25u + 13u) << row;
    EXPECT_EQ(text.substr(25, 2), "  ") << row;
    EXPECT_EQ(text.substr(text.size() - 6), " KBps.") << row;
  }
  EXPECT_EQ(rig.screen.cursor().row, 0);  // the cursor row 25 was ignored
}

TEST(PassesTest, AJoiningStationAdoptsTheTestTimeAtEveryGoSignal) {
  PassRig rig(Role::kJoining, 1, 2);
  rig.adopt(TestParameters{12, 100, 300, 100});  // passes of 300, 200, 100 bytes
  PeerCoordinator peer{rig.env, {20, 13, 40}};
  std::vector<uint16_t> measured_with;
  // From the end of each warm-up pause to the finish barrier's first lock pause: 4 s of warm-up,
  // the window, the 4 s tail and the 101 ms pause, to a clock reading or two.
  std::vector<int64_t> spans_ms;
  int64_t warmup_paused_at = -1;
  rig.hooks.on_sleep = [&](uint32_t ms) {
    if (ms == 2000) {
      measured_with.push_back(rig.st.params.test_seconds);
      warmup_paused_at = rig.env.clock_ms();
    } else if (ms == kLockPauseMs && warmup_paused_at >= 0) {
      spans_ms.push_back(rig.env.clock_ms() - warmup_paused_at);
      warmup_paused_at = -1;
    }
    peer.step();
  };
  rig.env.advance_per_read_ms = 100;
  ASSERT_EQ(rig.run(), std::nullopt);
  EXPECT_EQ(measured_with, (std::vector<uint16_t>{20, 13, 40}));
  ASSERT_EQ(spans_ms.size(), 3u);
  for (size_t i = 0; i < spans_ms.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(spans_ms[i]), (8.0 + measured_with[i]) * 1000 + 101, 300.0)
        << measured_with[i] << " s";
  }
  // Slot of index 1 at 28, its spare bytes at 24 + 4 x 2 + 2 x 1 = 34, every pass.
  EXPECT_EQ(rig.count("write TALVORIX.SYN 4@28"), 3);
  EXPECT_EQ(rig.count("write TALVORIX.SYN 2@34"), 3);
  // Its own file, once per pass, holds the last pass (the coordinator removes it at the end):
  // times from when it saw the go signal, at 100 ms per clock reading here.
  EXPECT_EQ(rig.count("rename TALVORIX.T02 TALVORIX.S02"), 3);
  const std::optional<StationDetail> d = read_station_file(rig.env, 2);
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->run) << "a station that adopted no run identity";
  EXPECT_EQ(d->pass, 3u);
  EXPECT_EQ(d->size, 100);
  EXPECT_EQ(d->host, "fake-host");
  EXPECT_EQ(d->fs, "fakefs");
  const std::vector<uint8_t> sync = *rig.env.file("TALVORIX.SYN");
  std::array<uint8_t, 4> slot;
  std::array<uint8_t, 2> spare;
  std::copy_n(sync.begin() + 28, 4, slot.begin());
  std::copy_n(sync.begin() + 34, 2, spare.begin());
  EXPECT_EQ(d->kbps_milli, join_result(slot, spare)) << "the slot's value";
  EXPECT_EQ(d->bytes, d->reads * 100);
  ASSERT_TRUE(d->latency_ns);
  EXPECT_NEAR(static_cast<double>((*d->latency_ns)[1]), 1e8, 1e6) << "p50 of 100 ms reads";
  // From the reading before the poll that found no signal: two polls, each a 111 ms pause and a
  // 100 ms reading.
  EXPECT_EQ(d->go_late_ns, 422'000'000u);
  EXPECT_GE(d->reading_start_ns, 2'000'000'000) << "after the 2 s pause";
  EXPECT_NEAR(static_cast<double>(d->window_start_ns - d->reading_start_ns), 4e9, 0.3e9);
  EXPECT_NEAR(static_cast<double>(d->window_end_ns - d->window_start_ns), 40e9, 0.3e9);
  EXPECT_NEAR(static_cast<double>(d->reading_end_ns - d->window_end_ns), 4e9, 0.3e9);
}

TEST(PassesTest, AJoiningStationRefusesABadHeaderAtTheGoSignal) {
  struct Case {
    uint16_t test_seconds;
    uint16_t station_count;
    const char* message;
  };
  const Case cases[] = {
      {11, 2, "The sync file holds a bad test time (11 s); this station stops."},
      {0, 2, "The sync file holds a bad test time (0 s); this station stops."},
      {12, 1, "The sync file holds a bad station count (1); this station stops."},
  };
  for (const Case& c : cases) {
    PassRig rig(Role::kJoining, 1, 2);
    SyncHeader h = file_header(rig.env);
    h.go_flag = 1;
    h.test_seconds = c.test_seconds;
    h.station_count = c.station_count;
    put_header(rig.env, h);
    const Outcome end = rig.run();
    ASSERT_TRUE(end.has_value()) << c.message;
    EXPECT_EQ(end->exit_code, kExitFailure);
    EXPECT_TRUE(rig.screen_shows(c.message)) << rig.screen.dump();
    EXPECT_TRUE(rig.env.calls_starting("write").empty()) << c.message;
    EXPECT_TRUE(rig.env.calls_starting("mkdir").empty()) << c.message;
  }
}

TEST(PassesTest, ResultsBeyondFourBytesReachTheSlotWhole) {
  for (const bool fast : {false, true}) {
    PassRig rig(Role::kCoordinator, 0, 1);
    if (fast) {
      rig.st.params = TestParameters{1, 65535, 65535, 1};  // a 1 s window of 65535 bytes
      rig.st.transfer_buffer = rig.env.allocate(65535);
      rig.hooks.instant_test_reads = true;
      // About 1000 reads per simulated millisecond: some 64 GB/s.
      rig.env.advance_per_read_ms = 0;
      rig.env.on_clock_read = [n = 0](platform::FakeEnv& e) mutable {
        if (++n % 2000 == 0) e.advance_ms(1);
      };
    }
    rig.env.record_transfers = false;
    ASSERT_EQ(rig.run(), std::nullopt);
    const std::vector<uint8_t> file = *rig.env.file("TALVORIX.SYN");
    std::array<uint8_t, 4> slot;
    std::array<uint8_t, 2> spare;
    std::copy_n(file.begin() + 24, 4, slot.begin());
    std::copy_n(file.begin() + 28, 2, spare.begin());
    const int64_t result = join_result(slot, spare);
    // The lone coordinator's collection read the same whole value back.
    ASSERT_EQ(rig.results.totals.points.size(), 1u) << fast;
    EXPECT_EQ(rig.results.totals.points[0].kbps_milli,
              report::kbps_milli(report::add_slot(0.0f, result)))
        << fast;
    if (fast) {
      EXPECT_GT(result, int64_t{1} << 32);
      EXPECT_NE(spare, (std::array<uint8_t, 2>{0, 0}));
    } else {
      EXPECT_GT(result, 0);
      EXPECT_LT(result, int64_t{1} << 31);
      EXPECT_EQ(spare, (std::array<uint8_t, 2>{0, 0}));  // the 1.61 slot alone
    }
  }
}

// Every failure of a pass: the message, the lock break where it belongs, the key, exit 3.
TEST(PassesTest, EveryTimeOutAndWriteFailure) {
  struct Case {
    const char* name;
    Role role;
    uint16_t station_count;
    std::function<void(PassRig&)> arrange;
    std::string message;
    bool lock_break;   // the lock directory removed by the failing station
    bool sync_closed;  // the sync file closed before the key wait
    std::string counted_call;
    int expected_count;
    bool lock_stays = false;  // a joining station's failed write leaves the lock it held
  };
  auto go_given = [](PassRig& rig) {
    SyncHeader h = file_header(rig.env);
    h.go_flag = 1;
    h.start_countdown = 2;
    h.finish_countdown = 2;
    put_header(rig.env, h);
  };
  // The go signal given and the start barrier passed: the clock readings of the measurement,
  // not those around the go signal's write.
  auto measuring = [](platform::FakeEnv& env) {
    const SyncHeader h = file_header(env);
    return h.go_flag == 1 && h.start_countdown == 0;
  };
  auto lock_appears_in_measurement = [measuring](PassRig& rig) {
    rig.env.on_clock_read = [measuring](platform::FakeEnv& env) {
      if (measuring(env) && !env.dir_exists("TALVORIX.$$$")) env.plant_dir("TALVORIX.$$$");
    };
  };
  const Case cases[] = {
      {.name = "go signal write",
       .role = Role::kCoordinator,
       .station_count = 1,
       .arrange = [](PassRig& rig) { rig.env.fail("write TALVORIX.SYN 24@0", EIO); },
       .message = "TALVORIX.SYN  Write err 0,5\n",
       .lock_break = false,
       .sync_closed = true,
       .counted_call = "write TALVORIX.SYN 24@0",
       .expected_count = 1},
      {.name = "joining station's go wait",
       .role = Role::kJoining,
       .station_count = 2,
       .arrange = [](PassRig&) {},
       .message = "\nTimed out waiting for other stations to start.",
       .lock_break = false,
       .sync_closed = false,
       .counted_call = "read TALVORIX.SYN 24@0",
       .expected_count = 12000},
      {.name = "start barrier lock",
       .role = Role::kCoordinator,
       .station_count = 1,
       // Another station takes the lock the moment the go signal gives it back (the clock is
       // read right after the release) and keeps it.
       .arrange =
           [](PassRig& rig) {
             rig.env.on_clock_read = [](platform::FakeEnv& env) {
               if (file_header(env).go_flag == 1 && !env.dir_exists("TALVORIX.$$$")) {
                 env.on_clock_read = nullptr;
                 env.plant_dir("TALVORIX.$$$");
               }
             };
           },
       .message = "\nTimed out trying to update sync file. -2",
       .lock_break = true,
       .sync_closed = false,
       .counted_call = "mkdir TALVORIX.$$$",
       .expected_count = 320},
      {.name = "start barrier header read",
       .role = Role::kCoordinator,
       .station_count = 1,
       .arrange = [](PassRig& rig) { rig.hooks.full_header_reads = 0; },
       .message = "\nTimed out trying to update sync file. -1",
       .lock_break = true,
       .sync_closed = false,
       .counted_call = "read TALVORIX.SYN 2@0",
       .expected_count = 320},
      {.name = "start barrier header write",
       .role = Role::kJoining,
       .station_count = 2,
       .arrange =
           [go_given](PassRig& rig) {
             go_given(rig);
             rig.env.fail("write TALVORIX.SYN 24@0", EIO);
           },
       .message = "TALVORIX.SYN  Write err during semaphored 0,5\n",
       .lock_break = false,
       .sync_closed = true,
       .counted_call = "write TALVORIX.SYN 24@0",
       .expected_count = 1,
       .lock_stays = true},
      {.name = "start barrier wait",
       .role = Role::kJoining,
       .station_count = 2,
       .arrange = go_given,
       .message = "\nTimed out waiting for other stations to start.",
       .lock_break = false,
       .sync_closed = false,
       .counted_call = "read TALVORIX.SYN 24@0",
       .expected_count = 1 + 1 + 3000},
      {.name = "finish barrier lock",
       .role = Role::kCoordinator,
       .station_count = 1,
       .arrange = lock_appears_in_measurement,
       .message = "\nTimed out trying to update sync file. 1",
       .lock_break = true,
       .sync_closed = false,
       .counted_call = "mkdir TALVORIX.$$$",
       .expected_count = 1 + 320},
      {.name = "finish barrier header read",
       .role = Role::kCoordinator,
       .station_count = 1,
       .arrange = [](PassRig& rig) { rig.hooks.full_header_reads = 1; },
       .message = "\nTimed out trying to update sync file. 2",
       .lock_break = true,
       .sync_closed = false,
       .counted_call = "read TALVORIX.SYN 2@0",
       .expected_count = 320},
      {.name = "finish barrier header write",
       .role = Role::kCoordinator,
       .station_count = 1,
       .arrange =
           [measuring](PassRig& rig) {
             rig.env.on_clock_read = [measuring](platform::FakeEnv& env) {
               if (!measuring(env)) return;
               env.on_clock_read = nullptr;
               env.fail("write TALVORIX.SYN 24@0", EIO);
             };
           },
       .message = "TALVORIX.SYN  Write err during semaphored 0,5\n",
       .lock_break = false,
       .sync_closed = true,
       .counted_call = "write TALVORIX.SYN 24@0",
       .expected_count = 3},
      {.name = "coordinator's finish wait",
       .role = Role::kCoordinator,
       .station_count = 2,
       .arrange =
           [](PassRig& rig) {
             // The other station passes the start barrier, then is never heard of again.
             rig.hooks.on_sleep = [&rig](uint32_t) {
               SyncHeader h = file_header(rig.env);
               if (h.go_flag == 1 && h.start_countdown == 1) {
                 h.start_countdown = 0;
                 put_header(rig.env, h);
               }
             };
           },
       .message = "\nTimed out waiting for other stations to finish.",
       .lock_break = false,
       .sync_closed = false,
       .counted_call = "read TALVORIX.SYN 24@0",
       .expected_count = 1 + 2 + 1 + 3000},
  };
  for (const Case& c : cases) {
    PassRig rig(c.role, c.role == Role::kCoordinator ? 0 : 1, c.station_count);
    c.arrange(rig);
    const Outcome end = rig.run();
    ASSERT_TRUE(end.has_value()) << c.name;
    EXPECT_EQ(end->exit_code, kExitFailure) << c.name;
    EXPECT_EQ(rig.keys.reads, 1) << c.name;
    EXPECT_TRUE(rig.screen_shows(
        c.message.substr(c.message.find_first_not_of('\n'),
                         c.message.find_last_not_of('\n') + 1 - c.message.find_first_not_of('\n'))))
        << c.name << "\n"
        << rig.screen.dump();
    const std::vector<std::string> calls = rig.protocol_calls();
    const bool broke = !calls.empty() && calls.back() == "rmdir TALVORIX.$$$";
    EXPECT_EQ(broke, c.lock_break) << c.name;
    if (c.lock_break) {
      EXPECT_FALSE(rig.env.dir_exists("TALVORIX.$$$")) << c.name;
    }
    EXPECT_EQ(!calls.empty() && calls.back() == "close TALVORIX.SYN", c.sync_closed) << c.name;
    EXPECT_EQ(rig.count(c.counted_call), c.expected_count) << c.name;
    if (c.lock_stays) {
      EXPECT_TRUE(rig.env.dir_exists("TALVORIX.$$$")) << c.name << ": the lock stays";
    }
  }
}

// A joining station stops the moment its run has ended, and writes nothing more: each case
// changes the directory before one of its checks (1: at the go signal, 2: under the start
// barrier's lock, 3: after its start-barrier wait, 4: before its slot write, 5: under the finish
// barrier's lock) and counts what it still wrote.
TEST(PassesTest, AJoiningStationStopsOnceItsRunHasEnded) {
  const RunFile own = run_file_in(RunPhase::kGo);
  struct Case {
    const char* name;
    bool identity;  // it adopted one at registration
    int check;      // the check before which `change` acts (0: none)
    std::function<void(PassRig&)> change;
    uint16_t test_seconds;             // of the go signal
    std::string why;                   // empty: the run completes
    int barrier_updates, slot_writes;  // its lock takes and slot writes in all
    int header_writes = -1;            // its barrier updates written (-1: as many as lock takes)
  };
  auto other_run = [](PassRig& r) { plant_run_file(r.env, run_file_in(RunPhase::kGo, 99)); };
  auto ended = [own](PassRig& r) {
    plant_run_file(r.env, run_file_in(RunPhase::kEnded, own.run, 9));
  };
  auto foreign_sizes = [](PassRig& r) {
    SyncHeader h = file_header(r.env);
    h.start_size = 1;
    h.stop_size = 65535;
    h.step_size = 1;
    put_header(r.env, h);
  };
  const std::string kGone = "TALVORIX.RUN no longer names the test it joined";
  const Case cases[] = {
      {.name = "its run goes on",
       .identity = true,
       .check = 0,
       .change = nullptr,
       .test_seconds = 12,
       .why = "",
       .barrier_updates = 2,
       .slot_writes = 1},
      {.name = "another run at the go signal",
       .identity = true,
       .check = 1,
       .change = other_run,
       .test_seconds = 12,
       .why = kGone,
       .barrier_updates = 0,
       .slot_writes = 0},
      {.name = "its run ended, under the start barrier's lock",
       .identity = true,
       .check = 2,
       .change = ended,
       .test_seconds = 12,
       .why = kGone,
       .barrier_updates = 1,
       .slot_writes = 0,
       .header_writes = 0},
      {.name = "its run ended, after the start barrier",
       .identity = true,
       .check = 3,
       .change = ended,
       .test_seconds = 12,
       .why = kGone,
       .barrier_updates = 1,
       .slot_writes = 0},
      {.name = "another run, before the slot write",
       .identity = true,
       .check = 4,
       .change = other_run,
       .test_seconds = 12,
       .why = kGone,
       .barrier_updates = 1,
       .slot_writes = 0},
      {.name = "its run ended, under the finish barrier's lock",
       .identity = true,
       .check = 5,
       .change = ended,
       .test_seconds = 12,
       .why = kGone,
       .barrier_updates = 2,
       .slot_writes = 1,
       .header_writes = 1},
      {.name = "the run file gone",
       .identity = true,
       .check = 1,
       .change = [](PassRig& r) { r.env.remove_file(kRunFileName); },
       .test_seconds = 12,
       .why = kGone,
       .barrier_updates = 0,
       .slot_writes = 0},
      {.name = "sizes another machine wrote, at the go signal",
       .identity = true,
       .check = -1,
       .change = foreign_sizes,
       .test_seconds = 12,
       .why = "TALVORIX.SYN holds sizes 1 to 65535 by 1, not the 4096 to 4096 by 32 it joined",
       .barrier_updates = 0,
       .slot_writes = 0},
      {.name = "a test time other than the run file's",
       .identity = true,
       .check = 0,
       .change = nullptr,
       .test_seconds = 13,
       .why = "TALVORIX.SYN holds a test time of 13 s, TALVORIX.RUN 12 s",
       .barrier_updates = 0,
       .slot_writes = 0},
      {.name = "no identity: a 1.61 coordinator's run goes on",
       .identity = false,
       .check = 0,
       .change = nullptr,
       .test_seconds = 13,
       .why = "",
       .barrier_updates = 2,
       .slot_writes = 1},
      {.name = "no identity: the stale file it waited out stays",
       .identity = false,
       .check = 1,
       .change = [](PassRig& r) { r.st.stale_run = run_file_in(RunPhase::kGo); },
       .test_seconds = 12,
       .why = "",
       .barrier_updates = 2,
       .slot_writes = 1},
      {.name = "no identity: an ended file stays",
       .identity = false,
       .check = 1,
       .change =
           [own](PassRig& r) { plant_run_file(r.env, run_file_in(RunPhase::kEnded, own.run, 5)); },
       .test_seconds = 12,
       .why = "",
       .barrier_updates = 2,
       .slot_writes = 1},
      {.name = "no identity: a run file of a new run appears",
       .identity = false,
       .check = 1,
       .change = other_run,
       .test_seconds = 12,
       .why = "TALVORIX.RUN names a test that started after it joined",
       .barrier_updates = 0,
       .slot_writes = 0},
  };
  for (const Case& c : cases) {
    PassRig rig(Role::kJoining, 1, 2);
    rig.adopt(TestParameters{12, 4096, 4096, 32});
    if (c.identity) {
      rig.st.run = own;
      plant_run_file(rig.env, own);
    }
    if (c.check == 1 && !c.identity) plant_run_file(rig.env, own);  // stale or new
    if (c.check == -1) c.change(rig);
    PeerCoordinator peer{rig.env, {c.test_seconds}};
    rig.hooks.on_sleep = [&peer](uint32_t) { peer.step(); };
    rig.hooks.before_run_file_read = [&rig, &c](int n) {
      if (n == c.check) c.change(rig);
    };
    const Outcome end = rig.run();
    EXPECT_EQ(rig.count("mkdir TALVORIX.$$$"), c.barrier_updates) << c.name;
    EXPECT_EQ(rig.count("write TALVORIX.SYN 4@28"), c.slot_writes) << c.name;
    const int header_writes = c.header_writes < 0 ? c.barrier_updates : c.header_writes;
    EXPECT_EQ(rig.count("write TALVORIX.SYN 24@0"), header_writes) << c.name;
    if (c.why.empty()) {
      EXPECT_EQ(end, std::nullopt) << c.name << "\n" << rig.screen.dump();
      continue;
    }
    ASSERT_TRUE(end) << c.name;
    EXPECT_EQ(end->exit_code, kExitFailure) << c.name;
    EXPECT_NE(
        screen_text(rig.screen).find("The test this station joined has ended: " + c.why + "."),
        std::string::npos)
        << c.name << "\n"
        << rig.screen.dump();
    EXPECT_EQ(rig.count("rmdir TALVORIX.$$$"), c.barrier_updates) << c.name << ": no lock break";
  }
}

// The coordinator of two stations, its peer joining station acting at once after each of the
// coordinator's own barrier updates. Each case makes a late registration visible in one of the
// headers the coordinator reads during the passes; the pass is not summed, the run file says
// ended and the run stops with exit 3, no lock left behind. The message tells a late
// registration from a station of an earlier test at a barrier and from another coordinator.
TEST(PassesTest, TheCoordinatorNeverSumsAPassALateRegistrationSpoiled) {
  struct Case {
    const char* name;
    int lock_pause;       // raise the count at this lock pause of the run (from 1), or 0
    bool in_start_wait;   // ... or at the first poll of the start wait
    bool in_finish_wait;  // ... or of the finish wait
    enum {
      kRegistered,
      kCountdown,
      kCoordinator
    } what;  // raise the count, wrap the start
             // countdown, or publish a new header
    uint16_t passes_summed;
  };
  const char kRegisteredText[] = "a station registered during the test";
  const char kLeftOverText[] = "a station of an earlier test has taken part in this one";
  const char kCoordinatorText[] =
      "TALVORIX.SYN shows sizes 1 to 4096 by 32, 12 s and 1 stations while this test has 2: "
      "another coordinator has written the sync file during the test.";
  const Case cases[] = {
      {.name = "the start barrier's locked read",
       .lock_pause = 1,
       .in_start_wait = false,
       .in_finish_wait = false,
       .what = Case::kRegistered,
       .passes_summed = 0},
      {.name = "the finish barrier's locked read",
       .lock_pause = 2,
       .in_start_wait = false,
       .in_finish_wait = false,
       .what = Case::kRegistered,
       .passes_summed = 0},
      {.name = "the locked read before the second go signal",
       .lock_pause = 3,
       .in_start_wait = false,
       .in_finish_wait = false,
       .what = Case::kRegistered,
       .passes_summed = 1},
      {.name = "a poll of the start wait",
       .lock_pause = 0,
       .in_start_wait = true,
       .in_finish_wait = false,
       .what = Case::kRegistered,
       .passes_summed = 0},
      {.name = "a poll of the finish wait",
       .lock_pause = 0,
       .in_start_wait = false,
       .in_finish_wait = true,
       .what = Case::kRegistered,
       .passes_summed = 0},
      {.name = "a start countdown above the stations in test",
       .lock_pause = 0,
       .in_start_wait = true,
       .in_finish_wait = false,
       .what = Case::kCountdown,
       .passes_summed = 0},
      {.name = "another coordinator's header",
       .lock_pause = 0,
       .in_start_wait = false,
       .in_finish_wait = true,
       .what = Case::kCoordinator,
       .passes_summed = 0},
  };
  for (const Case& c : cases) {
    PassRig rig(Role::kCoordinator, 0, 2);
    rig.st.params = TestParameters{12, 2048, 4096, 2048};  // two passes
    rig.st.run = run_file_in(RunPhase::kStarting);
    rig.env.record_transfers = false;
    int lock_pauses = 0;
    bool peer_started = false;
    rig.hooks.on_sleep = [&](uint32_t ms) {
      SyncHeader h = file_header(rig.env);
      const bool late =
          (ms == kLockPauseMs && ++lock_pauses == c.lock_pause) ||
          (ms == kPollPauseMs && c.in_start_wait && h.go_flag == 1 && h.start_countdown == 1) ||
          (ms == kPollPauseMs && c.in_finish_wait && h.go_flag == 0 && h.finish_countdown == 1);
      if (late && c.what == Case::kCountdown) {
        h.start_countdown = 0xFFFF;
      } else if (late && c.what == Case::kRegistered) {
        h.station_count = 3;
      } else if (late) {
        h = published_header(1);  // the defaults, one station
      } else if (h.go_flag == 1 && h.start_countdown == 1 && !peer_started) {
        h.start_countdown = 0;
        peer_started = true;
      } else if (peer_started && h.finish_countdown == 1) {
        h.finish_countdown = 0;
        peer_started = false;
      } else {
        return;
      }
      put_header(rig.env, h);
    };
    const Outcome end = rig.run();
    ASSERT_TRUE(end) << c.name;
    EXPECT_EQ(end->exit_code, kExitFailure) << c.name;
    EXPECT_EQ(rig.results.totals.pass_count, c.passes_summed) << c.name;
    const char* text = c.what == Case::kRegistered  ? kRegisteredText
                       : c.what == Case::kCountdown ? kLeftOverText
                                                    : kCoordinatorText;
    EXPECT_NE(screen_text(rig.screen).find(text), std::string::npos) << c.name << "\n"
                                                                     << rig.screen.dump();
    const std::optional<RunFile> now = read_run_file(rig.env);
    ASSERT_TRUE(now) << c.name;
    EXPECT_EQ(now->phase, RunPhase::kEnded) << c.name;
    EXPECT_FALSE(rig.env.dir_exists(kLockDirName)) << c.name;
  }
}

// A coordinator that stops on its own (here its start barrier times out: the other station never
// comes) leaves a run file that says ended, so that the next station need not wait out its gap.
TEST(PassesTest, ACoordinatorsOwnStopSaysTheRunHasEnded) {
  PassRig rig(Role::kCoordinator, 0, 2);
  rig.st.run = run_file_in(RunPhase::kStarting);
  rig.env.record_transfers = false;
  const Outcome end = rig.run();
  ASSERT_TRUE(end);
  EXPECT_TRUE(rig.screen_shows("Timed out waiting for other stations to start."));
  const std::optional<RunFile> now = read_run_file(rig.env);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->phase, RunPhase::kEnded);
  EXPECT_EQ(now->gap_seconds, 0u);
}

// A lone coordinator's run file across two passes: one write per change of phase, none inside
// a measurement, and after the last pass the ended file goes.
TEST(PassesTest, TheCoordinatorAdvancesTheRunFileAtEveryPhaseOutsideTheWindows) {
  PassRig rig(Role::kCoordinator, 0, 1);
  rig.st.params = TestParameters{12, 2048, 4096, 2048};
  rig.st.run = run_file_in(RunPhase::kStarting);
  plant_run_file(rig.env, *rig.st.run);
  rig.env.calls.clear();
  ASSERT_EQ(rig.run(), std::nullopt);
  std::vector<std::string> written;
  bool in_window = false;
  for (const std::string& call : rig.env.calls) {
    if (call.rfind("read TALVORIX.DAT", 0) == 0) in_window = true;
    if (call.rfind("mkdir", 0) == 0) in_window = false;  // the finish barrier follows the window
    if (call.find("TALVORIX.RU") != std::string::npos) {
      EXPECT_FALSE(in_window) << call;
    }
    if (call == "rename TALVORIX.RU$ TALVORIX.RUN") written.push_back(call);
  }
  EXPECT_EQ(written.size(), 7u) << "go, measuring, collecting twice, then ended";
  EXPECT_EQ(rig.st.run->marker, 8u);
  EXPECT_EQ(rig.st.run->phase, RunPhase::kEnded);
  EXPECT_FALSE(rig.env.file_exists(kRunFileName));
}

// A station's file as another station of the run `own` would leave it.
void plant_word(platform::FakeEnv& env, uint64_t run, uint16_t number, StationWord word) {
  StationFile f;
  f.run = run;
  f.station = number;
  f.word = word;
  const std::string text = encode_station_file(f);
  env.plant_file(station_file_name(number), std::vector<uint8_t>(text.begin(), text.end()));
}

// The other stations of a coordinator pass its start barrier at once and never finish.
void pass_start_barrier(platform::FakeEnv& env) {
  SyncHeader h = file_header(env);
  if (h.go_flag != 1 || h.start_countdown <= 1) return;
  h.start_countdown = 1;  // the coordinator's own update takes it to 0
  put_header(env, h);
}

// A station of a run with an identity, as start-up leaves it.
void join_run(PassRig& rig, const RunFile& run) {
  rig.st.run = run;
  plant_run_file(rig.env, run);
  begin_words(rig.st);
}

// A station that says it has left is named, and every other station's wait ends at its next
// look, about a second later, with the code and lock break of that wait's budget but not its
// time-out message, since no wait ran out; it says in turn that it stops because that station
// left. A word of another run, or a station with no identity, changes nothing.
TEST(PassesTest, AStationThatLeavesEndsTheOthersWaitsAtOnce) {
  const RunFile own = run_file_in(RunPhase::kGo);
  const char kStart[] = "\nTimed out waiting for other stations to start.";
  const char kFinish[] = "\nTimed out waiting for other stations to finish.";
  struct Case {
    const char* name;
    Role role;
    uint16_t leaver;
    Leaving why;
    uint64_t leaver_run;
    bool identity;
    // When the word appears: once the coordinator's own finish is written (finish wait), or
    // after the joining station's first pass (its go wait for the second), or before any go.
    enum { kBeforeGo, kFinishWait, kSecondGoWait } when;
    const char* shown;    // the reason shown, or null: nobody is named
    const char* message;  // the wait's own message
  };
  const Case cases[] = {
      {.name = "the coordinator interrupted, a joining station in its go wait",
       .role = Role::kJoining,
       .leaver = 1,
       .why = Leaving::kInterrupt,
       .leaver_run = own.run,
       .identity = true,
       .when = Case::kSecondGoWait,
       .shown = "\nStation 1 has left the test: interrupted (Ctrl-C).",
       .message = kStart},
      {.name = "a joining station terminated, the coordinator in its finish wait",
       .role = Role::kCoordinator,
       .leaver = 2,
       .why = Leaving::kTerminate,
       .leaver_run = own.run,
       .identity = true,
       .when = Case::kFinishWait,
       .shown = "\nStation 2 has left the test: terminated (SIGTERM).",
       .message = kFinish},
      {.name = "a joining station gone before the go signal",
       .role = Role::kCoordinator,
       .leaver = 2,
       .why = Leaving::kHangup,
       .leaver_run = own.run,
       .identity = true,
       .when = Case::kBeforeGo,
       .shown = "\nStation 2 has left the test: its terminal closed (SIGHUP).",
       .message = kStart},
      {.name = "a word of another run",
       .role = Role::kCoordinator,
       .leaver = 2,
       .why = Leaving::kFailure,
       .leaver_run = 99,
       .identity = true,
       .when = Case::kFinishWait,
       .shown = nullptr,
       .message = kFinish},
      {.name = "no identity: nothing is watched",
       .role = Role::kCoordinator,
       .leaver = 2,
       .why = Leaving::kFailure,
       .leaver_run = own.run,
       .identity = false,
       .when = Case::kFinishWait,
       .shown = nullptr,
       .message = kFinish},
  };
  for (const Case& c : cases) {
    const bool coordinator = c.role == Role::kCoordinator;
    PassRig rig(c.role, coordinator ? 0 : 1, 2);
    rig.adopt(TestParameters{12, 100, 200, 100});  // passes of 200 and 100 bytes
    if (c.identity) join_run(rig, own);
    const StationWord left{StationPhase::kMeasuring, 1, 30, c.why};
    if (c.when == Case::kBeforeGo) plant_word(rig.env, c.leaver_run, c.leaver, left);
    PeerCoordinator peer{rig.env, {12, 12}};
    size_t planted_at = c.when == Case::kBeforeGo ? 0 : SIZE_MAX;
    rig.hooks.on_sleep = [&](uint32_t) {
      const SyncHeader h = file_header(rig.env);
      const bool now = c.when == Case::kFinishWait ? h.finish_countdown == 1 && h.go_flag == 0
                                                   : peer.given == 1 && !peer.started;
      if (planted_at == SIZE_MAX && now) {
        plant_word(rig.env, c.leaver_run, c.leaver, left);
        planted_at = rig.env.calls.size();
      }
      if (coordinator) pass_start_barrier(rig.env);
      if (!coordinator && planted_at == SIZE_MAX) peer.step();
    };
    const Outcome end = rig.run();
    ASSERT_TRUE(end) << c.name;
    EXPECT_EQ(end->exit_code, kExitFailure) << c.name;
    const std::string text = screen_text(rig.screen);
    EXPECT_EQ(end->message, c.shown ? c.shown : c.message) << c.name;
    EXPECT_EQ(end->timed_out, c.shown == nullptr) << c.name;
    EXPECT_EQ(end->other_station, c.shown ? c.leaver : 0) << c.name;
    if (c.shown) {
      EXPECT_NE(text.find(c.shown + 1), std::string::npos) << c.name << "\n" << text;
      EXPECT_EQ(text.find("Timed out"), std::string::npos) << c.name << "\n" << text;
    }
    EXPECT_EQ(text.find("has left the test") != std::string::npos, c.shown != nullptr) << c.name;
    ASSERT_NE(planted_at, SIZE_MAX) << c.name;
    int polls = 0;
    for (size_t i = planted_at; i < rig.env.calls.size(); ++i) {
      polls += rig.env.calls[i] == "sleep 111" ? 1 : 0;
    }
    // At once: within a second of pauses, not the wait's budget.
    EXPECT_EQ(polls <= 10, c.shown != nullptr) << c.name << ": " << polls << " polls";
    const std::optional<StationFile> mine =
        read_station_word(rig.env, static_cast<uint16_t>(rig.st.station_index + 1));
    ASSERT_EQ(mine && mine->word.leaving, c.identity) << c.name;
    if (!c.identity) continue;
    EXPECT_EQ(mine->word.leaving, c.shown ? Leaving::kAfter : Leaving::kFailure) << c.name;
    EXPECT_EQ(mine->word.after, c.shown ? c.leaver : 0) << c.name;
  }
}

// Of the stations that left, the one that left on its own is named, not one that stopped because
// of it: its word says so, and this station's word passes the cause on.
TEST(PassesTest, TheStationThatLeftFirstIsNamed) {
  const RunFile own = run_file_in(RunPhase::kGo);
  struct Case {
    const char* name;
    bool third_left;  // station 3's own word says it left on a closed terminal
    const char* shown;
  };
  const Case cases[] = {
      {"both words", true, "\nStation 3 has left the test: its terminal closed (SIGHUP)."},
      {"only the one that stopped for it", false,
       "\nStation 2 stops: station 3 has left the test."},
  };
  for (const Case& c : cases) {
    PassRig rig(Role::kCoordinator, 0, 3);
    rig.adopt(TestParameters{12, 100, 200, 100});
    join_run(rig, own);
    StationWord stopped{StationPhase::kMeasuring, 1, 30, Leaving::kAfter};
    stopped.after = 3;
    plant_word(rig.env, own.run, 2, stopped);
    if (c.third_left) {
      plant_word(rig.env, own.run, 3, {StationPhase::kMeasuring, 1, 30, Leaving::kHangup});
    }
    const Outcome end = rig.run();
    ASSERT_TRUE(end) << c.name;
    EXPECT_EQ(end->message, c.shown) << c.name;
    EXPECT_EQ(end->other_station, 3) << c.name;
    const std::optional<StationFile> mine = read_station_word(rig.env, 1);
    ASSERT_TRUE(mine && mine->word.leaving) << c.name;
    EXPECT_EQ(mine->word.leaving, Leaving::kAfter) << c.name;
    EXPECT_EQ(mine->word.after, 3) << c.name;
  }
}

// The signal handler's file is made ready from the start and follows every word: a signal at any
// moment leaves the station's file with its phase, its last detail and the signal's word. A
// complete run disarms it.
TEST(PassesTest, ASignalLeavesTheStationsWordWithItsReason) {
  PassRig rig(Role::kJoining, 1, 2);
  rig.adopt(TestParameters{12, 100, 200, 100});
  const RunFile own = run_file_in(RunPhase::kGo);
  join_run(rig, own);
  EXPECT_EQ(platform::armed_write().name, "TALVORIX.S02");
  // Its registration mark, the only write before the first go.
  const std::optional<StationFile> mark = read_station_word(rig.env, 2);
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->word, (StationWord{StationPhase::kRegistered, 0, 0, std::nullopt}));
  EXPECT_FALSE(mark->detail);
  platform::FakeEnv& env = rig.env;
  auto signalled = [&env](int sig) {
    env.signal_now(sig);
    std::optional<StationFile> f = read_station_word(env, 2);
    env.remove_file("TALVORIX.S02");
    return f;
  };
  const std::optional<StationFile> early = signalled(SIGHUP);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->word, (StationWord{StationPhase::kRegistered, 0, 0, Leaving::kHangup}));
  EXPECT_EQ(early->run, own.run);
  PeerCoordinator peer{rig.env, {12, 12}};
  std::optional<StationFile> in_second_pass;
  rig.hooks.on_sleep = [&](uint32_t ms) {
    if (ms == 2000 && peer.given == 2 && !in_second_pass) {
      const std::optional<StationFile> written = read_station_word(env, 2);
      in_second_pass = signalled(SIGINT);
      if (written) {
        const std::string text = encode_station_file(*written);
        env.plant_file("TALVORIX.S02", std::vector<uint8_t>(text.begin(), text.end()));
      }
    }
    peer.step();
  };
  ASSERT_EQ(rig.run(), std::nullopt);
  ASSERT_TRUE(in_second_pass);
  EXPECT_EQ(in_second_pass->word.phase, StationPhase::kMeasuring);
  EXPECT_EQ(in_second_pass->word.pass, 2u);
  EXPECT_EQ(in_second_pass->word.leaving, Leaving::kInterrupt);
  ASSERT_TRUE(in_second_pass->detail);
  EXPECT_EQ(in_second_pass->detail->pass, 1u);
  EXPECT_EQ(in_second_pass->detail->size, 200);
  EXPECT_TRUE(platform::armed_write().name.empty()) << "disarmed after the last pass";
  const std::optional<StationFile> last = read_station_word(env, 2);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->word, (StationWord{StationPhase::kFinishing, 2, 0, std::nullopt}));
}

// A coordinator that dies between passes leaves a word that waits on the others, with no
// expected end; its run file, which it writes at every change of phase, stands still: a joining
// station takes it for gone a minute past the file's gap, not at its go wait's end (22 min).
// With --patient the go wait's whole budget runs.
TEST(PassesTest, AJoiningStationTakesACoordinatorWhoseRunFileStandsStillForGone) {
  struct Case {
    RunPhase phase;  // the coordinator died in its collection, or in its finish wait, which
                     // every station's finish ends: from then on the collection's gap counts
    uint32_t gap;
    bool patient;
  };
  for (const Case c :
       {Case{RunPhase::kCollecting, 85, false}, Case{RunPhase::kMeasuring, 532, false},
        Case{RunPhase::kCollecting, 85, true}}) {
    const bool patient = c.patient;
    PassRig rig(Role::kJoining, 1, 2);
    rig.st.options.patient = patient;
    rig.adopt(TestParameters{12, 100, 200, 100});  // passes of 200 and 100 bytes
    RunFile run = run_file_in(c.phase);
    run.gap_seconds = c.gap;
    join_run(rig, run);
    PeerCoordinator peer{rig.env, {12}};  // gives the first pass only, then is gone
    rig.hooks.on_sleep = [&](uint32_t) { peer.step(); };
    const Outcome end = rig.run();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->exit_code, kExitFailure);
    EXPECT_TRUE(rig.screen_shows(" 200 bytes.") && !rig.screen_shows(" 100 bytes."));
    if (patient) {
      EXPECT_EQ(end->message, "\nTimed out waiting for other stations to start.");
      continue;
    }
    EXPECT_EQ(end->message.rfind("\nStation 1 has been silent for ", 0), 0u) << end->message;
    EXPECT_EQ(end->other_station, 1);
    EXPECT_LT(rig.count("sleep 111"), 2000) << "about 145 s of polls, not 12000";
  }
}

// The coordinator's line names a station whose word is more than 10 s past its expected end,
// timed from the pass's go signal on the coordinator's own clock, and never one that waits with
// no expected end. 60 s past it the station is taken as gone: the wait ends without a time-out
// message, and the record keeps the pass as the others measured it. With --patient the wait's
// whole budget runs.
TEST(PassesTest, ASilentStationIsNamedThenTakenAsGone) {
  for (const bool patient : {true, false}) {
    PassRig rig(Role::kCoordinator, 0, 4);
    rig.st.options.patient = patient;
    rig.adopt(TestParameters{12, 100, 100, 100});
    join_run(rig, run_file_in(RunPhase::kGo));
    rig.st.at_stop = [&rig](const Ending& e) { record_early_stop(rig.st, &rig.results, e); };
    rig.results.files.record.stations.resize(4);
    std::string named;
    rig.hooks.on_sleep = [&](uint32_t) {
      pass_start_barrier(rig.env);
      const SyncHeader h = file_header(rig.env);
      if (h.go_flag == 1 && !rig.env.file_exists("TALVORIX.S02")) {
        // Station 2 said it measures pass 1 for up to 5 s, station 3 for up to an hour, and
        // station 4 has finished and waits for the others.
        const uint64_t run = rig.st.run->run;
        plant_word(rig.env, run, 2, {StationPhase::kMeasuring, 1, 5, std::nullopt});
        plant_word(rig.env, run, 3, {StationPhase::kMeasuring, 1, 3600, std::nullopt});
        plant_word(rig.env, run, 4, {StationPhase::kFinishing, 1, 0, std::nullopt});
      }
      const std::string row = rig.screen.row_trimmed(0);
      if (named.empty() && row.find("silent") != std::string::npos) named = row;
    };
    const Outcome end = rig.run();
    ASSERT_TRUE(end);
    EXPECT_NE(named.find(" | station 2 silent "), std::string::npos) << named;
    EXPECT_EQ(named.find("station 3"), std::string::npos) << named;
    EXPECT_EQ(named.find("(+"), std::string::npos) << named;
    const RunRecord& r = rig.results.files.record;
    if (patient) {
      EXPECT_EQ(end->message, "\nTimed out waiting for other stations to finish.");
      EXPECT_EQ(rig.count("sleep 111"), 1 + 1 + 3000) << "the barriers' reads and the whole budget";
      EXPECT_EQ(r.ended, "time-out");
      EXPECT_TRUE(r.passes.empty());
      continue;
    }
    EXPECT_EQ(end->message.rfind("\nStation 2 has been silent for 6", 0), 0u) << end->message;
    EXPECT_EQ(end->other_station, 2);
    EXPECT_LT(rig.count("sleep 111"), 1000);
    EXPECT_EQ(r.ended, "failure");
    ASSERT_TRUE(r.message);
    EXPECT_NE(r.message->find("s: it is taken as gone.\nPass 1 (100 bytes) was cut short: the "
                              "record and the CSV keep what the other stations measured."),
              std::string::npos)
        << *r.message;
    ASSERT_EQ(r.passes.size(), 1u);
    const PassRecord& p = r.passes[0];
    EXPECT_FALSE(p.complete);
    ASSERT_EQ(p.stations.size(), 4u);
    EXPECT_TRUE(p.stations[0].kbps_milli) << "the coordinator's own slot";
    EXPECT_FALSE(p.stations[1].kbps_milli);
    EXPECT_FALSE(p.stations[2].kbps_milli);
    EXPECT_FALSE(p.stations[3].kbps_milli) << "a word without the pass's detail";
  }
}

}  // namespace
}  // namespace station

// --- the file barrier

namespace station {
namespace {

// Plays the other stations of a coordinator's run on the file barrier: at each go signal they
// say they have arrived (their word measuring the pass), once the start countdown is 0 they say
// they have finished it, unless `arrive` or `finish` says otherwise for that pass.
struct FilePeers {
  platform::FakeEnv& fake;
  uint64_t run;
  std::vector<uint16_t> numbers;
  std::function<bool(uint32_t)> arrive = [](uint32_t) { return true; };
  std::function<bool(uint32_t)> finish = [](uint32_t) { return true; };
  uint32_t pass = 0;
  bool in_pass = false;

  void step() {
    const SyncHeader h = file_header(fake);
    if (h.go_flag == 1 && h.start_countdown != 0 && !in_pass) {
      ++pass;
      in_pass = true;
      if (!arrive(pass)) return;
      for (uint16_t n : numbers) plant_word(fake, run, n, {StationPhase::kMeasuring, pass, 30, {}});
    } else if (in_pass && h.go_flag == 1 && h.start_countdown == 0 && finish(pass)) {
      in_pass = false;
      for (uint16_t n : numbers) plant_word(fake, run, n, {StationPhase::kFinishing, pass, 0, {}});
    } else if (h.go_flag == 0) {
      in_pass = false;
    }
  }
};

RunFile files_run() {
  RunFile run = run_file_in(RunPhase::kGo);
  run.barrier = Barrier::kFiles;
  return run;
}

void on_files(PassRig& rig) {
  join_run(rig, files_run());
  rig.st.barrier = Barrier::kFiles;
  rig.adopt(TestParameters{12, 100, 200, 100});  // passes of 200 and 100 bytes
}

// The coordinator of three: no station takes the lock; in the start barrier the coordinator
// reads the files of the stations it still waits for, with no listing; in the finish barrier it
// sees the arrivals through one listing per poll and reads only the files that changed; and it
// takes the lock once per barrier to write what the lock barrier's countdowns would leave in the
// header.
TEST(FileBarrierTest, TheCoordinatorWritesEachBarrierOnceUnderTheLock) {
  PassRig rig(Role::kCoordinator, 0, 3);
  on_files(rig);
  FilePeers peers{rig.env, files_run().run, {2, 3}};
  rig.hooks.on_sleep = [&](uint32_t) { peers.step(); };
  rig.env.calls.clear();
  ASSERT_EQ(rig.run(), std::nullopt);
  const std::vector<std::string> calls = rig.protocol_calls();
  // Pass 1's go is written under the lock start-up left held; each barrier takes it once more.
  EXPECT_EQ(rig.count("mkdir TALVORIX.$$$"), 2 + 3);
  // From the own word at the go signal to the barrier's lock: one poll that finds both arrivals.
  const auto own_word = std::find(calls.begin(), calls.end(), "rename TALVORIX.T01 TALVORIX.S01");
  const auto lock = std::find(own_word, calls.end(), "mkdir TALVORIX.$$$");
  ASSERT_NE(lock, calls.end());
  std::vector<std::string> between(own_word + 1, lock);
  std::vector<std::string> expected = {"seek TALVORIX.SYN 0", "read TALVORIX.SYN 24@0", "sleep 111",
                                       "open TALVORIX.S02 existing 0 fresh"};
  ASSERT_GE(between.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(between.begin(), between.begin() + 4), expected);
  for (size_t i = 4; i < between.size(); ++i) {
    // The arrivals alone: not the own file, and no listing.
    const bool peer = between[i].find("TALVORIX.S02") != std::string::npos ||
                      between[i].find("TALVORIX.S03") != std::string::npos;
    EXPECT_TRUE(peer) << between[i];
  }
  std::vector<std::string> update(lock, lock + static_cast<long>(locked_update().size()));
  EXPECT_EQ(update, locked_update());
  // Each peer's file is read when it changed (twice a pass), at every eighth look, and once a
  // pass by the collection, since these files carry no detail for the look to hand it.
  const int reads = rig.count("open TALVORIX.S02 existing 0 fresh");
  const int full_looks =
      (rig.count("list TALVORIX.S") + static_cast<int>(FileWatch::kFullLookEvery) - 1) /
      static_cast<int>(FileWatch::kFullLookEvery);
  EXPECT_GE(reads, 2 * 2 + 2);
  EXPECT_LE(reads, 2 * 2 + 2 + full_looks);
  const SyncHeader h = file_header(rig.env);
  EXPECT_EQ(h.go_flag, 0);
  EXPECT_EQ(h.start_countdown, 0);
  EXPECT_EQ(h.finish_countdown, 0);
  EXPECT_EQ(rig.count("sleep 2000"), 2) << "two passes measured";
}

// A joining station never takes the lock: it writes its slot, flushes it, then says it has
// finished; the go flag that stands until the coordinator's finish write does not start a pass.
TEST(FileBarrierTest, AJoiningStationArrivesInItsFileAlone) {
  PassRig rig(Role::kJoining, 1, 2);
  on_files(rig);
  plant_run_file(rig.env, files_run());
  uint32_t given = 0;
  bool early = false;
  rig.hooks.on_sleep = [&](uint32_t) {
    SyncHeader h = file_header(rig.env);
    const std::optional<StationFile> f = read_station_word(rig.env, 2);
    const uint32_t pass = f ? f->word.pass : 0;
    if (h.go_flag == 0 && given < 2 && pass == given) {
      h.go_flag = 1;
      h.start_countdown = h.finish_countdown = 2;
      ++given;
    } else if (h.go_flag == 1 && h.start_countdown == 2 && pass == given &&
               f->word.phase == StationPhase::kMeasuring) {
      h.start_countdown = 0;
    } else if (h.go_flag == 1 && h.start_countdown == 0 && pass == given &&
               f->word.phase == StationPhase::kFinishing) {
      // The coordinator is slow to write the finish: the station must not take this for a go.
      if (rig.env.count_calls("sleep 111") % 7 != 0) return;
      h.go_flag = 0;
      h.finish_countdown = 0;
    } else {
      if (pass > given) early = true;
      return;
    }
    put_header(rig.env, h);
  };
  ASSERT_EQ(rig.run(), std::nullopt);
  EXPECT_FALSE(early);
  EXPECT_EQ(given, 2u);
  EXPECT_EQ(rig.count("mkdir TALVORIX.$$$"), 0);
  EXPECT_EQ(rig.count("sleep 2000"), 2) << "two warm-ups: two passes";
  const std::vector<std::string> calls = rig.protocol_calls();
  const std::vector<std::string> finish = {"write TALVORIX.SYN 4@28", "write TALVORIX.SYN 2@34",
                                           "flush TALVORIX.SYN", "open TALVORIX.T02 replace 0"};
  EXPECT_NE(std::search(calls.begin(), calls.end(), finish.begin(), finish.end()), calls.end());
  const std::optional<StationFile> last = read_station_word(rig.env, 2);
  ASSERT_TRUE(last && last->detail);
  EXPECT_EQ(last->word, (StationWord{StationPhase::kFinishing, 2, 0, std::nullopt}));
}

// Every wait of the file barrier ends with its budget and its message; a station that says it
// has left ends the coordinator's wait at once.
TEST(FileBarrierTest, EveryTimeOutAndADeparture) {
  const char kStart[] = "\nTimed out waiting for other stations to start.";
  const char kFinish[] = "\nTimed out waiting for other stations to finish.";
  struct Case {
    const char* name;
    Role role;
    bool arrives, finishes, leaves, patient;
    const char* message;
  };
  const Case cases[] = {
      {"the coordinator, a station never arrives", Role::kCoordinator, false, true, false, false,
       kStart},
      {"the coordinator, a station never finishes (patient)", Role::kCoordinator, true, false,
       false, true, kFinish},
      {"the coordinator, a station silent past its word", Role::kCoordinator, true, false, false,
       false, "\nStation 2 has been silent for "},
      {"the coordinator, a station leaves in the measurement", Role::kCoordinator, true, false,
       true, false, "\nStation 3 has left the test: terminated (SIGTERM)."},
      {"a joining station, the countdown never falls", Role::kJoining, false, false, false, false,
       kStart},
  };
  for (const Case& c : cases) {
    const bool coordinator = c.role == Role::kCoordinator;
    PassRig rig(c.role, coordinator ? 0 : 1, 3);
    on_files(rig);
    rig.st.options.patient = c.patient;
    FilePeers peers{rig.env, files_run().run, {2, 3}};
    peers.arrive = [&](uint32_t) { return c.arrives; };
    peers.finish = [&](uint32_t) { return c.finishes; };
    bool left = false;
    rig.hooks.on_sleep = [&](uint32_t) {
      if (!coordinator) {
        SyncHeader h = file_header(rig.env);
        if (h.go_flag == 0) {
          h.go_flag = 1;
          h.start_countdown = h.finish_countdown = 2;
          put_header(rig.env, h);
        }
        return;
      }
      peers.step();
      if (c.leaves && !left && file_header(rig.env).start_countdown == 0) {
        plant_word(rig.env, files_run().run, 3,
                   {StationPhase::kMeasuring, 1, 30, Leaving::kTerminate});
        left = true;
      }
    };
    const Outcome end = rig.run();
    ASSERT_TRUE(end) << c.name;
    EXPECT_EQ(end->exit_code, kExitFailure) << c.name;
    // The message, or its start where it counts the seconds of the fake's clock.
    EXPECT_EQ(end->message.substr(0, std::strlen(c.message)), c.message) << c.name;
    const bool ran_out = c.message == kStart || c.message == kFinish;
    EXPECT_EQ(end->timed_out, ran_out) << c.name;
    EXPECT_EQ(rig.count("mkdir TALVORIX.$$$"), coordinator && c.arrives ? 1 : 0) << c.name;
    if (ran_out) {
      EXPECT_GE(rig.count("sleep 111"), static_cast<int>(kBarrierPolls)) << c.name;
    }
  }
}

// The coordinator takes the file barrier only when every other station in test has its mark of
// this run; a 1.61 station (no file), a file of another run, no run file, or a station beyond
// the last file name keeps the lock barrier, after the looks that give late marks their time.
TEST(FileBarrierTest, TheBarrierIsChosenFromTheRegistrationMarks) {
  const RunFile own = run_file_in(RunPhase::kStarting);
  struct Case {
    const char* name;
    std::vector<uint64_t> marks;  // of stations 2, 3, ...: 0 for none
    bool identity;
    uint16_t stations;
    Barrier chosen;
    int listings;
    bool unwritable = false;  // the run file's write fails
  };
  const int all = static_cast<int>(kMarkLooks);
  const Case cases[] = {
      {"every station marked", {own.run, own.run}, true, 3, Barrier::kFiles, 1},
      {"alone", {}, true, 1, Barrier::kFiles, 1},
      {"a 1.61 station", {own.run, 0}, true, 3, Barrier::kLock, all},
      {"a mark of another run", {own.run, 77}, true, 3, Barrier::kLock, all},
      {"no run file", {own.run, own.run}, false, 3, Barrier::kLock, 0},
      {"beyond the last file name", {}, true, 1296, Barrier::kLock, 0},
      {"the choice cannot be written", {own.run, own.run}, true, 3, Barrier::kLock, 1, true},
  };
  for (const Case& c : cases) {
    PassRig rig(Role::kCoordinator, 0, 3);
    if (c.identity) join_run(rig, own);
    rig.st.stations_in_test = c.stations;
    for (size_t i = 0; i < c.marks.size(); ++i) {
      if (c.marks[i] != 0) {
        plant_word(rig.env, c.marks[i], static_cast<uint16_t>(i + 2), StationWord{});
      }
    }
    rig.env.calls.clear();
    if (c.unwritable) rig.env.fail("rename TALVORIX.RU$", EIO);
    choose_barrier(rig.st);
    EXPECT_EQ(rig.st.barrier, c.chosen) << c.name;
    if (c.identity) {
      EXPECT_EQ(rig.st.run->barrier, c.chosen) << c.name;
      // The file barrier stands in the run file before the first go signal.
      const std::optional<RunFile> written = read_run_file(rig.env);
      ASSERT_TRUE(written) << c.name;
      EXPECT_EQ(written->barrier, c.chosen) << c.name;
    }
    EXPECT_EQ(rig.count("list TALVORIX.S"), c.listings) << c.name;
  }
}

}  // namespace
}  // namespace station
