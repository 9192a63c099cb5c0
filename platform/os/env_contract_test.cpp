// The contract that every Env and its Paths keep, whatever the system: the system's own (the
// POSIX Env here, the Win32 Env in the Windows build, under wine) on a real directory, and the
// fake that the other tests run on. What only one system has is tested beside it
// (env_posix_test.cpp, env_win32_test.cpp, env_fake_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <latch>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/env.h"
#include "platform/os/env_fake.h"
#include "platform/os/env_scratch_dir.h"
#include "platform/os/paths.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

struct Subject {
  const char* name;
  // On the system's disk, in a fresh directory of its own; its calls may come from threads.
  bool real;
  std::unique_ptr<Env> (*make)();
};

void PrintTo(const Subject& s, std::ostream* out) { *out << s.name; }

std::unique_ptr<Env> system_env() { return make_system_env(1.0); }
std::unique_ptr<Env> fake_env() { return std::make_unique<FakeEnv>(); }

class EnvContract : public EnvScratchDirTest, public ::testing::WithParamInterface<Subject> {
 protected:
  void SetUp() override {
    if (GetParam().real) {
      const fs::path dir =
          fs::temp_directory_path() /
          ("envcontract." + std::to_string(std::random_device{}()) + "." +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
      fs::create_directories(dir);
      enter(dir);
    }
    env_ = GetParam().make();
    paths_ = dynamic_cast<Paths*>(env_.get());  // the fake is its own Paths
    if (paths_ == nullptr) {
      own_paths_ = make_system_paths(*env_);
      paths_ = own_paths_.get();
    }
  }
  void TearDown() override {
    own_paths_.reset();
    EnvScratchDirTest::TearDown();
  }

  // A file of `text` made through the Env.
  void make(const std::string& name, const std::string& text) {
    FileHandle h = kNoFile;
    ASSERT_EQ(env_->open(name, OpenFlags::kReplaceOrCreate, 0, {}, &h), 0) << name;
    uint32_t n = 0;
    ASSERT_EQ(env_->write(h, text.data(), static_cast<uint32_t>(text.size()), &n), 0) << name;
    ASSERT_EQ(env_->close(h), 0) << name;
  }
  // The whole file as the Env reads it, "<absent>" when it cannot be opened.
  std::string contents(const std::string& name) {
    FileHandle h = kNoFile;
    if (env_->open(name, OpenFlags::kOpenExisting, 0, {}, &h) != 0) return "<absent>";
    std::string text(256, '\0');
    uint32_t n = 0;
    EXPECT_EQ(env_->read_at(h, text.data(), static_cast<uint32_t>(text.size()), 0, &n), 0);
    env_->close(h);
    return text.substr(0, n);
  }
  PathKind kind_at(const std::string& name) {
    PathInfo info;
    EXPECT_EQ(env_->inspect_name(name, &info), 0) << name;
    return info.kind;
  }

  Paths* paths_ = nullptr;
  std::unique_ptr<Paths> own_paths_;
};

TEST_P(EnvContract, OpenFlagsAndInitialSize) {
  struct Case {
    const char* name;
    bool exists;  // as a file of "old"
    OpenFlags flags;
    Rc rc;
    std::string after;
  };
  const std::string zeros(4, '\0');
  const Case cases[] = {
      {"E1", false, OpenFlags::kOpenExisting, kRcNotFound, "<absent>"},
      {"E2", true, OpenFlags::kOpenExisting, 0, "old"},
      {"C1", false, OpenFlags::kOpenOrCreate, 0, zeros},
      {"C2", true, OpenFlags::kOpenOrCreate, 0, "old"},
      {"R1", false, OpenFlags::kReplaceOrCreate, 0, zeros},
      {"R2", true, OpenFlags::kReplaceOrCreate, 0, zeros},
  };
  for (const Case& c : cases) {
    if (c.exists) make(c.name, "old");
    FileHandle h = 77;
    EXPECT_EQ(env_->open(c.name, c.flags, 4, {}, &h), c.rc) << c.name;
    EXPECT_EQ(h == kNoFile, c.rc != 0) << c.name;
    if (h != kNoFile) {
      EXPECT_EQ(env_->close(h), 0) << c.name;
    }
    EXPECT_EQ(contents(c.name), c.after) << c.name;
  }
}

TEST_P(EnvContract, TransfersMoveOnlyTheirHandlesPosition) {
  FileHandle h = kNoFile, other = kNoFile;
  ASSERT_EQ(env_->open("F", OpenFlags::kReplaceOrCreate, 0, {}, &h), 0);
  ASSERT_EQ(env_->open("F", OpenFlags::kOpenExisting, 0, {}, &other), 0);
  uint32_t n = 0;
  ASSERT_EQ(env_->write(h, "hello world", 11, &n), 0);
  EXPECT_EQ(n, 11u);
  ASSERT_EQ(env_->write_at(h, "HELLO", 5, 0, &n), 0);
  ASSERT_EQ(env_->write(h, "!", 1, &n), 0);  // write_at left the position at 11
  ASSERT_EQ(env_->flush(h), 0);
  char buf[32] = {};
  ASSERT_EQ(env_->read(other, buf, 32, &n), 0);  // the other handle: its own position, at 0
  EXPECT_EQ(std::string(buf, n), "HELLO world!");

  ASSERT_EQ(env_->seek(h, 6), 0);
  ASSERT_EQ(env_->read(h, buf, 32, &n), 0);
  EXPECT_EQ(std::string(buf, n), "world!");  // short at end of file
  ASSERT_EQ(env_->read_at(h, buf, 4, 1, &n), 0);
  EXPECT_EQ(std::string(buf, n), "ELLO");
  ASSERT_EQ(env_->read(h, buf, 32, &n), 0);
  EXPECT_EQ(n, 0u) << "read_at moved the position";
  EXPECT_NE(env_->seek(h, -1), 0);

  ASSERT_EQ(env_->set_size(h, 5), 0);
  ASSERT_EQ(env_->close(other), 0);
  ASSERT_EQ(env_->close(h), 0);
  EXPECT_EQ(contents("F"), "HELLO");
  n = 7;
  EXPECT_NE(env_->read(h, buf, 1, &n), 0) << "a closed handle";
  EXPECT_EQ(n, 0u);
  n = 7;
  EXPECT_NE(env_->write_at(h, "x", 1, 0, &n), 0);
  EXPECT_EQ(n, 0u);
}

// The measurement's read: what read_at gives, between two readings of now_ns, the position
// untouched.
TEST_P(EnvContract, TimedReadIsAReadAtBetweenTwoClockReadings) {
  make("DAT", "0123456789");
  FileHandle h = kNoFile;
  ASSERT_EQ(env_->open("DAT", OpenFlags::kOpenExisting, 0, {}, &h), 0);
  char buf[16] = {};
  const int64_t start = env_->now_ns();
  const Env::TimedRead r = env_->timed_read(h, buf, 4, 3);
  const int64_t end = env_->now_ns();
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(std::string(buf, r.got), "3456");
  EXPECT_LE(start, r.before_ns);
  EXPECT_LE(r.before_ns, r.after_ns);
  EXPECT_LE(r.after_ns, end);
  const Env::TimedRead tail = env_->timed_read(h, buf, 8, 6);
  EXPECT_EQ(tail.rc, 0);
  EXPECT_EQ(std::string(buf, tail.got), "6789") << "short at end of file";
  EXPECT_EQ(env_->timed_read(h, buf, 8, 10).got, 0u);
  uint32_t n = 0;
  ASSERT_EQ(env_->read(h, buf, 2, &n), 0);
  EXPECT_EQ(std::string(buf, n), "01") << "the position stays at 0";
  ASSERT_EQ(env_->close(h), 0);
  const Env::TimedRead closed = env_->timed_read(h, buf, 4, 0);
  EXPECT_NE(closed.rc, 0);
  EXPECT_EQ(closed.got, 0u);
}

TEST_P(EnvContract, MakeDirIsExclusiveAmongCreators) {
  constexpr int kCreators = 8;
  const int rounds = GetParam().real ? 10 : 1;
  for (int round = 0; round < rounds; ++round) {
    std::atomic<int> won{0};
    if (GetParam().real) {
      std::latch start(kCreators);
      std::vector<std::thread> threads;
      for (int i = 0; i < kCreators; ++i) {
        threads.emplace_back([&] {
          start.arrive_and_wait();
          won += env_->make_dir("TALVORIX.$$$") == 0;
        });
      }
      for (auto& t : threads) t.join();
    } else {
      for (int i = 0; i < kCreators; ++i) won += env_->make_dir("TALVORIX.$$$") == 0;
    }
    EXPECT_EQ(won, 1) << "round " << round;
    DirState state = DirState::kAbsent;
    EXPECT_EQ(env_->inspect_dir("TALVORIX.$$$", &state), 0);
    EXPECT_EQ(state, DirState::kEmptyDir);
    ASSERT_EQ(env_->remove_dir("TALVORIX.$$$"), 0);
  }
  EXPECT_NE(env_->remove_dir("TALVORIX.$$$"), 0);
  make("FILE", "x");
  EXPECT_NE(env_->make_dir("FILE"), 0);
  struct Case {
    const char* name;
    DirState state;
  };
  for (const Case& c : {Case{"TALVORIX.$$$", DirState::kAbsent}, Case{"FILE", DirState::kOther}}) {
    DirState state = DirState::kEmptyDir;
    EXPECT_EQ(env_->inspect_dir(c.name, &state), 0) << c.name;
    EXPECT_EQ(state, c.state) << c.name;
  }
}

// Locks belong to the handle, as open-file-description locks do: a second handle of the same
// process is kept out, the holder may take its range again, another handle's close drops
// nothing, and the holder's close releases it.
TEST_P(EnvContract, RangeLocksBelongToTheHandle) {
  FileHandle a = kNoFile, b = kNoFile, c = kNoFile;
  ASSERT_EQ(env_->open("S", OpenFlags::kOpenOrCreate, 24, {}, &a), 0);
  ASSERT_EQ(env_->open("S", OpenFlags::kOpenExisting, 0, {}, &b), 0);
  const uint64_t far = 1ull << 40;
  ASSERT_EQ(env_->lock_range(a, far, 1), 0);
  EXPECT_EQ(env_->lock_range(a, far, 1), 0);
  bool held = false;
  ASSERT_EQ(env_->range_locked(b, far, 1, &held), 0);
  EXPECT_TRUE(held);
  held = true;
  ASSERT_EQ(env_->range_locked(a, far, 1, &held), 0);
  EXPECT_FALSE(held) << "one's own lock is no conflict";
  held = true;
  ASSERT_EQ(env_->range_locked(b, 0, 100, &held), 0);
  EXPECT_FALSE(held);
  EXPECT_EQ(env_->lock_range(a, 0, 100), 0) << "the look left a lock behind";
  ASSERT_EQ(env_->unlock_range(a, 0, 100), 0);
  EXPECT_EQ(env_->lock_range(b, far, 1), kRcLockHeld);

  ASSERT_EQ(env_->open("S", OpenFlags::kOpenExisting, 0, {}, &c), 0);
  ASSERT_EQ(env_->close(c), 0);
  EXPECT_EQ(env_->lock_range(b, far, 1), kRcLockHeld) << "another handle's close dropped it";

  ASSERT_EQ(env_->unlock_range(a, far, 1), 0);
  EXPECT_EQ(env_->lock_range(b, far, 1), 0);
  EXPECT_EQ(env_->lock_range(a, far, 1), kRcLockHeld);
  ASSERT_EQ(env_->close(b), 0);
  EXPECT_EQ(env_->lock_range(a, far, 1), 0) << "the holder's close releases it";
  ASSERT_EQ(env_->unlock_range(a, far, 1), 0);

  // A length of 0 reaches to the end of any file.
  ASSERT_EQ(env_->open("S", OpenFlags::kOpenExisting, 0, {}, &b), 0);
  ASSERT_EQ(env_->lock_range(b, 0, 0), 0);
  ASSERT_EQ(env_->range_locked(a, far * 2, 1, &held), 0);
  EXPECT_TRUE(held);
  EXPECT_EQ(env_->lock_range(a, far, 1), kRcLockHeld);
  ASSERT_EQ(env_->close(b), 0);
  ASSERT_EQ(env_->close(a), 0);
}

// The contract's part that takes threads, which the fake is not driven from (its look takes
// nothing).
class SystemEnvContract : public EnvContract {};

// Another station's look at the guard never keeps this one from taking it, however the system
// answers the look.
TEST_P(SystemEnvContract, ALookAtARangeNeverMakesItsLockFail) {
  FileHandle a = kNoFile, b = kNoFile;
  ASSERT_EQ(env_->open("S", OpenFlags::kOpenOrCreate, 24, {}, &a), 0);
  ASSERT_EQ(env_->open("S", OpenFlags::kOpenExisting, 0, {}, &b), 0);
  // A look every 7 ms (out of step with the retry) while locks are taken and given back without
  // a pause: on Windows, without the retry, about one look in two refuses a lock.
  constexpr int kLooks = 20;
  std::atomic<int> looks{0};
  std::thread looker([&] {
    for (int i = 0; i < kLooks; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
      bool held = false;
      env_->range_locked(b, 1000, 1, &held);
      ++looks;
    }
  });
  int rounds = 0, refused = 0;
  for (; looks < kLooks; ++rounds) {
    if (env_->lock_range(a, 1000, 1) != 0) {
      ++refused;
      continue;
    }
    env_->unlock_range(a, 1000, 1);
  }
  looker.join();
  EXPECT_EQ(refused, 0) << "of " << rounds << " locks while " << kLooks << " looks were made";
  env_->close(b);
  env_->close(a);
}

TEST_P(EnvContract, NamesAreReplacedRemovedAndInspected) {
  make("TMP", "new");
  make("G.OUT", "old");
  EXPECT_EQ(env_->rename("TMP", "G.OUT"), 0);
  EXPECT_EQ(contents("G.OUT"), "new");
  EXPECT_EQ(kind_at("TMP"), PathKind::kAbsent);
  EXPECT_EQ(kind_at("G.OUT"), PathKind::kRegular);
  ASSERT_EQ(env_->make_dir("D"), 0);
  EXPECT_EQ(kind_at("D"), PathKind::kDirectory);
  EXPECT_EQ(env_->remove_file("G.OUT"), 0);
  EXPECT_EQ(env_->remove_file("G.OUT"), kRcNotFound);
  EXPECT_EQ(kind_at("G.OUT"), PathKind::kAbsent);
  EXPECT_NE(env_->rename("G.OUT", "H.OUT"), 0);
}

// The viewer's replacement of its output: a temporary that never lands on a used name, sized
// and protected through its handle, renamed over the target.
TEST_P(EnvContract, PathsReplaceAFileThroughATemporary) {
  Paths& paths = *paths_;
  make("x.png", "old");
  FileHandle t1 = kNoFile, t2 = kNoFile;
  std::string p1, p2;
  ASSERT_EQ(paths.create_temp(".", ".x.png.", &t1, &p1), 0);
  ASSERT_EQ(paths.create_temp(".", ".x.png.", &t2, &p2), 0);
  EXPECT_NE(p1, p2);
  EXPECT_EQ(p1.rfind(".x.png.", 0), 0u) << p1;
  PathInfo info;
  ASSERT_EQ(paths.inspect_path(p1, &info), 0);
  EXPECT_EQ(info.kind, PathKind::kRegular);
  FileId by_handle;
  ASSERT_EQ(paths.file_id(t1, &by_handle), 0);
  EXPECT_EQ(by_handle, info.id);
  PathInfo other;
  ASSERT_EQ(paths.inspect_path(p2, &other), 0);
  EXPECT_NE(other.id, info.id);

  uint32_t n = 0;
  ASSERT_EQ(env_->write(t1, "new chart", 9, &n), 0);
  ASSERT_EQ(paths.set_permissions(t1, 0444), 0);
  ASSERT_EQ(paths.inspect_path(p1, &info), 0);
  EXPECT_EQ(info.permissions & 0222, 0u) << "no write bit left";
  ASSERT_EQ(paths.set_permissions(t1, 0644), 0);
  ASSERT_EQ(paths.inspect_path(p1, &info), 0);
  EXPECT_NE(info.permissions & 0200, 0u);
  ASSERT_EQ(env_->flush(t1), 0);
  ASSERT_EQ(env_->close(t1), 0);
  ASSERT_EQ(env_->close(t2), 0);

  ASSERT_EQ(paths.rename_path(p1, "x.png"), 0);
  EXPECT_EQ(paths.flush_dir("."), 0);
  EXPECT_EQ(contents("x.png"), "new chart");
  ASSERT_EQ(paths.inspect_path(p1, &info), 0);
  EXPECT_EQ(info.kind, PathKind::kAbsent);
  EXPECT_EQ(paths.remove_path(p2), 0);
  EXPECT_EQ(paths.remove_path(p2), kRcNotFound);
  ASSERT_EQ(paths.inspect_path("absent.png", &info), 0);
  EXPECT_EQ(info.kind, PathKind::kAbsent);
}

TEST_P(EnvContract, AllocateIsPageAlignedZeroedAndExact) {
  for (size_t size : {1u, 512u, 4096u, 65535u}) {
    PageBuffer b = env_->allocate(size);
    ASSERT_NE(b.data, nullptr) << size;
    EXPECT_EQ(b.size, size);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data.get()) % 4096, 0u) << size;
    EXPECT_EQ(b.data[0], 0) << size;
    EXPECT_EQ(b.data[size - 1], 0) << size;
  }
}

TEST_P(EnvContract, ClockCountsUpAndPausesLastTheirTime) {
  const int64_t start = env_->now_ns();
  env_->sleep_ms(20);
  EXPECT_GE(env_->now_ns() - start, 20'000'000);
  int64_t last = env_->now_ns();
  for (int i = 0; i < 10000; ++i) {
    const int64_t next = env_->now_ns();
    ASSERT_GE(next, last);
    last = next;
  }
  std::set<uint64_t> drawn;
  for (int i = 0; i < 64; ++i) drawn.insert(env_->random64());
  EXPECT_EQ(drawn.size(), 64u) << "64 draws of 64 bits repeat with a chance of about 2^-53";
}

std::string subject_name(const ::testing::TestParamInfo<Subject>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Envs, EnvContract,
                         ::testing::Values(Subject{"System", true, system_env},
                                           Subject{"Fake", false, fake_env}),
                         subject_name);
INSTANTIATE_TEST_SUITE_P(Envs, SystemEnvContract,
                         ::testing::Values(Subject{"System", true, system_env}), subject_name);

}  // namespace
}  // namespace platform
