// The test passes: one pass per transfer size from the stop size down, each with its go signal,
// start barrier, measurement, pass-table line, result slot and finish barrier; on the
// coordinator the finish wait and the hand-over to the result collection.
#include <string>

#include "station/measure.h"
#include "station/stages.h"
#include "station/sync.h"
#include "station/text.h"

namespace station {
namespace {

const WaitSpec kGoWait{12000, "\nTimed out waiting for other stations to start.", false};
const WaitSpec kStartLock{kLockBudget, "\nTimed out trying to update sync file. -2", true};
const WaitSpec kStartRead{320, "\nTimed out trying to update sync file. -1", true};
const WaitSpec kStartWait{3000, "\nTimed out waiting for other stations to start.", false};
const WaitSpec kFinishLock{kLockBudget, "\nTimed out trying to update sync file. 1", true};
const WaitSpec kFinishRead{320, "\nTimed out trying to update sync file. 2", true};
const WaitSpec kFinishWait{3000, "\nTimed out waiting for other stations to finish.", false};
constexpr char kGoWriteFailure[] = "TALVORIX.SYN  Write err %u,%d\n";
constexpr char kLockedWriteFailure[] = "TALVORIX.SYN  Write err during semaphored %u,%d\n";

constexpr int kHeadingRow = 5;
constexpr int kPassRow = 23;
constexpr int kSizeCol = 0;
constexpr int kKbpsCol = 25;
constexpr int kTableTop = 6;
constexpr platform::Cell kBlank{' ', platform::kAttrNormal};

void write_text(Station& st, int row, int col, std::string_view text) {
  st.screen.write_at(row, col, text, platform::kAttrNormal);
}

// The coordinator's go signal, written without the lock. On the first pass the coordinator
// still holds the lock it took to fix the stations in test, so no registration can slip in
// between; the lock goes once the signal is out. The count is the stations in test: with
// registration closed it is what the image holds, and a count that another machine wrote into
// the file since can neither stall the barriers nor move the spare bytes.
Outcome give_go_signal(Station& st) {
  SyncHeader& h = st.image;
  h.station_count = st.stations_in_test;
  h.present_flag = 1;
  h.go_flag = 1;
  h.start_countdown = h.station_count;
  h.finish_countdown = h.station_count;
  h.test_seconds = st.params.test_seconds;
  if (Outcome end = write_header_checked(st, kGoWriteFailure)) return end;
  st.pass_station_count = h.station_count;
  if (st.holds_lock) {
    lock_release(st);  // flushes first
    st.holds_lock = false;
  } else {
    st.env.flush(st.sync_file);
  }
  return std::nullopt;
}

// A joining station's go wait. The header comes from a file any machine can write: the test
// time and the station count (which places the spare bytes) are checked before use.
Outcome await_go_signal(Station& st) {
  if (Outcome end =
          poll_until(st, kGoWait, false, [](const SyncHeader& h) { return h.go_flag == 1; })) {
    return end;
  }
  const SyncHeader& h = st.image;
  if (!valid_test_seconds(h.test_seconds)) {
    return fail(st, cformat("\nThe sync file holds a bad test time (%u s); this station stops.",
                            static_cast<unsigned>(h.test_seconds)));
  }
  if (h.station_count <= st.station_index || h.station_count == 0xFFFF) {
    return fail(st, cformat("\nThe sync file holds a bad station count (%u); this station stops.",
                            static_cast<unsigned>(h.station_count)));
  }
  st.params.test_seconds = h.test_seconds;
  st.pass_station_count = h.station_count;
  return std::nullopt;
}

// Lock, header read under the lock, `change` to the image, checked write, release.
template <typename Change>
Outcome locked_update(Station& st, const WaitSpec& lock, const WaitSpec& read, Change&& change) {
  if (Outcome end = lock_wait(st, lock)) return end;
  if (Outcome end = read_header(st, read)) return end;
  change(st.image);
  if (Outcome end = write_header_checked(st, kLockedWriteFailure)) return end;
  lock_release(st);  // the flush that carries the write comes first
  return std::nullopt;
}

Outcome start_barrier(Station& st) {
  if (Outcome end =
          locked_update(st, kStartLock, kStartRead, [](SyncHeader& h) { --h.start_countdown; })) {
    return end;
  }
  return poll_until(st, kStartWait, true,
                    [](const SyncHeader& h) { return h.start_countdown == 0; });
}

Outcome finish_barrier(Station& st) {
  return locked_update(st, kFinishLock, kFinishRead, [](SyncHeader& h) {
    h.present_flag = 1;
    h.go_flag = 0;
    --h.finish_countdown;
  });
}

void show_size_line(Station& st, int32_t size, std::string& report_line) {
  const std::string text = cformat("  %4lu bytes.", static_cast<unsigned long>(size));
  report_line = text;
  st.screen.scroll_up(kTableTop, 0, platform::kScreenRows, platform::kScreenCols, 1, kBlank);
  write_text(st, kPassRow, kSizeCol, text);
}

void show_kbps_line(Station& st, std::string& report_line) {
  const std::string text = cformat("  %6.2f KBps.", static_cast<double>(st.station_kbps));
  report_line += text;
  write_text(st, kPassRow, kKbpsCol, text);
}

// The own slot and its spare bytes, each by a positioned write at its own offset, so that no
// failure can land them anywhere else in the file. Not flushed here: the finish barrier's
// flush carries them. A failure is shown and the pass goes on.
void write_result_slot(Station& st) {
  const SlotBytes bytes = split_result(st.station_result);
  uint32_t count = 0;
  st.last_rc =
      st.env.write_at(st.sync_file, bytes.slot.data(), 4, slot_offset(st.station_index), &count);
  if (st.last_rc != 0 || count != 4) {
    st.screen.print(cformat("\nSync write err, rc=%d.", st.last_rc));
    return;
  }
  st.last_rc = st.env.write_at(st.sync_file, bytes.spare.data(), 2,
                               spare_offset(st.pass_station_count, st.station_index), &count);
  if (st.last_rc != 0 || count != 2) {
    st.screen.print(cformat("\nSync write err, rc=%d.", st.last_rc));
  }
}

Outcome run_pass(Station& st, int32_t size, std::string& report_line) {
  const bool coordinator = st.role == Role::kCoordinator;
  if (Outcome end = coordinator ? give_go_signal(st) : await_go_signal(st)) return end;
  if (Outcome end = start_barrier(st)) return end;
  show_size_line(st, size, report_line);
  measure_throughput(st, static_cast<uint16_t>(size));
  show_kbps_line(st, report_line);
  show_measurement_note(st, static_cast<uint16_t>(size));
  write_result_slot(st);
  if (Outcome end = finish_barrier(st)) return end;
  if (!coordinator) return std::nullopt;
  if (Outcome end = poll_until(st, kFinishWait, true,
                               [](const SyncHeader& h) { return h.finish_countdown == 0; })) {
    return end;
  }
  collect_pass(st, size, report_line);
  return std::nullopt;
}

}  // namespace

Outcome run_test_passes(Station& st) {
  if (Outcome end = open_measurement_handles(st)) return end;
  write_text(st, kHeadingRow, 2, "File Size");
  write_text(st, kHeadingRow, 27, "This Station");
  st.screen.set_cursor(platform::kScreenRows, 0);  // below the screen: ignored, as it always was
  std::string report_line;
  report_line.reserve(80);
  const TestParameters& p = st.params;
  for (int32_t size = p.stop_size; p.start_size <= size && size <= 65535; size -= p.step_size) {
    if (Outcome end = run_pass(st, size, report_line)) return end;
  }
  return std::nullopt;
}

}  // namespace station
