// The coordinator's result files (report, graph file, per-station CSV), the collection after
// every pass, and every station's end of run.
#include "station/results.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/screen/signal_files.h"
#include "station/graph_writer.h"
#include "station/guard.h"
#include "station/json_text.h"
#include "station/measure.h"
#include "station/names.h"
#include "station/report.h"
#include "station/scale.h"
#include "station/screen_layout.h"
#include "station/sync.h"
#include "station/text.h"

namespace station {
namespace {

constexpr uint8_t kAttr = platform::kAttrNormal;

// A write that transferred fewer bytes than asked counts as failed. The code printed is the
// call's own, which is 0 when it only came back short (as for the short slot read).
bool write_all(platform::Env& env, platform::FileHandle file, const std::string& text, int* rc) {
  uint32_t done = 0;
  *rc = env.write(file, text.data(), static_cast<uint32_t>(text.size()), &done);
  return *rc == 0 && done == text.size();
}

bool write_all_at(platform::Env& env, platform::FileHandle file, const std::vector<uint8_t>& bytes,
                  uint64_t offset, int* rc) {
  uint32_t done = 0;
  *rc = env.write_at(file, bytes.data(), static_cast<uint32_t>(bytes.size()), offset, &done);
  return *rc == 0 && done == bytes.size();
}

// A failed write, sync or close of a result file: shown, and the file is no longer complete.
void write_failed(Station& st, ResultFile& file, int rc) {
  file.complete = false;
  st.screen.print(cformat(file.failure_format, rc));
}

// Writes at the file position. A file that could not be created takes nothing, silently: its
// creation failure has been shown.
void write_text(Station& st, ResultFile& file, const std::string& text) {
  int rc = 0;
  if (file.handle != platform::kNoFile && !write_all(st.env, file.handle, text, &rc)) {
    write_failed(st, file, rc);
  }
}

constexpr char kTxtError[] = "\nError writing TXT file, %d.";
constexpr char kOutError[] = "\nError writing OUT file, %d.";
constexpr char kCsvError[] = "\nError writing CSV file, %d.";
constexpr char kJsonError[] = "\nError writing JSON file, %d.";
constexpr char kCsvNotCreated[] = "\nCannot create %s, %d; the run goes on without it.";

// Creates `file` (replacing an old one) under `name`; the code of the open.
platform::Rc open_result_file(Station& st, ResultFile& file, std::string name,
                              const char* failure_format, uint32_t initial_size) {
  file = ResultFile{std::move(name), platform::kNoFile, failure_format, true};
  platform::Rc rc =
      st.env.open(file.name, platform::OpenFlags::kReplaceOrCreate, initial_size, {}, &file.handle);
  if (rc != 0) file.handle = platform::kNoFile;
  return rc;
}

// The report and the graph file: without either there are no results, so the station ends.
Outcome open_for_write(Station& st, ResultFile& file, std::string name, const char* failure_format,
                       uint32_t initial_size) {
  platform::Rc rc = open_result_file(st, file, std::move(name), failure_format, initial_size);
  if (rc == 0) return std::nullopt;
  return fail(st, cformat("  Fail during open for write of %s file, %d.\n", file.name.c_str(), rc));
}

// The CSV only repeats the slots by station, so the run goes on without it.
void open_csv(Station& st, ResultFile& file) {
  platform::Rc rc = open_result_file(st, file, csv_file_name(st.graph_name), kCsvError, 0);
  if (rc == 0) return;
  file.complete = false;
  st.screen.print(cformat(kCsvNotCreated, file.name.c_str(), rc));
}

// Sizes the sync file for the slots and their spare bytes, and zeroes the spare block: a
// longer file left by an earlier run may hold old slot bytes there.
void size_sync_file(Station& st) {
  uint16_t n = st.stations_in_test;
  st.env.set_size(st.sync_file, kSyncHeaderSize + 6ull * n);
  std::vector<uint8_t> zeros(2ull * n, 0);
  int rc = 0;
  write_all_at(st.env, st.sync_file, zeros, spare_offset(n, 0), &rc);
  st.env.flush(st.sync_file);
}

// One station's slot of the pass, or nothing when it could not be read in full. The spare bytes
// stand where the station count of the pass's go signal places them.
std::optional<int64_t> read_slot(Station& st, const PassResult& pass, uint16_t index) {
  std::array<uint8_t, 4> slot{};
  std::array<uint8_t, 2> spare{};
  uint32_t got = 0;
  int rc = st.env.read_at(st.sync_file, slot.data(), 4, slot_offset(index), &got);
  if (rc == 0 && got == 4) {
    uint32_t got_spare = 0;
    rc = st.env.read_at(st.sync_file, spare.data(), 2, spare_offset(pass.station_count, index),
                        &got_spare);
    if (rc == 0 && got_spare == 2) return join_result(slot, spare);
  }
  // The note that follows the message on the same line says what the station counts as, so a
  // stale buffer is never reused without a word.
  st.screen.print(cformat("\nSync read err, rc=%d.", rc));
  st.screen.print(cformat(" Station %u counted as 0.", static_cast<unsigned>(index) + 1));
  return std::nullopt;
}

// Every station's slot of a pass in station order; nothing for a slot that was not read.
using Slots = std::vector<std::optional<int64_t>>;

// The `K` bytes of `block` that stand at `offset` in the sync file; the block starts at the
// first slot.
template <size_t K>
std::array<uint8_t, K> block_bytes(const std::vector<uint8_t>& block, uint64_t offset) {
  std::array<uint8_t, K> bytes{};
  std::copy_n(block.begin() + static_cast<ptrdiff_t>(offset - kSlotBase), K, bytes.begin());
  return bytes;
}

// Every station's slot of the pass from one read of the slot and spare blocks together, or
// nothing when that read failed or came back short. A network drive answers each read with a
// round trip, so one read in place of two per station keeps the collection's cost flat as the
// stations grow.
std::optional<Slots> read_slot_block(Station& st, const PassResult& pass) {
  const uint16_t n = st.stations_in_test;
  // The spare block follows the station count of the go signal, which on the coordinator is the
  // stations in test; the read covers both blocks whatever that count.
  const uint64_t end = std::max(slot_offset(n), spare_offset(pass.station_count, n));
  std::vector<uint8_t> block(end - kSlotBase);
  const auto count = static_cast<uint32_t>(block.size());
  uint32_t got = 0;
  if (st.env.read_at(st.sync_file, block.data(), count, kSlotBase, &got) != 0 || got != count) {
    return std::nullopt;
  }
  Slots slots;
  for (uint16_t i = 0; i < n; ++i) {
    slots.emplace_back(join_result(block_bytes<4>(block, slot_offset(i)),
                                   block_bytes<2>(block, spare_offset(pass.station_count, i))));
  }
  return slots;
}

// The block read, and where it fails or falls short the reads slot by slot, whose messages name
// each slot that cannot be read exactly as a collection of single reads always has.
Slots read_slots(Station& st, const PassResult& pass) {
  if (std::optional<Slots> slots = read_slot_block(st, pass)) return *std::move(slots);
  Slots slots;
  for (uint16_t i = 0; i < st.stations_in_test; ++i) slots.push_back(read_slot(st, pass, i));
  return slots;
}

void write_bytes_at(Station& st, ResultFile& file, const std::vector<uint8_t>& bytes,
                    uint64_t offset) {
  int rc = 0;
  if (!write_all_at(st.env, file.handle, bytes, offset, &rc)) write_failed(st, file, rc);
}

void write_point(Station& st, ResultFile& graph_file, uint16_t index,
                 const graph::GraphPoint& point) {
  std::vector<uint8_t> bytes(graph::kV161PointSize);
  graph::encode_point(v161_point(point), graph::Layout::kV161, bytes);
  write_bytes_at(st, graph_file, bytes, graph::point_offset(graph::Layout::kV161, index));
}

// Syncs and closes a result file; failures that only show now are reported like write errors.
void finish_file(Station& st, ResultFile& file) {
  if (file.handle == platform::kNoFile) return;
  int rc = st.env.flush(file.handle);
  int close_rc = st.env.close(file.handle);
  if (rc == 0) rc = close_rc;
  if (rc != 0) write_failed(st, file, rc);
  file.handle = platform::kNoFile;
}

// Writes `size` bytes at `offset`, going on after a short write: the call after one says why (a
// full drive), and a file rewritten whole has no later write that would say it.
bool write_whole(platform::Env& env, platform::FileHandle file, const uint8_t* data, uint64_t size,
                 uint64_t offset, int* rc) {
  uint64_t done = 0;
  while (done < size) {
    uint32_t got = 0;
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(size - done, UINT32_MAX));
    *rc = env.write_at(file, data + done, count, offset + done, &got);
    if (*rc != 0 || got == 0) return false;
    done += got;
  }
  return true;
}

// Writes `bytes` as the whole of file `name`: under the name `temp`, flushed and closed, then
// renamed over `name`, so that a crash leaves either the old file or the complete new one. False
// when a step failed, with the code of the call in *rc (0 for a write that came back short); the
// temporary is removed then and the old file stays.
bool replace_file(platform::Env& env, const std::string& temp, const std::string& name,
                  const std::vector<uint8_t>& bytes, int* rc) {
  // A name left by a crash, or planted by another machine (a link to some other file), goes
  // first: removing a link never touches its target, and the open never follows one.
  env.remove_file(temp);
  platform::FileHandle file = platform::kNoFile;
  *rc = env.open(temp, platform::OpenFlags::kReplaceOrCreate, 0, {}, &file);
  bool ok = *rc == 0 && write_whole(env, file, bytes.data(), bytes.size(), 0, rc);
  if (ok) ok = (*rc = env.flush(file)) == 0;
  if (file != platform::kNoFile) {
    const int close_rc = env.close(file);
    if (ok && close_rc != 0) {
      *rc = close_rc;
      ok = false;
    }
  }
  if (ok) ok = (*rc = env.rename(temp, name)) == 0;
  if (!ok) env.remove_file(temp);
  return ok;
}

// The whole graph file again in the wide layout, replacing the 1.61 one.
void rewrite_wide(Station& st, ResultFile& graph_file, const graph::GraphHeader& header,
                  const std::vector<graph::GraphPoint>& points) {
  int rc = 0;
  if (!replace_file(st.env, temporary_graph_file_name(st.graph_name), graph_file.name,
                    file_image(header, points, graph::Layout::kWide), &rc)) {
    write_failed(st, graph_file, rc);
  }
}

bool replace_with_text(Station& st, const std::string& name, const std::string& text, int* rc) {
  return replace_file(st.env, temporary_json_file_name(st.graph_name), name,
                      std::vector<uint8_t>(text.begin(), text.end()), rc);
}

// While the run goes on, the record as an interrupt would leave it stands ready beside the
// record, and a signal renames it over the record: the handler can do nothing more than that.
// It is made before the record itself, so that it never holds fewer passes. Without it (a
// write that failed, or the run's end) no signal touches the record.
void ready_interrupted_record(Station& st, const std::string& ended, const RecordHead& head) {
  const std::string standby = interrupted_json_file_name(st.graph_name);
  int rc = 0;
  if (ended == "running" && replace_with_text(st, standby, with_ended(head, "interrupted"), &rc)) {
    platform::rename_at_signal(standby, json_file_name(st.graph_name));
    return;
  }
  platform::rename_at_signal("", "");
  st.env.remove_file(standby);
}

// The head, encoded once, as the stand-by copy and then as the record; it counts the passes
// that the passes file holds in full.
bool write_head(Station& st, ResultFiles& files, int* rc) {
  RecordPasses& p = files.record_passes;
  const RecordHead head =
      encode_json_head(files.record, {passes_file_name(st.graph_name), p.count, p.bytes});
  ready_interrupted_record(st, files.record.ended, head);
  if (!replace_with_text(st, files.json.name, head.text, rc)) return false;
  p.head_ours = true;
  return true;
}

// Appends the passes that the passes file does not hold yet, each encoded once, and flushes
// them: only then may a head count them. The file is created (an old run's replaced) at the
// first of them, when a head of this run, which counts none, already stands as the record.
bool append_passes(Station& st, ResultFiles& files, int* rc) {
  RecordPasses& p = files.record_passes;
  const std::vector<PassRecord>& passes = files.record.passes;
  if (p.handle == platform::kNoFile) {
    const std::string name = passes_file_name(st.graph_name);
    st.env.remove_file(name);  // a link planted in its place goes, its target untouched
    *rc = st.env.open(name, platform::OpenFlags::kReplaceOrCreate, 0, {}, &p.handle);
    if (*rc != 0) {
      p.handle = platform::kNoFile;
      return false;
    }
  }
  std::string lines;
  for (size_t i = p.count; i < passes.size(); ++i) {
    lines += encode_json_pass(passes[i], files.record.time_scale);
  }
  const auto* data = reinterpret_cast<const uint8_t*>(lines.data());
  bool ok = write_whole(st.env, p.handle, data, lines.size(), p.bytes, rc);
  // What a failed write left past the passes counted goes with the next one that succeeds.
  if (ok && p.tail_dirty) ok = (*rc = st.env.set_size(p.handle, p.bytes + lines.size())) == 0;
  if (ok) ok = (*rc = st.env.flush(p.handle)) == 0;
  if (!ok) {
    p.tail_dirty = true;
    return false;
  }
  p.tail_dirty = false;
  p.count = passes.size();
  p.bytes += lines.size();
  return true;
}

// The run's record: the passes not yet in the passes file appended to it, then the head written
// whole again. `quiet`: a failure only marks it incomplete.
void write_record(Station& st, ResultFiles& files, bool quiet = false) {
  if (files.record_read_only) return;  // said once, at the start
  RecordPasses& p = files.record_passes;
  int rc = 0;
  bool ok = true;
  // Until a head of this run stands, the passes file may still be an old record's.
  bool head_current = false;
  if (!p.head_ours) ok = head_current = write_head(st, files, &rc);
  if (ok && p.count < files.record.passes.size()) {
    ok = append_passes(st, files, &rc);
    if (ok) head_current = false;
  }
  if (!head_current && p.head_ours) {
    int head_rc = 0;
    if (!write_head(st, files, &head_rc) && ok) {
      ok = false;
      rc = head_rc;
    }
  }
  if (ok) return;
  files.json.complete = false;
  if (!quiet) write_failed(st, files.json, rc);
}

// The passes file is closed once the record's last write is made.
void close_record_passes(Station& st, ResultFiles& files) {
  RecordPasses& p = files.record_passes;
  if (p.handle != platform::kNoFile) st.env.close(p.handle);
  p.handle = platform::kNoFile;
}

void close_shared_handles(Station& st) {
  for (platform::FileHandle* h :
       {&st.test_file.read, &st.sync_file, &st.test_file.second, &st.test_file.buffered}) {
    if (*h != platform::kNoFile) st.env.close(*h);
    *h = platform::kNoFile;
  }
}

void descending_beep(platform::Env& env) {
  unsigned f = 8000;
  do {
    env.beep(f, 80);
    f = f / 2 + 400;
  } while (f > 800);
}

// The final graph header, then sync and close of every result file: graph, report, CSV.
void finish_graph_and_report(Station& st, Results& r) {
  const RunTotals& t = r.totals;
  graph::Layout layout = choose_layout(t.whole_peak, t.points);
  graph::GraphHeader header = final_header(r.files.graph_header, st.params.test_seconds,
                                           t.pass_count, t.whole_peak, layout);
  if (layout == graph::Layout::kV161) {
    std::vector<uint8_t> bytes(graph::kV161HeaderSize);
    graph::encode_header(header, layout, bytes);
    write_bytes_at(st, r.files.graph, bytes, 0);
    finish_file(st, r.files.graph);
  } else {
    finish_file(st, r.files.graph);
    rewrite_wide(st, r.files.graph, header, t.points);
  }
  finish_file(st, r.files.report);
  finish_file(st, r.files.csv);
}

// Each line of the summary scrolls the table twice and stands on the newest row.
void show_summary_line(Station& st, const std::string& text) {
  st.screen.scroll_up(layout::kTableTop, 0, platform::kScreenRows, platform::kScreenCols,
                      layout::kSummaryScroll, layout::kBlank);
  st.screen.write_at(layout::kNewestRow, 0, text, kAttr);
}

// The names of the result files not written in full, comma-separated; empty when none.
std::string incomplete_names(const ResultFiles& files) {
  std::string names;
  for (const ResultFile* file : files.all()) {
    if (file->complete) continue;
    if (!names.empty()) names += ", ";
    names += file->name;
  }
  return names;
}

void show_summary(Station& st, float maximum, float average, const std::string& incomplete) {
  show_summary_line(st, report::summary_text(maximum, average));
  if (!incomplete.empty()) show_summary_line(st, cformat(kNotWrittenInFull, incomplete.c_str()));
  show_summary_line(st, "Hit any key to continue...");
  st.keys.read_key();
}

float average_kbps(const RunTotals& t) {
  return t.aggregate_sum / static_cast<float>(std::max<uint16_t>(t.pass_count, 1));
}

// The coordinator's part of the end of the run, after the shared handles have closed.
void finish_results(Station& st, Results& r) {
  const RunTotals& t = r.totals;
  const float average = average_kbps(t);
  write_text(st, r.files.report, report::closing_line(t.maximum_kbps, average));
  finish_graph_and_report(st, r);
  r.files.record.end = iso8601_local(st.env.local_time());
  r.files.record.ended = "complete";
  write_record(st, r.files);
  close_record_passes(st, r.files);
  st.env.remove_dir(kLockDirName);
  st.env.remove_file(kSyncFileName);
  st.env.remove_file(kTestFileName);
}

// The record's run part, at the start of the test; its passes follow.
RunRecord start_record(Station& st) {
  RunRecord r;
  r.start = iso8601_local(st.env.local_time());
  r.graph_name = st.graph_name;
  r.test_seconds = st.params.test_seconds;
  r.start_size = st.params.start_size;
  r.stop_size = st.params.stop_size;
  r.step_size = st.params.step_size;
  r.stations_in_test = st.stations_in_test;
  r.cache_bypass = st.options.cache_bypass;
  r.time_scale = st.options.time_scale;
  r.stations.resize(st.stations_in_test);
  return r;
}

// Station `number`'s detail of pass `pass_number` as the finish barrier's last look found it:
// on the file barrier that look read every station's finishing file of the pass, written after
// its slot, and a station writes nothing more until the next go signal but that it leaves.
// Nothing where the look holds no such file; the caller then reads it.
std::optional<StationDetail> looked_detail(const Station& st, uint16_t number,
                                           uint32_t pass_number) {
  if (st.barrier != Barrier::kFiles) return std::nullopt;
  const std::optional<StationFile>& file = st.status.watch.file(number);
  if (!file || file->word.phase != StationPhase::kFinishing || file->word.pass != pass_number) {
    return std::nullopt;
  }
  return file->detail;
}

// Station `index`'s file of this pass, or nothing when it is missing, damaged, or of another
// run, pass or size: a file left from an earlier pass or run must not pass for this one. Its
// value must be the slot's as well (as far as the slot and its spare bytes carry, 48 bits): any
// machine can write a file, and one that another station's slot does not bear out is no data.
// After a complete finish barrier (`barrier_done`) the barrier's last look serves where it
// holds the file, instead of a read of each file again.
std::optional<StationDetail> read_detail(Station& st, uint16_t index, uint32_t pass_number,
                                         int32_t size, std::optional<int64_t> slot,
                                         bool barrier_done) {
  const auto number = static_cast<uint16_t>(index + 1);
  if (number > kHighestStationWithFile || !slot) return std::nullopt;
  std::optional<StationDetail> d;
  if (barrier_done) d = looked_detail(st, number, pass_number);
  if (!d) d = read_station_file(st.env, number);
  if (!d || d->pass != pass_number || d->size != size) return std::nullopt;
  constexpr uint64_t kSlotBits = (uint64_t{1} << 48) - 1;
  if ((static_cast<uint64_t>(d->kbps_milli) & kSlotBits) != static_cast<uint64_t>(*slot)) {
    return std::nullopt;
  }
  // Without a run file the coordinator has no identity, and neither has any station of its run.
  const bool same_run = st.run ? d->run && *d->run == st.run->run : !d->run;
  if (!same_run) return std::nullopt;
  return d;
}

// The station's own facts go to the run's station list; the pass keeps the figures.
PassStation pass_station(std::optional<int64_t> slot, std::optional<StationDetail> detail,
                         StationFacts* facts) {
  if (detail) {
    std::optional<bool> local;
    if (detail->locality) local = *detail->locality != platform::Locality::kElsewhere;
    *facts =
        StationFacts{std::move(detail->host), std::move(detail->os), std::move(detail->fs), local};
    detail->host.clear();
    detail->os.clear();
    detail->fs.clear();
  }
  return PassStation{slot, std::move(detail)};
}

std::optional<ReadingTimes> reading_times(const std::optional<StationDetail>& d) {
  if (!d) return std::nullopt;
  return ReadingTimes{d->reading_start_ns, d->reading_end_ns, d->window_start_ns, d->window_end_ns,
                      d->go_late_ns};
}

// "station 2" or "stations 2, 5".
std::string station_list(const std::vector<uint16_t>& numbers) {
  std::string text = numbers.size() == 1 ? "station " : "stations ";
  for (size_t i = 0; i < numbers.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(numbers[i]);
  }
  return text;
}

// A window that stuck out is said at once on the note row, where it stays until a later note
// replaces it; the size in it tells which pass it was.
void show_common_window(Station& st, const PassRecord& pass) {
  const std::optional<CommonWindow>& w = pass.common_window;
  if (!w || w->percent_tenths >= 1000) return;
  show_note(st, cformat(kCommonWindowNote, pass.size, fixed_decimal(w->percent_tenths, 1).c_str(),
                        station_list(w->outside).c_str()));
}

// The pass in the run's record: every station's slot and file, the spread and the common window.
void record_pass(Station& st, ResultFiles& files, const PassResult& pass,
                 const std::vector<std::optional<int64_t>>& slots, const graph::GraphPoint& point,
                 uint32_t pass_number) {
  RunRecord& r = files.record;
  PassRecord p;
  p.size = pass.size;
  p.aggregate_milli = point.kbps_milli;
  p.spread = spread_of(slots);
  std::vector<std::optional<ReadingTimes>> times;
  // One entry per station in test, whatever sized the list before.
  if (r.stations.size() < st.stations_in_test) r.stations.resize(st.stations_in_test);
  for (uint16_t i = 0; i < st.stations_in_test; ++i) {
    p.stations.push_back(pass_station(
        slots[i], read_detail(st, i, pass_number, pass.size, slots[i], true), &r.stations[i]));
    times.push_back(reading_times(p.stations.back().detail));
  }
  p.common_window = common_window(times);
  show_common_window(st, p);
  r.passes.push_back(std::move(p));
  write_record(st, files);
}

// Adds the pass's aggregate to the totals and returns its graph point.
graph::GraphPoint add_to_totals(RunTotals& t, int32_t size, float aggregate) {
  t.aggregate_sum += aggregate;
  if (aggregate > t.maximum_kbps) t.maximum_kbps = aggregate;
  t.whole_peak = std::max(t.whole_peak, report::truncate_to_i64(aggregate));
  graph::GraphPoint point{static_cast<uint32_t>(size), report::kbps_milli(aggregate)};
  if (t.points.size() < 1023) t.points.push_back(point);
  return point;
}

}  // namespace

