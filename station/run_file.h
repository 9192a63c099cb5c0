// The run file, TALVORIX.RUN: the running test's identity and its live-run marker, written by
// the coordinator alone beside the sync file, whose 1.61 layout has no room for either. Its
// text layout, the longest gap of each phase, and reading and writing it whole through the Env.
// docs/protocol.md ("Beside the 1.61 layout") has the long form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/env.h"

namespace station {

// Where the coordinator's run stands. Each change of phase writes the file once, never inside
// a timed window.
enum class RunPhase { kRegistration, kStarting, kGo, kMeasuring, kCollecting, kEnded };

// How the run's barriers meet: every station takes the lock in turn and counts down in the
// header (the 1.61 barrier, for every run with a station that is not of this build), or each
// station says in its own file that it has arrived and the coordinator alone writes the header
// once per barrier (docs/protocol.md, "The file barrier").
enum class Barrier { kLock, kFiles };

struct RunFile {
  uint64_t run = 0;     // the run's identity: 64 random bits
  uint64_t marker = 1;  // raised by one at every write, so that a reader sees the run move on
  RunPhase phase = RunPhase::kRegistration;
  uint32_t gap_seconds = 0;  // the longest time to the next write, unscaled seconds
  int32_t start_size = 1;
  int32_t stop_size = 1;
  int32_t step_size = 1;
  uint16_t test_seconds = 12;
  uint16_t stations = 0;  // 0 until the stations in test are fixed
  // Chosen when the stations in test are fixed; a ninth line "barrier files" says kFiles.
  Barrier barrier = Barrier::kLock;
};

// The same run at the same write: what a watcher compares.
inline bool same_write(const RunFile& a, const RunFile& b) {
  return a.run == b.run && a.marker == b.marker;
}

inline constexpr size_t kRunFileMaxBytes = 512;

// The file's text: eight LF-ended lines, keys in a fixed order (docs/protocol.md), and a ninth,
// "barrier files", once the coordinator has chosen the file barrier.
std::string encode_run_file(const RunFile& run);
// The file from its text, or nothing for anything but exactly that layout with values a
// coordinator writes: another key, order, spacing or line end, a number with a sign, a leading
// zero or out of range, sizes or a test time the sync file could not carry, over 512 bytes.
std::optional<RunFile> decode_run_file(std::string_view text);

// The coordinator writes its run file again once a second of its start wait's pauses, so that a
// newcomer whose probe read 0 (another newcomer's probe over the heartbeat) can tell a live
// coordinator in registration from a dead one. The gap of registration covers the way from the
// first write to the start wait (the lock's release, the test file) and the time between two
// refreshes on a slow drive, in milliseconds.
inline constexpr uint64_t kRegistrationRefreshGapMs = 20000;

// The longest time, in whole unscaled seconds, from a write in `phase` to the coordinator's
// next write, as the protocol's own budgets allow it: every wait in between at its full
// budget, the measurement's pause, warm-up, window and tail where one lies in between, and a
// quarter more for the file operations (in registration, kRegistrationRefreshGapMs and a
// quarter). 0 for kEnded, after which nothing is written.
uint32_t phase_gap_seconds(RunPhase phase, uint16_t test_seconds);

// Reads the run file: nothing when it is absent, cannot be read, or does not decode. Never
// writes; the handle is closed before it returns.
std::optional<RunFile> read_run_file(platform::Env& env);
// Writes the run file whole: the text under the temporary name, flushed, closed, then renamed
// over the run file, so that a reader finds either the old file or the new one. Returns 0, or
// the code of the step that failed; the temporary file is removed then and the old file stays.
platform::Rc write_run_file(platform::Env& env, const RunFile& run);

}  // namespace station
