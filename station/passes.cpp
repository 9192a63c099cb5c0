// The test passes: one pass per transfer size from the stop size down, each with its go signal,
// start barrier, measurement, pass-table line, result slot and finish barrier; on the
// coordinator the finish wait and the hand-over to the result collection.
#include "station/passes.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "station/claims.h"
#include "station/file_barrier.h"
#include "station/names.h"
#include "station/parameters.h"
#include "station/report.h"
#include "station/results.h"
#include "station/screen_layout.h"
#include "station/station_file.h"
#include "station/sync.h"
#include "station/text.h"

namespace station {
namespace {

const WaitRule kGoWait{kStationWaitPolls, "\nTimed out waiting for other stations to start.",
                       false};
const WaitRule kStartLock{kLockBudget, "\nTimed out trying to update sync file. -2", true};
const WaitRule kStartRead{kLockedReadBudget, "\nTimed out trying to update sync file. -1", true};
const WaitRule kStartWait{kBarrierPolls, "\nTimed out waiting for other stations to start.", false};
const WaitRule kFinishLock{kLockBudget, "\nTimed out trying to update sync file. 1", true};
const WaitRule kFinishRead{kLockedReadBudget, "\nTimed out trying to update sync file. 2", true};
const WaitRule kFinishWait{kBarrierPolls, "\nTimed out waiting for other stations to finish.",
                           false};
// The coordinator's lock and read for a go signal after the first: its update under the lock,
// with the messages of the finish barrier's, like fixing the stations in test.
const WaitRule kGoLock = kFinishLock;
const WaitRule kGoRead = kFinishRead;
constexpr char kGoWriteFailure[] = "TALVORIX.SYN  Write err %u,%d\n";
constexpr char kLockedWriteFailure[] = "TALVORIX.SYN  Write err during semaphored %u,%d\n";

void write_text(Station& st, int row, int col, std::string_view text) {
  st.screen.write_at(row, col, text, platform::kAttrNormal);
}

// True when the header shows more stations than the coordinator fixed: a station registered
// after the start key (one that looks at no run file, such as one built to the 1.61 layout),
// and its slot lies over the spare bytes. Also a countdown above the stations in test, which
// such a station's barrier update leaves.
bool late_registration(const Station& st, const SyncHeader& h) {
  const uint16_t n = st.stations_in_test;
  return h.station_count != n || h.start_countdown > n || h.finish_countdown > n;
}

// What a header that late_registration refuses shows: another coordinator's own header (other
// sizes or test time, or fewer stations than are in test), a station registered late (more), or
// a station not in the test at a barrier (the count right, a countdown above it).
std::string late_header_message(const Station& st, const SyncHeader& h) {
  const TestParameters& p = st.params;
  const auto u = [](uint16_t v) { return static_cast<unsigned>(v); };
  const uint16_t n = st.stations_in_test;
  if (h.start_size != p.start_size || h.stop_size != p.stop_size || h.step_size != p.step_size ||
      h.test_seconds != p.test_seconds || h.station_count < n) {
    return cformat(kSecondCoordinator, h.start_size, h.stop_size, h.step_size, u(h.test_seconds),
                   u(h.station_count), u(n));
  }
  if (h.station_count == n) {
    return cformat(kLeftOverStation, u(h.start_countdown), u(h.finish_countdown), u(n));
  }
  return cformat(kLateRegistration, u(h.station_count), u(h.start_countdown), u(h.finish_countdown),
                 u(n));
}

// The coordinator's stop when late_registration holds: the pass is not summed, the run file
// says the run has ended (so that the next run need not wait for it), and the run ends.
Ending stop_for_late_registration(Station& st) {
  advance_run(st, RunPhase::kEnded);
  return fail(st, late_header_message(st, st.image));
}

// After the last collection the coordinator removes every station's own file: a joining station
// leaves its file, since its last pass ends before the coordinator has read it.
void remove_station_files(Station& st) {
  const uint16_t last = std::min(st.stations_in_test, kHighestStationWithFile);
  for (uint16_t number = 1; number <= last; ++number) remove_station_file(st.env, number);
}

// After the last pass every station has passed its last check of the run file: it says the run
// has ended and goes. Should the removal fail, the ended file costs the next run no wait.
void end_run_file(Station& st) {
  if (st.role != Role::kCoordinator) return;
  remove_station_files(st);
  if (!st.run) return;
  remove_registration_files(st.env, st.stations_in_test);
  advance_run(st, RunPhase::kEnded);
  st.env.remove_file(kRunFileName);
}

// A go signal after the first takes the lock, as the first one holds it from fixing the
// stations in test: only so can no registration slip in between the count check and the go.
Outcome lock_for_go_signal(Station& st) {
  if (st.holds_lock) return std::nullopt;
  if (Outcome end = lock_wait(st, kGoLock)) return end;
  if (Outcome end = read_header(st, kGoRead)) return end;
  st.holds_lock = true;
  if (!late_registration(st, st.image)) return std::nullopt;
  lock_release(st);
  st.holds_lock = false;
  return stop_for_late_registration(st);
}

// The coordinator's go signal, under the lock. The count is the stations in test, and the sizes
// and test time are the coordinator's own, so that whatever another machine wrote into the
// header since can neither stall the barriers nor move the spare bytes nor pass for this run's.
Outcome give_go_signal(Station& st, PassResult* pass) {
  if (Outcome end = lock_for_go_signal(st)) return end;
  SyncHeader& h = st.image;
  h.station_count = st.stations_in_test;
  h.present_flag = 1;
  h.go_flag = 1;
  h.start_countdown = h.station_count;
  h.finish_countdown = h.station_count;
  h.start_size = st.params.start_size;
  h.stop_size = st.params.stop_size;
  h.step_size = st.params.step_size;
  h.test_seconds = st.params.test_seconds;
  advance_run(st, RunPhase::kGo);
  pass->go_unseen_ns = st.env.now_ns();
  if (Outcome end = write_header_checked(st, kGoWriteFailure)) return end;
  pass->station_count = h.station_count;
  lock_release(st);  // flushes first
  st.holds_lock = false;
  pass->go_seen_ns = st.env.now_ns();
  return std::nullopt;
}

// Why a joining station's run has ended, or nothing while it goes on: the run file must still
// name the run it joined (with no identity: no run file of a later run may have appeared), and
// at a go signal the header must hold the sizes it adopted and the run file's test time. A run
// file that cannot be read is read again a few times first, so that a drive's hiccup does not
// stop a good run.
std::string why_run_ended(Station& st, bool at_go) {
  std::optional<RunFile> now = read_run_file(st.env);
  for (int again = 0; !now && st.run && again < 2; ++again) {
    st.env.sleep_ms(kPollPauseMs);
    now = read_run_file(st.env);
  }
  const bool ended = now && now->phase == RunPhase::kEnded;
  if (st.run && (!now || now->run != st.run->run || ended)) {
    return "TALVORIX.RUN no longer names the test it joined";
  }
  // Without an identity only a live file counts: an ended one (whose removal failed) or the
  // stale one it waited out is no data.
  const bool stale = now && st.stale_run && same_write(*now, *st.stale_run);
  if (!st.run && now && !ended && !stale) {
    return "TALVORIX.RUN names a test that started after it joined";
  }
  const SyncHeader& h = st.image;
  const TestParameters& p = st.params;
  if (!at_go) return {};
  // The coordinator's choice of barrier, which stands from the first go signal on.
  st.barrier = st.run && now ? now->barrier : Barrier::kLock;
  if (h.start_size != p.start_size || h.stop_size != p.stop_size || h.step_size != p.step_size) {
    return cformat("TALVORIX.SYN holds sizes %d to %d by %d, not the %d to %d by %d it joined",
                   h.start_size, h.stop_size, h.step_size, p.start_size, p.stop_size, p.step_size);
  }
  if (st.run && h.test_seconds != now->test_seconds) {
    return cformat("TALVORIX.SYN holds a test time of %u s, TALVORIX.RUN %u s",
                   static_cast<unsigned>(h.test_seconds), static_cast<unsigned>(now->test_seconds));
  }
  return {};
}

// A joining station stops the moment its run has ended, before it writes anything more: no
// barrier update, no slot, no lock break.
Outcome check_joined_run(Station& st, bool at_go) {
  const std::string why = why_run_ended(st, at_go);
  if (why.empty()) return std::nullopt;
  end_words(st);  // its file may be a later run's station's by now
  return fail(st, cformat(kJoinedRunEnded, why.c_str()));
}

// A joining station's go wait, from pass->go_unseen_ns (a reading before which no go signal
// can have come). The header comes from a file any machine can write: the test time and the
// station count (which places the spare bytes) are checked before use. The clock is read as
// each poll's pause ends, after its read: so the signal came after the reading two polls
// before the one that found it, since the poll in between read the header after that reading
// and found none.
Outcome await_go_signal(Station& st, PassResult* pass) {
  int64_t earlier = pass->go_unseen_ns;
  int64_t last = pass->go_unseen_ns;
  if (Outcome end = poll_until(st, kGoWait, false, [&](const SyncHeader& h) {
        const int64_t now = st.env.now_ns();
        // On the file barrier the go flag of the pass before stands until the coordinator's
        // finish write; only a go signal's countdown of the stations in test starts a pass.
        if (h.go_flag == 1 && (st.barrier == Barrier::kLock || h.start_countdown != 0)) {
          pass->go_seen_ns = now;
          pass->go_unseen_ns = earlier;
          return true;
        }
        earlier = last;
        last = now;
        return false;
      })) {
    return end;
  }
  if (Outcome end = check_joined_run(st, true)) return end;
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

// Lock, header read under the lock, `change` to the image, checked write, release. The
// coordinator's read is checked for a late registration before anything is changed.
template <typename Change>
Outcome locked_update(Station& st, const WaitRule& lock, const WaitRule& read, Change&& change) {
  if (Outcome end = lock_wait(st, lock)) return end;
  if (Outcome end = read_header(st, read)) return end;
  if (st.role == Role::kCoordinator && late_registration(st, st.image)) {
    lock_release(st);
    return stop_for_late_registration(st);
  }
  // A joining station looks at its run once more right before it writes: once the coordinator
  // has stopped and said so, a barrier update of the old run would put the presence word 1 into
  // a newcomer's probe, which would take it for a live coordinator and join a run that is over.
  if (st.role == Role::kJoining) {
    if (const std::string why = why_run_ended(st, false); !why.empty()) {
      lock_release(st);
      end_words(st);
      return fail(st, cformat(kJoinedRunEnded, why.c_str()));
    }
  }
  change(st.image);
  if (Outcome end = write_header_checked(st, kLockedWriteFailure)) return end;
  lock_release(st);  // the flush that carries the write comes first
  return std::nullopt;
}

// A barrier's wait until `done`; the coordinator also ends it at a late registration seen in any
// poll, and stops.
template <typename Done>
Outcome barrier_wait(Station& st, const WaitRule& rule, Done&& done) {
  const bool coordinator = st.role == Role::kCoordinator;
  if (Outcome end = poll_until(st, rule, true, [&](const SyncHeader& h) {
        return done(h) || (coordinator && late_registration(st, h));
      })) {
    return end;
  }
  if (coordinator && late_registration(st, st.image)) return stop_for_late_registration(st);
  return std::nullopt;
}

// The coordinator's wait on the file barrier: every poll a header read (for a late
// registration) and its pause, and a look at the stations' files whenever the pauses since the
// last look add up to twice what that look took (every poll on a fast drive; every third at the
// least), so that the looks stretch the wait's budget of polls by half at most on a drive where
// a look takes up to 1.5 polls' pauses; until every other station says it has reached `phase`
// of the pass. A look of the finish wait goes through the listing; one of the start barrier
// reads only the files it still waits for (look_at_awaited). In the finish wait, as in any wait
// after the measurement, a file that says its station has left ends it at once, as the watch
// would; the start barrier, quiet as on the lock barrier, waits for the arrivals alone.
// At least one look every third poll, whatever a look takes: a look that the machine
// interrupted must not hold up the next one for long.
constexpr int64_t kMostPausesPerLookNs = int64_t{3} * kPollPauseMs * 1'000'000;

Outcome file_barrier_wait(Station& st, const WaitRule& rule, StationPhase phase) {
  const uint32_t pass = st.status.pass;
  const bool watching = phase == StationPhase::kFinishing;
  int64_t look_ns = 0;     // what the last look took, on the clock
  int64_t paused_ns = -1;  // the pauses since, on the clock; -1: look at the first poll
  Outcome left;
  WaitEnd end = budgeted_wait(
      rule.budget, false,
      [&] {
        polled_header_read(st);
        if (paused_ns < 0 || paused_ns >= std::min(2 * look_ns, kMostPausesPerLookNs)) {
          const int64_t before = st.env.now_ns();
          if (watching) {
            st.status.watch.look(st.env, st.stations_in_test);
          } else {
            look_at_awaited(st, phase, pass);
          }
          look_ns = st.env.now_ns() - before;
          paused_ns = 0;
        }
        paused_ns += int64_t{kPollPauseMs} * 1'000'000;
        if (watching && any_left(st) && (left = look_for_leavers(st, rule))) return false;
        left = wait_turn(st, rule, kPollPauseMs);
        return !left;
      },
      [&] { return late_registration(st, st.image) || all_arrived(st, phase, pass); });
  if (end == WaitEnd::kAborted) return left;
  if (end == WaitEnd::kTimedOut) return time_out(st, rule);
  if (late_registration(st, st.image)) return stop_for_late_registration(st);
  return std::nullopt;
}

// The file barrier's start: each station's word at the go signal is its arrival; the coordinator
// waits for them all and then sets the start countdown to 0 under the lock, once, and every
// station's wait polls the header for it as on the lock barrier.
Outcome file_start_barrier(Station& st) {
  if (st.role == Role::kCoordinator) {
    if (Outcome end = file_barrier_wait(st, kStartWait, StationPhase::kMeasuring)) return end;
    return locked_update(st, kStartLock, kStartRead, [](SyncHeader& h) { h.start_countdown = 0; });
  }
  return barrier_wait(st, kStartWait, [](const SyncHeader& h) { return h.start_countdown == 0; });
}

Outcome start_barrier(Station& st) {
  if (st.barrier == Barrier::kFiles) return file_start_barrier(st);
  if (Outcome end =
          locked_update(st, kStartLock, kStartRead, [](SyncHeader& h) { --h.start_countdown; })) {
    return end;
  }
  return barrier_wait(st, kStartWait, [](const SyncHeader& h) { return h.start_countdown == 0; });
}

Outcome finish_barrier(Station& st) {
  return locked_update(st, kFinishLock, kFinishRead, [](SyncHeader& h) {
    h.present_flag = 1;
    h.go_flag = 0;
    --h.finish_countdown;
  });
}

// The coordinator's finish wait. On the file barrier: until every other station's finished word
// stands, then the header's go flag and finish countdown set to 0 under the lock, once, so that
// the header says after the pass what the lock barrier leaves in it.
Outcome finish_wait(Station& st) {
  if (st.barrier == Barrier::kLock) {
    return barrier_wait(st, kFinishWait,
                        [](const SyncHeader& h) { return h.finish_countdown == 0; });
  }
  if (Outcome end = file_barrier_wait(st, kFinishWait, StationPhase::kFinishing)) return end;
  return locked_update(st, kFinishLock, kFinishRead, [](SyncHeader& h) {
    h.present_flag = 1;
    h.go_flag = 0;
    h.finish_countdown = 0;
  });
}

// A new line of the pass table: the table scrolls up one row and the size stands on the
// newest row while the pass measures.
// In plain mode the pass's texts form one line: its size, its own KBps and on the coordinator
// the aggregate, printed as a whole once the last of them stands.
void show_size(Station& st, int32_t size) {
  st.screen.scroll_up(layout::kTableTop, 0, platform::kScreenRows, platform::kScreenCols, 1,
                      layout::kBlank);
  st.screen.hold_line(layout::kNewestRow, platform::Screen::HeldForm::kJoined);
  write_text(st, layout::kNewestRow, layout::kSizeCol, report::size_text(size));
}

void show_station_kbps(Station& st, float kbps) {
  write_text(st, layout::kNewestRow, layout::kStationKbpsCol, report::kbps_text(kbps));
  if (st.role != Role::kCoordinator) st.screen.end_line(layout::kNewestRow);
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

// A span on the clock in real nanoseconds: the clock runs time-scale times fast.
int64_t real_ns(int64_t clock_ns, double time_scale) {
  return std::llround(static_cast<double>(clock_ns) / time_scale);
}

std::optional<std::array<uint64_t, 6>> real_latencies(const Measurement& m, double time_scale) {
  if (!m.latency_ns) return std::nullopt;
  std::array<uint64_t, 6> real{};
  for (size_t i = 0; i < real.size(); ++i) {
    real[i] = static_cast<uint64_t>(real_ns(static_cast<int64_t>((*m.latency_ns)[i]), time_scale));
  }
  return real;
}

StationDetail own_detail(Station& st, const PassResult& pass, uint32_t number) {
  const Measurement& m = pass.measurement;
  const double k = st.options.time_scale;
  StationDetail d;
  if (st.run) d.run = st.run->run;
  d.station = static_cast<uint16_t>(st.station_index + 1);
  d.host = st.env.host_name();
  d.os = st.env.os_release();
  const platform::FileSystem fs = st.env.file_system(".");
  d.fs = fs.type;
  d.locality = fs.locality;
  d.pass = number;
  d.size = pass.size;
  d.kbps_milli = m.throughput.result;
  d.reads = m.reads;
  d.bytes = m.bytes;
  d.bypass = m.bypass;
  d.request = m.request_bytes;
  d.latency_ns = real_latencies(m, k);
  d.go_late_ns = static_cast<uint64_t>(real_ns(pass.go_seen_ns - pass.go_unseen_ns, k));
  d.reading_start_ns = real_ns(m.reading_start_ns - pass.go_seen_ns, k);
  d.reading_end_ns = real_ns(m.reading_end_ns - pass.go_seen_ns, k);
  d.window_start_ns = real_ns(m.window_start_ns - pass.go_seen_ns, k);
  d.window_end_ns = real_ns(m.window_end_ns - pass.go_seen_ns, k);
  d.overrun_ns = static_cast<uint64_t>(real_ns(m.overrun_ns, k));
  return d;
}

// This station's own file for the pass, after its tail and before its slot: so never inside a
// window (the tail covers the others'). A failed write costs only the detail: the coordinator
// then has no data for it.
void write_own_detail(Station& st, const PassResult& pass, uint32_t number) {
  if (st.station_index >= kHighestStationWithFile) return;  // no name for its file
  const StationDetail detail = own_detail(st, pass, number);
  if (st.status.in_run) {
    say_phase(st, StationWord{StationPhase::kFinishing, number, 0, std::nullopt}, detail);
  } else {
    write_station_file(st.env, detail);
  }
}

// The coordinator looks for stations that have left before each go signal: none of them
// would pass the start barrier, whose wait then has to run out.
Outcome go_signal(Station& st, PassResult* pass) {
  if (st.role != Role::kCoordinator) return await_go_signal(st, pass);
  if (Outcome end = look_for_leavers(st, kStartWait)) return end;
  return give_go_signal(st, pass);
}

Outcome measure_pass(Station& st, PassResult* pass, uint32_t number) {
  const bool coordinator = st.role == Role::kCoordinator;
  if (Outcome end = go_signal(st, pass)) return end;
  // The line says now when the measurement will end: from here to its end nothing is shown
  // but the pass's texts.
  status_at_go(st, number, pass->size, pass->go_seen_ns);
  if (Outcome end = start_barrier(st)) return end;
  if (coordinator) advance_run(st, RunPhase::kMeasuring);
  if (Outcome end = coordinator ? std::nullopt : check_joined_run(st, false)) return end;
  const auto size = static_cast<uint16_t>(pass->size);
  show_size(st, pass->size);
  pass->measurement = measure_throughput(st, size);
  st.status.quiet = false;
  show_station_kbps(st, pass->measurement.throughput.kbps);
  show_measurement_note(st, size, pass->measurement);
  if (Outcome end = coordinator ? std::nullopt : check_joined_run(st, false)) return end;
  set_status_phase(st, StatusPhase::kWaitingForOthers);
  if (st.barrier == Barrier::kFiles) {
    // The slot first, flushed, then the file that says it stands: the station's arrival.
    write_result_slot(st, *pass);
    st.env.flush(st.sync_file);
    pass->slot_written = true;
    say_finished(st, own_detail(st, *pass, number));
    if (!coordinator) set_status_phase(st, StatusPhase::kWaitingForGo);
    return std::nullopt;
  }
  write_own_detail(st, *pass, number);
  write_result_slot(st, *pass);
  pass->slot_written = true;
  if (Outcome end = finish_barrier(st)) return end;
  say_waiting(st);  // from here it waits on the others: nobody may take it for late
  if (!coordinator) set_status_phase(st, StatusPhase::kWaitingForGo);
  return std::nullopt;
}

// Pass `number` (from 1) of `size` bytes; *no_go_before is a reading before which its go
// signal cannot have come, and becomes the next pass's.
Outcome run_pass(Station& st, int32_t size, uint32_t number, int64_t* no_go_before,
                 Results* results) {
  PassResult pass;
  pass.size = size;
  pass.go_unseen_ns = *no_go_before;
  // A departure once this station's slot stands cuts the pass short (record_early_stop).
  struct InHand {
    Results* results;
    ~InHand() {
      if (results != nullptr) results->pass_in_hand = nullptr;
    }
  } in_hand{results};
  if (results != nullptr) {
    results->pass_in_hand = &pass;
    results->pass_in_hand_number = number;
  }
  if (Outcome end = measure_pass(st, &pass, number)) return end;
  // The next go signal waits for this station's finish, which follows its reading.
  *no_go_before = pass.measurement.reading_end_ns;
  if (st.role != Role::kCoordinator) return std::nullopt;
  if (Outcome end = finish_wait(st)) return end;
  advance_run(st, RunPhase::kCollecting);
  set_status_phase(st, StatusPhase::kWritingResults);
  if (results != nullptr) {
    results->pass_in_hand = nullptr;
    collect_pass(st, results, pass);
  }
  st.screen.end_line(layout::kNewestRow);
  return std::nullopt;
}

// What the coordinator's line names at the end: the report, the graph file, the CSV and the
// run's record (the end of the run says which of them it could not write in full).
std::string files_written(const Station& st) {
  if (st.role != Role::kCoordinator) return {};
  const std::string& g = st.graph_name;
  return report_file_name(g) + " " + graph_file_name(g) + " " + csv_file_name(g) + " " +
         json_file_name(g);
}

// A log of a run read through the client cache, or from this PC's own memory or disk, must not
// pass for one of the drive: its closing lines say so again, as the note row said before.
void log_cache_note(Station& st) {
  const TestFileHandles& f = st.test_file;
  const std::string local = local_drive_note(st.env.file_system("."));
  if (!local.empty()) st.screen.log_line(local);
  if (f.bypass_refused) {
    st.screen.log_line(kCacheNote);
    return;
  }
  if (f.request_for.empty()) return;
  unsigned cached = 0, larger = 0;
  for (const uint16_t size : pass_sizes(st.params)) {
    const uint32_t request = f.request_for[size];
    if (request == 0) ++cached;
    if (request > size) ++larger;
  }
  if (larger > 0) st.screen.log_line(cformat(kSizesRequestNote, larger));
  if (cached > 0) st.screen.log_line(cformat(kSizesCacheNote, cached));
}

}  // namespace

Outcome run_test_passes(Station& st, Results* results) {
  if (Outcome end = open_measurement_handles(st)) return end_run_at_stop(st, end);
  write_text(st, layout::kHeadingRow, layout::kSizeHeadingCol, "File Size");
  write_text(st, layout::kHeadingRow, layout::kStationHeadingCol, "This Station");
  st.screen.end_line(layout::kHeadingRow);
  st.screen.set_cursor(layout::kPassCursorRow, 0);  // below the screen: ignored
  uint32_t number = 1;
  int64_t no_go_before = st.registered_ns;
  for (const uint16_t size : pass_sizes(st.params)) {
    if (Outcome end = run_pass(st, size, number++, &no_go_before, results)) {
      return end_run_at_stop(st, end);
    }
  }
  end_run_file(st);
  end_words(st);  // every station has passed its last wait: nobody looks any more
  log_cache_note(st);
  status_done(st, files_written(st));
  return std::nullopt;
}

}  // namespace station
