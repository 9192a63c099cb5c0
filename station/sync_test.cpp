// Tests of the protocol primitives on the in-memory Env and its fake clock.
#include "station/sync.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "station/guard.h"
#include "station/station_testing.h"
#include "station/text.h"

namespace station {
namespace {

// The budgeted wait alone: the condition becomes true after `true_after` tries (0: before any).
TEST(BudgetedWait, TriesPausesAndLastPermittedTry) {
  // The tries field is the exact number expected, so a row fails on one try too many as well as on
  // one too few.
  struct Case {
    const char* name;
    uint32_t budget;
    bool check_first;
    int true_after;  // -1: never
    WaitEnd end;
    int tries;
  };
  // With a budget of 5, a condition that turns true at try 5 is kDone and one that needs try 6 is
  // kTimedOut. These two rows pin the boundary, and the two with budget 0 show that only
  // check_first can succeed without a try.
  const Case cases[] = {
      {"condition first, already true: no try", 5, true, 0, WaitEnd::kDone, 0},
      {"no condition first: one try even if already true", 5, false, 0, WaitEnd::kDone, 1},
      {"true after the third try", 5, false, 3, WaitEnd::kDone, 3},
      {"true after the last permitted try counts", 5, false, 5, WaitEnd::kDone, 5},
      {"condition first, true at the last try", 5, true, 5, WaitEnd::kDone, 5},
      {"never true: every try made, then time-out", 5, false, -1, WaitEnd::kTimedOut, 5},
      {"true only after the budget: time-out", 5, false, 6, WaitEnd::kTimedOut, 5},
      {"budget 0, no condition first: time-out without a try", 0, false, 0, WaitEnd::kTimedOut, 0},
      {"budget 0, condition first and true", 0, true, 0, WaitEnd::kDone, 0},
  };
  for (const Case& c : cases) {
    int tries = 0;
    int pauses = 0;
    WaitEnd end = budgeted_wait(
        c.budget, c.check_first,
        [&] {
          ++tries;
          ++pauses;  // the pause belongs to the try, whatever its outcome
          // This try does not abort, so each row ends as kDone or kTimedOut; the next test covers
          // kAborted.
          return true;
        },
        [&] { return c.true_after >= 0 && tries >= c.true_after; });
    EXPECT_EQ(end, c.end) << c.name;
    EXPECT_EQ(tries, c.tries) << c.name;
    EXPECT_EQ(pauses, tries) << c.name;
  }
}

TEST(BudgetedWait, AbortedTryEndsTheWaitWithoutCheckingTheCondition) {
  int checks = 0;
  // The condition would hold at its first check, so a wait that looked at it after the aborted try
  // would return kDone and leave checks at 1.
  WaitEnd end = budgeted_wait(
      10, false, [] { return false; }, [&] { return ++checks > 0; });
  EXPECT_EQ(end, WaitEnd::kAborted);
  EXPECT_EQ(checks, 0);
}

// A station with its sync file open and the cursor where start-up puts it.
class SyncTest : public ::testing::Test, public StationRig {
 protected:
  SyncTest() {
    open_sync_file();
    // Opening the file records calls too. Clearing them lets the tests compare the whole list with
    // what the primitive itself did.
    env.calls.clear();
    // From the bottom row, a message that starts with a line feed ends up in row 24, while one
    // that ends with a line feed is scrolled up to row 23. The row numbers in the tests below
    // depend on this.
    screen.set_cursor(24, 0);
  }
  // The file must exist, since the result of the lookup is dereferenced unchecked.
  std::vector<uint8_t> sync_bytes() { return *env.file(kSyncFileName); }
};

const WaitRule kLock{kLockBudget, "\nTimed out trying to update sync file. 1", true};

TEST_F(SyncTest, FreeLockIsTakenOnTheFirstTryAndStillPauses) {
  EXPECT_EQ(lock_wait(st, kLock), std::nullopt);
  // Comparing the whole list also shows that a lock taken at once causes no look at the name and
  // no flush.
  EXPECT_EQ(env.calls, (std::vector<std::string>{"mkdir TALVORIX.$$$", "sleep 101"}));
  EXPECT_TRUE(env.dir_exists(kLockDirName));
}

TEST_F(SyncTest, LockTakenOnTheLastPermittedTryCounts) {
  // The first 319 tries are refused and the 320th reaches the fake's own mkdir. No directory
  // stands there, so the look after the first refusal finds the name free and the wait goes on.
  env.fail("mkdir", EEXIST, 319);
  EXPECT_EQ(lock_wait(st, kLock), std::nullopt);
  EXPECT_EQ(env.count_calls("mkdir TALVORIX.$$$"), 320);
  // The pause after the successful last try is included: 320 pauses, not 319.
  EXPECT_EQ(env.slept_ms(), 320 * 101);
  EXPECT_EQ(keys.reads, 0);
}

TEST_F(SyncTest, LockWaitTimeOutBreaksTheLockAndWaitsForAKey) {
  // The directory is empty, so the look takes it for an ordinary held lock and the whole budget is
  // spent.
  env.plant_dir(kLockDirName);  // left by a station that ended while holding it
  keys.push("k");
  Outcome end = lock_wait(st, kLock);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exit_code, kExitFailure);
  EXPECT_EQ(env.count_calls("mkdir TALVORIX.$$$"), 320);
  EXPECT_EQ(env.slept_ms(), 320 * 101);
  EXPECT_FALSE(env.dir_exists(kLockDirName));
  EXPECT_EQ(screen.row_trimmed(24), "Timed out trying to update sync file. 1");
  EXPECT_EQ(keys.reads, 1);
  EXPECT_EQ(env.open_handle_count(), 1) << "the sync file stays open";
}

// A lock break that this user is not permitted (another user's lock in a directory with the
// sticky bit) says so, and what to do, after the time-out's own message.
TEST_F(SyncTest, ForeignLockThatTheBreakCannotRemoveIsNamed) {
  env.plant_dir(kLockDirName);
  // One planted failure is enough, because lock_break makes a single removal.
  env.fail("rmdir TALVORIX.$$$", platform::kRcNotPermitted);
  keys.push("k");
  Outcome end = lock_wait(st, kLock);
  ASSERT_TRUE(end);
  // The refused removal is reported on the screen only; the Ending keeps the time-out's text.
  EXPECT_EQ(end->message, "\nTimed out trying to update sync file. 1") << "a wait ran out";
  EXPECT_TRUE(env.dir_exists(kLockDirName));
  const std::string dump = screen.dump();
  EXPECT_NE(dump.find("Timed out trying to update sync file. 1"), std::string::npos) << dump;
  EXPECT_NE(screen_text(screen).find("another user's, and this one may not remove it"),
            std::string::npos)
      << dump;
}

// The release removes the lock directory for sure: a removal the drive refuses (an SMB server
// while another machine has the directory open) is made again after the lock pause, until it
// works or finds the directory gone, and a hopeless one is given up after kReleaseTries.
TEST(LockRelease, RefusedRemovalsAreMadeAgain) {
  // The removals field counts every rmdir call, the successful one included, so two refusals
  // followed by a success make 3.
  struct Case {
    const char* name;
    std::function<void(platform::FakeEnv&)> arrange;
    int removals;
    bool lock_left;
  };
  const Case cases[] = {
      {"removed at once", [](platform::FakeEnv&) {}, 1, false},
      {"refused twice as busy, then removed",
       [](platform::FakeEnv& env) { env.fail("rmdir", EBUSY, 2); }, 3, false},
      {"refused with an I/O error once", [](platform::FakeEnv& env) { env.fail("rmdir", EIO); }, 2,
       false},
      {"already gone: a lock break came first",
       [](platform::FakeEnv& env) { env.remove_dir(kLockDirName); }, 1, false},
      {"never removable: something lies in it",
       [](platform::FakeEnv& env) { env.plant_file("TALVORIX.$$$/desktop.ini", {}); },
       static_cast<int>(kReleaseTries), true},
  };
  for (const Case& c : cases) {
    StationRig rig;
    rig.open_sync_file();
    rig.env.plant_dir(kLockDirName);
    c.arrange(rig.env);
    // One case removes the directory itself while arranging, and clearing the calls here keeps
    // that rmdir out of the count.
    rig.env.calls.clear();
    lock_release(rig.st);
    // The flush has to come first, since the directory's removal lets another station in.
    EXPECT_EQ(rig.env.calls.front(), "flush TALVORIX.SYN") << c.name;
    EXPECT_EQ(rig.env.count_calls("rmdir TALVORIX.$$$"), c.removals) << c.name;
    // Pauses lie only between removals: 3 removals sleep 202 ms, and the hopeless case sleeps 3131
    // ms with none after the last try.
    EXPECT_EQ(rig.env.slept_ms(), (c.removals - 1) * 101) << c.name;
    EXPECT_EQ(rig.env.dir_exists(kLockDirName), c.lock_left) << c.name;
    // A fresh rig supplies the untouched screen to compare with.
    EXPECT_EQ(rig.screen.dump(), StationRig().screen.dump()) << c.name << ": nothing printed";
  }
}

// What stands at the lock's name decides whether waiting can help; every case waits for one
// key when it fails, and none removes what it found.
TEST(LockWait, ObjectsAtTheLocksNameAndRefusedAccess) {
  struct Case {
    const char* name;
    std::function<void(platform::FakeEnv&)> arrange;
    int tries;
    const char* last_rows;  // rows 23 and 24; "" for a lock taken
    bool lock_broken;       // the time-out removed a lock directory
  };
  // The table keeps a pointer into this string, so it must outlive the cases. The row skips the
  // leading line feed with + 1, because the two screen rows are joined by a single line feed
  // between them.
  const std::string denied = cformat(kLockAccessDenied, platform::kRcAccessDenied);
  const Case cases[] = {
      {"a file at the name is refused at once",
       [](platform::FakeEnv& e) { e.plant_file(kLockDirName, {}); }, 1,
       "TALVORIX.$$$ is not a directory, so no station can take the lock.\n"
       "With no test running in this directory, delete it and start again.",
       false},
      {"a lock directory with an entry is refused at once",
       [](platform::FakeEnv& e) {
         // The directory must hold an entry, as an empty one would look like a normal held lock
         // and use up the budget.
         e.plant_dir(kLockDirName);
         e.plant_file(std::string(kLockDirName) + "/desktop.ini", {});
       },
       1,
       "The lock directory TALVORIX.$$$ is not empty, so no station can remove it.\n"
       "With no test running here, delete it and what it holds, and start again.",
       false},
      {"access refused on every try has its own message",
       [](platform::FakeEnv& e) { e.fail("mkdir", platform::kRcAccessDenied, 320); }, 320,
       denied.c_str() + 1, false},
      {"access refused on all tries but one is an ordinary time-out",
       [](platform::FakeEnv& e) {
         // One EEXIST among the 320 refusals leaves 319 denials. The counts differ, so the wait
         // ends as an ordinary time-out and breaks the lock.
         e.fail("mkdir", EEXIST, 1);
         e.fail("mkdir", platform::kRcAccessDenied, 319);
       },
       320, "\nTimed out trying to update sync file. 1", true},
      {"access refused for a moment, then the lock is taken",
       [](platform::FakeEnv& e) { e.fail("mkdir", platform::kRcAccessDenied, 5); }, 6, "", false},
  };
  for (const Case& c : cases) {
    StationRig rig;
    rig.open_sync_file();
    rig.screen.set_cursor(24, 0);
    // The key is queued for every case, but only a failing wait reads it; the successful case
    // skips the check on reads below.
    rig.keys.push("k");
    c.arrange(rig.env);
    Outcome end = lock_wait(rig.st, kLock);
    EXPECT_EQ(rig.env.count_calls("mkdir TALVORIX.$$$"), c.tries) << c.name;
    // Only the ordinary time-out may call rmdir. After a refusal or the access message, whatever
    // stood at the name must be left alone.
    EXPECT_EQ(rig.env.count_calls("rmdir TALVORIX.$$$"), c.lock_broken ? 1 : 0) << c.name;
    // An empty last_rows stands for success, so there is no ending or message to check.
    if (*c.last_rows == '\0') {
      EXPECT_EQ(end, std::nullopt) << c.name;
      continue;
    }
    ASSERT_TRUE(end) << c.name;
    EXPECT_EQ(end->exit_code, kExitFailure) << c.name;
    EXPECT_EQ(rig.screen.row_trimmed(23) + "\n" + rig.screen.row_trimmed(24), c.last_rows)
        << c.name;
    EXPECT_EQ(rig.keys.reads, 1) << c.name;
  }
}

TEST_F(SyncTest, HeaderReadOfAPresenceWordOnlyIsAFailedTry) {
  // Two bytes are all the file holds, so each read returns a count of 2 instead of 24 and all 80
  // tries fail.
  env.plant_file(kSyncFileName, {1, 0});
  env.plant_dir(kLockDirName);
  Outcome end = read_header(st, {80, "\nTimed out on entry.", false});
  ASSERT_TRUE(end);
  EXPECT_EQ(env.count_calls("sleep 111"), 80);
  EXPECT_EQ(screen.row_trimmed(24), "Timed out on entry.");
  EXPECT_TRUE(env.dir_exists(kLockDirName)) << "this wait has no lock break";
  EXPECT_EQ(st.image.present_flag, 1) << "the short read still lands in the image";
}

TEST_F(SyncTest, HeaderReadCompletingOnItsLastTryCounts) {
  SyncHeader h;
  h.station_count = 4;
  // The two fields set lie at bytes 12 to 15 and 22 to 23, so finding both shows that the read
  // filled the image up to its last field.
  h.stop_size = 512;
  plant_header(env, h);
  // These 79 reads fail outright and count as short ones; the 80th brings all 24 bytes and must
  // still be accepted.
  env.fail("read TALVORIX.SYN", EIO, 79);
  EXPECT_EQ(read_header(st, {80, "\nTimed out on entry.", false}), std::nullopt);
  EXPECT_EQ(env.count_calls("sleep 111"), 80);
  EXPECT_EQ(st.image.station_count, 4);
  EXPECT_EQ(st.image.stop_size, 512);
}

TEST_F(SyncTest, PolledReadSeeksToZeroThenPauses) {
  plant_header(env, SyncHeader{});
  // Moving the position to 10 makes a missing seek visible: the read would then start at 10
  // instead of 0.
  env.seek(st.sync_file, 10);
  env.calls.clear();
  EXPECT_EQ(polled_header_read(st), 24u);
  EXPECT_EQ(env.calls, (std::vector<std::string>{"seek TALVORIX.SYN 0", "read TALVORIX.SYN 24@0",
                                                 "sleep 111"}));
}

TEST_F(SyncTest, PolledWriteMovesTheWholeImage) {
  st.image.station_count = 3;
  st.image.present_flag = 1;
  EXPECT_EQ(write_header(st, {80, "\nTimed out trying to write entry.", false}), std::nullopt);
  SyncBytes expected = encode(st.image);
  // The file must equal the encoded image in length as well as content, so a partial write or
  // trailing bytes would fail here.
  EXPECT_EQ(sync_bytes(), std::vector<uint8_t>(expected.begin(), expected.end()));
}

TEST_F(SyncTest, ConditionWaitChecksItsOwnImageFirst) {
  st.image.start_countdown = 0;
  const WaitRule rule{3000, "\nTimed out waiting for other stations to start.", false};
  auto zero = [](const SyncHeader& h) { return h.start_countdown == 0; };
  // With check_first true the condition is tested on the image in memory, which already satisfies
  // it.
  EXPECT_EQ(poll_until(st, rule, true, zero), std::nullopt);
  EXPECT_TRUE(env.calls.empty()) << "no read when the own update already ended the wait";
}

TEST_F(SyncTest, ConditionWaitTestsTheImageAsEachReadLeftIt) {
  SyncHeader h;
  h.go_flag = 0;
  plant_header(env, h);
  // This counts checks of the condition. As check_first is false, there is one check after each
  // poll, so it equals the number of polls.
  int reads = 0;
  // The go flag appears in the file after the third read.
  auto go = [&](const SyncHeader& image) {
    // The third check changes the file, not the image it was handed, so it still returns false.
    // The fourth poll reads the new flag, which is why 4 pauses are expected.
    if (++reads == 3) {
      SyncHeader now = image;
      now.go_flag = 1;
      plant_header(env, now);
    }
    return image.go_flag == 1;
  };
  EXPECT_EQ(poll_until(st, {12000, "\nTimed out", false}, false, go), std::nullopt);
  EXPECT_EQ(env.count_calls("sleep 111"), 4);
}

TEST_F(SyncTest, ConditionWaitTimeOutPrintsItsMessageWithoutBreakingTheLock) {
  plant_header(env, SyncHeader{});
  env.plant_dir(kLockDirName);
  // The planted header is all zero, so a finish_countdown of 7 does not turn up and every one of
  // the 3000 polls is made.
  const WaitRule rule{3000, "\nTimed out waiting for other stations to finish.", false};
  Outcome end =
      poll_until(st, rule, true, [](const SyncHeader& h) { return h.finish_countdown == 7; });
  ASSERT_TRUE(end);
  EXPECT_EQ(env.count_calls("sleep 111"), 3000);
  EXPECT_EQ(screen.row_trimmed(24), "Timed out waiting for other stations to finish.");
  EXPECT_TRUE(env.dir_exists(kLockDirName));
}

// Each probe writes at offset 0, the second one too (the first one's read-back moved the
// position past the word).
TEST_F(SyncTest, PresenceProbeWritesZeroWaitsAndReadsBack) {
  // The order matters as much as the calls: the flush must precede the pause, and a second seek
  // must precede the read, because the write has moved the position past the word.
  const std::vector<std::string> probe = {"seek TALVORIX.SYN 0", "write TALVORIX.SYN 2@0",
                                          "flush TALVORIX.SYN",  "sleep 800",
                                          "seek TALVORIX.SYN 0", "read TALVORIX.SYN 2@0"};
  for (int i = 0; i < 2; ++i) {
    env.calls.clear();
    // Starting from 7 shows that the probe really stored the 0 it read.
    uint16_t word = 7;
    EXPECT_EQ(presence_probe(st, &word), std::nullopt);
    EXPECT_EQ(word, 0);
    EXPECT_EQ(env.calls, probe);
  }
}

TEST_F(SyncTest, ProbeAndHeartbeatFailuresCloseTheSyncFile) {
  struct Case {
    const char* fail_prefix;
    bool heartbeat;
    const char* message;
  };
  const Case cases[] = {
      {"write TALVORIX.SYN", false, "TALVORIX.SYN Write err 0,5"},
      {"read TALVORIX.SYN", false, "TALVORIX.SYN Read err 0,5"},
      {"write TALVORIX.SYN", true, "TALVORIX.SYN Write err 0,5"},
  };
  for (const Case& c : cases) {
    StationRig rig;
    rig.screen.set_cursor(24, 0);
    rig.open_sync_file();
    // The failure is planted after the file is open, so it hits the first matching call of the
    // probe or heartbeat. In the read case the probe's write succeeds, and the message must still
    // show 0 bytes, not the 2 written before.
    rig.env.fail(c.fail_prefix, EIO);
    uint16_t word = 0;
    Outcome end = c.heartbeat ? heartbeat(rig.st) : presence_probe(rig.st, &word);
    ASSERT_TRUE(end) << c.message;
    EXPECT_EQ(end->exit_code, kExitFailure);
    EXPECT_EQ(rig.screen.row_trimmed(23), c.message) << "printed with its line feed";
    // This is the opposite of a time-out, which leaves the sync file open.
    EXPECT_EQ(rig.env.open_handle_count(), 0) << c.message;
    EXPECT_EQ(rig.keys.reads, 1);
  }
}

// A write that reports success but moves one byte of two is a failure all the same.
class ShortWrites : public platform::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  // At most one byte is passed on, together with the target's own code, so the caller sees success
  // with a count of 1.
  platform::Rc write(platform::FileHandle f, const void* b, uint32_t c, uint32_t* t) override {
    return target_.write(f, b, c > 1 ? 1 : c, t);
  }
};

