#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/bell.h"
#include "platform/os/env.h"
#include "platform/os/env_scratch_dir.h"
#include "platform/os/paths.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh temporary directory, which is its current directory.
class PosixEnvTest : public EnvScratchDirTest {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "envposix.XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    enter(tmpl);
    env_ = make_posix_env(1.0);
    paths_ = make_system_paths(*env_);
  }
  void TearDown() override {
    paths_.reset();
    EnvScratchDirTest::TearDown();
  }
  std::unique_ptr<Paths> paths_;
};

TEST_F(PosixEnvTest, PlantedObjectsAreRefusedUntouched) {
  put("target", "precious");
  fs::create_symlink("target", "LINK");
  fs::create_symlink("nowhere", "DANGLING");
  ASSERT_EQ(mkfifo("FIFO", 0644), 0);
  put("TWIN", "shared");
  fs::create_hard_link("TWIN", "twin2");
  fs::create_directory("DIR");
  const std::string escape = "../" + dir_.filename().string() + ".escape";
  struct Case {
    std::string name;
    Rc rc;
  };
  const Case cases[] = {
      {"LINK", ELOOP}, {"DANGLING", ELOOP}, {"FIFO", EINVAL}, {"TWIN", EMLINK},
      {"DIR", EISDIR}, {escape, EINVAL},    {"", EINVAL},
  };
  for (const auto& c : cases) {
    for (OpenFlags flags :
         {OpenFlags::kOpenExisting, OpenFlags::kOpenOrCreate, OpenFlags::kReplaceOrCreate}) {
      FileHandle h = 5;
      EXPECT_EQ(open(c.name, flags, 100, &h), c.rc) << c.name << " flags " << int(flags);
      EXPECT_EQ(h, kNoFile) << c.name;
    }
  }
  EXPECT_EQ(get("target"), "precious");
  EXPECT_EQ(get("TWIN"), "shared");
  EXPECT_FALSE(fs::exists("nowhere"));
  EXPECT_FALSE(fs::exists(escape));
}

