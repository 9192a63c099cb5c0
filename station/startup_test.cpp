// Tests of start-up: the number conversion and the parameter checks as tables, and whole
// start-ups of coordinators and joining stations on the in-memory Env.
#include "station/startup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "station/claims.h"
#include "station/file_barrier.h"
#include "station/guard.h"
#include "station/names.h"
#include "station/parameters.h"
#include "station/station_testing.h"
#include "station/sync.h"
#include "station/text.h"

namespace station {
namespace {

using platform::FakeEnv;

// The rig's hooks, and more of them: a test acts as the other machines between two calls.
class Hooked : public HookedEnv {
 public:
  using HookedEnv::HookedEnv;
  // Runs before the directory is made, so whatever it changes has happened by the time that try
  // succeeds or fails.
  std::function<void(int)> on_mkdir;  // with the number of the try, from 1
  // A result other than 0 is returned as the open's error and the in-memory Env never sees the
  // call; 0 lets the open go ahead.
  std::function<platform::Rc(const std::string&, platform::FileHandle*)> on_open;
  // Returning true replaces the write: nothing is stored, and the caller gets the hook's count and
  // code. Returning false passes the write on unchanged.
  std::function<bool(uint32_t count, uint32_t* moved, platform::Rc* rc)> on_write;

  platform::Rc make_dir(const std::string& n) override {
    // The tries are counted only while a hook is set. A test that wants try 1 to be the first lock
    // must set the hook before start_up.
    if (on_mkdir) on_mkdir(++mkdirs);
    return target_.make_dir(n);
  }
  platform::Rc open(const std::string& n, platform::OpenFlags f, uint32_t s,
                    const platform::OpenOptions& o, platform::FileHandle* out) override {
    if (on_open) {
      if (platform::Rc rc = on_open(n, out)) return rc;
    }
    return target_.open(n, f, s, o, out);
  }
  platform::Rc write(platform::FileHandle f, const void* b, uint32_t c, uint32_t* t) override {
    // Starts at 0, so a hook that sets just the moved count reports a short write that claims
    // success.
    platform::Rc rc = 0;
    if (on_write && on_write(c, t, &rc)) return rc;
    return target_.write(f, b, c, t);
  }
  int mkdirs = 0;
};

// One station on its own in-memory directory, with helpers that play the other machines.
struct Rig : BasicRig<Hooked> {
  // Another machine's coordinator: its own handle on the sync file, its header and its locks.
  void plant_coordinator(const SyncHeader& header, bool registration_open) {
    // The header goes first because it creates the file that the two locks are then placed on. The
    // guard byte says that a coordinator is alive, the registration byte that it still takes
    // stations; a run with its passes under way holds the guard alone.
    plant_header(env, header);
    ASSERT_EQ(env.plant_foreign_lock(kSyncFileName, kGuardOffset, 1), 0);
    if (registration_open) {
      ASSERT_EQ(env.plant_foreign_lock(kSyncFileName, kRegistrationOffset, 1), 0);
    }
  }
  // Its heartbeat: the presence word becomes 1 during every probe's pause.
  void heartbeat_during_probe() {
    // Takes the one sleep hook, so a test that also needs other pauses must set its own hook
    // afterwards and write the presence word there itself.
    hooks.on_sleep = [this](uint32_t ms) {
      if (ms == kProbePauseMs) set_file_bytes(0, {1, 0});
    };
  }
  // Overwrites bytes in place and leaves the rest of the file as it was. Words are stored low byte
  // first, so {1, 0} at 0 is presence 1 and {2, 0} at 22 is a station count of 2. The handle is
  // closed again, which keeps the tests' count of open handles true.
  void set_file_bytes(size_t at, std::vector<uint8_t> bytes) {
    platform::FileHandle h = platform::kNoFile;
    env.open(kSyncFileName, platform::OpenFlags::kOpenExisting, 0, {}, &h);
    uint32_t n = 0;
    env.write_at(h, bytes.data(), static_cast<uint32_t>(bytes.size()), at, &n);
    env.close(h);
  }
  // The guard as a station started now would see it.
  GuardState guard_seen_by_newcomer() {
    // A second station with a handle of its own, so that the locks held by the station under test
    // show up as another's. It only opens the file and reads the guard; start_up is not run for
    // it.
    Station other(env, screen, keys);
    env.open(kSyncFileName, platform::OpenFlags::kOpenExisting, 0, {}, &other.sync_file);
    GuardState g = read_guard(other);
    env.close(other.sync_file);
    return g;
  }
  bool called(const std::string& prefix) { return !env.calls_starting(prefix).empty(); }
  // Gives the position of the first call with this prefix, for checks of order. Without a match it
  // gives the number of calls, which sorts after every real position, so "a before b" fails when a
  // is missing but holds when only b is.
  size_t first_call(const std::string& prefix) {
    for (size_t i = 0; i < env.calls.size(); ++i) {
      if (env.calls[i].rfind(prefix, 0) == 0) return i;
    }
    return env.calls.size();
  }
};

// Each test gets a fresh rig, so no file, lock or queued key passes from one test to the next.
class StartupTest : public ::testing::Test, public Rig {};

// Follows one coordinator from an empty directory to the end of start_up. An empty Outcome means
// the station goes on to the test; a filled one carries the exit code of a station that stops.
TEST_F(StartupTest, CoordinatorPublishesDrawsCreatesTheTestFileAndKeepsTheLock) {
  st.arguments = {"lab", "12", "1", "2048"};
  keys.push("k");  // pressed before the wait: checked before the first poll
  ASSERT_EQ(start_up(st), std::nullopt);

  EXPECT_EQ(st.role, Role::kCoordinator);
  EXPECT_EQ(st.graph_name, "LAB");
  EXPECT_EQ(graph_file_name(st.graph_name), "LAB.OUT");
  EXPECT_EQ(report_file_name(st.graph_name), "LAB.TXT");
  // The published sizes come from the arguments: 1 to 2048 is a range of 2048, and 2048 / 128
  // gives the default step of 16.
  SyncHeader expected = published_header(1);
  expected.stop_size = 2048;
  expected.step_size = 16;
  SyncBytes want = encode(expected);
  EXPECT_EQ(*env.file(kSyncFileName), std::vector<uint8_t>(want.begin(), want.end()));

  std::vector<uint8_t> pattern(2048);
  fill_test_pattern(pattern);
  EXPECT_EQ(*env.file(kTestFileName), pattern);

  EXPECT_EQ(screen.row_text(1).substr(22, 37), "TALVORIX   Version 1.61   Station # 1");
  // 22 columns of margin and 37 of title: nothing may follow the title on its row.
  EXPECT_EQ(screen.row_trimmed(1).size(), 22u + 37u);
  EXPECT_EQ(screen.row_trimmed(2), "") << "the key clears the waiting text";
  // Blank text alone would not show this: the cell must have its normal attribute back as well.
  EXPECT_EQ(screen.cell(2, 10).attr, platform::kAttrNormal);
  EXPECT_EQ(keys.reads, 1);
  EXPECT_EQ(env.count_calls("sleep 111"), 1) << "no poll, then one read fixing the count";

  // start_up returns with the lock still held, so the count of stations stays fixed until the code
  // that runs next gives the lock back.
  EXPECT_TRUE(st.holds_lock);
  EXPECT_TRUE(env.dir_exists(kLockDirName));
  EXPECT_EQ(st.stations_in_test, 1);
  // After the start key the registration byte is free and the guard byte still held, which a
  // newcomer reads as a live run that takes no stations.
  GuardState g = guard_seen_by_newcomer();
  EXPECT_TRUE(g.coordinator_alive);
  EXPECT_FALSE(g.registration_open);
  // Probe, stale lock removed, presence 1, lock, header: the lock is free before it is taken.
  EXPECT_LT(first_call("locked?"), first_call("write"));
  // The lock directory may be removed only after the probe's pause has passed without a sign of
  // another coordinator. Removed earlier, it could be the lock of a live run.
  EXPECT_LT(first_call("sleep 800"), first_call("rmdir"));
  EXPECT_LT(first_call("rmdir"), first_call("mkdir"));
  // One buffer, sized by the end size of 2048 and not by the default of 4096.
  EXPECT_EQ(env.calls_starting("allocate"), std::vector<std::string>{"allocate 2048"});
  EXPECT_EQ(env.calls_starting("open TALVORIX.DAT"),
            std::vector<std::string>{"open TALVORIX.DAT open-or-create 2048"});
  EXPECT_EQ(env.calls_starting("open TALVORIX.SYN").front(),
            "open TALVORIX.SYN open-or-create 0 fresh")
      << "every poll must see the server's current header";
}

TEST_F(StartupTest, StaleLockIsClearedByTheNextCoordinator) {
  // The presence word already reads 1 with no coordinator behind it. The newcomer must not take
  // that for a heartbeat, which is why its probe writes the word first and looks again after the
  // pause.
  env.plant_file(kSyncFileName, {1, 0});  // left by a usage exit
  env.plant_dir(kLockDirName);
  st.arguments = {"g"};
  keys.push("k");
  ASSERT_EQ(start_up(st), std::nullopt);
  EXPECT_EQ(st.role, Role::kCoordinator);
  // One lock is for publishing the header, the other for fixing the stations after the key. A
  // stale directory left in place would add tries, because each failed mkdir is repeated.
  EXPECT_EQ(env.count_calls("mkdir TALVORIX.$$$"), 2) << "each lock taken at the first try";
}

// A stale lock that this user may not remove (another user's, in a directory with the sticky
// bit) would make every run's lock wait time out: the new coordinator says so at once, with the
// remedy, after a few tries (Windows refuses for a moment while a directory is deleted).
TEST_F(StartupTest, ForeignStaleLockIsNamedAtOnce) {
  env.plant_file(kSyncFileName, {1, 0});
  env.plant_dir(kLockDirName);
  env.fail("rmdir TALVORIX.$$$", platform::kRcNotPermitted, 1000);
  st.arguments = {"g"};
  Outcome end = start_up(st);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exit_code, kExitFailure);
  EXPECT_EQ(end->message, cformat(kLockDirForeign, platform::kRcNotPermitted));
  EXPECT_EQ(env.count_calls("rmdir TALVORIX.$$$"), static_cast<int>(kReleaseTries));
  EXPECT_FALSE(called("mkdir")) << "no lock wait that could only time out";
}

// Without arguments the station ends after it has become coordinator and taken the lock, but
// before it writes a header. The sync file therefore holds just the two bytes of the presence
// word, and the next coordinator clears the directory left behind.
TEST_F(StartupTest, UsageExitLeavesTheLockAndThePresenceWord) {
  Outcome end = start_up(st);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exit_code, kExitUsage);
  EXPECT_EQ(keys.reads, 0);
  EXPECT_TRUE(env.dir_exists(kLockDirName));
  EXPECT_EQ(*env.file(kSyncFileName), (std::vector<uint8_t>{1, 0}));
  EXPECT_EQ(env.open_handle_count(), 0) << "sync file closed";
  EXPECT_EQ(screen.row_trimmed(24),
            " <step size  (stop-start+1)/512 to (stop-start+1)> default = (stop-start+1)/128");
  EXPECT_EQ(screen.row_trimmed(16), "TALVORIX version 1.61.");
  EXPECT_EQ(screen.row_trimmed(17), "Syntax is:");
}