Outcome create_result_files(Station& st, ResultFiles* files) {
  if (Outcome end =
          open_for_write(st, files->report, report_file_name(st.graph_name), kTxtError, 0)) {
    return end;
  }
  uint32_t graph_size = initial_graph_size(st.params.stop_size, st.params.step_size);
  if (Outcome end =
          open_for_write(st, files->graph, graph_file_name(st.graph_name), kOutError, graph_size)) {
    return end;
  }
  open_csv(st, files->csv);
  st.stations_in_test = st.image.station_count;
  size_sync_file(st);
  files->graph_header = provisional_header(st.graph_name, st.stations_in_test, st.params.step_size);
  std::vector<uint8_t> bytes(graph::kV161HeaderSize);
  graph::encode_header(files->graph_header, graph::Layout::kV161, bytes);
  int rc = 0;
  write_all_at(st.env, files->graph.handle, bytes, 0, &rc);  // not examined: the end rewrites it
  write_text(st, files->csv, report::csv_header(st.stations_in_test));
  files->json = ResultFile{json_file_name(st.graph_name), platform::kNoFile, kJsonError, true};
  files->record = start_record(st);
  // A record that its owner write-protected is kept, as the report, graph file and CSV are,
  // whose opens the protection refuses: the rename that replaces the record whole would not ask.
  platform::PathInfo old;
  if (st.env.inspect_name(files->json.name, &old) == 0 &&
      old.kind == platform::PathKind::kRegular && (old.permissions & 0200) == 0) {
    files->record_read_only = true;
    write_failed(st, files->json, platform::kRcAccessDenied);
  }
  write_record(st, *files);
  st.screen.write_at(layout::kHeadingRow, layout::kCombinedHeadingCol, "Combined Stations", kAttr);
  return std::nullopt;
}

