// The shared-directory protocol primitives: presence probe and heartbeat on the presence word,
// the lock directory (wait, release, break), the polled header read and write, the budgeted
// wait that paces them all, the locked header write, and the coordinator's advance of the run
// file. Every caller names its own budget and time-out message; docs/protocol.md has the table
// of all waits. The coordinator guard is in guard.h, the checks of adopted values in
// parameters.h.
//
// All functions work on station.sync_file and station.image. None of them throws; a time-out
// or a checked failure is returned as the Ending the caller hands back to run_station (the
// message has been printed and the key already waited for).
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "station/station.h"

namespace station {

// Pauses of the protocol, in milliseconds (the Env scales them).
inline constexpr uint32_t kProbePauseMs = 800;
inline constexpr uint32_t kLockPauseMs = 101;
inline constexpr uint32_t kPollPauseMs = 111;
// Every lock wait of the program has this budget.
inline constexpr uint32_t kLockBudget = 320;
// The polled header read under the lock at the barriers and at fixing the stations in test.
inline constexpr uint32_t kLockedReadBudget = 320;
// The waits for other stations: the coordinator's start wait and a joining station's go wait,
// and each barrier's wait.
inline constexpr uint32_t kStationWaitPolls = 12000;
inline constexpr uint32_t kBarrierPolls = 3000;

// One budgeted wait as the caller names it: tries, time-out message, and whether a time-out
// removes the lock directory (the lock break).
struct WaitRule {
  uint32_t budget;
  std::string_view timeout_message;
  bool lock_break;
};

enum class WaitEnd {
  kDone,      // the end condition held (before any try, or after a try, the last one included)
  kTimedOut,  // the budget ran out with the condition false
  kAborted,   // a try reported a failure of its own (it has dealt with it)
};

// The budgeted wait itself, free of any file: sets a 32-bit counter to `budget`; when
// `check_first`, returns kDone at once if `done()` holds; then, while the counter is not 0,
// makes one try (`try_once()`, which does its own pause after the try whatever its outcome),
// lowers the counter and returns kDone if `done()` holds. So the last permitted try counts.
// `try_once` returns false to abort the wait (kAborted) without checking the condition.
template <typename Try, typename Done>
WaitEnd budgeted_wait(uint32_t budget, bool check_first, Try&& try_once, Done&& done) {
  uint32_t left = budget;
  if (check_first && done()) return WaitEnd::kDone;
  while (left != 0) {
    if (!try_once()) return WaitEnd::kAborted;
    --left;
    if (done()) return WaitEnd::kDone;
  }
  return WaitEnd::kTimedOut;
}

// Ends a timed-out wait: says in the station's own file that it leaves on a failure, prints
// rule.timeout_message at the cursor, removes the lock directory
// when rule.lock_break (whether or not this station holds it), waits for one key. The sync
// file stays open and unchanged. Returns the failure ending (exit 3).
Ending time_out(Station& station, const WaitRule& rule);

// Ends a wait that another station's departure cut short: says in the station's own file that it
// stops because station `cause` left, prints `message` (which names the departure), breaks the
// lock as a time-out of `rule` would, waits for one key. No time-out message: no wait ran out.
// Returns the failure ending (exit 3) with `cause` as its other station.
Ending stop_for_departure(Station& station, const WaitRule& rule, const std::string& message,
                          uint16_t cause);

// Presence probe: writes the 16-bit 0 at offset 0, flushes, pauses 800 ms, seeks to 0 and reads the
// word back into *word. A write or read that fails or moves other than 2 bytes prints "TALVORIX.SYN
// Write err %u,%d\n" or "TALVORIX.SYN Read err %u,%d\n" (count, rc), closes the sync file, waits
// for a key and returns the failure ending.
Outcome presence_probe(Station& station, uint16_t* word);

// Heartbeat: seek to 0, 2-byte write of 1, flush. Failure as for the probe write
// ("TALVORIX.SYN Write err %u,%d\n", sync file closed, key, exit 3).
Outcome heartbeat(Station& station);

// Lock wait: tries to create the lock directory, pausing 101 ms after every try (the
// successful one too), up to rule.budget tries. Success (nullopt) leaves this station
// holding the lock. A time-out ends as LockTries::time_out says; every lock wait of the
// program passes lock_break = true. An object at the lock's name that no station removes ends
// the wait at once (see LockTries); so does a station that has left (wait_turn, after a refused
// try's pause), as a time-out would.
Outcome lock_wait(Station& station, const WaitRule& rule);

// The tries of one lock wait, watched for a lock that waiting can never get. Stations only make
// and remove the lock directory empty, so anything else at its name (a file, a link, a
// directory with entries) stays for ever: it is refused at the first refused try. A refused
// access gets its own message only when every try of the budget met it, since any failure
// counts as a held lock and some file systems refuse access for a moment (Windows, while a
// directory is being deleted).
class LockTries {
 public:
  // One try: makes the lock directory and returns its code (0: this station holds the lock).
  // At the first refused try it looks at the name; anything but an empty directory prints its
  // message, waits for a key and sets *refusal to the failure ending.
  platform::Rc take(Station& station, Outcome* refusal);
  // Ends a wait whose budget ran out: the access message (key, exit 3, no lock break) when
  // every try met a refused access, otherwise time_out(station, rule).
  Ending time_out(Station& station, const WaitRule& rule) const;