TEST_F(StartupTest, EachCorrectionPairWaitsForItsOwnKey) {
  // 5 seconds is corrected to 12 and start size 0 to 1. Each pair uses up one key, "a" and then
  // "b", which leaves "k" to start the test.
  st.arguments = {"g", "5", "0"};
  keys.push("abk");
  ASSERT_EQ(start_up(st), std::nullopt);
  EXPECT_EQ(keys.reads, 3) << "two corrections, then the start key";
  EXPECT_EQ(st.params.test_seconds, 12);
  EXPECT_EQ(st.params.start_size, 1);
}

TEST_F(StartupTest, StartWaitCountsAndStartsByItselfWithStations) {
  st.arguments = {"g"};
  st.options.auto_start_stations = 3;
  int polls = 0;
  hooks.on_sleep = [&](uint32_t ms) {
    if (ms != kPollPauseMs) return;
    ++polls;
    if (polls == 4) set_file_bytes(22, {2, 0});
    if (polls == 9) set_file_bytes(22, {3, 0});
  };
  ASSERT_EQ(start_up(st), std::nullopt);
  // The third station shows up in the file after the 9th poll; the 10th poll sees it and
  // starts; the 11th read fixes the count under the lock. Then the barrier's look for the
  // stations' marks, which these stations (the test's, like 1.61 ones) never write: a pause
  // between each two of its looks.
  EXPECT_EQ(polls, 11 + static_cast<int>(kMarkLooks) - 1);
  EXPECT_EQ(keys.reads, 0) << "started as if by a key, but none is read";
  EXPECT_EQ(screen.row_trimmed(3), "  Stations in test: 3");
  EXPECT_EQ(screen.row_trimmed(2), "");
  EXPECT_EQ(st.stations_in_test, 3);
}

TEST_F(StartupTest, RegistrationBetweenTheLastPollAndTheKeyIsCounted) {
  st.arguments = {"g"};
  keys.push("k");
  // Try 1 is the lock for the header and try 2 the lock after the start key. The count has to be
  // read again under that second lock; the value from before the key would still be 1.
  hooks.on_mkdir = [&](int n) {
    if (n == 2) set_file_bytes(22, {2, 0});  // a joiner registered just before the key's lock
  };
  ASSERT_EQ(start_up(st), std::nullopt);
  EXPECT_EQ(st.stations_in_test, 2);
}

TEST_F(StartupTest, CountNoCoordinatorWritesIsRefusedAfterTheKey) {
  st.arguments = {"g"};
  keys.push("k");
  screen.set_cursor(24, 0);
  hooks.on_mkdir = [&](int n) {
    // Low and high byte 0xFF make a count of 65535. It is refused at the read under the lock, and
    // the lock must be given back on that way out too.
    if (n == 2) set_file_bytes(22, {0xFF, 0xFF});
  };
  Outcome end = start_up(st);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exit_code, kExitFailure);
  EXPECT_EQ(screen.row_trimmed(24),
            "TALVORIX.SYN holds a station count no coordinator writes: 65535.");
  EXPECT_FALSE(env.dir_exists(kLockDirName));
  EXPECT_FALSE(st.holds_lock);
}

TEST_F(StartupTest, StartWaitTimesOutAfter12000Polls) {
  st.arguments = {"g"};
  env.record_transfers = false;
  // No key is queued and no station comes, so all polls run: 12000 pauses of 111 ms, about 22
  // minutes on a real clock.
  Outcome end = start_up(st);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exit_code, kExitFailure);
  EXPECT_EQ(env.count_calls("sleep 111"), 12000);
  EXPECT_EQ(screen.row_trimmed(24), "Timed out waiting for other stations.");
  // The one read is the pause of the failure exit, which lets the user see the message; a usage
  // exit reads no key.
  EXPECT_EQ(keys.reads, 1);
}

TEST_F(StartupTest, HeartbeatFailureEndsTheStartWait) {
  st.arguments = {"g"};
  int two_byte_writes = 0;
  hooks.on_write = [&](uint32_t count, uint32_t* moved, platform::Rc* rc) {
    // The size test comes first, so the 24-byte header write does not advance the counter. The
    // fourth two-byte write is the second heartbeat, sent while the station waits for the start
    // key.
    if (count != 2 || ++two_byte_writes < 4) return false;  // probe, presence 1, 1st heartbeat
    *moved = 0;
    *rc = EIO;
    return true;
  };
  Outcome end = start_up(st);
  ASSERT_TRUE(end);
  // The two numbers are the bytes moved, 0, and the error code, 5 for EIO.
  EXPECT_EQ(screen.row_trimmed(23), "TALVORIX.SYN Write err 0,5");
  EXPECT_EQ(env.open_handle_count(), 0);
}

