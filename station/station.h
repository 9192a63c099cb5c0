// The state of one station program for its whole run, handed from stage to stage: start-up,
// result files, passes, end of run. One instance per process; the stages run on one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/graph_format.h"
#include "platform/keys/keys.h"
#include "platform/os/env.h"
#include "platform/screen/screen.h"
#include "station/options.h"
#include "station/sync_header.h"

namespace station {

// How a stage ends the station: the exit code of the process. A stage that returns
// std::nullopt lets the run go on.
struct Ending {
  int exit_code;
};
using Outcome = std::optional<Ending>;

inline constexpr int kExitComplete = 0;
inline constexpr int kExitFailure = 3;
inline constexpr int kExitUsage = 99;

enum class Role { kCoordinator, kJoining };

struct TestParameters {
  uint16_t test_seconds = 12;
  int32_t start_size = 1;
  int32_t stop_size = 4096;
  int32_t step_size = 32;
};

struct Station {
  Station(platform::Env& e, platform::Screen& s, platform::Keys& k) : env(e), screen(s), keys(k) {}

  platform::Env& env;
  platform::Screen& screen;
  platform::Keys& keys;
  Options options;
  std::vector<std::string> arguments;  // positional arguments, program name excluded

  // --- start-up
  Role role = Role::kJoining;
  uint16_t station_index = 0;
  TestParameters params;
  std::string graph_name;         // upper-cased, at most 24 characters (coordinator)
  std::string graph_file_name;    // <first 8 of graph name>.OUT
  std::string report_file_name;   // <first 8 of graph name>.TXT
  platform::FileHandle sync_file = platform::kNoFile;
  SyncHeader image;
  int last_rc = 0;
  platform::PageBuffer transfer_buffer;
  // The coordinator holds the directory lock from fixing the stations in test after the start
  // key until its first go signal is written (see docs/protocol.md).
  bool holds_lock = false;

  // --- measurement
  uint16_t stations_in_test = 2;  // a joining station keeps 2
  platform::FileHandle read_handle = platform::kNoFile;
  platform::FileHandle second_handle = platform::kNoFile;
  float station_kbps = 0.0f;
  int64_t station_result = 0;     // KBps x 1000, truncated; may exceed 32 bits
  bool cache_bypass_refused = false;  // the read handle reads through the client cache
  // Where the file system takes the cache bypass for some transfer sizes only (GlusterFS and
  // local disks take whole sectors): the sizes it refuses, indexed by size, and a handle
  // without the bypass that their passes read through. Empty / kNoFile otherwise.
  std::vector<bool> bypass_refused_for;
  platform::FileHandle buffered_handle = platform::kNoFile;
  bool size_note_shown = false;  // row 4 holds the note of a size read through the cache
  uint64_t window_reads = 0;          // read count of the last window
  uint64_t window_bytes = 0;          // bytes those reads returned
  int64_t elapsed_hundredths = 0;     // the last window's timed span
  uint16_t pass_station_count = 0;    // station_count of this pass's go signal (spare bytes)

  // --- results (coordinator)
  platform::FileHandle report_file = platform::kNoFile;
  platform::FileHandle graph_file = platform::kNoFile;
  platform::FileHandle csv_file = platform::kNoFile;  // <NAME>.CSV, the per-station table
  graph::GraphHeader graph_header;   // the provisional header, completed at the end of run
  // Every collected point with its full 64-bit kbps_milli (at most 1023), for the wide rewrite.
  std::vector<graph::GraphPoint> points;
  // Run totals: single precision as the classic program kept them; the peak in 64 bits.
  float aggregate_kbps = 0.0f;
  float aggregate_sum = 0.0f;
  float maximum_kbps = 0.0f;
  int64_t whole_peak = 0;
  uint16_t pass_count = 0;
};

// Prints `message` at the cursor, waits for one key press and returns the failure ending.
Ending fail(Station& station, std::string_view message);

}  // namespace station