float collect_pass(Station& st, Results* results, const PassResult& pass) {
  float aggregate = 0.0f;
  const Slots slots = read_slots(st, pass);
  for (const std::optional<int64_t>& slot : slots) {
    aggregate = report::add_slot(aggregate, slot.value_or(0));
  }
  st.screen.write_at(layout::kNewestRow, layout::kAggregateCol, report::aggregate_text(aggregate),
                     kAttr);
  ResultFiles& files = results->files;
  const float kbps = pass.measurement.throughput.kbps;
  write_text(st, files.report, report::pass_line(pass.size, kbps, aggregate));
  write_text(st, files.csv, report::csv_row(pass.size, slots, std::optional(aggregate)));
  RunTotals& totals = results->totals;
  const graph::GraphPoint point = add_to_totals(totals, pass.size, aggregate);
  write_point(st, files.graph, totals.pass_count, point);
  ++totals.pass_count;
  record_pass(st, files, pass, slots, point, totals.pass_count);
  return aggregate;
}

Ending end_run(Station& st, Results* results) {
  const bool coordinator = results != nullptr;
  std::string incomplete;
  platform::FileHandle guard = coordinator ? open_guard_handle(st) : platform::kNoFile;
  close_shared_handles(st);
  take_over_guard(st, guard);
  descending_beep(st.env);
  // Under a coordinator without a run identity (one built to the 1.61 layout removes no station
  // file) a joining station removes its own; the beep first gives such a coordinator of ours
  // the time to read it.
  if (!coordinator && !st.run) remove_station_file(st.env, st.station_index + 1);
  if (coordinator) {
    finish_results(st, *results);
    if (guard != platform::kNoFile) st.env.close(guard);
    incomplete = incomplete_names(results->files);
    show_summary(st, results->totals.maximum_kbps, average_kbps(results->totals), incomplete);
  }
  st.screen.set_cursor(layout::kEndCursorRow, layout::kEndCursorCol);
  st.screen.print("\n");
  return Ending{incomplete.empty() ? kExitComplete : kExitIncomplete};
}