// Each case breaks one step of a coordinator's start and checks the message, the exit code and
// what is left in the directory.
TEST_F(StartupTest, CoordinatorFailures) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    std::string message;  // the last printed line
    bool lock_dir_after;
  };
  // The lock directory survives only a failed header write. In the lock wait all 320 tries to make
  // it fail, so there is none to leave, and the failures after the header come when the lock has
  // been given back.
  const Case cases[] = {
      {"sync file open", [](Rig& t) { t.env.fail("open TALVORIX.SYN", EACCES); },
       "TALVORIX.SYN  Fail during open for write, 13.", false},
      {"lock wait", [](Rig& t) { t.env.fail("mkdir", EEXIST, 320); },
       "Timed out trying to update sync file. 1", false},
      {"header publish", [](Rig& t) { t.env.fail("write TALVORIX.SYN 24@0", ENOSPC); },
       "TALVORIX.SYN Write err 0,28", true},
      {"allocation", [](Rig& t) { t.env.allocation_fails = true; },
       "Not enough memory to allocate 4096 bytes!", false},
      {"test file open", [](Rig& t) { t.env.fail("open TALVORIX.DAT", EACCES); },
       "TALVORIX.DAT  Fail during open for write, 13.", false},
      {"test file write", [](Rig& t) { t.env.fail("write TALVORIX.DAT", EIO); },
       "TALVORIX.DAT  Fail writing record, 5.", false},
      {"short test file write",
       [](Rig& t) {
         t.hooks.on_write = [](uint32_t count, uint32_t* moved, platform::Rc* rc) {
           // 4096 bytes is the size of the test file's record here, so the header and heartbeat
           // writes pass through untouched.
           if (count != 4096) return false;
           *moved = 100;  // a full drive: a write takes what there is room for
           *rc = 0;
           return true;
         };
       },
       cformat("TALVORIX.DAT  Fail writing record, %d.", platform::kRcNoSpace), false},
  };
  for (const Case& c : cases) {
    // A rig per case, since a planted failure or a leftover file would change the result of the
    // next one.
    Rig local;
    local.st.arguments = {"g"};
    local.st.screen.set_cursor(24, 0);
    c.arrange(local);
    local.keys.push("k");
    Outcome end = start_up(local.st);
    ASSERT_TRUE(end) << c.name;
    EXPECT_EQ(end->exit_code, kExitFailure) << c.name;
    std::string last = local.screen.row_trimmed(24);
    // The last message is taken from row 24, or from row 23 when the bottom row is blank.
    if (last.empty()) last = local.screen.row_trimmed(23);
    EXPECT_EQ(last, c.message) << c.name;
    // The single key goes to the pause of the failure exit, so each of these failures comes before
    // the start key is read.
    EXPECT_EQ(local.keys.reads, 1) << c.name;
    EXPECT_EQ(local.env.dir_exists(kLockDirName), c.lock_dir_after) << c.name;
    // For the two failing writes the file had already been created, so the station has to delete
    // it again.
    EXPECT_FALSE(local.env.file_exists(kTestFileName)) << c.name << ": no test file is left";
  }
}

TEST_F(StartupTest, TestFileInUseIsTakenAsItIs) {
  st.arguments = {"g"};
  keys.push("k");
  // A sharing violation on the test file means that another program has it open. That is no
  // failure here: the station goes on without writing the pattern. Other files open as usual.
  hooks.on_open = [](const std::string& name, platform::FileHandle*) {
    return name == kTestFileName ? platform::kSharingViolation : 0;
  };
  ASSERT_EQ(start_up(st), std::nullopt);
  EXPECT_FALSE(called("write TALVORIX.DAT"));
}

// The file is opened without being cut, so a longer one keeps its size: the first 2048 bytes
// become the pattern and the length stays 5000.
TEST_F(StartupTest, LongerTestFileKeepsItsExtraLength) {
  env.plant_file(kTestFileName, std::vector<uint8_t>(5000, 0));
  st.arguments = {"g", "12", "1", "2048"};
  keys.push("k");
  ASSERT_EQ(start_up(st), std::nullopt);
  auto bytes = *env.file(kTestFileName);
  ASSERT_EQ(bytes.size(), 5000u);
  std::vector<uint8_t> pattern(2048);
  fill_test_pattern(pattern);
  EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), bytes.begin()));
}

TEST_F(StartupTest, JoiningStationRegistersWithTheNextNumber) {
  plant_coordinator(published_header(2), true);
  heartbeat_during_probe();
  // As a coordinator's arguments, 5 and 0 would bring two corrections and two key reads. No key
  // read below shows that the checks were skipped.
  st.arguments = {"ignored", "5", "0"};  // a joining station never looks at them
  ASSERT_EQ(start_up(st), std::nullopt);
  EXPECT_EQ(st.role, Role::kJoining);
  // The index counts from 0 and is the count found in the header: with 2 stations registered the
  // newcomer gets index 2, is shown as station 3 and writes back a count of 3.
  EXPECT_EQ(st.station_index, 2);
  EXPECT_EQ(keys.reads, 0);
  EXPECT_EQ(st.params.stop_size, 4096);
  EXPECT_EQ(st.params.step_size, 32);
  SyncHeader after = file_header(env);
  EXPECT_EQ(after.station_count, 3);
  // A registration writes the whole 24-byte header back, presence word included, so it must not
  // bring back the value that the probe left there.
  EXPECT_EQ(after.present_flag, 1);
  EXPECT_EQ(screen.row_text(1).substr(22, 37), "TALVORIX   Version 1.61   Station # 3");
  // Unlike the coordinator, a joining station gives the lock back before start_up returns, or
  // neither the next station nor the start key could get it.
  EXPECT_FALSE(env.dir_exists(kLockDirName));
  EXPECT_FALSE(env.file_exists(kTestFileName));
  EXPECT_EQ(env.calls_starting("allocate"), std::vector<std::string>{"allocate 4096"});
}

// A header is accepted only with 1 <= start <= stop <= 65535, a step from 1 to the range, and a
// believable station count. Each row breaks one of these; a step of 5000, for instance, exceeds
// the range of 4096.
TEST_F(StartupTest, JoiningStationRefusesHeaderValuesNoCoordinatorWrites) {
  struct Case {
    const char* name;
    int32_t start, stop, step;
    uint16_t count;
  };
  const Case cases[] = {
      {"stop 0", 1, 0, 1, 1},
      {"negative stop", 1, -4096, 1, 1},
      {"stop above 65535", 1, 70000, 32, 1},
      {"step 0", 1, 4096, 0, 1},
      {"negative step", 1, 4096, -1, 1},
      {"step above the range", 1, 4096, 5000, 1},
      {"start above stop", 300, 200, 1, 1},
      {"count 65535", 1, 4096, 32, 65535},
      {"count 0", 1, 4096, 32, 0},
  };
  for (const Case& c : cases) {
    Rig t;
    SyncHeader h = published_header(c.count);
    h.start_size = c.start;
    h.stop_size = c.stop;
    h.step_size = c.step;
    t.plant_coordinator(h, true);
    t.heartbeat_during_probe();
    t.screen.set_cursor(24, 0);
    Outcome end = start_up(t.st);
    ASSERT_TRUE(end) << c.name;
    EXPECT_EQ(end->exit_code, kExitFailure) << c.name;
    // The message fills the two bottom rows; its first character is dropped before the comparison.
    EXPECT_EQ(t.screen.row_trimmed(23) + "\n" + t.screen.row_trimmed(24),
              bad_header_message(h).substr(1))
        << c.name;
    SyncHeader after = file_header(t.env);
    after.present_flag = h.present_flag;  // the probe wrote the word, nothing else did
    EXPECT_EQ(encode(after), encode(h)) << c.name;
    EXPECT_FALSE(t.env.dir_exists(kLockDirName)) << c.name << ": lock released";
    // The end size sets the size of the buffer, so a bad one has to be refused before anything is
    // allocated.
    EXPECT_FALSE(t.called("allocate")) << c.name;
    EXPECT_EQ(t.keys.reads, 1) << c.name;
  }
}

// The guard is read before the probe, so a closed run is refused without even the probe's two-byte
// write. The lock directory stays because it belongs to a station of that run.
TEST_F(StartupTest, LiveRunThatTakesNoStationsIsLeftUntouched) {
  plant_coordinator(published_header(2), false);  // passes running: registration closed
  env.plant_dir(kLockDirName);                    // held by a station of that run
  auto before = *env.file(kSyncFileName);
  Outcome end = start_up(st);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exit_code, kExitFailure);
  EXPECT_EQ(screen.row_trimmed(24), std::string(kRunNotJoinable.substr(1)));
  EXPECT_EQ(*env.file(kSyncFileName), before);
  EXPECT_FALSE(called("write"));
  EXPECT_FALSE(called("rmdir"));
  EXPECT_TRUE(env.dir_exists(kLockDirName));
}

TEST_F(StartupTest, SilentLiveCoordinatorIsNotReplaced) {
  // Registration closed and no heartbeat: the run is left alone.
  plant_coordinator(published_header(1), false);
  env.plant_dir(kLockDirName);
  Outcome end = start_up(st);
  ASSERT_TRUE(end);
  EXPECT_EQ(screen.row_trimmed(24), std::string(kRunNotJoinable.substr(1)));
  EXPECT_FALSE(called("rmdir"));
  EXPECT_TRUE(env.dir_exists(kLockDirName));
  EXPECT_FALSE(called("write TALVORIX.SYN"));
}

