// Tests of the coordinator's result files, the collection of each pass and the end of the run,
// on the in-memory Env.
#include "station/results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/graph_format.h"
#include "platform/screen/signal_files.h"
#include "station/guard.h"
#include "station/names.h"
#include "station/report.h"
#include "station/screen_layout.h"
#include "station/station_file.h"
#include "station/station_testing.h"
#include "station/sync.h"
#include "station/text.h"

namespace station {
namespace {

// A failure code of its own for a flush: Linux's EDQUOT, which not every C library names.
constexpr platform::Rc kQuotaExceeded = 122;

// The rename an interrupt would make during a run of LAB2, and none.
using NamePair = std::pair<std::string, std::string>;
const NamePair kArmed{"LAB2.JS!", "LAB2.JSON"};
const NamePair kDisarmed;

std::string text_of(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Calls `before` ahead of every beep and every removal: the moments of the end of the run. With
// `room` set, the result files lie on a drive with that many bytes free: a write takes what
// still fits and comes back short, a write with no room left fails with the no-space code, and
// a removed file (the record's temporary after a failed write) gives its room back.
class Watching : public HookedEnv {
 public:
  using HookedEnv::HookedEnv;
  std::function<void()> before;
  // Called after every call that may change a file: a moment at which the machine may stop.
  std::function<void()> after;
  std::optional<uint32_t> room;

  platform::Rc open(const std::string& name, platform::OpenFlags flags, uint32_t size,
                    const platform::OpenOptions& options, platform::FileHandle* out) override {
    platform::Rc rc = target_.open(name, flags, size, options, out);
    if (rc == 0 && name.rfind("TALVORIX.", 0) != 0) result_files_[*out] = name;
    return changed(rc);
  }
  platform::Rc write(platform::FileHandle f, const void* b, uint32_t c, uint32_t* t) override {
    if (!fits(f, &c)) return no_room(t);
    return changed(target_.write(f, b, c, t));
  }
  platform::Rc write_at(platform::FileHandle f, const void* b, uint32_t c, uint64_t o,
                        uint32_t* t) override {
    if (!fits(f, &c)) return no_room(t);
    return changed(target_.write_at(f, b, c, o, t));
  }
  platform::Rc set_size(platform::FileHandle f, uint64_t length) override {
    return changed(target_.set_size(f, length));
  }
  void beep(unsigned hertz, unsigned ms) override {
    if (before) before();
    target_.beep(hertz, ms);
  }
  platform::Rc remove_dir(const std::string& name) override {
    if (before) before();
    return target_.remove_dir(name);
  }
  platform::Rc remove_file(const std::string& name) override {
    if (before) before();
    const platform::Rc rc = target_.remove_file(name);
    if (rc == 0 && room) *room += std::exchange(used_[name], 0);
    return changed(rc);
  }
  platform::Rc rename(const std::string& from, const std::string& to) override {
    const platform::Rc rc = target_.rename(from, to);
    if (rc == 0 && room) *room += std::exchange(used_[to], std::exchange(used_[from], 0));
    return changed(rc);
  }

 private:
  platform::Rc changed(platform::Rc rc) {
    if (after) after();
    return rc;
  }
  // Lowers *count to the room left on a result file's drive; false when none is left.
  bool fits(platform::FileHandle f, uint32_t* count) {
    const auto file = result_files_.find(f);
    if (!room || file == result_files_.end()) return true;
    if (*room == 0 && *count > 0) return false;
    *count = std::min(*count, *room);
    *room -= *count;
    used_[file->second] += *count;
    return true;
  }
  static platform::Rc no_room(uint32_t* transferred) {
    *transferred = 0;
    return platform::kRcNoSpace;
  }
  std::map<platform::FileHandle, std::string> result_files_;  // handle to name
  std::map<std::string, uint32_t> used_;                      // room each name holds
};

// A coordinator after start-up: sync file open, the shared objects in place, the sizes set.
struct Rig : BasicRig<Watching> {
  Rig() { keys.push("k"); }

  void start(const std::string& name, uint16_t stations, int32_t start_size, int32_t stop_size,
             int32_t step_size) {
    st.role = Role::kCoordinator;
    st.graph_name = name;
    st.params = {12, start_size, stop_size, step_size};
    st.image.station_count = stations;
    st.stations_in_test = stations;
    env.plant_file(kSyncFileName, std::vector<uint8_t>(24 + 4 * stations, 0));
    env.plant_file(kTestFileName, std::vector<uint8_t>(stop_size, 0));
    env.plant_dir(kLockDirName);
    ASSERT_EQ(env.open(kSyncFileName, platform::OpenFlags::kOpenOrCreate, 24, {}, &st.sync_file),
              0);
  }

  Outcome create() { return create_result_files(st, &results.files); }
  Ending end() { return end_run(st, &results); }

  // One pass as the pass loop hands it over: slots written, this station's KBps those of the
  // first slot.
  void pass(int32_t size, const std::vector<int64_t>& slot_values) {
    for (uint16_t i = 0; i < static_cast<uint16_t>(slot_values.size()); ++i) {
      SlotBytes b = split_result(slot_values[i]);
      uint32_t n = 0;
      env.write_at(st.sync_file, b.slot.data(), 4, slot_offset(i), &n);
      env.write_at(st.sync_file, b.spare.data(), 2, spare_offset(st.stations_in_test, i), &n);
    }
    if (on_write_slots) on_write_slots();
    PassResult pass;
    pass.size = size;
    pass.station_count = st.stations_in_test;
    pass.measurement.throughput.kbps = static_cast<float>(slot_values[0]) / 1000.0f;
    collect_pass(st, &results, pass);
  }

  std::vector<uint8_t> file(const std::string& name) {
    return env.file(name).value_or(std::vector<uint8_t>{});
  }

  Results results;
  // Called once the pass's slots are written, right before the collection.
  std::function<void()> on_write_slots;
};

class ResultsTest : public ::testing::Test, public Rig {};

TEST_F(ResultsTest, WorkedExampleGivesItsFilesByteForByte) {
  start("LAB2", 2, 1024, 2048, 1024);
  ASSERT_FALSE(create());
  EXPECT_EQ(screen.row_trimmed(5).substr(52), "Combined Stations");
  pass(2048, {160'000, 150'250});
  pass(1024, {125'250, 125'500});
  EXPECT_EQ(screen.row_trimmed(23).substr(50), "  250.75 Aggregate KBps.");
  // While the run goes on, an interrupt would rename the record's interrupted copy over it.
  EXPECT_EQ(platform::armed_rename(), kArmed);
  std::string running = text_of(file("LAB2.JSON"));
  const std::string state = "\"ended\": \"running\"";
  ASSERT_NE(running.find(state), std::string::npos);
  EXPECT_EQ(text_of(file("LAB2.JS!")),
            running.replace(running.find(state), state.size(), "\"ended\": \"interrupted\""));
  EXPECT_EQ(end().exit_code, 0);
  EXPECT_EQ(platform::armed_rename(), kDisarmed) << "no rename after the end";

  EXPECT_EQ(text_of(file("LAB2.TXT")),
            "  2048 bytes.  160.00 KBps.  310.25 Aggregate KBps.\r\n"
            "  1024 bytes.  125.25 KBps.  250.75 Aggregate KBps.\r\n"
            "  310.25 Maximum KBps.    280.50 Average KBps.\r\n");
  std::vector<uint8_t> out = file("LAB2.OUT");
  ASSERT_EQ(out.size(), 162u);
  const std::vector<uint8_t> tail = {0x00, 0x04, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00,
                                     0x90, 0x01, 0x28, 0x00, 0x0A, 0x00, 0x02, 0x00,
                                     0x00, 0x08, 0x00, 0x00, 0xEA, 0xBB, 0x04, 0x00,
                                     0x00, 0x04, 0x00, 0x00, 0x7E, 0xD3, 0x03, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 130, out.end()), tail);
  graph::GraphHeader h = graph::decode_header(out, graph::Layout::kV161);
  EXPECT_EQ(h.version_major, 1);
  EXPECT_EQ(h.version_minor, 61);
  EXPECT_EQ(h.graph_name, "LAB2");
  EXPECT_EQ(h.station_label, "2 Stations");
  EXPECT_EQ(text_of(file("LAB2.CSV")),
            "size,station 1,station 2,aggregate\r\n"
            "2048,160.00,150.25,310.25\r\n"
            "1024,125.25,125.50,250.75\r\n");

  // Removals in their order, after both result files are synced and closed; then the handle
  // that kept the guard through them goes.
  std::vector<std::string> tail_calls(env.calls.end() - 4, env.calls.end());
  EXPECT_EQ(tail_calls, (std::vector<std::string>{"rmdir TALVORIX.$$$", "delete TALVORIX.SYN",
                                                  "delete TALVORIX.DAT", "close TALVORIX.SYN"}));
  EXPECT_EQ(env.listing(), (std::vector<std::string>{"LAB2.CSV", "LAB2.JSON", "LAB2.JSP",
                                                     "LAB2.OUT", "LAB2.TXT"}));
  EXPECT_EQ(env.open_handle_count(), 0);
  // Shown on row 23 two scrolls apart; the final "\n" on row 24 scrolls the screen once more.
  EXPECT_EQ(screen.row_trimmed(20), "  310.25 Maximum KBps.    280.50 Average KBps.");
  EXPECT_EQ(screen.row_trimmed(22), "Hit any key to continue...");
  EXPECT_EQ(screen.row_trimmed(4).substr(52), "Combined Stations");
  EXPECT_EQ(keys.remaining(), 0u);
  // The record's last write says the run is complete; the fake's clock gives its dates.
  const std::string json = text_of(file("LAB2.JSON"));
  EXPECT_NE(json.find("\"ended\": \"complete\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"start\": \"2026-01-15T10:00:00+01:00\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"end\": \"2026-01-15T10:00"), std::string::npos) << json;
  EXPECT_FALSE(env.file_exists("LAB2.JS$"));
}

// The record's two files as `record` gives them: its head counting every pass, and each pass a
// line of the passes file.
void expect_record_files(Rig& rig, const RunRecord& record, const std::string& what) {
  std::string lines;
  for (const PassRecord& p : record.passes) lines += encode_json_pass(p, record.time_scale);
  EXPECT_EQ(text_of(rig.file("LAB2.JSP")), lines) << what;
  EXPECT_EQ(text_of(rig.file("LAB2.JSON")),
            encode_json_head(record, {"LAB2.JSP", record.passes.size(), lines.size()}).text)
      << what;
}

// A station's detail of a 12 s pass: reading from 2 s to 24 s after its go signal and its window
// from 8 s to 20 s, `late_ms` later when it entered late.
StationDetail detail_of(uint16_t number, uint32_t pass, int32_t size, int64_t late_ms = 0) {
  StationDetail d;
  d.run = 0xC0FFEE;
  d.station = number;
  d.host = "pc" + std::to_string(number);
  d.os = "Linux-6.1.0";
  d.fs = "fuse.sshfs";
  d.pass = pass;
  d.size = size;
  d.kbps_milli = 100'000;  // the slot's value in the passes below
  d.reads = 100;
  d.bytes = 100ull * static_cast<uint64_t>(size);
  d.latency_ns = {{1000, 2000, 3000, 4000, 5000, 6000}};
  const int64_t late = late_ms * 1'000'000;
  d.reading_start_ns = 2'000'000'000 + late;
  d.reading_end_ns = 24'000'000'000 + late;
  d.window_start_ns = 8'000'000'000 + late;
  d.window_end_ns = 20'000'000'000 + late;
  return d;
}

// The coordinator takes a station's file only for its own run, this pass and its size: a file
// left from an earlier pass or run would give another pass's figures.
TEST_F(ResultsTest, StationFilesOfThisRunAndPassFillTheRecord) {
  start("LAB2", 3, 1024, 2048, 1024);
  st.run = RunFile{};
  st.run->run = 0xC0FFEE;
  ASSERT_FALSE(create());
  for (uint16_t n = 1; n <= 3; ++n) {
    ASSERT_EQ(write_station_file(env, detail_of(n, 1, 2048, n == 3 ? 5000 : 0)), 0);
  }
  pass(2048, {100'000, 100'000, 100'000});
  // Station 3 entered 5 s late: its window ran 1 s past the others' reading.
  EXPECT_EQ(screen.row_trimmed(layout::kNoteRow),
            "  Common window at 2048 bytes: 91.6%; outside it: station 3.");

  StationDetail foreign = detail_of(2, 2, 1024);
  foreign.run = 0xBAD;
  ASSERT_EQ(write_station_file(env, foreign), 0);
  ASSERT_EQ(write_station_file(env, detail_of(3, 2, 2048)), 0);  // another size
  // A value that the slot does not bear out: a file any machine may have written.
  StationDetail forged = detail_of(1, 2, 1024);
  forged.kbps_milli = 9'200'000'000'000'000'000;
  forged.reads = 9'200'000'000'000'000'000;
  ASSERT_EQ(write_station_file(env, forged), 0);
  pass(1024, {100'000, 100'000, 100'000});

  const RunRecord& r = results.files.record;
  ASSERT_EQ(r.passes.size(), 2u);
  const PassRecord& first = r.passes[0];
  for (const PassStation& s : first.stations) EXPECT_TRUE(s.detail);
  ASSERT_TRUE(first.common_window);
  EXPECT_EQ(first.common_window->outside, std::vector<uint16_t>{3});
  EXPECT_EQ(r.stations[2].host, "pc3");
  EXPECT_EQ(r.stations[2].file_system, "fuse.sshfs");
  for (const PassStation& s : r.passes[1].stations) {
    EXPECT_FALSE(s.detail);
    EXPECT_EQ(s.kbps_milli, 100'000) << "the slot stands without the file";
  }
  EXPECT_FALSE(r.passes[1].common_window) << "no certain figure without every station's times";
  // The note of the first pass stays: its size says which pass it was.
  EXPECT_EQ(screen.row_trimmed(layout::kNoteRow),
            "  Common window at 2048 bytes: 91.6%; outside it: station 3.");
  expect_record_files(*this, r, "written after every pass");
}

// On the file barrier the coordinator has already read every station's finishing file while it
// waited for the finishes: the collection uses those copies, opens again only a station file
// whose copy shows no finish of this pass, and checks each copy against the station's slot just
// as it checks a file it has read.
TEST_F(ResultsTest, FileBarrierCollectionTakesTheDetailsFromTheLastLook) {
  start("LAB2", 3, 2048, 2048, 1024);
  st.run = RunFile{};
  st.run->run = 0xC0FFEE;
  st.barrier = Barrier::kFiles;
  ASSERT_FALSE(create());
  StationDetail forged = detail_of(3, 1, 2048);
  forged.kbps_milli = 7;
  ASSERT_EQ(write_station_file(env, detail_of(1, 5, 2048)), 0);  // a pass of its own
  ASSERT_EQ(write_station_file(env, detail_of(2, 1, 2048)), 0);
  ASSERT_EQ(write_station_file(env, forged), 0);
  st.status.watch.look(env, 3);
  ASSERT_EQ(write_station_file(env, detail_of(1, 1, 2048)), 0);
  ASSERT_EQ(remove_station_file(env, 2), 0);
  const uint64_t reads = st.status.watch.reads();
  pass(2048, {100'000, 100'000, 100'000});

  const std::vector<PassStation>& stations = results.files.record.passes.at(0).stations;
  ASSERT_TRUE(stations[0].detail) << "read: the look held another pass";
  EXPECT_EQ(stations[0].detail->pass, 1u);
  ASSERT_TRUE(stations[1].detail) << "from the look: its file is gone since";
  EXPECT_EQ(results.files.record.stations[1].host, "pc2");
  EXPECT_FALSE(stations[2].detail) << "the slot does not bear the looked file out";
  EXPECT_EQ(stations[2].kbps_milli, 100'000);
  EXPECT_EQ(st.status.watch.reads(), reads) << "the collection makes no look of its own";
  EXPECT_EQ(end().exit_code, 0);
}

// What a reader finds under the record's name `head`: the head's start and ending, and the lines
// of the passes file that it counts; `fault` says what made it no complete record.
struct ReaderView {
  std::string fault, start, ended;
  std::vector<std::string> lines;
};

// The text after `key` up to the first of `ends`, or nothing.
std::optional<std::string> value_after(const std::string& text, const std::string& key,
                                       const char* ends) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  const size_t from = at + key.size();
  return text.substr(from, text.find_first_of(ends, from) - from);
}

ReaderView read_as_reader(const platform::FakeEnv& env, const std::string& head) {
  ReaderView v;
  const std::string text = text_of(env.file(head).value_or(std::vector<uint8_t>{}));
  const auto count = value_after(text, "\"count\": ", ",\n");
  const auto bytes = value_after(text, "\"bytes\": ", "\n");
  if (!text.ends_with("}\n}\n") || !count || !bytes) {
    v.fault = "no whole head: " + text;
    return v;
  }
  v.start = value_after(text, "\"start\": \"", "\"").value_or("");
  v.ended = value_after(text, "\"ended\": \"", "\"").value_or("");
  const std::string passes = text_of(env.file("LAB2.JSP").value_or(std::vector<uint8_t>{}));
  const size_t length = std::stoull(*bytes);
  if (passes.size() < length) {
    v.fault = "passes file shorter than the head counts";
    return v;
  }
  for (size_t at = 0; at < length;) {
    const size_t end = passes.find('\n', at);
    if (end == std::string::npos || end >= length) {
      v.fault = "a line cut";
      return v;
    }
    v.lines.push_back(passes.substr(at, end + 1 - at));
    at = end + 1;
  }
  if (v.lines.size() != std::stoull(*count)) v.fault = "another count of lines";
  return v;
}

// A machine may stop after any call: at every such moment the record, and the stand-by copy that
// a signal would rename over it, are complete, and hold the passes written so far, exactly. An
// old run's record stays whole until the new run's head replaces it; its passes file is replaced
// only then, and bytes left past the passes a head counts are no part of the record.
TEST_F(ResultsTest, EveryMomentLeavesACompleteRecord) {
  RunRecord old;
  old.start = "2025-12-01T09:00:00+01:00";
  old.stations.resize(1);
  PassRecord old_pass;
  old_pass.size = 512;
  old_pass.stations.resize(1);
  old.passes = {old_pass, old_pass};
  std::vector<std::string> old_lines;
  std::string old_text;
  for (const PassRecord& p : old.passes) {
    old_lines.push_back(encode_json_pass(p, 1.0));
    old_text += old_lines.back();
  }
  const std::string old_head = encode_json_head(old, {"LAB2.JSP", 2, old_text.size()}).text;
  env.plant_file("LAB2.JSON", std::vector<uint8_t>(old_head.begin(), old_head.end()));
  old_text += "{\"size\":";  // a write that a crash cut
  env.plant_file("LAB2.JSP", std::vector<uint8_t>(old_text.begin(), old_text.end()));

  start("LAB2", 2, 1024, 4096, 1024);
  std::vector<std::string> seen;  // each new head's passes and ending, once
  hooks.after = [&] {
    std::vector<std::string> heads = {"LAB2.JSON"};
    const std::string armed = platform::armed_rename().first;
    if (!armed.empty()) heads.push_back(armed);
    for (const std::string& head : heads) {
      const ReaderView v = read_as_reader(env, head);
      ASSERT_EQ(v.fault, "") << head << " after " << env.calls.back();
      if (v.start == old.start) {
        EXPECT_EQ(v.lines, old_lines) << env.calls.back();
        continue;
      }
      const std::vector<PassRecord>& passes = results.files.record.passes;
      ASSERT_LE(v.lines.size(), passes.size()) << env.calls.back();
      for (size_t i = 0; i < v.lines.size(); ++i) {
        EXPECT_EQ(v.lines[i], encode_json_pass(passes[i], 1.0)) << i << " " << env.calls.back();
      }
      const std::string state = std::to_string(v.lines.size()) + " " + v.ended;
      if (std::find(seen.begin(), seen.end(), state) == seen.end()) seen.push_back(state);
    }
  };
  ASSERT_FALSE(create());
  for (int32_t size : {4096, 3072, 2048, 1024}) pass(size, {100'000, 200'000});
  EXPECT_EQ(end().exit_code, 0);
  hooks.after = nullptr;
  EXPECT_EQ(seen,
            (std::vector<std::string>{"0 interrupted", "0 running", "1 interrupted", "1 running",
                                      "2 interrupted", "2 running", "3 interrupted", "3 running",
                                      "4 interrupted", "4 running", "4 complete"}));
  expect_record_files(*this, results.files.record, "at the end");
}

// A write of the passes file that fails (here its flush) leaves the head counting the passes
// before it, says so, and the next write puts the pass in its place: what the failed write left
// past them goes.
TEST_F(ResultsTest, FailedPassWriteIsMadeGoodByTheNext) {
  start("LAB2", 1, 1024, 3072, 1024);
  ASSERT_FALSE(create());
  env.fail("flush LAB2.JSP", kQuotaExceeded);
  pass(3072, {100'000});
  EXPECT_EQ(read_as_reader(env, "LAB2.JSON").lines.size(), 0u);
  EXPECT_NE(file("LAB2.JSP").size(), 0u);
  EXPECT_NE(screen.dump().find(cformat("Error writing JSON file, %d.", kQuotaExceeded)),
            std::string::npos);
  pass(2048, {100'000});
  pass(1024, {100'000});
  EXPECT_EQ(end().exit_code, kExitIncomplete) << "a write of the record failed";
  expect_record_files(*this, results.files.record, "made good");
  EXPECT_EQ(env.calls_starting("set_size LAB2.JSP").size(), 1u)
      << "only the write after the failure trims";
}

// A run that stops early leaves a record of the passes it finished and says why it stopped.
TEST_F(ResultsTest, EarlyStopRecordSaysHowTheRunEnded) {
  struct Case {
    Ending end;
    const char* ended;
    const char* message;
  };
  const Case cases[] = {
      {Ending{kExitFailure, "\nTimed out waiting for other stations to finish.", true}, "time-out",
       "Timed out waiting for other stations to finish."},
      {Ending{kExitFailure, "\nTALVORIX.SYN  Write err 0,5\n"}, "failure",
       "TALVORIX.SYN  Write err 0,5"},
  };
  for (const Case& c : cases) {
    Rig r;
    r.start("LAB2", 1, 1024, 2048, 1024);
    ASSERT_FALSE(r.create());
    r.pass(2048, {100'000});
    r.env.advance_ms(61'000);
    record_early_stop(r.st, &r.results, c.end);
    const RunRecord& record = r.results.files.record;
    EXPECT_EQ(record.ended, c.ended);
    EXPECT_EQ(record.message, c.message);
    EXPECT_EQ(record.end, "2026-01-15T10:01:01+01:00");
    EXPECT_EQ(record.passes.size(), 1u);
    expect_record_files(r, record, c.ended);
    EXPECT_FALSE(r.env.file_exists("LAB2.JS!")) << "an interrupt now would undo the ending";
    EXPECT_EQ(platform::armed_rename(), kDisarmed) << c.ended;
  }
}

TEST_F(ResultsTest, CreationSizesTheSyncFileAndZeroesTheSpareBlock) {
  start("LAB2", 3, 1, 4096, 32);
  // An earlier run with more stations left slot bytes where the spare block now lies.
  env.plant_file(kSyncFileName, std::vector<uint8_t>(60, 0xAB));
  ASSERT_FALSE(create());
  std::vector<uint8_t> sync = file(kSyncFileName);
  ASSERT_EQ(sync.size(), 24u + 6 * 3);
  EXPECT_EQ(std::vector<uint8_t>(sync.begin() + 36, sync.end()), std::vector<uint8_t>(6, 0));
  EXPECT_EQ(file("LAB2.OUT").size(), 1170u);
  EXPECT_EQ(file("LAB2.TXT").size(), 0u);
  EXPECT_EQ(env.count_calls("open LAB2.TXT replace 0"), 1);
  EXPECT_EQ(env.count_calls("open LAB2.OUT replace 1170"), 1);
  EXPECT_EQ(graph::decode_header(file("LAB2.OUT"), graph::Layout::kV161).station_label,
            "3 Stations");
}

TEST(Results, GraphFileLengthFollowsTheLargerOfPointsAndInitialRoom) {
  struct Case {
    int32_t start, stop, step;
    size_t length;
  };
  for (const Case& c : {Case{1000, 1600, 300, 186}, Case{1, 10, 3, 178}}) {
    Rig r;
    r.start("LEN", 1, c.start, c.stop, c.step);
    ASSERT_FALSE(r.create());
    for (int32_t size = c.stop; size >= c.start; size -= c.step) r.pass(size, {1000});
    r.end();
    EXPECT_EQ(r.file("LEN.OUT").size(), c.length) << c.stop << "/" << c.step;
  }
}

// The slots of the pass as the run's record kept them (nothing for a slot not read).
std::vector<std::optional<int64_t>> recorded_slots(const Results& results) {
  std::vector<std::optional<int64_t>> slots;
  for (const PassStation& s : results.files.record.passes.back().stations) {
    slots.push_back(s.kbps_milli);
  }
  return slots;
}

// One read takes every slot and its spare bytes, however many stations there are: each read is
// a round trip on a network drive.
TEST(Results, CollectionReadsTheSlotAndSpareBlocksInOneRead) {
  for (uint16_t n : {1, 3, 300}) {
    Rig r;
    r.start("MANY", n, 1024, 2048, 1024);
    ASSERT_FALSE(r.create());
    std::vector<int64_t> values;
    for (uint16_t i = 0; i < n; ++i) values.push_back(1000LL * (i + 1));
    values.back() = 4'294'967'296'000;  // 2^32 KBps: its bits 32 to 47 lie in the spare bytes
    r.env.calls.clear();
    r.pass(2048, values);
    EXPECT_EQ(r.env.calls_starting("read TALVORIX.SYN"),
              std::vector<std::string>{cformat("read TALVORIX.SYN %d@24", 6 * n)})
        << n << " stations";
    EXPECT_EQ(recorded_slots(r.results),
              std::vector<std::optional<int64_t>>(values.begin(), values.end()))
        << n << " stations";
    EXPECT_EQ(screen_text(r.screen).find("Sync read err"), std::string::npos) << n << " stations";
  }
}

// A block read that fails or falls short gives way to the reads slot by slot, spare bytes after
// each slot, so that the slot that cannot be read is named as it always was and the others count.
TEST(Results, UnreadSlotCountsAsZeroAndThePassCompletes) {
  struct Case {
    const char* name;
    std::function<void(platform::FakeEnv&)> fault;
    const char* message;
    std::vector<std::optional<int64_t>> slots;
    std::vector<std::string> reads;  // of the sync file, in order
    float aggregate;
  };
  // The block read, then each slot followed by its spare bytes where the slot came in.
  const std::vector<std::string> block_then_slots = {
      "read TALVORIX.SYN 18@24", "read TALVORIX.SYN 4@24", "read TALVORIX.SYN 2@36",
      "read TALVORIX.SYN 4@28",  "read TALVORIX.SYN 4@32", "read TALVORIX.SYN 2@40"};
  std::vector<std::string> all_slots = block_then_slots;
  all_slots.insert(all_slots.begin() + 4, "read TALVORIX.SYN 2@38");
  const std::vector<Case> cases = {
      {"block read fails, then station 2's slot",
       [](platform::FakeEnv& env) {
         env.fail("read TALVORIX.SYN 18@24", EIO);
         env.fail("read TALVORIX.SYN 4@28", EIO);
       },
       "Sync read err, rc=5. Station 2 counted as 0.",
       {100'000, std::nullopt, 300'000},
       block_then_slots,
       400.0f},
      {"block read short, then station 2's slot",
       [](platform::FakeEnv& env) {
         env.shorten("read TALVORIX.SYN 18@24", 10);
         env.fail("read TALVORIX.SYN 4@28", EIO);
       },
       "Sync read err, rc=5. Station 2 counted as 0.",
       {100'000, std::nullopt, 300'000},
       block_then_slots,
       400.0f},
      // Another machine cut the file in the last station's spare bytes: only that one is lost.
      {"sync file cut short",
       [](platform::FakeEnv& env) {
         std::vector<uint8_t> bytes = env.file(kSyncFileName).value();
         bytes.resize(24 + 6 * 3 - 1);
         env.plant_file(kSyncFileName, bytes);
       },
       "Sync read err, rc=0. Station 3 counted as 0.",
       {100'000, 200'000, std::nullopt},
       all_slots,
       300.0f},
  };
  for (const Case& c : cases) {
    Rig r;
    r.start("LAB2", 3, 1024, 2048, 1024);
    ASSERT_FALSE(r.create());
    r.on_write_slots = [&] { c.fault(r.env); };
    r.env.calls.clear();
    r.pass(2048, {100'000, 200'000, 300'000});
    const std::string shown = screen_text(r.screen);
    EXPECT_NE(shown.find(c.message), std::string::npos) << c.name << "\n" << shown;
    EXPECT_EQ(shown.find("Sync read err"), shown.rfind("Sync read err")) << c.name;
    EXPECT_EQ(r.env.calls_starting("read TALVORIX.SYN"), c.reads) << c.name;
    EXPECT_EQ(recorded_slots(r.results), c.slots) << c.name;
    EXPECT_EQ(r.results.totals.pass_count, 1) << c.name;
    EXPECT_EQ(text_of(r.file("LAB2.TXT")), report::pass_line(2048, 100.0f, c.aggregate)) << c.name;
  }
}

TEST_F(ResultsTest, WriteErrorsAreReportedAndTheRunEndsWithCodeFour) {
  start("LAB2", 1, 1024, 2048, 1024);
  ASSERT_FALSE(create());
  env.fail("write LAB2.OUT 8@146", ENOSPC);
  pass(2048, {500'000});
  EXPECT_EQ(results.totals.pass_count, 1);
  pass(1024, {400'000});
  env.fail("flush LAB2.TXT", kQuotaExceeded);
  env.fail("close LAB2.CSV", EIO);
  EXPECT_EQ(end().exit_code, kExitIncomplete);
  EXPECT_EQ(screen.row_trimmed(20), "Results not written in full: LAB2.TXT, LAB2.OUT, LAB2.CSV.");
  std::string shown = screen.dump();
  EXPECT_NE(shown.find(cformat("Error writing OUT file, %d.", ENOSPC)), std::string::npos);
  EXPECT_NE(shown.find(cformat("Error writing TXT file, %d.", kQuotaExceeded)), std::string::npos);
  EXPECT_NE(shown.find(cformat("Error writing CSV file, %d.", EIO)), std::string::npos);
  // The point after the failed one still stands at its own offset.
  std::vector<uint8_t> out = file("LAB2.OUT");
  EXPECT_EQ(graph::decode_point(std::span(out).subspan(154, 8), graph::Layout::kV161).kbps_milli,
            400'000);
}

TEST_F(ResultsTest, FailedFinalHeaderLeavesAFileTheViewerRefuses) {
  start("LAB2", 1, 2048, 2048, 1);
  ASSERT_FALSE(create());
  pass(2048, {500'000});
  env.fail("write LAB2.OUT 146@0", EIO);
  EXPECT_EQ(end().exit_code, kExitIncomplete);
  std::vector<uint8_t> out = file("LAB2.OUT");
  graph::Layout layout;
  EXPECT_FALSE(graph::layout_for_version(graph::decode_version_major(out),
                                         graph::decode_version_minor(out), &layout));
  EXPECT_NE(screen.dump().find("Error writing OUT file, 5."), std::string::npos);
}

TEST_F(ResultsTest, FastRunIsRewrittenWideUnderATemporaryNameAndRenamed) {
  start("FAST", 2, 65535, 65535, 1);
  ASSERT_FALSE(create());
  // 14 GB/s from one station: beyond 32 bits in the slot, so the spare bytes carry bits 32+.
  pass(65535, {13'671'875'000LL, 1'000'500});
  EXPECT_EQ(text_of(file("FAST.TXT")),
            "  65535 bytes.  13671875.00 KBps.  13672876.00 Aggregate KBps.\r\n");
  end();
  EXPECT_EQ(env.count_calls("rename FAST.OU$ FAST.OUT"), 1);
  EXPECT_FALSE(env.file_exists("FAST.OU$"));
  std::vector<uint8_t> out = file("FAST.OUT");
  ASSERT_EQ(out.size(), graph::kWideHeaderSize + graph::kWidePointSize);
  graph::GraphHeader h = graph::decode_header(out, graph::Layout::kWide);
  EXPECT_EQ(h.version_major, graph::kWideMajor);
  EXPECT_EQ(h.version_minor, graph::kWideMinor);
  EXPECT_EQ(h.y_max, 16 << 20);  // 13.04 GiB/s: 0 to 16 GiB/s in 8 steps of 2
  EXPECT_EQ(h.y_step, 2 << 20);
  EXPECT_EQ(h.y_divisions, 8);
  EXPECT_EQ(h.point_count, 1);
  EXPECT_EQ(h.y_axis_label, "Kilobytes per Second");
  graph::GraphPoint p =
      graph::decode_point(std::span(out).subspan(graph::kWideHeaderSize), graph::Layout::kWide);
  EXPECT_EQ(p.file_size, 65535u);
  EXPECT_EQ(p.kbps_milli, report::kbps_milli(report::add_slot(13'671'875.0f, 1'000'500)));
  EXPECT_GT(p.kbps_milli, 13'672'875'000LL);
}

TEST_F(ResultsTest, FailedWideRewriteKeepsTheOldFileAndRemovesTheTemporary) {
  start("FAST", 1, 65535, 65535, 1);
  ASSERT_FALSE(create());
  pass(65535, {40'000'000});
  env.fail("write FAST.OU$", ENOSPC);
  EXPECT_EQ(end().exit_code, kExitIncomplete);
  EXPECT_EQ(env.count_calls("rename FAST.OU$ FAST.OUT"), 0);
  EXPECT_FALSE(env.file_exists("FAST.OU$"));
  EXPECT_EQ(graph::decode_version_major(file("FAST.OUT")), 0);
  EXPECT_NE(screen.dump().find(cformat("Error writing OUT file, %d.", ENOSPC)), std::string::npos);
}

// A drive that fills up during the run: each file keeps what fitted, every loss is shown, and
// the run still writes what it can, removes the shared objects, shows its summary with the names
// of the incomplete files and ends with code 4.
TEST(Results, FullDriveKeepsWhatFittedAndEndsWithCodeFour) {
  const std::string line1 = report::pass_line(2048, 500.0f, 500.0f);
  const std::string row1 = report::csv_row(2048, {500'000}, 500.0f);
  const std::string csv_header = report::csv_header(1);
  struct Case {
    const char* name;
    uint32_t room;
    std::string txt, csv;
    int32_t first_point;  // kbps_milli of the graph file's first point
  };
  const Case cases[] = {
      {"no room at all", 0, "", "", 0},
      // the provisional graph header, the CSV header, then the first pass's three writes
      {"room for the first pass only",
       static_cast<uint32_t>(146 + csv_header.size() + line1.size() + row1.size() + 8), line1,
       csv_header + row1, 500'000},
  };
  for (const Case& c : cases) {
    Rig r;
    r.start("LAB2", 1, 1024, 2048, 1024);
    r.hooks.room = c.room;
    ASSERT_FALSE(r.create()) << c.name;
    r.pass(2048, {500'000});
    r.pass(1024, {400'000});
    EXPECT_EQ(r.end().exit_code, kExitIncomplete) << c.name;
    EXPECT_EQ(text_of(r.file("LAB2.TXT")), c.txt) << c.name;
    EXPECT_EQ(text_of(r.file("LAB2.CSV")), c.csv) << c.name;
    std::vector<uint8_t> out = r.file("LAB2.OUT");
    ASSERT_EQ(out.size(), 162u) << c.name;
    EXPECT_EQ(graph::decode_version_major(out), 0) << c.name << ": the viewer refuses it";
    EXPECT_EQ(graph::decode_point(std::span(out).subspan(146, 8), graph::Layout::kV161).kbps_milli,
              c.first_point)
        << c.name;
    // The last loss, the final graph header, is shown above the summary.
    EXPECT_NE(r.screen.dump().find(cformat("Error writing OUT file, %d.", platform::kRcNoSpace)),
              std::string::npos)
        << c.name;
    // The record never fits: its temporary is removed each time, and no record is left.
    EXPECT_NE(r.screen.dump().find(cformat("Error writing JSON file, %d.", platform::kRcNoSpace)),
              std::string::npos)
        << c.name;
    EXPECT_EQ(r.screen.row_trimmed(20),
              "Results not written in full: LAB2.TXT, LAB2.OUT, LAB2.CSV, LAB2.JSON.")
        << c.name;
    EXPECT_EQ(r.screen.row_trimmed(22), "Hit any key to continue...") << c.name;
    EXPECT_EQ(r.env.listing(), (std::vector<std::string>{"LAB2.CSV", "LAB2.OUT", "LAB2.TXT"}))
        << c.name;
  }
}

// Without the CSV the report and the graph file still hold the results; only the CSV is named.
// A write-protected record is kept, as the report, graph file and CSV would be: said once, and
// the run goes on, ending with code 4.
TEST_F(ResultsTest, WriteProtectedRecordIsKept) {
  start("LAB2", 1, 1024, 2048, 1024);
  env.plant_file("LAB2.JSON", {'{', '}', '\n'});
  platform::FileHandle h = platform::kNoFile;
  ASSERT_EQ(env.open("LAB2.JSON", platform::OpenFlags::kOpenExisting, 0, {}, &h), 0);
  ASSERT_EQ(env.set_permissions(h, 0444), 0);
  env.close(h);
  EXPECT_EQ(create(), std::nullopt);
  pass(2048, {500'000});
  pass(1024, {400'000});
  EXPECT_EQ(end().exit_code, kExitIncomplete);
  EXPECT_EQ(text_of(file("LAB2.JSON")), "{}\n");
  const std::string said = cformat("Error writing JSON file, %d.", platform::kRcAccessDenied);
  const std::string dump = screen.dump();
  EXPECT_NE(dump.find(said), std::string::npos) << dump;
  EXPECT_EQ(dump.find(said), dump.rfind(said)) << "said once";
  EXPECT_EQ(screen.row_trimmed(20), "Results not written in full: LAB2.JSON.");
}

TEST_F(ResultsTest, CsvThatCannotBeCreatedIsReportedAndTheRunGoesOn) {
  start("LAB2", 1, 1024, 2048, 1024);
  env.plant_dir("LAB2.CSV");
  env.fail("open LAB2.CSV", EISDIR);
  EXPECT_EQ(create(), std::nullopt);
  EXPECT_NE(screen.dump().find(
                cformat("Cannot create LAB2.CSV, %d; the run goes on without it.", EISDIR)),
            std::string::npos);
  pass(2048, {500'000});
  pass(1024, {400'000});
  EXPECT_EQ(end().exit_code, kExitIncomplete);
  EXPECT_EQ(screen.dump().find("Error writing"), std::string::npos) << screen.dump();
  EXPECT_EQ(screen.row_trimmed(20), "Results not written in full: LAB2.CSV.");
  EXPECT_EQ(text_of(file("LAB2.TXT")), report::pass_line(2048, 500.0f, 500.0f) +
                                           report::pass_line(1024, 400.0f, 400.0f) +
                                           report::closing_line(500.0f, 450.0f));
  EXPECT_EQ(graph::decode_version_minor(file("LAB2.OUT")), 61);
  EXPECT_EQ(keys.remaining(), 0u) << "one key: the summary's";
}

TEST_F(ResultsTest, OpenFailureEndsWithCodeThreeAfterAKey) {
  start("LAB2", 1, 1024, 2048, 1024);
  env.fail("open LAB2.OUT", EACCES);
  Outcome end = create();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->exit_code, 3);
  EXPECT_NE(
      screen.dump().find(cformat("  Fail during open for write of LAB2.OUT file, %d.", EACCES)),
      std::string::npos);
  EXPECT_EQ(keys.remaining(), 0u);
  EXPECT_TRUE(env.file_exists("LAB2.TXT"));
}

TEST_F(ResultsTest, EveryStationClosesInOrderAndPlaysThirteenTones) {
  start("LAB2", 2, 1024, 2048, 1024);
  st.role = Role::kJoining;
  ASSERT_EQ(env.open(kTestFileName, platform::OpenFlags::kOpenExisting, 0, {}, &st.test_file.read),
            0);
  ASSERT_EQ(
      env.open(kTestFileName, platform::OpenFlags::kOpenExisting, 0, {}, &st.test_file.second), 0);
  env.calls.clear();
  EXPECT_EQ(end_run(st, nullptr).exit_code, 0);
  EXPECT_EQ(
      env.calls_starting("close"),
      (std::vector<std::string>{"close TALVORIX.DAT", "close TALVORIX.SYN", "close TALVORIX.DAT"}));
  std::vector<std::string> tones;
  for (unsigned f : {8000, 4400, 2600, 1700, 1250, 1025, 912, 856, 828, 814, 807, 803, 801}) {
    tones.push_back("beep " + std::to_string(f) + " 80");
  }
  EXPECT_EQ(env.calls_starting("beep"), tones);
  // A joining station removes nothing and waits for no key.
  EXPECT_TRUE(env.file_exists(kSyncFileName));
  EXPECT_TRUE(env.dir_exists(kLockDirName));
  EXPECT_EQ(keys.remaining(), 1u);
  EXPECT_EQ(screen.cursor(), (platform::CursorPos{24, 0}));  // row 24 col 24, then "\n"
}

// A station started while the coordinator beeps and removes the shared objects must find the
// run still alive (and not joinable), not a free directory whose files are about to vanish.
TEST_F(ResultsTest, GuardHoldsUntilTheSharedObjectsAreGone) {
  start("G", 1, 1, 1, 1);
  ASSERT_EQ(take_guard(st), 0);
  ASSERT_FALSE(create());
  pass(1, {1000});
  int seen_free = 0, seen_alive = 0;
  hooks.before = [&] {
    Station newcomer(env, screen, keys);
    if (env.open(kSyncFileName, platform::OpenFlags::kOpenExisting, 0, {}, &newcomer.sync_file)) {
      return;  // the name is gone: a newcomer starts a run of its own in fresh files
    }
    GuardState g = read_guard(newcomer);
    ++(g.coordinator_alive && !g.registration_open ? seen_alive : seen_free);
    env.close(newcomer.sync_file);
  };
  EXPECT_EQ(end().exit_code, 0);
  EXPECT_EQ(seen_free, 0);
  EXPECT_EQ(seen_alive, 13 + 4) << "13 tones, the record's temporary and its interrupted copy, "
                                   "the lock removal and the sync file's removal";
  hooks.before = nullptr;
  EXPECT_EQ(env.open_handle_count(), 0) << "the guard goes with the shared objects";
}

}  // namespace
}  // namespace station
