// The Win32 Env on a real disk (under wine here): sharing, refusals, positions, the lock
// directory, byte-range locks between handles, renames and the clock.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/env.h"
#include "platform/os/env_scratch_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh temporary directory, which is its current directory.
class Win32EnvTest : public EnvScratchDirTest {
 protected:
  void SetUp() override {
    const fs::path dir =
        fs::temp_directory_path() / ("envwin32." + std::to_string(GetCurrentProcessId()) + "." +
                                     std::to_string(GetTickCount64()));
    fs::create_directories(dir);
    enter(dir);
    env_ = make_system_env(1.0);
  }
};

TEST_F(Win32EnvTest, OpensShareEverythingAndNamesThatReachElsewhereAreRefused) {
  FileHandle a, b;
  ASSERT_EQ(open("S", OpenFlags::kOpenOrCreate, 24, &a), 0);
  ASSERT_EQ(open("S", OpenFlags::kOpenOrCreate, 24, &b), 0);  // no share mode keeps it out
  uint32_t n = 0;
  ASSERT_EQ(env_->write_at(b, "abc", 3, 0, &n), 0);
  ASSERT_EQ(env_->flush(b), 0);
  char buf[3] = {};
  ASSERT_EQ(env_->read_at(a, buf, 3, 0, &n), 0);
  EXPECT_EQ(std::string(buf, n), "abc");
  EXPECT_EQ(env_->rename("S", "T"), 0);  // a rename while both are open
  EXPECT_EQ(env_->close(a), 0);
  EXPECT_EQ(env_->close(b), 0);
  for (const char* name : {"a/b", "a\\b", "C:x", "S:stream", "..", "CON", "nul.txt", "COM1.OUT"}) {
    FileHandle h = 7;
    EXPECT_EQ(open(name, OpenFlags::kOpenOrCreate, 0, &h), kRcRefused) << name;
    EXPECT_EQ(h, kNoFile) << name;
    EXPECT_EQ(env_->make_dir(name), kRcRefused) << name;
  }
}

TEST_F(Win32EnvTest, ASecondHardLinkAndADirectoryAreRefusedUntouched) {
  put("target", "keep");
  ASSERT_TRUE(CreateHardLinkW(L"second", L"target", nullptr));
  FileHandle h;
  EXPECT_EQ(open("second", OpenFlags::kReplaceOrCreate, 0, &h), ERROR_TOO_MANY_LINKS);
  EXPECT_EQ(get("target"), "keep");
  fs::create_directory("D");
  EXPECT_NE(open("D", OpenFlags::kOpenOrCreate, 0, &h), 0);
  EXPECT_TRUE(fs::is_directory("D"));
  OpenOptions read_only;
  read_only.read_only = true;  // reading takes a second name, since it can put no data anywhere
  ASSERT_EQ(env_->open("second", OpenFlags::kOpenExisting, 0, read_only, &h), 0);
  EXPECT_EQ(env_->close(h), 0);
}

// A symbolic link (a reparse point) is refused as itself, its target untouched; a read-only open
// follows it.
TEST_F(Win32EnvTest, ALinkIsRefusedUntouched) {
  put("target", "keep");
  if (!CreateSymbolicLinkW(L"L", L"target", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic links here (" << GetLastError() << ")";
  }
  const DWORD attributes = GetFileAttributesW(L"L");
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    GTEST_SKIP() << "links here are no reparse points (wine's are the host's own)";
  }
  FileHandle h;
  EXPECT_EQ(open("L", OpenFlags::kReplaceOrCreate, 0, &h), ERROR_CANT_RESOLVE_FILENAME);
  EXPECT_EQ(get("target"), "keep");
  PathInfo info;
  ASSERT_EQ(env_->inspect_path("L", &info), 0);
  EXPECT_EQ(info.kind, PathKind::kSymlink);
  EXPECT_EQ(env_->remove_file("L"), 0);  // the link goes, not its target
  EXPECT_EQ(get("target"), "keep");
}