 private:
  bool looked_ = false;
  uint32_t refused_ = 0;  // tries that failed
  uint32_t denied_ = 0;   // ... of them with a refused access
};

// The messages of a lock that no waiting can get (docs/messages.md).
inline constexpr std::string_view kLockNameNotADirectory =
    "\nTALVORIX.$$$ is not a directory, so no station can take the lock."
    "\nWith no test running in this directory, delete it and start again.";
inline constexpr std::string_view kLockDirNotEmpty =
    "\nThe lock directory TALVORIX.$$$ is not empty, so no station can remove it."
    "\nWith no test running here, delete it and what it holds, and start again.";
// A lock directory that this user may not remove (another user's, in a directory with the
// sticky bit, or one the user may not write): printf format with the code of the removal.
inline constexpr char kLockDirForeign[] =
    "\nThe lock directory TALVORIX.$$$ is another user's, and this one may not remove it (code %d)."
    "\nWith no test running here, have its owner (or an administrator) delete it, and start "
    "again.";
// Removes the lock directory as a stale one is removed: again after the lock pause while a
// removal is refused access, up to kReleaseTries in all (Windows refuses for a moment while
// another machine deletes it). Returns the code of the last removal.
platform::Rc remove_stale_lock(Station& station);

// printf format with the code of the refused access.
inline constexpr char kLockAccessDenied[] =
    "\nNo permission to create the lock directory TALVORIX.$$$ (code %d)."
    "\nLet every station create and remove directories here, and start again.";

// Lock release: flushes the sync file, then removes the lock directory. A removal that fails
// is made again after the lock pause, up to kReleaseTries in all, until it succeeds or finds
// the directory gone: an SMB server refuses to remove a directory while another machine has it
// open (as a waiter does for a moment, to look whether the lock is an empty directory), and a
// release given up would leave the lock held by nobody until some waiter's time-out breaks it.
// After the last try the lock stays as it is, and nothing is printed.
inline constexpr uint32_t kReleaseTries = 32;
void lock_release(Station& station);

// Lock break: removes the lock directory, whoever holds it. A removal that the user is not
// permitted (kLockDirForeign) says so after the time-out's message; any other failure is
// ignored.
void lock_break(Station& station);

// One polled header read: seek to 0, read 24 bytes into station.image (a short read fills only
// the fields it covers), pause 111 ms. Returns the count transferred; codes are not kept.
uint32_t polled_header_read(Station& station);
// One polled header write: seek to 0, write the encoded image, pause 111 ms. Returns the count.
uint32_t polled_header_write(Station& station);

// Polled header read as a wait: until one read brings all 24 bytes (condition not checked
// first). A time-out ends as time_out(rule) says.
Outcome read_header(Station& station, const WaitRule& rule);
// Polled header write as a wait: until one write moves all 24 bytes.
Outcome write_header(Station& station, const WaitRule& rule);

// Condition wait on polled reads: `condition(image)` is tested on the image as each read left
// it (the byte count is not looked at), and before the first read when `check_first` (on the
// image as it is). A time-out ends as time_out(rule) says; so does a station that has left,
// which the wait's turns (wait_turn, after a poll's pause) find at once.
template <typename Condition>
Outcome poll_until(Station& station, const WaitRule& rule, bool check_first,
                   Condition&& condition) {
  Outcome left;
  WaitEnd end = budgeted_wait(
      rule.budget, check_first,
      [&] {
        polled_header_read(station);
        left = wait_turn(station, rule, kPollPauseMs);
        return !left;
      },
      [&station, &condition] { return condition(std::as_const(station.image)); });
  if (end == WaitEnd::kDone) return std::nullopt;
  if (left) return left;
  return time_out(station, rule);
}

// Checked header write: one seek to 0 and one write of the encoded image; it must return 0
// and move 24 bytes. On failure prints `failure_format` with the count (%u) and the code (%d),
// closes the sync file, waits for a key and returns the failure ending; the lock directory is
// left as it is. Callers pass
//   "TALVORIX.SYN Write err %u,%d\n"                  the coordinator's first header
//   "TALVORIX.SYN  Write err %u,%d\n"                 the go signal at the start of a pass
//   "TALVORIX.SYN  Write err during semaphored %u,%d\n" the barrier updates under the lock
// No flush: the caller flushes (lock_release does) before it releases or pauses.
Outcome write_header_checked(Station& station, const char* failure_format);

// --- the run file beside the sync file (run_file.h, docs/protocol.md)
//
// Coordinator: writes the run file for `phase` with the marker raised by one and the gap of that
// phase; the stations are the stations in test from the go signal on, 0 before. Nothing when
// this coordinator writes no run file (station.run empty). A failed write leaves the old file,
// and the run goes on: the joining stations still find their identity there.
void advance_run(Station& station, RunPhase phase);
// Coordinator, when a stage of its own ends the run early (its message answered): the run file
// says ended, unless it does already, so that a station started next need not wait out the gap
// of a run that nobody runs any more. Returns `end` unchanged; nothing when `end` is empty.
Outcome end_run_at_stop(Station& station, Outcome end);

}  // namespace station
