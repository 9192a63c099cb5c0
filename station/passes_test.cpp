// The test passes on the in-memory Env: the call sequence of one pass, the size loop, the
// pass table, the slots, the adopted test time, and every time-out and write failure.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/keys/keys_fake.h"
#include "platform/os/env_fake.h"
#include "platform/screen/screen_model.h"
#include "station/stages.h"
#include "station/sync_header.h"
#include "station/text.h"

namespace station {
namespace {

// The Env the station sees: forwards to the fake, lets a test act as the other stations at
// every pause, and can make the 24-byte header reads come back short.
class PassEnv : public platform::EnvWrapper {
 public:
  explicit PassEnv(platform::FakeEnv& fake) : EnvWrapper(fake) {}
  void sleep_ms(uint32_t ms) override {
    target_.sleep_ms(ms);
    last_sleep_ms = ms;
    if (on_sleep) on_sleep();
  }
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

  std::function<void()> on_sleep;
  uint32_t last_sleep_ms = 0;
  platform::FileHandle sync = platform::kNoFile;
  int full_header_reads = -1;
  bool instant_test_reads = false;  // >= 0: that many full header reads, then short ones
};

SyncHeader header_of(const platform::FakeEnv& env) {
  SyncHeader h;
  const std::vector<uint8_t> bytes = *env.file("TALVORIX.SYN");
  decode_into(bytes.data(), static_cast<uint32_t>(std::min<size_t>(bytes.size(), 24)), &h);
  return h;
}

void put_header(platform::FakeEnv& env, const SyncHeader& h) {
  std::vector<uint8_t> bytes = *env.file("TALVORIX.SYN");
  const SyncBytes encoded = encode(h);
  std::copy(encoded.begin(), encoded.end(), bytes.begin());
  env.plant_file("TALVORIX.SYN", bytes);
}

// One station with its sync file (header published: `station_count` stations, go_flag 0), the
// test file and its buffer. Keys: one press for a failure's key wait.
struct PassRig {
  platform::FakeEnv fake;
  PassEnv env{fake};
  platform::ScreenModel screen;
  platform::ScriptedKeys keys{"x"};
  Station st{env, screen, keys};

  PassRig(Role role, uint16_t index, uint16_t station_count) {
    st.role = role;
    st.station_index = index;
    st.params = TestParameters{12, 4096, 4096, 32};
    st.stations_in_test = role == Role::kCoordinator ? station_count : 2;
    st.options.cache_bypass = false;
    st.transfer_buffer = fake.allocate(4096);
    fake.plant_file("TALVORIX.DAT", std::vector<uint8_t>(4096, 0x5A));
    fake.plant_file("TALVORIX.SYN", std::vector<uint8_t>(24 + 6 * station_count, 0));
    SyncHeader h;
    h.present_flag = 1;
    h.start_size = 4096;
    h.stop_size = 4096;
    h.step_size = 32;
    h.test_seconds = 12;
    h.station_count = station_count;
    put_header(fake, h);
    st.image = h;
    platform::OpenOptions plain;
    EXPECT_EQ(
        fake.open("TALVORIX.SYN", platform::OpenFlags::kOpenOrCreate, 0, plain, &st.sync_file), 0);
    env.sync = st.sync_file;
    fake.advance_per_read_ms = 1000;  // a 12 s window takes a handful of reads
    fake.calls.clear();
  }

  // The calls on the shared objects, without the test reads and the clock.
  std::vector<std::string> protocol_calls() const {
    std::vector<std::string> out;
    for (const std::string& c : fake.calls) {
      if (c.find("TALVORIX.DAT") == std::string::npos) out.push_back(c);
    }
    return out;
  }
  int count(const std::string& call) const { return fake.count_calls(call); }
  bool screen_shows(const std::string& text) const {
    return screen.dump().find(text) != std::string::npos;
  }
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
    SyncHeader h = header_of(fake);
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
  rig.st.holds_lock = true;        // start-up left the lock taken for the first go signal
  rig.st.image.station_count = 0;  // written by another machine: the stations in test count
  ASSERT_EQ(run_test_passes(rig.st), std::nullopt);

  std::vector<std::string> expected = {
      "seek TALVORIX.SYN 0", "write TALVORIX.SYN 24@0", "flush TALVORIX.SYN",
      "rmdir TALVORIX.$$$"};  // go signal, then the start-up lock goes
  for (const std::string& c : locked_update()) expected.push_back(c);  // start barrier
  expected.push_back("write TALVORIX.SYN 4@24");                       // result slot
  expected.push_back("write TALVORIX.SYN 2@28");  // its spare bytes, behind the 1 slot
  for (const std::string& c : locked_update()) expected.push_back(c);  // finish barrier
  // Both countdowns fell to 0 by the own updates: no waiting polls; the collection follows.
  std::vector<std::string> got = rig.protocol_calls();
  ASSERT_GE(got.size(), expected.size());
  got.resize(expected.size());
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(rig.st.holds_lock);