TEST_F(Win32EnvTest, OpenFlagsInitialSizeAndPositions) {
  put("E", "existing");
  FileHandle h;
  ASSERT_EQ(open("E", OpenFlags::kOpenOrCreate, 4, &h), 0);
  EXPECT_EQ(env_->close(h), 0);
  EXPECT_EQ(get("E"), "existing");  // left as it is
  ASSERT_EQ(open("E", OpenFlags::kReplaceOrCreate, 4, &h), 0);
  uint64_t size = 0;
  EXPECT_EQ(env_->file_size(h, &size), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(open("absent", OpenFlags::kOpenExisting, 0, &h), kRcNotFound);

  ASSERT_EQ(open("F", OpenFlags::kReplaceOrCreate, 0, &h), 0);
  uint32_t n = 0;
  ASSERT_EQ(env_->write(h, "hello world", 11, &n), 0);
  ASSERT_EQ(env_->write_at(h, "HELLO", 5, 0, &n), 0);
  ASSERT_EQ(env_->write(h, "!", 1, &n), 0);  // write_at left the position at 11
  ASSERT_EQ(env_->flush(h), 0);
  EXPECT_EQ(get("F"), "HELLO world!");
  char buf[32] = {};
  ASSERT_EQ(env_->seek(h, 6), 0);
  ASSERT_EQ(env_->read(h, buf, 32, &n), 0);
  EXPECT_EQ(std::string(buf, n), "world!");  // short at end of file
  ASSERT_EQ(env_->read_at(h, buf, 4, 1, &n), 0);
  EXPECT_EQ(std::string(buf, n), "ELLO");
  ASSERT_EQ(env_->read(h, buf, 32, &n), 0);
  EXPECT_EQ(n, 0u);  // read_at moved nothing: still at the end
  const Env::TimedRead timed = env_->timed_read(h, buf, 5, 6);  // as read_at, between two clocks
  EXPECT_EQ(timed.rc, 0);
  EXPECT_EQ(std::string(buf, timed.got), "world");
  EXPECT_LE(timed.before_ns, timed.after_ns);
  ASSERT_EQ(env_->set_size(h, 5), 0);
  EXPECT_EQ(get("F"), "HELLO");
  ASSERT_EQ(env_->close(h), 0);
  n = 7;
  EXPECT_NE(env_->read(h, buf, 1, &n), 0);
  EXPECT_EQ(n, 0u);
}

TEST_F(Win32EnvTest, MakeDirIsExclusiveAmongSimultaneousCreators) {
  constexpr int kCreators = 8;
  for (int round = 0; round < 10; ++round) {
    std::latch start(kCreators);
    std::atomic<int> won{0}, refused{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kCreators; ++i) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        (env_->make_dir("TALVORIX.$$$") == 0 ? won : refused) += 1;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(won, 1) << "round " << round;
    EXPECT_EQ(refused, kCreators - 1) << "round " << round;
    ASSERT_EQ(env_->remove_dir("TALVORIX.$$$"), 0);
  }
  DirState state;
  EXPECT_EQ(env_->inspect_dir("TALVORIX.$$$", &state), 0);
  EXPECT_EQ(state, DirState::kAbsent);
  ASSERT_EQ(env_->make_dir("TALVORIX.$$$"), 0);
  EXPECT_EQ(env_->inspect_dir("TALVORIX.$$$", &state), 0);
  EXPECT_EQ(state, DirState::kEmptyDir);
  put("TALVORIX.$$$/desktop.ini", "x");
  EXPECT_EQ(env_->inspect_dir("TALVORIX.$$$", &state), 0);
  EXPECT_EQ(state, DirState::kNonEmptyDir);
  put("FILE", "x");
  EXPECT_EQ(env_->inspect_dir("FILE", &state), 0);
  EXPECT_EQ(state, DirState::kOther);
}

// Locks belong to the handle, as open-file-description locks do: a second handle of the same
// process is kept out, the holder may take its range again, and a close releases it.
TEST_F(Win32EnvTest, RangeLockIsSeenFromASecondHandle) {
  FileHandle a, b;
  ASSERT_EQ(open("S", OpenFlags::kOpenOrCreate, 24, &a), 0);
  ASSERT_EQ(open("S", OpenFlags::kOpenExisting, 0, &b), 0);
  const uint64_t beyond = 1ull << 40;
  ASSERT_EQ(env_->lock_range(a, beyond, 1), 0);
  EXPECT_EQ(env_->lock_range(a, beyond, 1), 0);
  bool held = false;
  ASSERT_EQ(env_->range_locked(b, beyond, 1, &held), 0);
  EXPECT_TRUE(held);
  ASSERT_EQ(env_->range_locked(a, beyond, 1, &held), 0);
  EXPECT_FALSE(held);  // one's own lock is no conflict
  ASSERT_EQ(env_->range_locked(b, beyond + 1, 1, &held), 0);
  EXPECT_FALSE(held);
  EXPECT_EQ(env_->lock_range(b, beyond, 1), kRcLockHeld);
  ASSERT_EQ(env_->unlock_range(a, beyond, 1), 0);
  EXPECT_EQ(env_->lock_range(b, beyond, 1), 0);
  EXPECT_EQ(env_->lock_range(a, beyond, 1), kRcLockHeld);
  ASSERT_EQ(env_->close(b), 0);  // closing the holder releases it
  EXPECT_EQ(env_->lock_range(a, beyond, 1), 0);
  ASSERT_EQ(env_->close(a), 0);
}

TEST_F(Win32EnvTest, RenamesReplaceAndPathCallsTellWhatStandsThere) {
  put("TMP", "new");
  put("G.OUT", "old");
  EXPECT_EQ(env_->rename("TMP", "G.OUT"), 0);
  EXPECT_EQ(get("G.OUT"), "new");
  EXPECT_EQ(env_->rename("G.OUT", "../G.OUT"), kRcRefused);
  PathInfo info;
  ASSERT_EQ(env_->inspect_path("G.OUT", &info), 0);
  EXPECT_EQ(info.kind, PathKind::kRegular);
  ASSERT_EQ(env_->inspect_path("missing/x.png", &info), 0);
  EXPECT_EQ(info.kind, PathKind::kAbsent);
  // A path through a file names nothing that could be made, unlike one through a missing
  // directory: it fails, with the words that POSIX gives it.
  for (const char* through : {"G.OUT/x.png", "G.OUT\\deeper\\x.png"}) {
    const Rc rc = env_->inspect_path(through, &info);
    EXPECT_NE(rc, 0) << through;
    EXPECT_EQ(error_text(rc), "Not a directory") << through;
  }
  FileHandle h;
  std::string path;
  ASSERT_EQ(env_->create_temp(".", "x.png.", &h, &path), 0);
  FileId by_handle, by_path;
  EXPECT_EQ(env_->file_id(h, &by_handle), 0);
  EXPECT_EQ(env_->close(h), 0);
  ASSERT_EQ(env_->inspect_path(path, &info), 0);
  by_path = info.id;
  EXPECT_EQ(by_handle, by_path);
  EXPECT_EQ(env_->rename_path(path, "G.OUT"), 0);
  EXPECT_EQ(env_->remove_path("G.OUT"), 0);
  EXPECT_EQ(env_->remove_file("G.OUT"), kRcNotFound);
}

// Codes with a POSIX counterpart read as the C library there words them, so that a message is
// the same as on Linux; the rest in Windows' own words, without its line end.
TEST(Win32ErrorText, ReadsAsPosixWhereThereIsACounterpart) {
  EXPECT_EQ(error_text(kRcNotFound), "No such file or directory");
  EXPECT_EQ(error_text(ERROR_PATH_NOT_FOUND), "No such file or directory");
  EXPECT_EQ(error_text(kRcNoSpace), "No space left on device");
  EXPECT_EQ(error_text(kRcAccessDenied), "Permission denied");
  const std::string own = error_text(kSharingViolation);
  ASSERT_FALSE(own.empty());
  EXPECT_NE(own.back(), '\n');
  EXPECT_NE(own.back(), '\r');
}

TEST_F(Win32EnvTest, ClockCountsUpAndPausesLastTheirTimeAtMillisecondResolution) {
  int64_t last = env_->now_ns();
  EXPECT_GE(last, 0);
  EXPECT_LT(last, 86'400'000'000'000LL);  // within the local day
  for (int i = 0; i < 100000; ++i) {
    const int64_t next = env_->now_ns();
    ASSERT_GE(next, last);
    last = next;
  }
  // Never shorter than asked; coarse on the upper side, since the machine is shared.
  for (uint32_t ms : {1u, 7u, 111u}) {
    const int64_t before = env_->now_ns();
    env_->sleep_ms(ms);
    EXPECT_GE(env_->now_ns() - before, static_cast<int64_t>(ms) * 1'000'000) << ms;
  }
  auto fast = make_system_env(20.0);
  const auto real0 = std::chrono::steady_clock::now();
  const int64_t clock0 = fast->now_ns();
  fast->sleep_ms(1000);
  EXPECT_LT(std::chrono::steady_clock::now() - real0, std::chrono::milliseconds(900));
  EXPECT_GE(fast->now_ns() - clock0, 1'000'000'000);
}

TEST_F(Win32EnvTest, StationFactsAndAlignedMemory) {
  EXPECT_FALSE(env_->host_name().empty());
  EXPECT_EQ(env_->os_release().rfind("Windows", 0), 0u) << env_->os_release();
  EXPECT_FALSE(env_->file_system(".").type.empty());
  EXPECT_NE(env_->random64(), env_->random64());
  PageBuffer buffer = env_->allocate(65535);
  ASSERT_TRUE(buffer.data);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data.get()) % 4096, 0u);
  EXPECT_EQ(buffer.size, 65535u);
  EXPECT_EQ(buffer.data[65534], 0);
}

}  // namespace
}  // namespace platform
