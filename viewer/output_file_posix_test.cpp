// The chart's output file on a real POSIX disk: a write that fails half-way leaves the old file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "viewer/output_file.h"

namespace viewer {
namespace {

// A real write that fails half-way (the file size limit, with its signal ignored, makes write
// fail with EFBIG) leaves the old file and no partial one.
TEST(OutputFile, AWriteThatFailsHalfWayOnADiskLeavesTheOldFile) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "outputfile.XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  const std::string target = (dir / "x.png").string();
  std::ofstream(target, std::ios::binary) << "old chart";
  std::unique_ptr<platform::Env> env = platform::make_posix_env(1.0);
  std::unique_ptr<platform::Paths> paths = platform::make_system_paths(*env);
  const std::vector<uint8_t> big(10000, 0x5A);
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 2000;
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const platform::Rc rc = replace_file(*env, *paths, target, big);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(rc, EFBIG);
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old chart");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"x.png"}) << "partial temporary left behind";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace viewer