  const SyncHeader h = header_of(rig.fake);
  EXPECT_EQ(h.present_flag, 1);
  EXPECT_EQ(h.go_flag, 0);
  EXPECT_EQ(h.start_countdown, 0);
  EXPECT_EQ(h.finish_countdown, 0);
  EXPECT_EQ(rig.count("sleep 2000"), 0);  // one station: no warm-up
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
    rig.st.params = TestParameters{12, c.start, c.stop, c.step};
    PeerCoordinator peer{rig.fake, std::vector<uint16_t>(c.sizes.size(), 12)};
    std::vector<std::string> measured;  // the size line standing when each warm-up pauses
    std::vector<std::string> expected;
    for (int size : c.sizes) expected.push_back(cformat("  %4lu bytes.", size + 0ul));
    rig.env.on_sleep = [&] {
      if (rig.env.last_sleep_ms == 2000) measured.push_back(rig.screen.row_trimmed(23));
      peer.step();
    };
    rig.fake.record_transfers = false;
    ASSERT_EQ(run_test_passes(rig.st), std::nullopt) << c.stop << "/" << c.step;
    for (std::string& line : measured) line = line.substr(0, line.find('.') + 1);
    EXPECT_EQ(measured, expected) << c.stop << "/" << c.step;
  }
}

// The other stations of a joining station's test are through each barrier before it: every
// go signal comes with both countdowns at 1, so the joining station's own updates end them.
void others_ahead(PassRig& rig, size_t passes, uint16_t station_count) {
  rig.env.on_sleep = [&rig, passes, station_count, given = size_t{0}]() mutable {
    SyncHeader h = header_of(rig.fake);
    if (h.go_flag != 0 || h.finish_countdown != 0 || given == passes) return;
    h.go_flag = 1;
    h.start_countdown = 1;
    h.finish_countdown = 1;
    h.station_count = station_count;
    ++given;
    put_header(rig.fake, h);
  };
}

TEST(PassesTest, TheTableScrollsUnderFixedHeadings) {
  PassRig rig(Role::kJoining, 2, 3);
  rig.st.params = TestParameters{12, 1, 20, 1};  // 20 passes: sizes 20 down to 1
  others_ahead(rig, 20, 3);
  rig.fake.record_transfers = false;
  ASSERT_EQ(run_test_passes(rig.st), std::nullopt);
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
  rig.st.params = TestParameters{12, 100, 300, 100};  // passes of 300, 200, 100 bytes
  PeerCoordinator peer{rig.fake, {20, 13, 40}};
  std::vector<uint16_t> measured_with;
  rig.env.on_sleep = [&] {
    if (rig.env.last_sleep_ms == 2000) measured_with.push_back(rig.st.params.test_seconds);
    peer.step();
  };
  rig.fake.advance_per_read_ms = 100;
  ASSERT_EQ(run_test_passes(rig.st), std::nullopt);
  EXPECT_EQ(measured_with, (std::vector<uint16_t>{20, 13, 40}));
  EXPECT_NEAR(static_cast<double>(rig.st.elapsed_hundredths), 4000.0, 30.0);
  // Slot of index 1 at 28, its spare bytes at 24 + 4 x 2 + 2 x 1 = 34, every pass.
  EXPECT_EQ(rig.count("write TALVORIX.SYN 4@28"), 3);
  EXPECT_EQ(rig.count("write TALVORIX.SYN 2@34"), 3);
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
    SyncHeader h = header_of(rig.fake);
    h.go_flag = 1;
    h.test_seconds = c.test_seconds;
    h.station_count = c.station_count;
    put_header(rig.fake, h);
    const Outcome end = run_test_passes(rig.st);
    ASSERT_TRUE(end.has_value()) << c.message;
    EXPECT_EQ(end->exit_code, kExitFailure);
    EXPECT_TRUE(rig.screen_shows(c.message)) << rig.screen.dump();
    EXPECT_TRUE(rig.fake.calls_starting("write").empty()) << c.message;
    EXPECT_TRUE(rig.fake.calls_starting("mkdir").empty()) << c.message;
  }
}

