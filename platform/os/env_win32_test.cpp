// The Win32 Env on a real disk (under wine here), where Windows differs: sharing, refusals, the
// lock directory's entries, paths through a file, error texts and the clock. What every Env
// shares is env_contract_test.cpp's.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "platform/os/env_scratch_dir.h"
#include "platform/os/paths.h"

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
    paths_ = make_system_paths(*env_);
  }
  void TearDown() override {
    paths_.reset();
    EnvScratchDirTest::TearDown();
  }
  std::unique_ptr<Paths> paths_;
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
  ASSERT_EQ(paths_->inspect_path("L", &info), 0);
  EXPECT_EQ(info.kind, PathKind::kSymlink);
  EXPECT_EQ(env_->remove_file("L"), 0);  // the link goes, not its target
  EXPECT_EQ(get("target"), "keep");
}

// Exclusive creation is the contract's (env_contract_test.cpp); an entry that Windows itself puts
// in a directory (desktop.ini) makes it no lock that waiting could end.
TEST_F(Win32EnvTest, InspectDirTellsAnEmptyDirectoryFromAnythingElse) {
  DirState state;
  ASSERT_EQ(env_->make_dir("TALVORIX.$$$"), 0);
  EXPECT_EQ(env_->inspect_dir("TALVORIX.$$$", &state), 0);
  EXPECT_EQ(state, DirState::kEmptyDir);
  put("TALVORIX.$$$/desktop.ini", "x");
  EXPECT_EQ(env_->inspect_dir("TALVORIX.$$$", &state), 0);
  EXPECT_EQ(state, DirState::kNonEmptyDir);
  EXPECT_NE(env_->remove_dir("TALVORIX.$$$"), 0);
}

TEST_F(Win32EnvTest, RenamesReplaceAndPathCallsTellWhatStandsThere) {
  put("TMP", "new");
  put("G.OUT", "old");
  EXPECT_EQ(env_->rename("TMP", "G.OUT"), 0);
  EXPECT_EQ(get("G.OUT"), "new");
  EXPECT_EQ(env_->rename("G.OUT", "../G.OUT"), kRcRefused);
  PathInfo info;
  EXPECT_EQ(env_->inspect_name("CON.JSON", &info), kRcRefused) << "a device's name";
  EXPECT_EQ(env_->inspect_name("sub\\G.OUT", &info), kRcRefused);
  ASSERT_EQ(paths_->inspect_path("G.OUT", &info), 0);
  EXPECT_EQ(info.kind, PathKind::kRegular);
  ASSERT_EQ(paths_->inspect_path("missing/x.png", &info), 0);
  EXPECT_EQ(info.kind, PathKind::kAbsent);
  // A path through a file names nothing that could be made, unlike one through a missing
  // directory: it fails, with the words that POSIX gives it.
  for (const char* through : {"G.OUT/x.png", "G.OUT\\deeper\\x.png"}) {
    const Rc rc = paths_->inspect_path(through, &info);
    EXPECT_NE(rc, 0) << through;
    EXPECT_EQ(error_text(rc), "Not a directory") << through;
  }
  FileHandle h;
  std::string path;
  ASSERT_EQ(paths_->create_temp(".", "x.png.", &h, &path), 0);
  FileId by_handle, by_path;
  EXPECT_EQ(paths_->file_id(h, &by_handle), 0);
  EXPECT_EQ(env_->close(h), 0);
  ASSERT_EQ(paths_->inspect_path(path, &info), 0);
  by_path = info.id;
  EXPECT_EQ(by_handle, by_path);
  EXPECT_EQ(paths_->rename_path(path, "G.OUT"), 0);
  EXPECT_EQ(paths_->remove_path("G.OUT"), 0);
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