TEST_F(StartupTest, ProbeOverwrittenByAnotherNewcomerStillJoins) {
  // Registration open, but the presence word reads 0: another station's probe wrote it over the
  // heartbeat. The coordinator's locks say it takes stations, so this one registers.
  plant_coordinator(published_header(2), true);
  ASSERT_EQ(start_up(st), std::nullopt);
  EXPECT_EQ(st.role, Role::kJoining);
  EXPECT_EQ(st.station_index, 2);
  EXPECT_EQ(file_header(env).station_count, 3);
  EXPECT_FALSE(env.dir_exists(kLockDirName));
}

// --join never makes a coordinator: it joins one that takes stations, and where none does it says
// so within 5 s of its clock and ends with exit 3, no lock or header written (in a directory
// without a sync file nothing at all).
TEST(JoinOption, JoinsAWaitingCoordinatorOrSaysThereIsNone) {
  enum class End { kJoins, kNone };
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    End end;
  };
  const Case cases[] = {
      {"no sync file: the wrong directory", [](Rig&) {}, End::kNone},
      {"a sync file nobody heartbeats", [](Rig& r) { plant_header(r.env, published_header(1)); },
       End::kNone},
      {"a heartbeat",
       [](Rig& r) {
         plant_header(r.env, published_header(1));
         r.heartbeat_during_probe();
       },
       End::kJoins},
      {"a run file in registration that moves",
       [](Rig& r) {
         plant_header(r.env, published_header(1));
         plant_run_file(r.env, run_file_in(RunPhase::kRegistration));
         r.hooks.on_sleep = [&r](uint32_t ms) {
           if (ms == kProbePauseMs) {
             plant_run_file(r.env, run_file_in(RunPhase::kRegistration, 0x1d1d1d1d00000001u, 2));
           }
         };
       },
       End::kJoins},
  };
  for (const Case& c : cases) {
    Rig r;
    r.env.lock_error = ENOLCK;  // no guard: the word and the run file decide
    r.st.options.join = true;
    r.st.directory = "/mnt/lab";
    r.st.arguments = {"g"};
    c.arrange(r);
    const bool had_sync_file = r.env.file_exists(kSyncFileName);
    const int64_t started = r.env.now_ns();
    const Outcome end = start_up(r.st);
    EXPECT_EQ(r.st.role, Role::kJoining) << c.name;
    if (c.end == End::kJoins) {
      EXPECT_EQ(end, std::nullopt) << c.name;
      EXPECT_EQ(file_header(r.env).station_count, 2) << c.name;
      continue;
    }
    ASSERT_TRUE(end) << c.name;
    EXPECT_EQ(end->exit_code, kExitFailure) << c.name;
    EXPECT_EQ(end->message, "\nNo coordinator is waiting in /mnt/lab.") << c.name;
    EXPECT_LE(r.env.now_ns() - started, 6'000'000'000) << c.name;
    EXPECT_EQ(r.env.file_exists(kSyncFileName), had_sync_file) << c.name;
    EXPECT_FALSE(r.called("mkdir")) << c.name;
    EXPECT_FALSE(r.called("write TALVORIX.SYN 24")) << c.name;
    EXPECT_FALSE(r.env.file_exists(kRunFileName)) << c.name;
  }
}

TEST_F(StartupTest, OfTwoOverlappingProbesOnlyOneTakesTheRole) {
  env.plant_file(kSyncFileName, {});
  hooks.on_sleep = [this](uint32_t ms) {
    // The guard is free when the station first looks and taken during its pause, so the guard must
    // be read again after the probe. With no registration byte held, the newcomer can neither take
    // the role nor join.
    if (ms == kProbePauseMs) env.plant_foreign_lock(kSyncFileName, kGuardOffset, 1);
  };
  st.arguments = {"g"};
  Outcome end = start_up(st);
  ASSERT_TRUE(end);
  EXPECT_EQ(screen.row_trimmed(24), std::string(kRunNotJoinable.substr(1)));
  EXPECT_FALSE(called("rmdir"));
  EXPECT_FALSE(called("mkdir"));
}

TEST_F(StartupTest, JoiningStationArrivingAfterTheStartKeyWritesNothing) {
  plant_coordinator(published_header(2), true);
  heartbeat_during_probe();
  // The coordinator fixes the stations in test while this station waits for the lock.
  hooks.on_mkdir = [this](int n) {
    // Runs before the station's first try at the lock. Dropping both locks and taking back the
    // guard alone is what the start key does, so registration has to be checked again once the
    // lock is held.
    if (n != 1) return;
    env.release_foreign_locks();
    env.plant_foreign_lock(kSyncFileName, kGuardOffset, 1);
  };
  auto before = *env.file(kSyncFileName);
  Outcome end = start_up(st);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exit_code, kExitFailure);
  EXPECT_EQ(screen.row_trimmed(24), std::string(kRunNotJoinable.substr(1)));
  // Only the 24-byte header write is ruled out. The two-byte probe was written earlier, while
  // registration was still open.
  EXPECT_FALSE(called("write TALVORIX.SYN 24"));
  EXPECT_FALSE(env.dir_exists(kLockDirName)) << "its own lock given back";
  EXPECT_EQ(file_header(env).station_count, 2);
}

// With ENOLCK the guard tells nothing. A station that sees no heartbeat after its probe becomes
// coordinator, and one that sees presence 1 joins.
TEST_F(StartupTest, WithoutByteRangeLocksTheRolesComeFromTheProbeAlone) {
  env.lock_error = ENOLCK;
  st.arguments = {"g"};
  keys.push("k");
  ASSERT_EQ(start_up(st), std::nullopt);
  EXPECT_EQ(st.role, Role::kCoordinator);

  FakeEnv e2;
  e2.lock_error = ENOLCK;
  Hooked h2(e2);
  platform::ScriptedKeys k2;
  Station joiner(h2, screen, k2);
  plant_header(e2, published_header(1));
  // The heartbeat is written out here because the rig's helper works on the rig's own Env, not on
  // this second one.
  h2.on_sleep = [&](uint32_t ms) {
    if (ms == kProbePauseMs) {
      platform::FileHandle f;
      e2.open(kSyncFileName, platform::OpenFlags::kOpenExisting, 0, {}, &f);
      uint32_t n;
      const uint8_t one[2] = {1, 0};
      e2.write_at(f, one, 2, 0, &n);
      e2.close(f);
    }
  };
  ASSERT_EQ(start_up(joiner), std::nullopt);
  EXPECT_EQ(joiner.station_index, 1);
}

// The count stays at 2 for the whole wait, so the holder is taken for dead and its lock is
// removed. The station still ends without registering; the way is free for the next start.
TEST_F(StartupTest, JoiningLockWaitTimeOutBreaksTheLock) {
  plant_coordinator(published_header(2), true);
  heartbeat_during_probe();
  env.plant_dir(kLockDirName);
  screen.set_cursor(24, 0);
  Outcome end = start_up(st);
  ASSERT_TRUE(end);
  EXPECT_EQ(screen.row_trimmed(24), "Timed out trying to access semaphore. 1");
  EXPECT_FALSE(env.dir_exists(kLockDirName));
  EXPECT_EQ(file_header(env).station_count, 2);
}

// A lock directory that no station can remove stops a registration at its first try, before
// anything is written.
TEST_F(StartupTest, JoiningStationRefusesALockDirectoryThatIsNotEmpty) {
  plant_coordinator(published_header(2), true);
  heartbeat_during_probe();
  env.plant_dir(kLockDirName);
  // A directory that holds a file cannot be removed, so waiting for the lock or breaking it would
  // not help. The single mkdir below shows that the station gives up at once.
  env.plant_file(std::string(kLockDirName) + "/desktop.ini", {});
  screen.set_cursor(24, 0);
  Outcome end = start_up(st);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exit_code, kExitFailure);
  EXPECT_EQ(screen.row_trimmed(24),
            "With no test running here, delete it and what it holds, and start again.");
  EXPECT_EQ(env.count_calls("mkdir TALVORIX.$$$"), 1);
  EXPECT_EQ(file_header(env).station_count, 2);
}

