/*
 * Drives FakeEnv directly, with no code under test in between, so that tests built on the fake can
 * rely on its behaviour. The tests set up files, locks, failures or time through the fake's own
 * members, make ordinary Env calls, then compare return codes and outputs with the fake's record
 * and contents. State carries over from step to step within a test, so the order of the calls
 * matters. ASSERT guards many of the steps that later ones build on.
 */
#include "platform/os/env_fake.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

using ::testing::ElementsAre;

// The braces select the iterator-pair constructor, as iterators do not convert to uint8_t. No
// terminating null is copied, so "x" gives one byte.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// What the fake shares with every Env is env_contract_test.cpp's; here is what only it has:
// its record, planted objects and foreign locks, injected failures and its clock.

TEST(FakeEnv, HandlesShareDataAndKeepOwnPositions) {
  FakeEnv env;
  FileHandle a, b;
  ASSERT_EQ(env.open("S", OpenFlags::kOpenOrCreate, 0, {}, &a), 0);
  ASSERT_EQ(env.open("S", OpenFlags::kOpenExisting, 0, {}, &b), 0);
  uint32_t n = 0;
  ASSERT_EQ(env.write(a, "hello", 5, &n), 0);
  ASSERT_EQ(env.write(a, "!", 1, &n), 0);
  char buf[8] = {};
  ASSERT_EQ(env.read(b, buf, 8, &n), 0);
  EXPECT_EQ(n, 6u);  // short at end of file
  EXPECT_EQ(std::string(buf, n), "hello!");
  ASSERT_EQ(env.read_at(b, buf, 2, 1, &n), 0);
  EXPECT_EQ(std::string(buf, n), "el");
  ASSERT_EQ(env.read(b, buf, 8, &n), 0);  // read_at left the position at the end
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(env.close(a), 0);
  EXPECT_EQ(env.close(a), EBADF);
  EXPECT_EQ(env.open_handle_count(), 1);
  // The record keeps the count asked for and the position before the transfer: the read that got 6
  // of 8 bytes is "8@0", and the next starts at 6. The failed second close is recorded too.
  EXPECT_THAT(env.calls,
              ElementsAre("open S open-or-create 0", "open S existing 0", "write S 5@0",
                          "write S 1@5", "read S 8@0", "read S 2@1", "read S 8@6", "close S",
                          "close #3"));  // a closed handle has no name
}

TEST(FakeEnv, ReadOnlyHandleReadsButNeverWrites) {
  FakeEnv env;
  env.plant_file("G", bytes("graph"));
  OpenOptions read_only;
  read_only.read_only = true;
  FileHandle h;
  // Refused although G exists: the flag itself asks for possible creation, which a read-only open
  // cannot honour.
  EXPECT_EQ(env.open("G", OpenFlags::kOpenOrCreate, 0, read_only, &h), kRcRefused);
  ASSERT_EQ(env.open("G", OpenFlags::kOpenExisting, 0, read_only, &h), 0);
  char got[8] = {};
  uint32_t n = 0;
  ASSERT_EQ(env.read_at(h, got, sizeof got, 0, &n), 0);
  EXPECT_EQ(std::string(got, n), "graph");
  // A non-zero start value shows that the failing write itself stores 0.
  n = 9;
  EXPECT_EQ(env.write_at(h, "x", 1, 0, &n), EBADF);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(env.set_size(h, 0), EBADF);
  EXPECT_EQ(env.file("G"), bytes("graph"));
  EXPECT_EQ(env.close(h), 0);
  EXPECT_EQ(env.count_calls("open G existing 0 read-only"), 1);
}

