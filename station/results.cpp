// The coordinator's result files (report, graph file, per-station CSV), the collection after
// every pass, and every station's end of run.
#include <algorithm>
#include <optional>
#include <vector>

#include "station/graph_writer.h"
#include "station/names.h"
#include "station/report.h"
#include "station/scale.h"
#include "station/stages.h"
#include "station/sync.h"
#include "station/text.h"

namespace station {
namespace {

constexpr uint8_t kAttr = platform::kAttrNormal;
constexpr platform::Cell kBlank{' ', platform::kAttrNormal};
constexpr int kNewestRow = 23;

// The CSV stands beside the report under the same 8-character stem.
std::string csv_file_name(const std::string& report_name) {
  std::string name = report_name;
  if (name.size() >= 4) name.resize(name.size() - 4);
  return name + ".CSV";
}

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

void write_text(Station& st, platform::FileHandle file, const std::string& text,
                const char* failure_format) {
  int rc = 0;
  if (!write_all(st.env, file, text, &rc)) st.screen.print(cformat(failure_format, rc));
}

constexpr char kTxtError[] = "\nError writing TXT file, %d.";
constexpr char kOutError[] = "\nError writing OUT file, %d.";
constexpr char kCsvError[] = "\nError writing CSV file, %d.";

Outcome open_for_write(Station& st, const std::string& name, uint32_t initial_size,
                       platform::FileHandle* out) {
  int rc = st.env.open(name, platform::OpenFlags::kReplaceOrCreate, initial_size, {}, out);
  if (rc == 0) return std::nullopt;
  *out = platform::kNoFile;
  return fail(st, cformat("  Fail during open for write of %s file, %d.\n", name.c_str(), rc));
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

// The N of the spare-byte block: the station count of the pass's go signal, which the pass
// loop keeps; the stations in test before any go signal (they are the same number).
uint16_t spare_count(const Station& st) {
  return st.pass_station_count != 0 ? st.pass_station_count : st.stations_in_test;
}

// One station's slot of the pass, or nothing when it could not be read in full.
std::optional<int64_t> read_slot(Station& st, uint16_t index) {
  std::array<uint8_t, 4> slot{};
  std::array<uint8_t, 2> spare{};
  uint32_t got = 0;
  int rc = st.env.read_at(st.sync_file, slot.data(), 4, slot_offset(index), &got);
  if (rc == 0 && got == 4) {
    uint32_t got_spare = 0;
    rc = st.env.read_at(st.sync_file, spare.data(), 2, spare_offset(spare_count(st), index),
                        &got_spare);
    if (rc == 0 && got_spare == 2) return join_result(slot, spare);
  }
  st.last_rc = rc;
  // The classic message stays as it was; the note that follows on the same line says what the
  // station counts as, so a stale buffer is never reused without a word.
  st.screen.print(cformat("\nSync read err, rc=%d.", rc));
  st.screen.print(cformat(" Station %u counted as 0.", static_cast<unsigned>(index) + 1));
  return std::nullopt;
}

void write_point(Station& st, const graph::GraphPoint& point) {
  std::vector<uint8_t> bytes(graph::kV161PointSize);
  graph::encode_point(classic_point(point), graph::Layout::kV161, bytes);
  int rc = 0;
  uint64_t at = graph::point_offset(graph::Layout::kV161, st.pass_count);
  if (!write_all_at(st.env, st.graph_file, bytes, at, &rc)) st.screen.print(cformat(kOutError, rc));
}

// Syncs and closes a result file; failures that only show now are reported like write errors.
void finish_file(Station& st, platform::FileHandle* file, const char* failure_format) {
  if (*file == platform::kNoFile) return;
  int rc = st.env.flush(*file);
  int close_rc = st.env.close(*file);
  if (rc == 0) rc = close_rc;
  if (rc != 0) st.screen.print(cformat(failure_format, rc));
  *file = platform::kNoFile;
}

// The whole graph file again in the wide layout, under a temporary name that is then renamed
// over the graph file: a crash leaves either the old file or the complete new one.
void rewrite_wide(Station& st, const graph::GraphHeader& header) {
  std::string temp = temporary_graph_file_name(st.graph_name);
  std::vector<uint8_t> image = file_image(header, st.points, graph::Layout::kWide);
  // A name left by a crash, or planted by another machine (a link to some other file), goes
  // first: removing a link never touches its target, and the open never follows one.
  st.env.remove_file(temp);
  platform::FileHandle file = platform::kNoFile;
  int rc = st.env.open(temp, platform::OpenFlags::kReplaceOrCreate, 0, {}, &file);
  if (rc == 0 && write_all_at(st.env, file, image, 0, &rc)) rc = st.env.flush(file);
  if (file != platform::kNoFile) {
    int close_rc = st.env.close(file);
    if (rc == 0) rc = close_rc;
  }
  if (rc == 0) rc = st.env.rename(temp, st.graph_file_name);
  if (rc == 0) return;
  st.screen.print(cformat(kOutError, rc));
  st.env.remove_file(temp);
}

// The coordinator guard lives on the sync file's handle, which closes first thing at the end of
// the run, a second or more before the shared objects go. A station started in that time would
// find no live coordinator, take the role in the old files and lose them to the removals. So a
// second handle on the sync file takes the guard over the moment the first one closes, and gives
// it back once the objects are gone. Where the file system has no such locks nothing changes.
platform::FileHandle open_guard_handle(Station& st) {
  platform::FileHandle h = platform::kNoFile;
  if (st.env.open(kSyncFileName, platform::OpenFlags::kOpenExisting, 0, {}, &h) != 0) {
    return platform::kNoFile;
  }
  return h;
}

void take_over_guard(Station& st, platform::FileHandle h) {
  if (h != platform::kNoFile) st.env.lock_range(h, kGuardOffset, 1);
}

void close_shared_handles(Station& st) {
  for (platform::FileHandle* h :
       {&st.read_handle, &st.sync_file, &st.second_handle, &st.buffered_handle}) {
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

// Final header, then sync and close of every result file, in the classic order.
void finish_graph_and_report(Station& st) {
  graph::Layout layout = choose_layout(st.whole_peak, st.points);
  graph::GraphHeader header =
      final_header(st.graph_header, st.params.test_seconds, st.pass_count, st.whole_peak, layout);
  if (layout == graph::Layout::kV161) {
    std::vector<uint8_t> bytes(graph::kV161HeaderSize);
    graph::encode_header(header, layout, bytes);
    int rc = 0;
    if (!write_all_at(st.env, st.graph_file, bytes, 0, &rc))
      st.screen.print(cformat(kOutError, rc));
    finish_file(st, &st.graph_file, kOutError);
  } else {
    finish_file(st, &st.graph_file, kOutError);
    rewrite_wide(st, header);
  }
  finish_file(st, &st.report_file, kTxtError);
  finish_file(st, &st.csv_file, kCsvError);
}

void show_summary(Station& st, float average) {
  st.screen.scroll_up(6, 0, 25, 80, 2, kBlank);
  st.screen.write_at(kNewestRow, 0, report::summary_text(st.maximum_kbps, average), kAttr);
  st.screen.scroll_up(6, 0, 25, 80, 2, kBlank);
  st.screen.write_at(kNewestRow, 0, "Hit any key to continue...", kAttr);
  st.keys.read_key();
}

}  // namespace

Outcome create_result_files(Station& st) {
  if (Outcome end = open_for_write(st, st.report_file_name, 0, &st.report_file)) return end;
  uint32_t graph_size = initial_graph_size(st.params.stop_size, st.params.step_size);
  if (Outcome end = open_for_write(st, st.graph_file_name, graph_size, &st.graph_file)) return end;
  if (Outcome end = open_for_write(st, csv_file_name(st.report_file_name), 0, &st.csv_file)) {
    return end;
  }
  st.stations_in_test = st.image.station_count;
  size_sync_file(st);
  st.graph_header = provisional_header(st.graph_name, st.stations_in_test, st.params.step_size);
  std::vector<uint8_t> bytes(graph::kV161HeaderSize);
  graph::encode_header(st.graph_header, graph::Layout::kV161, bytes);
  int rc = 0;
  write_all_at(st.env, st.graph_file, bytes, 0, &rc);  // not examined: the end rewrites it
  write_text(st, st.csv_file, report::csv_header(st.stations_in_test), kCsvError);
  st.screen.write_at(5, 52, "Combined Stations", kAttr);
  return std::nullopt;
}

void collect_pass(Station& st, int32_t current_size, std::string& report_line) {
  st.aggregate_kbps = 0.0f;
  std::vector<std::optional<int64_t>> slots;
  for (uint16_t i = 0; i < st.stations_in_test; ++i) {
    slots.push_back(read_slot(st, i));
    st.aggregate_kbps = report::add_slot(st.aggregate_kbps, slots.back().value_or(0));
  }
  float aggregate = st.aggregate_kbps;
  st.aggregate_sum += aggregate;
  if (aggregate > st.maximum_kbps) st.maximum_kbps = aggregate;

  std::string text = report::aggregate_text(aggregate);
  report_line += text;
  st.screen.write_at(kNewestRow, 50, text, kAttr);
  report_line += cformat("%c%c", 13, 10);
  write_text(st, st.report_file, report_line, kTxtError);
  write_text(st, st.csv_file, report::csv_row(current_size, slots, aggregate), kCsvError);

  st.whole_peak = std::max(st.whole_peak, report::truncate_to_i64(aggregate));
  graph::GraphPoint point{static_cast<uint32_t>(current_size), report::kbps_milli(aggregate)};
  write_point(st, point);
  if (st.points.size() < 1023) st.points.push_back(point);
  ++st.pass_count;
}

Ending end_run(Station& st) {
  const bool coordinator = st.role == Role::kCoordinator;
  platform::FileHandle guard = coordinator ? open_guard_handle(st) : platform::kNoFile;
  close_shared_handles(st);
  take_over_guard(st, guard);
  descending_beep(st.env);
  if (coordinator) {
    float average = st.aggregate_sum / static_cast<float>(std::max<uint16_t>(st.pass_count, 1));
    write_text(st, st.report_file, report::closing_line(st.maximum_kbps, average), kTxtError);
    finish_graph_and_report(st);
    st.env.remove_dir(kLockDirName);
    st.env.remove_file(kSyncFileName);
    st.env.remove_file(kTestFileName);
    if (guard != platform::kNoFile) st.env.close(guard);
    show_summary(st, average);
  }
  st.screen.set_cursor(24, 24);
  st.screen.print("\n");
  return Ending{kExitComplete};
}

}  // namespace station
