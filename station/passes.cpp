// The test passes: one pass per transfer size from the stop size down, each with its go signal,
// start barrier, measurement, pass-table line, result slot and finish barrier; on the
// coordinator the finish wait and the hand-over to the result collection.
#include "station/passes.h"

#include <string>

#include "station/report.h"
#include "station/results.h"
#include "station/screen_layout.h"
#include "station/sync.h"
#include "station/text.h"

namespace station {
namespace {

const WaitRule kGoWait{12000, "\nTimed out waiting for other stations to start.", false};
const WaitRule kStartLock{kLockBudget, "\nTimed out trying to update sync file. -2", true};
const WaitRule kStartRead{320, "\nTimed out trying to update sync file. -1", true};
const WaitRule kStartWait{3000, "\nTimed out waiting for other stations to start.", false};
const WaitRule kFinishLock{kLockBudget, "\nTimed out trying to update sync file. 1", true};
const WaitRule kFinishRead{320, "\nTimed out trying to update sync file. 2", true};
const WaitRule kFinishWait{3000, "\nTimed out waiting for other stations to finish.", false};
constexpr char kGoWriteFailure[] = "TALVORIX.SYN  Write err %u,%d\n";
constexpr char kLockedWriteFailure[] = "TALVORIX.SYN  Write err during semaphored %u,%d\n";

void write_text(Station& st, int row, int col, std::string_view text) {
  st.screen.write_at(row, col, text, platform::kAttrNormal);
}

// The coordinator's go signal, written without the lock. On the first pass the coordinator
// still holds the lock it took to fix the stations in test, so no registration can slip in
// between; the lock goes once the signal is out. The count is the stations in test: with
// registration closed it is what the image holds, and a count that another machine wrote into
// the file since can neither stall the barriers nor move the spare bytes.
Outcome give_go_signal(Station& st, PassResult* pass) {
  SyncHeader& h = st.image;
  h.station_count = st.stations_in_test;
  h.present_flag = 1;
  h.go_flag = 1;
  h.start_countdown = h.station_count;
  h.finish_countdown = h.station_count;
  h.test_seconds = st.params.test_seconds;
  if (Outcome end = write_header_checked(st, kGoWriteFailure)) return end;
  pass->station_count = h.station_count;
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
Outcome await_go_signal(Station& st, PassResult* pass) {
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
  pass->station_count = h.station_count;
  return std::nullopt;
}

// Lock, header read under the lock, `change` to the image, checked write, release.
template <typename Change>
Outcome locked_update(Station& st, const WaitRule& lock, const WaitRule& read, Change&& change) {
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

// A new line of the pass table: the table scrolls up one row and the size stands on the
// newest row while the pass measures.
void show_size(Station& st, int32_t size) {
  st.screen.scroll_up(layout::kTableTop, 0, platform::kScreenRows, platform::kScreenCols, 1,
                      layout::kBlank);
  write_text(st, layout::kNewestRow, layout::kSizeCol, report::size_text(size));
}

void show_station_kbps(Station& st, float kbps) {
  write_text(st, layout::kNewestRow, layout::kStationKbpsCol, report::kbps_text(kbps));
}

// Writes `count` bytes at `offset` of the sync file; a failure is shown and the pass goes on.
bool write_slot_bytes(Station& st, const uint8_t* bytes, uint32_t count, uint64_t offset) {
  uint32_t done = 0;
  const platform::Rc rc = st.env.write_at(st.sync_file, bytes, count, offset, &done);
  if (rc == 0 && done == count) return true;
  st.screen.print(cformat("\nSync write err, rc=%d.", rc));
  return false;
}

// The own slot and its spare bytes, each by a positioned write at its own offset, so that no
// failure can land them anywhere else in the file. Not flushed here: the finish barrier's
// flush carries them.
void write_result_slot(Station& st, const PassResult& pass) {
  const SlotBytes bytes = split_result(pass.measurement.throughput.result);
  if (!write_slot_bytes(st, bytes.slot.data(), 4, slot_offset(st.station_index))) return;
  write_slot_bytes(st, bytes.spare.data(), 2, spare_offset(pass.station_count, st.station_index));
}

Outcome measure_pass(Station& st, PassResult* pass) {
  const bool coordinator = st.role == Role::kCoordinator;
  if (Outcome end = coordinator ? give_go_signal(st, pass) : await_go_signal(st, pass)) return end;
  if (Outcome end = start_barrier(st)) return end;
  const auto size = static_cast<uint16_t>(pass->size);
  show_size(st, pass->size);
  pass->measurement = measure_throughput(st, size);
  show_station_kbps(st, pass->measurement.throughput.kbps);
  show_measurement_note(st, size, pass->measurement);
  write_result_slot(st, *pass);
  return finish_barrier(st);
}

Outcome run_pass(Station& st, int32_t size, Results* results) {
  PassResult pass;
  pass.size = size;
  if (Outcome end = measure_pass(st, &pass)) return end;
  if (st.role != Role::kCoordinator) return std::nullopt;
  if (Outcome end = poll_until(st, kFinishWait, true,
                               [](const SyncHeader& h) { return h.finish_countdown == 0; })) {
    return end;
  }
  if (results != nullptr) collect_pass(st, results, pass);
  return std::nullopt;
}

}  // namespace

Outcome run_test_passes(Station& st, Results* results) {
  if (Outcome end = open_measurement_handles(st)) return end;
  write_text(st, layout::kHeadingRow, layout::kSizeHeadingCol, "File Size");
  write_text(st, layout::kHeadingRow, layout::kStationHeadingCol, "This Station");
  st.screen.set_cursor(layout::kPassCursorRow, 0);  // below the screen: ignored
  const TestParameters& p = st.params;
  for (int32_t size = p.stop_size; p.start_size <= size && size <= 65535; size -= p.step_size) {
    if (Outcome end = run_pass(st, size, results)) return end;
  }
  return std::nullopt;
}

}  // namespace station