TEST(FakeEnv, ClockMovesOnSleepAndPerRead) {
  FakeEnv env;
  env.set_clock_ms(5'990);
  env.sleep_ms(101);
  env.sleep_ms(111);
  // 5990 + 101 + 111 = 6202 ms. The slept total below leaves out the 5990 that was set.
  EXPECT_EQ(env.now_ns(), 6'202'000'000);
  EXPECT_EQ(env.slept_ms(), 212);
  EXPECT_THAT(env.calls, ElementsAre("sleep 101", "sleep 111"));

  env.advance_per_read_ms = 10;
  int hook_calls = 0;
  env.on_clock_read = [&](FakeEnv&) { ++hook_calls; };
  const int64_t first = env.now_ns();
  EXPECT_EQ(env.now_ns(), first + 10'000'000);
  EXPECT_EQ(hook_calls, 2);

  // A hook with state that clears itself from inside.
  env.on_clock_read = [&hook_calls, n = 0](FakeEnv& e) mutable {
    // The closure still uses hook_calls after this reset, so the fake must keep it alive until it
    // returns. The fake must also not call a fresh copy at each read, or n would never reach 2.
    if (++n == 2) e.on_clock_read = nullptr;
    ++hook_calls;
  };
  for (int i = 0; i < 4; ++i) env.now_ns();
  // Two calls from the first hook plus two from this one; the last two reads find no hook.
  EXPECT_EQ(hook_calls, 4);
}

TEST(FakeEnv, RangeLocksBelongToTheHandle) {
  FakeEnv env;
  FileHandle a, b;
  ASSERT_EQ(env.open("S", OpenFlags::kOpenOrCreate, 24, {}, &a), 0);
  ASSERT_EQ(env.open("S", OpenFlags::kOpenOrCreate, 24, {}, &b), 0);
  bool held = true;
  ASSERT_EQ(env.lock_range(a, 1000, 10), 0);
  // Handle a now holds 1000 to 1014, the union of both ranges, far beyond the file's 24 bytes.
  EXPECT_EQ(env.lock_range(a, 1005, 10), 0);  // own locks never conflict
  EXPECT_EQ(env.range_locked(a, 1000, 1, &held), 0);
  EXPECT_FALSE(held);
  EXPECT_EQ(env.lock_range(b, 1009, 1), kRcLockHeld);
  EXPECT_EQ(env.range_locked(b, 0, 0, &held), 0);  // length 0 reaches to the end
  EXPECT_TRUE(held);
  // Unlocking the middle leaves both ends locked.
  ASSERT_EQ(env.unlock_range(a, 1002, 5), 0);
  // The unlock freed 1002 to 1006, so 1003 and 1004 are available, while a keeps 1000 to 1001 and
  // 1007 to 1014.
  EXPECT_EQ(env.lock_range(b, 1003, 2), 0);
  EXPECT_EQ(env.lock_range(b, 1001, 1), kRcLockHeld);
  EXPECT_EQ(env.lock_range(b, 1012, 1), kRcLockHeld);
  ASSERT_EQ(env.close(a), 0);  // closing drops the handle's locks
  EXPECT_EQ(env.lock_range(b, 0, 0), 0);

  // A foreign lock obeys the same conflict rule: b holds the whole range, so planting succeeds
  // only after b is closed.
  ASSERT_EQ(env.plant_foreign_lock("S", 0, 1), kRcLockHeld);
  ASSERT_EQ(env.close(b), 0);
  ASSERT_EQ(env.plant_foreign_lock("S", 5000, 1), 0);
  ASSERT_EQ(env.open("S", OpenFlags::kOpenExisting, 0, {}, &a), 0);
  EXPECT_EQ(env.range_locked(a, 5000, 1, &held), 0);
  EXPECT_TRUE(held);
  env.release_foreign_locks();
  EXPECT_EQ(env.range_locked(a, 5000, 1, &held), 0);
  EXPECT_FALSE(held);
}

TEST(FakeEnv, DirectoryLockAndNames) {
  FakeEnv env;
  EXPECT_EQ(env.make_dir("L"), 0);
  EXPECT_EQ(env.make_dir("L"), EEXIST);
  EXPECT_EQ(env.remove_dir("L"), 0);
  EXPECT_EQ(env.remove_dir("L"), kRcNotFound);
  env.plant_file("F", bytes("x"));
  // Files and directories share one set of names.
  EXPECT_EQ(env.make_dir("F"), EEXIST);
  FileHandle h;
  ASSERT_EQ(env.open("F", OpenFlags::kOpenExisting, 0, {}, &h), 0);
  EXPECT_EQ(env.remove_file("F"), 0);
  uint32_t n;
  char c;
  EXPECT_EQ(env.read(h, &c, 1, &n), 0);  // an open handle keeps the data
  EXPECT_EQ(n, 1u);
  env.plant_file("T", bytes("new"));
  EXPECT_EQ(env.rename("T", "G"), 0);
  EXPECT_EQ(env.file("G"), bytes("new"));
  EXPECT_THAT(env.listing(), ElementsAre("G"));
}

TEST(FakeEnv, PlantedEntriesFillADirectory) {
  FakeEnv env;
  env.plant_dir("D");
  DirState state;
  EXPECT_EQ(env.inspect_dir("D", &state), 0);
  EXPECT_EQ(state, DirState::kEmptyDir);
  env.plant_file("D/desktop.ini", bytes("x"));
  EXPECT_EQ(env.inspect_dir("D", &state), 0);
  EXPECT_EQ(state, DirState::kNonEmptyDir);
  EXPECT_EQ(env.remove_dir("D"), ENOTEMPTY);
  EXPECT_EQ(env.inspect_dir("D/desktop.ini", &state), 0);
  EXPECT_EQ(state, DirState::kOther);
  // An absent name is a state reported with success, not an error code.
  EXPECT_EQ(env.inspect_dir("NONE", &state), 0);
  EXPECT_EQ(state, DirState::kAbsent);
}

TEST(FakeEnv, InjectedFailuresAndDirectRefusal) {
  FakeEnv env;
  env.fail("mkdir", EACCES, 2);
  EXPECT_EQ(env.make_dir("L"), EACCES);
  EXPECT_EQ(env.make_dir("L"), EACCES);
  // Success here also proves that the two injected failures created nothing, or this would be
  // EEXIST.
  EXPECT_EQ(env.make_dir("L"), 0);

  FileHandle h;
  ASSERT_EQ(env.open("S", OpenFlags::kOpenOrCreate, 24, {}, &h), 0);
  // Silences the record of reads and writes; opens are still recorded, as the count further down
  // shows.
  env.record_transfers = false;
  env.fail("write S", EIO);
  uint32_t n = 9;
  EXPECT_EQ(env.write_at(h, "abc", 3, 0, &n), EIO);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(env.file("S"), std::vector<uint8_t>(24, 0));  // nothing changed
  EXPECT_EQ(env.write_at(h, "abc", 3, 0, &n), 0);
  EXPECT_EQ(env.calls_starting("write").size(), 0u);

  // Without a count the effect lasts for one call. The file has 24 bytes, so 2 of 3 is a short
  // transfer and not the end of the file.
  env.shorten("read S", 2);
  char buf[3];
  EXPECT_EQ(env.read_at(h, buf, 3, 0, &n), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(env.read_at(h, buf, 3, 0, &n), 0);
  EXPECT_EQ(n, 3u);

  env.direct_supported = false;
  OpenOptions direct;
  direct.direct = true;
  EXPECT_EQ(env.open("S", OpenFlags::kOpenExisting, 0, direct, &h), kRcRefused);
  EXPECT_EQ(env.count_calls("open S existing 0 direct"), 1);

  env.allocation_fails = true;
  EXPECT_EQ(env.allocate(512).data, nullptr);
}

// A run's identity comes from random64: the fake gives planted values first, then the same
// sequence in every fake, so that a test can repeat an identity or rely on two that differ.
TEST(FakeEnv, RandomDrawsArePlantedOrRepeatable) {
  FakeEnv a, b;
  a.random_values = {42, 42};
  EXPECT_EQ(a.random64(), 42u);
  EXPECT_EQ(a.random64(), 42u);
  const uint64_t first = a.random64();
  // Planted values use up nothing of the built-in sequence: the third draw of a equals the first
  // of b.
  EXPECT_EQ(first, b.random64());
  EXPECT_NE(first, a.random64());
}

TEST(FakeEnv, AllocateIsPageAligned) {
  FakeEnv env;
  // One byte short of 16 pages: the size is reported as asked, not rounded up, while the address
  // is still aligned.
  PageBuffer b = env.allocate(65535);
  ASSERT_NE(b.data, nullptr);
  EXPECT_EQ(b.size, 65535u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data.get()) % 4096, 0u);
}

}  // namespace
}  // namespace platform