// Flags, sizes and transfers are the contract's (env_contract_test.cpp); on POSIX the handle is
// a descriptor in blocking mode again after the open, and closed on exec.
TEST_F(PosixEnvTest, OpenedDescriptorBlocksAndClosesOnExec) {
  FileHandle h;
  ASSERT_EQ(open("OTHER", OpenFlags::kReplaceOrCreate, 7, &h), 0);
  EXPECT_EQ(fs::file_size("OTHER"), 7u);
  EXPECT_EQ(fcntl(h, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(h, F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(env_->close(h), 0);
}

// The viewer's open: a read-only graph file, reached by a path, perhaps under a second name or
// through a symbolic link; never a FIFO, and never written. A dangling link is an absent file.
TEST_F(PosixEnvTest, ReadOnlyOpenTakesReadOnlyFilesAndPathsAndRefusesPlantedObjects) {
  fs::create_directory("SUB");
  put("SUB/G.OUT", "graph");
  fs::permissions("SUB/G.OUT", fs::perms::owner_read);
  fs::create_hard_link("SUB/G.OUT", "TWIN");
  fs::create_symlink("SUB/G.OUT", "LINK");
  fs::create_symlink("NOWHERE", "DANGLING");
  ASSERT_EQ(mkfifo("FIFO", 0644), 0);
  fs::create_symlink("FIFO", "FIFOLINK");
  OpenOptions read_only;
  read_only.read_only = true;
  struct Case {
    std::string name;
    OpenFlags flags;
    Rc rc;
    uint64_t size;
  };
  const Case cases[] = {
      {"SUB/G.OUT", OpenFlags::kOpenExisting, 0, 5},
      {dir_.string() + "/TWIN", OpenFlags::kOpenExisting, 0, 5},
      {"LINK", OpenFlags::kOpenExisting, 0, 5},
      {"DANGLING", OpenFlags::kOpenExisting, ENOENT, 0},
      {"FIFOLINK", OpenFlags::kOpenExisting, EINVAL, 0},
      {"FIFO", OpenFlags::kOpenExisting, EINVAL, 0},
      {"SUB", OpenFlags::kOpenExisting, EISDIR, 0},
      {"ABSENT", OpenFlags::kOpenExisting, ENOENT, 0},
      {"SUB/G.OUT", OpenFlags::kOpenOrCreate, EINVAL, 0},
      {"SUB/G.OUT", OpenFlags::kReplaceOrCreate, EINVAL, 0},
  };
  for (const auto& c : cases) {
    FileHandle h = 5;
    ASSERT_EQ(env_->open(c.name, c.flags, 100, read_only, &h), c.rc) << c.name;
    if (c.rc != 0) {
      EXPECT_EQ(h, kNoFile) << c.name;
      continue;
    }
    char text[16];
    uint32_t n = 0;
    EXPECT_EQ(env_->read_at(h, text, sizeof text, 0, &n), 0) << c.name;
    EXPECT_EQ(n, c.size) << c.name;
    n = 9;
    EXPECT_NE(env_->write_at(h, "x", 1, 0, &n), 0) << c.name;
    EXPECT_EQ(fcntl(h, F_GETFL) & O_NONBLOCK, 0) << c.name;
    ASSERT_EQ(env_->close(h), 0);
  }
  EXPECT_EQ(get("SUB/G.OUT"), "graph");
  EXPECT_FALSE(fs::exists("ABSENT"));
}

TEST_F(PosixEnvTest, RemoveAndRenameStayInTheDirectory) {
  put("target", "keep");
  fs::create_symlink("target", "L");
  EXPECT_EQ(env_->remove_file("L"), 0);  // the link goes, not its target
  EXPECT_EQ(get("target"), "keep");
  EXPECT_EQ(env_->remove_file("L"), ENOENT);
  put("TMP", "new");
  put("G.OUT", "old");
  EXPECT_EQ(env_->rename("TMP", "G.OUT"), 0);
  EXPECT_EQ(get("G.OUT"), "new");
  EXPECT_EQ(env_->rename("G.OUT", "../G.OUT"), EINVAL);
  EXPECT_EQ(env_->make_dir("a/b"), EINVAL);
}

// The station's look at a name it replaces by a rename (its record): a link or FIFO there is
// told as itself, a write-protected file by its bits, and a name that reaches elsewhere is
// refused.
TEST_F(PosixEnvTest, InspectNameTellsWhatStandsThereWithoutFollowingIt) {
  put("LAB2.JSON", "{}");
  ASSERT_EQ(chmod("LAB2.JSON", 0444), 0);
  fs::create_symlink("LAB2.JSON", "LINK");
  ASSERT_EQ(mkfifo("FIFO", 0644), 0);
  struct Case {
    const char* name;
    Rc rc;
    PathKind kind;
  };
  const Case cases[] = {
      {"LAB2.JSON", 0, PathKind::kRegular},
      {"LINK", 0, PathKind::kSymlink},
      {"FIFO", 0, PathKind::kFifo},
      {"ABSENT", 0, PathKind::kAbsent},
      {"../LAB2.JSON", EINVAL, PathKind::kAbsent},
  };
  for (const Case& c : cases) {
    PathInfo info;
    EXPECT_EQ(env_->inspect_name(c.name, &info), c.rc) << c.name;
    EXPECT_EQ(info.kind, c.kind) << c.name;
  }
  PathInfo record;
  ASSERT_EQ(env_->inspect_name("LAB2.JSON", &record), 0);
  EXPECT_EQ(record.permissions, 0444u);
}

// A listing gives the regular files under the prefix with their sizes, and a file replaced by a
// rename shows a new identity: what a watcher of the station files relies on.
TEST_F(PosixEnvTest, ListFilesGivesTheFilesUnderAPrefixAndShowsAReplacement) {
  put("TALVORIX.S01", "one");
  put("TALVORIX.S02", "two!");
  put("TALVORIX.RUN", "other prefix");
  fs::create_directory("TALVORIX.S03");
  fs::create_symlink("TALVORIX.S01", "TALVORIX.S04");
  std::vector<DirEntry> entries;
  ASSERT_EQ(env_->list_files("TALVORIX.S", &entries), 0);
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "TALVORIX.S01");
  EXPECT_EQ(entries[0].size, 3u);
  EXPECT_EQ(entries[1].name, "TALVORIX.S02");
  EXPECT_EQ(entries[1].size, 4u);
  const DirEntry before = entries[0];
  put("TALVORIX.T01", "one");
  ASSERT_EQ(env_->rename("TALVORIX.T01", "TALVORIX.S01"), 0);
  ASSERT_EQ(env_->list_files("TALVORIX.S01", &entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].id, before.id);
  ASSERT_EQ(env_->list_files("NOTHING", &entries), 0);
  EXPECT_TRUE(entries.empty());
}

// The tasks of for_each_at_once each run once, overlap on several threads, and may open, read and
// close files at once (the bypass's bookkeeping is shared); a signal never reaches a helper
// thread, whose blocking calls would not see it, while the caller's mask stays as it was.
TEST_F(PosixEnvTest, ForEachAtOnceRunsEveryTaskOnceOnThreadsThatTakeNoSignal) {
  constexpr size_t kTasks = 64;
  for (size_t i = 0; i < kTasks; ++i) put("F" + std::to_string(i), std::to_string(i));
  std::vector<std::atomic<int>> runs(kTasks);
  std::vector<std::string> texts(kTasks);
  std::atomic<int> running{0}, most{0}, signalled_helpers{0};
  const pthread_t caller = pthread_self();
  env_->for_each_at_once(kTasks, [&](size_t i) {
    ++runs[i];
    const int now = ++running;
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    if (!pthread_equal(pthread_self(), caller) && sigismember(&mask, SIGINT) != 1) {
      ++signalled_helpers;
    }
    OpenOptions fresh;
    fresh.fresh = true;
    FileHandle f = kNoFile;
    if (env_->open("F" + std::to_string(i), OpenFlags::kOpenExisting, 0, fresh, &f) == 0) {
      char bytes[8] = {};
      uint32_t got = 0;
      env_->read(f, bytes, sizeof bytes, &got);
      texts[i].assign(bytes, got);
      env_->close(f);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --running;
  });
  for (size_t i = 0; i < kTasks; ++i) {
    EXPECT_EQ(runs[i], 1) << i;
    EXPECT_EQ(texts[i], std::to_string(i));
  }
  EXPECT_GT(most, 1) << "the tasks overlap";
  EXPECT_EQ(signalled_helpers, 0);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGINT), 0) << "the caller's mask is restored";
  int calls = 0;
  env_->for_each_at_once(0, [&](size_t) { ++calls; });
  env_->for_each_at_once(1, [&](size_t i) { calls += 1 + static_cast<int>(i); });
  EXPECT_EQ(calls, 1);
}

// The path calls serve a file that replaces another safely: what stands at a path is told
// without following a link or opening a FIFO, a second hard link is the same file, a temporary
// never lands on an existing name, and a rename over a link replaces the link itself.
TEST_F(PosixEnvTest, PathCallsTellWhatStandsThereAndReplaceNamesOnly) {
  fs::create_directory("sub");
  put("sub/target", "precious");
  fs::create_symlink("target", "sub/link");
  fs::create_hard_link("sub/target", "sub/hard");
  ASSERT_EQ(mkfifo("sub/fifo", 0644), 0);
  ASSERT_EQ(chmod("sub/target", 0640), 0);
  struct Case {
    const char* path;
    Rc rc;
    PathKind kind;
  };
  const Case cases[] = {
      {"sub/target", 0, PathKind::kRegular}, {"sub/link", 0, PathKind::kSymlink},
      {"sub", 0, PathKind::kDirectory},      {"sub/fifo", 0, PathKind::kFifo},
      {"/dev/null", 0, PathKind::kDevice},   {"sub/absent", 0, PathKind::kAbsent},
      {"no/such/x", 0, PathKind::kAbsent},   {"sub/target/x", ENOTDIR, PathKind::kAbsent},
  };
  for (const Case& c : cases) {
    PathInfo info;
    EXPECT_EQ(paths_->inspect_path(c.path, &info), c.rc) << c.path;
    EXPECT_EQ(info.kind, c.kind) << c.path;
  }
  PathInfo target, hard, link;
  ASSERT_EQ(paths_->inspect_path("sub/target", &target), 0);
  ASSERT_EQ(paths_->inspect_path("sub/hard", &hard), 0);
  ASSERT_EQ(paths_->inspect_path("sub/link", &link), 0);
  EXPECT_EQ(target.permissions, 0640u);
  EXPECT_TRUE(target.id == hard.id);
  EXPECT_FALSE(target.id == link.id) << "a link's own identity, not its target's";
  FileHandle h = kNoFile;
  ASSERT_EQ(env_->open("sub/target", OpenFlags::kOpenExisting, 0, {.read_only = true}, &h), 0);
  FileId opened;
  EXPECT_EQ(paths_->file_id(h, &opened), 0);
  EXPECT_TRUE(opened == target.id);
  env_->close(h);

  std::string a, b;
  FileHandle ta = kNoFile, tb = kNoFile;
  ASSERT_EQ(paths_->create_temp("sub", ".x.", &ta, &a), 0);
  ASSERT_EQ(paths_->create_temp("sub", ".x.", &tb, &b), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.rfind("sub/.x.", 0), 0u) << a;
  uint32_t n = 0;
  EXPECT_EQ(env_->write(ta, "new", 3, &n), 0);
  EXPECT_EQ(paths_->set_permissions(ta, 0604), 0);
  EXPECT_EQ(env_->flush(ta), 0);
  env_->close(ta);
  env_->close(tb);
  EXPECT_EQ(paths_->rename_path(a, "sub/link"), 0);
  EXPECT_EQ(paths_->flush_dir("sub"), 0);
  EXPECT_EQ(get("sub/link"), "new");
  EXPECT_EQ(get("sub/target"), "precious") << "the link's target is never touched";
  EXPECT_FALSE(fs::is_symlink("sub/link"));
  EXPECT_EQ(fs::status("sub/link").permissions(), fs::perms(0604));
  EXPECT_EQ(paths_->remove_path(b), 0);
  EXPECT_EQ(paths_->remove_path(b), ENOENT);
  FileHandle none = kNoFile;
  std::string unused;
  EXPECT_EQ(paths_->create_temp("no/such", ".x.", &none, &unused), ENOENT);
  EXPECT_EQ(none, kNoFile);
}

// The lock directory's inspection tells a lock that another station holds (an empty
// directory) from what no waiting can remove, and follows no link to a directory.
TEST_F(PosixEnvTest, InspectDirTellsAnEmptyDirectoryFromAnythingElse) {
  fs::create_directory("EMPTY");
  fs::create_directory("FULL");
  put("FULL/desktop.ini", "x");
  put("FILE", "x");
  fs::create_symlink("EMPTY", "LINK");
  struct Case {
    const char* name;
    DirState state;
  };
  const Case cases[] = {
      {"ABSENT", DirState::kAbsent},    {"EMPTY", DirState::kEmptyDir},
      {"FULL", DirState::kNonEmptyDir}, {"FILE", DirState::kOther},
      {"LINK", DirState::kOther},
  };
  for (const Case& c : cases) {
    DirState state = DirState::kEmptyDir;
    EXPECT_EQ(env_->inspect_dir(c.name, &state), 0) << c.name;
    EXPECT_EQ(state, c.state) << c.name;
  }
  DirState state;
  EXPECT_EQ(env_->inspect_dir("../EMPTY", &state), EINVAL);
}

TEST_F(PosixEnvTest, ClockStartsAtLocalTimeAndCountsUp) {
  const time_t t = time(nullptr);
  tm local{};
  localtime_r(&t, &local);
  const int64_t ns = env_->now_ns();
  const int64_t expected =
      (local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec) * 1'000'000'000LL;
  // Coarse: within two seconds of the system's local time (a day boundary aside).
  EXPECT_NEAR(static_cast<double>(ns), static_cast<double>(expected), 2e9);
  int64_t last = ns;
  for (int i = 0; i < 100000; ++i) {
    const int64_t next = env_->now_ns();
    ASSERT_GE(next, last);
    last = next;
  }
}

// Under a time scale of 20, a 1000 ms pause lasts about 50 ms and the clock moves 1000 ms.
TEST_F(PosixEnvTest, TimeScaleShortensPausesAndSpeedsTheClock) {
  auto fast = make_posix_env(20.0);
  const auto real0 = std::chrono::steady_clock::now();
  const int64_t clock0 = fast->now_ns();
  fast->sleep_ms(1000);
  const int64_t clock1 = fast->now_ns();
  const auto real_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - real0)
                           .count();
  EXPECT_GE(real_ms, 50);
  EXPECT_LT(real_ms, 900);  // coarse: far below the unscaled second
  EXPECT_GE(clock1 - clock0, 1'000'000'000);
}

// The measurement's read makes its own clock readings, without now_ns: they are on now_ns's
// scaled time line (what read_at gives is the contract's, env_contract_test.cpp).
TEST_F(PosixEnvTest, TimedReadIsOnTheScaledTimeLine) {
  put("DAT", std::string(4096, 'x'));
  auto fast = make_posix_env(1000.0);
  FileHandle h;
  ASSERT_EQ(fast->open("DAT", OpenFlags::kOpenExisting, 0, {}, &h), 0);
  std::vector<char> buf(4096);
  for (int i = 0; i < 100; ++i) {
    const int64_t start = fast->now_ns();
    const Env::TimedRead r = fast->timed_read(h, buf.data(), 4096, 0);
    const int64_t end = fast->now_ns();
    ASSERT_EQ(r.rc, 0);
    ASSERT_EQ(r.got, 4096u);
    ASSERT_LE(start, r.before_ns) << i;
    ASSERT_LE(r.before_ns, r.after_ns) << i;
    ASSERT_LE(r.after_ns, end) << i;
  }
  fast->close(h);
}

int g_rings = 0;
void count_ring() { ++g_rings; }

TEST_F(PosixEnvTest, BeepPausesAndRingsOncePerTune) {
  set_bell(count_ring);
  auto fast = make_posix_env(10.0);
  const auto real0 = std::chrono::steady_clock::now();
  for (unsigned hz : {880u, 660u, 440u}) fast->beep(hz, 300);
  const auto real_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - real0)
                           .count();
  EXPECT_GE(real_ms, 90);
  EXPECT_EQ(g_rings, 1);
  set_bell(nullptr);
}

