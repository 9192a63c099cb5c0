// The chart's output file: which targets are refused, and a replacement that either puts the
// whole new file in place or leaves the old one as it was, with no temporary left behind.
#include "viewer/output_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os/env_fake.h"

namespace viewer {
namespace {

const std::vector<uint8_t> kOld{'o', 'l', 'd'};
const std::vector<uint8_t> kNew{'n', 'e', 'w', ' ', 'c', 'h', 'a', 'r', 't'};

platform::FileId id_of(platform::FakeEnv& env, const std::string& name) {
  platform::FileHandle h = platform::kNoFile;
  EXPECT_EQ(env.open(name, platform::OpenFlags::kOpenExisting, 0, {}, &h), 0) << name;
  platform::FileId id;
  env.file_id(h, &id);
  env.close(h);
  return id;
}

TEST(OutputFile, TargetChecks) {
  platform::FakeEnv env;
  env.plant_file("LAB2.OUT", {1, 2, 3});
  env.plant_file("old.png", kOld);
  env.plant_dir("charts");
  const platform::FileId graph = id_of(env, "LAB2.OUT");
  struct Case {
    const char* path;
    TargetProblem problem;
    platform::Rc rc;
  };
  const Case cases[] = {
      {"new.png", TargetProblem::kNone, 0},
      {"old.png", TargetProblem::kNone, 0},
      {"charts", TargetProblem::kDirectory, 0},
      {"LAB2.OUT", TargetProblem::kGraphFile, 0},
      {"absent/", TargetProblem::kLookFailed, ENOENT},  // a directory's name, and none there
      {"absent/..", TargetProblem::kLookFailed, ENOENT},
  };
  for (const Case& c : cases) {
    TargetCheck check = check_target(env, c.path, graph);
    EXPECT_EQ(check.problem, c.problem) << c.path;
    EXPECT_EQ(check.rc, c.rc) << c.path;
  }
  env.fail("inspect_path", EACCES);
  TargetCheck denied = check_target(env, "old.png", graph);
  EXPECT_EQ(denied.problem, TargetProblem::kLookFailed);
  EXPECT_EQ(denied.rc, EACCES);
}

TEST(OutputFile, ReplacementPutsTheWholeFileInPlaceThroughASyncedTemporary) {
  platform::FakeEnv env;
  env.plant_dir("charts");
  env.plant_file("charts/x.png", kOld);
  platform::FileHandle h = platform::kNoFile;
  ASSERT_EQ(env.open("charts/x.png", platform::OpenFlags::kOpenExisting, 0, {}, &h), 0);
  env.set_permissions(h, 0600);
  env.close(h);
  env.calls.clear();
  ASSERT_EQ(replace_file(env, env, "charts/x.png", kNew), 0);
  EXPECT_EQ(env.file("charts/x.png"), kNew);
  EXPECT_EQ(env.permissions("charts/x.png"), 0600u) << "a replaced file keeps its permissions";
  EXPECT_EQ(env.listing(), (std::vector<std::string>{"charts/", "charts/x.png"}));
  const std::string temp = "charts/.x.png.000001";
  EXPECT_EQ(env.calls,
            (std::vector<std::string>{
                "inspect_path charts/x.png", "create_temp charts .x.png.", "write " + temp + " 9@0",
                "chmod " + temp + " 600", "flush " + temp, "close " + temp,
                "rename_path " + temp + " charts/x.png", "flush_dir charts"}));
  // A new file in the current directory takes the permissions of any new file.
  ASSERT_EQ(replace_file(env, env, "y.png", kNew), 0);
  EXPECT_EQ(env.file("y.png"), kNew);
  EXPECT_EQ(env.permissions("y.png"), 0644u);
  EXPECT_TRUE(env.calls_starting("chmod .y.png").empty());
}

// Each step that can fail leaves the old file as it was and removes the temporary.
TEST(OutputFile, AFailedStepLeavesTheOldFileAndNoTemporary) {
  struct Case {
    const char* step;
    platform::Rc rc;
  };
  const Case cases[] = {
      {"inspect_path", EACCES},       {"create_temp", ENOSPC}, {"write .x.png.", ENOSPC},
      {"chmod .x.png.", EPERM},       {"flush .x.png.", EIO},  {"close .x.png.", EIO},
      {"rename_path .x.png.", EXDEV},
  };
  for (const Case& c : cases) {
    platform::FakeEnv env;
    env.plant_file("x.png", kOld);
    env.fail(c.step, c.rc);
    EXPECT_EQ(replace_file(env, env, "x.png", kNew), c.rc) << c.step;
    EXPECT_EQ(env.file("x.png"), kOld) << c.step;
    EXPECT_EQ(env.listing(), std::vector<std::string>{"x.png"}) << c.step;
  }
  // A write that moves nothing and names no error is a failure too, not a loop.
  platform::FakeEnv env;
  env.plant_file("x.png", kOld);
  env.shorten("write .x.png.", 0);
  EXPECT_EQ(replace_file(env, env, "x.png", kNew), EIO);
  EXPECT_EQ(env.file("x.png"), kOld);
  EXPECT_EQ(env.listing(), std::vector<std::string>{"x.png"});
  // The directory's sync comes after the rename: the new file is in place and whole.
  platform::FakeEnv late;
  late.fail("flush_dir", EIO);
  EXPECT_EQ(replace_file(late, late, "x.png", kNew), 0);
  EXPECT_EQ(late.file("x.png"), kNew);
}

}  // namespace
}  // namespace viewer