namespace {

// The pass that a departure cut short, as far as the stations that finished it measured it: the
// coordinator, and each station whose file holds its detail of this pass. A station that did
// not finish has written no slot for it. Returns the line that says so, printed.
std::string keep_cut_pass(Station& st, Results& results, const PassResult& pass, uint32_t number) {
  Slots slots = read_slots(st, pass);
  RunRecord& r = results.files.record;
  if (r.stations.size() < st.stations_in_test) r.stations.resize(st.stations_in_test);
  PassRecord p;
  p.size = pass.size;
  p.complete = false;
  for (uint16_t i = 0; i < st.stations_in_test; ++i) {
    std::optional<StationDetail> detail = read_detail(st, i, number, pass.size, slots[i], false);
    if (i != st.station_index && !detail) slots[i].reset();
    p.stations.push_back(pass_station(slots[i], std::move(detail), &r.stations[i]));
  }
  p.spread = spread_of(slots);
  r.passes.push_back(std::move(p));
  write_text(st, results.files.csv, report::csv_row(pass.size, slots, std::nullopt));
  std::string line = cformat(kCutPass, static_cast<unsigned>(number), pass.size);
  st.screen.print(line);
  return line;
}

}  // namespace

void record_early_stop(Station& st, Results* results, const Ending& end) {
  RunRecord& r = results->files.record;
  if (r.ended != "running") return;
  std::string message = end.message;
  const PassResult* cut = results->pass_in_hand;
  if (end.other_station != 0 && cut != nullptr && cut->slot_written) {
    message += keep_cut_pass(st, *results, *cut, results->pass_in_hand_number);
  }
  r.end = iso8601_local(st.env.local_time());
  r.ended = end.timed_out ? "time-out" : "failure";
  const size_t first = message.find_first_not_of('\n');
  const size_t last = message.find_last_not_of('\n');
  if (first != std::string::npos) r.message = message.substr(first, last - first + 1);
  write_record(st, results->files, true);
  close_record_passes(st, results->files);
}

}  // namespace station