// The record's dates: the real-time clock in the local zone, whatever the time scale.
TEST_F(PosixEnvTest, LocalTimeIsTheRealClockInTheLocalZone) {
  auto fast = make_posix_env(1000.0);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const time_t before = time(nullptr);
    const Env::LocalTime t = fast->local_time();
    if (time(nullptr) != before) continue;  // a second boundary between the two: again
    tm local{};
    localtime_r(&before, &local);
    EXPECT_EQ(t.year, local.tm_year + 1900);
    EXPECT_EQ(t.month, local.tm_mon + 1);
    EXPECT_EQ(t.day, local.tm_mday);
    EXPECT_EQ(t.hour * 3600 + t.minute * 60 + t.second,
              local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    EXPECT_EQ(t.utc_offset_seconds, local.tm_gmtoff);
    return;
  }
  FAIL() << "no reading within one second";
}

// The facts of a station's own file: the host and system as uname gives them, and a mount's
// type by the mount table, which names tmpfs where statfs's magic number says tmpfs.
TEST_F(PosixEnvTest, HostSystemAndFileSystemOfADirectory) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(env_->host_name(), host);
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(env_->os_release(), std::string(names.sysname) + "-" + names.release);
  struct statfs shm {};
  if (statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC) {
    EXPECT_EQ(env_->file_system("/dev/shm").type, "tmpfs");
    EXPECT_EQ(env_->file_system("/dev/shm/.").type, "tmpfs") << "by its real path";
    EXPECT_EQ(env_->file_system("/dev/shm").locality, Locality::kMemory);
  }
  EXPECT_NE(env_->file_system(".").type, "");
  EXPECT_EQ(env_->file_system("no-such-directory").type, "");
}

