// The run file: its text round trip, a table of damaged texts that must read as no data, the
// gaps of the phases, and the whole-file write and read on the in-memory Env.
#include "station/run_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os/env_fake.h"
#include "station/names.h"

namespace station {
namespace {

// Holds the run file's codec to one fixed text and the record that matches it, and its file
// operations to what they leave behind. The pair kExample and example() carries most of the tests:
// the encoder must turn the record into exactly that text, the damage table edits the text, and
// the file tests write the record. Those file tests run on a FakeEnv, where a chosen call can be
// made to fail, and then look at the result code, the names left, the content and the open
// handles. Each environment is local to its test, so no state passes from one test to another.
const char kExample[] =
    "TALVORIX RUN 1\n"
    "run 00c0ffee12345678\n"
    "marker 7\n"
    "phase measuring\n"
    "gap 532\n"
    "sizes 512 2048 512\n"
    "seconds 12\n"
    "stations 2\n";

// Must agree with kExample value by value, so a change to one needs the same change to the other.
// The gap of 532 is also what phase_gap_seconds gives for measuring with a 12 s test.
RunFile example() {
  RunFile r;
  r.run = 0x00c0ffee12345678u;
  r.marker = 7;
  r.phase = RunPhase::kMeasuring;
  r.gap_seconds = 532;
  r.start_size = 512;
  r.stop_size = 2048;
  r.step_size = 512;
  r.test_seconds = 12;
  r.stations = 2;
  return r;
}

// Compares through the encoder, so a field that the encoder does not write cannot make two records
// differ here.
bool same(const RunFile& a, const RunFile& b) { return encode_run_file(a) == encode_run_file(b); }

TEST(RunFile, RoundTrip) {
  EXPECT_EQ(encode_run_file(example()), kExample);
  std::vector<RunFile> cases;
  // Relies on kEnded being the last phase: one added after it would not be tried here.
  for (int phase = 0; phase <= static_cast<int>(RunPhase::kEnded); ++phase) {
    RunFile r = example();
    r.phase = static_cast<RunPhase>(phase);
    cases.push_back(r);
  }
  // The upper limits the decoder accepts: 86400 is kMaxGapSeconds, and 65534 is the highest
  // station count, since the damage table has 65535 refused. Equal start and stop sizes must pass
  // as well.
  RunFile extremes = example();
  extremes.run = UINT64_MAX;
  extremes.marker = UINT64_MAX;
  extremes.gap_seconds = 86400;
  extremes.start_size = extremes.stop_size = 65535;
  extremes.step_size = 1;
  extremes.test_seconds = 65535;
  extremes.stations = 65534;
  cases.push_back(extremes);
  // The lower limits: identity 0 is valid and is written as sixteen zeros, while the marker starts
  // at 1 because the decoder refuses 0. A station count of 0 stands for stations not yet fixed.
  RunFile least = example();
  least.run = 0;
  least.marker = 1;
  least.gap_seconds = 0;
  least.stations = 0;
  cases.push_back(least);
  RunFile files = example();
  files.barrier = Barrier::kFiles;
  cases.push_back(files);
  for (const RunFile& r : cases) {
    const std::string text = encode_run_file(r);
    std::optional<RunFile> back = decode_run_file(text);
    // Stops the test here on a refused text, because the lines below dereference the result.
    ASSERT_TRUE(back) << text;
    EXPECT_TRUE(same(*back, r)) << text;
    EXPECT_EQ(back->barrier, r.barrier) << text;
    EXPECT_LE(text.size(), kRunFileMaxBytes);
  }
}

// Every row replaces one piece of the example and names the fault that a reader must refuse.
TEST(RunFile, DamagedTextsAreNoData) {
  struct Case {
    const char* fault;
    std::string from, to;
  };
  const Case cases[] = {
      {"another version", "RUN 1\n", "RUN 2\n"},
      {"a lower-case signature", "TALVORIX RUN", "talvorix run"},
      {"identity of 15 digits", "00c0ffee12345678", "0c0ffee12345678"},
      {"identity of 17 digits", "00c0ffee12345678", "000c0ffee12345678"},
      {"upper-case identity", "00c0ffee12345678", "00C0FFEE12345678"},
      {"identity not hex", "00c0ffee12345678", "00c0ffee1234567g"},
      {"marker 0", "marker 7", "marker 0"},
      {"marker with a sign", "marker 7", "marker +7"},
      {"marker with a leading zero", "marker 7", "marker 07"},
      {"marker beyond 64 bits", "marker 7", "marker 18446744073709551616"},
      {"unknown phase", "phase measuring", "phase paused"},
      {"phase with a trailing blank", "phase measuring\n", "phase measuring \n"},
      {"gap beyond a day", "gap 532", "gap 86401"},
      {"gap negative", "gap 532", "gap -1"},
      {"two sizes", "sizes 512 2048 512", "sizes 512 2048"},
      {"four sizes", "sizes 512 2048 512", "sizes 512 2048 512 1"},
      {"two blanks between sizes", "sizes 512 2048", "sizes 512  2048"},
      {"start above stop", "sizes 512 2048 512", "sizes 4096 2048 512"},
      {"stop above 65535", "sizes 512 2048 512", "sizes 512 65536 512"},
      {"step above the span", "sizes 512 2048 512", "sizes 512 2048 1538"},
      {"start 0", "sizes 512 2048 512", "sizes 0 2048 512"},
      {"test time below 12", "seconds 12", "seconds 11"},
      {"test time above 16 bits", "seconds 12", "seconds 65536"},
      {"station count 65535", "stations 2", "stations 65535"},
      {"keys out of order", "gap 532\nsizes 512 2048 512\n", "sizes 512 2048 512\ngap 532\n"},
      {"a key missing", "seconds 12\n", ""},
      {"a key added", "stations 2\n", "stations 2\nextra 1\n"},
      {"an empty line at the end", "stations 2\n", "stations 2\n\n"},
      {"no final line end", "stations 2\n", "stations 2"},
      {"CR LF line ends", "marker 7\n", "marker 7\r\n"},
      {"key with a colon", "marker 7", "marker: 7"},
      {"another barrier", "stations 2\n", "stations 2\nbarrier lock\n"},
      {"barrier line twice", "stations 2\n", "stations 2\nbarrier files\nbarrier files\n"},
      {"barrier line before the stations", "stations 2\n", "barrier files\nstations 2\n"},
  };
  for (const Case& c : cases) {
    std::string text = kExample;
    // Only the first occurrence is replaced, so a row's piece has to be long enough to hit the
    // intended line: a bare "512" would always change the start size.
    const size_t at = text.find(c.from);
    // Guards the table itself: after a change to kExample, a row whose piece no longer occurs
    // fails here by name.
    ASSERT_NE(at, std::string::npos) << c.fault;
    text.replace(at, c.from.size(), c.to);
    EXPECT_FALSE(decode_run_file(text)) << c.fault << ":\n" << text;
  }
  EXPECT_FALSE(decode_run_file("")) << "empty";
  // The example alone is valid, but with 513 more bytes it passes the 512-byte limit, which the
  // decoder checks before it splits any lines.
  EXPECT_FALSE(decode_run_file(std::string(kExample) + std::string(513, 'x'))) << "oversized";
}

TEST(RunFile, EachPhaseStatesTheLongestGapToTheNextWrite) {
  // The waits at their full budgets, plus a quarter, rounded up: lock 32.32 s, locked read
  // 35.52 s, barrier 333 s, start wait 1332 s; a measurement 12 s plus the test time.
  struct Case {
    RunPhase phase;
    uint16_t test_seconds;
    uint32_t gap;
  };
  // Starting: 32.32 + 35.52 = 67.84 s, times 1.25 is 84.8, so 85. Go adds the 333 s barrier:
  // 400.84 s gives 501.05, so 502. Measuring adds 12 s and the test time: 424.84 s gives 531.05,
  // so 532. With the longest test time, 65947.84 s gives 82434.8, so 82435, still under the
  // decoder's limit of 86400.
  const Case cases[] = {
      {RunPhase::kRegistration, 12, 25},
      {RunPhase::kStarting, 12, 85},
      {RunPhase::kGo, 12, 502},
      {RunPhase::kMeasuring, 12, 532},
      {RunPhase::kMeasuring, 65535, 82435},
      {RunPhase::kCollecting, 12, 85},
      {RunPhase::kEnded, 12, 0},
  };
  for (const Case& c : cases) {
    // The phase is cast for the message because a scoped enum has no stream output of its own.
    EXPECT_EQ(phase_gap_seconds(c.phase, c.test_seconds), c.gap)
        << static_cast<int>(c.phase) << " " << c.test_seconds;
  }
}

TEST(RunFile, IsWrittenWholeAndReadBack) {
  platform::FakeEnv env;
  EXPECT_FALSE(read_run_file(env)) << "absent";
  ASSERT_EQ(write_run_file(env, example()), 0);
  EXPECT_EQ(env.listing(), std::vector<std::string>{kRunFileName}) << "no temporary left";
  std::optional<RunFile> back = read_run_file(env);
  ASSERT_TRUE(back);
  EXPECT_TRUE(same(*back, example()));
  // The temporary name is written and flushed before the rename; a reader never sees it.
  const std::vector<std::string> renames = env.calls_starting("rename");
  // Comparing the whole list also proves that there was exactly one rename, from the temporary
  // name to the final one.
  EXPECT_EQ(renames, std::vector<std::string>{"rename TALVORIX.RU$ TALVORIX.RUN"});
  EXPECT_EQ(env.count_calls("flush TALVORIX.RU$"), 1);
  EXPECT_EQ(env.open_handle_count(), 0);
}

TEST(RunFile, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  struct Case {
    const char* step;
    std::string call;
  };
  const Case cases[] = {
      {"open", "open TALVORIX.RU$"},
      {"write", "write TALVORIX.RU$"},
      {"flush", "flush TALVORIX.RU$"},
      {"rename", "rename"},
  };
  for (const Case& c : cases) {
    platform::FakeEnv env;
    // The good write has to come before the failure is set, so that there is an old file to keep.
    ASSERT_EQ(write_run_file(env, example()), 0);
    RunFile next = example();
    // The marker is the only difference between the two writes, so reading back 7 shows that the
    // old file survived and 8 would show that the new one replaced it.
    next.marker = 8;
    env.fail(c.call, ENOSPC);
    EXPECT_EQ(write_run_file(env, next), ENOSPC) << c.step;
    EXPECT_EQ(env.listing(), std::vector<std::string>{kRunFileName}) << c.step;
    std::optional<RunFile> kept = read_run_file(env);
    ASSERT_TRUE(kept) << c.step;
    EXPECT_EQ(kept->marker, 7u) << c.step;
    EXPECT_EQ(env.open_handle_count(), 0) << c.step;
  }
  platform::FakeEnv env;
  // A write that takes only 10 bytes must count as a failure with EIO, or the rename would put a
  // cut-off text in place. No earlier file exists here, so neither name may be left.
  env.shorten("write TALVORIX.RU$", 10);
  EXPECT_EQ(write_run_file(env, example()), EIO) << "a short write";
  EXPECT_FALSE(env.file_exists(kRunFileName));
  EXPECT_FALSE(env.file_exists(kRunTempName));
}

TEST(RunFile, WhatIsNoFileOfACoordinatorReadsAsNoData) {
  platform::FakeEnv oversized;
  oversized.plant_file(kRunFileName, std::vector<uint8_t>(600, 'x'));
  EXPECT_FALSE(read_run_file(oversized));
  platform::FakeEnv directory;
  directory.plant_dir(kRunFileName);
  EXPECT_FALSE(read_run_file(directory));
  platform::FakeEnv unreadable;
  ASSERT_EQ(write_run_file(unreadable, example()), 0);
  // The file holds a valid text, so only the failed read can make the result empty. The handle
  // must be closed on this path too.
  unreadable.fail("read TALVORIX.RUN", EIO);
  EXPECT_FALSE(read_run_file(unreadable));
  EXPECT_EQ(unreadable.open_handle_count(), 0);
}

}  // namespace
}  // namespace station