// Registrations piled up on the lock: the holder at the time-out is alive, and breaking its
// lock would let the next waiter take the holder's station number. One registration seen
// during the wait is enough to leave the lock alone.
TEST_F(StartupTest, JoiningLockWaitTimeOutLeavesALockThatChangedHands) {
  plant_coordinator(published_header(2), true);
  env.plant_dir(kLockDirName);
  int lock_pauses = 0;
  // This replaces the rig's heartbeat hook, so the presence word is written here as well; without
  // it the station could not tell a live coordinator by its probe.
  hooks.on_sleep = [this, &lock_pauses](uint32_t ms) {
    if (ms == kProbePauseMs) set_file_bytes(0, {1, 0});
    // At the 200th of 320 pauses the count goes from 2 to 3. The wait still runs to its end, but
    // the station then leaves the directory alone.
    if (ms == kLockPauseMs && ++lock_pauses == 200) {
      put_header(env, published_header(3));  // another station registered meanwhile
    }
  };
  screen.set_cursor(24, 0);
  Outcome end = start_up(st);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exit_code, kExitFailure);
  EXPECT_EQ(lock_pauses, 320);
  EXPECT_EQ(screen.row_trimmed(24), "Timed out trying to access semaphore. 1");
  EXPECT_TRUE(env.dir_exists(kLockDirName)) << "the live holder keeps its lock";
  EXPECT_EQ(file_header(env).station_count, 3) << "nothing written by the timed-out station";
}

// What a newcomer makes of the run file before and after its probe. Each case sets the
// directory up (and plays the other machines at the pauses); the station ends as the
// coordinator, joins, or is refused having written nothing to the sync file.
TEST(NewcomerAndTheRunFile, DecidesBeforeItWritesAnything) {
  enum class End { kCoordinator, kJoins, kRefused };
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    End end;
    int watch_reads;  // pauses of the marker watch
    bool says_stale;
  };
  const RunFile going = run_file_in(RunPhase::kGo);
  const Case cases[] = {
      {"no run file: the 1.61 rules", [](Rig&) {}, End::kCoordinator, 0, false},
      {"an ended run: the 1.61 rules",
       [](Rig& r) { plant_run_file(r.env, run_file_in(RunPhase::kEnded)); }, End::kCoordinator, 0,
       false},
      {"registration standing still, no heartbeat: its coordinator died on the waiting screen; "
       "probed again for the gap and 10 s, then the 1.61 rules",
       [](Rig& r) { plant_run_file(r.env, run_file_in(RunPhase::kRegistration)); },
       End::kCoordinator, 0, true},
      {"registration refreshed while the probe read 0 (another newcomer's probe over the "
       "heartbeat): it joins",
       [](Rig& r) {
         plant_run_file(r.env, run_file_in(RunPhase::kRegistration));
         plant_header(r.env, published_header(1));
         r.hooks.on_sleep = [&r, n = 0](uint32_t ms) mutable {
           if (ms == kProbePauseMs && ++n == 4) {
             plant_run_file(r.env, run_file_in(RunPhase::kRegistration, 0x1d1d1d1d00000001u, 2));
           }
         };
       },
       End::kJoins, 0, false},
      {"a live marker: the run takes no stations",
       [going](Rig& r) {
         plant_run_file(r.env, going);
         r.hooks.on_sleep = [&r, going, n = 0](uint32_t ms) mutable {
           if (ms == 1000 && ++n == 3) {
             plant_run_file(r.env, run_file_in(RunPhase::kMeasuring, going.run, 2));
           }
         };
       },
       End::kRefused, 3, false},
      {"a run whose coordinator's own file says it left (a signal): stale at once",
       [going](Rig& r) {
         plant_run_file(r.env, going);
         StationFile left;
         left.run = going.run;
         left.station = 1;
         left.word = {StationPhase::kMeasuring, 1, 30, Leaving::kInterrupt};
         const std::string text = encode_station_file(left);
         r.env.plant_file(station_file_name(1), std::vector<uint8_t>(text.begin(), text.end()));
       },
       End::kCoordinator, 0, false},
      {"a stale marker: waited out for the gap and 10 s, then ignored",
       [going](Rig& r) { plant_run_file(r.env, going); }, End::kCoordinator, 30, true},
      {"a new registration while it watches: another newcomer took over",
       [going](Rig& r) {
         plant_run_file(r.env, going);
         plant_header(r.env, published_header(1));
         r.hooks.on_sleep = [&r, marker = uint64_t{1}](uint32_t ms) mutable {
           if (ms == 1000) plant_run_file(r.env, run_file_in(RunPhase::kRegistration, 7));
           if (ms == kProbePauseMs) r.set_file_bytes(0, {1, 0});
           // Its coordinator's refresh, which the joining station waits for.
           if (ms == 250) plant_run_file(r.env, run_file_in(RunPhase::kRegistration, 7, ++marker));
         };
       },
       End::kJoins, 1, false},
      {"registration, the start key during the probe",
       [](Rig& r) {
         plant_run_file(r.env, run_file_in(RunPhase::kRegistration));
         r.hooks.on_sleep = [&r](uint32_t ms) {
           if (ms == kProbePauseMs) {
             plant_run_file(r.env, run_file_in(RunPhase::kStarting, 0x1d1d1d1d00000001u, 2));
           }
         };
       },
       End::kRefused, 0, false},
      {"no run file, another newcomer became the coordinator during the probe",
       [](Rig& r) {
         r.hooks.on_sleep = [&r](uint32_t ms) {
           if (ms != kProbePauseMs) return;
           plant_run_file(r.env, run_file_in(RunPhase::kRegistration));
           plant_header(r.env, published_header(1));
         };
       },
       End::kJoins, 0, false},
  };
  for (const Case& c : cases) {
    Rig r;
    r.env.lock_error = ENOLCK;  // the guard cannot tell: the run file alone decides
    c.arrange(r);
    // What it said before the probe; a new coordinator's title clears the screen after it.
    std::string screen;
    r.hooks.on_sleep = [&r, &screen, inner = r.hooks.on_sleep](uint32_t ms) {
      if (ms == kProbePauseMs) screen = screen_text(r.screen);
      if (inner) inner(ms);
    };
    r.st.arguments = {"g"};
    r.keys.push("k");
    const Outcome end = start_up(r.st);
    EXPECT_EQ(r.env.count_calls("sleep 1000"), c.watch_reads) << c.name;
    if (end) screen = screen_text(r.screen);
    EXPECT_EQ(screen.find("has not changed in 30 s") != std::string::npos, c.says_stale)
        << c.name << "\n"
        << screen;
    // Said once: before the watch or refusal that it explains, or else below the title.
    const std::string after = screen_text(r.screen);
    const std::string note = "This drive has no byte-range locks";
    const bool before_probe = c.watch_reads > 0 || c.end == End::kRefused;
    const size_t said = (before_probe ? screen : after).find(note);
    EXPECT_NE(said, std::string::npos) << c.name << "\n" << screen << "\n" << after;
    if (c.watch_reads > 0 && c.end != End::kRefused) {
      EXPECT_EQ(after.find(note), std::string::npos) << c.name << ": said twice";
    }
    if (c.end == End::kRefused) {
      ASSERT_TRUE(end) << c.name;
      EXPECT_EQ(end->exit_code, kExitFailure) << c.name;
      EXPECT_NE(screen.find(kRunNotJoinable.substr(1)), std::string::npos) << c.name;
      EXPECT_TRUE(r.env.calls_starting("write TALVORIX.SYN 24").empty()) << c.name;
      EXPECT_TRUE(r.env.calls_starting("mkdir").empty()) << c.name;
      continue;
    }
    ASSERT_EQ(end, std::nullopt) << c.name << "\n" << screen;

    EXPECT_EQ(r.st.role, c.end == End::kJoins ? Role::kJoining : Role::kCoordinator) << c.name;
    ASSERT_TRUE(r.st.run) << c.name << ": an identity, its own or adopted";
    const std::optional<RunFile> now = read_run_file(r.env);
    ASSERT_TRUE(now) << c.name;
    EXPECT_EQ(now->run, r.st.run->run) << c.name;
    if (c.says_stale) {
      ASSERT_TRUE(r.st.stale_run) << c.name;
      EXPECT_NE(r.st.run->run, r.st.stale_run->run) << c.name << ": a new run, a new identity";
      EXPECT_TRUE(same_write(*r.st.stale_run, going) ||
                  same_write(*r.st.stale_run, run_file_in(RunPhase::kRegistration)))
          << c.name;
    }
  }
}

