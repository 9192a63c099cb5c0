// The shared-directory protocol primitives: see sync.h.
#include "station/sync.h"

#include "common/coding.h"
#include "station/names.h"
#include "station/text.h"

namespace station {
namespace {

// Prints a count/code failure, closes the sync file and waits for the key.
Ending fail_closing(Station& station, const char* format, uint32_t count, int rc) {
  // One string serves both the screen and the Ending, so the caller receives exactly the text that
  // was shown.
  const std::string message = cformat(format, count, rc);
  station.screen.print(message);
  station.env.close(station.sync_file);
  // Dropping the handle keeps the closed one from being used again through station.sync_file.
  station.sync_file = platform::kNoFile;
  return await_stop_key(station, Ending{kExitFailure, message});
}

// Writes a 16-bit word at the current position; true when 2 bytes went out with code 0.
bool write_word(Station& station, uint16_t value, uint32_t* count, platform::Rc* rc) {
  uint8_t bytes[2];
  coding::put16(bytes, value);
  *rc = station.env.write(station.sync_file, bytes, 2, count);
  return *rc == 0 && *count == 2;
}

}  // namespace

Ending time_out(Station& station, const WaitRule& rule) {
  say_leaving(station, Leaving::kFailure);
  station.screen.print(rule.timeout_message);
  // The lock goes before the key wait, so other stations are not held up until somebody presses a
  // key here.
  if (rule.lock_break) lock_break(station);
  // The final true marks a wait that ran out. stop_for_departure passes false in that place and
  // names the departed station instead.
  return await_stop_key(station, Ending{kExitFailure, std::string(rule.timeout_message), true});
}

Ending stop_for_departure(Station& station, const WaitRule& rule, const std::string& message,
                          uint16_t cause) {
  say_leaving(station, Leaving::kAfter, cause);
  station.screen.print(message);
  if (rule.lock_break) lock_break(station);
  return await_stop_key(station, Ending{kExitFailure, message, false, cause});
}

Outcome presence_probe(Station& station, uint16_t* word) {
  uint32_t count = 0;
  platform::Rc rc = 0;
  // At offset 0 also when the station probes again, after a read-back moved the position.
  station.env.seek(station.sync_file, 0);
  if (!write_word(station, 0, &count, &rc)) {
    return fail_closing(station, "TALVORIX.SYN Write err %u,%d\n", count, rc);
  }
  // The 0 has to reach the shared file before the pause. A station that calls heartbeat during
  // those 800 ms overwrites it with 1, and the read-back then returns 1 instead of 0.
  station.env.flush(station.sync_file);
  station.env.sleep_ms(kProbePauseMs);
  station.env.seek(station.sync_file, 0);
  uint8_t bytes[2] = {0, 0};
  // The count still holds 2 from the write, so it is cleared to keep a failed read from reporting
  // bytes it did not move.
  count = 0;
  rc = station.env.read(station.sync_file, bytes, 2, &count);
  if (rc != 0 || count != 2) {
    return fail_closing(station, "TALVORIX.SYN Read err %u,%d\n", count, rc);
  }
  *word = coding::get16(bytes);
  return std::nullopt;
}

Outcome heartbeat(Station& station) {
  station.env.seek(station.sync_file, 0);
  uint32_t count = 0;
  platform::Rc rc = 0;
  if (!write_word(station, 1, &count, &rc)) {
    return fail_closing(station, "TALVORIX.SYN Write err %u,%d\n", count, rc);
  }
  station.env.flush(station.sync_file);
  return std::nullopt;
}

Outcome lock_wait(Station& station, const WaitRule& rule) {
  platform::Rc rc = -1;
  LockTries tries;
  Outcome refusal;
  WaitEnd end = budgeted_wait(
      rule.budget, false,
      [&] {
        // A refusal found by the look returns before the pause, because no further try could
        // succeed. Every other outcome, a lock just taken included, sleeps first.
        rc = tries.take(station, &refusal);
        if (refusal) return false;
        station.env.sleep_ms(kLockPauseMs);
        // Departures are looked for only while the lock is still refused, so a station that has
        // just taken the lock is not stopped here while holding it.
        if (rc != 0) refusal = wait_turn(station, rule, kLockPauseMs);
        return !refusal;
      },
      [&] { return rc == 0; });
  if (end == WaitEnd::kDone) return std::nullopt;
  // The try aborts only when refusal is set, so an ending is certain to be present here.
  if (end == WaitEnd::kAborted) return refusal;
  return tries.time_out(station, rule);
}

platform::Rc LockTries::take(Station& station, Outcome* refusal) {
  const platform::Rc rc = station.env.make_dir(kLockDirName);
  if (rc == 0) return rc;
  ++refused_;
  if (rc == platform::kRcAccessDenied) ++denied_;
  // The look is made once per LockTries object, so a wait needs a fresh object to look again.
  if (looked_) return rc;
  looked_ = true;
  // A look that fails, or finds the name free again, says nothing: the wait goes on.
  platform::DirState state = platform::DirState::kAbsent;
  station.env.inspect_dir(kLockDirName, &state);
  if (state == platform::DirState::kOther) *refusal = fail(station, kLockNameNotADirectory);
  if (state == platform::DirState::kNonEmptyDir) *refusal = fail(station, kLockDirNotEmpty);
  return rc;
}

Ending LockTries::time_out(Station& station, const WaitRule& rule) const {
  // With a budget of 0 both counts are 0, and without the first test they would match and blame
  // permissions. With 320 refusals the access message needs 320 denials; 319 give the ordinary
  // time-out.
  if (refused_ == 0 || denied_ != refused_) return station::time_out(station, rule);
  return fail(station, cformat(kLockAccessDenied, platform::kRcAccessDenied));
}

void lock_release(Station& station) {
  // Header changes made under the lock must be flushed before the directory goes, or the next
  // holder could read the old header.
  station.env.flush(station.sync_file);
  for (uint32_t tries = 1;; ++tries) {
    const platform::Rc rc = station.env.remove_dir(kLockDirName);
    // The limit is tested before the pause, so 32 failed removals have 31 pauses between them,
    // 3131 ms before scaling.
    if (rc == 0 || rc == platform::kRcNotFound || tries == kReleaseTries) return;
    station.env.sleep_ms(kLockPauseMs);
  }
}

bool permission_refused(platform::Rc rc) {
  return rc == platform::kRcNotPermitted || rc == platform::kRcAccessDenied;
}

void lock_break(Station& station) {
  // A single removal without retries, unlike lock_release and remove_stale_lock.
  const platform::Rc rc = station.env.remove_dir(kLockDirName);
  if (permission_refused(rc)) station.screen.print(cformat(kLockDirForeign, rc));
}

platform::Rc remove_stale_lock(Station& station) {
  for (uint32_t tries = 1;; ++tries) {
    const platform::Rc rc = station.env.remove_dir(kLockDirName);
    // Only refused access is tried again. Success, a missing directory or any other failure
    // returns at once, for the caller to judge by its code.
    if (!permission_refused(rc) || tries == kReleaseTries) return rc;
    station.env.sleep_ms(kLockPauseMs);
  }
}

uint32_t polled_header_read(Station& station) {
  SyncBytes bytes{};
  uint32_t count = 0;
  station.env.seek(station.sync_file, 0);
  // The code is dropped on purpose: a failed read shows up as a short count, which the waits treat
  // as one more unsuccessful try.
  station.env.read(station.sync_file, bytes.data(), kSyncHeaderSize, &count);
  if (count > kSyncHeaderSize) count = kSyncHeaderSize;
  // A count of 2 updates present_flag alone, and a count of 0 leaves the whole image as it was.
  decode_into(bytes.data(), count, &station.image);
  station.env.sleep_ms(kPollPauseMs);
  return count;
}

uint32_t polled_header_write(Station& station) {
  SyncBytes bytes = encode(station.image);
  uint32_t count = 0;
  station.env.seek(station.sync_file, 0);
  station.env.write(station.sync_file, bytes.data(), kSyncHeaderSize, &count);
  station.env.sleep_ms(kPollPauseMs);
  return count;
}

namespace {

// A polled transfer repeated until one moves all 24 bytes.
template <typename Transfer>
Outcome move_header(Station& station, const WaitRule& rule, Transfer transfer) {
  uint32_t count = 0;
  WaitEnd end = budgeted_wait(
      rule.budget, false,
      [&] {
        count = transfer(station);
        return true;
      },
      [&] { return count == kSyncHeaderSize; });
  if (end == WaitEnd::kDone) return std::nullopt;
  // The try above returns true every time, so kAborted cannot occur and whatever is not kDone is a
  // time-out.
  return time_out(station, rule);
}

}  // namespace

Outcome read_header(Station& station, const WaitRule& rule) {
  return move_header(station, rule, polled_header_read);
}

Outcome write_header(Station& station, const WaitRule& rule) {
  return move_header(station, rule, polled_header_write);
}

Outcome write_header_checked(Station& station, const char* failure_format) {
  SyncBytes bytes = encode(station.image);
  uint32_t count = 0;
  station.env.seek(station.sync_file, 0);
  const platform::Rc rc =
      station.env.write(station.sync_file, bytes.data(), kSyncHeaderSize, &count);
  if (rc == 0 && count == kSyncHeaderSize) return std::nullopt;
  return fail_closing(station, failure_format, count, rc);
}

void advance_run(Station& station, RunPhase phase) {
  if (!station.run || station.role != Role::kCoordinator) return;
  RunFile& run = *station.run;
  // The raised marker stays in memory even if the write fails. With 7 in the file and the write of
  // 8 lost, the next successful write carries 9.
  ++run.marker;
  run.phase = phase;
  run.gap_seconds = phase_gap_seconds(phase, station.params.test_seconds);
  // This comparison relies on the order of the RunPhase enumerators: the phases before the go
  // signal must stay below kGo.
  run.stations = phase >= RunPhase::kGo ? station.stations_in_test : 0;
  write_run_file(station.env, run);
}

Outcome end_run_at_stop(Station& station, Outcome end) {
  // The phase test keeps a second stop from raising the marker and writing the file again.
  if (end && station.run && station.run->phase != RunPhase::kEnded) {
    advance_run(station, RunPhase::kEnded);
  }
  return end;
}

}  // namespace station
