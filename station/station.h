// What lives for a station's whole run: the seams to the machine, the command line, the role
// and station number, the test parameters, the sync file with its image, the transfer buffer
// and the handles the passes read through. One instance per process; the stages run on one
// thread and hand it on. What a single stage produces (a measurement, a pass, the
// coordinator's totals) is a type of its own beside that stage.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keys/keys.h"
#include "platform/os/env.h"
#include "platform/screen/screen.h"
#include "station/options.h"
#include "station/run_file.h"
#include "station/status.h"
#include "station/sync_header.h"

namespace station {

// How a stage ends the station: the exit code of the process, and for a stop with a message
// that message as shown, so that the run's record can say how the run ended. A stage that
// returns std::nullopt lets the run go on.
struct Ending {
  int exit_code;
  std::string message = {};
  bool timed_out = false;  // a wait of the protocol ran out
  // The station whose leaving (or silence) ended this one's wait, the first to leave; 0: none.
  uint16_t other_station = 0;
};
using Outcome = std::optional<Ending>;

inline constexpr int kExitComplete = 0;
inline constexpr int kExitFailure = 3;
// A complete run whose report, CSV or graph file could not be written in full.
inline constexpr int kExitIncomplete = 4;
inline constexpr int kExitUsage = 99;

enum class Role { kCoordinator, kJoining };

struct TestParameters {
  uint16_t test_seconds = 12;
  int32_t start_size = 1;
  int32_t stop_size = 4096;
  int32_t step_size = 32;
};

// The handles on the test file that every pass reads through, opened before the first pass.
struct TestFileHandles {
  platform::FileHandle read = platform::kNoFile;    // the timed reads
  platform::FileHandle second = platform::kNoFile;  // a second open, held for the run
  // The read handle reads through the client cache: the file system refused the bypass.
  bool bypass_refused = false;
  // Where the file system takes the cache bypass for whole sectors only (GlusterFS, local
  // disks): per transfer size, the request sent past the cache for it (the size itself, or the
  // size rounded up to the alignment the drive takes), or 0 for a size that no uncached request
  // serves, whose passes read through `buffered`, a handle without the bypass. Empty / kNoFile
  // where every size is taken as it is, or none.
  std::vector<uint32_t> request_for;
  platform::FileHandle buffered = platform::kNoFile;
  bool size_note_shown = false;  // the note row names a size's request or its cached reads
};

struct Station {
  Station(platform::Env& e, platform::Screen& s, platform::Keys& k) : env(e), screen(s), keys(k) {}

  platform::Env& env;
  platform::Screen& screen;
  platform::Keys& keys;
  Options options;
  std::vector<std::string> arguments;  // positional arguments, program name excluded
  std::string directory = ".";         // the shared directory (the current one), for messages

  Role role = Role::kJoining;
  uint16_t station_index = 0;
  TestParameters params;
  std::string graph_name;  // the coordinator's: upper-cased, at most 24 characters
  platform::FileHandle sync_file = platform::kNoFile;
  SyncHeader image;  // the sync header as this station last read or wrote it
  // The coordinator holds the directory lock from fixing the stations in test after the start
  // key until its first go signal is written (see docs/protocol.md).
  bool holds_lock = false;
  uint16_t stations_in_test = 2;  // fixed by the coordinator; a joining station keeps 2
  // The run file (run_file.h): on the coordinator as it last wrote it, on a joining station the
  // one whose identity it adopted at registration. Empty where there is none: a coordinator
  // that could not write it, or a joining station under a coordinator that writes none.
  std::optional<RunFile> run;
  // A run file this station found at start-up and waited out as stale (its coordinator died):
  // no data from then on, so that it neither refuses nor stops this station.
  std::optional<RunFile> stale_run;
  // A message of start-up left its line open (it ends without a line feed): the coordinator's
  // first correction message, which starts without one, begins a new line first.
  bool line_open = false;
  // A joining station's clock reading under its registration lock: no go signal of its run
  // can come before it, as the first one is written under that lock once registration closes.
  int64_t registered_ns = 0;
  platform::PageBuffer transfer_buffer;
  TestFileHandles test_file;
  Status status;  // the status line and the watch on the other stations
  // Called once with a stop's ending, its message shown, right before its key wait: the
  // coordinator records there how its run ended, so that the record does not wait for the key.
  std::function<void(const Ending&)> at_stop;
};

// Prints `message` at the cursor, waits for one key press and returns the failure ending. A
// station in a run says first in its own file that it leaves on a failure.
Ending fail(Station& station, std::string_view message);
// The key wait of a stop whose message has been shown: at_stop first, then one key. Returns
// `end`.
Ending await_stop_key(Station& station, Ending end);

// Whether this station measures among several, with a warm-up and a tail: the one place that
// decides it. The coordinator fixes the stations in test; a joining station keeps 2, since a run
// it joins has a coordinator besides it.
inline bool several_stations(const Station& st) { return st.stations_in_test > 1; }

}  // namespace station