// The stale-run message ends without a line feed and a correction message starts without one:
// the correction begins a line of its own.
TEST(NewcomerAndTheRunFile, ACorrectionAfterTheStaleRunMessageStartsItsOwnLine) {
  Rig r;
  r.env.lock_error = ENOLCK;
  plant_run_file(r.env, run_file_in(RunPhase::kGo));
  r.st.arguments = {"g", "5"};
  r.keys.push("k");
  r.keys.push("k");
  // The screen before the title clears it: at the open of the new run file's temporary, which
  // follows the corrections.
  bool apart = false;
  std::string shown;
  r.hooks.on_open = [&](const std::string& name, platform::FileHandle*) {
    if (name != "TALVORIX.RU$" || !shown.empty()) return 0;
    shown = r.screen.dump();
    for (int row = 0; row < 25; ++row) {
      if (r.screen.row_trimmed(row).find("Test Time Seconds must be 12 or larger.") == 0) {
        apart = true;
      }
    }
    return 0;
  };
  ASSERT_EQ(start_up(r.st), std::nullopt);
  EXPECT_NE(shown.find("this station goes on."), std::string::npos) << shown;
  EXPECT_TRUE(apart) << shown;
}

// A joining station under the lock: the run file gives the identity, or refuses it before
// the header is written back.
TEST(JoiningStationAndTheRunFile, AdoptsTheIdentityOrWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    std::string refusal;  // empty: it joins
    bool identity;
  };
  // The coordinator's refresh of its run file during the station's watch.
  const auto refreshed = [](Rig& r, RunFile run) {
    plant_run_file(r.env, run);
    r.hooks.on_sleep = [&r, run, inner = r.hooks.on_sleep](uint32_t ms) mutable {
      if (inner) inner(ms);
      if (ms != 250) return;
      ++run.marker;
      plant_run_file(r.env, run);
    };
  };
  const Case cases[] = {
      {"registration with the header's sizes, refreshed",
       [&](Rig& r) { refreshed(r, run_file_in(RunPhase::kRegistration)); }, "", true},
      {"registration standing still: a dead coordinator's file beside a 1.61 coordinator, whose "
       "sizes differ",
       [](Rig& r) {
         RunFile run = run_file_in(RunPhase::kRegistration);
         run.stop_size = 2048;
         run.step_size = 16;
         plant_run_file(r.env, run);
       },
       "", false},
      {"a 1.61 coordinator: no run file", [](Rig&) {}, "", false},
      {"the stale file it waited out",
       [](Rig& r) {
         plant_run_file(r.env, run_file_in(RunPhase::kGo));
         r.st.stale_run = run_file_in(RunPhase::kGo);
       },
       "", false},
      {"the start key while it waited for the lock",
       [](Rig& r) {
         plant_run_file(r.env, run_file_in(RunPhase::kRegistration));
         r.hooks.on_mkdir = [&r](int n) {
           if (n == 1)
             plant_run_file(r.env, run_file_in(RunPhase::kStarting, 0x1d1d1d1d00000001u, 2));
         };
       },
       std::string(kRunNotJoinable.substr(1)), false},
      {"sizes another machine wrote into the header",
       [&](Rig& r) {
         RunFile run = run_file_in(RunPhase::kRegistration);
         run.stop_size = 2048;
         run.step_size = 16;
         refreshed(r, run);
       },
       "TALVORIX.SYN holds sizes 1 to 4096 by 32, but TALVORIX.RUN 1 to 2048 by 16: another "
       "machine has written the sync file, and this station does not join.",
       false},
  };
  for (const Case& c : cases) {
    Rig r;
    r.plant_coordinator(published_header(2), true);
    r.heartbeat_during_probe();
    c.arrange(r);
    const Outcome end = start_up(r.st);
    if (c.refusal.empty()) {
      EXPECT_EQ(r.st.stale_run.has_value(), !c.identity && r.env.file_exists(kRunFileName))
          << c.name;
      ASSERT_EQ(end, std::nullopt) << c.name << "\n" << r.screen.dump();
      EXPECT_EQ(file_header(r.env).station_count, 3) << c.name;
      EXPECT_EQ(r.st.run.has_value(), c.identity) << c.name;
      continue;
    }
    ASSERT_TRUE(end) << c.name;
    EXPECT_EQ(end->exit_code, kExitFailure) << c.name;
    EXPECT_NE(screen_text(r.screen).find(c.refusal), std::string::npos) << c.name << "\n"
                                                                        << r.screen.dump();
    EXPECT_TRUE(r.env.calls_starting("write TALVORIX.SYN 24").empty()) << c.name;
    EXPECT_EQ(file_header(r.env).station_count, 2) << c.name;
    EXPECT_FALSE(r.env.dir_exists(kLockDirName)) << c.name << ": its lock given back";
  }
}

// The coordinator's run file: the identity drawn again while it equals an old file's, written
// before the first header, and the start key's write before the lock that fixes the stations.
TEST(CoordinatorAndTheRunFile, PublishesANewIdentityBeforeItsHeader) {
  Rig r;
  plant_run_file(r.env, run_file_in(RunPhase::kEnded, 42));
  r.env.random_values = {42, 43};
  r.st.arguments = {"g", "12", "1", "2048"};
  r.keys.push("k");
  ASSERT_EQ(start_up(r.st), std::nullopt);
  ASSERT_TRUE(r.st.run);
  EXPECT_EQ(r.st.run->run, 43u);
  const std::optional<RunFile> now = read_run_file(r.env);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->phase, RunPhase::kStarting);
  // Alone, it takes the file barrier, whose choice is written once more under that lock.
  EXPECT_EQ(now->marker, 3u);
  EXPECT_EQ(now->barrier, Barrier::kFiles);
  EXPECT_EQ(now->stop_size, 2048);
  EXPECT_EQ(now->gap_seconds, 85u);
  std::vector<size_t> renames, header_writes, mkdirs;
  for (size_t i = 0; i < r.env.calls.size(); ++i) {
    const std::string& call = r.env.calls[i];
    if (call == "rename TALVORIX.RU$ TALVORIX.RUN") renames.push_back(i);
    if (call == "write TALVORIX.SYN 24@0") header_writes.push_back(i);
    if (call == "mkdir TALVORIX.$$$") mkdirs.push_back(i);
  }
  ASSERT_EQ(renames.size(), 3u);
  ASSERT_EQ(header_writes.size(), 1u);
  ASSERT_EQ(mkdirs.size(), 2u);
  EXPECT_LT(renames[0], header_writes[0]) << "registration, before the first header";
  EXPECT_LT(renames[1], mkdirs[1]) << "starting, before the lock that fixes the stations";
  EXPECT_GT(renames[1], header_writes[0]);
  EXPECT_GT(renames[2], mkdirs[1]) << "the barrier's choice, under that lock";
}

// The start wait writes the run file again at its first poll and then after every second of
// pauses, never more often: a newcomer whose probe read 0 tells a live coordinator by it.
TEST(CoordinatorAndTheRunFile, RefreshesItOnceASecondOfTheStartWait) {
  Rig r;
  r.st.arguments = {"g"};
  r.st.options.auto_start_stations = 2;
  int polls = 0;
  r.hooks.on_sleep = [&](uint32_t ms) {
    if (ms == kPollPauseMs && ++polls == 29) r.set_file_bytes(22, {2, 0});
  };
  ASSERT_EQ(start_up(r.st), std::nullopt);
  // The polls before each write of the run file: the first one before the header, the three
  // refreshes every ten polls (1110 ms of pauses), the last one at the start of the test.
  std::vector<int> polls_before;
  int seen = 0;
  for (const std::string& call : r.env.calls) {
    if (call == "sleep 111") ++seen;
    if (call == "rename TALVORIX.RU$ TALVORIX.RUN") polls_before.push_back(seen);
  }
  EXPECT_EQ(polls_before, (std::vector<int>{0, 0, 10, 20, 30}));
  const std::optional<RunFile> now = read_run_file(r.env);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->marker, 5u);
}

TEST(CoordinatorAndTheRunFile, RunsWithoutOneWhereItCannotBeWritten) {
  Rig r;
  plant_run_file(r.env, run_file_in(RunPhase::kGo));  // a dead run's
  r.st.stale_run = run_file_in(RunPhase::kGo);
  // The write fails at its first step, the open of the second name, so no rename follows and the
  // old file would stay if it were not deleted.
  r.env.fail("open TALVORIX.RU$", EACCES);
  r.st.arguments = {"g"};
  r.keys.push("k");
  ASSERT_EQ(start_up(r.st), std::nullopt);
  // The run file is optional: the coordinator still starts, with no identity and with a message
  // giving error 13.
  EXPECT_FALSE(r.st.run);
  EXPECT_FALSE(r.env.file_exists(kRunFileName)) << "no joining station may take it for this run";
  EXPECT_NE(
      screen_text(r.screen).find("TALVORIX.RUN could not be written, 13: this test runs without"),
      std::string::npos)
      << r.screen.dump();
}

