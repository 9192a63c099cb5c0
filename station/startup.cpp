// Start-up of a station: the sync file and the presence probe, the role, the coordinator's
// parameters or a joining station's registration, the title and buffer, and on the
// coordinator the test file, the waiting screen and fixing the stations in test.
#include "station/startup.h"

#include <optional>

#include "common/version.h"
#include "station/claims.h"
#include "station/file_barrier.h"
#include "station/guard.h"
#include "station/names.h"
#include "station/parameters.h"
#include "station/screen_layout.h"
#include "station/status.h"
#include "station/sync.h"
#include "station/text.h"

namespace station {
namespace {

constexpr uint8_t kAttr = platform::kAttrNormal;
constexpr std::string_view kStartPrompt = "Waiting for other stations...Hit any key to start.";
// The blanks that clear the prompt once the test starts: a little wider than the prompt.
constexpr size_t kPromptBlankWidth = 52;
constexpr uint32_t kEntryBudget = 80;

const WaitRule kPublishLock{kLockBudget, "\nTimed out trying to update sync file. 1", true};
const WaitRule kRegisterLock{kLockBudget, "\nTimed out trying to access semaphore. 1", true};
const WaitRule kEntryRead{kEntryBudget, "\nTimed out on entry.", false};
const WaitRule kEntryWrite{kEntryBudget, "\nTimed out trying to write entry.", false};
const WaitRule kStartWait{kStationWaitPolls, "\nTimed out waiting for other stations.", false};
// Fixing the stations in test after the start key: the same lock and read messages as the
// finish barrier's, since both are the coordinator's update under the lock.
const WaitRule kFixLock{kLockBudget, "\nTimed out trying to update sync file. 1", true};
const WaitRule kFixRead{kLockedReadBudget, "\nTimed out trying to update sync file. 2", true};
// A newcomer reads a run file past its registration this often while it waits for an advance.
constexpr uint32_t kRunWatchPauseMs = 1000;
// The coordinator writes its run file again after this much of its start wait's pauses.
constexpr uint32_t kRefreshPausesMs = 1000;
// How long a --join station looks for a coordinator that takes stations, on its own clock.
constexpr int64_t kJoinLookSeconds = 5;
// How long a joining station watches a run file in registration for its coordinator's refresh,
// and how often it reads it meanwhile.
constexpr int64_t kRegistrationMoveSeconds = 10;
constexpr uint32_t kRegistrationMovePauseMs = 250;

// `text` with every byte below 32 or 127 as '?', for a text from outside shown on the screen.
std::string printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  return text;
}

// Other machines rewrite the header all the time: the handle reads past the client cache where
// the file system allows it, so that a poll never sees a copy held locally. With --join the file
// must be there already: a directory without one has no coordinator, and nothing is created.
Outcome open_sync_file(Station& station) {
  platform::OpenOptions options;
  options.fresh = true;
  const platform::OpenFlags how = station.options.join ? platform::OpenFlags::kOpenExisting
                                                       : platform::OpenFlags::kOpenOrCreate;
  platform::Rc rc = station.env.open(kSyncFileName, how, 0, options, &station.sync_file);
  if (rc == 0) return std::nullopt;
  station.sync_file = platform::kNoFile;
  if (station.options.join && rc == platform::kRcNotFound) {
    return fail(station, cformat(kNoCoordinatorWaiting, printable(station.directory).c_str()));
  }
  return fail(station, cformat("TALVORIX.SYN  Fail during open for write, %d.\n", rc));
}

// The new coordinator clears a stale lock and marks itself present. A stale lock that this user
// may not remove would only make its lock wait time out, run after run: it says so at once.
Outcome become_coordinator(Station& station) {
  station.role = Role::kCoordinator;
  station.station_index = 0;
  const platform::Rc rc = remove_stale_lock(station);
  if (rc == platform::kRcNotPermitted || rc == platform::kRcAccessDenied) {
    return fail(station, cformat(kLockDirForeign, rc));
  }
  station.env.seek(station.sync_file, 0);
  const uint8_t one[2] = {1, 0};
  uint32_t count = 0;
  station.env.write(station.sync_file, one, 2, &count);
  station.env.flush(station.sync_file);
  station.env.seek(station.sync_file, 0);
  return std::nullopt;
}

// What a newcomer's start-up knows of the run file once it has looked at it: the registration
// it saw (nothing when there was none, no data, or an ended run). A later change means the run
// moved on.
struct RunSeen {
  std::optional<RunFile> registration;
  int64_t looked_ns = 0;  // the clock when the station looked
};

// A run file in `run` that is neither stale nor ended: a coordinator of this program's own.
bool live_run_file(const Station& station, const std::optional<RunFile>& run) {
  return run && run->phase != RunPhase::kEnded &&
         !(station.stale_run && same_write(*run, *station.stale_run));
}

// True when the coordinator of `run` (station 1) says in its own file that it has left: a
// signal ended it, and its run file stays in the phase it had. Nobody runs that run any more.
bool coordinator_left(Station& station, const RunFile& run) {
  const std::optional<StationFile> first = read_station_word(station.env, 1);
  return first && first->run == run.run && first->word.leaving.has_value();
}

// The run file of a coordinator that left is stale at once: said, and start-up goes on. The
// message leaves its line open, so a correction message that follows starts on a line of its own.
Outcome left_run_is_stale(Station& station, const RunFile& watched) {
  station.stale_run = watched;
  station.screen.print(kLeftRunFile);
  station.line_open = true;
  return std::nullopt;
}

// A run file that stood still for `seconds` is stale: said, likewise.
void say_stale(Station& station, const RunFile& run, uint32_t seconds) {
  station.stale_run = run;
  station.screen.print(cformat(
      "\nTALVORIX.RUN has not changed in %u s: that test has ended without cleaning up, and "
      "this station goes on.",
      seconds));
  station.line_open = true;
}

// Watches a run file past its registration for an advance of its marker, once a second, for
// the gap it states plus 10 s by this station's own clock (the PCs' clocks differ, so no time
// is compared across machines). An advance to another phase of a live run refuses the
// station; a new run in registration, a run that ended, or no advance in that time (the
// coordinator died: the file is stale) lets start-up go on.
Outcome wait_for_advance(Station& station, const RunFile& watched, RunSeen* seen) {
  if (coordinator_left(station, watched)) return left_run_is_stale(station, watched);
  const uint32_t wait_s = watched.gap_seconds + 10;
  station.screen.print(cformat(
      "\nTALVORIX.RUN shows a test past its registration; waiting up to %u s for a sign that "
      "it still runs...",
      wait_s));
  const int64_t deadline = station.env.now_ns() + int64_t{wait_s} * 1'000'000'000;
  while (true) {
    station.env.sleep_ms(kRunWatchPauseMs);
    std::optional<RunFile> now = read_run_file(station.env);
    if (!now || !same_write(*now, watched)) {
      if (live_run_file(station, now) && now->phase != RunPhase::kRegistration) {
        return fail(station, kRunNotJoinable);
      }
      if (live_run_file(station, now)) seen->registration = now;
      return std::nullopt;
    }
    if (coordinator_left(station, watched)) return left_run_is_stale(station, watched);
    if (station.env.now_ns() >= deadline) break;
  }
  say_stale(station, watched, wait_s);
  return std::nullopt;
}

// Says once that only the run file guards a test on this drive, before the first decision of the
// run file that it explains (or, by start_up, below the title).
void say_locks_note(Station& station, bool* pending) {
  if (*pending) station.screen.print(kRunFileGuardsAlone);
  *pending = false;
}

// The header as it stands now: one seek and read, no pause, outside the lock (for a look, never
// for a change). Nothing when it cannot be read whole.
std::optional<SyncHeader> header_now(Station& station) {
  SyncBytes bytes{};
  uint32_t count = 0;
  station.env.seek(station.sync_file, 0);
  station.env.read(station.sync_file, bytes.data(), kSyncHeaderSize, &count);
  if (count != kSyncHeaderSize) return std::nullopt;
  SyncHeader header;
  decode_into(bytes.data(), count, &header);
  return header;
}

// A run file past its registration beside a header that is not its run's (other sizes or test
// time, or another count than its stations in test) with the presence word 1 was left by a
// coordinator that died in its passes, where a coordinator that writes no run file (a 1.61 one)
// now waits for stations: its heartbeat rewrites the word within a probe. Then the file is stale
// at once, and the station goes on without waiting out the file's gap. Nothing is written unless
// the header already shows another run, and then only the probe's word.
Outcome heartbeat_beside(Station& station, const RunFile& run, bool* stale) {
  const std::optional<SyncHeader> header = header_now(station);
  if (!header) return std::nullopt;
  const SyncHeader& h = *header;
  const bool runs_header = h.start_size == run.start_size && h.stop_size == run.stop_size &&
                           h.step_size == run.step_size && h.test_seconds == run.test_seconds &&
                           (run.stations == 0 || h.station_count == run.stations);
  if (runs_header || h.present_flag != 1) return std::nullopt;
  uint16_t word = 0;
  if (Outcome end = presence_probe(station, &word)) return end;
  *stale = word != 0;
  return std::nullopt;
}

// Before the probe: a live run past its registration takes no stations, and the run file shows
// that on any drive, where the byte-range guard may not reach (locks kept per PC, or none).
Outcome look_at_run_file(Station& station, RunSeen* seen, bool* locks_note_pending) {
  seen->looked_ns = station.env.now_ns();
  std::optional<RunFile> run = read_run_file(station.env);
  if (!live_run_file(station, run)) return std::nullopt;
  if (run->phase == RunPhase::kRegistration) {
    seen->registration = run;
    return std::nullopt;
  }
  bool stale = false;
  if (Outcome end = heartbeat_beside(station, *run, &stale)) return end;
  if (stale) {
    station.stale_run = run;
    return std::nullopt;
  }
  if (coordinator_left(station, *run)) return left_run_is_stale(station, *run);
  say_locks_note(station, locks_note_pending);
  return wait_for_advance(station, *run, seen);
}

// After a probe that read 0: a run file that changed since the station looked means that a
// coordinator moved on during the probe. A new registration takes stations (another newcomer
// became its coordinator just now, or the coordinator refreshed its file); any other phase takes
// none. Unchanged in registration: kProbeAgain, until the file has not changed for its gap and
// 10 s since the station looked (then it is stale, and the 1.61 rules hold). No live file: the
// 1.61 rules.
enum class AfterProbe { kCoordinator, kJoin, kRefuse, kProbeAgain };
AfterProbe run_file_after_probe(Station& station, const RunSeen& seen) {
  std::optional<RunFile> now = read_run_file(station.env);
  if (!live_run_file(station, now)) return AfterProbe::kCoordinator;
  if (!seen.registration || !same_write(*now, *seen.registration)) {
    return now->phase == RunPhase::kRegistration ? AfterProbe::kJoin : AfterProbe::kRefuse;
  }
  const int64_t waited_ns = station.env.now_ns() - seen.looked_ns;
  if (waited_ns < (int64_t{now->gap_seconds} + 10) * 1'000'000'000) return AfterProbe::kProbeAgain;
  say_stale(station, *now, now->gap_seconds + 10);
  return AfterProbe::kCoordinator;
}

// Probes until the word or the run file decides: a live run file in registration means a live
// coordinator, even where a newcomer's probe has just written 0 over its heartbeat, so such a
// station never takes the role while the file advances. Stations that waited out a stale file
// together part by a random pause of up to two seconds before their last probe: the first to
// end becomes the coordinator, and its fresh run file makes the others join.
AfterProbe probe_until_decided(Station& station, const RunSeen& seen, uint16_t* word,
                               Outcome* failure) {
  bool said = false;
  for (int probes = 1; *word == 0; ++probes) {
    const AfterProbe after = run_file_after_probe(station, seen);
    if (after == AfterProbe::kCoordinator && station.stale_run && seen.registration &&
        same_write(*station.stale_run, *seen.registration)) {
      station.env.sleep_ms(static_cast<uint32_t>(station.env.random64() % 2000));
      if ((*failure = presence_probe(station, word))) return AfterProbe::kRefuse;
      const std::optional<RunFile> now = read_run_file(station.env);
      if (*word != 0 || live_run_file(station, now)) return AfterProbe::kJoin;
      return AfterProbe::kCoordinator;
    }
    if (after != AfterProbe::kProbeAgain) return after;
    if (probes == 3 && !said) {
      said = true;
      station.screen.print(kProbingAgain);
    }
    if ((*failure = presence_probe(station, word))) return AfterProbe::kRefuse;
  }
  return AfterProbe::kJoin;
}

// A joining station takes its run's identity only from a live run file in registration, which its
// coordinator writes again every second of its start wait. One that has not moved since the
// station looked, nor moves within kRegistrationMoveSeconds of its clock, was left by a coordinator
// that died on its waiting screen, beside a coordinator that writes none (a 1.61 one, whose
// sizes it need not share): it is stale, no data from then on, so that it neither refuses the
// station nor gives it a dead run's identity.
void check_registration_moves(Station& station, const RunSeen& seen) {
  const std::optional<RunFile> first = read_run_file(station.env);
  if (!live_run_file(station, first) || first->phase != RunPhase::kRegistration) return;
  if (!seen.registration || !same_write(*first, *seen.registration)) return;  // it moved
  const int64_t until = station.env.now_ns() + kRegistrationMoveSeconds * 1'000'000'000;
  while (station.env.now_ns() < until) {
    station.env.sleep_ms(kRegistrationMovePauseMs);
    const std::optional<RunFile> now = read_run_file(station.env);
    if (!now || !same_write(*now, *first)) return;
  }
  station.stale_run = first;
}

// A probe that read 0 while a coordinator lives must not take the role. Where that
// coordinator still takes stations, the 0 is another newcomer's probe written over the
// heartbeat just before this one read it back (stations started together), so the station
// joins; otherwise it is refused. Of two stations whose probes overlapped with no coordinator
// alive, the one that does not get the guard leaves the role to the other.
Outcome role_from_probe(Station& station, GuardState guard, uint16_t word, const RunSeen& seen,
                        bool* locks_note_pending) {
  if (word == 0 && guard.supported) guard = read_guard(station);
  Outcome failure;
  AfterProbe after = AfterProbe::kJoin;
  if (!(guard.coordinator_alive && guard.registration_open)) {
    after = probe_until_decided(station, seen, &word, &failure);
  }
  if (failure) return failure;
  if (after == AfterProbe::kJoin) {
    station.role = Role::kJoining;
    check_registration_moves(station, seen);
    return std::nullopt;
  }
  if (after == AfterProbe::kRefuse) say_locks_note(station, locks_note_pending);
  if (after == AfterProbe::kRefuse || guard.coordinator_alive) {
    return fail(station, kRunNotJoinable);
  }
  if (take_guard(station) == platform::kRcLockHeld) return fail(station, kRunNotJoinable);
  return become_coordinator(station);
}

// --join: the station never takes the coordinator's role. It joins a coordinator that takes
// stations (the guard with registration open, a probe that reads 1, a run file in registration
// that moves), and is refused by a live run past registration, as any station is; finding none
// within kJoinLookSeconds of its clock it says so and ends. A run file past registration is only
// watched for that long: a dead coordinator's file is no coordinator either.
Outcome join_role(Station& station, const GuardState& guard, bool* locks_note_pending) {
  if (guard.coordinator_alive) {  // registration is open: decide_role refused a closed one
    station.role = Role::kJoining;
    return std::nullopt;
  }
  const int64_t until = station.env.now_ns() + kJoinLookSeconds * 1'000'000'000;
  RunSeen seen;
  seen.looked_ns = station.env.now_ns();
  const std::optional<RunFile> first = read_run_file(station.env);
  if (live_run_file(station, first) && first->phase != RunPhase::kRegistration) {
    while (station.env.now_ns() < until) {
      station.env.sleep_ms(kRunWatchPauseMs);
      const std::optional<RunFile> now = read_run_file(station.env);
      if (live_run_file(station, now) && !same_write(*now, *first)) {
        if (now->phase != RunPhase::kRegistration) {
          say_locks_note(station, locks_note_pending);
          return fail(station, kRunNotJoinable);
        }
        seen.registration = now;
        break;
      }
    }
  } else if (live_run_file(station, first)) {
    seen.registration = first;
  }
  // No probe starts that would end past the look's time.
  while (station.env.now_ns() + int64_t{kProbePauseMs} * 1'000'000 <= until) {
    uint16_t word = 0;
    if (Outcome end = presence_probe(station, &word)) return end;
    const AfterProbe after = word != 0 ? AfterProbe::kJoin : run_file_after_probe(station, seen);
    if (after == AfterProbe::kJoin) {
      station.role = Role::kJoining;
      check_registration_moves(station, seen);
      return std::nullopt;
    }
    if (after == AfterProbe::kRefuse) {
      say_locks_note(station, locks_note_pending);
      return fail(station, kRunNotJoinable);
    }
  }
  return fail(station, cformat(kNoCoordinatorWaiting, printable(station.directory).c_str()));
}

// The guard and the run file are looked at before the probe writes anything: a live run that
// takes no stations is left untouched. *locks_note_pending: the file system has no byte-range
// locks, so the guard cannot work, and the station has not said so yet.
Outcome decide_role(Station& station, bool* locks_note_pending) {
  GuardState guard = read_guard(station);
  if (guard.coordinator_alive && !guard.registration_open) {
    return fail(station, kRunNotJoinable);
  }
  *locks_note_pending = !guard.supported;
  if (station.options.join) return join_role(station, guard, locks_note_pending);
  RunSeen seen;
  if (Outcome end = look_at_run_file(station, &seen, locks_note_pending)) return end;
  uint16_t word = 0;
  if (Outcome end = presence_probe(station, &word)) return end;
  return role_from_probe(station, guard, word, seen, locks_note_pending);
}

void take_graph_name(Station& station) {
  station.graph_name = graph_name_from(station.arguments[0]);
}

void apply_corrections(Station& station) {
  for (const Correction& c : check_parameters(station.arguments, &station.params)) {
    if (station.line_open) station.screen.print("\n");
    station.line_open = false;
    station.screen.print(c.fault);
    station.screen.print(c.used);
    station.keys.read_key();
  }
}

void fill_first_header(Station& station) {
  SyncHeader& h = station.image;
  h = SyncHeader{};
  h.present_flag = 1;
  h.start_size = station.params.start_size;
  h.stop_size = station.params.stop_size;
  h.step_size = station.params.step_size;
  h.test_seconds = station.params.test_seconds;
  h.station_count = 1;
}

// The run's identity and its first run file, written before the first header so that a station
// that registers finds both. The identity is drawn again while it equals the old file's: no
// earlier run in the directory had it. Where the file cannot be written the run goes on
// without one (as under a 1.61 coordinator), and an old file goes, so that no joining station
// takes it for this run. Returns 0, or the code of the failed write.
platform::Rc begin_run(Station& station) {
  const std::optional<RunFile> old = read_run_file(station.env);
  RunFile run;
  do {
    run.run = station.env.random64();
  } while (old && old->run == run.run);
  const TestParameters& p = station.params;
  run.gap_seconds = phase_gap_seconds(RunPhase::kRegistration, p.test_seconds);
  run.start_size = p.start_size;
  run.stop_size = p.stop_size;
  run.step_size = p.step_size;
  run.test_seconds = p.test_seconds;
  const platform::Rc rc = write_run_file(station.env, run);
  if (rc == 0) {
    station.run = run;
  } else {
    station.env.remove_file(kRunFileName);
  }
  return rc;
}

// Under the lock: the usage exit or the parameters, the run file (*run_file_rc the code of its
// failed write, else 0) and the first header. Registration opens just before the header is
// published, while the lock keeps joiners out.
Outcome publish_parameters(Station& station, platform::Rc* run_file_rc) {
  if (Outcome end = lock_wait(station, kPublishLock)) return end;
  if (station.arguments.empty()) {
    station.screen.print(usage_text());
    station.env.close(station.sync_file);
    station.sync_file = platform::kNoFile;
    return Ending{kExitUsage};
  }
  take_graph_name(station);
  apply_corrections(station);
  const std::optional<SyncHeader> old = header_now(station);
  fill_first_header(station);
  *run_file_rc = begin_run(station);
  // Claims left by an earlier run go before any station can claim in this one: only the
  // register written below, after the header, lets stations claim.
  remove_claims(station.env, old ? std::min<uint16_t>(old->station_count, kHighestClaim) : 0);
  open_registration(station);
  if (Outcome end = write_header_checked(station, "TALVORIX.SYN Write err %u,%d\n")) return end;
  if (station.run) write_register(station.env, Register{station.run->run, {}});
  lock_release(station);
  return std::nullopt;
}

void adopt_registration(Station& station) {
  SyncHeader& h = station.image;
  station.params.start_size = h.start_size;
  station.params.stop_size = h.stop_size;
  station.params.step_size = h.step_size;
  station.station_index = h.station_count;
  station.registered_ns = station.env.now_ns();
  h.present_flag = 1;
  h.station_count = static_cast<uint16_t>(h.station_count + 1);
}

// The station count that the header shows now (see header_now).
std::optional<uint16_t> current_station_count(Station& station) {
  std::optional<SyncHeader> header = header_now(station);
  if (!header) return std::nullopt;
  return header->station_count;
}

// The registration's lock wait. Registrations that pile up (many stations started at once) can
// keep the lock busy for longer than the budget, so a time-out may meet a live lock; breaking
// that would let the next waiter read the same station count as the holder, and two stations
// would share one station number. The time-out therefore breaks the lock only when no station
// registered during the wait: a count that stayed put means the holder is gone. The count is
// read at the first refused try and at the time-out, never when the lock is free.
Outcome take_registration_lock(Station& station) {
  platform::Rc rc = -1;
  bool first_try = true;
  std::optional<uint16_t> seen;
  LockTries tries;
  Outcome refusal;
  WaitEnd end = budgeted_wait(
      kRegisterLock.budget, false,
      [&] {
        rc = tries.take(station, &refusal);
        if (refusal) return false;
        if (rc != 0 && first_try) seen = current_station_count(station);
        first_try = false;
        station.env.sleep_ms(kLockPauseMs);
        return true;
      },
      [&] { return rc == 0; });
  if (end == WaitEnd::kDone) return std::nullopt;
  if (end == WaitEnd::kAborted) return refusal;
  const bool holder_gone = !seen || current_station_count(station) == seen;
  return tries.time_out(station,
                        WaitRule{kRegisterLock.budget, kRegisterLock.timeout_message, holder_gone});
}

// Registration under the lock, after the header read: the run file says which run this is. A
// live one in registration with the header's sizes gives the identity that every go signal is
// checked against; a live one past registration takes no stations; sizes that differ show a
// header that another machine has written. No live run file: a 1.61 coordinator, no identity.
Outcome adopt_run(Station& station) {
  std::optional<RunFile> run = read_run_file(station.env);
  if (!run || run->phase == RunPhase::kEnded ||
      (station.stale_run && same_write(*run, *station.stale_run))) {
    return std::nullopt;
  }
  const SyncHeader& h = station.image;
  if (run->phase != RunPhase::kRegistration) {
    lock_release(station);
    return fail(station, kRunNotJoinable);
  }
  if (run->start_size != h.start_size || run->stop_size != h.stop_size ||
      run->step_size != h.step_size) {
    lock_release(station);
    return fail(station, cformat(kRunSizesDiffer, h.start_size, h.stop_size, h.step_size,
                                 run->start_size, run->stop_size, run->step_size));
  }
  station.run = run;
  return std::nullopt;
}

// Registration under the lock, once the lock is held. The header comes from a file any machine
// can write: values no coordinator publishes are refused before anything is written, and so is a
// run whose registration has closed (its coordinator fixed the stations in test).
Outcome register_under_lock(Station& station) {
  GuardState guard = read_guard(station);
  if (guard.coordinator_alive && !guard.registration_open) {
    lock_release(station);
    return fail(station, kRunNotJoinable);
  }
  if (Outcome end = read_header(station, kEntryRead)) return end;
  const SyncHeader& h = station.image;
  if (!valid_parameters(h.start_size, h.stop_size, h.step_size, h.station_count)) {
    lock_release(station);
    return fail(station, bad_header_message(h));
  }
  return adopt_run(station);
}

// The registration of a station that holds the lock: the 1.61 way, its number the count.
Outcome register_at_count(Station& station) {
  adopt_registration(station);
  if (Outcome end = write_header(station, kEntryWrite)) return end;
  lock_release(station);
  return std::nullopt;
}

// A claimed number, confirmed: the sizes and the number taken from the header in the image.
void take_claimed_number(Station& station, uint16_t number) {
  SyncHeader& h = station.image;
  station.params.start_size = h.start_size;
  station.params.stop_size = h.stop_size;
  station.params.step_size = h.step_size;
  station.station_index = static_cast<uint16_t>(number - 1);
  station.registered_ns = station.env.now_ns();
  h.present_flag = 1;
}

// The run whose coordinator takes claims: a live run file in registration beside a register
// of its identity, which such a coordinator writes right after its first header. Nothing
// otherwise (a 1.61 coordinator, one of an earlier build, a stale file): the lock alone.
std::optional<RunFile> run_taking_claims(Station& station) {
  std::optional<RunFile> run = read_run_file(station.env);
  if (!live_run_file(station, run) || run->phase != RunPhase::kRegistration) return std::nullopt;
  const std::optional<Register> reg = read_register(station.env);
  if (!reg || reg->run != run->run) return std::nullopt;
  return run;
}

// Where a claim stands in its wait.
struct Claim {
  uint64_t run = 0;
  uint16_t number = 0;     // the claimed station number; 0: none could be had
  bool withdrawn = false;  // its withdrawal made: no holder confirms it from then on
  bool registered = false;
  bool under_lock = false;  // registered while holding the lock, its run file adopted there
};

// Tries of a claim's wait for which a claimant waits for each claim below its own, with the
// count standing still, before it withdraws its claim and tries for the lock itself: the lowest
// claimant tries at once, and its one hold confirms every claim after it. The next one tries
// only where that hold takes longer than this (a hold lasts about a third of a second of pauses
// and its calls), or where the lowest claimant is gone.
constexpr uint32_t kClaimTurnTries = 10;

// Whether a register's listing counts beside this header: the header shows the mark of the hold
// that wrote it, so that hold's header write happened. Once the first go signal has overwritten
// the mark (registration is closed, and no hold confirms anything since), the register stands as
// the last hold left it.
bool register_counts(Station& station, const SyncHeader& header, const Register& reg) {
  if (reg.hold == header.start_countdown || header.go_flag != 0) return true;
  const GuardState guard = read_guard(station);
  return guard.coordinator_alive && !guard.registration_open;
}

// Under the lock, held by a claimant whose claim is withdrawn: the checks of every
// registration, then the claims from the count on are confirmed at once, in the register first
// and then in the header, which shows the register's new mark. The holder takes the first number
// that holds no claim (its own withdrawn one, another's, or a free name), and the claims after
// it are confirmed too. A register whose mark the header does not show is a hold's that died
// before its header write: what it listed above the count it read goes. A run file or register
// that no longer shows the run of the claims: the 1.61 way, the number the count.
Outcome confirm_claims(Station& station, Claim* claim) {
  if (Outcome end = register_under_lock(station)) return end;
  claim->registered = true;
  claim->under_lock = true;
  std::optional<Register> reg = read_register(station.env);
  if (!station.run || station.run->run != claim->run || !reg || reg->run != claim->run) {
    return register_at_count(station);
  }
  SyncHeader& h = station.image;
  const uint16_t count = h.station_count;
  const bool counts = reg->hold == h.start_countdown;
  if (counts && claim->number <= count && reg->lists(claim->number)) {
    lock_release(station);  // confirmed by another holder since it looked
    take_claimed_number(station, claim->number);
    return std::nullopt;
  }
  Register next = *reg;
  next.drop_above(counts ? count : std::min(reg->base, count));
  const Confirmation plan = plan_confirmation(station.env, count);
  // Its own withdrawn claim is listed with the others: its name is the holder's, so no other
  // station can find that number listed. Any other number it takes is not: a station may yet
  // create a claim of that name, and must then find it taken.
  const bool own_claim = plan.own == claim->number;
  const auto last_before = static_cast<uint16_t>(own_claim ? plan.own : plan.own - 1);
  if (last_before > count) next.add(static_cast<uint16_t>(count + 1), last_before);
  if (plan.last > plan.own) next.add(static_cast<uint16_t>(plan.own + 1), plan.last);
  if (!counts || next.claimed != reg->claimed) {
    next.hold = static_cast<uint16_t>(h.start_countdown + 1);
    next.base = count;
    if (write_register(station.env, next) != 0) return register_at_count(station);
    h.start_countdown = next.hold;
  }
  take_claimed_number(station, plan.own);
  station.image.station_count = plan.last;
  if (Outcome end = write_header(station, kEntryWrite)) return end;
  lock_release(station);
  return std::nullopt;
}

// The wait of a claim, with the registration lock's budget and message: each try reads the
// count, and once it covers the claim, the register, which says (with the header showing its
// mark) whether a holder of the lock confirmed it or another station took the number; then the
// station claims again above the count, withdrawn or not: the old claim lies below the count.
// While the count does not cover it, the claimant waits its turn (kClaimTurnTries for each
// number between the count and its own, the count standing still), then withdraws its claim and
// tries for the lock, whose holder confirms the claims. The lock break at the time-out follows
// the same rule as the lock's: only where the count did not move during the wait. Returns with
// claim->registered, or with no number when the station goes on under the lock.
Outcome wait_for_claim(Station& station, Claim* claim) {
  std::optional<uint16_t> seen;
  std::optional<uint16_t> last;
  uint32_t still = 0;  // tries since the count last moved
  bool first_try = true;
  LockTries tries;
  Outcome failure;
  WaitEnd end = budgeted_wait(
      kRegisterLock.budget, false,
      [&] {
        const std::optional<SyncHeader> now = header_now(station);
        if (first_try && now) seen = now->station_count;
        first_try = false;
        if (now) {
          still = last && *last == now->station_count ? still + 1 : 0;
          last = now->station_count;
        }
        // Claims ahead of this one, for its turn at the lock.
        uint32_t ahead = last && *last < claim->number ? claim->number - *last - 1u : 0u;
        if (now && now->station_count >= claim->number) {
          const std::optional<Register> reg = read_register(station.env);
          if (!reg || reg->run != claim->run) {
            station.env.sleep_ms(kLockPauseMs);
            return true;
          }
          if (register_counts(station, *now, *reg)) {
            if (reg->lists(claim->number)) {
              station.image = *now;
              take_claimed_number(station, claim->number);
              claim->registered = true;
              return true;
            }
            platform::Rc rc = 0;  // another station has its number
            claim->number = make_claim(station.env, now->station_count, &rc);
            claim->withdrawn = false;
            still = 0;
            if (claim->number != 0) station.env.sleep_ms(kLockPauseMs);
            return true;
          }
          // A hold between its register and its header write, or one that died there: after a
          // turn, this station takes the lock itself, and its hold sets the register right.
          ahead = 1;
        }
        if (!claim->withdrawn && still >= ahead * kClaimTurnTries) {
          claim->withdrawn = withdraw_claim(station.env, claim->number) == 0;
        }
        if (claim->withdrawn) {
          const platform::Rc rc = tries.take(station, &failure);
          if (failure) return false;
          station.env.sleep_ms(kLockPauseMs);
          if (rc == 0) failure = confirm_claims(station, claim);
          return !failure;
        }
        station.env.sleep_ms(kLockPauseMs);
        return true;
      },
      [&] { return claim->registered || claim->number == 0; });
  if (end == WaitEnd::kDone) return std::nullopt;
  if (end == WaitEnd::kAborted) return failure;
  // The claim is withdrawn before the message and its key, or the next holder would confirm it
  // for a station that is gone; a holder that confirmed it just before still counts it. Its name
  // stays taken, so that no other station can claim the number that this one may still find
  // confirmed.
  if (!claim->withdrawn) withdraw_claim(station.env, claim->number);
  const std::optional<SyncHeader> now = header_now(station);
  const std::optional<Register> reg = read_register(station.env);
  if (now && now->station_count >= claim->number && reg && reg->run == claim->run &&
      register_counts(station, *now, *reg) && reg->lists(claim->number)) {
    station.image = *now;
    take_claimed_number(station, claim->number);
    claim->registered = true;
    return std::nullopt;
  }
  claim->number = 0;
  const bool holder_gone = !seen || !now || now->station_count == seen;
  return tries.time_out(station,
                        WaitRule{kRegisterLock.budget, kRegisterLock.timeout_message, holder_gone});
}

// A claimed number's run file: the identity the register named, in any phase but ended (the
// coordinator may have fixed the stations in test since, with this station among them), with
// the header's sizes.
Outcome adopt_claimed_run(Station& station, uint64_t run_id) {
  const SyncHeader& h = station.image;
  if (!valid_parameters(h.start_size, h.stop_size, h.step_size, h.station_count)) {
    return fail(station, bad_header_message(h));
  }
  // The station counts in the run already: one hiccup of the drive must not end it.
  std::optional<RunFile> run = read_run_file(station.env);
  for (int again = 0; !run && again < 2; ++again) {
    station.env.sleep_ms(kPollPauseMs);
    run = read_run_file(station.env);
  }
  if (!run || run->run != run_id || run->phase == RunPhase::kEnded) {
    return fail(station, kRunNotJoinable);
  }
  if (run->start_size != h.start_size || run->stop_size != h.stop_size ||
      run->step_size != h.step_size) {
    return fail(station, cformat(kRunSizesDiffer, h.start_size, h.stop_size, h.step_size,
                                 run->start_size, run->stop_size, run->step_size));
  }
  station.run = run;
  return std::nullopt;
}

// Registration by a claim, where the coordinator takes claims and the header's count leaves
// room for one; nothing to do (*done false) where the registration goes under the lock.
Outcome register_by_claim(Station& station, bool* done) {
  *done = false;
  const std::optional<RunFile> run = run_taking_claims(station);
  if (!run) return std::nullopt;
  const std::optional<SyncHeader> header = header_now(station);
  if (!header || header->station_count == 0 || header->station_count >= kHighestClaim) {
    return std::nullopt;
  }
  Claim claim;
  claim.run = run->run;
  platform::Rc rc = 0;
  claim.number = make_claim(station.env, header->station_count, &rc);
  if (claim.number == 0) return std::nullopt;
  if (Outcome end = wait_for_claim(station, &claim)) {
    // Refused, or stopped under the lock: a claim that stands is withdrawn too (a time-out
    // withdrew it already).
    if (!claim.registered && claim.number != 0 && !claim.withdrawn) {
      withdraw_claim(station.env, claim.number);
    }
    return end;
  }
  if (!claim.registered) return std::nullopt;
  *done = true;
  if (claim.under_lock) return std::nullopt;
  return adopt_claimed_run(station, claim.run);
}

// Registration: by a claim where the run takes them, else under the lock.
Outcome register_station(Station& station) {
  bool done = false;
  if (Outcome end = register_by_claim(station, &done)) return end;
  if (done) return std::nullopt;
  if (Outcome end = take_registration_lock(station)) return end;
  if (Outcome end = register_under_lock(station)) return end;
  return register_at_count(station);
}

void draw_title(Station& station) {
  station.screen.scroll_up(0, 0, 0xFFFF, 0xFFFF, 0xFFFF, platform::Cell{' ', kAttr});
  std::string title = cformat("TALVORIX   Version %d.%d   Station # %d", version::kMajor,
                              version::kMinor, station.station_index + 1);
  station.screen.write_at(layout::kTitleRow,
                          layout::kTitleCentreCol - static_cast<int>(title.size() / 2), title,
                          kAttr);
}

Outcome allocate_buffer(Station& station) {
  auto size = static_cast<size_t>(station.params.stop_size);
  station.transfer_buffer = station.env.allocate(size);
  if (station.transfer_buffer.data) return std::nullopt;
  return fail(station, cformat("\nNot enough memory to allocate %lu bytes!\n",
                               static_cast<unsigned long>(size)));
}

// The test file, filled with the pattern. A write that reports success but moves fewer bytes
// has met a full drive (a file takes every byte there is room for), so it reports the no-space
// code; a short test file would make every later read short. A test file that could not be
// filled is removed: it is of no use to the next run, and its remnant takes room on the drive.
Outcome create_test_file(Station& station) {
  auto size = static_cast<uint32_t>(station.params.stop_size);
  fill_test_pattern(std::span(station.transfer_buffer.data.get(), size));
  platform::FileHandle file = platform::kNoFile;
  platform::Rc rc =
      station.env.open(kTestFileName, platform::OpenFlags::kOpenOrCreate, size, {}, &file);
  if (rc == platform::kSharingViolation) return std::nullopt;
  if (rc != 0) return fail(station, cformat("TALVORIX.DAT  Fail during open for write, %d.\n", rc));
  uint32_t count = 0;
  rc = station.env.write(file, station.transfer_buffer.data.get(), size, &count);
  if (rc == 0 && count != size) rc = platform::kRcNoSpace;
  station.env.close(file);
  if (rc == 0) return std::nullopt;
  station.env.remove_file(kTestFileName);
  return fail(station, cformat("TALVORIX.DAT  Fail writing record, %d.\n", rc));
}

// The start wait: heartbeat and count until a key (or, with --stations N, until N stations
// are registered at a poll).
Outcome start_wait(Station& station) {
  station.screen.write_at(layout::kPromptRow, layout::kStartWaitCol, kStartPrompt, kAttr);
  const uint16_t wanted = station.options.auto_start_stations;
  Outcome failure;
  bool polled = false;
  bool auto_started = false;
  // The run file is written again at the first poll and after every second of pauses since.
  uint32_t refresh_after_ms = 0;
  WaitEnd end = budgeted_wait(
      kStartWait.budget, true,
      [&] {
        if (refresh_after_ms == 0) {
          advance_run(station, RunPhase::kRegistration);
          refresh_after_ms = kRefreshPausesMs;
        }
        refresh_after_ms = refresh_after_ms > kPollPauseMs ? refresh_after_ms - kPollPauseMs : 0;
        if ((failure = heartbeat(station))) return false;
        polled_header_read(station);
        station.screen.write_at(layout::kCountRow, layout::kStartWaitCol,
                                cformat("Stations in test: %d", station.image.station_count),
                                kAttr);
        polled = true;
        failure = wait_turn(station, kStartWait, kPollPauseMs);
        return !failure;
      },
      [&] {
        if (station.keys.key_available()) return true;
        auto_started = wanted != 0 && polled && station.image.station_count >= wanted;
        return auto_started;
      });
  if (end == WaitEnd::kAborted) return failure;
  if (end == WaitEnd::kTimedOut) return time_out(station, kStartWait);
  if (!auto_started) station.keys.read_key();
  station.screen.write_at(layout::kPromptRow, layout::kStartWaitCol,
                          std::string(kPromptBlankWidth, ' '), kAttr);
  return std::nullopt;
}

// After the start key: the stations in test are fixed under the lock, and registration closes
// before the lock is given back, so a registration racing the key either counts or is
// refused. The lock stays held; the first go signal is written under it (station.holds_lock).
Outcome fix_stations_in_test(Station& station) {
  advance_run(station, RunPhase::kStarting);
  if (Outcome end = lock_wait(station, kFixLock)) return end;
  if (Outcome end = read_header(station, kFixRead)) return end;
  SyncHeader& h = station.image;
  if (h.station_count < 1 || h.station_count >= 65535) {
    lock_release(station);
    return fail(station, cformat("\nTALVORIX.SYN holds a station count no coordinator writes: %u.",
                                 static_cast<unsigned>(h.station_count)));
  }
  // The sizes are this coordinator's own; whatever another machine wrote there is not adopted.
  h.start_size = station.params.start_size;
  h.stop_size = station.params.stop_size;
  h.step_size = station.params.step_size;
  h.test_seconds = station.params.test_seconds;
  station.stations_in_test = h.station_count;
  close_registration(station);
  station.holds_lock = true;
  choose_barrier(station);  // under the lock: the first go signal's run file carries it
  return std::nullopt;
}

Outcome coordinator_wait(Station& station) {
  if (Outcome end = create_test_file(station)) return end;
  if (Outcome end = start_wait(station)) return end;
  return fix_stations_in_test(station);
}

}  // namespace

Outcome start_up(Station& station) {
  station.screen.set_cursor(layout::kStartCursorRow, 0);
  if (Outcome end = open_sync_file(station)) return end;
  bool locks_note_pending = false;
  if (Outcome end = decide_role(station, &locks_note_pending)) return end;
  // A joining station's registration can wait for the lock; a coordinator's publication is
  // quick and may end in the usage text, which nothing may precede.
  if (station.role == Role::kJoining) set_status_phase(station, StatusPhase::kRegistering);
  platform::Rc run_file_rc = 0;
  Outcome end = station.role == Role::kCoordinator ? publish_parameters(station, &run_file_rc)
                                                   : register_station(station);
  if (end) return end_run_at_stop(station, end);
  draw_title(station);
  // Below the title, which clears the screen, so that they stay in sight during the run.
  say_locks_note(station, &locks_note_pending);
  if (run_file_rc != 0) station.screen.print(cformat(kRunFileUnwritable, run_file_rc));
  if (Outcome e = allocate_buffer(station)) return end_run_at_stop(station, e);
  begin_words(station);
  set_status_phase(station, StatusPhase::kWaitingForStart);
  if (station.role == Role::kJoining) return std::nullopt;
  return end_run_at_stop(station, coordinator_wait(station));
}

}  // namespace station
