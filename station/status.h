// The operator's view of a run beside the pass table: the status line on row 0 (role, phase,
// pass k of n with its size, when the pass and the run will end on the local clock, what a
// joining station waits for, overdue stations, the files written at the end), and the watch on
// the other stations' own files during the budgeted waits: a station that says it has left ends
// this one's wait at once, as its budget's end would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "station/file_watch.h"
#include "station/run_file.h"
#include "station/station_file.h"

namespace station {

struct Ending;
struct Station;
struct WaitRule;

enum class StatusPhase {
  kRegistering,
  kWaitingForStart,   // the coordinator's start wait, a joining station's first go wait
  kMeasuring,         // said at the go signal: warm-up, window and tail until the pass's end
  kWaitingForOthers,  // the finish barrier, the coordinator's finish wait
  kWaitingForGo,      // a joining station between passes
  kWritingResults,    // the coordinator's collection and end of the run
  kDone,
};

// The status line's text, without the screen: what station code hands to status_text.
struct StatusLine {
  std::string who;                        // "Coordinator" or "Station 2"
  std::string doing;                      // the phase, and what the station waits for
  std::optional<int64_t> waited_seconds;  // time in this wait so far (live screens only)
  uint32_t pass = 0, passes = 0;          // pass 0: no pass to show
  int32_t size = 0;
  std::optional<int64_t> pass_end;     // local time of day, seconds
  std::optional<int64_t> run_end;      // likewise
  std::optional<int64_t> run_seconds;  // before the start: how long the run would take
  std::string note;                    // overdue stations, or the files written
};

// The line: its parts joined by " | ", cut to 80 columns. Times as HH:MM:SS.
std::string status_text(const StatusLine& line);

// How a station watches the others' files: the word it last saw from each, and when it first
// saw it on its own clock.
struct SeenWord {
  std::optional<StationWord> word;
  int64_t first_seen_ns = 0;
};

// What the status line and the watch keep for a station's whole run (in Station).
struct Status {
  StatusPhase phase = StatusPhase::kRegistering;
  uint32_t pass = 0;  // from 1; 0 before the first
  uint32_t passes = 0;
  int32_t size = 0;
  std::optional<int64_t> pass_end, run_end;  // local time of day, seconds
  // The waits' pauses, unscaled milliseconds: since the change of phase, and since the last
  // turn. Counting them, not reading the clock at every poll, keeps the waits' clock readings
  // as they were (a turn reads it once); the real time they stand for is at least as long, so a
  // turn comes at most once a second.
  uint64_t waited_ms = 0;
  uint64_t paused_ms = 0;
  std::optional<int64_t> phase_clock_ns;  // the clock when the phase began, from the first turn
  int64_t waited_clock_ns = 0;            // the wait so far on the clock, at the last turn
  int64_t go_ns = 0;  // the clock when this station saw the current pass's go signal
  // From the start barrier to the end of the measurement nothing is written to the screen and
  // nothing but the protocol's files is touched.
  bool quiet = false;
  // The station has a number in a run with an identity: it keeps its own file, arms it for the
  // signals, and watches the others'.
  bool in_run = false;
  std::optional<StationFile> own;  // its file as last written
  std::vector<SeenWord> seen;      // by station number - 1
  FileWatch watch;                 // the others' files through one listing per look
  std::string overdue;             // as the coordinator's line names them
  // A joining station's watch on its coordinator's run file: the write it last saw, and when it
  // first saw it on its own clock.
  std::optional<RunFile> run_seen;
  int64_t run_seen_ns = 0;
  std::string files;  // the files written, at the end
};

// Changes the phase: records it and rewrites the status line (plain mode prints it as a line).
void set_status_phase(Station& station, StatusPhase phase);
// The pass that a go signal starts (number from 1, its size): the line says when its
// measurement will end and when the run will, before the start barrier; nothing more is
// written until the measurement has returned.
// `go_seen_ns` is the clock reading at which it saw (or gave) the signal.
void status_at_go(Station& station, uint32_t pass, int32_t size, int64_t go_seen_ns);
// At the end of the run: the files written, named on the line.
void status_done(Station& station, const std::string& files);

// Once the station has its number in a run with an identity: from then on it keeps its word,
// armed for the signals at once. A joining station writes its file at once, registered: that
// mark tells the coordinator that it is of this build and takes the file barrier.
void begin_words(Station& station);
// The station says nothing more in its file (a complete run, or a run that ended under it).
void end_words(Station& station);

// This station's word in its own file: written at once (temporary and rename) and armed for
// the terminating signals with their leaving words. Nothing outside a run with an identity.
void say_phase(Station& station, const StationWord& word,
               const std::optional<StationDetail>& detail);
// The leaving word for a failure of its own, before the station's message: so that the others
// end at once; kAfter with the number of the station whose leaving made this one stop. Nothing
// outside a run with an identity.
void say_leaving(Station& station, Leaving why, uint16_t after = 0);
// In a run on the file barrier: the station's arrival at the finish of pass `detail.pass`, its
// slot written and flushed: the pass's detail, finishing it, with no expected end, since from
// now on it waits on the others. Written again up to twice, a poll pause apart, if it fails: a
// lost arrival would hold the coordinator up for its whole budget.
void say_finished(Station& station, const StationDetail& detail);
// After its finish barrier: the station waits on the others, with no expected end, so that
// nobody takes it for late while it correctly waits for its go signal.
void say_waiting(Station& station);

// One turn of a budgeted wait, after a pause of `pause_ms`; at most once a second of real time:
// the line rewritten on a live screen, the others' files looked at. When one says it has left
// (or has been silent for kGoneSeconds past its phase's expected end), the station says which
// and why and ends as the wait's budget would (lock break and exit code), without the wait's
// time-out message, since no wait ran out (stop_for_departure); nothing otherwise. Nothing at
// all while quiet.
std::optional<Ending> wait_turn(Station& station, const WaitRule& rule, uint32_t pause_ms);
// The same look at the others' files at once, whatever the time of the last: the coordinator's
// before each go signal, since no station can answer one after it has left.
std::optional<Ending> look_for_leavers(Station& station, const WaitRule& rule);

// A station that another station's file shows gone: the station, why it left (nothing: it fell
// silent), for kAfter the station whose leaving made it stop, and for a silent one the seconds
// past its phase's expected end.
struct Departure {
  uint16_t station = 0;
  std::optional<Leaving> why;
  uint16_t after = 0;
  int64_t silent_seconds = 0;
};

// The messages that name a station that left (number, reason), one that stopped because another
// left (its number, the other's), and one taken as gone (number, seconds past its expected end).
inline constexpr char kStationLeft[] = "\nStation %u has left the test: %s.";
inline constexpr char kStationStops[] = "\nStation %u stops: station %u has left the test.";
inline constexpr char kStationGone[] =
    "\nStation %u has been silent for %lld s: it is taken as gone.";
// How the coordinator's line names the first station past its phase's expected end (number,
// seconds since its word), followed by " (+%u)" for how many more are.
inline constexpr char kOverdue[] = "station %u silent %lld s";
// The margin past a phase's expected end before a station counts as overdue, and before it is
// taken as gone (unless --patient).
inline constexpr int64_t kOverdueMarginSeconds = 10;
inline constexpr int64_t kGoneSeconds = 60;

}  // namespace station