// A coordinator that takes claims, as a joining station meets it: its header with `count`
// stations, its guard, heartbeat, a run file in registration that it refreshes, and its register.
void plant_claims_run(Rig& r, uint16_t count, const Register& reg) {
  r.plant_coordinator(published_header(count), true);
  RunFile run = run_file_in(RunPhase::kRegistration);
  plant_run_file(r.env, run);
  const std::string text = encode_register(reg);
  r.env.plant_file(kRegisterFileName, std::vector<uint8_t>(text.begin(), text.end()));
  r.hooks.on_sleep = [&r, run](uint32_t ms) mutable {
    if (ms == kProbePauseMs) r.set_file_bytes(0, {1, 0});
    if (ms == 250) {
      ++run.marker;
      plant_run_file(r.env, run);
    }
  };
}
constexpr uint64_t kClaimsRun = 0x1d1d1d1d00000001u;

std::string register_text(const FakeEnv& env) {
  const std::vector<uint8_t> bytes = env.file(kRegisterFileName).value_or(std::vector<uint8_t>{});
  return {bytes.begin(), bytes.end()};
}

void plant_register(FakeEnv& env, const Register& reg) {
  const std::string text = encode_register(reg);
  env.plant_file(kRegisterFileName, std::vector<uint8_t>(text.begin(), text.end()));
}

// A header of `count` stations whose last confirming hold left the mark `mark`.
SyncHeader marked_header(uint16_t count, uint16_t mark) {
  SyncHeader h = published_header(count);
  h.start_countdown = mark;
  return h;
}

// A claim that another station withdrew: one that tries for the lock, or was killed trying.
void plant_withdrawn(FakeEnv& env, uint16_t number) {
  env.plant_dir(claim_name(number));
  env.plant_file(withdrawal_name(number), {});
}

// Registration by claims with the lock free: the station claims the first number above the
// count, withdraws its claim at its turn and takes the lock, and its one hold takes the first
// number that holds no claim (its own withdrawn one, listed too; any other unlisted) and confirms
// every claim around it: the register first, then the header with the register's mark. Whatever
// else the hold meets, it registers its holder.
TEST(RegistrationByClaims, TheLockHolderConfirmsEveryClaimAfterTheCount) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    uint16_t index;
    uint16_t count;
    std::string claimed;  // the register's last line after it
  };
  const auto others_claim = [](const std::vector<uint16_t>& numbers) {
    return [numbers](Rig& r) {
      for (uint16_t n : numbers) r.env.plant_dir(claim_name(n));
    };
  };
  const Case cases[] = {
      {"alone", [](Rig&) {}, 2, 3, "claimed 3-3"},
      {"two more claimed after it, one past a gap", others_claim({4, 5, 7}), 2, 5, "claimed 3-5"},
      {"a claim below it: it waits its turn, and its hold confirms that claim too",
       others_claim({3, 5}), 3, 5, "claimed 3-5"},
      {"a 1.61 station took its number while it waited for the lock: it claims again",
       [](Rig& r) {
         r.env.plant_dir(kLockDirName);
         r.hooks.on_mkdir = [&r](int n) {
           if (n == 2) put_header(r.env, published_header(3));  // the 1.61 station's count
           if (n == 4) r.env.remove_dir(kLockDirName);          // ... and its release
         };
       },
       3, 4, "claimed 4-4"},
      {"a name above the count that is no claim: the holder takes it, unlisted",
       [](Rig& r) { r.env.plant_file(claim_name(3), {}); }, 2, 3, "claimed none"},
  };
  for (const Case& c : cases) {
    Rig r;
    plant_claims_run(r, 2, Register{kClaimsRun, {}});
    c.arrange(r);
    ASSERT_EQ(start_up(r.st), std::nullopt) << c.name << "\n" << r.screen.dump();
    EXPECT_EQ(r.st.role, Role::kJoining) << c.name;
    EXPECT_EQ(r.st.station_index, c.index) << c.name;
    EXPECT_EQ(file_header(r.env).station_count, c.count) << c.name;
    EXPECT_EQ(r.st.params.stop_size, 4096) << c.name;
    ASSERT_TRUE(r.st.run) << c.name;
    EXPECT_EQ(r.st.run->run, kClaimsRun) << c.name;
    const std::string reg = register_text(r.env);
    EXPECT_EQ(reg.substr(reg.rfind("claimed")), c.claimed + "\n") << c.name;
    EXPECT_FALSE(r.env.dir_exists(kLockDirName)) << c.name;
    // One hold: the register is in place, with its mark, before the header shows the count.
    EXPECT_EQ(r.env.calls_starting("write TALVORIX.SYN 24").size(), 1u) << c.name;
    const std::optional<Register> now = read_register(r.env);
    ASSERT_TRUE(now) << c.name;
    EXPECT_EQ(now->hold, file_header(r.env).start_countdown) << c.name;
    EXPECT_TRUE(r.env.file_exists(withdrawal_name(c.index + 1)) || c.claimed == "claimed none")
        << c.name << ": its claim withdrawn before its lock try";
    if (c.claimed != "claimed none") {
      EXPECT_EQ(now->hold, 1) << c.name;
      EXPECT_LT(r.first_call("rename TALVORIX.RE$ TALVORIX.REG"),
                r.first_call("write TALVORIX.SYN 24"))
          << c.name;
    }
  }
}

// The call sequence of a holder's confirmation: the claim, the count, its withdrawal, the lock,
// the checks of every registration, the one listing of the withdrawals, the claims one after
// another, the register, the header, the release.
TEST(RegistrationByClaims, CallsOfAConfirmingHold) {
  Rig r;
  plant_claims_run(r, 2, Register{kClaimsRun, {}});
  r.env.plant_dir(claim_name(4));
  ASSERT_EQ(start_up(r.st), std::nullopt);
  std::vector<std::string> calls;  // after the probe, up to the buffer; pauses and reads aside
  bool on = false;
  for (const std::string& call : r.env.calls) {
    if (call == "mkdir TALVORIX.K03") on = true;
    if (call == "allocate 4096") break;
    if (on && call.rfind("sleep", 0) != 0 && call.rfind("close", 0) != 0 &&
        call.rfind("read TALVORIX.RUN", 0) != 0 && call.rfind("read TALVORIX.REG", 0) != 0 &&
        call.rfind("file_size", 0) != 0) {
      const size_t name_end = call.find(' ', call.find(' ') + 1);
      calls.push_back(call.substr(0, name_end));  // the call and its object
    }
  }
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "mkdir TALVORIX.K03",   "seek TALVORIX.SYN",    "read TALVORIX.SYN",
                       "open TALVORIX.W03",    "mkdir TALVORIX.$$$",   "locked? TALVORIX.SYN",
                       "locked? TALVORIX.SYN", "seek TALVORIX.SYN",    "read TALVORIX.SYN",
                       "open TALVORIX.RUN",    "open TALVORIX.REG",    "list TALVORIX.W",
                       "inspect TALVORIX.K04", "inspect TALVORIX.K05", "open TALVORIX.RE$",
                       "write TALVORIX.RE$",   "flush TALVORIX.RE$",   "rename TALVORIX.RE$",
                       "seek TALVORIX.SYN",    "write TALVORIX.SYN",   "flush TALVORIX.SYN",
                       "rmdir TALVORIX.$$$",
                   }))
      << r.screen.dump();
}

