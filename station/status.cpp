// The status line and the watch on the other stations: see status.h.
#include "station/status.h"

#include <algorithm>
#include <cmath>

#include "platform/screen/signal_files.h"
#include "station/parameters.h"
#include "station/phases.h"
#include "station/station.h"
#include "station/sync.h"
#include "station/text.h"

namespace station {
namespace {

constexpr int kStatusRow = 0;
constexpr int64_t kDaySeconds = 86400;
// Beyond its reads, a pass takes a few polls and lock tries at each barrier and the collection:
// about a second, for the estimate of the run's end.
constexpr double kPassOverheadSeconds = 1.0;
// How long a station may take from its tail to its finish barrier's write: its file, its slot,
// the lock that every station takes in turn. Unscaled seconds, as every expected time of a
// station's word.
constexpr uint32_t kFinishingSeconds = 10;

std::string clock_text(int64_t seconds_of_day) {
  const int64_t s = ((seconds_of_day % kDaySeconds) + kDaySeconds) % kDaySeconds;
  return cformat("%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                 static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
}

std::string duration_text(int64_t seconds) {
  if (seconds < 120) return cformat("%lld s", static_cast<long long>(seconds));
  return cformat("%lld min", static_cast<long long>((seconds + 30) / 60));
}

int64_t local_now(Station& st) {
  const platform::Env::LocalTime t = st.env.local_time();
  return int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 + t.second;
}

int64_t whole(double seconds) { return std::llround(std::max(0.0, seconds)); }

// One pass's measurement in real seconds: warm-up and tail only with several stations.
double measurement_seconds(const Station& st) {
  const double fixed = several_stations(st) ? double{kWarmupSeconds + kTailSeconds} : 0.0;
  return (fixed + st.params.test_seconds) / st.options.time_scale;
}

double pass_seconds(const Station& st) {
  return measurement_seconds(st) + kPassOverheadSeconds / st.options.time_scale;
}

std::string who(const Station& st) {
  if (st.role == Role::kCoordinator) return "Coordinator";
  if (st.status.phase == StatusPhase::kRegistering) return "Joining station";
  return cformat("Station %u", static_cast<unsigned>(st.station_index) + 1);
}

std::string doing(const Station& st) {
  const bool coordinator = st.role == Role::kCoordinator;
  switch (st.status.phase) {
    case StatusPhase::kRegistering:
      return "registering";
    case StatusPhase::kWaitingForStart:
      return coordinator ? "waiting for the start key" : "waiting for the coordinator's start";
    case StatusPhase::kMeasuring:
      return several_stations(st) ? "warm-up/measuring/tail" : "measuring";
    case StatusPhase::kWaitingForOthers:
      return "waiting for the other stations";
    case StatusPhase::kWaitingForGo:
      return "waiting for the go signal";
    case StatusPhase::kWritingResults:
      return "writing results";
    case StatusPhase::kDone:
      return coordinator ? "done, wrote" : "done";
  }
  return {};
}

bool in_wait(StatusPhase phase) {
  return phase == StatusPhase::kWaitingForStart || phase == StatusPhase::kWaitingForOthers ||
         phase == StatusPhase::kWaitingForGo;
}

StatusLine line_of(Station& st, bool live) {
  const Status& s = st.status;
  StatusLine line;
  line.who = who(st);
  line.doing = doing(st);
  const int64_t waited =
      whole(static_cast<double>(s.waited_clock_ns) / 1e9 / st.options.time_scale);
  if (live && in_wait(s.phase) && waited > 0) line.waited_seconds = waited;
  line.pass = s.phase == StatusPhase::kDone ? 0 : s.pass;
  line.passes = s.passes;
  line.size = s.size;
  if (s.phase == StatusPhase::kMeasuring) line.pass_end = s.pass_end;
  if (s.phase != StatusPhase::kDone) line.run_end = s.run_end;
  if (s.pass == 0 && s.passes > 0 && s.phase == StatusPhase::kWaitingForStart) {
    line.run_seconds = whole(pass_seconds(st) * s.passes);
  }
  line.note = s.phase == StatusPhase::kDone ? s.files : s.overdue;
  return line;
}

// The run's end as the line shows it is never in the past during a wait that lasts longer than
// the estimate: it moves on to now and the time the passes still to come take. Times of day
// wrap at midnight, so the move is taken modulo a day, as the shorter way round.
void refresh_run_end(Station& st) {
  Status& s = st.status;
  if (!s.run_end || !in_wait(s.phase) || s.pass == 0) return;
  const uint32_t after = s.passes > s.pass ? s.passes - s.pass : 0;
  const int64_t fresh = local_now(st) + whole(pass_seconds(st) * after);
  const int64_t ahead = ((fresh - *s.run_end) % kDaySeconds + kDaySeconds) % kDaySeconds;
  if (ahead > 0 && ahead < kDaySeconds / 2) *s.run_end += ahead;
}

// Writes the line on row 0, unless a message has scrolled the screen: row 0 then holds a
// scrolled line, which the status line must not overwrite.
void show_status(Station& st, bool live) {
  if (st.screen.scrolled_by_print()) return;
  refresh_run_end(st);
  std::string text = status_text(line_of(st, live));
  text.resize(platform::kScreenCols, ' ');
  st.screen.write_at(kStatusRow, 0, text, platform::kAttrNormal);
}

void show_status(Station& st) { show_status(st, !st.screen.prints_lines()); }

// Arms the signal handler with the file as written, closed by each signal's leaving word.
void arm_leaving(const StationFile& file) {
  const std::string open = encode_until_leaving(file);
  auto with = [&](Leaving why) { return open + std::string(leaving_word(why)) + "\n"; };
  platform::write_at_signal(
      station_temp_file_name(file.station), station_file_name(file.station),
      {with(Leaving::kHangup), with(Leaving::kInterrupt), with(Leaving::kTerminate)});
}

bool same_word(const std::optional<StationWord>& a, const StationWord& b) { return a && *a == b; }

// When the word was said at the latest, on this station's clock: when it first saw it, or for
// the pass it measures itself, its own go signal, which no station's measurement precedes.
int64_t said_by(const Status& s, const SeenWord& seen) {
  if (seen.word->phase == StationPhase::kMeasuring && seen.word->pass == s.pass && s.go_ns != 0) {
    return std::min(seen.first_seen_ns, s.go_ns);
  }
  return seen.first_seen_ns;
}

// The stations whose numbers this one watches: the others of the run, as far as they have files.
uint16_t watched_count(const Station& st) {
  const uint16_t count =
      st.role == Role::kCoordinator ? st.stations_in_test : st.image.station_count;
  return std::min(count, kHighestStationWithFile);
}

// Which departure names the cause best: a station that left on its own before one that stopped
// because another left; of those, the one this station saw first, then the lowest number.
bool names_better(const Departure& a, const Departure& b, int64_t a_seen, int64_t b_seen) {
  const bool a_root = a.why != Leaving::kAfter, b_root = b.why != Leaving::kAfter;
  if (a_root != b_root) return a_root;
  if (a_seen != b_seen) return a_seen < b_seen;
  return a.station < b.station;
}

// Looks at every other station's file once: the station that has left (or, unless --patient, a
// station silent for kGoneSeconds past its phase's expected end), or nothing. On the coordinator
// the overdue ones are named on its line.
std::optional<Departure> look_at_others(Station& st) {
  Status& s = st.status;
  const uint16_t count = watched_count(st);
  if (s.seen.size() < count) s.seen.resize(count);
  const int64_t now = st.env.now_ns();
  std::optional<Departure> left, gone;
  int64_t left_seen = 0;
  std::string overdue;
  unsigned more = 0;
  for (uint16_t number = 1; number <= count; ++number) {
    if (number == st.station_index + 1) continue;
    std::optional<StationFile> file = read_station_word(st.env, number);
    if (!file || file->run != st.run->run) continue;  // no data, or another run's
    SeenWord& seen = s.seen[number - 1];
    if (!same_word(seen.word, file->word)) seen = SeenWord{file->word, now};
    if (file->word.leaving) {
      const Departure d{number, *file->word.leaving, file->word.after, 0};
      if (!left || names_better(d, *left, seen.first_seen_ns, left_seen)) {
        left = d;
        left_seen = seen.first_seen_ns;
      }
      continue;
    }
    // A word without an expected end is a station waiting on others: it is never late.
    if (file->word.expect_seconds == 0) continue;
    // On this station's clock, as the word's expected time is in unscaled seconds: under a
    // time scale both shrink alike, like every wait of the protocol.
    const int64_t quiet_for = (now - said_by(s, seen)) / 1'000'000'000;
    const int64_t late = quiet_for - int64_t{file->word.expect_seconds};
    if (!st.options.patient && late >= kGoneSeconds && !gone) {
      gone = Departure{number, std::nullopt, 0, late};
    }
    if (late <= kOverdueMarginSeconds) continue;
    if (overdue.empty()) {
      overdue = cformat(kOverdue, static_cast<unsigned>(number), static_cast<long long>(quiet_for));
    } else {
      ++more;
    }
  }
  if (more > 0) overdue += cformat(" (+%u)", more);
  const bool changed = overdue.empty() != s.overdue.empty();
  if (st.role == Role::kCoordinator) s.overdue = overdue;
  // In plain mode a line comes only when a station becomes overdue or no longer is.
  if (changed && st.role == Role::kCoordinator && st.screen.prints_lines()) show_status(st, false);
  if (left) return left;
  return gone;
}

// A joining station's look at its coordinator's run file: one that has not changed for its gap
// (the longest the protocol's budgets allow to the next write; once every station has finished
// the pass, that of the collection) and kGoneSeconds more, by this station's clock, was left by a
// coordinator that is gone, also where its own word waits on the others with no expected end
// (killed between passes). Nothing under --patient, or without a run file of this run.
std::optional<Departure> silent_coordinator(Station& st) {
  Status& s = st.status;
  if (st.role != Role::kJoining || st.options.patient) return std::nullopt;
  const std::optional<RunFile> now = read_run_file(st.env);
  if (!now || now->run != st.run->run) return std::nullopt;
  const int64_t clock = st.env.now_ns();
  if (!s.run_seen || !same_write(*now, *s.run_seen)) {
    s.run_seen = now;
    s.run_seen_ns = clock;
    return std::nullopt;
  }
  // Once every station has finished the pass (the header's finish countdown 0), the coordinator's
  // next write is the collection's, whatever the gap of the phase it last wrote allowed for.
  uint32_t gap = now->gap_seconds;
  if (st.image.go_flag == 0 && st.image.finish_countdown == 0) {
    gap = std::min(gap, phase_gap_seconds(RunPhase::kCollecting, now->test_seconds));
  }
  const int64_t late = (clock - s.run_seen_ns) / 1'000'000'000 - int64_t{gap};
  if (late < kGoneSeconds) return std::nullopt;
  return Departure{1, std::nullopt, 0, late};
}

// What this station says of a departure before it stops.
std::string departure_message(const Departure& d) {
  const auto number = static_cast<unsigned>(d.station);
  if (!d.why) {
    return cformat(kStationGone, number, static_cast<long long>(d.silent_seconds));
  }
  if (*d.why == Leaving::kAfter) {
    return cformat(kStationStops, number, static_cast<unsigned>(d.after));
  }
  return cformat(kStationLeft, number, std::string(leaving_reason(*d.why)).c_str());
}

}  // namespace

namespace {

// The line in one of its forms, from the fullest (0) to the most compact (3): without the time
// waited, then with "measuring" for the measurement's three parts, then without the word
// "pass". A note (overdue stations, the files written) matters most: it follows the phase alone.
std::string status_form(const StatusLine& l, int compact) {
  std::string text = l.who;
  if (!l.note.empty()) return text + " | " + l.doing + " | " + l.note;
  if (l.pass > 0) {
    text +=
        cformat(compact >= 3 ? " | %u/%u, %d B" : " | pass %u/%u, %d B", l.pass, l.passes, l.size);
  }
  const bool short_doing = compact >= 2 && l.doing == "warm-up/measuring/tail";
  text += " | " + (short_doing ? std::string("measuring") : l.doing);
  if (compact < 1 && l.waited_seconds) text += ", " + duration_text(*l.waited_seconds);
  if (l.pass_end) text += " to " + clock_text(*l.pass_end);
  if (l.run_seconds) {
    text += cformat(" | %u passes, about ", l.passes) + duration_text(*l.run_seconds);
  }
  if (l.run_end) text += " | end " + clock_text(*l.run_end).substr(0, 5);
  return text;
}

}  // namespace

std::string status_text(const StatusLine& l) {
  std::string text;
  for (int compact = 0; compact <= 3; ++compact) {
    text = status_form(l, compact);
    if (text.size() <= static_cast<size_t>(platform::kScreenCols)) return text;
  }
  text.resize(platform::kScreenCols);
  return text;
}

void set_status_phase(Station& st, StatusPhase phase) {
  Status& s = st.status;
  s.phase = phase;
  s.waited_ms = 0;
  s.paused_ms = 0;
  s.phase_clock_ns.reset();
  s.waited_clock_ns = 0;
  if (s.passes == 0 && phase != StatusPhase::kRegistering)
    s.passes = static_cast<uint32_t>(pass_sizes(st.params).size());
  show_status(st);
}

void status_at_go(Station& st, uint32_t pass, int32_t size, int64_t go_seen_ns) {
  Status& s = st.status;
  s.pass = pass;
  s.size = size;
  s.go_ns = go_seen_ns;
  const int64_t now = local_now(st);
  const double measurement = measurement_seconds(st);
  s.pass_end = now + whole(measurement);
  const uint32_t after = s.passes > pass ? s.passes - pass : 0;
  s.run_end = now + whole(measurement + kPassOverheadSeconds / st.options.time_scale +
                          pass_seconds(st) * after);
  set_status_phase(st, StatusPhase::kMeasuring);
  if (st.status.in_run) {
    const auto expect =
        static_cast<uint32_t>(std::ceil(measurement * st.options.time_scale)) + kFinishingSeconds;
    say_phase(st, StationWord{StationPhase::kMeasuring, pass, expect, std::nullopt},
              s.own ? s.own->detail : std::nullopt);
  }
  s.quiet = true;
}

void status_done(Station& st, const std::string& files) {
  st.status.files = files;
  set_status_phase(st, StatusPhase::kDone);
}

void say_phase(Station& st, const StationWord& word, const std::optional<StationDetail>& detail) {
  Status& s = st.status;
  if (!s.in_run) return;
  StationFile file;
  file.run = st.run->run;
  file.station = static_cast<uint16_t>(st.station_index + 1);
  file.detail = detail;
  file.word = word;
  if (word.phase == StationPhase::kFinishing && word.expect_seconds == 0) {
    file.word.expect_seconds = kFinishingSeconds;
  }
  write_station_file(st.env, file);
  s.own = file;
  arm_leaving(file);
}

void say_waiting(Station& st) {
  Status& s = st.status;
  if (!s.in_run || !s.own) return;
  StationFile file = *s.own;
  file.word.expect_seconds = 0;
  write_station_file(st.env, file);
  s.own = file;
  arm_leaving(file);
}

void say_leaving(Station& st, Leaving why, uint16_t after) {
  Status& s = st.status;
  if (!s.in_run) return;
  StationFile file = s.own.value_or(StationFile{});
  file.run = st.run->run;
  file.station = static_cast<uint16_t>(st.station_index + 1);
  file.word.leaving = why;
  file.word.after = why == Leaving::kAfter ? after : 0;
  end_words(st);  // it says nothing more
  write_station_file(st.env, file);
  s.own = file;
}

void begin_words(Station& st) {
  Status& s = st.status;
  s.in_run = st.run.has_value() && st.station_index < kHighestStationWithFile;
  if (!s.in_run) return;
  StationFile file;
  file.run = st.run->run;
  file.station = static_cast<uint16_t>(st.station_index + 1);
  s.own = file;
  arm_leaving(file);
}

void end_words(Station& st) {
  st.status.in_run = false;
  platform::write_at_signal("", "", {});
}

std::optional<Ending> wait_turn(Station& st, const WaitRule& rule, uint32_t pause_ms) {
  Status& s = st.status;
  if (s.quiet) return std::nullopt;
  s.waited_ms += pause_ms;
  s.paused_ms += pause_ms;
  if (static_cast<double>(s.paused_ms) < 1000.0 * st.options.time_scale) return std::nullopt;
  s.paused_ms = 0;
  // One clock reading per turn: the phase began at least the pauses so far before the first,
  // and from then on the clock says how long the wait has taken, its reads included.
  const int64_t now = st.env.now_ns();
  if (!s.phase_clock_ns) s.phase_clock_ns = now - static_cast<int64_t>(s.waited_ms) * 1'000'000;
  s.waited_clock_ns = now - *s.phase_clock_ns;
  if (!st.screen.prints_lines()) show_status(st, true);
  return look_for_leavers(st, rule);
}

std::optional<Ending> look_for_leavers(Station& st, const WaitRule& rule) {
  if (!st.status.in_run) return std::nullopt;
  std::optional<Departure> d = look_at_others(st);
  if (!d) d = silent_coordinator(st);
  if (!d) return std::nullopt;
  // The station that left first is the cause, also of this station's stop.
  const uint16_t cause = d->why == Leaving::kAfter ? d->after : d->station;
  return stop_for_departure(st, rule, departure_message(*d), cause);
}

}  // namespace station
