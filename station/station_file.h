// A station's own file, TALVORIX.Snn beside the sync file: its per-pass detail (host, system,
// file system, the slot's exact value, the window's reads and bytes, read latencies, and when it
// read relative to the go signal), written by that station alone after its tail and read by the
// coordinator after the collection; and its word of what it is doing and whether it has left,
// which the other stations look at during their waits. Its text layout, its names, and reading and
// writing it whole through the Env. docs/protocol.md ("Beside the 1.61 layout") has the long form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os/env.h"

namespace station {

// One station's detail of one pass. Times are real (unscaled) nanoseconds; reading_* and
// window_* are relative to the moment the station saw the go signal.
struct StationDetail {
  std::optional<uint64_t> run;  // the run's identity; nullopt: "none", the station has none
  uint16_t station = 0;         // the station number (index + 1), 1 to 1295
  std::string host, os, fs;     // each one token, see detail_token
  // Where fs keeps its files as the station sees it; nullopt in a file of version 2, which
  // does not say (as for request and overrun_ns below).
  std::optional<platform::Locality> locality;
  uint32_t pass = 0;              // 1 and up
  int32_t size = 0;               // the pass's transfer size
  int64_t kbps_milli = 0;         // the slot's value, KBps x 1000, all 64 bits
  uint64_t reads = 0, bytes = 0;  // counted in the timed window
  bool bypass = false;            // the pass's reads went through the cache bypass
  // The bytes of each read request: the size, or more where the drive takes whole sectors only
  // past the cache; at most kLargestRequest.
  std::optional<uint32_t> request;
  std::optional<std::array<uint64_t, 6>> latency_ns;  // min, p50, p90, p99, p99.9, max
  uint64_t go_late_ns = 0;  // the previous poll that found no go signal, before the one that did
  int64_t reading_start_ns = 0, reading_end_ns = 0;  // from the warm-up's start to the tail's end
  int64_t window_start_ns = 0, window_end_ns = 0;    // the timed window
  std::optional<uint64_t> overrun_ns;  // how far the window ended past its nominal end
  friend bool operator==(const StationDetail&, const StationDetail&) = default;
};

// What a station is doing, as it last said: registered (between its registration and its first
// go signal, or the coordinator's waiting for stations), measuring a pass (said at its go
// signal, before the start barrier), finishing it (said after its tail, with its detail).
enum class StationPhase { kRegistered, kMeasuring, kFinishing };
// Why a station left the run: Ctrl-C, a termination, its terminal closed, a failure of its own,
// or another station that left first (StationWord::after names it).
enum class Leaving { kInterrupt, kTerminate, kHangup, kFailure, kAfter };

// What a station says of itself at each change of phase. The other stations time it on their
// own clocks from when they first see it: no time is ever compared across machines.
struct StationWord {
  StationPhase phase = StationPhase::kRegistered;
  uint32_t pass = 0;  // the pass it measures or finishes; 0 while registered
  // The longest the phase should last, unscaled seconds from the write (a reader times it on
  // its own clock, which a time scale speeds up alike); 0: it waits on others, no expected end.
  uint32_t expect_seconds = 0;
  std::optional<Leaving> leaving;  // it has left the run, and why
  uint16_t after = 0;              // kAfter: the station whose leaving made it stop, 1 to 1295
  friend bool operator==(const StationWord&, const StationWord&) = default;
};

// The whole file: the run and the station, the detail of its last pass (none before its first
// finish), and its word.
struct StationFile {
  std::optional<uint64_t> run;
  uint16_t station = 0;
  std::optional<StationDetail> detail;  // its run and station are the file's
  StationWord word;
  friend bool operator==(const StationFile&, const StationFile&) = default;
};

// The file a station writes after a pass's tail: the pass's detail, finishing that pass.
StationFile finishing_file(const StationDetail& detail, uint32_t expect_seconds);

// The word of a leaving station's line ("interrupt", "terminate", "hangup", "failure", and
// "after", which the line follows with the number of the station that left first).
std::string_view leaving_word(Leaving why);
// The reason as the other stations show it ("interrupted (Ctrl-C)", ...).
std::string_view leaving_reason(Leaving why);
// The file's text with its leaving line left open: the signal handler appends the word and LF.
std::string encode_until_leaving(const StationFile& file);

inline constexpr size_t kStationFileMaxBytes = 1024;
// Two base-36 digits name a station's file, so the highest station that has one is ZZ.
inline constexpr uint16_t kHighestStationWithFile = 1295;
// The longest host, os and fs token.
inline constexpr size_t kDetailTokenMaxBytes = 64;
// The largest read request: the largest transfer size rounded up to a page.
inline constexpr uint32_t kLargestRequest = 65536;

// "TALVORIX.Snn", nn the station number in two upper-case base-36 digits (01 to ZZ); "" for 0
// and beyond 1295, which have no file.
std::string station_file_name(uint16_t station_number);
// "TALVORIX.Tnn": the name under which that file is written before its rename; "" likewise.
std::string station_temp_file_name(uint16_t station_number);

// `text` as the file can carry it: every byte that is not printable ASCII or is a blank becomes
// '?', at most 64 bytes are kept, and an empty text becomes "unknown".
std::string detail_token(std::string_view text);

// The file's text, version 3: LF-ended lines, keys in a fixed order (docs/protocol.md): the
// first line, run and station, the fourteen lines of the detail when there is one, the phase
// line, and the leaving line when the station has left. Host, os and fs pass through
// detail_token; an unknown locality, request or overrun is written as "none".
std::string encode_station_file(const StationFile& file);
// The file from its text, or nothing for anything but exactly that layout, or that of version 2
// (a station of the build before, whose detail lacks the local, request and overrun_ns lines),
// with values a station writes: another key, order, spacing or line end, a number with a '+', a
// leading zero or out of range, a station number beyond 1295, latencies out of order or present
// without reads, more bytes than reads of the size carry, a request below the size or above
// kLargestRequest, times out of order (the window must lie in the
// reading), a detail of another pass than the word's, over 1024 bytes.
std::optional<StationFile> decode_station_file(std::string_view text);

// Reads station `station_number`'s file: nothing when it is absent, cannot be read, does not
// decode, or is another station's. Never writes; the handle is closed before it returns.
std::optional<StationFile> read_station_word(platform::Env& env, uint16_t station_number);
// The detail of that file, when it has one.
std::optional<StationDetail> read_station_file(platform::Env& env, uint16_t station_number);
// Writes file.station's file whole: the text under the temporary name, flushed, closed, then
// renamed over the file, so that a reader finds either the old file or the new one. Returns 0,
// or the code of the step that failed (EINVAL for a station beyond 1295, which has no file); the
// temporary file is removed then and the old file stays.
platform::Rc write_station_file(platform::Env& env, const StationFile& file);
// The same for a file that holds `detail`, finishing its pass.
platform::Rc write_station_file(platform::Env& env, const StationDetail& detail);
// Removes station `station_number`'s file and any temporary of it, at the end of a complete
// run. Returns 0 when neither is left (also when there was none), else the first failure's code.
platform::Rc remove_station_file(platform::Env& env, uint16_t station_number);

}  // namespace station