TEST_F(SyncTest, ShortProbeWriteWithCodeZeroIsAWriteError) {
  ShortWrites shorted(env);
  Station shorted_station(shorted, screen, keys);
  // Both stations share the handle the fixture opened; only the Env behind the writes differs.
  shorted_station.sync_file = st.sync_file;
  uint16_t word = 0;
  Outcome end = presence_probe(shorted_station, &word);
  ASSERT_TRUE(end);
  // Code 0 with a count of 1 is the case that a test of the code alone would let through.
  EXPECT_EQ(screen.row_trimmed(23), "TALVORIX.SYN Write err 1,0");
}

TEST_F(SyncTest, CheckedHeaderWritePrintsTheCallersMessage) {
  env.fail("write TALVORIX.SYN", ENOSPC);
  Outcome end = write_header_checked(st, "TALVORIX.SYN  Write err during semaphored %u,%d\n");
  ASSERT_TRUE(end);
  // The 28 is ENOSPC as the fake returned it, and the two spaces after the file name come from the
  // caller's format.
  EXPECT_EQ(screen.row_trimmed(23), "TALVORIX.SYN  Write err during semaphored 0,28");
  EXPECT_EQ(env.open_handle_count(), 0);
}

TEST_F(SyncTest, GuardStatesAsAnotherStationSeesThem) {
  env.plant_file(kSyncFileName, {1, 0});
  GuardState free = read_guard(st);
  EXPECT_TRUE(free.supported);
  EXPECT_FALSE(free.coordinator_alive);

  // Holding only the guard byte means a live coordinator whose registration is closed; the
  // registration byte added further down opens it.
  ASSERT_EQ(env.plant_foreign_lock(kSyncFileName, kGuardOffset, 1), 0);
  GuardState closed = read_guard(st);
  EXPECT_TRUE(closed.coordinator_alive);
  EXPECT_FALSE(closed.registration_open);
  // A guard held by another station is reported with its own code, distinct from the one for locks
  // that do not work at all.
  EXPECT_EQ(take_guard(st), platform::kRcLockHeld);

  ASSERT_EQ(env.plant_foreign_lock(kSyncFileName, kRegistrationOffset, 1), 0);
  EXPECT_TRUE(read_guard(st).registration_open);

  // When locking itself fails, the state must read as unsupported, not as a coordinator that is
  // absent.
  env.lock_error = ENOLCK;
  EXPECT_FALSE(read_guard(st).supported);
  EXPECT_EQ(take_guard(st), ENOLCK);
}

TEST_F(SyncTest, OwnGuardIsNotSeenAsAnotherCoordinator) {
  ASSERT_EQ(take_guard(st), 0);
  open_registration(st);
  // A station's own locks do not count, so holding the guard must not make it believe in a second
  // coordinator.
  EXPECT_FALSE(read_guard(st).coordinator_alive);
  platform::FileHandle other = platform::kNoFile;
  // The second station needs a handle of its own, since through the first one's handle the guard
  // would again look like its own.
  env.open(kSyncFileName, platform::OpenFlags::kOpenExisting, 0, {}, &other);
  Station second(env, screen, keys);
  second.sync_file = other;
  EXPECT_TRUE(read_guard(second).registration_open);
  // Closing registration must give up only its own byte; the guard stays held, so the coordinator
  // still shows as alive.
  close_registration(st);
  GuardState after = read_guard(second);
  EXPECT_TRUE(after.coordinator_alive);
  EXPECT_FALSE(after.registration_open);
}

}  // namespace
}  // namespace station