// A holder killed at each point of its hold, its lock broken since, and the station that
// registers next. Killed before its header write it is never counted: its claim was withdrawn
// before it tried for the lock, and a register whose mark the header does not show counts for
// nobody above the count its hold read, even where 1.61 stations have raised the count over
// it since. Killed after its header write it is counted, as a station killed just after it
// registered under the lock alone.
TEST(RegistrationByClaims, AHolderKilledInItsHoldIsNotCounted) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> arrange;
    uint16_t index;
    uint16_t count;
    std::string claimed;
  };
  const Case cases[] = {
      {"after its withdrawal, before its lock try",
       [](Rig& r) {
         plant_withdrawn(r.env, 3);
         r.env.plant_dir(claim_name(4));  // a claimant waiting for a holder
       },
       2, 4, "claimed 4-4"},
      {"holding the lock, before its register write (the lock broken by a waiter)",
       [](Rig& r) {
         plant_withdrawn(r.env, 3);
         r.env.plant_dir(claim_name(4));
         r.env.plant_dir(kLockDirName);
         r.hooks.on_mkdir = [&r](int n) {
           if (n == 8) r.env.remove_dir(kLockDirName);
         };
       },
       2, 4, "claimed 4-4"},
      {"after its register write, before its header write",
       [](Rig& r) {
         plant_withdrawn(r.env, 3);
         r.env.plant_dir(claim_name(4));
         plant_withdrawn(r.env, 5);  // its claimant timed out since
         plant_register(r.env, Register{kClaimsRun, {{4, 5}}, 1, 2});
       },
       2, 4, "claimed 4-4"},
      {"after its register write; then two 1.61 stations took 3 and 4, over the claim it listed",
       [](Rig& r) {
         plant_withdrawn(r.env, 3);
         r.hooks.on_mkdir = [&r](int n) {
           if (n != 2) return;  // as the station claims 4
           plant_register(r.env, Register{kClaimsRun, {{4, 4}}, 1, 2});
           put_header(r.env, published_header(4));
         };
       },
       4, 5, "claimed none"},
      {"after its header write, before its release: counted",
       [](Rig& r) {
         plant_withdrawn(r.env, 3);
         put_header(r.env, marked_header(3, 1));
         plant_register(r.env, Register{kClaimsRun, {{3, 3}}, 1, 2});
       },
       3, 4, "claimed 3-4"},
  };
  for (const Case& c : cases) {
    Rig r;
    plant_claims_run(r, 2, Register{kClaimsRun, {}});
    c.arrange(r);
    ASSERT_EQ(start_up(r.st), std::nullopt) << c.name << "\n" << r.screen.dump();
    EXPECT_EQ(r.st.station_index, c.index) << c.name;
    EXPECT_EQ(file_header(r.env).station_count, c.count) << c.name;
    const std::string reg = register_text(r.env);
    EXPECT_EQ(reg.substr(reg.rfind("claimed")), c.claimed + "\n") << c.name;
    const std::optional<Register> now = read_register(r.env);
    ASSERT_TRUE(now) << c.name;
    EXPECT_EQ(now->hold, file_header(r.env).start_countdown) << c.name << ": the mark";
    EXPECT_FALSE(r.env.dir_exists(kLockDirName)) << c.name;
  }
}

// A station whose claim another holder of the lock confirmed: it sees the count cover its
// claim, its number in the register and the register's mark in the header, and registers
// without the lock and without a write. A 1.61 station that takes the number instead makes it
// claim the next one; a register whose mark the header does not show yet is waited out.
TEST(RegistrationByClaims, ConfirmedByAnotherOrTakenByA161Station) {
  Rig r;
  plant_claims_run(r, 2, Register{kClaimsRun, {}});
  r.env.plant_dir(kLockDirName);  // held by the other stations all along
  r.hooks.on_mkdir = [&r](int n) {
    if (n == 2) put_header(r.env, published_header(3));  // a 1.61 station took number 3
    if (n == 3) {  // a holder confirms 4 and 5 (another's claim): its register first
      r.env.plant_dir(claim_name(5));
      plant_register(r.env, Register{kClaimsRun, {{4, 5}}, 1, 3});
      put_header(r.env, published_header(5));
    }
  };
  int pauses = 0;
  r.hooks.on_sleep = [&r, &pauses, coordinator = r.hooks.on_sleep](uint32_t ms) {
    coordinator(ms);
    if (ms == kLockPauseMs && r.hooks.mkdirs >= 3 && ++pauses == 3) {
      put_header(r.env, marked_header(5, 1));  // ... and then its header
    }
  };
  r.screen.set_cursor(24, 0);
  ASSERT_EQ(start_up(r.st), std::nullopt) << r.screen.dump();
  EXPECT_EQ(r.st.station_index, 3);
  EXPECT_EQ(r.st.image.station_count, 5);
  ASSERT_TRUE(r.st.run);
  EXPECT_EQ(r.st.run->run, kClaimsRun);
  EXPECT_EQ(r.env.count_calls("mkdir TALVORIX.K03"), 1);
  EXPECT_EQ(r.env.count_calls("mkdir TALVORIX.K04"), 1);
  EXPECT_TRUE(r.env.calls_starting("write TALVORIX.SYN 24").empty());
  EXPECT_EQ(r.env.count_calls("mkdir TALVORIX.$$$"), 1) << "its one try as the lowest claimant";
  EXPECT_FALSE(r.called("open TALVORIX.W04")) << "waited out the hold";
  EXPECT_TRUE(r.env.dir_exists(kLockDirName));
}

// The claim's wait has the registration lock's budget and message, breaks the lock only where
// the count stood still, and withdraws the claim (its name stays taken); a register that names
// another run, or none, means no claims.
TEST(RegistrationByClaims, TimeOutsAndRunsThatTakeNone) {
  struct Case {
    const char* name;
    bool count_moves;
    bool lock_broken;
  };
  for (const Case& c : {Case{"nobody registers", false, true},
                        Case{"claims below it are confirmed meanwhile", true, false}}) {
    Rig r;
    plant_claims_run(r, 2, Register{kClaimsRun, {}});
    r.env.plant_dir(kLockDirName);
    r.env.plant_dir(claim_name(3));  // the claim is 4
    if (c.count_moves) {
      r.hooks.on_mkdir = [&r](int n) {
        if (n != 100) return;
        plant_register(r.env, Register{kClaimsRun, {{3, 3}}, 1, 2});
        put_header(r.env, marked_header(3, 1));
      };
    }
    r.screen.set_cursor(24, 0);
    const Outcome end = start_up(r.st);
    ASSERT_TRUE(end) << c.name;
    EXPECT_EQ(end->exit_code, kExitFailure) << c.name;
    EXPECT_EQ(r.screen.row_trimmed(24), "Timed out trying to access semaphore. 1") << c.name;
    // Ten tries its turn behind the claim of 3, then one lock try each.
    EXPECT_EQ(r.env.count_calls("mkdir TALVORIX.$$$"), 310) << c.name;
    EXPECT_EQ(r.env.dir_exists(kLockDirName), !c.lock_broken) << c.name;
    EXPECT_TRUE(r.env.file_exists(withdrawal_name(4))) << c.name << ": the claim withdrawn";
    EXPECT_TRUE(r.env.calls_starting("write TALVORIX.SYN 24").empty()) << c.name;
  }

  {  // confirmed by another holder during the last try: it counts, so the station goes on
    Rig r;
    plant_claims_run(r, 2, Register{kClaimsRun, {}});
    r.env.plant_dir(kLockDirName);
    r.env.plant_dir(claim_name(3));
    r.hooks.on_mkdir = [&r](int n) {
      if (n != 2 + 310) return;  // two creates for the claim, then the last lock try
      plant_register(r.env, Register{kClaimsRun, {{3, 4}}, 1, 2});
      put_header(r.env, marked_header(4, 1));
    };
    ASSERT_EQ(start_up(r.st), std::nullopt) << r.screen.dump();
    EXPECT_EQ(r.st.station_index, 3);
    EXPECT_EQ(r.env.count_calls("mkdir TALVORIX.$$$"), 310);
  }

  for (const uint64_t other : {uint64_t{0}, uint64_t{0x5e5e5e5e00000002u}}) {
    Rig r;
    plant_claims_run(r, 2, Register{other, {}});
    if (other == 0) r.env.remove_file(kRegisterFileName);
    ASSERT_EQ(start_up(r.st), std::nullopt);
    EXPECT_EQ(r.st.station_index, 2);
    EXPECT_TRUE(r.env.calls_starting("mkdir TALVORIX.K").empty()) << other;
    EXPECT_EQ(register_text(r.env).find("claimed 3"), std::string::npos) << other;
  }
}

// The coordinator clears an earlier run's claims before its header, and writes its register
// after it: only then may stations claim.
TEST(RegistrationByClaims, CoordinatorClearsOldClaimsAndWritesItsRegisterAfterItsHeader) {
  Rig r;
  plant_header(r.env, published_header(3));                     // an earlier run's three stations
  for (uint16_t n : {2, 3, 4}) r.env.plant_dir(claim_name(n));  // 4: a claim never confirmed
  r.st.arguments = {"g"};
  r.keys.push("k");
  ASSERT_EQ(start_up(r.st), std::nullopt);
  for (uint16_t n : {2, 3, 4}) EXPECT_FALSE(r.env.dir_exists(claim_name(n))) << n;
  ASSERT_TRUE(r.st.run);
  const std::optional<Register> reg = read_register(r.env);
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->run, r.st.run->run);
  EXPECT_TRUE(reg->claimed.empty());
  EXPECT_LT(r.first_call("rmdir TALVORIX.K04"), r.first_call("write TALVORIX.SYN 24"));
  EXPECT_LT(r.first_call("write TALVORIX.SYN 24"),
            r.first_call("rename TALVORIX.RE$ TALVORIX.REG"));
}

}  // namespace
}  // namespace station