TEST(PassesTest, ResultsBeyondFourBytesReachTheSlotWhole) {
  for (const bool fast : {false, true}) {
    PassRig rig(Role::kCoordinator, 0, 1);
    if (fast) {
      rig.st.params = TestParameters{1, 65535, 65535, 1};  // a 1 s window of 65535 bytes
      rig.st.transfer_buffer = rig.fake.allocate(65535);
      rig.env.instant_test_reads = true;
      // About 1000 reads per simulated millisecond: some 64 GB/s.
      rig.fake.advance_per_read_ms = 0;
      rig.fake.on_clock_read = [n = 0](platform::FakeEnv& e) mutable {
        if (++n % 2000 == 0) e.advance_ms(1);
      };
    }
    rig.fake.record_transfers = false;
    ASSERT_EQ(run_test_passes(rig.st), std::nullopt);
    const std::vector<uint8_t> file = *rig.fake.file("TALVORIX.SYN");
    std::array<uint8_t, 4> slot;
    std::array<uint8_t, 2> spare;
    std::copy_n(file.begin() + 24, 4, slot.begin());
    std::copy_n(file.begin() + 28, 2, spare.begin());
    EXPECT_EQ(join_result(slot, spare), rig.st.station_result) << fast;
    if (fast) {
      EXPECT_GT(rig.st.station_result, int64_t{1} << 32);
      EXPECT_NE(spare, (std::array<uint8_t, 2>{0, 0}));
    } else {
      EXPECT_LT(rig.st.station_result, int64_t{1} << 31);
      EXPECT_EQ(spare, (std::array<uint8_t, 2>{0, 0}));  // the classic slot alone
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
  };
  auto go_given = [](PassRig& rig) {
    SyncHeader h = header_of(rig.fake);
    h.go_flag = 1;
    h.start_countdown = 2;
    h.finish_countdown = 2;
    put_header(rig.fake, h);
  };
  auto lock_appears_in_measurement = [](PassRig& rig) {
    rig.fake.on_clock_read = [](platform::FakeEnv& env) {
      if (!env.dir_exists("TALVORIX.$$$")) env.plant_dir("TALVORIX.$$$");
    };
  };
  const Case cases[] = {
      {"go signal write", Role::kCoordinator, 1,
       [](PassRig& rig) { rig.fake.fail("write TALVORIX.SYN 24@0", EIO); },
       "TALVORIX.SYN  Write err 0,5\n", false, true, "write TALVORIX.SYN 24@0", 1},
      {"joining station's go wait", Role::kJoining, 2, [](PassRig&) {},
       "\nTimed out waiting for other stations to start.", false, false, "read TALVORIX.SYN 24@0",
       12000},
      {"start barrier lock", Role::kCoordinator, 1,
       [](PassRig& rig) { rig.fake.plant_dir("TALVORIX.$$$"); },
       "\nTimed out trying to update sync file. -2", true, false, "mkdir TALVORIX.$$$", 320},
      {"start barrier header read", Role::kCoordinator, 1,
       [](PassRig& rig) { rig.env.full_header_reads = 0; },
       "\nTimed out trying to update sync file. -1", true, false, "read TALVORIX.SYN 2@0", 320},
      {"start barrier header write", Role::kJoining, 2,
       [go_given](PassRig& rig) {
         go_given(rig);
         rig.fake.fail("write TALVORIX.SYN 24@0", EIO);
       },
       "TALVORIX.SYN  Write err during semaphored 0,5\n", false, true, "write TALVORIX.SYN 24@0",
       1},
      {"start barrier wait", Role::kJoining, 2, go_given,
       "\nTimed out waiting for other stations to start.", false, false, "read TALVORIX.SYN 24@0",
       1 + 1 + 3000},
      {"finish barrier lock", Role::kCoordinator, 1, lock_appears_in_measurement,
       "\nTimed out trying to update sync file. 1", true, false, "mkdir TALVORIX.$$$", 1 + 320},
      {"finish barrier header read", Role::kCoordinator, 1,
       [](PassRig& rig) { rig.env.full_header_reads = 1; },
       "\nTimed out trying to update sync file. 2", true, false, "read TALVORIX.SYN 2@0", 320},
      {"finish barrier header write", Role::kCoordinator, 1,
       [](PassRig& rig) {
         rig.fake.on_clock_read = [](platform::FakeEnv& env) {
           env.on_clock_read = nullptr;
           env.fail("write TALVORIX.SYN 24@0", EIO);
         };
       },
       "TALVORIX.SYN  Write err during semaphored 0,5\n", false, true, "write TALVORIX.SYN 24@0",
       3},
      {"coordinator's finish wait", Role::kCoordinator, 2,
       [](PassRig& rig) {
         // The other station passes the start barrier, then is never heard of again.
         rig.env.on_sleep = [&rig] {
           SyncHeader h = header_of(rig.fake);
           if (h.go_flag == 1 && h.start_countdown == 1) {
             h.start_countdown = 0;
             put_header(rig.fake, h);
           }
         };
       },
       "\nTimed out waiting for other stations to finish.", false, false, "read TALVORIX.SYN 24@0",
       1 + 2 + 1 + 3000},
  };
  for (const Case& c : cases) {
    PassRig rig(c.role, c.role == Role::kCoordinator ? 0 : 1, c.station_count);
    c.arrange(rig);
    const Outcome end = run_test_passes(rig.st);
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
      EXPECT_FALSE(rig.fake.dir_exists("TALVORIX.$$$")) << c.name;
    }
    EXPECT_EQ(!calls.empty() && calls.back() == "close TALVORIX.SYN", c.sync_closed) << c.name;
    EXPECT_EQ(rig.count(c.counted_call), c.expected_count) << c.name;
    if (c.sync_closed && c.role == Role::kJoining &&
        std::string(c.name).find("write") != std::string::npos) {
      EXPECT_TRUE(rig.fake.dir_exists("TALVORIX.$$$")) << c.name << ": the lock stays";
    }
  }
}

}  // namespace
}  // namespace station