TEST_F(PosixEnvTest, DirectOpenIsTakenOrRefusedCleanly) {
  put("DAT", std::string(4096, 'x'));
  OpenOptions direct;
  direct.direct = true;
  FileHandle h;
  const Rc rc = env_->open("DAT", OpenFlags::kOpenExisting, 0, direct, &h);
  if (rc != 0) {
    EXPECT_EQ(rc, EINVAL);
    EXPECT_EQ(h, kNoFile);
    GTEST_SKIP() << "no cache bypass on " << dir_;
  }
  EXPECT_NE(fcntl(h, F_GETFL) & O_DIRECT, 0);
  PageBuffer b = env_->allocate(4096);
  uint32_t n;
  EXPECT_EQ(env_->read_at(h, b.data.get(), 4096, 0, &n), 0);
  EXPECT_EQ(n, 4096u);
  EXPECT_EQ(env_->close(h), 0);
}

// Whether this directory's file system takes a 2-byte unaligned write through O_DIRECT: a
// local disk refuses it (EINVAL), tmpfs and the network drives take it.
bool takes_unaligned_direct_writes() {
  const int fd = ::open("PROBE", O_RDWR | O_CREAT | O_DIRECT, 0644);
  if (fd < 0) return false;
  const char word[2] = {0, 0};
  const bool taken = ::pwrite(fd, word, 2, 0) == 2;
  ::close(fd);
  ::unlink("PROBE");
  return taken;
}

// The sync file's handle: past the cache where the file system allows every transfer the
// protocol makes (2, 4 and 24 bytes at any offset), and plain transfers where it does not,
// never a failed one; whether the open made the file (its handle is opened a second time) or
// found it. Run in the test directory (a local disk here) and in tmpfs.
TEST_F(PosixEnvTest, FreshHandleBypassesTheCacheWhereItCanAndNeverFailsForIt) {
  std::vector<fs::path> places = {dir_};
  std::string shm = "/dev/shm/envposix.XXXXXX";
  if (fs::is_directory("/dev/shm") && mkdtemp(shm.data()) != nullptr) places.push_back(shm);
  OpenOptions fresh;
  fresh.fresh = true;
  OpenOptions direct;
  direct.direct = true;
  for (const fs::path& place : places) {
    fs::current_path(place);
    const bool bypass = takes_unaligned_direct_writes();
    FileHandle h = kNoFile;
    uint32_t n = 0;
    for (const char* open : {"made", "found"}) {
      ASSERT_EQ(env_->open("SYN", OpenFlags::kOpenOrCreate, 0, fresh, &h), 0) << place << open;
      const std::string header = "presence, go, countdowns";  // 24 bytes
      EXPECT_EQ(env_->write_at(h, "\x01", 2, 0, &n), 0) << place << open;
      EXPECT_EQ(n, 2u);
      EXPECT_EQ(env_->write_at(h, header.data(), 24, 0, &n), 0) << place << open;
      EXPECT_EQ(n, 24u);
      EXPECT_EQ(env_->write_at(h, "slot", 4, 26, &n), 0) << place << open;
      char back[24] = {};
      EXPECT_EQ(env_->seek(h, 0), 0);
      EXPECT_EQ(env_->read(h, back, 24, &n), 0) << place << open;
      EXPECT_EQ(std::string(back, n), header.substr(0, 24));
      EXPECT_EQ(env_->read_at(h, back, 4, 26, &n), 0) << place << open;
      EXPECT_EQ(std::string(back, n), "slot");
      EXPECT_EQ((fcntl(h, F_GETFL) & O_DIRECT) != 0, bypass) << place << open;
      EXPECT_EQ(env_->close(h), 0);
    }

    // A plain direct handle still reports the refusal: the test file's probe relies on it.
    if (!bypass && env_->open("SYN", OpenFlags::kOpenExisting, 0, direct, &h) == 0) {
      EXPECT_EQ(env_->write_at(h, "\x01", 2, 0, &n), EINVAL) << place;
      EXPECT_EQ(env_->close(h), 0);
    }
    fs::remove("SYN");
  }
  fs::current_path(dir_);
  if (places.size() > 1) fs::remove_all(places[1]);
}

}  // namespace
}  // namespace platform
